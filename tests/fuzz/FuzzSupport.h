// Shared pieces of the fuzz targets: the leak report off (caches that live for
// the whole run are no leaks), input as a stream, and a scratch folder made
// once per process that targets writing files work in.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "core/text/tqByteString.h"

namespace fuzz {

inline std::string Bytes(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// The input read as a settings text reads a file: UTF-8 (or UTF-16 after its
// mark) into the program's text.
inline String TextOf(const uint8_t* data, size_t size) {
  TByteString bytes;
  bytes.SetFromBuffer(data, static_cast<int32_t>(size));
  String text;
  bytes.GetStr(text);
  return text;
}

inline TRefPtr<TStringStream> StreamOf(const uint8_t* data, size_t size) { return MakeRef<TStringStream>(Bytes(data, size)); }

// The names in a folder ("." and ".." among them); empty when it cannot be
// read. Targets that write files compare these before and after a run.
inline std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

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

// Inputs that declare huge pictures are valid and covered by the codecs' own
// tests, but decoding one takes most of a second under the sanitizers, and a
// run full of them never reaches its executions. True when a 32-bit
// little-endian width and height pair that follows one of the given header
// sizes at any offset spans more than MaxPixels: a guess that may skip
// innocent inputs now and then, which costs the run nothing.
inline bool DeclaresHugeDib(const uint8_t* data, size_t size, int64_t maxPixels) {
  auto le32 = [&](size_t i) { return int32_t(uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24); };
  for (size_t i = 0; i + 12 <= size; ++i) {
    const int32_t header = le32(i);
    if (header == 12 && i + 8 <= size) {  // the old core header: 16-bit sides
      const int64_t w = uint16_t(data[i + 4] | data[i + 5] << 8), h = int16_t(data[i + 6] | data[i + 7] << 8);
      if (w * (h < 0 ? -h : h) > maxPixels) return true;
      continue;
    }
    if (header != 40 && header != 56 && header != 108 && header != 124) continue;
    const int64_t w = le32(i + 4), h = le32(i + 8);
    if ((w < 0 ? -w : w) * (h < 0 ? -h : h) > maxPixels) return true;
  }
  return false;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}
