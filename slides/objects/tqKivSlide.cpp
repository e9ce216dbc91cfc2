/*
 * Loads one slide from its project sections, keeps its place in the show's time line, draws it and
 * turns mouse events into button states and actions. LoadSlide works out the times, the optional
 * time scaling and the background, then fills Props and marks the sizes as unmeasured. The first
 * UpdateTransform outside a preparing pass runs MeasureSizes, which steps the slide through its
 * key times and brings it back. Draw paints the background, commits the state and hands the
 * children to the drawer; PreloadTextures can fetch pictures ahead of that.
 */
#include "slides/objects/tqKivSlide.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "core/text/tqStringUtils.h"
#include "documents/ini/tqIni.h"
#include "render3d/transitions/Dev3DTransEffects.h"
#include "slides/objects/tqKivObjects4.h"
#include "slides/project/tqKivUtils.h"

namespace {

TIniItem* Find(TIniList* list, const String& key) { return list ? TIniList::FindValue(list, key) : nullptr; }
int32_t ReadInt(TIniList* list, const String& key, int32_t def) { return TIniItem::GetInteger(Find(list, key), def); }
double ReadFloat(TIniList* list, const String& key, double def) { return TIniItem::GetFloat(Find(list, key), def); }
String ReadText(TIniList* list, const String& key) { return list ? TIniList::ReadString(list, key, u"") : String(); }

// "bcolor" values are 0x00BBGGRR.
TFColor ColorOf(int32_t value) {
  // The bytes are handed over highest first, so 0x00112233 gives 0x11, 0x22, 0x33. This relies on
  // TFColor declaring blue, green and red in that order.
  const uint32_t v = static_cast<uint32_t>(value);
  return TFColor{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

TFColorA Opaque(const TFColor& c, uint8_t alpha) {
  return (static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(c.R) << 16) |
         (static_cast<uint32_t>(c.G) << 8) | c.B;
}

// The slide's object tree: its "Root" block, else its first block that is
// not the transition's.
TIniList* RootObjectOf(TIniList* slide) {
  if (!slide) return nullptr;
  TIniObject* fallback = nullptr;
  // The walk goes on after a fallback is found, because a Root further along still wins. A slide
  // with nothing but AnEffect blocks gives nil.
  for (TIniObject* o = TIniList::FirstObject(slide); o; o = TIniList::NextObject(slide, o)) {
    if (IsObjectOfClass(o, u"Root")) return o;
    if (!fallback && !IsObjectOfClass(o, u"AnEffect")) fallback = o;
  }
  return fallback;
}

// Times of a damaged project may be anything: out-of-range values are held
// at the 32-bit limits (NaN gives 0).
int32_t RoundMs(double v) {
  if (!(v == v)) return 0;
  // Clamping comes before the cast, since a double outside the 32-bit range has no defined
  // conversion. In the default rounding mode 2.5 gives 2.
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

// At most this many tiles either side of the middle one; smaller pictures
// are drawn as that many tiles of their size (the rest stays undrawn).
constexpr int32_t MaxTilesEachSide = 64;

}  // namespace

// Scales the picture to cover the slide at 100 percent with its aspect kept; one side matches and
// the other may stick out. A 4000 x 1000 picture on a 1000 x 500 slide has aspect 4 against 2, so
// the height becomes 500 and the width 2000.
TBackgroundFit FitBackgroundImage(int32_t imageWidth, int32_t imageHeight, double slideWidth, double slideHeight,
                                  double sizePercent) {
  TBackgroundFit fit;
  fit.Width = imageWidth;
  fit.Height = imageHeight;
  if (imageWidth <= 0 || imageHeight <= 0 || slideWidth <= 0 || slideHeight <= 0) return fit;
  const double imageAspect = static_cast<double>(imageWidth) / imageHeight;
  if (imageAspect <= slideWidth / slideHeight) {
    fit.DisplayWidth = sizePercent / 100 * slideWidth;
    fit.DisplayHeight = fit.DisplayWidth / imageAspect;
  } else {
    fit.DisplayHeight = sizePercent / 100 * slideHeight;
    fit.DisplayWidth = fit.DisplayHeight * imageAspect;
  }
  // A size of 0 or below shows nothing: no reduction (the halving would
  // never end against a display size that is not positive).
  if (!(fit.DisplayWidth > 0) || !(fit.DisplayHeight > 0)) {
    fit.DisplayWidth = fit.DisplayHeight = 0;
    return fit;
  }
  while (fit.Width >= 2 * fit.DisplayWidth && fit.Height >= 2 * fit.DisplayHeight) {
    fit.Width = (fit.Width + 1) / 2;
    fit.Height = (fit.Height + 1) / 2;
    ++fit.Halvings;
  }
  return fit;
}

// The temporary reference to the new props lasts only until the base constructor returns, so the
// base has to take its own.
TKivSlide::TKivSlide(TKivSlideHost* host, int32_t loopNumber, TRefObject* producer)
    : TKivSlideBase(host, MakeRef<TKivObjectProps>().get()), Producer(producer), LoopNumber(loopNumber) {
  AfterConstruction();
}

void TKivSlide::Cleanup() {
  BackgroundCache_.clear();
  Transition.reset();
  MainCopy.reset();
  SlideCopy.reset();
  TimesCopy.reset();
  TKivSlideBase::Cleanup();
}

// Reads scaleTimes as three numbers a,b,c. Mode 1 compares whole lengths, Duration / (a + c); mode
// 2 leaves the outgoing transition out, (Duration - NextEffectLength) / a. With 5000,1000,1000, a
// Duration of 12000 and a NextEffectLength of 1000, mode 1 gives 12000 / 6000 = 2 and mode 2 gives
// 11000 / 5000 = 2.2. Other modes and zero divisors give 0.
double TKivSlide::ScaleFactor(int32_t mode, const String& scaleTimes, const TKivObjectTiming& timing,
                              TKivObjectTiming& design) {
  if (mode != 1 && mode != 2) return 0;
  int32_t abc[3] = {0, 0, 0};
  size_t pos = 0;
  // Numbers left out stay 0. After the last one pos is the length plus 1, which ends the loop
  // before substr could start beyond the text.
  for (int i = 0; i < 3 && pos <= scaleTimes.size(); ++i) {
    size_t comma = scaleTimes.find(u',', pos);
    if (comma == String::npos) comma = scaleTimes.size();
    abc[i] = StrToIntDefault(TrimSpaces(scaleTimes.substr(pos, comma - pos)), 0);
    pos = comma + 1;
  }
  double factor = 0;
  const double designDuration = static_cast<double>(abc[0]) + abc[2];
  if (mode == 1) {
    if (designDuration != 0) factor = static_cast<double>(timing.Duration) / designDuration;
  } else if (abc[0] != 0) {
    factor = (static_cast<double>(timing.Duration) - timing.NextEffectLength) / abc[0];
  }
  // Without a factor the caller's design stays as it was, which is why LoadSlide sets it to the
  // real timing first.
  if (factor != 0) design = TKivObjectTiming{RoundMs(designDuration), abc[1], abc[2]};
  return factor;
}

void TKivSlide::LoadSlide(TIniList* main, TIniList* slide, TIniList* times, bool makeCopies, int32_t index,
                          double transIn, double transOut, bool keepTimes) {
  SizesMeasured = false;
  // The sections are held (not copied): a project being shown is not edited
  // underneath its slides in this program.
  (void)makeCopies;
  MainCopy = TRefPtr<TIniList>::Share(main);
  SlideCopy = TRefPtr<TIniList>::Share(slide);
  TimesCopy = TRefPtr<TIniList>::Share(times);
  SlideIndex = index;
  const int32_t count = ReadInt(times, u"opt_slidescount", 0);
  if (!keepTimes) {
    // Slides count from 1 and opt_synchposN is where slide N starts. With three slides, slide 2
    // runs from opt_synchpos2 to opt_synchpos3, slide 3 gets End equal to Start, and index 0 runs
    // from 0 to opt_synchpos1.
    Start = (index >= 1 && index <= count) ? ReadFloat(times, u"opt_synchpos" + IntToStr(index), 0) : 0;
    if (index >= 0 && index < count)
      End = ReadFloat(times, u"opt_synchpos" + IntToStr(index + 1), std::trunc(Start));
    else
      End = Start;
  }
  TransIn = transIn;
  TransOut = transOut;
  // The duration includes the transition out: Start 5000, End 9000 and TransOut 1000 give 5000.
  const TKivObjectTiming timing{RoundMs(End - Start + TransOut), RoundMs(TransIn), RoundMs(TransOut)};
  TKivObjectTiming design = timing;
  const double factor =
      ScaleFactor(ReadInt(slide, u"ScaleMode", 0), ReadText(slide, u"ScaleTimes"), timing, design);
  LoadBackground(main, slide);
  if (slide) Name = TIniItem::GetName(slide);
  TIniList* root = RootObjectOf(slide);
  if (root) {
    // The block's times belong to the design timing, so they are loaded against it and only then
    // stretched to the real one.
    if (factor != 0) {
      Props->Load(root, design);
      Props->SetTiming(timing, factor);
    } else {
      Props->Load(root, timing);
    }
  }
  Load(Props.get(), false);
}

// The stored style numbers are not the Kind values: 1 is solid, 2 a picture, 3 a gradient. An
// unknown style, or a picture without a file name, leaves Kind as it came in, so LoadBackground
// passes a freshly reset b.
void TKivSlide::ReadBackground(TIniList* section, const String& prefix, TBackgroundParams& b) {
  switch (ReadInt(section, prefix + u"bstyle", 0)) {
    case 1:
      b.Kind = bkSolid;
      b.Color1 = ColorOf(ReadInt(section, prefix + u"bcolor", 0));
      break;
    case 2:
      b.FileName = ReadText(section, prefix + u"bfn");
      if (!b.FileName.empty()) b.Kind = bkImage;
      b.ImageSize = static_cast<float>(ReadFloat(section, prefix + u"bsize", b.ImageSize));
      break;
    case 3: {
      const int32_t style = ReadInt(section, prefix + u"bcolorstyle", 0);
      if (style == 1)
        b.Kind = bkVertGradient;
      else if (style == 2)
        b.Kind = bkHorzGradient;
      else
        break;
      b.Color1 = ColorOf(ReadInt(section, prefix + u"bcolor1", 0));
      b.Color2 = ColorOf(ReadInt(section, prefix + u"bcolor2", 0));
      break;
    }
    default:
      break;
  }
}

void TKivSlide::LoadBackground(TIniList* main, TIniList* slide) {
  Background = TBackgroundParams{};
  if (ReadInt(slide, u"bstyle", 0) == 0)
    ReadBackground(main, u"opt_", Background);
  else
    ReadBackground(slide, u"", Background);
  // No output profile is in use on this platform's render paths, so the
  // display colours are the colours as read.
  Background.DisplayColor1 = Background.Color1;
  Background.DisplayColor2 =
      (Background.Kind != bkSolid && !(Background.Color2 == Background.Color1)) ? Background.Color2
                                                                                 : Background.DisplayColor1;
}

// Skips a repeated time unless something changed. The comparison is exact, and LastUpdateTime
// starts at -1e300 so that the first real time does not match.
void TKivSlide::Update(double t, bool flag, bool withChildren) {
  if (t == LastUpdateTime && !TargetScaleFlag && !IsChanged()) return;
  TKivSlideBase::Update(t, flag, withChildren);
  LastUpdateTime = t;
}

void TKivSlide::SetTime(double t, bool flag, bool withChildren) {
  LocalTime = t - Start;
  TKivSlideBase::SetTime(t, flag, withChildren);
}

// Sizes are measured on the first call after a load. MeasureSizes itself calls Update with
// Preparing set, so a nested call arriving here then skips the measuring and only computes the
// transform.
void TKivSlide::UpdateTransform(bool withChildren) {
  if (!Preparing) {
    // DesignSize must be filled before measuring, as MeasureSizes derives NeededSize from it.
    if (!(DesignSize.X > 0 && DesignSize.Y > 0)) DesignSize = Size;
    if (!SizesMeasured) MeasureSizes(true);
  }
  Frame = GetBaseFrame();
  FrameValid = true;
  Origin = TFloatPoint{-Size.X / 2, -Size.Y / 2};
  for (auto& row : Matrix) row[0] = row[1] = row[2] = 0;
  Matrix[0][0] = Matrix[1][1] = Matrix[2][2] = 1;
  if (withChildren)
    for (const auto& c : Children)
      if (c) c->UpdateTransform(true);
}

// With Start 5000, TransIn 1000, End 9000 and TransOut 1500 the four origins are 5000, 6000, 9000
// and 10500.
double TKivSlide::GetOriginTime(uint8_t origin) {
  switch (origin) {
    case koSlideBegin:
      return Start;
    case koPrevEffectEnd:
      return Start + TransIn;
    case koNextEffectBegin:
      return End;
    case koSlideEnd:
      return End + TransOut;
    default:
      return 0;
  }
}

void TKivSlide::MeasureSizes(bool check) {
  SizesMeasured = true;
  // Taken before the loop below moves the slide to other times. LastTime is relative to the slide,
  // so Start is added.
  const double returnTime = Props->LastTime + Start;
  KeyTimes.clear();
  CollectKeyTimes(KeyTimes);
  ResetMeasure();
  TKivSlideHost* host = GetHost();
  Measuring = true;
  for (size_t i = 0; i < KeyTimes.size(); ++i) {
    Preparing = true;
    Update(Start + KeyTimes[i], false, true);
    Preparing = false;
    bool cancel = false;
    if (host) host->CheckProgress(static_cast<float>(i) / static_cast<float>(KeyTimes.size()), cancel);
    // A cancel ends the sampling only. The return to the earlier time and FinishMeasure still run,
    // on what was gathered so far.
    if (cancel) break;
    for (const auto& c : Children)
      if (c) c->Measure();
  }
  if (!KeyTimes.empty()) {
    Preparing = true;
    Update(returnTime, false, true);
    Preparing = false;
  }
  Measuring = false;
  NeededSize = TFloatPoint{GetScaleX() * DesignSize.X / 100, GetScaleY() * DesignSize.Y / 100};
  MeasuredWidth = MeasuredHeight = 0;
  for (const auto& c : Children)
    if (c) c->FinishMeasure(check, false);
}

void TKivSlide::Draw(T3DDrawer* drawer) {
  if (!drawer) return;
  TFloatPoint corners[4];
  ProjectCorners(corners, 0);
  // A copy, so each child is given the view as it stood here, whatever an earlier child did to the
  // drawer's own.
  const T3DViewParams view = drawer->View;
  DrawBackground(drawer, corners, Background, 255);
  CommitState(false);
  for (const auto& c : Children)
    if (c) drawer->Draw(c.get(), view);
}

void TKivDialog::Draw(T3DDrawer* drawer) {
  if (!drawer) return;
  const T3DViewParams view = drawer->View;
  for (const auto& c : Children)
    if (c) drawer->Draw(c.get(), view);
  // The children committed their own state as they drew.
  CommitState(false);
}

// Fills and gradients cover the slide grown by 2 units on each side: a slide from 0,0 to 1280,720
// starts at -2,-2 with axes 1284 and 724 long. Pictures are tiled from the slide's centre instead.
void TKivSlide::DrawBackground(T3DDrawer* drawer, const TFloatPoint corners[4], const TBackgroundParams& b,
                               uint8_t opacity) {
  if (!drawer || opacity == 0) return;
  // corners: top-left, top-right, bottom-right, bottom-left.
  const TFloatPoint origin{corners[0].X - 2, corners[0].Y - 2};
  const TFloatPoint right{corners[1].X + 2, corners[1].Y - 2};
  const TFloatPoint bottom{corners[3].X - 2, corners[3].Y + 2};
  const T3DPoint o{origin.X, origin.Y, 0};
  const T3DPoint u{right.X - origin.X, right.Y - origin.Y, 0};
  const T3DPoint v{bottom.X - origin.X, bottom.Y - origin.Y, 0};
  switch (b.Kind) {
    case bkSolid:
      drawer->FillParallelogram(origin, right, bottom, Opaque(b.Color1, opacity));
      break;
    case bkHorzGradient:
    case bkVertGradient: {
      TBoxParams p;
      p.FillMode = b.Kind == bkHorzGradient ? 6 : 5;
      p.Color1 = Opaque(b.DisplayColor1, opacity);
      p.Color2 = Opaque(b.DisplayColor2, opacity);
      drawer->DrawBox(o, TFloatPoint{0, 0}, u, v, p);
      break;
    }
    case bkImage: {
      double dw = 0, dh = 0;
      TImagePtr image = GetBackgroundImage(b, dw, dh);
      // Also guards the divisions below by the picture, slide and display sizes.
      if (!image || !(dw > 0) || !(dh > 0) || image->Width() <= 0 || image->Height() <= 0 || !(Size.X > 0) ||
          !(Size.Y > 0))
        break;
      // W / Size.X turns slide units into the drawer's: a 640-wide tile on a 1280-wide slide
      // projected to 1920 becomes 960. The rounded tile size is also the step between tiles, so
      // neighbours meet.
      const double W = std::hypot(corners[1].X - corners[0].X, corners[1].Y - corners[0].Y);
      const double H = std::hypot(corners[3].X - corners[0].X, corners[3].Y - corners[0].Y);
      const double tileW = std::nearbyint(dw * W / Size.X), tileH = std::nearbyint(dh * H / Size.Y);
      const double cx = (corners[0].X + corners[2].X) / 2, cy = (corners[0].Y + corners[2].Y) / 2;
      // Tiles on either side of the middle one: 1280 / 640 * 0.5 gives 1, so three across. The
      // limit is applied to the double, before a tiny dw could make a value too large for the
      // cast.
      const int32_t nx = static_cast<int32_t>(std::min<double>(std::ceil(Size.X / dw * 0.5), MaxTilesEachSide));
      const int32_t ny = static_cast<int32_t>(std::min<double>(std::ceil(Size.Y / dh * 0.5), MaxTilesEachSide));
      // The axes are the step of one picture pixel: 960 units over 3200 pixels is 0.3.
      const T3DPoint ux{static_cast<float>(tileW / image->Width()), 0, 0};
      const T3DPoint vy{0, static_cast<float>(tileH / image->Height()), 0};
      TImageDrawParams params;
      params.Opacity = static_cast<float>(opacity / 255.0 * 100);
      for (int32_t j = -ny; j <= ny; ++j)
        for (int32_t i = -nx; i <= nx; ++i) {
          const T3DPoint at{static_cast<float>(cx - tileW / 2 + i * tileW), static_cast<float>(cy - tileH / 2 + j * tileH),
                            0};
          drawer->DrawImage(image.get(), at, TFloatPoint{0, 0}, ux, vy, params);
        }
      break;
    }
    default:
      break;
  }
}

// Whenever nil is returned the display size is 0 by 0. A failed load is not remembered, so the
// next call tries again.
TImagePtr TKivSlide::GetBackgroundImage(const TBackgroundParams& b, double& width, double& height) {
  width = height = 0;
  const String name = u"SlideBg: " + FloatToStrTrimmed(b.ImageSize, 4) + u":" + b.FileName;
  for (const auto& entry : BackgroundCache_)
    if (entry.Name == name) {
      width = entry.Fit.DisplayWidth;
      height = entry.Fit.DisplayHeight;
      return entry.Image;
    }
  TKivSlideHost* host = GetHost();
  if (!host || !host->FileAccessor || b.FileName.empty()) return nullptr;
  TImagePtr image = host->FileAccessor->GetImage(b.FileName);
  if (!image) return nullptr;
  // The reduced size is recorded; the picture is drawn scaled from its full
  // size (the tiled texture source makes its own mip levels).
  const TBackgroundFit fit = FitBackgroundImage(image->Width(), image->Height(), Size.X, Size.Y, b.ImageSize);
  // At most two pictures are kept. The one added first goes, and a hit does not renew an entry.
  if (BackgroundCache_.size() > 1) BackgroundCache_.erase(BackgroundCache_.begin());
  BackgroundCache_.push_back(TCachedBackground{name, image, fit});
  width = fit.DisplayWidth;
  height = fit.DisplayHeight;
  return image;
}

// PreloadedFor is set at the very end, so a call made before the device is ready leaves it alone
// and a later one still does the work.
void TKivSlide::PreloadTextures(T3DDrawer* drawer) {
  if (!drawer || !drawer->IsDeviceReady() || drawer == PreloadedFor) return;
  UpdateTransform(true);
  if (Background.Kind == bkImage) {
    double w = 0, h = 0;
    if (TImagePtr image = GetBackgroundImage(Background, w, h)) drawer->PreloadTexture(image.get(), TImageDrawParams{});
  }
  TKivSlideBase::PreloadTextures(drawer);
  // A custom effect loads its resources when its filter is made: make it
  // here, ahead of the transition, for the rectangle it will draw in (the
  // draw manager keeps it while the rectangle stays).
  if (Transition && Transition->Effect && Transition->Effect->Kind == ekCustom && !Transition->DrawFilter) {
    const TRect r = drawer->GetViewRectPixels();
    if (TRefPtr<TDrawFilter> f = CreateTransitionFilter(r, Transition->Effect.get(), Transition->Duration,
                                                        static_cast<double>(Transition->SmoothLine), this)) {
      f->DrawRect = r;
      Transition->DrawFilter = f;
    }
  }
  PreloadedFor = drawer;
}

bool TKivSlide::IsHitCandidate(TKivObject* object) { return object && !object->TranspForClick; }

// Walks the tree with its own stack instead of recursion. typeid matches the exact class, so
// derived classes are left alone. Pressed is not touched, which lets a press survive until its
// release arrives as a separate event.
void TKivSlide::ResetStates() {
  std::vector<TKivObject*> stack{this};
  while (!stack.empty()) {
    TKivObject* o = stack.back();
    stack.pop_back();
    if (typeid(*o) == typeid(TKivButton))
      static_cast<TKivButton*>(o)->SetState(bsNormal);
    else if (typeid(*o) == typeid(TKivText))
      static_cast<TKivText*>(o)->SetState(bsNormal);
    for (const auto& c : o->Children)
      if (c) stack.push_back(c.get());
  }
}

// Old states are cleared before anything else, even when events are disabled, so an object the
// pointer has left needs no event of its own to return to normal.
TKivObject* TKivSlide::MouseEvent(uint8_t state, float x, float y, int32_t button, int32_t event,
                                  TKivActionInfo& action, bool enabled) {
  ResetStates();
  action = TKivActionInfo{};
  if (!enabled || (state != 0 && state != 16)) return nullptr;
  TFloatPoint local{0, 0};
  TKivObject* hit = FindObjectAt(x, y, local, [](TKivObject* o) { return IsHitCandidate(o); });
  if (!hit) return nullptr;
  TKivActionInfo parsed;
  TKivActionInfo::Parse(parsed, hit->Action);
  const bool hasAction = parsed.Kind != akNone;
  const bool left = button == 1;
  // Shared by buttons and texts that have an action. A move shows hover, or click while the left
  // button is held; a left release yields the action only if Pressed was set, and so reads it
  // before clearing it.
  auto drive = [&](auto setState) {
    if (event == 0) {
      setState(state == 16 ? bsClick : bsHover);
    } else if (event == 1 && left) {
      setState(bsClick);
      hit->SetPressed(true);
    } else if (event == 2 && left) {
      setState(bsHover);
      if (hit->Pressed) action = parsed;
      hit->SetPressed(false);
    }
  };
  if (hasAction && typeid(*hit) == typeid(TKivButton)) {
    auto* b = static_cast<TKivButton*>(hit);
    auto* caption = dynamic_cast<TKivText*>(b->GetCaption());
    drive([&](uint8_t s) {
      b->SetState(s);
      if (caption) caption->SetState(s);
    });
  } else if (hasAction && typeid(*hit) == typeid(TKivText)) {
    auto* t = static_cast<TKivText*>(hit);
    drive([&](uint8_t s) { t->SetState(s); });
  } else if (hit->ClassName() == "TKivCheckBox") {
    if (event == 2) hit->SetPressed(true);
  } else if (event == 1) {
    hit->SetPressed(true);
  } else if (event == 2) {
    // A button or text without an action also ends up here, and parsed.Kind is then akNone. The
    // mouse button is not checked in this branch.
    if (hit->Pressed) action = parsed;
    hit->SetPressed(false);
  }
  return hit;
}
