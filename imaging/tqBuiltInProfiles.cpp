/*
 * Builds ICC profiles in memory with Little CMS and returns their bytes. A name selects primaries,
 * a tone curve, a description and a version; a profile handle is made from them and Save turns it
 * into bytes. Handles and curves are freed on the way, and a failed step ends in an empty vector.
 */
#include "imaging/tqBuiltInProfiles.h"

#include <lcms2.h>

#include <string>

namespace {

const cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
const cmsCIExyY kSRGBRed = {0.64, 0.33, 1.0}, kSRGBGreen = {0.30, 0.60, 1.0}, kSRGBBlue = {0.15, 0.06, 1.0};

// Takes over h and closes it, so callers must not use the handle afterwards.
std::vector<uint8_t> Save(cmsHPROFILE h, const char* description, double version) {
  std::vector<uint8_t> data;
  if (!h) return data;
  cmsSetProfileVersion(h, version);
  if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
  }
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only reports the size needed; the second writes the bytes.
  if (cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
    data.resize(size);
    if (!cmsSaveProfileToMem(h, data.data(), &size)) data.clear();
  }
  cmsCloseProfile(h);
  return data;
}

std::vector<uint8_t> MakeRGB(const cmsCIExyY& red, const cmsCIExyY& green, const cmsCIExyY& blue,
                             cmsToneCurve* curve, const char* description, double version) {
  const cmsCIExyYTRIPLE primaries = {red, green, blue};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = curve ? cmsCreateRGBProfile(&kD65, &primaries, curves) : nullptr;
  // The profile holds its own copies of the curve, and all three channels share this one, so it is
  // freed once here.
  if (curve) cmsFreeToneCurve(curve);
  return Save(h, description, version);
}

cmsToneCurve* SRGBCurve() {
  // In type 4 the order is g, a, b, c, d: (aX + b)^g from X = d upwards, cX below it.
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return cmsBuildParametricToneCurve(nullptr, 4, params);
}

}  // namespace

std::vector<uint8_t> BuiltInProfileData(const String& Name) {
  if (Name == u"sRGB") return Save(cmsCreate_sRGBProfile(), "sRGB IEC61966-2.1", 2.1);
  if (Name == u"AdobeRGB")
    return MakeRGB(kSRGBRed, {0.21, 0.71, 1.0}, kSRGBBlue, cmsBuildGamma(nullptr, 563.0 / 256.0), "Adobe RGB (1998)",
                   2.1);
  if (Name == u"BT2020_G24")
    return MakeRGB({0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}, cmsBuildGamma(nullptr, 2.4),
                   "BT.2020 gamma 2.4", 4.2);
  if (Name == u"FunkyRGB") return MakeRGB(kSRGBGreen, kSRGBBlue, kSRGBRed, SRGBCurve(), "FunkyRGB", 2.4);
  return {};
}
