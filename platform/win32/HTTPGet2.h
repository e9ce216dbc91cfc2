// The HTTP transfer component: THTTPGet fetches one HTTP or HTTPS resource
// into a text or a file, synchronously on the calling thread, over libcurl
// (one easy handle per component, kept between requests for connection
// reuse). Failures carry the WinInet error codes the program's callers know,
// with their texts from WinInetErrorText.
//
// Safety: only http and https are ever fetched (also after a redirect), TLS
// peers and host names are always verified, credentials never leave the
// host they were given for, and a file transfer writes to a temporary file
// beside the target that is renamed only once the transfer succeeded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/SysObj.h"

enum TConnectionType : uint8_t { ctDirect = 0, ctAuto = 1, ctAutoNoINS = 2, ctProxy = 3 };

// The component's own error codes.
enum : int32_t {
  HTTPErrorThreadTimeout = 16000,
  HTTPErrorCreateFile = 16002,
  HTTPErrorTerminated = 16003,
  HTTPErrorInvalidResponse = 16004,
};

// The WinInet codes the transfer reports for libcurl's failures.
enum : int32_t {
  InetErrorInternal = 12004,
  InetErrorTimeout = 12002,
  InetErrorInvalidUrl = 12005,
  InetErrorUnrecognizedScheme = 12006,
  InetErrorNameNotResolved = 12007,
  InetErrorCannotConnect = 12029,
  InetErrorConnectionAborted = 12030,
  InetErrorConnectionReset = 12031,
  InetErrorInvalidCA = 12045,
  InetErrorSecurityChannel = 12157,
  InetErrorHeaderNotFound = 12150,
  InetErrorInvalidServerResponse = 12152,
  InetErrorRedirectFailed = 12156,
};

// What the header lines of one response said; a new status line starts a
// new response (a redirect, an interim 1xx answer).
struct THTTPResponseHead {
  bool HaveStatus = false;
  bool StatusIsNumber = false;
  int32_t StatusCode = 0;
  bool HaveLength = false;
  uint64_t ContentLength = 0;
  std::string ContentDisposition;
  bool Complete = false;  // the empty line after the headers was seen
};

// Takes one header line as the server sent it (with or without its line
// end). Lines that are none of the above are ignored; nothing is ever
// trusted beyond its own line.
void ParseHTTPHeaderLine(std::string_view line, THTTPResponseHead& head);

// The message for a WinInet, component or system error code: the program's
// table for the WinInet codes it lists, the component's own texts, the
// system's text for errno values, else the code in decimal. A negative code
// stands for the calling thread's errno. There is no OEM code page on Linux:
// the text is UTF-8 either way.
std::string WinInetErrorText(int32_t code, bool toOEM = false);

class THTTPGet : public TRefObject {
 public:
  using TOnProgressEvent = std::function<void(THTTPGet* sender, uint32_t totalSize, uint32_t readed)>;
  using TOnDoneFileEvent = std::function<void(THTTPGet* sender, const std::string& fileName, uint32_t fileSize)>;
  using TOnDoneStringEvent = std::function<void(THTTPGet* sender, const std::string& result)>;
  using TOnErrorEvent = std::function<void(THTTPGet* sender, const std::string& error, int32_t code)>;

  explicit THTTPGet(TRefObject* owner = nullptr);

  // Milliseconds: the connect time-out, and how long the transfer may go
  // without receiving a byte before it ends with 12002.
  uint32_t Timeout = 30000;
  bool KeepAlive = true;
  TConnectionType ConnectionType = ctAuto;
  uint32_t MaxSize = 0xFFFFFFFFu;
  std::string ProxyBypass;
  std::string ProxyUser;
  int32_t ProxyPort = 8080;
  std::string ProxyPassword;
  std::string AddHeader;
  std::string AcceptTypes = "*/*";
  std::string Agent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1)";
  bool BinaryData = true;
  std::string URL;
  bool UseCache = false;
  std::string FileName = "index.htm";
  std::string UserName;
  std::string Password;
  std::string PostQuery;
  // Sent as set (without any user name or password in it). After each
  // request it becomes that request's URL without user info, and such an
  // automatic Referer goes only to the same scheme, host and port.
  std::string Referer;
  bool WaitThread = false;
  TOnProgressEvent OnProgress;
  TOnDoneFileEvent OnDoneFile;
  TOnDoneStringEvent OnDoneString;
  TOnErrorEvent OnError;
  int32_t Tag = 0;
  TRefObject* Owner = nullptr;

  const std::string& Proxy() const { return Proxy_; }
  // A host switches to ctProxy, "?" and an empty text (with ctProxy) to
  // ctAuto.
  void SetProxy(const std::string& text);

  // Refused (false) while a transfer runs. Text mode fetches into Result,
  // file mode into FileName.
  bool Transfer(bool toFile);
  // Any thread, or the component's own callbacks: ends the running transfer
  // (or, when none runs, the next one) with 16003.
  void Terminate() { TerminateRequest_.store(true); }

  const std::string& Result() const { return Result_; }
  uint32_t TotalSize() const { return TotalSize_; }
  uint32_t Readed() const { return Readed_; }
  int32_t StatusCode() const { return StatusCode_; }
  const std::string& ContentDisposition() const { return ContentDisposition_; }
  const std::string& ErrorText() const { return ErrorText_; }
  int32_t ErrorCode() const { return ErrorCode_; }
  bool Busy() const { return Busy_; }
  bool Success() const { return Success_; }

 protected:
  void Cleanup() override;

 private:
  struct TRequest;
  bool Request();
  void Fail(int32_t code, const std::string& text);
  void CloseHandle();

  std::string Proxy_;
  void* Curl_ = nullptr;  // the kept easy handle (its connection cache)
  std::string Result_;
  uint32_t TotalSize_ = 0;
  uint32_t Readed_ = 0;
  int32_t StatusCode_ = 0;
  std::string ContentDisposition_;
  std::string ErrorText_ = "No error";
  int32_t ErrorCode_ = 0;
  bool Busy_ = false;
  bool Success_ = false;
  bool FileMode_ = false;
  std::atomic<bool> TerminateRequest_{false};
  std::string AutoReferer_;  // the Referer this component set itself
  std::string AutoRefererOrigin_;
};
