// Shared pieces of the fuzz targets: the leak report off (caches that live for
// the whole run are no leaks), input as a stream, and a scratch folder made
// once per process that targets writing files work in.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"

namespace fuzz {

inline std::string Bytes(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

inline TRefPtr<TStringStream> StreamOf(const uint8_t* data, size_t size) { return MakeRef<TStringStream>(Bytes(data, size)); }

// A private folder under the temporary folder, made on first use.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/reeltune-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    return pattern;
  }();
  return folder;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}
