// The EXIF block of a JPEG file as ready-to-show texts: camera, dates,
// comment, exposure, orientation and image size. Enumerations and rationals
// become the texts that slide texts and information views display.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"

class TExif {
 public:
  TExif() = default;

  String ImageDescription;
  String Make;
  String Model;
  uint8_t Orientation = 0;
  String OrientationText;
  String Rights;
  bool HasExif = false;  // an APP1 block was found
  String DateTime;
  String DateTimeOriginal;
  String DateTimeDigitized;
  String UserComment;
  String ExposureTime;  // fraction + " seconds"
  String FocalLength;   // fraction + " mm"
  String FNumber;
  String ShutterSpeed;
  String Aperture;
  String MaxAperture;
  uint8_t ExposureProgram = 0;
  String ExposureProgramText;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t XResolution = 0;  // numerator of the stored rational
  uint32_t YResolution = 0;
  uint8_t MeteringMode = 0;
  String MeteringModeText;
  uint8_t LightSource = 0;
  String LightSourceText;
  uint8_t Flash = 0;
  String FlashText;
  uint16_t ISOSpeed = 0;
  String Software;
  String Artist;
  String CompressedBitsPerPixel;
  TStream* Stream = nullptr;  // the read cache, only while reading
  uint32_t ExifOffset = 0;    // of the EXIF sub-directory, from the TIFF header
  bool BigEndian = false;     // byte order "MM"

  // Every field empty or 0.
  void Clear();
  // Reads the file when it exists (shared reading allowed).
  void LoadFromFile(const String& FileName);
  // Clears every field, then reads the EXIF block from the stream's start
  // through a block cache (the stream stays the caller's). Damaged or cut
  // input ends the reading: the fields read before the damage keep their
  // values, the rest stay empty. Never throws.
  void LoadFromStream(TStream* Source);
  // When HasExif, the decimal ISO speed or "Auto" for 0; otherwise empty.
  String GetISOText() const;

  // Value texts of the enumerations.
  static String OrientationToText(uint8_t Value);
  static String ExposureProgramToText(uint8_t Value);
  static String MeteringModeToText(uint8_t Value);
  static String LightSourceToText(uint8_t Value);
  static String FlashToText(uint8_t Value);
  // Rational texts: two decimals with one trailing "0" dropped (empty for a
  // zero denominator); a reduced fraction; the APEX shutter speed.
  static String DecimalText(uint32_t Numerator, uint32_t Denominator);
  static String FractionText(uint32_t Numerator, uint32_t Denominator);
  static String ShutterSpeedText(uint32_t Numerator, uint32_t Denominator);

 private:
  void ReadExif();
  void ReadDirectory(uint32_t Offset, bool First);
  void ReadEntry(const uint8_t* Entry, bool First);
  bool ReadTextBytes(const uint8_t* Entry, uint32_t Count, std::string& Bytes);
  bool ReadText(const uint8_t* Entry, uint32_t Count, String& Text);
  void ReadRational(uint32_t Offset, uint32_t& Numerator, uint32_t& Denominator);
  void ReadBytes(int64_t Position, void* Buffer, int32_t Count);
  uint16_t Word(const uint8_t* p) const;
  uint32_t Cardinal(const uint8_t* p) const;

  int64_t Base_ = 0;
  int64_t Size_ = 0;
  bool SawExifOffset_ = false;
};
