// Which way up an image is meant to be seen: a rotation the user chose, kept
// in a folder information file beside the images, else the image's own
// metadata (the EXIF orientation of JPEG files, the rotation of HEIF and
// AVIF stills). The loaders ask through the callbacks installed at start-up
// and turn the decoded picture accordingly.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "imaging/tqImage.h"

// EXIF orientation codes the loaders act on; every other value counts as
// upright.
constexpr int32_t OrientationUpright = 1;
constexpr int32_t OrientationHalfTurn = 3;
constexpr int32_t OrientationTurnClockwise = 6;
constexpr int32_t OrientationTurnCounterClockwise = 8;

// The folder information files, tried in this order in the image's folder.
extern const char16_t* const FolderInfoFileName;
extern const char16_t* const OldFolderInfoFileName;

// The section of an image in a folder information file: its file name
// without folder, in lower case, "[" written as "<" and "]" as ">".
String FolderInfoSectionName(const String& fileName);

// The orientation code of an image file (1, 3, 6 or 8); value gets the same.
// An empty name gives 1.
int32_t GetImageOrientation(const String& fileName, int32_t& value);
int32_t GetImageOrientation(const String& fileName);

// The process-wide switches (both on at start).
void SetFolderInfoOrientation(bool on);
void SetMetadataOrientation(bool on);

// Clockwise degrees of a HEIF or AVIF still, as its decoder reports them;
// replaceable for tests (nil restores the decoder's reader).
using THeifRotationReader = std::function<int32_t(const String& fileName)>;
void SetHeifRotationReader(THeifRotationReader reader);

// Owns the callbacks the loaders call with each new image: the turn to
// apply after decoding (nil for none), with the sides of the request
// swapped for a quarter turn.
class TRotationCallbackClass {
 public:
  static TPostProcessFunc TransformFor(int32_t code, TImageParams& params);
  static TPostProcessFunc OnImageLoad(TImageParams& params);
  // Into the loader registry's callback and into the hook that every new
  // file source of the show copies. Installing again changes nothing.
  static void Install();
  // Takes both out again (unit shutdown, tests).
  static void Remove();
};

// Start-up and shutdown of the unit: the folder-information lock and the
// two callbacks.
void InitRotationsUnit();
void DoneRotationsUnit();
