// libFuzzer target: mustache templates rendered with values and sections
// answered from the tag names.
#include "documents/stores/tqMustache.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto s = fuzz::StreamOf(Data, Size);
  TRefPtr<TMustacheParser> p = MakeRef<TMustacheParser>();
  p->OnValue = [](String& value, TMustacheParser*, const String& name) { value = u"<" + name + u">&"; };
  p->OnSection = [](TMustacheParser*, const String& name) { return !name.empty() && name.size() % 2 == 0; };
  try {
    if (!p->LoadFromStream(s.get())) return 0;
    p->Execute();
    p->HtmlEscape = false;
    p->Execute(0);
    (void)p->GetText();
  } catch (const std::exception&) {
  }
  return 0;
}
