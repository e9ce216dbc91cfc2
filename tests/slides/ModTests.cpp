/*
 * Checks the formulas that modify slide properties: the spline functions they call, the compiling
 * and running of a modifier, and the list that holds modifiers by index. ModFixture builds a
 * modifier from settings text and supplies the variables its formula may read. Loading compiles
 * the formula, and Apply then runs the compiled commands on a value. Because variables are read at
 * run time, a test can change them between calls, whereas parameters become constants and need a
 * fresh load. A formula that cannot be used leaves the value as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "SlideTestUtil.h"
#include "core/log/tqLog.h"
#include "slides/props/tqCalcSplines.h"
#include "slides/props/tqKivObjectMods.h"

using namespace slidetest;

namespace {

// A property source for modifiers: every name is a variable whose value the
// test sets; time names resolve to a time variable.
class TVar : public TCalcFunc {
 public:
  explicit TVar(const String& n) : TCalcFunc(n, 0, false) {}
  // Read when the commands run, not when they are compiled, so a new value shows in the next
  // evaluation.
  double Value = 0;
  void Calculate(TCalcStack& stack) override { stack.Push(Value); }
};

// The lookup handler keeps a pointer to the fixture and Node points into Doc, so a fixture has to
// stay where it was built and keep Doc for as long as the modifier or Node is used.
struct ModFixture {
  TRefPtr<TIniFile> Doc;
  TIniObject* Node = nullptr;
  TRefPtr<TKivObjectMod> Mod;
  TRefPtr<TVar> Height = MakeRef<TVar>(u"Height");
  TRefPtr<TVar> Time = MakeRef<TVar>(u"time");
  std::vector<std::string> Asked;  // "name" or "name@T"
  explicit ModFixture(const std::string& items, bool wholeGroup = false, bool timeTarget = false) {
    Doc = ParseIni("[S]\nobject M:Mod\n" + items + "end\n");
    Node = Obj(TIniFile::FindSection(Doc.get(), u"S"), "M");
    Mod = MakeRef<TKivObjectMod>();
    // These flags and the lookup are set before LoadSettings because that call already compiles
    // the formula and resolves its names.
    Mod->WholeGroup = wholeGroup;
    Mod->IsTimeTarget = timeTarget;
    Mod->AppliesToValue = true;
    Mod->FieldLookup = [this](const TByteString& text, int32_t start, int32_t count,
                              bool isTime) -> TRefPtr<TCalcFunc> {
      String s;
      text.GetStr(s, start, count);
      // Noted before the name is resolved, so refused names are listed too. A time request carries
      // the name of the group, and each group gets the same Time variable.
      Asked.push_back(TByteString::FromStr(s).ToUtf8() + (isTime ? "@T" : ""));
      if (isTime) return Time;
      if (s == u"Height" || s == u"Pos.X") return Height;
      // A null answer means the name is unknown, which makes the formula fail to compile.
      return nullptr;
    };
    Mod->LoadSettings(Node);
  }
};

}  // namespace

TEST(Splines, EasingCurves) {
  TBezierPoints line;
  line.P1 = {0, 0};
  line.P2 = {1, 1};
  line.P3 = {1, 1};
  // With these control points x and y follow the same polynomial, so the curve is the straight
  // line y = x although its parameter does not run evenly along it.
  for (double x = 0; x <= 1.0; x += 0.05) EXPECT_NEAR(BezierGetY(line, {}, x), x, 1e-3) << x;
  TBezierPoints ease;
  ease.P1 = {0.42f, 0};
  ease.P2 = {0.58f, 1};
  ease.P3 = {1, 1};
  // The two control points mirror each other about the centre, so 0.5 maps to 0.5, while the slow
  // start keeps the value at 0.3 below 0.3.
  EXPECT_NEAR(BezierGetY(ease, {}, 0.5), 0.5, 1e-3);
  EXPECT_LT(BezierGetY(ease, {}, 0.3), 0.3);
  EXPECT_NEAR(BezierGetY(ease, {}, 0), 0, 1e-6);
  EXPECT_NEAR(BezierGetY(ease, {}, 1), 1, 1e-6);
  // Outside the curve: the last chord, extended, not clamped.
  const double beyond = BezierGetY(line, {}, 1.5);
  EXPECT_GT(beyond, 1.4);
}

TEST(Splines, FormulaWithConstantControlPointsIsSpecialised) {
  RegisterModifierFunctions();
  TExpressionParser p;
  p.Text = TByteString::FromUtf8("QSplineGraph(t, 0.25, 0.1, 0.25, 1)");
  TRefPtr<TVar> t = MakeRef<TVar>(u"t");
  ASSERT_TRUE(p.Compile(0, p.Text.GetLength(), [&](const TByteString& s, int32_t a, int32_t n) -> TRefPtr<TCalcFunc> {
    return TByteString::FromUtf8("t").Compare(s, a, n) == 0 ? TRefPtr<TCalcFunc>(t) : nullptr;
  }));
  // Two commands remain, one to push t and one to call the curve. The four constant control points
  // have moved into the function itself, as its name shows.
  ASSERT_EQ(p.Commands.GetCount(), 2);
  ASSERT_TRUE(p.Commands.Items[1].Func);
  EXPECT_EQ(p.Commands.Items[1].Func->FuncName.ToUtf8(), "QSplineGraph-opt(0.25:0.1;0.25:1)");
  // The cached search agrees with the uncached one.
  TBezierPoints curve;
  curve.P1 = {0.25f, 0.1f};
  curve.P2 = {0.25f, 1};
  curve.P3 = {1, 1};
  // The order matters: a near step, a far jump, both ends and a return to the first value. A
  // cached search that trusted its last position too much would go wrong after one of these.
  for (double x : {0.3, 0.31, 0.9, 0.05, 0.95, 0.3}) {
    t->Value = x;
    TCalcStack stack;
    p.Commands.Execute(stack);
    EXPECT_NEAR(stack.Top, BezierGetY(curve, {}, x), 1e-4) << x;
  }
  // The cast is valid only because the second command is the specialised function, whose name was
  // checked above.
  auto* opt = static_cast<TQSplineGraph_opt*>(p.Commands.Items[1].Func);
  TRefPtr<TCubicBezier> c = opt->Curve;
  EXPECT_NEAR(c->GetYCached(0.3), c->GetY(0.3), 1e-4);
  EXPECT_NEAR(c->GetYCached(0.31), c->GetY(0.31), 1e-4);
  EXPECT_NEAR(c->GetYCached(0.9), c->GetY(0.9), 1e-4);
}

TEST(Splines, SharedFunctionFromManyThreads) {
  // Control points that are not constant: every call goes through the one
  // registered object.
  RegisterModifierFunctions();
  // Each thread builds its own formula with its own variables and commands, which leaves the
  // registered spline function as the object they share.
  struct Formula {
    TRefPtr<TVar> X = MakeRef<TVar>(u"x");
    TRefPtr<TVar> A = MakeRef<TVar>(u"a");
    TCalcCmdList Commands;
    Formula() {
      TExpressionParser p;
      p.Text = TByteString::FromUtf8("QSplineGraph(x, a, 0, 1 - a, 1)");
      p.Compile(0, p.Text.GetLength(), [this](const TByteString& s, int32_t st, int32_t n) -> TRefPtr<TCalcFunc> {
        if (TByteString::FromUtf8("x").Compare(s, st, n) == 0) return X;
        if (TByteString::FromUtf8("a").Compare(s, st, n) == 0) return A;
        return nullptr;
      });
      Commands = p.Commands;
    }
    double Eval(double x, double a) {
      X->Value = x;
      A->Value = a;
      TCalcStack s;
      Commands.Execute(s);
      return s.Top;
    }
  };
  std::vector<double> expected;
  {
    Formula f;
    ASSERT_EQ(f.Commands.GetCount(), 7);
    // The expected values come from one thread before the others start, and are only read
    // afterwards. x runs from 0 to 0.95 and a from 0 to 0.6.
    for (int i = 0; i < 200; ++i) expected.push_back(f.Eval((i % 20) / 20.0, (i % 7) / 10.0));
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      Formula f;
      for (int round = 0; round < 20; ++round)
        for (int i = 0; i < 200; ++i) {
          // The shift of 37 per thread makes the threads work on different inputs at the same
          // moment, so a value leaking from one to another would differ from the expected one.
          const int k = (i + t * 37) % 200;
          // Compared exactly, since the same steps on the same input must give the same double; a
          // tolerance could hide a small mix-up.
          if (f.Eval((k % 20) / 20.0, (k % 7) / 10.0) != expected[static_cast<size_t>(k)]) ++mismatches;
        }
    });
  // The threads use locals of this test by reference, so they must all have ended before it reads
  // the count or returns.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Modifiers, ValueTimesTwo) {
  ModFixture f("fn=value*2\ndst=Pos.X\n");
  EXPECT_FALSE(f.Mod->PrepareFailed);
  EXPECT_EQ(f.Mod->Apply(21), 42);
  EXPECT_EQ(f.Mod->Apply(-1.5), -3);
  EXPECT_EQ(f.Mod->GetKind(), fkValue);
}

TEST(Modifiers, ParametersAreConstants) {
  ModFixture f("fn=value+Amp*Sin(t*2*Pi)\ndst=Pos.Y\nAmp=10\n");
  ASSERT_FALSE(f.Mod->PrepareFailed);
  // At a quarter of a period the sine is 1, so the result is 1 + 10 * 1 = 11.
  f.Time->Value = 0.25;
  EXPECT_NEAR(f.Mod->Apply(1), 11, 1e-9);
  // Amp is folded: no call reads it at run time.
  for (int32_t i = 0; i < f.Mod->Commands.GetCount(); ++i) {
    if (f.Mod->Commands.Items[static_cast<size_t>(i)].Func) {
      EXPECT_NE(f.Mod->Commands.Items[static_cast<size_t>(i)].Func->FuncName.ToUtf8(), "Amp");
    }
  }
  // The time of the destination's group was asked for.
  EXPECT_NE(std::find(f.Asked.begin(), f.Asked.end(), "Pos@T"), f.Asked.end());
  // Amp is baked into the commands, so editing the node alone changes no result. The revision is
  // bumped and the settings loaded again, which gives 1 + 20 = 21.
  TIniItem::SetString(TIniList::FindValue(f.Node, u"Amp"), u"20");
  f.Mod->BumpRevision();
  ASSERT_TRUE(f.Mod->LoadSettings(f.Node));
  EXPECT_NEAR(f.Mod->Apply(1), 21, 1e-9);
}

TEST(Modifiers, BrokenFormulasPassTheValueThrough) {
  std::vector<String> log;
  TLog* logger = new TLog;
  // The handler writes to a local vector, so the default log has to be back in place before this
  // test ends.
  logger->Output = [&](const String& s) { log.push_back(s); };
  SetDebugLog(logger);
  const std::string long257 = "value" + std::string(250, ' ') + "+0+0";
  ASSERT_EQ(long257.size(), 259u);
  struct Case {
    std::string Items;
  };
  const std::vector<Case> cases = {
      {"fn=" + std::string("value+") + std::string(251, '1') + "\ndst=Pos.X\n"},  // 257 bytes
      {"fn=" + long257 + "\ndst=Pos.X\n"},
      {"fn=\ndst=Pos.X\n"},
      {"fn=value*\ndst=Pos.X\n"},
      {"fn=value*2\n"},
      {"fn=nosuch+1\ndst=Pos.X\n"},
      {"fn=value/(value-value)\ndst=Pos.X\n"},  // not finite at run time
      {"fn=Sqrt(0-value-1)\ndst=Pos.X\n"},      // NaN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Items.substr(0, 40));
    ModFixture f(c.Items);
    // Applied twice so that the count of log lines at the end can tell one message per modifier
    // from one per call. This covers failures in compiling as well as results that are not finite
    // at run time.
    EXPECT_EQ(f.Mod->Apply(7), 7);
    EXPECT_EQ(f.Mod->Apply(8), 8);
  }
  // Exactly 256 bytes still compiles.
  ModFixture ok("fn=value" + std::string(246, ' ') + "+1\ndst=Pos.X\n");
  EXPECT_FALSE(ok.Mod->PrepareFailed);
  EXPECT_EQ(ok.Mod->Apply(7), 8);
  SetDefaultDebugLog();
  // One line per modifier, not per frame.
  EXPECT_EQ(log.size(), cases.size());
}

TEST(Modifiers, NameResolutionOrder) {
  // Height ends in t but is no time name: a parameter first ...
  ModFixture param("fn=Height*2\ndst=Scale.X\nHeight=4\n");
  EXPECT_EQ(param.Mod->Apply(0), 8);
  // The parameter settled the name, so the lookup was never asked. Without that parameter the next
  // modifier asks for the plain name and not for a time, although "Height" ends in t.
  EXPECT_TRUE(param.Asked.empty());
  // ... then a property.
  ModFixture prop("fn=Height*2\ndst=Scale.X\n");
  prop.Height->Value = 5;
  EXPECT_EQ(prop.Mod->Apply(0), 10);
  EXPECT_EQ(prop.Asked, std::vector<std::string>{"Height"});
  // T alone reads the time of the destination's group.
  ModFixture t("fn=T\ndst=Scale.X\n");
  t.Time->Value = 0.75;
  EXPECT_EQ(t.Mod->Apply(0), 0.75);
  EXPECT_EQ(t.Asked, std::vector<std::string>{"Scale@T"});
  // Group.t names another group's time.
  ModFixture other("fn=Pos.t+value\ndst=Opacity\n");
  other.Time->Value = 0.5;
  EXPECT_EQ(other.Mod->Apply(1), 1.5);
  EXPECT_EQ(other.Asked, std::vector<std::string>{"Pos@T"});
  // A whole-group modifier compiles nothing and succeeds.
  ModFixture group("fn=smooth\ndst=Pos.\nSmooth=50\n", true, false);
  EXPECT_FALSE(group.Mod->PrepareFailed);
  EXPECT_EQ(group.Mod->Commands.GetCount(), 0);
}

TEST(Modifiers, ParameterDescriptions) {
  ModFixture f(
      "fn=value\ndst=Pos.X\npcount=4\n"
      "pinfo0=name:Amplitude;id:Amp;type:Float\n"
      "pinfo1=type:Int;name:Wrong order\n"
      "pinfo2= name : Count ; id : N ; type : int ; range : 1,5,2\n"
      "pinfo3=name:Colour;id:C;type:Colour\n");
  // Two of the four entries are dropped: the one whose name comes after its type and the one with
  // an unknown type. The others move up, so pinfo2 becomes parameter 1.
  ASSERT_EQ(f.Mod->GetParamCount(), 2);
  const TFilterParamInfoArray p = f.Mod->GetParams();
  EXPECT_EQ(p[0].Key.ToUtf8(), "Amp");
  EXPECT_EQ(p[0].Caption, u"Amplitude");
  EXPECT_EQ(p[0].Kind, fpkReal);
  // Without a range the limits are 0 and 100 with default 0. A range gives minimum, maximum and
  // default in that order, so 1,5,2 means 1 to 5 starting at 2. Spaces around the parts and the
  // case of the type word do not matter.
  EXPECT_EQ(p[0].MinValue, 0);
  EXPECT_EQ(p[0].MaxValue, 100);
  EXPECT_EQ(p[0].DefaultValue, 0);
  EXPECT_EQ(p[1].Key.ToUtf8(), "N");
  EXPECT_EQ(p[1].Kind, fpkInteger);
  EXPECT_EQ(p[1].MinValue, 1);
  EXPECT_EQ(p[1].MaxValue, 5);
  EXPECT_EQ(p[1].DefaultValue, 2);
  // A huge count ends with the last stored description.
  ModFixture big("fn=value\ndst=Pos.X\npcount=2000000000\npinfo5=type:Int\n");
  // The entry that counts has a type but neither name nor id, so missing parts are accepted.
  EXPECT_EQ(big.Mod->GetParamCount(), 1);
}

TEST(Modifiers, EditingAParameterDropsThePreset) {
  ModFixture f("fn=value*k\ndst=Pos.X\npcount=1\npinfo0=name:K;id:k;type:Float\nk=2\nPreset=Fast\n");
  EXPECT_EQ(f.Mod->GetCaption(), u"X: M");
  // Setting the value already stored returns 0, meaning nothing changed. A real change returns 2
  // and removes Preset, since the settings no longer match it; after the reload 2 * 3 gives 6.
  EXPECT_EQ(f.Mod->SetParamValue(0, u"2"), 0);
  EXPECT_EQ(f.Mod->SetParamValue(0, u"3"), 2);
  EXPECT_FALSE(TIniList::FindValue(f.Node, u"Preset"));
  ASSERT_TRUE(f.Mod->LoadSettings(f.Node));
  EXPECT_EQ(f.Mod->Apply(2), 6);
  ModFixture t("fn=T\ndst=Pos.T\nPreset=Ease#ease_in\n");
  // For a time destination the caption leads with the modifier's name, followed by the part of the
  // preset behind the "#".
  EXPECT_EQ(t.Mod->GetCaption(), u"M: ease_in");
}

TEST(ModList, PutLinksAndRanges) {
  TModList list;
  TKivObjectMod* a = new TKivObjectMod;
  TKivObjectMod* b = new TKivObjectMod;
  list.Put(3, a);
  list.Put(3, b);
  // Put adds in front: the newest modifier at an index is the one Get returns, and the older ones
  // follow through Next. An index outside the list gives null.
  EXPECT_EQ(list.Get(3), b);
  EXPECT_EQ(b->Next, a);
  EXPECT_EQ(list.Get(99), nullptr);
  EXPECT_EQ(list.Range.First, 3);
  // Last is one past the highest used index, so 3 to 4 covers index 3 alone. After the Put at 10
  // it is 11, which is itself out of range.
  EXPECT_EQ(list.Range.Last, 4);
  list.Put(10, new TKivObjectMod);
  EXPECT_GE(list.Items.size(), 11u);
  EXPECT_TRUE(TModList::InRange(10, list.Range));
  EXPECT_FALSE(TModList::InRange(11, list.Range));
  TModRange r;
  // Merging into a fresh range takes over the other one, so the unset start does not pull First
  // down. Adding the list's 3 to 11 then widens 5 to 6 on both sides.
  TModList::MergeRange(r, TModRange{5, 6});
  list.MergeListRange(r);
  EXPECT_EQ(r.First, 3);
  EXPECT_EQ(r.Last, 11);
  EXPECT_EQ(LastDotPos(TByteString::FromUtf8("Pos.X.t"), 0, 7), 5);
  // Text without a dot gives the end position, here 7, rather than a negative number.
  EXPECT_EQ(LastDotPos(TByteString::FromUtf8("Opacity"), 0, 7), 7);
}
