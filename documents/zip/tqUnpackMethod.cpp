/*
 * Provides the base of the unpacking streams, a stream that hands stored data through, and the
 * registry of unpack factories by method name. CreateUnpackStream finds the factory under the
 * registry's lock and calls it after the lock is released. An unknown name gives a null result
 * instead of an exception.
 */
#include "documents/zip/tqUnpackMethod.h"

#include <mutex>

#include "core/containers/tqStrings.h"
#include "documents/zip/zqInflate.h"

void TUnpackStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

int32_t TUnpackStream::WriteData(const void*, int32_t, int32_t, int32_t) {
  throw EUnpackError("Cannot write to read-only stream");
}

TRestoreStream::TRestoreStream(TStream* Source, int64_t Size)
    : TUnpackStream(Size), Source(Source), Start(Source ? Source->GetPosition() : 0) {}

int32_t TRestoreStream::ReadData(void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) {
  if (!Source) return 0;
  // The source may have been moved by other readers since the last call. With Start 500 and
  // Position 30 reading goes on at 530.
  if (Source->GetPosition() != Start + Position) Source->SetPosition(Start + Position);
  int32_t got = Source->ReadData(Buffer, BufferLength, Offset, Count);
  // A short read moves the position by the bytes received, so the next call continues right behind
  // them.
  Position += got;
  DoProgress();
  return got;
}

namespace {

// Owns the wrappers as well as the list, and frees both at program end. Lock must be held around
// each use of Methods.
struct TUnpackRegistry {
  std::mutex Lock;
  TStringList* Methods;
  TUnpackRegistry() : Methods(new TStringList) {
    // Lookups then ignore case, so "inflate" finds "Inflate".
    Methods->SetCaseInsensitive(true);
    Methods->AddObject(u"ReStore", new TUnpackClassWrapper(&TRestoreStream::Create));
    Methods->AddObject(u"Inflate", new TUnpackClassWrapper(&TInflateStream::Create));
  }
  ~TUnpackRegistry() {
    for (int32_t i = Methods->GetCount(); i-- > 0;) TRefObject::Free(Methods->GetObject(i));
    TRefObject::Free(Methods);
  }
};

TUnpackRegistry& UnpackRegistry() {
  static TUnpackRegistry registry;
  return registry;
}

}  // namespace

void RegisterUnpackMethod(const String& Name, TUnpackStreamFactory Factory) {
  TUnpackRegistry& r = UnpackRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Methods->AddObject(Name, new TUnpackClassWrapper(Factory));
}

TUnpackStreamFactory FindUnpackMethod(const String& Name) {
  TUnpackRegistry& r = UnpackRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  int32_t i = r.Methods->IndexOf(Name);
  // IndexOf gives a negative index for an unknown name, which ends as a null factory. The cast
  // relies on the list holding TUnpackClassWrapper objects alone.
  auto* w = i >= 0 ? static_cast<TUnpackClassWrapper*>(r.Methods->GetObject(i)) : nullptr;
  return w ? w->Class : nullptr;
}

TUnpackStream* CreateUnpackStream(const String& Name, TStream* Source, int64_t Size) {
  TUnpackStreamFactory f = FindUnpackMethod(Name);
  return f ? f(Source, Size) : nullptr;
}
