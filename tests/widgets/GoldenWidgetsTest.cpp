// The list box, the small progress indicator, a hyperlink caption and the
// message box drawn in the light and the dark theme, headless and on a
// private X server, against the same golden pictures (tolerance 2 per
// channel). The text is drawn from one pinned font file, so the pictures do
// not depend on the machine's fonts.
#include <gtest/gtest.h>

#include <string>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "platform/win32/winIconUtils.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/widgets/ToolkitScope.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"
#include "widgets/tqFrameCaptionUtils.h"
#include "widgets/tqFrameListBox.h"
#include "widgets/tqFrameMessageBox.h"
#include "widgets/tqFrameSmallProgress.h"

namespace {

// Draws two scenes, a form with a list, a progress bar and a link, and a complete message box, and
// compares each with a stored picture per theme. The fixture picks the display first, then the
// body enters the toolkit scope for the theme and calls the drawing function. Both functions read
// the picture before they free the controls, and free the controls before the form services are
// released on return. The server is a member of the fixture, so it is still running while they do
// so.
struct TCase {
  bool Dark;
  bool FromServer;
};

testsupport::TPicture DrawListScene(bool FromServer) {
  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  s->SetBoundsRect(TRect{40, 40, 340, 200});
  s->Show();
  TRootControl* root = s->Root();
  TFramePanel* back = CreateFramePanel(root->CreateChildFrame(), u"back");
  back->SetBoundsRect(TRect{0, 0, root->Width, root->Height});
  back->SetColor(root->GetStyles()->DefFill);
  TFrameListBox* box = CreateFrameListBox(back->CreateChildFrame(), u"box");
  box->SetBoundsRect(TRect{8, 8, 168, 152});
  TFrameList* list = box->List;
  list->MultiSelect = true;
  // The updates are bracketed while the rows are added and one is disabled; focus, selection and
  // mark are set after the bracket is closed, on the finished list.
  list->BeginUpdate();
  for (int i = 1; i <= 12; ++i) {
    const std::string t = "Item " + std::to_string(i);
    // Copies each char into one code unit, which is right only because the text is plain ASCII.
    list->AddItem(String(t.begin(), t.end()));
    // The current count serves as the index, so the divider is appended: with four items in the
    // list it comes after "Item 4" and before "Item 5".
    if (i == 4) list->InsertDivider(list->GetCount(), -1);
  }
  list->GetItem(7)->SetEnabled(false);
  list->EndUpdate();
  list->SetFocus();
  list->SetSelectedItem(list->GetItem(1));
  list->GetItem(2)->SetMarked(true);
  TFrameSmallProgress* progress = CreateSmallProgress(back->CreateChildFrame());
  progress->SetBoundsRect(TRect{178, 10, 292, 26});
  progress->SetPercent(42.46f);
  TFrameCaption* link = CreateFrameCaption(back->CreateChildFrame(), u"link");
  link->SetBoundsRect(TRect{178, 40, 292, 60});
  link->SetText(u"Open the folder");
  // Without this the link colour would need a hovering mouse, and the scene has none.
  AttachHyperlinkHelper(link)->SetShowAsLink(true);
  testsupport::TPicture picture = goldenwin::ReadForm(s->Form, FromServer);
  TRefObject::Free(back);
  return picture;
}

testsupport::TPicture DrawMessageBox(bool FromServer) {
  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(3, true)));
  TIconImage icon;
  // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
  // that returns a picture. After a failure the scene is still drawn.
  EXPECT_TRUE(LoadMessageIcon(icon, siInformation));
  TFrameMessageBox* box = BuildMessageBox(s.get(), u"The file could not be opened.\rTry again?", u"Reeltune",
                                          {u"&Retry", u"Cancel"}, icon, 0, 1);
  // This reference is dropped as soon as the box is built and before it is drawn, so the box must
  // not depend on the caller keeping the image.
  TRefObject::Free(icon.Image);
  // Only the position is set here; the size is left as the builder made it.
  s->SetPosition(60, 60);
  s->Show();
  testsupport::TPicture picture = goldenwin::ReadForm(s->Form, FromServer);
  TRefObject::Free(box);
  return picture;
}

// The display is not part of the name: "ListSceneDark" serves both the headless and the server
// run.
std::string Name(const char* Scene, const TCase& C) { return std::string(Scene) + (C.Dark ? "Dark" : "Light"); }

class GoldenWidgets : public testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    if (GetParam().FromServer) {
      // The macro may skip, which ends SetUp and leaves the test body unrun.
      XVFB_OR_SKIP(Server, 640, 480);
    } else {
      HostUseHeadless();
    }
  }
  testsupport::XvfbServer Server;
};

}  // namespace

TEST_P(GoldenWidgets, ListBoxProgressAndLink) {
  widgetfix::TToolkitScope scope(GetParam().Dark);
  const testsupport::TPicture picture = DrawListScene(GetParam().FromServer);
  ASSERT_EQ(300, picture.Width);
  EXPECT_MATCHES_GOLDEN(Name("ListScene", GetParam()), picture, 2);
}

TEST_P(GoldenWidgets, MessageBox) {
  widgetfix::TToolkitScope scope(GetParam().Dark);
  const testsupport::TPicture picture = DrawMessageBox(GetParam().FromServer);
  // The box has no width fixed by this test, so only an empty picture is ruled out before the
  // comparison.
  ASSERT_GT(picture.Width, 0);
  EXPECT_MATCHES_GOLDEN(Name("MessageBox", GetParam()), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndServers, GoldenWidgets,
                         testing::Values(TCase{false, false}, TCase{true, false}, TCase{false, true},
                                         TCase{true, true}),
                         [](const testing::TestParamInfo<TCase>& i) {
                           return std::string(i.param.Dark ? "Dark" : "Light") +
                                  (i.param.FromServer ? "Xvfb" : "Headless");
                         });
