/*
 * Answers questions about the display from the host window system through a single TScreen object.
 * Refresh takes a snapshot of the monitors, and the search for the monitor of a rectangle works on
 * that snapshot. Monitor rectangles, the primary screen's size and its work area are asked from
 * the host afresh on each call, so they can differ from the snapshot until the next Refresh.
 * Nothing here is locked.
 */
#include "platform/zqScreen.h"

#include <climits>
#include <utility>

#include "imaging/FastDIB.h"

namespace {
TScreen* Instance = nullptr;

TRect ToRect(const HostRect& R) { return TRect{R.Left, R.Top, R.Right, R.Bottom}; }

int64_t OverlapArea(const TRect& A, const TRect& B) {
  // Widened to 64 bits before subtracting, so extreme coordinates cannot overflow. Rectangles that
  // are apart give a negative width or height and count as 0.
  const int64_t w = int64_t(std::min(A.Right, B.Right)) - std::max(A.Left, B.Left);
  const int64_t h = int64_t(std::min(A.Bottom, B.Bottom)) - std::max(A.Top, B.Top);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

TRect GetMonitorBoundsRect(const zqScreen::TMonitor* Monitor) {
  // Left and Top lie beyond Right and Bottom, so an overlap with it comes out negative.
  if (!Monitor) return TRect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  return Monitor->GetBoundsRect();
}

namespace zqScreen {

TRect TMonitor::GetBoundsRect() const {
  const auto monitors = HostGetMonitors();
  // Handle is a position in the current list; when monitors have gone since the snapshot it can
  // lie past the end, which gives an empty rectangle.
  if (Handle < 0 || size_t(Handle) >= monitors.size()) return TRect{};
  return ToRect(monitors[size_t(Handle)].Bounds);
}

TRect TMonitor::GetWorkArea() const {
  const auto monitors = HostGetMonitors();
  if (Handle < 0 || size_t(Handle) >= monitors.size()) return TRect{};
  return ToRect(monitors[size_t(Handle)].WorkArea);
}

}  // namespace zqScreen

TScreen::TScreen() { Refresh(); }

void TScreen::Cleanup() {
  for (zqScreen::TMonitor* m : std::exchange(Monitors, {})) delete m;
  TRefObject::Cleanup();
}

void TScreen::Refresh() {
  // Deletes the old monitor objects, so pointers from an earlier GetMonitor or MonitorFromRect are
  // invalid after this.
  for (zqScreen::TMonitor* m : std::exchange(Monitors, {})) delete m;
  Infos_ = HostGetMonitors();
  // Monitors and Infos_ keep the same order and length, so an index found in one fits the other.
  for (size_t i = 0; i < Infos_.size(); ++i)
    Monitors.push_back(new zqScreen::TMonitor(int32_t(i), int32_t(i)));
}

zqScreen::TMonitor* TScreen::GetMonitor(int32_t Index) const {
  return Index >= 0 && Index < GetMonitorCount() ? Monitors[size_t(Index)] : nullptr;
}

int32_t TScreen::FindMonitorIndex(const TRect& Rect) const {
  if (Rect.IsEmpty()) return -1;
  int32_t best = -1;
  int64_t bestArea = 0;
  for (size_t i = 0; i < Infos_.size(); ++i) {
    const int64_t a = OverlapArea(Rect, ToRect(Infos_[i].Bounds));
    // Strictly greater keeps the first of equals and leaves -1 without overlap. For x from 1800 to
    // 2100 and a height of 100, monitors meeting at 1920 score 12000 and 18000, so the second
    // wins.
    if (a > bestArea) bestArea = a, best = int32_t(i);
  }
  return best;
}

// An index of -1 becomes null in GetMonitor.
zqScreen::TMonitor* TScreen::MonitorFromRect(const TRect& Rect) const { return GetMonitor(FindMonitorIndex(Rect)); }

TSize TScreen::GetScreenSize() const {
  for (const HostMonitor& m : HostGetMonitors())
    if (m.Primary) return TSize{m.Bounds.Right - m.Bounds.Left, m.Bounds.Bottom - m.Bounds.Top};
  return TSize{};
}

TRect TScreen::GetWorkArea() const {
  for (const HostMonitor& m : HostGetMonitors())
    if (m.Primary) return ToRect(m.WorkArea);
  return TRect{};
}

TPoint TScreen::GetCursorPos() const {
  int32_t x = 0, y = 0;
  HostGetCursorPos(x, y);
  return TPoint{x, y};
}

int32_t TScreen::GetRefreshRate() const { return HostGetRefreshRate(); }

int32_t TScreen::GetColorDepth() const { return HostScreenBitsPerPixel(); }

TPoint TScreen::GetPixelsPerInch() {
  // Zero means not read yet; a value once read is kept, also across Refresh.
  if (PixelsPerInch.X == 0) {
    const int32_t dpi = HostGetDpi();
    PixelsPerInch = TPoint{dpi, dpi};
  }
  return PixelsPerInch;
}

void TScreen::SetKeepAwake(bool Value) {
  if (Value == KeepAwake) return;
  // Counted before the call, so failed attempts count too. After a failure KeepAwake is unchanged,
  // and the same request goes to the host again next time.
  ++KeepAwakeCalls;
  if (HostSetKeepAwake(Value)) KeepAwake = Value;
}

TSysBitmap* TScreen::CaptureScreen(const TRect& Rect) {
  if (Rect.IsEmpty()) return nullptr;
  std::vector<uint32_t> pixels;
  if (!HostCaptureScreen(HostRect{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom}, pixels)) return nullptr;
  TDibBitmap* bmp = NewDibBitmap(Rect.Width(), Rect.Height(), 24);
  if (!bmp) return nullptr;
  for (int32_t y = 0; y < Rect.Height(); ++y) {
    TFColor* row = bmp->Row24(y);
    // The captured rows follow each other without padding, Rect.Width() pixels each.
    const uint32_t* src = pixels.data() + size_t(y) * size_t(Rect.Width());
    for (int32_t x = 0; x < Rect.Width(); ++x)
      row[x] = TFColor{uint8_t(src[x]), uint8_t(src[x] >> 8), uint8_t(src[x] >> 16)};
  }
  return bmp;
}

TScreen* GetScreen() {
  if (!Instance) Instance = new TScreen;
  return Instance;
}

// Instance is cleared before the object is freed, so it does not point to an object that is being
// torn down.
void DoneScreenUnit() { TRefObject::Free(std::exchange(Instance, nullptr)); }
