/*
 * Keeps a set of number fields and one colour in agreement. Within a row, a change in the edit or
 * the slider is written to the other one and then announced to the column. The column takes the
 * group that changed as the source, recomputes the colour from it, rewrites the remaining groups
 * and announces the result. Setting a field raises the same event as typing in it, so both classes
 * count updates and ignore field changes while the count is above zero. Layout runs from the
 * labels' widths outward and records the preferred size that the column reports.
 */
#include "widgets/tqFrameColorPanelEdits.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "widgets/tqFrameColorControls.h"
#include "widgets/tqFrameColorPalette.h"

namespace fc = tqFrameControls;

namespace {

int64_t RoundToInt64(double V) {
  // Only NaN differs from itself. It has to be caught here because clamp would pass it on, and
  // converting it to an integer is undefined.
  if (!(V == V)) return 0;
  return static_cast<int64_t>(std::nearbyint(std::clamp(V, -9.0e15, 9.0e15)));
}

String Ascii(const std::string& S) { return String(S.begin(), S.end()); }

String IntText(double V) { return Ascii(std::to_string(RoundToInt64(V))); }

// The six digits of a colour, without "#".
String HexDigits(TFColorA C) { return Ascii(ColorToStr(C | 0xFF000000u, 1, false).substr(1)); }

// Folds only a to z, which is enough for hexadecimal digits; other characters must match exactly.
bool SameIgnoringCase(const String& A, const String& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char16_t a = A[i], b = B[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

void SetupSpin(TSpinEditHelper* S) {
  S->SetKind(skInteger);
  S->SetRange(0, 255);
  S->Decimals = 0;
  S->MaxDecimals = 0;
  S->StepSize = 1;
  S->ApplyWhileTyping = true;
}

TFrameCaption* MakeCaption(TFrameControl* Owner, const char16_t* Text) {
  auto* c = new TFrameCaption(Owner->CreateChildFrame());
  c->SetText(Text);
  return c;
}

void SizeToPreferred(TFrameControl* C) {
  // The width comes first because the height is asked for that width.
  const int32_t w = C->GetWidth();
  C->SetSize(w, C->GetHeight(w));
}

// The edit's preferred width for a text, measured with the font it has now;
// its own text comes back.
int32_t PreferredWidthFor(TFrameEdit* E, const String& Text) {
  // Both text writes can raise the edit's change event, so LayoutRow calls this inside its update
  // bracket; otherwise measuring would overwrite Value.
  const String saved = E->GetText();
  E->SetText(Text);
  const int32_t w = E->GetWidth();
  E->SetText(saved);
  return w;
}

}  // namespace

// "ff8000" differs from its canonical form only in case and comes back as typed. A short entry
// such as "12" fails the length comparison and is replaced.
String CanonicalHexText(const String& Text, TFColorA Current) {
  const String t = u"#" + Text;
  const String canonical = Ascii(ColorToStr(StrToColor(t), 1, false));
  return SameIgnoringCase(canonical, t) ? Text : HexDigits(Current);
}

// ---------------------------------------------------------------------------
// A row

TColorComponentEdit::TColorComponentEdit(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  Label = new TFrameCaption(CreateChildFrame());
  Edit = CreateEdit(CreateChildFrame());
  Edit->GetEvents()->AddHandlers({fc::fcChanged, fc::fcFocusChanged}, this);
  Slider = CreateMediaTracker(CreateChildFrame(), 1.0, 1.0);
  // The tracker may be null; the row then works with the edit alone, and later uses test for it.
  if (Slider) Slider->GetEvents()->AddHandler(fc::fcChanged, this);
  Spin = AttachSpinEditHelper(Edit);
  SetupSpin(Spin);
  SetValue(255);
  // Room for three digits.
  Edit->SetText(u"360 ");
  // The size must be taken while the sample text is in the edit, before the next line empties it.
  SizeToPreferred(Edit);
  Edit->SetText(String());
}

// The bounds may come in either order. The slider is not moved here; it takes up the new range the
// next time SliderFollows runs.
void TColorComponentEdit::SetRange(double A, double B) {
  if (Spin) Spin->SetRange(std::min(A, B), std::max(A, B));
}

// Maps Value to the slider's 0..1: hue 90 in 0..360 gives 0.25. An empty range gives 1 instead of
// dividing by zero, and a value outside the range, such as hue -1, stops at the nearer end.
// Callers hold the update count so that the slider's own event is ignored.
void TColorComponentEdit::SliderFollows() {
  if (!Slider || !Spin) return;
  const double lo = Spin->Minimum, hi = Spin->Maximum;
  double p = hi == lo ? 1 : (Value - lo) / (hi - lo);
  p = ClampUnit(p);
  Slider->SetPositionValue(static_cast<float>(p));
}

// Does not fire Changed. With 33.37 the edit shows "33" while Value keeps the fraction; without
// the bracket the edit's event would read 33 back into Value.
void TColorComponentEdit::SetValue(double V) {
  Value = V;
  BeginUpdate();
  Edit->SetText(IntText(V));
  SliderFollows();
  EndUpdate();
}

void TColorComponentEdit::SetLabelColumn(int32_t X) {
  LabelColumn = X;
  LayoutRow();
}

void TColorComponentEdit::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcFocusChanged && Sender == Edit) {
    if (Edit->Focused && Edit->Editor) Edit->Editor->SelectAll();
    return;
  }
  if (EventId != fc::fcChanged || IsUpdating()) return;
  if (Sender == Edit) {
    Value = Spin->GetFloatValue();
    BeginUpdate();
    SliderFollows();
    EndUpdate();
  } else if (Slider && Sender == Slider) {
    const double lo = Spin->Minimum, hi = Spin->Maximum;
    // Halfway along 0..255 this gives 127.5. The edit then shows "128", and Value is read back
    // from it.
    Value = lo + Slider->Position * (hi - lo);
    BeginUpdate();
    Edit->SetText(IntText(Value));
    EndUpdate();
    // The value becomes the integer shown.
    Value = Spin->GetFloatValue();
  } else {
    return;
  }
  Changed(0);
}

void TColorComponentEdit::LayoutRow() {
  // A tracker announces a change when its size moves the thumb; that is no
  // change of the value.
  BeginUpdate();
  const int32_t M = ScaleTruncated(this, 10);
  // Room for three digits, measured now: the font may have changed since
  // the row was made.
  const int32_t ew = PreferredWidthFor(Edit, u"360 ");
  Edit->SetSize(ew, Edit->GetHeight(ew));
  SizeToPreferred(Label);
  const int32_t lw = Label->Width;
  // With LabelColumn 0 the label lands at x 0. With a column of 40, a gap of 10 and a label 12
  // wide, the label starts at 18 and ends at 30, so labels of different widths line up on the
  // right.
  const int32_t ex = LabelColumn > 0 ? LabelColumn : lw + M;
  Edit->SetPosition(ex, 0);
  Label->SetPosition(ex - M - lw, (Edit->Height - Label->Height) / 2);
  if (Slider) {
    const int32_t sx = ex + Edit->Width + M;
    int32_t sh = Slider->GetHeight(std::max(Width - sx, 0));
    if (sh <= 0) sh = Height;
    Slider->SetSize(std::max(Width - sx, 0), sh);
    // The qualified call places the control through TFrameControl whatever the tracker class
    // declares under that name; the thumb is moved with SetPositionValue.
    Slider->TFrameControl::SetPosition(sx, (Edit->Height - Slider->Height) / 2);
  }
  EndUpdate();
}

void TColorComponentEdit::Resize() {
  TFrameControl::Resize();
  LayoutRow();
}

// The row is as high as its edit at any width. Layout asks after SetLabelColumn, which has just
// measured the edit again.
int32_t TColorComponentEdit::GetHeight(int32_t) { return Edit ? Edit->Height : Height; }

// ---------------------------------------------------------------------------
// The column

TColorComponentEdit* TFrameColorPanel_Edits::MakeRow(const char16_t* Label, double Max) {
  // The column's handler is added last, so nothing the row announces during setup reaches
  // ComponentChanged while other rows are still null.
  auto* row = new TColorComponentEdit(CreateChildFrame());
  row->Label->SetText(Label);
  row->SetRange(0, Max);
  row->GetEvents()->AddHandler(fc::fcChanged, this);
  return row;
}

TFrameColorPanel_Edits::TFrameColorPanel_Edits(TDrawFrame* AFrame) : TFrameControl(AFrame) {
  RowGap = ScaleX(10);
  RedRow = MakeRow(u"R:", 255);
  GreenRow = MakeRow(u"G:", 255);
  BlueRow = MakeRow(u"B:", 255);
  HueRow = MakeRow(u"H:", 360);
  HueRow->SetName(u"edit_hue");
  SaturationRow = MakeRow(u"S:", 100);
  BrightnessRow = MakeRow(u"B:", 100);
  HexEdit = CreateEdit(CreateChildFrame());
  HexEdit->SetText(u"FFFFFF");
  HexEdit->GetEvents()->AddHandlers({fc::fcChanged, fc::fcFocusChanged}, this);
  HexLabel = MakeCaption(this, u"#:");
  MakeAlphaEdit();
  // Needs all rows and the hex field to exist, since it brings every one of them in step.
  SetColor(TFColor{});
  SetAlpha(255);
  SetUseAlpha(false);
}

// Does nothing when the edit exists. Text and size are set before the handlers are added, so
// building the field does not count as a user change.
void TFrameColorPanel_Edits::MakeAlphaEdit() {
  if (AlphaEdit) return;
  AlphaEdit = CreateEdit(CreateChildFrame());
  SetupSpin(AttachSpinEditHelper(AlphaEdit));
  AlphaEdit->SetText(u"255");
  SizeToPreferred(AlphaEdit);
  AlphaEdit->GetEvents()->AddHandlers({fc::fcChanged, fc::fcFocusChanged}, this);
  AlphaLabel = MakeCaption(this, u"A:");
  // Dragging the label left or right changes the alpha.
  TFloatEditHelper* drag = AttachFloatEditHelper(AlphaEdit, AlphaLabel, 0, 0, true);
  drag->SetRange(0, 255, feDragInRange | feTextInRange);
  drag->DefaultValue = 255;
  drag->Decimals = 0;
}

void TFrameColorPanel_Edits::SizeToLayout() {
  const TPoint p = Layout();
  // The width only grows to fit the content, while the height is set to exactly what the layout
  // needs.
  SetSize(std::max(Width, p.X), p.Y);
}

void TFrameColorPanel_Edits::UpdateRGB() {
  RedRow->SetValue(RedOf(Color));
  GreenRow->SetValue(GreenOf(Color));
  BlueRow->SetValue(BlueOf(Color));
}

void TFrameColorPanel_Edits::UpdateHSB() {
  double h, s, b;
  RGBToHSB(FColorAToFColor(Color), h, s, b);
  // A grey has no hue: the row says so with -1.
  HueRow->SetValue(h < 0 ? -1 : h);
  SaturationRow->SetValue(s * 100);
  BrightnessRow->SetValue(b * 100);
}

// Raises the hex field's change event, so it is called with the update count held; otherwise the
// rounded colour would be read back and overwrite the source rows.
void TFrameColorPanel_Edits::UpdateHex() { HexEdit->SetText(HexDigits(Color)); }

// The group that Sender belongs to is left untouched, so its exact values survive: pulling
// saturation to 0 makes the colour grey, yet the hue row keeps its hue. Changed fires before the
// count drops, so field changes made by a listener do not re-enter here.
void TFrameColorPanel_Edits::ComponentChanged(TRefObject* Sender) {
  BeginUpdate();
  auto byteOf = [](TColorComponentEdit* R) {
    return static_cast<uint8_t>(std::clamp<int64_t>(RoundToInt64(R->Value), 0, 255));
  };
  if (Sender == RedRow || Sender == GreenRow || Sender == BlueRow) {
    Color = MakeFColorA(byteOf(RedRow), byteOf(GreenRow), byteOf(BlueRow), AlphaOf(Color));
    UpdateHSB();
    UpdateHex();
    Changed(0);
  } else if (Sender == HueRow || Sender == SaturationRow || Sender == BrightnessRow) {
    TFColor c;
    HSBToRGB(HueRow->Value, SaturationRow->Value * 0.01, BrightnessRow->Value * 0.01, c);
    Color = FColorToFColorA(c, AlphaOf(Color));
    UpdateRGB();
    UpdateHex();
    Changed(0);
  } else if (Sender == HexEdit) {
    Color = StrToColor(u"#" + HexEdit->GetText());
    UpdateRGB();
    UpdateHSB();
    Changed(0);
  } else if (Sender == AlphaEdit) {
    // Color is left as it is; GetAlpha reads the alpha from its edit, and SetColor puts it into
    // Color.
    Changed(0);
  }
  EndUpdate();
}

void TFrameColorPanel_Edits::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcChanged) {
    if (!IsUpdating()) ComponentChanged(Sender);
    return;
  }
  if (EventId != fc::fcFocusChanged) return;
  // Waits for the focus to leave, because correcting during typing would replace a half-entered
  // number.
  if (Sender == HexEdit && !HexEdit->Focused) {
    // A short or malformed entry becomes the six digits of the colour in force.
    const String text = CanonicalHexText(HexEdit->GetText(), Color);
    if (text != HexEdit->GetText()) {
      BeginUpdate();
      HexEdit->SetText(text);
      EndUpdate();
    }
  } else if (Sender == AlphaEdit && AlphaEdit->Focused && AlphaEdit->Editor) {
    BeginUpdate();
    AlphaEdit->Editor->SelectAll();
    EndUpdate();
  }
}

// Works through the hex field: a different text raises its event, which updates the rows and fires
// Changed. While an update is held, Color and the hex text change but the rows do not.
void TFrameColorPanel_Edits::SetColor(const TFColor& C) {
  Color = FColorToFColorA(C, static_cast<uint8_t>(GetAlpha()));
  const String text = HexDigits(FColorToFColorA(C, 255));
  if (text == HexEdit->GetText()) {
    // The field's event would not come: bring the rows in step here.
    if (!IsUpdating()) ComponentChanged(HexEdit);
  } else {
    HexEdit->SetText(text);
  }
}

void TFrameColorPanel_Edits::SetHSB(double H, double S, double B) {
  BeginUpdate();
  BrightnessRow->SetValue(B * 100);
  SaturationRow->SetValue(S * 100);
  HueRow->SetValue(H);
  EndUpdate();
  // The rows were set silently, so this single call computes the colour once from all three. It
  // does not test the update count, so an outer BeginUpdate does not hold it back.
  ComponentChanged(HueRow);
}

// Reads the rows and not Color, so a hue set together with saturation 0 is returned intact.
void TFrameColorPanel_Edits::GetHSB(double& H, double& S, double& B) const {
  H = HueRow->Value;
  S = SaturationRow->Value * 0.01;
  B = BrightnessRow->Value * 0.01;
}

void TFrameColorPanel_Edits::SetAlpha(int32_t A) {
  if (!AlphaEdit) {
    MakeAlphaEdit();
    AlphaEdit->SetVisible(false);
    AlphaLabel->SetVisible(false);
    SizeToLayout();
  }
  AlphaEdit->SetText(Ascii(std::to_string(A)));
}

int32_t TFrameColorPanel_Edits::GetAlpha() {
  if (!AlphaEdit) return 255;
  auto* spin = AlphaEdit->FindTag<TSpinEditHelper>();
  const int64_t v = spin ? spin->GetIntValue() : 255;
  // Clamped in 64 bits before the cast, so a large number ends at 255 instead of wrapping.
  return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
}

// Hiding the edit keeps its number, and GetAlpha still returns it.
void TFrameColorPanel_Edits::SetUseAlpha(bool On) {
  if (On && !AlphaEdit) {
    MakeAlphaEdit();
    SizeToLayout();
  }
  if (AlphaEdit) {
    AlphaEdit->SetVisible(On);
    AlphaLabel->SetVisible(On);
  }
}

bool TFrameColorPanel_Edits::IsAlphaVisible() const { return AlphaEdit && AlphaEdit->GetVisible(); }

void TFrameColorPanel_Edits::SetRowGap(int32_t N) {
  RowGap = N;
  const TPoint p = Layout();
  SetSize(Width, p.Y);
}

// Places the children and stores the preferred size without resizing the column itself. With a gap
// of 10 and rows 24 high, the first three rows start at 5, 39 and 73; the extra gap after them
// puts hue at 117.
TPoint TFrameColorPanel_Edits::Layout() {
  const int32_t M = ScaleTruncated(this, 10), g = RowGap, W75 = ScaleTruncated(this, 75);
  TColorComponentEdit* rows[6] = {RedRow, GreenRow, BlueRow, HueRow, SaturationRow, BrightnessRow};
  int32_t L = 0;
  for (auto* r : rows) L = std::max(L, r->Label->GetWidth());
  int32_t y = g / 2;
  for (int i = 0; i < 6; ++i) {
    TColorComponentEdit* r = rows[i];
    // Every edit starts in one column, the labels end a gap before it.
    r->SetLabelColumn(L + M);
    const int32_t w = std::max(Width - M, 0);
    r->SetSize(w, r->GetHeight(w));
    r->SetPosition(g, y);
    y += r->Height + g;
    if (i == 2 || i == 5) y += g;
  }
  PreferredHeight = y;
  PreferredWidth = W75;
  const int32_t hexW = std::max(HexEdit->GetWidth(), W75);
  HexEdit->SetSize(hexW, HexEdit->GetHeight(hexW));
  HexEdit->SetPosition(L + g, y);
  SizeToPreferred(HexLabel);
  HexLabel->SetPosition(L + g - g - HexLabel->Width, y + (HexEdit->Height - HexLabel->Height) / 2);
  PreferredWidth = std::max(PreferredWidth, L + g + HexEdit->Width);
  PreferredHeight = std::max(PreferredHeight, y + HexEdit->Height);
  // Laid out even while hidden, so the preferred width includes it and showing it moves nothing.
  if (AlphaEdit) {
    SizeToPreferred(AlphaLabel);
    // With L 12, gaps of 10, a hex field 75 wide and a label 12 wide, the edit starts at 139 and
    // its label at 117, 20 after the hex field's end at 97.
    const int32_t ax = L + g + HexEdit->Width + 2 * M + AlphaLabel->Width + g;
    const int32_t aw = std::max(W75, AlphaEdit->GetWidth());
    AlphaEdit->SetSize(aw, AlphaEdit->GetHeight(aw));
    AlphaEdit->SetPosition(ax, y);
    AlphaLabel->SetPosition(ax - g - AlphaLabel->Width, y + (AlphaEdit->Height - AlphaLabel->Height) / 2);
    PreferredWidth = std::max(PreferredWidth, ax + AlphaEdit->Width);
    PreferredHeight = std::max(PreferredHeight, y + AlphaEdit->Height);
  }
  return TPoint{PreferredWidth, PreferredHeight};
}

void TFrameColorPanel_Edits::Resize() {
  TFrameControl::Resize();
  // Cannot loop, because Layout does not set the column's own size.
  Layout();
}
