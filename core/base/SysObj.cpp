#include "core/base/SysObj.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>


std::atomic<bool> DisableMemLeakReport{false};
std::function<void(TRefObject*, const String&)> OnObjectRename;
std::function<void(TRefObject*)> OnLeakReportObject;

namespace {

struct LiveObjectList {
  std::recursive_mutex Lock;
  TRefObject* First = nullptr;
  TRefObject* Last = nullptr;
  size_t Count = 0;
};

// The report runs when this object goes at process end. It is created on the
// first use of the live list, so it is destroyed after every static object
// that was created later (singletons made at run time).
struct LeakReportAtExit {
  ~LeakReportAtExit() { WriteMemoryLeakReport(); }
};

LiveObjectList& Live() {
  // Never destroyed: objects may still be released after the report ran.
  static LiveObjectList* list = new LiveObjectList;
  static LeakReportAtExit report;
  return *list;
}

// The size that operator new saw for the object under construction.
thread_local size_t PendingInstanceSize = 0;

}  // namespace

void* TRefObject::operator new(size_t size) {
  void* p = ::operator new(size);
  PendingInstanceSize = size;
  return p;
}

void TRefObject::operator delete(void* p) noexcept { ::operator delete(p); }

TRefObject::TRefObject() {
  InstanceSize_ = static_cast<uint32_t>(PendingInstanceSize ? PendingInstanceSize : sizeof(TRefObject));
  PendingInstanceSize = 0;
  LiveObjectList& l = Live();
  {
    std::lock_guard<std::recursive_mutex> g(l.Lock);
    Prev_ = l.Last;
    if (l.Last)
      l.Last->Next_ = this;
    else
      l.First = this;
    l.Last = this;
    Next_ = nullptr;
    ++l.Count;
  }
  RefCount_.store(1);
  Flags_ |= ofCreated | ofConstructed;
}

TRefObject::~TRefObject() {
  LiveObjectList& l = Live();
  std::lock_guard<std::recursive_mutex> g(l.Lock);
  if (Prev_)
    Prev_->Next_ = Next_;
  else if (l.First == this)
    l.First = Next_;
  if (Next_)
    Next_->Prev_ = Prev_;
  else if (l.Last == this)
    l.Last = Prev_;
  Prev_ = Next_ = nullptr;
  --l.Count;
}

int32_t TRefObject::AddRef(TRefObject* obj) {
  if (!obj) return 0;
  return ++obj->RefCount_;
}

int32_t TRefObject::Release(TRefObject* obj) {
  int32_t n = --obj->RefCount_;
  if (n != 0) return n;
  // Back to 1 so that the free's own drop reaches 0.
  ++obj->RefCount_;
  Free(obj);
  return 0;
}

void TRefObject::Free(TRefObject* obj) {
  if (obj) obj->Destroy();
}

namespace {

// The log sits above the object base, so a clean-up that raises is reported
// straight to standard error, under the same switch as the debug output.
void ReportCleanupException(const TRefObject& object) noexcept {
  const char* v = std::getenv("REELTUNE_DEBUG_OUTPUT");
  if (!v || !*v || std::strcmp(v, "0") == 0) return;
  try {
    std::string what = "an exception of unknown type";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      // Not a std::exception: reported by the text above.
    }
    std::fprintf(stderr, "%s: clean-up raised %s; the object is released anyway\n", object.ClassName().c_str(),
                 what.c_str());
  } catch (...) {
    // Out of memory while reporting: the report is what is given up.
  }
}

}  // namespace

void TRefObject::Destroy() {
  BeforeDestruction();
  if (--RefCount_ > 0) return;
  try {
    Cleanup();
  } catch (...) {
    // A failing clean-up must not stop the release.
    ReportCleanupException(*this);
  }
  // A clean-up that took a new reference keeps the object (a thread that
  // could not be stopped still runs on it).
  if (RefCount_.load() > 0) return;
  if (!Name_.empty()) {
    try {
      SetName(String());
    } catch (...) {
      // Renaming to nothing only tells rename listeners; the object goes.
      ReportCleanupException(*this);
    }
  }
  delete this;
}

void TRefObject::Cleanup() { Flags_ |= ofCleanedUp; }

void TRefObject::SetName(const String& name) {
  if (name == Name_) return;
  if (OnObjectRename) OnObjectRename(this, name);
  Name_ = name;
}

std::string TRefObject::ClassName() const { return DemangledClassName(typeid(*this)); }

std::string DemangledClassName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                           std::free);
  std::string name = (status == 0 && d) ? std::string(d.get()) : std::string(type.name());
  // Strip namespaces of the outer name ("a::b::TFoo<x::Y>" -> "TFoo<x::Y>").
  int depth = 0;
  size_t cut = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<' || c == '(') ++depth;
    else if (c == '>' || c == ')') --depth;
    else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      cut = i + 2;
      ++i;
    }
  }
  return name.substr(cut);
}

size_t LiveObjectCount() {
  LiveObjectList& l = Live();
  std::lock_guard<std::recursive_mutex> g(l.Lock);
  return l.Count;
}

std::string BuildMemoryLeakReport() {
  struct Entry {
    std::string Name;
    uint32_t Count;
    uint32_t Size;
  };
  constexpr size_t kMaxEntries = 128;
  std::vector<Entry> table;
  table.reserve(kMaxEntries);
  bool overflow = false;
  LiveObjectList& l = Live();
  std::lock_guard<std::recursive_mutex> g(l.Lock);
  for (TRefObject* o = l.First; o; o = o->NextObject()) {
    if (OnLeakReportObject) OnLeakReportObject(o);
    std::string name = o->ClassName();
    Entry* found = nullptr;
    for (Entry& e : table)
      if (e.Name == name) {
        found = &e;
        break;
      }
    if (found)
      ++found->Count;
    else if (table.size() < kMaxEntries)
      table.push_back({name, 1, static_cast<uint32_t>(o->InstanceSize())});
    else
      overflow = true;
  }
  std::string text;
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    uint32_t bytes = it->Count * it->Size;  // 32-bit product, as stored
    text += it->Name + ": " + std::to_string(it->Count) + " (" + std::to_string(bytes) + " bytes)\r\n";
  }
  if (overflow) text += "...";
  return text;
}

std::string MemoryLeakFileName() {
  if (const char* named = std::getenv("REELTUNE_LEAK_REPORT"); named && *named) return named;
  const char* temp = std::getenv("TMPDIR");
  return std::string(temp && *temp ? temp : "/tmp") + "/memleaks.txt";
}

bool ShowMemoryLeakFile(const std::string& report) {
  // A developer's tool: the file goes where the developer said, or to the
  // temporary folder, never into the folder the program was started from,
  // and nothing is opened to show it.
  const std::string name = MemoryLeakFileName();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  std::string all = "Memory Leaks\r\n\r\n" + report;
  bool ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

void WriteMemoryLeakReport() {
  if (DisableMemLeakReport.load()) return;
  std::string text = BuildMemoryLeakReport();
  if (!text.empty()) ShowMemoryLeakFile(text);
}
