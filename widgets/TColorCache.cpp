#include "widgets/TColorCache.h"

#include <algorithm>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"

namespace {

const String CountKey = u"Count";
const String ColorPrefix = u"Color";

// A stored colour: a decimal number that fits 32 bits unsigned. Texts such
// as "red", "-1" or "99999999999" are not colours.
bool ReadStoredColor(const TIniItem* item, TFColorA& color) {
  if (!item) return false;
  const int64_t value = TIniItem::GetInt64(item, -1);
  if (value < 0 || value > 0xFFFFFFFFll) return false;
  color = static_cast<TFColorA>(value);
  return true;
}

TRefPtr<TColorCache>& CacheSlot() {
  static TRefPtr<TColorCache> cache;
  return cache;
}

}  // namespace

TColorCache::TColorCache() : Store_(MakeRef<TIniSection>()), OwnsStore_(true) {}

void TColorCache::Cleanup() {
  AssignStore(nullptr);
  TRefObject::Cleanup();
}

void TColorCache::AssignStore(TIniList* store) {
  Store_ = TRefPtr<TIniList>::Share(store);
  OwnsStore_ = false;
  if (!store) return;
  // A stored count above the cache's maximum (or a huge one in a damaged
  // file) is cut, so that reading never allocates more than 16 entries.
  const int32_t raw = TIniItem::GetInteger(TIniList::FindValue(store, CountKey), 0);
  const int32_t stored = std::clamp(raw, 0, kMaxColors);
  std::vector<TFColorA> colors;
  for (int32_t i = 0; i < stored; ++i) {
    // A missing value reads as 0, as it always did; only texts that are no
    // colour number at all are dropped.
    const TIniItem* item = TIniList::FindIndexedValue(store, ColorPrefix, i);
    TFColorA color = 0;
    if (!item || ReadStoredColor(item, color)) colors.push_back(color);
  }
  Count_ = static_cast<int32_t>(colors.size());
  Colors_ = std::move(colors);
  Colors_.resize(kMaxColors, 0);
  if (Count_ == raw) return;
  // The store held more than the cache keeps or values that are no
  // colours: write back what the cache holds, so that both agree again.
  for (int32_t i = store->Count() - 1; i >= 0; --i) {
    TIniItem* item = store->Item(i);
    const String name = TIniItem::GetName(item);
    if (name.size() <= ColorPrefix.size() || !SameTextIgnoreCase(name.substr(0, ColorPrefix.size()), ColorPrefix)) continue;
    const String digits = name.substr(ColorPrefix.size());
    if (digits.find_first_not_of(u"0123456789") != String::npos) continue;
    if (digits.size() > 2 || StrToIntDefault(digits, kMaxColors) >= Count_)
      if (TIniItem::Detach(item)) TRefObject::Release(item);
  }
  TIniItem::SetInteger(TIniList::GetOrAddValue(store, CountKey), Count_);
  for (int32_t i = 0; i < Count_; ++i) SetColor(i, Colors_[i]);
}

TFColorA TColorCache::GetColor(int32_t i) const { return i >= 0 && i < Count_ ? Colors_[i] : 0; }

void TColorCache::SetColor(int32_t i, TFColorA color) {
  if (i < 0 || i >= Count_) return;
  Colors_[i] = color;
  if (Store_)
    TIniItem::SetInt64(TIniList::GetOrAddIndexedValue(Store_.get(), ColorPrefix, i), static_cast<int64_t>(color));
}

void TColorCache::SetCount(int32_t n) {
  n = std::max(n, 0);
  if (static_cast<int32_t>(Colors_.size()) < n) Colors_.resize(n, 0);
  while (n < Count_) {
    --Count_;
    Colors_[Count_] = 0;
    if (Store_)
      if (TIniItem* item = TIniList::FindIndexedValue(Store_.get(), ColorPrefix, Count_))
        if (TIniItem::Detach(item)) TRefObject::Release(item);
  }
  if (Store_) {
    TIniItem::SetInteger(TIniList::GetOrAddValue(Store_.get(), CountKey), n);
    while (Count_ < n) {
      TIniItem::SetInt64(TIniList::GetOrAddIndexedValue(Store_.get(), ColorPrefix, Count_), 0);
      Colors_[Count_] = 0;
      ++Count_;
    }
  } else {
    for (int32_t i = Count_; i < n; ++i) Colors_[i] = 0;
    Count_ = n;
  }
}

int32_t TColorCache::Append() {
  if (Count_ >= static_cast<int32_t>(Colors_.size()))
    Colors_.resize(Colors_.empty() ? kMaxColors : Colors_.size() * 2, 0);
  const int32_t index = Count_;
  SetCount(Count_ + 1);
  return index;
}

bool TColorCache::AddColor(TFColorA color) {
  int32_t k = -1;
  for (int32_t i = 0; i < Count_; ++i)
    if (Colors_[i] == color) {
      k = i;
      break;
    }
  const bool absent = k < 0;
  if (absent) k = Count_ < kMaxColors ? Append() : Count_ - 1;
  for (int32_t j = k; j >= 1; --j) SetColor(j, Colors_[j - 1]);
  SetColor(0, color);
  return absent;
}

TColorCache* GetColorCache() {
  if (!CacheSlot()) CacheSlot() = MakeRef<TColorCache>();
  return CacheSlot().get();
}

void DoneColorCache() { CacheSlot() = nullptr; }
