/*
 * Plays a show by repeated passes of MainLoop: each pass takes queue messages and a waiting
 * position request, decides whether the clock may run, hands the resulting position to the slide
 * loader and draws the slides held in Current_. Base_ ties the methods together: while stopped it
 * is the position itself, while running it is the clock's offset, and SetActive converts between
 * the two. A seek stops the clock; a later pass starts it again once slides and music are ready.
 * LoadSource closes the old show before it builds the next, and the loader's reference keeps
 * Source_ valid until CloseShow.
 */
#include "engine/tqKivEngine2.h"

#include <algorithm>
#include <cmath>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "core/time/zqClock.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysPixelFormat.h"
#include "engine/tqAppServices.h"
#include "render3d/engine/Dev3DScreenInfo.h"
#include "render3d/video/tqVideoFrameUtils.h"

namespace {

void Trace(const String& text) { EngineTrace(text); }

// Converting a double outside the int32_t range is undefined, so the value is clamped first:
// kEndless becomes 2147483647. NaN fails the comparison with itself and gives 0, since clamp would
// let it through.
int32_t Truncate(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
}

}  // namespace

void TKivEngine::BeginTimerResolutionOnce(bool on) {
  if (on)
    BeginTimerResolution(1);
  else
    EndTimerResolution(1);
}

void TKivEngine::OnStop() {
  BeginTimerResolutionOnce(false);
  TCustomKivEngine::OnStop();
}

TKivEngine::TKivEngine(T3DScreen* screen, bool paused, bool logoOnly, TPostEventList* ownerList)
    : TCustomKivEngine(ownerList), Paused_(paused), LogoOnly_(logoOnly) {
  Current_ = MakeRef<TSlidesCache>();
  Lock_ = MakeRef<TSafeCriticalSection>();
  DrawController_ = MakeRef<TKivDrawController>(screen);
  Root_ = MakeRef<TKivRootItem>(true);
  if (screen) FrameFactory_ = MakeRef<TVideoFrameFactory3D>(screen, true);
  Kill_ = MakeRef<TKillThread>(1000);
  Interp_.SetHold(true);  // held while stopped, so a start takes the raw clock
}

double TKivEngine::ShowLength() const { return Source_ ? std::max(0.0, Source_->ShowLength()) : 0; }

// A show without length has nothing to repeat: it ends at 0.
bool TKivEngine::ShowEnds() const { return Source_ && (Source_->ShowEnds() != 0 || ShowLength() <= 0); }

// Without a player the system clock counts. Its absolute value does not matter, because SetActive
// turns Base_ into an offset against whichever clock is read here.
double TKivEngine::Clock() { return Player_ ? Player_->CurrentTime() : static_cast<double>(GetClockMs()); }

void TKivEngine::SetVolume(float v) {
  Volume_ = v;
  if (Player_) Player_->SetVolume(v);
}

void TKivEngine::OpenShow(TFileAccessor* accessor, TIniFile* project, bool ownsAccessor, bool treeHandedOver,
                          int32_t startMs) {
  if (!project) return;
  // LoadSource ends up with one reference to the tree in either case: the caller's when it was
  // handed over, otherwise a new one. A null project returns earlier and leaves the current show
  // open.
  if (!treeHandedOver) TRefObject::AddRef(project);
  auto* source = new TKivSourceImpl(accessor, project, true);  // the loader takes this reference
  source->OwnsAccessor = ownsAccessor;
  source->RepeatableRandom = TransitionMode;
  const double length = std::max(0.0, source->ShowLength());
  Trace(u"Open from pos " + IntToStr(startMs));
  // The start is held between 0 and the length: in a show of 60000 ms, -5 opens at 0 and 90000
  // opens at 60000.
  LoadSource(source, static_cast<int32_t>(std::min<double>(std::max(0, startMs), length)));
}

void TKivEngine::LoadSource(TKivSourceImpl* source, int32_t start) {
  EndReported_ = false;
  if (Paused_) SetActive(false);
  // A running engine keeps its player here, and SetActive replaces it at the next stop. Source_
  // may only be set after this call, which clears it; a null source therefore just closes the
  // show.
  CloseShow(Paused_);
  Source_ = source;
  if (!source) return;
  int32_t w = 0, h = 0, mode = 0;
  // Needs the new Source_, because the screen options are read from its project.
  GetScreenParams(w, h, mode);
  PostEngineEvent(keScreenParams, {w, h, mode});
  DrawController_->InitDrawer();
  Loader_ = MakeRef<TKivSlideLoader>(
      source, true, DrawController_.get(), FrameFactory_.get(),
      [this](TDrawContainer* entry) { PreloadSlideEntry(entry); }, [this](TSlidesCache* set) { OnSlidesReady(set); },
      start, 3);
  // A running engine keeps its old player until the next stop; without one
  // the show could never start, so it gets one now.
  if (Paused_ || !Player_) NewMusicPlayer();
  TNavShowCallbacks callbacks;
  callbacks.IsPlaying = [this] { return !Paused_; };
  callbacks.Seek = [this](double ms) {
    // An accepted seek stops the clock through SetPosition, so a repeat of the last value is
    // dropped before it gets there.
    if (ms == OverlaySeek_) return;
    OverlaySeek_ = ms;
    SetPosition(static_cast<int32_t>(std::lround(ms)));
  };
  callbacks.SetVolume = [this](double v) { SetVolume(static_cast<float>(v)); };
  callbacks.TogglePause = [this] { SetPauseEvent(!Paused_); };
  const TRect r = DrawController_->GetRect();
  try {
    Overlay_ = CreateShowOverlay(source->Accessor(), source->Project(), std::round(ShowLength()),
                                 Player_ ? Player_->GetVolume() : 0, TSize{r.Right - r.Left, r.Bottom - r.Top},
                                 callbacks, false, LogoOnly_, Root_.get(), nullptr);
  } catch (...) {
    LogSwallowedException(u"Making the overlay of the preview", u"the preview plays without overlay");
    Overlay_.reset();
  }
  // A paused show has no running clock to carry it to the start, so the start is stored as the
  // position. kNoPosition is more than 20 ms away from every show time, which makes the next pass
  // report the position.
  if (Paused_) {
    Base_ = start;
    Loader_->SetShowTime(start);
    LastReported_ = kNoPosition;
    UpdateBarrier();
  }
}

void TKivEngine::NewMusicPlayer() {
  if (!Source_) return;
  TRefObject::AddRef(Source_);  // the player's own reference
  Player_ = MakeRef<TKivMusicPlayer>(Source_, true);
  // Remembers which show the player was made for. The player's reference keeps that source alive,
  // so a newly made source cannot have the same address and be mistaken for it in SetActive.
  PlayerSource_ = Source_;
  Player_->Start();
  Player_->SetPlaying(false);
  if (Player_->GetVolume() != Volume_) Player_->SetVolume(Volume_);
}

// The cached slides go first, then the loader, and Source_ is cleared last because it borrows the
// loader's reference. Players and loader are handed to the kill thread by release(), which leaves
// the members null. Without a loader no show is open and nothing happens.
void TKivEngine::CloseShow(bool releaseMusic) {
  if (!Loader_) return;
  Current_->ReleaseAll();
  Loader_->Terminate();
  if (releaseMusic && Player_) {
    Player_->SetPlaying(false);
    Kill_->AddRelease(Player_.release());
    PlayerSource_ = nullptr;
  }
  Kill_->AddAndWait(Loader_.release());
  Overlay_.reset();
  Source_ = nullptr;
}

void TKivEngine::SetPosition(int32_t ms) {
  if (ms < 0) return;
  auto params = MakeRef<TOpenParams>();
  // Raising the serial makes HandleOwnerEvent drop positions that were posted for earlier requests
  // and are still in the owner's queue.
  params->Serial = NextSerial();
  params->Position = ms;
  QueueAsyncRequest(std::move(params));
}

void TKivEngine::QueueAsyncRequest(TRefPtr<TOpenParams> params) {
  params->Paused = Paused_;
  Pending_ = std::move(params);
  ProcessAsyncOpen();
  RequestInvalidate();
}

void TKivEngine::ProcessAsyncOpen() {
  // Emptying the slot first means that a request is carried out once, though both
  // QueueAsyncRequest and MainLoop call this.
  TRefPtr<TOpenParams> request = std::move(Pending_);
  if (!request) return;
  // Must come before Base_ is set: stopping a running clock writes the old show time into Base_
  // and would overwrite the requested position.
  SetActive(false);
  Base_ = request->Position;
  if (Loader_) Loader_->SetShowTime(request->Position);
  LastReported_ = kNoPosition;
  UpdateBarrier();
  CurrentSerial_ = request->Serial;
  Paused_ = request->Paused;
}

void TKivEngine::RequestInvalidate() {
  if (Paused_ && OnInvalidate) OnInvalidate(this);
}

void TKivEngine::UpdateBarrier() { StopTime_ = ShowEnds() ? ShowLength() : kEndless; }

double TKivEngine::GetPosition() {
  if (Active_) return Interp_.Next(Clock() - Base_);
  return Base_;
}

void TKivEngine::PreloadEntry(TDrawContainer* entry, double base) {
  T3DDrawer* drawer = DrawController_->Drawer();
  if (!drawer || !entry || !entry->Slide) return;
  // The textures do not depend on the moment; the root item times the slide
  // when it selects it.
  (void)base;
  entry->Slide->PreloadTextures(drawer);
}

void TKivEngine::SetActive(bool on) {
  if (on == Active_) return;
  if (on) {
    // Textures are loaded before the clock starts, so this work does not eat into the show's
    // running time.
    for (int32_t i = 0; i < Current_->GetCount(); ++i) PreloadEntry(Current_->GetEntry(i), Base_);
    if (Player_) {
      if (Player_->RequestedDuration.load() != StopTime_) Player_->SetDuration(StopTime_);
      Player_->SetPlaying(true);
    }
    // GetPosition reads the clock only when Active_ is set, so this precedes the next line.
    // Example without a player: stopped at 5000 with the clock at 12000, Base_ becomes 7000, and
    // at clock 12040 the position is 5040.
    Active_ = true;
    Base_ = GetPosition();  // the interpolator holds: the clock's offset
    SetLoadMode(2);
    Interp_.SetHold(false);
    return;
  }
  Interp_.SetHold(true);
  Active_ = false;
  if (Player_) Player_->SetPlaying(false);
  // Turns Base_ back from an offset into a position. The loader's show time is the moment the last
  // pass used, so the show stops there and not at a later reading of the clock.
  Base_ = Loader_ ? Loader_->GetShowTime() : Base_;
  SetLoadMode(0);
  if (Source_ && PlayerSource_ != Source_) {
    // The old player of another show goes to the kill thread as well: its
    // threads end there, not on the user-interface thread.
    if (Player_) Kill_->AddRelease(Player_.release());
    NewMusicPlayer();
  }
}

// While stopped, the player is moved to the show time and given the current stop time whenever
// either differs; a running player is never sought here. Readiness is read after the seek, and
// MainLoop asks again on its next pass.
bool TKivEngine::IsMusicReady() {
  if (!Player_) return false;
  if (!Active_) {
    const double t = Loader_ ? Loader_->GetShowTime() : Base_;
    if (Player_->CurrentTime() != t || Player_->RequestedDuration.load() != StopTime_) Player_->Seek(t, StopTime_);
  }
  const bool ready = Player_->Ready.load();
  if (!ready && Active_) Trace(u"TKivEngine.IsMusicReady: False");
  return ready;
}

bool TKivEngine::IsReadyToStart() {
  if (Active_) return true;
  if (!Loader_) return false;
  const int32_t n = Current_->GetCount();
  if (n == 0) return false;
  if (n < Loader_->CacheDepth()) {
    // Near the end of a show that ends the cache holds fewer slides than its
    // depth: only those that exist are waited for.
    const int32_t left = Loader_->Producer() ? Loader_->Producer()->SlideCount() - Current_->GetEntry(0)->Index : 0;
    // Example: with a depth of 4, 10 slides and a first cached index of 8, two slides are left, so
    // two are enough. A show that does not end must fill the whole depth.
    if (!ShowEnds() || n < std::min(Loader_->CacheDepth(), left)) return false;
  }
  const double t = Loader_->GetShowTime();
  // These rectangles hold times. With a first slide of Left 1000 and Width 500, a show time of
  // 1400 is refused and 1500 is accepted; the last slide's Top plus Height is the upper limit,
  // also inclusive.
  const TDoubleRect& first = Current_->GetEntry(0)->Times;
  const TDoubleRect& last = Current_->GetEntry(n - 1)->Times;
  if (first.Left + first.Width > t) return false;
  if (t > last.Top + last.Height) return false;
  return AreSlidesReady();
}

bool TKivEngine::AreSlidesReady() {
  if (!Loader_) return false;
  const double t = Loader_->GetShowTime();
  for (int32_t i = 0; i < Current_->GetCount(); ++i) {
    TDrawContainer* e = Current_->GetEntry(i);
    // Each slide is asked in its own time: at show time 5000 a slide with Left 4000 is asked for
    // 1000, one with Left 7000 for -2000. An empty cache counts as ready, which is why
    // IsReadyToStart checks the count first.
    if (e->Slide && !e->Slide->IsReadyAt(t - e->Times.Left)) return false;
  }
  return true;
}

bool TKivEngine::CheckShowEnd() {
  if (!Loader_ || !Source_ || !ShowEnds()) return false;
  const double length = ShowLength();
  // The player's clock stops at its duration, the length, so reaching the
  // length is the end (a show time past it never comes).
  if (!(Loader_->GetShowTime() >= length)) return false;
  // Brings an overshoot back to the length, so the last frame is not drawn beyond the end.
  Loader_->SetShowTime(length);
  if (!EndReported_) {
    EndReported_ = true;
    PostEngineEvent(kePosition, {CurrentSerial_, Truncate(length), Truncate(length), 1});
  }
  return true;
}

bool TKivEngine::CoversPosition() {
  if (!Loader_) return false;
  if (Active_) return true;
  return Current_->Covers(Loader_->GetShowTime());
}

void TKivEngine::GetScreenParams(int32_t& width, int32_t& height, int32_t& mode) {
  const TRect r = DrawController_->GetRect();
  const TIniFile* doc = Source_ ? Source_->Project() : nullptr;
  // Without a project this gives 1, so the reads further down always have a document.
  const int32_t full = doc ? TIniFile::ReadInteger(doc, u"main", u"opt_scr_full", 1) : 1;
  if (full == 1) {
    mode = 0;
    const TRect screen = Get3DScreenInfo()->GetMonitorBounds(0);
    width = screen.Right - screen.Left;
    height = screen.Bottom - screen.Top;
    return;
  }
  width = TIniFile::ReadInteger(doc, u"main", u"opt_scr_width", r.Right - r.Left);
  height = TIniFile::ReadInteger(doc, u"main", u"opt_scr_height", r.Bottom - r.Top);
  const bool withoutBorder = TIniFile::ReadBool(doc, u"main", u"opt_withoutborder", true);
  // Mode 1 needs opt_scr_full 0 and opt_withoutborder false; 0 with true gives 2, and so does any
  // other value except 1, which has already returned mode 0.
  mode = full == 0 && !withoutBorder ? 1 : 2;
}

void TKivEngine::Step() {
  TScopedLock<TSafeCriticalSection> lock(*Lock_);
  MainLoop(false);
}

void TKivEngine::Update() {
  TScopedLock<TSafeCriticalSection> lock(*Lock_);
  MainLoop(true);
}

void TKivEngine::Paint(bool invalidate) {
  // The mark comes back as dcInvalid in the same step and forces a draw even if the root item has
  // not changed.
  if (invalidate) DrawController_->Invalidate();
  Step();
}

void TKivEngine::MainLoop(bool updateOnly) {
  if (Player_ && Player_->GetVolume() != Volume_) Player_->SetVolume(Volume_);
  if (!Queue() || Queue()->IsClosed()) return;
  Queue()->ProcessMessages();
  if (Pending_) ProcessAsyncOpen();
  // Reading the state clears its marks, so it is read once per pass and kept in a local.
  uint32_t state = DrawController_->GetState();
  // The order matters: IsMusicReady may seek a stopped player, so it is asked only after the
  // slides are ready.
  bool run = !Paused_ && (!Overlay_ || !Overlay_->HasPausingDialog()) && IsReadyToStart() && IsMusicReady();
  if (!Source_ || (Source_->PauseWhenInactive() && !(state & dcDeviceUsable))) run = false;
  if (Active_ && CheckShowEnd()) run = false;
  if (!run) {
    // The pass that stops the clock also repaints.
    if (Active_) state |= dcInvalid;
    SetActive(false);
  }
  // Both bits together mean that a lost device is back. The clock stops for this pass, and the
  // first frame drawn afterwards is reported as a first frame again.
  if ((state & (dcLost | dcInited)) == (dcLost | dcInited)) {
    Trace(u"TKivEngine.MainLoop: SetActive(False) - Stop by Reinited");
    FirstFrameReported_ = false;
    run = false;
    SetActive(false);
  }
  if (run && !Active_) SetActive(true);
  if (Terminated() || !Loader_) return;
  const double p = GetPosition();
  if (Overlay_) Overlay_->Update(p);
  Loader_->SetShowTime(p);
  // The new position may lie past the length; this call pulls it back, so the show time is read
  // again below.
  CheckShowEnd();
  const double t = Loader_->GetShowTime();
  const bool force = (state & (dcInvalid | dcLost)) != 0;
  if (Current_->GetCount() > 0) {
    if (!CoversPosition()) {
      // Until slides for the new position arrive, the last covered moment stays on view: with
      // LastComplete_ 4000 and t 9000 the shift is -5000. It is reset after the draw so that later
      // frames are not shifted.
      Root_->TimeShift = LastComplete_ - t;
      if (!updateOnly) DrawFrame(force);
      Root_->TimeShift = 0;
    } else {
      if (!updateOnly) DrawFrame(force);
      LastComplete_ = t;
    }
  }
  // After a report of 1000, a time of 1020 is not posted and 1021 is.
  if (std::fabs(t - LastReported_) > 20) {
    LastReported_ = Truncate(t);
    PostEngineEvent(kePosition, {CurrentSerial_, LastReported_, Truncate(ShowLength()), 0});
  }
}

// Returns whether slides were selected, not whether a frame was drawn: an unchanged root item
// without force gives true and draws nothing.
bool TKivEngine::DrawFrame(bool force) {
  T3DScreen* screen = DrawController_->Screen();
  if (!screen) return false;
  T3DViewParams view;
  screen->GetView(view);
  Root_->View = view;
  TRefObject* containers[TSlidesCache::kMaxEntries] = {};
  const int32_t n = Current_->GetCount();
  for (int32_t i = 0; i < n; ++i) containers[i] = Current_->GetEntry(i);
  const bool selected = Root_->SelectSlidesAtTime(containers, n, Overlay_.get(), !Paused_);
  if (selected && (force || Root_->IsChanged())) {
    if (ColorOverride)
      Root_->HiderColor = OverrideColor;
    else if (Source_)
      Root_->HiderColor = TFColor{Source_->HiderColor()[0], Source_->HiderColor()[1], Source_->HiderColor()[2]};
    Root_->UnsharpAmount = Source_ ? Source_->UnsharpAmount() : 0;
    if (DrawController_->Draw(Root_.get(), view)) ++FramesDrawn_;
    if (!FirstFrameReported_) {
      PostEngineEvent(keFirstFrame, {});
      FirstFrameReported_ = true;
    }
  }
  return selected;
}

void TKivEngine::OnSlidesReady(TSlidesCache* set) {
  // A set of a loader that was let go belongs to a show that is closed.
  if (!set || !Loader_ || set->Loader != Loader_.get()) return;
  const double t = Loader_->GetShowTime();
  const bool covers = set->Covers(t);
  // A paused engine keeps its present slides unless the new set covers the show time; a playing
  // one takes every set of its loader.
  if (Paused_ && !covers) return;
  Current_->TakeFrom(set, false);
  if (Paused_ && covers) RequestInvalidate();
}

void TKivEngine::PreloadSlideEntry(TDrawContainer* entry) {
  // Runs on the loader thread: the slide is only marked; its textures load
  // on this thread when the set is taken (SetActive) or drawn.
  if (!DrawController_->Drawer()) DebugOutput(u"?");
  (void)entry;
}

void TKivEngine::OnQueueEvent(TRefObject*, uint32_t eventId, TEventParam, bool& handled) {
  switch (eventId) {
    case ecSnapshot: {
      handled = true;
      T3DDrawer* drawer = DrawController_->Drawer();
      const TRect r = DrawController_->GetRect();
      // The event counts as handled, but no snapshot is posted without a drawer or with an empty
      // rectangle, nor when reading the pixels fails.
      if (!drawer || r.Right <= r.Left || r.Bottom <= r.Top) return;
      DrawFrame(true);
      auto* image = NewSysBitmap(r.Right - r.Left, r.Bottom - r.Top, PixelFormatByName(u"A8R8G8B8"));
      if (!drawer->ReadPixels(image)) {
        TRefObject::Free(image);
        return;
      }
      // The event now owns the image and frees it in its clean-up; on the failure path above it is
      // freed directly.
      PostEngineEvent(keSnapshot, {}, image, true);
      return;
    }
    case ecCloseDialog:
      handled = true;
      if (Overlay_) Overlay_->StartClosingDialog(-1);
      return;
    case ecHelpDialog:
      handled = true;
      if (Overlay_ && Loader_ && Loader_->Producer())
        if (TRefPtr<TKivDialog> dialog = GetDialogSlide(Loader_->Producer(), u"help")) Overlay_->ShowDialog(dialog);
      return;
    default:
      return;
  }
}

void TKivEngine::Stop() {
  TKivThread::Stop();
  // Cleanup calls Stop again, so closing the show is guarded against a second run.
  if (Closed_) return;
  Closed_ = true;
  SetActive(false);
  CloseShow(true);
}

void TKivEngine::Cleanup() {
  Stop();
  Current_.reset();
  // The kill thread must finish before the frame factory and the draw controller go, because the
  // loader was given plain pointers to both.
  if (Kill_) {
    Kill_->Terminate();
    Kill_->WaitFor();
    Kill_.reset();
  }
  FrameFactory_.reset();
  Root_.reset();
  DrawController_.reset();
  Lock_.reset();
  TCustomKivEngine::Cleanup();
}
