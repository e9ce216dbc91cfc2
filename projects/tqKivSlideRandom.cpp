/*
 * Turns a position in the show into the slide section holding it. GetSlideSection takes the name
 * from GetSlideSectionName, which looks in the order GetRandomList keeps under the project's path,
 * or numbers plainly when there is no path or the position is too high. Documents with the same
 * path share one order.
 */
#include "projects/tqKivSlideRandom.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "documents/ini/tqIni.h"

namespace {

struct TSlideOrderRegistry {
  std::recursive_mutex Lock;
  std::unordered_map<String, TRefPtr<TSlideRandomList>> Lists;
};

TSlideOrderRegistry& Registry() {
  static TSlideOrderRegistry registry;
  return registry;
}

String Dec(int64_t v) {
  const std::string s = std::to_string(v);
  return String(s.begin(), s.end());
}

}  // namespace

TSlideRandomList::TSlideRandomList(const TIniFile* project) {
  int32_t count = TIniFile::ReadInteger(project, u"Times", u"opt_slidescount", 0);
  // A negative count would become a huge size in the cast below.
  count = std::clamp(count, 0, MaxSlideOrderLength);
  Order.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) Order[static_cast<size_t>(i)] = {i, 0};
}

// The slide count is read only when the order is first made. The pointer is borrowed:
// ClearSlideOrders drops the registry's reference.
TSlideRandomList* GetRandomList(const TIniFile* project) {
  const String path = TIniFile::ReadString(project, u"Main", u"ProjectFilePath", String());
  if (path.empty()) return nullptr;
  TSlideOrderRegistry& reg = Registry();
  std::lock_guard<std::recursive_mutex> guard(reg.Lock);
  TRefPtr<TSlideRandomList>& slot = reg.Lists[path];
  if (!slot) slot = MakeRef<TSlideRandomList>(project);
  return slot.get();
}

String GetSlideSectionName(const TIniFile* project, int32_t n) {
  if (n < 0) return String();
  TSlideRandomList* list = GetRandomList(project);
  if (!list || n >= MaxSlideOrderLength) return u"Slide" + Dec(int64_t(n) + 1);
  TSlideOrderRegistry& reg = Registry();
  std::lock_guard<std::recursive_mutex> guard(reg.Lock);
  const auto want = static_cast<size_t>(n) + 1;
  // An order of 3 entries asked for position 5 grows to 6, the new ones mapping 3, 4 and 5 to
  // themselves, so the answer is Slide6.
  if (list->Order.size() < want) {
    const size_t from = list->Order.size();
    list->Order.resize(want);
    for (size_t i = from; i < want; ++i) list->Order[i] = {static_cast<int32_t>(i), 0};
  }
  return u"Slide" + Dec(int64_t(list->Order[static_cast<size_t>(n)].SlideIndex) + 1);
}

TIniList* GetSlideSection(const TIniFile* project, int32_t n) {
  const String name = GetSlideSectionName(project, n);
  if (name.empty()) return nullptr;
  return TIniFile::FindSection(project, name);
}

void ClearSlideOrders() {
  TSlideOrderRegistry& reg = Registry();
  std::lock_guard<std::recursive_mutex> guard(reg.Lock);
  reg.Lists.clear();
}
