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
// The window system's side of the message loop: a window table (handles,
// classes, procedures, styles, owner, text, rectangles, visibility), and per
// thread that owns windows one message queue with posted messages, the quit
// flag and timers. A window may exist as a record only, without a native
// window (the application's hidden window is one): windows made by
// HostCreateWindowEx get their native part when first shown, and only when a
// backend is chosen.
//
// Threads: posting (HostPostMessage, HostPostThreadMessage), registering
// names and the key state are thread-safe. Everything else runs on the
// thread that owns the window (the user-interface thread); a send from
// another thread is refused. Windows are plain: the program draws the whole
// client area itself, the backgrounds are never erased by the server.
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
// The choice of the roles with windows: headless when DISPLAY is unset or
// REELTUNE_DISPLAY is "headless", else the X display (headless when it does
// not open).
HostDisplayKind HostChooseDisplay();
// Destroys every window that has a native part and closes the display; no
// backend afterwards. Records without a native window stay.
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
inline constexpr std::uint32_t HWM_NULL = 0x0000;
inline constexpr std::uint32_t HWM_QUIT = 0x0012;        // wParam: the exit code
inline constexpr std::uint32_t HWM_CANCELMODE = 0x001F;
inline constexpr std::uint32_t HWM_TIMER = 0x0113;       // wParam: the timer's id
inline constexpr std::uint32_t HWM_ACTIVATE = 0x0006;   // wParam: 0 inactive, 1 active; lParam: the other window
inline constexpr std::uint32_t HWM_SETTEXT = 0x000C;
inline constexpr std::uint32_t HWM_ERASEBKGND = 0x0014;
inline constexpr std::uint32_t HWM_SETCURSOR = 0x0020;     // lParam: hit test | message << 16
inline constexpr std::uint32_t HWM_MOUSEACTIVATE = 0x0021;
inline constexpr std::uint32_t HWM_WINDOWPOSCHANGED = 0x0047;
inline constexpr std::uint32_t HWM_NCHITTEST = 0x0084;
// The menu band (HostSetMenuBand) wants painting: through HostGetWindowDC.
inline constexpr std::uint32_t HWM_NCPAINT = 0x0085;
// Pointer input on the menu band: wParam HHTMENU, lParam the screen point.
inline constexpr std::uint32_t HWM_NCMOUSEMOVE = 0x00A0;
inline constexpr std::uint32_t HWM_NCLBUTTONDOWN = 0x00A1;
inline constexpr std::uint32_t HWM_NCLBUTTONUP = 0x00A2;
inline constexpr std::uint32_t HWM_NCRBUTTONDOWN = 0x00A4;
inline constexpr std::uint32_t HHTMENU = 5;
inline constexpr std::uint32_t HWM_KEYDOWN = 0x0100;      // wParam: virtual key; lParam: repeat | scan << 16 | bits 29-31
inline constexpr std::uint32_t HWM_KEYUP = 0x0101;
inline constexpr std::uint32_t HWM_CHAR = 0x0102;         // wParam: one UTF-16 unit
inline constexpr std::uint32_t HWM_SYSKEYDOWN = 0x0104;   // keys while Alt is held, and F10
inline constexpr std::uint32_t HWM_SYSKEYUP = 0x0105;
inline constexpr std::uint32_t HWM_SYSCHAR = 0x0106;
inline constexpr std::uint32_t HWM_SYSCOMMAND = 0x0112;
inline constexpr std::uint32_t HWM_MOUSEFIRST = 0x0200;
inline constexpr std::uint32_t HWM_MOUSEMOVE = 0x0200;    // wParam: MK_ flags; lParam: client x | y << 16
inline constexpr std::uint32_t HWM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t HWM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t HWM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t HWM_RBUTTONDOWN = 0x0204;
inline constexpr std::uint32_t HWM_MBUTTONDOWN = 0x0207;
inline constexpr std::uint32_t HWM_MOUSEHWHEEL = 0x020E;
inline constexpr std::uint32_t HWM_CAPTURECHANGED = 0x0215;
// Key flags of the mouse messages.
inline constexpr std::uint32_t HMK_LBUTTON = 0x01, HMK_RBUTTON = 0x02, HMK_SHIFT = 0x04, HMK_CONTROL = 0x08,
                               HMK_MBUTTON = 0x10;
// The class style that asks for double clicks.
inline constexpr std::uint32_t HCS_DBLCLKS = 0x0008;
inline constexpr std::uint32_t HWM_MOUSEWHEEL = 0x020A;  // wParam: keys | delta << 16; lParam: screen x | y << 16
inline constexpr std::uint32_t HWM_MOUSELAST = 0x020D;
inline constexpr std::uint32_t HWM_CLIPBOARDUPDATE = 0x031D;
inline constexpr std::uint32_t HWM_USER = 0x0400;
// Registered names (window messages and classes) are numbered from here.
inline constexpr std::uint32_t HostFirstRegisteredName = 0xC000;

// The window procedure. A procedure that leaves HWM_PAINT to
// HostDefWindowProc gets the update region validated without drawing.
using HostWndProc = std::function<std::intptr_t(HWND, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam)>;
std::intptr_t HostDefWindowProc(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
// A procedure as a plain function, and the value that stands for a window's
// procedure in HostGetWindowLongPtr (HGWLP_WNDPROC): the function's address
// for a plain function, a value of the table for one set as a
// HostWndProc. HostCallWindowProc calls the procedure a value stands for.
using HostWndProcPtr = std::intptr_t (*)(HWND, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
std::intptr_t HostProcValue(HostWndProcPtr Proc);
std::intptr_t HostCallWindowProc(std::intptr_t Proc, HWND Window, std::uint32_t Msg, std::uintptr_t WParam,
                                 std::intptr_t LParam);

// A hidden window with that client size (each side at least 1). 0 without a
// backend or when the server refuses.
HWND HostCreateWindow(const std::u16string& Caption, std::int32_t Width, std::int32_t Height, HostWndProc Proc);
// ---- Classes and windows made through the window API ----

struct HostWndClass {
  std::u16string Name;
  std::uint32_t Style = 0;
  HostWndProcPtr Proc = nullptr;
  std::int32_t Cursor = 0;
};
// The class's atom (a registered name); 0 when the name is empty or taken.
std::uint32_t HostRegisterClass(const HostWndClass& Class);
// False for an unknown class or one that windows still use.
bool HostUnregisterClass(const std::u16string& Name);

inline constexpr std::uint32_t HWS_CHILD = 0x40000000;
inline constexpr std::uint32_t HWS_VISIBLE = 0x10000000;

struct HostCreateParams {
  std::u16string ClassName;
  std::u16string Caption;
  std::uint32_t Style = 0;
  std::uint32_t ExStyle = 0;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  HWND Parent = 0;
};
// A window of a registered class, owned by the calling thread; it gets its
// native part when it is first shown. 0 (HostGetLastError says why) for an
// unknown class.
//
// With HWS_CHILD and a parent it is a child window placed in the parent's
// client coordinates: on X a child X window; headless it has no pixels of
// its own and paints into its top-level window's pixels at its rectangle
// (cut to the parent), painted again after the parent whenever the parent
// is invalidated over it. Children are destroyed with their parent.
HWND HostCreateWindowEx(const HostCreateParams& Params);

// The values of a window's record.
inline constexpr int HGWLP_WNDPROC = -4;
inline constexpr int HGWLP_HWNDPARENT = -8;
inline constexpr int HGWLP_ID = -12;
inline constexpr int HGWL_STYLE = -16;
inline constexpr int HGWL_EXSTYLE = -20;
inline constexpr int HGWLP_USERDATA = -21;
// 0 for an unknown window or index. Setting answers the old value; setting
// the procedure takes a value of HostProcValue or one read before.
std::intptr_t HostGetWindowLongPtr(HWND Window, int Index);
std::intptr_t HostSetWindowLongPtr(HWND Window, int Index, std::intptr_t Value);
bool HostGetWindowText(HWND Window, std::u16string& Caption);
// The window's rectangle in screen coordinates (headless: its position and
// client size).
bool HostGetWindowRect(HWND Window, HostRect& Rect);
// Moves and sizes a window (headless windows keep it in their record).
bool HostSetWindowPos(HWND Window, std::int32_t X, std::int32_t Y, std::int32_t Width, std::int32_t Height);
// The show command last written (1 normal, 2 and 6 and 7 minimized, 3
// maximized, 0 hidden): read and written without showing.
std::uint32_t HostGetShowCommand(HWND Window);
bool HostSetShowCommand(HWND Window, std::uint32_t Command);
// The visible window of this process on top at a screen point that takes
// the pointer (click-through windows are passed over); 0 for none.
HWND HostWindowFromPoint(std::int32_t X, std::int32_t Y);
// The thread that owns the window; 0 for an unknown one.
std::uint32_t HostGetWindowThreadId(HWND Window);
std::uint32_t HostCurrentThreadId();

// The menu band: Height rows at the top of a top-level window above its
// client area, as a Win32 menu bar takes them. The window keeps its size;
// the client area shrinks (HWM_SIZE follows), client coordinates, client
// device contexts and HostClientToScreen start below the band. The band is
// painted on HWM_NCPAINT through HostGetWindowDC, and pointer input on it
// arrives as the HWM_NC... messages. 0 removes it.
bool HostSetMenuBand(HWND Window, std::int32_t Height);
std::int32_t HostGetMenuBand(HWND Window);
// A device context of the whole window, menu band included.
HostDC HostGetWindowDC(HWND Window);

// The pointer and keyboard grab of a popup (on X XGrabPointer and
// XGrabKeyboard): all input goes to the window, in its client coordinates,
// also what is injected into another window. Destroying the window ends it.
bool HostGrabInput(HWND Window);
void HostUngrabInput();
HWND HostGetGrab();

// The mouse capture (one window of the process).
HWND HostSetCapture(HWND Window);
HWND HostGetCapture();
bool HostReleaseCapture();

// ---- Input ----
//
// One input event of the pointer or the keyboard, in the server's terms: X
// events and tests' injected events both go through HostInjectInput, which
// turns them into window messages posted to the window's queue: buttons 1-3
// as button messages with MK_ flags (a second press of the same button within
// 500 ms and 4 pixels is a double click, for classes with HCS_DBLCLKS),
// buttons 4-7 as wheel messages of +-120, keys as key messages with a
// Win32-shaped lParam followed by one character message per UTF-16 unit of
// Text. Input to a disabled window is dropped.
enum class HostInputKind { Motion, ButtonDown, ButtonUp, KeyDown, KeyUp };
struct HostInput {
  HostInputKind Kind = HostInputKind::Motion;
  std::int32_t X = 0;  // client coordinates
  std::int32_t Y = 0;
  std::uint32_t Button = 0;  // 1 left, 2 middle, 3 right, 4-7 wheel
  std::uint32_t Time = 0;    // milliseconds; 0: now
  std::uint32_t VirtualKey = 0;
  std::uint32_t ScanCode = 0;
  std::u16string Text;  // what the key types
};
bool HostInjectInput(HWND Window, const HostInput& Input);
// The virtual key of an X keysym (0 for none).
std::uint32_t HostVirtualKeyOfKeysym(std::uint32_t Keysym);
// Input to a disabled window is dropped.
bool HostEnableWindow(HWND Window, bool Enable);
bool HostIsWindowEnabled(HWND Window);
// The active window of the process (it has the keyboard). Activating sends
// HWM_ACTIVATE to the window that loses it and to the one that gets it at
// once, with or without a window manager, and asks the server for the focus.
HWND HostSetActiveWindow(HWND Window);
HWND HostGetActiveWindow();
// The cursor position in screen coordinates (headless: the last injected
// pointer position).
bool HostGetCursorPos(std::int32_t& X, std::int32_t& Y);

// ---- Frames ----
//
// What a window manager is told about a top-level window (EWMH and ICCCM
// hints on X); headless the record only.
struct HostFrame {
  bool Decorated = true;     // a title bar and border
  bool Resizable = true;     // false: the size hints fix the size
  bool Tool = false;         // a utility window
  bool Popup = false;        // override-redirect, never managed
  bool SkipTaskbar = false;
  bool KeepAbove = false;
  bool Maximized = false;
  bool Minimized = false;
  bool FullScreen = false;
  HWND TransientFor = 0;     // the owner
  std::int32_t MinWidth = 0;
  std::int32_t MinHeight = 0;
  friend bool operator==(const HostFrame&, const HostFrame&) = default;
};
bool HostSetWindowFrame(HWND Window, const HostFrame& Frame);
bool HostGetWindowFrame(HWND Window, HostFrame& Frame);
// A text property of the window (on X a UTF8_STRING property); an empty value
// removes it.
bool HostSetWindowProperty(HWND Window, const std::string& Name, const std::string& Value);
std::string HostGetWindowProperty(HWND Window, const std::string& Name);
// Clicks pass through the window to what lies below (on X an empty input
// shape); headless the record only.
bool HostSetClickThrough(HWND Window, bool On);
bool HostGetClickThrough(HWND Window);
// Whether a compositing manager runs (owns _NET_WM_CM_S0 of the screen), so
// that windows can be translucent; headless never.
bool HostCompositorRunning();
// A layered window shows the pixels put into it last, alpha and all, as a
// whole, as Win32's layered windows do: it is never painted (invalidating
// it does nothing), and parts the server loses are put back from those
// pixels. While a compositing manager runs, its X window has a 32-bit ARGB
// visual (with its own colormap), made anew when the compositor came or went
// since it was made, so that the desktop shows through where its pixels,
// premultiplied, are translucent; without one the window keeps the screen's
// visual and stays opaque. Headless only the record changes. A hidden window
// that becomes layered is made at once (not shown), so that the pixels put
// into it before it is first shown are kept.
bool HostSetWindowLayered(HWND Window, bool On);
bool HostIsWindowLayered(HWND Window);
// The depth of the window's pixels as the server holds them (32 for an ARGB
// visual, else the screen's); headless 24. 0 without a native window.
std::int32_t HostGetWindowDepth(HWND Window);
// The window's outline: only the pixels whose alpha (the top byte of Argb,
// Width x Height rows) is above 127 are part of it; an empty Argb makes the
// window whole again. On X the bounding shape; headless the record only.
bool HostSetWindowAlphaShape(HWND Window, const std::vector<std::uint32_t>& Argb, std::int32_t Width,
                             std::int32_t Height);
// The outline as rows of runs; empty for a whole window.
std::vector<HostRect> HostGetWindowShape(HWND Window);
// An ARGB icon for the window manager (_NET_WM_ICON); rows of 32-bit pixels.
bool HostSetWindowIcon(HWND Window, const std::vector<std::uint32_t>& Argb, std::int32_t Width, std::int32_t Height);
// The icon the window carries (on X the property the server holds); false
// for none.
bool HostGetWindowIcon(HWND Window, std::vector<std::uint32_t>& Argb, std::int32_t& Width, std::int32_t& Height);

// ---- Cursors ----
//
// 0 is no cursor (the window's parent's, the arrow). Named cursors are
// Xcursor theme names; where the theme has none the core font's cursor of
// the same look stands in ("default", "ew-resize", "ns-resize", "text",
// "pointer", "crosshair", "nesw-resize", "nwse-resize", "move", "wait"; the
// arrow for other names).
using HostCursor = std::uintptr_t;
HostCursor HostLoadNamedCursor(const std::string& Name);
HostCursor HostCreateBlankCursor();
// From 32-bit ARGB rows and a hot spot.
HostCursor HostCreatePixelCursor(const std::vector<std::uint32_t>& Argb, std::int32_t Width, std::int32_t Height,
                                 std::int32_t HotX, std::int32_t HotY);
void HostDestroyCursor(HostCursor Cursor);
bool HostSetWindowCursor(HWND Window, HostCursor Cursor);
HostCursor HostGetWindowCursor(HWND Window);
// What a pixel cursor was made of (the hot spot kept inside it); false for
// other cursors.
struct HostCursorImage {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t HotX = 0;
  std::int32_t HotY = 0;
  std::vector<std::uint32_t> Argb;
};
bool HostGetCursorImage(HostCursor Cursor, HostCursorImage& Image);
// The name a cursor was loaded by ("" for a blank one, "bitmap" for pixels).
std::string HostCursorName(HostCursor Cursor);

// ---- Text input ----
//
// Appends the UTF-16 of UTF-8 text as the input method delivers it; broken
// sequences, overlong forms, surrogates and code points past U+10FFFF are
// dropped, a sequence cut off at the end too.
void HostAppendUtf8AsUtf16(const char* Text, int Length, std::u16string& Out);
//
// The composition spot of the window's input context, in client
// coordinates; placed when the input method offers on-the-spot placement.
bool HostSetCompositionSpot(HWND Window, std::int32_t X, std::int32_t Y);
bool HostGetCompositionSpot(HWND Window, std::int32_t& X, std::int32_t& Y);

// ---- Screens ----

struct HostMonitor {
  HostRect Bounds;
  HostRect WorkArea;
  bool Primary = false;
};
// Headless answers: the monitors (the first is primary unless another says
// so), the DPI and the refresh rate. Tests set them; nothing set: one 1920 x
// 1080 monitor at 96 DPI and 60 Hz.
struct HostScreenConfig {
  std::vector<HostMonitor> Monitors;
  std::int32_t Dpi = 96;
  std::int32_t RefreshRate = 60;
  std::int32_t Depth = 32;
};
void HostSetHeadlessScreens(const HostScreenConfig& Config);
// X: the RandR monitors (the screen when RandR has none), work areas from
// _NET_WORKAREA (the monitor otherwise).
std::vector<HostMonitor> HostGetMonitors();
// REELTUNE_DPI when set, else the server's Xft.dpi resource, else 96.
std::int32_t HostGetDpi();
// The primary monitor's mode refresh rate; 60 when unknown.
std::int32_t HostGetRefreshRate();
// A screen rectangle as blue | green << 8 | red << 16 (outside: 0); false
// without a display.
bool HostCaptureScreen(const HostRect& Rect, std::vector<std::uint32_t>& Pixels);
// Suspends the screen saver (and so the display's power saving) while on.
bool HostSetKeepAwake(bool On);

// ---- Desktop switches ----
//
// Called on the user-interface thread when the screen saver or locker turns
// on or off (X: screen-saver notify events).
void HostSetDesktopSwitchHandler(std::function<void(bool On)> Handler);
// Headless (and tests): a switch as if the server had reported one.
void HostInjectDesktopSwitch(bool On);



// The key state as GetKeyState answers it: negative while the key is down.
// The input of the backend sets it; tests may too.
std::int16_t HostGetKeyState(std::uint32_t Key);
void HostSetKeyState(std::uint32_t Key, bool Down);

// A process-wide number for a name (window messages, classes), the same for
// every call with the same name, ignoring ASCII case; 0 for an empty name or
// when the table is full.
std::uint32_t HostRegisterName(const std::u16string& Name);

// The calling thread's last error of these calls (Win32 codes: 1400 bad
// window handle, 1407 unknown class, 1410 class exists, 1412 class has
// windows, 1444 bad thread id).
std::uint32_t HostGetLastError();

// Clipboard listeners get HWM_CLIPBOARDUPDATE posted when the clipboard
// changes (HostClipboardChanged, called by the clipboard's backend).
bool HostAddClipboardFormatListener(HWND Window);
bool HostRemoveClipboardFormatListener(HWND Window);
void HostClipboardChanged();

// ---- Message queues ----

struct HostMsg {
  HWND Window = 0;
  std::uint32_t Message = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::uint32_t Time = 0;  // milliseconds of the monotonic clock
  std::int32_t X = 0;      // the cursor when the message was taken
  std::int32_t Y = 0;
};

// Posts to the window's thread (Window 0: the calling thread's queue, as a
// thread message). False for an unknown window. Any thread.
bool HostPostMessage(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
// False when the thread has no queue (it never made a window nor asked for a
// message). Any thread.
bool HostPostThreadMessage(std::uint32_t ThreadId, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
// The calling thread's queue answers HWM_QUIT once the posted messages
// before it are gone.
void HostPostQuitMessage(int ExitCode);
// Takes the next message of the calling thread for the window (0: any
// window and the thread's own messages) in the range (0, 0: all; HWM_QUIT
// passes every range): posted messages in order, then the quit flag, then
// the backend's input, then paint for windows with an update region, then
// due timers. Sleeps until one comes. 1 for a message, 0 for HWM_QUIT, -1
// for an unknown window.
int HostGetMessage(HostMsg& Msg, HWND Window, std::uint32_t Min, std::uint32_t Max);
// For benchmarks: from now on the calling thread tells the observer every
// turn it takes between two looks at its message queue (each take of a
// message, kept or not, and each start of a wait for one), with the turn's
// start on the monotonic clock and its length, in nanoseconds; the time asleep
// waiting is no part of a turn. So a turn is how long messages could not be
// taken, whichever loop takes them (nested loops, animation loops and the
// window system's input handled on the way included). Nil stops it.
using HostTurnObserver = void (*)(void* Context, std::int64_t StartNs, std::int64_t Ns);
void HostWatchTurns(HostTurnObserver Observer, void* Context);
// Sleeps until a message may be taken by the calling thread (a post, the
// backend's input, a due timer; at once when one already waits) or until
// TimeoutMs passed, whichever comes first; takes nothing. For loops that
// pace themselves without keeping the thread's messages waiting. True when
// a message waits on return (false too after a wake-up that brought none
// for this thread). The sleep is no part of a turn.
bool HostWaitMessage(int TimeoutMs);
// The same without waiting; with Remove the message is taken out of the
// queue. False when none waits.
bool HostPeekMessage(HostMsg& Msg, HWND Window, std::uint32_t Min, std::uint32_t Max, bool Remove);
// Turns nothing into characters yet (the backends deliver no key input):
// false.
bool HostTranslateMessage(const HostMsg& Msg);
// Calls the window procedure of the message's window; 0 for a thread
// message.
std::intptr_t HostDispatchMessage(const HostMsg& Msg);
// Sends on the owning thread; posts from any other one. False for an
// unknown window.
bool HostSendNotifyMessage(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);
// Timers of the window (0: the calling thread's own, with a fresh id when Id
// is 0): HWM_TIMER with the id every Ms milliseconds. The result is the id,
// 0 on failure.
std::uintptr_t HostSetTimer(HWND Window, std::uintptr_t Id, std::uint32_t Ms);
bool HostKillTimer(HWND Window, std::uintptr_t Id);

// A modal text box. Nobody answers one here: the text goes to standard error
// and the result is 1 (OK).
int HostMessageBox(HWND Window, const std::u16string& Text, const std::u16string& Caption, std::uint32_t Flags);

// Sends HWM_DESTROY, then forgets the window.
bool HostDestroyWindow(HWND Window);
bool HostIsWindow(HWND Window);
void HostSetWindowProc(HWND Window, HostWndProc Proc);
// Calls the window procedure at once (0 for an unknown window, and for a
// window of another thread).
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
  bool RedFirst = false;  // 32-bit rows of red, green, blue, unused
};
// BitBlt (SRCCOPY) of W x H pixels from (SrcX, SrcY) of Source to (X, Y) of
// the client area, cut to both. False for a bad DC or bit count; true when
// nothing is left after cutting.
bool HostBlt(HostDC DC, std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H, const HostPixels& Source,
             std::int32_t SrcX, std::int32_t SrcY);
// Count pixels of blue, green, red bytes as the words blue | green << 8 |
// red << 16 | Alpha (SSSE3 where the processor has it).
void HostRow24To32(const std::uint8_t* Source, std::uint32_t* Out, std::int32_t Count, std::uint32_t Alpha);
// The client pixels of (X, Y, W, H) as blue | green << 8 | red << 16, with
// alpha << 24 for a window of a 32-bit ARGB visual; parts outside the client
// area read as 0. False for a bad DC, a window the server
// cannot read (not shown) or an empty size.
bool HostReadPixels(HostDC DC, std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H,
                    std::vector<std::uint32_t>& Pixels);

// Handles what the server sent (exposures, size and position changes, close
// requests), waiting up to TimeoutMs for the first event when none is
// pending, then sends HWM_PAINT to every window whose update region is not
// empty. Returns the number of messages sent.
int HostProcessMessages(int TimeoutMs);

// The DPI a REELTUNE_DPI value asks for (decimal 24..960), and the Xft.dpi of
// a resource-manager string (rounded, 24..960); 0 for none or a bad value.
std::int32_t HostParseDpiOverride(const char* Text);
// The DPI the REELTUNE_DPI variable asks for now; 0 when unset or bad. The
// windows and the text services both put it first, so that text scales with
// the controls it sits in.
std::int32_t HostDpiOverride();
std::int32_t HostDpiFromResources(const char* Resources);
// The screen: bits per pixel as GDI reports them (32 for a 24-bit visual),
// the number of green bits of the visual, the bytes of a property of the
// root window (false when absent or without a display; headless has none).
std::int32_t HostScreenBitsPerPixel();
std::int32_t HostScreenGreenBits();
bool HostGetRootWindowProperty(const std::string& Name, std::vector<std::uint8_t>& Data);

// ---- Presenting ----
//
// Copies a frame of 32-bit blue, green, red, x rows to the window's client
// area. From the window's thread at once; from another thread the frame is
// copied and shown when the window's thread next takes a message.
bool HostPresentFrame(HWND Window, const HostPixels& Frame);
