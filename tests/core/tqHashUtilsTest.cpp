/*
 * Exercises the hash function, the hash containers and the bit set by calling them and then
 * checking their public fields as well as their answers. Each test builds its own container, and
 * the steps within a test depend on order, because growth, freed entries, cached look-ups and
 * index rebuilds are checked against the state left by the preceding calls. Counted objects show
 * when a container frees the values put into it: the hash list does so on request, the object map
 * when it is cleared.
 */
#include "core/containers/tqHashUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/TxtTestObjects.h"

namespace {

TEST(TxtHash, ElfHash) {
  EXPECT_EQ(HashAnsiKey(""), 0u);
  EXPECT_EQ(HashAnsiKey("A"), 0x41u);
  EXPECT_EQ(HashAnsiKey("AB"), (0x41u << 4) + 0x42u);
  // The high nibble folds back in: 8 units of 0xFF overflow into bit 28+.
  uint32_t h = 0;
  // Repeats the hash step by step as the expected value. The sixth round is the first to reach the
  // top nibble: h becomes 0x10FFFFEF, g is 0x10000000, and the xor with g >> 24 followed by the
  // mask leaves 0x00FFFFFF.
  for (int i = 0; i < 10; ++i) {
    h = (h << 4) + 0xFF;
    if (uint32_t g = h & 0xF0000000u) h = (h ^ (g >> 24)) & 0x0FFFFFFFu;
  }
  EXPECT_EQ(HashAnsiKey(std::string(10, '\xFF')), h);
  // THashList hashes the low 8 bits of each UTF-16 unit.
  TRefPtr<THashList> list = MakeRef<THashList>(7);
  // U+0141 has the low byte 0x41, which is "A", so both keys feed the same two bytes to the hash.
  EXPECT_EQ(list->HashKey(u"\u0141B"), HashAnsiKey("AB"));
}

TEST(TxtHash, IntHashList) {
  TIntHashList l;
  l.Init();
  EXPECT_EQ(l.GetValue("x", -1), -1);
  EXPECT_EQ(l.IndexOf("x"), -1);
  for (int i = 0; i < 16; ++i) l.SetValue("key" + std::to_string(i), i);
  EXPECT_EQ(l.Capacity, 16);
  // Sixteen entries fill the table exactly; the seventeenth doubles it. The loop below then proves
  // that the old entries can still be found after the move.
  l.SetValue("key16", 16);
  EXPECT_EQ(l.Capacity, 32);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(l.GetValue("key" + std::to_string(i), -1), i);
  EXPECT_EQ(l.GetValue("KEY3", -1), -1);  // byte for byte
  l.SetValue("key3", 33);
  EXPECT_EQ(l.GetValue("key3", -1), 33);
  EXPECT_EQ(l.Count, 17);

  // The index has to be read before the removal, since afterwards the key can no longer be found.
  const int32_t freed = l.IndexOf("key5");
  EXPECT_TRUE(l.Remove("key5"));
  EXPECT_FALSE(l.Remove("key5"));
  EXPECT_EQ(l.GetValue("key5", -1), -1);
  l.SetValue("fresh", 99);
  EXPECT_EQ(l.IndexOf("fresh"), freed);  // the free entry is reused
  EXPECT_EQ(l.Count, 17);
  for (int i = 0; i <= 16; ++i)
    if (i != 5) {
      EXPECT_EQ(l.GetValue("key" + std::to_string(i), -1), i == 3 ? 33 : i);
    }

  // A wide key is stored as UTF-8: U+00E9 becomes the bytes C3 A9, so the narrow and the wide
  // look-up reach the same entry.
  l.SetValueW(u"\u00E9t\u00E9", 7);
  EXPECT_EQ(l.GetValue("\xC3\xA9t\xC3\xA9", -1), 7);
  EXPECT_EQ(l.GetValueW(u"\u00E9t\u00E9", -1), 7);
  l.Clear();
  EXPECT_EQ(l.Capacity, 0);
  EXPECT_EQ(l.GetValue("key1", -1), -1);
}

TEST(TxtHash, IntHashListManyRemovals) {
  TIntHashList l;
  for (int i = 0; i < 200; ++i) l.SetValue(std::to_string(i), i);
  // Removes the 67 multiples of three from 0 to 198 and leaves 133 entries. The survivors must
  // stay reachable past the freed entries, and adding the 67 again must bring Count back to 200.
  for (int i = 0; i < 200; i += 3) EXPECT_TRUE(l.Remove(std::to_string(i)));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(l.GetValue(std::to_string(i), -1), i % 3 == 0 ? -1 : i);
  for (int i = 0; i < 200; i += 3) l.SetValue(std::to_string(i), -i);
  EXPECT_EQ(l.Count, 200);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(l.GetValue(std::to_string(i), 1), i % 3 == 0 ? -i : i);
}

// A hash list whose hash is the key's length, to place keys in buckets.
class TLengthHash : public THashList {
 public:
  using THashList::THashList;
  // With three buckets the bucket is the length modulo 3: length 1 and length 4 both give 1,
  // length 3 gives 0, and bucket 2 stays unused.
  uint32_t HashKey(const String& key) override { return static_cast<uint32_t>(key.size()); }
};

TEST(TxtHash, HashListBuckets) {
  // A requested bucket count of 0 is raised to 1, so even this list has a bucket to put keys in.
  TRefPtr<THashList> one = MakeRef<THashList>(0);
  EXPECT_EQ(one->BucketCount(), 1);
  TRefPtr<TLengthHash> l = MakeRef<TLengthHash>(3);
  TKeyItem* a = l->Get(u"a");        // hash 1
  TKeyItem* d = l->Get(u"dddd");     // hash 4: same bucket as 1
  TKeyItem* c = l->Get(u"ccc");      // hash 3 = bucket count: bucket 0
  EXPECT_EQ(a->Bucket, d->Bucket);
  EXPECT_EQ(c->Bucket, l->Buckets[0]);
  EXPECT_EQ(a->Bucket->First, a);
  EXPECT_EQ(a->Bucket->Last, d);
  EXPECT_EQ(a->Next, d);
  EXPECT_EQ(d->Prev, a);
  EXPECT_EQ(l->Buckets[2], nullptr);  // never needed
}

TEST(TxtHash, KeyItemMadeOnItsBucketDropsACachedAbsentAnswer) {
  TRefPtr<THashList> l = MakeRef<THashList>(251);
  EXPECT_FALSE(l->Contains(u"k"));  // caches "absent" for k
  // A key item made directly on the bucket, not through GetEx, which would
  // reset the cache by itself.
  THashItem* bucket = l->GetBucket(l->HashKey(u"k"));
  // The constructor links the item into the bucket's chain, so the list owns it from here on and
  // the test does not free it.
  TKeyItem* k = new TKeyItem(bucket, u"k");
  EXPECT_TRUE(l->Contains(u"k"));
  TKeyItem* found = nullptr;
  EXPECT_TRUE(l->Find(u"k", found));
  EXPECT_EQ(found, k);
}

TEST(TxtHash, HashListCacheAndRemove) {
  TRefPtr<THashList> l = MakeRef<THashList>(251);
  EXPECT_FALSE(l->Contains(u"k"));
  bool created = false;
  TKeyItem* k = l->GetEx(u"k", created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(l->Contains(u"k"));  // the cached "absent" was dropped
  EXPECT_EQ(l->Get(u"k"), k);
  l->GetEx(u"k", created);
  EXPECT_FALSE(created);
  EXPECT_EQ(l->CacheItem, k);
  EXPECT_FALSE(l->Contains(u"K"));  // case-sensitive

  int freed = 0;
  k->Add(new TCountedObject(&freed));
  TRefPtr<TCountedObject> kept = MakeRef<TCountedObject>(&freed);
  l->Get(u"other")->Add(kept.get());
  // The look-up of "other" moved the cache away from "k". This one brings it back, so that Remove
  // has to clear a cache that points to the very item it frees.
  l->Get(u"k");
  EXPECT_TRUE(l->Remove(u"k"));
  EXPECT_EQ(l->CacheItem, nullptr);
  EXPECT_FALSE(l->Contains(u"k"));
  EXPECT_FALSE(l->Remove(u"k"));
  EXPECT_EQ(freed, 0);  // values are not freed by Remove

  TKeyItem* again = l->Get(u"k");
  again->Add(new TCountedObject(&freed));
  EXPECT_TRUE(l->RemoveEx(u"k", true));
  EXPECT_EQ(freed, 1);
  TKeyItem* found = nullptr;
  EXPECT_TRUE(l->Find(u"other", found));
  EXPECT_EQ(found->GetItem(0), kept.get());
  l->Clear(false);
  // A failed Find also sets its out parameter to null, so the stale pointer from the earlier hit
  // does not survive.
  EXPECT_FALSE(l->Find(u"other", found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(freed, 1);
  l->Get(u"x")->Add(new TCountedObject(&freed));
  l.reset();  // cleanup frees key items, not values
  EXPECT_EQ(freed, 1);
}

TEST(TxtHash, HashListFreeingItemDirectly) {
  TRefPtr<THashList> l = MakeRef<THashList>(5);
  TKeyItem* k = l->Get(u"gone");
  EXPECT_EQ(l->CacheItem, k);
  TRefObject::Free(k);  // a key item freed by its user leaves chain and cache
  EXPECT_EQ(l->CacheItem, nullptr);
  EXPECT_FALSE(l->Contains(u"gone"));
}

TEST(TxtHash, IDList) {
  TIDList ids;
  ids.Init();
  const TByteString alpha = TByteString::FromUtf8("Alpha");
  // The second argument ignores case and the third appends a missing identifier. An empty
  // identifier is not appended even when asked for, and gives -1.
  EXPECT_EQ(ids.IndexOf(alpha, true, false), -1);
  EXPECT_EQ(ids.IndexOf(alpha, true, true), 0);
  EXPECT_EQ(ids.IndexOf(TByteString(), true, true), -1);
  for (int i = 0; i < 20; ++i) ids.Add(TByteString::FromUtf8("id" + std::to_string(i)));
  EXPECT_EQ(ids.IndexOf(TByteString::FromUtf8("ALPHA"), true, false), 0);
  EXPECT_EQ(ids.IndexOf(TByteString::FromUtf8("ALPHA"), false, false), -1);
  // "Alpha" holds index 0, so "id7" sits at 1 + 7 = 8. The look-up has by now indexed all 21
  // entries.
  EXPECT_EQ(ids.IndexOf(TByteString::FromUtf8("id7"), false, false), 8);
  EXPECT_EQ(ids.HashedCount, 21);
  // Appending extends the index at once.
  EXPECT_EQ(ids.IndexOf(TByteString::FromUtf8("new"), false, true), 21);
  EXPECT_EQ(ids.HashedCount, 22);
  EXPECT_EQ(ids.IndexOf(TByteString::FromUtf8("NEW"), true, false), 21);
  // A change before the indexed part discards it; look-ups rebuild it.
  EXPECT_TRUE(ids.Insert(0, TByteString::FromUtf8("first")));
  EXPECT_EQ(ids.HashedCount, 0);
  EXPECT_EQ(ids.IndexOf(TByteString::FromUtf8("id7"), false, false), 9);
  ids.Delete(0);
  EXPECT_EQ(ids.IndexOf(TByteString::FromUtf8("id7"), false, false), 8);
  EXPECT_EQ(ids.IndexOf(TByteString::FromUtf8("first"), false, false), -1);
  EXPECT_FALSE(ids.Insert(99, alpha));
  // 22 entries plus one inserted, minus one deleted; the refused Insert at 99 adds nothing.
  EXPECT_EQ(ids.GetCount(), 22);
  // Case-insensitive look-up of non-ASCII identifiers.
  ids.Add(TByteString::FromStr(u"\u00C4rger"));
  EXPECT_EQ(ids.IndexOf(TByteString::FromStr(u"\u00E4RGER"), true, false), 22);
}

TEST(TxtHash, ObjMap) {
  int freed = 0;
  TObjMap m;
  EXPECT_EQ(m.GetCount(), 0);
  EXPECT_EQ(m.Find(TByteString::FromUtf8("a"), true), nullptr);
  std::vector<TRefObject*> objs;
  for (int i = 0; i < 32; ++i) {
    objs.push_back(new TCountedObject(&freed));
    m.Add(TByteString::FromUtf8("Key" + std::to_string(i)), objs.back());
  }
  // Entries start at index 1, so 32 of them need 33 slots. The next one doubles the room to 64 + 1
  // = 65.
  EXPECT_EQ(m.Items.size(), 33u);
  objs.push_back(new TCountedObject(&freed));
  m.Add(TByteString::FromUtf8("Key32"), objs.back());
  EXPECT_EQ(m.Items.size(), 65u);
  EXPECT_EQ(m.GetCount(), 33);
  for (int i = 0; i <= 32; ++i) {
    EXPECT_EQ(m.Find(TByteString::FromUtf8("key" + std::to_string(i)), true), objs[size_t(i)]);
    EXPECT_EQ(m.Find(TByteString::FromUtf8("key" + std::to_string(i)), false), nullptr);
    EXPECT_EQ(m.FindStr(u"KEY" + String(1, char16_t(u'0' + i % 10)), true) != nullptr, true);
  }
  EXPECT_EQ(m.FindStr(u"Key5", false), objs[5]);
  EXPECT_EQ(m.IndexOf(TByteString::FromUtf8("Key0"), false), 1);
  TCountedObject* replacement = new TCountedObject(&freed);
  // Put hands the replaced object back instead of freeing it, so the caller has to free it.
  EXPECT_EQ(m.Put(TByteString::FromUtf8("KEY1"), replacement, true), objs[1]);
  TRefObject::Free(objs[1]);
  // The replaced entry kept its old spelling "Key1", so a case-sensitive Put of "KEY1" finds no
  // match and adds a new entry.
  EXPECT_EQ(m.Put(TByteString::FromUtf8("KEY1"), new TCountedObject(&freed), false), nullptr);  // added
  EXPECT_EQ(m.GetCount(), 34);
  EXPECT_EQ(freed, 1);
  m.Clear();
  // One object was freed by hand and Clear frees the 34 still in the map, which makes 35.
  EXPECT_EQ(freed, 35);
  EXPECT_EQ(m.GetCount(), 0);
}

TEST(TxtHash, BitSet) {
  TRefPtr<TBitSet> s = MakeRef<TBitSet>(1000);
  EXPECT_EQ(s->Bits.size(), 125u);
  EXPECT_EQ(s->FindBit(true, 0, 1000), 1000);
  EXPECT_EQ(s->FindBit(false, 0, 1000), 0);
  s->SetBit(517, true);
  EXPECT_EQ(s->FindBit(true, 0, 1000), 517);
  // A search without a hit returns the end of its range, here 518 + 10 = 528. For a start of -10
  // and a count of 20 that end is 10.
  EXPECT_EQ(s->FindBit(true, 518, 10), 528);
  EXPECT_EQ(s->FindBit(true, -10, 20), 10);
  EXPECT_EQ(s->FindBit(true, 5, 0), 5);
  EXPECT_EQ(s->FindLastBit(true), 517);
  EXPECT_EQ(s->FindLastBit(false), 999);
  EXPECT_FALSE(s->GetBit(1000));
  s->SetBit(1000, true);  // ignored
  // Bits 0 to 516 remain. Bit 517 shares its byte with bits 512 to 516, so dropping whole bytes
  // would not clear it, and it would reappear when the set grows again.
  s->SetSize(517);
  EXPECT_EQ(s->FindLastBit(true), 517);  // none: Size
  s->SetSize(600);
  EXPECT_FALSE(s->GetBit(517));  // cleared when the set shrank
  EXPECT_EQ(s->Bits.size(), 75u);
  s->SetSize(0);
  EXPECT_TRUE(s->Bits.empty());
  EXPECT_EQ(CountBits(0), 0);
  EXPECT_EQ(CountBits(0xFFFFFFFFu), 32);
  EXPECT_EQ(CountBits(0x80000101u), 3);
  struct Case {
    uint32_t In, Out;
  } cases[] = {{5, 8}, {8, 8}, {0, 0}, {1, 1}, {0x80000000u, 0x80000000u}, {0x80000001u, 0}};
  for (const Case& c : cases) EXPECT_EQ(RoundUpToPowerOfTwo(c.In), c.Out) << c.In;
}

}  // namespace
