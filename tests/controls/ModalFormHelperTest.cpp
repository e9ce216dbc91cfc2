// The modal form helper: where OK and Cancel sit, the scaled gap, results
// from clicks and from Escape, and the captions' keys.
#include "controls/tqFrameModalPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FrameFixtures.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "core/io/zqFileStream.h"

namespace {

namespace fc = tqFrameControls;
using framefix::TRecordingDevice;

// An 85 x 24 button whatever its caption, as the styled buttons are at
// scale 1 with a short caption.
class TFixedButton : public TFrameButton {
 public:
  using TFrameButton::TFrameButton;
  // Overwrites whatever size is asked for, so the expected positions can be worked out from 85 and
  // 24 alone.
  void ConstrainSize(int32_t& W, int32_t& H) override {
    W = 85;
    H = 24;
  }
};

TFrameButton* CreateFixedButton(TDrawFrame* Frame, const String&) {
  auto* b = new TFixedButton(Frame);
  b->SetSize(85, 24);
  return b;
}

class TStyledTop : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  TRefPtr<TControlStyles> Styles;
  // Null until SetScale is called; the helper then uses its unscaled gap of 10.
  TControlStyles* GetStyles() override { return Styles.get(); }
};

// Takes every key down; the form's other controls do not.
class TEscapeEater : public TFrameControl {
 public:
  using TFrameControl::TFrameControl;
  void KeyEvent(TKeyboardData& Key) override { Key.Handled = true; }
};

class ModalFormHelper : public testing::Test {
 protected:
  void SetUp() override {
    // The button maker is a global, so it is saved here and put back in TearDown; otherwise later
    // tests in the process would get fixed buttons too.
    SavedProc = CreateButtonProc;
    CreateButtonProc = CreateFixedButton;
    Device = MakeRef<TRecordingDevice>();
    Root = TDrawFrame::CreateRoot(Device.get());
    Top = new TStyledTop(Root->InsertFrame(0));
    Top->SetSize(400, 300);
    Panel = new TFrameControl(Top->CreateChildFrame());
    Panel->SetSize(300, 40);
  }
  void TearDown() override {
    Helper.reset();
    TRefObject::Free(Top);
    TRefObject::Free(Root);
    CreateButtonProc = SavedProc;
  }
  // Call this before Make: the helper places its buttons when it is made, using the styles it
  // finds at that moment.
  void SetScale(int32_t Dpi) {
    TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamByName(kBuiltInStylesName));
    auto store = MakeRef<TStylesStore>(stream.get(), u"lightcolors");
    Top->Styles = MakeRef<TControlStyles>(store.get(), Dpi, Dpi);
  }
  // The buttons become children of the panel and outlive the helper, so tests that call Make
  // repeatedly free them first.
  void Make(uint32_t Buttons) {
    Helper = MakeRef<TModalFormHelper>(Panel, Buttons);
    Helper->OnResult = [this](TModalFormHelper* Sender, int32_t R) {
      EXPECT_EQ(Sender, Helper.get());
      Results.push_back(R);
    };
  }
  // The key is sent to the form and not to the panel. Kind 1 is a key going down; the result tells
  // whether anything handled it.
  bool PressEscape() {
    auto key = MakeRef<TKeyboardData>();
    key->Key = kEscapeKey;
    key->Kind = 1;
    Top->DispatchKey(*key);
    return key->Handled;
  }
  decltype(CreateButtonProc) SavedProc = nullptr;
  TRefPtr<TRecordingDevice> Device;
  TDrawFrame* Root = nullptr;
  TStyledTop* Top = nullptr;
  TFrameControl* Panel = nullptr;
  TRefPtr<TModalFormHelper> Helper;
  std::vector<int32_t> Results;
};

}  // namespace

TEST_F(ModalFormHelper, PlacesCancelOutermostWithOkBeside) {
  // Right-aligned in 300 x 40, Cancel is at 300 - 10 - 85 = 205, OK at 205 - 10 - 85 = 110, and
  // both at (40 - 24) / 2 = 8 down. Left-aligned, Cancel is at 10 and OK at 10 + 85 + 10 = 105. A
  // lone OK takes the outermost place. Height 27 leaves 3, halved and truncated to 1.
  struct Case {
    uint32_t Buttons;
    bool RightAligned;
    TPoint PanelSize;
    TPoint Ok, Cancel;  // (-1, -1): no such button
  } cases[] = {
      {mbOk | mbCancel, true, {300, 40}, {110, 8}, {205, 8}},
      {mbOk | mbCancel, false, {300, 40}, {105, 8}, {10, 8}},
      {mbOk, true, {300, 40}, {205, 8}, {-1, -1}},
      {mbCancel, false, {300, 40}, {-1, -1}, {10, 8}},
      // A panel lower than the buttons puts them at its top.
      {mbOk | mbCancel, true, {300, 20}, {110, 0}, {205, 0}},
      {mbOk | mbCancel, true, {300, 24}, {110, 0}, {205, 0}},
      {mbOk | mbCancel, true, {300, 27}, {110, 1}, {205, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Buttons << (c.RightAligned ? " right " : " left ") << c.PanelSize.Y);
    Panel->SetSize(c.PanelSize.X, c.PanelSize.Y);
    Make(c.Buttons);
    Helper->RightAligned = c.RightAligned;
    // Make has already placed the buttons with the default alignment, so they must be arranged
    // again after RightAligned is set.
    Helper->Arrange();
    auto at = [](TFrameButton* b) { return b ? b->GetPosition() : TPoint{-1, -1}; };
    EXPECT_EQ(at(Helper->OkButton), c.Ok);
    EXPECT_EQ(at(Helper->CancelButton), c.Cancel);
    for (TFrameButton* b : {Helper->OkButton, Helper->CancelButton}) {
      if (b) {
        EXPECT_EQ(b->Parent, Panel);
      }
    }
    // Freeing a button must also clear the helper's pointer to it, which the next checks confirm.
    TRefObject::Free(Helper->OkButton);
    TRefObject::Free(Helper->CancelButton);
    EXPECT_EQ(Helper->OkButton, nullptr);
    EXPECT_EQ(Helper->CancelButton, nullptr);
    Helper.reset();
  }
}

TEST_F(ModalFormHelper, GapFollowsTheScaleTruncated) {
  // The gap is 10 * Dpi / 96 without rounding up: 120 gives 12.5 and so 12, and 168 gives 17.5 and
  // so 17.
  struct Case {
    int32_t Dpi;
    int32_t Gap;
  } cases[] = {{96, 10}, {120, 12}, {144, 15}, {168, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dpi);
    SetScale(c.Dpi);
    Make(mbOk | mbCancel);
    EXPECT_EQ(Helper->Gap(), c.Gap);
    EXPECT_EQ(Helper->CancelButton->GetPosition().X, 300 - c.Gap - 85);
    // Two gaps and two buttons in from the right edge: at 120 dpi, 300 - 24 - 170 = 106.
    EXPECT_EQ(Helper->OkButton->GetPosition().X, 300 - 2 * c.Gap - 2 * 85);
    TRefObject::Free(Helper->OkButton);
    TRefObject::Free(Helper->CancelButton);
    Helper.reset();
  }
}

TEST_F(ModalFormHelper, ResizingThePanelRearranges) {
  Make(mbOk | mbCancel);
  // No call to Arrange follows: the helper must react to the resize itself. Cancel goes to 400 -
  // 10 - 85 = 305 and both buttons to (60 - 24) / 2 = 18.
  Panel->SetSize(400, 60);
  EXPECT_EQ(Helper->CancelButton->GetPosition(), (TPoint{305, 18}));
  EXPECT_EQ(Helper->OkButton->GetPosition(), (TPoint{210, 18}));
}

TEST_F(ModalFormHelper, ClicksGiveTheirResultsOthersNone) {
  Make(mbOk | mbCancel);
  // Sits on the same panel but was not made by the helper, so its click must add no result.
  TFrameButton* other = CreateFixedButton(Panel->CreateChildFrame(), String());
  Helper->OkButton->Click();
  Helper->CancelButton->Click();
  other->Click();
  EXPECT_EQ(Results, (std::vector<int32_t>{mrOk, mrCancel}));
  // Without OnResult a click does nothing.
  Helper->OnResult = nullptr;
  Helper->OkButton->Click();
  EXPECT_EQ(Results.size(), 2u);
}

TEST_F(ModalFormHelper, EscapeGivesCancelUnlessAControlKeepsIt) {
  // With OK alone there is no Cancel button, yet Escape must still give mrCancel.
  for (uint32_t buttons : {uint32_t{mbOk}, uint32_t{mbOk | mbCancel}}) {
    SCOPED_TRACE(buttons);
    Results.clear();
    Make(buttons);
    EXPECT_TRUE(PressEscape());
    // Once: the Cancel button's own Escape role does not report it again.
    EXPECT_EQ(Results, (std::vector<int32_t>{mrCancel}));
    TRefObject::Free(Helper->OkButton);
    TRefObject::Free(Helper->CancelButton);
    Helper.reset();
  }
  Results.clear();
  Make(mbOk);
  auto* eater = new TEscapeEater(Top->CreateChildFrame());
  // Being the active child lets the eater see the key first; once it is marked handled, the helper
  // must not report a cancel.
  Top->SetActiveChild(eater);
  // The return value is not checked, since it would be true whether the eater or the helper took
  // the key.
  PressEscape();
  EXPECT_TRUE(Results.empty());
  // Escape up, or another key, is not a cancel either.
  TRefObject::Free(eater);
  auto key = MakeRef<TKeyboardData>();
  key->Key = kEscapeKey;
  key->Kind = 0;
  Top->DispatchKey(*key);
  key->Key = 13;
  key->Kind = 1;
  // The key object is used twice, so a mark left by the first dispatch must not hide the second
  // one.
  key->Handled = false;
  Top->DispatchKey(*key);
  // Only mrCancel is ruled out; the test leaves open whether the other key gives some different
  // result.
  EXPECT_TRUE(std::find(Results.begin(), Results.end(), mrCancel) == Results.end());
}

TEST_F(ModalFormHelper, CaptionsComeFromTheTranslateHook) {
  std::vector<std::pair<String, String>> asked;
  // The hook must be set before the captions are made: set it, then ask again.
  Make(mbOk | mbCancel);
  EXPECT_EQ(Helper->OkButton->GetCaptionControl()->Text, u"Ok");
  EXPECT_EQ(Helper->CancelButton->GetCaptionControl()->Text, u"Cancel");
  // Text arrives already holding the default caption, so a hook that leaves it alone keeps the
  // default.
  Helper->OnTranslate = [&](String& Text, const String& Key, const String& Def) {
    asked.push_back({Key, Def});
    EXPECT_EQ(Text, Def);
    Text = u"<" + Key + u">";
  };
  Helper->UpdateCaptions();
  // Each caption is asked for once, OK before Cancel.
  EXPECT_EQ(asked, (std::vector<std::pair<String, String>>{{u"BtnOK_nohotkey", u"Ok"},
                                                           {u"BtnCancel_nohotkey", u"Cancel"}}));
  EXPECT_EQ(Helper->OkButton->GetCaptionControl()->Text, u"<BtnOK_nohotkey>");
}

TEST_F(ModalFormHelper, OutlivesItsPanel) {
  Make(mbOk | mbCancel);
  // The buttons go with the panel, and the helper must drop all three pointers, or the two calls
  // below would use freed controls.
  TRefObject::Free(Panel);
  EXPECT_EQ(Helper->Panel, nullptr);
  EXPECT_EQ(Helper->OkButton, nullptr);
  EXPECT_EQ(Helper->CancelButton, nullptr);
  Helper->Arrange();
  Helper->UpdateCaptions();
  // Escape is caught at the form, not at the panel, so it still gives a result after the panel has
  // gone.
  EXPECT_TRUE(PressEscape());
  EXPECT_EQ(Results, (std::vector<int32_t>{mrCancel}));
}
