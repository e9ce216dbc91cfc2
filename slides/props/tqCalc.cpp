/*
 * Compiles an arithmetic formula into a list of stack commands and runs that list. Compile reads
 * tokens one ahead and descends from expression to term to factor to primary, each level appending
 * its commands after those of its operands. Constants are folded while the commands are emitted,
 * by looking at the end of the list and replacing what is there. The first error stops the parse
 * and empties the list. Execute then runs the commands on a stack that the caller supplies.
 */
#include "slides/props/tqCalc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"

namespace {

// The commands whose Value means something; Emit prints the number for these alone.
bool HasConstant(int32_t code) {
  return code == cmdLoad || code == cmdAddC || code == cmdMulC || code == cmdCSub || code == cmdCDiv;
}

}  // namespace

String CalcCmdName(int32_t code) {
  // Indexed by command code, so the names must stay in the order of the codes. Codes above cmdCall
  // carry the number of parameters: a call with two is shown as "call(2)".
  static const char16_t* const names[] = {u"load", u"neg",  u"add",  u"sub",  u"mul", u"div",
                                          u"addc", u"mulc", u"csub", u"cdiv", u"call"};
  if (code >= 0 && code <= cmdCall) return names[code];
  if (code > cmdCall) return u"call(" + IntToStr(code - cmdCall) + u")";
  return u"?";
}

String CalcErrorMessage(int32_t code) {
  static const char16_t* const texts[] = {u"No Error",
                                          u"Expected",
                                          u"Invalid Number Format",
                                          u"Division by Zerro",
                                          u"Unknown Function or Variable",
                                          u"Function Call Error"};
  return code >= 0 && code <= ceFunctionCall ? texts[code] : u"";
}

TCalcTraceHook& CalcTraceHook() {
  // One hook for the whole process, returned by reference so that a caller can set or clear it. As
  // a local static it exists from the first use on, whatever the order of static initialization.
  static TCalcTraceHook hook;
  return hook;
}

void CalcTrace(const String& text) {
  TCalcTraceHook& hook = CalcTraceHook();
  if (hook) hook(text);
}

// ---- TCalcCmdList ----

TCalcCmdList::TCalcCmdList(const TCalcCmdList& other) { *this = other; }

TCalcCmdList& TCalcCmdList::operator=(const TCalcCmdList& other) {
  // Without this test Clear would empty the very list that is to be copied.
  if (this == &other) return *this;
  Clear();
  for (int32_t i = 0; i < other.GetCount(); ++i) {
    const TCalcCmd& c = other.Items[static_cast<size_t>(i)];
    if (c.Func) {
      // AddCall takes over a reference and Clear or Delete gives it back, so the copy needs one of
      // its own.
      TRefObject::AddRef(c.Func);
      AddCall(c.Func);
      // AddCall derives the code from the present ParamCount; the source's code is put back so
      // that both lists are equal.
      Items[static_cast<size_t>(Count - 1)].Code = c.Code;
    } else {
      Add(c.Code, c.Value);
    }
  }
  return *this;
}

// Items is a buffer that may be longer than the list; Count tells how many entries are in use. It
// starts at 16 and doubles, so the 17th command grows it to 32. Growing can move the entries, so
// references to them do not outlive an Add.
int32_t TCalcCmdList::Add(int32_t code, double value) {
  const int32_t n = GetCount();
  if (Items.empty())
    Items.resize(16);
  else if (static_cast<size_t>(n) >= Items.size())
    Items.resize(Items.size() * 2);
  Items[static_cast<size_t>(n)] = TCalcCmd{code, value, nullptr};
  Count = n + 1;
  return n;
}

// The list becomes the owner of the caller's reference, which is why the parser passes
// func.release(). A null function gives a plain cmdCall, which Execute passes over.
int32_t TCalcCmdList::AddCall(TCalcFunc* func) {
  const int32_t i = Add(cmdCall + (func ? func->ParamCount : 0), 0);
  Items[static_cast<size_t>(i)].Func = func;
  return i;
}

void TCalcCmdList::Delete(int32_t index) {
  const int32_t n = GetCount();
  if (index < 0 || index >= n) return;
  TRefObject::Free(Items[static_cast<size_t>(index)].Func);
  std::move(Items.begin() + index + 1, Items.begin() + n, Items.begin() + index);
  // After the shift the last slot still holds a copy of the entry before it; blanking it leaves
  // each function pointer in the list once.
  Items[static_cast<size_t>(n - 1)] = TCalcCmd{};
  Count = n - 1;
}

// Gives back the function references but keeps the buffer, so compiling again can reuse it.
void TCalcCmdList::Clear() {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TCalcCmd& c = Items[static_cast<size_t>(i)];
    TRefObject::Free(c.Func);
    c = TCalcCmd{};
  }
  Count = 0;
}

bool TCalcCmdList::Execute(TCalcStack& stack) const {
  const int32_t n = GetCount();
  if (n == 0) return true;
  if (stack.Items.empty()) {
    stack.Count = 0;
    stack.Top = 0;
  } else if (stack.Count == 0) {
    // An empty stack starts from 0, whatever an earlier run left in Top. With values already on
    // it, the commands work on top of those.
    stack.Top = 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const TCalcCmd& c = Items[static_cast<size_t>(i)];
    double b;
    switch (c.Code) {
      case cmdLoad:
        stack.Push(c.Value);
        break;
      case cmdNeg:
        stack.Top = -stack.Top;
        break;
      case cmdAdd:
        // The right operand was pushed last and is popped first; the left one is then in Top and
        // receives the result. Subtraction and division depend on this order.
        b = stack.Pop();
        stack.Top += b;
        break;
      case cmdSub:
        b = stack.Pop();
        stack.Top -= b;
        break;
      case cmdMul:
        b = stack.Pop();
        stack.Top *= b;
        break;
      case cmdDiv:
        b = stack.Pop();
        // A divisor that turns out to be zero at run time is not an error here: the result is
        // infinity or NaN. CompileTerm rejects a divisor that is a constant 0.
        stack.Top /= b;
        break;
      case cmdAddC:
        stack.Top += c.Value;
        break;
      case cmdMulC:
        stack.Top *= c.Value;
        break;
      case cmdCSub:
        // The constant is the left operand: "10 - x * 2" compiles to the call of x, mulc 2, csub
        // 10, and x = 3 gives 3, 6, 4.
        stack.Top = c.Value - stack.Top;
        break;
      case cmdCDiv:
        stack.Top = c.Value / stack.Top;
        break;
      // Call codes vary with the number of parameters, so they are handled here and not by a case
      // of their own. The function works directly on the stack.
      default:
        if (c.Func) c.Func->Calculate(stack);
        break;
    }
  }
  return true;
}

// ---- TExpressionParser ----

bool TExpressionParser::SetError(int32_t code, const String& text) {
  // The first error wins: callers further out may report a more general one while the parse
  // unwinds, and it must not hide the cause.
  if (ErrorCode == ceNoError && code != ceNoError) {
    ErrorCode = code;
    ErrorText = text;
  }
  // False for a real error, so that "return SetError(...)" both records the error and fails the
  // caller.
  return code == ceNoError;
}

bool TExpressionParser::IsOp(char c) const {
  return TokenKind == tkOperator && Text.GetByte(TokenStart) == static_cast<uint8_t>(c);
}

// Leaves the token in the bytes from TokenStart up to Position. Reaching the end is a success with
// the kind tkEnd, so callers test the kind; false means that an error is set.
bool TExpressionParser::NextToken() {
  if (ErrorCode != ceNoError) return false;
  while (Position < TextEnd && Text.GetByte(Position) <= 32) ++Position;
  TokenStart = Position;
  if (Position >= TextEnd) {
    TokenKind = tkEnd;
    return true;
  }
  const uint8_t c = Text.GetByte(Position);
  auto isDigit = [](uint8_t b) { return b >= '0' && b <= '9'; };
  auto isAlpha = [](uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'; };
  switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '/':
    case ':':
      TokenKind = tkOperator;
      ++Position;
      return true;
    default:
      break;
  }
  // A number must begin with a digit: "1." is accepted, while ".5" starts with a tkOther token and
  // fails as a missing expression.
  if (isDigit(c)) {
    TokenKind = tkNumber;
    while (Position < TextEnd && isDigit(Text.GetByte(Position))) ++Position;
    if (Position < TextEnd && Text.GetByte(Position) == '.') {
      ++Position;
      while (Position < TextEnd && isDigit(Text.GetByte(Position))) ++Position;
    }
    if (Position < TextEnd && (Text.GetByte(Position) == 'E' || Text.GetByte(Position) == 'e')) {
      ++Position;
      if (Position < TextEnd && (Text.GetByte(Position) == '+' || Text.GetByte(Position) == '-')) ++Position;
      // An exponent mark needs at least one digit: "2e+3" is 2000, while "2e" and "2e+" are
      // invalid numbers.
      if (Position >= TextEnd || !isDigit(Text.GetByte(Position))) return SetError(ceInvalidNumber, String());
      while (Position < TextEnd && isDigit(Text.GetByte(Position))) ++Position;
    }
    // "." is the separator whatever the locale: from_chars reads the C form.
    const char* first = reinterpret_cast<const char*>(Text.Bytes()) + TokenStart;
    const char* last = reinterpret_cast<const char*>(Text.Bytes()) + Position;
    double value = 0;
    const auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range) {
      // Too large a decimal exponent: infinity, or 0 for a tiny value.
      bool negativeExponent = false;
      // A sign in front of a number is a token of its own, so a minus within these bytes can only
      // belong to the exponent: "1e999" gives infinity and "1e-999" gives 0.
      for (const char* p = first; p < last; ++p)
        if (*p == '-') negativeExponent = true;
      value = negativeExponent ? 0 : HUGE_VAL;
    }
    TokenValue_ = value;
    return true;
  }
  if (isAlpha(c)) {
    TokenKind = tkName;
    ++Position;
    while (Position < TextEnd) {
      const uint8_t b = Text.GetByte(Position);
      // Dots belong to a name after its first character, so "a.b1" is one name for the lookup.
      if (!(isAlpha(b) || isDigit(b) || b == '.')) break;
      ++Position;
    }
    return true;
  }
  TokenKind = tkOther;
  ++Position;
  return true;
}

// Compiles count bytes of Text from start, both cut to the text. The sum is taken in 64 bits, so a
// very large count means "to the end". All state of an earlier run is reset first, which makes the
// parser reusable after an error.
bool TExpressionParser::Compile(int32_t start, int32_t count, const TCalcLookup& lookup) {
  Commands.Clear();
  ErrorCode = ceNoError;
  ErrorText.clear();
  Depth_ = 0;
  Lookup = lookup;
  const int32_t length = Text.GetLength();
  if (start < 1) start = 0;
  if (start > length) start = length;
  const int64_t end = static_cast<int64_t>(start) + std::max<int64_t>(count, 0);
  TextEnd = static_cast<int32_t>(std::min<int64_t>(length, end));
  Position = start;
  TokenStart = start;
  TokenKind = tkEnd;
  bool ok = NextToken() && CompileExpression();
  // A complete expression followed by anything else, as in "2 3", lacks an operator between the
  // two.
  if (ok && TokenKind != tkEnd) ok = SetError(ceExpected, u"Operator");
  if (!ok || ErrorCode != ceNoError) {
    SetError(ceExpected, u"Expression");  // keeps an error already set
    // No half-built formula is left behind: after a failure the list is empty.
    Commands.Clear();
    return false;
  }
  if (Commands.GetCount() == 0) CalcTrace(u"--nocmd--");
  return true;
}

bool TExpressionParser::Expect(char c, const String& what) {
  if (!IsOp(c)) return SetError(ceExpected, what);
  return NextToken();
}

bool TExpressionParser::CompileExpression() {
  // Limits the recursion, so deeply nested brackets end in an error instead of exhausting the call
  // stack. Error paths leave Depth_ raised, which does no harm because Compile resets it.
  if (++Depth_ > MaxNesting) return SetError(ceExpected, u"Expression");
  bool ok = CompileTerm();
  while (ok && (IsOp('+') || IsOp('-'))) {
    // The operator must be read before NextToken moves TokenStart on.
    const char op = static_cast<char>(Text.GetByte(TokenStart));
    // Marks where the commands of the right operand begin; EmitOperator needs it to tell whether
    // an operand is a single constant.
    const int32_t rightStart = Commands.GetCount();
    ok = NextToken() && CompileTerm();
    if (ok) EmitOperator(op, rightStart);
  }
  --Depth_;
  return ok && ErrorCode == ceNoError;
}

bool TExpressionParser::CompileTerm() {
  bool ok = CompileFactor();
  while (ok && (IsOp('*') || IsOp('/'))) {
    const char op = static_cast<char>(Text.GetByte(TokenStart));
    const int32_t rightStart = Commands.GetCount();
    ok = NextToken() && CompileFactor();
    if (ok) {
      // Tested after folding, so "x / (2 - 2)" is caught as well. It must come before
      // EmitOperator, which would take the reciprocal of the 0 or divide by it.
      if (op == '/' && Commands.GetCount() - rightStart == 1 && Commands.Last().Code == cmdLoad &&
          Commands.Last().Value == 0)
        return SetError(ceDivisionByZero, String());
      EmitOperator(op, rightStart);
    }
  }
  return ok && ErrorCode == ceNoError;
}

bool TExpressionParser::CompileFactor() {
  int32_t negations = 0;
  // Signs are collected in a loop, and an even number of minuses cancels out: "--x" is just x.
  // They bind tighter than * and /, so "-x * 2" negates x first.
  while (IsOp('+') || IsOp('-')) {
    if (IsOp('-')) ++negations;
    if (!NextToken()) return false;
  }
  bool ok;
  if (IsOp('(')) {
    ok = NextToken() && CompileExpression() && Expect(')', u"Operator or \")\"");
  } else {
    ok = CompilePrimary();
  }
  if (ok && (negations & 1)) EmitNegation();
  return ok;
}

bool TExpressionParser::CompilePrimary() {
  if (TokenKind == tkNumber) {
    Emit(cmdLoad, TokenValue_);
    return NextToken();
  }
  if (TokenKind == tkName) return CompileName();
  return SetError(ceExpected, u"Expression");
}

bool TExpressionParser::CompileName() {
  // Kept because NextToken overwrites the token range, while the name is still needed for the
  // lookups and the error text.
  const int32_t nameStart = TokenStart, nameCount = Position - TokenStart;
  TRefPtr<TCalcFunc> func;
  // The caller's names are tried first, so they can hide a built-in function of the same name.
  if (Lookup) func = Lookup(Text, nameStart, nameCount);
  if (!func) func = FindMathFuncRange(Text, nameStart, nameCount);
  if (!func) {
    String name;
    Text.GetStr(name, nameStart, nameCount);
    return SetError(ceUnknownName, name);
  }
  if (!NextToken()) return false;
  const int32_t n = std::max(func->ParamCount, 0);
  std::vector<int32_t> argStarts;
  // A function without parameters is written without brackets, like a variable; "(" after it is
  // reported as a missing operator.
  if (n > 0) {
    // A call with arguments counts as a level of its own, besides the one each argument takes in
    // CompileExpression.
    if (++Depth_ > MaxNesting) return SetError(ceExpected, u"Expression");
    if (!Expect('(', u"(")) return false;
    for (int32_t i = 0; i < n; ++i) {
      if (i > 0 && !Expect(',', u",")) return false;
      argStarts.push_back(Commands.GetCount());
      if (!CompileExpression()) return false;
    }
    if (!Expect(')', u")")) return false;
    --Depth_;
  }
  // The result may differ from run to run, so the call stays in the list even when all arguments
  // are constants. The name is copied first because func is empty after release.
  if (!func->Foldable) {
    const String name = func->FuncName.ToStr();
    Commands.AddCall(func.release());
    CalcTrace(CalcCmdName(Commands.Last().Code) + u" " + (name.empty() ? String(u"???") : name));
    return true;
  }
  // Trailing constant arguments: each of them compiled to one load.
  int32_t constants = 0;
  // Runs from the last argument backwards and stops at the first that is not a single load: f(x,
  // 2, 3) gives 2, but f(2, x) gives 0. Constants further in front cannot be dropped from the end
  // of the list.
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t s = argStarts[static_cast<size_t>(i)];
    const int32_t e = i + 1 < n ? argStarts[static_cast<size_t>(i + 1)] : Commands.GetCount();
    if (e - s != 1 || Commands.Items[static_cast<size_t>(s)].Code != cmdLoad) break;
    ++constants;
  }
  TCalcStack args;
  for (int32_t i = n - constants; i < n; ++i)
    args.Push(Commands.Items[static_cast<size_t>(argStarts[static_cast<size_t>(i)])].Value);
  // True for a foldable function without parameters too: it is evaluated once, here, and becomes a
  // load.
  if (constants == n) {
    try {
      func->Calculate(args);
    } catch (...) {
      // Any failure of a pure function while it is folded becomes the
      // formula's error 5, with the function's name; it is logged here.
      GetDebugLog()->Add(u"calc: folding " + func->FuncName.ToStr() + u" failed");
      return SetError(ceFunctionCall, func->FuncName.ToStr());
    }
    // Each argument is exactly one load here, so n drops remove them all before the result takes
    // their place.
    for (int32_t i = 0; i < n; ++i) Drop(Commands.GetCount() - 1);
    Emit(cmdLoad, args.Count > 0 ? args.Top : 0);
    return true;
  }
  if (constants > 0) {
    TRefPtr<TCalcFunc> better;
    // A replacement may leave out trailing constants only. For f(x, 2, 3) it may take 1 to 3
    // parameters; with 1, both loads are dropped, and x stays as its argument. Other counts would
    // leave the stack and the call out of step.
    if (func->Optimize(args, better) && better && better->ParamCount >= n - constants && better->ParamCount <= n) {
      for (int32_t i = better->ParamCount; i < n; ++i) Drop(Commands.GetCount() - 1);
      func = std::move(better);
    }
  }
  const String name = func->FuncName.ToStr();
  Commands.AddCall(func.release());
  CalcTrace(CalcCmdName(Commands.Last().Code) + u" " + (name.empty() ? String(u"???") : name));
  return true;
}

void TExpressionParser::Emit(int32_t code, double value) {
  Commands.Add(code, value);
  // The text is put together only when someone listens.
  if (CalcTraceHook()) {
    String line = CalcCmdName(code);
    if (HasConstant(code)) {
      TByteStringBuilder b;
      b.InsertFloat(-1, value, 16);
      String s;
      b.GetStr(s);
      line += u" " + s;
    }
    CalcTrace(line);
  }
}

void TExpressionParser::Drop(int32_t index) {
  // The number of commands after the dropped one: with three commands, dropping index 1 is traced
  // as "/drop(1)".
  const int32_t below = Commands.GetCount() - 1 - index;
  Commands.Delete(index);
  if (CalcTraceHook()) CalcTrace(below == 0 ? String(u"/drop") : u"/drop(" + IntToStr(below) + u")");
}

// A constant is negated in place, so "-5" remains a single load and can still be folded with what
// follows.
void TExpressionParser::EmitNegation() {
  const int32_t n = Commands.GetCount();
  if (n > 0 && Commands.Last().Code == cmdLoad) {
    const double v = -Commands.Last().Value;
    Drop(n - 1);
    Emit(cmdLoad, v);
    return;
  }
  Emit(cmdNeg, 0);
}

// Multiplies the value at the end of the list by f, merging with a factor already there: x * 2 *
// 0.5 first gives mulc 2, then a factor of 1, which is dropped and leaves x. After cdiv the
// product goes into its constant, so 6 / x * 2 becomes cdiv 12.
void TExpressionParser::EmitMulConst(double f) {
  int32_t code = cmdMulC;
  const int32_t n = Commands.GetCount();
  if (n > 0) {
    const TCalcCmd& last = Commands.Last();
    if (last.Code == cmdMulC || last.Code == cmdCDiv) {
      code = last.Code;
      // The old value must be read before Drop, because last refers to the slot that Drop blanks.
      f *= last.Value;
      Drop(n - 1);
    } else if (last.Code == cmdNeg) {
      f = -f;
      Drop(n - 1);
    }
  }
  // The shortcuts are for mulc only: cdiv 1 is still a reciprocal and has to stay. Factors within
  // 1e-8 of 1 or -1 count as equal to them.
  if (code == cmdMulC) {
    if (std::fabs(f - 1) < 1e-8) {
      CalcTrace(u"(mulc 1 \\drop)");
      return;
    }
    if (std::fabs(f + 1) < 1e-8) {
      Emit(cmdNeg, 0);
      return;
    }
  }
  Emit(code, f);
}

// Adds a to the value at the end of the list; subtraction comes here with the sign turned. x + 2 +
// 3 becomes addc 5, and -x + 4 becomes csub 4.
void TExpressionParser::EmitAddConst(double a) {
  int32_t code = cmdAddC;
  const int32_t n = Commands.GetCount();
  if (n > 0) {
    const TCalcCmd& last = Commands.Last();
    if (last.Code == cmdAddC || last.Code == cmdCSub) {
      code = last.Code;
      a += last.Value;
      Drop(n - 1);
    } else if (last.Code == cmdNeg) {
      code = cmdCSub;
      Drop(n - 1);
    }
  }
  if (std::fabs(a) < 1e-8) {
    if (code == cmdAddC) {
      CalcTrace(u"(addc 0 \\drop)");
      return;
    }
    // A csub of 0 is a negation, not nothing: 5 - x - 5 ends here and becomes -x.
    Emit(cmdNeg, 0);
    return;
  }
  Emit(code, a);
}

// Chooses the shortest form for the operands just compiled: two constants are folded into one
// load, one constant becomes part of a command, and otherwise the plain stack operator is emitted.
// rightStart must be the length of the list before the right operand was compiled.
void TExpressionParser::EmitOperator(char op, int32_t rightStart) {
  const int32_t n = Commands.GetCount();
  const bool rightConst = n - rightStart == 1 && Commands.Last().Code == cmdLoad;
  // A load is a whole operand: when the command before the right operand is
  // one, the left operand is that constant.
  const bool leftConst = rightStart >= 1 && Commands.Items[static_cast<size_t>(rightStart - 1)].Code == cmdLoad;
  const double right = rightConst ? Commands.Last().Value : 0;
  const double left = leftConst ? Commands.Items[static_cast<size_t>(rightStart - 1)].Value : 0;
  if (rightConst && leftConst) {
    double v = 0;
    switch (op) {
      case '*':
        v = left * right;
        break;
      case '+':
        v = left + right;
        break;
      case '-':
        v = left - right;
        break;
      case '/':
        v = left / right;
        break;
      default:
        break;
    }
    // The upper load goes first, so the index of the lower one stays valid.
    Drop(n - 1);
    Drop(n - 2);
    Emit(cmdLoad, v);
    return;
  }
  if (rightConst) {
    Drop(n - 1);
    switch (op) {
      case '*':
        EmitMulConst(right);
        return;
      case '+':
        EmitAddConst(right);
        return;
      case '-':
        EmitAddConst(-right);
        return;
      case '/':
        // Division by a constant becomes multiplication by its reciprocal, so x / 4 * 2 merges
        // into mulc 0.5. CompileTerm has already refused a constant 0.
        EmitMulConst(1 / right);
        return;
      default:
        break;
    }
  } else if (leftConst) {
    // The left constant lies below the commands of the right operand, which move down by one and
    // so leave their result alone in Top.
    Drop(rightStart - 1);
    switch (op) {
      case '*':
        EmitMulConst(left);
        return;
      case '+':
        EmitAddConst(left);
        return;
      case '-':
        // Subtraction and division are not commutative, so a constant on the left needs the
        // reversed commands csub and cdiv.
        Emit(cmdCSub, left);
        return;
      case '/':
        Emit(cmdCDiv, left);
        return;
      default:
        break;
    }
  } else {
    switch (op) {
      case '*':
        Emit(cmdMul, 0);
        return;
      case '+':
        Emit(cmdAdd, 0);
        return;
      case '-':
        Emit(cmdSub, 0);
        return;
      case '/':
        Emit(cmdDiv, 0);
        return;
      default:
        break;
    }
  }
  CalcTrace(u"unknown operator " + String(1, static_cast<char16_t>(op)));
}
