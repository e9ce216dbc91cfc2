// libFuzzer target: JSON text parsed into a tree, then read by paths.
#include <cstddef>
#include <cstdint>

#include "core/text/tqByteString.h"
#include "documents/json/tqJSON.h"
#include "documents/json/tqJSONParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TByteString text;
  text.SetFromBuffer(Data, static_cast<int32_t>(Size));
  TRefPtr<TJSONItem> root = TRefPtr<TJSONItem>::Adopt(ParseJSON(text));
  // Text that yields no tree ends the run here, since the lookups and the clone below work from a
  // root.
  if (!root) return 0;
  TJSONItem::GetInteger(TJSONItem::FindPath(root.get(), u"a.b"), 0);
  TJSONItem::GetString(TJSONItem::FindPath(root.get(), u"name"));
  TRefPtr<TJSONItem> copy = TRefPtr<TJSONItem>::Adopt(TJSONItem::Clone(root.get()));
  // The two-step path is set on the clone, not on root, so writing is tried on a copied tree of
  // whatever shape the input gave.
  TJSONItem::SetPath(copy.get(), u"x.y", NewJSONInt(1));
  return 0;
}
