// A small HTTP client for fetching a resource without blocking the user
// interface. THTTPClient is the platform-neutral client made through the
// CreateHTTPClient factory (the platform's unit sets it); THTTPClientThread
// is a worker that runs one request at a time on its own thread and reports
// progress and the result to the user-interface thread, giving up waiting
// after a time-out.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/text/tqByteString.h"
#include "core/threads/tqTimer2.h"
#include "platform/tqAppPostman.h"

class THTTPClient : public TRefObject {
 public:
  // The client, the position and the total (0 when unknown), in bytes.
  using TProgressHandler = std::function<void(THTTPClient* client, uint32_t position, uint32_t total)>;
  TProgressHandler OnProgress;

  // Each answers an empty byte string for any failure: no answer, a status
  // outside 2xx, fewer bytes than the response announced.
  virtual void GetText(TByteString& out, const String& url) = 0;
  virtual void GetData(TByteString& out, const String& url) = 0;
  // Writes the body into the stream (rewound afterwards) and answers "OK";
  // on failure the stream is left as it was.
  virtual void Download(TByteString& out, const String& url, TStream* stream) = 0;
  // Any thread: ends the running request soon.
  virtual void Abort() = 0;
};

// Makes a new client (the caller owns it); nil until a platform sets it.
using THTTPClientFactory = std::function<THTTPClient*()>;
extern THTTPClientFactory CreateHTTPClient;

enum : uint8_t { hkGetText = 0, hkGetData = 1, hkDownload = 2 };

// One request, pending or finished.
class THTTPGetInfo : public TRefObject {
 public:
  String URL;
  TStream* Stream = nullptr;  // owned until handed over
  TByteString Result;
  uint8_t Kind = hkGetData;
  uint64_t Serial = 0;  // which Get it answers

 protected:
  void Cleanup() override;
};

enum : uint8_t { hsFailed = 0, hsSucceeded = 1, hsCancelled = 2, hsTimedOut = 3 };

class THTTPClientThread : public TAppPostMonitor {
 public:
  enum : uint32_t { MsgDone = 0, MsgProgress = 1 };
  // After it the stream belongs to the handler.
  using TDoneHandler = std::function<void(THTTPClientThread* sender, uint8_t status, TByteString& result, TStream* stream)>;
  using TProgressHandler = std::function<void(THTTPClientThread* sender, uint32_t position, uint32_t total)>;

  THTTPClientThread();

  TDoneHandler OnDone;
  TProgressHandler OnProgress;
  // How long the user-interface thread waits for an answer; set before Get.
  uint32_t TimeoutMs = 20000;

  // False while a request is busy (also one that timed out and whose worker
  // has not given up yet).
  bool Get(const String& url);
  // Asks the running request to end; it is reported as cancelled.
  void Cancel();
  bool Busy();
  void Terminate() override;

 protected:
  void HandleMessage(uint32_t message, TRefObject* param) override;
  void Execute() override;
  void Cleanup() override;

 private:
  void OnTimeout();
  void OnClientProgress(THTTPClient* client, uint32_t position, uint32_t total);

  bool HasPending_ = false;
  String PendingURL_;
  uint8_t PendingKind_ = hkGetData;
  TStream* PendingStream_ = nullptr;
  bool Busy_ = false;
  TTimerLink Timer_;
  uint64_t Serial_ = 0;           // of the last Get
  uint64_t TimedOutSerial_ = 0;   // the request the user-interface thread gave up on
  uint64_t RunningSerial_ = 0;    // the worker's request
  bool ProgressPending_ = false;
  uint32_t ProgressPosition_ = 0;
  uint32_t ProgressTotal_ = 0;
  uint64_t ProgressSerial_ = 0;
  bool CancelRequested_ = false;
  THTTPClient* Client_ = nullptr;  // the worker's, while it runs
};
