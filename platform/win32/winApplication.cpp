#include "platform/win32/winApplication.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/zqExceptions.h"
#include "core/log/tqLog.h"
#include "core/threads/tqThreadTimer.h"
#include "core/time/zqClock.h"
#include "platform/win32/winWndAPI.h"
#include "platform/win32/winWndUtils.h"

namespace {

constexpr char16_t kClassName[] = u"TWinApplication";
constexpr uint32_t kClassStyle = 0x23;         // vertical and horizontal redraw, own device context
constexpr uint32_t kWindowStyle = 0x06CF0000;  // overlapped window, clipping children and siblings
constexpr uint32_t kWindowExStyle = 0x80;      // tool window
constexpr uint64_t kIdleStepMs = 100;

std::atomic<TCustomWinApplication*> TheWinApplication{nullptr};
// The application the factory made (one reference).
TWinApplication* Instance = nullptr;
int32_t ModalLoops = 0;
TClipbrdNotifier* NotifierHead = nullptr;

intptr_t AppWindowProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// The turns of the main thread, for benchmarks: REELTUNE_BENCH_LOOP=<ms> asks
// the message loop to write to standard error, when it ends, its longest turn
// and every turn of at least that many milliseconds, each with its start on
// the monotonic clock in milliseconds, so that another process can tell which
// turns fell into what it measured. A turn is the time between two looks of
// the thread at its messages (see HostWatchTurns): nested and animation loops
// and the window system's input, drops included, count; the sleep waiting for
// a message does not. Unset, empty or not a number: nothing is recorded.
class TLoopTurns {
 public:
  static std::unique_ptr<TLoopTurns> FromEnvironment() {
    const char* v = std::getenv("REELTUNE_BENCH_LOOP");
    if (!v || !*v) return nullptr;
    char* end = nullptr;
    const double threshold = std::strtod(v, &end);
    if (end == v || *end || !(threshold >= 0)) return nullptr;
    auto turns = std::make_unique<TLoopTurns>();
    turns->ThresholdNs_ = static_cast<int64_t>(threshold * 1e6);
    HostWatchTurns(&TLoopTurns::Observe, turns.get());
    return turns;
  }
  ~TLoopTurns() { HostWatchTurns(nullptr, nullptr); }
  void Report() const {
    std::fprintf(stderr, "loop turns: %llu, longest %.3f ms at %.3f ms\n", static_cast<unsigned long long>(Count_),
                 LongestNs_ / 1e6, LongestAtNs_ / 1e6);
    for (const auto& [ns, at] : Long_) std::fprintf(stderr, "loop turn: %.3f ms at %.3f ms\n", ns / 1e6, at / 1e6);
    std::fflush(stderr);
  }

 private:
  static void Observe(void* Context, int64_t StartNs, int64_t Ns) {
    auto* self = static_cast<TLoopTurns*>(Context);
    ++self->Count_;
    if (Ns > self->LongestNs_) {
      self->LongestNs_ = Ns;
      self->LongestAtNs_ = StartNs;
    }
    if (Ns >= self->ThresholdNs_ && self->Long_.size() < kMaxListed) self->Long_.emplace_back(Ns, StartNs);
  }
  // Enough for minutes of long turns; the longest is kept beyond it.
  static constexpr size_t kMaxListed = 100000;
  int64_t ThresholdNs_ = 0;
  uint64_t Count_ = 0;
  int64_t LongestNs_ = 0, LongestAtNs_ = 0;
  std::vector<std::pair<int64_t, int64_t>> Long_;  // length, start
};

void CancelCapture() {
  if (const HWND captured = HostGetCapture()) WndAPI()->SendMessage(captured, HWM_CANCELMODE, 0, 0);
}

void NotifyClipboardChain() {
  // Oldest first: the chain is walked back from its tail.
  std::vector<TRefPtr<TClipbrdNotifier>> chain;
  for (TClipbrdNotifier* n = NotifierHead; n; n = n->Next) chain.push_back(TRefPtr<TClipbrdNotifier>::Share(n));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Changed();
}

intptr_t AppWindowProc(HWND window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  THookMsg m{msg, wparam, static_cast<int64_t>(lparam), 0};
  bool handled = false;
  TCustomWinApplication* app = WinApplication();
  if (msg == HWM_CLIPBOARDUPDATE && app && app->GetHandle() == window) NotifyClipboardChain();
  try {
    HookManager()->CallHooks(app, window, m, handled);
  } catch (...) {
    CancelCapture();
    LogSwallowedException(u"Handling a message of the application window",
                          u"the capture is cancelled and the message loop goes on");
  }
  if (!handled) m.Result = WndAPI()->DefWindowProc(window, msg, wparam, lparam);
  HookManager()->CallPostHooks(app, window, m);
  return static_cast<intptr_t>(m.Result);
}

}  // namespace

std::function<bool()> CapturedFormWindowHook;

// ---- TCustomWinApplication ----

TCustomWinApplication::TCustomWinApplication()
    : Clock([] { return static_cast<uint64_t>(GetClockMs()); }),
      Halt([](int32_t code) {
        std::fflush(nullptr);
        // Busy workers still run: the process ends without running the
        // destructors of objects they may be using.
        std::_Exit(code);
      }),
      BusyLock_(MakeRef<TCriticalSection>()),
      IdleEvent_(MakeRef<TEvent>()) {
  TheWinApplication.store(this);
  HookManager()->AddMessageHooks(this, {AppWakeMessage()},
                                 THookMethod(this, &TCustomWinApplication::HandleWakeMessage));
}

void TCustomWinApplication::Cleanup() {
  HookManager()->RemoveMessageHooks(this, {AppWakeMessage()},
                                    THookMethod(this, &TCustomWinApplication::HandleWakeMessage));
  BusyLock_.reset();
  IdleEvent_.reset();
  TCustomWinApplication* self = this;
  TheWinApplication.compare_exchange_strong(self, nullptr);
  TApplication::Cleanup();
}

bool TCustomWinApplication::WakeOwner(uint32_t serial) {
  if (Closing_.load()) {
    NoteWakeRefused(true);
    return false;
  }
  // The shutdown wait sleeps on this; a post ends its pause at once.
  if (IdleEvent_) IdleEvent_->SetEvent();
  // Without the hidden window the wake-up fails silently: the event waits
  // for the next drain of the queue.
  if (const HWND window = GetHandle())
    WndAPI()->PostMessage(window, AppWakeMessage(),
                          static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(serial))), 0);
  return true;
}

void TCustomWinApplication::Done() { WaitForBusyObjects(); }

void TCustomWinApplication::Retire() {
  Closing_.store(true);
  TCustomWinApplication* self = this;
  TheWinApplication.compare_exchange_strong(self, nullptr);
  RetireApplication(this);
}

void TCustomWinApplication::Initialize() { CreateHandle(); }

void TCustomWinApplication::HandleMessages() { ProcessMessages(0, 0); }

void TCustomWinApplication::WaitForMessages(uint32_t ms) { WndAPI()->WaitMessage(ms); }

int32_t TCustomWinApplication::ProcessMessages(uint32_t, uint32_t) { return 0; }

void TCustomWinApplication::AddBusyObject(TRefObject* object) {
  TScopedLock<TCriticalSection> g(*BusyLock_);
  BusyObjects_.push_back(object);
}

void TCustomWinApplication::RemoveBusyObject(TRefObject* object) {
  {
    TScopedLock<TCriticalSection> g(*BusyLock_);
    auto it = std::find(BusyObjects_.begin(), BusyObjects_.end(), object);
    if (it == BusyObjects_.end()) return;
    BusyObjects_.erase(it);
    if (BusyObjects_.empty()) BusyObjects_.shrink_to_fit();
  }
  IdleEvent_->SetEvent();
}

int32_t TCustomWinApplication::BusyCount() {
  TScopedLock<TCriticalSection> g(*BusyLock_);
  return static_cast<int32_t>(BusyObjects_.size());
}

void TCustomWinApplication::WaitForBusyObjects() {
  const uint64_t start = Clock();
  bool timedOut = true;
  while (Clock() - start < kShutdownWaitMs) {
    ProcessAllEvents();
    if (BusyCount() == 0) {
      timedOut = false;
      break;
    }
    if (IdleEvent_->WaitFor(static_cast<uint32_t>(kIdleStepMs))) IdleEvent_->ResetEvent();
  }
  Closing_.store(true);
  ProcessAllEvents();
  if (timedOut) {
    DebugOutput(u"Shutdown: busy objects remained after 30 seconds; the process ends now");
    Halt(GetExitCode());
  }
}

void TCustomWinApplication::HandleWakeMessage(HWND window, THookMsg& msg, bool& handled) {
  handled = true;
  const bool processed = ProcessEvent(static_cast<uint32_t>(msg.WParam));
  // Mouse messages that waited behind a burst of posted events are handled
  // at once, unless a modal loop of the window system runs, a window that
  // is not a form's holds the capture, or keys wait too: a click moved
  // ahead of them would take the focus from under the keys typed before
  // it (with a preview playing, a click into the next edit took the text
  // typed into the one before).
  TMsg key;
  if (processed && msg.Message >= HWM_USER && window == GetHandle() && ModalLoops == 0 &&
      ((CapturedFormWindowHook && CapturedFormWindowHook()) || HostGetCapture() == 0) &&
      !WndAPI()->PeekMessage(key, 0, HWM_KEYDOWN, HWM_SYSCHAR, PM_NOREMOVE))
    ProcessMessages(HWM_MOUSEFIRST, HWM_MOUSELAST);
}

// ---- TWinApplication ----

TWinApplication::TWinApplication() = default;

void TWinApplication::Cleanup() {
  DestroyHandle();
  if (Instance == this) Instance = nullptr;
  TCustomWinApplication::Cleanup();
}

void TWinApplication::CreateHandle() {
  TWndClassRecord cls;
  cls.Style = kClassStyle;
  cls.Proc = &AppWindowProc;
  cls.ClassName = kClassName;
  if (!WndAPI()->RegisterClass(cls)) RaiseLastOsError(static_cast<int>(HostGetLastError()));
  TWndCreateParams p;
  p.ClassName = kClassName;
  p.Style = kWindowStyle;
  p.ExStyle = kWindowExStyle;
  const HWND window = WndAPI()->CreateWindow(p, nullptr);
  if (!window) {
    const int code = static_cast<int>(HostGetLastError());
    WndAPI()->UnregisterClass(kClassName, 0);
    RaiseLastOsError(code);
  }
  Handle_.store(window);
  if (!Title_.empty()) WndAPI()->SetWindowText(window, Title_);
  if (NotifierHead) SetClipboardListening(true);
}

void TWinApplication::DestroyHandle() {
  if (const HWND window = Handle_.exchange(0)) {
    WndAPI()->DestroyWindow(window);
    WndAPI()->UnregisterClass(kClassName, 0);
  }
}

void TWinApplication::Retire() {
  DestroyHandle();
  TCustomWinApplication::Retire();
}

void TWinApplication::SetTitle(const String& title) {
  Title_ = title;
  if (const HWND window = GetHandle()) WndAPI()->SetWindowText(window, title);
}

void TWinApplication::SetClipboardListening(bool on) {
  const HWND window = GetHandle();
  if (!window) return;
  if (on)
    AddClipboardFormatListener(window);
  else
    RemoveClipboardFormatListener(window);
}

void TWinApplication::Dispatch(TMsg& msg) {
  try {
    if (msg.Message == HWM_MOUSEWHEEL) {
      // The wheel turns what lies under the mouse, when that is a window of
      // this thread; otherwise the focused window keeps it.
      const int32_t x = static_cast<int16_t>(msg.LParam & 0xFFFF);
      const int32_t y = static_cast<int16_t>((msg.LParam >> 16) & 0xFFFF);
      const HWND under = HostWindowFromPoint(x, y);
      if (under && under != msg.Window && HostGetWindowThreadId(under) == HostCurrentThreadId()) msg.Window = under;
    }
    WndAPI()->TranslateMessage(msg);
    WndAPI()->DispatchMessage(msg);
  } catch (...) {
    CancelCapture();
    LogSwallowedException(u"Handling a window message", u"the capture is cancelled and the message loop goes on");
  }
}

void TWinApplication::Run() {
  const std::unique_ptr<TLoopTurns> turns = TLoopTurns::FromEnvironment();
  while (!GetTerminated()) {
    TMsg msg;
    if (!WndAPI()->GetMessage(msg, 0, 0, 0)) {
      Terminated_.store(true);
      continue;
    }
    Dispatch(msg);
  }
  if (turns) turns->Report();
  Notify(this, 0, nullptr);
  Done();
}

int32_t TWinApplication::ProcessMessages(uint32_t min, uint32_t max) {
  int32_t count = 0;
  TMsg msg;
  while (WndAPI()->PeekMessage(msg, 0, min, max, PM_REMOVE)) {
    ++count;
    if (msg.Message == HWM_QUIT) {
      Terminated_.store(true);
      break;
    }
    Dispatch(msg);
  }
  return count;
}

void TWinApplication::Terminate() {
  TApplication::Terminate();
  std::lock_guard<std::mutex> g(QuitLock_);
  if (QuitPosted_.load()) return;
  if (HostCurrentThreadId() == MainThreadId()) {
    HostPostQuitMessage(0);
    QuitPosted_.store(true);
  } else {
    // To the main thread's queue, not to a window: the loop ends even when
    // no window is left.
    QuitPosted_.store(HostPostThreadMessage(MainThreadId(), HWM_QUIT, 0, 0));
  }
}

void TWinApplication::Done() {
  if (NotifierHead) SetClipboardListening(false);
  DestroyHandle();
  TCustomWinApplication::Done();
}

// ---- Unit ----

TCustomWinApplication* WinApplication() { return TheWinApplication.load(); }

void CreateWinApplication() {
  if (Instance) return;
  if (TApplication* current = Application()) TRefObject::Free(current);
  auto* app = new TWinApplication;
  Instance = app;
  app->Initialize();
}

TCustomTimer* CreateThreadTimer() {
  TApplication* app = Application();
  // Close event 0: the end of the message loop disconnects every timer.
  return app ? new TThreadTimer(app, 0, TThreadTimer::kNoId) : nullptr;
}

uint32_t AppWakeMessage() {
  static const uint32_t message = HookManager()->AllocateMessage();
  return message;
}

int32_t& ModalLoopCount() { return ModalLoops; }

TClipbrdNotifier* ClipboardNotifiers() { return NotifierHead; }

TClipbrdNotifier::TClipbrdNotifier() {
  const bool wasEmpty = NotifierHead == nullptr;
  Next = NotifierHead;
  NotifierHead = this;
  if (wasEmpty && WinApplication()) WinApplication()->SetClipboardListening(true);
}

void TClipbrdNotifier::Changed() {
  if (OnChange) OnChange(this);
}

void TClipbrdNotifier::Cleanup() {
  for (TClipbrdNotifier** link = &NotifierHead; *link; link = &(*link)->Next)
    if (*link == this) {
      *link = Next;
      break;
    }
  Next = nullptr;
  if (!NotifierHead && WinApplication()) WinApplication()->SetClipboardListening(false);
  TRefObject::Cleanup();
}

void InitWinApplicationUnit() {
  static bool done = false;
  if (done) return;
  done = true;
  AppWakeMessage();
  CreateApplicationHook = CreateWinApplication;
  SetTimerFactory([] { return CreateThreadTimer(); });
}

void DoneWinApplicationUnit() {
  if (TWinApplication* app = Instance) {
    Instance = nullptr;
    app->Retire();
    TRefObject::Free(app);
  }
}
