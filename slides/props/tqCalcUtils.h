// What the formula language computes with: the value stack, the function
// objects that names in a formula stand for, and the process-wide registry of
// named math functions and constants (Pi, Sin, Power, Lerp, Rnd ...).
//
// Registered function objects are shared by every compiled formula and every
// thread, so they keep no state of a single call. Registrations are
// serialised by a mutex; lookups take no lock: a new entry is published at
// the head of its chain with one atomic exchange, so a reader sees either the
// old chain or the new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/base/zqTypes.h"
#include "core/text/tqByteString.h"

using TCalcFloatArray = std::vector<double>;

// The stack keeps its top value outside the array, so one-argument functions
// and constant-operand commands touch no array entry.
struct TCalcStack {
  TCalcFloatArray Items;  // the values below the top
  int32_t Count = 0;      // values on the stack, the top included
  double Top = 0;

  void Push(double value);
  // The top; an empty stack stays empty and answers its last top.
  double Pop();
  // The two top values at once: Y the old top, X the value below it. The
  // caller guarantees two values.
  TFloatPoint PopPoint();
};

class TCalcFunc : public TRefObject {
 public:
  TCalcFunc(const String& name, int32_t paramCount, bool foldable);

  TByteString FuncName;  // UTF-8; may be empty
  int32_t ParamCount = 0;
  // The result depends on the arguments alone: a call with constant
  // arguments may be evaluated while compiling.
  bool Foldable = false;

  // Takes ParamCount arguments (the last on top) and leaves the result in
  // their place; without parameters it pushes the result.
  virtual void Calculate(TCalcStack& stack) = 0;
  // ConstArgs holds the trailing constant arguments in argument order. On
  // true NewFunc is a function object (a fresh reference for the caller) that
  // takes only the leading, non-constant arguments. The base answers false.
  virtual bool Optimize(TCalcStack& constArgs, TRefPtr<TCalcFunc>& newFunc);
};

// A function object that can sit in a registry chain.
class TMathFunc : public TCalcFunc {
 public:
  using TCalcFunc::TCalcFunc;
  TMathFunc* Next = nullptr;  // set before the object is published, never after
};

class TMathConst : public TMathFunc {
 public:
  TMathConst(const String& name, double value);
  double Value;
  void Calculate(TCalcStack& stack) override;
};

class TMathWrapper0 : public TMathFunc {
 public:
  using TFn = double (*)();
  TMathWrapper0(const String& name, TFn fn, bool foldable);
  TFn Fn;
  void Calculate(TCalcStack& stack) override;
};

class TMathWrapper1 : public TMathFunc {
 public:
  using TFn = double (*)(double);
  TMathWrapper1(const String& name, TFn fn, bool foldable);
  TFn Fn;
  void Calculate(TCalcStack& stack) override;
};
// Functions declared with extended precision elsewhere; doubles here.
using TMathWrapper1Ext = TMathWrapper1;

class TMathWrapper2 : public TMathFunc {
 public:
  using TFn = double (*)(double, double);
  TMathWrapper2(const String& name, TFn fn, bool foldable);
  TFn Fn;
  void Calculate(TCalcStack& stack) override;
};
using TMathWrapper2Ext = TMathWrapper2;

class TMathWrapper3 : public TMathFunc {
 public:
  using TFn = double (*)(double, double, double);
  TMathWrapper3(const String& name, TFn fn, bool foldable);
  TFn Fn;
  void Calculate(TCalcStack& stack) override;
};

// Power with an exponent of the constant 2 becomes a call of Sqr.
class TPowerOptFunc : public TMathFunc {
 public:
  explicit TPowerOptFunc(const String& name);
  void Calculate(TCalcStack& stack) override;
  bool Optimize(TCalcStack& constArgs, TRefPtr<TCalcFunc>& newFunc) override;
};

// ---- the registry ----

// Registers the built-ins once (any thread may call it).
void InitMathFuncs();
// Puts the function at the head of its chain (the registry takes over the
// caller's reference); a later registration shadows an earlier one of the
// same name. An object without a name is not registered (its reference is
// dropped).
void RegisterMathFunc(TMathFunc* func);
// A registered function by name, ignoring case, with a new reference.
TRefPtr<TCalcFunc> FindMathFunc(const String& name);
TRefPtr<TCalcFunc> FindMathFuncRange(const TByteString& text, int32_t start, int32_t count);
// Releases every registered object (process end; tests).
void FreeMathFuncs();

// The arithmetic of the built-ins (Power, MathRound …) is core's
// (core/base/zqTypes.h).
