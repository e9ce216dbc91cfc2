// The platform's HTTP client: TWinInetHTTPGet fetches texts and data
// through the transfer component and downloads into streams. Only answers
// with a 2xx status and, when the server gave a length, exactly that many
// bytes count; anything else answers an empty result.
#pragma once

#include <atomic>

#include "platform/tqHTTPGet.h"
#include "platform/win32/HTTPGet2.h"

class TWinInetHTTPGet : public THTTPClient {
 public:
  void GetText(TByteString& out, const String& url) override;
  void GetData(TByteString& out, const String& url) override;
  void Download(TByteString& out, const String& url, TStream* stream) override;
  void Abort() override;

 protected:
  void Cleanup() override;

 private:
  // The component's text, or empty when the transfer or its status failed.
  bool Fetch(THTTPGet* get, const String& url);

  TRefPtr<THTTPGet> Get_;       // made on first use
  TRefPtr<THTTPGet> Download_;  // its own handle, as a download opens its own session
  std::string LastText_;
  std::atomic<bool> Cancel_{false};
  std::atomic<THTTPGet*> Running_{nullptr};
};

// Sets CreateHTTPClient to make TWinInetHTTPGet clients.
void InitWinHTTPGetUnit();
