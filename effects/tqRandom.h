// Numbers that repeat exactly for a seed, so that a transition that scatters
// its cells draws the same pattern in every frame and on every run.
//
// The global generator is a linear congruential one with a 32-bit state.
// The state is kept per thread: a preview and a render can draw transitions
// in one process at once, and a seed must give the same sequence on every
// thread without one disturbing the other.
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"

void SetRandomSeed(uint32_t seed);
// state := state * 1664525 + 1013904223 (mod 2^32); the new state.
uint32_t NextRandom();
// The low 23 bits of the next state as the fraction of a single in [1, 2),
// minus 1: in [0, 1).
float RandomFloat();

// Generators as objects. Next32 and NextFloat are each defined through the
// other here: a subclass overrides at least one of them.
class TRandomGenerator : public TRefObject {
 public:
  // 0 for a range below 1 (without advancing), else Next32 mod range.
  virtual uint32_t Random(int32_t range);
  virtual uint32_t Next32();
  virtual float NextFloat();
  // A seed from a process-wide clock-seeded generator.
  virtual void Randomize();
  virtual void SetSeed(uint32_t seed) = 0;
  virtual void GetState(TByteString& text) = 0;
  virtual void SetState(const TByteString& text) = 0;
};

// Each value is the MD5 of the 12 bytes Seed and Counter (little-endian),
// folded to 32 bits; only the counter advances. The state saves as
// upper-case hex without trailing zero bytes.
class THashRandom : public TRandomGenerator {
 public:
  uint32_t Seed = 0;
  uint64_t Counter = 0;

  void SetSeed(uint32_t seed) override;
  uint32_t Next32() override;
  void GetState(TByteString& text) override;
  // Reads a saved state, which comes from outside: pairs that are missing
  // or not hexadecimal give 0, and every byte is set.
  void SetState(const TByteString& text) override;
};

// Makes a generator, randomized when asked. Filled with THashRandom's maker
// from the start; a later unit may replace it.
using TRandomGeneratorFactory = std::function<TRefPtr<TRandomGenerator>(bool randomize)>;
TRandomGeneratorFactory& RandomGeneratorFactory();
TRefPtr<TRandomGenerator> CreateRandomGenerator(bool randomize);
