/*
 * Provides the base of the packing streams, a stream that stores data unchanged, and a registry
 * that maps method names to factory functions. CreatePackStream looks a name up through
 * FindPackMethod and calls the factory found. The registry is shared by the whole program, and its
 * list is used under its lock.
 */
#include "documents/zip/tqPackMethod.h"

#include <mutex>

#include "core/containers/tqStrings.h"
#include "documents/zip/zqDeflate.h"

void TPackStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

int32_t TPackStream::ReadData(void*, int32_t, int32_t, int32_t) { throw EPackError("Invalid Operation"); }

TStoreStream::TStoreStream(TStream* Dest, int8_t) : Dest(Dest), Start(Dest ? Dest->GetPosition() : 0) {}

int32_t TStoreStream::WriteData(const void* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) {
  if (!Dest) return 0;
  // Positions count from where the destination stood at creation: with Start 100 and Position 20
  // the data goes to 120. Seeking first keeps this right when the destination was moved in
  // between.
  if (Dest->GetPosition() != Start + Position) Dest->SetPosition(Start + Position);
  int32_t written = Dest->WriteData(Buffer, BufferLength, Offset, Count);
  // Advances by what was really written. Size grows only when the write passes the old end, so
  // overwriting leaves it alone.
  Position += written;
  if (Position > Size) Size = Position;
  DoProgress();
  return written;
}

namespace {

// A pack stream class as a registry entry's object.
class TPackClassWrapper : public TRefObject {
 public:
  explicit TPackClassWrapper(TPackStreamFactory Class) : Class(Class) {}
  TPackStreamFactory Class;
};

struct TPackRegistry {
  std::mutex Lock;
  TStringList* Methods;
  TPackRegistry() : Methods(new TStringList) {
    Methods->SetCaseInsensitive(true);
    Methods->AddObject(u"Store", new TPackClassWrapper(&TStoreStream::Create));
    Methods->AddObject(u"Deflate", new TPackClassWrapper(&TDeflateStream::Create));
  }
  ~TPackRegistry() {
    // The wrappers are freed while the list can still be asked for them, then the list itself.
    for (int32_t i = Methods->GetCount(); i-- > 0;) TRefObject::Free(Methods->GetObject(i));
    TRefObject::Free(Methods);
  }
};

TPackRegistry& PackRegistry() {
  // Built on first use, so registration works even during the start-up of other static objects.
  static TPackRegistry registry;
  return registry;
}

}  // namespace

void RegisterPackMethod(const String& Name, TPackStreamFactory Factory) {
  TPackRegistry& r = PackRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Methods->AddObject(Name, new TPackClassWrapper(Factory));
}

TPackStreamFactory FindPackMethod(const String& Name) {
  TPackRegistry& r = PackRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  int32_t i = r.Methods->IndexOf(Name);
  // The cast holds because each object put into this list is a TPackClassWrapper; keep it so when
  // adding entries.
  auto* w = i >= 0 ? static_cast<TPackClassWrapper*>(r.Methods->GetObject(i)) : nullptr;
  return w ? w->Class : nullptr;
}

TPackStream* CreatePackStream(const String& Name, TStream* Dest, int8_t Level) {
  TPackStreamFactory f = FindPackMethod(Name);
  // The lock is already released here, so a factory may use the registry itself without blocking
  // on the mutex.
  return f ? f(Dest, Level) : nullptr;
}
