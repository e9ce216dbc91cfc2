/*
 * Draws a progress bar from two full-size pictures, filled and empty, each clipped at the
 * boundary, with the label drawn the same way in two colours. SetPercent turns a percentage into
 * the label's tenths and a bar length in eighths of a pixel, and discards what no longer fits;
 * Paint combines the pieces and makes the partial column when it needs one. The pictures belong to
 * TSmallProgressTheme, which counts users per size, so each Acquire has to be matched by a
 * Release. Resize makes that exchange, and an indicator without an entry paints nothing.
 */
#include "widgets/tqFrameSmallProgress.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "controls/tqFrameControlStyles.h"
#include "imaging/tqPixelFormat.h"
#include "widgets/tqStyleItemObjects.h"

namespace fc = tqFrameControls;

namespace {

constexpr int32_t kPatchSide = 16;
// The borders that keep their size: left, top, right, bottom.
constexpr int32_t kPatchBorders[4] = {1, 2, 1, 2};
constexpr char16_t kPerMilleSign = u'\u2030';

// A source of the bar or the track: a one-pixel rim in the edge colour around
// a vertical ramp between two colours.
TNinePatchSource MakePatch(TFColor Edge, TFColor Top, TFColor Bottom) {
  TNinePatchSource p;
  p.Bitmap = MakeRef<TDirectBitmap>(kPatchSide, kPatchSide, pfA8R8G8B8());
  p.Left = kPatchBorders[0];
  p.Top = kPatchBorders[1];
  p.Right = kPatchBorders[2];
  p.Bottom = kPatchBorders[3];
  for (int32_t y = 0; y < kPatchSide; ++y) {
    // The weight runs from 0 at the first row to 256 at the last. Those two rows are covered by
    // the rim, so the visible ramp goes from 17 in row 1 to 238 in row 14.
    const TFColor inner = BlendFColor(Top, Bottom, y * 256 / (kPatchSide - 1));
    for (int32_t x = 0; x < kPatchSide; ++x) {
      const bool rim = x == 0 || y == 0 || x == kPatchSide - 1 || y == kPatchSide - 1;
      p.Bitmap->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = FColorToFColorA(rim ? Edge : inner, 255);
    }
  }
  return p;
}

// Where a target pixel of a nine-patch band samples its source.
int32_t SourceOf(int32_t T, int32_t Target, int32_t Source, int32_t Lo, int32_t Hi) {
  // Border pixels map one to one from their own side and the middle is scaled. For a target of
  // 100, a source of 16 and borders of 1, pixel 99 reads 15 and pixel 50 reads 1 + 49 * 14 / 98 =
  // 8.
  if (T < Lo) return T;
  if (T >= Target - Hi) return Source - (Target - T);
  // Without a middle band on either side there is nothing to scale, and the early return avoids a
  // division by zero.
  const int32_t middle = Target - Lo - Hi, sourceMiddle = Source - Lo - Hi;
  if (middle <= 0 || sourceMiddle <= 0) return std::clamp(T, 0, Source - 1);
  return Lo + static_cast<int32_t>(static_cast<int64_t>(T - Lo) * sourceMiddle / middle);
}

// The bitmap as an image that owns it; nil (the bitmap freed) when no image
// can be made.
TImage* OwningImage(TDirectBitmap* Bitmap) {
  // The factory is a hook that may be unset; the bitmap is then freed here like after a failed
  // creation.
  TImage* image = CreateImageFromBitmap ? CreateImageFromBitmap(Bitmap, true, String()) : nullptr;
  if (!image) TRefObject::Free(Bitmap);
  return image;
}

// The pointer is cleared before the element is freed, so the field does not keep a dangling
// address.
void FreeElement(TTextElement*& E) { TRefObject::Free(std::exchange(E, nullptr)); }

}  // namespace

TImage* RenderNinePatch(const TNinePatchSource& Source, int32_t Width, int32_t Height) {
  if (!Source.Bitmap || Width < 1 || Height < 1) return nullptr;
  const int32_t sw = Source.Bitmap->Width, sh = Source.Bitmap->Height;
  auto* out = new TDirectBitmap(Width, Height, pfA8R8G8B8());
  // Borders wider than the target share it.
  const int32_t left = std::min(Source.Left, Width / 2), right = std::min(Source.Right, Width - left);
  // The two borders together cannot exceed the target: at a height of 3 with borders of 2 and 2,
  // the top gets 1 and the bottom 2.
  const int32_t top = std::min(Source.Top, Height / 2), bottom = std::min(Source.Bottom, Height - top);
  std::vector<int32_t> columns(static_cast<size_t>(Width));
  // The column mapping is the same for each row, so it is worked out once.
  for (int32_t x = 0; x < Width; ++x)
    columns[static_cast<size_t>(x)] = std::clamp(SourceOf(x, Width, sw, left, right), 0, sw - 1);
  for (int32_t y = 0; y < Height; ++y) {
    const int32_t sy = std::clamp(SourceOf(y, Height, sh, top, bottom), 0, sh - 1);
    const auto& row = Source.Bitmap->Rows32[static_cast<size_t>(sy)];
    auto& dst = out->Rows32[static_cast<size_t>(y)];
    for (int32_t x = 0; x < Width; ++x) dst[static_cast<size_t>(x)] = row[static_cast<size_t>(columns[x])];
  }
  return OwningImage(out);
}

// ---------------------------------------------------------------------------
// The theme

TSmallProgressTheme::TSmallProgressTheme() {
  Entries.reserve(4);
  TrackPatch = MakePatch(MakeFColor(108, 155, 202), MakeFColor(226, 237, 248), MakeFColor(188, 211, 234));
  BarPatch = MakePatch(MakeFColor(1, 36, 103), MakeFColor(40, 92, 170), MakeFColor(8, 52, 128));
}

void TSmallProgressTheme::Cleanup() {
  TrackPatch = TNinePatchSource{};
  BarPatch = TNinePatchSource{};
  Entries.clear();
  Keys.clear();
  TRefObject::Cleanup();
}

int32_t TSmallProgressTheme::Acquire(int32_t Width, int32_t Height) {
  // Id 0 stands for no entry; Entry returns nil for it and Release ignores it.
  if (Width < 1 || Height < 1) return 0;
  const std::string k = std::to_string(Width) + "," + std::to_string(Height);
  const String key(k.begin(), k.end());
  auto it = Keys.find(key);
  int32_t index = 0;
  if (it == Keys.end()) {
    // Growing moves the entries in memory, so a pointer from Entry does not survive an Acquire of
    // a new size. Indicators therefore keep the id. The constructor's reserve of 4 gives the
    // doubling a start above zero.
    if (Entries.size() == Entries.capacity()) Entries.reserve(Entries.capacity() * 2);
    index = EntryCount();
    Entries.push_back(TEntry{index + 1, nullptr, nullptr, 0});
    Keys.emplace(key, index);
  } else {
    index = it->second;
  }
  TEntry& e = Entries[static_cast<size_t>(index)];
  // Covers a new entry as well as one whose last user had left and whose pictures were dropped. If
  // rendering fails the pictures stay nil, which Paint checks for.
  if (e.Users == 0) {
    e.Bar = TRefPtr<TImage>::Adopt(RenderNinePatch(BarPatch, Width, Height));
    e.Track = TRefPtr<TImage>::Adopt(RenderNinePatch(TrackPatch, Width, Height));
  }
  ++e.Users;
  return e.Id;
}

void TSmallProgressTheme::Release(int32_t Id) {
  TEntry* e = Entry(Id);
  // An unknown id or an entry without users is ignored, so the count cannot fall below zero.
  if (!e || e->Users <= 0) return;
  if (--e->Users == 0) {
    e->Bar.reset();
    e->Track.reset();
  }
}

TSmallProgressTheme::TEntry* TSmallProgressTheme::Entry(int32_t Id) {
  return Id >= 1 && Id <= EntryCount() ? &Entries[static_cast<size_t>(Id - 1)] : nullptr;
}

TRefPtr<TSmallProgressTheme> GetSmallProgressTheme(TControlStyles* Styles) { return StyleItemObject<TSmallProgressTheme>(Styles, u"SmallProgressTheme"); }

// ---------------------------------------------------------------------------
// The indicator

TFrameSmallProgress::TFrameSmallProgress(TDrawFrame* AFrame, TSmallProgressTheme* ATheme)
    : TFrameControl(AFrame), Theme(TRefPtr<TSmallProgressTheme>::Share(ATheme)) {}

void TFrameSmallProgress::Cleanup() {
  // Needs Theme to give the entry back, which is why Theme is dropped last.
  ReleaseEntry();
  Edge.reset();
  DropTexts();
  TFrameControl::Cleanup();
  Theme.reset();
}

void TFrameSmallProgress::ReleaseEntry() {
  if (Theme && EntryId > 0) Theme->Release(EntryId);
  EntryId = 0;
}

void TFrameSmallProgress::DropTexts() {
  FreeElement(BarTextElement);
  FreeElement(TrackTextElement);
  FreeElement(EdgeTextElement);
  // No real weight is negative, so -1 makes Paint build the edge text anew.
  EdgeTextWeight = -1;
}

String TFrameSmallProgress::LabelText() const {
  // A custom text takes precedence over all the number forms. For Tenths = 425 these are "425"
  // with the per mille sign, "42%" with WholePercent and otherwise "42.5%". The whole form cuts
  // off the tenth, so 999 reads "99%" and "100%" appears only at 1000.
  if (!CustomText.empty()) return CustomText;
  std::string s;
  if (PerMille) {
    String out;
    const std::string n = std::to_string(Tenths);
    out.assign(n.begin(), n.end());
    return out + kPerMilleSign;
  }
  if (!WholePercent && Tenths != 0 && Tenths != 1000)
    s = std::to_string(Tenths / 10) + "." + std::to_string(Tenths % 10) + "%";
  else
    s = std::to_string(Tenths / 10) + "%";
  return String(s.begin(), s.end());
}

void TFrameSmallProgress::RebuildText() {
  // The elements are created from a text, a font and a colour, so a change of any of them means
  // building them again. The old ones go first, which leaves no label behind if the method returns
  // early.
  DropTexts();
  Invalidate();
  if (!Frame) return;
  const String text = LabelText();
  if (text.empty()) return;
  TFontParams font;
  GetFontParams(font);
  const int32_t n = static_cast<int32_t>(text.size());
  font.Color = Theme ? Theme->BarText : MakeFColor(255, 255, 255);
  BarTextElement = Frame->CreateTextElement(text, 1, n, font, tdNone);
  font.Color = Theme ? Theme->TrackText : TFColor{};
  TrackTextElement = Frame->CreateTextElement(text, 1, n, font, tdNone);
}

void TFrameSmallProgress::SetPercent(float Value) {
  // A value that is no number (or no finite one) is a fault of the caller:
  // it shows as nothing done rather than as a full bar.
  if (!std::isfinite(Value) || Value < 0)
    Value = 0;
  else if (Value > 100)
    Value = 100;
  if (Value == Percent) return;
  // Both old values are taken before Percent changes, because BarLength computes from it.
  const int32_t oldTenths = Tenths, oldBar = BarLength();
  Percent = Value;
  Tenths = static_cast<int32_t>(std::nearbyint(Value * 10.0f));
  // Label and bar are compared separately, as one can change without the other. At a width of 102,
  // going from 12.34 to 12.36 moves Tenths from 123 to 124 while the bar stays at 107 eighths.
  if (Tenths != oldTenths) RebuildText();
  if (BarLength() != oldBar) {
    Edge.reset();
    Invalidate();
  }
  Changed(0);
}

void TFrameSmallProgress::SetText(const String& Text) {
  if (Text == CustomText) return;
  CustomText = Text;
  RebuildText();
}

int32_t TFrameSmallProgress::BarLength() const {
  const int32_t left = Theme ? Theme->LeftInset : 1, right = Theme ? Theme->RightInset : 1;
  // The percentage covers the width between the insets. For a width of 102 and insets of 1 that is
  // 800 eighths: 50% gives 400 + 8 = 408, or 51 whole pixels. Below one eighth nothing is filled,
  // not even the left inset, and a full bar takes the whole width including the right inset. A
  // width smaller than the insets makes this negative and ends as 0.
  const int32_t inner = (Width - left - right) * 8;
  const int32_t fill = static_cast<int32_t>(std::nearbyint(static_cast<double>(inner) * Percent / 100.0));
  if (fill < 1) return 0;
  if (fill < inner) return fill + left * 8;
  return Width * 8;
}

TImage* TFrameSmallProgress::EdgeColumn(int32_t X, int32_t R) {
  // The cached column is returned without comparing X and R, so whatever moves the boundary or
  // changes the size must reset Edge first, as SetPercent and Resize do.
  if (Edge) return Edge.get();
  TSmallProgressTheme::TEntry* e = Theme ? Theme->Entry(EntryId) : nullptr;
  TDirectBitmap* bar = e && e->Bar ? e->Bar->GetDirectBitmap() : nullptr;
  if (!bar || X < 0 || X >= bar->Width || bar->Rows32.empty()) return nullptr;
  auto* column = new TDirectBitmap(1, bar->Height, pfA8R8G8B8());
  for (int32_t y = 0; y < bar->Height; ++y) {
    const TFColorA p = bar->Rows32[static_cast<size_t>(y)][static_cast<size_t>(X)];
    // Only the alpha is scaled and the colour bits are kept: an opaque pixel at R = 2 gets 255 * 2
    // / 8 = 63.
    const uint32_t a = AlphaOf(p) * static_cast<uint32_t>(R) / 8;
    column->Rows32[static_cast<size_t>(y)][0] = (p & 0x00FFFFFFu) | a << 24;
  }
  TImage* image = OwningImage(column);
  if (!image) return nullptr;
  Edge = TRefPtr<TImage>::Adopt(image);
  return image;
}

void TFrameSmallProgress::Paint(TDrawSurfaceEx* Surface) {
  TSmallProgressTheme::TEntry* e = Theme ? Theme->Entry(EntryId) : nullptr;
  if (!e) return;
  // x counts the full pixels and r the eighths left over: 106 eighths give x = 13 and r = 2.
  const int32_t f = BarLength(), x = f / 8, r = f % 8;
  if (x > 0 && e->Bar) Surface->DrawImage(e->Bar.get(), TRect{0, 0, x, Height}, 0, 0);
  // The track starts at x, so it also lies under the partial column, which is then drawn over it
  // with reduced opacity.
  if (x < Width && e->Track) Surface->DrawImage(e->Track.get(), TRect{x, 0, Width, Height}, 0, 0);
  if (r > 0)
    if (TImage* edge = EdgeColumn(x, r)) Surface->DrawImage(edge, TRect{x, 0, x + 1, edge->Height()}, x, 0);
  if (!BarTextElement || !TrackTextElement) return;
  const int32_t tw = BarTextElement->GetTextWidth(), th = BarTextElement->GetFontMetrics().Height;
  // All the text pieces share this position and differ only in their clip, so glyphs cut by the
  // boundary line up.
  const TPoint at{(Width - tw) / 2, (Height - th + 1) / 2};
  if (x > 0) Surface->DrawText(BarTextElement, at, TRect{0, 0, x, Height});
  if (r > 0) {
    // The eighths become a blend weight out of 256, so r = 2 gives 64. The element is kept until
    // the weight changes or DropTexts discards it with the old label.
    const int32_t weight = r * 256 / 8;
    if (!EdgeTextElement || EdgeTextWeight != weight) {
      FreeElement(EdgeTextElement);
      TFontParams font = BarTextElement->Font;
      font.Color = BlendFColor(Theme->TrackText, Theme->BarText, weight);
      const String text = LabelText();
      EdgeTextElement = Frame->CreateTextElement(text, 1, static_cast<int32_t>(text.size()), font, tdNone);
      EdgeTextWeight = weight;
    }
    if (EdgeTextElement) Surface->DrawText(EdgeTextElement, at, TRect{x, 0, x + 1, Height});
  }
  // The edge column already has its blended text, so the track text begins one pixel further on.
  const int32_t from = r > 0 ? x + 1 : x;
  if (from < Width) Surface->DrawText(TrackTextElement, at, TRect{from, 0, Width, Height});
}

void TFrameSmallProgress::Resize() {
  // The partial column was copied from a bar of the old size. The label elements can stay, since
  // Paint works out their position from the current size.
  Edge.reset();
  // The old size is released before the new one is acquired, as EntryId is overwritten and its
  // user count could not be lowered afterwards.
  ReleaseEntry();
  if (Theme) EntryId = Theme->Acquire(Width, Height);
  TFrameControl::Resize();
}

void TFrameSmallProgress::FontChanged(bool& Propagate) {
  TFrameControl::FontChanged(Propagate);
  RebuildText();
}

bool TFrameSmallProgress::PtInControl(int32_t PX, int32_t PY) {
  // With NoHits set, no point counts as inside the control.
  return !NoHits && TFrameControl::PtInControl(PX, PY);
}

TFrameSmallProgress* CreateSmallProgress(TDrawFrame* AFrame) {
  TRefPtr<TSmallProgressTheme> theme = GetSmallProgressTheme(TFrameControl::GetFrameStyles(AFrame));
  auto* p = new TFrameSmallProgress(AFrame, theme.get());
  // A new indicator stands at 0, and SetPercent(0) returns early because nothing changes, so the
  // first "0%" has to be built here.
  p->RebuildText();
  return p;
}
