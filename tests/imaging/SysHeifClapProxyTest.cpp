#include "imaging/codecs/SysHeifClapProxy.h"

#include <gtest/gtest.h>

#include "tests/imaging/HeifBoxes.h"

using namespace heiftest;

namespace {

std::string ReadAll(TStream* s, const std::vector<int>& pieces) {
  std::string out;
  s->SetPosition(0);
  for (int n : pieces) {
    std::string buf(static_cast<size_t>(n) + 3, '#');
    const int32_t got = s->ReadData(buf.data(), static_cast<int32_t>(buf.size()), 3, n);
    out += buf.substr(3, static_cast<size_t>(std::max(got, 0)));
  }
  return out;
}

TRefPtr<THeifClapProxyStream> Proxy(const std::string& bytes, const String& name) {
  return TRefPtr<THeifClapProxyStream>::Adopt(CreateClapProxy(new TStringStream(bytes), name, true));
}

}  // namespace

TEST(SysHeifClapProxy, FileWithoutClapReadsUnchanged) {
  const std::string file = File(Ispe() + Irot(1));
  auto p = Proxy(file, u"a.heic");
  EXPECT_TRUE(p->ClapOffsets.empty());
  EXPECT_EQ(ReadAll(p.get(), {static_cast<int>(file.size())}), file);
  EXPECT_EQ(p->GetSize(), static_cast<int64_t>(file.size()));
}

TEST(SysHeifClapProxy, EverySplitHidesTheType) {
  const std::string file = File(Ispe() + Clap() + Irot(0) + Clap());
  auto p = Proxy(file, u"photo.HEIC");
  ASSERT_EQ(p->ClapOffsets.size(), 2u);
  std::string want = file;
  for (int64_t c : p->ClapOffsets) {
    ASSERT_EQ(file.substr(static_cast<size_t>(c), 4), "clap");
    want.replace(static_cast<size_t>(c), 4, "clA0");
  }
  const int n = static_cast<int>(file.size());
  for (int k = 0; k <= n; ++k) ASSERT_EQ(ReadAll(p.get(), {k, n - k}), want) << k;
  std::vector<int> ones(static_cast<size_t>(n), 1);
  EXPECT_EQ(ReadAll(p.get(), ones), want);
  // A one-byte read at the "c" gives "c", the next three give "lA0".
  const int64_t c = p->ClapOffsets[0];
  p->SetPosition(c);
  char b[4];
  EXPECT_EQ(p->Read(b, 1, 1), 1);
  EXPECT_EQ(b[0], 'c');
  EXPECT_EQ(p->Read(b, 3, 3), 3);
  EXPECT_EQ(std::string(b, 3), "lA0");
  // Position on creation is kept.
  auto s = MakeRef<TStringStream>(file);
  s->SetPosition(7);
  THeifClapProxyStream* q = CreateClapProxy(s.get(), u"x.heif", false);
  EXPECT_EQ(s->GetPosition(), 7);
  EXPECT_EQ(q->ClapOffsets.size(), 2u);
  TRefObject::Free(q);
  EXPECT_EQ(s->RefCount(), 1);
}

TEST(SysHeifClapProxy, ScanRules) {
  // Other extensions are never scanned.
  EXPECT_TRUE(Proxy(File(Clap()), u"a.avif")->ClapOffsets.empty());
  EXPECT_TRUE(Proxy(File(Clap()), u"a.jpg")->ClapOffsets.empty());
  // A size-0 clap box extends to the end of ipco and ends the walk.
  const std::string zeroSized = BE32(0) + "clap" + std::string(8, '\2');
  auto p = Proxy(File(Ispe() + zeroSized), u"z.heic");
  EXPECT_EQ(p->ClapOffsets.size(), 1u);
  // A 64-bit size box is walked over.
  p = Proxy(File(LargeBox("free", "abc") + Clap()), u"l.heic");
  EXPECT_EQ(p->ClapOffsets.size(), 1u);
  // Nested or later boxes do not count.
  p = Proxy(File(Box("abcd", Clap())), u"n.heic");
  EXPECT_TRUE(p->ClapOffsets.empty());
  // A malformed box keeps what was found before it.
  p = Proxy(File(Clap() + BE32(5) + "bad!"), u"m.heic");
  EXPECT_EQ(p->ClapOffsets.size(), 1u);
  // Short files are left alone.
  p = Proxy("0123456789ab", u"s.heic");
  EXPECT_TRUE(p->ClapOffsets.empty());
  EXPECT_EQ(ReadAll(p.get(), {12}), "0123456789ab");
  EXPECT_EQ(CreateClapProxy(nullptr, u"x.heic", true), nullptr);
  EXPECT_TRUE(IsHeifFileName(u"a.HeIf"));
  EXPECT_FALSE(IsHeifFileName(u"a.avif"));
}

TEST(SysHeifClapProxy, WritesAndSizeForwarded) {
  auto inner = MakeRef<TMemoryStream>();
  THeifClapProxyStream* p = CreateClapProxy(inner.get(), u"w.heic", false);
  const char data[] = "hello";
  EXPECT_EQ(p->Write(data, 5, 5), 5);
  EXPECT_EQ(inner->GetSize(), 5);
  p->SetSize(3);
  EXPECT_EQ(inner->GetSize(), 3);
  TRefObject::Free(p);
}

TEST(HeifFindBox, Bounds) {
  const std::string file = Box("aaaa", "12") + Box("bbbb", "345");
  auto s = MakeRef<TStringStream>(file);
  int64_t end = 0;
  ASSERT_TRUE(HeifFindBox(s.get(), 0, static_cast<int64_t>(file.size()), 0x62626262, end));
  EXPECT_EQ(s->GetPosition(), 18);
  EXPECT_EQ(end, 21);
  EXPECT_FALSE(HeifFindBox(s.get(), 0, 20, 0x62626262, end));  // box passes the range
  EXPECT_FALSE(HeifFindBox(s.get(), 0, static_cast<int64_t>(file.size()), 0x63636363, end));
  // A box claiming to be smaller than its header fails the search.
  auto bad = MakeRef<TStringStream>(BE32(4) + "cccc" + std::string(8, '\0'));
  EXPECT_FALSE(HeifFindBox(bad.get(), 0, 16, 0x63636363, end));
}
