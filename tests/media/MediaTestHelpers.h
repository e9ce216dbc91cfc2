// Small helpers of the media tests.
#pragma once

#include <string>
#include <vector>

#include "core/log/tqLog.h"
#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "tests/support/MediaFixtures.h"

namespace mediatest {

// A memory stream holding the file's bytes, at position 0 (the caller frees it).
inline TMemoryStream* MemoryStreamOf(const std::string& path) {
  const std::string bytes = mediafixtures::ReadWholeFile(path);
  TMemoryStream* s = new TMemoryStream();
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Installs itself as the debug log and keeps its lines until destroyed.
class TLogCapture {
 public:
  TLogCapture() {
    TLog* log = new TLog();
    log->Output = [this](const String& s) { Lines.push_back(UnicodeToUtf8(s)); };
    SetDebugLog(log);
  }
  ~TLogCapture() { SetDefaultDebugLog(); }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : Lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Lines;
};

}  // namespace mediatest
