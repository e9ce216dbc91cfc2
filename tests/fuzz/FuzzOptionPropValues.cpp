// libFuzzer target: stored option values written into the options list's
// editing kinds, as the options store restores them from a settings file.
// The first byte chooses the kind (check box, combo over "Low|Mid|High",
// colour, time edit) and, for the colour, its text form and whether alpha
// is used; the rest is the stored text. Besides not crashing: the value
// read back has the kind's shape ("0", "1", "2"; a choice index or empty; a
// colour text of the form, or the empty text; a whole number of
// milliseconds or empty), and writing what was read and reading again gives
// the same text. A colour text read is one the property reads strictly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/controls/FrameFixtures.h"
#include "core/text/tqUnicode.h"
#include "tests/fuzz/FuzzSupport.h"
#include "widgets/tqFrameOptionsProps.h"
#include "widgets/tqKivFrameOptionsProps.h"

namespace {

bool AllDigits(const String& S, size_t From) {
  if (From >= S.size()) return false;
  for (size_t i = From; i < S.size(); ++i)
    if (S[i] < u'0' || S[i] > u'9') return false;
  return true;
}

void CheckShape(uint8_t Kind, int32_t Form, const String& Read) {
  switch (Kind) {
    case 0:
      if (Read != u"0" && Read != u"1" && Read != u"2") std::abort();
      break;
    case 1:
      if (!Read.empty() && Read != u"0" && Read != u"1" && Read != u"2") std::abort();
      break;
    case 2:
      if (Read.empty()) break;
      // What the property writes is a colour text it would read again.
      if (!IsColorText(UnicodeToUtf8(Read))) std::abort();
      if (Form == TOptionsProp_Color::cfHex) {
        if (Read.size() < 7 || Read[0] != u'#') std::abort();
      } else if (!(Read[0] >= u'0' && Read[0] <= u'9')) {
        std::abort();
      }
      break;
    default:
      if (!Read.empty() && !AllDigits(Read, 0)) std::abort();  // never negative without a range
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const uint8_t kind = Data[0] % 4;
  const int32_t form = (Data[0] >> 2) % 3;
  const bool alpha = (Data[0] >> 4) & 1;
  const String value = fuzz::TextOf(Data + 1, Size - 1);

  static auto device = MakeRef<framefix::TRecordingDevice>();
  TDrawFrame* root = TDrawFrame::CreateRoot(device.get());
  TOptionsPropFactory factories[] = {CreateCheckBoxProp, CreateComboProp, CreateColorProp, CreateTimeEditProp};
  TOptionsProp* prop = factories[kind](root->InsertFrame(0));
  if (kind == 1) prop->SetText(u"Low|Mid|High");
  if (kind == 2) {
    static const char16_t* const forms[] = {u"Color_INT", u"Color_HEX", u"Color_RGB"};
    prop->SetText(String(forms[form]) + (alpha ? u",usealpha" : u""));
  }

  prop->SetValue(value);
  const String read = prop->GetValue();
  CheckShape(kind, form, read);
  if (kind == 2 && read.empty() != value.empty()) std::abort();
  prop->SetValue(read);
  if (prop->GetValue() != read) std::abort();

  TRefObject::Free(prop);
  TRefObject::Free(root);
  return 0;
}
