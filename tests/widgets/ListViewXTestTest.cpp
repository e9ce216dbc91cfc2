// The list view tried as a new user would: a window with a grid of 30
// generated files (pictures and short videos), their thumbnails made by the
// thumbnail loader. On a private X server, real input through XTest scrolls
// with the wheel, zooms with Control and the wheel, drags a file to another
// place (the insertion caret shows while it is dragged) and presses Escape
// during a second drag, which leaves the order as it was. The window is
// compared with golden pictures in both themes, headless and on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStdFrameControls.h"
#include "imaging/codecs/SysPngLoader.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "media/MediaUnits.h"
#include "platform/win32/winApplication.h"
#include "stills/ImagingFFmpegUnits.h"
#include "surfaces/hostDrawForm.h"
#include "tests/controls/GoldenWindow.h"
#include "tests/support/GoldenImage.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/PngDump.h"
#include "tests/support/XvfbServer.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/SlideCtrls2.h"
#include "widgets/tqDragDropSlideView2.h"
#include "widgets/tqKivSelectionTheme.h"
#include "widgets/tqListView3.h"
#include "widgets/tqThreadImageLoader2.h"

// Last: Xlib's macros would clash with the headers above.
#include "tests/widgets/XTestInput.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Thumbnails of 30 files under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kLoadDeadline{90};

bool PumpUntil(const std::function<bool()>& Condition) { return xinput::PumpUntil(Condition, kLoadDeadline); }

// 15 pictures and 15 videos, alternating, made once per process.
const std::vector<std::string>& ThirtyFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 30; ++i) {
      if (i % 2 == 0) {
        const std::string path = mediafixtures::FixtureFolder() + "/picture" + std::to_string(i) + ".png";
        // Landscape and portrait pictures of a colour per file.
        const int w = i % 4 == 0 ? 160 : 90, h = i % 4 == 0 ? 100 : 140;
        const uint8_t r = static_cast<uint8_t>(40 + 13 * i), g = static_cast<uint8_t>(200 - 6 * i);
        testsupport::WritePngFile(path, w, h, [&](int32_t y, uint8_t* rgba) {
          for (int x = 0; x < w; ++x) {
            rgba[4 * x] = r;
            rgba[4 * x + 1] = g;
            rgba[4 * x + 2] = static_cast<uint8_t>(255 * y / h);
            rgba[4 * x + 3] = 255;
          }
        });
        out.push_back(path);
      } else {
        mediafixtures::TClipParams p;
        p.Width = i % 3 == 0 ? 96 : 64;
        p.Height = 48;
        p.Frames = 20;
        out.push_back(mediafixtures::ClipOnce("thumbclip" + std::to_string(i % 3) + ".mp4", p));
        // Each video listed under its own name.
        const std::string named = mediafixtures::FixtureFolder() + "/video" + std::to_string(i) + ".mp4";
        std::string bytes = mediafixtures::ReadWholeFile(out.back());
        if (FILE* f = std::fopen(named.c_str(), "wb")) {
          std::fwrite(bytes.data(), 1, bytes.size(), f);
          std::fclose(f);
        }
        out.back() = named;
      }
    }
    return out;
  }();
  return files;
}

std::u16string U16(const std::string& S) { return std::u16string(S.begin(), S.end()); }

std::string BaseName(const std::string& Path) { return Path.substr(Path.rfind('/') + 1); }

// A list that reorders its files by drag: the insertion caret follows the
// pointer, a drop moves the dragged file there.
class TFileGrid : public TFrameListView {
 public:
  using TFrameListView::TFrameListView;
  TFrameDragDropCaret* Caret = nullptr;  // a child of the container during a drag
  bool CaretShown = false;
  std::vector<std::string> Ends;

  void DragStarted(TDragDropData*) override {
    Caret = new TFrameDragDropCaret(Container->CreateChildFrame());
    Caret->SetVisible(false);
    CaretShown = false;
  }
  void FillDragData(TDragDropData* Data, TMouse&) override {
    for (int32_t i = 0; i < GetCount(); ++i)
      if (IsItemSelected(i)) Data->Entries.push_back(TDragDropEntry{nullptr, i, 0});
    auto* item = Data->Entries.empty() ? nullptr : Slide(static_cast<int32_t>(Data->Entries[0].Data1));
    if (item && item->Picture) {
      const TRect r = item->GetPictureRect();
      Data->SetPicture(item->Picture->Clone(), item->ClientToScreen(r.Left, r.Top));
    }
  }
  // Where a drop at the point goes: before the cell under it, or after it
  // on its right half.
  int32_t DropIndex(const TPoint& ScreenPoint) {
    const auto at = InsertionIndexAtPoint(ScreenPoint);
    return at.second == 2 ? at.first + 1 : at.first;
  }
  int32_t DragOver(TFrameControl*, TDragDropData*, TMouse& Mouse, int32_t Effect) override {
    const int32_t index = DropIndex(Mouse.ScreenPos);
    if (Caret && index >= 0) {
      const TPoint size = GetItemSize();
      TListViewItem* next = GetItem(index);
      TListViewItem* last = GetItem(GetCount() - 1);
      Caret->SetSize(3, size.Y);
      if (next)
        Caret->SetPlace(next, next, TPoint{-2, 0});
      else if (last)
        Caret->SetPlace(last, last, TPoint{size.X - 2, 0});
      Caret->SetVisible(true);
      CaretShown = true;
    }
    return Effect;
  }
  bool DragEnd(TFrameControl*, TDragDropData* Data, TMouse& Mouse, bool Cancelled) override {
    Ends.push_back(Cancelled ? "cancelled" : "dropped");
    if (Caret) TRefObject::Free(std::exchange(Caret, nullptr));
    if (Cancelled || Data->Entries.empty()) return Cancelled;
    const int32_t from = static_cast<int32_t>(Data->Entries[0].Data1);
    int32_t to = DropIndex(Mouse.ScreenPos);
    if (to < 0) return Cancelled;
    if (from < to) --to;
    if (TListViewItem* item = GetItem(from)) item->MoveTo(to);
    return Cancelled;
  }
  TFrameSlideItem* Slide(int32_t I) {
    TListViewItem* item = GetItem(I);
    return item ? dynamic_cast<TFrameSlideItem*>(item->Content) : nullptr;
  }
  std::vector<std::string> Order() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < GetCount(); ++i) {
      const String k = Slide(i) ? Slide(i)->GetKey() : String();
      out.emplace_back(k.begin(), k.end());
    }
    return out;
  }
  // Contents fill their cells (the owner's part).
  void FitContents() {
    for (TListViewItem* item : Items)
      if (item->Content) item->Content->SetSize(item->Width, item->Height);
  }
};

// Control and the wheel zoom the grid by a quarter.
class TZoomer : public TEventHandler {
 public:
  TFileGrid* Grid = nullptr;
  void HandleEvent(TRefObject*, uint32_t EventId, int64_t Param) override {
    if (EventId != fc::fcMouse) return;
    auto* m = reinterpret_cast<fu::TMouseData*>(static_cast<intptr_t>(Param));
    if (!m || m->Kind != fu::fmWheel || m->GetShiftState() != ssCtrl) return;
    const int32_t d = GetWheelDelta(m->Wheel);
    if (d == 0) return;
    Grid->SetZoom(d > 0 ? Grid->Zoom * 1.25 : Grid->Zoom / 1.25);
    Grid->FitContents();
  }
};

// The window with the grid, its loader and the thumbnails' services.
struct TScene {
  explicit TScene(bool FromServer) {
    SavedFactory = GetSelectionFactory();
    InstallSlideCtrls();
    InstallThumbnailPictures();
    InstallSelectionFrames();
    Services = TRefPtr<TDrawFormServices>::Adopt(static_cast<TDrawFormServices*>(GetFormServices(0, false)));
    Services->SetBoundsRect(TRect{40, 40, 40 + 540, 40 + 420});
    Services->SetCaption(u"ListViewProbe");
    Services->Show();
    TRootControl* root = Services->Root();
    Grid = new TFileGrid(root->CreateChildFrame());
    Grid->SetName(u"files");
    Grid->Color = root->GetStyles()->DefFill;
    Grid->MultiSelect = true;
    Grid->AnimateScroll = false;  // the pictures must not depend on timing
    Grid->BaseItemSize = TPoint{120, 96};
    Grid->SetGridLayout(true);
    Grid->SetBoundsRect(TRect{0, 0, root->Width, root->Height});
    Zoomer = MakeRef<TZoomer>();
    Zoomer->Grid = Grid;
    Grid->GetEvents()->AddHandler(fc::fcMouse, Zoomer.get());
    Pool = TRefPtr<TImageTaskPoolEx>::Adopt(CreateImageTaskPool([this](uint32_t, TThreadImageData* r) { Deliver(r); }));
    Grid->BeginUpdate();
    for (const std::string& file : ThirtyFiles()) {
      TDrawFrame* frame = Grid->InsertItem(Grid->GetCount());
      auto* slide = new TFrameSlideItem(Grid, frame);
      slide->SetKey(U16(BaseName(file)));
      slide->SetCaption(U16(BaseName(file)));
      Paths[BaseName(file)] = file;
      slide->OnRequestPicture = [this](TFrameSlideItem* item, const String& key, const TSize& size) {
        const std::string k(key.begin(), key.end());
        Waiting.insert(k);
        Pool->Add(key, U16(Paths[k]), size, true, item->IsOnScreen());
      };
      Grid->GetItem(Grid->GetCount() - 1)->SetContent(slide);
    }
    Grid->EndUpdate();
    Grid->FitContents();
    (void)FromServer;
  }
  ~TScene() {
    Pool.reset();
    TRefObject::Free(Grid);
    Services.reset();
    DoneKivSelectionTheme();
    DoneSlideCtrls();
    DoneThumbnailPictures();
    SetSelectionFactory(SavedFactory);
  }
  void Deliver(TThreadImageData* R) {
    Waiting.erase(std::string(R->Key.begin(), R->Key.end()));
    for (int32_t i = 0; i < Grid->GetCount(); ++i) {
      TFrameSlideItem* slide = Grid->Slide(i);
      if (!slide || slide->GetKey() != R->Key || !R->Picture) continue;
      TRefObject::AddRef(R->Picture);
      if (!slide->SetPicture(R->Picture, R->Size, R->SourceSize, false)) TRefObject::Release(R->Picture);
    }
  }
  // Every request answered: results travel in posts of their own, so an
  // idle loader is not yet enough.
  bool AllPictures() {
    if (!Waiting.empty()) return false;
    for (int32_t i = 0; i < Grid->GetCount(); ++i)
      if (!Grid->Slide(i)->Picture) return false;
    return Pool->Loader && Pool->Loader->IsIdle() && !Pool->PendingAt(0);
  }
  testsupport::TPicture Picture(bool FromServer) {
    // Settled: no thumbnail arrives between the frames read.
    EXPECT_TRUE(PumpUntil([this] { return AllPictures(); }));
    for (int i = 0; i < 5; ++i) HostProcessMessages(10);
    return goldenwin::ReadForm(Services->Form, FromServer);
  }

  TSelectionFactory SavedFactory = nullptr;
  TRefPtr<TDrawFormServices> Services;
  TFileGrid* Grid = nullptr;
  TRefPtr<TZoomer> Zoomer;
  TRefPtr<TImageTaskPoolEx> Pool;
  std::map<std::string, std::string> Paths;
  std::set<std::string> Waiting;  // keys asked for and not yet answered
};

struct TCase {
  bool Dark;
  bool FromServer;
};

std::string Name(const char* Scene, const TCase& C) { return std::string(Scene) + (C.Dark ? "Dark" : "Light"); }

class ListViewXTest : public testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    InitMediaUnits();
    if (!mediafixtures::EnsureFFmpeg()) GTEST_SKIP() << "no FFmpeg libraries for the video thumbnails";
    RegisterImageCodecs();
    RegisterPngLoaders();
    InitImagingFFmpegUnits();
    ASSERT_EQ(ThirtyFiles().size(), 30u);
    if (GetParam().FromServer) {
      XVFB_OR_SKIP(Server, 800, 600);
    } else {
      HostUseHeadless();
    }
  }
  testsupport::XvfbServer Server;
};

using xinput::Key;
using xinput::Move;
using xinput::Wheel;

// Moves in small steps, letting the program see each one.
void MoveInSteps(Display* D, TPoint From, TPoint To, int Steps) {
  for (int i = 1; i <= Steps; ++i) {
    Move(D, TPoint{From.X + (To.X - From.X) * i / Steps, From.Y + (To.Y - From.Y) * i / Steps});
    for (int k = 0; k < 3; ++k) HostProcessMessages(5);
  }
}

TPoint CentreOf(TFrameControl* C) { return C->ClientToScreen(C->Width / 2, C->Height / 2); }

}  // namespace

TEST_P(ListViewXTest, ThirtyFilesScrolledZoomedAndReordered) {
  const TCase c = GetParam();
  widgetfix::TToolkitScope scope(c.Dark);
  TScene scene(c.FromServer);
  TFileGrid* grid = scene.Grid;
  // 540 - 16 (the bar) = 524 wide: four columns of 120 x 96.
  ASSERT_EQ(grid->GetItemSize(), (TPoint{120, 96}));
  EXPECT_EQ(grid->GetItem(4)->GetPosition().Y, 100);
  const testsupport::TPicture first = scene.Picture(c.FromServer);
  EXPECT_MATCHES_GOLDEN(Name("ListViewGrid", c), first, 2);
  if (!c.FromServer) return;

  Display* d = XOpenDisplay(Server.Display().c_str());
  ASSERT_NE(nullptr, d);
  int event = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &errorBase, &major, &minor)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the X server has no XTest";
  }
  const std::vector<std::string> original = grid->Order();
  ASSERT_NE(grid->VertBar, nullptr);

  // Two notches down scroll by two small steps; back up to the top.
  Move(d, CentreOf(grid->GetItem(5)));
  const float step = grid->VertBar->SmallStep;
  Wheel(d, false);
  Wheel(d, false);
  EXPECT_TRUE(PumpUntil([&] { return std::abs(grid->VertBar->Position - 2 * step) < 1e-4; }))
      << grid->VertBar->Position;
  EXPECT_LT(grid->Container->GetPosition().Y, 0);
  Wheel(d, true);
  Wheel(d, true);
  Wheel(d, true);
  EXPECT_TRUE(PumpUntil([&] { return grid->VertBar->Position == 0; }));

  // Control and the wheel zoom out: 96 x 76 cells, five columns.
  Wheel(d, false, true);
  EXPECT_TRUE(PumpUntil([&] { return grid->GetItemSize() == TPoint{96, 76}; })) << grid->GetItemSize().X;
  EXPECT_EQ(grid->VertBar->Position, 0.0f);  // the list did not scroll as well
  EXPECT_EQ(grid->GetItem(5)->GetPosition().Y, 80);

  // The first file dragged onto the left half of the fourth: it goes
  // between the third and the fourth, and the caret shows on the way.
  const TPoint from = CentreOf(grid->Slide(0));
  const TRect target = grid->GetItemRect(3);
  const TPoint to{target.Left + 20, target.Top + 30};
  Move(d, from);
  xinput::Button(d, true);
  MoveInSteps(d, from, to, 8);
  EXPECT_TRUE(PumpUntil([&] { return grid->CaretShown && grid->Caret && grid->Caret->GetVisible(); }));
  if (grid->Caret) {
    EXPECT_EQ(grid->Caret->GetPosition().X, grid->GetItem(3)->GetPosition().X - 2);
  }
  xinput::Button(d, false);
  std::vector<std::string> expected = original;
  std::rotate(expected.begin(), expected.begin() + 1, expected.begin() + 3);
  EXPECT_TRUE(PumpUntil([&] { return grid->Order() == expected; }));
  EXPECT_EQ(grid->Ends, (std::vector<std::string>{"dropped"}));
  EXPECT_EQ(grid->Caret, nullptr);

  // A second drag ended with Escape: nothing moves.
  const TPoint from2 = CentreOf(grid->Slide(6));
  const TRect target2 = grid->GetItemRect(1);
  Move(d, from2);
  xinput::Button(d, true);
  MoveInSteps(d, from2, TPoint{target2.Left + 20, target2.Top + 30}, 8);
  EXPECT_TRUE(PumpUntil([&] { return grid->CaretShown; }));
  Key(d, XK_Escape);
  EXPECT_TRUE(PumpUntil([&] { return grid->Ends.size() == 2; }));
  xinput::Button(d, false);
  for (int i = 0; i < 10; ++i) HostProcessMessages(10);
  ASSERT_EQ(grid->Ends.size(), 2u);
  EXPECT_EQ(grid->Ends[1], "cancelled");
  EXPECT_EQ(grid->Order(), expected);
  EXPECT_EQ(grid->MouseState, TFrameListView::msIdle);

  // The pointer off the grid, so that no cell shows its hover look.
  Move(d, TPoint{5, 5});
  const testsupport::TPicture after = scene.Picture(true);
  EXPECT_MATCHES_GOLDEN(Name("ListViewReordered", c), after, 2);
  XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndServers, ListViewXTest,
                         testing::Values(TCase{false, false}, TCase{true, false}, TCase{false, true},
                                         TCase{true, true}),
                         [](const testing::TestParamInfo<TCase>& i) {
                           return std::string(i.param.Dark ? "Dark" : "Light") +
                                  (i.param.FromServer ? "Xvfb" : "Headless");
                         });
