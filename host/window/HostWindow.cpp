/*
 * Emulates a Win32-style window and message system on Xlib, with a headless backend that keeps
 * top-level windows as pixel buffers. One HostState record holds windows, procedures, cursors and
 * input state; a handle is looked up in it again after each call that may destroy the window. X
 * events pass through HandleXEvent: input is posted as messages by HostInjectInput, exposures grow
 * an update rectangle, and Take hands a thread its posted messages, then quit, paint and timers.
 * Pixels travel from HostBlt through ResolveDC to the window's image or buffer. A display must be
 * opened or headless chosen before windows become native. Other threads reach windows through the
 * locked queue table.
 */
#include "host/window/HostWindow.h"

#include "host/window/HostX11.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xresource.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <immintrin.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <bit>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

// One window as the program sees it, kept whether or not an X window exists yet. What the program
// sets early (frame, shape, icon, properties, cursor) stays here so MakeNative can apply it when
// it creates a top-level X window, and again when RemakeX replaces one. The record owns its X
// window, graphics context, image, input context and colormap; DestroyRec gives them back. Width
// and Height are kept at 1 or more, since X refuses a window without area.
struct WindowRec {
  HWND Handle = 0;
  std::u16string ClassName;
  // Key into HostState::Procs, not a pointer to call directly. Zero, or a key that has no entry,
  // makes CallProc use HostDefWindowProc.
  std::intptr_t ProcValue = 0;
  // Procedure values this window brought into the table (freed with it).
  std::vector<std::intptr_t> OwnProcs;
  // Kept without HWS_VISIBLE: visibility lives in Visible alone, and HostGetWindowLongPtr adds the
  // bit back when the style is read. Two copies of that bit could otherwise disagree.
  std::uint32_t Style = 0;
  std::uint32_t ExStyle = 0;
  HWND Parent = 0;
  std::intptr_t Id = 0;
  std::intptr_t UserData = 0;
  std::uint32_t ThreadId = 0;
  // Zero while hidden; the first show turns a zero into 1, while a value set before the show
  // through HostSetShowCommand is kept.
  std::uint32_t ShowCmd = 0;
  // Has an X window (or, headless, a pixel buffer).
  bool Native = false;
  std::u16string Caption;
  std::int32_t Width = 1;
  std::int32_t Height = 1;
  // For a child, MakeNative and HostSetWindowPos take the position as relative to the parent's
  // client area and add the parent's menu band when they place the X window.
  std::int32_t PosX = 0;
  std::int32_t PosY = 0;
  // The menu band above the client area (rows of the window, not of the
  // client): Width x Height is the whole window, the client area lies below
  // the band.
  std::int32_t NcTop = 0;
  bool Visible = false;
  HostRect Update;  // empty: nothing to paint
  // Collected over invalidations: once one of them asks for erasing it stays set until
  // HostBeginPaint hands it over or a validation covers the whole update rectangle.
  bool Erase = false;
  // Headless: the client pixels.
  std::vector<std::uint32_t> Pixels;
  // X: the window and one client-sized image the rows go through.
  Window XWin = 0;
  GC Gc = nullptr;
  XImage* Image = nullptr;
  // A non-null shmaddr also tells FreeImage that the image's data is a mapped segment, which must
  // be unmapped and not freed. Each path that gives the segment up resets the whole structure for
  // that reason.
  XShmSegmentInfo Shm{};
  bool ShmAttached = false;
  // A put from the shared image the server may still be reading: the sync
  // waits until just before the next write into it, so the server's copy
  // runs while the next frame is painted.
  bool PutPending = false;
  // Null for child windows, when no input method could be opened, and when the input method
  // refused a context. Key presses are then read with XLookupString instead.
  XIC Ic = nullptr;
  // Input, frame, cursor and properties.
  bool Enabled = true;
  HostFrame Frame;
  std::uintptr_t CursorId = 0;
  std::map<std::string, std::string> Props;
  std::int32_t SpotX = 0;
  std::int32_t SpotY = 0;
  bool SpotSet = false;
  bool SpotPlaced = false;  // the input method took it
  bool ClickThrough = false;
  bool Layered = false;
  // The X window's visual: the screen's, or a 32-bit ARGB one (with its own
  // colormap) for a layered window under a compositor.
  Visual* XVis = nullptr;
  int XDepth = 0;
  Colormap XColormap = 0;
  std::vector<HostRect> Shape;  // empty: the whole window
  std::vector<long> Icon;       // _NET_WM_ICON items: width, height, pixels
  // The client origin on the screen as the server last answered, and the
  // place epoch it belongs to (see PlaceEpoch).
  int RootX = 0, RootY = 0;
  // Starts at 0 while PlaceEpoch starts at 1, so the first request for a screen position asks the
  // server.
  std::uint64_t RootEpoch = 0;
};

struct CursorRec {
  std::string Name;
  Cursor XCursor = 0;
  HostCursorImage Image;  // pixel cursors only
};

// The state of the whole backend, for one display at a time. It has no lock of its own: what other
// threads need (window owners, posted messages, timers, key bits) is kept in QueueTable and
// ThreadQueue instead.
struct HostState {
  HostDisplayKind Kind = HostDisplayKind::Unset;
  Display* Dpy = nullptr;
  int Screen = 0;
  Visual* Vis = nullptr;
  int Depth = 0;
  int BitsPerPixel = 32;
  bool ShmAvailable = false;
  bool ShmDisabled = false;
  Atom WmProtocols = 0;
  Atom WmDelete = 0;
  std::map<HWND, std::unique_ptr<WindowRec>> Windows;
  // Counts up and is not reset when a display closes, so a stale handle does not come to name a
  // newer window. It also makes the order of the Windows map the order of creation, which the
  // point lookup, the headless capture and the headless repaint of children rely on.
  HWND Next = 1;
  // Procedure values and what they stand for.
  std::map<std::intptr_t, HostWndProc> Procs;
  std::intptr_t NextSynthetic = 1;
  struct ClassRec {
    HostWndClass Class;
    std::uint32_t Atom = 0;
  };
  std::vector<ClassRec> Classes;
  HWND Capture = 0;
  // HostInjectInput sends input aimed at other windows to this one, headless too, where no server
  // grab exists.
  HWND Grab = 0;  // the window that holds the pointer and keyboard grab
  std::vector<HWND> ClipboardListeners;
  HWND Active = 0;
  // The last press, for double clicks.
  HWND ClickWindow = 0;
  std::uint32_t ClickButton = 0;
  std::uint32_t ClickTime = 0;
  std::int32_t ClickX = 0;
  std::int32_t ClickY = 0;
  // Set when the last press completed a double click, so a third quick press starts a new pair
  // instead of making a second double click with the press before it.
  bool ClickWasDouble = false;
  std::int32_t CursorX = 0;
  std::int32_t CursorY = 0;
  // Set while Alt is held and a keypad or navigation key goes down; the release of Alt then posts
  // the closing character message and clears it.
  bool AltCodeTyped = false;  // keypad keys while Alt was held
  // The keys as the input has them now; the key state that HostGetKeyState
  // answers follows the messages as they are taken, as Win32's does.
  bool Async[256] = {};
  std::map<std::uintptr_t, CursorRec> Cursors;
  std::uintptr_t NextCursor = 1;
  HostScreenConfig Screens;
  bool ScreensSet = false;
  std::function<void(bool)> DesktopSwitch;
  int ScreenSaverEvent = -1;  // the extension's event base; -1 without it
  bool KeepAwake = false;
  XIM Im = nullptr;
};

// Allocated once and left alive at exit, so code that runs during static destruction can still
// call in.
HostState& State() {
  static HostState* state = new HostState;
  return *state;
}

// The pointer is good until the window is destroyed, which a window procedure may do. Callers that
// go on after Send therefore keep the handle and look the record up again. The map is read without
// a lock.
WindowRec* Find(HWND Window) {
  auto& w = State().Windows;
  auto it = w.find(Window);
  return it == w.end() ? nullptr : it->second.get();
}

// A scan over all windows, run for the X events that no filter took. Null means the event belongs
// to an X window that has no record, such as one made by an event filter's own code; HandleXEvent
// then drops it.
WindowRec* FindX(Window X) {
  for (auto& [h, rec] : State().Windows)
    if (rec->XWin == X) return rec.get();
  return nullptr;
}

// X errors are reported, never fatal (Xlib's default handler ends the
// process). The last error code is kept for the calls that test it.
int LastXError = 0;
// Errors arrive some time after the request that caused them. A caller that wants to know clears
// LastXError, sends the request, calls XSync and reads it then, as MakeShmImage does. Xlib ignores
// the value returned.
int OnXError(Display* Dpy, XErrorEvent* Event) {
  LastXError = Event->error_code;
  char text[256] = {0};
  XGetErrorText(Dpy, Event->error_code, text, sizeof text);
  std::fprintf(stderr, "host window: X error %d (%s), request %d\n", int(Event->error_code), text,
               int(Event->request_code));
  return 0;
}

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which the last branch
      // below writes as F0 9F 98 80. The low half is skipped here because it was used up with the
      // high one.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A surrogate without its partner has no UTF-8 form, so it becomes the replacement character
      // and the output stays valid UTF-8.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

HostRect ClientRect(const WindowRec& w) { return HostRect{0, 0, w.Width, std::max(0, w.Height - w.NcTop)}; }
std::int32_t ClientHeight(const WindowRec& w) { return std::max(0, w.Height - w.NcTop); }
// Both are needed: a window with a Parent but without HWS_CHILD is an owned top-level window. It
// gets its own X window on the root and its own pixels headless, and it is not destroyed along
// with its owner.
bool IsChild(const WindowRec& w) { return (w.Style & HWS_CHILD) && w.Parent; }

// A device context of the whole window (menu band included) carries this
// bit; one without it is the client area's.
constexpr HostDC kWindowDcBit = HostDC(1) << 62;

// Rectangles that do not meet give the all-zero rectangle rather than an inverted one, so callers
// can go on with IsEmpty or with Union.
HostRect Intersect(const HostRect& a, const HostRect& b) {
  HostRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  return r.IsEmpty() ? HostRect{} : r;
}

// The box around both, which may cover area that neither had: (0,0,10,10) and (90,90,100,100) give
// (0,0,100,100). An empty side is left out first; its zero corners would otherwise pull the box to
// the origin.
HostRect Union(const HostRect& a, const HostRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return HostRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                  std::max(a.Bottom, b.Bottom)};
}

// Every window procedure is reached through its table value, so plain functions, function objects
// and unset procedures share one path. Unknown values and empty functions fall back to
// HostDefWindowProc, which at least clears a due paint.
std::intptr_t CallProc(std::intptr_t Value, HWND Window, std::uint32_t Msg, std::uintptr_t WParam,
                       std::intptr_t LParam) {
  auto& procs = State().Procs;
  auto it = procs.find(Value);
  if (it == procs.end() || !it->second) return HostDefWindowProc(Window, Msg, WParam, LParam);
  // A copy: the procedure may replace itself or destroy the window.
  HostWndProc proc = it->second;
  return proc(Window, Msg, WParam, LParam);
}

// Calls the procedure at once on the calling thread, with no check of the owning thread;
// HostSendMessage adds that check. The window, and anything else in the state, may have changed
// when it returns.
std::intptr_t Send(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  WindowRec* w = Find(Window);
  if (!w) return 0;
  return CallProc(w->ProcValue, Window, Msg, WParam, LParam);
}

// A value of the procedure table for a procedure given as a function; it
// never equals the address of a plain function (the high bit is set).
std::intptr_t AddSyntheticProc(WindowRec& w, HostWndProc Proc) {
  HostState& s = State();
  // The high bit marks the value and a counter fills the rest: on a 64-bit build the first one is
  // 0x8000000000000001, the next ends in 2. The counter is not wound back, so a freed value is not
  // handed out again.
  const std::intptr_t value =
      static_cast<std::intptr_t>((std::uintptr_t(1) << (sizeof(std::uintptr_t) * 8 - 1)) | std::uintptr_t(s.NextSynthetic++));
  s.Procs[value] = std::move(Proc);
  // A procedure that is replaced later keeps its entry, because a caller may still hold the old
  // value to chain to. DestroyRec removes the entries together with the window.
  w.OwnProcs.push_back(value);
  return value;
}

// ---- X images ----

void FreeImage(WindowRec& w) {
  HostState& s = State();
  if (!w.Image) return;
  if (w.ShmAttached) {
    XShmDetach(s.Dpy, &w.Shm);
    // Waits until the server has carried out earlier puts and the detach. After it nothing reads
    // the segment any more, so it can be unmapped and PutPending cleared.
    XSync(s.Dpy, False);
    shmdt(w.Shm.shmaddr);
    w.ShmAttached = false;
    w.PutPending = false;
  }
  // XDestroyImage frees the data too; shared memory must not be freed there.
  if (w.Shm.shmaddr) w.Image->data = nullptr;
  XDestroyImage(w.Image);
  w.Image = nullptr;
  w.Shm = XShmSegmentInfo{};
}

// Builds an image whose pixels lie in memory shared with the server. The header is created first
// without data, because its bytes_per_line decides the size of the segment. Each failure undoes
// what was done so far, leaves the record without an image and returns false; EnsureImage then
// makes an ordinary one.
bool MakeShmImage(WindowRec& w) {
  HostState& s = State();
  XImage* img = XShmCreateImage(s.Dpy, w.XVis, unsigned(w.XDepth), ZPixmap, nullptr, &w.Shm, unsigned(w.Width),
                                unsigned(w.Height));
  if (!img) return false;
  const size_t bytes = size_t(img->bytes_per_line) * size_t(img->height);
  w.Shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (w.Shm.shmid < 0) {
    XDestroyImage(img);
    return false;
  }
  w.Shm.shmaddr = static_cast<char*>(shmat(w.Shm.shmid, nullptr, 0));
  // Marked for removal at once: the segment goes when both sides detach.
  shmctl(w.Shm.shmid, IPC_RMID, nullptr);
  // shmat reports failure as -1, not null. The structure is reset at once, or FreeImage would
  // later take that value for a mapped segment.
  if (w.Shm.shmaddr == reinterpret_cast<char*>(-1)) {
    w.Shm = XShmSegmentInfo{};
    XDestroyImage(img);
    return false;
  }
  img->data = w.Shm.shmaddr;
  w.Shm.readOnly = False;
  // Whether the attach worked is known only through the error handler: clear the code, ask, wait
  // for the server, then look at it.
  LastXError = 0;
  XShmAttach(s.Dpy, &w.Shm);
  XSync(s.Dpy, False);
  if (LastXError != 0) {
    // A server on another machine cannot attach our memory: copy instead.
    shmdt(w.Shm.shmaddr);
    w.Shm = XShmSegmentInfo{};
    img->data = nullptr;
    XDestroyImage(img);
    // Turned off for this display as a whole, so the windows that follow go straight to ordinary
    // images. Opening a display tests for the extension again.
    s.ShmAvailable = false;
    return false;
  }
  w.ShmAttached = true;
  w.Image = img;
  return true;
}

// Makes the image match the whole window, menu band included. A change of size throws the old
// image away and the new one starts without the old pixels. When shared memory is off or fails,
// the image lives in ordinary memory and is sent through the connection.
bool EnsureImage(WindowRec& w) {
  if (w.Image && w.Image->width == w.Width && w.Image->height == w.Height) return true;
  FreeImage(w);
  HostState& s = State();
  if (s.ShmAvailable && MakeShmImage(w)) return true;
  XImage* img = XCreateImage(s.Dpy, w.XVis, unsigned(w.XDepth), ZPixmap, 0, nullptr, unsigned(w.Width),
                             unsigned(w.Height), 32, 0);
  if (!img) return false;
  // The data comes from calloc because XDestroyImage releases it with free. Zero filled, since a
  // partial blit leaves the rest of the image as it was allocated.
  img->data = static_cast<char*>(std::calloc(size_t(img->bytes_per_line) * size_t(img->height), 1));
  if (!img->data) {
    XDestroyImage(img);
    return false;
  }
  w.Image = img;
  return true;
}

struct Channel {
  int Shift = 0;  // of the channel's lowest bit
  int Bits = 0;
};
Channel ChannelOf(unsigned long Mask) {
  if (!Mask) return {};
  // Example: 0x00FF0000 gives shift 16 and 8 bits; the green of a 16-bit visual, 0x07E0, gives
  // shift 5 and 6 bits. A mask is taken to be one unbroken run of bits.
  return Channel{std::countr_zero(Mask), std::popcount(Mask)};
}
// Fits an 8-bit value to the channel's width by dropping or adding low bits, then moves it into
// place. Example: 200 in a 5-bit channel is 200 >> 3 = 25; in a 10-bit one it is 200 << 2 = 800. A
// channel without bits adds nothing, which is how visuals without alpha are handled.
unsigned long Pack(Channel c, std::uint32_t v8) {
  if (c.Bits == 0) return 0;
  const std::uint32_t v = c.Bits >= 8 ? (v8 << (c.Bits - 8)) : (v8 >> (8 - c.Bits));
  return static_cast<unsigned long>(v) << c.Shift;
}
// The reverse of Pack, to 8 bits. Example with 5 bits: 31 becomes 248, and 248 | (248 >> 5) is
// 255; 25 becomes 200 | 6 = 206, so a value that went through Pack can come back slightly changed.
// A missing channel reads as 0.
std::uint32_t Unpack(Channel c, unsigned long pixel) {
  if (c.Bits == 0) return 0;
  const std::uint32_t v = std::uint32_t((pixel >> c.Shift) & ((1ul << c.Bits) - 1));
  if (c.Bits >= 8) return v >> (c.Bits - 8);
  // Widened by repeating the high bits, so full scale stays 255.
  std::uint32_t out = v << (8 - c.Bits);
  out |= out >> c.Bits;
  return out & 0xFF;
}

// N pixels of blue, green, red bytes as the words blue | green << 8 |
// red << 16 | Alpha.
void Rows24To32Plain(const std::uint8_t* p, std::uint32_t* out, std::int32_t n, std::uint32_t Alpha) {
  for (std::int32_t x = 0; x < n; ++x, p += 3)
    out[x] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | Alpha;
}

// Compiled for SSSE3 on its own while the rest of the file need not be, so it may be called only
// after the processor was asked, as HostRow24To32 does. It gives the same words as the plain
// version.
__attribute__((target("ssse3"))) void Rows24To32Ssse3(const std::uint8_t* p, std::uint32_t* out, std::int32_t n,
                                                      std::uint32_t Alpha) {
  // Places three source bytes in each 32-bit word; an index of -1 writes a zero byte. The fourth
  // byte is thus clear and the OR with alpha decides it.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(int(Alpha));
  std::int32_t x = 0;
  // A long row goes around the caches: a full frame is larger than the last
  // level, and what reads it next (the server, or nobody headless) would
  // only find it evicted. Its stores start at a 16-byte boundary.
  const bool stream = n >= 512;
  if (stream) {
    // Pixels up to the next 16-byte boundary, which the streaming store demands. Example: an
    // address that ends in 8 needs 8 more bytes, so 2 pixels go through the plain loop first; an
    // aligned one needs none.
    const std::int32_t head = std::int32_t(((16 - (reinterpret_cast<std::uintptr_t>(out) & 15)) & 15) / 4);
    Rows24To32Plain(p, out, head, Alpha);
    x = head;
  }
  // Four pixels a step from a 16-byte load: it reads 4 bytes past the 12 it
  // uses, so the last steps, which would read past the row, go one by one.
  for (; x + 6 <= n; x += 4) {
    // Six pixels must remain for a step that uses four, because 16 bytes span five pixels and a
    // third. With n = 8 the step at 0 runs, the one at 4 does not, and the last four pixels go to
    // the plain loop.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::intptr_t(x) * 3));
    const __m128i words = _mm_or_si128(_mm_shuffle_epi8(v, spread), alpha);
    if (stream)
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), words);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), words);
  }
  // Streamed stores are seen by others only after the fence.
  if (stream) _mm_sfence();
  Rows24To32Plain(p + std::intptr_t(x) * 3, out + x, n - x, Alpha);
}

}  // namespace

// The processor is asked once and the answer kept. Both paths write exactly Count words and read
// no byte past Count * 3.
void HostRow24To32(const std::uint8_t* Source, std::uint32_t* Out, std::int32_t Count, std::uint32_t Alpha) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3)
    Rows24To32Ssse3(Source, Out, Count, Alpha);
  else
    Rows24To32Plain(Source, Out, Count, Alpha);
}

namespace {

// Puts W x H source pixels at (X, Y) of the window's image, then sends that
// area to the server.
bool BltX(WindowRec& w, std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H, const HostPixels& Src,
          std::int32_t SX, std::int32_t SY) {
  HostState& s = State();
  // The image covers the whole window and keeps earlier pixels, so a blit of one part leaves the
  // rest intact. An Expose of a layered window is answered from it.
  if (!EnsureImage(w)) return false;
  // Until the server has read the last put, writing here could show parts of the new frame in the
  // old one. When EnsureImage has just replaced a shared image, FreeImage already waited and
  // cleared the flag.
  if (w.PutPending) {
    XSync(s.Dpy, False);
    w.PutPending = false;
  }
  XImage* img = w.Image;
  const Channel r = ChannelOf(w.XVis->red_mask), g = ChannelOf(w.XVis->green_mask), b = ChannelOf(w.XVis->blue_mask);
  const int bpp = Src.BitCount / 8;
  // An ARGB window takes the rows' alpha (premultiplied pixels, as
  // compositors read them); rows without alpha are opaque.
  const bool argb = w.XDepth == 32;
  const Channel a{24, argb ? 8 : 0};
  // Byte offsets of blue and red in a source pixel.
  const int bi = Src.RedFirst && bpp == 4 ? 2 : 0, ri = 2 - bi;
  // Whole 32-bit words can be written only when the image has 32-bit pixels in little-endian order
  // and 8 bits in each colour. Anything else, a 16-bit visual for example, goes pixel by pixel
  // through XPutPixel.
  const bool fast = img->bits_per_pixel == 32 && r.Bits == 8 && g.Bits == 8 && b.Bits == 8 &&
                    img->byte_order == LSBFirst;
  const bool bgrx = fast && bpp == 4 && r.Shift == 16 && g.Shift == 8 && b.Shift == 0;
  const bool same = bgrx && !Src.RedFirst;
  const bool swapped = bgrx && Src.RedFirst;
  for (std::int32_t y = 0; y < H; ++y) {
    // Row and column offsets are computed in pointer size, so a large frame does not overflow 32
    // bits. The out pointer below is used by the word paths; the XPutPixel path addresses the
    // image itself.
    const std::uint8_t* p = Src.Bits + std::intptr_t(SY + y) * Src.Stride + std::intptr_t(SX) * bpp;
    auto* out = reinterpret_cast<std::uint32_t*>(img->data + std::intptr_t(Y + y) * img->bytes_per_line) + X;
    // Copied with the fourth byte as it is, which an ARGB window reads as alpha. The source must
    // therefore already be premultiplied.
    if (same) {
      // The rows are the visual's pixels already.
      std::memcpy(out, p, size_t(W) * 4);
    } else if (swapped) {
      // Red and blue trade places in whole words (the compiler vectorizes
      // this).
      std::uint32_t row[256];
      for (std::int32_t x0 = 0; x0 < W; x0 += 256) {
        const std::int32_t n = std::min<std::int32_t>(256, W - x0);
        std::memcpy(row, p + std::intptr_t(x0) * 4, size_t(n) * 4);
        for (std::int32_t x = 0; x < n; ++x) {
          const std::uint32_t v = row[x];
          // Example: 0xAABBCCDD keeps AA and CC in place, BB moves to the low byte and DD to the
          // third, giving 0xAADDCCBB.
          out[x0 + x] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        }
      }
    } else if (fast && bpp == 3 && r.Shift == 16 && g.Shift == 8 && b.Shift == 0) {
      HostRow24To32(p, out, W, argb ? 0xFF000000u : 0u);
    } else if (fast) {
      // Eight-bit channels at other positions than the usual ones, in words. The middle byte is
      // green in both source orders, so only red and blue need an offset.
      for (std::int32_t x = 0; x < W; ++x, p += bpp)
        out[x] = (std::uint32_t(p[ri]) << r.Shift) | (std::uint32_t(p[1]) << g.Shift) |
                 (std::uint32_t(p[bi]) << b.Shift) | std::uint32_t(Pack(a, bpp == 4 ? p[3] : 255));
    } else {
      for (std::int32_t x = 0; x < W; ++x, p += bpp)
        XPutPixel(img, X + x, Y + y,
                  Pack(r, p[ri]) | Pack(g, p[1]) | Pack(b, p[bi]) | Pack(a, bpp == 4 ? p[3] : 255));
    }
  }
  // Source and target coordinates are the same because the image mirrors the window. The shared
  // put only tells the server where to look; XPutImage sends the pixels themselves, so no wait is
  // needed before the next write.
  if (w.ShmAttached)
    XShmPutImage(s.Dpy, w.XWin, w.Gc, img, X, Y, X, Y, unsigned(W), unsigned(H), False);
  else
    XPutImage(s.Dpy, w.XWin, w.Gc, img, X, Y, X, Y, unsigned(W), unsigned(H));
  // The server must have read shared memory before the next write into it;
  // that write waits for it.
  w.PutPending = w.ShmAttached;
  // Sends the request without waiting for the server, so the caller can paint the next frame while
  // this one is being shown.
  XFlush(s.Dpy);
  return true;
}

void ForgetOwner(HWND Window);

// Takes a window out of everything that refers to it and frees its server resources; the caller
// erases the record from the map afterwards. The references go first so that no capture, grab,
// listener, active window, click or timer names a dead handle. It sends no message:
// HostDestroyWindow has done that before.
void DestroyRec(WindowRec& w) {
  HostState& s = State();
  for (std::intptr_t v : w.OwnProcs) s.Procs.erase(v);
  w.OwnProcs.clear();
  if (s.Capture == w.Handle) s.Capture = 0;
  if (s.Grab == w.Handle) HostUngrabInput();
  std::erase(s.ClipboardListeners, w.Handle);
  ForgetOwner(w.Handle);
  if (s.Active == w.Handle) s.Active = 0;
  if (s.ClickWindow == w.Handle) s.ClickWindow = 0;
  // With the connection gone there is nothing to give back. HostCloseDisplay therefore destroys
  // native windows before it closes the display.
  if (s.Kind == HostDisplayKind::X11 && s.Dpy) {
    FreeImage(w);
    if (w.Ic) XDestroyIC(w.Ic);
    w.Ic = nullptr;
    if (w.Gc) XFreeGC(s.Dpy, w.Gc);
    if (w.XWin) XDestroyWindow(s.Dpy, w.XWin);
    if (w.XColormap) XFreeColormap(s.Dpy, w.XColormap);
    XFlush(s.Dpy);
  }
}

void HandleXInput(WindowRec& w, XEvent& e);
void ActivateWindow(HWND Window, bool AskServer);
void ApplyFrameX(WindowRec& w);
void DeliverDesktopSwitch(bool On);

// Created on first use and kept to the end, so other files can register from their static
// initializers whatever the order of those. The two lists below work the same way.
std::vector<hostx::EventFilter>& Filters() {
  static auto* list = new std::vector<hostx::EventFilter>;
  return *list;
}
std::vector<hostx::WindowMadeHook>& MadeHooks() {
  static auto* list = new std::vector<hostx::WindowMadeHook>;
  return *list;
}
std::vector<hostx::DisplayClosingHook>& ClosingHooks() {
  static auto* list = new std::vector<hostx::DisplayClosingHook>;
  return *list;
}

// Asking the server where a window stands costs a round trip, and laying
// out a thousand cells asks it thousands of times in one turn. The answer is
// kept until something may have moved the window: a turn of its thread ends
// (the thread looks at its queue), the server sent an event, or this program
// moved or resized a window.
std::atomic<std::uint64_t> PlaceEpoch{1};
// One step of the counter makes the cached origin of each window stale without visiting any
// record. Relaxed order is enough, since the number guards no other data.
void PlacesMayHaveChanged() { PlaceEpoch.fetch_add(1, std::memory_order_relaxed); }

// Handles one X event on the calling thread. Registered filters look first, then the screen saver
// notice, then the input method, and what is left is matched to a window. Input becomes posted
// messages, while size, move, close and menu band paint call the procedure right here.
void HandleXEvent(XEvent& e) {
  PlacesMayHaveChanged();
  HostState& st = State();
  // Selections and drops talk with other programs through windows of their
  // own and client messages: their code sees the events first.
  for (hostx::EventFilter f : Filters())
    if (f(e)) return;
  if (st.ScreenSaverEvent >= 0 && e.type == st.ScreenSaverEvent + ScreenSaverNotify) {
    const auto& n = reinterpret_cast<XScreenSaverNotifyEvent&>(e);
    DeliverDesktopSwitch(n.state == ScreenSaverOn);
    return;
  }
  // The input method swallows the key events it composes with. Handling them as well would type
  // the raw key in addition to the composed text.
  if (XFilterEvent(&e, None)) return;
  WindowRec* w = FindX(e.xany.window);
  if (!w) return;
  // The handle outlives the record: the procedures called below may destroy the window, and the
  // lookups after them find that out.
  const HWND h = w->Handle;
  switch (e.type) {
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case KeyPress:
    case KeyRelease:
      HandleXInput(*w, e);
      break;
    case FocusIn:
      // A window manager moved the focus: the window becomes the active one.
      if (e.xfocus.mode == NotifyNormal && st.Active != h) ActivateWindow(h, false);
      break;
    case Expose: {
      // X counts from the top of the window, the update rectangle from the top of the client area.
      // Example with a band of 20: an exposure of rows 0 to 50 becomes -20 to 30; the band gets
      // its own message and HostInvalidateRect cuts the rest to 0 to 30.
      HostRect r{e.xexpose.x, e.xexpose.y - w->NcTop, e.xexpose.x + e.xexpose.width,
                 e.xexpose.y + e.xexpose.height - w->NcTop};
      // The band is the menu's to paint.
      if (w->NcTop > 0 && r.Top < 0) Send(h, HWM_NCPAINT, 1, 0);
      w = Find(h);
      if (!w) break;
      // A layered window's pixels are the ones put there last, as on Win32,
      // where the system keeps them: the form is not asked to paint.
      if (w->Layered && w->Image) {
        const HostRect c = Intersect(r, HostRect{0, 0, w->Image->width, w->Image->height});
        if (!c.IsEmpty()) {
          if (w->ShmAttached) {
            XShmPutImage(st.Dpy, w->XWin, w->Gc, w->Image, c.Left, c.Top, c.Left, c.Top, unsigned(c.Right - c.Left),
                         unsigned(c.Bottom - c.Top), False);
            // The put may still be unread by the server, so the next BltX has to wait before it
            // writes into the shared image.
            w->PutPending = true;
          } else {
            XPutImage(st.Dpy, w->XWin, w->Gc, w->Image, c.Left, c.Top, c.Left, c.Top, unsigned(c.Right - c.Left),
                      unsigned(c.Bottom - c.Top));
          }
          XFlush(st.Dpy);
        }
        break;
      }
      HostInvalidateRect(h, &r, false);
      break;
    }
    case ConfigureNotify: {
      // A size this program asked for was recorded when it asked, so its confirmation matches and
      // sends nothing. What differs came from the window manager or the user.
      if (e.xconfigure.width != w->Width || e.xconfigure.height != w->Height) {
        w->Width = std::max(1, e.xconfigure.width);
        w->Height = std::max(1, e.xconfigure.height);
        // Width in the low 16 bits, client height above them. Example: 800 x 620 with a band of 20
        // is sent as 800 | 600 << 16.
        Send(h, HWM_SIZE, 0, std::intptr_t(w->Width) | (std::intptr_t(ClientHeight(*w)) << 16));
      }
      // The size message may have destroyed the window, so the record is fetched again before its
      // position is compared.
      w = Find(h);
      if (w && (e.xconfigure.x != w->PosX || e.xconfigure.y != w->PosY)) {
        w->PosX = e.xconfigure.x;
        w->PosY = e.xconfigure.y;
        Send(h, HWM_MOVE, 0, std::intptr_t(w->PosX & 0xFFFF) | (std::intptr_t(w->PosY & 0xFFFF) << 16));
      }
      break;
    }
    case ClientMessage:
      // A request only: nothing is destroyed here, and the window stays until its procedure calls
      // HostDestroyWindow.
      if (Atom(e.xclient.data.l[0]) == State().WmDelete) Send(h, HWM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

}  // namespace

namespace hostx {

// Null when headless or closed, so code that works with X directly can test one value.
Display* Dpy() {
  HostState& s = State();
  return s.Kind == HostDisplayKind::X11 ? s.Dpy : nullptr;
}

// Zero for an unknown window and for one whose X window is not made yet.
Window XWindowOf(HWND Window) {
  WindowRec* w = Find(Window);
  return w && w->Native ? w->XWin : 0;
}

// Filters are asked in the order they were added, and the first that answers true ends the
// handling of the event. There is no removal, so a registered function must stay callable as long
// as the process reads events.
void AddEventFilter(EventFilter Filter) { Filters().push_back(Filter); }
void AddWindowMadeHook(WindowMadeHook Hook) { MadeHooks().push_back(Hook); }
void AddDisplayClosingHook(DisplayClosingHook Hook) { ClosingHooks().push_back(Hook); }

}  // namespace hostx

// Closes the present display first, which destroys its native windows. An empty name lets Xlib
// take the one from the environment. On failure the kind stays Unset, so creating a native window
// fails until a display is opened or headless is chosen.
bool HostOpenX11Display(const std::string& Name) {
  HostCloseDisplay();
  HostState& s = State();
  // Installed before the connection is used, so an early X error does not end the process.
  XSetErrorHandler(OnXError);
  Display* dpy = XOpenDisplay(Name.empty() ? nullptr : Name.c_str());
  if (!dpy) return false;
  s.Dpy = dpy;
  s.Screen = DefaultScreen(dpy);
  s.Vis = DefaultVisual(dpy, s.Screen);
  s.Depth = DefaultDepth(dpy, s.Screen);
  // The depth counts colour bits and a pixel may take more room: depth 24 is commonly stored in 32
  // bits. The server's format list gives the real size; the depth stands in when the list has no
  // entry for it.
  s.BitsPerPixel = s.Depth;
  int count = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count)) {
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == s.Depth) s.BitsPerPixel = formats[i].bits_per_pixel;
    XFree(formats);
  }
  s.ShmAvailable = !s.ShmDisabled && XShmQueryExtension(dpy);
  s.WmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
  s.WmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  // Reads the input method's choice from the environment; it has to come before XOpenIM, which
  // uses it. When no input method opens, Im stays null and keys are read without one.
  XSetLocaleModifiers("");
  s.Im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  int ssError = 0;
  s.ScreenSaverEvent = -1;
  if (XScreenSaverQueryExtension(dpy, &s.ScreenSaverEvent, &ssError)) {
    XScreenSaverSelectInput(dpy, RootWindow(dpy, s.Screen), ScreenSaverNotifyMask);
  } else {
    s.ScreenSaverEvent = -1;
  }
  // Set last: most methods test Kind before they touch the display, so it changes only when the
  // fields behind it are ready.
  s.Kind = HostDisplayKind::X11;
  return true;
}

// The tests run from left to right and stop at the first that holds, so no connection is tried
// without a display name or when headless was asked for. A failed connection ends in the headless
// backend too, so the program runs either way.
HostDisplayKind HostChooseDisplay() {
  const char* display = std::getenv("DISPLAY");
  const char* wanted = std::getenv("REELTUNE_DISPLAY");
  if (!display || !*display || (wanted && std::strcmp(wanted, "headless") == 0) || !HostOpenX11Display(""))
    HostUseHeadless();
  return HostDisplay();
}

void HostUseHeadless() {
  HostCloseDisplay();
  State().Kind = HostDisplayKind::Headless;
}

// Order matters: the hooks run while the connection still works, then native windows, cursors and
// the input method go, and the connection last. A record that was never made native stays, unless
// its parent went, and can become native on a later display. Without a display the call does
// little more than reset the fields.
void HostCloseDisplay() {
  HostState& s = State();
  if (s.Dpy)
    for (hostx::DisplayClosingHook h : ClosingHooks()) h();
  std::vector<HWND> native;
  for (auto& [h, w] : s.Windows)
    if (w->Native) native.push_back(h);
  // Destroying a parent takes its children along, so each handle from the list is looked up first.
  // The list is a copy because destroying erases from the map.
  for (HWND h : native)
    if (Find(h) && !HostDestroyWindow(h)) s.Windows.erase(h);
  // The records and their ids stay, now without a server cursor, so ids that the program still
  // holds are not reused for other cursors.
  for (auto& [id, c] : s.Cursors)
    if (c.XCursor && s.Dpy) XFreeCursor(s.Dpy, c.XCursor), c.XCursor = 0;
  if (s.Im) XCloseIM(s.Im);
  s.Im = nullptr;
  s.ScreenSaverEvent = -1;
  if (s.Dpy) XCloseDisplay(s.Dpy);
  s.Dpy = nullptr;
  s.Vis = nullptr;
  s.ShmAvailable = false;
  s.Kind = HostDisplayKind::Unset;
}

HostDisplayKind HostDisplay() { return State().Kind; }

bool HostUsesSharedMemory() {
  HostState& s = State();
  return s.Kind == HostDisplayKind::X11 && s.ShmAvailable;
}

void HostDisableSharedMemory(bool Disable) { State().ShmDisabled = Disable; }

// A paint nobody handles must still empty the update rectangle. Take would otherwise report the
// same HWM_PAINT again and again, and nothing ranked after paint, such as timers, would get its
// turn.
std::intptr_t HostDefWindowProc(HWND Window, std::uint32_t Msg, std::uintptr_t, std::intptr_t) {
  if (Msg == HWM_PAINT) {
    HostPaintStruct ps;
    HostBeginPaint(Window, ps);
    HostEndPaint(Window, ps);
  }
  return 0;
}

namespace {

// The screen's 32-bit TrueColor visual whose colours sit in the low three
// bytes, leaving the top one to alpha; false when the server has none.
bool FindArgbVisual(XVisualInfo& Info) {
  // The masks are checked because BltX and HostReadPixels take alpha from bits 24 to 31 of a
  // 32-bit window; a visual with its colours elsewhere would mix the two.
  HostState& s = State();
  return XMatchVisualInfo(s.Dpy, s.Screen, 32, TrueColor, &Info) && Info.red_mask == 0xFF0000 &&
         Info.green_mask == 0xFF00 && Info.blue_mask == 0xFF;
}

// Gives the server the kept outline; no rectangles means no mask, so the window is whole again.
// YXBanded promises the server rows from top to bottom and runs from left to right, which is the
// order HostSetWindowAlphaShape builds. That method also bounds the sizes so the 16-bit fields
// hold them.
void ApplyShapeX(WindowRec& w) {
  HostState& s = State();
  if (w.Shape.empty()) {
    XShapeCombineMask(s.Dpy, w.XWin, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> r;
  r.reserve(w.Shape.size());
  for (const HostRect& h : w.Shape)
    r.push_back(XRectangle{short(h.Left), short(h.Top), static_cast<unsigned short>(h.Right - h.Left),
                           static_cast<unsigned short>(h.Bottom - h.Top)});
  XShapeCombineRectangles(s.Dpy, w.XWin, ShapeBounding, 0, 0, r.data(), int(r.size()), ShapeSet, YXBanded);
}

// The X window or pixel buffer of a record; false when the server refuses.
// The window's caption as its X name (EWMH and ICCCM).
void StoreNameX(HostState& s, WindowRec& w) {
  // Both names are set: _NET_WM_NAME is sent with its length as UTF-8, while XStoreName fills the
  // older property from a string that ends at the first zero.
  const std::string utf8 = ToUtf8(w.Caption);
  Atom name = XInternAtom(s.Dpy, "_NET_WM_NAME", False);
  Atom type = XInternAtom(s.Dpy, "UTF8_STRING", False);
  XChangeProperty(s.Dpy, w.XWin, name, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                  int(utf8.size()));
  XStoreName(s.Dpy, w.XWin, utf8.c_str());
}

// Gives a record its X window or buffer the first time it is needed and answers true at once when
// it has one. A child pulls its parent along first, since an X child needs the parent's window to
// be created in. Everything set on a top-level record before is applied here. False leaves the
// record without native parts, and without a chosen display that is the answer.
bool MakeNative(WindowRec& w) {
  HostState& s = State();
  if (w.Native) return true;
  if (s.Kind == HostDisplayKind::Unset) return false;
  WindowRec* parent = IsChild(w) ? Find(w.Parent) : nullptr;
  if (parent && !MakeNative(*parent)) return false;
  if (s.Kind == HostDisplayKind::Headless) {
    // A child paints into its top-level window's pixels at its rectangle.
    if (!parent) w.Pixels.assign(size_t(w.Width) * size_t(w.Height), 0);
  } else {
    XSetWindowAttributes attrs{};
    attrs.background_pixmap = None;  // the program paints everything
    // Keeps the old contents at the top left when the window is resized; by default the server
    // would throw them away.
    attrs.bit_gravity = NorthWestGravity;
    attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       KeyPressMask | KeyReleaseMask | FocusChangeMask;
    attrs.override_redirect = w.Frame.Popup ? True : False;
    unsigned long mask = CWBackPixmap | CWBitGravity | CWEventMask | CWOverrideRedirect;
    const Window root = RootWindow(s.Dpy, s.Screen);
    if (parent) {
      // A child window of the parent's X window, placed in its client area.
      w.XVis = s.Vis;
      w.XDepth = s.Depth;
      attrs.override_redirect = False;
      // X places the child from the top of the parent's window, so the parent's menu band is
      // added. The branch returns before the steps for top-level windows: a child gets no window
      // manager properties, input context or made-hooks.
      w.XWin = XCreateWindow(s.Dpy, parent->XWin, w.PosX, w.PosY + parent->NcTop, unsigned(w.Width),
                             unsigned(w.Height), 0, CopyFromParent, InputOutput, CopyFromParent, mask, &attrs);
      if (!w.XWin) return false;
      w.Gc = XCreateGC(s.Dpy, w.XWin, 0, nullptr);
      w.Native = true;
      if (parent->Visible && w.Visible) XMapWindow(s.Dpy, w.XWin);
      XFlush(s.Dpy);
      return true;
    }
    XVisualInfo argb{};
    w.XVis = s.Vis;
    w.XDepth = s.Depth;
    // Needs a compositor to blend the alpha. Without one, or without a fitting visual, the layered
    // window gets the screen's ordinary visual and is opaque.
    if (w.Layered && HostCompositorRunning() && FindArgbVisual(argb)) {
      // A visual other than the parent's needs a colormap and a border of
      // its own, or the server refuses the window.
      w.XColormap = XCreateColormap(s.Dpy, root, argb.visual, AllocNone);
      attrs.colormap = w.XColormap;
      attrs.border_pixel = 0;
      mask |= CWColormap | CWBorderPixel;
      w.XVis = argb.visual;
      w.XDepth = 32;
    }
    // A 32-bit depth must come with its own visual, an ordinary window copies both from the root.
    // The window is made unmapped; HostShowWindow or RemakeX maps it.
    w.XWin = XCreateWindow(s.Dpy, root, w.PosX, w.PosY, unsigned(w.Width), unsigned(w.Height), 0,
                           w.XDepth == 32 ? 32 : int(CopyFromParent), InputOutput,
                           w.XDepth == 32 ? w.XVis : static_cast<Visual*>(CopyFromParent), mask, &attrs);
    if (!w.XWin) {
      if (w.XColormap) XFreeColormap(s.Dpy, w.XColormap);
      w.XColormap = 0;
      return false;
    }
    w.Gc = XCreateGC(s.Dpy, w.XWin, 0, nullptr);
    // Makes the window manager send a message when the user closes the window. Without it the
    // manager may simply cut the connection, which would take down the whole program.
    XSetWMProtocols(s.Dpy, w.XWin, &s.WmDelete, 1);
    if (s.Im) {
      // A style without preedit or status areas: the input method draws its own composition
      // window, and HostSetCompositionSpot tells it where.
      w.Ic = XCreateIC(s.Im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w.XWin,
                       XNFocusWindow, w.XWin, nullptr);
    }
    w.Native = true;
    // A caption given before the window was first shown is its name too.
    if (!w.Caption.empty()) StoreNameX(s, w);
    ApplyFrameX(w);
    if (!w.Shape.empty()) ApplyShapeX(w);
    if (w.ClickThrough) XShapeCombineRectangles(s.Dpy, w.XWin, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    if (!w.Icon.empty())
      XChangeProperty(s.Dpy, w.XWin, XInternAtom(s.Dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(w.Icon.data()), int(w.Icon.size()));
    if (w.CursorId) {
      auto it = s.Cursors.find(w.CursorId);
      if (it != s.Cursors.end() && it->second.XCursor) XDefineCursor(s.Dpy, w.XWin, it->second.XCursor);
    }
    // Properties set while there was no X window exist only in the record until now.
    for (const auto& [name, value] : w.Props) {
      Atom a = XInternAtom(s.Dpy, name.c_str(), False);
      XChangeProperty(s.Dpy, w.XWin, a, XInternAtom(s.Dpy, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
    }
    // Hooks run once the window is complete, and again when RemakeX has replaced it. The X window
    // may thus change behind a handle, and a hook must not assume it sees a handle once.
    for (hostx::WindowMadeHook h : MadeHooks()) h(w.Handle, w.XWin);
  }
  w.Native = true;
  return true;
}

void RememberOwner(HWND Window, std::uint32_t ThreadId);

// Takes over the record, gives it its handle and makes the calling thread its owner. The owner is
// written to the shared table as well, because posting from another thread must find it without
// reading the unlocked window map.
HWND AddRecord(std::unique_ptr<WindowRec> rec) {
  HostState& s = State();
  const HWND h = s.Next++;
  rec->Handle = h;
  rec->ThreadId = HostCurrentThreadId();
  RememberOwner(h, rec->ThreadId);
  s.Windows[h] = std::move(rec);
  return h;
}

}  // namespace

// Makes a top-level window with its native part at once but hidden, and with no class. Returns 0
// when no display is chosen or the server refuses. The record enters the table only after that, so
// a failure leaves nothing behind apart from the freed record.
HWND HostCreateWindow(const std::u16string& Caption, std::int32_t Width, std::int32_t Height, HostWndProc Proc) {
  HostState& s = State();
  if (s.Kind == HostDisplayKind::Unset) return 0;
  auto rec = std::make_unique<WindowRec>();
  rec->Caption = Caption;
  rec->Width = std::max(1, Width);
  rec->Height = std::max(1, Height);
  rec->ShowCmd = 0;
  if (!MakeNative(*rec)) return 0;
  if (Proc) rec->ProcValue = AddSyntheticProc(*rec, std::move(Proc));
  const HWND h = AddRecord(std::move(rec));
  HostSetWindowText(h, Caption);
  return h;
}

// The window hears HWM_DESTROY while it and its children still exist, then the children go, then
// the record. The children's handles are copied first because each recursive call erases from the
// map being walked. A procedure that destroys its own window again is covered by the second
// lookup, which then finds nothing left to do.
bool HostDestroyWindow(HWND Window) {
  if (!Find(Window)) return false;
  Send(Window, HWM_DESTROY, 0, 0);
  // Child windows go with their parent, as on Win32.
  std::vector<HWND> children;
  for (auto& [h, c] : State().Windows)
    if (IsChild(*c) && c->Parent == Window) children.push_back(h);
  for (HWND c : children) HostDestroyWindow(c);
  WindowRec* w = Find(Window);
  if (!w) return true;
  DestroyRec(*w);
  State().Windows.erase(Window);
  return true;
}

bool HostIsWindow(HWND Window) { return Find(Window) != nullptr; }

// Each call adds a new table entry and leaves the old one until the window is destroyed, so a
// procedure may replace itself while it runs. An empty function goes back to default handling.
void HostSetWindowProc(HWND Window, HostWndProc Proc) {
  if (WindowRec* w = Find(Window)) w->ProcValue = Proc ? AddSyntheticProc(*w, std::move(Proc)) : 0;
}

std::intptr_t HostSendMessage(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  WindowRec* w = Find(Window);
  // Procedures run on their window's thread only; a worker that must wait
  // for one goes through the application's event queue.
  if (!w || w->ThreadId != HostCurrentThreadId()) return 0;
  return Send(Window, Msg, WParam, LParam);
}

std::size_t HostWindowCount() { return State().Windows.size(); }

// Answers whether the window was visible before, not whether the call worked; an unknown handle
// also gives false. Without a change nothing is sent. The record is not used after HWM_SHOWWINDOW,
// since the procedure may destroy the window; the calls that follow look the handle up themselves.
bool HostShowWindow(HWND Window, bool Show) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  const bool was = w->Visible;
  if (was == Show) return was;
  if (Show) MakeNative(*w);
  w->Visible = Show;
  if (Show && (w->ShowCmd == 0)) w->ShowCmd = 1;
  if (!Show) w->ShowCmd = 0;
  HostState& s = State();
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    if (Show)
      XMapWindow(s.Dpy, w->XWin);
    else
      XUnmapWindow(s.Dpy, w->XWin);
    // Waits until the server has processed the map or unmap, so the requests and queries that
    // follow find it done.
    XSync(s.Dpy, False);
  }
  Send(Window, HWM_SHOWWINDOW, Show ? 1 : 0, 0);
  if (Show) HostInvalidateRect(Window, nullptr, true);
  if (!Show && s.Active == Window) ActivateWindow(0, false);
  return was;
}

bool HostIsWindowVisible(HWND Window) {
  WindowRec* w = Find(Window);
  return w && w->Visible;
}

bool HostSetWindowText(HWND Window, const std::u16string& Caption) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  w->Caption = Caption;
  HostState& s = State();
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    StoreNameX(s, *w);
    XFlush(s.Dpy);
  }
  return true;
}

bool HostGetClientRect(HWND Window, HostRect& Rect) {
  WindowRec* w = Find(Window);
  if (!w) {
    Rect = HostRect{};
    return false;
  }
  Rect = ClientRect(*w);
  return true;
}

// Adds the screen position of the client area's corner to X and Y, so a caller can convert a point
// or start from zero. On failure the values are left as they were, except that a child without an
// X window may have its own offset added before its parent fails.
bool HostClientToScreen(HWND Window, std::int32_t& X, std::int32_t& Y) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11 || !w->XWin) {
    // Example: a child at (10, 20) in a window at (100, 100) with a band of 30 turns (5, 5) into
    // (15, 25), then the parent into (115, 155).
    X += w->PosX;
    Y += w->PosY + w->NcTop;
    if (IsChild(*w)) return HostClientToScreen(w->Parent, X, Y);
    return true;
  }
  const std::uint64_t epoch = PlaceEpoch.load(std::memory_order_relaxed);
  // The server is asked at most once per window and epoch. The epoch was read before the request,
  // so a move noted during it makes the stored answer stale rather than wrong.
  if (w->RootEpoch != epoch) {
    int rx = 0, ry = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(s.Dpy, w->XWin, RootWindow(s.Dpy, s.Screen), 0, 0, &rx, &ry, &child)) return false;
    w->RootX = rx;
    w->RootY = ry;
    w->RootEpoch = epoch;
  }
  X += w->RootX;
  Y += w->RootY + w->NcTop;
  return true;
}

// Takes the client size and adds the menu band: a height of 600 with a band of 20 is kept as 620.
// An unchanged size returns early and sends no HWM_SIZE, which also stops a procedure that sets
// the same size again from looping.
bool HostSetClientSize(HWND Window, std::int32_t Width, std::int32_t Height) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  Width = std::max(1, Width);
  Height = std::max(1, Height) + w->NcTop;
  if (Width == w->Width && Height == w->Height) return true;
  HostState& s = State();
  if (!w->Native) {
    // A record only: nothing to resize but the numbers.
  } else if (s.Kind == HostDisplayKind::Headless) {
    // A child has no pixels of its own.
    if (!IsChild(*w)) {
    // Copied row by row because a new width changes where each row starts. Rows and columns that
    // are new start at zero.
    std::vector<std::uint32_t> pixels(size_t(Width) * size_t(Height), 0);
    for (std::int32_t y = 0; y < std::min(Height, w->Height); ++y)
      std::copy_n(w->Pixels.begin() + std::ptrdiff_t(y) * w->Width, std::min(Width, w->Width),
                  pixels.begin() + std::ptrdiff_t(y) * Width);
    w->Pixels = std::move(pixels);
    }
  } else {
    XResizeWindow(s.Dpy, w->XWin, unsigned(Width), unsigned(Height));
    PlacesMayHaveChanged();
    XFlush(s.Dpy);
  }
  // Told at once on both backends; the server's confirmation then finds the
  // size unchanged.
  w->Width = Width;
  w->Height = Height;
  // A shrunk window must not keep an update rectangle outside its client area; the part outside
  // could not be painted and would be reported all the same.
  w->Update = Intersect(w->Update, ClientRect(*w));
  HostInvalidateRect(Window, nullptr, true);
  // The area the child uncovered when it shrank belongs to the parent, which has to paint it.
  if (IsChild(*w)) HostInvalidateRect(w->Parent, nullptr, true);
  // Last, because the procedure may destroy the window or resize it again.
  Send(Window, HWM_SIZE, 0, std::intptr_t(Width) | (std::intptr_t(ClientHeight(*w)) << 16));
  return true;
}

// Adds to the one update rectangle and paints nothing itself; Take, HostProcessMessages or
// HostUpdateWindow deliver the paint later. A null rectangle means the whole client area, and what
// lies outside it is cut off.
bool HostInvalidateRect(HWND Window, const HostRect* Rect, bool Erase) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  // A layered window is never painted: it shows the pixels given it last.
  if (w->Layered) {
    w->Update = HostRect{};
    return true;
  }
  const HostRect r = Intersect(Rect ? *Rect : ClientRect(*w), ClientRect(*w));
  w->Update = Union(w->Update, r);
  w->Erase = w->Erase || Erase;
  // Headless children share their parent's pixels: what the parent paints
  // over them they paint again afterwards (they come later in the table).
  if (State().Kind == HostDisplayKind::Headless && !r.IsEmpty()) {
    // Collected before the recursion so the map is not walked while children are worked on.
    // Example: (0,0,50,50) of the parent and a 20 x 20 child at (40,40) meet in (40,40,50,50),
    // which the child gets as (0,0,10,10).
    std::vector<std::pair<HWND, HostRect>> hit;
    for (auto& [h, c] : State().Windows) {
      if (!IsChild(*c) || c->Parent != Window || !c->Visible) continue;
      const HostRect in = Intersect(r, HostRect{c->PosX, c->PosY, c->PosX + c->Width, c->PosY + c->Height});
      if (!in.IsEmpty())
        hit.emplace_back(h, HostRect{in.Left - c->PosX, in.Top - c->PosY, in.Right - c->PosX, in.Bottom - c->PosY});
    }
    for (auto& [h, cr] : hit) HostInvalidateRect(h, &cr, Erase);
  }
  return true;
}

bool HostValidateRect(HWND Window, const HostRect* Rect) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  // The region is one rectangle: only a rectangle that covers it empties it.
  if (!Rect || (Rect->Left <= w->Update.Left && Rect->Top <= w->Update.Top && Rect->Right >= w->Update.Right &&
                Rect->Bottom >= w->Update.Bottom)) {
    w->Update = HostRect{};
    w->Erase = false;
  }
  return true;
}

bool HostGetUpdateRect(HWND Window, HostRect& Rect) {
  WindowRec* w = Find(Window);
  Rect = w ? w->Update : HostRect{};
  return w && !w->Update.IsEmpty();
}

// Paints now through the procedure, ahead of posted messages. With nothing due it does nothing and
// still answers true.
bool HostUpdateWindow(HWND Window) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  if (!w->Update.IsEmpty()) Send(Window, HWM_PAINT, 0, 0);
  return true;
}

// Hands over the update rectangle and clears it before the painting starts. What is invalidated
// during the painting then counts for the next paint and is not lost when this one ends.
HostDC HostBeginPaint(HWND Window, HostPaintStruct& Paint) {
  Paint = HostPaintStruct{};
  WindowRec* w = Find(Window);
  if (!w) return 0;
  Paint.DC = Window;
  Paint.Erase = w->Erase;
  Paint.PaintRect = w->Update;
  w->Update = HostRect{};
  w->Erase = false;
  return Paint.DC;
}

bool HostEndPaint(HWND Window, const HostPaintStruct&) { return Find(Window) != nullptr; }

// A device context is the window's handle and holds no resource. Releasing one only checks that it
// belongs to the window, and forgetting to release one leaks nothing.
HostDC HostGetDC(HWND Window) { return Find(Window) ? Window : 0; }

HostDC HostGetWindowDC(HWND Window) { return Find(Window) ? (Window | kWindowDcBit) : 0; }

bool HostReleaseDC(HWND Window, HostDC DC) { return DC != 0 && (DC & ~kWindowDcBit) == Window && Find(Window); }

HWND HostWindowFromDC(HostDC DC) { return Find(DC & ~kWindowDcBit) ? (DC & ~kWindowDcBit) : 0; }

namespace {

// Where a device context's pixels go: the window whose buffer (headless)
// or X window holds them, the offset of the context's origin there and the
// rectangle it may touch, in that window's coordinates.
struct DcTarget {
  WindowRec* W = nullptr;
  std::int32_t Dx = 0, Dy = 0;
  HostRect Clip;
};

// Turns a context into the window that really holds the pixels, the offset to add and the limits
// to keep. False for a dead or not yet native window. With X each window, child or not, is drawn
// into directly.
bool ResolveDC(HostDC DC, DcTarget& T) {
  WindowRec* w = Find(DC & ~kWindowDcBit);
  if (!w || !w->Native) return false;
  const bool whole = (DC & kWindowDcBit) != 0;
  T.W = w;
  T.Dx = 0;
  // A client context starts below the menu band and may not touch it; a whole-window context
  // starts at the top and may.
  T.Dy = whole ? 0 : w->NcTop;
  T.Clip = HostRect{0, T.Dy, w->Width, w->Height};
  if (State().Kind != HostDisplayKind::Headless) return true;
  // Headless a child draws into its ancestors' buffer, cut to each of them.
  while (IsChild(*T.W)) {
    WindowRec* p = Find(T.W->Parent);
    if (!p) return false;
    // Offset and clip move together into the parent's coordinates, then the clip is cut to the
    // parent's client area. Example: a 100 x 100 child at (10, 20), in a parent 80 wide with a
    // band of 30, gets offset (10, 50) and a clip from (10, 50) that ends at column 80.
    T.Dx += T.W->PosX;
    T.Dy += T.W->PosY + p->NcTop;
    T.Clip = HostRect{T.Clip.Left + T.W->PosX, T.Clip.Top + T.W->PosY + p->NcTop, T.Clip.Right + T.W->PosX,
                      T.Clip.Bottom + T.W->PosY + p->NcTop};
    T.Clip = Intersect(T.Clip, HostRect{0, p->NcTop, p->Width, p->Height});
    T.W = p;
  }
  return !T.W->Pixels.empty();
}

}  // namespace

// Copies pixels to a window on either backend after cutting the request to the source and to the
// context's area. Sources have 24 or 32 bits; anything else, a null pointer or a window without
// native part gives false. A request that is cut away completely is a success.
bool HostBlt(HostDC DC, std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H, const HostPixels& Source,
             std::int32_t SrcX, std::int32_t SrcY) {
  DcTarget t;
  if ((Source.BitCount != 24 && Source.BitCount != 32) || !Source.Bits || !ResolveDC(DC, t)) return false;
  WindowRec* w = t.W;
  // Cut to the source, then to the context's area, moving the other side
  // along (in 64 bits: callers' rectangles may reach the ends of the range).
  int64_t x = int64_t(X) + t.Dx, y = int64_t(Y) + t.Dy, cw = W, ch = H, sx = SrcX, sy = SrcY;
  // A negative source start moves the target along by the same amount. Example: SrcX -5, X 0 and W
  // 20 become source 0, target 5 and width 15.
  if (sx < 0) { x -= sx; cw += sx; sx = 0; }
  if (sy < 0) { y -= sy; ch += sy; sy = 0; }
  // The same from the target side: columns left of the clip are skipped in the source too, so the
  // visible part still shows the right pixels.
  if (x < t.Clip.Left) { sx += t.Clip.Left - x; cw -= t.Clip.Left - x; x = t.Clip.Left; }
  if (y < t.Clip.Top) { sy += t.Clip.Top - y; ch -= t.Clip.Top - y; y = t.Clip.Top; }
  // Width ends at whichever comes first: the request, the source's right edge or the clip's. After
  // this the values fit 32 bits again, as they lie inside both rectangles.
  cw = std::min({cw, int64_t(Source.Width) - sx, int64_t(t.Clip.Right) - x});
  ch = std::min({ch, int64_t(Source.Height) - sy, int64_t(t.Clip.Bottom) - y});
  if (cw <= 0 || ch <= 0) return true;
  X = std::int32_t(x);
  Y = std::int32_t(y);
  W = std::int32_t(cw);
  H = std::int32_t(ch);
  SrcX = std::int32_t(sx);
  SrcY = std::int32_t(sy);
  if (State().Kind == HostDisplayKind::X11) return BltX(*w, X, Y, W, H, Source, SrcX, SrcY);
  const int bpp = Source.BitCount / 8;
  const int bi = Source.RedFirst && bpp == 4 ? 2 : 0, ri = 2 - bi;
  for (std::int32_t y = 0; y < H; ++y) {
    const std::uint8_t* p = Source.Bits + std::intptr_t(SrcY + y) * Source.Stride + std::intptr_t(SrcX) * bpp;
    std::uint32_t* out = w->Pixels.data() + std::ptrdiff_t(Y + y) * w->Width + X;
    if (bpp == 3) {
      HostRow24To32(p, out, W, 0);
      continue;
    }
    // The top byte is left at zero: headless buffers keep colour without alpha, and the 24-bit
    // path above passes 0 for the same reason.
    for (std::int32_t x = 0; x < W; ++x, p += bpp)
      out[x] = std::uint32_t(p[bi]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[ri]) << 16);
  }
  return true;
}

// Reads W x H pixels as 0xAARRGGBB, with the alpha at zero unless the X window is 32 bits deep.
// What lies outside the context's area stays zero, and a request wholly outside is still a
// success. With X a hidden window gives false, because the server has no image for it.
bool HostReadPixels(HostDC DC, std::int32_t X, std::int32_t Y, std::int32_t W, std::int32_t H,
                    std::vector<std::uint32_t>& Pixels) {
  DcTarget t;
  if (W <= 0 || H <= 0 || !ResolveDC(DC, t)) return false;
  WindowRec* w = t.W;
  // No more than the client area's worth of pixels can be asked for.
  if (int64_t(W) * int64_t(H) > int64_t(1) << 28) return false;
  Pixels.assign(size_t(W) * size_t(H), 0);
  // From here on in the target window's coordinates.
  X = std::int32_t(std::clamp<int64_t>(int64_t(X) + t.Dx, INT32_MIN / 2, INT32_MAX / 2));
  // Clamped to half the range so the additions that follow cannot overflow. A position that far
  // away misses each real window either way.
  Y = std::int32_t(std::clamp<int64_t>(int64_t(Y) + t.Dy, INT32_MIN / 2, INT32_MAX / 2));
  const HostRect area = Intersect(
      HostRect{X, Y, std::int32_t(std::min<int64_t>(int64_t(X) + W, INT32_MAX)),
               std::int32_t(std::min<int64_t>(int64_t(Y) + H, INT32_MAX))},
      t.Clip);
  if (area.IsEmpty()) return true;
  HostState& s = State();
  if (s.Kind == HostDisplayKind::Headless) {
    for (std::int32_t y = area.Top; y < area.Bottom; ++y)
      for (std::int32_t x = area.Left; x < area.Right; ++x)
        Pixels[size_t(y - Y) * size_t(W) + size_t(x - X)] = w->Pixels[size_t(y) * size_t(w->Width) + size_t(x)];
    return true;
  }
  if (!w->Visible) return false;
  // Makes sure the drawing requested so far was carried out before the picture is taken.
  XSync(s.Dpy, False);
  LastXError = 0;
  XImage* img = XGetImage(s.Dpy, w->XWin, area.Left, area.Top, unsigned(area.Right - area.Left),
                          unsigned(area.Bottom - area.Top), AllPlanes, ZPixmap);
  if (!img) return false;
  const Channel r = ChannelOf(w->XVis->red_mask), g = ChannelOf(w->XVis->green_mask),
                b = ChannelOf(w->XVis->blue_mask), a{24, w->XDepth == 32 ? 8 : 0};
  for (std::int32_t y = area.Top; y < area.Bottom; ++y)
    for (std::int32_t x = area.Left; x < area.Right; ++x) {
      // The image starts at the corner of the area, the result at the requested X and Y, so the
      // two are indexed with different origins.
      const unsigned long p = XGetPixel(img, x - area.Left, y - area.Top);
      Pixels[size_t(y - Y) * size_t(W) + size_t(x - X)] =
          Unpack(b, p) | (Unpack(g, p) << 8) | (Unpack(r, p) << 16) | (Unpack(a, p) << 24);
    }
  XDestroyImage(img);
  return true;
}

// A pump for callers that do not use the message queue: it handles the X events at hand, then
// paints due windows, and returns how many events and paints that were. Posted messages and timers
// are left alone.
int HostProcessMessages(int TimeoutMs) {
  HostState& s = State();
  int sent = 0;
  if (s.Kind == HostDisplayKind::X11 && s.Dpy) {
    // XPending also reads what has already arrived into Xlib's own queue. Polling without that
    // test could sleep although events wait, because the socket would look empty.
    if (XPending(s.Dpy) == 0 && TimeoutMs > 0) {
      pollfd p{ConnectionNumber(s.Dpy), POLLIN, 0};
      poll(&p, 1, TimeoutMs);
    }
    // The display is tested in each round: a procedure called for an event may close it.
    while (s.Dpy && XPending(s.Dpy) > 0) {
      XEvent e;
      XNextEvent(s.Dpy, &e);
      HandleXEvent(e);
      ++sent;
    }
  }
  // Handles are gathered first because painting can create and destroy windows. Each is checked
  // again, since an earlier paint may have destroyed it or painted it already.
  std::vector<HWND> due;
  for (auto& [h, w] : s.Windows)
    if (!w->Update.IsEmpty()) due.push_back(h);
  for (HWND h : due) {
    WindowRec* w = Find(h);
    if (w && !w->Update.IsEmpty()) {
      Send(h, HWM_PAINT, 0, 0);
      ++sent;
    }
  }
  return sent;
}

std::int32_t HostScreenBitsPerPixel() {
  HostState& s = State();
  return s.Kind == HostDisplayKind::X11 ? s.BitsPerPixel : 32;
}

std::int32_t HostScreenGreenBits() {
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11 || !s.Vis) return 8;
  // Example: a mask of 0x07E0 gives 6, one of 0xFF00 gives 8.
  return std::popcount(s.Vis->green_mask);
}

bool HostGetRootWindowProperty(const std::string& Name, std::vector<std::uint8_t>& Data) {
  Data.clear();
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11 || !s.Dpy) return false;
  // Asks for the name without creating it. A name the server does not know cannot be set on the
  // root window, so the answer is already no.
  Atom atom = XInternAtom(s.Dpy, Name.c_str(), True);
  if (atom == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = nullptr;
  // Up to 64 MB of property (the length is counted in 32-bit units).
  if (XGetWindowProperty(s.Dpy, RootWindow(s.Dpy, s.Screen), atom, 0, 16l << 20, False, AnyPropertyType, &type,
                         &format, &count, &after, &value) != Success)
    return false;
  bool ok = false;
  if (value && type != None) {
    // Xlib hands 32-bit items as longs.
    const size_t size = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    const size_t keep = format == 8 ? 1 : format == 16 ? 2 : 4;
    for (unsigned long i = 0; i < count; ++i)
      for (size_t k = 0; k < keep; ++k) Data.push_back(value[i * size + k]);
    ok = true;
  }
  if (value) XFree(value);
  return ok;
}

// ---- Thread ids, last error, names ----

std::uint32_t HostCurrentThreadId() {
  static thread_local const std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return id;
}

namespace {

// Written when a call fails and left alone when one succeeds, so it means something only right
// after a failure.
thread_local std::uint32_t LastError = 0;

// The numbers Win32 uses for these errors.
constexpr std::uint32_t kErrorInvalidWindow = 1400;
constexpr std::uint32_t kErrorNoClass = 1407;
constexpr std::uint32_t kErrorClassExists = 1410;
constexpr std::uint32_t kErrorClassHasWindows = 1412;
constexpr std::uint32_t kErrorInvalidThread = 1444;

// Returns 0 so a method can fail in one statement whether it answers a handle, an id or a value.
// Methods that answer bool compare the result with zero, which gives false.
std::uint32_t Fail(std::uint32_t code) {
  LastError = code;
  return 0;
}

char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Window classes and registered names are compared without regard to case in the ASCII letters;
// other characters must match exactly.
bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Wraps to zero after about 49.7 days. Times are therefore compared by their difference, which
// stays right across the wrap as long as the two are not too far apart.
std::uint32_t NowMs() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// ---- Queues ----

struct TimerRec {
  // Zero for a timer that belongs to the thread and not to a window; ForgetOwner does not remove
  // such a timer.
  HWND Window = 0;
  std::uintptr_t Id = 0;
  std::uint32_t Interval = 0;
  std::uint32_t Due = 0;  // compared by signed difference
};

// What waits for one thread. Lock guards the messages, the quit flag and the timers, which other
// threads may change; Wake is called after the lock is released. Input and paint have no place
// here: paint is read off the windows, and input arrives as posted messages.
struct ThreadQueue {
  std::mutex Lock;
  std::deque<HostMsg> Posted;
  // A flag and not a queued message, so messages posted before or after HostPostQuitMessage are
  // still handed out before the quit.
  bool QuitPosted = false;
  int QuitCode = 0;
  std::vector<TimerRec> Timers;
  std::uintptr_t NextTimerId = 1;
  int Event = -1;  // an eventfd: readable while something was posted
  std::uint32_t ThreadId = 0;

  void Wake() {
    if (Event < 0) return;
    const std::uint64_t one = 1;
    // A full counter is readable already; nothing is lost.
    [[maybe_unused]] const ssize_t r = write(Event, &one, sizeof one);
  }
};

// The part of the state that threads share. Lock guards the queue and owner maps, NamesLock the
// registered names, and the key bits are atomic so they can be read without either.
struct QueueTable {
  std::mutex Lock;
  std::map<std::uint32_t, std::shared_ptr<ThreadQueue>> ByThread;
  // Lets another thread find whom to post to without touching the window records.
  std::map<HWND, std::uint32_t> Owners;  // window -> owning thread
  std::mutex NamesLock;
  std::vector<std::u16string> Names;  // index + HostFirstRegisteredName
  // Four words of 64 bits hold 256 keys. Key 0x41 is 65, so it lies in word 1 at bit 1.
  std::atomic<std::uint64_t> Keys[4] = {};  // one bit per key that is down
};

QueueTable& Queues() {
  // Never destroyed: threads leave their queues while the process ends.
  static QueueTable* table = new QueueTable;
  return *table;
}

// The calling thread's queue: made on first need, dropped when the thread
// ends (a later thread with the same id gets a fresh one).
struct QueueHolder {
  std::shared_ptr<ThreadQueue> Queue;
  // Leaves the table before the event is closed, so later posts find no queue and fail. A thread
  // that fetched the queue before still holds it by shared_ptr; what it posts then is not read by
  // anyone.
  ~QueueHolder() {
    if (!Queue) return;
    QueueTable& t = Queues();
    std::lock_guard<std::mutex> g(t.Lock);
    t.ByThread.erase(Queue->ThreadId);
    if (Queue->Event >= 0) close(Queue->Event);
    Queue->Event = -1;
  }
};

ThreadQueue& MyQueue() {
  static thread_local QueueHolder holder;
  if (!holder.Queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->ThreadId = HostCurrentThreadId();
    // Non-blocking, because WaitForMessage reads the counter after each wait, also when the wait
    // ended for another reason and the counter is zero.
    q->Event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    QueueTable& t = Queues();
    std::lock_guard<std::mutex> g(t.Lock);
    t.ByThread[q->ThreadId] = q;
    holder.Queue = std::move(q);
  }
  return *holder.Queue;
}

// Returns a shared_ptr so the queue stays valid after the table's lock is released, even when its
// thread ends in the meantime. Null when the thread has no queue.
std::shared_ptr<ThreadQueue> QueueOfThread(std::uint32_t ThreadId) {
  QueueTable& t = Queues();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.ByThread.find(ThreadId);
  return it == t.ByThread.end() ? nullptr : it->second;
}

void RememberOwner(HWND Window, std::uint32_t ThreadId) {
  MyQueue();  // a thread that owns windows has a queue
  QueueTable& t = Queues();
  std::lock_guard<std::mutex> g(t.Lock);
  t.Owners[Window] = ThreadId;
}

void ForgetOwner(HWND Window) {
  // The queue is fetched under the table's lock and its timers are removed under its own, one
  // after the other. Holding only one lock at a time leaves no order in which two threads could
  // block each other.
  std::shared_ptr<ThreadQueue> q;
  {
    QueueTable& t = Queues();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Owners.find(Window);
    if (it == t.Owners.end()) return;
    auto qt = t.ByThread.find(it->second);
    if (qt != t.ByThread.end()) q = qt->second;
    t.Owners.erase(it);
  }
  // The window's timers go with it.
  if (!q) return;
  std::lock_guard<std::mutex> g(q->Lock);
  std::erase_if(q->Timers, [&](const TimerRec& r) { return r.Window == Window; });
}

// Two zeros mean no limit, as in Win32. A quit passes any range, so a loop that asks for a few
// message kinds still learns that it must end.
bool InRange(std::uint32_t Msg, std::uint32_t Min, std::uint32_t Max) {
  return (Min == 0 && Max == 0) || Msg == HWM_QUIT || (Msg >= Min && Msg <= Max);
}

bool ForWindow(HWND MsgWindow, HWND Filter) { return Filter == 0 || MsgWindow == Filter; }

void Stamp(HostMsg& Msg) {
  Msg.Time = NowMs();
  Msg.X = 0;
  Msg.Y = 0;
}

// The backend's input: X events are handled at once (their procedures run
// now); nothing of them is queued yet.
void ShowPendingFrames();

// When the server's events were last read (NowMs), and how long posted
// messages may keep them waiting.
std::atomic<std::uint32_t> LastDrainMs{0};
// An upper bound on how long a busy posted queue may put off the reading of X events.
constexpr std::uint32_t kDrainEveryMs = 10;

// Shows frames that other threads left, then handles each waiting X event. The time is noted
// first, so Take does not ask for a second drain while a long one is under way or has just ended.
void DrainInput() {
  LastDrainMs.store(NowMs());
  ShowPendingFrames();
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11 || !s.Dpy) return;
  while (s.Dpy && XPending(s.Dpy) > 0) {
    XEvent e;
    XNextEvent(s.Dpy, &e);
    HandleXEvent(e);
  }
}

// The key state as of the input message being taken.
void FollowKeyState(const HostMsg& Msg) {
  // Runs when a message is removed from the queue, so the state a program reads matches the
  // message it is working on and not keys pressed since. Async holds the newer state.
  auto set = [](std::uint32_t Vk, bool Down) {
    const std::uint64_t bit = std::uint64_t(1) << (Vk % 64);
    if (Down)
      Queues().Keys[Vk / 64].fetch_or(bit);
    else
      Queues().Keys[Vk / 64].fetch_and(~bit);
  };
  switch (Msg.Message) {
    case HWM_KEYDOWN:
    case HWM_SYSKEYDOWN: set(Msg.WParam & 0xFF, true); break;
    case HWM_KEYUP:
    case HWM_SYSKEYUP: set(Msg.WParam & 0xFF, false); break;
    // For each mouse button the numbers run down, up, double click. The double click counts as a
    // press too, since it is sent in place of the second down message.
    case 0x201: case 0x203: set(0x01, true); break;
    case 0x202: set(0x01, false); break;
    case 0x204: case 0x206: set(0x02, true); break;
    case 0x205: set(0x02, false); break;
    case 0x207: case 0x209: set(0x04, true); break;
    case 0x208: set(0x04, false); break;
    default: break;
  }
}

// One message for the calling thread, in the window system's order; false
// when none waits.
struct TurnWatch {
  // Called with the start of the turn and its length in nanoseconds each time the thread looks at
  // its queue. The watch is kept per thread, and without an observer the clock is not read for it.
  HostTurnObserver Observer = nullptr;
  void* Context = nullptr;
  std::int64_t LastLookNs = 0;
};
thread_local TurnWatch Turns;

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The thread looks at its queue: the turn since the last look ends.
void LookedAtQueue() {
  if (!Turns.Observer) return;
  const std::int64_t now = MonotonicNs();
  Turns.Observer(Turns.Context, Turns.LastLookNs, now - Turns.LastLookNs);
  Turns.LastLookNs = now;
}

// Finds the next message for HostGetMessage, HostPeekMessage and HostWaitMessage: posted ones in
// order, then quit, then a due paint, then a due timer. Without Remove nothing is consumed, so the
// same message is found again. The filter picks by window and by range.
bool Take(HostMsg& Msg, HWND Filter, std::uint32_t Min, std::uint32_t Max, bool Remove) {
  LookedAtQueue();
  PlacesMayHaveChanged();
  // Posted messages come first, but the server is read at least every few
  // milliseconds: a queue that never runs empty (workers posting faster
  // than a busy thread takes) would keep input, exposures and the window
  // manager's requests out for good. What is read queues up behind the
  // messages already posted.
  if (NowMs() - LastDrainMs.load() >= kDrainEveryMs) DrainInput();
  ThreadQueue& q = MyQueue();
  {
    std::lock_guard<std::mutex> g(q.Lock);
    for (auto it = q.Posted.begin(); it != q.Posted.end(); ++it) {
      // A message that does not pass stays in its place and a later one may overtake it. Quit
      // ignores the window filter as well as the range.
      if (!InRange(it->Message, Min, Max) || (it->Message != HWM_QUIT && !ForWindow(it->Window, Filter))) continue;
      Msg = *it;
      if (Remove) {
        q.Posted.erase(it);
        FollowKeyState(Msg);
      }
      return true;
    }
    if (q.QuitPosted) {
      Msg = HostMsg{};
      Msg.Message = HWM_QUIT;
      Msg.WParam = static_cast<std::uintptr_t>(q.QuitCode);
      Stamp(Msg);
      // Reported once: after it was taken, a new call to HostPostQuitMessage is needed for another
      // quit.
      if (Remove) q.QuitPosted = false;
      return true;
    }
  }
  // Input read here is posted to the queue that was just searched, so it is found by the next
  // call. In HostGetMessage that is soon: the post made the thread's event readable, and
  // WaitForMessage returns without sleeping.
  DrainInput();
  const std::uint32_t me = HostCurrentThreadId();
  if (InRange(HWM_PAINT, Min, Max)) {
    // Only windows of the calling thread, since their procedures may not run elsewhere. The lowest
    // handle comes first, so a parent paints before the children created after it.
    for (auto& [h, w] : State().Windows) {
      if (w->ThreadId != me || w->Update.IsEmpty() || !ForWindow(h, Filter)) continue;
      // Paint stays due until the window validates its update region.
      Msg = HostMsg{};
      Msg.Window = h;
      Msg.Message = HWM_PAINT;
      Stamp(Msg);
      return true;
    }
  }
  if (InRange(HWM_TIMER, Min, Max)) {
    std::lock_guard<std::mutex> g(q.Lock);
    const std::uint32_t now = NowMs();
    for (TimerRec& t : q.Timers) {
      // The signed difference survives the wrap of the clock: with now at 5 and Due at 0xFFFFFFFB
      // the result is 10, so the timer is due.
      if (static_cast<std::int32_t>(now - t.Due) < 0 || !ForWindow(t.Window, Filter)) continue;
      Msg = HostMsg{};
      Msg.Window = t.Window;
      Msg.Message = HWM_TIMER;
      Msg.WParam = t.Id;
      Stamp(Msg);
      // One tick however long it was late: the next is an interval away.
      if (Remove) t.Due = now + t.Interval;
      return true;
    }
  }
  return false;
}

// Milliseconds until the next timer of the calling thread; -1 for none.
int NextTimerWait() {
  ThreadQueue& q = MyQueue();
  std::lock_guard<std::mutex> g(q.Lock);
  if (q.Timers.empty()) return -1;
  const std::uint32_t now = NowMs();
  std::int32_t best = INT32_MAX;
  // Overdue timers give a negative difference, which the return below turns into 0, so the wait
  // ends at once. Example: timers 40 ms ahead and 20 ms late give 0.
  for (const TimerRec& t : q.Timers) best = std::min(best, static_cast<std::int32_t>(t.Due - now));
  return std::max(0, best);
}

// Sleeps until something is posted to the thread, the X connection has data or the time is over;
// -1 waits without limit. It may return for no visible reason, so callers look with Take again.
void WaitForMessage(int TimeoutMs) {
  ThreadQueue& q = MyQueue();
  HostState& s = State();
  pollfd fds[2] = {{q.Event, POLLIN, 0}, {-1, POLLIN, 0}};
  int n = 1;
  if (s.Kind == HostDisplayKind::X11 && s.Dpy) {
    // Events that Xlib has already read no longer make the socket readable. Sleeping without this
    // test could leave them waiting until something else happens.
    if (XPending(s.Dpy) > 0) return;
    fds[1].fd = ConnectionNumber(s.Dpy);
    n = 2;
  }
  LookedAtQueue();
  poll(fds, nfds_t(n), TimeoutMs);
  // The sleep is no part of the next turn.
  if (Turns.Observer) Turns.LastLookNs = MonotonicNs();
  std::uint64_t count = 0;
  // Reset before looking again: a post after this read makes it readable.
  [[maybe_unused]] const ssize_t r = read(q.Event, &count, sizeof count);
}

bool PostTo(ThreadQueue& q, HostMsg Msg) {
  // Stamped before the lock is taken. The message is in the queue before the event is raised, so
  // the thread that wakes up finds it.
  Stamp(Msg);
  {
    std::lock_guard<std::mutex> g(q.Lock);
    q.Posted.push_back(Msg);
  }
  q.Wake();
  return true;
}

}  // namespace

std::uint32_t HostGetLastError() { return LastError; }

// The same name, ignoring ASCII case, gives the same number to each thread. Numbers grow from
// HostFirstRegisteredName and are not given back; 0 means an empty name or that the range up to
// 0xFFFF is used up. Class names take numbers from the same table.
std::uint32_t HostRegisterName(const std::u16string& Name) {
  if (Name.empty()) return 0;
  QueueTable& t = Queues();
  std::lock_guard<std::mutex> g(t.NamesLock);
  for (size_t i = 0; i < t.Names.size(); ++i)
    if (SameName(t.Names[i], Name)) return HostFirstRegisteredName + std::uint32_t(i);
  if (HostFirstRegisteredName + t.Names.size() > 0xFFFF) return 0;
  t.Names.push_back(Name);
  return HostFirstRegisteredName + std::uint32_t(t.Names.size() - 1);
}

// The value is the function's own address, so asking twice gives the same one and a caller can
// compare values. The table entry is what makes the address acceptable to HostSetWindowLongPtr,
// and it is kept for good.
std::intptr_t HostProcValue(HostWndProcPtr Proc) {
  if (!Proc) return 0;
  const auto value = reinterpret_cast<std::intptr_t>(Proc);
  auto& procs = State().Procs;
  if (!procs.count(value)) procs[value] = Proc;
  return value;
}

// For a procedure that chains to the one it replaced. An unknown value answers 0 here, without the
// default handling that CallProc would add.
std::intptr_t HostCallWindowProc(std::intptr_t Proc, HWND Window, std::uint32_t Msg, std::uintptr_t WParam,
                                 std::intptr_t LParam) {
  auto& procs = State().Procs;
  auto it = procs.find(Proc);
  if (it == procs.end() || !it->second) return 0;
  HostWndProc proc = it->second;
  return proc(Window, Msg, WParam, LParam);
}

// Names must be unique without regard to ASCII case. The procedure is entered in the table here,
// so its address counts as a known value even before a window uses it.
std::uint32_t HostRegisterClass(const HostWndClass& Class) {
  HostState& s = State();
  if (Class.Name.empty()) return Fail(kErrorNoClass);
  for (const auto& c : s.Classes)
    if (SameName(c.Class.Name, Class.Name)) return Fail(kErrorClassExists);
  const std::uint32_t atom = HostRegisterName(Class.Name);
  if (!atom) return Fail(kErrorNoClass);
  s.Classes.push_back({Class, atom});
  if (Class.Proc) HostProcValue(Class.Proc);
  return atom;
}

// Refused while a window of the class exists, because ClassStyle looks the class up by name for
// each click. Windows from HostCreateWindow carry an empty class name and do not hold a class
// back.
bool HostUnregisterClass(const std::u16string& Name) {
  HostState& s = State();
  for (auto it = s.Classes.begin(); it != s.Classes.end(); ++it) {
    if (!SameName(it->Class.Name, Name)) continue;
    for (auto& [h, w] : s.Windows)
      if (SameName(w->ClassName, Name)) return Fail(kErrorClassHasWindows) != 0;
    s.Classes.erase(it);
    return true;
  }
  return Fail(kErrorNoClass) != 0;
}

// Makes the record only; the X window or buffer comes with the first show or when the window
// becomes layered. Nothing is sent to the procedure unless HWS_VISIBLE asks for showing at once.
// The class must be registered and a given parent must exist, or the result is 0 with the error
// set.
HWND HostCreateWindowEx(const HostCreateParams& Params) {
  HostState& s = State();
  const HostState::ClassRec* cls = nullptr;
  for (const auto& c : s.Classes)
    if (SameName(c.Class.Name, Params.ClassName)) cls = &c;
  if (!cls) return Fail(kErrorNoClass);
  if (Params.Parent && !Find(Params.Parent)) return Fail(kErrorInvalidWindow);
  auto rec = std::make_unique<WindowRec>();
  rec->ClassName = cls->Class.Name;
  rec->ProcValue = HostProcValue(cls->Class.Proc);
  rec->Caption = Params.Caption;
  // The bit is held back and handled by HostShowWindow below. Taking it over here would make a
  // window count as shown before it has a native part.
  rec->Style = Params.Style & ~HWS_VISIBLE;
  rec->ExStyle = Params.ExStyle;
  rec->Parent = Params.Parent;
  rec->PosX = Params.X;
  rec->PosY = Params.Y;
  rec->Width = std::max(1, Params.Width);
  rec->Height = std::max(1, Params.Height);
  const HWND h = AddRecord(std::move(rec));
  if (Params.Style & HWS_VISIBLE) HostShowWindow(h, true);
  return h;
}

// Zero can be a real value, an unknown index or a dead window; only the last one sets the error.
std::intptr_t HostGetWindowLongPtr(HWND Window, int Index) {
  WindowRec* w = Find(Window);
  if (!w) return Fail(kErrorInvalidWindow);
  switch (Index) {
    case HGWLP_WNDPROC: return w->ProcValue;
    case HGWLP_HWNDPARENT: return static_cast<std::intptr_t>(w->Parent);
    case HGWLP_ID: return w->Id;
    case HGWL_STYLE: return static_cast<std::intptr_t>(w->Style | (w->Visible ? HWS_VISIBLE : 0));
    case HGWL_EXSTYLE: return static_cast<std::intptr_t>(w->ExStyle);
    case HGWLP_USERDATA: return w->UserData;
    default: return 0;
  }
}

// Returns the value replaced, or 0 when nothing was changed. HWS_VISIBLE is stripped from a new
// style, since showing and hiding go through HostShowWindow.
std::intptr_t HostSetWindowLongPtr(HWND Window, int Index, std::intptr_t Value) {
  WindowRec* w = Find(Window);
  if (!w) return Fail(kErrorInvalidWindow);
  const std::intptr_t old = HostGetWindowLongPtr(Window, Index);
  switch (Index) {
    case HGWLP_WNDPROC:
      // Only a value that stands for a procedure; anything else would be
      // called as one.
      if (!State().Procs.count(Value)) return 0;
      w->ProcValue = Value;
      break;
    case HGWLP_HWNDPARENT: w->Parent = static_cast<HWND>(Value); break;
    case HGWLP_ID: w->Id = Value; break;
    case HGWL_STYLE: w->Style = static_cast<std::uint32_t>(Value) & ~HWS_VISIBLE; break;
    case HGWL_EXSTYLE: w->ExStyle = static_cast<std::uint32_t>(Value); break;
    case HGWLP_USERDATA: w->UserData = Value; break;
    default: return 0;
  }
  return old;
}

bool HostGetWindowText(HWND Window, std::u16string& Caption) {
  WindowRec* w = Find(Window);
  Caption = w ? w->Caption : std::u16string();
  return w != nullptr;
}

bool HostGetWindowRect(HWND Window, HostRect& Rect) {
  WindowRec* w = Find(Window);
  if (!w) {
    Rect = HostRect{};
    return false;
  }
  // The window's top left lies above the client area by the menu band.
  std::int32_t x = 0, y = -w->NcTop;
  // The point starts a band's height above the client area, and the conversion adds the band
  // again. Example: a window at (100, 100) with a band of 20 starts from -20, gains 120 and ends
  // at 100.
  HostClientToScreen(Window, x, y);
  Rect = HostRect{x, y, x + w->Width, y + w->Height};
  return true;
}

// Width and Height go to HostSetClientSize as they are, so they mean the client area and the band
// comes on top. Size is reported before position, each only when it changed.
bool HostSetWindowPos(HWND Window, std::int32_t X, std::int32_t Y, std::int32_t Width, std::int32_t Height) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  const bool moved = X != w->PosX || Y != w->PosY;
  w->PosX = X;
  w->PosY = Y;
  HostState& s = State();
  if (moved && s.Kind == HostDisplayKind::X11 && w->XWin) {
    // A child sits in its parent's client area, below the parent's band.
    const WindowRec* parent = IsChild(*w) ? Find(w->Parent) : nullptr;
    XMoveWindow(s.Dpy, w->XWin, X, Y + (parent ? parent->NcTop : 0));
    PlacesMayHaveChanged();
    XFlush(s.Dpy);
  }
  HostSetClientSize(Window, Width, Height);
  // The size message may have destroyed the window. Negative positions keep their low 16 bits: -5
  // is sent as 0xFFFB, which the receiver reads as signed.
  if (moved && Find(Window))
    Send(Window, HWM_MOVE, 0, std::intptr_t(X & 0xFFFF) | (std::intptr_t(Y & 0xFFFF) << 16));
  return true;
}

std::uint32_t HostGetShowCommand(HWND Window) {
  WindowRec* w = Find(Window);
  return w ? w->ShowCmd : 0;
}

bool HostSetShowCommand(HWND Window, std::uint32_t Command) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  w->ShowCmd = Command;
  return true;
}

HWND HostWindowFromPoint(std::int32_t X, std::int32_t Y) {
  // The newest window lies on top. A click-through window (a popup's
  // shadow, a drag picture) takes no pointer input, so the window below it
  // is the one under the point, as the pointer's events reach that one.
  auto& windows = State().Windows;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    // Handles grow with age, so walking backwards meets a child before the parent it was created
    // in. The right and bottom edges belong to the neighbour.
    const WindowRec& w = *it->second;
    if (!w.Visible || w.ClickThrough) continue;
    HostRect r;
    HostGetWindowRect(w.Handle, r);
    if (X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom) return w.Handle;
  }
  return 0;
}

// Works from any thread, since it reads the locked table and not the records. Zero means there is
// no such window.
std::uint32_t HostGetWindowThreadId(HWND Window) {
  QueueTable& t = Queues();
  std::lock_guard<std::mutex> g(t.Lock);
  auto it = t.Owners.find(Window);
  return it == t.Owners.end() ? 0 : it->second;
}

// Returns the window that had the capture before, also when the new handle is unknown and nothing
// changes. The server grabs for viewable windows only, so for a hidden one just the record is
// kept.
HWND HostSetCapture(HWND Window) {
  HostState& s = State();
  const HWND old = s.Capture;
  WindowRec* w = Find(Window);
  if (!w) return old;
  s.Capture = Window;
  if (s.Kind == HostDisplayKind::X11 && w->XWin && w->Visible) {
    // The pointer's events go to this window until the capture ends.
    XGrabPointer(s.Dpy, w->XWin, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
    XFlush(s.Dpy);
  }
  return old;
}

HWND HostGetCapture() { return State().Capture; }

bool HostSetMenuBand(HWND Window, std::int32_t Height) {
  WindowRec* w = Find(Window);
  if (!w || IsChild(*w)) return false;
  // Leaves at least one row for the client area: a window 100 high takes a band of 99 at most. The
  // update rectangle is thrown away below because its coordinates counted from the old top.
  Height = std::clamp(Height, 0, std::max(0, w->Height - 1));
  if (Height == w->NcTop) return true;
  w->NcTop = Height;
  // The window keeps its size; the client area gives or takes the rows.
  w->Update = HostRect{};
  HostInvalidateRect(Window, nullptr, true);
  Send(Window, HWM_SIZE, 0, std::intptr_t(w->Width) | (std::intptr_t(ClientHeight(*w)) << 16));
  w = Find(Window);
  if (w && w->NcTop > 0) Send(Window, HWM_NCPAINT, 1, 0);
  return true;
}

std::int32_t HostGetMenuBand(HWND Window) {
  const WindowRec* w = Find(Window);
  return w ? w->NcTop : 0;
}

// Takes both pointer and keyboard, unlike the capture. The window is noted headless and while
// hidden as well, and HostInjectInput redirects by that note; the server's grab is asked for only
// when the window is visible.
bool HostGrabInput(HWND Window) {
  HostState& s = State();
  WindowRec* w = Find(Window);
  if (!w) return false;
  s.Grab = Window;
  if (s.Kind == HostDisplayKind::X11 && w->XWin && w->Visible) {
    // Every pointer and key event comes to this window, in its coordinates,
    // until the grab ends; a click outside it lands here too.
    XGrabPointer(s.Dpy, w->XWin, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
    XGrabKeyboard(s.Dpy, w->XWin, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(s.Dpy);
  }
  return true;
}

// Does nothing without a grab, so DestroyRec and callers may end one twice.
void HostUngrabInput() {
  HostState& s = State();
  if (!s.Grab) return;
  s.Grab = 0;
  if (s.Kind == HostDisplayKind::X11 && s.Dpy) {
    XUngrabKeyboard(s.Dpy, CurrentTime);
    XUngrabPointer(s.Dpy, CurrentTime);
    XFlush(s.Dpy);
  }
}

HWND HostGetGrab() { return State().Grab; }

bool HostReleaseCapture() {
  HostState& s = State();
  if (s.Capture && s.Kind == HostDisplayKind::X11 && s.Dpy) {
    XUngrabPointer(s.Dpy, CurrentTime);
    XFlush(s.Dpy);
  }
  s.Capture = 0;
  return true;
}

// As in Win32 a pressed key sets the sign bit, so the result is negative; the toggle bit of the
// lock keys is not provided. It reads atomics and works from any thread.
std::int16_t HostGetKeyState(std::uint32_t Key) {
  if (Key > 255) return 0;
  const bool down = (Queues().Keys[Key / 64].load() >> (Key % 64)) & 1;
  return down ? static_cast<std::int16_t>(-32768) : 0;
}

// Sets both views at once, the present state and the one that follows the messages, without
// posting any message.
void HostSetKeyState(std::uint32_t Key, bool Down) {
  if (Key > 255) return;
  State().Async[Key] = Down;
  const std::uint64_t bit = std::uint64_t(1) << (Key % 64);
  if (Down)
    Queues().Keys[Key / 64].fetch_or(bit);
  else
    Queues().Keys[Key / 64].fetch_and(~bit);
}

bool HostAddClipboardFormatListener(HWND Window) {
  HostState& s = State();
  if (!Find(Window)) return Fail(kErrorInvalidWindow) != 0;
  if (std::find(s.ClipboardListeners.begin(), s.ClipboardListeners.end(), Window) == s.ClipboardListeners.end())
    s.ClipboardListeners.push_back(Window);
  return true;
}

bool HostRemoveClipboardFormatListener(HWND Window) {
  HostState& s = State();
  const auto before = s.ClipboardListeners.size();
  std::erase(s.ClipboardListeners, Window);
  return s.ClipboardListeners.size() != before;
}

// Posted and not sent, so listeners hear of it in their own loop and the code that changed the
// clipboard is not entered again from here.
void HostClipboardChanged() {
  for (HWND h : std::vector<HWND>(State().ClipboardListeners)) HostPostMessage(h, HWM_CLIPBOARDUPDATE, 0, 0);
}

// Works from any thread. A zero window puts the message into the caller's own queue, where
// HostDispatchMessage will ignore it. False with the error set means the window does not exist or
// its thread has no queue.
bool HostPostMessage(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  HostMsg m;
  m.Window = Window;
  m.Message = Msg;
  m.WParam = WParam;
  m.LParam = LParam;
  if (Window == 0) return PostTo(MyQueue(), m);
  const std::uint32_t thread = HostGetWindowThreadId(Window);
  std::shared_ptr<ThreadQueue> q = thread ? QueueOfThread(thread) : nullptr;
  if (!q) return Fail(kErrorInvalidWindow) != 0;
  return PostTo(*q, m);
}

bool HostPostThreadMessage(std::uint32_t ThreadId, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  std::shared_ptr<ThreadQueue> q = QueueOfThread(ThreadId);
  if (!q) return Fail(kErrorInvalidThread) != 0;
  HostMsg m;
  m.Message = Msg;
  m.WParam = WParam;
  m.LParam = LParam;
  return PostTo(*q, m);
}

// Only sets the flag, so a second call before the quit was taken replaces the exit code and does
// not queue another quit.
void HostPostQuitMessage(int ExitCode) {
  ThreadQueue& q = MyQueue();
  {
    std::lock_guard<std::mutex> g(q.Lock);
    q.QuitPosted = true;
    q.QuitCode = ExitCode;
  }
  q.Wake();
}

// Blocks until a message passes the filter. Returns 1 for a message, 0 for quit and -1 when the
// given window does not exist, so a loop that only tests for non-zero would go on after -1.
int HostGetMessage(HostMsg& Msg, HWND Window, std::uint32_t Min, std::uint32_t Max) {
  if (Window && !Find(Window)) {
    Fail(kErrorInvalidWindow);
    return -1;
  }
  while (!Take(Msg, Window, Min, Max, true)) WaitForMessage(NextTimerWait());
  return Msg.Message == HWM_QUIT ? 0 : 1;
}

// Leaves the message in the queue and tells whether one is there. The wait is cut short by the
// next timer: with 500 ms asked and a timer due in 80 it sleeps 80 at most.
bool HostWaitMessage(int TimeoutMs) {
  HostMsg m;
  if (Take(m, 0, 0, 0, false)) return true;
  const int timer = NextTimerWait();
  WaitForMessage(std::max(0, timer >= 0 ? std::min(timer, TimeoutMs) : TimeoutMs));
  // A wake-up says only that something may have come: look.
  return Take(m, 0, 0, 0, false);
}

void HostWatchTurns(HostTurnObserver Observer, void* Context) {
  Turns.Observer = Observer;
  Turns.Context = Context;
  Turns.LastLookNs = MonotonicNs();
}

bool HostPeekMessage(HostMsg& Msg, HWND Window, std::uint32_t Min, std::uint32_t Max, bool Remove) {
  if (Window && !Find(Window)) return Fail(kErrorInvalidWindow) != 0;
  return Take(Msg, Window, Min, Max, Remove);
}

bool HostTranslateMessage(const HostMsg&) { return false; }

// Thread messages without a window are dropped. The rest go through HostSendMessage, so a message
// for a window of another thread gives 0 and its procedure is not run.
std::intptr_t HostDispatchMessage(const HostMsg& Msg) {
  if (!Msg.Window) return 0;
  return HostSendMessage(Msg.Window, Msg.Message, Msg.WParam, Msg.LParam);
}

// On the window's own thread the procedure runs before the call returns; for any other thread the
// message is posted, so the call does not wait.
bool HostSendNotifyMessage(HWND Window, std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam) {
  const std::uint32_t thread = HostGetWindowThreadId(Window);
  if (!thread) return Fail(kErrorInvalidWindow) != 0;
  if (thread != HostCurrentThreadId()) return HostPostMessage(Window, Msg, WParam, LParam);
  Send(Window, Msg, WParam, LParam);
  return true;
}

// Starts a timer or restarts the one with the same window and id, with the new interval counted
// from now. It is kept in the queue of the window's thread, whichever thread calls. Returns the id
// in use, 0 on failure.
std::uintptr_t HostSetTimer(HWND Window, std::uintptr_t Id, std::uint32_t Ms) {
  std::shared_ptr<ThreadQueue> q;
  if (Window) {
    if (!Find(Window)) return Fail(kErrorInvalidWindow);
    q = QueueOfThread(HostGetWindowThreadId(Window));
  } else {
    MyQueue();
    q = QueueOfThread(HostCurrentThreadId());
  }
  if (!q) return Fail(kErrorInvalidThread);
  {
    std::lock_guard<std::mutex> g(q->Lock);
    // Thread timers without an id are numbered by the queue, from 1. A window's timer given as 0
    // becomes 1, because 0 is the answer for failure.
    if (!Window && Id == 0) Id = q->NextTimerId++;
    if (Id == 0) Id = 1;
    const TimerRec t{Window, Id, std::max<std::uint32_t>(Ms, 1), NowMs() + std::max<std::uint32_t>(Ms, 1)};
    auto it = std::find_if(q->Timers.begin(), q->Timers.end(),
                           [&](const TimerRec& r) { return r.Window == Window && r.Id == Id; });
    if (it != q->Timers.end())
      *it = t;
    else
      q->Timers.push_back(t);
  }
  // The thread may be asleep with a wait computed before this timer existed; waking it makes it
  // compute a new one.
  q->Wake();
  return Id;
}

bool HostKillTimer(HWND Window, std::uintptr_t Id) {
  const std::uint32_t thread = Window ? HostGetWindowThreadId(Window) : HostCurrentThreadId();
  std::shared_ptr<ThreadQueue> q = QueueOfThread(thread);
  if (!q) return false;
  std::lock_guard<std::mutex> g(q->Lock);
  const auto before = q->Timers.size();
  std::erase_if(q->Timers, [&](const TimerRec& r) { return r.Window == Window && r.Id == Id; });
  return q->Timers.size() != before;
}

// Writes the text to the error stream and answers at once with 1, the value Win32 gives for OK. It
// does not wait for the user.
int HostMessageBox(HWND, const std::u16string& Text, const std::u16string& Caption, std::uint32_t) {
  std::fprintf(stderr, "%s: %s\n", ToUtf8(Caption).c_str(), ToUtf8(Text).c_str());
  return 1;
}

// ---- Input ----

namespace {

constexpr std::uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkLWin = 0x5B, kVkRWin = 0x5C;
constexpr std::uint32_t kVkLButton = 0x01, kVkRButton = 0x02, kVkMButton = 0x04, kVkF10 = 0x79;
constexpr std::uint32_t kDoubleClickMs = 500;
constexpr std::int32_t kDoubleClickPixels = 4;

// Reads the state as the input has it now. Messages are built from it when input arrives, before
// any of them is taken.
bool KeyDown(std::uint32_t Vk) { return Vk < 256 && State().Async[Vk]; }

std::uintptr_t MouseFlags() {
  std::uintptr_t f = 0;
  if (KeyDown(kVkLButton)) f |= HMK_LBUTTON;
  if (KeyDown(kVkRButton)) f |= HMK_RBUTTON;
  if (KeyDown(kVkShift)) f |= HMK_SHIFT;
  if (KeyDown(kVkControl)) f |= HMK_CONTROL;
  if (KeyDown(kVkMButton)) f |= HMK_MBUTTON;
  return f;
}

// X in the low 16 bits, Y above, each as a 16-bit two's complement number. Example: (-1, 5) gives
// 0x0005FFFF.
std::intptr_t PackPoint(std::int32_t X, std::int32_t Y) {
  return std::intptr_t(std::uint32_t(X) & 0xFFFF) | (std::intptr_t(std::uint32_t(Y) & 0xFFFF) << 16);
}

// Looked up by name for each click. Windows without a class get 0 and therefore no double click
// messages.
std::uint32_t ClassStyle(const WindowRec& w) {
  for (const auto& c : State().Classes)
    if (SameName(c.Class.Name, w.ClassName)) return c.Class.Style;
  return 0;
}

void SendActivate(HWND Window, bool Active, HWND Other) {
  if (Find(Window)) Send(Window, HWM_ACTIVATE, Active ? 1 : 0, static_cast<std::intptr_t>(Other));
}

// The new window is recorded before any message goes out, so a procedure that asks sees it, and
// activating the same window again from inside ends at once. The old window hears first. Raising
// and focusing come last and only for a visible window, because the server refuses focus to one
// that is not viewable.
void ActivateWindow(HWND Window, bool AskServer) {
  HostState& s = State();
  const HWND old = s.Active;
  if (old == Window) return;
  s.Active = Window;
  SendActivate(old, false, Window);
  SendActivate(Window, true, old);
  WindowRec* w = Find(Window);
  if (AskServer && w && w->XWin && s.Kind == HostDisplayKind::X11 && w->Visible) {
    XRaiseWindow(s.Dpy, w->XWin);
    XSetInputFocus(s.Dpy, w->XWin, RevertToParent, CurrentTime);
    XFlush(s.Dpy);
  }
}

void DeliverDesktopSwitch(bool On) {
  // A copy: the handler may install another one.
  auto handler = State().DesktopSwitch;
  if (handler) handler(On);
}

std::string CursorNameOf(std::uintptr_t Id) {
  auto& c = State().Cursors;
  auto it = c.find(Id);
  return it == c.end() ? std::string() : it->second.Name;
}

// The keysyms that are not letters or digits.
struct KeysymVk {
  std::uint32_t Keysym;
  std::uint32_t Vk;
};
// Both characters of a key lead to the same code, since the code names the key and not the
// character. Left and right modifiers are joined in the same way. Searched from the start, after
// the ranges in HostVirtualKeyOfKeysym did not match.
constexpr KeysymVk kKeysyms[] = {
    {XK_BackSpace, 0x08}, {XK_Tab, 0x09}, {XK_ISO_Left_Tab, 0x09}, {XK_Clear, 0x0C}, {XK_Return, 0x0D},
    {XK_KP_Enter, 0x0D}, {XK_Shift_L, kVkShift}, {XK_Shift_R, kVkShift}, {XK_Control_L, kVkControl},
    {XK_Control_R, kVkControl}, {XK_Alt_L, kVkMenu}, {XK_Alt_R, kVkMenu}, {XK_Meta_L, kVkMenu},
    {XK_ISO_Level3_Shift, kVkMenu}, {XK_Pause, 0x13}, {XK_Caps_Lock, 0x14}, {XK_Escape, 0x1B}, {XK_space, 0x20},
    {XK_Prior, 0x21}, {XK_Next, 0x22}, {XK_End, 0x23}, {XK_Home, 0x24}, {XK_Left, 0x25}, {XK_Up, 0x26},
    {XK_Right, 0x27}, {XK_Down, 0x28}, {XK_Select, 0x29}, {XK_Print, 0x2C}, {XK_Execute, 0x2B},
    {XK_Insert, 0x2D}, {XK_Delete, 0x2E}, {XK_Help, 0x2F}, {XK_Super_L, kVkLWin}, {XK_Super_R, kVkRWin},
    {XK_Menu, 0x5D},
    // The keypad with Num Lock off gives the navigation keys.
    {XK_KP_Insert, 0x2D}, {XK_KP_End, 0x23}, {XK_KP_Down, 0x28}, {XK_KP_Next, 0x22}, {XK_KP_Left, 0x25},
    {XK_KP_Begin, 0x0C}, {XK_KP_Right, 0x27}, {XK_KP_Home, 0x24}, {XK_KP_Up, 0x26}, {XK_KP_Prior, 0x21},
    {XK_KP_Delete, 0x2E}, {XK_KP_Multiply, 0x6A}, {XK_KP_Add, 0x6B}, {XK_KP_Separator, 0x6C},
    {XK_KP_Subtract, 0x6D}, {XK_KP_Decimal, 0x6E}, {XK_KP_Divide, 0x6F}, {XK_Num_Lock, 0x90},
    {XK_Scroll_Lock, 0x91}, {XK_semicolon, 0xBA}, {XK_colon, 0xBA}, {XK_equal, 0xBB}, {XK_plus, 0xBB},
    {XK_comma, 0xBC}, {XK_less, 0xBC}, {XK_minus, 0xBD}, {XK_underscore, 0xBD}, {XK_period, 0xBE},
    {XK_greater, 0xBE}, {XK_slash, 0xBF}, {XK_question, 0xBF}, {XK_grave, 0xC0}, {XK_asciitilde, 0xC0},
    {XK_bracketleft, 0xDB}, {XK_braceleft, 0xDB}, {XK_backslash, 0xDC}, {XK_bar, 0xDC},
    {XK_bracketright, 0xDD}, {XK_braceright, 0xDD}, {XK_apostrophe, 0xDE}, {XK_quotedbl, 0xDE},
};

}  // namespace

// Decodes Length bytes and appends what is valid, skipping the rest. Example: E2 82 AC starts as
// 2, becomes 0x82 and then 0x20AC, which is at least 0x800 and so is not overlong.
void HostAppendUtf8AsUtf16(const char* Text, int Length, std::u16string& Out) {
  for (int i = 0; i < Length;) {
    const unsigned char c = static_cast<unsigned char>(Text[i]);
    std::uint32_t cp = 0, least = 0;
    int n = 0;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2, least = 0x80;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3, least = 0x800;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4, least = 0x10000;
    else { ++i; continue; }
    // A sequence cut off by the end of the text is dropped, and the decoding ends with it.
    if (i + n > Length) break;
    int k = 1;
    for (; k < n && (static_cast<unsigned char>(Text[i + k]) & 0xC0) == 0x80; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(Text[i + k]) & 0x3F);
    // A broken sequence, an overlong form, a surrogate or a code point past
    // Unicode's end is dropped: it would make text no UTF-16 reader takes.
    if (k < n) { i += k; continue; }
    i += n;
    // Example of an overlong form: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) continue;
    if (cp >= 0x10000) {
      // Example: 0x1F600 leaves 0xF600; the upper ten bits give D83D, the lower ten DE00.
      cp -= 0x10000;
      Out += char16_t(0xD800 + (cp >> 10));
      Out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      Out += char16_t(cp);
    }
  }
}

namespace {

void HandleXInput(WindowRec& w, XEvent& e) {
  // Translates the X event into the neutral form that HostInjectInput takes, so real input and
  // injected input share the rest of the way. Pointer rows are counted from the client area, which
  // makes those in the menu band negative.
  HostInput in;
  switch (e.type) {
    case ButtonPress:
    case ButtonRelease:
      in.Kind = e.type == ButtonPress ? HostInputKind::ButtonDown : HostInputKind::ButtonUp;
      in.X = e.xbutton.x;
      in.Y = e.xbutton.y - w.NcTop;
      in.Button = e.xbutton.button;
      in.Time = std::uint32_t(e.xbutton.time);
      State().CursorX = e.xbutton.x_root;
      State().CursorY = e.xbutton.y_root;
      break;
    case MotionNotify:
      in.Kind = HostInputKind::Motion;
      in.X = e.xmotion.x;
      in.Y = e.xmotion.y - w.NcTop;
      in.Time = std::uint32_t(e.xmotion.time);
      State().CursorX = e.xmotion.x_root;
      State().CursorY = e.xmotion.y_root;
      break;
    case KeyPress:
    case KeyRelease: {
      in.Kind = e.type == KeyPress ? HostInputKind::KeyDown : HostInputKind::KeyUp;
      // X keycodes start 8 above the keyboard's scan codes: keycode 38 gives scan code 30.
      in.ScanCode = e.xkey.keycode >= 8 ? e.xkey.keycode - 8 : 0;
      in.Time = std::uint32_t(e.xkey.time);
      KeySym sym = NoSymbol;
      char buf[64];
      int len = 0;
      // The input context may be asked about key presses only; releases take the other branch and
      // give no text. Text too long for the buffer is dropped while the key itself is still
      // reported.
      if (e.type == KeyPress && w.Ic) {
        Status status = 0;
        len = Xutf8LookupString(w.Ic, &e.xkey, buf, sizeof buf, &sym, &status);
        if (status == XBufferOverflow || status == XLookupNone) len = 0;
        if (status == XLookupChars) sym = NoSymbol;
      } else {
        len = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
        if (e.type == KeyRelease) len = 0;
      }
      // The key itself is the unshifted symbol of its keycode, so Shift+1
      // is still the key "1".
      const KeySym base = XLookupKeysym(&e.xkey, 0);
      // The keypad digits depend on Num Lock: the shifted level holds them.
      const KeySym level1 = XLookupKeysym(&e.xkey, 1);
      KeySym key = base;
      // Num Lock is usually the second modifier. With it on, a keypad key counts as its digit,
      // with it off as the navigation key of the unshifted level.
      if (level1 >= XK_KP_0 && level1 <= XK_KP_9 && (e.xkey.state & Mod2Mask)) key = level1;
      in.VirtualKey = HostVirtualKeyOfKeysym(std::uint32_t(key));
      // When the unshifted symbol has no key code, the symbol the key produced with its modifiers
      // is tried before giving up with 0.
      if (!in.VirtualKey && sym != NoSymbol) in.VirtualKey = HostVirtualKeyOfKeysym(std::uint32_t(sym));
      if (len > 0) HostAppendUtf8AsUtf16(buf, len, in.Text);
      break;
    }
    default:
      return;
  }
  HostInjectInput(w.Handle, in);
}

}  // namespace

// Letters map to their capital, digits to themselves, the keypad from 0x60 and function keys from
// 0x70: keypad 5 is 0x65, F10 is 0x79. Zero means no code is known.
std::uint32_t HostVirtualKeyOfKeysym(std::uint32_t Keysym) {
  if (Keysym >= XK_a && Keysym <= XK_z) return Keysym - XK_a + 'A';
  if (Keysym >= XK_A && Keysym <= XK_Z) return Keysym;
  if (Keysym >= XK_0 && Keysym <= XK_9) return Keysym;
  if (Keysym >= XK_KP_0 && Keysym <= XK_KP_9) return 0x60 + (Keysym - XK_KP_0);
  if (Keysym >= XK_F1 && Keysym <= XK_F24) return 0x70 + (Keysym - XK_F1);
  for (const KeysymVk& k : kKeysyms)
    if (k.Keysym == Keysym) return k.Vk;
  return 0;
}

// Turns one piece of input into posted messages, for events from the server and for those a caller
// makes up. It also updates the pressed keys and the double click memory. False means that the
// window is gone or disabled, the button is unknown or a post failed.
bool HostInjectInput(HWND Window, const HostInput& In) {
  HostState& s = State();
  if (s.Grab && Window != s.Grab && Find(s.Grab) && Find(Window)) {
    // A grab takes all input, in the grabbing window's coordinates.
    HostInput moved = In;
    // Both origins are taken in screen coordinates. Example: (10, 10) in a window at (100, 100) is
    // (110, 110) on screen, and (-190, 60) for a grabbing window at (300, 50). The second call
    // finds the grabbing window itself and goes on below.
    std::int32_t x = In.X, y = In.Y, gx = 0, gy = 0;
    HostClientToScreen(Window, x, y);
    HostClientToScreen(s.Grab, gx, gy);
    moved.X = x - gx;
    moved.Y = y - gy;
    return HostInjectInput(s.Grab, moved);
  }
  WindowRec* w = Find(Window);
  if (!w || !w->Enabled) return false;
  const std::uint32_t now = In.Time ? In.Time : NowMs();
  if (s.Kind != HostDisplayKind::X11 && In.Kind != HostInputKind::KeyDown && In.Kind != HostInputKind::KeyUp) {
    // Headless the pointer is where the last pointer input was.
    std::int32_t x = In.X, y = In.Y;
    HostClientToScreen(Window, x, y);
    s.CursorX = x;
    s.CursorY = y;
  }
  if (w->NcTop > 0 && In.Y < 0 && In.Y >= -w->NcTop && In.Kind != HostInputKind::KeyDown &&
      In.Kind != HostInputKind::KeyUp && In.Button <= 3) {
    // The menu band: non-client messages with the screen point, as the
    // menu bar of a Win32 window gets them.
    std::int32_t x = In.X, y = In.Y;
    HostClientToScreen(Window, x, y);
    std::uint32_t msg = HWM_NCMOUSEMOVE;
    if (In.Kind != HostInputKind::Motion) {
      // The non-client codes also run down, up for each button, so a release is the press code
      // plus one. The client area's double click test is not reached from here.
      const std::uint32_t first = In.Button == 3 ? HWM_NCRBUTTONDOWN : In.Button == 2 ? 0x00A7 : HWM_NCLBUTTONDOWN;
      msg = In.Kind == HostInputKind::ButtonDown ? first : first + 1;
      const std::uint32_t vk = In.Button == 1 ? kVkLButton : In.Button == 2 ? kVkMButton : kVkRButton;
      s.Async[vk] = In.Kind == HostInputKind::ButtonDown;
    }
    return HostPostMessage(Window, msg, HHTMENU, PackPoint(x, y));
  }
  switch (In.Kind) {
    case HostInputKind::Motion:
      return HostPostMessage(Window, HWM_MOUSEMOVE, MouseFlags(), PackPoint(In.X, In.Y));
    case HostInputKind::ButtonDown:
    case HostInputKind::ButtonUp: {
      const bool down = In.Kind == HostInputKind::ButtonDown;
      // X reports wheel steps as presses of buttons 4 to 7. The release that follows each press
      // says nothing new and is accepted without a message.
      if (In.Button >= 4 && In.Button <= 7) {
        if (!down) return true;
        std::int32_t x = In.X, y = In.Y;
        // Wheel messages carry screen coordinates, unlike the other client mouse messages below.
        HostClientToScreen(Window, x, y);
        // One notch is 120. Up (4) and right (7) count as positive, down (5) and left (6) as
        // negative; -120 travels in the high word as 0xFF88.
        const std::int32_t delta = (In.Button == 4 || In.Button == 7) ? 120 : -120;
        const std::uint32_t msg = In.Button <= 5 ? HWM_MOUSEWHEEL : HWM_MOUSEHWHEEL;
        return HostPostMessage(Window, msg, MouseFlags() | (std::uintptr_t(std::uint16_t(delta)) << 16),
                               PackPoint(x, y));
      }
      std::uint32_t first = 0, vk = 0;
      switch (In.Button) {
        case 1: first = 0x201, vk = kVkLButton; break;
        case 2: first = 0x207, vk = kVkMButton; break;
        case 3: first = 0x204, vk = kVkRButton; break;
        default: return false;
      }
      s.Async[vk] = down;
      std::uint32_t msg = down ? first : first + 1;
      if (down) {
        // Same window, same button, within 500 ms and 4 pixels both ways, and the last press was
        // not itself a second one. The difference of unsigned times stays right when the clock
        // wraps.
        const bool twice = s.ClickWindow == Window && s.ClickButton == In.Button && !s.ClickWasDouble &&
                           now - s.ClickTime <= kDoubleClickMs &&
                           std::abs(In.X - s.ClickX) <= kDoubleClickPixels &&
                           std::abs(In.Y - s.ClickY) <= kDoubleClickPixels;
        if (twice && (ClassStyle(*w) & HCS_DBLCLKS)) msg = first + 2;
        // Remembered whether or not the class asks for double clicks; the class style only decides
        // which message is sent.
        s.ClickWasDouble = twice;
        s.ClickWindow = Window;
        s.ClickButton = In.Button;
        s.ClickTime = now;
        s.ClickX = In.X;
        s.ClickY = In.Y;
      }
      return HostPostMessage(Window, msg, MouseFlags(), PackPoint(In.X, In.Y));
    }
    case HostInputKind::KeyDown:
    case HostInputKind::KeyUp: {
      const bool down = In.Kind == HostInputKind::KeyDown;
      const std::uint32_t vk = In.VirtualKey & 0xFF;
      // A key that was down already is repeating, which bit 30 of the message tells. It has to be
      // read before the state is changed on the next line.
      const bool wasDown = vk && KeyDown(vk);
      if (vk) s.Async[vk] = down;
      // When Alt itself is released its state is already up, yet the message still belongs to the
      // Alt combination.
      const bool alt = KeyDown(kVkMenu) || (vk == kVkMenu && !down);
      // Alt without Control makes a system key, and so does F10 alone. With Control held the key
      // stays an ordinary one, which keeps characters typed with Control and Alt together as plain
      // text.
      const bool sys = (alt && !KeyDown(kVkControl)) || vk == kVkF10;
      // Repeat count 1 in the low bits, the scan code from bit 16, then Alt, was-down and released
      // in bits 29 to 31. Example for scan code 0x1E: the first press gives 0x001E0001, the
      // release 0xC01E0001.
      std::intptr_t lp = 1 | (std::intptr_t(In.ScanCode & 0xFF) << 16);
      if (alt) lp |= std::intptr_t(1) << 29;
      if (wasDown || !down) lp |= std::intptr_t(1) << 30;
      if (!down) lp |= std::intptr_t(1) << 31;
      // Digits of the keypad, or the keys it gives with Num Lock off, while Alt is held. Their
      // text is held back below, so the digits do not appear as characters.
      if (down && alt && vk != kVkMenu &&
          ((vk >= 0x60 && vk <= 0x69) || (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x0C))
        s.AltCodeTyped = true;
      const std::uint32_t keyMsg = down ? (sys ? HWM_SYSKEYDOWN : HWM_KEYDOWN) : (sys ? HWM_SYSKEYUP : HWM_KEYUP);
      bool ok = HostPostMessage(Window, keyMsg, vk, lp);
      if (down && !In.Text.empty() && !(alt && s.AltCodeTyped)) {
        const std::uint32_t charMsg = sys ? HWM_SYSCHAR : HWM_CHAR;
        // One message for each UTF-16 unit, posted after the key message so they arrive in that
        // order. A character outside the basic plane comes as two messages.
        for (char16_t c : In.Text) ok = HostPostMessage(Window, charMsg, c, lp) && ok;
      }
      if (!down && vk == kVkMenu && s.AltCodeTyped) {
        // Releasing Alt after keypad digits: the character message that
        // carries the Alt code (the Alt scan code, released).
        s.AltCodeTyped = false;
        const std::intptr_t altLp = 1 | (std::intptr_t(0x38) << 16) | (std::intptr_t(1) << 29) |
                                    (std::intptr_t(1) << 30) | (std::intptr_t(1) << 31);
        // The character is 0 and the other word comes to 0xE0380001: scan code 0x38, Alt, was
        // down, released.
        ok = HostPostMessage(Window, HWM_CHAR, 0, altLp) && ok;
      }
      return ok;
    }
  }
  return false;
}

// Returns whether the window was disabled before, as in Win32, so an unknown handle cannot be told
// from an enabled window. A disabled window loses the capture, since it would get no input with
// it.
bool HostEnableWindow(HWND Window, bool Enable) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  const bool wasDisabled = !w->Enabled;
  w->Enabled = Enable;
  if (!Enable && State().Capture == Window) HostReleaseCapture();
  return wasDisabled;
}

bool HostIsWindowEnabled(HWND Window) {
  WindowRec* w = Find(Window);
  return w && w->Enabled;
}

// Returns the window that was active before, 0 for none or an unknown handle. Zero as argument
// leaves no window active.
HWND HostSetActiveWindow(HWND Window) {
  HostState& s = State();
  const HWND old = s.Active;
  if (Window && !Find(Window)) return 0;
  ActivateWindow(Window, true);
  return old;
}

HWND HostGetActiveWindow() { return State().Active; }

// With X the server is asked each time. If the pointer is on another screen or headless is in use,
// the last known position is given.
bool HostGetCursorPos(std::int32_t& X, std::int32_t& Y) {
  HostState& s = State();
  if (s.Kind == HostDisplayKind::X11 && s.Dpy) {
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (XQueryPointer(s.Dpy, RootWindow(s.Dpy, s.Screen), &root, &child, &rx, &ry, &wx, &wy, &mask)) {
      s.CursorX = rx;
      s.CursorY = ry;
    }
  }
  X = s.CursorX;
  Y = s.CursorY;
  return s.Kind != HostDisplayKind::Unset;
}

// ---- Frames ----

namespace {

Atom AtomOf(const char* Name) { return XInternAtom(State().Dpy, Name, False); }

// Writes all window manager hints from the record's frame, so it can be called after any change
// and by MakeNative for a new window. Without an X window it does nothing.
void ApplyFrameX(WindowRec& w) {
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11 || !w.XWin) return;
  Display* d = s.Dpy;
  const HostFrame& f = w.Frame;
  // _MOTIF_WM_HINTS: flags (decorations), functions, decorations, input mode, status.
  long motif[5] = {2, 0, f.Decorated ? 1 : 0, 0, 0};
  XChangeProperty(d, w.XWin, AtomOf("_MOTIF_WM_HINTS"), AtomOf("_MOTIF_WM_HINTS"), 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(motif), 5);
  // The first that applies wins: a popup that is also a tool or has an owner is announced as a
  // popup menu. The type is sent as an atom.
  Atom type = AtomOf(f.Popup ? "_NET_WM_WINDOW_TYPE_POPUP_MENU"
                     : f.Tool ? "_NET_WM_WINDOW_TYPE_UTILITY"
                     : f.TransientFor ? "_NET_WM_WINDOW_TYPE_DIALOG"
                                      : "_NET_WM_WINDOW_TYPE_NORMAL");
  XChangeProperty(d, w.XWin, AtomOf("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  XSizeHints* hints = XAllocSizeHints();
  if (hints) {
    hints->flags = PPosition | PSize;
    hints->x = w.PosX;
    hints->y = w.PosY;
    hints->width = w.Width;
    hints->height = w.Height;
    // Equal minimum and maximum tell the window manager that the size is fixed; they are taken
    // from the window's size at this moment.
    if (!f.Resizable) {
      hints->flags |= PMinSize | PMaxSize;
      hints->min_width = hints->max_width = w.Width;
      hints->min_height = hints->max_height = w.Height;
    } else if (f.MinWidth > 0 || f.MinHeight > 0) {
      hints->flags |= PMinSize;
      hints->min_width = f.MinWidth;
      hints->min_height = f.MinHeight;
    }
    XSetWMNormalHints(d, w.XWin, hints);
    XFree(hints);
  }
  // An owner that is gone or has no X window cannot be named to the server, so the hint is removed
  // and no old one stays behind.
  WindowRec* owner = f.TransientFor ? Find(f.TransientFor) : nullptr;
  if (owner && owner->XWin)
    XSetTransientForHint(d, w.XWin, owner->XWin);
  else
    XDeleteProperty(d, w.XWin, XA_WM_TRANSIENT_FOR);
  std::vector<Atom> states;
  if (f.SkipTaskbar) states.push_back(AtomOf("_NET_WM_STATE_SKIP_TASKBAR"));
  if (f.KeepAbove) states.push_back(AtomOf("_NET_WM_STATE_ABOVE"));
  if (f.Maximized) {
    states.push_back(AtomOf("_NET_WM_STATE_MAXIMIZED_VERT"));
    states.push_back(AtomOf("_NET_WM_STATE_MAXIMIZED_HORZ"));
  }
  if (f.Minimized) states.push_back(AtomOf("_NET_WM_STATE_HIDDEN"));
  if (f.FullScreen) states.push_back(AtomOf("_NET_WM_STATE_FULLSCREEN"));
  XChangeProperty(d, w.XWin, AtomOf("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(states.data()), int(states.size()));
  XSetWindowAttributes a{};
  a.override_redirect = f.Popup ? True : False;
  XChangeWindowAttributes(d, w.XWin, CWOverrideRedirect, &a);
  XFlush(d);
}

}  // namespace

bool HostSetWindowFrame(HWND Window, const HostFrame& Frame) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  w->Frame = Frame;
  ApplyFrameX(*w);
  return true;
}

bool HostGetWindowFrame(HWND Window, HostFrame& Frame) {
  WindowRec* w = Find(Window);
  Frame = w ? w->Frame : HostFrame{};
  return w != nullptr;
}

// An empty value removes the property, so a stored empty value and a missing one read the same.
// The record keeps a copy for an X window that is made later.
bool HostSetWindowProperty(HWND Window, const std::string& Name, const std::string& Value) {
  WindowRec* w = Find(Window);
  if (!w || Name.empty()) return false;
  if (Value.empty())
    w->Props.erase(Name);
  else
    w->Props[Name] = Value;
  HostState& s = State();
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    const Atom a = AtomOf(Name.c_str());
    if (Value.empty())
      XDeleteProperty(s.Dpy, w->XWin, a);
    else
      XChangeProperty(s.Dpy, w->XWin, a, AtomOf("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(Value.data()), int(Value.size()));
    XFlush(s.Dpy);
  }
  return true;
}

std::string HostGetWindowProperty(HWND Window, const std::string& Name) {
  WindowRec* w = Find(Window);
  if (!w) return {};
  HostState& s = State();
  // Once an X window exists the server's value counts, so changes made by other programs are seen.
  // Only properties of 8-bit items are returned.
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    std::string out;
    if (XGetWindowProperty(s.Dpy, w->XWin, AtomOf(Name.c_str()), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                           &count, &after, &value) == Success &&
        value && format == 8)
      out.assign(reinterpret_cast<const char*>(value), count);
    if (value) XFree(value);
    return out;
  }
  auto it = w->Props.find(Name);
  return it == w->Props.end() ? std::string() : it->second;
}

bool HostCompositorRunning() {
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11) return false;
  // A compositor shows that it runs by owning a selection named after the screen, _NET_WM_CM_S0
  // for screen 0.
  const std::string name = "_NET_WM_CM_S" + std::to_string(s.Screen);
  return XGetSelectionOwner(s.Dpy, XInternAtom(s.Dpy, name.c_str(), False)) != None;
}

namespace {

// Destroys the X window of a record and makes it again as the record now
// asks (its visual), shown again when it was; the record, its handle and
// what it keeps for the X window stay.
bool RemakeX(WindowRec& w) {
  // Needed because X fixes a window's visual when it is created. The parts that depend on the
  // window are freed before it, and clearing Native is what lets MakeNative run again. If that
  // fails the record stays, without an X window.
  HostState& s = State();
  FreeImage(w);
  if (w.Ic) XDestroyIC(w.Ic);
  w.Ic = nullptr;
  if (w.Gc) XFreeGC(s.Dpy, w.Gc);
  w.Gc = nullptr;
  XDestroyWindow(s.Dpy, w.XWin);
  w.XWin = 0;
  if (w.XColormap) XFreeColormap(s.Dpy, w.XColormap);
  w.XColormap = 0;
  w.Native = false;
  if (!MakeNative(w)) return false;
  if (w.Visible) XMapWindow(s.Dpy, w.XWin);
  if (s.Active == w.Handle && w.Visible) XSetInputFocus(s.Dpy, w.XWin, RevertToParent, CurrentTime);
  XSync(s.Dpy, False);
  return true;
}

}  // namespace

// Layered windows get no paint messages, so an update that is due is dropped. The X window is
// remade only when its depth does not fit: on with a compositor wants 32 bits, off or without one
// the screen's visual. Remaking loses the image, so the pixels have to be put again.
bool HostSetWindowLayered(HWND Window, bool On) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  w->Layered = On;
  if (On) w->Update = HostRect{};
  HostState& s = State();
  // A layered window keeps the pixels given it while hidden, as on Win32: it
  // is made now (not shown), so that a picture put in before the first show
  // is the one that appears.
  if (On && !w->Native) return MakeNative(*w);
  if (s.Kind != HostDisplayKind::X11 || !w->XWin) return true;
  XVisualInfo argb{};
  const bool deep = On && HostCompositorRunning() && FindArgbVisual(argb);
  if (deep == (w->XDepth == 32)) return true;
  return RemakeX(*w);
}

bool HostIsWindowLayered(HWND Window) {
  WindowRec* w = Find(Window);
  return w && w->Layered;
}

std::int32_t HostGetWindowDepth(HWND Window) {
  WindowRec* w = Find(Window);
  if (!w || !w->Native) return 0;
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11) return 24;
  // What the server holds.
  XWindowAttributes a{};
  if (!XGetWindowAttributes(s.Dpy, w->XWin, &a)) return 0;
  return a.depth;
}

// Cuts the window to the pixels whose alpha is above 127; an empty vector makes it whole again.
// Rejects sizes beyond 32767, which X's 16-bit rectangles could not hold, and vectors with too few
// pixels.
bool HostSetWindowAlphaShape(HWND Window, const std::vector<std::uint32_t>& Argb, std::int32_t Width,
                             std::int32_t Height) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  std::vector<HostRect> runs;
  if (!Argb.empty()) {
    if (Width <= 0 || Height <= 0 || Width > 32767 || Height > 32767 ||
        Argb.size() < size_t(Width) * size_t(Height))
      return false;
    // Runs of opaque pixels row by row: already in the banded order X wants.
    for (std::int32_t y = 0; y < Height; ++y) {
      const std::uint32_t* row = Argb.data() + size_t(y) * size_t(Width);
      for (std::int32_t x = 0; x < Width;) {
        if ((row[x] >> 24) <= 127) {
          ++x;
          continue;
        }
        // Example: alphas 0, 255, 255, 10, 200 give the runs 1 to 3 and 4 to 5, with the end not
        // included.
        const std::int32_t start = x;
        while (x < Width && (row[x] >> 24) > 127) ++x;
        runs.push_back(HostRect{start, y, x, y + 1});
      }
    }
    // A fully transparent image leaves nothing; X needs at least an empty
    // list, which the rectangles call takes as "no pixels".
    if (runs.empty()) runs.push_back(HostRect{0, 0, 0, 0});
  }
  w->Shape = std::move(runs);
  HostState& s = State();
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    // One empty rectangle stands for a window with nothing visible, as no rectangles already mean
    // the whole window. The server is given an empty list for it.
    if (w->Shape.size() == 1 && w->Shape[0].IsEmpty())
      XShapeCombineRectangles(s.Dpy, w->XWin, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    else
      ApplyShapeX(*w);
    XFlush(s.Dpy);
  }
  return true;
}

// No rectangles mean an uncut window, a single empty one means that nothing is left of it. With X
// the server's outline is returned, which may be split into other rectangles than those set.
std::vector<HostRect> HostGetWindowShape(HWND Window) {
  WindowRec* w = Find(Window);
  if (!w) return {};
  HostState& s = State();
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    Bool shaped = False, clip = False;
    int bx = 0, by = 0, cx = 0, cy = 0;
    unsigned bw = 0, bh = 0, cw = 0, ch = 0;
    if (!XShapeQueryExtents(s.Dpy, w->XWin, &shaped, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) || !shaped)
      return {};
    int count = 0, order = 0;
    XRectangle* r = XShapeGetRectangles(s.Dpy, w->XWin, ShapeBounding, &count, &order);
    std::vector<HostRect> out;
    if (count == 0) out.push_back(HostRect{});
    for (int i = 0; i < count; ++i) out.push_back(HostRect{r[i].x, r[i].y, r[i].x + r[i].width, r[i].y + r[i].height});
    if (r) XFree(r);
    return out;
  }
  if (w->Shape.size() == 1 && w->Shape[0].IsEmpty()) return {HostRect{}};
  return w->Shape;
}

// An empty input region lets the pointer fall through to the window below while the picture stays.
// Turning it off gives the region back as one rectangle of the window's present size.
bool HostSetClickThrough(HWND Window, bool On) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  w->ClickThrough = On;
  HostState& s = State();
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    if (On) {
      XShapeCombineRectangles(s.Dpy, w->XWin, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XRectangle all{0, 0, static_cast<unsigned short>(w->Width), static_cast<unsigned short>(w->Height)};
      XShapeCombineRectangles(s.Dpy, w->XWin, ShapeInput, 0, 0, &all, 1, ShapeSet, Unsorted);
    }
    XFlush(s.Dpy);
  }
  return true;
}

bool HostGetClickThrough(HWND Window) {
  WindowRec* w = Find(Window);
  return w && w->ClickThrough;
}

bool HostSetWindowIcon(HWND Window, const std::vector<std::uint32_t>& Argb, std::int32_t Width,
                       std::int32_t Height) {
  WindowRec* w = Find(Window);
  if (!w || Width <= 0 || Height <= 0 || Argb.size() < size_t(Width) * size_t(Height)) return false;
  HostState& s = State();
  // 32-bit property items travel as longs in Xlib. Kept for a window whose
  // X window is made later.
  std::vector<long>& data = w->Icon;
  data.clear();
  data.reserve(2 + Argb.size());
  data.push_back(Width);
  data.push_back(Height);
  // Only Width x Height pixels are taken, even when the vector holds more, so the data matches the
  // size written in front of it.
  for (size_t i = 0; i < size_t(Width) * size_t(Height); ++i) data.push_back(long(Argb[i]));
  if (s.Kind != HostDisplayKind::X11 || !w->XWin) return true;
  XChangeProperty(s.Dpy, w->XWin, AtomOf("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), int(data.size()));
  XFlush(s.Dpy);
  return true;
}

bool HostGetWindowIcon(HWND Window, std::vector<std::uint32_t>& Argb, std::int32_t& Width, std::int32_t& Height) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  HostState& s = State();
  std::vector<long> items = w->Icon;
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    // What the server holds, as the window manager would read it.
    items.clear();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(s.Dpy, w->XWin, AtomOf("_NET_WM_ICON"), 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                           &count, &after, &value) == Success &&
        value && format == 32)
      items.assign(reinterpret_cast<const long*>(value), reinterpret_cast<const long*>(value) + count);
    if (value) XFree(value);
  }
  // The server's property can be written by other programs, so the size it claims is compared with
  // the items that really came before any pixel is read.
  if (items.size() < 2 || items[0] <= 0 || items[1] <= 0 || items.size() < 2 + size_t(items[0] * items[1]))
    return false;
  Width = std::int32_t(items[0]);
  Height = std::int32_t(items[1]);
  Argb.clear();
  for (size_t i = 0; i < size_t(Width) * size_t(Height); ++i) Argb.push_back(std::uint32_t(items[2 + i]));
  return true;
}

// ---- Cursors ----

namespace {
// Ids start at 1, which leaves 0 for no cursor. Headless the server cursor is 0 and the name is
// what remains of it.
std::uintptr_t AddCursor(std::string Name, Cursor X) {
  HostState& s = State();
  const std::uintptr_t id = s.NextCursor++;
  s.Cursors[id] = CursorRec{std::move(Name), X, {}};
  return id;
}
}  // namespace

// The user's cursor theme is asked first, then the server's built-in cursor font. A name in
// neither gives the arrow, while the name asked for is still the one HostCursorName returns.
HostCursor HostLoadNamedCursor(const std::string& Name) {
  HostState& s = State();
  if (s.Kind == HostDisplayKind::Unset) return 0;
  Cursor x = 0;
  if (s.Kind == HostDisplayKind::X11) {
    static const std::map<std::string, unsigned> shapes = {
        {"default", XC_left_ptr},     {"ew-resize", XC_sb_h_double_arrow},    {"ns-resize", XC_sb_v_double_arrow},
        {"text", XC_xterm},           {"pointer", XC_hand2},                  {"crosshair", XC_crosshair},
        {"nesw-resize", XC_top_right_corner}, {"nwse-resize", XC_top_left_corner}, {"move", XC_fleur},
        {"wait", XC_watch}};
    x = XcursorLibraryLoadCursor(s.Dpy, Name.c_str());
    if (!x) {
      auto it = shapes.find(Name);
      x = XCreateFontCursor(s.Dpy, it == shapes.end() ? XC_left_ptr : it->second);
    }
    if (!x) return 0;
  }
  return AddCursor(Name, x);
}

HostCursor HostCreateBlankCursor() {
  HostState& s = State();
  if (s.Kind == HostDisplayKind::Unset) return 0;
  Cursor x = 0;
  if (s.Kind == HostDisplayKind::X11) {
    static const char bits[1] = {0};
    // The same empty bitmap serves as picture and mask, so no pixel is drawn. The server keeps
    // what it needs for the cursor, and the bitmap can be freed at once.
    Pixmap p = XCreateBitmapFromData(s.Dpy, RootWindow(s.Dpy, s.Screen), bits, 1, 1);
    XColor black{};
    x = XCreatePixmapCursor(s.Dpy, p, p, &black, &black, 0, 0);
    XFreePixmap(s.Dpy, p);
    if (!x) return 0;
  }
  return AddCursor(std::string(), x);
}

HostCursor HostCreatePixelCursor(const std::vector<std::uint32_t>& Argb, std::int32_t Width, std::int32_t Height,
                                 std::int32_t HotX, std::int32_t HotY) {
  HostState& s = State();
  if (s.Kind == HostDisplayKind::Unset || Width <= 0 || Height <= 0 || Width > 1024 || Height > 1024 ||
      Argb.size() < size_t(Width) * size_t(Height))
    return 0;
  Cursor x = 0;
  if (s.Kind == HostDisplayKind::X11) {
    XcursorImage* img = XcursorImageCreate(Width, Height);
    if (!img) return 0;
    // The hot spot must lie inside the picture, so one outside is moved to the nearest edge. The
    // copy kept for HostGetCursorImage gets the same values.
    img->xhot = unsigned(std::clamp(HotX, 0, Width - 1));
    img->yhot = unsigned(std::clamp(HotY, 0, Height - 1));
    // Xcursor wants premultiplied ARGB.
    for (size_t i = 0; i < size_t(Width) * size_t(Height); ++i) {
      const std::uint32_t p = Argb[i], a = p >> 24;
      // Example: 0x80FF0000, a half transparent red, becomes 0x80800000. The record keeps the
      // pixels as they were given.
      const std::uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
      img->pixels[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    x = XcursorImageLoadCursor(s.Dpy, img);
    XcursorImageDestroy(img);
    if (!x) return 0;
  }
  const HostCursor id = AddCursor("bitmap", x);
  HostCursorImage& img = s.Cursors[id].Image;
  img.Width = Width;
  img.Height = Height;
  img.HotX = std::clamp(HotX, 0, Width - 1);
  img.HotY = std::clamp(HotY, 0, Height - 1);
  img.Argb.assign(Argb.begin(), Argb.begin() + std::ptrdiff_t(Width) * Height);
  return id;
}

// False for named and blank cursors too, since they keep no pixels.
bool HostGetCursorImage(HostCursor Cursor, HostCursorImage& Image) {
  HostState& s = State();
  auto it = s.Cursors.find(Cursor);
  if (it == s.Cursors.end() || it->second.Image.Width <= 0) return false;
  Image = it->second.Image;
  return true;
}

void HostDestroyCursor(HostCursor Id) {
  HostState& s = State();
  auto it = s.Cursors.find(Id);
  if (it == s.Cursors.end()) return;
  // Windows that show the cursor go back to the default first, so none keeps an id without a
  // record.
  for (auto& [h, w] : s.Windows)
    if (w->CursorId == Id) HostSetWindowCursor(h, 0);
  if (it->second.XCursor && s.Dpy) XFreeCursor(s.Dpy, it->second.XCursor);
  s.Cursors.erase(it);
}

bool HostSetWindowCursor(HWND Window, HostCursor Id) {
  WindowRec* w = Find(Window);
  HostState& s = State();
  // Refuses an id without a record; 0 is allowed and brings back the parent's cursor.
  if (!w || (Id && !s.Cursors.count(Id))) return false;
  w->CursorId = Id;
  if (s.Kind == HostDisplayKind::X11 && w->XWin) {
    if (Id)
      XDefineCursor(s.Dpy, w->XWin, s.Cursors[Id].XCursor);
    else
      XUndefineCursor(s.Dpy, w->XWin);
    XFlush(s.Dpy);
  }
  return true;
}

HostCursor HostGetWindowCursor(HWND Window) {
  WindowRec* w = Find(Window);
  return w ? w->CursorId : 0;
}

std::string HostCursorName(HostCursor Cursor) { return CursorNameOf(Cursor); }

// ---- Text input ----

bool HostSetCompositionSpot(HWND Window, std::int32_t X, std::int32_t Y) {
  WindowRec* w = Find(Window);
  if (!w) return false;
  w->SpotX = X;
  w->SpotY = Y;
  w->SpotSet = true;
  // Without an input context the spot is only remembered, and HostGetCompositionSpot answers from
  // that memory whether or not the input method took it.
  if (w->Ic) {
    XPoint spot{static_cast<short>(X), static_cast<short>(Y)};
    XVaNestedList list = XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
    // Input methods without on-the-spot placement refuse the value.
    w->SpotPlaced = list && XSetICValues(w->Ic, XNPreeditAttributes, list, nullptr) == nullptr;
    if (list) XFree(list);
  }
  return true;
}

bool HostGetCompositionSpot(HWND Window, std::int32_t& X, std::int32_t& Y) {
  WindowRec* w = Find(Window);
  if (!w || !w->SpotSet) return false;
  X = w->SpotX;
  Y = w->SpotY;
  return true;
}

// ---- Screens ----

void HostSetHeadlessScreens(const HostScreenConfig& Config) {
  HostState& s = State();
  s.Screens = Config;
  s.ScreensSet = true;
}

namespace {
HostScreenConfig HeadlessScreens() {
  // Falls back to one monitor of 1920 x 1080 when none was configured, and keeps the other
  // settings of a configuration that lists no monitors. The result has at least one monitor.
  HostState& s = State();
  if (s.ScreensSet && !s.Screens.Monitors.empty()) return s.Screens;
  HostScreenConfig c = s.ScreensSet ? s.Screens : HostScreenConfig{};
  c.Monitors = {HostMonitor{HostRect{0, 0, 1920, 1080}, HostRect{0, 0, 1920, 1080}, true}};
  return c;
}
}  // namespace

// With a display open the list is not empty and has a primary monitor, whatever the server says;
// unset it is empty. Work areas start as the full bounds and are narrowed where the desktop tells.
std::vector<HostMonitor> HostGetMonitors() {
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11 || !s.Dpy) {
    if (s.Kind == HostDisplayKind::Unset) return {};
    return HeadlessScreens().Monitors;
  }
  std::vector<HostMonitor> out;
  const ::Window root = RootWindow(s.Dpy, s.Screen);
  int count = 0;
  if (XRRMonitorInfo* m = XRRGetMonitors(s.Dpy, root, True, &count)) {
    for (int i = 0; i < count; ++i) {
      HostRect r{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height};
      out.push_back(HostMonitor{r, r, m[i].primary != 0});
    }
    XRRFreeMonitors(m);
  }
  if (out.empty()) {
    HostRect r{0, 0, DisplayWidth(s.Dpy, s.Screen), DisplayHeight(s.Dpy, s.Screen)};
    out.push_back(HostMonitor{r, r, true});
  }
  // The desktop's work area, cut to each monitor.
  std::vector<std::uint8_t> wa;
  // Four 32-bit numbers: left, top, width and height; further desktops may follow and are not
  // read. Example: 0, 30, 1920, 1050 on a 1920 x 1080 monitor gives a work area from row 30 to
  // 1080. A monitor the area does not touch keeps its full bounds.
  if (HostGetRootWindowProperty("_NET_WORKAREA", wa) && wa.size() >= 16) {
    std::int32_t v[4];
    std::memcpy(v, wa.data(), sizeof v);
    const HostRect work{v[0], v[1], v[0] + v[2], v[1] + v[3]};
    for (HostMonitor& m : out) {
      const HostRect cut = Intersect(m.Bounds, work);
      if (!cut.IsEmpty()) m.WorkArea = cut;
    }
  }
  bool primary = false;
  for (const HostMonitor& m : out) primary = primary || m.Primary;
  if (!primary) out[0].Primary = true;
  return out;
}

std::int32_t HostParseDpiOverride(const char* Text) {
  if (!Text) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(Text, &end, 10);
  // The whole text must be a number from 24 to 960: "96" is taken, "96x", "10" and an empty text
  // give 0, which means no override.
  return end != Text && *end == 0 && errno == 0 && v >= 24 && v <= 960 ? std::int32_t(v) : 0;
}

std::int32_t HostDpiFromResources(const char* Resources) {
  if (!Resources) return 0;
  std::int32_t dpi = 0;
  XrmInitialize();
  if (XrmDatabase db = XrmGetStringDatabase(Resources)) {
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
      // The value is not ended where its size says; read a copy that is.
      const std::string text(value.addr, ::strnlen(value.addr, value.size));
      const double d = std::strtod(text.c_str(), nullptr);
      // Rounded to the nearest: 119.7 gives 120. Values out of range count as not set, and the
      // caller goes on to its default.
      if (d >= 24 && d <= 960) dpi = std::int32_t(d + 0.5);
    }
    XrmDestroyDatabase(db);
  }
  return dpi;
}

std::int32_t HostDpiOverride() { return HostParseDpiOverride(std::getenv("REELTUNE_DPI")); }

// The override wins on each backend, then the X resources or the headless setting, and 96 when
// none of them gives a value.
std::int32_t HostGetDpi() {
  if (const std::int32_t v = HostDpiOverride()) return v;
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11 || !s.Dpy) return s.Kind == HostDisplayKind::Headless ? HeadlessScreens().Dpi : 96;
  const std::int32_t dpi = HostDpiFromResources(XResourceManagerString(s.Dpy));
  return dpi ? dpi : 96;
}

// Servers may report 0 when they do not know the rate; 60 is used then.
std::int32_t HostGetRefreshRate() {
  HostState& s = State();
  if (s.Kind != HostDisplayKind::X11 || !s.Dpy) return s.Kind == HostDisplayKind::Headless ? HeadlessScreens().RefreshRate : 60;
  std::int32_t rate = 0;
  if (XRRScreenConfiguration* c = XRRGetScreenInfo(s.Dpy, RootWindow(s.Dpy, s.Screen))) {
    rate = XRRConfigCurrentRate(c);
    XRRFreeScreenConfigInfo(c);
  }
  return rate > 0 ? rate : 60;
}

bool HostCaptureScreen(const HostRect& Rect, std::vector<std::uint32_t>& Pixels) {
  Pixels.clear();
  HostState& s = State();
  const std::int64_t w = std::int64_t(Rect.Right) - Rect.Left, h = std::int64_t(Rect.Bottom) - Rect.Top;
  // Sides are computed in 64 bits, since a rectangle may span the whole 32-bit range. The product
  // is bounded before any memory is asked for.
  if (w <= 0 || h <= 0 || w * h > (std::int64_t(1) << 28) || s.Kind == HostDisplayKind::Unset) return false;
  Pixels.assign(size_t(w) * size_t(h), 0);
  if (s.Kind != HostDisplayKind::X11) {
    // Headless: the visible windows' pixels, the newest on top.
    for (auto& [hw, rec] : s.Windows) {
      if (!rec->Visible || !rec->Native) continue;
      for (std::int32_t y = 0; y < rec->Height; ++y)
        for (std::int32_t x = 0; x < rec->Width; ++x) {
          const std::int64_t sx = std::int64_t(rec->PosX) + x - Rect.Left, sy = std::int64_t(rec->PosY) + y - Rect.Top;
          if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
          Pixels[size_t(sy) * size_t(w) + size_t(sx)] = rec->Pixels[size_t(y) * size_t(rec->Width) + size_t(x)];
        }
    }
    return true;
  }
  // The server refuses to read outside the screen, so the request is cut to it. What lies outside
  // stays zero, and a rectangle wholly outside succeeds.
  const HostRect screen{0, 0, DisplayWidth(s.Dpy, s.Screen), DisplayHeight(s.Dpy, s.Screen)};
  const HostRect area = Intersect(Rect, screen);
  if (area.IsEmpty()) return true;
  XSync(s.Dpy, False);
  XImage* img = XGetImage(s.Dpy, RootWindow(s.Dpy, s.Screen), area.Left, area.Top, unsigned(area.Right - area.Left),
                          unsigned(area.Bottom - area.Top), AllPlanes, ZPixmap);
  if (!img) return false;
  const Channel r = ChannelOf(s.Vis->red_mask), g = ChannelOf(s.Vis->green_mask), b = ChannelOf(s.Vis->blue_mask);
  for (std::int32_t y = area.Top; y < area.Bottom; ++y)
    for (std::int32_t x = area.Left; x < area.Right; ++x) {
      const unsigned long p = XGetPixel(img, x - area.Left, y - area.Top);
      Pixels[size_t(y - Rect.Top) * size_t(w) + size_t(x - Rect.Left)] =
          Unpack(b, p) | (Unpack(g, p) << 8) | (Unpack(r, p) << 16);
    }
  XDestroyImage(img);
  return true;
}

// Stops the screen saver from starting while it is on. Headless the wish is only recorded, and
// without a display chosen the call fails.
bool HostSetKeepAwake(bool On) {
  HostState& s = State();
  if (s.Kind == HostDisplayKind::Unset) return false;
  if (s.Kind == HostDisplayKind::X11 && s.Dpy) {
    XScreenSaverSuspend(s.Dpy, On ? True : False);
    XFlush(s.Dpy);
  }
  s.KeepAwake = On;
  return true;
}

// ---- Desktop switches ----

void HostSetDesktopSwitchHandler(std::function<void(bool On)> Handler) { State().DesktopSwitch = std::move(Handler); }

void HostInjectDesktopSwitch(bool On) { DeliverDesktopSwitch(On); }

// ---- Presenting ----

namespace {
// A frame from another thread on its way to the window's thread. Rows owns a tightly packed copy;
// the pointer in Pixels stays null until the frame is shown, because the vector is moved on the
// way.
struct PendingFrame {
  HWND Window = 0;
  std::vector<std::uint8_t> Rows;
  HostPixels Pixels;
};
std::mutex PendingLock;
std::vector<PendingFrame> Pending;

// Takes the frames for windows of the calling thread out of the list under the lock and shows them
// after it is released, so other threads can deliver during the drawing. Frames of windows that no
// longer exist are taken out as well and dropped.
void ShowPendingFrames() {
  std::vector<PendingFrame> frames;
  {
    std::lock_guard<std::mutex> g(PendingLock);
    if (Pending.empty()) return;
    const std::uint32_t me = HostCurrentThreadId();
    for (auto it = Pending.begin(); it != Pending.end();) {
      if (HostGetWindowThreadId(it->Window) == me || !HostGetWindowThreadId(it->Window)) {
        frames.push_back(std::move(*it));
        it = Pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PendingFrame& f : frames) {
    f.Pixels.Bits = f.Rows.data();
    if (Find(f.Window)) HostPresentFrame(f.Window, f.Pixels);
  }
}
}  // namespace

// Shows a 32-bit frame at the client area's corner, from any thread. On the window's thread it is
// drawn now; elsewhere it is copied and true means only that it was accepted. The owner is looked
// up in the locked table, as the records belong to their thread.
bool HostPresentFrame(HWND Window, const HostPixels& Frame) {
  const std::uint32_t owner = HostGetWindowThreadId(Window);
  if (!owner || !Frame.Bits || Frame.BitCount != 32 || Frame.Width <= 0 || Frame.Height <= 0) return false;
  if (owner == HostCurrentThreadId()) {
    WindowRec* w = Find(Window);
    if (!w || !w->Native) return false;
    return HostBlt(Window, 0, 0, Frame.Width, Frame.Height, Frame, 0, 0);
  }
  // Another thread: X calls stay on the window's thread, so the frame waits
  // there (one per window: a newer frame replaces an unshown one).
  PendingFrame f;
  f.Window = Window;
  const size_t row = size_t(Frame.Width) * 4;
  f.Rows.resize(row * size_t(Frame.Height));
  // The copy is made before the lock is taken, so threads do not wait for each other's pixels. The
  // caller may reuse its buffer as soon as the call returns.
  for (std::int32_t y = 0; y < Frame.Height; ++y)
    std::memcpy(f.Rows.data() + row * size_t(y), Frame.Bits + std::intptr_t(y) * Frame.Stride, row);
  f.Pixels = Frame;
  f.Pixels.Bits = nullptr;
  f.Pixels.Stride = std::intptr_t(row);
  {
    std::lock_guard<std::mutex> g(PendingLock);
    std::erase_if(Pending, [&](const PendingFrame& p) { return p.Window == Window; });
    Pending.push_back(std::move(f));
  }
  // Carries nothing: it wakes the owning thread, which shows the frame when it next drains its
  // input.
  HostPostMessage(Window, HWM_NULL, 0, 0);
  return true;
}
