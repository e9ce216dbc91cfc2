// Another program on the test's X server: a connection and a thread of its
// own, which owns and reads selections, acts as a clipboard manager and
// drags data onto windows (XDND), the way other programs do, and
// misbehaves on request. Every operation runs on the helper's thread; the
// caller gets a future and pumps its own messages meanwhile.
// Header-only so that only the programs that use it link nothing more.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Open connects and starts a thread whose Loop alternates between queued tasks and X events; Run
// queues an operation and hands back its future. The operations touch the connection and the
// serving state without a lock, so they belong inside Run. While one of them waits for an answer,
// WaitFor keeps passing other events to Handle, so the helper goes on serving its selections in
// the middle of a read or a drag. Content to serve lives in Serve_, and INCR transfers under way
// in Outs_, which advance each time the requestor deletes the property.
class XHelperClient {
 public:
  // How the helper serves what it owns.
  struct Serving {
    std::map<std::string, std::string> Data;  // target name -> bytes
    // Data strictly longer than this goes by INCR: with 1000, 1000 bytes are sent whole and 1001
    // in pieces.
    std::size_t IncrAbove = 0;    // 0: everything in one piece
    std::size_t Chunk = 4096;
    // Once this many pieces are out, the next delete drops the transfer without the empty piece
    // that would end it.
    std::size_t StopAfterPieces = SIZE_MAX;  // a transfer that breaks off
    long AnnounceIncr = -1;       // the INCR size to claim (-1: the real one)
    bool NeverAnswer = false;
    // Takes effect only when StopAfterPieces is reached; alone it changes nothing.
    bool DestroyWindowMidTransfer = false;
    int PieceDelayMs = 0;  // a slow trickle
    // Lets Own leave running INCR transfers in place; they go on with the old bytes, of which each
    // holds its own copy.
    bool KeepOldTransfers = false;  // a careless owner
  };
  // What a drag reports back.
  struct DropResult {
    bool StatusSeen = false;
    bool Accepted = false;
    std::string StatusAction;
    bool FinishedSeen = false;
    bool Succeeded = false;
    std::string FinishedAction;
  };

  bool Open(const std::string& display) {
    Dpy_ = XOpenDisplay(display.c_str());
    if (!Dpy_) return false;
    Win_ = MakeWindow();
    Wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The window and the eventfd exist before the thread starts, so the thread never sees them
    // unset.
    Thread_ = std::thread([this] { Loop(); });
    return true;
  }

  ~XHelperClient() {
    if (!Dpy_) return;
    // Stopping is itself a task: it runs after everything queued earlier, and Stop_ is touched on
    // the helper's thread alone, so it needs no lock. The connection may be closed only after the
    // join.
    Post([this] { Stop_ = true; });
    Thread_.join();
    close(Wake_);
    XCloseDisplay(Dpy_);
  }

  // Runs Fn on the helper's thread.
  template <class F>
  auto Run(F fn) -> std::future<decltype(fn())> {
    // std::function needs a copyable callable and packaged_task can only be moved, hence the
    // shared pointer. Waiting for the future on the helper's own thread would block for ever, as
    // that thread has to run the task.
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto fut = task->get_future();
    Post([task] { (*task)(); });
    return fut;
  }

  // ---- operations (helper thread) ----

  // Takes the selection with this content; transfers of the content before
  // end.
  bool Own(const std::string& selection, Serving serving) {
    if (!serving.KeepOldTransfers) Outs_.clear();
    Serve_[Intern(selection)] = std::move(serving);
    XSetSelectionOwner(Dpy_, Intern(selection), Win_, CurrentTime);
    XFlush(Dpy_);
    // Asking the server back confirms the ownership, since XSetSelectionOwner itself reports no
    // result.
    return XGetSelectionOwner(Dpy_, Intern(selection)) == Win_;
  }
  // INCR transfers already under way continue from their own copy of the data.
  void Disown(const std::string& selection) {
    XSetSelectionOwner(Dpy_, Intern(selection), None, CurrentTime);
    Serve_.erase(Intern(selection));
    XFlush(Dpy_);
  }

  // Reads a target as a well-behaved reader does (INCR included); Type gets
  // the property's type name. False when refused or nothing came in time.
  bool Read(const std::string& selection, const std::string& target, std::string& data, std::string* type = nullptr,
            std::size_t stopAfterPieces = SIZE_MAX) {
    data.clear();
    const Atom prop = Intern("HELPER_READ");
    XConvertSelection(Dpy_, Intern(selection), Intern(target), prop, Win_, CurrentTime);
    XFlush(Dpy_);
    XEvent e;
    // The owner writes the property before it sends SelectionNotify, so the PropertyNotify of that
    // first write is used up by this wait and cannot be mistaken for an INCR piece below.
    if (!WaitFor([&](const XEvent& x) { return x.type == SelectionNotify && x.xselection.requestor == Win_; }, e))
      return false;
    if (e.xselection.property == None) return false;
    Atom t;
    // Reading also deletes the property; for an INCR transfer this delete tells the owner to send
    // the first piece.
    if (!GetProp(Win_, prop, true, data, t)) return false;
    if (t == Intern("INCR")) {
      data.clear();
      for (std::size_t pieces = 0;; ++pieces) {
        // With 2, two pieces are read and deleted, then the read gives up and leaves the third in
        // the property.
        if (pieces >= stopAfterPieces) return false;  // a reader that goes silent
        if (!WaitFor(
                [&](const XEvent& x) {
                  return x.type == PropertyNotify && x.xproperty.window == Win_ && x.xproperty.atom == prop &&
                         x.xproperty.state == PropertyNewValue;
                },
                e))
          return false;
        std::string piece;
        if (!GetProp(Win_, prop, true, piece, t)) return false;
        // A property that exists but is empty ends the transfer. It carries the data's type, so t
        // no longer names INCR afterwards.
        if (piece.empty()) break;
        data += piece;
      }
    }
    if (type) *type = Name(t);
    return true;
  }

  // Reads two targets in one MULTIPLE request.
  bool ReadMultiple(const std::string& a, const std::string& b, std::string& da, std::string& db) {
    const Atom pa = Intern("HELPER_A"), pb = Intern("HELPER_B"), pm = Intern("HELPER_M");
    // Pairs of target and property. Xlib takes format 32 data as an array of long, even where long
    // has 64 bits.
    long pairs[4] = {long(Intern(a)), long(pa), long(Intern(b)), long(pb)};
    XChangeProperty(Dpy_, Win_, pm, Intern("ATOM_PAIR"), 32, PropModeReplace, reinterpret_cast<unsigned char*>(pairs),
                    4);
    XConvertSelection(Dpy_, Intern("CLIPBOARD"), Intern("MULTIPLE"), pm, Win_, CurrentTime);
    XFlush(Dpy_);
    XEvent e;
    if (!WaitFor([&](const XEvent& x) { return x.type == SelectionNotify && x.xselection.requestor == Win_; }, e) ||
        e.xselection.property == None)
      return false;
    Atom t;
    // A refused target shows as a missing property. There is no INCR loop here, so both targets
    // must come in one piece.
    return GetProp(Win_, pa, true, da, t) && GetProp(Win_, pb, true, db, t);
  }

  // Acts as a clipboard manager: owns CLIPBOARD_MANAGER; when asked to
  // save, reads the listed targets from the clipboard's owner into Saved.
  bool BecomeManager() {
    Manager_ = true;
    XSetSelectionOwner(Dpy_, Intern("CLIPBOARD_MANAGER"), Win_, CurrentTime);
    XFlush(Dpy_);
    return XGetSelectionOwner(Dpy_, Intern("CLIPBOARD_MANAGER")) == Win_;
  }
  std::map<std::string, std::string> Saved() {
    // Returns a copy under the lock, so it may be called from a thread other than the helper's.
    std::lock_guard<std::mutex> g(SavedLock_);
    return Saved_;
  }

  // The first top-level window that takes drops.
  Window FindDropWindow() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    // Looks only at direct children of the root, which XQueryTree lists from the bottom of the
    // stack to the top.
    if (XQueryTree(Dpy_, DefaultRootWindow(Dpy_), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n && !found; ++i) {
        std::string v;
        Atom t;
        if (GetProp(children[i], Intern("XdndAware"), false, v, t) && v.size() >= 4) found = children[i];
      }
      if (children) XFree(children);
    }
    return found;
  }
  // The XdndAware version of a window (0: none).
  long AwareVersion(Window w) {
    std::string v;
    Atom t;
    if (!GetProp(w, Intern("XdndAware"), false, v, t) || v.size() < 4) return 0;
    std::uint32_t version;
    std::memcpy(&version, v.data(), 4);
    return long(version);
  }

  // Drags the data (target name -> bytes, in the order given) onto the
  // window at the root point, proposing the action, and drops it unless
  // told to leave.
  DropResult Drag(Window target, const std::vector<std::pair<std::string, std::string>>& data, int x, int y,
                  const std::string& action, bool drop = true, const std::vector<std::string>& actionList = {}) {
    DropResult r;
    if (actionList.empty()) {
      // Removes the list an earlier drag may have left, which the target would otherwise take for
      // this one's.
      XDeleteProperty(Dpy_, Win_, Intern("XdndActionList"));
    } else {
      std::vector<long> acts;
      for (const std::string& a : actionList) acts.push_back(long(Intern(a)));
      XChangeProperty(Dpy_, Win_, Intern("XdndActionList"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(acts.data()), int(acts.size()));
    }
    Serving s;
    s.NeverAnswer = SilentDrags;
    std::vector<Atom> types;
    for (const auto& [name, bytes] : data) {
      s.Data[name] = bytes;
      // Serving keeps its data in a map sorted by name, so the offered order is kept separately
      // here.
      types.push_back(Intern(name));
    }
    Own("XdndSelection", s);
    // The top byte holds the protocol version, 5, and bit 0 says that there are more than three
    // types. Three types give 5 << 24; four give that plus 1, with the names in XdndTypeList and
    // the inline slots left at 0.
    long l1 = 5L << 24;
    long inl[3] = {0, 0, 0};
    if (types.size() > 3) {
      l1 |= 1;
      std::vector<long> list(types.begin(), types.end());
      XChangeProperty(Dpy_, Win_, Intern("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
    } else {
      for (std::size_t i = 0; i < types.size(); ++i) inl[i] = long(types[i]);
    }
    Send(target, "XdndEnter", l1, inl[0], inl[1], inl[2]);
    // Root coordinates share one value, x in the upper 16 bits: (100, 50) becomes 6553650. Both
    // must lie in 0 to 65535, as a negative y would overwrite x.
    Send(target, "XdndPosition", 0, (long(x) << 16) | long(y), CurrentTime, long(Intern(action)));
    XEvent e;
    const Atom status = Intern("XdndStatus"), finished = Intern("XdndFinished");
    // A refusal or a missing status is only recorded; the drop below depends on the drop argument
    // alone.
    if (WaitFor([&](const XEvent& m) { return m.type == ClientMessage && m.xclient.message_type == status; }, e)) {
      r.StatusSeen = true;
      r.Accepted = e.xclient.data.l[1] & 1;
      r.StatusAction = Name(Atom(e.xclient.data.l[4]));
    }
    if (!drop) {
      Send(target, "XdndLeave", 0, 0, 0, 0);
      return r;
    }
    Send(target, "XdndDrop", 0, CurrentTime, 0, 0);
    // The target fetches the data between the drop and XdndFinished; WaitFor answers those
    // requests through Handle while it waits up to 10 s.
    if (WaitFor([&](const XEvent& m) { return m.type == ClientMessage && m.xclient.message_type == finished; }, e,
                10000)) {
      r.FinishedSeen = true;
      r.Succeeded = e.xclient.data.l[1] & 1;
      r.FinishedAction = Name(Atom(e.xclient.data.l[2]));
    }
    return r;
  }

  // Drags whose data is never sent, as from a source that hung (helper
  // thread only).
  bool SilentDrags = false;

  Display* Dpy() const { return Dpy_; }
  // The window changes when DestroyWindowMidTransfer strikes, so do not keep the value across
  // transfers.
  Window Win() const { return Win_; }
  Atom Intern(const std::string& n) { return XInternAtom(Dpy_, n.c_str(), False); }

 private:
  Window MakeWindow() {
    XSetWindowAttributes a{};
    // Without this mask no PropertyNotify would arrive for the window, and the INCR loop in Read
    // would time out.
    a.event_mask = PropertyChangeMask;
    return XCreateWindow(Dpy_, DefaultRootWindow(Dpy_), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &a);
  }

  void Post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> g(Lock_);
      Tasks_.push_back(std::move(fn));
    }
    // Wakes the poll in Loop. Several posts may add up to one wake-up, which is enough because
    // Loop takes the whole queue at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(Wake_, &one, sizeof one);
  }

  std::string Name(Atom a) {
    // XGetAtomName on None raises an X error, which by default ends the program.
    if (a == None) return {};
    char* n = XGetAtomName(Dpy_, a);
    std::string s = n ? n : "";
    if (n) XFree(n);
    return s;
  }

  // Reads a whole property and deletes it on request. False means that it does not exist; an
  // existing empty one gives true with empty bytes, a difference the INCR end mark relies on.
  bool GetProp(Window w, Atom prop, bool remove, std::string& out, Atom& type) {
    out.clear();
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 256 MiB come in one call. The server deletes the
    // property only when nothing remains unread.
    if (XGetWindowProperty(Dpy_, w, prop, 0, 64L << 20, remove ? True : False, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success || type == None) {
      if (data) XFree(data);
      return false;
    }
    if (format == 8) {
      out.assign(reinterpret_cast<char*>(data), items);
    } else if (format == 32) {
      for (unsigned long i = 0; i < items; ++i) {
        // Xlib returns format 32 items as longs; each is packed into 4 bytes, so three atoms give
        // 12 bytes on every platform. Callers step through the result by 4.
        const std::uint32_t v = std::uint32_t(reinterpret_cast<long*>(data)[i]);
        out.append(reinterpret_cast<const char*>(&v), 4);
      }
    }
    if (data) XFree(data);
    return true;
  }

  void Send(Window to, const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = Intern(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(Win_);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(Dpy_, to, False, NoEventMask, &e);
    XFlush(Dpy_);
  }

  // A prop of None tells the requestor that the conversion was refused. The other fields repeat
  // the request so that it can match the answer.
  void Reply(const XSelectionRequestEvent& r, Atom prop) {
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = r.requestor;
    n.xselection.selection = r.selection;
    n.xselection.target = r.target;
    n.xselection.property = prop;
    n.xselection.time = r.time;
    XSendEvent(Dpy_, r.requestor, False, NoEventMask, &n);
    XFlush(Dpy_);
  }

  // One INCR transfer under way. It owns a copy of the bytes, so it outlives a change of Serve_.
  struct Out {
    Window Requestor;
    Atom Property, Type;
    std::string Data;
    std::size_t Offset = 0, Pieces = 0, Chunk = 4096, StopAfter = SIZE_MAX;
    bool Destroy = false;
    int Delay = 0;
  };

  void OnRequest(const XSelectionRequestEvent& r) {
    if (Manager_ && r.selection == Intern("CLIPBOARD_MANAGER") && r.target == Intern("SAVE_TARGETS")) {
      // Saving comes before the reply, because the reply tells the requestor that its data is kept
      // and it may quit.
      Save();
      Reply(r, r.property == None ? Intern("SAVE_TARGETS") : r.property);
      return;
    }
    const auto it = Serve_.find(r.selection);
    if (it == Serve_.end()) return Reply(r, None);
    const Serving& s = it->second;
    if (s.NeverAnswer) return;
    // Older clients may name no property; by the ICCCM convention the target's atom then serves as
    // the property.
    const Atom prop = r.property == None ? r.target : r.property;
    if (r.target == Intern("TARGETS")) {
      std::vector<long> list{long(Intern("TARGETS"))};
      for (const auto& [n, d] : s.Data) list.push_back(long(Intern(n)));
      XChangeProperty(Dpy_, r.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
      return Reply(r, prop);
    }
    const auto d = s.Data.find(Name(r.target));
    if (d == s.Data.end()) return Reply(r, None);
    if (s.IncrAbove && d->second.size() > s.IncrAbove) {
      // Must come before the INCR marker is written: the requestor's delete of that marker starts
      // the pieces, and it could be missed otherwise.
      XSelectInput(Dpy_, r.requestor, PropertyChangeMask);
      long size = s.AnnounceIncr >= 0 ? s.AnnounceIncr : long(d->second.size());
      XChangeProperty(Dpy_, r.requestor, prop, Intern("INCR"), 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      Out o{r.requestor, prop, r.target, d->second};
      o.Chunk = s.Chunk;
      o.StopAfter = s.StopAfterPieces;
      o.Destroy = s.DestroyWindowMidTransfer;
      o.Delay = s.PieceDelayMs;
      Outs_.push_back(o);
      return Reply(r, prop);
    }
    XChangeProperty(Dpy_, r.requestor, prop, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(d->second.data()), int(d->second.size()));
    Reply(r, prop);
  }

  // Sends the next piece of the transfer whose property was deleted. With 10000 bytes and a Chunk
  // of 4096 the deletes bring 4096, 4096, 1808 and then 0 bytes; the empty piece marks the end and
  // removes the transfer.
  void OnDeleted(const XPropertyEvent& p) {
    for (std::size_t i = 0; i < Outs_.size(); ++i) {
      Out& o = Outs_[i];
      if (o.Requestor != p.window || o.Property != p.atom) continue;
      if (o.Pieces >= o.StopAfter) {
        if (o.Destroy) {
          XDestroyWindow(Dpy_, Win_);
          Win_ = MakeWindow();
          // The server drops the ownership of selections held by a destroyed window, so nothing is
          // left to serve.
          Serve_.clear();
        }
        Outs_.erase(Outs_.begin() + std::ptrdiff_t(i));
        XFlush(Dpy_);
        return;
      }
      // Sleeps on the helper's thread, so other requests and queued tasks wait too.
      if (o.Delay) std::this_thread::sleep_for(std::chrono::milliseconds(o.Delay));
      const std::size_t n = std::min(o.Chunk, o.Data.size() - o.Offset);
      XChangeProperty(Dpy_, o.Requestor, o.Property, o.Type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(o.Data.data() + o.Offset), int(n));
      XFlush(Dpy_);
      o.Offset += n;
      ++o.Pieces;
      if (n == 0) Outs_.erase(Outs_.begin() + std::ptrdiff_t(i));
      return;
    }
  }

  void Save() {
    std::string list;
    std::map<std::string, std::string> saved;
    if (Read("CLIPBOARD", "TARGETS", list)) {
      for (std::size_t i = 0; i + 4 <= list.size(); i += 4) {
        std::uint32_t a;
        std::memcpy(&a, list.data() + i, 4);
        const std::string n = Name(Atom(a));
        // These targets describe or steer a transfer and hold no content to keep.
        if (n == "TARGETS" || n == "MULTIPLE" || n == "TIMESTAMP" || n == "SAVE_TARGETS") continue;
        std::string d;
        if (Read("CLIPBOARD", n, d)) saved[n] = d;
      }
    }
    // Locked only for the final assignment, so Saved does not block during the transfers. The new
    // result replaces the former one, also when it is empty.
    std::lock_guard<std::mutex> g(SavedLock_);
    Saved_ = saved;
  }

  void Handle(XEvent& e) {
    if (e.type == SelectionRequest) OnRequest(e.xselectionrequest);
    // Deletes on the helper's own window come from its own reading and must not advance a
    // transfer.
    if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete && e.xproperty.window != Win_)
      OnDeleted(e.xproperty);
    // Another client took the selection over; transfers in Outs_ still run to their end.
    if (e.type == SelectionClear) Serve_.erase(e.xselectionclear.selection);
  }

  // Waits for an event Want accepts, serving meanwhile.
  bool WaitFor(const std::function<bool(const XEvent&)>& want, XEvent& out, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(Dpy_) > 0) {
        XNextEvent(Dpy_, &out);
        // The accepted event is left to the caller and not passed to Handle. After a timeout, out
        // may hold some unrelated event.
        if (want(out)) return true;
        Handle(out);
      }
      pollfd p{ConnectionNumber(Dpy_), POLLIN, 0};
      // Short slices let the deadline be checked about every 20 ms even when no event comes.
      poll(&p, 1, 20);
    }
    return false;
  }

  void Loop() {
    while (!Stop_) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard<std::mutex> g(Lock_);
        tasks.swap(Tasks_);
      }
      // Runs outside the lock, so other threads can post while a task waits for seconds. What they
      // post runs only after the current batch.
      for (auto& t : tasks) t();
      if (Stop_) break;
      // Tasks may have pulled events into Xlib's queue, where poll on the socket would not notice
      // them; so the queue is emptied before sleeping.
      while (XPending(Dpy_) > 0) {
        XEvent e;
        XNextEvent(Dpy_, &e);
        Handle(e);
      }
      pollfd p[2] = {{ConnectionNumber(Dpy_), POLLIN, 0}, {Wake_, POLLIN, 0}};
      poll(p, 2, 50);
      std::uint64_t n;
      // Resets the counter so that the next poll can sleep; as the eventfd is non-blocking, this
      // returns at once when nothing was posted.
      [[maybe_unused]] ssize_t r = read(Wake_, &n, sizeof n);
    }
  }

  Display* Dpy_ = nullptr;
  Window Win_ = 0;
  int Wake_ = -1;
  std::thread Thread_;
  // Guards Tasks_ only; the serving state below belongs to the helper's thread.
  std::mutex Lock_;
  std::deque<std::function<void()>> Tasks_;
  bool Stop_ = false;
  bool Manager_ = false;
  std::map<Atom, Serving> Serve_;
  std::vector<Out> Outs_;
  std::mutex SavedLock_;
  std::map<std::string, std::string> Saved_;
};

}  // namespace testsupport
