/*
 * Loads small slides from text into a TShow with test services and checks how buttons and boxes
 * turn their properties into pictures, sizes and pixels. The button tests share a fixture that
 * supplies a theme and ready-made state pictures and swaps the object factory. The accessor
 * records the keys asked for and the files read, so tests can tell a reload from a reuse. The box
 * tests build their own shows, and those that look at pixels update the root and then render it
 * offscreen.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ObjectTestUtil.h"
#include "imaging/SysBitmap.h"

using namespace objtest;

namespace {

// The factory that was installed before the fixture's own. CaptionFactory passes the kinds other
// than text on to it, and TearDown puts it back. It lives outside the fixture because a plain
// function pointer carries no state.
TKivObjectFactoryFunc SavedFactory = nullptr;

// Captions are made as plain images: the buttons only read their size and
// first key frame.
TRefPtr<TKivObject> CaptionFactory(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props) {
  if (kind == pot_Text) return TKivObject::Create<TKivImage>(owner, props);
  return SavedFactory ? SavedFactory(kind, owner, props) : nullptr;
}

// The theme is 120 x 40 on a 400 x 200 slide, and the worked numbers in the tests follow from
// these sizes.
class Buttons : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSlideObjectKinds();
    SavedFactory = InstallSlideObjectFactory(&CaptionFactory);
    auto crystal = MakeRef<TTestServices::TProducer>();
    crystal->Theme.Width = 120;
    crystal->Theme.Height = 40;
    crystal->Theme.CaptionMargin = 50;
    Show.Services->Producers->ByName[u"Crystal"] = crystal;
    // The file holds no sizes, but it has to exist: once it is gone, falling back to Crystal no
    // longer works.
    Show.Accessor->Files[u"/buttons/Crystal/btn.ini"] = "[Button]\n";
    // Pictures exist for the theme's own width, 120, and for 100, the width that
    // WidthFromTheCaption works out. The keys must match what MakeButtonKey builds, state first
    // and theme last.
    for (int state = 0; state < 3; ++state)
      for (const char16_t* w : {u"120", u"100"}) {
        const String key = u"Button: " + IntToStr(state) + u":" + w + u":0:0:0:Crystal";
        // The range takes the first three characters of the width, so a four-digit width would be
        // cut short.
        Show.Accessor->Pictures[key] = SolidPicture(std::stoi(std::string(w, w + 3)), 40, 0xFF808080u, key);
      }
  }
  // The installed factory outlives the fixture, so without this later tests would get images for
  // their text objects.
  void TearDown() override { InstallSlideObjectFactory(SavedFactory); }
  TKivButton* Button() { return dynamic_cast<TKivButton*>(Show.Child(0)); }
  // Counts exact matches of the key, so a result of 1 also shows that the picture was not asked
  // for twice.
  int32_t Asked(const String& key) {
    return static_cast<int32_t>(std::count(Show.Accessor->Asked.begin(), Show.Accessor->Asked.end(), key));
  }
  TShow Show{400, 200, u"/buttons/"};
};

// Null when the child is of another class. A Splitter object passes, being a TKivBox with its
// Splitter flag set.
TKivBox* Box(TShow& s, int32_t i = 0) { return dynamic_cast<TKivBox*>(s.Child(i)); }

}  // namespace

TEST_F(Buttons, HoveredKeyAndStatePictures) {
  Show.Load(Slide(Object("B:Button", "Theme=Crystal\n")));
  TKivButton* b = Button();
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(u"Crystal", b->Theme);
  EXPECT_EQ(40, b->ThemeHeight);
  Show.Frame(0);
  EXPECT_EQ(1, Asked(u"Button: 0:120:0:0:0:Crystal"));
  // No frame is drawn between this and the check: the hover picture has been asked for by the time
  // SetState returns.
  b->SetState(bsHover);
  EXPECT_EQ(1, Asked(u"Button: 1:120:0:0:0:Crystal"));
  EXPECT_EQ(u"Button: 1:120:0:0:0:Crystal", MakeButtonKey(1, 120, 0, 0, 0, u"Crystal"));
  // Preloaded states swap pictures without asking again.
  b->PreloadTextures(nullptr);
  const size_t asked = Show.Accessor->Asked.size();
  b->SetState(bsClick);
  b->SetState(bsNormal);
  EXPECT_EQ(asked, Show.Accessor->Asked.size());
  EXPECT_EQ(b->StatePictures[bsNormal].get(), b->Image.get());
  // A button follows its parent's height only: 200 / 40.
  Show.Frame(0);
  // The width ratio would be 400 / 120, about 3.33. X takes the height's 5 as well, so the button
  // keeps its proportions.
  EXPECT_NEAR(5, b->EffScaleX, 1e-9);
  EXPECT_NEAR(5, b->EffScaleY, 1e-9);
}

TEST_F(Buttons, ThemeNamesAndFallback) {
  Show.Load(Slide(Object("B:Button", "Theme=Crystal\n") + Object("M:Button", "Theme=Missing\n")));
  TKivButton* b = Button();
  const size_t reads = Show.Accessor->Read.size();
  // Cleared by hand so that a theme change that took effect would show, either here or as another
  // file read.
  b->ReRender = false;
  b->SetTheme(u"CRYSTAL");  // the same name in other letter case: no change
  EXPECT_EQ(reads, Show.Accessor->Read.size());
  EXPECT_FALSE(b->ReRender);
  auto* m = dynamic_cast<TKivButton*>(Show.Child(1));
  // The button stores the name of the fallback, not the one it was given, after looking for the
  // missing theme's file.
  EXPECT_EQ(u"Crystal", m->Theme);
  EXPECT_NE(Show.Accessor->Read.end(),
            std::find(Show.Accessor->Read.begin(), Show.Accessor->Read.end(), String(u"/buttons/Missing/btn.ini")));
  EXPECT_EQ(40, m->ThemeHeight);
  // Without the fallback's file the theme stays unapplied.
  Show.Accessor->Files.clear();
  m->SetTheme(u"Other");
  EXPECT_EQ(u"Crystal", m->Theme);
}

TEST_F(Buttons, WidthFromTheCaption) {
  Show.Load(Slide(Object("B:Button", "Theme=Crystal\n", "", Object("Cap:Text", "", "Time=0\n"))));
  TKivButton* b = Button();
  ASSERT_NE(nullptr, b->GetCaption());
  EXPECT_FLOAT_EQ(50, b->GetCaptionMargin());
  EXPECT_FLOAT_EQ(100, b->BtnOffsetX);
  b->UpdateWidth(3);  // 40 + (40 - 20) x 3
  EXPECT_EQ(100, b->ButtonWidth);
  b->SetBtnOffsetX(0);
  b->UpdateWidth(0.5);  // content 10: the height is the least width
  EXPECT_EQ(40, b->ButtonWidth);
  // The least width counts in percent of the theme height: 400 percent of 40 is 160, which wins
  // over the content's 10.
  b->SetBtnMinWidth(400);
  b->UpdateWidth(0.5);
  EXPECT_EQ(160, b->ButtonWidth);
}

// Words match in any letter case, and an unknown one such as Radial falls back to solid. Fill is
// the box's own constant and Code the number passed on in TBoxParams, where 0 is a real mode
// (TLBRGradient) and does not mean unset.
TEST(Boxes, FillWordsAndCodes) {
  RegisterSlideObjectKinds();
  const struct {
    const char* Word;
    uint8_t Fill, Code;
  } cases[] = {{"Solid", bfSolid, 8},           {"hgradient", bfHGradient, 6},        {"VGRADIENT", bfVGradient, 5},
               {"TLBRGradient", bfTLBRGradient, 0}, {"trblgradient", bfTRBLGradient, 1}, {"Radial", bfSolid, 8}};
  for (const auto& c : cases) {
    TShow s(400, 200);
    s.Load(Slide(Object("X:Box", std::string("Size=10,10\nFillMode=") + c.Word + "\n")));
    TKivBox* b = Box(s);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(c.Fill, b->Fill) << c.Word;
    TBoxParams p;
    b->FillBoxParams(p, nullptr);
    EXPECT_EQ(c.Code, p.FillMode) << c.Word;
  }
}

TEST(Boxes, HorizontalGradientRunsLeftToRight) {
  RegisterSlideObjectKinds();
  TShow s(400, 200);
  s.Load(Slide(Object("X:Box", "Size=200,100\nFillMode=HGradient\nColor1=#FF0000\nColor2=#0000FF\n")));
  TOffscreen off(400, 200);
  s.Root->Update(0, false, true);
  auto out = off.Render(s.Root.get());
  // The box has the slide's 2:1 shape and is scaled up to fill it, so columns 2 and 397 lie just
  // inside its ends. The limits 240 and 15 leave room for the slight mix of colours there.
  const uint32_t left = out->Row32(100)[2], right = out->Row32(100)[397];
  EXPECT_GT(RedOf(left), 240);
  EXPECT_LT(BlueOf(left), 15);
  EXPECT_GT(BlueOf(right), 240);
  EXPECT_LT(RedOf(right), 15);
}

// A solid box is judged by Alpha1 alone, a gradient by both alphas: one visible end is enough to
// draw the box and make its shadow.
TEST(Boxes, ClearSolidBoxDrawsNothingNotEvenItsShadow) {
  RegisterSlideObjectKinds();
  const struct {
    const char* Items;
    int32_t Shadows;
    bool Drawn;
  } cases[] = {
      {"FillMode=Solid\nAlpha1=0\n", 0, false},
      {"FillMode=Solid\nAlpha1=255\n", 1, true},
      {"FillMode=VGradient\nAlpha1=0\nAlpha2=0\n", 0, false},
      {"FillMode=VGradient\nAlpha1=0\nAlpha2=255\n", 1, true},
  };
  for (const auto& c : cases) {
    TShow s(400, 200);
    s.Load(Slide(Object("X:Box", std::string("Size=200,100\nColor1=#FFFFFF\nColor2=#FFFFFF\nShadowEnable=1\n") +
                                     c.Items)));
    TOffscreen off(400, 200);
    s.Root->Update(0, false, true);
    auto out = off.Render(s.Root.get());
    EXPECT_EQ(c.Shadows, s.Services->ShadowsMade.load()) << c.Items;
    // Both colours are white over a black background, so anything drawn at the centre shows. With
    // alpha running from 0 to 255 the middle row is about half covered.
    EXPECT_EQ(c.Drawn, out->Row32(100)[200] != 0xFF000000u) << c.Items;
    // No shadow exists in the clear cases, so the draw count is checked just where one was made.
    if (auto* shadow = dynamic_cast<TCountingShadow*>(Box(s)->ShadowPicture.get())) {
      EXPECT_EQ(1, shadow->Draws.load()) << c.Items;
    }
  }
}

TEST(Boxes, ProjectSizedBoxFollowsTheSlide) {
  RegisterSlideObjectKinds();
  TShow s(400, 200);
  s.Root->Size = TFloatPoint{800, 400};  // laid out at another size
  s.Load(Slide(Object("X:Box", "Size=400,200\n") + Object("Y:Box", "Size=300,200\n") +
               Object("Z:Splitter", "Size=10,10\n")));
  // A box declared at the show's full 400 x 200 takes on the root's 800 x 400. The second box
  // matches in height alone and keeps its width of 300.
  EXPECT_FLOAT_EQ(800, Box(s, 0)->GetSize().X);
  EXPECT_FLOAT_EQ(400, Box(s, 0)->GetSize().Y);
  EXPECT_FLOAT_EQ(300, Box(s, 1)->GetSize().X);
  EXPECT_TRUE(Box(s, 2)->Splitter);
  EXPECT_FALSE(Box(s, 1)->Splitter);
}
