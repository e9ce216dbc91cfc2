/*
 * Implements buttons and boxes, and the factory that makes the common kinds of slide object. A
 * button takes its measures from a theme, works out its width from its caption, and asks the file
 * accessor for a picture by a key that holds everything the picture depends on; changing a part of
 * that key marks the picture for renewal. A box is painted directly from its colours, and its
 * shadow is remade on the image queue while the old one stays in use. Finished box shadows arrive
 * through a mailbox emptied on the drawing side. The factory passes unknown kinds to the one
 * installed before it.
 */
#include "slides/objects/tqKivObjects4.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "core/io/zqPathMacros.h"
#include "core/text/tqCaseFolding.h"
#include "imaging/tqColorProfile.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "slides/objects/tqKivPropTexts.h"

// State 1, width 120, no colour shifts and theme Crystal give "Button: 1:120:0:0:0:Crystal". The
// theme stands last, so colons inside it, as in custom themes, cannot be taken for separators
// between the numbers.
String MakeButtonKey(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness,
                     const String& theme) {
  return u"Button: " + IntToStr(state) + u":" + IntToStr(width) + u":" + IntToStr(hue) + u":" + IntToStr(saturation) +
         u":" + IntToStr(lightness) + u":" + theme;
}

namespace {

bool HasPrefix(const String& s, const String& prefix) { return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0; }

// The default applies only when the key is missing; an item that exists is parsed whatever its
// text.
float ReadNumber(TKivObjectProps* p, const char16_t* key, float def) {
  TIniItem* item = p->FindValue(key);
  return item ? ParseFloatValueText(TIniItem::GetString(item)) : def;
}

}  // namespace

// Buttons ------------------------------------------------------------------------------------------------

void TKivButton::InitDefaults() {
  TKivImage::InitDefaults();
  State = bsNormal;
  BtnOpacity = 100;
  TxtOpacity = 100;
}

void TKivButton::Cleanup() {
  DropStatePictures();
  TKivImage::Cleanup();
}

// To be called whenever the theme or a colour shift changes, because RequestImage prefers these
// pictures to asking the accessor.
void TKivButton::DropStatePictures() {
  for (auto& p : StatePictures) p.reset();
}

// Only the first child can be the caption, and only if its record is of a text kind. Callers must
// expect nil, above all while the children are not built yet.
TKivObject* TKivButton::GetCaption() const {
  if (Children.empty() || !Children.front() || !Children.front()->Props) return nullptr;
  const TKivObjectType k = Children.front()->Props->Kind;
  return k == pot_Text || k == pot_RichText ? Children.front().get() : nullptr;
}

void TKivButton::LoadProps(TKivObjectProps* props, bool reused) {
  TKivObjectProps* p = props ? props : Props.get();
  if (p) {
    SetBtnOpacity(ReadNumber(p, u"BtnOpacity", 100));
    SetTxtOpacity(ReadNumber(p, u"TxtOpacity", 100));
    SetHue(TIniItem::GetInteger(p->FindValue(u"Hue"), 0));
    SetSaturation(TIniItem::GetInteger(p->FindValue(u"Saturation"), 0));
    SetLightness(TIniItem::GetInteger(p->FindValue(u"Lightness"), 0));
    // Unlike its neighbours, a missing BtnMinWidth keeps the current value instead of a fixed
    // default.
    SetBtnMinWidth(ReadNumber(p, u"BtnMinWidth", BtnMinWidth));
    SetBtnOffsetX(ReadNumber(p, u"BtnOffsetX", 100));
  }
  TKivImage::LoadProps(props, reused);
  // The theme last: it reads the caption, which the image keys do not touch.
  if (p) SetTheme(TIniItem::GetString(p->FindValue(u"Theme")));
  // Set after the base has loaded, so that no bias from the image keys remains.
  MipLodBias = 0;
}

void TKivButton::Load(TKivObjectProps* props, bool reused) {
  TKivImage::Load(props, reused);
  // A margin of 0 or more is one ApplyTheme left waiting because the caption did not exist yet. It
  // is set to -1 once used, so a later load does not overwrite the caption's scale with it.
  if (ThemeCaptionMargin >= 0 && GetCaption()) {
    SetCaptionScale(ThemeCaptionMargin);
    ThemeCaptionMargin = -1;
  }
}

void TKivButton::SetTheme(const String& name) {
  // Names differing only in case count as the same theme, which spares reading the settings and
  // dropping the pictures again.
  if (SameTextIgnoreCase(name, Theme)) return;
  Theme = name;
  ApplyTheme();
}

void TKivButton::ApplyTheme() {
  TKivSlideHost* host = GetHost();
  if (!host) return;
  TRefPtr<TButtonProducer> producer;
  if (HasPrefix(Theme, u"CustomBtn:")) {
    producer = host->GetButtonProducer(Theme);
    // The prefix is 10 characters long, so the producer receives only what follows the colon.
    if (producer) producer->LoadCustom(Theme.substr(10), host->FileAccessor.get());
  } else {
    auto themeFile = [host](const String& theme) {
      const String& base = host->ButtonPath;
      // The separator of the show's paths ("/" here, as every path of ours).
      const char16_t sep = GetPathSeparator(base);
      String path = base;
      // A separator is added only if the base does not end in one of either kind: "Buttons" and
      // "Buttons/" both lead to "Buttons/Crystal/btn.ini" where the separator is a slash.
      if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += sep;
      return path + theme + sep + u"btn.ini";
    };
    std::string bytes;
    TFileAccessor* accessor = host->FileAccessor.get();
    if (!accessor || !accessor->ReadSourceFile(themeFile(Theme), bytes)) {
      // Theme itself is overwritten, so the picture keys name the theme really in use. If this one
      // cannot be read either, the method returns and the current picture and measures stay.
      Theme = u"Crystal";
      if (!accessor || !accessor->ReadSourceFile(themeFile(Theme), bytes)) return;
    }
    producer = host->GetButtonProducer(Theme);
    if (producer) producer->LoadSettings(bytes);
  }
  if (producer) {
    const TButtonTheme t = producer->GetTheme();
    ButtonWidth = t.Width;
    ThemeHeight = t.Height;
    SetFiltering(t.Filtering);
    // The theme's layout values are taken only while the button has no picture. Changing the theme
    // of a button already shown keeps its minimum width, offset and caption scale.
    if (!Image) {
      BtnOffsetX = 100;
      // The caption is built after the keys are read: it gets the margin
      // when it exists (see Load).
      ThemeCaptionMargin = t.CaptionMargin;
      // Has an effect only if the caption is already there; otherwise the margin stored above
      // waits for Load.
      SetCaptionScale(t.CaptionMargin);
      BtnMinWidth = t.MinWidth;
    }
    ThemeTextColor = t.TextColor;
    if (TKivObject* caption = GetCaption()) caption->SetTextColors(t.TextColor);
  }
  ReRender = true;
  Changed = true;
  DropStatePictures();
  // Moving the picture out leaves Image empty, so the next RequestImage must fetch one, while the
  // old picture is held until that request has been made.
  if (Image) OldImage = std::move(Image);
}

// The margin is not stored but read back from the caption's first key: a horizontal scale of 80
// means a margin of 20. Without a caption or a key it is 0.
float TKivButton::GetCaptionMargin() const {
  TKivObject* c = GetCaption();
  if (!c || !c->Props || c->Props->Keys.empty() || !c->Props->Keys.front()) return 0;
  float sx = 100;
  c->Props->Keys.front()->GetValue(afScaleX, sx);
  return 100 - sx;
}

// The reverse of GetCaptionMargin: margin 20 writes a scale of 80 in both directions. Only the
// first key is changed; later keys keep their own scale.
void TKivButton::SetCaptionScale(float v) {
  TKivObject* c = GetCaption();
  if (!c || !c->Props || c->Props->Keys.empty() || !c->Props->Keys.front()) return;
  TKivKeyFrame* k = c->Props->Keys.front().get();
  float sx = 100;
  k->GetValue(afScaleX, sx);
  if (sx == 100 - v) return;
  k->SetValue(afScaleX, 100 - v);
  k->SetValue(afScaleY, 100 - v);
}

void TKivButton::UpdateWidth(double captionAspect) {
  // ThemeHeight stays at or below 0 until a theme supplies it, and every measure below is a share
  // of it.
  if (!GetCaption() || ThemeHeight <= 0) return;
  const float h = static_cast<float>(ThemeHeight);
  const float margin = GetCaptionMargin();
  const float minimum = h * BtnMinWidth / 100;
  // The caption's height less the margin, times its aspect, plus the offset. With height 100,
  // offset 100, margin 20 and aspect 3 this is 100 + 80 * 3 = 340; a BtnMinWidth of 150 asks for
  // 150, so the button becomes 340 wide.
  const float content = h * BtnOffsetX / 100 + (h - std::nearbyint(h * margin / 100)) * static_cast<float>(captionAspect);
  // The height is among the candidates, so a button is never narrower than it is high.
  const float w = std::max({h, minimum, content});
  const float r = std::nearbyint(w);
  // Converting a float that is NaN or beyond the range of int32_t is undefined, so such a width
  // falls back to a square button.
  const int32_t width = r >= 2147483647.0f || !(r == r) ? ThemeHeight : static_cast<int32_t>(r);
  ButtonWidth = width;
  if (!Image || Image->Width() != width) ReRender = true;
}

void TKivButton::RequestImage() {
  // The width is settled first because it is part of the picture's key. A caption of zero height
  // has no aspect yet and leaves the width as it was.
  if (TKivObject* caption = GetCaption()) {
    const TFloatPoint s = caption->GetSize();
    if (s.Y > 0) UpdateWidth(s.X / s.Y);
  }
  // Most calls end here. Without a picture the request is repeated at each call, even though
  // ReRender was cleared.
  if (Image && !ReRender) return;
  // Kept only to compare addresses below; it is not dereferenced, as the picture may be gone by
  // then.
  const TImage* before = Image.get();
  if (StatePictures[State]) {
    Image = StatePictures[State];
  } else {
    TKivSlideHost* host = GetHost();
    const String key = MakeButtonKey(State, ButtonWidth, Hue, Saturation, Lightness, Theme);
    RequestedKey = key;
    Image = host && host->FileAccessor ? host->FileAccessor->GetImage(key) : nullptr;
    // Let go only after the new picture has been asked for, whether or not one came.
    OldImage.reset();
    ImageRequested = true;
  }
  // A button whose picture cannot be had is not redrawn every frame.
  if (Image.get() != before) Changed = true;
  // Without a picture the last known sizes remain, so placement can go on with them.
  if (Image) {
    PictureSize = TSize{Image->Width(), Image->Height()};
    Size = TFloatPoint{static_cast<float>(PictureSize.Width), static_cast<float>(PictureSize.Height)};
    SourceRect = TFloatRect{0, 0, Size.X, Size.Y};
    FramedSize = Size;
    ShadowRect = SourceRect;
  }
  ReRender = false;
}

void TKivButton::SetState(uint8_t state) {
  // State indexes StatePictures, so a value above bsClick must not get through.
  if (state > bsClick || state == State) return;
  State = state;
  ReRender = true;
  Moved = true;
  // Asked for at once, so that sizes and source rectangle fit the new state before the next
  // transform.
  RequestImage();
}

void TKivButton::PreloadTextures(T3DDrawer* drawer) {
  // The normal state comes last on purpose: the loop changes State itself, and the button is left
  // in the state of the final pass.
  for (uint8_t s : {bsHover, bsClick, bsNormal}) {
    State = s;
    ReRender = true;
    RequestImage();
    // Keeps the picture for RequestImage, so that a later change of state needs no accessor call.
    StatePictures[s] = Image;
    if (Image && drawer && drawer->IsDeviceReady() && Size.X > 0 && Size.Y > 0) PreloadImage(drawer);
  }
  // Skips the image class, whose part was done above for each state, and goes on to the children.
  TKivObject::PreloadTextures(drawer);
}

void TKivButton::SetTime(double t, bool flag, bool withChildren) {
  LastShowTime = t;
  TKivImage::SetTime(t, flag, withChildren);
}

double TKivButton::ComputeFitFactor(const TFloatPoint& parent) {
  // A button follows its parent's height only.
  return Size.Y > 0 ? parent.Y / Size.Y : 0;
}

void TKivButton::ChooseTextureLevel() {
  if (Image && NeededSize.X > 0 && NeededSize.Y > 0) TextureLevel = LevelForNeededSize(PictureSize);
  const TFloatPoint P = GetParentSize();
  // Overrides the loaded FitMode so that it agrees with fitting by height. A 200 x 50 button in a
  // 400 x 200 parent has aspect 4 against 2 and becomes fmCover, whose larger factor, 200 / 50 =
  // 4, is the one for the height.
  if (Size.Y > 0 && P.Y > 0) FitMode = Size.X / Size.Y <= P.X / P.Y ? fmPlaceInto : fmCover;
}

void TKivButton::UpdateTransform(bool withChildren) {
  // The order matters: a finished shadow is taken in first, the picture then sets Size and
  // ShadowRect, the shadow is checked against them, and the transform uses the final Size.
  TakeDeliveredShadow();
  RequestImage();
  UpdateShadow();
  TKivObject::UpdateTransform(withChildren);
}

// BtnOpacity is a further percentage on the object's own: 80 with BtnOpacity 50 gives 40.
float TKivButton::GetSelfOpacity() { return TKivObject::GetOpacity() * BtnOpacity / 100; }

double TKivButton::ShadowBlurScale(int32_t level) {
  // Grows with the button's height and halves with each texture level: height 400 gives 1.1 at
  // level 0 and 0.55 at level 1. The clamp keeps the exponent in a sensible range.
  return Size.Y * std::ldexp(1.0, -std::clamp(level, 0, 60)) / 400 * 1.1;
}

// The opacity is not part of the picture's key, so a redraw is enough and the pictures are kept.
void TKivButton::SetBtnOpacity(float v) {
  if (BtnOpacity == v) return;
  BtnOpacity = v;
  Changed = true;
}

void TKivButton::SetTxtOpacity(float v) {
  if (TxtOpacity == v) return;
  TxtOpacity = v;
  Changed = true;
}

void TKivButton::SetBtnOffsetX(float v) {
  if (BtnOffsetX == v) return;
  BtnOffsetX = v;
  // No ReRender here: the next RequestImage recomputes the width and asks for a new picture only
  // if it differs.
  Changed = true;
}

void TKivButton::SetBtnMinWidth(float v) {
  if (BtnMinWidth == v) return;
  BtnMinWidth = v;
  Changed = true;
}

void TKivButton::SetHue(int32_t v) {
  if (Hue == v) return;
  Hue = v;
  // The colour shifts are part of the picture's key, so the current picture and those kept for the
  // states are out of date.
  Changed = ReRender = true;
  DropStatePictures();
}

void TKivButton::SetSaturation(int32_t v) {
  if (Saturation == v) return;
  Saturation = v;
  Changed = ReRender = true;
  DropStatePictures();
}

void TKivButton::SetLightness(int32_t v) {
  if (Lightness == v) return;
  Lightness = v;
  Changed = ReRender = true;
  DropStatePictures();
}

// Boxes --------------------------------------------------------------------------------------------------

void TKivBox::Cleanup() {
  ShadowPicture.reset();
  TKivObject::Cleanup();
}

void TKivBox::LoadProps(TKivObjectProps* props, bool reused) {
  TKivObjectProps* p = props ? props : Props.get();
  if (p) {
    const TIntPair s = ReadIntPairProp(p->FindValue(u"Size"), TIntPair{0, 0});
    Splitter = p->Kind == pot_Splitter;
    TKivSlideHost* host = GetHost();
    TKivSlideBase* root = GetRootSlide();
    // A box of exactly the project's size is taken to cover the slide and gets the slide's actual
    // size, which may differ. The root is excluded, as it would be asking itself.
    if (host && root && static_cast<TKivObject*>(root) != static_cast<TKivObject*>(this) && s.A == host->ProjectSize.Width && s.B == host->ProjectSize.Height) {
      BoxSize = root->GetBaseSize();  // a full-slide box follows the slide
    } else {
      BoxSize = TFloatPoint{static_cast<float>(s.A), static_cast<float>(s.B)};
    }
    Size = BoxSize;
    // The index found is cast straight to the fill constants, so this order has to match theirs.
    static const std::vector<String> fills{u"Solid", u"HGradient", u"VGradient", u"TLBRGradient", u"TRBLGradient"};
    Fill = static_cast<uint8_t>(TIniItem::IndexOfValue(p->FindValue(u"FillMode"), fills, true, bfSolid));
    const auto c1 = ReadColorProp(p->FindValue(u"Color1"), {0, 0, 0});
    const auto c2 = ReadColorProp(p->FindValue(u"Color2"), {0, 0, 0});
    Color1 = TFColor{c1[2], c1[1], c1[0]};
    Color2 = TFColor{c2[2], c2[1], c2[0]};
    // Clamped before the cast to a byte: 300 becomes 255, where the bare cast would give 44.
    Alpha1 = static_cast<uint8_t>(std::clamp(TIniItem::GetInteger(p->FindValue(u"Alpha1"), 255), 0, 255));
    Alpha2 = static_cast<uint8_t>(std::clamp(TIniItem::GetInteger(p->FindValue(u"Alpha2"), 255), 0, 255));
    // Both start as the plain colours, which stand when colour management is off.
    TFColor d1 = Color1, d2 = Color2;
    if (!ColorManagementOff.load()) {
      TColorProfile* profile = host ? host->DisplayProfile : nullptr;
      if (Alpha1 > 0) TransformColor(profile, d1, Color1);
      if (Alpha2 > 0) {
        if (Fill == bfSolid || Color1 == Color2) d2 = d1;
        else TransformColor(profile, d2, Color2);
      }
    }
    DisplayColor1 = MakeFColorA(d1.R, d1.G, d1.B, Alpha1);
    DisplayColor2 = MakeFColorA(d2.R, d2.G, d2.B, Alpha2);
    Antialiased = TIniItem::GetBool(p->FindValue(u"Antialiased"), false);
  }
  TKivObject::LoadProps(props, reused);
}

void TKivBox::FillBoxParams(TBoxParams& b, T3DDrawer* drawer) {
  b = TBoxParams{};
  b.Opacity = TKivObject::GetSelfOpacity();
  b.Color1 = DisplayColor1;
  b.Color2 = DisplayColor2;
  b.EdgeLeft = b.EdgeTop = b.EdgeRight = b.EdgeBottom = Antialiased;
  // With grading applied to the group the box must not grade itself too, or the effect would be
  // applied twice.
  if (!HasColorGrading()) GetColorGrading(b.ColorGrading, drawer);
  switch (Fill) {
    case bfHGradient: b.FillMode = 6; break;
    case bfVGradient: b.FillMode = 5; break;
    case bfTLBRGradient: b.FillMode = 0; break;
    case bfTRBLGradient: b.FillMode = 1; break;
    default:
      b.FillMode = 8;
      b.Color2 = MakeFColorA(Color1.R, Color1.G, Color1.B, Alpha1);
      break;
  }
}

bool TKivBox::IsInvisible() {
  if (GetOpacity() <= 0.00196f) return true;
  // A solid box shows only its first colour, so Alpha2 does not matter; a gradient is invisible
  // only if both ends are.
  if (Fill == bfSolid) return Alpha1 == 0;
  return Alpha1 == 0 && Alpha2 == 0;
}

void TKivBox::TakeDeliveredShadow() {
  TRefPtr<TShadow> s;
  if (!Mailbox_->Take(s)) return;
  // Clearing the key shows that nothing is awaited any more, so UpdateShadow may queue again.
  QueuedShadowKey_.clear();
  ShadowPicture = std::move(s);
  Changed = true;
}

void TKivBox::UpdateTransform(bool withChildren) {
  TakeDeliveredShadow();
  TKivObject::UpdateTransform(withChildren);
}

void TKivBox::UpdateShadow() {
  // Written as negated comparisons so that NaN sizes are turned away along with zero and negative
  // ones.
  if (!ShadowEnable || !(Size.X > 0) || !(Size.Y > 0)) return;
  TShadowParams p = Shadow;
  p.SetAlpha1(Alpha1);
  p.SetAlpha2(Alpha2);
  // Taken from the last parameters filled, which is why DrawSelf calls FillBoxParams before this
  // method.
  p.SetFillMode(LastParams.FillMode);
  p.SetShapeRect(TFloatRect{0, 0, Size.X, Size.Y});
  p.SetPadding(TFloatPoint{0, 0});
  p.SetImageName(String());
  p.SetOpacity(100);
  // Stored before any early return, because DrawSelf takes the shape rectangle from Shadow.
  Shadow = p;
  // The shadow at hand accepts the new parameters, so nothing has to be made.
  if (ShadowPicture && ShadowPicture->Update(p)) return;
  TKivSlideHost* host = GetHost();
  TImageTaskQueue* queue = host ? host->ImageTasks.get() : nullptr;
  // The first shadow is made right here, so it is there for the frame being drawn. Once one
  // exists, replacements go to the queue and the old one is shown meanwhile. Queued tasks are
  // cancelled first, or an older result could later replace this one.
  if (!ShadowPicture || !queue) {
    CancelTasks();
    QueuedShadowKey_.clear();
    TSlideHostServices* services = host ? host->GetServices() : nullptr;
    // The blur scale follows the side of a square of equal area: 800 x 200 gives sqrt(160000) /
    // 400 = 1.
    ShadowPicture = services ? services->MakeShadow(nullptr, p.GetKey(), p, std::sqrt(Size.X * Size.Y) / 400,
                                                    host->FileAccessor.get())
                             : nullptr;
    return;
  }
  // This method runs at every draw, so without the test the same shadow would be queued again each
  // frame until it arrived.
  if (QueuedShadowKey_ == p.GetKey()) return;  // already on its way
  QueuedShadowKey_ = p.GetKey();
  // Remembered so that CancelTasks can reach the queue when the box is cleaned up.
  TaskQueue = TRefPtr<TImageTaskQueue>::Share(queue);
  // The completion runs on the worker's thread, so it captures the mailbox and a copy of the
  // handler, and never the box itself.
  TRefPtr<TShadowMailbox> box = Mailbox_;
  TKivSlideBase* root = GetRootSlide();
  std::function<void()> needed = root ? root->FrameNeededHandler : nullptr;
  queue->AddImageTask(
      [box, needed](TRefPtr<TShadow> s) {
        // The shadow is put in before the frame is requested, so the frame that follows finds it.
        box->Put(std::move(s));
        if (needed) needed();
      },
      GetGUIDText(), String(), p, true);
}

void TKivBox::DrawSelf(T3DDrawer* drawer) {
  if (!drawer || Splitter || IsInvisible()) return;
  T3DPoint c[4];
  GetCorners(c, 0);
  // The parameters come before the shadow, which reads the fill mode from them, and the shadow is
  // drawn before the box so that it lies beneath.
  FillBoxParams(LastParams, drawer);
  UpdateShadow();
  if (ShadowEnable && ShadowPicture) {
    const TFloatRect& r = Shadow.ShapeRect;
    TShadowDrawArgs a = ShadowDrawArgs(TFloatPoint{-Origin.X, -Origin.Y}, Frame.AxisU, Frame.AxisV, GetOpacity(),
                                       std::sqrt(std::max(0.0f, FloatRectWidth(r) * FloatRectHeight(r))));
    ShadowPicture->Draw(drawer, a);
  }
  // The box is given by its top-left corner and the edges to the top-right (1) and bottom-left (3)
  // corners; the fourth corner follows from these.
  drawer->DrawBox(c[0], TFloatPoint{0, 0}, Sub3DPoint(c[0], c[1]), Sub3DPoint(c[0], c[3]), LastParams);
}

void TKivBox::PreloadTextures(T3DDrawer* drawer) {
  if (!drawer || !drawer->IsDeviceReady()) return;
  // Taken in first, so a shadow that has already arrived is not asked for a second time.
  TakeDeliveredShadow();
  UpdateShadow();
  if (ShadowPicture) ShadowPicture->Preload(drawer);
  TKivObject::PreloadTextures(drawer);
}

// The factory --------------------------------------------------------------------------------------------

namespace {

// Set once by the registration; MakeKind hands it the kinds it does not know.
TKivObjectFactoryFunc PreviousFactory = nullptr;

TRefPtr<TKivObject> MakeKind(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props) {
  switch (kind) {
    case pot_Frame:
    case pot_Box:
    case pot_Splitter: return TKivObject::Create<TKivBox>(owner, props);
    case pot_StaticImage:
    case pot_AniImage: return TKivObject::Create<TKivImage>(owner, props);
    case pot_Button: return TKivObject::Create<TKivButton>(owner, props);
    case pot_Text: return TKivObject::Create<TKivText>(owner, props);
    default: return PreviousFactory ? PreviousFactory(kind, owner, props) : nullptr;
  }
}

}  // namespace

void RegisterSlideObjectKinds() {
  static std::once_flag once;
  // Must happen only once: a second installation would get MakeKind back as the previous factory,
  // and an unknown kind would then make it call itself without end.
  std::call_once(once, [] { PreviousFactory = InstallSlideObjectFactory(&MakeKind); });
}
