/*
 * Exercises a cache that maps string keys to image stores. An entry is tied to its store by a
 * TImageLink tag on the store, so the tests look for that tag to see whether the two are still
 * connected. Images are held by raw pointer and released by hand, because the order in which
 * images, entries and the cache go is what is being tested.
 */
#include "widgets/tqImageCache.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/tqBitmap.h"

namespace {

TImage* NewImage(int32_t w, int32_t h) {
  // The caller owns the returned image and gives it back with TRefObject::Release.
  return ImageFromBitmap(new TDirectBitmap(w, h, pfA8R8G8B8()), true, TProgressCallback());
}

TEST(ImageCache, EntriesAreFoundByExactKeyAndLeaveWithTheirStore) {
  auto cache = MakeRef<TImageCache>();
  TImage* a = NewImage(2, 2);
  TImage* b = NewImage(3, 3);
  ASSERT_TRUE(a && b);
  cache->AddImage("20,30", a);
  cache->AddImage("20,31", b);
  EXPECT_EQ(cache->Count(), 2);
  EXPECT_EQ(cache->BucketCount(), 32);
  EXPECT_EQ(cache->Find("20,30"), a->Store);
  EXPECT_EQ(cache->Find("20,3"), nullptr);
  // FindImage makes another image over the cached store, which the caller must release too; until
  // then it keeps the entry for b's store in place.
  TImage* found = cache->FindImage("20,31");
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found, b);
  EXPECT_EQ(found->Store, b->Store);
  EXPECT_EQ(found->Width(), 3);
  // The cache holds no store: once every image over it is gone, so is the
  // entry.
  TRefObject::Release(b);
  EXPECT_EQ(cache->Count(), 2);
  TRefObject::Release(found);
  EXPECT_EQ(cache->Count(), 1);
  EXPECT_EQ(cache->Find("20,31"), nullptr);
  EXPECT_FALSE(cache->Remove("20,31"));
  // This entry goes while its image is still alive, so the tag has to come off the store as well.
  EXPECT_TRUE(cache->Remove("20,30"));
  EXPECT_EQ(cache->Count(), 0);
  EXPECT_EQ(a->Store->FindTag<TImageLink>(), nullptr);
  TRefObject::Release(a);
}

TEST(ImageCache, ReplacingAKeysStoreDetachesTheOldAndNilRemoves) {
  auto cache = MakeRef<TImageCache>();
  TImage* a = NewImage(2, 2);
  TImage* b = NewImage(4, 4);
  cache->AddImage("k", a);
  cache->AddImage("k", b);
  EXPECT_EQ(cache->Count(), 1);
  EXPECT_EQ(cache->Find("k"), b->Store);
  EXPECT_EQ(a->Store->FindTag<TImageLink>(), nullptr);
  TRefObject::Release(a);  // the old store going must not touch the entry
  EXPECT_EQ(cache->Find("k"), b->Store);
  cache->AddImage("k", nullptr);
  EXPECT_EQ(cache->Count(), 0);
  EXPECT_EQ(b->Store->FindTag<TImageLink>(), nullptr);
  TRefObject::Release(b);
}

TEST(ImageCache, GrowsByDoublingAndKeepsEveryEntryFindable) {
  auto cache = MakeRef<TImageCache>();
  std::vector<TImage*> images;
  for (int i = 0; i < 100; ++i) {
    images.push_back(NewImage(1, 1));
    cache->AddImage(std::to_string(i) + ",x", images.back());
  }
  EXPECT_EQ(cache->Count(), 100);
  // From 32 buckets, doubling gives 64 and then 128, the first size that reaches 100 entries.
  EXPECT_EQ(cache->BucketCount(), 128);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(cache->Find(std::to_string(i) + ",x"), images[i]->Store) << i;
  // Non-ASCII keys compare as bytes.
  TImage* u = NewImage(1, 1);
  cache->AddImage("\xC3\xA9", u);
  EXPECT_EQ(cache->Find("\xC3\xA9"), u->Store);
  EXPECT_EQ(cache->Find("e"), nullptr);
  // Clearing leaves the stores without tags; freeing them afterwards is safe.
  cache->Clear();
  EXPECT_EQ(cache->Count(), 0);
  for (TImage* image : images) {
    EXPECT_EQ(image->Store->FindTag<TImageLink>(), nullptr);
    TRefObject::Release(image);
  }
  TRefObject::Release(u);
}

TEST(ImageCache, FreeingTheCacheFirstLeavesItsStoresUsable) {
  TImage* a = NewImage(2, 2);
  {
    // The inner scope drops the cache's only reference while the image lives on.
    auto cache = MakeRef<TImageCache>();
    cache->AddImage("a", a);
  }
  EXPECT_EQ(a->Store->FindTag<TImageLink>(), nullptr);
  TRefObject::Release(a);
}

}  // namespace
