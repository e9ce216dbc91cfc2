/*
 * Supplies repeatable random numbers in two independent ways: a per-thread global state stepped by
 * NextRandom, and generator objects that hash a seed and a counter. Floats from both go through
 * FractionOf. THashRandom never feeds its output back, so Seed and Counter are its whole state and
 * GetState and SetState can resume a sequence at any point. CreateRandomGenerator makes objects
 * through a replaceable factory.
 */
#include "effects/tqRandom.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>

#include "effects/tqMD5.h"

namespace {

// Starts at 0 on each thread, so a seed set on one thread has no effect on another.
thread_local uint32_t GlobalState = 0;

// Puts the low 23 bits under the exponent of 1.0, so 0x00400000 gives 1.5 - 1 = 0.5. The top nine
// bits are ignored.
float FractionOf(uint32_t x) {
  const uint32_t bits = (x & 0x007FFFFFu) | 0x3F800000u;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

void SetRandomSeed(uint32_t seed) { GlobalState = seed; }

uint32_t NextRandom() {
  GlobalState = GlobalState * 1664525u + 1013904223u;
  return GlobalState;
}

float RandomFloat() { return FractionOf(NextRandom()); }

uint32_t TRandomGenerator::Random(int32_t range) {
  if (range < 1) return 0;
  return Next32() % static_cast<uint32_t>(range);
}

// Needs NextFloat in [0, 1): 0.5 gives 2147483648, while 1 would wrap to 0.
uint32_t TRandomGenerator::Next32() {
  // The product is taken in single precision, as the stored sequences were
  // made; below 2^32 it is a whole number, so the rounding only converts.
  const float scaled = NextFloat() * 4294967296.0f;
  return static_cast<uint32_t>(static_cast<uint64_t>(std::nearbyint(static_cast<double>(scaled))));
}

float TRandomGenerator::NextFloat() { return FractionOf(Next32()); }

void TRandomGenerator::Randomize() {
  static std::mutex lock;
  static std::mt19937 clockSeeded(static_cast<uint32_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<uint32_t> draw(0, 0x7FFFFFFE);
  // Each draw has 31 bits. Shifting a fills the top bit and leaves the lowest to b. SetSeed is
  // virtual and runs after the lock is released.
  uint32_t a, b;
  {
    std::lock_guard<std::mutex> hold(lock);
    a = draw(clockSeeded);
    b = draw(clockSeeded);
  }
  SetSeed((a << 1) ^ b);
}

void THashRandom::SetSeed(uint32_t seed) {
  Seed = seed;
  Counter = 0;
}

namespace {
// Both the hash and the saved text use this byte order, so changing it would alter sequences and
// break stored states.
void StateBytes(const THashRandom& r, uint8_t (&out)[12]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(r.Seed >> (8 * i));
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(r.Counter >> (8 * i));
}
}  // namespace

uint32_t THashRandom::Next32() {
  uint8_t state[12];
  StateBytes(*this, state);
  TMD5Digest d;
  MD5Buffer(d, state, 0, sizeof state);
  uint32_t x = 0;
  // Folds the digest by exclusive or, with bytes 0, 4, 8 and 12 meeting in the lowest byte.
  for (size_t i = 0; i < d.size(); ++i) x ^= static_cast<uint32_t>(d[i]) << (8 * (i % 4));
  ++Counter;
  return x;
}

// Seed 1 with Counter 2 saves as "0100000002", and a state of all zeros as empty text, which
// SetState reads back as zeros.
void THashRandom::GetState(TByteString& text) {
  static const char* const digits = "0123456789ABCDEF";
  uint8_t state[12];
  StateBytes(*this, state);
  size_t used = sizeof state;
  while (used > 0 && state[used - 1] == 0) --used;
  std::string hex;
  for (size_t i = 0; i < used; ++i) {
    hex += digits[state[i] >> 4];
    hex += digits[state[i] & 15];
  }
  text = TByteString::FromUtf8(hex);
}

void THashRandom::SetState(const TByteString& text) {
  // Positions count characters of the decoded text; text that is not UTF-8
  // decodes to nothing and so clears the state.
  const String s = text.ToStr();
  uint8_t state[12] = {};
  for (size_t i = 0; i < 12; ++i) {
    const size_t at = 2 * i;
    if (at >= s.size()) break;
    const int hi = HexDigit(s[at]);
    // A last single digit reads as a number of its own.
    const int lo = at + 1 < s.size() ? HexDigit(s[at + 1]) : -2;
    if (hi < 0 || lo == -1) continue;
    state[i] = static_cast<uint8_t>(lo == -2 ? hi : hi * 16 + lo);
  }
  Seed = 0;
  Counter = 0;
  for (int i = 0; i < 4; ++i) Seed |= static_cast<uint32_t>(state[i]) << (8 * i);
  for (int i = 0; i < 8; ++i) Counter |= static_cast<uint64_t>(state[4 + i]) << (8 * i);
}

// The reference is to the one shared factory, and nothing here locks it, so replace it before
// other threads create generators.
TRandomGeneratorFactory& RandomGeneratorFactory() {
  static TRandomGeneratorFactory factory = [](bool randomize) -> TRefPtr<TRandomGenerator> {
    auto r = MakeRef<THashRandom>();
    if (randomize) r->Randomize();
    return r;
  };
  return factory;
}

// Answers null if the factory has been emptied.
TRefPtr<TRandomGenerator> CreateRandomGenerator(bool randomize) {
  const TRandomGeneratorFactory& f = RandomGeneratorFactory();
  return f ? f(randomize) : nullptr;
}
