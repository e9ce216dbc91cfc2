// The root object of one slide: its object tree, its place in the show's
// time line (Start, End and the two transition lengths), its background and
// the transition into it. The slide producer builds and loads slides; the
// root item and the show engine set their times and draw them. Mouse events
// become button states and actions here.
//
// A dialog (a help or custom page shown over a show) is a slide without a
// place in the time line that draws without background at its own opacity.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/tqKivEffects.h"
#include "slides/objects/KivVideoObject2.h"
#include "slides/objects/tqKivObjectBase.h"

class TIniList;

// Background kinds.
enum : uint8_t { bkSolid = 0, bkHorzGradient = 1, bkVertGradient = 2, bkImage = 3 };

struct TBackgroundParams {
  uint8_t Kind = bkSolid;
  String FileName;
  float ImageSize = 100;  // percent of the slide
  TFColor Color1{}, Color2{};
  TFColor DisplayColor1{}, DisplayColor2{};
};

// How a background picture is shown: its display size on the slide and the
// pixel size it is reduced to (halved while both sides stay at least twice
// the display size). A display size that is not positive draws nothing and
// reduces nothing.
struct TBackgroundFit {
  double DisplayWidth = 0, DisplayHeight = 0;
  int32_t Width = 0, Height = 0;  // the reduced pixel size
  int32_t Halvings = 0;
};
TBackgroundFit FitBackgroundImage(int32_t imageWidth, int32_t imageHeight, double slideWidth, double slideHeight,
                                  double sizePercent);

class TKivSlide : public TKivSlideBase, public IKivLoopedSlide {
 public:
  // producer: the one that built the slide (not owned, may be nil).
  TKivSlide(TKivSlideHost* host, int32_t loopNumber, TRefObject* producer);

  TRefObject* Producer = nullptr;
  TRefPtr<TIniList> MainCopy, SlideCopy, TimesCopy;  // held sections of the last load
  double LocalTime = 0;
  T3DDrawer* PreloadedFor = nullptr;  // compared only, never dereferenced
  TBackgroundParams Background;
  bool Preparing = false;
  double LastUpdateTime = -1e300;
  std::vector<double> KeyTimes;
  int32_t LoopNumber = 0;
  TFloatPoint DesignSize{0, 0};
  int32_t SlideIndex = 0;
  double Start = 0, End = 0, TransIn = 0, TransOut = 0;
  TRefPtr<TKivFilter> Transition;

  // Loads the slide from the project's "Main", slide and "Times" sections.
  // keepTimes keeps Start and End as they are.
  void LoadSlide(TIniList* main, TIniList* slide, TIniList* times, bool makeCopies, int32_t index, double transIn,
                 double transOut, bool keepTimes);
  void LoadBackground(TIniList* main, TIniList* slide);
  static void ReadBackground(TIniList* section, const String& prefix, TBackgroundParams& background);
  // The time scaling factor of "ScaleMode"/"ScaleTimes" for a real timing
  // (0: no scaling); design receives the timing the slide was made for.
  static double ScaleFactor(int32_t mode, const String& scaleTimes, const TKivObjectTiming& timing,
                            TKivObjectTiming& design);

  void Update(double t, bool flag, bool withChildren) override;
  void SetTime(double t, bool flag, bool withChildren) override;
  void UpdateTransform(bool withChildren) override;
  double GetOriginTime(uint8_t origin) override;
  double GetSlideStart() override { return Start; }
  T3DPoint GetViewPoint() override { return T3DPoint{Size.X / 2, Size.Y / 2, -Size.Y}; }
  bool HitTest(const TFloatPoint&, float&, float&) override { return false; }
  int32_t GetSlideIndex() override { return SlideIndex; }
  // Clips of different loops of a repeating show keep their own sources.
  int32_t GetLoopNumber() const override { return LoopNumber; }
  void MeasureSizes() override { MeasureSizes(true); }
  void MeasureSizes(bool check);
  void Draw(T3DDrawer* drawer) override;
  void DrawBackground(T3DDrawer* drawer, const TFloatPoint corners[4], const TBackgroundParams& background,
                      uint8_t opacity);
  // The (reduced, cached) background picture and its display size; nil
  // when it cannot be had.
  TImagePtr GetBackgroundImage(const TBackgroundParams& background, double& width, double& height);
  void PreloadTextures(T3DDrawer* drawer) override;

  // The object under (x, y) in slide units (nil for none) and, in action,
  // what a click on it asks for. event 0 move, 1 press, 2 release; button 1
  // is the left one; state 16 means the left button is held.
  TKivObject* MouseEvent(uint8_t state, float x, float y, int32_t button, int32_t event, TKivActionInfo& action,
                         bool enabled);
  void ResetStates();
  static bool IsHitCandidate(TKivObject* object);

 protected:
  void Cleanup() override;

 private:
  struct TCachedBackground {
    String Name;
    TImagePtr Image;
    TBackgroundFit Fit;
  };
  std::vector<TCachedBackground> BackgroundCache_;
};

class TKivDialog : public TKivSlide {
 public:
  using TKivSlide::TKivSlide;

  String DialogName;
  float DialogOpacity = 0;
  bool Pause = true;

  void Draw(T3DDrawer* drawer) override;
  float GetSlideOpacity() override { return DialogOpacity; }
};
