// What the converter learns about its video files: the media-information
// worker, which reads the parameters of the file the window needs off the
// user-interface thread and posts them back at most ten times a second, and
// the modal dialog that lists one file's properties (name, folder, size,
// dates, its video and audio streams and its tags).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/converter/VCConverterActions.h"
#include "controls/tqFrameDialogForm.h"
#include "core/time/zqDateTime.h"
#include "media/tqVideoSource.h"
#include "platform/tqAppPostman.h"

class TFrameOptionsList;


// The result of one request of the worker.
class TVCFileData : public TRefObject {
 public:
  explicit TVCFileData(const String& AFileName) : FileName(AFileName) {}
  bool GetOk() const { return Ok; }

  String FileName;
  // True from construction until a read fails.
  bool Ok = true;
  TVideoParams Params;
};

// Reads one file's media parameters into Params; false when the file cannot
// be opened as a video. Runs on the worker thread.
using TVCFileParamsReader = std::function<bool(const String& FileName, TVideoParams& Params)>;
// The media probing's cached parameters; a missing or unreadable file (the
// probing answers its defaults then) reads as false.
bool ReadVCFileParams(const String& FileName, TVideoParams& Params);

// One pending-request slot guarded by the monitor: a request not taken by the
// worker yet is replaced by the next, so a fast walk through the file list
// reads at most one file at a time.
class TThreadVCFileInfo : public TAppPostMonitor {
 public:
  // On the user-interface thread with each result; the result stays the post
  // box's (take a reference to keep it).
  using THandler = std::function<void(uint32_t MessageId, TVCFileData* Data)>;

  // Starts the worker. Reader nil: ReadVCFileParams.
  TThreadVCFileInfo(uint32_t AMessageId, THandler AHandler, TVCFileParamsReader AReader = nullptr);

  // Any thread: the file becomes the pending request and the worker wakes.
  void Request(const String& FileName);
  // Closes the post box (nothing reaches the handler afterwards) and stops
  // the worker after the read it is in.
  void Terminate() override;

  // Least time between two posts.
  static constexpr std::chrono::milliseconds PostInterval{100};
  const uint32_t MessageId;

 protected:
  void HandleMessage(uint32_t Message, TRefObject* Param) override;
  void Execute() override;
  void Cleanup() override;

 private:
  THandler Handler_;
  TVCFileParamsReader Reader_;
  TVCFileData* Pending_ = nullptr;  // owned
  bool Posted_ = false;
  std::chrono::steady_clock::time_point LastPost_;
};

// ---- the file information dialog ----

// "29.97" for 30000/1001: the rate with at most three decimals, trailing
// zeros cut; empty when a part is 0 or the rate exceeds 100 (the caller
// shows its "unknown" text then).
String FrameRateText(int32_t Numerator, int32_t Denominator, int32_t Decimals = 3);

struct TFileInfoRow {
  String Key;  // of section "FileInfoFormEx": the caption
  String Value;
};
struct TFileInfoGroup {
  String Key;  // the group's caption key
  std::vector<TFileInfoRow> Rows;
};

// The groups and rows the dialog shows for a file (path macros expanded
// already): the file entry, then the video stream, the audio stream and the
// tags where the file has them. Captions are keys, translated when shown;
// fixed value texts ("8", "39", "22", "23", "35", "37") are translated here.
std::vector<TFileInfoGroup> CollectFileInfo(const String& FileName);

// A file time as the user's locale writes a date and a time ("%x  %X").
String FileTimeText(const TSystemTime& Time);

class TKivFileInfo : public TFrameDialogForm {
 public:
  TKivFileInfo(TFrameControl* AOwner, const String& AFileName, int32_t AFileKind);

  String FileName;
  int32_t FileKind = 2;
  TFrameOptionsList* Options = nullptr;
  TFrameButton* CloseButton = nullptr;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  // The value shown in the row of that caption key (first match); empty when
  // there is no such row.
  String RowValue(const String& CaptionKey);
  // The caption keys of the groups in order.
  std::vector<String> GroupKeys() const { return GroupKeys_; }

 private:
  void Build();
  std::vector<String> GroupKeys_;
};

// Forgets a modal dialog whose window took it along when it closed.
class TDialogWatch : public TEventHandler {
 public:
  TFrameControl* Dialog = nullptr;
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;

 protected:
  ~TDialogWatch() override;
};

// Called with the dialog once it is built and about to run modally (tests
// answer it from here).
using TFileInfoShowHook = std::function<void(TKivFileInfo* Dialog)>;
TFileInfoShowHook& FileInfoShowHook();

// Expands path macros; a name whose file does not exist opens nothing and
// answers false. Otherwise shows the dialog modally, centred on the owner
// (on the screen without one), and frees it afterwards.
bool ShowFileInfo(const String& FileName, int32_t FileKind, TFormServices* Owner);
