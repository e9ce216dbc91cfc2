// The formula compiler: an arithmetic expression (a modifier's formula) becomes
// a flat list of commands of a small stack language that runs many times
// (once per frame and property). The compiler therefore folds constant
// sub-expressions, merges a constant operand into one of four
// constant-operand commands, evaluates pure functions of constant arguments at
// once, and lets a function object replace itself by a cheaper one when some
// of its trailing arguments are constant.
//
// Names stand for function objects: the caller's lookup is asked first, then
// the math-function registry.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "slides/props/tqCalcUtils.h"

// Command codes; a call of a function with n parameters has code cmdCall + n.
enum : int32_t {
  cmdLoad = 0,
  cmdNeg = 1,
  cmdAdd = 2,
  cmdSub = 3,
  cmdMul = 4,
  cmdDiv = 5,
  cmdAddC = 6,
  cmdMulC = 7,
  cmdCSub = 8,
  cmdCDiv = 9,
  cmdCall = 10,
};

struct TCalcCmd {
  int32_t Code = 0;
  double Value = 0;           // the constant of codes 0, 6, 7, 8, 9
  TCalcFunc* Func = nullptr;  // calls: one reference held by the list
};
using TCalcCmdArray = std::vector<TCalcCmd>;

// "load" ... "call" for codes 0 to 10, "call(n)" for calls with n >= 1 arguments.
String CalcCmdName(int32_t code);

// Holds one reference to every function object its calls name; copies share
// them with a reference each.
class TCalcCmdList {
 public:
  TCalcCmdList() = default;
  TCalcCmdList(const TCalcCmdList& other);
  TCalcCmdList& operator=(const TCalcCmdList& other);
  ~TCalcCmdList() { Clear(); }

  int32_t Add(int32_t code, double value);
  // Takes over the caller's reference.
  int32_t AddCall(TCalcFunc* func);
  // Releases a call's function object; an index outside the list is ignored.
  void Delete(int32_t index);
  // Releases every function object; keeps the array.
  void Clear();
  int32_t GetCount() const { return Items.empty() ? 0 : Count; }
  const TCalcCmd& Last() const { return Items[static_cast<size_t>(Count - 1)]; }

  // Runs the commands over the stack; values already on it stay below.
  // Exceptions of function objects pass to the caller.
  bool Execute(TCalcStack& stack) const;

  TCalcCmdArray Items;
  int32_t Count = 0;
};

// Error codes of the compiler.
enum : int32_t {
  ceNoError = 0,
  ceExpected = 1,
  ceInvalidNumber = 2,
  ceDivisionByZero = 3,
  ceUnknownName = 4,
  ceFunctionCall = 5,
};
// The message text of an error code ("No Error", "Expected" ...).
String CalcErrorMessage(int32_t code);

// Resolves a name (a byte range of the text) into a function object with a
// new reference, or nil.
using TCalcLookup = std::function<TRefPtr<TCalcFunc>(const TByteString& text, int32_t start, int32_t count)>;

// Token kinds.
enum : int32_t { tkEnd = -1, tkOther = 0, tkOperator = 1, tkNumber = 2, tkName = 3 };

struct TExpressionParser {
  TCalcLookup Lookup;
  int32_t TokenStart = 0;
  int32_t Position = 0;
  int32_t TextEnd = 0;
  int32_t TokenKind = tkEnd;
  TByteString Text;
  TCalcCmdList Commands;
  int32_t ErrorCode = ceNoError;
  String ErrorText;

  // Brackets and calls nested deeper than this fail with error 1: the
  // compiler recurses once per level, and stored formulas are outside input.
  static constexpr int32_t MaxNesting = 200;

  // Compiles Text[start, start + count); on failure the list is empty and
  // ErrorCode and ErrorText tell why.
  bool Compile(int32_t start, int32_t count, const TCalcLookup& lookup);
  // Keeps the first error; true when code is 0.
  bool SetError(int32_t code, const String& text);
  bool NextToken();

 private:
  double TokenValue_ = 0;
  int32_t Depth_ = 0;

  bool IsOp(char c) const;
  bool CompileExpression();
  bool CompileTerm();
  bool CompileFactor();
  bool CompilePrimary();
  bool CompileName();
  bool Expect(char c, const String& what);
  void EmitOperator(char op, int32_t rightStart);
  void EmitNegation();
  void EmitMulConst(double f);
  void EmitAddConst(double a);
  void Emit(int32_t code, double value);
  void Drop(int32_t index);
};

// Trace of the compiler's emitted and dropped commands; unset by default.
using TCalcTraceHook = std::function<void(const String&)>;
TCalcTraceHook& CalcTraceHook();
void CalcTrace(const String& text);
