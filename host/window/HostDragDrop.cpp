/*
 * Turns X client messages of a drag into calls of the handler registered for the window under it,
 * and sends the handler's answers back to the source. One drag at a time lives in the state behind
 * D(): an enter message fills it without calling the handler, the first position brings the
 * handler its Enter, later ones Over, and a leave or drop empties it. Handlers run synchronously
 * and may change that state, so code that calls one must look at the state again afterwards.
 * Nothing listens until the first registration installs the hooks.
 */
#include "host/window/HostDragDrop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

#include "host/window/HostSelection.h"
#include "host/window/HostX11.h"

namespace {

constexpr long kVersion = 5;
// Type lists and action lists of other programs are cut here.
constexpr std::size_t kMaxTypes = 256;

// Atom numbers belong to one X server, so the set is kept together with the display it was
// interned on.
struct DndAtoms {
  Display* Dpy = nullptr;
  Atom Aware = 0, Enter = 0, Position = 0, StatusMsg = 0, Leave = 0, Drop = 0, Finished = 0, TypeList = 0,
       ActionList = 0, Copy = 0, Move = 0, Link = 0, Ask = 0, Private = 0;
};

// The data of the drag in progress, fetched when first asked and kept.
class XOffer : public HostDragOffer {
 public:
  std::vector<std::string> Names;
  // Zero is CurrentTime until a position or drop message brings a server time.
  std::uint32_t Time = 0;
  std::vector<std::string> Types() override { return Names; }
  // Failures are cached like successes, so a refused or timed-out type is not requested, or waited
  // for, again in this drag. A type missing from Names fails without asking the source and leaves
  // Data empty.
  bool Fetch(const std::string& Type, std::string& Data) override {
    const auto it = Cache_.find(Type);
    if (it != Cache_.end()) {
      Data = it->second.second;
      return it->second.first;
    }
    bool offered = false;
    for (const std::string& n : Names) offered = offered || n == Type;
    std::vector<std::uint8_t> bytes;
    // This blocks until the source answers or the selection's wait runs out. Only selection events
    // are taken from the queue meanwhile, so further drag messages wait there.
    const bool ok = offered && HostSelectionRead("XdndSelection", Type, Time, bytes);
    Data.assign(bytes.begin(), bytes.end());
    Cache_[Type] = {ok, Data};
    return ok;
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> Cache_;
};

struct Drag {
  Window Source = 0;
  Window Target = 0;
  HWND Handle = 0;
  long Version = 0;
  // Shared with the events, so a handler may keep the offer after the drag has been cleared.
  std::shared_ptr<XOffer> Offer;
  std::uint32_t ListedEffects = 0;  // from the source's action list
  bool Entered = false;             // the handler heard of it
  std::uint32_t Effect = 0;         // the last answer
  std::uint32_t Allowed = 0;        // at the last position
  std::int32_t X = 0, Y = 0;
};

struct DndState {
  std::map<HWND, HostDropHandler> Handlers;
  DndAtoms A;
  Drag Current;
  bool Active = false;
};

// Never freed, so late calls during program exit still find the state.
DndState& D() {
  static auto* d = new DndState;
  return *d;
}

void Log(const char* what) { std::fprintf(stderr, "host drop: %s\n", what); }

const DndAtoms& Atoms(Display* d) {
  DndAtoms& a = D().A;
  // Comparing pointers is enough only because OnDisplayClosing clears the set: a later display
  // could get the same address.
  if (a.Dpy == d) return a;
  a.Dpy = d;
  auto in = [d](const char* n) { return XInternAtom(d, n, False); };
  a.Aware = in("XdndAware");
  a.Enter = in("XdndEnter");
  a.Position = in("XdndPosition");
  a.StatusMsg = in("XdndStatus");
  a.Leave = in("XdndLeave");
  a.Drop = in("XdndDrop");
  a.Finished = in("XdndFinished");
  a.TypeList = in("XdndTypeList");
  a.ActionList = in("XdndActionList");
  a.Copy = in("XdndActionCopy");
  a.Move = in("XdndActionMove");
  a.Link = in("XdndActionLink");
  a.Ask = in("XdndActionAsk");
  a.Private = in("XdndActionPrivate");
  return a;
}

// Ask, private and unknown actions give 0, which OnPosition handles itself.
std::uint32_t EffectOfAction(const DndAtoms& a, Atom action) {
  if (action == a.Copy) return HostDropCopy;
  if (action == a.Move) return HostDropMove;
  if (action == a.Link) return HostDropLink;
  return 0;
}

// An answer with several bits is reduced to one action, copy before move before link: 6 (move and
// link) gives move.
Atom ActionOfEffect(const DndAtoms& a, std::uint32_t effect) {
  if (effect & HostDropCopy) return a.Copy;
  if (effect & HostDropMove) return a.Move;
  if (effect & HostDropLink) return a.Link;
  return None;
}

void SetAware(Display* d, Window w) {
  // Xlib takes 32-bit property items as an array of long, even where long has 64 bits.
  long version = kVersion;
  XChangeProperty(d, w, Atoms(d).Aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
  XFlush(d);
}

// An atom list property of the source window, cut at the bound.
std::vector<Atom> ListOf(Display* d, Window w, Atom prop) {
  std::vector<Atom> out;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so this asks for at most 256 atoms. A missing property gives
  // an empty list.
  if (XGetWindowProperty(d, w, prop, 0, long(kMaxTypes), False, XA_ATOM, &type, &format, &items, &after, &data) ==
          Success &&
      type == XA_ATOM && format == 32 && data) {
    const long* atoms = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < items; ++i) out.push_back(Atom(atoms[i]));
  }
  if (data) XFree(data);
  return out;
}

std::string NameOf(Display* d, Atom a) {
  char* n = a == None ? nullptr : XGetAtomName(d, a);
  if (!n) return {};
  std::string s(n);
  XFree(n);
  return s;
}

void SendTo(Display* d, Window to, Atom type, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(D().Current.Target);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  // With an empty event mask the server sends this to the client that created the window.
  XSendEvent(d, to, False, NoEventMask, &e);
  XFlush(d);
}

std::uint32_t Call(HWND h, const HostDropEvent& ev) {
  auto& handlers = D().Handlers;
  const auto it = handlers.find(h);
  if (it == handlers.end() || !it->second) return 0;
  // A copy: the handler may revoke itself.
  HostDropHandler f = it->second;
  return f(ev);
}

HWND HandleOfX(Window w) {
  for (const auto& [h, f] : D().Handlers)
    if (hostx::XWindowOf(h) == w) return h;
  return 0;
}

void EndDrag(bool tellHandler) {
  DndState& s = D();
  // A handler that never got Enter gets no Leave either. The event carries only its phase; its
  // other fields keep their defaults.
  if (s.Active && tellHandler && s.Current.Entered) {
    HostDropEvent ev;
    ev.Phase = HostDropPhase::Leave;
    Call(s.Current.Handle, ev);
  }
  s.Active = false;
  s.Current = Drag{};
}

void OnEnter(Display* d, const DndAtoms& a, const XClientMessageEvent& m, HWND h) {
  // A new drag replaces one whose source went silent.
  EndDrag(true);
  // The top byte is the version and bit 0 says that there are more than three types: 0x05000001
  // means version 5 with the types in the source's list property. Otherwise up to three stand in
  // the message itself.
  const long version = (m.data.l[1] >> 24) & 0xFF;
  if (version > kVersion) {
    // Our window says 5; a source of a later version should not have sent it.
    Log("a drag of a later protocol version ignored");
    // No drag is active now, so this source's later positions and drop get no reply.
    return;
  }
  Drag g;
  g.Source = Window(m.data.l[0]);
  g.Target = m.window;
  g.Handle = h;
  g.Version = version;
  g.Offer = std::make_shared<XOffer>();
  std::vector<Atom> types;
  if (m.data.l[1] & 1)
    types = ListOf(d, g.Source, a.TypeList);
  else
    for (int i = 2; i <= 4; ++i)
      if (m.data.l[i] != None) types.push_back(Atom(m.data.l[i]));
  for (Atom t : types) {
    std::string n = NameOf(d, t);
    if (!n.empty()) g.Offer->Names.push_back(std::move(n));
  }
  for (Atom act : ListOf(d, g.Source, a.ActionList)) g.ListedEffects |= EffectOfAction(a, act);
  D().Current = std::move(g);
  D().Active = true;
}

// The drag messages carry no key state, so the server is asked; this costs a round trip per
// position.
std::uint8_t PointerKeys(Display* d) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return HostDropKeysOfMask(mask);
}

void OnPosition(Display* d, const DndAtoms& a, const XClientMessageEvent& m) {
  DndState& s = D();
  if (!s.Active || Window(m.data.l[0]) != s.Current.Source) return;
  Drag& g = s.Current;
  HostDropEvent ev;
  ev.Phase = g.Entered ? HostDropPhase::Over : HostDropPhase::Enter;
  ev.Offer = g.Offer;
  ev.Keys = PointerKeys(d);
  // X is in the high 16 bits and Y in the low, both signed: 0xFFF60064 gives X -10 and Y 100.
  // Without the 16-bit step, points left of or above the origin would become large positive
  // numbers.
  ev.X = std::int32_t(std::int16_t((m.data.l[2] >> 16) & 0xFFFF));
  ev.Y = std::int32_t(std::int16_t(m.data.l[2] & 0xFFFF));
  const Atom action = Atom(m.data.l[4]);
  // A move action with copy and link listed gives 2 | 5 = 7.
  ev.Allowed = EffectOfAction(a, action) | g.ListedEffects;
  if (ev.Allowed == 0 && action != None) ev.Allowed = HostDropCopy;  // ask or private: a copy at least
  // Version 0 sources send no time; a zero keeps the earlier one.
  if (g.Version >= 1 && m.data.l[3]) g.Offer->Time = std::uint32_t(m.data.l[3]);
  g.Entered = true;
  g.Allowed = ev.Allowed;
  g.X = ev.X;
  g.Y = ev.Y;
  // g refers to the shared state, which the handler can clear by revoking its window, so the
  // values needed around the call are copied first.
  const HWND h = g.Handle;
  const Window source = g.Source;
  const std::uint32_t effect = Call(h, ev);
  if (!s.Active || s.Current.Source != source) return;  // the handler ended it
  s.Current.Effect = effect;
  const Atom answer = ActionOfEffect(a, effect);
  // Bit 1: send positions even inside the (empty) rectangle.
  SendTo(d, source, a.StatusMsg, (answer != None ? 1 : 0) | 2, 0, 0, long(answer));
}

void OnDrop(Display* d, const DndAtoms& a, const XClientMessageEvent& m) {
  DndState& s = D();
  if (!s.Active || Window(m.data.l[0]) != s.Current.Source) return;
  Drag g = s.Current;
  s.Active = false;
  s.Current = Drag{};
  if (g.Version >= 1 && m.data.l[2]) g.Offer->Time = std::uint32_t(m.data.l[2]);
  std::uint32_t effect = 0;
  // A drop with no position before it does not reach the handler, and the effect stays 0.
  if (g.Entered) {
    HostDropEvent ev;
    ev.Phase = HostDropPhase::Drop;
    ev.Offer = g.Offer;
    ev.Keys = PointerKeys(d);
    // The drop lands where the last position was.
    ev.X = g.X;
    ev.Y = g.Y;
    ev.Allowed = g.Allowed;
    // The handler should fetch what it needs before returning: the finish follows at once, and the
    // source may then let its data go.
    effect = Call(g.Handle, ev);
  }
  // The finish's fields beyond the window came with version 5.
  const Atom action = ActionOfEffect(a, effect);
  SendTo(d, g.Source, a.Finished, g.Version >= 5 ? (action != None ? 1 : 0) : 0, g.Version >= 5 ? long(action) : 0,
         0, 0);
}

bool Filter(XEvent& e) {
  if (e.type != ClientMessage) return false;
  Display* d = hostx::Dpy();
  // The data.l fields hold the message only in format 32.
  if (!d || e.xclient.format != 32) return false;
  const DndAtoms& a = Atoms(d);
  const Atom t = e.xclient.message_type;
  if (t != a.Enter && t != a.Position && t != a.Leave && t != a.Drop) return false;
  // Messages for a window without a target are dropped quietly: any client
  // may send them.
  const HWND h = HandleOfX(e.xclient.window);
  if (!h) return true;
  if (t == a.Enter) {
    OnEnter(d, a, e.xclient, h);
  } else if (t == a.Position) {
    OnPosition(d, a, e.xclient);
  } else if (t == a.Leave) {
    // A leave from a source other than the current one must not end the drag.
    if (D().Active && Window(e.xclient.data.l[0]) == D().Current.Source) EndDrag(true);
  } else {
    OnDrop(d, a, e.xclient);
  }
  return true;
}

// Covers windows registered before they had an X window, and those whose X window is made anew.
void OnWindowMade(HWND h, Window w) {
  Display* d = hostx::Dpy();
  if (d && D().Handlers.count(h)) SetAware(d, w);
}

// Handlers stay registered, so their windows are marked again when made on another display.
void OnDisplayClosing() {
  EndDrag(true);
  D().A = DndAtoms{};
}

void Hook() {
  static bool done = false;
  if (done) return;
  done = true;
  hostx::AddEventFilter(&Filter);
  hostx::AddWindowMadeHook(&OnWindowMade);
  hostx::AddDisplayClosingHook(&OnDisplayClosing);
}

}  // namespace

std::vector<std::string> HostFixedDragOffer::Types() {
  std::vector<std::string> out;
  for (const auto& [t, d] : Data_) out.push_back(t);
  return out;
}

// The first of duplicate types wins; on failure Data is left as it was.
bool HostFixedDragOffer::Fetch(const std::string& Type, std::string& Data) {
  for (const auto& [t, d] : Data_)
    if (t == Type) {
      Data = d;
      return true;
    }
  return false;
}

bool HostRegisterDropTarget(HWND Window, HostDropHandler Handler) {
  if (!HostIsWindow(Window)) return false;
  Hook();
  // Replacing a handler during a drag keeps the drag going: Call looks the handler up each time,
  // so the new one gets the next event.
  D().Handlers[Window] = std::move(Handler);
  Display* d = hostx::Dpy();
  if (const ::Window w = hostx::XWindowOf(Window); d && w) SetAware(d, w);
  return true;
}

void HostRevokeDropTarget(HWND Window) {
  DndState& s = D();
  if (!s.Handlers.erase(Window)) return;
  // The handler is already gone, so it hears no Leave, and the source's further messages for this
  // window are dropped.
  if (s.Active && s.Current.Handle == Window) {
    s.Active = false;
    s.Current = Drag{};
  }
  Display* d = hostx::Dpy();
  if (const ::Window w = hostx::XWindowOf(Window); d && w) {
    XDeleteProperty(d, w, Atoms(d).Aware);
    XFlush(d);
  }
}

bool HostIsDropTarget(HWND Window) { return D().Handlers.count(Window) > 0; }

// Bypasses the drag state: the event goes to the handler unchanged, with no Enter needed before
// it.
std::uint32_t HostInjectDrop(HWND Window, const HostDropEvent& Event) { return Call(Window, Event); }

// Shift with the left button gives 2 | 16 = 18. X numbers the middle button 2 and the right one 3,
// hence the swapped order at the end. Lock keys are ignored.
std::uint8_t HostDropKeysOfMask(unsigned int Mask) {
  std::uint8_t k = 0;
  if (Mask & Mod4Mask) k |= 1;
  if (Mask & ShiftMask) k |= 2;
  if (Mask & Mod1Mask) k |= 4;
  if (Mask & ControlMask) k |= 8;
  if (Mask & Button1Mask) k |= 16;
  if (Mask & Button3Mask) k |= 32;
  if (Mask & Button2Mask) k |= 64;
  return k;
}
