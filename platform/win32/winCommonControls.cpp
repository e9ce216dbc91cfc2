/*
 * Implements a text label, a plain panel and a picture panel on top of TWinControl, and registers
 * the "STATIC" window class that the label copies. A label's painting asks its parent for a
 * background colour, fills a pixel buffer with it, lets the installed StaticTextPainter draw into
 * the buffer and copies the result to the window. The picture panel keeps the loaded image and a
 * version fitted to the client area, which is made during painting and dropped when the size
 * changes or the picture is cleared.
 */
#include "platform/win32/winCommonControls.h"

#include <algorithm>
#include <utility>

#include "core/base/zqExceptions.h"
#include "imaging/drawing/SysBilinearDrawer.h"

namespace {

// The stand-in "STATIC" class: its text over what lies below it.
intptr_t StaticWndProc(HWND Window, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (Msg != HWM_PAINT) return DefWndProc(Window, Msg, WParam, LParam);
  HostPaintStruct ps;
  HostBeginPaint(Window, ps);
  HostRect r;
  HostGetClientRect(Window, r);
  const int32_t w = r.Right, h = r.Bottom;
  // The parent tells the colour below the text, as Win32's parents answer
  // WM_CTLCOLORSTATIC with a brush; else the dialog colour.
  const HWND parent = static_cast<HWND>(WndAPI()->GetWindowLongPtr(Window, HGWLP_HWNDPARENT));
  const intptr_t answer = parent ? WndAPI()->SendMessage(parent, WM_CTLCOLORSTATIC, 0, intptr_t(Window)) : 0;
  // The flag lies just above the 24 colour bits, so a parent can answer black, as 0x01000000, and
  // still be told apart from a parent that answers 0.
  const uint32_t below = (answer & kCtlColorSet) ? uint32_t(answer) & 0xFFFFFFu : GetSysColor(COLOR_BTNFACE);
  // Negative sizes are clamped first, as converting them to size_t would ask for an enormous
  // buffer.
  std::vector<uint32_t> pixels(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), below);
  String text;
  WndAPI()->GetWindowText(text, Window);
  const uintptr_t font = static_cast<uintptr_t>(WndAPI()->SendMessage(Window, WM_GETFONT, 0, 0));
  if (!text.empty() && StaticTextPainter()) StaticTextPainter()(pixels, w, h, text, font);
  if (w > 0 && h > 0)
    HostBlt(ps.DC, 0, 0, w, h, HostPixels{reinterpret_cast<const uint8_t*>(pixels.data()), w * 4, w, h, 32}, 0, 0);
  HostEndPaint(Window, ps);
  return 0;
}

}  // namespace

TStaticTextPainter& StaticTextPainter() {
  static TStaticTextPainter painter;
  return painter;
}

void InitCommonControls() {
  TWndClassRecord known;
  // The lookup makes repeated calls harmless, so each label can call this before it copies the
  // class.
  if (GetWinClassInfo(u"STATIC", known)) return;
  TWndClassRecord rec;
  rec.ClassName = u"STATIC";
  rec.Proc = &StaticWndProc;
  AddWinClassInfo(rec);
}

void FillDCRect(HostDC DC, const HostRect& Rect, uint32_t Rgb) {
  const int32_t w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  if (w <= 0 || h <= 0) return;
  // A single row of pixels is built and copied h times, so memory grows with the width only. Empty
  // or inverted rectangles have already returned, which lets PaintImage pass bands of no size.
  const std::vector<uint32_t> row(size_t(w), Rgb);
  for (int32_t y = 0; y < h; ++y)
    HostBlt(DC, Rect.Left, Rect.Top + y, w, 1, HostPixels{reinterpret_cast<const uint8_t*>(row.data()), 0, w, 1, 32},
            0, 0);
}

// ---- label ----

void TWinLabel::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  // Set after the base call, so these values replace what the base put into Width and Height and
  // add to its extended style.
  Params.ExStyle |= WS_EX_TRANSPARENT;
  Params.Width = 31;
  Params.Height = 13;
}

void TWinLabel::InitWindowClass(TWndClassRecord& WndClass) {
  InitCommonControls();
  if (!GetWinClassInfo(u"STATIC", WndClass)) throw TCommonException("the window class STATIC does not exist");
}

intptr_t TWinLabel::WndProc(TWndMessage& Message) {
  switch (Message.Message) {
    case HWM_ERASEBKGND:
      return 1;
    case HWM_LBUTTONUP: {
      // The casts keep the sign: with the mouse captured, a release left of the label gives
      // 0xFFFF, which must read as -1 and not 65535.
      const int32_t x = static_cast<int16_t>(Message.LParam & 0xFFFF);
      const int32_t y = static_cast<int16_t>((Message.LParam >> 16) & 0xFFFF);
      HostRect r;
      HostGetClientRect(Message.Window, r);
      // The capture and the client rectangle are read before the base handles the message, because
      // that handling may release the capture. A click needs both the capture and a release inside
      // the label.
      const bool captured = HostGetCapture() == Message.Window;
      const intptr_t result = TWinControl::WndProc(Message);
      if (captured && x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom && OnClick) {
        // Holds a reference so that the label outlives the call even if the handler lets go of it.
        TRefPtr<TWinLabel> keep = TRefPtr<TWinLabel>::Share(this);
        OnClick(this);
      }
      return result;
    }
    default:
      return TWinControl::WndProc(Message);
  }
}

// ---- panels ----

void TWinPanel::InitWindowClass(TWndClassRecord& WndClass) {
  WndClass = TWndClassRecord{};
  WndClass.Style = HCS_DBLCLKS;
  WndClass.Proc = &::DefWndProc;
  WndClass.Cursor = 0;  // the arrow
}

void TImagePanel::ClearImage() {
  const bool had = Image || Fitted;
  // The field is set to null before the object is freed, so it never points at a freed picture.
  TRefObject::Free(std::exchange(Image, nullptr));
  TRefObject::Free(std::exchange(Fitted, nullptr));
  if (had && Handle) HostInvalidateRect(Handle, nullptr, false);
}

bool TImagePanel::LoadImage(const String& FileName) {
  // The old picture goes before the new one is read, so a failed load leaves the panel empty, in
  // the dialog colour.
  ClearImage();
  Image = LoadImageFromFile(FileName);
  if (Image && Handle) HostInvalidateRect(Handle, nullptr, false);
  return Image != nullptr;
}

void TImagePanel::PaintImage(HWND Window) {
  HostPaintStruct ps;
  HostBeginPaint(Window, ps);
  HostRect client;
  HostGetClientRect(Window, client);
  const uint32_t face = GetSysColor(COLOR_BTNFACE);
  // Fitting is done once and the result kept for later paints, until HWM_SIZE or ClearImage drops
  // it.
  if (Image && !Fitted && !client.IsEmpty()) {
    const TFColor bg = MakeFColor(uint8_t(face >> 16), uint8_t(face >> 8), uint8_t(face));
    Fitted = RenderImageToSize(Image, client.Right, client.Bottom, bg, false, true);
  }
  if (Image && Fitted) {
    const int32_t fw = Fitted->Header.Width, fh = Fitted->AbsHeight;
    // Centred, with the bands around it in the dialog colour.
    const int32_t x = std::max(0, (client.Right - fw) / 2), y = std::max(0, (client.Bottom - fh) / 2);
    // The four bands and the picture do not overlap. A 100 by 100 picture in a 200 by 100 client
    // gets x = 50 and y = 0: bands of 50 left and right, none above or below.
    FillDCRect(ps.DC, HostRect{0, 0, client.Right, y}, face);
    FillDCRect(ps.DC, HostRect{0, y + fh, client.Right, client.Bottom}, face);
    FillDCRect(ps.DC, HostRect{0, y, x, y + fh}, face);
    FillDCRect(ps.DC, HostRect{x + fw, y, client.Right, y + fh}, face);
    Fitted->Draw(ps.DC, x, y, fw, fh, 0, 0);
  } else {
    FillDCRect(ps.DC, ps.PaintRect.IsEmpty() ? client : ps.PaintRect, face);
  }
  HostEndPaint(Window, ps);
}

intptr_t TImagePanel::WndProc(TWndMessage& Message) {
  switch (Message.Message) {
    case HWM_SIZE:
      // Refitted on the next paint, at the new size.
      TRefObject::Free(std::exchange(Fitted, nullptr));
      HostInvalidateRect(Message.Window, nullptr, false);
      return TWinPanel::WndProc(Message);
    case HWM_ERASEBKGND:
      // Reports the background as erased, since PaintImage covers the area itself.
      return 1;
    case HWM_PAINT:
      PaintImage(Message.Window);
      return 0;
    default:
      return TWinPanel::WndProc(Message);
  }
}

void TImagePanel::Cleanup() {
  TWinPanel::Cleanup();
  // Freed directly instead of through ClearImage, which would also ask for a repaint if Handle
  // were still set.
  TRefObject::Free(std::exchange(Image, nullptr));
  TRefObject::Free(std::exchange(Fitted, nullptr));
}
