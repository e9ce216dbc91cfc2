// The trimming bar of a preset's trim option: the bar itself (a segment of
// the source's duration in milliseconds), the helper that ties it to the
// three time edits of start, length and end and to the floating preview,
// the worker that extracts one video frame at a time for that preview, the
// preview frame itself, and the size and time-label rules of the preview.
#pragma once

#include <cstdint>
#include <functional>

#include "controls/tqFrameControls.h"
#include "imaging/tqImage.h"
#include "media/tqVideoSource.h"
#include "platform/tqAppPostman.h"
#include "widgets/tqFrameSegmentEditor.h"
#include "widgets/tqKivTimeEdit.h"

// One extracted frame: the picture (upright), its index in the source, the
// request it answers and the time that was asked for.
class TVideoFrameData : public TRefObject {
 public:
  TRefPtr<TImage> Image;
  int32_t FrameIndex = -1;
  String RequestId;
  int64_t TimeMs = 0;
};

// Extracts the frame at a time of one video file on a worker thread of its
// own. At most one request waits (a newer one replaces it) and at most one
// result waits for the user-interface thread, where the callback runs
// through the post box. Releasing the last outside reference never waits
// for a decode: the worker holds the loader and the source it decodes from,
// checks the stop flag between steps and frees them when it ends.
class TVideoFrameLoader : public TAppPostMonitor {
 public:
  using TCallback = std::function<void(TVideoFrameLoader* Loader)>;
  // Opens a file's frames; the default goes through the media layer's
  // source chain. Tests put slow or failing sources in.
  using TSourceOpener = std::function<TRefPtr<TFrameSource>(const String& FileName, TVideoParams& Params)>;

  TVideoFrameLoader(uint32_t Message, TCallback Callback, TSourceOpener Opener = nullptr);

  // The next extraction opens this file.
  void SetFile(const String& FileName);
  // Asks for the frame at a time: a new identifier, or empty without a
  // file (nothing is asked then).
  String Request(int64_t TimeMs);
  // The finished result, or nil; it is the caller's from then on.
  TRefPtr<TVideoFrameData> TakeResult();
  // Frames the worker has extracted since the start (tests).
  int32_t Extracted() const { return Extracted_.load(); }

  void Terminate() override;

 protected:
  void Execute() override;
  void HandleMessage(uint32_t Message, TRefObject* Param) override;
  void Cleanup() override;

 private:
  void Extract(int64_t TimeMs, const String& Id);

  uint32_t Message_;
  TCallback Callback_;
  TSourceOpener Opener_;
  String FileName_;
  TRefPtr<TFrameSource> Source_;
  TVideoParams Params_;
  int64_t PendingTime_ = -1;
  String PendingId_;
  TRefPtr<TVideoFrameData> Result_;
  std::atomic<int32_t> Extracted_{0};
};

// The media layer's way of opening a video file for single frames (sharing
// it for reading, writing and deleting); nil when it cannot be opened.
TRefPtr<TFrameSource> OpenVideoFrameSource(const String& FileName, TVideoParams& Params);

// A file's parameters through the media layer; false when they give no
// picture size.
bool ReadVideoFileParams(TVideoParams& Params, const String& FileName);

// The preview's size: the display size (sides swapped for a quarter turn)
// fitted into 250 x 200 scaled by Scale, each side rounded to the nearest,
// ties to even (1920 x 1080 gives 250 x 141, turned 112 x 200).
TSize TrimPreviewSize(int32_t Width, int32_t Height, int32_t Rotation, double Scale);
// "s:mmm" without leading zeros on the milliseconds; with minutes
// "m:ss:mmm", with hours "h:mm:ss:mmm" (65,007 ms gives "1:05:7").
String TrimTimeText(int64_t TimeMs);

// The floating frame above the bar while a handle or the marker is dragged:
// the picture scaled into it with a one-pixel border and the time centred
// near its bottom.
class TTrimVideoFrame : public TFrameControl {
 public:
  explicit TTrimVideoFrame(TDrawFrame* AFrame);

  void SetImage(TImage* Image);
  void SetTime(int64_t TimeMs);
  int64_t GetTime() const { return TimeMs; }
  const String& GetTimeText() const { return TimeText; }
  TImage* GetScaledImage() const { return Scaled.get(); }

  void Paint(TDrawSurfaceEx* Surface) override;
  void Resize() override;

 protected:
  void Cleanup() override;

 private:
  void MakeScaled();

  TRefPtr<TImage> Source;
  TRefPtr<TImage> Scaled;
  TTextElement* TimeElement = nullptr;
  String TimeText;
  int64_t TimeMs = 0;
};

class TVCPropHelper;
class TVCPropItem;

// The segment editor over the whole width of its panel, in milliseconds.
// While the marker or a handle is dragged it fires event 101 with the
// pointer's mouse record; the end of a drag fires event 102. Dragging the
// whole segment changes it without event 101.
class TFrameTrimControl : public TFrameControl {
 public:
  enum : uint32_t { evDragging = 101, evDragEnded = 102 };

  explicit TFrameTrimControl(TDrawFrame* AFrame, TFrameControl* APanel);
  static TFrameTrimControl* Create(TFrameControl* Panel);

  TFrameControl* Panel = nullptr;
  TFrameSegmentEditor* Editor = nullptr;
  TRefPtr<tqDrawFrameUtils::TMouseData> LastMouse;  // the last record the editor reported

  // A maximum lowered below the segment pulls the start and the end in.
  void SetMax(int64_t M);
  void SetStart(int64_t S);
  void SetLength(int64_t L);
  int64_t GetStart() const { return Editor ? Editor->StartPos : 0; }
  int64_t GetLength() const { return Editor ? Editor->EndPos - Editor->StartPos : 0; }
  int64_t GetMax() const { return Editor ? Editor->Max : 0; }
  int64_t GetHotPos() const { return Editor ? Editor->HotPos : 0; }

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void Resize() override;
  int32_t GetHeight(int32_t ForWidth) override { return ScaleY(25); }

 protected:
  void Cleanup() override;

 private:
  void Report(TFrameSegmentEditor* E, const tqDrawFrameUtils::TMouseData* Mouse);
};

// Ties the bar to the three time edits (a drag sets them and reports them
// changed, so their values reach the items) and shows the frame under the
// marker in a floating preview while a handle or the marker is dragged.
// Hangs on the trim line as a tag and is freed with it.
class TTrimHelper : public TEventHandler {
 public:
  TTrimHelper(TVCPropHelper* AOwner, TFrameControl* APanel, TVCPropItem* AItem, TFrameTimeEdit* AStart,
              TFrameTimeEdit* ALength, TFrameTimeEdit* AEnd, int64_t Start, int64_t Length, int64_t Duration,
              TVideoFrameLoader::TSourceOpener Opener = nullptr);

  TFrameControl* Panel = nullptr;
  TFrameTrimControl* Bar = nullptr;
  TRefPtr<TVCPropItem> Item;
  TFrameTimeEdit* StartEdit = nullptr;
  TFrameTimeEdit* LengthEdit = nullptr;
  TFrameTimeEdit* EndEdit = nullptr;
  TVCPropHelper* Owner = nullptr;  // cleared when the editor goes first
  TTrimVideoFrame* Preview = nullptr;
  int32_t LastFrameIndex = -1;
  String FileName;
  TRefPtr<TVideoFrameLoader> Loader;
  std::function<void(TTrimHelper*)> OnDestroy;
  // The display size of the current file for the preview's size; the
  // default reads the file's parameters.
  std::function<bool(TVideoParams& Params, const String& FileName)> ReadFileParams;

  void Update(int64_t Start, int64_t Length, int64_t Duration);
  void SetFileName(const String& Name);
  void SetEnabled(bool Flag);
  bool IsEnabled();
  void ShowPreview(int64_t TimeMs, const tqDrawFrameUtils::TMouseData& Mouse);
  void HidePreview();
  void OnFrameLoaded();

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  void Cleanup() override;
};
