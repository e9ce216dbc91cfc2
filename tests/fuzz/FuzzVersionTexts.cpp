// libFuzzer target: version texts read into numbers, and braced GUID lists
// read into the GUID store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/text/tqUnicode.h"
#include "projects/tqGUIDStore.h"
#include "projects/tqKivVersionUtils.h"

// Aborts when the version parser returns a count, or the GUID list parser a stop position, outside
// its range; the other calls only have to survive the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String text = Utf8ToUnicode(fuzz::Bytes(Data, Size));
  int32_t numbers[8] = {};
  for (int32_t high = 0; high < 8; ++high) {
    // high is the last index allowed, so 7 fills all eight numbers at most.
    const int32_t count = ParseVersionNumbers(text, numbers, high);
    if (count < 0 || count > high + 1) abort();
  }
  VersionToNumber(text);
  TGUIDStore store;
  const int32_t stop = store.AddList(1, text);
  if (stop < 0 || stop > static_cast<int32_t>(text.size())) abort();
  store.IndexOf(text, -1);
  store.Remove(text);
  // The Size test keeps Data[0] unread for empty input; a first byte of 20 passes 2.
  store.SetIndexRange(2, text, Size > 0 ? Data[0] % 9 : 1, static_cast<int32_t>(Size));
  return 0;
}
