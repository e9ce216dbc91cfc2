#include <gtest/gtest.h>

#include "slides/objects/tqKivSlide.h"
#include "slides/objects/tqKivSlideHost.h"
#include "tests/render3d/DrawFxFixture.h"

namespace {

// A child that records the view it was drawn with and commits nothing.
class TProbe : public TKivObject {
 public:
  using TKivObject::TKivObject;
  int Draws = 0;
  T3DViewParams Seen;
  void Draw(T3DDrawer* d) override {
    ++Draws;
    Seen = d->View;
  }
};

class TNoAccessor : public TFileAccessor {
 public:
  TImagePtr GetImage(const String&) override { return nullptr; }
  bool ReadSourceFile(const String&, std::string&) override { return false; }
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc) override { return nullptr; }
};

class DialogSlide : public drawfx::FxDrawer {
 protected:
  TRefPtr<TKivSlideHost> Host = MakeRef<TKivSlideHost>(
      MakeRef<TNoAccessor>(), true, u"",
      [] {
        return TSize{320, 240};
      },
      nullptr, nullptr, nullptr);

  template <class TSlide>
  TRefPtr<TSlide> MakeSlide() {
    auto s = MakeRef<TSlide>(Host.get(), 0, nullptr);
    s->Size = TFloatPoint{320, 240};
    s->Background.Kind = bkSolid;
    s->Background.Color1 = s->Background.DisplayColor1 = TFColor{0, 0, 255};  // red
    s->Background.Color2 = s->Background.DisplayColor2 = TFColor{0, 0, 255};
    return s;
  }
};

TEST_F(DialogSlide, ChildrenAreDrawnWithTheCurrentViewWithoutBackground) {
  auto dialog = MakeSlide<TKivDialog>();
  auto probe = TKivObject::Create<TProbe>(dialog.get(), nullptr);
  auto grandchild = TKivObject::Create<TProbe>(probe.get(), nullptr);
  dialog->UpdateTransform(true);
  dialog->Changed = probe->Changed = grandchild->Changed = true;
  T3DViewParams view = ScreenView();
  view.ViewSize = TFloatPoint{640, 480};
  view.Center = TFloatPoint{5, 7};
  auto frame = Frame([&](T3DDrawer* d) { d->Draw(dialog.get(), view); }, 0xFF000000u);
  EXPECT_EQ(1, probe->Draws);
  EXPECT_FLOAT_EQ(640, probe->Seen.ViewSize.X);
  EXPECT_FLOAT_EQ(7, probe->Seen.Center.Y);
  // No background: the frame stays as it was cleared, where an ordinary
  // slide paints its background.
  EXPECT_EQ(0u, frame->Row32(120)[160] & 0xFFFFFF);
  auto plain = MakeSlide<TKivSlide>();
  plain->UpdateTransform(true);
  auto painted = Frame([&](T3DDrawer* d) { d->Draw(plain.get(), ScreenView()); }, 0xFF000000u);
  EXPECT_EQ(0xFF0000u, painted->Row32(120)[160] & 0xFFFFFF);
  // The dialog's own state is committed, its children's are theirs to
  // commit (the probe commits nothing).
  EXPECT_FALSE(dialog->Changed);
  EXPECT_TRUE(probe->Changed);
  EXPECT_TRUE(grandchild->Changed);
  EXPECT_EQ(0, grandchild->Draws);
}

TEST_F(DialogSlide, ValueQueryAnswersTheDialogsOwnField) {
  auto dialog = MakeSlide<TKivDialog>();
  auto plain = MakeSlide<TKivSlide>();
  auto inDialog = TKivObject::Create<TProbe>(dialog.get(), nullptr);
  auto inSlide = TKivObject::Create<TProbe>(plain.get(), nullptr);
  EXPECT_EQ(0, dialog->GetSlideOpacity());  // as the builder leaves it
  const float values[] = {0, 37.5f, 100};
  for (const float v : values) {
    dialog->DialogOpacity = v;
    EXPECT_FLOAT_EQ(v, dialog->GetSlideOpacity());
    EXPECT_FLOAT_EQ(v, inDialog->GetOpacity());  // objects take it as their slide's opacity
  }
  EXPECT_FLOAT_EQ(100, plain->GetSlideOpacity());
  EXPECT_FLOAT_EQ(100, inSlide->GetOpacity());
}

}  // namespace
