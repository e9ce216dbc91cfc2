// Macros in slide texts: the slide's number, the number of slides and facts
// about the slide's main image (file name forms, size, EXIF dates and
// comments, IPTC captions and credits). The parser finds and replaces them in
// one line and asks a handler for each value; TMacroImageFacts answers the
// values that come from the image file itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "host/exif/HostExif.h"
#include "slides/project/JpegExif.h"

class TMTParser : public TRefObject {
 public:
  // (macro, number, out value): macro is "<%SlideIndex%>", "<%SlidesCount%>"
  // or one of the main-image suffixes; number is the main image's number, -1
  // when none was written.
  using TMacroHandler = std::function<void(const String& Macro, int32_t Number, String& Value)>;

  // Positions of the main-image suffixes.
  enum : int32_t {
    msPathNameExt = 0,
    msFileNameExt,
    msPathName,
    msFileName,
    msFolderPath,
    msFolderName,
    msWidth,
    msHeight,
    msExifDate,
    msExifTime,
    msExifComment,
    msExifDescription,
    msIptcDocumentTitle,
    msIptcSpecialInstructions,
    msIptcAuthorByline,
    msIptcAuthorTitle,
    msIptcCity,
    msIptcSublocation,
    msIptcProvinceState,
    msIptcCountry,
    msIptcOTR,
    msIptcHeadline,
    msIptcCredits,
    msIptcSource,
    msIptcCopyright,
    msIptcCaptionDescription,
    msIptcCaptionWriter,
    msCount
  };

  TMTParser();

  const std::vector<String>& Suffixes() const { return Suffixes_; }
  TMacroHandler OnMacro;

  // The line with every macro replaced; an empty result is one space.
  void Parse(String& Result, const String& Line);
  // Replaces every occurrence of Macro (any letter case) by its value.
  void ReplaceSimple(String& Text, const String& Macro);
  // Replaces every "<%MainImg" + optional number + suffix by its value.
  // Inserted values are never scanned again, so a value that itself holds a
  // macro is shown as it is and every line ends.
  void ReplaceMainImg(String& Text);

  // The file name forms of a full path (slash and backslash both separate).
  static String DerivePathPart(const String& Path, int32_t Position);

 protected:
  void Cleanup() override;

 private:
  String Ask(const String& Macro, int32_t Number);

  std::vector<String> Suffixes_;
};

// The values of the main-image macros that come from the image file: its
// EXIF block and its IPTC record 2. The readers are kept for reuse.
class TMacroImageFacts {
 public:
  // Reads Stream (from its start) with both readers and answers Suffix:
  // the date (DateTimeOriginal, else DateTimeDigitized, else DateTime) for
  // every suffix without a value of its own; comments, descriptions and
  // IPTC texts trimmed, the repeating IPTC datasets their first value as
  // stored. A nil stream gives an empty value.
  String GetValue(const String& Suffix, TStream* Stream);

  // The IPTC record-2 dataset of a suffix, 0 when it has none; Repeating
  // tells whether the dataset may occur several times.
  static uint16_t IptcDataset(const String& Suffix, bool& Repeating);

  TExif Exif;
  THostIptcData Iptc;
  String IptcError;  // why the last IPTC read failed, empty when it did not

 private:
  void ReadIptc(TStream* Stream);
};

// What a text object's macro handler needs of its slide: the slide's place
// in the show and its main images. The text object implements it over its
// root slide, the slide host and the host's file accessor.
struct TMacroMainImage {
  String FileName;       // as stored
  int32_t Width = 0;     // of the loaded picture
  int32_t Height = 0;
  bool IsImage = false;  // an image object, whose file has EXIF and IPTC
};

class TMacroSlideSource {
 public:
  virtual ~TMacroSlideSource() = default;
  virtual int32_t SlideIndex() = 0;  // from 0
  virtual int32_t SlidesCount() = 0;
  // Number below 1: the slide's main image, else the main image of that
  // number; false when there is none.
  virtual bool FindMainImage(int32_t Number, TMacroMainImage& Image) = 0;
  // A show file as a new stream (the caller frees it), nil when missing.
  virtual TStream* OpenStream(const String& FileName) = 0;
};

// The value of one macro of a text on the source's slide: the slide number
// and count, and the main image's file name, size, EXIF and IPTC facts
// (Facts keeps the readers). Missing images and files give empty values.
void AnswerTextMacro(TMacroSlideSource& Source, TMacroImageFacts& Facts, const String& Macro, int32_t Number,
                     String& Value);

// The leading bytes of a JPEG stream up to and including its first scan
// header (at most MaxBytes): what metadata readers need. Empty when the
// stream does not begin as a JPEG. Reads from the stream's start; never
// throws.
std::string ReadJpegHeaderBytes(TStream* Stream, int64_t MaxBytes = 16 * 1024 * 1024);
