/*
 * Loads slides built as text and checks how a viewport object draws its content container through
 * its stencil container. The string helpers nest the object descriptions, TShow loads the result,
 * and Draw updates the object tree and renders it to a 400 x 200 bitmap whose pixels are then
 * compared. RegisterKinds has to run before a slide is loaded, since loading goes through the
 * installed object factory. The profile test puts ProbeFactory in front of that factory and shares
 * SavedFactory with it, so it puts the old factory back before it goes on.
 */
#include <gtest/gtest.h>

#include "ObjectTestUtil.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqColorProfile.h"
#include "slides/objects/KivViewPort.h"

using namespace objtest;

namespace {

void RegisterKinds() {
  RegisterSlideObjectKinds();
  RegisterViewPortObjectKinds();
}

// Gives null when the child is of another type, so a failed cast shows up as an assertion instead
// of a crash in the tests that check it.
TKivViewPort* Port(TShow& s, int32_t i = 0) { return dynamic_cast<TKivViewPort*>(s.Child(i)); }

// A white 200 x 200 square in the middle of the 400 x 200 slide.
const std::string WhiteSquare = Object("W:Box", "Size=200,200\nColor1=#FFFFFF\n");
const std::string RedSlide = Object("R:Box", "Size=400,200\nColor1=#FF0000\n");

// No Size is given for either container; the first test expects them to come out at the slide's
// 400 x 200 all the same.
std::string Stencil(const std::string& inner) { return Object("S:MaskStencil", "", "", inner); }
std::string Content(const std::string& inner) { return Object("C:MaskContent", "", "", inner); }
std::string ViewPort(const std::string& items, const std::string& inner) {
  return Object("V:Viewport", "Size=400,200\n" + items, "", inner);
}

// The update comes before the render, and the bitmap is returned by reference-counted pointer
// because the offscreen itself ends with this function.
TRefPtr<TSysBitmap> Draw(TShow& s) {
  TOffscreen off(400, 200);
  s.Root->Update(0, false, true);
  return off.Render(s.Root.get());
}

// Records the host's display profile while it loads.
class TProfileProbe : public TKivObject {
 public:
  using TKivObject::TKivObject;
  TColorProfile* Seen = nullptr;
  void LoadProps(TKivObjectProps* props, bool reused) override {
    TKivObject::LoadProps(props, reused);
    // The profile has to be noted during the load: the stencil's sRGB profile is in force only
    // then, and a look after loading would find the show's own profile again.
    Seen = GetHost() ? GetHost()->DisplayProfile : nullptr;
  }
};

// Null until the profile test installs ProbeFactory, hence the check before the call below.
TKivObjectFactoryFunc SavedFactory = nullptr;

TRefPtr<TKivObject> ProbeFactory(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props) {
  // Only text objects become probes. Viewports, stencils and contents still come from the saved
  // factory, so the test runs the real loading code around the probes.
  if (kind == pot_Text) return TKivObject::Create<TProfileProbe>(owner, props);
  return SavedFactory ? SavedFactory(kind, owner, props) : nullptr;
}

// Drops the alpha byte, so an expected 0 means black whatever the alpha is.
uint32_t Rgb(TSysBitmap* b, int32_t x, int32_t y) { return b->Row32(y)[x] & 0xFFFFFFu; }

}  // namespace

TEST(ViewPorts, FactoryMakesTheThreeKindsAndPassesOthersOn) {
  RegisterKinds();
  TShow s(400, 200);
  s.Load(Slide(ViewPort("", Stencil(WhiteSquare) + Content(RedSlide)) + Object("B:Box", "Size=10,10\n")));
  TKivViewPort* v = Port(s);
  ASSERT_NE(nullptr, v);
  ASSERT_EQ(2, v->GetChildCount());
  EXPECT_NE(nullptr, dynamic_cast<TKivMaskStencil*>(v->GetChild(0)));
  EXPECT_NE(nullptr, dynamic_cast<TKivMaskContent*>(v->GetChild(1)));
  EXPECT_NE(nullptr, dynamic_cast<TKivBox*>(s.Child(1)));  // the previous factory
  EXPECT_NE(nullptr, dynamic_cast<TKivBox*>(v->GetChild(0)->GetChild(0)));
  // Containers cover the slide and let clicks through by default.
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(400, v->GetChild(i)->Size.X);
    EXPECT_FLOAT_EQ(200, v->GetChild(i)->Size.Y);
    EXPECT_TRUE(v->GetChild(i)->TranspForClick);
  }
  EXPECT_EQ(nullptr, CreateViewPortObject(pot_Unknown, nullptr, nullptr));
  const TKivObjectFactoryFunc current = GetSlideObjectFactory();
  RegisterViewPortObjectKinds();  // a second call installs nothing more
  EXPECT_EQ(current, GetSlideObjectFactory());
}

TEST(ViewPorts, KeysTable) {
  RegisterKinds();
  struct Case {
    const char* Items;
    int32_t Mode;
    float Strength;      // as loaded
    // In modes 0 to 2 the drawn value is the loaded strength times 200 / 1000: 50 gives 10 and 100
    // gives 20. Mode 3 hands its value on as it is, so 30 stays 30.
    float Drawn;         // handed to the drawer (slide height 200)
    // The channel key is a percentage: DispStrengthr=25 gives 0.25, while a channel without a key
    // keeps 1.
    float ChannelR;
  } cases[] = {
      {"", 0, 100, 20, 1},
      {"DispStrength=50\n", 0, 50, 10, 1},
      {"MaskMode=1\nDispStrength=50\nDispStrengthr=25\n", 1, 50, 10, 0.25f},
      {"MaskMode=2\nDispStrength=50\n", 2, 100, 20, 1},              // ignores DispStrength
      {"MaskMode=3\nDispStrength=50\nMaskGradW=30\n", 3, 30, 30, 1},  // unscaled
      {"MaskMode=3\nDispStrength=50\n", 3, 100, 100, 1},
  };
  for (const auto& c : cases) {
    TShow s(400, 200);
    // Each Items string is empty or ends with a newline, so the appended BlendMode key starts a
    // line of its own and is checked along with every row.
    s.Load(Slide(ViewPort(std::string(c.Items) + "BlendMode=2\n", "")));
    TKivViewPort* v = Port(s);
    ASSERT_NE(nullptr, v) << c.Items;
    EXPECT_EQ(c.Mode, v->MaskMode) << c.Items;
    EXPECT_EQ(2, v->GetBlendMode()) << c.Items;
    EXPECT_FLOAT_EQ(c.Strength, v->Strength.X) << c.Items;
    EXPECT_FLOAT_EQ(c.Strength, v->Strength.Y) << c.Items;
    EXPECT_FLOAT_EQ(c.Drawn, v->DrawStrength().X) << c.Items;
    EXPECT_FLOAT_EQ(c.ChannelR, v->ChannelScale[0]) << c.Items;
    EXPECT_FLOAT_EQ(1, v->ChannelScale[2]) << c.Items;
  }
}

TEST(ViewPorts, FrameSizedViewPortFollowsTheSlide) {
  RegisterKinds();
  struct Case {
    const char* Size;
    float W, H;
  } cases[] = {{"400,200", 800, 400}, {"300,200", 300, 200}, {"bad", 0, 0}, {"", 0, 0}};
  for (const auto& c : cases) {
    TShow s(400, 200);
    // Set before the load, because the viewport's size is read right after it with no update
    // between. A viewport as large as the 400 x 200 slide takes the root's 800 x 400; one of 300 x
    // 200 keeps its own size, and a missing or unreadable size gives 0 x 0.
    s.Root->Size = TFloatPoint{800, 400};  // laid out at another size
    s.Load(Slide(Object("V:Viewport", std::string("Size=") + c.Size + "\n")));
    ASSERT_NE(nullptr, Port(s)) << c.Size;
    EXPECT_FLOAT_EQ(c.W, Port(s)->Size.X) << c.Size;
    EXPECT_FLOAT_EQ(c.H, Port(s)->Size.Y) << c.Size;
  }
}

TEST(ViewPorts, DrawsTheContentThroughTheStencil) {
  RegisterKinds();
  struct Case {
    const char* Name;
    std::string Children;
    uint32_t Inside, Outside;  // at the slide's centre and near its left edge
  } cases[] = {
      {"mask and content", Stencil(WhiteSquare) + Content(RedSlide), 0xFF0000u, 0},
      {"stencil only", Stencil(WhiteSquare), 0, 0},
      {"content only", Content(RedSlide), 0, 0},
      // The later stencil (empty: all black) is the one used.
      {"two stencils", Stencil(WhiteSquare) + Content(RedSlide) + Stencil(""), 0, 0},
      {"two stencils, the later white", Stencil("") + Content(RedSlide) + Stencil(WhiteSquare), 0xFF0000u, 0},
  };
  for (const auto& c : cases) {
    TShow s(400, 200);
    s.Load(Slide(ViewPort("", c.Children)));
    auto out = Draw(s);
    // The white square covers x from 100 up to 300 over the full height, so x = 200 lies inside it
    // and x = 20 lies outside, where the stencil is black and hides the content.
    EXPECT_EQ(c.Inside, Rgb(out.get(), 200, 100)) << c.Name;
    EXPECT_EQ(c.Outside, Rgb(out.get(), 20, 100)) << c.Name;
  }
  TShow s(400, 200);
  s.Load(Slide(ViewPort("", Stencil(WhiteSquare) + Content(RedSlide) + Stencil(""))));
  Draw(s);
  // Read after drawing: with two stencils the viewport must hold the last one, child 2, and the
  // content between them, child 1.
  EXPECT_EQ(Port(s)->GetChild(2), Port(s)->Stencil);
  EXPECT_EQ(Port(s)->GetChild(1), Port(s)->Content);
  // Hidden: nothing drawn, but the frame is committed all the same.
  TShow h(400, 200);
  h.Load(Slide(ViewPort("", Stencil(WhiteSquare) + Content(RedSlide))));
  // Draw is not used here because Hidden has to be set between the update and the render. That way
  // the update still sees a visible viewport and only the drawing is skipped.
  TOffscreen off(400, 200);
  h.Root->Update(0, false, true);
  Port(h)->Hidden = true;
  auto out = off.Render(h.Root.get());
  EXPECT_EQ(0u, Rgb(out.get(), 200, 100));
  EXPECT_FALSE(Port(h)->IsChanged());
}

TEST(ViewPorts, EmptyContentTakesTheShowsTexture) {
  RegisterKinds();
  for (const bool offered : {false, true}) {
    TShow s(400, 200);
    int32_t asked = 0;
    s.Host->ObjectCallback = [&](TRefObject* object, int32_t question, void* data) -> int32_t {
      // Returning 0 declines the question. The counter moves only when a picture is handed out, so
      // the first pass expects 0 and the second exactly 1, which also shows that loading and
      // drawing do not ask twice.
      if (question != oqMaskContentTexture || !offered) return 0;
      ++asked;
      EXPECT_NE(nullptr, dynamic_cast<TKivMaskContent*>(object));
      *static_cast<TImagePtr*>(data) = SolidPicture(16, 16, 0xFF00FF00u, u"pattern");
      return 1;
    };
    s.Load(Slide(ViewPort("", Stencil(WhiteSquare) + Content(""))));
    auto out = Draw(s);
    // The offered picture is solid 0xFF00FF00, which is 0x00FF00 once Rgb has dropped the alpha.
    EXPECT_EQ(offered ? 0x00FF00u : 0u, Rgb(out.get(), 200, 100)) << offered;
    EXPECT_EQ(0u, Rgb(out.get(), 20, 100)) << offered;  // masked out all the same
    EXPECT_EQ(offered ? 1 : 0, asked);
    EXPECT_EQ(offered, Port(s)->ContentTexture != nullptr);
  }
  // A content with children is not offered a texture.
  TShow s(400, 200);
  int32_t asked = 0;
  s.Host->ObjectCallback = [&](TRefObject*, int32_t question, void*) -> int32_t {
    // Here every question of this kind counts, answered or not; the comparison adds 0 or 1.
    asked += question == oqMaskContentTexture;
    return 0;
  };
  s.Load(Slide(ViewPort("", Stencil(WhiteSquare) + Content(RedSlide))));
  Draw(s);
  EXPECT_EQ(0, asked);
}

TEST(ViewPorts, StencilLoadsUnderSRGBAndRestoresTheShowsProfile) {
  RegisterKinds();
  // The returned factory is the one ProbeFactory passes the other kinds on to, so it must be
  // stored before the slide is loaded.
  SavedFactory = InstallSlideObjectFactory(&ProbeFactory);
  {
    TShow s(400, 200);
    s.Load(Slide(ViewPort("", Stencil(Object("P:Text", "")) + Content(Object("Q:Text", "")))));
    auto* inStencil = dynamic_cast<TProfileProbe*>(Port(s)->GetChild(0)->GetChild(0));
    auto* inContent = dynamic_cast<TProfileProbe*>(Port(s)->GetChild(1)->GetChild(0));
    ASSERT_NE(nullptr, inStencil);
    ASSERT_NE(nullptr, inContent);
    EXPECT_EQ(GetSRGBColorProfile(), inStencil->Seen);
    EXPECT_EQ(nullptr, inContent->Seen);  // the content keeps the show's colours
    EXPECT_EQ(nullptr, s.Host->DisplayProfile);
  }
  // Without this, later shows in the same process would get probes in place of their text objects.
  InstallSlideObjectFactory(SavedFactory);
  TShow s(400, 200);
  s.Load(Slide(ViewPort("", Stencil(WhiteSquare) + Content(RedSlide))));
  s.Root->Update(0, false, true);
  Draw(s);
  EXPECT_EQ(nullptr, s.Host->DisplayProfile);  // the show's own again
  // The stencil uses the very host of the show, not a copy, so a profile set for the stencil and
  // not put back would change the colours of the whole show.
  EXPECT_EQ(s.Host.get(), Port(s)->GetChild(0)->GetHost());
}
