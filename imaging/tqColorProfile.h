// Colour management. A colour profile is the bytes of an ICC profile with a
// name; a colour transform converts bitmaps from a source profile to a target
// profile and is made through the ColorTransformFactory hook (the ICC
// implementation is in tqICCColorProfile). Four built-in profiles exist from
// start to end; one profile may be set as the display profile, the target of
// all conversions when none is named. Single colours go through a lookup cube
// of the profile: a 32 x 32 x 32 lattice of sRGB colours converted once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqColors.h"

class TColorProfile : public TRefObject {
 public:
  TColorProfile(const std::vector<uint8_t>& Data, const String& Name);

  String Name;
  std::vector<uint8_t> Data;         // the ICC profile
  std::atomic<bool> CubeReady{false};  // the cube was attempted
  TSysBitmap* Cube = nullptr;          // "R8G8B8", 32 x 1024, or nil

 protected:
  void Cleanup() override;
};

class TColorTransform : public TRefObject {
 public:
  // One reference of each profile is taken (either may be nil).
  TColorTransform(TColorProfile* Source, TColorProfile* Target);

  TColorProfile* Source = nullptr;
  TColorProfile* Target = nullptr;

  // Converts a bitmap in place.
  virtual void TransformBitmap(TSysBitmap* Bitmap) = 0;
  // Converts Source into Dest over Dest's whole area.
  virtual void TransformBitmapTo(TSysBitmap* Dest, TSysBitmap* Source) = 0;
  // The description of the target (OfTarget) or source profile; empty here.
  virtual void GetDescription(String& Text, bool OfTarget);

 protected:
  void Cleanup() override;
};

// No profiles; converts nothing.
class TEmptyColorTransform : public TColorTransform {
 public:
  TEmptyColorTransform() : TColorTransform(nullptr, nullptr) {}
  void TransformBitmap(TSysBitmap*) override {}
  void TransformBitmapTo(TSysBitmap*, TSysBitmap*) override {}
};

// (Source, Target) -> a new transform or nil. Holds the ICC factory from the
// start (constant-initialised).
using TColorTransformFactoryFunc = TColorTransform* (*)(TColorProfile* Source, TColorProfile* Target);
extern TColorTransformFactoryFunc ColorTransformFactory;

// A new profile with a copy of the bytes.
TColorProfile* NewColorProfile(const std::vector<uint8_t>& Data, const String& Name);
// Nil for empty data; the built-in sRGB (one more reference) when the text
// "sRGB IEC61966-2.1" occurs in the first 512 bytes; otherwise a new profile.
TColorProfile* ColorProfileFromData(const std::vector<uint8_t>& Data, const String& Name);
// True when Text occurs, one byte per character, within the first Limit bytes.
bool FindTextInBytes(const std::vector<uint8_t>& Data, const std::string& Text, size_t Limit);

// The built-in profiles: "sRGB", "AdobeRGB", "BT2020_G24", "FunkyRGB" (no new
// reference; nil for another name).
TColorProfile* GetBuiltInColorProfile(const String& Name);
TColorProfile* GetSRGBColorProfile();

// The display profile, or the built-in sRGB when none is set (no new
// reference).
TColorProfile* GetDisplayColorProfile();
// Takes a reference unless AlreadyReferenced; nil clears it.
void SetDisplayColorProfile(TColorProfile* Profile, bool AlreadyReferenced);

// A loader reads a profile from a stream (nil when it does not recognise it).
using TColorProfileLoaderFunc = TColorProfile* (*)(TStream* Stream, const String& FileName);
// Extensions with their dot; an entry without extensions matches every name.
void RegisterColorProfileLoader(TColorProfileLoaderFunc Loader, const std::vector<String>& Extensions);
// Asks the matching loaders in order; the stream goes back to where it was
// after each loader that declines. Without a stream the file is opened here.
TColorProfile* LoadColorProfile(TStream* Stream, const String& FileName);
TColorProfile* LoadColorProfileFromFile(const String& FileName);

// One colour from sRGB into Profile (nil: the display profile; neither set:
// copied unchanged), through the profile's lookup cube.
void TransformColor(TColorProfile* Profile, TFColor& Dest, const TFColor& Source);
// The lattice colours: row (b * 32 + g), column r holds blue L(b), green L(g),
// red L(r) with L(i) = 8i + i div 4.
void FillColorCubeBitmap(TSysBitmap* Cube);

// Nil when no factory is set or no conversion is needed; an empty transform
// from the factory is released and nil returned.
TColorTransform* CreateColorTransform(TColorProfile* Source, TColorProfile* Target);
// A nil Source becomes the built-in sRGB, a nil Target the display profile
// (or sRGB); true when both are set and differ.
bool ResolveTransformProfiles(TColorProfile*& Source, TColorProfile*& Target);
// The shared empty transform with one more reference.
TColorTransform* GetEmptyColorTransform();
