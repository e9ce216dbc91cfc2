/*
 * Runs the value stack of the formula language and keeps the table of named functions that
 * formulas call. A function object pops its trailing arguments and overwrites the remaining top
 * with its result. The table is 16 linked chains picked by a case-insensitive name hash; the
 * built-ins enter it on first use, and both lookups and registrations trigger that step. Writers
 * hold a mutex, while readers rely on the release and acquire order of the chain heads.
 */
#include "slides/props/tqCalcUtils.h"

#include <cmath>
#include <mutex>
#include <random>

// ---- TCalcStack ----

void TCalcStack::Push(double value) {
  // The old top moves to index Count - 1: with two values on the stack, a third push stores the
  // old top in Items[1]. The first push skips the array because an empty stack has no top to save.
  if (Count >= 1) {
    if (Items.empty())
      Items.resize(8);
    else if (static_cast<size_t>(Count - 1) >= Items.size())
      Items.resize(Items.size() * 2);
    Items[static_cast<size_t>(Count - 1)] = Top;
    ++Count;
  } else {
    Count = 1;
  }
  Top = value;
}

double TCalcStack::Pop() {
  const double result = Top;
  --Count;
  // Clamping to 0 keeps Count from going negative, so a later Push starts again as on an empty
  // stack.
  if (Count < 1) {
    Count = 0;
  } else {
    // Count is kept by Push; an index it never wrote reads as 0.
    const size_t i = static_cast<size_t>(Count - 1);
    Top = i < Items.size() ? Items[i] : 0;
  }
  return result;
}

TFloatPoint TCalcStack::PopPoint() {
  TFloatPoint p;
  p.Y = static_cast<float>(Pop());
  p.X = static_cast<float>(Pop());
  return p;
}

// ---- function objects ----

TCalcFunc::TCalcFunc(const String& name, int32_t paramCount, bool foldable)
    : FuncName(TByteString::FromStr(name)), ParamCount(paramCount), Foldable(foldable) {}

bool TCalcFunc::Optimize(TCalcStack&, TRefPtr<TCalcFunc>& newFunc) {
  newFunc.reset();
  return false;
}

TMathConst::TMathConst(const String& name, double value) : TMathFunc(name, 0, true), Value(value) {}
void TMathConst::Calculate(TCalcStack& stack) { stack.Push(Value); }

TMathWrapper0::TMathWrapper0(const String& name, TFn fn, bool foldable) : TMathFunc(name, 0, foldable), Fn(fn) {}
void TMathWrapper0::Calculate(TCalcStack& stack) { stack.Push(Fn()); }

TMathWrapper1::TMathWrapper1(const String& name, TFn fn, bool foldable) : TMathFunc(name, 1, foldable), Fn(fn) {}
void TMathWrapper1::Calculate(TCalcStack& stack) { stack.Top = Fn(stack.Top); }

TMathWrapper2::TMathWrapper2(const String& name, TFn fn, bool foldable) : TMathFunc(name, 2, foldable), Fn(fn) {}
void TMathWrapper2::Calculate(TCalcStack& stack) {
  // Pop changes Top, so it needs its own statement before Top is read as the first argument.
  const double b = stack.Pop();
  stack.Top = Fn(stack.Top, b);
}

TMathWrapper3::TMathWrapper3(const String& name, TFn fn, bool foldable) : TMathFunc(name, 3, foldable), Fn(fn) {}
void TMathWrapper3::Calculate(TCalcStack& stack) {
  const double c = stack.Pop();
  const double b = stack.Pop();
  stack.Top = Fn(stack.Top, b, c);
}

TPowerOptFunc::TPowerOptFunc(const String& name) : TMathFunc(name, 2, true) {}

void TPowerOptFunc::Calculate(TCalcStack& stack) {
  const double b = stack.Pop();
  stack.Top = Power(stack.Top, b);
}

bool TPowerOptFunc::Optimize(TCalcStack& constArgs, TRefPtr<TCalcFunc>& newFunc) {
  newFunc.reset();
  // Power(x, 2) arrives with Top = 2 and becomes Sqr(x); an exponent within 1e-6 of 2 counts too.
  // Without a registered Sqr the answer is false and the call stays a Power.
  if (constArgs.Count >= 1 && std::fabs(constArgs.Top - 2) < 1e-6) {
    newFunc = FindMathFunc(u"Sqr");
    return static_cast<bool>(newFunc);
  }
  return false;
}

namespace {

double MathTrunc(double x) { return std::trunc(x); }
double FnSin(double x) { return std::sin(x); }
double FnCos(double x) { return std::cos(x); }
double FnTan(double x) { return std::sin(x) / std::cos(x); }
double FnCotan(double x) { return std::cos(x) / std::sin(x); }
// (1 + x) * (1 - x) equals 1 - x * x but loses less precision near 1 and -1; beyond them the root
// is NaN.
double FnArcSin(double x) { return MathArcTan2(x, std::sqrt((1 + x) * (1 - x))); }
double FnArcCos(double x) { return std::acos(x); }
double FnArcTan(double x) { return std::atan(x); }
double FnHypot(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  // Dividing by the larger side avoids overflow in the squares: for 3 and 4, r = 0.75 and 4 *
  // sqrt(1.5625) = 5. Two zeros return early, as 0 / 0 would give NaN.
  const double big = std::max(a, b), small = std::min(a, b);
  if (big == 0) return 0;
  const double r = small / big;
  return big * std::sqrt(1 + r * r);
}
double FnSqrt(double x) { return std::sqrt(x); }
double FnSqr(double x) { return x * x; }
double FnAbs(double x) { return std::fabs(x); }
double FnLerp(double a, double b, double t) { return (b - a) * t + a; }
// A comparison with NaN is false, so here and in FnMax a NaN on either side yields b.
double FnMin(double a, double b) { return b > a ? a : b; }
double FnMax(double a, double b) { return b < a ? a : b; }

// Must stay a power of two: the chain index is taken with the mask kChainCount - 1.
constexpr int kChainCount = 16;

struct TMathRegistry {
  std::atomic<TMathFunc*> Heads[kChainCount] = {};
  std::mutex Lock;
  std::atomic<bool> BuiltinsDone{false};
};

TMathRegistry& Registry() {
  // Never deleted, so it still exists when TRegistryRelease runs at process end.
  static TMathRegistry* registry = new TMathRegistry;
  return *registry;
}

// Releases the registered objects when the process ends, before the report
// of live objects is written (it is made after the first object exists).
struct TRegistryRelease {
  ~TRegistryRelease() { FreeMathFuncs(); }
};

// The caller holds Lock. Next is set before the exchange makes the object visible; a failed
// exchange reloads head, so Next is set again.
void PublishLocked(TMathRegistry& r, TMathFunc* func) {
  const uint32_t chain = func->FuncName.HashIgnoreCase() & (kChainCount - 1);
  TMathFunc* head = r.Heads[chain].load(std::memory_order_relaxed);
  do {
    func->Next = head;
  } while (!r.Heads[chain].compare_exchange_weak(head, func, std::memory_order_release, std::memory_order_relaxed));
}

// The hash must ignore case just as the one in PublishLocked does, or the search walks the wrong
// chain. Different names can share a chain, hence the full comparison.
TRefPtr<TCalcFunc> FindInChain(const TByteString& text, int32_t start, int32_t count, uint32_t hash) {
  TMathRegistry& r = Registry();
  for (TMathFunc* f = r.Heads[hash & (kChainCount - 1)].load(std::memory_order_acquire); f; f = f->Next)
    if (f->FuncName.GetLength() > 0 && f->FuncName.CompareIgnoreCase(text, start, count) == 0)
      return TRefPtr<TCalcFunc>::Share(f);
  return nullptr;
}

}  // namespace

void InitMathFuncs() {
  TMathRegistry& r = Registry();
  if (r.BuiltinsDone.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(r.Lock);
  // Another thread may have registered the built-ins while this one waited for the lock.
  if (r.BuiltinsDone.load(std::memory_order_relaxed)) return;
  // The last argument marks a function as foldable. Rnd passes false, since folding would freeze
  // it to one number at compile time.
  TMathFunc* table[] = {
      new TMathConst(u"Pi", 3.141592653589793),
      new TMathWrapper1Ext(u"Sin", FnSin, true),
      new TMathWrapper1Ext(u"Cos", FnCos, true),
      new TMathWrapper1Ext(u"Tan", FnTan, true),
      new TMathWrapper1Ext(u"Cotan", FnCotan, true),
      new TMathWrapper1Ext(u"ArcSin", FnArcSin, true),
      new TMathWrapper1Ext(u"ArcCos", FnArcCos, true),
      new TMathWrapper1Ext(u"ArcTan", FnArcTan, true),
      new TMathWrapper2Ext(u"ArcTan2", MathArcTan2, true),
      new TMathWrapper2Ext(u"Hypot", FnHypot, true),
      new TMathWrapper1Ext(u"Sqrt", FnSqrt, true),
      new TPowerOptFunc(u"Power"),
      new TPowerOptFunc(u"Pow"),
      new TMathWrapper1(u"Sqr", FnSqr, true),
      new TMathWrapper1(u"Abs", FnAbs, true),
      new TMathWrapper1Ext(u"Frac", MathFrac, true),
      new TMathWrapper1(u"Round", MathRound, true),
      new TMathWrapper1(u"Trunc", MathTrunc, true),
      new TMathWrapper1(u"Ceil", MathCeil, true),
      new TMathWrapper3(u"Lerp", FnLerp, true),
      new TMathWrapper0(u"Rnd", MathRnd, false),
      new TMathWrapper2(u"Min", FnMin, true),
      new TMathWrapper2(u"Max", FnMax, true),
  };
  static TRegistryRelease release;
  for (TMathFunc* f : table) PublishLocked(r, f);
  // Set last, so a thread that reads true without the lock also sees the filled chains.
  r.BuiltinsDone.store(true, std::memory_order_release);
}

void RegisterMathFunc(TMathFunc* func) {
  if (!func) return;
  // Runs before the lock is taken, because it locks the same non-recursive mutex; it also puts the
  // built-ins behind func, which can then shadow them.
  InitMathFuncs();
  if (func->FuncName.IsEmpty()) {
    TRefObject::Free(func);
    return;
  }
  TMathRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  PublishLocked(r, func);
}

TRefPtr<TCalcFunc> FindMathFunc(const String& name) {
  InitMathFuncs();
  const TByteString text = TByteString::FromStr(name);
  return FindInChain(text, 0, TByteString::MaxRange, HashStrIgnoreCase(name));
}

TRefPtr<TCalcFunc> FindMathFuncRange(const TByteString& text, int32_t start, int32_t count) {
  InitMathFuncs();
  if (text.GetRangeLength(start, count) <= 0) return nullptr;
  return FindInChain(text, start, count, text.HashIgnoreCase(start, count));
}

// Lookups take no lock, so no other thread may be searching the chains meanwhile. Clearing
// BuiltinsDone lets the next lookup register the built-ins afresh.
void FreeMathFuncs() {
  TMathRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  if (!r.BuiltinsDone.load(std::memory_order_relaxed)) return;
  for (auto& head : r.Heads) {
    TMathFunc* f = head.exchange(nullptr, std::memory_order_acq_rel);
    while (f) {
      // Read first, because Release may destroy f.
      TMathFunc* next = f->Next;
      TRefObject::Release(f);
      f = next;
    }
  }
  r.BuiltinsDone.store(false, std::memory_order_release);
}
