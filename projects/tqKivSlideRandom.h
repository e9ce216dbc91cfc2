// Slide order: maps a slide's position in the show to the project section
// that holds it, through one order per project file path kept in a
// process-wide registry. Every order starts and grows as the identity.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"

class TIniFile;
class TIniList;

struct TSlideOrderEntry {
  int32_t SlideIndex = 0;
  int32_t Key = 0;
};

class TSlideRandomList : public TRefObject {
 public:
  // One identity entry per slide of [Times] "opt_slidescount".
  explicit TSlideRandomList(const TIniFile* project);
  std::vector<TSlideOrderEntry> Order;
};

// Positions at or above this are mapped without growing the order, so that a
// broken time cannot make the registry allocate without bound.
inline constexpr int32_t MaxSlideOrderLength = 1 << 20;

// The order of the project's [Main] "ProjectFilePath" (made when missing;
// owned by the registry); nil for an empty path.
TSlideRandomList* GetRandomList(const TIniFile* project);
// "Slide" and the number of the section at position n (from 0).
String GetSlideSectionName(const TIniFile* project, int32_t n);
// That section of the project, nil when missing (or n < 0).
TIniList* GetSlideSection(const TIniFile* project, int32_t n);
// Frees every order (program end; tests).
void ClearSlideOrders();
