#include "platform/win32/winHTTPGet.h"

#include <atomic>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/time/zqClock.h"

namespace {

// The last first report of any download in the process: a burst of
// downloads shows one "starting" report, not one each.
std::atomic<int64_t> LastFirstReport{INT64_MIN / 2};

}  // namespace

void TWinInetHTTPGet::Cleanup() {
  Get_.reset();
  Download_.reset();
  TRefObject::Cleanup();
}

void TWinInetHTTPGet::Abort() {
  Cancel_.store(true);
  if (THTTPGet* running = Running_.load()) running->Terminate();
}

bool TWinInetHTTPGet::Fetch(THTTPGet* get, const String& url) {
  get->URL = UnicodeToUtf8(url);
  Running_.store(get);
  // An Abort from here on reaches the component, before or during its
  // transfer.
  if (Cancel_.load()) get->Terminate();
  bool ok = get->Transfer(false);
  Running_.store(nullptr);
  // Cleared when a request ends, not when the next starts: an Abort that
  // comes as a request starts still ends it.
  Cancel_.store(false);
  // A server's error page or a body cut short is no answer.
  const int32_t status = get->StatusCode();
  if (ok && (status < 200 || status > 299)) ok = false;
  if (ok && get->TotalSize() != 0 && get->Readed() != get->TotalSize()) ok = false;
  if (!ok) LastText_.clear();
  return ok;
}

void TWinInetHTTPGet::GetText(TByteString& out, const String& url) {
  out.Clear();
  if (url.empty()) {
    Cancel_.store(false);
    return;
  }
  if (!Get_) {
    Get_ = MakeRef<THTTPGet>();
    Get_->BinaryData = false;
    Get_->UseCache = false;
    Get_->OnError = [this](THTTPGet*, const std::string&, int32_t) { LastText_.clear(); };
    Get_->OnDoneString = [this](THTTPGet*, const std::string& text) { LastText_ = text; };
    Get_->OnProgress = [this](THTTPGet* g, uint32_t total, uint32_t readed) {
      if (OnProgress) OnProgress(this, readed, total);
      if (Cancel_.load()) g->Terminate();
    };
  }
  if (Fetch(Get_.get(), url)) out.SetFromBuffer(LastText_.data(), int32_t(LastText_.size()));
  LastText_.clear();
}

void TWinInetHTTPGet::GetData(TByteString& out, const String& url) { GetText(out, url); }

void TWinInetHTTPGet::Download(TByteString& out, const String& url, TStream* stream) {
  out.Clear();
  if (!stream || url.empty()) {
    Cancel_.store(false);
    return;
  }
  if (!Download_) {
    Download_ = MakeRef<THTTPGet>();
    Download_->BinaryData = false;
    Download_->KeepAlive = false;
    Download_->OnProgress = [this](THTTPGet* g, uint32_t total, uint32_t readed) {
      if (OnProgress) OnProgress(this, readed, total);
      if (Cancel_.load()) g->Terminate();
    };
    Download_->OnDoneString = [this](THTTPGet*, const std::string& text) { LastText_ = text; };
  }
  const int64_t now = GetClockMs();
  int64_t last = LastFirstReport.load();
  if (now - last > 200 && LastFirstReport.compare_exchange_strong(last, now) && OnProgress) OnProgress(this, 0, 0);
  if (!Fetch(Download_.get(), url)) return;
  // Whole bodies only: the stream takes nothing of a failed transfer.
  try {
    stream->WriteAnsiText(LastText_);
    stream->SetPosition(0);
    out = TByteString::FromUtf8("OK");
  } catch (const std::exception&) {
    LogSwallowedException(u"Download into a stream", u"the download answers nothing");
  }
  LastText_.clear();
}

void InitWinHTTPGetUnit() {
  CreateHTTPClient = [] { return static_cast<THTTPClient*>(new TWinInetHTTPGet()); };
}
