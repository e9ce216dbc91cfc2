/*
 * Answers image requests for audio file names from a table with one slot per extension.
 * LoadMusIcoStore finds or makes the store under the state's lock and hands out a reference;
 * nothing is drawn at that point. The store composes its icon when level 0 is first asked for:
 * picture first, then the label from RenderExtensionLabel, blended near the bottom edge. The table
 * holds bare pointers, so a store lives only as long as its users keep it, and its Cleanup empties
 * the slot.
 */
#include "surfaces/SysMusIcoLoader.h"

#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "imaging/codecs/SysPngTypes.h"
#include "imaging/tqPixelFormat.h"
#include "text/vector/tqRasterHelper.h"
#include "text/vector/tqVectorText.h"

TExtensionLabelFunc RenderExtensionLabelHook = DefaultRenderExtensionLabel;

namespace {

const char16_t kPreviewExt[] = u".audiopreview";

// Index values are positions in Stores, so a slot is never removed on its own: a freed store
// leaves nil behind, and both containers are emptied together.
struct TMusIcoState {
  std::mutex Lock;
  TImage* Picture = nullptr;  // one reference, from the first load on
  std::unordered_map<std::string, int32_t> Index;  // upper-case extension -> slot
  std::vector<TMusIcoStore*> Stores;                // no references; nil for a freed store
  bool Registered = false;
};

TMusIcoState& State() {
  // Allocated once and never destroyed, so a store released late in the program's shutdown still
  // finds a working lock and table.
  static TMusIcoState* state = new TMusIcoState;
  return *state;
}

// Upper case makes "a.mp3" and "b.MP3" give the same key and so the same slot.
std::string ExtensionKey(const String& Name) { return UnicodeToUtf8(UpperCase(ExtractFileExt(Name))); }

int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

}  // namespace

TMusIcoStore::TMusIcoStore(const String& FileName, const TImageLoadCallback& Callback)
    : TSysBitmapStore(FileName, TSize{256, 256}, pfA8R8G8B8(), Callback) {}

void TMusIcoStore::Cleanup() {
  TMusIcoState& st = State();
  {
    // Loaders read the table's bare pointers under this lock, so taking it before anything is
    // freed means that a pointer they find there is still a whole object. The slot is cleared only
    // if it still names this store, because a load may already have put a replacement into it.
    std::lock_guard<std::mutex> guard(st.Lock);
    // A load took a new reference between the last release and this lock:
    // the store stays, whole, in its slot.
    if (RefCount() > 0) return;
    if (!st.Stores.empty() && SlotIndex >= 0 && size_t(SlotIndex) < st.Stores.size() &&
        st.Stores[size_t(SlotIndex)] == this)
      st.Stores[size_t(SlotIndex)] = nullptr;
  }
  TRefObject::Free(std::exchange(Base, nullptr));
  TRefObject::Free(std::exchange(Rendered, nullptr));
  TSysBitmapStore::Cleanup();
}

void TMusIcoStore::LoadLevel(TLevelBitmap& Item, int32_t Level) {
  Item.Bitmap = nullptr;
  // The store keeps Rendered for later requests and frees it in Cleanup, so the level must not
  // count as owned.
  Item.Owned = false;
  if (Level != 0) return;
  if (!Rendered) {
    TRefPtr<TDirectBitmap> canvas =
        MakeRef<TDirectBitmap>(Base ? Base->Width() : 256, Base ? Base->Height() : 256, pfA8R8G8B8());
    if (Base)
      if (TBitmap* picture = Base->Store->GetBitmap(0, pfA8R8G8B8(), nullptr)) canvas->CopyFrom(picture);
    String label = UpperCase(ExtractFileExt(Params.FileName));
    if (!label.empty() && label[0] == u'.') label.erase(0, 1);
    // A label that cannot be made is left out; the picture stays.
    TRefPtr<TImage> image = TRefPtr<TImage>::Adopt(RenderExtensionLabel(label));
    if (image && image->Store) {
      if (auto* text = dynamic_cast<TDirectBitmap*>(image->Store->GetBitmap(0, pfA8R8G8B8(),
                                                                            TDirectBitmap::ClassInfo()))) {
        // Centred, with 21 pixels left free below: on a 256 x 256 canvas a label 100 x 50 lands at
        // (78, 185). A label wider than the canvas gives a negative x, which BlendBitmapOnto turns
        // into 0, so it is cut at the right only.
        const int32_t x = (canvas->Width - text->Width) / 2;
        const int32_t y = canvas->Height - text->Height - 21;
        BlendBitmapOnto(canvas.get(), text, x, y);
      }
    }
    Rendered = new TSysDirectWrapper(canvas.release(), true);
  }
  Item.Bitmap = Rendered;
}

TBitmapStore* LoadMusIcoStore(TStream* Stream, const String& FileName, bool OwnsStream,
                              TImageLoadCallback& Callback) {
  TMusIcoState& st = State();
  TMusIcoStore* result = nullptr;
  {
    std::lock_guard<std::mutex> guard(st.Lock);
    // A picture that failed to load stays nil and is tried again by the next call; meanwhile
    // stores are made without a Base.
    if (!st.Picture) st.Picture = LoadImageFromData(PngEmbeddedImage(), u".png");
    String name = FileName;
    std::string key = ExtensionKey(name);
    if (key == UnicodeToUtf8(UpperCase(kPreviewExt))) {
      // "song.mp3.audiopreview" becomes "song.mp3" with the key ".MP3", so a request by name
      // shares the store of the real file.
      name = ChangeFileExt(name, String());
      key = ExtensionKey(name);
    }
    int32_t slot = -1;
    auto it = st.Index.find(key);
    if (it == st.Index.end()) {
      if (st.Stores.capacity() < 8) st.Stores.reserve(8);
      slot = int32_t(st.Stores.size());
      // The slot starts as nil, which later loads read as "make a store here".
      st.Stores.push_back(nullptr);
      st.Index[key] = slot;
    } else {
      slot = it->second;
      result = st.Stores[size_t(slot)];
      // A store whose last reference is going is replaced, never revived
      // from nothing.
      if (result && result->RefCount() > 0)
        TRefObject::AddRef(result);
      else
        result = nullptr;
    }
    if (!result) {
      // The table takes no reference of its own; when the caller lets go, the store is freed and a
      // later load builds a new one in the same slot.
      result = new TMusIcoStore(name, Callback);  // the caller's reference
      result->SlotIndex = slot;
      // Each store gets its own image object, which its Cleanup frees, so ClearMusIcoCache can
      // release the shared picture while stores are still in use.
      if (st.Picture) result->Base = st.Picture->Clone();
      st.Stores[size_t(slot)] = result;
    }
  }
  if (OwnsStream) TRefObject::Free(Stream);
  return result;
}

TImage* AudioPreviewImage(const String& FileName) { return LoadImageFromStream(nullptr, FileName + kPreviewExt); }

void BlendBitmapOnto(TDirectBitmap* Dest, TDirectBitmap* Source, int32_t X, int32_t Y) {
  // The pixels are accessed as 32-bit values below, so any other depth is left undrawn.
  if (!Dest || !Source || Dest->BytesPerPixel() != 4 || Source->BytesPerPixel() != 4) return;
  const int32_t x0 = std::max(X, 0), y0 = std::max(Y, 0);
  const int32_t rows = std::min(Dest->Height - y0, Source->Height);
  // Cuts the source at the right edge: at x0 = 200 on a 256-pixel canvas, 56 columns of a
  // 100-pixel source are drawn. A start beyond the edge gives a negative count and the loop does
  // not run.
  const int32_t cols = std::min(Dest->Width - x0, Source->Width);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      BlendPixelOver(Dest->Rows32[size_t(y0 + r)][size_t(x0 + c)], Source->Rows32[size_t(r)][size_t(c)]);
}

TImage* RenderExtensionLabel(const String& Text) {
  return RenderExtensionLabelHook ? RenderExtensionLabelHook(Text) : nullptr;
}

// Measures the text at scale 1, derives the scale that makes it 50 pixels high, then measures
// again for the target size. A natural height of 80 gives the scale 0.625.
TImage* DefaultRenderExtensionLabel(const String& Text) {
  TFontParams font;
  MakeFontParams(font, u"Arial", 72, fsBold, MakeFColor(98, 98, 98), MakeFColor(98, 98, 98), true);
  TRefPtr<TSimpleVectorText> text = MakeRef<TSimpleVectorText>(font, std::vector<String>{Text});
  const TFloatPoint natural = text->GetBitmapSize(1.0, 0);
  // Guards the division below against text without height.
  if (natural.Y <= 0) return nullptr;
  const double scale = 50.0 / natural.Y;
  const TFloatPoint size = text->GetBitmapSize(scale, 0);
  const int32_t w = RoundEven(size.X), h = RoundEven(size.Y);
  if (w < 1 || h < 1) return nullptr;

  TRefPtr<TRasterHelper> helper = MakeRef<TRasterHelper>();
  // The background has the glyphs' own grey at alpha 0, so only the alpha differs between
  // background and glyph.
  helper->NewFilledTarget(w, h, MakeFColorA(98, 98, 98, 0));
  helper->Color = MakeFColorA(98, 98, 98, 255);
  // The first line's baseline inside the one-pixel margin.
  const TFloatRect bounds = text->GetBoundsRect(scale, 0);
  const double originX = 1 + std::ceil(double(bounds.Left));
  const double baseline = 1 + double(bounds.Top) + text->Metrics.Ascent * scale;
  for (int32_t i = 0; i < text->GetGlyphCount(0); ++i) {
    TGlyphInfoEx* glyph = text->GetGlyph(0, i);
    // A glyph without an outline, such as a space, has nothing to fill; its width still counts
    // through the X of the glyphs after it.
    if (!glyph || glyph->Path.Count == 0) continue;
    const double gx = glyph->X;
    // Maps glyph units to target pixels: with scale 0.5, gx = 40 and p.X = 10 the point lies 25
    // pixels right of originX.
    helper->Transform = [=](const TFloatPoint& p) {
      return TFloatPoint{float(originX + (gx + p.X) * scale), float(baseline + p.Y * scale)};
    };
    helper->FillPath(glyph->Path, false);
  }
  TDirectBitmap* bitmap = helper->ExtractTarget();
  if (!bitmap) return nullptr;
  return ImageFromBitmap(bitmap, true, nullptr);
}

void RegisterMusIcoLoader() {
  TMusIcoState& st = State();
  {
    std::lock_guard<std::mutex> guard(st.Lock);
    if (st.Registered) return;
    // The flag changes under the lock, but the registry is called after it is released, so a
    // second caller returns at once and the two never nest.
    st.Registered = true;
  }
  RegisterImageLoader(LoadMusIcoStore, {u"mp3", u"wma", u"ogg", u"wav", u"m4a", u"flac", kPreviewExt}, true);
}

void UnregisterMusIcoLoader() {
  TMusIcoState& st = State();
  {
    std::lock_guard<std::mutex> guard(st.Lock);
    if (!st.Registered) return;
    st.Registered = false;
  }
  // The loader goes first, so that later requests to the registry cannot refill the cache emptied
  // next.
  UnregisterImageLoader(LoadMusIcoStore);
  ClearMusIcoCache();
}

void ClearMusIcoCache() {
  TMusIcoState& st = State();
  TImage* picture = nullptr;
  {
    std::lock_guard<std::mutex> guard(st.Lock);
    for (TMusIcoStore* s : st.Stores)
      if (s) s->SlotIndex = -1;
    st.Stores.clear();
    st.Index.clear();
    picture = std::exchange(st.Picture, nullptr);
  }
  // Freed after the lock is released, so the picture's own cleanup does not run under it.
  TRefObject::Free(picture);
}
