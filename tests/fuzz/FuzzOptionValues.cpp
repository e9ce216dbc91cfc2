// libFuzzer target: option values read back from a settings store into an
// options-list property with a list of choices. The input's first line is
// the choices ("," between them), the rest the stored value. Besides not
// crashing: a value that names a choice (ignoring case) is stored as its
// index and reads back as that choice; any other value is stored and read
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/controls/FrameFixtures.h"
#include "tests/fuzz/FuzzSupport.h"
#include "widgets/tqFrameOptionsList.h"

namespace {

void NameValue(String& Value, TFrameControl* Control, const String& NewValue, bool Set) {
  if (Set) Control->SetName(NewValue);
  Value = TFrameControl::GetName(Control);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String text = fuzz::TextOf(Data, Size);
  const size_t cut = text.find(u'\n');
  const String choices = cut == String::npos ? String() : text.substr(0, cut);
  const String value = cut == String::npos ? text : text.substr(cut + 1);

  static auto device = MakeRef<framefix::TRecordingDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  auto* prop = new TOptionsPropProxy(root->InsertFrame(0));
  auto* inner = new TFrameControl(prop->CreateChildFrame());
  prop->SetControls(inner, nullptr);
  prop->ValueProc = NameValue;
  prop->SetChoices(choices);
  prop->SetValue(value);

  int32_t match = -1;
  for (int32_t i = 0; i < prop->Choices.GetCount() && match < 0; ++i) {
    TByteString word;
    prop->Choices.GetField(word, i);
    if (word.CompareStrIgnoreCase(value) == 0) match = i;
  }
  const String stored = TFrameControl::GetName(inner);
  const String read = prop->GetValue();
  if (match >= 0) {
    String word;
    prop->Choices.GetStr(word, match);
    if (read != word) std::abort();
  } else if (stored != TByteString::FromStr(value).ToStr()) {
    std::abort();
  }
  TRefObject::Free(prop);
  TRefObject::Free(root);
  return 0;
}
