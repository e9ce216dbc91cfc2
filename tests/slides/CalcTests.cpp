/*
 * Compiles formula texts with the expression parser and checks three outcomes: the command list it
 * emits, the value that list yields on a calculation stack, and the error it reports. Most tests
 * go through CompileText, which copies the parser's results into a Compiled; Describe then turns
 * the commands into text, or RunList executes them with a chosen x. The later tests look at the
 * registry of named functions, which is shared by the whole process, so names registered by one
 * test can still be found by the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "slides/props/tqCalc.h"
#include "slides/props/tqCalcSplines.h"

namespace {

// A variable x: not foldable, so it stays a call.
class TVarX : public TCalcFunc {
 public:
  TVarX() : TCalcFunc(u"x", 0, false) {}
  // Read each time Calculate runs, so one compiled list can be run again with another x; RunList
  // sets it just before executing.
  double Value = 0;
  void Calculate(TCalcStack& stack) override { stack.Push(Value); }
};

// Holds copies of the parser's results, because the parser is local to CompileText and gone by the
// time a test looks at them.
struct Compiled {
  bool Ok = false;
  int32_t Error = 0;
  String ErrorText;
  TCalcCmdList Commands;
};

// Compiles the whole text. With x given, the names "x" and "t" both resolve to that one object;
// for other names the lookup answers null and the parser falls back to the registered functions,
// which is how "Power(x, 2)" finds both.
Compiled CompileText(const std::string& text, TVarX* x = nullptr) {
  TExpressionParser p;
  p.Text = TByteString::FromUtf8(text);
  TCalcLookup lookup = [x](const TByteString& t, int32_t start, int32_t count) -> TRefPtr<TCalcFunc> {
    if (x && (TByteString::FromUtf8("x").Compare(t, start, count) == 0 ||
              TByteString::FromUtf8("t").Compare(t, start, count) == 0))
      return TRefPtr<TCalcFunc>::Share(x);
    return nullptr;
  };
  Compiled c;
  c.Ok = p.Compile(0, p.Text.GetLength(), lookup);
  c.Error = p.ErrorCode;
  c.ErrorText = p.ErrorText;
  c.Commands = p.Commands;
  return c;
}

// Writes the commands as one line, for example "call x mulc 6" for x*2*3. A number follows only a
// load and the codes from cmdAddC to cmdCDiv, so that range test needs the constant commands to
// stay contiguous in the enumeration. Fifteen significant digits make Pi print as
// 3.14159265358979.
std::string Describe(const TCalcCmdList& list) {
  std::string s;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const TCalcCmd& c = list.Items[static_cast<size_t>(i)];
    if (!s.empty()) s += " ";
    s += TByteString::FromStr(CalcCmdName(c.Code)).ToUtf8();
    if (c.Code == cmdLoad || (c.Code >= cmdAddC && c.Code <= cmdCDiv)) {
      char buf[64];
      snprintf(buf, sizeof buf, " %.15g", c.Value);
      s += buf;
    }
    if (c.Func) s += " " + c.Func->FuncName.ToUtf8();
  }
  return s;
}

// A complete expression leaves exactly one value, and a lone value sits in Top. The checks are
// EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value.
double RunList(const TCalcCmdList& list, TVarX* x = nullptr, double xv = 0) {
  if (x) x->Value = xv;
  TCalcStack stack;
  EXPECT_TRUE(list.Execute(stack));
  EXPECT_EQ(stack.Count, 1);
  return stack.Top;
}

}  // namespace

TEST(CalcStack, PushPopKeepTheTopOutsideTheArray) {
  TCalcStack s;
  s.Push(1);
  EXPECT_EQ(s.Count, 1);
  // The first value lives in Top alone; an earlier value moves into Items only when another is
  // pushed on it.
  EXPECT_TRUE(s.Items.empty());
  s.Push(2);
  s.Push(3);
  EXPECT_EQ(s.Count, 3);
  EXPECT_EQ(s.Pop(), 3);
  EXPECT_EQ(s.Top, 2);
  // The comma makes the push happen first, so the stack is 1, 2, 5. PopPoint takes two values: the
  // upper one becomes Y and the one below it X, which matches arguments pushed from left to right.
  const TFloatPoint p = (s.Push(5), s.PopPoint());
  EXPECT_EQ(p.X, 2);
  EXPECT_EQ(p.Y, 5);
  EXPECT_EQ(s.Count, 1);
  EXPECT_EQ(s.Pop(), 1);
  EXPECT_EQ(s.Count, 0);
  s.Pop();  // an empty stack stays empty
  EXPECT_EQ(s.Count, 0);
}

TEST(CalcCompiler, CompileTable) {
  TRefPtr<TVarX> x = MakeRef<TVarX>();
  struct Case {
    const char* Text;
    const char* Commands;  // empty when the compile fails
    int32_t Error;
    const char16_t* ErrorText;
  };
  // Constant steps are merged into the command before them: x*2*3 becomes one mulc 6, x+1-1 adds 0
  // and vanishes, and x/4 turns into mulc 0.25. The commands csub and cdiv have the constant on
  // the left, so "csub 1" is 1 - x and "cdiv 2" is 2 / x. For error 1 the text names what the
  // parser expected, for error 4 the unknown name.
  const Case cases[] = {
      {"1+2*3", "load 7", 0, u""},
      {"Pi", "load 3.14159265358979", 0, u""},
      {"x*2*3", "call x mulc 6", 0, u""},
      {"x-1", "call x addc -1", 0, u""},
      {"x+1-1", "call x", 0, u""},
      {"1-x", "call x csub 1", 0, u""},
      {"-x+1", "call x csub 1", 0, u""},
      {"-x*3", "call x mulc -3", 0, u""},
      {"x*-1", "call x neg", 0, u""},
      {"x*1", "call x", 0, u""},
      {"2-x", "call x csub 2", 0, u""},
      {"x/4", "call x mulc 0.25", 0, u""},
      {"x/0.5", "call x mulc 2", 0, u""},
      {"2/x", "call x cdiv 2", 0, u""},
      {"x*x", "call x call x mul", 0, u""},
      {"--3", "load 3", 0, u""},
      {"+-+3", "load -3", 0, u""},
      {"-2*3", "load -6", 0, u""},
      {"2*-3", "load -6", 0, u""},
      {"1e5", "load 100000", 0, u""},
      {"1.", "load 1", 0, u""},
      {"Power(x, 2)", "call x call(1) Sqr", 0, u""},
      {"Pow(x,2)", "call x call(1) Sqr", 0, u""},
      {"Power(x, 3)", "call x load 3 call(2) Power", 0, u""},
      {"2/0", "", 3, u""},
      {"x/(1-1)", "", 3, u""},
      {".5", "", 1, u"Expression"},
      {"", "", 1, u"Expression"},
      {"Sin 1", "", 1, u"("},
      {"Sin(1,2)", "", 1, u")"},
      {"Lerp(1,2)", "", 1, u","},
      {"Pi()", "", 1, u"Operator"},
      {"(1", "", 1, u"Operator or \")\""},
      {"1e", "", 2, u""},
      {"1e+", "", 2, u""},
      {"Sin 1e", "", 2, u""},
      {"nosuchname", "", 4, u"nosuchname"},
      {"nosuchname(1)", "", 4, u"nosuchname"},
      {"1 : 2", "", 1, u"Operator"},
      {"\xC3\xA4", "", 1, u"Expression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const Compiled r = CompileText(c.Text, x.get());
    EXPECT_EQ(r.Ok, c.Error == 0);
    EXPECT_EQ(r.Error, c.Error);
    if (c.Error == 0) {
      EXPECT_EQ(Describe(r.Commands), c.Commands);
    } else {
      // A failed compile must not leave the commands emitted before the error.
      EXPECT_EQ(r.Commands.GetCount(), 0);
      // An empty text in the table means the message is not compared, only the code.
      if (*c.ErrorText) {
        EXPECT_EQ(r.ErrorText, String(c.ErrorText));
      }
    }
  }
}

// Runs the merged lists instead of reading them, to show that rewriting keeps the value: 10-(x+1)
// at x = 2 must still be 10 - 3 = 7, although the constants 10 and 1 may be joined.
TEST(CalcCompiler, FoldedAndRunResultsAgree) {
  TRefPtr<TVarX> x = MakeRef<TVarX>();
  struct Case {
    const char* Text;
    double X;
    double Value;
  };
  const Case cases[] = {
      {"x*2*3", 2, 12},      {"1-x", 5, -4},
      {"-x*3", 2, -6},       {"x/0.5", 3, 6},
      {"2/x", 4, 0.5},       {"(x+1)*(x-1)", 3, 8},
      {"2*-x", 3, -6},       {"x - -x", 2, 4},
      {"Power(x, 2)", 3, 9}, {"Lerp(2, 4, x)", 0.25, 2.5},
      {"Min(x, 2)", 1, 1},   {"Max(x, 2)", 1, 2},
      {"-(x*2)/4", 2, -1},   {"3/(x*2)", 3, 0.5},
      {"10-(x+1)", 2, 7},    {"x*0+3", 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const Compiled r = CompileText(c.Text, x.get());
    // Stops here on failure, since running the empty list of a failed compile would only add
    // misleading errors.
    ASSERT_TRUE(r.Ok);
    EXPECT_NEAR(RunList(r.Commands, x.get(), c.X), c.Value, 1e-12);
  }
}

TEST(CalcCompiler, RangeCompilesOnlyItsBytes) {
  TExpressionParser p;
  p.Text = TByteString::FromUtf8("junk 1+2 junk");
  // Start and length count bytes: "junk " takes bytes 0 to 4, so 5 and 3 select "1+2". The null
  // lookup is allowed when no variables are needed.
  ASSERT_TRUE(p.Compile(5, 3, nullptr));
  EXPECT_EQ(Describe(p.Commands), "load 3");
  // A length of 0 is an empty expression and fails like the empty text. The same parser is used
  // again, so each Compile has to replace the previous error and commands.
  EXPECT_FALSE(p.Compile(5, 0, nullptr));
  EXPECT_EQ(p.ErrorCode, ceExpected);
  EXPECT_EQ(p.ErrorText, u"Expression");
  EXPECT_FALSE(p.Compile(-4, 100, nullptr));  // the whole text: "junk" is unknown
  EXPECT_EQ(p.ErrorCode, ceUnknownName);
}

// Brackets and nested calls have to hit a depth limit and come back as an ordinary error. The
// limit is on nesting, not on length: 20000 additions in a row compile, and fold to 1 + 20000 =
// 20001.
TEST(CalcCompiler, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string deep(100000, '(');
  deep += "1";
  deep += std::string(100000, ')');
  const Compiled r = CompileText(deep);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, ceExpected);
  std::string calls;
  for (int i = 0; i < 5000; ++i) calls += "Sin(";
  calls += "1" + std::string(5000, ')');
  EXPECT_FALSE(CompileText(calls).Ok);
  // A long flat formula is fine.
  std::string flat = "1";
  for (int i = 0; i < 20000; ++i) flat += "+1";
  const Compiled f = CompileText(flat);
  ASSERT_TRUE(f.Ok);
  EXPECT_EQ(Describe(f.Commands), "load 20001");
}

// The function is declared foldable and gets a constant argument, so the compiler itself calls
// Calculate. The exception must be caught there and reported with the function's name instead of
// leaving Compile.
TEST(CalcCompiler, FoldingFailureIsErrorFive) {
  class TThrows : public TMathFunc {
   public:
    TThrows() : TMathFunc(u"AlwaysFailsFold", 1, true) {}
    void Calculate(TCalcStack&) override { throw std::runtime_error("bad"); }
  };
  // The registry is global and nothing here takes the entry out again, hence a name no other
  // formula would use.
  RegisterMathFunc(new TThrows);
  const Compiled r = CompileText("1 + AlwaysFailsFold(2)");
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, ceFunctionCall);
  EXPECT_EQ(r.ErrorText, u"AlwaysFailsFold");
}

TEST(CalcCompiler, CommandListsHoldTheirFunctionObjects) {
  TRefPtr<TVarX> x = MakeRef<TVarX>();
  const int32_t before = x->RefCount();
  {
    Compiled r = CompileText("x*x+x", x.get());
    ASSERT_TRUE(r.Ok);
    // Three of the commands for x*x+x are calls of x, and each holds one reference. The parser's
    // own list is already destroyed, so it no longer counts.
    EXPECT_EQ(x->RefCount(), before + 3);
    TCalcCmdList copy = r.Commands;
    EXPECT_EQ(x->RefCount(), before + 6);
    // The first command is a call of x, so deleting it releases exactly one reference of the copy:
    // 6 becomes 5, and the original list keeps its three.
    copy.Delete(0);
    EXPECT_EQ(x->RefCount(), before + 5);
  }
  EXPECT_EQ(x->RefCount(), before);
}

// Folding works on commands already emitted: both loads are traced first, then withdrawn, and the
// folded load comes last.
TEST(CalcCompiler, TraceHookSeesEmittedAndDroppedCommands) {
  std::vector<String> lines;
  CalcTraceHook() = [&](const String& s) { lines.push_back(s); };
  CompileText("1+2");
  // The hook is global and refers to the local vector, so it has to be cleared before the test
  // returns.
  CalcTraceHook() = nullptr;
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], u"load 1");
  EXPECT_EQ(lines[1], u"load 2");
  EXPECT_EQ(lines[2], u"/drop");
  EXPECT_EQ(lines[4], u"load 3");
}

TEST(MathFuncs, BuiltinTable) {
  struct Case {
    const char* Text;
    double Value;
  };
  const double pi = 3.141592653589793;
  // Halves round to the even neighbour (2.5 to 2, 3.5 to 4), Frac keeps the sign of its argument,
  // and ArcTan2 takes y before x. Frac(1e300) checks a value far beyond any integer type.
  const Case cases[] = {
      {"Lerp(2, 4, 0.25)", 2.5},
      {"Min(1, 2)", 1},
      {"Max(1, 2)", 2},
      {"Round(2.5)", 2},
      {"Round(3.5)", 4},
      {"Round(-2.5)", -2},
      {"Round(-3.5)", -4},
      {"Round(1.4)", 1},
      {"Trunc(-1.5)", -1},
      {"Ceil(-1.5)", -1},
      {"Ceil(1.2)", 2},
      {"Ceil(3)", 3},
      {"Frac(-1.25)", -0.25},
      {"Frac(1e300)", 0},
      {"Power(0, 3)", 0},
      {"Power(5, 0)", 1},
      {"Power(2, 10)", 1024},
      {"Power(4, 0.5)", 2},
      {"Power(2, -2)", 0.25},
      {"ArcTan2(1, 0)", pi / 2},
      {"ArcTan2(0, -1)", pi},
      {"ArcTan2(-1, -1)", -3 * pi / 4},
      {"ArcTan2(0, 0)", 0},
      {"Hypot(3, 4)", 5},
      {"Sqr(3)", 9},
      {"Abs(-2)", 2},
      {"Sqrt(9)", 3},
      {"ArcSin(1)", pi / 2},
      {"Tan(0)", 0},
      {"Cotan(Pi/4)", 1},
      {"Cos(0)", 1},
      {"ArcCos(1)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const Compiled r = CompileText(c.Text);
    ASSERT_TRUE(r.Ok);
    // Constant arguments fold completely, so the result can be read from the single command
    // without running it.
    ASSERT_EQ(r.Commands.GetCount(), 1);
    EXPECT_NEAR(r.Commands.Items[0].Value, c.Value, 1e-12);
  }
}

TEST(MathFuncs, NamesIgnoreCase) {
  TRefPtr<TCalcFunc> a = FindMathFunc(u"sin"), b = FindMathFunc(u"SIN"), c = FindMathFunc(u"Sin");
  ASSERT_TRUE(a);
  // Comparing pointers shows that the spellings reach one shared object, not equal copies.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());
  EXPECT_FALSE(FindMathFunc(u"Sinus"));
  const TByteString text = TByteString::FromUtf8("(cos)");
  EXPECT_EQ(FindMathFuncRange(text, 1, 3).get(), FindMathFunc(u"Cos").get());
}

// If Rnd were folded, the list would hold a single load and each run would repeat the same number.
TEST(MathFuncs, RndNeverFolds) {
  const Compiled r = CompileText("Rnd");
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(r.Commands.GetCount(), 1);
  EXPECT_GE(r.Commands.Items[0].Code, cmdCall);
  std::vector<double> values;
  for (int i = 0; i < 20; ++i) values.push_back(RunList(r.Commands));
  // Twenty equal draws are practically impossible, so one differing value is enough.
  bool differ = false;
  for (double v : values) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
    if (v != values[0]) differ = true;
  }
  EXPECT_TRUE(differ);
}

TEST(MathFuncs, LookupsWhileAnotherThreadRegisters) {
  // The built-in functions must be in place before the readers start; from then on any failed
  // lookup can be blamed on the concurrent registration.
  InitMathFuncs();
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (!FindMathFunc(u"sin") || !FindMathFunc(u"Lerp") || !FindMathFunc(u"pi")) ++failures;
      }
    });
  for (int i = 0; i < 2000; ++i) RegisterMathFunc(new TMathConst(u"RegConst" + IntToStr(i), i));
  stop = true;
  // The threads use locals by reference, so they are joined before the counter is read. No ASSERT
  // may be put between their start and this join: returning early would destroy joinable threads
  // and end the process.
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  TRefPtr<TCalcFunc> f = FindMathFunc(u"regconst1999");
  ASSERT_TRUE(f);
  // A later registration of a name shadows the earlier one.
  RegisterMathFunc(new TMathConst(u"RegConst5", 55));
  // The loop above registered RegConst5 with the value 5, so 55 shows that the newer entry is
  // found.
  const Compiled r = CompileText("RegConst5");
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Commands.Items[0].Value, 55);
}
