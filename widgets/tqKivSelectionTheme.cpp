/*
 * Draws two alpha masks, derives five nine-patch entries from them and stretches the entry that
 * fits a cell's state to the cell's size. A paint goes from the state to an entry index, then to a
 * tint colour and a key, and RenderSelection renders only when neither the frame's own bitmap nor
 * the last rendering has that key. All frames share one image set whose patches are recoloured in
 * place, so the colour remembered for an entry must change together with its pixels. The set is
 * built on first request, and a request after DoneKivSelectionTheme builds it again.
 */
#include "widgets/tqKivSelectionTheme.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/base/zqTypes.h"
#include "imaging/FastDIB.h"
#include "widgets/SlideCtrls2.h"

namespace {

std::unique_ptr<TSelectionImageSet> ImageSet_;

// Weight of the dark shadow in the active tint (of 256).
constexpr int32_t kActiveShadowWeight = 64;

TDirectBitmap* NewMask() {
  auto* b = new TDirectBitmap(kSelectionMaskWidth, kSelectionMaskHeight, pfA8R8G8B8());
  // DrawMaskA writes only the outer rings and relies on the rest being transparent already.
  b->FillRect(TRect{0, 0, kSelectionMaskWidth, kSelectionMaskHeight}, 0);
  return b;
}

// Distance of a pixel to the nearest edge of the mask.
int32_t EdgeDistance(int32_t X, int32_t Y) {
  // Across the 7 columns the distance from the sides runs 0, 1, 2, 3, 2, 1, 0, so only column 3
  // lies inside the insets.
  return std::min(std::min(X, kSelectionMaskWidth - 1 - X), std::min(Y, kSelectionMaskHeight - 1 - Y));
}

// Mask A, the focus ring: an opaque outer line, a half-strong line inside it
// and a faint third; the middle is clear.
TDirectBitmap* DrawMaskA() {
  // Alpha by distance from the edge. The length is tied to the inset, so the ring stays within the
  // margins of the nine-patch.
  static constexpr uint32_t kRing[kSelectionInset] = {0xFF, 0x80, 0x28};
  TDirectBitmap* b = NewMask();
  for (int32_t y = 0; y < kSelectionMaskHeight; ++y)
    for (int32_t x = 0; x < kSelectionMaskWidth; ++x) {
      const int32_t d = EdgeDistance(x, y);
      if (d < kSelectionInset) b->Rows32[y][x] = kRing[d] << 24;
    }
  return b;
}

// Mask B, the selection body: an opaque edge around a fill that fades from
// the top down, so a tall cell keeps a lighter foot.
TDirectBitmap* DrawMaskB() {
  TDirectBitmap* b = NewMask();
  for (int32_t y = 0; y < kSelectionMaskHeight; ++y)
    for (int32_t x = 0; x < kSelectionMaskWidth; ++x) {
      const int32_t d = EdgeDistance(x, y);
      // The alpha falls from 160 in row 0 to 97 in row 255 (255 * 64 / 256 gives 63, cut down).
      const uint32_t body = 0xA0 - uint32_t(y) * 0x40 / kSelectionMaskHeight;
      b->Rows32[y][x] = (d == 0 ? 0xFFu : d == 1 ? 0xC0u : body) << 24;
    }
  return b;
}

// Factor counts in 256ths and is cut down: 200 turns an alpha of 255 into 199. Above 256 the
// product could outgrow the eight alpha bits. The caller owns the new bitmap.
TDirectBitmap* ScaledAlpha(TDirectBitmap* Src, uint32_t Factor) {
  auto* b = new TDirectBitmap(Src->Width, Src->Height, pfA8R8G8B8());
  for (int32_t y = 0; y < Src->Height; ++y)
    for (int32_t x = 0; x < Src->Width; ++x) {
      const uint32_t p = Src->Rows32[y][x];
      b->Rows32[y][x] = (((p >> 24) * Factor / 256) << 24) | (p & 0x00FFFFFFu);
    }
  return b;
}

// Per pixel the stronger alpha of the two, in Over's colour.
TDirectBitmap* MaxAlpha(TDirectBitmap* Over, TDirectBitmap* Under) {
  // Over's size rules both reads, so Under must be at least as large.
  auto* b = new TDirectBitmap(Over->Width, Over->Height, pfA8R8G8B8());
  for (int32_t y = 0; y < Over->Height; ++y)
    for (int32_t x = 0; x < Over->Width; ++x) {
      const uint32_t a = Over->Rows32[y][x], u = Under->Rows32[y][x];
      b->Rows32[y][x] = std::max(a >> 24, u >> 24) << 24 | (a & 0x00FFFFFFu);
    }
  return b;
}

// The patch copies the picture; the picture stays the caller's.
void SetEntry(TSelectionImageSet& Set, int32_t Index, TDirectBitmap* Picture) {
  Set.Entries[Index].SetBitmap(Picture, kSelectionInset, kSelectionInset, kSelectionInset, kSelectionInset);
}

void BuildImageSet(TSelectionImageSet& Set) {
  using Held = TRefPtr<TDirectBitmap>;
  // These handles own the pictures only while the set is built, since SetEntry's patches hold
  // copies. Entry 0 gets no picture, which is how RenderSelection knows a state without a frame.
  Held a = Held::Adopt(DrawMaskA());
  Held b = Held::Adopt(DrawMaskB());
  Held faint = Held::Adopt(ScaledAlpha(b.get(), 100));
  SetEntry(Set, 1, a.get());
  SetEntry(Set, 2, Held::Adopt(ScaledAlpha(b.get(), 200)).get());
  SetEntry(Set, 3, b.get());
  SetEntry(Set, 4, faint.get());
  SetEntry(Set, 5, Held::Adopt(MaxAlpha(a.get(), faint.get())).get());
  Set.MaskALoaded = Set.Entries[1].Bitmap.get() != nullptr;
}

}  // namespace

TSelectionImageSet* GetSelectionImageSet() {
  if (!ImageSet_) {
    ImageSet_ = std::make_unique<TSelectionImageSet>();
    BuildImageSet(*ImageSet_);
  }
  return ImageSet_.get();
}

int32_t SelectionEntryIndex(bool Hover, bool Focused, bool Selected) {
  int32_t k = Selected ? (Focused ? 3 : 2) : (Focused ? 1 : 0);
  // Hovering lifts plain to 4, focused to 5 and either selected state to 3, the full body.
  if (Hover) k = k == 0 ? 4 : k == 1 ? 5 : 3;
  return k;
}

TFColorA SelectionTintColor(TColorStyles* Styles, bool Active) {
  // Without styles the tint is black, as only the colour bits of the 0 are used.
  if (!Styles) return 0;
  return Active ? BlendFColorA(Styles->SelFill, Styles->DkShadow3D, kActiveShadowWeight) : Styles->Shadow3D;
}

String SelectionKey(TFColorA Color, int32_t Width, int32_t Height, int32_t Entry) {
  // The commas keep sizes apart: 1 by 12 and 11 by 2 would otherwise give the same digits. Colour
  // 0xFF0000FF, 100 by 20, entry 3 reads "-16776961,100,20,3".
  return IntToStr(static_cast<int32_t>(Color)) + u"," + IntToStr(Width) + u"," + IntToStr(Height) + u"," +
         IntToStr(Entry);
}

void TintNinePatch(T9Patch& Patch, TFColorA Color) {
  TDirectBitmap* b = Patch.Bitmap.get();
  if (!b) return;
  // Only colour bits are replaced and the mask's alpha survives, so a patch can be retinted any
  // number of times without loss.
  const uint32_t rgb = Color & 0x00FFFFFFu;
  for (auto& row : b->Rows32)
    for (uint32_t& p : row) p = (p & 0xFF000000u) | rgb;
}

bool RenderSelection(TSelectionBitmap& Holder, int32_t Width, int32_t Height, bool Active, bool Hover, bool Focused,
                     bool Selected, TColorStyles* Styles) {
  TSelectionImageSet& set = *GetSelectionImageSet();
  const int32_t k = SelectionEntryIndex(Hover, Focused, Selected);
  T9Patch& entry = set.Entries[k];
  // Nothing to show: the old bitmap is dropped, and true comes back only if there was one, so a
  // second call reports no change.
  if (!entry.Bitmap || Width < 1 || Height < 1) {
    const bool had = Holder.Image.get() != nullptr;
    Holder.Image.reset();
    Holder.Key.clear();
    return had;
  }
  const TFColorA color = SelectionTintColor(Styles, Active);
  const String key = SelectionKey(color, Width, Height, k);
  // The key covers everything the picture depends on, so an equal key means the bitmap still fits.
  if (Holder.Image && Holder.Key == key) return false;
  // An entry not tinted yet holds no colour and differs from every colour, so its first use tints
  // it.
  if (set.TintedWith[k] != color) {
    TintNinePatch(entry, color);
    set.TintedWith[k] = color;
  }
  if (!set.LastRendered.Image || set.LastRendered.Key != key) {
    TImageParams params;
    params.FileName = key;
    const T9PatchArray layers{entry};
    set.LastRendered.Image = TRefPtr<TImage>::Adopt(RenderNinePatchLayers(Width, Height, layers, 1, &params));
    set.LastRendered.Key = key;
    ++set.RenderCount;
  }
  // The holder takes its own reference and keeps its picture when a cell of another size or state
  // replaces the last rendering.
  Holder.Image = set.LastRendered.Image;
  Holder.Key = key;
  return true;
}

void TKivSelection::SetActive(bool Value) {
  TVirtualSelection::SetActive(Value);
  // The active flag decides the tint, so the frame must be painted again.
  Invalidate();
}

void TKivSelection::Paint(TDrawSurfaceEx* Surface) {
  TVirtualSelection::Paint(Surface);
  // A frame that reports itself as not visible gets a plain fill and costs no rendering.
  if (!IsVisible()) {
    Surface->FillRect(TRect{0, 0, Width, Height}, 0xFFFFFFFFu);
    return;
  }
  TControlStyles* styles = GetStyles();
  if (!GetSelectionImageSet()->MaskALoaded) {
    if (!ItemTheme && styles) ItemTheme = GetListTheme(styles);
    if (!ItemTheme) return;
    // Bit 2 stands for selected and bit 1 for focused, so 3 is both.
    const uint32_t state = (Selected ? 2u : 0u) + (IsFocused() ? 1u : 0u);
    ItemTheme->DrawItem(Active, true, state, 0, 0, Surface, TRect{1, 2, Width - 1, Height - 2});
    return;
  }
  // Hover is passed as false, so painting here uses entries 0 to 3 only.
  RenderSelection(Rendered, Width, Height, Active, false, IsFocused(), Selected, styles);
  if (Rendered.Image) Surface->DrawImage(Rendered.Image.get(), TRect{0, 0, Width, Height}, 0, 0);
}

void TKivSelection::Cleanup() {
  Rendered.Image.reset();
  TVirtualSelection::Cleanup();
}

TFrameControl* CreateKivSelection(TDrawFrame* AFrame, const TPoint& Position, const TPoint& Size) {
  GetSelectionImageSet();
  auto* control = new TKivSelection(AFrame);
  control->SetPositionPt(Position);
  control->SetSizePt(Size);
  return control;
}

void InstallKivSelectionTheme() { SetSelectionFactory(CreateKivSelection); }

void InstallSelectionFrames() {
  InstallSelectionCtrl();
  InstallKivSelectionTheme();
}

void DoneKivSelectionTheme() {
  // Frames still alive keep their pictures through their own references.
  ImageSet_.reset();
  DoneSlideCtrls();
}
