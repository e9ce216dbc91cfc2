#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>
#include <vector>

#include "effects/tqRandom.h"

namespace {

TEST(GlobalRandom, ASeedGivesItsSequence) {
  SetRandomSeed(0);
  const uint32_t want[] = {1013904223u, 1196435762u, 3519870697u};
  for (uint32_t w : want) EXPECT_EQ(w, NextRandom());
  SetRandomSeed(0);
  EXPECT_NEAR(0.8668, RandomFloat(), 1e-4);
  // The low 23 bits make the fraction: a state with them all 0 gives 0, all
  // 1 the largest value below 1.
  SetRandomSeed((0u - 1013904223u) * 4276115653u);  // 1664525's inverse mod 2^32
  EXPECT_EQ(0.0f, RandomFloat());
  for (uint32_t seed : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    SetRandomSeed(seed);
    for (int i = 0; i < 1000; ++i) {
      const float f = RandomFloat();
      ASSERT_GE(f, 0.0f);
      ASSERT_LT(f, 1.0f);
    }
  }
}

TEST(GlobalRandom, EachThreadDrawsItsOwnSequence) {
  constexpr int Steps = 64;
  SetRandomSeed(42);
  std::vector<uint32_t> want;
  for (int i = 0; i < Steps; ++i) want.push_back(NextRandom());
  // Three threads draw in lock step, two from one seed and this one from
  // another: each draw of one lies between two draws of the others.
  std::barrier step(3);
  auto draw = [&](uint32_t seed, std::vector<uint32_t>& out) {
    SetRandomSeed(seed);
    for (int i = 0; i < Steps; ++i) {
      step.arrive_and_wait();
      out.push_back(NextRandom());
    }
  };
  std::vector<uint32_t> a, b, mine;
  std::thread ta(draw, 42, std::ref(a)), tb(draw, 42, std::ref(b));
  draw(7, mine);
  ta.join();
  tb.join();
  EXPECT_EQ(want, a);
  EXPECT_EQ(want, b);
  SetRandomSeed(7);
  EXPECT_EQ(mine.front(), NextRandom());
}

// A generator that counts up, to see what the base class makes of it.
struct TCounting : TRandomGenerator {
  uint32_t Next = 0;
  uint32_t Next32() override { return Next++; }
  void SetSeed(uint32_t seed) override { Next = seed; }
  void GetState(TByteString&) override {}
  void SetState(const TByteString&) override {}
};

TEST(RandomGenerators, RangesAndTheConversionsBetweenIntegerAndFloat) {
  auto c = MakeRef<TCounting>();
  c->SetSeed(10);
  EXPECT_EQ(0u, c->Random(0));
  EXPECT_EQ(0u, c->Random(-5));
  EXPECT_EQ(10u, c->Next);  // not advanced
  EXPECT_EQ(10u % 3, c->Random(3));
  EXPECT_EQ(11u, c->Next);
  c->SetSeed(0x007FFFFF);
  EXPECT_FLOAT_EQ(1.0f - 1.0f / 8388608.0f, c->NextFloat());
  // The float form of a hash generator turns back into an integer.
  auto h = MakeRef<THashRandom>();
  h->SetSeed(3);
  const float f = h->NextFloat();
  EXPECT_GE(f, 0.0f);
  EXPECT_LT(f, 1.0f);
}

std::string State(THashRandom& r) {
  TByteString s;
  r.GetState(s);
  return s.ToUtf8();
}

TEST(HashRandom, FirstValuesAndTheSavedState) {
  auto r = MakeRef<THashRandom>();
  r->SetSeed(0);
  EXPECT_EQ("", State(*r));
  EXPECT_EQ(0xCC8C49A1u, r->Next32());
  EXPECT_EQ("0000000001", State(*r));
  r->SetSeed(5);
  EXPECT_EQ("05", State(*r));
  r->SetSeed(0xA1B2C3D4);
  for (int i = 0; i < 300; ++i) r->Next32();
  EXPECT_EQ("D4C3B2A12C01", State(*r));
  // A state saved and restored continues the sequence.
  TByteString saved;
  r->GetState(saved);
  std::vector<uint32_t> want;
  for (int i = 0; i < 5; ++i) want.push_back(r->Next32());
  auto s = MakeRef<THashRandom>();
  s->SetState(saved);
  for (uint32_t w : want) EXPECT_EQ(w, s->Next32());
}

TEST(HashRandom, ReadsSavedStatesSafely) {
  const struct {
    const char* Text;
    uint32_t Seed;
    uint64_t Counter;
  } cases[] = {
      {"", 0, 0},
      {"zz", 0, 0},                      // not hexadecimal
      {"05", 5, 0},
      {"0x05", 0x500, 0},                // "0x" is no pair: 0, then 05
      {"ff", 0xFF, 0},                   // lower case reads too
      {"5", 5, 0},                       // a last single digit
      {"0500000001", 5, 1},
      {"FFFFFFFFFFFFFFFFFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull},
      {"FFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull},  // longer: the rest is ignored
      {"01g2", 1, 0},                    // one bad pair gives 0, the rest reads on
      {"\xC3\xA9" "05", 0x500, 0},       // é and 0 make the first pair, 5 the second
      {"\xFF\xFE", 0, 0},                // not UTF-8
  };
  auto r = MakeRef<THashRandom>();
  for (const auto& k : cases) {
    r->SetSeed(0x12345678);
    r->Next32();
    r->SetState(TByteString::FromUtf8(k.Text));
    EXPECT_EQ(k.Seed, r->Seed) << k.Text;
    EXPECT_EQ(k.Counter, r->Counter) << k.Text;
  }
}

TEST(RandomGenerators, TheFactoryMakesHashGenerators) {
  auto plain = CreateRandomGenerator(false);
  ASSERT_NE(nullptr, plain.get());
  EXPECT_NE(nullptr, dynamic_cast<THashRandom*>(plain.get()));
  EXPECT_EQ(0xCC8C49A1u, plain->Next32());
  // Randomized generators differ (the seeds are 32-bit draws of a clock
  // seeded generator: two equal ones in a row are next to impossible).
  auto a = CreateRandomGenerator(true), b = CreateRandomGenerator(true);
  EXPECT_NE(static_cast<THashRandom*>(a.get())->Seed, static_cast<THashRandom*>(b.get())->Seed);
}

}  // namespace
