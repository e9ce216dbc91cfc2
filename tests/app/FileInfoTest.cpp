// The converter's file information: the media-information worker (one
// pending request, results on the user-interface thread, nothing after it
// was terminated) with an injected reader that can be held in the middle of
// a read, the rows of the information dialog for generated clips, and the
// dialog on the headless window system.
#include "app/converter/VCFileInfo.h"

#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "controls/tqDrawFormServices.h"
#include "media/MediaUnits.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/support/MediaFixtures.h"
#include "tests/app/WhenShown.h"
#include "tests/support/TestSupport.h"
#include "tests/widgets/ToolkitScope.h"

namespace {

using namespace mediafixtures;

// Conversions between the program's UTF-16 strings and UTF-8, so that expectations are plain
// literals and failures print readably.
String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// The first row splits 3723000 ms into 1 h, 2 min and 3 s. 59999 ms gives 59 seconds because the
// remainder is cut off and not rounded up. INT64_MIN has no positive counterpart in 64 bits, so
// that row covers taking the magnitude of a negative time without overflow.
TEST(ConverterTimeText, HoursOnlyWhenThereAreAny) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {{3723000, "1:02:03"}, {59999, "00:59"}, {-1000, "-00:01"}, {0, "00:00"},
               {3600000, "1:00:00"}, {600000, "10:00"}, {INT64_MIN, "-2562047788015:12:55"}};
  for (const auto& c : cases) EXPECT_EQ(A(FormatTimeMs(c.ms)), c.text) << c.ms;
}

// 30000/1001 is 29.97003, which rounds to 29.970 and loses its last zero. A zero on either side of
// the fraction gives an empty text. So does 101, while 100 is still shown, which puts the upper
// limit between these two; a negative rate keeps its sign.
TEST(ConverterFrameRateText, ThreeDecimalsAtMostAndNothingForUnknownRates) {
  const struct {
    int32_t num, den;
    const char* text;
  } cases[] = {{30000, 1001, "29.97"}, {24000, 1001, "23.976"}, {25, 1, "25"}, {50, 2, "25"},
               {0, 0, ""},             {25, 0, ""},             {0, 1, ""},   {101, 1, ""},
               {100, 1, "100"},        {-25, 1, "-25"}};
  for (const auto& c : cases) EXPECT_EQ(A(FrameRateText(c.num, c.den)), c.text) << c.num << "/" << c.den;
}

TEST(ConverterFileTime, TheLocalesDateTwoBlanksAndItsTime) {
  // Copied into a string because the next setlocale call may overwrite the text this pointer
  // refers to. The locale belongs to the whole process, so it is put back at the end.
  const std::string saved = setlocale(LC_TIME, nullptr);
  setlocale(LC_TIME, "C");
  EXPECT_EQ(A(FileTimeText(MakeSystemTime(2024, 3, 5, 14, 7, 9))), "03/05/24  14:07:09");
  setlocale(LC_TIME, saved.c_str());
}

// A reader that counts its reads and holds the read of one file until it is
// let go.
struct THeldReader {
  // Guards the list of reads and both flags, which the worker's thread and the test's thread
  // share.
  std::mutex M;
  // Serves both directions: the reader announces that it is holding, and the test announces the
  // release. The waits test a flag, so a wake-up meant for the other side does no harm.
  std::condition_variable Changed;
  std::vector<String> Reads;
  // Set before the first request; a read of any other name passes straight through.
  String HoldOn;
  bool Holding = false;  // a read of HoldOn is in progress
  // Stays true once set, so a reader holds nothing after its release.
  bool Released = false;

  TVCFileParamsReader Reader() {
    return [this](const String& Name, TVideoParams& Params) {
      std::unique_lock<std::mutex> lk(M);
      Reads.push_back(Name);
      if (Name == HoldOn) {
        Holding = true;
        Changed.notify_all();
        // The wait gives up the mutex while the read is held, which lets the test thread call
        // WaitHolding and Release in the meantime.
        Changed.wait(lk, [this] { return Released; });
      }
      Params.Width = 320;
      Params.Height = 240;
      return Name != u"bad";
    };
  }
  // Returns at once if the hold has already begun, and false after ten seconds, so a worker that
  // never reads fails the test instead of hanging it.
  bool WaitHolding() {
    std::unique_lock<std::mutex> lk(M);
    return Changed.wait_for(lk, std::chrono::seconds(10), [this] { return Holding; });
  }
  void Release() {
    std::lock_guard<std::mutex> lk(M);
    Released = true;
    Changed.notify_all();
  }
  size_t ReadCount() {
    std::lock_guard<std::mutex> lk(M);
    return Reads.size();
  }
};

class FileInfoWorker : public ::testing::Test {
 protected:
  void SetUp() override { App = testsupport::FreshApplication(); }
  void TearDown() override {
    // Null when a test has already freed its worker itself; otherwise the worker is ended here,
    // before the application is replaced.
    if (Worker) {
      TAppPostMonitor* m = Worker;
      Worker = nullptr;
      TerminateAndFree(m);
    }
    testsupport::FreshApplication();
  }
  // The worker gets the id 7 and the handler checks that it comes back with each result. The
  // handler runs while the test pumps the application's loop, so Results needs no lock.
  void Make(THeldReader& Reader) {
    Worker = new TThreadVCFileInfo(
        7,
        [this](uint32_t Id, TVCFileData* Data) {
          EXPECT_EQ(Id, 7u);
          Results.push_back({A(Data->FileName), Data->GetOk()});
        },
        Reader.Reader());
  }
  TWinApplication* App = nullptr;
  TThreadVCFileInfo* Worker = nullptr;
  std::vector<std::pair<std::string, bool>> Results;
};

TEST_F(FileInfoWorker, RequestsDuringALongReadLeadToOneMoreReadOfTheLast) {
  THeldReader reader;
  reader.HoldOn = u"long.mp4";
  Make(reader);
  Worker->Request(u"long.mp4");
  ASSERT_TRUE(reader.WaitHolding());
  // The worker is still held in long.mp4, so these three compete for the one pending place: b
  // replaces a, and c replaces b. After the release c is the sole name left to read.
  for (const char16_t* name : {u"a.mp4", u"b.mp4", u"c.mp4"}) Worker->Request(name);
  reader.Release();
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Results.size() >= 2; }));
  // Give a wrongly queued third read the time to show.
  testsupport::PumpUntil(App, [] { return false; }, 0.3);
  EXPECT_EQ(reader.Reads, (std::vector<String>{u"long.mp4", u"c.mp4"}));
  EXPECT_EQ(Results, (std::vector<std::pair<std::string, bool>>{{"long.mp4", true}, {"c.mp4", true}}));
}

// A failure is still delivered, under the file's name, so whoever asked is not left waiting for an
// answer.
TEST_F(FileInfoWorker, AFailedReadPostsOkFalse) {
  THeldReader reader;
  Make(reader);
  Worker->Request(u"bad");
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return !Results.empty(); }));
  EXPECT_EQ(Results.front(), (std::pair<std::string, bool>{"bad", false}));
}

TEST_F(FileInfoWorker, NothingReachesTheHandlerAfterTerminate) {
  // Once during a read, once with the result already posted and waiting in
  // the queue.
  for (bool duringRead : {true, false}) {
    THeldReader reader;
    reader.HoldOn = duringRead ? u"long.mp4" : u"";
    Results.clear();
    Make(reader);
    Worker->Request(u"long.mp4");
    if (duringRead) {
      ASSERT_TRUE(reader.WaitHolding());
    } else {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // No read is held in this round, so the count of reads is polled to learn that the worker
      // has begun.
      while (reader.ReadCount() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The post follows the read at once; it is not delivered before the
      // loop runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Terminate comes before the release, so in the first round the read finishes in a worker that
    // is already terminated. The other order could let it post its result first, which is what the
    // second round covers.
    Worker->Terminate();
    reader.Release();
    // Once the thread has ended it can post nothing more, so the pumping that follows would
    // deliver whatever was still queued.
    Worker->WaitFor();
    testsupport::PumpUntil(App, [] { return false; }, 0.3);
    EXPECT_TRUE(Results.empty()) << duringRead;
    TAppPostMonitor* m = Worker;
    // Cleared so that TearDown does not free the same worker again.
    Worker = nullptr;
    TerminateAndFree(m);
  }
}

TEST_F(FileInfoWorker, TheRealProbingReadsAClipAndFailsOnGarbageAndMissingFiles) {
  ASSERT_TRUE(EnsureFFmpeg());
  InitMediaUnits();
  const std::string clip = H264Clip(), garbage = GarbageFile();
  // No reader is passed here, so the worker uses its own probing of the media file.
  Worker = new TThreadVCFileInfo(1, [this](uint32_t, TVCFileData* Data) {
    Results.push_back({A(Data->FileName), Data->GetOk()});
    if (Data->GetOk()) {
      EXPECT_EQ(Data->Params.Width, 64);
      EXPECT_EQ(Data->Params.Height, 48);
    }
  });
  const std::string missing = testsupport::MakeTempDir("info") + "/missing.mp4";
  // Each result is awaited before the next request. Sent together, the later names could replace
  // the earlier ones in the pending place and fewer than three results would arrive.
  for (const std::string& name : {clip, garbage, missing}) {
    const size_t before = Results.size();
    Worker->Request(U(name));
    ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Results.size() > before; })) << name;
  }
  EXPECT_EQ(Results, (std::vector<std::pair<std::string, bool>>{{clip, true}, {garbage, false}, {missing, false}}));
}

// ---- the dialog's rows ----

const TFileInfoGroup* FindGroup(const std::vector<TFileInfoGroup>& Groups, const char16_t* Key) {
  for (const auto& g : Groups)
    if (g.Key == Key) return &g;
  return nullptr;
}
std::string RowOf(const TFileInfoGroup* G, const char16_t* Key) {
  if (G)
    for (const auto& r : G->Rows)
      if (r.Key == Key) return A(r.Value);
  return "<none>";
}

TEST(FileInfoRows, AClipAt30000Over1001ShowsItsStreamAndTags) {
  ASSERT_TRUE(EnsureFFmpeg());
  TClipParams p;
  p.Rate = {30000, 1001};
  // 30 frames at 30000/1001 a second last 1.001 seconds, hence the duration "00:01" below; 64 by
  // 36 reduces to 16 : 9.
  p.Frames = 30;
  p.Width = 64;
  p.Height = 36;
  p.Muxer = "matroska";
  // The title is given first on purpose, since the dialog must list the author first.
  p.Tags = {{"title", "Holiday"}, {"author", "Ann"}};
  const std::string& clip = ClipOnce("info_ntsc.mkv", p);
  const auto groups = CollectFileInfo(U(clip));
  std::vector<std::string> keys;
  for (const auto& g : groups) keys.push_back(A(g.Key));
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "13", "33"})) << "no audio stream, no audio group";
  const TFileInfoGroup* file = FindGroup(groups, u"1");
  EXPECT_EQ(RowOf(file, u"2"), "info_ntsc.mkv");
  EXPECT_EQ(RowOf(file, u"4"), A(ExtractFilePath(U(clip), false)));
  EXPECT_NE(RowOf(file, u"5"), "<none>");
  EXPECT_NE(RowOf(file, u"7").find("  "), std::string::npos) << "date, two blanks, time";
  const TFileInfoGroup* video = FindGroup(groups, u"13");
  EXPECT_EQ(RowOf(video, u"16"), "29.97");
  EXPECT_EQ(RowOf(video, u"15"), "64 x 36");
  EXPECT_EQ(RowOf(video, u"38"), "16 : 9");
  EXPECT_EQ(RowOf(video, u"40"), "<none>") << "no turn, no row";
  EXPECT_EQ(RowOf(video, u"14"), "00:01");
  EXPECT_EQ(RowOf(video, u"21"), "<none>") << "progressive";
  const TFileInfoGroup* tags = FindGroup(groups, u"33");
  ASSERT_NE(tags, nullptr);
  // The count is exact, so a further tag written by the muxer itself would fail here if it were
  // shown.
  ASSERT_EQ(tags->Rows.size(), 2u);
  EXPECT_EQ(A(tags->Rows[0].Key), "26") << "author before title";
  EXPECT_EQ(RowOf(tags, u"26"), "Ann");
  EXPECT_EQ(RowOf(tags, u"25"), "Holiday");
}

TEST(FileInfoRows, ATurnedClipShowsItsTurnClockwise) {
  ASSERT_TRUE(EnsureFFmpeg());
  // The row counts the other way round from the clip's parameter: 360 - 90 = 270.
  const auto groups = CollectFileInfo(U(RotatedClip(90)));
  EXPECT_EQ(RowOf(FindGroup(groups, u"13"), u"40"), "270\u00B0") << "90 counter-clockwise";
}

TEST(FileInfoRows, AFileThatIsNoVideoHasOnlyItsFileEntry) {
  ASSERT_TRUE(EnsureFFmpeg());
  const auto groups = CollectFileInfo(U(GarbageFile()));
  // Probing fails on this file, yet the call still returns the group that needs nothing but the
  // file itself, with the size of its 4096 bytes.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(A(groups[0].Key), "1");
  EXPECT_EQ(RowOf(&groups[0], u"5"), A(FormatByteSize(4096)));
}

// ---- the dialog on the headless window system ----

using apptest::TOnShown;
using apptest::WhenShown;

class FileInfoDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The headless system is chosen before the toolkit and the owner form are created on it;
    // TearDown releases the form before the toolkit.
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>();
    Main = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    Main->SetBoundsRect(TRect{100, 100, 900, 700});
    Main->Show();
  }
  void TearDown() override {
    // The hooks set by the tests refer to local variables of the test body, so none may remain
    // once that body has returned.
    FileInfoShowHook() = nullptr;
    Main.reset();
    Toolkit.reset();
  }
  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  TRefPtr<TFormServices> Main;
};

TEST_F(FileInfoDialog, AMissingFileOpensNothing) {
  bool shown = false;
  // Called for a dialog about to be shown, so the flag proves that none was, beyond what the
  // return value says.
  FileInfoShowHook() = [&](TKivFileInfo*) { shown = true; };
  EXPECT_FALSE(ShowFileInfo(U(testsupport::MakeTempDir("info") + "/gone.mp4"), 2, Main.get()));
  EXPECT_FALSE(shown);
}

TEST_F(FileInfoDialog, TheDialogShowsTheRowsAndCloses) {
  ASSERT_TRUE(EnsureFFmpeg());
  const std::string& clip = H264Clip();
  std::string rate, size, caption;
  std::vector<String> groups;
  TRect bounds, owner;
  auto watch = MakeRef<TOnShown>();
  // The values are copied out while the dialog exists, since the checks run after ShowFileInfo has
  // returned.
  FileInfoShowHook() = [&](TKivFileInfo* Dialog) {
    rate = A(Dialog->RowValue(u"16"));
    size = A(Dialog->RowValue(u"15"));
    groups = Dialog->GroupKeys();
    String c;
    Dialog->FormServices->GetCaption(c);
    caption = A(c);
    Dialog->FormServices->GetBoundsRect(bounds);
    Main->GetBoundsRect(owner);
    // The test's own thread is inside ShowFileInfo by then, so the click that closes the dialog
    // has to be arranged beforehand.
    WhenShown(Dialog, watch.get(), [Dialog] { Dialog->CloseButton->Click(); });
  };
  EXPECT_TRUE(ShowFileInfo(U(clip), 2, Main.get()));
  EXPECT_EQ(rate, "25");
  EXPECT_EQ(size, "64 x 48");
  // Asserted before the indexing below; further groups, such as one for sound, are allowed.
  ASSERT_GE(groups.size(), 2u);
  EXPECT_EQ(groups[0], u"1");
  EXPECT_EQ(groups[1], u"13");
  EXPECT_EQ(caption, "Properties " + A(ExtractFileName(U(clip))));
  EXPECT_EQ(bounds.Right - bounds.Left, 385);
  EXPECT_EQ(bounds.Bottom - bounds.Top, 647);
  // The odd width cannot be centred exactly. In an owner from 100 to 900, a dialog of 385 starting
  // at 307 ends at 692, and its middle comes to 499 against 500, so a difference of one is
  // accepted.
  EXPECT_NEAR((bounds.Left + bounds.Right) / 2, (owner.Left + owner.Right) / 2, 1) << "centred on the owner";
  EXPECT_NEAR((bounds.Top + bounds.Bottom) / 2, (owner.Top + owner.Bottom) / 2, 1);
}

}  // namespace
