// libFuzzer target: resource packages (".tqres": header, index, data) listed
// and read entry by entry, icon groups loaded from them, and resource paths
// ("file,index") split.
#include "core/text/tqUnicode.h"
#include "documents/stores/tqIconUtils.h"
#include "documents/stores/tqResUtils.h"
#include "imaging/tqImage.h"
#include "tests/fuzz/FuzzSupport.h"

// A first byte of 'P' sends the rest to the path splitter; otherwise the whole input, that byte
// included, is opened as a package, whose listed names are read back type by type.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  if (Data[0] == 'P') {
    String file;
    int32_t index = 0;
    ParseResourcePath(Utf8ToUnicode(fuzz::Bytes(Data + 1, Size - 1)), file, index);
    return 0;
  }
  auto s = fuzz::StreamOf(Data, Size);
  // A std::exception from a malformed package counts as a refusal, not a crash.
  try {
    TRefPtr<TTqResSource> src = MakeRef<TTqResSource>();
    if (!src->Open(s.get(), false)) return 0;
    TResType other;
    other.Name = u"DATA";
    // Pointers, not copies: the icon group test below compares addresses, so it relies on
    // ResTypeIconGroup() returning the same object each time.
    for (const TResType* type : {&ResTypeIconGroup(), &ResTypeIcon(), static_cast<const TResType*>(&other)}) {
      TRefPtr<TResList> list = TRefPtr<TResList>::Adopt(src->ListResources(*type, 64));
      if (!list) continue;
      for (size_t i = 0; i < list->Names.size() && i < 16; ++i) {
        src->ReadResource(*type, list->Names[i]);
        if (type == &ResTypeIconGroup()) {
          TRefPtr<TResIconGroup> group = MakeRef<TResIconGroup>(src.get(), false);
          if (group->Load(list->Names[i])) TRefPtr<TImage> img = TRefPtr<TImage>::Adopt(group->ChooseImage(32, 32));
        }
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
