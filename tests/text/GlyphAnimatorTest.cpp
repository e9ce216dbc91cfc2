/*
 * Checks the animation of single glyphs. Style data, from a built-in preset or from JSON text,
 * becomes a TGlyphAnimator; Evaluate turns a progress into Eased and the Values of the operations,
 * and GetDrawParams then turns those Values into a position, a centre, two axes, an alpha and a
 * blur for a glyph box. Evaluate therefore has to run before GetDrawParams. An operation with no
 * key stays at its rest value, such as 100 for opacity and zoom.
 */
#include "text/vector/tqTextTransformUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "documents/json/tqJSONParser.h"

namespace {

// The parsing, preset and saving functions used here return raw pointers that the test has to
// release; adopting them hands that to a TRefPtr.
TRefPtr<TJSONItem> Own(TJSONItem* item) { return TRefPtr<TJSONItem>::Adopt(item); }

// An animator of a built-in style, evaluated at a progress.
struct Styled {
  TRefPtr<TGlyphAnimator> A;
  // -2 is neither a built-in index (0 and up) nor the -1 of a failed lookup, so a check on Index
  // also shows that the lookup wrote it.
  int32_t Index = -2;
  // The direction goes both to the preset lookup and to the animator, because GetDrawParams reads
  // the animator's own Reverse flag when it mirrors.
  Styled(const String& name, bool reverse, double t) {
    TRefPtr<TJSONItem> data = Own(GetGlyphStylePreset(name, reverse, Index));
    A = MakeRef<TGlyphAnimator>(data.get());
    A->Reverse = reverse;
    A->Evaluate(t);
  }
  // The default box is the one the expected values of the preset table are worked out for;
  // changing it breaks those numbers.
  TGlyphDrawParams Params(int32_t x = 10, int32_t y = 20, float w = 40, float h = 60) {
    TGlyphDrawParams p;
    A->GetDrawParams(p, x, y, w, h);
    return p;
  }
};

// Compares with a tolerance, as the axes come from sines and cosines; the text names the failing
// table row.
void ExpectNear3(const T3DPoint& p, float x, float y, float z, const std::string& what) {
  EXPECT_NEAR(p.X, x, 1e-5) << what;
  EXPECT_NEAR(p.Y, y, 1e-5) << what;
  EXPECT_NEAR(p.Z, z, 1e-5) << what;
}

TEST(GlyphStyles, BuiltInPresetsAtTheirProgress) {
  // Glyph at (10, 20), 40 x 60: its centre rests at (30, 50); one percent of
  // half the glyph is 0.2 across and 0.3 down (or 0.3 across with aspect 1).
  const double c = std::cos(22.5 * M_PI / 180), s = std::sin(22.5 * M_PI / 180);
  struct Case {
    const char16_t* Name;
    bool Reverse;
    double T;
    // For SlideUp at 0.5 the eased progress is 1 - 0.5 * 0.5 = 0.75, which is also the alpha. The
    // pan still to go is 50 percent, so Y is 50 + 50 * 0.3 = 65.
    float Alpha, X, Y;
    // The images of the glyph's unit x and y vectors: zoom shows in their length, rotation in
    // their direction.
    T3DPoint AxisX, AxisY;
  };
  // Fade is linear, so 0.25 stays 0.25; the other rows ease out and reach 0.75 at half time.
  // Reversing flips the sign of a slide or a turn, while a reversed zoom starts from the other
  // size: ZoomIn grows from 0 to 0.75, its reverse shrinks from 2 to 1.25.
  const Case cases[] = {
      {u"Fade", false, 0.25, 0.25f, 30, 50, {1, 0, 0}, {0, 1, 0}},
      {u"SlideUp", false, 0.5, 0.75f, 30, 50 + 50 * 0.3f, {1, 0, 0}, {0, 1, 0}},
      {u"SlideUp", true, 0.5, 0.75f, 30, 50 - 50 * 0.3f, {1, 0, 0}, {0, 1, 0}},
      {u"SlideDown", false, 0.5, 0.75f, 30, 50 - 50 * 0.3f, {1, 0, 0}, {0, 1, 0}},
      {u"SlideLeft", false, 0.5, 0.75f, 30 + 50 * 0.3f, 50, {1, 0, 0}, {0, 1, 0}},
      {u"SlideRight", false, 0.5, 0.75f, 30 - 50 * 0.3f, 50, {1, 0, 0}, {0, 1, 0}},
      {u"ZoomIn", false, 0.5, 0.75f, 30, 50, {0.75f, 0, 0}, {0, 0.75f, 0}},
      {u"ZoomIn", true, 0.5, 0.75f, 30, 50, {1.25f, 0, 0}, {0, 1.25f, 0}},
      {u"ZoomOut", false, 0.5, 0.75f, 30, 50, {1.25f, 0, 0}, {0, 1.25f, 0}},
      {u"ZoomOut", true, 0.5, 0.75f, 30, 50, {0.75f, 0, 0}, {0, 0.75f, 0}},
      // -360 + 360 * 0.75 = -90 degrees in the plane, at zoom 0.75.
      {u"ZoomRotate", false, 0.5, 0.75f, 30, 50, {0, -0.75f, 0}, {0.75f, 0, 0}},
      // 90 * 0.25 = 22.5 degrees about the horizontal axis, then about the
      // vertical one.
      {u"RotateX", false, 0.5, 0.75f, 30, 50, {1, 0, 0}, {0, float(c), -float(s)}},
      {u"RotateY", false, 0.5, 0.75f, 30, 50, {float(c), 0, float(s)}, {0, 1, 0}},
      {u"RotateY", true, 0.5, 0.75f, 30, 50, {float(c), 0, -float(s)}, {0, 1, 0}},
  };
  for (const Case& k : cases) {
    const std::string what = UnicodeToUtf8(k.Name) + (k.Reverse ? " reversed" : "");
    Styled st(k.Name, k.Reverse, k.T);
    EXPECT_GE(st.Index, 0) << what;
    const TGlyphDrawParams p = st.Params();
    EXPECT_NEAR(p.Alpha, k.Alpha, 1e-6) << what;
    EXPECT_NEAR(p.X, k.X, 1e-4) << what;
    EXPECT_NEAR(p.Y, k.Y, 1e-4) << what;
    EXPECT_EQ(p.Z, 0) << what;
    // The centre is measured from the glyph's own corner, half of 40 x 60, whereas X and Y say
    // where that centre lands in the drawing.
    EXPECT_NEAR(p.CenterX, 20, 1e-6) << what;
    EXPECT_NEAR(p.CenterY, 30, 1e-6) << what;
    ExpectNear3(p.AxisX, k.AxisX.X, k.AxisX.Y, k.AxisX.Z, what + " axis x");
    ExpectNear3(p.AxisY, k.AxisY.X, k.AxisY.Y, k.AxisY.Z, what + " axis y");
    EXPECT_EQ(p.Blur, 0) << what;
  }
  // The evaluated values behind the SlideUp row, before GetDrawParams scales percent to pixels.
  Styled up(u"SlideUp", false, 0.5);
  EXPECT_DOUBLE_EQ(up.A->Eased, 0.75);
  EXPECT_FLOAT_EQ(up.A->Values[goPan][1], 50);
}

TEST(GlyphStyles, PresetNamesAndIndices) {
  const char16_t* names[] = {u"Fade",      u"ZoomIn",    u"ZoomOut",    u"ZoomRotate", u"SlideUp",
                             u"SlideDown", u"SlideLeft", u"SlideRight", u"RotateX",    u"RotateY"};
  // The position in this list is the index the lookup reports, so the order of the names matters.
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(FindGlyphStylePreset(names[i]), i);
  // Built-in names match exactly, including case and trailing spaces. No preset stores are
  // installed here, so a name that is not built in has nowhere else to be found.
  for (const char16_t* other : {u"fade", u"", u"Fade ", u"Wave"}) {
    // Starts at a valid index so that the -1 below proves the failed lookup overwrote it.
    int32_t index = 5;
    EXPECT_EQ(GetGlyphStylePreset(other, false, index), nullptr) << UnicodeToUtf8(other);
    EXPECT_EQ(index, -1);
  }
}

// At a progress of 0 or below, and of 1 or above, the transform is dropped and only the alpha
// differs. Between the ends X is the place of the centre; here it is the corner with a centre of
// 0. Both put a resting glyph in the same spot: 27 - 20 = 7.
TEST(GlyphStyles, EndsAreTheIdentityAtAlphaZeroAndOne) {
  for (double t : {-0.5, 0.0, 1.0, 1.5}) {
    Styled st(u"ZoomRotate", false, t);
    const TGlyphDrawParams p = st.Params(7, 9);
    EXPECT_EQ(p.Alpha, t >= 1 ? 1.0f : 0.0f) << t;
    EXPECT_EQ(p.X, 7) << t;  // the origin itself, not the centre
    EXPECT_EQ(p.Y, 9) << t;
    EXPECT_EQ(p.CenterX, 0) << t;
    ExpectNear3(p.AxisX, 1, 0, 0, "axis x");
    ExpectNear3(p.AxisY, 0, 1, 0, "axis y");
  }
}

// 0 is linear, 1 is t * t, 2 is 1 - (1 - t) * (1 - t), and 3 joins 2 * t * t below one half to its
// mirror image above: 0.25 gives 0.125 and 0.75 gives 0.875. Other values ease linearly, and a
// progress past 1 counts as 1.
TEST(GlyphStyles, Easing) {
  struct Case {
    int Sm;
    double T, Want;
  };
  const Case cases[] = {
      {0, 0.25, 0.25},  {1, 0.25, 0.0625}, {2, 0.25, 0.4375}, {3, 0.25, 0.125}, {3, 0.75, 0.875},
      {7, 0.25, 0.25},  {255, 0.6, 0.6},   {1, 0.0, 0.0},     {2, 1.0, 1.0},    {3, 2.0, 1.0},
  };
  for (const Case& c : cases) {
    TRefPtr<TJSONItem> data = Own(ParseJSON(TByteString::FromUtf8("{\"sm\":" + std::to_string(c.Sm) + "}")));
    TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>(data.get());
    // An unknown smoothing is stored as read; it is Evaluate that treats it as linear.
    EXPECT_EQ(a->Smoothing, uint8_t(c.Sm));
    a->Evaluate(c.T);
    EXPECT_DOUBLE_EQ(a->Eased, c.Want) << "sm " << c.Sm << " at " << c.T;
    // The data hold no keys, so the default Opacity key applies, running from 0 to 100 in step
    // with the eased progress.
    EXPECT_NEAR(a->Values[goOpacity][0], c.Want * 100, 1e-4) << "sm " << c.Sm;
  }
}

// The pan goes from 100 at time 0 to 40 at 0.5, then on to its rest value 0 at time 1. At 0.9 a
// fifth of the last stretch is left: 40 * 0.1 / 0.5 = 8.
TEST(GlyphStyles, AfterTheLastKeyValuesHeadBackToRest) {
  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  // Drops the default key time and Opacity key; with them the opacity would not be at rest below.
  a->Clear();
  const int32_t k0 = a->AddKeyTime(0), k1 = a->AddKeyTime(0.5);
  a->AddParam(goPan, k1)->SetValues(0, 40, 0);  // added out of order: sorted by time
  a->AddParam(goPan, k0)->SetValues(0, 100, 0);
  struct Case {
    double T;
    float Y;
  };
  for (const Case& c : {Case{0.0001, 99.988f}, Case{0.25, 70}, Case{0.5, 40}, Case{0.75, 20}, Case{0.9, 8}}) {
    a->Evaluate(c.T);
    EXPECT_NEAR(a->Values[goPan][1], c.Y, 1e-3) << c.T;
    EXPECT_EQ(a->Values[goOpacity][0], 100) << c.T;  // no Opacity key: at rest
    EXPECT_EQ(a->Values[goZoom][0], 100) << c.T;
  }
}

// Opacity is 20 up to time 0.4 and climbs to 60 at 0.8, so 0.6 gives 40. There is no ramp from the
// rest value to the first key.
TEST(GlyphStyles, KeysBeforeTheFirstKeyTimeHoldTheFirstKey) {
  TRefPtr<TJSONItem> data =
      Own(ParseJSON(TByteString::FromUtf8(R"({"kf":[0.4,0.8],"par":{"op0":{"x":20},"op1":{"x":60}}})")));
  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>(data.get());
  // Counts the value keys, not the key times. The data bring keys of their own, so no default
  // Opacity key is added.
  EXPECT_EQ(a->KeyCount, 2);
  a->Evaluate(0.2);
  EXPECT_FLOAT_EQ(a->Values[goOpacity][0], 20);
  a->Evaluate(0.6);
  EXPECT_FLOAT_EQ(a->Values[goOpacity][0], 40);
  a->Evaluate(0.9);  // 60 on the way back to 100 over the last 0.2
  EXPECT_NEAR(a->Values[goOpacity][0], 80, 1e-4);
}

TEST(GlyphStyles, SaveAndLoadKeepKeysAndTimes) {
  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  a->Clear();
  a->Smoothing = gsEaseInOut;
  a->GlyphAspect = 1.5f;
  a->AddKeyTime(0);
  a->AddKeyTime(0.3);
  a->AddKeyTime(1);
  // The second argument is an index into the key times added above, not a time: 0, 1 and 2 mean 0,
  // 0.3 and 1.
  a->AddParam(goPan, 0)->SetValues(1, 2, 3);
  a->AddParam(goZoom, 1)->SetValues(50, 60, 0);
  a->AddParam(goRotate, 2)->SetValues(10, 20, 30);
  a->AddParam(goCenter, 2)->SetValues(-7, 0, 0);
  a->AddParam(goOpacity, 1)->SetValues(40, 0, 0);
  a->AddParam(goBlur, 0)->SetValues(5.25f, 0, 0);
  a->AddParam(goPan, 2)->SetValues(0, 0, 0);
  TRefPtr<TJSONItem> saved = Own(a->SaveToJSON());
  // The list still belongs to the saved item, so it is not adopted.
  TJSONList* par = TJSONItem::GetList(TJSONItem::FindPath(saved.get(), u"par"));
  // One member for each AddParam call, named by the operation's key and the key time index, as in
  // "ctr2". The all-zero pan at index 2 counts too.
  EXPECT_EQ(TJSONList::Count(par), 7);
  // Zero y and z are left out; x is always there.
  EXPECT_EQ(TJSONItem::FindPath(saved.get(), u"par.ctr2.y"), nullptr);
  EXPECT_NE(TJSONItem::FindPath(saved.get(), u"par.pan2.x"), nullptr);
  EXPECT_EQ(TJSONItem::FindPath(saved.get(), u"par.sz1.z"), nullptr);

  TRefPtr<TGlyphAnimator> b = MakeRef<TGlyphAnimator>(saved.get());
  EXPECT_EQ(b->Smoothing, gsEaseInOut);
  EXPECT_FLOAT_EQ(b->GlyphAspect, 1.5f);
  ASSERT_EQ(b->KeyTimes.size(), 3u);
  EXPECT_DOUBLE_EQ(b->KeyTimes[1], 0.3);
  EXPECT_EQ(b->KeyCount, 7);
  // Operations are numbered from 1. Each one received a key above, so its list exists and can be
  // dereferenced.
  for (uint8_t op = 1; op <= GlyphOpCount; ++op) {
    ASSERT_EQ(bool(a->Lists[op]), bool(b->Lists[op])) << int(op);
    ASSERT_EQ(a->Lists[op]->Count, b->Lists[op]->Count) << int(op);
    for (int32_t i = 0; i < a->Lists[op]->Count; ++i) {
      const TGlyphParam* x = a->Lists[op]->Keys[size_t(i)].get();
      const TGlyphParam* y = b->Lists[op]->Keys[size_t(i)].get();
      EXPECT_EQ(x->KeyTime, y->KeyTime) << int(op);
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(x->Values[k], y->Values[k]) << int(op) << " " << k;
    }
  }
  // 0.6 lies between the key times 0.3 and 1, so equal results need the times, the values and the
  // smoothing to have survived.
  a->Evaluate(0.6);
  b->Evaluate(0.6);
  for (uint8_t op = 1; op <= GlyphOpCount; ++op)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(a->Values[op][k], b->Values[op][k]);

  // An empty style: "kf" stays, "sm", "glasp" and "par" go.
  a->Clear();
  // Smoothing and aspect are written only when not zero, so both are zeroed for the count of one
  // below.
  a->Smoothing = 0;
  a->GlyphAspect = 0;
  TRefPtr<TJSONItem> empty = Own(a->SaveToJSON());
  EXPECT_EQ(TJSONList::Count(TJSONItem::GetList(empty.get())), 1);
  EXPECT_TRUE(TJSONItem::IsArray(TJSONItem::FindPath(empty.get(), u"kf")));
}

TEST(GlyphStyles, ReadingStyleData) {
  struct Case {
    const char* What;
    const char* Text;
    bool Loads;
    // A style without keys gains a key time and an Opacity key: a "kf" of [0.5] alone ends with
    // two times and one key. A style that has a key gains nothing, so the row whose "kf" is a
    // number stays at no times.
    int32_t KeyTimes, Keys;  // after the constructor's default
  };
  const Case cases[] = {
      {"not JSON", "{\"kf\":[0", false, 1, 1},
      {"not an object", "[1,2]", false, 1, 1},
      {"empty object", "{}", true, 1, 1},  // the default key time and Opacity key
      {"key times without keys", "{\"kf\":[0.5]}", true, 2, 1},
      {"kf not an array", "{\"kf\":3,\"par\":{\"pan\":{\"x\":1}}}", true, 0, 1},
      {"unknown keys skipped", "{\"kf\":[0],\"par\":{\"wobble0\":{\"x\":1},\"pan0\":{\"y\":2}}}", true, 1, 1},
      {"members that are no object skipped", "{\"kf\":[0],\"par\":{\"pan0\":5,\"sz0\":[]}}", true, 1, 1},
      {"par not an object", "{\"kf\":[0],\"par\":[]}", true, 2, 1},
  };
  for (const Case& c : cases) {
    TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
    EXPECT_EQ(a->LoadFromText(Utf8ToUnicode(c.Text)), c.Loads) << c.What;
    // Only loaded styles go through saving and the constructor; after a failed load the animator
    // still has the counts it was built with.
    if (c.Loads) {
      TRefPtr<TJSONItem> saved = Own(a->SaveToJSON());
      a = MakeRef<TGlyphAnimator>(saved.get());
    }
    EXPECT_EQ(int32_t(a->KeyTimes.size()), c.KeyTimes) << c.What;
    EXPECT_EQ(a->KeyCount, c.Keys) << c.What;
  }
}

// The digits after an operation's key are the index of its key time, so "sz1" is a zoom at the
// second time, 0.5.
TEST(GlyphStyles, KeyNamesCarryTheirKeyTime) {
  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  ASSERT_TRUE(a->LoadFromText(
      uR"({"kf":[0,0.5],"par":{"pan":{"x":1},"sz1":{"x":5,"y":6,"z":7},"op1":{"x":9,"y":8},"rot99999999999":{"z":4}}})"));
  ASSERT_TRUE(a->Lists[goPan] && a->Lists[goZoom] && a->Lists[goOpacity] && a->Lists[goRotate]);
  EXPECT_EQ(a->Lists[goPan]->Keys[0]->KeyTime, 0);  // no digits: key time 0
  const TGlyphParam* zoom = a->Lists[goZoom]->Keys[0].get();
  EXPECT_EQ(zoom->KeyTime, 1);
  EXPECT_EQ(zoom->Values[1], 6);
  EXPECT_EQ(zoom->Values[2], 0);  // Zoom has two values
  // The y of 8 in the data is dropped, as Opacity takes one value.
  EXPECT_EQ(a->Lists[goOpacity]->Keys[0]->Values[1], 0);
  const TGlyphParam* rot = a->Lists[goRotate]->Keys[0].get();
  EXPECT_EQ(rot->KeyTime, 2147483647);  // saturated
  // GetKeyTime accepts an index outside the list: past the end it gives 1, below zero it gives 0.
  // The saturated index is therefore still usable.
  EXPECT_EQ(a->GetKeyTime(rot->KeyTime), 1.0);
  EXPECT_EQ(a->GetKeyTime(-3), 0.0);
  EXPECT_EQ(a->GetKeyTime(1), 0.5);
}

// The key text and the number of an operation map to each other both ways. Valid numbers run from
// 1 to 6; 0 and 7 give nil.
TEST(GlyphStyles, OperationDescriptions) {
  struct Case {
    uint8_t Op;
    const char16_t* Key;
    int32_t Values;
  };
  for (const Case& c : {Case{goPan, u"pan", 3}, Case{goZoom, u"sz", 2}, Case{goRotate, u"rot", 3},
                        Case{goCenter, u"ctr", 2}, Case{goOpacity, u"op", 1}, Case{goBlur, u"blr", 1}}) {
    const TGlyphOpInfo* info = GetGlyphOpInfo(c.Op);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Key, c.Key);
    EXPECT_EQ(info->ValueCount, c.Values);
    EXPECT_EQ(FindGlyphOp(c.Key), c.Op);
  }
  EXPECT_EQ(GetGlyphOpInfo(0), nullptr);
  EXPECT_EQ(GetGlyphOpInfo(7), nullptr);
  EXPECT_EQ(GetGlyphOpInfo(goRotate)->Axes, u"CYX");
  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  // AddParam returns nil for an unknown operation, so its result can be used unchecked only with a
  // valid one.
  EXPECT_EQ(a->AddParam(0, 0), nullptr);
  EXPECT_EQ(a->AddParam(7, 0), nullptr);
}

// The single key sits at time 0, so at 0.5 each value is halfway to rest: blur 8 to 4, centre 100
// to 50, depth 50 to 25. Percentages are of half the glyph, 0.2 across and 0.3 down, and depth
// uses the vertical measure: 25 * 0.3 = 7.5.
TEST(GlyphStyles, BlurAndCentreAndDepth) {
  TRefPtr<TGlyphAnimator> a = MakeRef<TGlyphAnimator>();
  ASSERT_TRUE(a->LoadFromText(uR"({"kf":[0],"par":{"blr0":{"x":8},"ctr0":{"x":100,"y":-100},"pan0":{"z":50}}})"));
  a->Evaluate(0.5);
  TGlyphDrawParams p;
  a->GetDrawParams(p, 0, 0, 40, 60);
  EXPECT_FLOAT_EQ(p.Blur, 4);
  EXPECT_FLOAT_EQ(p.CenterX, 20 + 50 * 0.2f);
  EXPECT_FLOAT_EQ(p.CenterY, 30 - 50 * 0.3f);
  EXPECT_FLOAT_EQ(p.Z, 25 * 0.3f);
  // GetDrawParams reads the flag each time, so no new Evaluate is needed. The centre's offset
  // changes side, from 20 + 10 to 20 - 10.
  a->Reverse = true;
  a->GetDrawParams(p, 0, 0, 40, 60);
  EXPECT_FLOAT_EQ(p.CenterX, 20 - 50 * 0.2f);
  EXPECT_FLOAT_EQ(p.Z, 25 * 0.3f);  // depth is not mirrored
  EXPECT_FLOAT_EQ(p.Alpha, 1);       // no Opacity key
}

}  // namespace
