/*
 * Manages colour profiles, converts single colours and creates bitmap transforms. Shared state
 * sits in one lazily built globals object, with separate locks for the display profile, the loader
 * list and the building of cubes. TransformColor picks a profile, builds its cube on first use by
 * running the sRGB lattice through a transform from CreateColorTransform, and then interpolates in
 * that cube. Loading tries the registered loaders in turn, while raw bytes go through
 * ColorProfileFromData, which can answer with the built-in sRGB. Factory results and loaded
 * profiles carry a reference for the caller; the plain getters for profiles do not.
 */
#include "imaging/tqColorProfile.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/text/tqUnicode.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "imaging/tqBuiltInProfiles.h"
#include "imaging/tqICCColorProfile.h"

TColorTransformFactoryFunc ColorTransformFactory = ICCTransformFactory;

namespace {

const char kSRGBDescription[] = "sRGB IEC61966-2.1";

// The built-in profiles and the shared empty transform live from first use to
// the end of the run.
struct TColorGlobals {
  TColorProfile* SRGB = nullptr;
  TColorProfile* AdobeRGB = nullptr;
  TColorProfile* BT2020 = nullptr;
  TColorProfile* Funky = nullptr;
  TColorTransform* Empty = nullptr;
  // Guards Display, which holds one reference to the profile set, or is nil.
  std::mutex DisplayLock;
  TColorProfile* Display = nullptr;
  // One lock for building the cubes of all profiles; reading a finished cube does not take it.
  std::mutex CubeMutex;
  std::mutex LoaderLock;
  struct TLoaderItem {
    TColorProfileLoaderFunc Loader;
    std::vector<String> Extensions;
  };
  std::vector<TLoaderItem> Loaders;
};

TColorGlobals& Globals() {
  // The static initialiser runs once even when several threads arrive together. Nothing called
  // inside it may come back to Globals(), because the object is not ready yet.
  static TColorGlobals* g = [] {
    auto* globals = new TColorGlobals;
    globals->Loaders.reserve(8);
    globals->SRGB = new TColorProfile(BuiltInProfileData(u"sRGB"), u"sRGB");
    globals->AdobeRGB = new TColorProfile(BuiltInProfileData(u"AdobeRGB"), u"AdobeRGB");
    globals->BT2020 = new TColorProfile(BuiltInProfileData(u"BT2020_G24"), u"BT2020_G24");
    globals->Funky = new TColorProfile(BuiltInProfileData(u"FunkyRGB"), u"FunkyRGB");
    globals->Empty = new TEmptyColorTransform;
    return globals;
  }();
  return *g;
}

// One axis of the cube: the lower node index and the 16-bit fraction.
inline void CubeAxis(uint32_t c, int32_t& index, int32_t& fraction) {
  // Maps 0..255 onto the 31 steps between 32 nodes. For c = 128, p is 1019776, giving index 15 and
  // fraction 36736 + 15 = 36751. For c = 255 the index is 30 and the fraction 65505 + 30 = 65535,
  // which the readers take as exactly node 31, so index + 1 never leaves the cube.
  const uint32_t p = c * 7967;
  index = static_cast<int32_t>(p >> 16);
  fraction = static_cast<int32_t>((p & 65535) + static_cast<uint32_t>(index));
}

inline int32_t Lerp16(int32_t a, int32_t b, int32_t f) {
  if (f == 0) return a;
  // Makes the upper end exact: from 255 down to 0 the formula below would give 1 at this fraction.
  if (f == 65535) return b;
  // From 123 to 132 with fraction 36751 this adds (330759 + 32767) / 65536 = 5, giving 128. With
  // byte channels the product fits in 32 bits.
  return a + ((b - a) * f + 32767) / 65536;
}

struct TRgb {
  int32_t B, G, R;
};

TRgb CubeNode(TSysBitmap* cube, int32_t b, int32_t g, int32_t r) {
  const TFColor c = cube->Row24(b * 32 + g)[r];
  return TRgb{c.B, c.G, c.R};
}

TRgb LerpRgb(const TRgb& a, const TRgb& b, int32_t f) {
  if (f == 0) return a;
  if (f == 65535) return b;
  return TRgb{Lerp16(a.B, b.B, f), Lerp16(a.G, b.G, f), Lerp16(a.R, b.R, f)};
}

// Trilinear reading: blue outermost, then green, then red.
TFColor ReadCube(TSysBitmap* cube, const TFColor& c) {
  int32_t bi, bf, gi, gf, ri, rf;
  CubeAxis(c.B, bi, bf);
  CubeAxis(c.G, gi, gf);
  CubeAxis(c.R, ri, rf);
  // Fractions 0 and 65535 read a single node, so a colour on the lattice costs one lookup instead
  // of eight.
  auto red = [&](int32_t b, int32_t g) {
    return rf == 0 ? CubeNode(cube, b, g, ri)
                   : (rf == 65535 ? CubeNode(cube, b, g, ri + 1)
                                  : LerpRgb(CubeNode(cube, b, g, ri), CubeNode(cube, b, g, ri + 1), rf));
  };
  auto green = [&](int32_t b) {
    return gf == 0 ? red(b, gi) : (gf == 65535 ? red(b, gi + 1) : LerpRgb(red(b, gi), red(b, gi + 1), gf));
  };
  const TRgb v = bf == 0 ? green(bi) : (bf == 65535 ? green(bi + 1) : LerpRgb(green(bi), green(bi + 1), bf));
  return TFColor{static_cast<uint8_t>(v.B), static_cast<uint8_t>(v.G), static_cast<uint8_t>(v.R)};
}

}  // namespace

// ---- profiles ----

TColorProfile::TColorProfile(const std::vector<uint8_t>& AData, const String& AName) : Name(AName), Data(AData) {}

void TColorProfile::Cleanup() {
  TRefObject::Free(Cube);
  Cube = nullptr;
  TRefObject::Cleanup();
}

TColorProfile* NewColorProfile(const std::vector<uint8_t>& Data, const String& Name) {
  return new TColorProfile(Data, Name);
}

// Clips Limit to the data size, so short data can be searched too. An empty Text is never found.
bool FindTextInBytes(const std::vector<uint8_t>& Data, const std::string& Text, size_t Limit) {
  const size_t end = std::min(Limit, Data.size());
  if (Text.empty() || Text.size() > end) return false;
  return std::search(Data.begin(), Data.begin() + static_cast<ptrdiff_t>(end), Text.begin(), Text.end()) !=
         Data.begin() + static_cast<ptrdiff_t>(end);
}

TColorProfile* ColorProfileFromData(const std::vector<uint8_t>& Data, const String& Name) {
  if (Data.empty()) return nullptr;
  TColorProfile* srgb = Globals().SRGB;
  if (srgb && FindTextInBytes(Data, kSRGBDescription, 512)) {
    // The caller owns a reference on either path, so the shared profile gets one more here. Name
    // is not used in this case.
    TRefObject::AddRef(srgb);
    return srgb;
  }
  return NewColorProfile(Data, Name);
}

TColorProfile* GetBuiltInColorProfile(const String& Name) {
  TColorGlobals& g = Globals();
  if (Name == u"sRGB") return g.SRGB;
  if (Name == u"AdobeRGB") return g.AdobeRGB;
  if (Name == u"BT2020_G24") return g.BT2020;
  if (Name == u"FunkyRGB") return g.Funky;
  return nullptr;
}

TColorProfile* GetSRGBColorProfile() { return Globals().SRGB; }

TColorProfile* GetDisplayColorProfile() {
  TColorGlobals& g = Globals();
  std::lock_guard<std::mutex> guard(g.DisplayLock);
  return g.Display ? g.Display : g.SRGB;
}

void SetDisplayColorProfile(TColorProfile* Profile, bool AlreadyReferenced) {
  TColorGlobals& g = Globals();
  // The new reference is taken before the old profile is freed, so setting the current profile
  // again cannot destroy it in between. With AlreadyReferenced the caller's own reference passes
  // to the globals.
  if (!AlreadyReferenced) TRefObject::AddRef(Profile);
  TColorProfile* old;
  {
    std::lock_guard<std::mutex> guard(g.DisplayLock);
    old = g.Display;
    g.Display = Profile;
  }
  // Freed after the lock is released, so any cleanup it triggers does not run under DisplayLock.
  TRefObject::Free(old);
}

void RegisterColorProfileLoader(TColorProfileLoaderFunc Loader, const std::vector<String>& Extensions) {
  if (!Loader) return;
  TColorGlobals& g = Globals();
  std::lock_guard<std::mutex> guard(g.LoaderLock);
  g.Loaders.push_back({Loader, Extensions});
}

TColorProfile* LoadColorProfile(TStream* Stream, const String& FileName) {
  TColorGlobals& g = Globals();
  std::vector<TColorGlobals::TLoaderItem> loaders;
  {
    std::lock_guard<std::mutex> guard(g.LoaderLock);
    // Works on a copy, so loaders run without the lock and may themselves register or load
    // profiles.
    loaders = g.Loaders;
  }
  if (loaders.empty()) return nullptr;
  if (!Stream && !FileExists(FileName)) return nullptr;
  const String ext = ExtractFileExt(FileName);
  TRefPtr<TStream> opened;
  TStream* stream = Stream;
  const int64_t start = Stream ? Stream->GetPosition() : 0;
  TColorProfile* profile = nullptr;
  for (const auto& item : loaders) {
    const bool matches =
        item.Extensions.empty() || ext.empty() ||
        std::any_of(item.Extensions.begin(), item.Extensions.end(),
                    [&](const String& e) { return CompareUnicodeStrings(e, ext, true) == 0; });
    if (!matches) continue;
    if (!stream) {
      // Opened only when the first matching loader turns up, then reused for later ones; opened
      // releases the stream on return.
      opened = TRefPtr<TStream>::Adopt(OpenReadFileStream(FileName));
      if (!opened) return nullptr;
      stream = opened.get();
    }
    profile = item.Loader(stream, FileName);
    if (profile) break;
    // The next loader must see the stream from the same position as this one did. After a success
    // the position stays where the loader left it.
    stream->SetPosition(start);
  }
  if (profile && profile->Name.empty()) profile->Name = FileName;
  return profile;
}

TColorProfile* LoadColorProfileFromFile(const String& FileName) { return LoadColorProfile(nullptr, FileName); }

void FillColorCubeBitmap(TSysBitmap* Cube) {
  // A bitmap of the wrong size or pixel format is left untouched.
  if (!Cube || Cube->Width < 32 || Cube->Height < 1024 || Cube->BytesPerPixel() != 3) return;
  // L(0) = 0, L(4) = 33 and L(31) = 248 + 7 = 255, so the lattice reaches both ends of the byte
  // range.
  auto L = [](int32_t i) { return static_cast<uint8_t>(8 * i + i / 4); };
  for (int32_t b = 0; b < 32; ++b)
    for (int32_t g = 0; g < 32; ++g) {
      TFColor* row = Cube->Row24(b * 32 + g);
      for (int32_t r = 0; r < 32; ++r) row[r] = TFColor{L(b), L(g), L(r)};
    }
}

void TransformColor(TColorProfile* Profile, TFColor& Dest, const TFColor& Source) {
  TColorGlobals& g = Globals();
  TRefPtr<TColorProfile> display;  // kept while it is used
  if (!Profile) {
    std::lock_guard<std::mutex> guard(g.DisplayLock);
    // The reference is taken under the lock, so another thread replacing the display profile
    // cannot free this one while its cube is being built or read.
    display = TRefPtr<TColorProfile>::Share(g.Display);
    Profile = display.get();
  }
  if (!Profile) {
    Dest = Source;
    return;
  }
  // The acquire pairs with the release store below: a thread that sees true also sees the finished
  // Cube pointer and its pixels.
  if (!Profile->CubeReady.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(g.CubeMutex);
    // Another thread may have built the cube while this one waited for the lock.
    if (!Profile->CubeReady.load(std::memory_order_relaxed)) {
      TRefPtr<TColorTransform> t = TRefPtr<TColorTransform>::Adopt(CreateColorTransform(g.SRGB, Profile));
      if (t) {
        TRefPtr<TSysBitmap> cube = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(32, 1024, pfR8G8B8()));
        if (cube) {
          FillColorCubeBitmap(cube.get());
          t->TransformBitmap(cube.get());
          Profile->Cube = cube.release();
        }
      }
      // Set even when no cube was made, so the attempt is not repeated for each colour. The
      // built-in sRGB is such a case: source equals target, no transform is created and colours
      // are copied unchanged.
      Profile->CubeReady.store(true, std::memory_order_release);
    }
  }
  if (!Profile->Cube) {
    Dest = Source;
    return;
  }
  Dest = ReadCube(Profile->Cube, Source);
}

// ---- transforms ----

TColorTransform::TColorTransform(TColorProfile* ASource, TColorProfile* ATarget) : Source(ASource), Target(ATarget) {
  TRefObject::AddRef(Source);
  TRefObject::AddRef(Target);
}

void TColorTransform::GetDescription(String& Text, bool) { Text.clear(); }

void TColorTransform::Cleanup() {
  TRefObject::Free(Source);
  TRefObject::Free(Target);
  Source = Target = nullptr;
  TRefObject::Cleanup();
}

bool ResolveTransformProfiles(TColorProfile*& Source, TColorProfile*& Target) {
  if (!Source) Source = GetSRGBColorProfile();
  if (!Target) Target = GetDisplayColorProfile();
  // Compares pointers, not bytes: two separate profiles with equal data still count as different.
  // The nil arguments have been replaced even when the result is false.
  return Source && Target && Source != Target;
}

TColorTransform* CreateColorTransform(TColorProfile* Source, TColorProfile* Target) {
  if (!ColorTransformFactory || !ResolveTransformProfiles(Source, Target)) return nullptr;
  TColorTransform* t = ColorTransformFactory(Source, Target);
  // Callers can thus take nil as the one sign that there is nothing to convert. A nil t fails the
  // cast and is returned as it is.
  if (dynamic_cast<TEmptyColorTransform*>(t)) {
    TRefObject::Free(t);
    return nullptr;
  }
  return t;
}

TColorTransform* GetEmptyColorTransform() {
  TColorTransform* t = Globals().Empty;
  TRefObject::AddRef(t);
  return t;
}
