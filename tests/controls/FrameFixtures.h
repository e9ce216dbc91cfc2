// A recording frame device and handler for the frame-tree tests: the device
// keeps every rectangle it is asked to redraw and the switches of its tick
// timer; the handler draws a filled box of its size and logs what reaches it.
#pragma once

#include <string>
#include <vector>

#include "controls/tqDrawFrames.h"

namespace framefix {

class TRecordingDevice : public TFrameDevice {
 public:
  TRecordingDevice(float Dpi = 96) : TFrameDevice(Dpi, Dpi) {}
  std::vector<TRect> Invalid;  // the non-empty ones
  int32_t PassRequests = 0;    // the empty ones
  std::vector<bool> TimerSwitches;
  TPoint ScreenOrigin{100, 200};

  void SetTickTimer(bool Enabled) override { TimerSwitches.push_back(Enabled); }
  TPoint FrameToScreen(TDrawFrame*) override { return ScreenOrigin; }
  void Invalidate(const TRect& R) override {
    if (tqDrawFrameUtils::IsRectEmpty(R))
      ++PassRequests;
    else
      Invalid.push_back(R);
  }
  TTextElement* CreateTextElement(const String&, int32_t, int32_t, const TFontParams&, int32_t) override {
    return nullptr;
  }
  void GetFontMetrics(TFontMetrics& M, const TFontParams&) override { M = TFontMetrics{}; }
};

class TBoxHandler : public TFrameHandler {
 public:
  TBoxHandler(std::string AName, int32_t W, int32_t H, std::vector<std::string>* ALog = nullptr)
      : Label(std::move(AName)), Width(W), Height(H), Log(ALog) {}
  std::string Label;
  int32_t Width, Height;
  std::vector<std::string>* Log;
  TFColorA Color = 0xFF000000u;
  int32_t Paints = 0;
  std::vector<bool> Shown;
  int32_t Ticks = 0;
  std::function<void(TBoxHandler*)> OnTick;
  std::function<void(TBoxHandler*, tqDrawFrameUtils::TMouseData&)> OnMouse;
  std::vector<std::pair<uint8_t, int32_t>> Mouse;  // kind, button
  std::vector<TPoint> MousePos;

  void GetDrawBounds(TRect& R) override { tqDrawFrameUtils::UnionRect(R, TRect{0, 0, Width, Height}); }
  void ShownChanged(bool S) override { Shown.push_back(S); }
  int32_t HitTest(tqDrawFrameUtils::TMouseData& M) override {
    return M.Pos.X >= 0 && M.Pos.Y >= 0 && M.Pos.X < Width && M.Pos.Y < Height ? 7 : 0;
  }
  void MouseEvent(tqDrawFrameUtils::TMouseData& M) override {
    Mouse.push_back({M.Kind, M.Button});
    MousePos.push_back(M.Pos);
    if (Log) Log->push_back(Label + " mouse " + std::to_string(M.Kind));
    if (OnMouse) OnMouse(this, M);
  }
  void MouseLeave(TDrawFrame*) override {
    if (Log) Log->push_back(Label + " leave");
  }
  void Paint(TDrawSurfaceEx* S) override {
    ++Paints;
    if (Log) Log->push_back(Label + " paint");
    S->FillRect(TRect{0, 0, Width, Height}, Color);
  }
  void Tick() override {
    ++Ticks;
    if (OnTick) OnTick(this);
  }
};

// Makes a handler bound to a new child frame at (X, Y); the frame belongs to
// the handler, the handler to the caller.
inline TRefPtr<TBoxHandler> AddBox(TDrawFrame* Parent, const std::string& Name, TRect R,
                                   std::vector<std::string>* Log = nullptr) {
  auto h = MakeRef<TBoxHandler>(Name, R.Width(), R.Height(), Log);
  TDrawFrame* f = Parent->InsertFrame(Parent->Count());
  f->SetPosition(R.Left, R.Top);
  h->SetFrame(f);
  return h;
}

}  // namespace framefix
