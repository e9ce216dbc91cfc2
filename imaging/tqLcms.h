// The Little CMS functions the system calls, as one table, and the ICC
// conversion of bitmaps built on them.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"

class TLcmsDll : public TRefObject {
 public:
  // Binds the table to the library.
  TLcmsDll();
  void Bind();
  // The table counts as loaded when its first entry is set.
  bool Loaded() const { return GetPCS != nullptr; }

  decltype(&cmsGetPCS) GetPCS = nullptr;
  decltype(&cmsGetColorSpace) GetColorSpace = nullptr;
  decltype(&cmsGetProfileInfo) GetProfileInfo = nullptr;
  decltype(&cmsGetProfileInfoASCII) GetProfileInfoASCII = nullptr;
  decltype(&cmsCloseProfile) CloseProfile = nullptr;
  decltype(&cmsOpenProfileFromMem) OpenProfileFromMem = nullptr;
  decltype(&cmsSetAdaptationState) SetAdaptationState = nullptr;
  decltype(&cmsCreateTransform) CreateTransform = nullptr;
  decltype(&cmsDoTransform) DoTransform = nullptr;
  decltype(&cmsDeleteTransform) DeleteTransform = nullptr;
  decltype(&cmsCreate_sRGBProfile) Create_sRGBProfile = nullptr;
};

// The singleton, made on first use; Reload binds it again.
TLcmsDll* GetLcmsDll(bool Reload = false);
// cmsOpenProfileFromMem over Count bytes from Start (cut at the end of Data);
// nil when nothing is left or the bytes are no profile.
cmsHPROFILE OpenProfileFromBytes(TLcmsDll* Lcms, const std::vector<uint8_t>& Data, size_t Start, size_t Count);
// The profile's English description; empty when the data do not open.
void ProfileDescription(String& Text, const std::vector<uint8_t>& Data);

// The Little CMS pixel type of a format, 0 when none: 8-bit colour channels in
// blue-green-red or red-green-blue memory order, with an optional fourth byte
// (alpha, premultiplied alpha or ignored), and the half-float "A16R16G16B16".
cmsUInt32Number LcmsTypeOfFormat(TPixelFormat* PixelFormat);
bool IsLcmsFormat(TPixelFormat* PixelFormat);
// Mode 0 nothing, 1 no optimisation, 2 high-resolution, 3 low-resolution
// precalculation.
cmsUInt32Number LcmsTransformFlags(bool BlackPointCompensation, int32_t Mode, bool NullTransform);

// Converts Source from SourcePoint into DestRect of Dest (clipped as bitmap
// copies are) from the source profile to the target profile. False when the
// library, a pixel type, a profile or the transform is missing, or nothing is
// left after clipping; then Dest is unchanged. Source and Dest may be the same
// bitmap.
bool ConvertBitmapICC(TSysBitmap* Dest, TSysBitmap* Source, const TRect& DestRect, const TPoint& SourcePoint,
                      const std::vector<uint8_t>& TargetData, const std::vector<uint8_t>& SourceData, int32_t Mode,
                      int32_t Intent = INTENT_PERCEPTUAL, bool BlackPointCompensation = false);
