// The audio export worker with its dialogs behind a scripted UI: the
// requests, the throttled progress, the end message, and real WAV and MP3
// files of a generated project.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/progress/AuthoringMonitor.h"
#include "export/progress/KivAudioExport.h"
#include "tests/export/ExportDoubles.h"
#include "tests/export/ExportTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace exporttest;

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// Answers each dialog from its public fields and records what the exporter offered. Nothing is
// reset between exports, so a test that reuses one object sees the counts and messages of the
// earlier runs as well.
class TScriptedUI : public TAudioExportUI {
 public:
  bool ChooseWav = true;
  std::string ChooseRate = "256";
  std::string SaveAs;
  bool CancelOptions = false, CancelSave = false;
  // Seen.
  bool OfferedWav = false;
  std::string OfferedRate, OfferedRates, Filter, DefaultExt;
  std::vector<std::string> Messages;
  std::vector<std::pair<std::string, int>> Progress;
  int PanelsShown = 0, PanelsRemoved = 0;

  int32_t MessageBox(TMessageIcon, const String& text, const String&, const std::vector<String>&) override {
    Messages.push_back(A(text));
    return 0;
  }
  bool AskAudioOptions(bool& wav, String& rate, const String& rates, const String&) override {
    // The parameters go both ways: the offered values must be copied before the script's choices
    // overwrite them.
    OfferedWav = wav;
    OfferedRate = A(rate);
    OfferedRates = A(rates);
    wav = ChooseWav;
    rate = U(ChooseRate);
    return !CancelOptions;
  }
  bool AskSaveFile(const String& filter, const String& ext, String& name) override {
    Filter = A(filter);
    DefaultExt = A(ext);
    name = U(SaveAs);
    return !CancelSave;
  }
  void ShowProgressPanel(const String& text, int32_t percent) override {
    // Counts the panel's opening call: empty text at 0 percent with nothing recorded yet. A later
    // export on the same object is not counted here, because Progress keeps its earlier entries.
    if (text.empty() && percent == 0 && Progress.empty()) ++PanelsShown;
    Progress.emplace_back(A(text), percent);
  }
  void RemoveProgressPanel() override { ++PanelsRemoved; }
};

// Messages reach the UI through Pump, so the test thread has to keep pumping until the panel is
// removed. 6000 rounds of 5 ms give up after about 30 seconds. The function reports no timeout, so
// the caller's checks must notice an unfinished export.
void PumpUntilFinished(TKivAudioExport* e, TScriptedUI& ui) {
  for (int i = 0; i < 6000 && ui.PanelsRemoved == 0; ++i) {
    e->Pump();
    SysSleep(5);
  }
}

class TCounted : public TRefObject {
 public:
  // The counter lives outside the object, so it can still be read after the object has been
  // destroyed.
  explicit TCounted(std::atomic<int>* n) : N(n) {}
  ~TCounted() override { ++*N; }
  std::atomic<int>* N;
};

}  // namespace

TEST(AudioExport, DialogsRequestsAndFailures) {
  struct TSeen {
    std::string Name;
    bool Wav = false;
    int32_t Rate = 0;
  } seen;
  std::atomic<bool> fail{false};
  const std::string dir = testsupport::MakeTempDir("aexp");
  // Stands in for the converter: notes its arguments, reports step 1 of 3, writes a file and
  // returns 0 for failure or 2000 for success. The file is written in both cases, so the failure
  // check below passes only if the exporter deletes it.
  auto convert = [&](TIniFile*, const String& out, bool wav, int32_t rate, const TKivAudioProgress& progress) -> int32_t {
    seen = {A(out), wav, rate};
    bool cancel = false;
    progress(nullptr, 1, 3, cancel);
    testsupport::WriteFile(A(out), "partial");
    return fail ? 0 : 2000;
  };
  TScriptedUI ui;
  TRefPtr<TKivAudioExport> e = MakeRef<TKivAudioExport>(&ui, convert);

  // No audio: the message, nothing queued.
  EXPECT_FALSE(e->Export(false, u"x", nullptr));
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0], "The file has no sound.");

  // Cancelled dialogs queue nothing (the caller keeps the document).
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  ui.CancelOptions = true;
  EXPECT_FALSE(e->Export(true, u"x", doc.get()));
  EXPECT_TRUE(ui.OfferedWav);
  EXPECT_EQ(ui.OfferedRate, "256");
  EXPECT_EQ(ui.OfferedRates, "64|96|128|160|192|256|320");
  ui.CancelOptions = false;
  ui.CancelSave = true;
  EXPECT_FALSE(e->Export(true, u"x", doc.get()));
  // A count of 1 shows that neither cancelled call kept a reference, so the same document can be
  // used for the next export.
  EXPECT_EQ(doc->RefCount(), 1);

  // MP3 at 128: the converter gets 128,000 bit/s; an old file is replaced.
  ui.CancelSave = false;
  ui.ChooseWav = false;
  ui.ChooseRate = "128";
  ui.SaveAs = dir + "/sound.mp3";
  testsupport::WriteFile(ui.SaveAs, "old");
  // The exporter takes over the test's reference here, and doc is empty from now on.
  ASSERT_TRUE(e->Export(true, u"x", doc.release()));
  EXPECT_EQ(ui.Filter, "MP3 file(*.mp3)|*.mp3");
  EXPECT_EQ(ui.DefaultExt, "mp3");
  PumpUntilFinished(e.get(), ui);
  EXPECT_EQ(seen.Name, dir + "/sound.mp3");
  EXPECT_FALSE(seen.Wav);
  EXPECT_EQ(seen.Rate, 128000);
  ASSERT_GE(ui.Progress.size(), 2u);
  // Entry 0 is the panel's opening call. Entry 1 is the converter's 1 of 3, cut from 33.3 to 33.
  EXPECT_EQ(ui.Progress[1], std::make_pair(std::string("Creating the MP3 file"), 33));
  EXPECT_EQ(ui.Progress.size(), 2u);  // the panel's start and one progress message
  // While a progress message is on its way, further progress posts nothing.
  e->OnProgress(1, 4);
  e->OnProgress(3, 4);
  // The first call posts 25 percent and the second is dropped while that message waits. One
  // message is delivered, and the last percentage is 25, not 75.
  EXPECT_EQ(e->Pump(), 1);
  EXPECT_EQ(e->LastPercent(), 25);
  EXPECT_TRUE(ui.Messages.size() == 1u);
  EXPECT_EQ(AudioProgressPercent(1, 3), 33);
  EXPECT_EQ(AudioProgressPercent(5000000000LL, 10000000000LL), 50);  // beyond 32 bits
  // A total of zero must give 0 instead of dividing by it.
  EXPECT_EQ(AudioProgressPercent(1, 0), 0);

  // A failing conversion tells the user and leaves no file.
  fail = true;
  // The successful export left this at 1. Without the reset the pump loop would return at once,
  // before the failure arrives.
  ui.PanelsRemoved = 0;
  ui.ChooseWav = true;
  ui.SaveAs = dir + "/bad.wav";
  ASSERT_TRUE(e->Export(true, u"x", MakeRef<TIniFile>().release()));
  PumpUntilFinished(e.get(), ui);
  EXPECT_FALSE(testsupport::FileExists(dir + "/bad.wav"));
  ASSERT_EQ(ui.Messages.size(), 2u);
  EXPECT_EQ(ui.Messages[1], "The sound could not be saved: " + dir + "/bad.wav");
}

TEST(AudioExport, MessagesAfterCloseAreDroppedAndFreed) {
  std::atomic<int> freed{0};
  int delivered = 0;
  TRefPtr<TQueuedPostBox> box = MakeRef<TQueuedPostBox>([&](uint32_t, TRefObject*) { ++delivered; });
  EXPECT_TRUE(box->Post(0, new TCounted(&freed)));
  box->Close();  // the queued one goes with the box
  EXPECT_EQ(freed.load(), 1);
  // A closed box refuses the post but still frees the object, so the caller must not free it after
  // a false result.
  EXPECT_FALSE(box->Post(0, new TCounted(&freed)));
  EXPECT_EQ(freed.load(), 2);
  EXPECT_EQ(box->Pump(), 0);
  EXPECT_EQ(delivered, 0);
}

TEST(AudioExport, WavAndMp3OfAGeneratedClip) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("aexp2");
  const std::string tone = dir + "/tone.wav";
  WriteToneWav(tone, 44100, 3.0);
  TScriptedUI ui;
  TRefPtr<TKivAudioExport> e = MakeRef<TKivAudioExport>(&ui);
  for (bool wav : {true, false}) {
    SCOPED_TRACE(wav);
    TRefPtr<TIniFile> project = MakeRef<TIniFile>();
    project->LoadFromFile(U(WriteProject(dir, 2000, 320, 180, tone, 2000)));
    ui.ChooseWav = wav;
    ui.ChooseRate = "128";
    ui.SaveAs = dir + (wav ? "/clip.wav" : "/clip.mp3");
    ui.PanelsRemoved = 0;
    // Each round loads a new project because Export takes the reference.
    ASSERT_TRUE(e->Export(true, u"clip", project.release()));
    PumpUntilFinished(e.get(), ui);
    ASSERT_EQ(ui.PanelsRemoved, 1);
    EXPECT_TRUE(ui.Messages.empty()) << ui.Messages[0];
    if (wav) {
      const std::string bytes = testsupport::ReadFile(ui.SaveAs);
      // A 44-byte header, then 2 s x 44100 samples x 2 channels x 2 bytes = 352800 bytes of sound.
      // The tone lasts 3 s, so this also shows the sound being cut to the project's length.
      ASSERT_EQ(bytes.size(), 44u + 352800u);
      uint32_t dataSize = 0;
      // The size of the data chunk is the last field of the 44-byte header, at offset 40.
      std::memcpy(&dataSize, bytes.data() + 40, 4);
      EXPECT_EQ(dataSize, 352800u);
    } else {
      const auto probe = Probe(ui.SaveAs);
      EXPECT_EQ(ProbeText(probe, "streams.stream.0.codec_name"), "mp3");
      EXPECT_EQ(ProbeText(probe, "streams.stream.0.bit_rate"), "128000");
      // MP3 stores whole frames, so the length may differ a little from 2 s.
      EXPECT_NEAR(ProbeDouble(probe, "format.duration"), 2.0, 0.1);
    }
  }
}
