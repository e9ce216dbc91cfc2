// The trimming bar's preview: its size and time label, and the worker that
// extracts frames for it (one request waiting, results on the user-interface
// thread, never a source freed under a decode).
#include "app/converter/VCTrimControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/converter/tqVCPropHelper.h"
#include "core/text/tqUnicode.h"
#include "imaging/SysBitmap.h"
#include "tests/app/PresetItemsFixture.h"
#include "tests/support/FreshApplication.h"
#include "tests/widgets/WidgetFixtures.h"

namespace {

TEST(TrimPreview, TheSizeFitsTheDisplaySizeInto250By200) {
  const struct {
    int32_t w, h, rotation;
    double scale;
    int32_t ew, eh;
  } cases[] = {
      {1920, 1080, 0, 1.0, 250, 141},
      {1920, 1080, 90, 1.0, 112, 200},  // 112.5 goes to the even side
      {1920, 1080, -90, 1.0, 112, 200},
      {1920, 1080, 180, 1.0, 250, 141},
      {1920, 1080, 0, 1.5, 375, 211},
      {640, 480, 0, 1.0, 250, 188},  // 187.5 to the even side
      {480, 640, 0, 1.0, 150, 200},  // 1.25 x 640 >= 480: the height fills
      {1000, 800, 0, 1.0, 250, 200},
      {0, 0, 0, 1.0, 250, 200},
  };
  for (const auto& c : cases) {
    const TSize s = TrimPreviewSize(c.w, c.h, c.rotation, c.scale);
    EXPECT_EQ(c.ew, s.Width) << c.w << "x" << c.h << " at " << c.rotation;
    EXPECT_EQ(c.eh, s.Height) << c.w << "x" << c.h << " at " << c.rotation;
  }
}

TEST(TrimPreview, TheTimeLabelHasNoLeadingZerosOnTheMilliseconds) {
  const struct {
    int64_t ms;
    const char16_t* text;
  } cases[] = {
      {65007, u"1:05:7"}, {7, u"0:7"},          {59999, u"59:999"},
      {60000, u"1:00:0"}, {3600000, u"1:00:00:0"}, {3723004, u"1:02:03:4"},
      {-5, u"0:0"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.text), TrimTimeText(c.ms)) << c.ms;
}

// A source of 25 frames a second whose pictures are one colour per frame
// index; a decode can be held until the test lets it go.
class TFakeSource : public TFrameSource {
 public:
  TFakeSource(int32_t w, int32_t h, std::shared_ptr<std::atomic<int>> alive) : Alive(std::move(alive)) {
    Params.Width = w;
    Params.Height = h;
    Params.FrameRate = 25;
    Params.FrameCount = 250;
    ++*Alive;
  }
  bool DecodeFrame(int32_t index) override {
    Decoding = true;
    {
      std::unique_lock<std::mutex> lk(Gate);
      Entered = true;
      Changed.notify_all();
      Changed.wait(lk, [&] { return Open; });
    }
    Decoded.push_back(index);
    Decoding = false;
    return true;
  }
  bool GetYUVImage(TYUVImage*) override { return false; }
  bool GetBitmap(TSysBitmap* bitmap) override {
    const int32_t i = Decoded.empty() ? 0 : Decoded.back();
    for (int32_t y = 0; y < bitmap->Height; ++y)
      for (int32_t x = 0; x < bitmap->Width; ++x)
        bitmap->Row32(y)[x] = 0xFF000000u | static_cast<uint32_t>(i) | (x == 0 && y == 0 ? 0xFF0000u : 0u);
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> lk(Gate);
    Open = true;
    Changed.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lk(Gate);
    return Changed.wait_for(lk, std::chrono::seconds(10), [&] { return Entered; });
  }
  // Shared: the worker may drop the last reference after the test ended.
  std::shared_ptr<std::atomic<int>> Alive;
  std::atomic<bool> Decoding{false};
  std::mutex Gate;
  std::condition_variable Changed;
  bool Open = false, Entered = false;
  std::vector<int32_t> Decoded;

 protected:
  void Cleanup() override {
    // Freed while its decode runs would be the fault the loader avoids.
    if (Decoding) ADD_FAILURE() << "the source was freed during a decode";
    --*Alive;
    TFrameSource::Cleanup();
  }
};

class FrameLoader : public ::testing::Test {
 protected:
  void SetUp() override { App = testsupport::FreshApplication(); }
  // The worker drops its references when it ends, maybe after the test's
  // own went: everything is gone before the fixture goes.
  void TearDown() override { EXPECT_TRUE(WaitGone()); }
  bool WaitGone() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Alive->load() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Alive->load() == 0;
  }
  TRefPtr<TVideoFrameLoader> Make(int32_t w, int32_t h, int32_t rotation, bool held) {
    return MakeRef<TVideoFrameLoader>(
        0,
        [this](TVideoFrameLoader* loader) {
          // One result waits at most: a later post may find it taken.
          if (TRefPtr<TVideoFrameData> r = loader->TakeResult()) Results.push_back(r);
        },
        [=, this](const String&, TVideoParams& params) {
          auto s = MakeRef<TFakeSource>(w, h, Alive);
          if (!held) s->Open = true;
          params = s->Params;
          params.Rotation = rotation;
          Last = s.get();
          return TRefPtr<TFrameSource>(s);
        });
  }
  TWinApplication* App = nullptr;
  std::vector<TRefPtr<TVideoFrameData>> Results;
  std::shared_ptr<std::atomic<int>> Alive = std::make_shared<std::atomic<int>>(0);
  TFakeSource* Last = nullptr;
};

TEST_F(FrameLoader, WithoutAFileNothingIsAskedAndNothingArrives) {
  TRefPtr<TVideoFrameLoader> loader = Make(32, 16, 0, false);
  EXPECT_EQ(u"", loader->Request(1000));
  testsupport::PumpUntil(App, [] { return false; }, 0.2);
  EXPECT_TRUE(Results.empty());
  EXPECT_EQ(0, loader->Extracted());
  loader->Terminate();
  loader->WaitFor();
}

TEST_F(FrameLoader, TheNewestRequestWinsAndTheFrameArrivesUpright) {
  TRefPtr<TVideoFrameLoader> loader = Make(32, 16, -270, true);  // a quarter turn
  loader->SetFile(u"clip.mp4");
  const String first = loader->Request(40);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Last != nullptr; }));
  ASSERT_TRUE(Last->WaitEntered());
  // While frame 1 decodes, two more requests: only the second is made.
  const String second = loader->Request(400);
  const String third = loader->Request(2000);
  EXPECT_NE(second, third);
  Last->Release();
  ASSERT_TRUE(testsupport::PumpUntil(
      App, [&] { return loader->Extracted() == 2 && !Results.empty() && Results.back()->RequestId == third; }));
  testsupport::PumpUntil(App, [] { return false; }, 0.1);
  EXPECT_EQ(2, loader->Extracted());
  EXPECT_EQ((std::vector<int32_t>{1, 50}), Last->Decoded);
  ASSERT_LE(Results.size(), 2u);
  EXPECT_EQ(third, Results.back()->RequestId);
  EXPECT_EQ(50, Results.back()->FrameIndex);
  EXPECT_EQ(2000, Results.back()->TimeMs);
  // 32 x 16 turned a quarter: 16 x 32, the marked corner at the top right.
  ASSERT_TRUE(Results.back()->Image);
  EXPECT_EQ(16, Results.back()->Image->Width());
  EXPECT_EQ(32, Results.back()->Image->Height());
  TSysBitmap* b = Results.back()->Image->GetSysBitmap(true, false, false);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0xFFFF0000u | 50u, b->Row32(0)[15]);
  loader->Terminate();
  loader->WaitFor();
}

// The owner lets go after waiting briefly while a decode still runs: the
// worker finishes it with its own references, posts nothing and frees the
// source itself.
TEST_F(FrameLoader, ReleasedDuringADecodeNothingIsFreedUnderItAndNothingArrives) {
  TRefPtr<TVideoFrameLoader> loader = Make(32, 16, 0, true);
  loader->SetFile(u"clip.mp4");
  loader->Request(1000);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Last != nullptr; }));
  ASSERT_TRUE(Last->WaitEntered());
  TFakeSource* source = Last;
  loader->Terminate();
  EXPECT_FALSE(loader->WaitForTimeout(100));
  loader.reset();  // the owner's reference goes; the decode still runs
  EXPECT_EQ(1, Alive->load());
  source->Release();
  EXPECT_TRUE(WaitGone());
  testsupport::PumpUntil(App, [] { return false; }, 0.2);
  EXPECT_TRUE(Results.empty());
}

TEST_F(FrameLoader, AFileChangedDuringADecodeFreesTheOldSourceOnlyAfterIt) {
  TRefPtr<TVideoFrameLoader> loader = Make(8, 8, 0, true);
  loader->SetFile(u"a.mp4");
  loader->Request(0);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Last != nullptr; }));
  ASSERT_TRUE(Last->WaitEntered());
  TFakeSource* first = Last;
  loader->SetFile(u"b.mp4");
  EXPECT_EQ(1, Alive->load());
  first->Release();
  EXPECT_TRUE(WaitGone());
  loader->Terminate();
  loader->WaitFor();
}

TEST_F(FrameLoader, AnotherFileIsOpenedForTheNextRequest) {
  TRefPtr<TVideoFrameLoader> loader = Make(8, 8, 0, false);
  loader->SetFile(u"a.mp4");
  loader->Request(0);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Results.size() == 1; }));
  TFakeSource* first = Last;
  loader->SetFile(u"b.mp4");
  loader->Request(0);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Results.size() == 2; }));
  EXPECT_NE(first, Last);
  EXPECT_EQ(1, Alive->load());  // the first source went with the change
  loader->Terminate();
  loader->WaitFor();
}

}  // namespace

// ---------------------------------------------------------------------------
// The bar and its helper on the styled test tree.

namespace {

namespace fu = tqDrawFrameUtils;

TEST(TrimBar, ALoweredMaximumPullsTheSegmentInOnlyInTheBar) {
  widgetfix::TStyledTree tree;
  auto* panel = new TFramePanel(tree.Top->CreateChildFrame());
  panel->SetSize(300, 25);
  TFrameTrimControl* bar = TFrameTrimControl::Create(panel);
  const struct {
    int64_t start, end, max;
    int64_t barStart, barEnd;
  } cases[] = {
      {1000, 8000, 6000, 1000, 6000},  // the start still fits
      {7000, 8000, 5000, 5000, 5000},  // both beyond the new end
      {1000, 3000, 6000, 1000, 3000},  // the segment fits: nothing moves
  };
  for (const auto& c : cases) {
    bar->SetMax(10000);
    bar->SetStart(0);
    bar->SetLength(c.end);
    bar->SetStart(c.start);
    bar->SetLength(c.end - c.start);
    // The editor alone keeps its positions under a lowered maximum.
    TFrameSegmentEditor plain(nullptr, TPoint{100, 25});
    plain.SetMax(10000);
    plain.SetEndPos(c.end);
    plain.SetStartPos(c.start);
    plain.SetMax(c.max);
    EXPECT_EQ(plain.StartPos, c.start);
    EXPECT_EQ(plain.EndPos, c.end);

    bar->SetMax(c.max);
    EXPECT_EQ(bar->GetStart(), c.barStart) << c.start << ".." << c.end << " under " << c.max;
    EXPECT_EQ(bar->GetStart() + bar->GetLength(), c.barEnd) << c.start << ".." << c.end << " under " << c.max;
  }
  panel->SetSize(420, 40);
  EXPECT_EQ(bar->Width, 420) << "the bar follows its panel";
  EXPECT_EQ(bar->Editor->Width, 420);
  TRefObject::Free(panel);
}

// A preset with a trim bar over start, length and end lines, on a list of
// the test tree, the current file 10 s long.
struct TrimLine : testing::Test {
  void SetUp() override {
    Tree.Top->SetSize(700, 500);
    List = CreateOptionsList(Tree.Top);
    Helper = TRefPtr<TVCPropHelper>::Adopt(TVCPropHelper::Create(List));
    Helper->OnPreviewTimes = [](int64_t& Position, int64_t& Duration) {
      Position = 0;
      Duration = 10000;
    };
    Helper->OnValueChanged = [this](TOptionsProp*, bool) { ++Reports; };
    TVCPropItem* cut = Preset.Add(
        nullptr, {{u"guid", u"cut"}, {u"caption", u"Cut"}, {u"calc", u"len"}, {u"a", u"start"}, {u"b", u"end"}});
    Start = Preset.Add(cut, {{u"guid", u"start"}, {u"caption", u"Start"}, {u"subtype", u"time"}}, u"2000");
    Length = Preset.Add(cut, {{u"guid", u"len"}, {u"caption", u"Length"}, {u"subtype", u"time"}});
    End = Preset.Add(cut, {{u"guid", u"end"}, {u"caption", u"End"}, {u"subtype", u"time"}});
    Preset.Add(
        cut,
        {{u"guid", u"trim"}, {u"subtype", u"trim"}, {u"start", u"start"}, {u"duration", u"len"}, {u"last", u"end"}});
  }
  void TearDown() override { Helper.reset(); }
  TFrameTimeEdit* Edit(const String& Name) {
    auto lines = Helper->FindLines(Name);
    return lines.empty() ? nullptr : dynamic_cast<TFrameTimeEdit*>(lines.front()->GetPropControl(2));
  }
  TPoint Root(TFrameControl* C, int32_t X, int32_t Y) const {
    const TPoint s = C->ClientToScreen(X, Y), o = Tree.Tree.Device->ScreenOrigin;
    return TPoint{s.X - o.X, s.Y - o.Y};
  }

  TWinApplication* App = testsupport::FreshApplication();  // the loader posts to it
  widgetfix::TStyledTree Tree;
  TFrameOptionsList* List = nullptr;
  TRefPtr<TVCPropHelper> Helper;
  presetfix::TTestPreset Preset;
  TVCPropItem *Start = nullptr, *Length = nullptr, *End = nullptr;
  int32_t Reports = 0;
};

TEST_F(TrimLine, TheBarSitsAboveItsTimeLinesAndFillsTheMissingLength) {
  Helper->LoadPreset(&Preset, 1);
  std::vector<std::string> names;
  for (TOptionsLine* l : List->Lines) names.push_back(UnicodeToUtf8(TFrameControl::GetName(l)));
  EXPECT_EQ(names, (std::vector<std::string>{"", "cut:trim", "cut:start", "cut:len", "cut:end", ""}));
  TTrimHelper* trim = Helper->GetTrimHelper();
  ASSERT_NE(trim, nullptr);
  EXPECT_EQ(trim->Bar->GetMax(), 10000);
  EXPECT_EQ(trim->Bar->GetStart(), 2000);
  EXPECT_EQ(trim->Bar->GetLength(), 8000) << "without a length the rest of the file";
  EXPECT_EQ(UnicodeToUtf8(Length->GetValue()), "8000");
  EXPECT_EQ(UnicodeToUtf8(End->GetValue()), "10000");
  EXPECT_EQ(Edit(u"cut:end")->GetTime(), 10000);
  EXPECT_TRUE(trim->IsEnabled());

  // A typed length moves the bar with the end.
  Edit(u"cut:len")->SetTime(3000);
  EXPECT_EQ(trim->Bar->GetStart(), 2000);
  EXPECT_EQ(trim->Bar->GetLength(), 3000);
  EXPECT_EQ(UnicodeToUtf8(End->GetValue()), "5000");

  // Several files: the bar and its lines are locked.
  Helper->LoadPreset(&Preset, 2);
  ASSERT_NE(Helper->GetTrimHelper(), nullptr);
  EXPECT_FALSE(Helper->GetTrimHelper()->IsEnabled());
  EXPECT_FALSE(Helper->FindLines(u"cut:start").front()->GetEnabled());
  // Reloading freed the first helper with its line; the editor forgot it.
  Helper->LoadPreset(nullptr, 0);
  EXPECT_EQ(Helper->GetTrimHelper(), nullptr);
}

TEST_F(TrimLine, DraggingAHandleSetsTheEditsAndTheItemsAndFloatsThePreview) {
  Helper->LoadPreset(&Preset, 1);
  TTrimHelper* trim = Helper->GetTrimHelper();
  ASSERT_NE(trim, nullptr);
  trim->ReadFileParams = [](TVideoParams& P, const String&) {
    P = TVideoParams{};
    P.Width = 1920;
    P.Height = 1080;
    return true;
  };
  trim->SetFileName(u"clip.mp4");
  TFrameSegmentEditor* e = trim->Bar->Editor;
  ASSERT_GT(e->Width, 100);
  const TRect r = e->EndRect();
  const TPoint press = Root(e, r.Left + 2, r.Top + 2);
  Tree.Press(press.X, press.Y);
  // Far to the left of the bar: the end stops at the start.
  const TPoint left = Root(e, -50, r.Top + 2);
  Tree.Mouse(left.X, left.Y, fu::fmMove, 0, fu::fsLeft);
  EXPECT_EQ(trim->Bar->GetLength(), 0);
  ASSERT_NE(trim->Preview, nullptr) << "the preview floats while a handle is dragged";
  EXPECT_EQ(trim->Preview->Width, 250);
  EXPECT_EQ(trim->Preview->Height, 141);
  const TPoint previewAt = trim->Preview->ClientToScreen(0, 0);
  const TPoint rootAt = trim->Bar->GetRoot()->ClientToScreen(0, 0);
  EXPECT_EQ(previewAt.X - rootAt.X, 1) << "one scaled pixel from the form's left edge";
  EXPECT_EQ(previewAt.Y + trim->Preview->Height, trim->Panel->ClientToScreen(0, 0).Y)
      << "its bottom lies on the panel's top";
  EXPECT_EQ(Edit(u"cut:end")->GetTime(), 2000);
  EXPECT_EQ(Edit(u"cut:len")->GetTime(), 0);
  EXPECT_EQ(UnicodeToUtf8(End->GetValue()), "2000");
  EXPECT_EQ(UnicodeToUtf8(Length->GetValue()), "0");
  EXPECT_EQ(UnicodeToUtf8(Start->GetValue()), "2000");
  EXPECT_GE(Reports, 1);

  // Far right: the preview's right edge stays on the bar's.
  const TPoint right = Root(e, e->Width + 80, r.Top + 2);
  Tree.Mouse(right.X, right.Y, fu::fmMove, 0, fu::fsLeft);
  EXPECT_EQ(trim->Bar->GetStart() + trim->Bar->GetLength(), 10000);
  EXPECT_EQ(trim->Preview->ClientToScreen(0, 0).X + trim->Preview->Width,
            trim->Bar->ClientToScreen(0, 0).X + trim->Bar->Width);
  Tree.Release(right.X, right.Y);
  EXPECT_EQ(trim->Preview, nullptr) << "the end of the drag hides it";
  EXPECT_EQ(UnicodeToUtf8(End->GetValue()), "10000");
}

// The trim line's frames come from a held fake source of 25 frames a second.
struct TrimLineFrames : TrimLine {
  void SetUp() override {
    TrimLine::SetUp();
    Helper->OnCurrentFileName = [](String& Name) { Name = u"clip.mp4"; };
    Helper->ReadFileParams = [](TVideoParams& P, const String&) {
      P = TVideoParams{};
      P.Width = 64;
      P.Height = 36;
      return true;
    };
    Helper->TrimSourceOpener = [this](const String&, TVideoParams& Params) {
      auto s = MakeRef<TFakeSource>(64, 36, Alive);
      Params = s->Params;
      Last = s.get();
      return TRefPtr<TFrameSource>(s);
    };
    Helper->LoadPreset(&Preset, 1);
  }
  void TearDown() override {
    if (Last) Last->Release();
    TrimLine::TearDown();
    List->DeleteLines(0, List->Count() - 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Alive->load() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Alive->load(), 0) << "the worker let go of its source";
  }
  // Presses the start handle and drags it to x of the editor.
  void DragStartTo(int32_t X) {
    TFrameSegmentEditor* e = Helper->GetTrimHelper()->Bar->Editor;
    const TRect r = e->StartRect();
    const TPoint press = Root(e, r.Left + 2, r.Top + 2), to = Root(e, X, r.Top + 2);
    Tree.Press(press.X, press.Y);
    Tree.Mouse(to.X, to.Y, fu::fmMove, 0, fu::fsLeft);
  }
  std::shared_ptr<std::atomic<int>> Alive = std::make_shared<std::atomic<int>>(0);
  TFakeSource* Last = nullptr;
};

TEST_F(TrimLineFrames, TheFrameUnderTheMarkerArrivesInThePreview) {
  TTrimHelper* trim = Helper->GetTrimHelper();
  ASSERT_NE(trim, nullptr);
  DragStartTo(trim->Bar->Editor->PosToX(4000));
  ASSERT_NE(trim->Preview, nullptr);
  EXPECT_EQ(trim->Preview->Width, 250);
  EXPECT_EQ(trim->Preview->Height, 141);
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Last != nullptr; }));
  ASSERT_TRUE(Last->WaitEntered());
  Last->Release();
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return trim->LastFrameIndex >= 0; }));
  const int64_t hot = trim->Bar->GetHotPos();
  EXPECT_EQ(trim->LastFrameIndex, static_cast<int32_t>(hot * 25 / 1000));
  EXPECT_EQ(trim->Preview->GetTime(), hot);
  EXPECT_EQ(trim->Preview->GetTimeText(), TrimTimeText(hot));
  ASSERT_NE(trim->Preview->GetScaledImage(), nullptr);
  EXPECT_EQ(trim->Preview->GetScaledImage()->Width(), 248) << "a one-pixel border on each side";
}

// Freeing the trim line while a frame still decodes: the helper does not
// wait for the worker, and nothing it decodes with is freed under it.
TEST_F(TrimLineFrames, TheLineFreedDuringADecodeFreesNothingUnderIt) {
  TTrimHelper* trim = Helper->GetTrimHelper();
  ASSERT_NE(trim, nullptr);
  DragStartTo(trim->Bar->Editor->PosToX(3000));
  ASSERT_TRUE(testsupport::PumpUntil(App, [&] { return Last != nullptr; }));
  ASSERT_TRUE(Last->WaitEntered());
  const auto before = std::chrono::steady_clock::now();
  Helper->LoadPreset(nullptr, 0);  // frees the trim line and its helper
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(Helper->GetTrimHelper(), nullptr);
  EXPECT_EQ(Alive->load(), 1) << "the decode still holds its source";
  EXPECT_LT(took, std::chrono::seconds(5)) << "the helper never waits for the decode";
  TFakeSource* source = std::exchange(Last, nullptr);
  source->Release();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Alive->load() > 0 && std::chrono::steady_clock::now() < end)
    testsupport::PumpUntil(
        App, [] { return false; }, 0.01);
  EXPECT_EQ(Alive->load(), 0);
}

}  // namespace
