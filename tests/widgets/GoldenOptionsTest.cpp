// An options panel drawn in the light and the dark theme, headless and on a
// private X server, against the same golden pictures (tolerance 2 per
// channel): a group panel with an information icon, an options list with a
// group header, two radio buttons of one group, a combo edit and a slider
// edit in two columns, and a wrapped paragraph.
#include <gtest/gtest.h>

#include <string>

#include "controls/tqStyledRadioButton.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/XvfbServer.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/TFrameGroupPanel.h"
#include "widgets/TPopupHintHelper.h"
#include "widgets/tqFrameComboBox.h"
#include "widgets/tqFrameMemo.h"
#include "widgets/tqFrameOptionsList.h"
#include "widgets/tqFrameSliderCombobox.h"

namespace {

// Fills an options list through small factory functions, draws it under a group panel and compares
// the picture with a stored one per theme. The fixture opens the display named by the parameter
// set, then the body enters the toolkit scope and DrawOptions builds, arranges and reads the form.
// Each factory wraps its control in a property made on the frame it is handed, so the list decides
// where that control lives. The server run and the headless run share the picture of their theme.
struct TCase {
  bool Dark;
  bool FromServer;
};

TOptionsProp* RadioProp(TDrawFrame* Frame) {
  auto* p = new TOptionsProp(Frame);
  TFrameRadioButton* radio = CreateStyledRadioButton(p->CreateChildFrame(), u"Radio");
  // The radio button brings its own caption control, which is passed along so that the text given
  // to AddProp has a place to go; the other factories pass null and are added without a text.
  p->SetControls(radio, radio->GetCaptionControl());
  return p;
}
TOptionsProp* ComboProp(TDrawFrame* Frame) {
  auto* p = new TOptionsProp(Frame);
  TFrameEdit* edit = CreateEdit(p->CreateChildFrame());
  edit->SetSize(120, 24);
  TComboHelper* combo = AttachComboEdit(nullptr, edit, true);
  combo->AddItems({u"Low", u"Medium", u"High"});
  // The text is one of the items added just before, so the edit shows a real choice of its list.
  edit->SetText(u"Medium");
  p->SetControls(edit, nullptr);
  return p;
}
TOptionsProp* SliderProp(TDrawFrame* Frame) {
  auto* p = new TOptionsProp(Frame);
  TFrameEdit* edit = CreateEdit(p->CreateChildFrame());
  edit->SetSize(120, 24);
  AttachSliderEdit(nullptr, edit);
  edit->SetText(u"42");
  p->SetControls(edit, nullptr);
  return p;
}
TOptionsProp* ParagraphProp(TDrawFrame* Frame) {
  auto* p = new TOptionsProp(Frame);
  TFrameMultiline* text = CreateFrameMultiline(p->CreateChildFrame());
  text->SetWordWrap(true);
  text->SetText(u"A longer remark that wraps onto a second row within its column.");
  p->SetControls(text, nullptr);
  return p;
}

testsupport::TPicture DrawOptions(bool FromServer) {
  auto s = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
  // This gives a form 340 wide and 260 high. The options host below starts at 32 and fills the
  // rest, 340 by 228.
  s->SetBoundsRect(TRect{40, 40, 380, 300});
  s->Show();
  TRootControl* root = s->Root();
  TFramePanel* back = CreateFramePanel(root->CreateChildFrame(), u"back");
  back->SetBoundsRect(TRect{0, 0, root->Width, root->Height});
  back->SetColor(root->GetStyles()->DefFill);

  TFrameGroupPanel* group = CreateGroupPanel(back->CreateChildFrame());
  group->SetBoundsRect(TRect{0, 4, 300, 28});
  group->SetCaption(u"Encoding");
  auto* info = new TFrameControl(back->CreateChildFrame());
  info->SetBoundsRect(TRect{304, 4, 328, 28});
  // The hint line itself is not in the picture, as no mouse rests on the icon; only the icon is
  // drawn.
  AttachPopupHint(info)->GetLines()->Add(u"Hint");

  auto* host = new TFrameControl(back->CreateChildFrame());
  host->SetBoundsRect(TRect{0, 32, 340, 260});
  TFrameOptionsList* list = CreateOptionsList(host);
  // Line format 1 gets the columns and is used by the lines made with AddLine(1). The group header
  // and the paragraph use format 0 and stay out of these columns.
  TOptionsLineFormat* two = list->GetLineFormat(1);
  const int32_t columns[] = {12, 160};
  two->AddColumns(columns, 1, 2);
  // The ampersand is doubled because a single one marks the access key, as in "&Fast" below.
  list->AddGroup(u"Quality && size", 0);
  TOptionsLine* radios = list->AddLine(1);
  radios->AddProp(RadioProp, u"&Fast");
  radios->AddProp(RadioProp, u"&Best");
  // The cast is not checked at run time. It holds because both properties of this line come from
  // RadioProp; a line that mixes factories would need another way to reach the button.
  static_cast<TFrameRadioButton*>(radios->GetPropControl(1))->SetChecked(true);
  TOptionsLine* edits = list->AddLine(1);
  edits->AddProp(ComboProp);
  edits->AddProp(SliderProp);
  list->AddLine(0)->AddProp(ParagraphProp);
  // Called after the last line is added, so that the arrangement takes in the whole list before
  // the form is read.
  list->ArrangeLines(0);

  testsupport::TPicture picture = goldenwin::ReadForm(s->Form, FromServer);
  TRefObject::Free(back);
  return picture;
}

class GoldenOptions : public testing::TestWithParam<TCase> {
 protected:
  // Leaving SetUp by a skip or a failed assertion also keeps the test body from running.
  void SetUp() override {
    if (GetParam().FromServer) {
      std::string error;
      if (!Server.Start(640, 480, 24, error)) GTEST_SKIP() << "no X server for this test: " << error;
      ASSERT_TRUE(HostOpenX11Display(Server.Display()));
    } else {
      HostUseHeadless();
    }
  }
  testsupport::XvfbServer Server;
};

}  // namespace

TEST_P(GoldenOptions, OptionsPanel) {
  widgetfix::TToolkitScope scope(GetParam().Dark);
  const testsupport::TPicture picture = DrawOptions(GetParam().FromServer);
  // 380 - 40 from the form's bounds; a form of another width stops the test before the pictures
  // are compared.
  ASSERT_EQ(340, picture.Width);
  EXPECT_MATCHES_GOLDEN(std::string("OptionsPanel") + (GetParam().Dark ? "Dark" : "Light"), picture, 2);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndServers, GoldenOptions,
                         testing::Values(TCase{false, false}, TCase{true, false}, TCase{false, true},
                                         TCase{true, true}),
                         [](const testing::TestParamInfo<TCase>& i) {
                           return std::string(i.param.Dark ? "Dark" : "Light") +
                                  (i.param.FromServer ? "Xvfb" : "Headless");
                         });
