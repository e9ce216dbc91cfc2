// The debug log of the engine tests: installed for the life of the object,
// it keeps every line written to it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"

namespace enginetest {

class TLinesLog : public TLog {
 public:
  void Add(const String& text) override {
    std::lock_guard<std::mutex> lk(Lock);
    Lines.push_back(UnicodeToUtf8(text));
  }
  std::mutex Lock;
  std::vector<std::string> Lines;
};

class TTraceLines {
 public:
  TTraceLines() : Log_(new TLinesLog()) {
    TRefObject::AddRef(Log_);
    SetDebugLog(Log_);
  }
  ~TTraceLines() {
    SetDefaultDebugLog();
    TRefObject::Release(Log_);
  }
  TTraceLines(const TTraceLines&) = delete;
  TTraceLines& operator=(const TTraceLines&) = delete;

  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lk(Log_->Lock);
    int n = 0;
    for (const auto& l : Log_->Lines) n += l == line;
    return n;
  }
  bool Has(const std::string& line) { return Count(line) > 0; }

 private:
  TLinesLog* Log_;
};

}  // namespace enginetest
