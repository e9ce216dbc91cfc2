// libFuzzer target: modifier formulas through the expression compiler, then
// run; with variables, parameters of a settings node and the curve function.
#include <cstddef>
#include <cstdint>
#include <string>

#include "slides/props/tqCalc.h"
#include "slides/props/tqKivObjectMods.h"

namespace {

class TVar : public TCalcFunc {
 public:
  TVar() : TCalcFunc(u"x", 0, false) {}
  void Calculate(TCalcStack& stack) override { stack.Push(0.37); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  RegisterModifierFunctions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TRefPtr<TVar> var = MakeRef<TVar>();
  TExpressionParser parser;
  parser.Text.SetFromBuffer(Data, static_cast<int32_t>(Size));
  const int32_t start = Size > 0 ? Data[0] % 4 : 0;
  if (parser.Compile(start, static_cast<int32_t>(Size), [](const TByteString& text, int32_t s, int32_t n) {
        return n == 1 && (text.GetByte(s) == 'x' || text.GetByte(s) == 't') ? TRefPtr<TCalcFunc>(var) : nullptr;
      })) {
    TCalcStack stack;
    parser.Commands.Execute(stack);
    parser.Commands.Execute(stack);  // values left below stay
  }
  // The same text as a modifier's formula.
  if (Size <= 300) {
    TRefPtr<TIniObject> node = MakeRef<TIniObject>(nullptr, u"M", u"Mod");
    TIniItem::SetRawValue(TIniList::GetOrAddValue(node.get(), u"fn"), parser.Text);
    TIniList::WriteString(node.get(), u"dst", u"Pos.X");
    TIniList::WriteString(node.get(), u"Amp", u"2.5");
    TRefPtr<TKivObjectMod> mod = MakeRef<TKivObjectMod>();
    mod->AppliesToValue = true;
    mod->LoadSettings(node.get());
    mod->Apply(1.5);
    mod->Apply(-3);
    mod->GetCaption();
  }
  return 0;
}
