// Text objects of the slide unit (declared in tqKivObjects4.h).
#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "core/io/tqStream.h"
#include "imaging/tqColorProfile.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "slides/objects/tqKivObjects4.h"
#include "slides/objects/tqKivPropTexts.h"

// The picture mailbox -------------------------------------------------------------------------------------

void TPictureMailbox::Put(TImagePtr picture, const String& key) {
  // Declared outside the locked block, so a replaced picture that nobody took is released only
  // after the mutex is free.
  TImagePtr dropped;
  {
    std::lock_guard<std::mutex> g(Lock_);
    dropped = std::move(Pending_);
    // Picture and key change under one lock, so the taker never pairs a picture with another one's
    // key. Only the newest survives: after Put A and Put B, Take returns B.
    Pending_ = std::move(picture);
    Key_ = key;
    Has_ = true;
  }
}

// Returns false and leaves both outputs untouched when nothing waits. Has_ decides, not the
// pointer, so a null picture still counts as a delivery.
bool TPictureMailbox::Take(TImagePtr& picture, String& key) {
  std::lock_guard<std::mutex> g(Lock_);
  if (!Has_) return false;
  picture = std::move(Pending_);
  key = std::move(Key_);
  Has_ = false;
  return true;
}

namespace {

// The macros' view of a text's slide.
class TTextMacroSource : public TMacroSlideSource {
 public:
  // Keeps a plain pointer, which is enough because a source lives on the stack for the length of
  // one macro call.
  explicit TTextMacroSource(TKivObject* text) : Text_(text) {}
  int32_t SlideIndex() override {
    TKivSlideBase* root = Text_->GetRootSlide();
    return root ? root->GetSlideIndex() : 0;
  }
  int32_t SlidesCount() override {
    TKivSlideHost* host = Text_->GetHost();
    return host ? host->SlideCount : 0;
  }
  bool FindMainImage(int32_t number, TMacroMainImage& image) override {
    TKivSlideBase* root = Text_->GetRootSlide();
    return root && root->FindMainImage(number, image);
  }
  TStream* OpenStream(const String& name) override {
    TKivSlideHost* host = Text_->GetHost();
    std::string bytes;
    if (!host || !host->FileAccessor || !host->FileAccessor->ReadSourceFile(name, bytes)) return nullptr;
    return new TStringStream(bytes);
  }

 private:
  TKivObject* Text_;
};

// CR, LF and CRLF each end one line, and the result is never empty: "a\r\nb\n" gives "a", "b" and
// "", and an empty text gives one empty line.
std::vector<String> SplitLines(const String& text) {
  std::vector<String> lines;
  String cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(cur);
      cur.clear();
      // Steps over the LF of a CRLF pair, which would otherwise add an empty line.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      continue;
    }
    cur += c;
  }
  lines.push_back(cur);
  return lines;
}

// TFColor lists its fields as blue, green, red, so the array, which starts with red, is turned
// round.
TFColor ToColor(const std::array<uint8_t, 3>& rgb) { return TFColor{rgb[2], rgb[1], rgb[0]}; }

bool AllEqual(const TFColor& a, const TFColor& b, const TFColor& c) { return a == b && b == c; }

}  // namespace

// Defaults and clean-up ----------------------------------------------------------------------------------

void TKivText::InitDefaults() {
  TKivImage::InitDefaults();
  Parser = MakeRef<TMTParser>();
  // The handler holds this object by plain pointer; Cleanup therefore clears it before letting go
  // of the parser, which others might still reference.
  Parser->OnMacro = [this](const String& macro, int32_t number, String& value) {
    TTextMacroSource source(this);
    AnswerTextMacro(source, Facts, macro, number, value);
  };
  TextSize = TFloatPoint{0, 0};
  State = 0;
  Antialiased = false;
  // The defaults come from a fresh TTextParams, so the object's fields and the picture parameters
  // start out equal.
  const TTextParams d;
  FontName = d.FontName, FontStyle = d.FontStyle, TextAlign = d.Alignment, LineSpacing = d.LineSpacing;
  // The branch depends on the place in the tree, so the owner must be known by now for a caption
  // to get its button's colours and lose its shadow.
  if (IsButtonCaption()) {
    SetupAsButtonCaption();
  } else {
    TextColor = TextColorHover = TextColorClick = TFColor{255, 255, 255};
    ConvertColors();
    ShadowEnable = true;
  }
  IsComment = false;
}

void TKivText::Cleanup() {
  Transformer.reset();
  if (Parser) Parser->OnMacro = nullptr;
  Parser.reset();
  TKivImage::Cleanup();
}

// Compares the exact type, so a class derived from this one gets no shadow by default.
bool TKivText::ShadowDefault() { return typeid(*this) == typeid(TKivText) && !IsButtonCaption(); }

bool TKivText::IsButtonCaption() const {
  // Worked out afresh on each call, so moving the text to or from the first place under a button
  // changes the answer.
  return Owner && dynamic_cast<TKivButton*>(Owner) && IndexInOwner() == 0;
}

void TKivText::SetupAsButtonCaption() {
  auto* button = dynamic_cast<TKivButton*>(Owner);
  if (!button) return;
  TranspForClick = true;
  ShadowEnable = false;
  SetTextColors(button->ThemeTextColor);
}

// Colours ------------------------------------------------------------------------------------------------

void TKivText::ConvertColors() {
  // These plain copies are the final result when colour management is off.
  DisplayColor = TextColor, DisplayColorHover = TextColorHover, DisplayColorClick = TextColorClick;
  if (ColorManagementOff.load()) return;
  TKivSlideHost* host = GetHost();
  TColorProfile* profile = host ? host->DisplayProfile : nullptr;
  TransformColor(profile, DisplayColor, TextColor);
  // A hover or click colour equal to the normal one takes over its converted value and saves a
  // conversion.
  if (TextColorHover == TextColor) DisplayColorHover = DisplayColor;
  else TransformColor(profile, DisplayColorHover, TextColorHover);
  if (TextColorClick == TextColor) DisplayColorClick = DisplayColor;
  else TransformColor(profile, DisplayColorClick, TextColorClick);
}

void TKivText::ColorChanged(bool wereEqual) {
  ConvertColors();
  // The tint changes the drawing; the picture (always white) only follows
  // the rule of the equal colours, and its key stays the same.
  Changed = true;
  // wereEqual describes the colours before the change. From three whites, a red hover colour sets
  // ReRender; a blue click colour after that finds them unequal before and after, and only the
  // tint changes.
  if (wereEqual || AllEqual(TextColor, TextColorHover, TextColorClick)) ReRender = true;
}

void TKivText::SetTextColor(const TFColor& c) {
  if (c == TextColor) return;
  // Must be read before the assignment below, as ColorChanged needs to know the former state.
  const bool eq = AllEqual(TextColor, TextColorHover, TextColorClick);
  TextColor = c;
  ColorChanged(eq);
}

void TKivText::SetTextColorHover(const TFColor& c) {
  if (c == TextColorHover) return;
  const bool eq = AllEqual(TextColor, TextColorHover, TextColorClick);
  TextColorHover = c;
  ColorChanged(eq);
}

void TKivText::SetTextColorClick(const TFColor& c) {
  if (c == TextColorClick) return;
  const bool eq = AllEqual(TextColor, TextColorHover, TextColorClick);
  TextColorClick = c;
  ColorChanged(eq);
}

void TKivText::SetTextColors(TFColorA color) {
  const TFColor c{BlueOf(color), GreenOf(color), RedOf(color)};
  SetTextColor(c);
  SetTextColorHover(c);
  SetTextColorClick(c);
}

uint32_t TKivText::GetTintColour() {
  // The tint is packed as 0xRRGGBB, so R 255, G 128, B 0 gives 0xFF8000. Derived classes are drawn
  // untinted, and a state other than 1 or 2 uses the normal colour.
  if (typeid(*this) != typeid(TKivText)) return 0xFFFFFF;
  const TFColor& c = State == 1 ? DisplayColorHover : State == 2 ? DisplayColorClick : DisplayColor;
  return (static_cast<uint32_t>(c.R) << 16) | (static_cast<uint32_t>(c.G) << 8) | c.B;
}

// Other setters ------------------------------------------------------------------------------------------

void TKivText::SetFontName(const String& v) {
  if (FontName == v) return;
  FontName = v;
  // No ReRender is needed here: RequestImage compares the font name, style, alignment and line
  // spacing with those in Params and sees the difference itself.
  Changed = true;
}

void TKivText::SetFontStyle(uint8_t v) {
  if (FontStyle == v) return;
  FontStyle = v;
  Changed = true;
}

void TKivText::SetTextAlign(uint8_t v) {
  if (TextAlign == v) return;
  TextAlign = v;
  Changed = true;
}

void TKivText::SetLineSpacing(int32_t v) {
  if (LineSpacing == v) return;
  LineSpacing = v;
  Changed = true;
  // With Image empty, RequestTextImage skips the background queue and gets the new picture at
  // once. An OldImage already held stays when there is no Image to move.
  if (Image) OldImage = std::move(Image);
}

void TKivText::SetRasterize(bool v) {
  if (Rasterize == v) return;
  Rasterize = v;
  Changed = true;
  if (Image) OldImage = std::move(Image);
  if (v) CancelTasks();
}

void TKivText::SetIsComment(bool v) {
  if (v) {
    // At most one comment text in a tree.
    TKivObject* top = this;
    while (top->Owner) top = top->Owner;
    // Walks the whole tree with its own stack and clears the flag on the texts it meets, this one
    // included; the last line then sets it here. Passing false touches this object only.
    std::vector<TKivObject*> stack{top};
    while (!stack.empty()) {
      TKivObject* o = stack.back();
      stack.pop_back();
      if (auto* t = dynamic_cast<TKivText*>(o)) t->IsComment = false;
      for (const auto& c : o->Children)
        if (c) stack.push_back(c.get());
    }
  }
  IsComment = v;
}

void TKivText::SetState(uint8_t v) {
  State = v;
  // Moved is enough, because the state only selects the tint and the white picture stays the same.
  Moved = true;
}

void TKivText::InvalidatePicture() {
  ReRender = true;
  Changed = true;
}

// Loading ------------------------------------------------------------------------------------------------

void TKivText::Load(TKivObjectProps* props, bool reused) {
  TKivObjectProps* p = props ? props : Props.get();
  // Multi-line texts are stored in the escaped one-line form.
  String raw;
  if (p) DecodeIniValueStr(raw, TIniItem::GetRawValue(p->FindValue(u"Text")));
  // A reload with the same text keeps its picture on show while a new one is made. A changed text,
  // or the first load, gives it up, so the next request does not wait for the queue.
  if (!TextValueKnown || raw != LastTextValue) {
    if (Image) OldImage = std::move(Image);
  }
  LastTextValue = raw;
  TextValueKnown = true;
  CancelTasks();
  // A zero height makes the next request measure again and keeps its height factor at 1, so the
  // new text does not rescale the keys by the old text's height.
  TextSize = TFloatPoint{0, 0};
  Lines = SplitLines(raw);
  // A caption has a single line: "OK\nCancel" becomes "OK".
  if (IsButtonCaption() && Lines.size() > 1) Lines.resize(1);
  EmptyText = std::all_of(Lines.begin(), Lines.end(), [](const String& l) { return l.empty(); });
  // One space stands in for an empty text, so there is still something to measure and draw. A text
  // made only of line breaks also shrinks to this one line.
  if (EmptyText) Lines.assign(1, u" ");
  ReRender = true;
  Changed = true;
  TKivImage::Load(props, reused);
}

void TKivText::LoadProps(TKivObjectProps* props, bool reused) {
  TKivObjectProps* p = props ? props : Props.get();
  if (p) {
    static const std::vector<String> aligns{u"Left", u"Center", u"Right"};
    const TFColor base = ToColor(ReadColorProp(p->FindValue(u"TextColor"), {255, 255, 255}));
    const std::array<uint8_t, 3> baseRgb{base.R, base.G, base.B};
    // Written straight to the fields and converted once, where the setters would convert after
    // each change. Missing hover and click colours fall back to the normal colour read above.
    TextColor = base;
    TextColorHover = ToColor(ReadColorProp(p->FindValue(u"TextColorHover"), baseRgb));
    TextColorClick = ToColor(ReadColorProp(p->FindValue(u"TextColorClick"), baseRgb));
    ConvertColors();
    SetFontName(p->ReadString(u"FontName", u"Arial"));
    SetFontStyle(ReadFontStyleProp(p->FindValue(u"FontStyle")));
    // The index in the list is stored as the alignment itself, so the order of the names must
    // match the alignment values.
    SetTextAlign(static_cast<uint8_t>(TIniItem::IndexOfValue(p->FindValue(u"TextAlign"), aligns, true, taCenter)));
    SetLineSpacing(TIniItem::GetInteger(p->FindValue(u"LineSpacing"), 0));
    SetRasterize(TIniItem::GetBool(p->FindValue(u"Rasterize"), false));
    RasterizedGUID = TIniItem::GetString(p->FindValue(u"RasterizedGUID"));
    SetIsComment(TIniItem::GetBool(p->FindValue(u"IsComment"), false));
  }
  TKivImage::LoadProps(props, reused);
  // Clicks on a caption always reach its button.
  if (IsButtonCaption()) TranspForClick = true;
}

// Parameters and pictures --------------------------------------------------------------------------------

void TKivText::BuildTextParams() {
  // Starts from fresh parameters, so render scale, sub-pixel offset and height factor are defaults
  // until RequestTextImage fills them in.
  Params = TTextParams{};
  Params.FontName = FontName;
  Params.FontStyle = FontStyle;
  Params.Alignment = TextAlign;
  Params.LineSpacing = LineSpacing;
  ExpandMacros();
}

void TKivText::ExpandMacros() {
  Expanded.clear();
  for (const String& line : Lines) {
    String out;
    // Each line gives exactly one expanded line; without a parser, as after Cleanup, it is taken
    // over unchanged.
    if (Parser) Parser->Parse(out, line);
    else out = line;
    Expanded.push_back(out);
  }
}

// Measures at render scale 1, so TextSize is in unscaled text pixels. The scale is set on a copy
// of Params, and on failure TextSize keeps its former value.
bool TKivText::MeasureText() {
  BuildTextParams();
  TKivSlideHost* host = GetHost();
  const bool transform = Props && Props->HasTextTransform();
  TTextParams unit = Params;
  unit.RenderScale = 1;
  const String key = MakeTextBitmapKey(unit, Expanded, transform);
  TFloatRect bounds;
  float lineHeight = 1;
  if (!host || !host->TextProducer || !host->TextProducer->MeasureTextKey(key, bounds, lineHeight)) return false;
  TextSize = TFloatPoint{FloatRectWidth(bounds), FloatRectHeight(bounds)};
  return true;
}

double TKivText::ResolutionFor(double maxScale, double neededHeight, double w, double h) {
  // A scale of 50 percent, a needed height of 1080 and a text height of 60 give 50 * 1080 / 100 /
  // 60 = 9. Zero, infinite or undefined results become 1 below.
  double f = h > 0 ? std::fabs(maxScale) * neededHeight / 100 / h : 0;
  if (!(f > 0) || !std::isfinite(f)) f = 1;
  // With f = 9 and a text of 4000 x 60, the width of 36,000 is too large; 4.5 gives 18,000 x 270,
  // which fits. The count of 64 ends the loop even for an infinite size.
  for (int i = 0; i < 64 && (f * h > 30000 || f * w > 30000 || f * f * w * h > 10000000); ++i) f /= 2;
  return f;
}

TFloatPoint TKivText::GetTextOffset() {
  // Finds the fraction of a pixel by which the text misses whole pixels. With Left 2, width 100
  // and centre 0, px is 2 - 50 = -48; an origin of 300.25 gives 348.25, so the offset is 0.25. The
  // fraction keeps its sign.
  const double w = std::round(FloatRectWidth(TextRect)), h = std::round(FloatRectHeight(TextRect));
  const TFloatPoint c = GetCenter();
  const double px = TextRect.Left - (0.5 + c.X * 0.005) * w, py = TextRect.Top - (0.5 + c.Y * 0.005) * h;
  auto frac = [](double x) { return std::isfinite(x) ? x - std::trunc(x) : 0.0; };
  return TFloatPoint{static_cast<float>(frac(Frame.Origin.X - px)), static_cast<float>(frac(Frame.Origin.Y - py))};
}

void TKivText::RequestTextImage() {
  TKivSlideBase* root = GetRootSlide();
  // The needed height used below comes from measuring the slide. The Measuring test prevents a
  // second measurement from starting inside the first.
  if (root && !root->Measuring) root->MeasureSizes();
  const bool caption = IsButtonCaption();
  TKivSlideHost* host = GetHost();
  TImageTaskQueue* queue = host ? host->ImageTasks.get() : nullptr;
  // Saved before MeasureText overwrites TextSize, because the height factor compares both heights.
  const float knownHeight = TextSize.Y;
  if (!Image || caption || !queue || !(knownHeight > 0)) MeasureText();
  else BuildTextParams();
  // New height over former height: growing from 80 to 120 gives 1.5, by which SetTextImage later
  // multiplies the scale keys. It stays 1 for captions and for texts not measured before.
  const double hf = caption || !(knownHeight > 0) ? 1.0 : TextSize.Y / knownHeight;
  // The largest scale the text reaches, and the height its owner needs.
  TKivObject* scaled = caption ? Owner : this;
  // Takes the largest absolute scale over the keys, so a text that grows during its animation is
  // rendered for its largest size and a mirrored, negative scale counts too. Without a usable key
  // the current scale is used.
  double maxScale = 0;
  if (scaled && scaled->Props)
    for (const auto& k : scaled->Props->Keys)
      if (k && k->Animates(agScale)) {
        float sx = 100, sy = 100;
        k->GetValue(afScaleX, sx);
        k->GetValue(afScaleY, sy);
        maxScale = std::max({maxScale, std::fabs(static_cast<double>(sx)), std::fabs(static_cast<double>(sy))});
      }
  if (!(maxScale > 0) && scaled) maxScale = std::max(std::fabs(scaled->GetScaleX()), std::fabs(scaled->GetScaleY()));
  TKivObject* needer = scaled ? scaled->Owner : nullptr;
  double needed = needer ? needer->NeededSize.Y : 0;
  // A caption takes only its share of the height: 400 at a vertical scale of 50 leaves 200.
  if (caption) needed *= GetScaleY() / 100;
  ResolutionFactor = static_cast<float>(ResolutionFor(maxScale, needed, TextSize.X, TextSize.Y));
  Params.RenderScale = ResolutionFactor;
  Params.SubPixelOffset = GetTextOffset();
  Params.HeightFactor = hf;
  const bool transform = Props && Props->HasTextTransform();
  // The parameters must be complete before the key is built, since an equal key means that the
  // present picture still fits.
  const String key = MakeTextBitmapKey(Params, Expanded, transform);
  Shadow.SetTextShadow(transform);
  if (Image && key == PictureKey) return;  // the picture it has already
  if (Image && queue) {
    // The task holds the mailbox by counted reference and a copy of the handler, not this object,
    // so it may finish after the text is gone.
    TRefPtr<TPictureMailbox> box = Pictures_;
    std::function<void()> needed2 = root ? root->FrameNeededHandler : nullptr;
    TaskQueue = TRefPtr<TImageTaskQueue>::Share(queue);
    if (queue->AddPictureTask(
            [box, needed2](TImagePtr picture, const String& k) {
              // The picture goes in before the frame is requested, so that frame can find it.
              box->Put(std::move(picture), k);
              if (needed2) needed2();
            },
            GetGUIDText(), key))
      return;
  }
  // Reached without a picture to show meanwhile, without a queue, or when the queue refuses the
  // task. Work queued for an older key is cancelled first.
  CancelTasks();
  ImageRequested = true;
  TImagePtr picture = host && host->FileAccessor ? host->FileAccessor->GetImage(key) : nullptr;
  SetTextImage(std::move(picture), key);
}

void TKivText::TakeDeliveredPicture() {
  TImagePtr picture;
  String key;
  if (!Pictures_->Take(picture, key)) return;
  SetTextImage(std::move(picture), key);
}

void TKivText::SetTextImage(TImagePtr picture, const String& key) {
  // The key tells how this picture was made, while the fields may have changed since it was
  // queued. Storing the parsed values in Params lets RequestImage notice such a change and ask
  // again.
  TTextParams kp = Params;
  bool transform = false;
  double hf = 1;
  if (ParseTextBitmapKey(key, kp, transform, nullptr)) {
    PictureOffset = kp.SubPixelOffset;
    hf = kp.HeightFactor;
  }
  TTextBitmapInfo* info = picture && picture->Store ? picture->Store->FindTag<TTextBitmapInfo>() : nullptr;
  // A picture without text information counts as text over its whole area; a null picture leaves
  // the former TextRect in place.
  if (picture)
    TextRect = info ? info->TextRect
                    : TFloatRect{0, 0, static_cast<float>(picture->Width()), static_cast<float>(picture->Height())};
  LineHeightRatio = info ? info->LineHeight : 1;
  Image = std::move(picture);
  OldImage.reset();
  PictureKey = key;
  Params = kp;
  // The key is stored but Image stays empty, so the next RequestImage tries again.
  if (!Image) return;
  PictureSize = TSize{Image->Width(), Image->Height()};
  Transformer.reset();
  if (Props && Props->HasTextTransform()) {
    String rules;
    double base = 0, first = 0, span = 0;
    Props->GetTextParams(rules, base);
    Props->GetTimeRange(first, span);
    // A base of 2000 over a span of 4000 gives 0.5; if either is not positive, the scale is 1.
    const double scale = base > 0 && span > 0 ? base / span : 1;
    TKivSlideHost* host = GetHost();
    TSlideHostServices* services = host ? host->GetServices() : nullptr;
    Transformer = services ? services->CreateGlyphAnimator(rules, scale) : nullptr;
    if (Transformer) {
      // Glyphs are added in the order of the list, because DrawSelf pairs glyph i with picture i,
      // and Prepare runs once all are in.
      if (info)
        for (const TTextGlyph& g : info->Glyphs) Transformer->AddGlyph(g);
      Transformer->Prepare();
    }
  }
  SetSize(FloatRectWidth(TextRect), FloatRectHeight(TextRect));
  DrawOffset = TFloatPoint{TextRect.Left + 1, TextRect.Top + 1};
  SourceRect = TextRect;
  FramedSize = Size;
  ShadowRect = TextRect;
  if (hf != 1 && std::isfinite(hf) && Props) {
    // The text keeps its size on screen.
    for (const auto& k : Props->Keys)
      if (k && k->Animates(agScale)) {
        float sx = 100, sy = 100;
        k->GetValue(afScaleX, sx);
        k->GetValue(afScaleY, sy);
        // Scale is a percentage of the parent's height, so a text 1.5 times as tall needs 60
        // instead of 40 for its letters to stay the same size.
        k->SetValue(afScaleX, sx * hf);
        k->SetValue(afScaleY, sy * hf);
      }
    TKivSlideBase* root = GetRootSlide();
    // Applies the changed keys at once; the show time is turned into time since the slide's start.
    Props->CalcValues(LastShowTime - (root ? root->GetSlideStart() : 0), false);
  }
  const TFloatPoint P = GetParentSize();
  // A text of 800 x 100 (ratio 8) in a parent of 1920 x 1080 (1.78) gets fmCover, one of 100 x 100
  // fmPlaceInto. Captions keep their mode.
  if (!IsButtonCaption() && Size.Y != 0 && P.Y != 0) FitMode = Size.X / Size.Y <= P.X / P.Y ? fmPlaceInto : fmCover;
  Changed = true;
}

void TKivText::RequestImage() {
  if (Rasterize) {
    if (Image) return;
    TKivSlideHost* host = GetHost();
    Image = host && host->FileAccessor && !ImageName.empty() ? host->FileAccessor->GetImage(ImageName) : nullptr;
    OldImage.reset();
    ImageRequested = true;
    if (!Image) return;
    PictureSize = TSize{Image->Width(), Image->Height()};
    // A size already set is kept; the picture's own size serves only when both sides are zero.
    if (Size.X == 0 && Size.Y == 0) Size = TFloatPoint{static_cast<float>(PictureSize.Width), static_cast<float>(PictureSize.Height)};
    SourceRect = TFloatRect{0, 0, static_cast<float>(PictureSize.Width), static_cast<float>(PictureSize.Height)};
    FramedSize = Size;
    ShadowRect = SourceRect;
    const double n = static_cast<double>(Lines.size());
    // Counts the height in lines, with spacing in 200ths of a line: three lines at spacing 50 give
    // 2 * 50 / 200 + 3 = 3.5, so a height of 350 means 100 per line.
    const double d = (n - 1) * LineSpacing / 200 + n;
    LineHeightRatio = d != 0 ? static_cast<float>(Size.Y / d) : 1.0f;
    return;
  }
  if (!Image || ReRender || FontName != Params.FontName || FontStyle != Params.FontStyle ||
      TextAlign != Params.Alignment || LineSpacing != Params.LineSpacing) {
    RequestTextImage();
    ReRender = false;
  }
}

// Placement and drawing ----------------------------------------------------------------------------------

double TKivText::ComputeFitFactor(const TFloatPoint& parent) {
  if (Rasterize) return TKivImage::ComputeFitFactor(parent);
  // The text's height on screen is Scale.Y percent of the parent's height.
  return Size.Y > 0 ? parent.Y / Size.Y : 0;
}

void TKivText::UpdateTransform(bool withChildren) {
  // Comes first, so a delivered picture's size already counts in this pass.
  TakeDeliveredPicture();
  if (Rasterize) {
    TKivImage::UpdateTransform(withChildren);
    return;
  }
  TakeDeliveredShadow();
  TKivSlideBase* root = GetRootSlide();
  // No picture is requested while the slide measures, since a request can itself start the
  // measuring.
  if (!root || !root->Measuring) {
    RequestImage();
    UpdateShadow();
  }
  TKivObject::UpdateTransform(withChildren);
  // TransformRunning holds the state of the last commit, so one more update follows after the
  // animation ends and the text is drawn at rest.
  if (Transformer && (TransformRunning || Transformer->RunsAt(TransformerFraction()))) Moved = true;
}

double TKivText::TransformerFraction() {
  if (!Props) return -1;
  double first = 0, span = 0;
  Props->GetTimeRange(first, span);
  if (!(span > 0)) return -1;
  // With the slide beginning at 10000, the range at 500 and a span of 2000, a show time of 11500
  // gives 0.5. The result is not clamped: it is negative before the range and above 1 after it.
  return (LastShowTime - (GetOriginTime(koSlideBegin) + first)) / span;
}

void TKivText::CommitState(bool withChildren) {
  TransformRunning = Transformer && Transformer->RunsAt(TransformerFraction());
  TKivImage::CommitState(withChildren);
}

void TKivText::PreloadTextures(T3DDrawer* drawer) {
  if (!Transformer) {
    TKivImage::PreloadTextures(drawer);
    return;
  }
  if (!drawer || !drawer->IsDeviceReady() || !Image || !Image->Store) return;
  TImageDrawParams p;
  GetDrawParams(p, drawer);
  // An animated text is drawn from its glyph pictures, so these are loaded instead of the whole
  // picture.
  if (auto* info = Image->Store->FindTag<TTextBitmapInfo>())
    for (const TTextGlyph& g : info->Glyphs)
      if (g.Bitmap) drawer->PreloadTexture(g.Bitmap.get(), p);
  TKivObject::PreloadTextures(drawer);
}

void TKivText::DrawGlyph(T3DDrawer* drawer, TImage* bitmap, const TGlyphState& glyph, TImageDrawParams params) {
  if (!bitmap) return;
  // Positions are taken relative to DrawAnchor, which DrawSelf must have set before.
  const T3DPoint local{glyph.Position.X - DrawAnchor.X, glyph.Position.Y - DrawAnchor.Y, glyph.Position.Z};
  const T3DPoint origin = FrameToWorld3D(Frame, local);
  const T3DPoint u = FrameVectorToWorld3D(Frame, glyph.AxisU), v = FrameVectorToWorld3D(Frame, glyph.AxisV);
  // params is passed by value, so one glyph's opacity does not carry over to the next.
  params.Opacity *= glyph.Opacity;
  const bool blurred = glyph.Blur > 0;
  if (blurred) drawer->BeginBlurLayer();
  drawer->DrawImage(bitmap, origin, glyph.Offset, u, v, params);
  if (blurred) drawer->EndBlurLayer(glyph.Blur * 100, UsesTargetScale());
}

void TKivText::SetTime(double t, bool flag, bool withChildren) {
  LastShowTime = t;
  TKivImage::SetTime(t, flag, withChildren);
}

float TKivText::GetSelfOpacity() {
  // A caption fades with its button: 80 percent under a button at 50 percent gives 40.
  if (IsButtonCaption()) return TKivObject::GetSelfOpacity() * Owner->GetOpacity() / 100;
  return TKivObject::GetSelfOpacity();
}

double TKivText::ShadowBlurScale(int32_t level) {
  if (level <= 0) return TextSize.Y / 400 * 1.1;
  // Each level halves the height: 400 gives 1.1 at level 0 and 100 / 400 * 1.1 = 0.275 at level 2.
  // The clamp and the limit of 62 keep rounding and shift within 64 bits.
  const int64_t size = std::llround(std::clamp(static_cast<double>(TextSize.Y), 0.0, 1e15));
  return static_cast<double>(size >> std::min(level, 62)) / 400 * 1.1;
}

bool TKivText::IsTextShadow() { return !Rasterize; }

void TKivText::DrawSelf(T3DDrawer* drawer) {
  if (Rasterize) {
    TKivImage::DrawSelf(drawer);
    return;
  }
  if (!drawer || !Image || GetOpacity() == 0) return;
  const TFloatPoint anchor{-Origin.X + DrawOffset.X + PictureOffset.X, -Origin.Y + DrawOffset.Y + PictureOffset.Y};
  TImageDrawParams p;
  GetDrawParams(p, drawer);
  if (Transformer) {
    // Glyph by glyph, each from its own picture. Glyph shadows need the
    // shadow producer's per-glyph placement, which it does not offer yet.
    DrawAnchor = anchor;
    // The fraction must be set before the glyph states are read below.
    Transformer->SetFraction(TransformerFraction());
    p.Tinted = true;
    TTextBitmapInfo* info = Image->Store ? Image->Store->FindTag<TTextBitmapInfo>() : nullptr;
    const int32_t n = Transformer->GlyphCount();
    for (int32_t i = 0; i < n; ++i) {
      // The animator may hold more glyphs than the list; those get a null picture, which DrawGlyph
      // skips.
      TImage* bitmap = info && i < static_cast<int32_t>(info->Glyphs.size()) ? info->Glyphs[static_cast<size_t>(i)].Bitmap.get() : nullptr;
      DrawGlyph(drawer, bitmap, Transformer->GetGlyph(i), p);
    }
    return;
  }
  // Drawn before the text, so the shadow lies beneath it.
  if (ShadowEnable && ShadowPicture) {
    ShadowPicture->Shadow3D = Shadow3D;
    ShadowPicture->Draw(drawer, ShadowDrawArgs(anchor, Frame.AxisU, Frame.AxisV, p.Opacity,
                                               static_cast<float>(std::round(LineHeightRatio * 3))));
  }
  p.Crop = SourceRect;
  drawer->DrawImage(Image.get(), Frame.Origin, anchor, Frame.AxisU, Frame.AxisV, p);
}

bool TKivText::HitTest(const TFloatPoint& point, float& u, float& v) {
  if (!TKivObject::HitTest(point, u, v)) return false;
  if (Rasterize || !Image) return true;
  // Only the text's visible pixels count.
  TSysBitmap* b = Image->GetSysBitmap(true, true, false);
  if (!b) return true;
  // Uses the same offsets as the anchor in DrawSelf, and the two must stay in step or clicks miss
  // the visible letters. Rounding down turns -0.3 into -1, which is rejected; cutting off the
  // fraction would accept it as 0.
  const double px = std::floor(u - Origin.X + DrawOffset.X + PictureOffset.X);
  const double py = std::floor(v - Origin.Y + DrawOffset.Y + PictureOffset.Y);
  if (px < 0 || py < 0 || px >= b->Width || py >= b->Height) return false;
  if (!b->PixelFormat || !b->PixelFormat->HasAlpha) return true;
  // The top byte is alpha: any value above 0 is a hit, so faint edge pixels count as well.
  return (b->Row32(static_cast<int32_t>(py))[static_cast<int32_t>(px)] >> 24) != 0;
}
