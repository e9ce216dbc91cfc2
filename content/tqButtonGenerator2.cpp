/*
 * Composes theme buttons from nine cut rectangles and hands out the producers that make them.
 * LoadSettings and LoadCustom both end in LoadFromIni, which fixes the patches and the theme size
 * that MakeButton depends on. MakeButton takes a state's picture from StateImages or else from the
 * shared patch cache, and shifts colours only in the new bitmap, so the cached picture stays as
 * loaded. The cache and the host's list have their own locks; a producer's fields have none, so
 * loading has to end before other threads render.
 */
#include "content/tqButtonGenerator2.h"

#include <algorithm>
#include <map>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "imaging/SysImage.h"
#include "imaging/tqPixelFormat.h"
#include "content/tqBtnWizzard.h"
#include "content/tqHSLAdjust.h"
#include "content/tqShowTextServices.h"
#include "slides/objects/tqKivObjects4.h"

namespace {

const char16_t* const kSections[3] = {u"NormalState", u"HoverState", u"ClickState"};
// Same order as the bp constants, because LoadFromIni stores entry e in Patches[s][e] and
// MakeButton reads it back through those constants.
const char16_t* const kEntries[9] = {u"LeftTop",     u"Top",    u"RightTop", u"Right", u"RightBottom",
                                     u"Bottom",      u"LeftBottom", u"Left", u"Center"};

// The patch images of all themes by key; a nil entry is a known miss.
struct TPatchCache {
  std::mutex Lock;
  std::map<String, TImagePtr> Images;
};

TPatchCache& PatchCache() {
  // Never destroyed: producers may still render while the process ends.
  static TPatchCache* cache = new TPatchCache();
  return *cache;
}

// The cached image of the key; a miss asks the producer's loader once.
TImagePtr GetPatchImage(const String& key, const TOpenPictureFunc& load) {
  TPatchCache& c = PatchCache();
  {
    std::lock_guard<std::mutex> g(c.Lock);
    auto it = c.Images.find(key);
    // A stored nil is returned like a hit, so a picture that could not be loaded is not asked for
    // again until ClearButtonPatchCache.
    if (it != c.Images.end()) return it->second;
  }
  // Loaded outside the lock: the loader may itself ask for images.
  TImagePtr image = load ? load(key) : nullptr;
  std::lock_guard<std::mutex> g(c.Lock);
  auto [it, added] = c.Images.emplace(key, image);
  return it->second;  // a racing load that came first wins
}

uint32_t PixelAt(TSysBitmap* b, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= b->Width || y >= b->Height) return 0;
  return b->Row32(y)[x];
}

void Put(TSysBitmap* b, int32_t x, int32_t y, uint32_t v) {
  if (x < 0 || y < 0 || x >= b->Width || y >= b->Height) return;
  b->Row32(y)[x] = v;
}

}  // namespace

TBtnIniString ParseBtnIniString(const String& text) {
  TBtnIniString r;
  std::vector<String> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(u',', start);
    parts.push_back(text.substr(start, comma == String::npos ? String::npos : comma - start));
    if (comma == String::npos) break;
    start = comma + 1;
  }
  r.ImageName = parts[0];
  int32_t* numbers[4] = {&r.Left, &r.Top, &r.Right, &r.Bottom};
  for (size_t i = 0; i < 4; ++i) {
    int32_t v = 0;
    // A number that cannot be read keeps the field's default of 0: "a.png,0,x,20" gives Left 0,
    // Top 0, Right 20 and Bottom 0.
    if (i + 1 < parts.size() && TryStrToInt(TrimSpaces(parts[i + 1]), v)) *numbers[i] = v;
  }
  return r;
}

bool ParseButtonKeyText(const String& key, String& name, int32_t& state, int32_t& width, int32_t& hue,
                        int32_t& saturation, int32_t& lightness) {
  const String prefix = u"Button: ";
  if (key.compare(0, prefix.size(), prefix) != 0) return false;
  int32_t* numbers[5] = {&state, &width, &hue, &saturation, &lightness};
  size_t pos = prefix.size();
  for (int32_t* n : numbers) {
    const size_t end = key.find(u':', pos);
    const String field = key.substr(pos, end == String::npos ? String::npos : end - pos);
    if (!TryStrToInt(field, *n)) *n = 0;
    // When the colons run out, pos stays at the end, so the remaining numbers become 0 and the
    // name empty. "Button: 1:200:0:0:0:CustomBtn:x" gives state 1, width 200 and the name
    // "CustomBtn:x", since only five colons are consumed.
    pos = end == String::npos ? key.size() : end + 1;
  }
  name = key.substr(pos);
  return true;
}

TImagePtr MakeButtonErrorImage(const String& text) {
  TImagePtr image = TImagePtr::Adopt(
      RenderSimpleTextImage({text}, 1.0, MakeFColorA(255, 255, 0, 255), MakeFColorA(0, 0, 255, 255), ta_Left, text));
  if (!image || !image->Store) {
    TSysBitmap* b = NewSysBitmap(1, 1, pfA8R8G8B8());
    b->FillRect(TRect{0, 0, 1, 1}, MakeFColorA(0, 0, 255, 255));
    image = TImagePtr::Adopt(CreateImageFromBitmap(b, true, text));
  }
  if (image && image->Store) {
    auto* tag = new TButtonErrorTag();
    tag->Text = text;
    image->Store->AddTag(tag);
  }
  return image;
}

void ClearButtonPatchCache() {
  TPatchCache& c = PatchCache();
  std::map<String, TImagePtr> old;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    old.swap(c.Images);
  }
}

// ---- producer ----

TKivButtonProducer::TKivButtonProducer(const String& name, TOpenPictureFunc loadImage, TProgressFunc stop)
    : Name(name), LoadImage(std::move(loadImage)), Stop(std::move(stop)) {}

void TKivButtonProducer::LoadFromIni(const TIniFile* doc) {
  for (int32_t s = 0; s < 3; ++s)
    for (int32_t e = 0; e < 9; ++e)
      Patches[s][e] = ParseBtnIniString(TIniFile::ReadString(doc, kSections[s], kEntries[e], String()));
  TextColor = ByteStrToColorDef(UnicodeToUtf8(TIniFile::ReadString(doc, u"TextParams", u"Color", String())),
                                0xFF000000u);
  BtnOffset = static_cast<float>(TIniFile::ReadFloat(doc, u"TextParams", u"BtnOffset", 0));
  BtnMinWidth = static_cast<float>(TIniFile::ReadFloat(doc, u"TextParams", u"BtnMinWidth", 0));
  const String f = TIniFile::ReadString(doc, u"TextParams", u"Filtering", u"Default");
  Filtering = SameTextIgnoreCase(f, u"Nearest") ? 0 : SameTextIgnoreCase(f, u"Bilinear") ? 1 : 2;
  // The theme size comes from the normal state alone: a Right patch ending at 100 and a Bottom
  // patch ending at 40 make it 100 by 40. MakeButton accepts only pictures of exactly this size.
  ImageWidth = Patches[0][bpRight].Right;
  ImageHeight = Patches[0][bpBottom].Bottom;
  Loaded = true;
}

bool TKivButtonProducer::LoadSettings(const std::string& bytes) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(bytes);
  if (!doc->LoadFromStream(stream.get())) return false;
  LoadFromIni(doc.get());
  return true;
}

TButtonTheme TKivButtonProducer::GetTheme() {
  TButtonTheme t;
  t.Width = ImageWidth;
  t.Height = ImageHeight;
  t.Filtering = Filtering;
  t.CaptionMargin = BtnOffset;
  t.MinWidth = BtnMinWidth;
  t.TextColor = TextColor;
  return t;
}

// Only the width of the size counts, as the height is the theme's; customName picks the nine-patch
// way and no colour shift is applied.
TImagePtr TKivButtonProducer::RenderState(int32_t state, bool customName, int32_t, const TSize& size) {
  return MakeButton(state, customName, size.Width, 0, 0, 0);
}

bool TKivButtonProducer::LoadCustom(const String& themeText, TFileAccessor* accessor) {
  Name = u"CustomBtn:" + themeText;
  TKivButtonGenerator generator;
  generator.LoadFromText(themeText);
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  const char16_t* const images[3] = {u"preset_normal", u"preset_hover", u"preset_click"};
  for (int32_t s = 0; s < 3; ++s) {
    // Without an accessor the picture is nil and counts as 0 by 0 below; for the normal state this
    // makes the theme size 0.
    StateImages[s] = accessor ? accessor->GetImage(u"CustomBtn:" + IntToStr(s) + u":" + themeText) : nullptr;
    const TRect r = generator.GetPatchRect(s);
    const int32_t L = r.Left, T = r.Top, R = r.Right, B = r.Bottom;
    const int32_t W = StateImages[s] ? StateImages[s]->Width() : 0, H = StateImages[s] ? StateImages[s]->Height() : 0;
    // Each box is left, top, right, bottom, in kEntries order. A 100 by 40 picture with the patch
    // rectangle 10, 8, 90, 32 gives Top 10, 0, 90, 8, Right 90, 8, 100, 32 and Center 10, 8, 90,
    // 32.
    const int32_t boxes[9][4] = {{0, 0, L, T}, {L, 0, R, T}, {R, 0, W, T}, {R, T, W, B}, {R, B, W, H},
                                 {L, B, R, H}, {0, B, L, H}, {0, T, L, B}, {L, T, R, B}};
    for (int32_t e = 0; e < 9; ++e) {
      String v = images[s];
      for (int32_t n : boxes[e]) v += u"," + IntToStr(n);
      TIniFile::WriteString(doc.get(), kSections[s], kEntries[e], v);
    }
  }
  TIniFile::WriteString(doc.get(), u"TextParams", u"Color", u"0,0,0");
  TIniFile::WriteString(doc.get(), u"TextParams", u"BtnOffset", u"50");
  TIniFile::WriteString(doc.get(), u"TextParams", u"BtnMinWidth", u"100");
  TIniFile::WriteString(doc.get(), u"TextParams", u"Filtering", u"Default");
  LoadFromIni(doc.get());
  return true;
}

TImagePtr TKivButtonProducer::MakeButton(int32_t state, bool ninePatch, int32_t width, int32_t hue, int32_t saturation,
                                         int32_t lightness) {
  // A state outside 0 to 2 is drawn as normal, yet the key of the result keeps the number asked
  // for.
  const TBtnIniSection& e = Patches[state >= 0 && state <= 2 ? state : 0];
  const String missing = u"Incorrect Image: " + e[bpCenter].ImageName;
  // Checked before a picture is fetched; an unloaded producer has size 0 and ends here.
  if (ImageWidth <= 0 || ImageHeight <= 0 || ImageHeight > 16384 || ImageWidth > 16384) return MakeButtonErrorImage(missing);
  const int32_t index = state >= 0 && state <= 2 ? state : 0;
  TImagePtr image = StateImages[index] ? StateImages[index]
                                       : GetPatchImage(Name + u"\\" + e[bpCenter].ImageName, LoadImage);
  if (!image || image->Width() != ImageWidth || image->Height() != ImageHeight) return MakeButtonErrorImage(missing);
  TSysBitmap* src = dynamic_cast<TSysBitmap*>(image->Store->GetBitmap(0, pfA8R8G8B8(), TSysBitmap::ClassInfo()));
  if (!src) return MakeButtonErrorImage(missing);
  const int32_t IW = ImageWidth, H = ImageHeight;
  // Margins and patch rectangles come from a theme file: all are kept
  // within the theme image.
  auto clampX = [IW](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, IW)); };
  auto clampY = [H](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, H)); };
  const int32_t left = clampX(e[bpLeft].Right), top = clampY(e[bpTop].Bottom);
  // Subtracted in 64 bits, because the two file values may be far apart and overflow 32 bits
  // before the clamp.
  const int32_t right = clampX(int64_t(e[bpRight].Right) - e[bpRight].Left);
  const int32_t bottom = clampY(int64_t(e[bpBottom].Bottom) - e[bpBottom].Top);
  // Narrower than the two side margins the patches would overlap.
  const int32_t W = std::clamp(width, std::max(1, left + right), 16384);
  TRefPtr<TSysBitmap> target = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, pfA8R8G8B8()));
  target->FillRect(TRect{0, 0, W, H}, 0);
  // Stop returns true to go on; it receives the share of rows done, so row 9 of 40 reports 0.25.
  auto goOn = [this](int32_t row) { return !Stop || Stop(float(row + 1) / float(ImageHeight)); };
  const int32_t midEnd = W - right;  // target columns left .. midEnd - 1
  if (ninePatch) {
    // The whole image as a nine-patch: margins kept, the middle stretched
    // (nearest pixel) over the rest of the width.
    const int32_t srcMid = std::max(1, IW - left - right), dstMid = std::max(1, midEnd - left);
    for (int32_t y = 0; y < H; ++y) {
      uint32_t* row = target->Row32(y);
      for (int32_t x = 0; x < W; ++x) {
        // Source column for x. With IW 100, margins of 10 and W 200, dstMid is 180 and srcMid 80:
        // x 100 gives 10 + 90 * 80 / 180 = 50, and x 195 in the right margin gives 100 - 5 = 95.
        int64_t sx;
        if (x < left)
          sx = x;
        else if (x >= midEnd)
          sx = int64_t(IW) - (W - x);
        else
          sx = left + int64_t(x - left) * srcMid / dstMid;
        row[x] = PixelAt(src, static_cast<int32_t>(std::clamp<int64_t>(sx, 0, IW - 1)), y);
      }
      if (!goOn(y)) break;
    }
    AdjustBitmapHSL(target.get(), TRect{0, 0, W, H}, hue, saturation, lightness);
    // The key holds the width asked for, not W: with margins of 10 and 10 a request for 5 gives an
    // image 20 wide keyed with 5.
    return TImagePtr::Adopt(
        CreateImageFromBitmap(target.release(), true, MakeButtonKey(state, width, hue, saturation, lightness, Name)));
  }
  // Rows of the middle band: each repeats the pixel of the patch's left
  // column, landing at the row plus Shift.
  auto stretch = [&](const TBtnIniString& p, int32_t y0, int32_t y1, int64_t shift) {
    for (int32_t y = clampY(y0); y < clampY(y1); ++y) {
      // One pixel colours the whole row of the middle band, so a patch can vary from top to bottom
      // but not from left to right.
      const uint32_t v = PixelAt(src, p.Left, y);
      const int64_t ty = y + shift;
      if (ty >= 0 && ty < H)
        for (int32_t x = left; x < midEnd; ++x) Put(target.get(), x, static_cast<int32_t>(ty), v);
      if (!goOn(y)) break;
    }
  };
  // Later calls overwrite earlier ones where patches overlap, so the order runs from the centre
  // through the edges to the corners.
  stretch(e[bpCenter], top, H - bottom, 0);
  stretch(e[bpTop], e[bpTop].Top, e[bpTop].Bottom, 0);
  // The shift puts the patch's first row at H - bottom. With H 40 and a patch of Top 28 and Bottom
  // 38, bottom is 10 and the shift 2, so it fills rows 30 to 39.
  stretch(e[bpBottom], e[bpBottom].Top, e[bpBottom].Bottom, int64_t(H) - bottom - e[bpBottom].Top);
  // Side edges and corners are copied, the right-hand ones moved to W - right.
  auto copy = [&](const TBtnIniString& p, int32_t y0, int32_t y1, int64_t dx) {
    for (int32_t y = clampY(y0); y < clampY(y1); ++y) {
      for (int32_t x = clampX(p.Left); x < clampX(p.Right); ++x) {
        const int64_t tx = x + dx;
        if (tx >= 0 && tx < W) Put(target.get(), static_cast<int32_t>(tx), y, PixelAt(src, x, y));
      }
      if (!goOn(y)) break;
    }
  };
  copy(e[bpLeft], top, H - bottom, 0);
  copy(e[bpRight], top, H - bottom, int64_t(midEnd) - e[bpRight].Left);
  copy(e[bpLeftTop], e[bpLeftTop].Top, e[bpLeftTop].Bottom, 0);
  copy(e[bpRightTop], e[bpRightTop].Top, e[bpRightTop].Bottom, int64_t(midEnd) - e[bpRightTop].Left);
  copy(e[bpRightBottom], e[bpRightBottom].Top, e[bpRightBottom].Bottom, int64_t(midEnd) - e[bpRightBottom].Left);
  copy(e[bpLeftBottom], e[bpLeftBottom].Top, e[bpLeftBottom].Bottom, 0);
  AdjustBitmapHSL(target.get(), TRect{0, 0, W, H}, hue, saturation, lightness);
  return TImagePtr::Adopt(
      CreateImageFromBitmap(target.release(), true, MakeButtonKey(state, width, hue, saturation, lightness, Name)));
}

// ---- host ----

TKivButtonProducerHost::TKivButtonProducerHost(TOpenPictureFunc loadImage, TProgressFunc stop)
    : LoadImage(std::move(loadImage)), Stop(std::move(stop)) {}

TRefPtr<TButtonProducer> TKivButtonProducerHost::GetProducer(const String& name) {
  // Held over search and insertion, so two threads asking for one name get the same producer.
  std::lock_guard<std::mutex> g(Lock_);
  for (auto it = Producers_.rbegin(); it != Producers_.rend(); ++it)
    if ((*it)->Name == name) return *it;
  Producers_.push_back(MakeRef<TKivButtonProducer>(name, LoadImage, Stop));
  return Producers_.back();
}
