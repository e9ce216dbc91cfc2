// Root of every class of the system: an intrusively reference-counted object
// that runs its clean-up once when the last reference goes, and that is listed
// in one process-wide list of live objects for the leak report at exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>

// UTF-16 text, the system's string type; UTF-8 only at file and OS boundaries.
using String = std::u16string;

// State flags of a TRefObject.
enum : uint8_t {
  ofCreated = 1,      // set by the constructor
  ofConstructed = 2,  // construction finished with a live reference
  ofCleanedUp = 4,    // Cleanup has run
};

// Objects live on the heap (new, or MakeRef); freeing the last reference
// deletes them.
class TRefObject {
 public:
  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;

  // Takes one more reference; nil gives 0. Returns the new count.
  static int32_t AddRef(TRefObject* obj);
  // Drops one reference (obj must not be nil). At 0 the object is cleaned up
  // and released, and the result is 0.
  static int32_t Release(TRefObject* obj);
  // The nil-safe free: drops one reference. Only the last one cleans up.
  static void Free(TRefObject* obj);

  int32_t RefCount() const { return RefCount_.load(); }
  uint8_t Flags() const { return Flags_; }
  const String& Name() const { return Name_; }
  void SetName(const String& name);

  TRefObject* PrevObject() const { return Prev_; }
  TRefObject* NextObject() const { return Next_; }
  // Size of the most derived class when the object was made with new.
  size_t InstanceSize() const { return InstanceSize_; }
  // Class name without namespaces, as the leak report and messages show it.
  std::string ClassName() const;

  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;

 protected:
  virtual ~TRefObject();
  // Runs once, when the last reference goes; owners release what they own
  // here and call the inherited Cleanup.
  virtual void Cleanup();
  // Runs on every free, also when the object survives.
  virtual void BeforeDestruction() {}

 private:
  void Destroy();

  // The flags come last: a derived class's first small fields then fill the
  // space after them (most objects of the system are small).
  std::atomic<int32_t> RefCount_{0};
  uint32_t InstanceSize_ = 0;
  TRefObject* Prev_ = nullptr;
  TRefObject* Next_ = nullptr;
  String Name_;
  uint8_t Flags_ = 0;
};

// Owning holder of one reference of a TRefObject descendant.
template <class T>
class TRefPtr {
 public:
  TRefPtr() = default;
  TRefPtr(std::nullptr_t) {}
  // Takes over the reference the caller holds (typically that of new).
  static TRefPtr Adopt(T* p) {
    TRefPtr r;
    r.p_ = p;
    return r;
  }
  // Takes a new reference of an object someone else owns.
  static TRefPtr Share(T* p) {
    TRefObject::AddRef(p);
    return Adopt(p);
  }
  TRefPtr(const TRefPtr& o) : p_(o.p_) { TRefObject::AddRef(p_); }
  TRefPtr(TRefPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRefPtr(const TRefPtr<U>& o) : p_(o.get()) { TRefObject::AddRef(p_); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  TRefPtr(TRefPtr<U>&& o) noexcept : p_(o.release()) {}
  ~TRefPtr() { reset(); }
  TRefPtr& operator=(TRefPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset() { TRefObject::Free(std::exchange(p_, nullptr)); }
  // Gives the reference up to the caller.
  T* release() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const TRefPtr& a, const TRefPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const TRefPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class... Args>
TRefPtr<T> MakeRef(Args&&... args) {
  return TRefPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

// Process-wide switches and hooks of the live-object list.
extern std::atomic<bool> DisableMemLeakReport;
extern std::function<void(TRefObject*, const String&)> OnObjectRename;
extern std::function<void(TRefObject*)> OnLeakReportObject;

// Demangled class name without namespaces or template arguments' namespaces.
std::string DemangledClassName(const std::type_info& type);

// Number of objects in the live-object list.
size_t LiveObjectCount();
// The report text over the live objects: one line per class, newest class
// first, "..." when more than 128 classes are alive. Empty when none lives.
std::string BuildMemoryLeakReport();
// Where the report goes: the file REELTUNE_LEAK_REPORT names, else
// "memleaks.txt" in the temporary folder ($TMPDIR, else /tmp).
std::string MemoryLeakFileName();
// Writes the report file (see MemoryLeakFileName); nothing is opened to
// show it. False when the file could not be written; never raises.
bool ShowMemoryLeakFile(const std::string& report);
// The report at process end, unless DisableMemLeakReport is set.
void WriteMemoryLeakReport();
