// The encoder progress form's logic against a recording view and scripted
// jobs, the HTML page, the disc muxing step, and one headless run over the
// real encoder and the show doubles.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "export/progress/AuthoringMonitor.h"
#include "export/progress/DesktopOpen.h"
#include "export/progress/KivFrameEncoder.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "tests/export/ExportDoubles.h"
#include "tests/export/ScriptedEncoderJob.h"
#include "tests/support/TestSupport.h"

using namespace exporttest;
using formjob::TJobScript;
using formjob::TScriptedJob;

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// Remembers what the form shows and answers message boxes from a script.
class TRecordingView : public TEncoderFormView {
 public:
  // The maps are read with operator[], which adds an empty or false entry for a key never set. A
  // caption or button the form never touched therefore reads as empty or hidden.
  std::map<TFormCaption, std::string> Captions;
  std::map<TFormCaption, int> CaptionSets;  // after Start
  std::map<TFormCaption, bool> CaptionShown;
  std::map<TFormButton, bool> Buttons;
  std::map<TFormButton, std::string> ButtonTexts;
  std::vector<double> RunBar, BatchBar;
  int Previews = 0, ReadyImages = 0, Closes = 0, OutputLinks = 0;
  std::string FormCaption, Memo, NoHwNote, Placement;
  std::vector<std::string> Messages, Opened, ShownInFolder;
  std::vector<int> Answers;  // consumed in order; 0 when empty
  bool Counting = false;

  void SetFormCaption(const String& t) override { FormCaption = A(t); }
  void SetCaption(TFormCaption w, const String& t) override {
    // Counts changes of text, not calls: setting the same caption again adds nothing. The
    // comparison must come before the new text is stored.
    if (Counting && Captions[w] != A(t)) ++CaptionSets[w];
    Captions[w] = A(t);
  }
  void ShowCaption(TFormCaption w, bool v) override { CaptionShown[w] = v; }
  void MakeOutputLink() override { ++OutputLinks; }
  void SetButtonText(TFormButton b, const String& t) override { ButtonTexts[b] = A(t); }
  void ShowButton(TFormButton b, bool v) override { Buttons[b] = v; }
  bool ButtonVisible(TFormButton b) override { return Buttons[b]; }
  void SetRunBar(double p) override { RunBar.push_back(p); }
  void SetBatchBar(double p) override { BatchBar.push_back(p); }
  void ShowBars(bool, bool) override {}
  void SetTaskBarProgress(double) override {}
  // The image belongs to the view once it is handed over, so it is freed here even though the test
  // needs no more than the count.
  void SetPreview(TImage* image) override {
    ++Previews;
    TRefObject::Free(image);
  }
  void ShowReadyImage() override { ++ReadyImages; }
  void SetHtmlMemo(const String& t) override { Memo = A(t); }
  void SetNoHardwareNote(const String& t) override { NoHwNote = A(t); }
  int32_t MessageBox(TMessageIcon, const String& text, const String&, const std::vector<String>&) override {
    Messages.push_back(A(text));
    // Without a scripted answer the first button is taken, which confirms the cancel and close
    // questions in these tests.
    if (Answers.empty()) return 0;
    const int a = Answers.front();
    Answers.erase(Answers.begin());
    return a;
  }
  void OpenDocument(const String& t) override { Opened.push_back(A(t)); }
  void ShowInFolder(const String& f) override { ShownInFolder.push_back(A(f)); }
  void CloseWindow() override { ++Closes; }
  String GetPlacement() override { return U(Placement); }
  void SetPlacement(const String& t, int32_t, int32_t) override { Placement = A(t); }
  bool Visible(TFormButton b) { return Buttons[b]; }
};

// The 23 fields, with some replaced.
String Line(std::vector<std::pair<int, std::string>> changes) {
  // The position of a field is its meaning, and the tests replace fields by index, 0 to 22. Those
  // used most are 0 for the projects, 1 for the kind, 2 for the outputs, 19 for the flags and 22
  // for the note. Inside fields 0 and 2 a question mark separates the items of a batch.
  std::vector<std::string> f = {"p.kiv", "0", "out.mp4", "854", "480", "", "", "", "", "640", "360", "aac",
                                "libx264", "1300", "25", "1", "128", "44100", "0", "0", "", "-preset ultrafast",
                                "[note]"};
  for (auto& [i, v] : changes) f[static_cast<size_t>(i)] = v;
  std::string s;
  // The bar goes between fields and not after the last one. A replacement value must not contain a
  // bar, as it would shift the fields behind it.
  for (size_t i = 0; i < f.size(); ++i) s += (i ? "|" : "") + f[i];
  return U(s);
}

// A form wired to a simulated clock, scripted jobs and a recording view. Script and View are
// declared before Form and so outlive it, which matters because the form and its jobs hold
// pointers to them.
struct TFormRig {
  uint32_t Now = 0;
  TJobScript Script;
  TRecordingView View;
  TRefPtr<TKivFrameEncoder> Form;
  std::vector<bool> Done;
  std::string Dir = testsupport::MakeTempDir("form");

  explicit TFormRig(bool withDone = true) {
    // The job and the form read the same clock, so progress and elapsed time agree exactly. The
    // pointer and the lambdas below refer to this rig, so it must not be copied or moved.
    Script.Now = &Now;
    Form = MakeRef<TKivFrameEncoder>(&View);
    Form->Clock = [this] { return Now; };
    Form->CreateJob = [this] { return new TScriptedJob(&Script); };
    Form->SettingsFolder = U(Dir);
    Form->ProgramFolder = U(Dir);
    Form->TempFolder = U(Dir + "/shared-tmp");
    // Without the callback the form acts as a stand-alone window and closes itself through the
    // view.
    if (withDone) Form->OnDone = [this](bool closed) { Done.push_back(closed); };
  }
  void Start(const String& line) {
    // Switched on before Start, so captions set by the constructor are not counted but those set
    // during Start are.
    View.Counting = true;
    Form->Start(line);
  }
  // Ticks every 50 ms up to the time.
  void RunTo(uint32_t t) {
    // Time moves before each tick, so the last tick sees the target time or the first step past
    // it. A target that has already been reached runs no tick.
    while (Now < t) {
      Now += 50;
      Form->IdleTick();
    }
  }
};

}  // namespace

TEST(EncoderForm, FormatDurationAndFps) {
  // Milliseconds are cut, not rounded: 3599999 stays at 00:59:59. Hours are not wrapped at a day
  // or at two digits, so 123 hours print as 123.
  const std::vector<std::pair<int64_t, std::string>> durations = {
      {0, "00:00:00"}, {999, "00:00:00"}, {61000, "00:01:01"}, {3599999, "00:59:59"}, {123 * 3600000LL + 5000, "123:00:05"}};
  for (auto& [ms, text] : durations) EXPECT_EQ(A(FormatDuration(ms)), text) << ms;
  // At most two decimals, without trailing zeros: 12.5 stays 12.5, and 0.004 becomes 0.
  const std::vector<std::pair<double, std::string>> fps = {{0, "0"}, {12.5, "12.5"}, {25, "25"}, {3.14159, "3.14"}, {0.004, "0"}};
  for (auto& [v, text] : fps) EXPECT_EQ(A(FormatFps(v)), text) << v;
  // An infinite rate, as a division by zero time would give, prints as 0.
  EXPECT_EQ(A(FormatFps(1.0 / 0.0)), "0");
  // The first complete element is taken and the second is ignored. A closing tag before the
  // opening one, or no closing tag at all, gives an empty text.
  EXPECT_EQ(A(ExtractVideoElement(u"<p><video src=x></video><video></video>")), "<video src=x></video>");
  EXPECT_EQ(A(ExtractVideoElement(u"</video><video")), "");
  EXPECT_EQ(A(ExtractVideoElement(u"")), "");
}

// The tick as a table: which state a run reaches for each event, what it
// shows, and how often it reports its end.
TEST(EncoderForm, TickTable) {
  // One run per row. Done lists the argument of each OnDone call, so {false} demands exactly one
  // call as well as its value.
  struct TRow {
    const char* Name;
    int Kind;
    bool Embedded;
    bool FailStart, FailRun;
    uint32_t EventAt;    // 0: none
    const char* Event;   // "cancel", "close"
    int Answer;          // message-box answer for the event
    std::vector<bool> Done;
    int Ready;
    bool Play, Close;
    int Jobs;            // jobs started
  };
  // Answer 0 confirms the question and 1 lets the run go on, so a continued run ends like an
  // undisturbed one. Embedded runs end with neither Play nor Close visible. A cancelled batch
  // counts one job because its second project must not start.
  const std::vector<TRow> rows = {
      {"completes", 0, false, false, false, 0, "", 0, {false}, 1, true, true, 1},
      {"embedded completes", 0, true, false, false, 0, "", 0, {false}, 1, false, false, 1},
      {"start fails", 0, false, true, false, 0, "", 0, {false}, 0, false, true, 1},
      {"run fails", 0, false, false, true, 0, "", 0, {false}, 0, false, true, 1},
      {"cancel confirmed", 0, false, false, false, 600, "cancel", 0, {false}, 0, false, true, 1},
      {"cancel embedded", 0, true, false, false, 600, "cancel", 0, {false}, 0, false, false, 1},
      {"cancel continued", 0, false, false, false, 600, "cancel", 1, {false}, 1, true, true, 1},
      {"close answered yes", 0, false, false, false, 600, "close", 0, {true}, 0, false, true, 1},
      {"close answered no", 0, false, false, false, 600, "close", 1, {false}, 1, true, true, 1},
      {"kind 3 ends like kind 0", 3, false, false, false, 0, "", 0, {false}, 1, true, true, 1},
      {"kind 2 batch cancelled", 2, false, false, false, 600, "cancel", 0, {false}, 0, false, true, 1},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TFormRig rig;
    rig.Script.FailStart = r.FailStart;
    rig.Script.FailRun = r.FailRun;
    // Makes the form embedded, and has to come before Start.
    if (r.Embedded) rig.Form->HideButtons();
    // The row's name decides whether two projects are passed, so renaming a row can change what it
    // tests.
    const bool batch = std::string(r.Name).find("batch") != std::string::npos;
    rig.Start(Line({{1, std::to_string(r.Kind)},
                    {0, batch ? "a.kiv?b.kiv" : "a.kiv"},
                    {2, batch ? rig.Dir + "/a.mp4?" + rig.Dir + "/b.mp4" : rig.Dir + "/a.mp4"}}));
    if (r.EventAt) {
      rig.RunTo(r.EventAt);
      // The answer has to be queued first, because the question is asked inside the call below.
      rig.View.Answers.push_back(r.Answer);
      if (std::string(r.Event) == "cancel")
        rig.Form->ConfirmCancel();
      else
        EXPECT_FALSE(rig.Form->CloseQuery());  // a running job keeps the window
    }
    // A scripted job lasts 1500 ms by default, so 5000 ms leaves ample time for the end and for
    // ticks that might wrongly report it twice.
    rig.RunTo(5000);
    EXPECT_EQ(rig.Done, r.Done);
    EXPECT_EQ(rig.View.ReadyImages, r.Ready);
    EXPECT_EQ(rig.View.Visible(TFormButton::Play), r.Play);
    EXPECT_EQ(rig.View.Visible(TFormButton::Close), r.Close);
    EXPECT_FALSE(rig.View.Visible(TFormButton::Cancel));
    EXPECT_FALSE(rig.View.Visible(TFormButton::Pause));
    // A job whose start fails is counted too, which is why that row also expects one.
    EXPECT_EQ(static_cast<int>(rig.Script.Started.size()), r.Jobs);
    EXPECT_EQ(rig.Form->State(), TEncoderFormState::Ended);
    if (r.FailStart) {
      ASSERT_EQ(rig.View.Messages.size(), 1u);
      EXPECT_EQ(rig.View.Messages[0], "Cannot create the file: " + rig.Dir + "/a.mp4");
    }
    // A close answered yes closes the window once, without a second question.
    if (std::string(r.Event) == "close" && r.Answer == 0) {
      // Once the run has ended the window may close. The message count stays at 1, the question
      // already answered.
      EXPECT_TRUE(rig.Form->CloseQuery());
      EXPECT_EQ(rig.View.Messages.size(), 1u);
    }
  }
}

TEST(EncoderForm, StandAloneCloseWhileEncodingClosesAfterTheStop) {
  // No OnDone is set, so the form itself has to close the window once the job has stopped.
  TFormRig rig(false);
  rig.Start(Line({{2, rig.Dir + "/a.mp4"}}));
  rig.RunTo(400);
  rig.View.Answers = {0};
  EXPECT_FALSE(rig.Form->CloseQuery());
  // The yes only asks the job to stop. The window must stay until a later tick sees the job end,
  // so nothing is closed yet.
  EXPECT_EQ(rig.View.Closes, 0);
  rig.RunTo(800);
  EXPECT_EQ(rig.View.Closes, 1);
  EXPECT_TRUE(rig.Form->CloseQuery());
  EXPECT_EQ(rig.View.Messages.size(), 1u);
  EXPECT_EQ(rig.View.ReadyImages, 0);
}

TEST(EncoderForm, TimesChangeOnceAndPreviewAtMostTwiceInAShortRun) {
  TFormRig rig;
  // The run ends between the first and the second full second, so the displayed times get one
  // chance to change.
  rig.Script.LengthMs = 1500;
  rig.Start(Line({{2, rig.Dir + "/a.mp4"}}));
  EXPECT_EQ(rig.View.Captions[TFormCaption::Remaining], "Remaining: 00:00:00");
  rig.RunTo(1450);
  // The captions follow full seconds. Up to 1450 ms just one is passed, so 29 ticks lead to a
  // single change.
  EXPECT_EQ(rig.View.CaptionSets[TFormCaption::Elapsed], 1);
  EXPECT_EQ(rig.View.CaptionSets[TFormCaption::Fps], 1);
  EXPECT_EQ(rig.View.Captions[TFormCaption::Elapsed], "Elapsed: 00:00:01");
  // At 1050 ms, 70 % of 2000 ms at 25 fps; 450 ms remain.
  EXPECT_EQ(rig.View.Captions[TFormCaption::Fps], "33.33 FPS");
  // The 450 ms left are cut to whole seconds, so the text equals the one shown at the start.
  EXPECT_EQ(rig.View.Captions[TFormCaption::Remaining], "Remaining: 00:00:00");
  EXPECT_LE(rig.View.Previews, 2);
  EXPECT_GE(rig.View.Previews, 1);
  rig.RunTo(3000);
  EXPECT_EQ(rig.Done, std::vector<bool>{false});
  EXPECT_TRUE(rig.Form->Success());
  // The end at about 1500 ms must not write another elapsed time.
  EXPECT_EQ(rig.View.CaptionSets[TFormCaption::Elapsed], 1);
  EXPECT_FALSE(rig.View.CaptionShown[TFormCaption::Remaining]);
}

TEST(EncoderForm, FpsAndElapsedGetters) {
  TFormRig rig;
  EXPECT_EQ(rig.Form->GetFPS(), 0);
  EXPECT_EQ(rig.Form->GetElapsedMs(), 0u);
  rig.Start(Line({{2, rig.Dir + "/a.mp4"}, {14, "25"}, {15, "1"}}));
  // With no time elapsed the rate must be 0, not a division by zero.
  EXPECT_EQ(rig.Form->GetFPS(), 0);  // nothing elapsed yet
  // The clock is moved without a tick, so the getters have to work from the current time and not
  // from values stored by the last tick.
  rig.Now = 750;                     // half of 1500 ms: 50 % of 2000 ms at 25 fps in 0.75 s
  // Half of 2000 ms at 25 fps is 25 frames. 25 frames in 0.75 s give 33.33 fps.
  EXPECT_NEAR(rig.Form->GetFPS(), 50 * 2000 * 25 * 0.01 / 750, 1e-9);
  EXPECT_EQ(rig.Form->GetElapsedMs(), 750u);
}

TEST(EncoderForm, BatchOfThree) {
  TFormRig rig;
  const std::string outs = rig.Dir + "/1.mp4?" + rig.Dir + "/2.mp4?" + rig.Dir + "/3.mp4";
  rig.Start(Line({{0, "1.kiv?2.kiv?3.kiv"}, {2, outs}}));
  std::vector<std::string> captions;
  std::vector<double> atStart;
  // Start has already begun the first job, so the loop records the second and the third.
  size_t seen = 1;
  for (int i = 0; i < 200 && rig.Form->State() == TEncoderFormState::Encoding; ++i) {
    // One tick at a time, so the caption and the bar are read right after the tick that started
    // the next job. The limit of 200 rounds covers 10 simulated seconds, against about 4.5 for
    // three jobs.
    rig.RunTo(rig.Now + 50);
    if (rig.Script.Started.size() > seen) {
      seen = rig.Script.Started.size();
      captions.push_back(rig.View.Captions[TFormCaption::OutputFile]);
      atStart.push_back(rig.View.BatchBar.back());
    }
  }
  ASSERT_EQ(rig.Script.Started.size(), 3u);
  EXPECT_EQ(rig.Script.Started[1], std::make_pair(std::string("2.kiv"), rig.Dir + "/2.mp4"));
  ASSERT_EQ(atStart.size(), 2u);
  // With one of three files done the batch bar stands at 33.33, with two at 66.67.
  EXPECT_NEAR(atStart[0], 33.33, 0.01);
  EXPECT_NEAR(atStart[1], 66.67, 0.01);
  EXPECT_EQ(captions, (std::vector<std::string>{rig.Dir + "/2.mp4", rig.Dir + "/3.mp4"}));
  EXPECT_EQ(rig.View.BatchBar.back(), 100);
  for (double v : rig.View.BatchBar) EXPECT_LE(v, 100);
  EXPECT_EQ(rig.Done, std::vector<bool>{false});
}

TEST(EncoderForm, PreviewRunPauseAndCaption) {
  TFormRig rig;
  rig.Start(Line({{2, rig.Dir + "/a.mp4"}, {18, "5"}, {1, "4"}, {22, "note"}, {19, "1024"}}));
  // The note from field 22 is added to the form's caption as it stands; the default line carries
  // it in brackets.
  EXPECT_EQ(rig.View.FormCaption, "Video output note");
  EXPECT_FALSE(rig.View.CaptionShown[TFormCaption::OutputFile]);
  rig.Form->ClickPause();
  EXPECT_EQ(rig.View.ButtonTexts[TFormButton::Pause], "Resume");
  // The second click resumes the job. Left paused, the run could not reach its end below.
  rig.Form->ClickPause();
  EXPECT_EQ(rig.View.ButtonTexts[TFormButton::Pause], "Pause");
  rig.RunTo(3000);
  // No output file exists, so kind 4 writes no page; the result opens once.
  EXPECT_EQ(rig.View.Opened, std::vector<std::string>{rig.Dir + "/a.mp4"});
  EXPECT_FALSE(rig.View.Visible(TFormButton::ShowInFolder));
  EXPECT_TRUE(rig.View.Visible(TFormButton::Play));
}

TEST(EncoderForm, PlacementIsSavedAndRead) {
  TFormRig rig;
  rig.View.Placement = "10,20,800,600";
  rig.Form->SavePlacement();
  // Emptied so that the text checked below can come only from the settings file.
  rig.View.Placement.clear();
  rig.Form->LoadPlacement();
  EXPECT_EQ(rig.View.Placement, "10,20,800,600");
  EXPECT_NE(testsupport::ReadFile(rig.Dir + "/encoderprogress.ini").find("[EncoderProgress]"), std::string::npos);
}

TEST(EncoderForm, HtmlPage) {
  TFormRig rig;
  // The template checks each kind of replacement. Names are case-sensitive: name is the file name
  // without extension, FileName has the extension, and the unknown Name turns into nothing. The
  // sections test the flags, and the video element is what the memo must show.
  testsupport::WriteFile(rig.Dir + "/videohtml.ini",
                         "\xEF\xBB\xBF<html>{{name}}|{{FileName}}|{{Name}}|{{value_w}}x{{value_h}}|{{res_w}}x{{res_h}}"
                         "{{#if_cont}}C{{/if_cont}}{{#if_auto}}A{{/if_auto}}{{#if_loop}}loop{{/if_loop}}"
                         "<video width=\"{{value_w}}\" src=\"{{FileName}}\"></video></html>");
  // The characters <, > and & must be escaped inside the page but stay as they are in the page's
  // own file name.
  const std::string out = rig.Dir + "/a<b>&c.mp4";
  // The scripted job writes no output, and the page is made only for an existing file, so the test
  // supplies one.
  testsupport::WriteFile(out, "video");
  // 640 is 128 + 512. The page therefore keeps the if_cont and if_loop sections and drops if_auto.
  // Fields 3 and 4 fill value_w and value_h, while res_w and res_h come from the default fields 9
  // and 10.
  rig.Start(Line({{1, "4"}, {2, out}, {3, "400"}, {4, "300"}, {19, "640"}}));  // bits 7 and 9
  rig.RunTo(3000);
  const std::string page = testsupport::ReadFile(rig.Dir + "/a<b>&c.html");
  EXPECT_EQ(page,
            "\xEF\xBB\xBF<html>a&lt;b&gt;&amp;c|a&lt;b&gt;&amp;c.mp4||400x300|640x360Cloop"
            "<video width=\"400\" src=\"a&lt;b&gt;&amp;c.mp4\"></video></html>");
  EXPECT_EQ(rig.View.Memo, "<video width=\"400\" src=\"a&lt;b&gt;&amp;c.mp4\"></video>");
  EXPECT_EQ(rig.View.ReadyImages, 0);  // the memo takes its place
  EXPECT_EQ(rig.Done, std::vector<bool>{false});

  // Only the loop section, with bit 9 clear and set.
  TFormRig off;
  testsupport::WriteFile(off.Dir + "/videohtml.ini", "{{#if_loop}}loop{{/if_loop}}");
  testsupport::WriteFile(off.Dir + "/clip.mp4", "v");
  // With no flag set the only section is dropped, which leaves an empty page.
  off.Start(Line({{1, "4"}, {2, off.Dir + "/clip.mp4"}, {19, "0"}}));
  off.RunTo(3000);
  EXPECT_EQ(testsupport::ReadFile(off.Dir + "/clip.html"), "");
  EXPECT_TRUE(off.Form->IsHtmlSection(u"if_cont") == false);
}

namespace {

// A stand-in muxing tool: records its arguments and the control file.
std::string WriteStubTool(const std::string& dir, int exitCode = 0) {
  // The script writes the argument count and its first two arguments to args.txt, one per line. It
  // also copies the control file, so the content can be checked even if the form removes the
  // original. The exit code is chosen by the test.
  const std::string path = dir + "/tsMuxeR";
  testsupport::WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$2\" > \"" + dir +
                                   "/args.txt\"\ncp \"$1\" \"" + dir + "/meta-copy\"\nexit " +
                                   std::to_string(exitCode) + "\n");
  // The form starts the script as a program, so it needs the execute permission.
  chmod(path.c_str(), 0755);
  return path;
}

// Encoding runs on simulated time, but the muxing tool is a real process. The loop therefore
// sleeps while muxing, to give the tool real time to finish, and runs the encoding at full speed.
void RunUntilEnded(TFormRig& rig) {
  for (int i = 0; i < 2000 && rig.Form->State() != TEncoderFormState::Ended; ++i) {
    rig.RunTo(rig.Now + 50);
    if (rig.Form->State() == TEncoderFormState::Muxing) SysSleep(5);
  }
}

}  // namespace

TEST(Authoring, MetaLines) {
  // The files are joined with plus signs into one video and one audio track, in the order given.
  // The last line has no line break.
  EXPECT_EQ(BuildAuthoringMeta({u"a", u"b"}, false),
            "MUXOPT --no-pcr-on-video-pid --new-audio-pes --avchd --vbr  --insertBlankPL --auto-chapters=5 "
            "--vbv-len=500\n"
            "V_MPEG4/ISO/AVC, \"a\"+\"b\", insertSEI, contSPS, track=256\n"
            "A_AAC, \"a\"+\"b\", timeshift=-22ms, track=257");
  // True replaces --avchd with --blu-ray. Names go into the control file as UTF-8.
  const std::string one = BuildAuthoringMeta({u"\u00e9t\u00e9.m2ts"}, true);
  EXPECT_NE(one.find(" --blu-ray --vbr  "), std::string::npos);
  EXPECT_NE(one.find("V_MPEG4/ISO/AVC, \"\xC3\xA9t\xC3\xA9.m2ts\", insertSEI"), std::string::npos);
  // Names stand between double quotes on a single line, so a quote or a line break would end the
  // name early. An empty name is refused as well, while spaces and single quotes are fine.
  for (const char16_t* bad : {u"a\"b", u"a\rb", u"a\nb", u""}) EXPECT_FALSE(IsAuthoringNameSafe(bad));
  EXPECT_TRUE(IsAuthoringNameSafe(u"a b'c.m2ts"));
}

TEST(Authoring, MetaFileIsReplacedAndNeverFollowsALink) {
  const std::string dir = testsupport::MakeTempDir("meta");
  // The old content is longer than the new, so a write that failed to shorten the file would leave
  // some of it behind.
  testsupport::WriteFile(dir + "/.meta", std::string(1000, 'x'));
  const String path = WriteAuthoringMeta(U(dir), "abc");
  EXPECT_EQ(A(path), dir + "/.meta");
  EXPECT_EQ(testsupport::ReadFile(dir + "/.meta"), "abc");
  struct stat st{};
  ASSERT_EQ(stat((dir + "/.meta").c_str(), &st), 0);
  // Only the owner may read or write the control file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A planted link is removed, its target left alone.
  testsupport::WriteFile(dir + "/victim", "keep");
  unlink((dir + "/.meta").c_str());
  ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/.meta").c_str()), 0);
  WriteAuthoringMeta(U(dir), "new");
  EXPECT_EQ(testsupport::ReadFile(dir + "/victim"), "keep");
  EXPECT_EQ(testsupport::ReadFile(dir + "/.meta"), "new");
  // A missing folder raises an error; it is not created.
  EXPECT_THROW(WriteAuthoringMeta(U(dir + "/missing"), "x"), EFileOpenError);
}

TEST(Authoring, KindFiveMuxesAndReportsOnce) {
  for (bool embedded : {false, true}) {
    SCOPED_TRACE(embedded);
    TFormRig rig;
    rig.Form->ToolPath = U(WriteStubTool(rig.Dir));
    // The embedded run writes its control file into a work folder of its own.
    if (!embedded) rig.Form->MetaFolder = U(rig.Dir);
    if (embedded) rig.Form->HideButtons();
    // Two projects give two files but one muxing run. Field 19 is 128 here, and the control file
    // is expected in its --blu-ray form.
    rig.Start(Line({{0, "a.kiv?b.kiv"}, {1, "5"}, {2, rig.Dir + "/a.m2ts?" + rig.Dir + "/b.m2ts"}, {19, "128"}}));
    RunUntilEnded(rig);
    ASSERT_EQ(rig.Form->State(), TEncoderFormState::Ended);
    EXPECT_EQ(rig.Done, std::vector<bool>{false});
    EXPECT_TRUE(rig.Form->Success());
    EXPECT_EQ(rig.View.ReadyImages, 1);
    const std::string args = testsupport::ReadFile(rig.Dir + "/args.txt");
    if (!embedded) {
      // The tool gets exactly two arguments: the control file and the folder of the outputs.
      EXPECT_EQ(args, "2\n" + rig.Dir + "/.meta\n" + rig.Dir + "\n");
    } else {
      // Takes the second line of args.txt. It starts at index 2, behind the count and its line
      // break, and its length is the position of the next line break minus 2.
      const std::string meta = args.substr(2, args.find('\n', 2) - 2);
      EXPECT_EQ(meta.substr(meta.size() - 6), "/.meta");
      EXPECT_NE(meta, A(GetTempFolder(true)) + ".meta");  // never the shared folder itself
      // The folder is the last line, so the comparison covers its length plus the line break.
      EXPECT_EQ(args.substr(args.size() - rig.Dir.size() - 1), rig.Dir + "\n");
    }
    EXPECT_EQ(testsupport::ReadFile(rig.Dir + "/meta-copy"),
              BuildAuthoringMeta({U(rig.Dir + "/a.m2ts"), U(rig.Dir + "/b.m2ts")}, true));
    EXPECT_EQ(rig.View.Visible(TFormButton::Close), !embedded);
    EXPECT_EQ(rig.View.Visible(TFormButton::Play), !embedded);
    EXPECT_EQ(rig.View.Captions[TFormCaption::ProgressLabel], "Creating the disc");
  }
}

TEST(Authoring, KindFiveFailures) {
  {  // a name the control file cannot carry: nothing is encoded
    TFormRig rig;
    rig.Form->ToolPath = U(WriteStubTool(rig.Dir));
    rig.Start(Line({{1, "5"}, {2, rig.Dir + "/a\"b.m2ts"}}));
    // The name is checked inside Start: without a single tick no job has begun, the message is
    // shown and the end is reported.
    EXPECT_TRUE(rig.Script.Started.empty());
    ASSERT_EQ(rig.View.Messages.size(), 1u);
    EXPECT_NE(rig.View.Messages[0].find("double quote"), std::string::npos);
    EXPECT_EQ(rig.Done, std::vector<bool>{false});
  }
  {  // the tool is missing
    TFormRig rig;
    rig.Form->ToolPath = U(rig.Dir + "/no-such-tool");
    rig.Form->MetaFolder = U(rig.Dir);
    rig.Start(Line({{1, "5"}, {2, rig.Dir + "/a.m2ts"}}));
    // The tool is looked for after the encoding, so the jobs run first and the message comes at
    // the muxing step.
    RunUntilEnded(rig);
    ASSERT_EQ(rig.View.Messages.size(), 1u);
    EXPECT_EQ(rig.View.Messages[0], "The muxing tool cannot be found or started: " + rig.Dir + "/no-such-tool");
    EXPECT_EQ(rig.Done, std::vector<bool>{false});
    EXPECT_FALSE(rig.Form->Success());
    EXPECT_EQ(rig.View.ReadyImages, 0);
  }
  {  // the tool fails
    TFormRig rig;
    // Exit code 3 makes the tool fail after it has started, which gives a different message from a
    // missing tool.
    rig.Form->ToolPath = U(WriteStubTool(rig.Dir, 3));
    rig.Form->MetaFolder = U(rig.Dir);
    rig.Start(Line({{1, "5"}, {2, rig.Dir + "/a.m2ts"}}));
    RunUntilEnded(rig);
    EXPECT_EQ(rig.View.Messages, std::vector<std::string>{"The muxing tool failed."});
    EXPECT_EQ(rig.Done, std::vector<bool>{false});
    EXPECT_FALSE(rig.Form->Success());
  }
  {  // a cancelled disc run muxes nothing
    TFormRig rig;
    rig.Form->ToolPath = U(WriteStubTool(rig.Dir));
    rig.Form->MetaFolder = U(rig.Dir);
    rig.Start(Line({{1, "5"}, {2, rig.Dir + "/a.m2ts"}}));
    // At 500 of 1500 ms the job is still encoding. No answer is scripted, so the question gets 0,
    // which confirms the cancel.
    rig.RunTo(500);
    rig.Form->ConfirmCancel();
    RunUntilEnded(rig);
    // The script writes args.txt whenever it runs, so its absence proves the tool was not started.
    EXPECT_FALSE(testsupport::FileExists(rig.Dir + "/args.txt"));
    EXPECT_EQ(rig.Done, std::vector<bool>{false});
  }
}

TEST(EncoderForm, CleanupDeletesOnlyFilesDirectlyInTheTemporaryFolder) {
  const std::string dir = testsupport::MakeTempDir("clean");
  const std::string tmp = dir + "/tmp";
  mkdir(tmp.c_str(), 0700);
  mkdir((tmp + "/sub").c_str(), 0700);
  // Each project and output appears in three places: directly in the temporary folder, one level
  // below it, and outside it. A check that compared only the start of the path would wrongly
  // delete the files in sub.
  for (const std::string f : {"/p1.kiv", "/o1.mp4", "/sub/p2.kiv", "/sub/o2.mp4"}) testsupport::WriteFile(tmp + f, "x");
  testsupport::WriteFile(dir + "/o3.mp4", "x");
  testsupport::WriteFile(dir + "/p3.kiv", "x");
  {
    // The block ends the form's life before the checks, so whatever it deletes on destruction is
    // done by then. The clock, script and view are declared first because the form uses them until
    // it goes.
    uint32_t now = 0;
    TJobScript script;
    script.Now = &now;
    TRecordingView view;
    TRefPtr<TKivFrameEncoder> form = MakeRef<TKivFrameEncoder>(&view);
    form->Clock = [&] { return now; };
    form->CreateJob = [&] { return new TScriptedJob(&script); };
    form->TempFolder = U(tmp);
    form->Start(Line({{1, "3"},
                      {0, tmp + "/p1.kiv?" + tmp + "/sub/p2.kiv?" + dir + "/p3.kiv"},
                      {2, tmp + "/o1.mp4?" + tmp + "/sub/o2.mp4?" + dir + "/o3.mp4"}}));
  }
  EXPECT_FALSE(testsupport::FileExists(tmp + "/p1.kiv"));
  EXPECT_FALSE(testsupport::FileExists(tmp + "/o1.mp4"));
  EXPECT_TRUE(testsupport::FileExists(tmp + "/sub/p2.kiv"));
  EXPECT_TRUE(testsupport::FileExists(tmp + "/sub/o2.mp4"));
  EXPECT_TRUE(testsupport::FileExists(dir + "/p3.kiv"));
  EXPECT_TRUE(testsupport::FileExists(dir + "/o3.mp4"));  // kind 3 keeps its output
}

// The real encoder over the show doubles, driven by the program clock.
TEST(EncoderForm, HeadlessRunWithTheRealEncoder) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("formrun");
  const std::string project = WriteProject(dir, 1000, 320, 180, "", 0);
  TRecordingView view;
  std::vector<bool> done;
  TRefPtr<TKivFrameEncoder> form = MakeRef<TKivFrameEncoder>(&view);
  form->OnDone = [&](bool closed) { done.push_back(closed); };
  form->SettingsFolder = U(dir);
  // Flags 1: colour correction, without which the encoder writes nothing.
  form->Start(Line({{0, project}, {2, dir + "/out.mp4"}, {9, "320"}, {10, "180"}, {19, "1"}}));
  // No clock is replaced, so real time passes here. 3000 rounds of 10 ms allow about 30 seconds
  // before the state check fails.
  for (int i = 0; i < 3000 && form->State() != TEncoderFormState::Ended; ++i) {
    form->IdleTick();
    SysSleep(10);
  }
  ASSERT_EQ(form->State(), TEncoderFormState::Ended);
  // The first message is printed on failure, since it tells why the encoder stopped.
  EXPECT_TRUE(form->Success()) << (view.Messages.empty() ? "" : view.Messages[0]);
  EXPECT_EQ(done, std::vector<bool>{false});
  EXPECT_EQ(view.ReadyImages, 1);
  EXPECT_TRUE(testsupport::FileExists(dir + "/out.mp4"));
  EXPECT_EQ(view.RunBar.back(), 100);
}

TEST(EncoderForm, ReadyPictureIsInTheResourceTable) {
  // Adopt takes over the reference that the loader returns without adding another, so the bitmap
  // is freed once.
  TRefPtr<TDirectBitmap> ready = TRefPtr<TDirectBitmap>::Adopt(LoadReadyCheckBitmap());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->Width, 64);
  EXPECT_EQ(ready->Height, 64);
}

TEST(DesktopOpen, ArgumentArrays) {
  // Every UTF-8 byte outside the plain set is percent-encoded, so one accented letter becomes two
  // codes. The slashes stay.
  EXPECT_EQ(FileUri(u"/a b/\u00e9,x%.mp4"), "file:///a%20b/%C3%A9%2Cx%25.mp4");
  const std::string dir = testsupport::MakeTempDir("path");
  testsupport::WriteFile(dir + "/xdg-open", "#!/bin/sh\n");
  chmod((dir + "/xdg-open").c_str(), 0755);
  testsupport::WriteFile(dir + "/dbus-send", "#!/bin/sh\n");
  chmod((dir + "/dbus-send").c_str(), 0755);
  const char* old = std::getenv("PATH");
  // The text must be copied now, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // The search has to get past the relative entry and return the full path from the second one.
  setenv("PATH", ("relative:" + dir).c_str(), 1);
  // A leading dash would be read as an option, so the name gets a ./ in front.
  EXPECT_EQ(DesktopOpenArgv(u"-x.mp4"), (std::vector<std::string>{dir + "/xdg-open", "./-x.mp4"}));
  // The semicolon and the space stay inside one argument, since the array is not put through a
  // shell.
  EXPECT_EQ(DesktopOpenArgv(u"/v/a;rm b.mp4"), (std::vector<std::string>{dir + "/xdg-open", "/v/a;rm b.mp4"}));
  const auto show = ShowItemsArgv(u"/v/a,b.mp4");
  ASSERT_EQ(show.size(), 9u);
  // dbus-send splits array values at commas. The encoded comma keeps this file a single item.
  EXPECT_EQ(show[7], "array:string:file:///v/a%2Cb.mp4");
  setenv("PATH", "/nonexistent", 1);
  EXPECT_TRUE(DesktopOpenArgv(u"/v/a.mp4").empty());
  EXPECT_FALSE(OpenWithDesktop(u"/v/a.mp4"));
  // The environment belongs to the whole process, so later tests would not find their tools
  // without this.
  setenv("PATH", saved.c_str(), 1);
}

// The "-encoder" role over the real encoder: a project that cannot be
// opened ends the run with the error, once.
TEST(EncoderForm, ShowEncoderWithAMissingProject) {
  TShowDoubles d;
  const std::string dir = testsupport::MakeTempDir("show");
  TRecordingView view;
  TRefPtr<TKivFrameEncoder> form = TRefPtr<TKivFrameEncoder>::Adopt(
      ShowEncoder(Line({{0, dir + "/missing.kiv"}, {2, dir + "/out.mp4"}}), &view));
  ASSERT_TRUE(form);
  // No tick has run yet, so the failure must already have been handled inside ShowEncoder.
  EXPECT_EQ(form->State(), TEncoderFormState::Ended);
  EXPECT_EQ(view.Messages, std::vector<std::string>{"Cannot create the file: " + dir + "/out.mp4"});
  EXPECT_EQ(view.FormCaption, "Video output [note]");
  // A tick after the end returns true and must not show the message again.
  EXPECT_TRUE(form->IdleTick());
  EXPECT_EQ(view.Messages.size(), 1u);
}
