// The show engine of the preview: plays one show at a time. Its own thread
// is never started: the owner runs MainLoop on the user-interface thread
// (Step to draw a frame, Update to bring the state up to date without
// drawing), under the engine lock. Slides are built on the slide loader's
// thread, the clock comes from the music player and is smoothed by the frame
// interpolator, frames are drawn through the draw controller, and positions
// and the end of the show are posted to the owner.
#pragma once

#include <cstdint>
#include <functional>

#include "core/threads/zqThreads2.h"
#include "engine/KivThirdSlide3.h"
#include "engine/tqFrameInterpolation.h"
#include "engine/tqKivEngineTypes.h"
#include "engine/tqKivEngineUtils2.h"
#include "engine/tqKivMusicPlayer2.h"
#include "engine/tqKivSlideLoader2.h"
#include "slides/show/KivRootItem.h"

class TVideoFrameFactory3D;
class TIniFile;
class TFileAccessor;

// A position request.
class TOpenParams : public TRefObject {
 public:
  bool Paused = false;
  int32_t Serial = 0;
  int32_t Position = 0;
};

// Engine queue commands.
enum : uint32_t { ecSnapshot = 13, ecCloseDialog = 15, ecHelpDialog = 16 };

class TKivEngine : public TCustomKivEngine {
 public:
  // The music player's duration of a show that does not end.
  static constexpr double kEndless = static_cast<double>(3.4e38f);
  static constexpr int32_t kNoPosition = -2147483647;

  TKivEngine(T3DScreen* screen, bool paused, bool logoOnly, TPostEventList* ownerList = nullptr);

  // Opens a project (a reference to the tree is taken unless handed over).
  // A start beyond the show's length opens at the length.
  void OpenShow(TFileAccessor* accessor, TIniFile* project, bool ownsAccessor, bool treeHandedOver, int32_t startMs);
  void SetPosition(int32_t ms);
  void SetPauseEvent(bool paused) { Paused_ = paused; }
  bool Paused() const { return Paused_; }
  // MainLoop under the engine lock, drawing (Step) or not (Update).
  void Step() override;
  void Update();
  void Paint(bool invalidate);
  double GetPosition();
  bool AreSlidesReady();
  // The engine's thread base stop, then the show is closed.
  void Stop() override;

  // One step of the show (the caller holds the engine lock).
  void MainLoop(bool updateOnly);

  std::function<void(TKivEngine* sender)> OnInvalidate;
  bool ColorOverride = false;
  TFColor OverrideColor;
  bool TransitionMode = false;

  // State, for the owner and tests.
  TKivDrawController* DrawController() const { return DrawController_.get(); }
  TKivSlideLoader* SlideLoader() const { return Loader_.get(); }
  TKivMusicPlayer* MusicPlayer() const { return Player_.get(); }
  TKivSourceImpl* Source() const { return Source_; }
  TKivRootItem* RootItem() const { return Root_.get(); }
  showengine::TThirdSlide* Overlay() const { return Overlay_.get(); }
  TSlidesCache* CurrentSlides() const { return Current_.get(); }
  TKillThread* KillThread() const { return Kill_.get(); }
  bool Active() const { return Active_; }
  double ShowTime() const { return Loader_ ? Loader_->GetShowTime() : Base_; }
  double StopTime() const { return StopTime_; }
  double ShowLength() const;
  int32_t CurrentSerial() const { return CurrentSerial_; }
  bool EndReported() const { return EndReported_; }
  float Volume() const { return Volume_; }
  void SetVolume(float v);
  TSafeCriticalSection* Lock() const { return Lock_.get(); }
  // Frames drawn (tests and the benchmark).
  int32_t FramesDrawn() const { return FramesDrawn_; }

 protected:
  void Cleanup() override;
  void OnQueueEvent(TRefObject* sender, uint32_t eventId, TEventParam param, bool& handled) override;
  void OnStart() override { BeginTimerResolutionOnce(true); }
  void OnStop() override;

 private:
  static void BeginTimerResolutionOnce(bool on);
  void LoadSource(TKivSourceImpl* source, int32_t start);
  void CloseShow(bool releaseMusic);
  void QueueAsyncRequest(TRefPtr<TOpenParams> params);
  void ProcessAsyncOpen();
  void RequestInvalidate();
  void SetActive(bool on);
  bool IsMusicReady();
  bool IsReadyToStart();
  bool CheckShowEnd();
  bool CoversPosition();
  bool DrawFrame(bool force);
  void UpdateBarrier();
  void NewMusicPlayer();
  void PreloadEntry(TDrawContainer* entry, double base);
  void OnSlidesReady(TSlidesCache* set);
  void PreloadSlideEntry(TDrawContainer* entry);
  void GetScreenParams(int32_t& width, int32_t& height, int32_t& mode);
  bool ShowEnds() const;
  double Clock();

  TKivSourceImpl* Source_ = nullptr;  // the loader holds the reference
  bool Paused_ = true;
  TFrameInterpolator Interp_;
  int32_t CurrentSerial_ = 0;
  TRefPtr<TOpenParams> Pending_;
  TRefPtr<TKivDrawController> DrawController_;
  TRefPtr<TKivRootItem> Root_;
  bool Active_ = false;
  double Base_ = 0;
  TRefPtr<TKivMusicPlayer> Player_;
  TKivSourceImpl* PlayerSource_ = nullptr;  // compared only
  TRefPtr<showengine::TThirdSlide> Overlay_;
  bool LogoOnly_ = true;
  TRefPtr<TKivSlideLoader> Loader_;
  TRefPtr<TKillThread> Kill_;
  TRefPtr<TSlidesCache> Current_;
  bool FirstFrameReported_ = false;
  int32_t LastReported_ = kNoPosition;
  double StopTime_ = kEndless;
  bool EndReported_ = false;
  float Volume_ = 1.0f;
  TRefPtr<TSafeCriticalSection> Lock_;
  double LastComplete_ = 0;
  double OverlaySeek_ = -1;
  TRefPtr<TVideoFrameFactory3D> FrameFactory_;
  int32_t FramesDrawn_ = 0;
  bool Closed_ = false;
};
