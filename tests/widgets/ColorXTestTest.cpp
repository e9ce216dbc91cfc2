// The colour picker page and the number column tried as a user would, on a
// private X server with real X input through XTest: dragging the caret and
// the marker changes the colour the column shows, and typing into the hex
// field changes the colour and the page follows. The window is read back
// and compared with golden pictures in both themes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "platform/win32/winApplication.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/tqFrameColorControls.h"
#include "widgets/tqFrameColorPage.h"
#include "widgets/tqFrameColorPanelEdits.h"

// Last: Xlib's macros would clash with the headers above.
#include "tests/widgets/XTestInput.h"

namespace fc = tqFrameControls;
using namespace xtestinput;

namespace {

using xinput::PumpUntil;

// What the colour dialog does between the page and the column.
class TLink : public TEventHandler {
 public:
  TFrameColorPage* Page = nullptr;
  TFrameColorPanel_Edits* Edits = nullptr;
  bool FromPage = false;  // no echo back to the page
  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t) override {
    if (EventId != fc::fcChanged) return;
    if (Sender == Page) {
      double h, s, b;
      FromPage = true;
      if (Page->ColorAtCaret(h, s, b)) Edits->SetHSB(h, s, b);
      FromPage = false;
    } else if (Sender == Edits && !FromPage) {
      TFColor c;
      Edits->GetColor(c);
      Page->SetColor(c);
    }
  }
};

class ColorXTest : public testing::TestWithParam<bool> {};

}  // namespace

TEST_P(ColorXTest, DragTheCaretAndTheMarkerAndTypeAHexColour) {
  const bool dark = GetParam();
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(640, 480, 24, error)) GTEST_SKIP() << "no X server for this test: " << error;
  Display* d = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(nullptr, d);
  int event = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &errorBase, &major, &minor)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the X server has no XTest";
  }
  ASSERT_TRUE(HostOpenX11Display(server.Display()));
  {
    widgetfix::TToolkitScope scope(dark);
    auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    s->SetBoundsRect(TRect{40, 40, 560, 300});
    s->SetCaption(u"ColorProbe");
    s->Show();
    TRootControl* root = s->Root();
    TFramePanel* back = CreateFramePanel(root->CreateChildFrame(), u"back");
    back->SetBoundsRect(TRect{0, 0, root->Width, root->Height});
    back->SetColor(root->GetStyles()->DefFill);
    auto* page = new TFrameColorPage(back->CreateChildFrame(), 1, 4);
    page->SetBoundsRect(TRect{0, 0, 300, 200});
    page->InitColor(MakeFColor(255, 0, 0));
    auto* edits = new TFrameColorPanel_Edits(back->CreateChildFrame());
    edits->SetBoundsRect(TRect{300, 0, 520, 260});
    edits->SetColor(MakeFColor(255, 0, 0));
    auto link = MakeRef<TLink>();
    link->Page = page;
    link->Edits = edits;
    page->GetEvents()->AddHandler(fc::fcChanged, link.get());
    edits->GetEvents()->AddHandler(fc::fcChanged, link.get());
    for (int i = 0; i < 10; ++i) HostProcessMessages(20);

    // The caret: pressed in the field and dragged; the column follows.
    const TPoint field = page->Field->ClientToScreen(0, 0);
    Move(d, TPoint{field.X + 60, field.Y + 40});
    Button(d, true);
    Move(d, TPoint{field.X + 88, field.Y + 44});
    Button(d, false);
    // Within a pixel: the server's pointer and the window's origin may
    // round apart.
    EXPECT_TRUE(PumpUntil([&] { return std::abs(page->Caret->PointX - 88) <= 1 && std::abs(page->Caret->PointY - 44) <= 1; }))
        << page->Caret->PointX << "," << page->Caret->PointY;

    // The marker: dragged to a third of the strip's height from the top.
    const TPoint strip = page->Strip->ClientToScreen(0, 0);
    const int32_t h = page->Strip->Height;
    Move(d, TPoint{strip.X + 10, strip.Y + h / 2});
    Button(d, true);
    Move(d, TPoint{strip.X + 10, strip.Y + h / 4});
    Button(d, false);
    EXPECT_TRUE(PumpUntil([&] { return std::fabs(page->Marker->Position - 0.25) <= 2.0 / h; }))
        << page->Marker->Position;
    // The column computes the colour from its rows' percentages: a channel
    // may land one step apart.
    TFColor shown;
    edits->GetColor(shown);
    const TFColorA atCaret = page->ColorAtCaretRGB();
    EXPECT_NEAR(shown.R, RedOf(atCaret), 1);
    EXPECT_NEAR(shown.G, GreenOf(atCaret), 1);
    EXPECT_NEAR(shown.B, BlueOf(atCaret), 1);
    EXPECT_GT(shown.B, shown.R);  // the marker went from red towards blue

    // The hex field: all of it replaced by typing, then left with Tab.
    const TPoint hex = edits->HexEdit->ClientToScreen(edits->HexEdit->Width / 2, edits->HexEdit->Height / 2);
    Move(d, hex);
    Button(d, true);
    Button(d, false);
    EXPECT_TRUE(PumpUntil([&] { return edits->HexEdit->Focused || edits->HexEdit->Editor->Focused; }));
    Key(d, XK_a, true);
    for (KeySym k : {XK_0, XK_0, XK_8, XK_0, XK_f, XK_f}) Key(d, k);
    EXPECT_TRUE(PumpUntil([&] {
      TFColor c;
      edits->GetColor(c);
      return c == MakeFColor(0, 0x80, 0xFF);
    }));
    Key(d, XK_Tab);
    EXPECT_TRUE(PumpUntil([&] { return edits->HexEdit->GetText() == u"0080ff" || edits->HexEdit->GetText() == u"0080FF"; }));
    // The page shows the typed colour: hue 210 on the strip, the caret at
    // full saturation and brightness.
    EXPECT_EQ(page->Caret->PointX, page->Field->Width - 1);
    EXPECT_EQ(page->Caret->PointY, 0);

    // No blinking text caret in the picture: the focus goes elsewhere, which
    // also leaves the hex field.
    back->SetFocus();
    EXPECT_TRUE(PumpUntil([&] { return !edits->HexEdit->Focused && !edits->HexEdit->Editor->Focused; }));
    // Kept as typed or written anew by a row that lost the focus: the same
    // six digits either way.
    const String hexText = edits->HexEdit->GetText();
    EXPECT_TRUE(hexText == u"0080ff" || hexText == u"0080FF");
    const testsupport::TPicture form = goldenwin::ReadForm(s->Form, true);
    // The page only: which of the column's edits looks focused or hot after
    // the keys depends on timing; its pictures are checked elsewhere.
    testsupport::TPicture picture;
    picture.Width = std::min(form.Width, 300);
    picture.Height = std::min(form.Height, 200);
    for (int32_t y = 0; y < picture.Height; ++y)
      for (int32_t x = 0; x < picture.Width; ++x)
        picture.Pixels.push_back(form.Pixels[static_cast<size_t>(y) * form.Width + x]);
    EXPECT_MATCHES_GOLDEN(std::string("ColorXTest") + (dark ? "Dark" : "Light"), picture, 2);
    TRefObject::Free(back);
  }
  HostCloseDisplay();
  XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(Themes, ColorXTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Dark" : "Light"; });
