#include "host/window/HostSelection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "host/window/HostX11.h"

namespace {

using Clock = std::chrono::steady_clock;

// A piece-by-piece transfer of ours to a reader's window.
struct OutTransfer {
  Window Requestor = 0;
  Atom Property = 0;
  Atom Type = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> Data;
  std::size_t Offset = 0;
  Clock::time_point Deadline;
};

// At most this many of our transfers run at once; the oldest goes first.
constexpr std::size_t kMaxTransfers = 16;
// MULTIPLE requests and the type lists of other programs are cut here.
constexpr std::size_t kMaxPairs = 64;

struct SelState {
  Display* Dpy = nullptr;  // the display the window below belongs to
  Window Win = 0;
  bool Fixes = false;
  int FixesEvent = 0;
  Atom Clipboard = 0, Targets = 0, Timestamp = 0, Multiple = 0, Incr = 0, Utf8 = 0, Text = 0, AtomPair = 0,
       SaveTargets = 0, Manager = 0, TimeProp = 0;
  // Each read takes the next of these properties: a transfer that an owner
  // left unfinished writes to the one it had, not into a later read.
  Atom ReadProps[16] = {};
  unsigned NextProp = 0;
  bool Owned = false;
  Time OwnTime = CurrentTime;
  // Shared with transfers that are still running after a new copy.
  std::shared_ptr<const HostClipData> Content;
  std::vector<OutTransfer> Transfers;
  int TimeoutMs = 1000;
};

SelState& S() {
  static auto* s = new SelState;
  return *s;
}

std::atomic<std::uint32_t> Sequence{1};

void Log(const char* what) { std::fprintf(stderr, "host selection: %s\n", what); }

void Bump() {
  Sequence.fetch_add(1);
  HostClipboardChanged();
}

Atom Intern(const std::string& name) { return XInternAtom(S().Dpy, name.c_str(), False); }

std::string AtomName(Atom a) {
  if (a == None) return {};
  char* n = XGetAtomName(S().Dpy, a);
  if (!n) return {};
  std::string out(n);
  XFree(n);
  return out;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// ---- text forms ----

std::vector<std::uint8_t> Utf8ToLatin1(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const std::uint8_t c = in[i];
    std::uint32_t cp = '?';
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < in.size()) {
      cp = (std::uint32_t(c & 0x1F) << 6) | (in[i + 1] & 0x3F);
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
    }
    out.push_back(cp < 0x100 ? std::uint8_t(cp) : std::uint8_t('?'));
    i += n;
  }
  return out;
}

std::vector<std::uint8_t> Latin1ToUtf8(const std::vector<std::uint8_t>& in) {
  std::vector<std::uint8_t> out;
  out.reserve(in.size());
  for (std::uint8_t c : in) {
    if (c < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(std::uint8_t(0xC0 | (c >> 6)));
      out.push_back(std::uint8_t(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The bytes and the type of one target of our content, shared with the
// content where they are its own (transfers then hold no copies); nil when
// we do not have it.
std::shared_ptr<const std::vector<std::uint8_t>> ConvertOwn(const std::shared_ptr<const HostClipData>& content,
                                                            Atom target, Atom& type) {
  SelState& s = S();
  const auto text = content->find(HostClipTextFormat);
  if (text != content->end()) {
    if (target == s.Utf8 || target == s.Text) {
      type = s.Utf8;
      return {content, &text->second};
    }
    if (target == XA_STRING) {
      type = XA_STRING;
      return std::make_shared<const std::vector<std::uint8_t>>(Utf8ToLatin1(text->second));
    }
  }
  const auto it = content->find(AtomName(target));
  if (it == content->end()) return nullptr;
  type = target;
  return {content, &it->second};
}

// ---- reading properties ----

// A property as bytes: 8-bit items as they are, 16- and 32-bit items as
// that many bytes each, in the machine's order. False when it is missing or
// larger than the bound (then it is deleted when asked to be).
bool ReadProperty(Window w, Atom prop, bool remove, Atom& type, int& format, std::vector<std::uint8_t>& out) {
  Display* d = S().Dpy;
  out.clear();
  type = None;
  format = 0;
  long offset = 0;
  for (;;) {
    Atom t = None;
    int f = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Pieces of 1 M 32-bit units; the deletion takes place with the last.
    if (XGetWindowProperty(d, w, prop, offset, 1 << 20, remove ? True : False, AnyPropertyType, &t, &f, &items,
                           &after, &data) != Success) {
      return false;
    }
    if (t == None) {
      if (data) XFree(data);
      return false;
    }
    type = t;
    format = f;
    const std::size_t unit = f == 8 ? 1 : f == 16 ? 2 : 4;
    const std::size_t stored = f == 8 ? 1 : f == 16 ? sizeof(short) : sizeof(long);
    if (out.size() + items * unit + after > HostSelectionMaxBytes + 8) {
      if (data) XFree(data);
      if (remove) XDeleteProperty(d, w, prop);
      Log("data larger than the bound refused");
      return false;
    }
    for (unsigned long i = 0; i < items && data; ++i) {
      if (f == 8) {
        out.push_back(data[i]);
      } else if (f == 16) {
        short v;
        std::memcpy(&v, data + i * stored, sizeof v);
        const std::uint16_t u = std::uint16_t(v);
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&u), reinterpret_cast<const std::uint8_t*>(&u) + 2);
      } else {
        long v;
        std::memcpy(&v, data + i * stored, sizeof v);
        const std::uint32_t u = std::uint32_t(v);
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&u), reinterpret_cast<const std::uint8_t*>(&u) + 4);
      }
    }
    if (data) XFree(data);
    if (after == 0) return true;
    offset += long(items * unit / 4);
  }
}

std::vector<Atom> AtomsOf(const std::vector<std::uint8_t>& bytes, std::size_t max) {
  std::vector<Atom> atoms;
  for (std::size_t i = 0; i + 4 <= bytes.size() && atoms.size() < max; i += 4) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + i, 4);
    atoms.push_back(Atom(v));
  }
  return atoms;
}

// ---- serving ----

bool IsRequestor(Window w) {
  for (const OutTransfer& t : S().Transfers)
    if (t.Requestor == w) return true;
  return false;
}

void EndTransfer(std::size_t i) {
  SelState& s = S();
  const Window w = s.Transfers[i].Requestor;
  s.Transfers.erase(s.Transfers.begin() + std::ptrdiff_t(i));
  if (!IsRequestor(w)) XSelectInput(s.Dpy, w, NoEventMask);
}

void DropExpired() {
  SelState& s = S();
  const auto now = Clock::now();
  for (std::size_t i = s.Transfers.size(); i-- > 0;)
    if (s.Transfers[i].Deadline < now) {
      Log("a reader stopped taking the pieces of a transfer; dropped");
      EndTransfer(i);
    }
}

void PutProperty(Window w, Atom prop, Atom type, const std::uint8_t* data, std::size_t size) {
  XChangeProperty(S().Dpy, w, prop, type, 8, PropModeReplace, data, int(size));
}

// Writes one target to the reader's property; false when we cannot.
bool Serve(Window requestor, Atom target, Atom prop, bool inMultiple) {
  SelState& s = S();
  Display* d = s.Dpy;
  if (!s.Owned || !s.Content) return false;
  if (target == s.Targets) {
    std::vector<long> list{long(s.Targets), long(s.Timestamp), long(s.Multiple)};
    if (s.Content->count(HostClipTextFormat)) {
      list.push_back(long(s.Utf8));
      list.push_back(long(s.Text));
      list.push_back(long(XA_STRING));
    }
    for (const auto& [name, bytes] : *s.Content) list.push_back(long(Intern(name)));
    XChangeProperty(d, requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list.data()),
                    int(list.size()));
    return true;
  }
  if (target == s.Timestamp) {
    long t = long(s.OwnTime);
    XChangeProperty(d, requestor, prop, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&t), 1);
    return true;
  }
  if (target == s.Multiple) {
    if (inMultiple) return false;
    Atom type;
    int format;
    std::vector<std::uint8_t> bytes;
    if (!ReadProperty(requestor, prop, false, type, format, bytes) || format != 32) return false;
    std::vector<Atom> pairs = AtomsOf(bytes, 2 * kMaxPairs);
    pairs.resize(pairs.size() & ~std::size_t(1));
    std::vector<long> answer;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      const bool ok = pairs[i + 1] != None && Serve(requestor, pairs[i], pairs[i + 1], true);
      answer.push_back(ok ? long(pairs[i]) : long(None));
      answer.push_back(long(pairs[i + 1]));
    }
    XChangeProperty(d, requestor, prop, s.AtomPair, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(answer.data()), int(answer.size()));
    return true;
  }
  Atom type = None;
  std::shared_ptr<const std::vector<std::uint8_t>> data = ConvertOwn(s.Content, target, type);
  if (!data) return false;
  if (data->size() <= HostSelectionIncrThreshold) {
    PutProperty(requestor, prop, type, data->data(), data->size());
    return true;
  }
  // In pieces: the size first, under INCR; each deletion of the property by
  // the reader asks for the next piece, an empty one ends.
  if (s.Transfers.size() >= kMaxTransfers) {
    Log("too many transfers at once; the oldest dropped");
    EndTransfer(0);
  }
  XSelectInput(d, requestor, PropertyChangeMask | StructureNotifyMask);
  long size = long(data->size());
  XChangeProperty(d, requestor, prop, s.Incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
  OutTransfer t;
  t.Requestor = requestor;
  t.Property = prop;
  t.Type = type;
  t.Data = std::move(data);
  t.Deadline = Clock::now() + std::chrono::milliseconds(s.TimeoutMs);
  s.Transfers.push_back(std::move(t));
  return true;
}

void OnRequest(const XSelectionRequestEvent& r) {
  SelState& s = S();
  // Old readers name no property: the target stands for it.
  const Atom prop = r.property == None ? r.target : r.property;
  const bool inTime = r.time == CurrentTime || s.OwnTime == CurrentTime || r.time >= s.OwnTime;
  const bool ok = r.selection == s.Clipboard && inTime && Serve(r.requestor, r.target, prop, false);
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = s.Dpy;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.property = ok ? prop : None;
  reply.xselection.time = r.time;
  XSendEvent(s.Dpy, r.requestor, False, NoEventMask, &reply);
  XFlush(s.Dpy);
}

void OnPropertyOfReader(const XPropertyEvent& p) {
  SelState& s = S();
  if (p.state != PropertyDelete) return;
  for (std::size_t i = 0; i < s.Transfers.size(); ++i) {
    OutTransfer& t = s.Transfers[i];
    if (t.Requestor != p.window || t.Property != p.atom) continue;
    const std::size_t n = std::min(HostSelectionIncrChunk, t.Data->size() - t.Offset);
    PutProperty(t.Requestor, t.Property, t.Type, t.Data->data() + t.Offset, n);
    XFlush(s.Dpy);
    t.Offset += n;
    t.Deadline = Clock::now() + std::chrono::milliseconds(s.TimeoutMs);
    if (n == 0) EndTransfer(i);
    return;
  }
}

// The events of this code: those of the hidden window, of the windows of
// readers we serve in pieces, and the owner changes XFixes reports.
bool Ours(const XEvent& e) {
  SelState& s = S();
  if (!s.Win || e.xany.display != s.Dpy) return false;
  if (s.Fixes && e.type == s.FixesEvent + XFixesSelectionNotify) return true;
  if (e.xany.window == s.Win) return true;
  return (e.type == PropertyNotify || e.type == DestroyNotify) && IsRequestor(e.xany.window);
}

void Handle(XEvent& e) {
  SelState& s = S();
  DropExpired();
  if (s.Fixes && e.type == s.FixesEvent + XFixesSelectionNotify) {
    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
    // Our own copies were counted when they were made.
    if (n.selection == s.Clipboard && n.owner != s.Win) Bump();
    return;
  }
  switch (e.type) {
    case SelectionRequest: OnRequest(e.xselectionrequest); break;
    case SelectionClear:
      if (e.xselectionclear.selection == s.Clipboard && e.xselectionclear.window == s.Win) {
        s.Owned = false;
        s.Content.reset();
        if (!s.Fixes) Bump();
      }
      break;
    case PropertyNotify:
      if (e.xproperty.window != s.Win) OnPropertyOfReader(e.xproperty);
      break;
    case DestroyNotify:
      for (std::size_t i = s.Transfers.size(); i-- > 0;)
        if (s.Transfers[i].Requestor == e.xdestroywindow.window) {
          s.Transfers.erase(s.Transfers.begin() + std::ptrdiff_t(i));
        }
      break;
    default: break;
  }
}

bool Filter(XEvent& e) {
  if (!Ours(e)) return false;
  Handle(e);
  return true;
}

Bool AnyOurs(Display*, XEvent* e, XPointer) { return Ours(*e) ? True : False; }

// Waits for an event of ours that Want accepts, serving the others of ours
// meanwhile (a reader may ask for our content while we read); false when the
// time ran out or the display went.
bool WaitFor(const std::function<bool(const XEvent&)>& want, XEvent& out, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    SelState& s = S();
    if (!s.Dpy || !s.Win) return false;
    XEvent e;
    while (XCheckIfEvent(s.Dpy, &e, AnyOurs, nullptr)) {
      if (want(e)) {
        out = e;
        return true;
      }
      Handle(e);
    }
    const int left = RemainingMs(deadline);
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(s.Dpy), POLLIN, 0};
    poll(&p, 1, std::min(left, 100));
  }
}

// A server time for taking the selection: the time of a change of a
// property of ours.
Time ServerTime() {
  SelState& s = S();
  XChangeProperty(s.Dpy, s.Win, s.TimeProp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XFlush(s.Dpy);
  XEvent e;
  const Atom prop = s.TimeProp;
  if (!WaitFor([prop](const XEvent& x) { return x.type == PropertyNotify && x.xproperty.atom == prop; }, e,
               S().TimeoutMs))
    return CurrentTime;
  return e.xproperty.time;
}

void Forget() {
  SelState& s = S();
  s.Dpy = nullptr;
  s.Win = 0;
  s.Owned = false;
  s.Content.reset();
  s.Transfers.clear();
}

void OnDisplayClosing() {
  SelState& s = S();
  if (s.Dpy && s.Win) XDestroyWindow(s.Dpy, s.Win);
  if (s.Owned) Bump();
  Forget();
}

// The window, made for the display that is open now.
bool Ready() {
  SelState& s = S();
  Display* d = hostx::Dpy();
  if (!d) {
    if (s.Dpy) Forget();
    return false;
  }
  if (s.Dpy == d && s.Win) return true;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    hostx::AddEventFilter(&Filter);
    hostx::AddDisplayClosingHook(&OnDisplayClosing);
  }
  Forget();
  s.Dpy = d;
  s.Clipboard = Intern("CLIPBOARD");
  s.Targets = Intern("TARGETS");
  s.Timestamp = Intern("TIMESTAMP");
  s.Multiple = Intern("MULTIPLE");
  s.Incr = Intern("INCR");
  s.Utf8 = Intern("UTF8_STRING");
  s.Text = Intern("TEXT");
  s.AtomPair = Intern("ATOM_PAIR");
  s.SaveTargets = Intern("SAVE_TARGETS");
  s.Manager = Intern("CLIPBOARD_MANAGER");
  for (unsigned i = 0; i < 16; ++i) s.ReadProps[i] = Intern("REELTUNE_SELECTION" + std::to_string(i));
  s.TimeProp = Intern("REELTUNE_TIME");
  XSetWindowAttributes a{};
  a.event_mask = PropertyChangeMask;
  s.Win = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &a);
  int error = 0;
  s.Fixes = XFixesQueryExtension(d, &s.FixesEvent, &error);
  if (s.Fixes)
    XFixesSelectSelectionInput(d, s.Win, s.Clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  XFlush(d);
  return s.Win != 0;
}

enum class ReadResult { Ok, Refused, NoAnswer };

ReadResult ReadFrom(Atom selection, Atom target, Time time, std::vector<std::uint8_t>& out, Atom& type) {
  SelState& s = S();
  Display* d = s.Dpy;
  out.clear();
  const Window win = s.Win;
  const Atom prop = s.ReadProps[s.NextProp++ % 16];
  XDeleteProperty(d, win, prop);
  XConvertSelection(d, selection, target, prop, win, time);
  XFlush(d);
  XEvent e;
  if (!WaitFor(
          [&](const XEvent& x) {
            return x.type == SelectionNotify && x.xselection.requestor == win && x.xselection.selection == selection;
          },
          e, s.TimeoutMs)) {
    Log("the owner did not answer in time");
    return ReadResult::NoAnswer;
  }
  if (e.xselection.property == None) return ReadResult::Refused;
  int format = 0;
  if (!ReadProperty(win, e.xselection.property, true, type, format, out)) return ReadResult::Refused;
  XFlush(d);
  if (type != s.Incr) return ReadResult::Ok;
  // In pieces: reading the size deleted the property, which asks for the
  // first piece; an empty piece ends. The announced size is a lower bound.
  std::uint32_t announced = 0;
  if (out.size() >= 4) std::memcpy(&announced, out.data(), 4);
  out.clear();
  if (announced > HostSelectionMaxBytes) {
    Log("transfer larger than the bound refused");
    return ReadResult::Refused;
  }
  const Atom incrProp = e.xselection.property;
  // A slow trickle of small pieces must not hold the reader for long either.
  const auto end = Clock::now() + std::chrono::milliseconds(20 * std::int64_t(s.TimeoutMs));
  for (;;) {
    if (Clock::now() > end) {
      Log("a transfer in pieces took too long");
      out.clear();
      return ReadResult::NoAnswer;
    }
    if (!WaitFor(
            [&](const XEvent& x) {
              return x.type == PropertyNotify && x.xproperty.window == win && x.xproperty.atom == incrProp &&
                     x.xproperty.state == PropertyNewValue;
            },
            e, s.TimeoutMs)) {
      Log("a transfer in pieces stopped before its end");
      out.clear();
      return ReadResult::NoAnswer;
    }
    std::vector<std::uint8_t> piece;
    Atom pieceType = None;
    if (!ReadProperty(win, incrProp, true, pieceType, format, piece)) {
      // Missing (already taken) or too large for the bound.
      if (piece.empty() && pieceType == None) continue;
      out.clear();
      return ReadResult::Refused;
    }
    XFlush(d);
    if (piece.empty()) {
      type = pieceType;
      return ReadResult::Ok;
    }
    if (out.size() + piece.size() > HostSelectionMaxBytes) {
      Log("transfer larger than the bound refused");
      XDeleteProperty(d, win, incrProp);
      out.clear();
      return ReadResult::Refused;
    }
    out.insert(out.end(), piece.begin(), piece.end());
  }
}

}  // namespace

bool HostClipboardStart() { return Ready(); }

bool HostClipboardSet(const HostClipData& Data) {
  if (!Ready()) return false;
  SelState& s = S();
  const Time t = ServerTime();
  XSetSelectionOwner(s.Dpy, s.Clipboard, s.Win, t);
  if (XGetSelectionOwner(s.Dpy, s.Clipboard) != s.Win) {
    Log("the server did not give us the clipboard");
    return false;
  }
  s.Owned = true;
  s.OwnTime = t;
  s.Content = std::make_shared<const HostClipData>(Data);
  Bump();
  return true;
}

bool HostClipboardGet(const std::string& Format, std::vector<std::uint8_t>& Data) {
  Data.clear();
  if (!Ready()) return false;
  SelState& s = S();
  if (s.Owned && s.Content) {
    Atom type;
    const auto data = ConvertOwn(s.Content, Intern(Format), type);
    if (data) Data = *data;
    return data != nullptr;
  }
  if (XGetSelectionOwner(s.Dpy, s.Clipboard) == None) return false;
  Atom type = None;
  if (Format != HostClipTextFormat) return ReadFrom(s.Clipboard, Intern(Format), CurrentTime, Data, type) == ReadResult::Ok;
  // Text by the names owners use, UTF-8 first; an owner that does not
  // answer is not asked again.
  for (const Atom target : {s.Utf8, Intern(HostClipTextFormat), Atom(XA_STRING)}) {
    const ReadResult r = ReadFrom(s.Clipboard, target, CurrentTime, Data, type);
    if (r == ReadResult::NoAnswer) return false;
    if (r != ReadResult::Ok) continue;
    if (type == XA_STRING) Data = Latin1ToUtf8(Data);
    return true;
  }
  return false;
}

std::vector<std::string> HostClipboardTargets() {
  std::vector<std::string> names;
  if (!Ready()) return names;
  SelState& s = S();
  std::vector<std::uint8_t> bytes;
  Atom type = None;
  // Our own list too comes through the server, as any reader sees it.
  if (XGetSelectionOwner(s.Dpy, s.Clipboard) == None) return names;
  if (ReadFrom(s.Clipboard, s.Targets, CurrentTime, bytes, type) != ReadResult::Ok) return names;
  for (Atom a : AtomsOf(bytes, 4 * kMaxPairs)) {
    std::string n = AtomName(a);
    if (!n.empty()) names.push_back(std::move(n));
  }
  return names;
}

bool HostClipboardOwned() { return Ready() && S().Owned; }

std::uint32_t HostClipboardSequence() { return Sequence.load(); }

bool HostClipboardSaveToManager(int TimeoutMs) {
  if (!Ready()) return false;
  SelState& s = S();
  if (!s.Owned || XGetSelectionOwner(s.Dpy, s.Manager) == None) return false;
  const Atom prop = s.ReadProps[s.NextProp++ % 16];
  XConvertSelection(s.Dpy, s.Manager, s.SaveTargets, prop, s.Win, CurrentTime);
  XFlush(s.Dpy);
  XEvent e;
  const Window win = s.Win;
  const Atom manager = s.Manager;
  // The manager reads every target from us meanwhile; WaitFor serves it.
  if (!WaitFor(
          [&](const XEvent& x) {
            return x.type == SelectionNotify && x.xselection.requestor == win && x.xselection.selection == manager;
          },
          e, TimeoutMs)) {
    Log("the clipboard manager did not take the content in time");
    return false;
  }
  XDeleteProperty(s.Dpy, win, prop);
  return e.xselection.property != None;
}

bool HostSelectionRead(const std::string& Selection, const std::string& Target, std::uint32_t Time,
                       std::vector<std::uint8_t>& Data) {
  Data.clear();
  if (!Ready()) return false;
  Atom type = None;
  return ReadFrom(Intern(Selection), Intern(Target), Time, Data, type) == ReadResult::Ok;
}

void HostSelectionSetTimeout(int Ms) { S().TimeoutMs = std::max(1, Ms); }
int HostSelectionTimeout() { return S().TimeoutMs; }

std::size_t HostSelectionTransfers() {
  if (S().Dpy) DropExpired();
  return S().Transfers.size();
}
