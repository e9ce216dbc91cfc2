// The message box on the headless window system, answered by input posted
// to its window when it is shown: the lone "Ok" that Enter and Escape both
// press, lines split at CR and wrapped at the width limit, a word wider
// than the limit on a line of its own, mnemonics removed, the close command
// giving the close result, an odd width made even, and the stock icons.
#include "widgets/tqFrameMessageBox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "imaging/tqPixelFormat.h"
#include "platform/win32/winIconUtils.h"
#include "platform/zqScreen.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/widgets/ToolkitScope.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"

namespace {

constexpr uint32_t kVkReturn = 13, kVkEscape = 27;

// Gives 0 when the box's services are of another type or have no form yet, so it is of use only
// once the box has its window.
HWND WindowOf(TFrameMessageBox* Box) {
  auto* s = dynamic_cast<TDrawFormServices*>(Box->FormServices);
  return s && s->Form ? s->Form->Controller->GetHandle() : 0;
}

// Posts a whole key stroke. The same record serves for both halves, so the text is cleared before
// the release: only the press carries the character.
void PostKey(HWND W, uint32_t Vk, char16_t Text) {
  HostInput in;
  in.Kind = HostInputKind::KeyDown;
  in.VirtualKey = Vk;
  if (Text) in.Text = std::u16string(1, Text);
  HostInjectInput(W, in);
  in.Kind = HostInputKind::KeyUp;
  in.Text.clear();
  HostInjectInput(W, in);
}

// Copies each code unit into one char, which is right only for ASCII. The texts compared in this
// file keep to that.
std::string Utf8(const String& S) { return std::string(S.begin(), S.end()); }

// Runs Then once, when the form it listens to becomes visible.
struct TOnShown : TEventHandler {
  std::function<void()> Then;
  void HandleEvent(TRefObject* S, uint32_t, int64_t) override {
    // Then is emptied before it is called, so a further visibility event during the answer finds
    // nothing to run. The sender is cast unchecked, so this handler belongs only on the events of
    // a form.
    if (static_cast<TTqForm*>(S)->Visible && Then) std::exchange(Then, nullptr)();
  }
};

class MessageBox : public testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>();
    // The program's main window, which the boxes are shown over (closing
    // the main window would end the application).
    Main = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    Main->SetBoundsRect(TRect{100, 100, 700, 500});
    Main->Show();
  }
  void TearDown() override {
    // The hook refers to locals of Show, which are gone once Show returns. A later Show replaces
    // it before its box appears, and here it is cleared before the windows go. Main is then
    // released while the toolkit still stands, the reverse of SetUp.
    MessageBoxShowHook() = nullptr;
    Main.reset();
    Toolkit.reset();
  }
  // Shows the box; once its window is up, Answer looks at it and posts the
  // input that closes it.
  int32_t Show(const String& Text, const std::vector<String>& Buttons, int32_t Default, int32_t CloseResult,
               const std::function<void(TFrameMessageBox*)>& Answer, const TIconImage& Icon = {}) {
    // Held here until ShowMessageBox has returned, so the handler outlives the box it listens to.
    auto onShow = MakeRef<TOnShown>();
    MessageBoxShowHook() = [&](TFrameMessageBox* Box) {
      auto* s = dynamic_cast<TDrawFormServices*>(Box->FormServices);
      ASSERT_TRUE(s && s->Form);
      // Box is captured by value because the hook's parameter no longer exists when the form
      // becomes visible. The rest may be references, since Show is still waiting in ShowMessageBox
      // then.
      onShow->Then = [&, Box] {
        Shown = true;
        Answer(Box);
      };
      ASSERT_NE(nullptr, s->Form->Events);
      s->Form->Events->AddHandler(fcVisibility + 1u, onShow.get());
    };
    Shown = false;
    const int32_t r = ShowMessageBox(Main.get(), Text, u"Caption", Buttons, Icon, Default, CloseResult);
    // Many checks sit inside Answer. Without this one, a box that returned without being shown
    // would skip them and the test would still pass.
    EXPECT_TRUE(Shown);
    return r;
  }
  static void PressEscape(TFrameMessageBox* Box) { PostKey(WindowOf(Box), kVkEscape, u'\x1b'); }

  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  TRefPtr<TFormServices> Main;
  bool Shown = false;
};

}  // namespace

// The close result is -1 while the only button has index 0, so the 0 expected for Escape proves
// that the key pressed the button and did not merely close the box.
TEST_F(MessageBox, WithoutButtonsOneOkIsDefaultAndCancel) {
  const struct {
    uint32_t vk;
    char16_t text;
  } keys[] = {{kVkReturn, u'\r'}, {kVkEscape, u'\x1b'}};
  for (const auto& k : keys) {
    std::string caption;
    bool isDefault = false;
    const int32_t r = Show(u"Done.", {}, 0, -1, [&](TFrameMessageBox* Box) {
      ASSERT_EQ(1u, Box->Buttons.size());
      caption = Utf8(Box->Buttons[0]->GetCaptionControl()->Text);
      isDefault = Box->Buttons[0]->IsDefault();
      PostKey(WindowOf(Box), k.vk, k.text);
    });
    EXPECT_EQ(0, r) << k.vk;
    EXPECT_EQ("Ok", caption);
    EXPECT_TRUE(isDefault);
  }
}

TEST_F(MessageBox, TheButtonsAnswerTheirIndexAndTheCloseCommandTheCloseResult) {
  // The doubled mark in the third caption leaves no ampersand behind: "a&&b" is shown as "ab".
  const std::vector<String> buttons{u"&File", u"&Cancel", u"a&&b"};
  std::vector<std::string> captions;
  const int32_t r = Show(u"Which?", buttons, 0, 1, [&](TFrameMessageBox* Box) {
    for (TFrameButton* b : Box->Buttons) captions.push_back(Utf8(b->GetCaptionControl()->Text));
    PressEscape(Box);
  });
  EXPECT_EQ(1, r) << "Escape presses the button of the close result";
  EXPECT_EQ((std::vector<std::string>{"File", "Cancel", "ab"}), captions);
  // Neither -1 nor 7 is an index of the three buttons, so the result must be handed back as given,
  // without being cut to their range.
  for (int32_t closeResult : {-1, 7}) {
    const int32_t closed = Show(u"Close me", buttons, 0, closeResult, [](TFrameMessageBox* Box) {
      HostPostMessage(WindowOf(Box), HWM_CLOSE, 0, 0);
    });
    EXPECT_EQ(closeResult, closed);
  }
  // The default is 0 and the close result 1, so the answer tells Enter from Escape.
  EXPECT_EQ(0, Show(u"Enter", buttons, 0, 1, [](TFrameMessageBox* Box) {
              PostKey(WindowOf(Box), kVkReturn, u'\r');
            })) << "Enter presses the focused default button";
}

// Each CR ends a line even when nothing follows, so n of them give n + 1 lines: two alone give
// three empty ones. LF stays inside its line, and percent signs and braces are shown as they are.
TEST_F(MessageBox, LinesSplitAtCarriageReturnsOnly) {
  const struct {
    const char16_t* text;
    std::vector<std::string> lines;
  } cases[] = {
      {u"one\rtwo", {"one", "two"}},
      {u"one\r", {"one", ""}},
      {u"a\nb", {"a\nb"}},
      {u"\r\r", {"", "", ""}},
      {u"&Save %s %n{0}", {"Save %s %n{0}"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    Show(c.text, {}, 0, -1, [&](TFrameMessageBox* Box) {
      for (TFrameCaption* l : Box->Lines) lines.push_back(Utf8(l->Text));
      PressEscape(Box);
    });
    EXPECT_EQ(c.lines, lines) << Utf8(c.text);
  }
}

TEST_F(MessageBox, LongLinesWrapAtTheLimitAndALongWordKeepsItsOwnLine) {
  String words;
  for (int i = 0; i < 60; ++i) words += u"word ";
  const String huge(1000, u'W');
  const String text = words + u"\rshort " + huge + u" tail";
  std::vector<std::string> lines;
  int32_t widest = 0, boxWidth = 0, clientWidth = 0;
  Show(text, {}, 0, -1, [&](TFrameMessageBox* Box) {
    for (TFrameCaption* l : Box->Lines) {
      lines.push_back(Utf8(l->Text));
      widest = std::max(widest, l->Width);
      // The line of the long word has 1001 units with its trailing space and is the only one
      // allowed past 420 pixels.
      if (l->Text.size() < 1000) {
        EXPECT_LE(l->Width, 420) << Utf8(l->Text);
      }
    }
    boxWidth = Box->Width;
    clientWidth = Box->Owner->Width;
    PressEscape(Box);
  });
  // The last three lines come from the text after the CR, and at least two more show that the 300
  // characters before it were wrapped. It also guards the indexing from the end below.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ("short ", lines[lines.size() - 3]);
  EXPECT_EQ(std::string(1000, 'W') + " ", lines[lines.size() - 2]);
  EXPECT_EQ("tail", lines.back());
  std::string joined;
  // Written as i + 3 < size because the size is unsigned. The pieces keep their trailing spaces,
  // so joining them must give the 60 words back exactly.
  for (size_t i = 0; i + 3 < lines.size(); ++i) joined += lines[i];
  EXPECT_EQ(Utf8(words), joined) << "the wrapped lines keep every character";
  EXPECT_GT(widest, 420);
  // The last term rounds up to even, as 32 is even itself: a widest line of 9001 gives 9001 + 32 +
  // 1 = 9034.
  EXPECT_EQ(boxWidth, widest + 32 + (widest % 2)) << "the box grows to fit the word";
  const TRect work = GetScreen()->GetWorkArea();
  EXPECT_EQ(std::min(boxWidth, work.Width()), clientWidth) << "the window stays inside the work area";
}

TEST_F(MessageBox, AnOddWidthBecomesOnePixelWider) {
  auto* bitmap = new TDirectBitmap(201, 10, pfA8R8G8B8());
  TIconImage icon;
  icon.Image = CreateImageFromBitmap(bitmap, true, String());
  int32_t width = 0, height = 0, iconX = 0;
  Show(u"", {}, 0, -1, [&](TFrameMessageBox* Box) {
    width = Box->Width;
    height = Box->MessagePanel->Height;
    iconX = Box->Icon->GetPosition().X;
    PressEscape(Box);
  }, icon);
  EXPECT_EQ(24, iconX);
  // The sum before rounding is 24 + 201 + 16 + 16 = 257, so the box must be 258 wide.
  EXPECT_EQ(24 + 201 + 16 + 16 + 1, width) << "257 made even";
  EXPECT_EQ(0, height % 2);
  // The box only borrows the icon's image, so the test frees it after the box has closed.
  TRefObject::Free(icon.Image);
}

TEST_F(MessageBox, TheStockIconsOfTheFourKinds) {
  for (int32_t kind : {siError, siWarning, siQuestion, siInformation}) {
    TIconImage icon;
    EXPECT_TRUE(LoadMessageIcon(icon, kind)) << kind;
    ASSERT_NE(nullptr, icon.Image);
    EXPECT_GT(icon.Width, 0);
    // Each successful load leaves an image that the caller must free. The failed load below leaves
    // the pointer null, so there is nothing to free.
    TRefObject::Free(icon.Image);
  }
  TIconImage none;
  EXPECT_FALSE(LoadMessageIcon(none, 0));
  EXPECT_EQ(nullptr, none.Image);
}

namespace {

// Every code unit 10 pixels wide.
TLineMeasure FixedMeasure() {
  TLineMeasure m;
  m.Width = [](const String& T) { return static_cast<int32_t>(T.size()) * 10; };
  // Fit answers how many units go into the width, rounded down: 75 pixels hold 7 units.
  m.Fit = [](const String& T, int32_t W) { return std::min(static_cast<int32_t>(T.size()), W / 10); };
  return m;
}

}  // namespace

// At 80 pixels "aaa bbb " just fits with its 8 units. At 75 the trailing space no longer does, so
// "bbb" moves to the next piece, whose 7 units take 70. A first word goes in whole with all its
// spaces even when too wide, as "aaa  " does with 50 pixels at a limit of 40.
TEST(MessageBoxLines, WrappedAtWordEndsWithLongWordsWhole) {
  const struct {
    const char16_t* line;
    int32_t limit;
    std::vector<std::string> pieces;
  } cases[] = {
      {u"aaa bbb ccc", 80, {"aaa bbb ", "ccc"}},
      {u"aaa bbb ccc", 75, {"aaa ", "bbb ccc"}},  // the space after a word counts
      {u"aaa bbb ccc", 110, {"aaa bbb ccc"}},
      {u"aaa  bbb", 40, {"aaa  ", "bbb"}},
      {u"xxxxxxxxxx y", 50, {"xxxxxxxxxx ", "y"}},
      {u"a xxxxxxxxxx", 50, {"a ", "xxxxxxxxxx"}},
      {u"   abc", 20, {"   ", "abc"}},
      {u"", 20, {""}},
      {u"a\tb c", 40, {"a\tb ", "c"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    for (const String& p : WrapMessageLine(c.line, c.limit, FixedMeasure())) pieces.push_back(Utf8(p));
    EXPECT_EQ(c.pieces, pieces) << Utf8(c.line) << " at " << c.limit;
  }
  EXPECT_EQ((std::vector<String>{u"a", u"", u"b"}), SplitMessageText(u"a\r\rb"));
}
