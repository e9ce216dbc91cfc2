// Stand-in for the few Win32 user and GDI calls of the drawn forms: plain
// top-level windows, their update region and paint messages, copying pixel
// rows to a window (BitBlt of a DIB) and reading them back, and what the
// program asks of the screen (depth, green bits of a 16-bit visual, the
// display's colour profile).
//
// Two backends: Xlib on an X server (XPutImage, through MIT-SHM when the
// server offers it and shares memory with us), and a headless one that keeps
// each window's client pixels in memory, for tests and machines without a
// display. No backend is chosen until HostOpenX11Display or HostUseHeadless
// is called; HostCreateWindow then fails.
//
// Everything here runs on the user-interface thread; there are no locks.
// Windows are plain: the program draws the whole client area itself, the
// backgrounds are never erased by the server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A window handle; 0 is none. (The same alias as the Direct3D stand-in's.)
using HWND = std::uintptr_t;
// A device context: the client area of one window; 0 is none.
using HostDC = std::uintptr_t;

struct HostRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const HostRect&, const HostRect&) = default;
};

enum class HostDisplayKind { Unset, Headless, X11 };

// Opens the X display (empty name: $DISPLAY); false, with the headless
// backend left unchosen, when none opens. Closes a display opened before.
bool HostOpenX11Display(const std::string& Name);
void HostUseHeadless();
// Destroys every window and closes the display; no backend afterwards.
void HostCloseDisplay();
HostDisplayKind HostDisplay();
// The X backend copies through shared memory (MIT-SHM).
bool HostUsesSharedMemory();
// For tests: never use MIT-SHM even when the server has it (takes effect at
// the next HostOpenX11Display).
void HostDisableSharedMemory(bool Disable);

// Message numbers, as Win32 numbers them.
inline constexpr std::uint32_t HWM_DESTROY = 0x0002;
inline constexpr std::uint32_t HWM_MOVE = 0x0003;   // lParam: x | y << 16 of the client origin
inline constexpr std::uint32_t HWM_SIZE = 0x0005;   // lParam: width | height << 16
inline constexpr std::uint32_t HWM_PAINT = 0x000F;
inline constexpr std::uint32_t HWM_CLOSE = 0x0010;  // the user asked to close the window
inline constexpr std::uint32_t HWM_SHOWWINDOW = 0x0018;  // wParam: 1 shown, 0 hidden

// The window procedure. A procedure that leaves HWM_PAINT to
// HostDefWindowProc gets the update region validated without drawing.
using HostWndProc = std::function<std::intptr_t(HWND, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam)>;
std::intptr_t HostDefWindowProc(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);

// A hidden window with that client size (each side at least 1). 0 without a
// backend or when the server refuses.
HWND HostCreateWindow(const std::u16string& Caption, std::int32_t Width, std::int32_t Height, HostWndProc Proc);
// Sends HWM_DESTROY, then forgets the window.
bool HostDestroyWindow(HWND Window);
bool HostIsWindow(HWND Window);
void HostSetWindowProc(HWND Window, HostWndProc Proc);
// Calls the window procedure at once (0 for an unknown window).
std::intptr_t HostSendMessage(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
std::size_t HostWindowCount();
bool HostShowWindow(HWND Window, bool Show);
bool HostIsWindowVisible(HWND Window);
bool HostSetWindowText(HWND Window, const std::u16string& Caption);
bool HostGetClientRect(HWND Window, HostRect& Rect);
// A client point in screen coordinates (headless windows sit at the screen's
// origin); false for an unknown window.
bool HostClientToScreen(HWND Window, std::int32_t& X, std::int32_t& Y);
// Resizes the client area; HWM_SIZE follows (at once headless, when the
// server confirms on X).
bool HostSetClientSize(HWND Window, std::int32_t Width, std::int32_t Height);

// The update region is kept as its bounding rectangle, clipped to the client
// area. A nil Rect means the whole client area.
bool HostInvalidateRect(HWND Window, const HostRect* Rect, bool Erase);
bool HostValidateRect(HWND Window, const HostRect* Rect);
// False when the update region is empty.
bool HostGetUpdateRect(HWND Window, HostRect& Rect);
// Sends HWM_PAINT at once when the update region is not empty.
bool HostUpdateWindow(HWND Window);

struct HostPaintStruct {
  HostDC DC = 0;
  bool Erase = false;
  HostRect PaintRect;  // the update region when the paint began
};
// Takes the update region into Paint and empties it.
HostDC HostBeginPaint(HWND Window, HostPaintStruct& Paint);
bool HostEndPaint(HWND Window, const HostPaintStruct& Paint);
HostDC HostGetDC(HWND Window);
bool HostReleaseDC(HWND Window, HostDC DC);
HWND HostWindowFromDC(HostDC DC);

// Rows of 24-bit (blue, green, red) or 32-bit (blue, green, red, unused)
// pixels: row y starts at Bits + y * Stride (Stride may be negative).
struct HostPixels {
  const std::uint8_t* Bits = nullptr;
  std::intptr_t Stride = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t BitCount = 24;
};
// BitBlt (SRCCOPY) of W x H pixels from (SrcX, SrcY) of Source to (X, Y) of
// the client area, cut to both. False for a bad DC or bit count; true when
// nothing is left after cutting.
bool HostBlt(HostDC DC, std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H, const HostPixels& Source,
             std::int32_t SrcX, std::int32_t SrcY);
// The client pixels of (X, Y, W, H) as blue | green << 8 | red << 16; parts
// outside the client area read as 0. False for a bad DC, a window the server
// cannot read (not shown) or an empty size.
bool HostReadPixels(HostDC DC, std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H,
                    std::vector<std::uint32_t>& Pixels);

// Handles what the server sent (exposures, size and position changes, close
// requests), waiting up to TimeoutMs for the first event when none is
// pending, then sends HWM_PAINT to every window whose update region is not
// empty. Returns the number of messages sent.
int HostProcessMessages(int TimeoutMs);

// The screen: bits per pixel as GDI reports them (32 for a 24-bit visual),
// the number of green bits of the visual, the bytes of a property of the
// root window (false when absent or without a display; headless has none).
std::int32_t HostScreenBitsPerPixel();
std::int32_t HostScreenGreenBits();
bool HostGetRootWindowProperty(const std::string& Name, std::vector<std::uint8_t>& Data);
