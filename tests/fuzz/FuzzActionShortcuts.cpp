// libFuzzer target: the shortcut lists of the actions' settings file. Every
// shortcut kept must have a key and the full modifier mask, and each must
// then be found by a key press through the set's shortcut table.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/FuzzSupport.h"
#include "widgets/tqActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const String text = fuzz::TextOf(Data, Size);
  auto set = MakeRef<TActionsSet>(nullptr, u"Menu");
  bool ran = false;
  set->SetHandlers([&](TActionsSet*, TAction*) { ran = true; }, nullptr);
  TAction* action = set->AddAction(1, u"Act");
  action->SetShortcuts(text, u',');
  for (const TShortcut& s : action->Shortcuts) {
    if (s.Key == 0 || s.Mask != 15 || (s.Modifiers & ~15) != 0) __builtin_trap();
    ran = false;
    if (!set->HandleKey(s.Key, s.Modifiers) || !ran) __builtin_trap();
  }
  return 0;
}
