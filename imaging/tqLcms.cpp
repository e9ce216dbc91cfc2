/*
 * Calls Little CMS through one table of function pointers shared by the whole process, to open ICC
 * profiles, read their description and convert bitmaps from one profile to another. A conversion
 * first maps both pixel formats to Little CMS pixel types and clips the rectangle, then opens the
 * two profiles, makes one transform and runs it row by row. GetLcmsDll hands out the table and
 * installs the error log handler when it makes it.
 */
#include "imaging/tqLcms.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "imaging/SysPixelFormat.h"

namespace {

// The mutex is allocated and never deleted, so it can still be locked while static objects are
// being destroyed at exit.
std::mutex& LcmsMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Little CMS reports its errors here: one line each to the debug log.
void LogLcmsError(cmsContext, cmsUInt32Number code, const char* text) {
  GetDebugLog()->Add(u"lcms: " + Utf8ToUnicode(text ? text : "") + u" (" +
                     Utf8ToUnicode(std::to_string(code)) + u")");
}

}  // namespace

TLcmsDll::TLcmsDll() { Bind(); }

// Writes every entry of the table again, so a repeated call also restores an entry that was
// replaced in between.
void TLcmsDll::Bind() {
  GetPCS = cmsGetPCS;
  GetColorSpace = cmsGetColorSpace;
  GetProfileInfo = cmsGetProfileInfo;
  GetProfileInfoASCII = cmsGetProfileInfoASCII;
  CloseProfile = cmsCloseProfile;
  OpenProfileFromMem = cmsOpenProfileFromMem;
  SetAdaptationState = cmsSetAdaptationState;
  CreateTransform = cmsCreateTransform;
  DoTransform = cmsDoTransform;
  DeleteTransform = cmsDeleteTransform;
  Create_sRGBProfile = cmsCreate_sRGBProfile;
}

TLcmsDll* GetLcmsDll(bool Reload) {
  static std::atomic<TLcmsDll*> instance{nullptr};
  TLcmsDll* d = instance.load(std::memory_order_acquire);
  // The usual path takes no lock: the acquire load pairs with the release store below, so a thread
  // that sees the pointer also sees the filled table.
  if (d && !Reload) return d;
  std::lock_guard<std::mutex> guard(LcmsMutex());
  // Read again under the lock, because another thread may have made the table while this one
  // waited.
  d = instance.load(std::memory_order_acquire);
  if (!d) {
    cmsSetLogErrorHandler(LogLcmsError);
    d = new TLcmsDll;  // lives for the whole run
    instance.store(d, std::memory_order_release);
  } else if (Reload) {
    // Rebinds in place, so pointers handed out earlier stay valid.
    d->Bind();
  }
  return d;
}

cmsHPROFILE OpenProfileFromBytes(TLcmsDll* Lcms, const std::vector<uint8_t>& Data, size_t Start, size_t Count) {
  // The Start test also refuses empty data and keeps the subtraction below from wrapping around.
  if (!Lcms || !Lcms->OpenProfileFromMem || Start >= Data.size()) return nullptr;
  // With 100 bytes, Start 90 and Count 50, the count becomes 10.
  Count = std::min(Count, Data.size() - Start);
  if (Count == 0) return nullptr;
  return Lcms->OpenProfileFromMem(Data.data() + Start, static_cast<cmsUInt32Number>(Count));
}

void ProfileDescription(String& Text, const std::vector<uint8_t>& Data) {
  Text.clear();
  TLcmsDll* lcms = GetLcmsDll();
  if (!lcms->GetProfileInfoASCII) return;
  cmsHPROFILE h = OpenProfileFromBytes(lcms, Data, 0, Data.size());
  if (!h) return;
  char buf[1000] = {};
  const cmsUInt32Number n = lcms->GetProfileInfoASCII(h, cmsInfoDescription, "eng", "us", buf, sizeof buf);
  lcms->CloseProfile(h);
  // The reported count is capped at the buffer size and strnlen stops at the first zero, so a
  // count that includes the terminator does no harm; a count of 0 gives an empty text.
  std::string s(buf, strnlen(buf, std::min<size_t>(n, sizeof buf)));
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 32) s.pop_back();
  if (!s.empty()) Text = AnsiToUnicode(s);
}

cmsUInt32Number LcmsTypeOfFormat(TPixelFormat* PixelFormat) {
  if (!PixelFormat) return 0;
  // Tested first, since this 64-bit format would fail the bit-count test below.
  if (PixelFormat == pfA16R16G16B16()) return TYPE_BGRA_HALF_FLT;
  const int32_t bpp = PixelFormat->BitsPerPixel;
  if ((bpp != 24 && bpp != 32) || !PixelFormat->HasColor || PixelFormat->HasBitChannels || PixelFormat->HasGrey)
    return 0;
  // The memory order of the colour channels decides between BGR and RGB.
  auto* common = dynamic_cast<TCommonPixelFormat*>(PixelFormat);
  if (!common) return 0;
  // Slots beyond the format's parts stay 0. "A8R8G8B8" lies in memory as blue, green, red, alpha
  // and so becomes TYPE_BGRA_8.
  uint8_t order[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < common->PartCount && i < 4; ++i) order[i] = common->Parts[static_cast<size_t>(i)].Kind;
  const bool bgr = order[0] == pkB && order[1] == pkG && order[2] == pkR;
  const bool rgb = order[0] == pkR && order[1] == pkG && order[2] == pkB;
  if (!bgr && !rgb) return 0;
  if (bpp == 24) return bgr ? TYPE_BGR_8 : TYPE_RGB_8;
  // An ignored fourth byte gets the same type as alpha, so "X8B8G8R8" maps to TYPE_RGBA_8. The
  // type alone therefore can't tell whether a source has alpha; callers must also look at
  // HasAlpha.
  if (order[3] != pkAY && order[3] != pkX) return 0;
  cmsUInt32Number type = bgr ? TYPE_BGRA_8 : TYPE_RGBA_8;
  if (PixelFormat->Premultiplied) type |= PREMUL_SH(1);
  return type;
}

bool IsLcmsFormat(TPixelFormat* PixelFormat) { return LcmsTypeOfFormat(PixelFormat) != 0; }

cmsUInt32Number LcmsTransformFlags(bool BlackPointCompensation, int32_t Mode, bool NullTransform) {
  cmsUInt32Number flags = 0;
  if (BlackPointCompensation) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  if (NullTransform) flags |= cmsFLAGS_NULLTRANSFORM;
  // Any mode outside 1 to 3 adds no flag.
  switch (Mode) {
    case 1: flags |= cmsFLAGS_NOOPTIMIZE; break;
    case 2: flags |= cmsFLAGS_HIGHRESPRECALC; break;
    case 3: flags |= cmsFLAGS_LOWRESPRECALC; break;
    default: break;
  }
  return flags;
}

bool ConvertBitmapICC(TSysBitmap* Dest, TSysBitmap* Source, const TRect& DestRect, const TPoint& SourcePoint,
                      const std::vector<uint8_t>& TargetData, const std::vector<uint8_t>& SourceData, int32_t Mode,
                      int32_t Intent, bool BlackPointCompensation) {
  TLcmsDll* lcms = GetLcmsDll();
  if (!lcms->Loaded() || !Dest || !Source) return false;
  const cmsUInt32Number outType = LcmsTypeOfFormat(Dest->PixelFormat);
  cmsUInt32Number inType = LcmsTypeOfFormat(Source->PixelFormat);
  if (!outType || !inType) return false;
  int32_t dx = DestRect.Left, dy = DestRect.Top, w = DestRect.Width(), h = DestRect.Height();
  int32_t sx = SourcePoint.X, sy = SourcePoint.Y;
  // The rows below are addressed with the clipped values, not with the arguments.
  if (!ClipCopyRects(dx, dy, w, h, sx, sy, Dest->GetSize(), Source->GetSize())) return false;
  // This is library-wide state that Little CMS picks up when a transform is created, so it has to
  // be set before CreateTransform. It matters for the absolute colorimetric intent.
  lcms->SetAdaptationState(0);
  if (TargetData.empty() || SourceData.empty()) return false;
  cmsHPROFILE src = OpenProfileFromBytes(lcms, SourceData, 0, SourceData.size());
  cmsHPROFILE dst = OpenProfileFromBytes(lcms, TargetData, 0, TargetData.size());
  bool done = false;
  if (src && dst) {
    // A source that is already half float needs no float row and takes the direct path.
    const bool toHalf = Dest->PixelFormat == pfA16R16G16B16() && Source->PixelFormat != pfA16R16G16B16();
    // Into half floats the 8-bit source goes through a float row that keeps
    // the source's channel order; only the alpha slot is always filled.
    const bool sourceBGR = T_DOSWAP(inType) != 0;
    const bool sourcePremultiplied = Source->PixelFormat->Premultiplied;
    // The float type replaces the 8-bit one together with its premultiplied flag, which is why the
    // row loop has to undo premultiplication itself. It has four slots even for a 24-bit source.
    if (toHalf) inType = sourceBGR ? TYPE_BGRA_FLT : TYPE_RGBA_FLT;
    // A fourth byte that is no alpha ("X8B8G8R8") is not taken over as one.
    const bool sourceAlpha = Source->PixelFormat->HasAlpha;
    // From "X8B8G8R8" to "A8R8G8B8" the input type has an extra channel but HasAlpha is false, so
    // inAlpha is false, no alpha is copied and the result is filled as opaque.
    const bool inAlpha = toHalf || (sourceAlpha && T_EXTRA(inType) != 0), outAlpha = T_EXTRA(outType) != 0;
    cmsUInt32Number flags = LcmsTransformFlags(BlackPointCompensation, Mode, false);
    // Alpha rides along unchanged; a destination with alpha from a source
    // without it becomes opaque below.
    if (inAlpha && outAlpha) flags |= cmsFLAGS_COPY_ALPHA;
    cmsHTRANSFORM t = lcms->CreateTransform(src, inType, dst, outType, static_cast<cmsUInt32Number>(Intent), flags);
    if (t) {
      const int32_t sbpp = Source->BytesPerPixel(), dbpp = Dest->BytesPerPixel();
      // One row of four floats per pixel, reused for each line; empty on the direct path.
      std::vector<float> row(toHalf ? static_cast<size_t>(w) * 4 : 0);
      for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = Source->PixelAddress(sx, sy + r);
        uint8_t* d = Dest->PixelAddress(dx, dy + r);
        if (toHalf) {
          for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = s + static_cast<size_t>(x) * sbpp;
            float* f = row.data() + 4 * x;
            // In a 24-bit source p[3] would already belong to the next pixel, or lie past the end
            // of the row, hence the size test.
            const float a = sbpp == 4 && sourceAlpha ? p[3] / 255.0f : 1.0f;
            // The half-float target is not premultiplied: premultiplied
            // colour is restored first (colour under alpha 0 is 0 anyway).
            const float scale = sourcePremultiplied && a > 0 ? 1.0f / (255.0f * a) : 1.0f / 255.0f;
            // Premultiplied colour 64 under alpha 128 has scale 1/128 and gives 0.5. The cap
            // catches colour larger than its alpha: 130 under 128 would give about 1.016.
            for (int c = 0; c < 3; ++c) f[c] = std::min(p[c] * scale, 1.0f);
            f[3] = a;
          }
          lcms->DoTransform(t, row.data(), d, static_cast<cmsUInt32Number>(w));
        } else {
          lcms->DoTransform(t, s, d, static_cast<cmsUInt32Number>(w));
          // Without the copy flag Little CMS leaves the extra channel of the destination as it
          // was, so old alpha values would show through unless byte 3 is written here.
          if (outAlpha && !inAlpha && dbpp == 4)
            for (int32_t x = 0; x < w; ++x) d[4 * x + 3] = 255;
        }
      }
      lcms->DeleteTransform(t);
      // Success means that the transform could be made; DoTransform reports no result of its own.
      done = true;
    }
  }
  // Each handle is tested separately, because one profile may have opened while the other failed.
  if (src) lcms->CloseProfile(src);
  if (dst) lcms->CloseProfile(dst);
  return done;
}
