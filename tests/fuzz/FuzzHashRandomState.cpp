// libFuzzer target: the saved state of the hash generator, any bytes. The
// state read must save as at most 24 upper-case hex digits that read back
// to the same state, and the sequence must continue the same from both.
#include <cstddef>
#include <cstdint>

#include "effects/tqRandom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TByteString text;
  text.SetFromBuffer(Data, static_cast<int32_t>(Size));
  auto r = MakeRef<THashRandom>();
  r->SetSeed(0xDEADBEEF);
  r->Next32();
  r->SetState(text);
  TByteString saved;
  r->GetState(saved);
  const std::string hex = saved.ToUtf8();
  if (hex.size() > 24 || hex.size() % 2 != 0) __builtin_trap();
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) __builtin_trap();
  auto s = MakeRef<THashRandom>();
  s->SetState(saved);
  if (s->Seed != r->Seed || s->Counter != r->Counter) __builtin_trap();
  if (s->Next32() != r->Next32()) __builtin_trap();
  return 0;
}
