// libFuzzer target: XML text of any encoding loaded into an element tree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/io/tqStream.h"
#include "documents/xml/tqDOM.h"
#include "documents/xml/tqXMLAnalyzer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto stream = MakeRef<TStringStream>(std::string(reinterpret_cast<const char*>(Data), Size));
  auto root = TRefPtr<TNamedXMLElement>::Adopt(NewXMLElement(u"root"));
  LoadXML(stream.get(), root.get());
  // Walk what was loaded the way the preset reader does.
  String text, value;
  for (TXMLElement* e = root->FindChild(u"root"); e; e = root->FindNextChild(u"root", e)) {
    e->GetText(text);
    for (const TAttribute& a : e->AttributeList()) e->GetAttribute(value, a.Name);
  }
  root->GetText(text);
  return 0;
}
