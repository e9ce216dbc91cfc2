// libFuzzer target: the header lines an HTTP server sends, one per line of
// the input, through the transfer component's header reader; and the
// message texts of error codes.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/win32/HTTPGet2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  THTTPResponseHead head;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ParseHTTPHeaderLine(text.substr(at, end - at + (end < text.size() ? 1 : 0)), head);
    at = end + 1;
  }
  if (head.StatusIsNumber && (!head.HaveStatus || head.StatusCode < 0 || head.StatusCode > 999)) std::abort();
  if (!head.StatusIsNumber && head.StatusCode != 0) std::abort();
  if (!head.HaveLength && head.ContentLength != 0) std::abort();
  if (head.ContentDisposition.size() > Size) std::abort();
  if (Size >= 4) {
    int32_t code;
    std::memcpy(&code, Data, 4);
    if (code == INT32_MIN) code = 0;
    if (WinInetErrorText(code > 0 ? code : -code).empty()) std::abort();
  }
  return 0;
}
