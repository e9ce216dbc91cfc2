// The dialog form: the button row's arrangement and size, the dialog's
// layout of content and row, the two closing names, and buttons or rows
// freed under it.
#include "controls/tqFrameDialogForm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameFixtures.h"
#include "StyledFixtures.h"
#include "controls/tqControlStyles.h"
#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "core/io/zqFileStream.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"

namespace {

namespace fc = tqFrameControls;
using framefix::TClickCounter;
using framefix::TRecordingDevice;
using framefix::TStyledTop;

// The size the next button gets, whatever its caption.
TPoint gButtonSize{85, 24};

// A button whose size the test chooses, whatever its caption, so that the expected positions can
// be worked out by hand. It copies gButtonSize when it is made; a later change of the global
// affects only buttons made afterwards.
class TFixedButton : public TFrameButton {
 public:
  explicit TFixedButton(TDrawFrame* Frame) : TFrameButton(Frame), Size(gButtonSize) { SetSize(Size.X, Size.Y); }
  TPoint Size;
  void ConstrainSize(int32_t& W, int32_t& H) override {
    W = Size.X;
    H = Size.Y;
  }
};

// Takes the place of CreateButtonProc while a fixture is up. The caption can be ignored here
// because AddButton still sets it on the finished button.
TFrameButton* CreateFixedButton(TDrawFrame* Frame, const String&) { return new TFixedButton(Frame); }

std::vector<int32_t> Xs(TButtonsPanel* Row) {
  std::vector<int32_t> xs;
  for (TFrameButton* b : Row->Buttons) xs.push_back(b->GetPosition().X);
  return xs;
}

class DialogForm : public testing::Test {
 protected:
  void SetUp() override {
    // CreateButtonProc is global, so the previous value is kept for TearDown; otherwise later
    // tests would go on getting fixed-size buttons.
    SavedProc = std::exchange(CreateButtonProc, CreateFixedButton);
    gButtonSize = {85, 24};
    Device = MakeRef<TRecordingDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Top = new TStyledTop(Root->InsertFrame(0));
    SetDpi(96);
    Top->SetSize(400, 300);
  }
  void TearDown() override {
    TRefObject::Free(Top);
    TRefObject::Free(Root);
    CreateButtonProc = SavedProc;
  }
  // Builds a new style store and styles scaled for Dpi and gives them to Top, which must exist by
  // then. Call it before creating a row, so that the row measures itself at that resolution.
  void SetDpi(int32_t Dpi) {
    TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
    Store = MakeRef<TStylesStore>(stream.get(), u"lightcolors");
    Styles = MakeRef<TControlStyles>(Store.get(), Dpi, Dpi);
    Top->Styles = Styles.get();
  }
  decltype(CreateButtonProc) SavedProc = nullptr;
  TRefPtr<TStylesStore> Store;
  TRefPtr<TControlStyles> Styles;
  TRefPtr<TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  TStyledTop* Top = nullptr;
};

}  // namespace

// At 96 dpi the numbers come from a side inset of 10, a gap of 8, and 13 above and below. Two
// buttons 85 wide in a row of 400: the last starts at 400 - 10 - 85 = 305, the first at 305 - 8 -
// 85 = 212. The preferred width is 10 + 85 + 8 + 85 + 10 = 198, the height 13 + 24 + 13 = 50.
TEST_F(DialogForm, TheRowPutsTheFirstButtonLeftmostAndTheLastTheInsetFromTheRightEdge) {
  struct Case {
    int32_t Dpi;
    std::vector<TPoint> Sizes;  // of the buttons, in the order added
    int32_t RowWidth;
    std::vector<int32_t> X;
    std::vector<int32_t> Y;
    int32_t PreferredWidth, PreferredHeight;
  } cases[] = {
      {96, {{85, 24}, {85, 24}}, 400, {212, 305}, {13, 13}, 198, 50},
      {96, {{85, 24}}, 400, {305}, {13}, 105, 50},
      // A taller button sets the row's height; the others are centred in it.
      {96, {{60, 24}, {100, 30}, {85, 24}}, 500, {229, 297, 405}, {16, 13, 16}, 281, 56},
      // At 1.5: insets of 15 and 20 (19.5 to even), spacing 12.
      {144, {{128, 36}, {128, 36}}, 600, {317, 457}, {20, 20}, 298, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Dpi << " dpi, " << c.Sizes.size() << " buttons");
    SetDpi(c.Dpi);
    auto* row = new TButtonsPanel(Top->CreateChildFrame());
    for (size_t i = 0; i < c.Sizes.size(); ++i) {
      gButtonSize = c.Sizes[i];
      row->AddButton(u"B", u"b" + String(1, char16_t(u'0' + i)), nullptr);
    }
    // Asked before the row is sized. For the three buttons that is 10 + 60 + 8 + 100 + 8 + 85 + 10
    // = 281 wide and 13 + 30 + 13 = 56 high; the 24 high ones then sit at 13 + (30 - 24) / 2 = 16.
    EXPECT_EQ(row->GetWidth(), c.PreferredWidth);
    EXPECT_EQ(row->GetHeight(c.RowWidth), c.PreferredHeight);
    row->AutoSize(c.RowWidth);
    EXPECT_EQ(Xs(row), c.X);
    std::vector<int32_t> ys;
    for (TFrameButton* b : row->Buttons) ys.push_back(b->GetPosition().Y);
    EXPECT_EQ(ys, c.Y);
    TRefObject::Free(row);
  }
}

TEST_F(DialogForm, AddingAButtonNamesAndCaptionsItAndReportsTheChange) {
  auto* row = new TButtonsPanel(Top->CreateChildFrame());
  EXPECT_EQ(row->GetWidth(), 0);
  EXPECT_EQ(row->GetHeight(400), 0) << "an empty row takes no room";
  // Buttons are placed from the right edge, so the row needs its width before the first one is
  // added for the positions checked at the end.
  row->SetSize(400, 50);
  std::vector<int32_t> changes;
  row->OnChange = [&](TButtonsPanel* Sender) {
    EXPECT_EQ(Sender, row);
    // The count is read inside the callback, so 1 and then 2 prove that each button is already
    // listed when OnChange runs.
    changes.push_back(Sender->ButtonCount());
  };
  auto counter = MakeRef<framefix::TChangeCounter>();
  row->GetEvents()->AddHandler(fc::fcChanged, counter.get());
  TFrameButton* ok = row->AddButton(u"&OK", u"ok", nullptr);
  TFrameButton* cancel = row->AddButton(u"Cancel", u"cancel", nullptr);
  EXPECT_EQ(changes, (std::vector<int32_t>{1, 2})) << "the change is told once the button is in the list";
  EXPECT_EQ(counter->Changes, 2) << "and the inherited change event still fires";
  EXPECT_EQ(TFrameControl::GetName(ok), u"ok");
  EXPECT_EQ(TFrameControl::GetName(cancel), u"cancel");
  EXPECT_EQ(ok->GetCaptionControl()->Text, u"OK") << "through the button's mnemonic filter";
  EXPECT_EQ(ok->Parent, row);
  EXPECT_EQ(Xs(row), (std::vector<int32_t>{212, 305})) << "arranged at once";
  TRefObject::Free(row);
}

TEST_F(DialogForm, TheRowSitsAtTheBottomAtItsPreferredHeightAndTheContentFillsTheRest) {
  auto* dialog = new TFrameDialogForm(Top);
  ASSERT_NE(dialog->ClientPanel, nullptr) << "made with the dialog";
  EXPECT_EQ(dialog->ButtonsPanel, nullptr) << "no buttons, no row";
  EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 400, 300}));
  EXPECT_EQ(dialog->ClientPanel->Color, Styles->DlgFill);
  EXPECT_NE(Styles->DlgFill, 0u);

  // The first request creates the row. Its preferred height is 0 without buttons, so the content
  // panel gives up nothing yet.
  TButtonsPanel* row = dialog->GetButtonsPanel();
  EXPECT_EQ(row->GetBoundsRect(), (TRect{0, 300, 400, 300})) << "an empty row is flat";
  EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 400, 300}));

  row->AddButton(u"OK", kDialogOkName, nullptr);
  row->AddButton(u"Cancel", kDialogCancelName, nullptr);
  EXPECT_EQ(row->GetBoundsRect(), (TRect{0, 250, 400, 300}));
  EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 400, 250}));
  EXPECT_EQ(Xs(row), (std::vector<int32_t>{212, 305}));

  // The owner grows: the dialog follows it, the row keeps to the bottom
  // and the right.
  Top->SetSize(500, 400);
  // The row stays 50 high, so its top is 400 - 50 = 350. Both buttons move right by the 100 that
  // the width grew: 212 to 312 and 305 to 405.
  EXPECT_EQ(row->GetBoundsRect(), (TRect{0, 350, 500, 400}));
  EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 500, 350}));
  EXPECT_EQ(Xs(row), (std::vector<int32_t>{312, 405}));

  // A taller button added later makes the row taller and the content lower.
  gButtonSize = {70, 40};
  row->AddButton(u"Help", u"help", nullptr);
  // The new button needs 13 + 40 + 13 = 66, so the row starts at 400 - 66 = 334. From the right:
  // 500 - 10 - 70 = 420, 420 - 8 - 85 = 327, 327 - 8 - 85 = 234.
  EXPECT_EQ(row->GetBoundsRect(), (TRect{0, 334, 500, 400}));
  EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 500, 334}));
  EXPECT_EQ(Xs(row), (std::vector<int32_t>{234, 327, 420})) << "the newest button is the rightmost";
  TRefObject::Free(dialog);
}

// The size given is that of the content panel, not of the dialog. The row's height is added to it,
// so the same 300 x 200 makes the dialog 200 high without a row and 200 + 50 = 250 with one
// button.
TEST_F(DialogForm, SetClientSizeLeavesTheContentThatSizeAboveTheRow) {
  auto* dialog = new TFrameDialogForm(Top, false);
  dialog->SetClientSize(300, 200);
  EXPECT_EQ(dialog->Width, 300);
  EXPECT_EQ(dialog->Height, 200) << "no row";
  dialog->GetButtonsPanel()->AddButton(u"OK", kDialogOkName, nullptr);
  dialog->SetClientSize(300, 200);
  EXPECT_EQ(dialog->Height, 250);
  EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 300, 200}));
  TRefObject::Free(dialog);

  // Fitted to its owner, the dialog sizes the owner around it.
  dialog = new TFrameDialogForm(Top, true);
  dialog->SetMargins(5, 6, 7, 8);
  dialog->GetButtonsPanel()->AddButton(u"OK", kDialogOkName, nullptr);
  dialog->SetClientSize(300, 200);
  // The margins are added as well: 5 + 300 + 7 = 312 wide and 6 + 200 + 50 + 8 = 264 high.
  EXPECT_EQ(Top->Width, 312);
  EXPECT_EQ(Top->Height, 264);
  EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 300, 200}));
  TRefObject::Free(dialog);
}

// A button, the row or the content panel may be freed from outside. Each must then vanish from the
// list or pointer that named it, or the next layout would follow a dead pointer.
TEST_F(DialogForm, ButtonsFreedOrTheRowFreedLeaveNothingBehind) {
  auto* dialog = new TFrameDialogForm(Top);
  TButtonsPanel* row = dialog->GetButtonsPanel();
  TFrameButton* ok = row->AddButton(u"OK", kDialogOkName, nullptr);
  TFrameButton* cancel = row->AddButton(u"Cancel", kDialogCancelName, nullptr);
  TRefObject::Free(ok);
  ASSERT_EQ(row->Buttons, (std::vector<TFrameButton*>{cancel}));
  EXPECT_EQ(Xs(row), (std::vector<int32_t>{305}));
  TRefObject::Free(cancel);
  EXPECT_TRUE(row->Buttons.empty());
  EXPECT_EQ(dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 400, 300})) << "the emptied row takes no room";

  TRefObject::Free(row);
  EXPECT_EQ(dialog->ButtonsPanel, nullptr);
  TRefObject::Free(dialog->ClientPanel);
  EXPECT_EQ(dialog->ClientPanel, nullptr);
  // Resizes the dialog while it has neither row nor content panel, so its layout has to cope with
  // both pointers being null.
  Top->SetSize(200, 100);
  EXPECT_NE(dialog->GetButtonsPanel(), row) << "a new row on the next request";
  TRefObject::Free(dialog);

  // A row someone still holds outlives its dialog and no longer calls it.
  dialog = new TFrameDialogForm(Top);
  auto held = TRefPtr<TButtonsPanel>::Share(dialog->GetButtonsPanel());
  held->AddButton(u"OK", kDialogOkName, nullptr);
  TRefObject::Free(dialog);
  // No expectation follows: the two calls pass if they return. A callback still tied to the dialog
  // would reach into freed memory here.
  held->Changed(0);
  held->Buttons.front()->Click();
  held.reset();
}

// Clicks through the drawn form services on the headless window system:
// the two names close the window with their results.
class DialogFormOnWindow : public testing::Test {
 protected:
  void SetUp() override {
    SavedProc = std::exchange(CreateButtonProc, CreateFixedButton);
    gButtonSize = {85, 24};
    HostUseHeadless();
    InstallHostDrawSurfaceHook();
    testsupport::FreshApplication();
    InstallDrawFormServices();
    // The cast holds because InstallDrawFormServices has just put the factory for drawn services
    // in place. The bounds set next make the root, and the dialog that fills it, 400 x 300.
    Services = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(2, false)));
    Services->SetBoundsRect(TRect{100, 100, 500, 400});
    Dialog = new TFrameDialogForm(Services->Root());
  }
  void TearDown() override {
    // The window goes first, while the surface hook and the display are still there. Dialog is not
    // freed separately.
    Services.reset();
    FormServicesFactory() = nullptr;
    FreeThemeControlStyles();
    UninstallHostDrawSurfaceHook();
    HostCloseDisplay();
    testsupport::FreshApplication();
    CreateButtonProc = SavedProc;
  }
  decltype(CreateButtonProc) SavedProc = nullptr;
  TRefPtr<TDrawFormServices> Services;
  TFrameDialogForm* Dialog = nullptr;
};

TEST_F(DialogFormOnWindow, OnlyTheTwoNamesCloseAndEveryButtonRunsItsOwnHandler) {
  struct Case {
    String Name;
    bool Closes;
    int32_t Result;
  } cases[] = {
      {kDialogOkName, true, kDialogConfirmed},
      {kDialogCancelName, true, kDialogCancelled},
      {u"{bce04bdd-5bd4-4f17-84a8-57933faf6c5a}", false, 0},  // the names are matched exactly
      {u"apply", false, 0},
      {String(), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name.begin(), c.Name.end()));
    Services->Show();
    ASSERT_TRUE(Services->IsVisible());
    // A marker value: a button that does not close the window must leave it unchanged.
    Services->ModalResult = 7;
    auto clicks = MakeRef<TClickCounter>();
    TFrameButton* b = Dialog->GetButtonsPanel()->AddButton(u"B", c.Name, clicks.get());
    b->Click();
    EXPECT_EQ(clicks->Clicks, 1);
    EXPECT_EQ(Services->IsVisible(), !c.Closes);
    EXPECT_EQ(Services->ModalResult, c.Closes ? c.Result : 7);
    TRefObject::Free(b);
  }
}

TEST_F(DialogFormOnWindow, AModalRunEndsWithTheResultOfTheButtonPressed) {
  TButtonsPanel* row = Dialog->GetButtonsPanel();
  TFrameButton* ok = row->AddButton(u"OK", kDialogOkName, nullptr);
  TFrameButton* cancel = row->AddButton(u"Cancel", kDialogCancelName, nullptr);
  EXPECT_EQ(Xs(row), (std::vector<int32_t>{212, 305}));
  for (auto [button, result] : {std::pair{ok, kDialogConfirmed}, std::pair{cancel, kDialogCancelled}}) {
    // ShowModal does not return until the window is closed, so the press has to come from inside
    // the run. This handler clicks its button when the form becomes visible.
    struct TOnShow : TEventHandler {
      TFrameButton* Press = nullptr;
      void HandleEvent(TRefObject* S, uint32_t, int64_t) override {
        // Press is cleared before the click, because the click closes the form and so changes its
        // visibility again; a handler without a button does nothing.
        if (static_cast<TTqForm*>(S)->Visible && Press) std::exchange(Press, nullptr)->Click();
      }
    };
    auto onShow = MakeRef<TOnShow>();
    onShow->Press = button;
    Services->Form->Events->AddHandler(fcVisibility + 1u, onShow.get());
    Services->ModalResult = 7;
    EXPECT_EQ(Services->ShowModal(nullptr), result);
    EXPECT_FALSE(Services->IsVisible());
  }
}

TEST_F(DialogFormOnWindow, SetClientSizeSizesTheWindowAroundContentAndRow) {
  Dialog->GetButtonsPanel()->AddButton(u"OK", kDialogOkName, nullptr);
  Dialog->SetClientSize(320, 180);
  EXPECT_EQ(Dialog->ClientPanel->Width, 320);
  EXPECT_EQ(Dialog->ClientPanel->Height, 180);
  // 180 of content plus 50 for the row. The window's root takes the same height, as the dialog
  // fills it.
  EXPECT_EQ(Dialog->Height, 230);
  EXPECT_EQ(Services->Root()->Height, 230);
}

TEST_F(DialogFormOnWindow, AButtonAddedAfterShowingMakesRoomForTheRow) {
  Services->Show();
  Services->ProcessUpdates();
  ASSERT_EQ(Dialog->Height, 300) << "the whole window";
  EXPECT_EQ(Dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 400, 300}));
  EXPECT_EQ(Dialog->ButtonsPanel, nullptr);
  TFrameButton* ok = Dialog->GetButtonsPanel()->AddButton(u"OK", kDialogOkName, nullptr);
  Services->ProcessUpdates();
  // The window was laid out without a row before, so the 50 for it now comes out of the content
  // panel's 300.
  EXPECT_EQ(Dialog->ButtonsPanel->GetBoundsRect(), (TRect{0, 250, 400, 300}));
  EXPECT_EQ(Dialog->ClientPanel->GetBoundsRect(), (TRect{0, 0, 400, 250}));
  EXPECT_EQ(ok->GetPosition(), (TPoint{305, 13}));
}
