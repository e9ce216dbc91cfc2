// The controls of a media player bar: a push button drawn from one frame of
// a built-in picture strip (play, pause and the like) and a horizontal
// position tracker whose position is a fraction from 0 to 1. Both draw
// pictures compiled into the program, stretched as nine-patches to the
// window's scale and adapted to its theme. Composite controls create them
// with CreateMediaButton and CreateMediaTracker, listen to their events
// (the button's click, the tracker's change with Position and Dragging to
// read) and set their state.
//
// A strip is read as frames of equal width side by side: frame 0 the hover
// background, frame 1 the pressed background, frames 2 and above glyphs.
#pragma once

#include <cstdint>

#include "controls/tqFrameControls.h"
#include "imaging/tqImage.h"

// Kinds of CreateMediaButton: the wide strip of 22-pixel frames; any other
// kind takes the small strip of six 19-pixel frames.
enum : int32_t { mbWideStrip = 1 };
inline constexpr int32_t kWideStripFrameWidth = 22;
inline constexpr int32_t kSmallStripFrames = 6;

class TFrameMediaButton : public TFrameControl {
 public:
  explicit TFrameMediaButton(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

  TImage* Image = nullptr;  // the strip
  int32_t FrameCount = 1;   // at least 1
  bool HasImage = false;    // the button holds a reference of Image
  bool Pressed = false;
  int32_t ImageIndex = 0;  // the glyph is frame ImageIndex + 2
  bool HoverEffect = false;  // the hover background only while hot
  bool Hot = false;
  bool NoPressShift = false;  // a pressed glyph stays where it is

  // Takes the strip (its reference when handed over), recoloured for the
  // theme, and sizes the button to one frame.
  void SetImage(TImage* AImage, bool HandedOver, int32_t AFrameCount);
  void SetImageIndex(int32_t Index);
  void SetHoverEffect(bool Value);
  int32_t FrameWidth() const;
  // The frame drawn as the glyph.
  int32_t GlyphFrame() const;

  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void MouseLeave(TDrawFrame* AFrame) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;

 protected:
  void Cleanup() override;

 private:
  TRefPtr<TImage> DisabledGlyph;  // the glyph at half opacity
  int32_t DisabledFrame = -1;
  void DrawFrame(TDrawSurfaceEx* Surface, TImage* Strip, int32_t Frame, int32_t DX, int32_t DY);
  void DrawDisabledGlyph(TDrawSurfaceEx* Surface);
};

class TFrameMediaTracker : public TFrameControl {
 public:
  explicit TFrameMediaTracker(TDrawFrame* AFrame) : TFrameControl(AFrame) {}

  TImage* Thumb = nullptr;
  bool HasThumb = false;
  float Position = 0;  // 0 to 1
  bool Dragging = false;
  // 0 or 1: whole pixels; n >= 2: the thumb moves in steps of 1/n pixel.
  int32_t Precision = 0;
  TRefPtr<TImage> TrackImage;  // the track bar, kept while its size holds
  bool HideTrack = false;
  bool InsetTrack = false;  // the track ends under the thumb's centre

  // The value clamped to 0..1; a change of 1e-7 or more is taken, and when
  // it moves the thumb the tracker repaints and fires its change. True then.
  bool SetPositionValue(float Value);
  // As SetPositionValue; with Notify the move is made as if dragged and one
  // more change follows with Dragging clear.
  bool SetPosition(float Value, bool Notify);
  void SetPrecision(int32_t Value);
  void SetThumbImage(TImage* Image, bool HandedOver);
  // round(max(Precision, 1) x (Width - thumb width) x Position).
  int32_t ThumbOffset();
  // Where the thumb is drawn; empty without a thumb, frame or while
  // disabled.
  TRect ThumbRect();
  // The thumb centred under the mouse; the travel when the thumb moved,
  // else 0.
  int32_t SetPositionFromMouse(int32_t X);

  void GetDrawBounds(TRect& R) override;
  void Paint(TDrawSurfaceEx* Surface) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;
  void EnabledChanged() override;
  void ConstrainSize(int32_t& NewWidth, int32_t& NewHeight) override;
  int32_t GetWidth() override;
  int32_t GetHeight(int32_t ForWidth) override;

 protected:
  void Cleanup() override;

 private:
  int32_t ThumbWidth() const { return Thumb ? Thumb->Width() : 0; }
  int32_t ThumbHeight() const { return Thumb ? Thumb->Height() : 0; }
};

// A media button in the frame with the strip of its kind, redrawn for the
// window's scale when it is not 1.
TFrameMediaButton* CreateMediaButton(TDrawFrame* Frame, int32_t Kind);
// A tracker with the built-in thumb of the window's scale, stretched further
// by the two factors and tinted towards the theme's selection colour.
TFrameMediaTracker* CreateMediaTracker(TDrawFrame* Frame, double ScaleX, double ScaleY);

// The built-in pictures (one reference to the caller; nil when the resource
// or the BMP reader is missing).
TImage* LoadMediaButtonStrip(int32_t Kind);
// Percent 100, 125 or 150.
TImage* LoadMediaThumb(int32_t Percent);
// Every frame of the strip stretched as a nine-patch (margins 3) to
// round(frame width x scale) by round(height x scale).
TImage* ScaleMediaStrip(TImage* Strip, int32_t FrameCount, double Scale);
