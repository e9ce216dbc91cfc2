// The audio export's options dialog and its progress panel on the headless
// window system: the bit-rate line usable for MP3 only, Cancel leaving the
// caller's values, OK handing back the choices, and the panel centred over
// its window whatever size the window takes.
#include "app/converter/VCAudioExportOptions.h"

#include <gtest/gtest.h>

#include <string>

#include "app/converter/VCProgressPanel.h"
#include "controls/tqDrawFormServices.h"
#include "core/text/tqUnicode.h"
#include "surfaces/hostDrawForm.h"
#include "tests/app/WhenShown.h"
#include "tests/support/FreshApplication.h"
#include "tests/widgets/ToolkitScope.h"

namespace {

std::string A(const String& s) { return UnicodeToUtf8(s); }

using apptest::TOnShown;

class AudioExportOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>();
    Main = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    Main->SetBoundsRect(TRect{100, 100, 900, 700});
    Main->Show();
  }
  void TearDown() override {
    AudioExportShowHook() = nullptr;
    Main.reset();
    Toolkit.reset();
  }
  // Shows the dialog as the audio export does; once it is up, Answer works
  // the dialog and closes it.
  bool Show(bool& Wav, String& BitRate, const std::function<void(TFrameAudioExport*)>& Answer) {
    auto watch = MakeRef<TOnShown>();
    AudioExportShowHook() = [&](TFrameAudioExport* Dialog) {
      apptest::WhenShown(Dialog, watch.get(), [&, Dialog] { Answer(Dialog); });
    };
    return ShowAudioExportOptions(Main.get(), Wav, BitRate, u"64|96|128|160|192|256|320", u"Bitrate",
                                  u"Export sound", u"OK", u"Cancel");
  }
  // What the drop-down does when the user picks an entry: it writes the
  // entry onto the button through the combo's own setter.
  static void Choose(TComboProp* Prop, const String& Text) { Prop->ShowText(Text); }

  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  TRefPtr<TFormServices> Main;
};

TEST_F(AudioExportOptions, TheBitRateLineIsUsableForMp3Only) {
  bool wav = true;
  String rate = u"256";
  std::vector<bool> enabled;
  std::string shownRate, format;
  Show(wav, rate, [&](TFrameAudioExport* D) {
    format = A(D->Format->ShownText());
    shownRate = A(D->BitRate->ShownText());
    enabled.push_back(D->BitRateLine->GetEnabled());
    Choose(D->Format, u"WAV");
    enabled.push_back(D->BitRateLine->GetEnabled());
    Choose(D->Format, u"MP3");
    enabled.push_back(D->BitRateLine->GetEnabled());
    D->CancelButton->Click();
  });
  EXPECT_EQ(format, "MP3") << "the audio export passes true and expects MP3";
  EXPECT_EQ(shownRate, "256");
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true}));
}

TEST_F(AudioExportOptions, CancelLeavesTheValuesAndOkHandsBackTheChoices) {
  const struct {
    bool ok;
    const char16_t* format;
    const char16_t* rate;
    bool result, wav;
    const char* rateAfter;
  } cases[] = {{false, u"WAV", u"320", false, true, "256"},
               {true, u"WAV", u"128", true, true, "128"},
               {true, u"MP3", u"96", true, false, "96"}};
  for (const auto& c : cases) {
    bool wav = true;
    String rate = u"256";
    const bool result = Show(wav, rate, [&](TFrameAudioExport* D) {
      Choose(D->BitRate, c.rate);
      Choose(D->Format, c.format);
      (c.ok ? D->OkButton : D->CancelButton)->Click();
    });
    EXPECT_EQ(result, c.result) << A(c.format) << " " << c.ok;
    EXPECT_EQ(wav, c.wav) << A(c.format) << " " << c.ok;
    EXPECT_EQ(A(rate), c.rateAfter) << A(c.format) << " " << c.ok;
  }
}

TEST_F(AudioExportOptions, TheDialogIs300WideAndHoldsItsLines) {
  bool wav = true;
  String rate = u"256";
  int32_t width = 0, listBottom = 0, rowTop = 0;
  Show(wav, rate, [&](TFrameAudioExport* D) {
    width = D->ClientPanel->Width;
    listBottom = D->Options->GetBoundsRect().Bottom;
    rowTop = D->ButtonsPanel->GetBoundsRect().Top;
    D->CancelButton->Click();
  });
  EXPECT_EQ(width, 300);
  EXPECT_LE(listBottom, rowTop) << "the buttons sit below the lines";
}

TEST_F(AudioExportOptions, TheProgressPanelStaysCentredAndCountsItsUpdates) {
  TFrameControl* top = Main->Control;
  ASSERT_NE(top, nullptr);
  TProgressPanel* panel = CreateProgressPanel(top);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->Width, 254);
  EXPECT_EQ(panel->Progress->Width, 230);
  EXPECT_EQ(panel->Progress->Height, 15);
  EXPECT_EQ(panel->Height, panel->Progress->GetBoundsRect().Bottom + 19);
  const TPoint sizes[] = {{800, 600}, {501, 333}, {1280, 1024}, {200, 50}};
  for (const TPoint& s : sizes) {
    top->SetSize(s.X, s.Y);
    EXPECT_EQ(panel->GetPosition().X, (s.X - panel->Width) / 2) << s.X << "x" << s.Y;
    EXPECT_EQ(panel->GetPosition().Y, (s.Y - panel->Height) / 2) << s.X << "x" << s.Y;
  }
  panel->SetProgress(u"Exporting", 42.4);
  panel->SetProgress(u"Exporting a.mp3", 43.6);
  EXPECT_EQ(A(panel->Caption->Text), "Exporting a.mp3");
  EXPECT_FLOAT_EQ(panel->Progress->Percent, 43.6f);
  EXPECT_EQ(panel->UpdateCount, 2);
  TRefObject::Free(panel);
  top->SetSize(640, 480);  // the freed panel no longer hears the window
}

}  // namespace
