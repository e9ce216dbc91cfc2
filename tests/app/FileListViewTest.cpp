// The converter's thumbnail strip on the headless window system, without the
// converter window: the drop-here caption, items kept in step with the file
// list (reused, released, duplicated), thumbnails at 4:3 of the strip's
// height, the loader's pictures reaching every item of a name, reordering
// drags (no gap when every file is dragged), the drag picture's stack and
// badge, and files dropped from another program (video files only, at the
// drop position, nothing selected, always answered with the copy action).
#include "app/converter/tqVCListView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "controls/tqDrawFormServices.h"
#include "controls/tqCommFrameControls.h"
#include "controls/tqStdFrameControls.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "host/window/HostDragDrop.h"
#include "imaging/SysImage.h"
#include "platformui/winOsDragDrop.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/FreshApplication.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/tqKivSelectionTheme.h"
#include "widgets/tqSlideAnimation.h"

namespace {

String U(const std::string& s) { return Utf8ToUnicode(s); }
std::string A(const String& s) { return UnicodeToUtf8(s); }

// A solid picture of one colour.
TImage* Solid(int32_t W, int32_t H, uint32_t Rgb) {
  TSysBitmap* b = NewSysBitmap(W, H, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, W, H}, 0xFF000000u | Rgb);
  return WrapBitmapAsImage(b, true, String());
}

class FileListView : public ::testing::Test {
 protected:
  void SetUp() override {
    HostUseHeadless();
    Toolkit = std::make_unique<widgetfix::TToolkitScope>();
    InstallSlideCtrls();
    InstallThumbnailPictures();
    InitWinOsDragDropUnit();
    Services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    ASSERT_TRUE(Services && Services->Control);
    Services->SetBoundsRect(TRect{0, 0, 900, 300});
    Panel = new TFramePanel(Services->Control->CreateChildFrame());
    Panel->SetBoundsRect(TRect{0, 0, 900, 150});
    Helper = MakeRef<TVCListViewHelper>(Panel, Services.get());
    Helper->OnDrop = [this](int32_t At, TStringList* Files, bool External) {
      Drops.push_back({At, External, Names(Files)});
    };
    Services->Show();
  }
  void TearDown() override {
    FreeDragDropManager();
    Helper.reset();
    if (Panel) TRefObject::Free(Panel);
    Services.reset();
    DoneWinOsDragDropUnit();
    DoneThumbnailPictures();
    DoneSlideCtrls();
    Toolkit.reset();
  }
  static std::vector<std::string> Names(TStringList* L) {
    std::vector<std::string> out;
    for (int32_t i = 0; L && i < L->GetCount(); ++i) out.push_back(A(L->Get(i)));
    return out;
  }
  int32_t Show(const std::vector<std::string>& Files) {
    auto list = MakeRef<TStringList>();
    for (const std::string& f : Files) list->Add(U(f));
    return Helper->Update(list.get());
  }
  TFrameFileListView* View() { return Helper->ListView; }
  TFrameSlideItem* Slide(int32_t I) { return dynamic_cast<TFrameSlideItem*>(View()->GetItem(I)->Content); }
  // A screen point inside item I, Fraction of its width from the left.
  TPoint InItem(int32_t I, double Fraction) {
    const TPoint home = Helper->HomeOf(I);
    const TPoint o = View()->Container->ClientToScreen(0, 0);
    const TPoint size = View()->GetItemSize();
    return TPoint{o.X + home.X + static_cast<int32_t>(size.X * Fraction), o.Y + home.Y + size.Y / 2};
  }
  HWND Window() {
    auto* s = dynamic_cast<TDrawFormServices*>(Services.get());
    return s && s->Form ? s->Form->Controller->GetHandle() : 0;
  }
  uint32_t InjectDrop(HostDropPhase Phase, const std::string& UriList, const TPoint& At) {
    HostDropEvent e;
    e.Phase = Phase;
    if (Phase != HostDropPhase::Leave)
      e.Offer = std::make_shared<HostFixedDragOffer>(
          std::vector<std::pair<std::string, std::string>>{{"text/uri-list", UriList}});
    e.X = At.X;
    e.Y = At.Y;
    e.Allowed = HostDropCopy | HostDropMove | HostDropLink;
    return HostInjectDrop(Window(), e);
  }
  // Starts a drag of the collected files from item I through the manager.
  void StartDrag(int32_t I) {
    tqDrawFrameUtils::TMouseData m;
    m.ScreenPos = InItem(I, 0.5);
    View()->StartDrag(m);
  }
  void DragTo(const TPoint& P) {
    tqDrawFrameUtils::TMouseData m;
    m.ScreenPos = P;
    m.State = tqDrawFrameUtils::fsLeft;
    GetDragDropManager()->DragOver(m);
  }

  struct TDrop {
    int32_t At;
    bool External;
    std::vector<std::string> Files;
  };
  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  TRefPtr<TFormServices> Services;
  TFramePanel* Panel = nullptr;
  TRefPtr<TVCListViewHelper> Helper;
  std::vector<TDrop> Drops;
};

TEST_F(FileListView, AnEmptyListShowsOnlyTheDropHereCaption) {
  EXPECT_EQ(Show({}), 0);
  EXPECT_EQ(View()->GetCount(), 0);
  EXPECT_TRUE(Helper->DropHere->GetVisible());
  EXPECT_EQ(A(Helper->DropHere->Text), "Add Video File?");
  // Centred in the panel.
  const TPoint c = Helper->DropHere->GetPosition();
  EXPECT_NEAR(c.X + Helper->DropHere->Width / 2, Panel->Width / 2, 1);
  EXPECT_NEAR(c.Y + Helper->DropHere->Height / 2, Panel->Height / 2, 1);

  EXPECT_EQ(Show({"/v/a.mp4", "/v/b.mp4"}), 2);
  EXPECT_FALSE(Helper->DropHere->GetVisible());
  EXPECT_EQ(A(Slide(0)->Caption), "a");
  EXPECT_EQ(A(Slide(1)->GetKey()), "/v/b.mp4");
  Show({});
  EXPECT_TRUE(Helper->DropHere->GetVisible());
  EXPECT_EQ(View()->GetCount(), 0);
}

TEST_F(FileListView, ItemsFollowTheListAndAReaddedFileGetsANewItem) {
  int32_t made = 0;
  auto plain = Helper->ContentFactory;
  Helper->ContentFactory = [&](TDrawFrame* F, const String& N) {
    ++made;
    return plain(F, N);
  };
  Show({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
  ASSERT_EQ(made, 3);
  TListViewItem* a = View()->GetItem(0);
  TListViewItem* c = View()->GetItem(2);
  // Reordering keeps the items.
  Show({"/v/c.mp4", "/v/b.mp4", "/v/a.mp4"});
  EXPECT_EQ(made, 3);
  EXPECT_EQ(View()->GetItem(0), c);
  EXPECT_EQ(View()->GetItem(2), a);
  // Removed and added again within one update is a move; across two
  // updates the old item is released and a new one made.
  Show({"/v/c.mp4", "/v/a.mp4"});
  EXPECT_EQ(made, 3);
  EXPECT_EQ(View()->GetCount(), 2);
  Show({"/v/c.mp4", "/v/a.mp4", "/v/b.mp4"});
  EXPECT_EQ(made, 4);
  // A file listed twice shows two items; names as they are, odd ones too.
  Show({"/v/c.mp4", "/v/c.mp4", "/v/it's \"q\" | x\ny.mp4"});
  EXPECT_EQ(View()->GetCount(), 3);
  EXPECT_NE(View()->GetItem(0), View()->GetItem(1));
  EXPECT_EQ(Helper->NameIndex[u"/v/c.mp4"].size(), 2u);
  EXPECT_EQ(A(Slide(2)->Caption), "it's \"q\" | x\ny");
}

TEST_F(FileListView, ThumbnailsStayAtFourToThreeWhenThePanelsHeightChanges) {
  Show({"/v/a.mp4", "/v/b.mp4"});
  for (int32_t height : {150, 243, 100, 61}) {
    SCOPED_TRACE(height);
    Panel->SetBoundsRect(TRect{0, 0, 900, height});
    const TPoint size = View()->GetItemSize();
    const int32_t h = View()->Viewport->Height - 3;
    EXPECT_EQ(size.Y, h);
    EXPECT_EQ(size.X, 4 * (h / 3));
    for (int32_t i = 0; i < View()->GetCount(); ++i) {
      EXPECT_EQ(View()->GetItem(i)->Content->Width, size.X);
      EXPECT_EQ(View()->GetItem(i)->Content->Height, size.Y);
    }
  }
}

TEST_F(FileListView, EveryItemOfANameGetsItsOwnCopyOfTheLoadedPicture) {
  // A file missing on disk keeps its item and gets the file icon.
  Show({"/nowhere/gone.mp4", "/nowhere/gone.mp4"});
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Slide(0)->Picture && Slide(1)->Picture; }));
  EXPECT_NE(Slide(0)->Picture, Slide(1)->Picture);
  EXPECT_EQ(View()->GetCount(), 2);
}

// The disk is asked only for the cells on screen when they ask: a cell
// off screen learns from the loader that its file is gone and shows the
// same plain file icon.
TEST_F(FileListView, AFileMissingOnDiskShowsTheFileIconOnScreenAndOff) {
  std::vector<std::string> files;
  for (int i = 0; i < 7; ++i) files.push_back("/nowhere/gone" + std::to_string(i) + ".mp4");
  Show(files);
  ASSERT_TRUE(Slide(0)->IsOnScreen());
  ASSERT_FALSE(Slide(6)->IsOnScreen());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return Slide(0)->Picture && Slide(6)->Picture; }));
  TSysBitmap* on = Slide(0)->Picture->GetSysBitmap(true, false, false);
  TSysBitmap* off = Slide(6)->Picture->GetSysBitmap(true, false, false);
  ASSERT_TRUE(on && off);
  ASSERT_EQ(off->Width, on->Width);
  ASSERT_EQ(off->Height, on->Height);
  int32_t differing = 0;
  for (int32_t y = 0; y < on->Height; ++y)
    for (int32_t x = 0; x < on->Width; ++x) differing += on->Row32(y)[x] != off->Row32(y)[x];
  EXPECT_EQ(differing, 0);
}

// Thumbnails of many new files are asked in view order, and the debug
// output says, once per addition, when the cells on screen show theirs and
// then when all are made (what a benchmark of adding many files reads); a
// reorder adds no item and says nothing.
TEST_F(FileListView, NewFilesAskInViewOrderAndTheDebugOutputSaysWhenTheThumbnailsOnScreenAndAllAreThere) {
  std::vector<std::string> said;
  SetDebugOutputSink([&](const String& Line) {
    if (Line.rfind(u"Thumbnails:", 0) == 0) said.push_back(A(Line));
  });
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) files.push_back("/nowhere/f" + std::to_string(i) + ".mp4");
  const auto allThere = [&] {
    for (int32_t i = 0; i < View()->GetCount(); ++i)
      if (!Slide(i)->Picture) return false;
    return true;
  };
  Show(files);
  // Asked in view order: the cells on screen first, then the others in
  // list order. The loader's worker may already make the first one.
  std::vector<std::string> pending;
  for (int32_t i = 0; i < Helper->Loader->PendingCount(); ++i) pending.push_back(A(Helper->Loader->PendingAt(i)->Key));
  ASSERT_GE(pending.size(), 11u);
  EXPECT_TRUE(std::is_sorted(pending.begin(), pending.end(),
                             [](const std::string& a, const std::string& b) {
                               return std::stoi(a.substr(10)) < std::stoi(b.substr(10));
                             }))
      << ::testing::PrintToString(pending);
  EXPECT_EQ(pending.back(), "/nowhere/f11.mp4");
  ASSERT_TRUE(testsupport::PumpUntil(allThere));
  EXPECT_EQ(said, (std::vector<std::string>{"Thumbnails: the cells on screen show theirs, 12 files listed",
                                            "Thumbnails: all 12 made"}));
  said.clear();
  std::reverse(files.begin(), files.end());
  Show(files);
  testsupport::PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(said.empty()) << said.front();
  files.push_back("/nowhere/late.mp4");
  Show(files);
  ASSERT_TRUE(testsupport::PumpUntil(allThere));
  EXPECT_EQ(said, (std::vector<std::string>{"Thumbnails: the cells on screen show theirs, 13 files listed",
                                            "Thumbnails: all 13 made"}));
  SetDebugOutputSink(nullptr);
}

TEST_F(FileListView, ItemsThatOutliveTheHelperAskItForNothing) {
  Show({"/v/a.mp4"});
  TFrameSlideItem* slide = Slide(0);
  // The items go with the panel, after the window let go of the helper.
  Helper.reset();
  slide->SetSize(slide->Width * 2, slide->Height * 2);
  EXPECT_FALSE(slide->OnRequestPicture);
}

TEST_F(FileListView, TheDropIndexIsTheNearerEdgeOfTheItemUnderThePoint) {
  EXPECT_EQ(Helper->DropIndexAt(TPoint{10, 10}), 0);  // no items
  Show({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
  struct TCase {
    int32_t Item;
    double Fraction;
    int32_t Index;
  };
  for (const TCase& c : {TCase{0, 0.1, 0}, TCase{0, 0.49, 0}, TCase{0, 0.6, 1}, TCase{1, 0.4, 1}, TCase{1, 0.9, 2},
                         TCase{2, 0.2, 2}, TCase{2, 0.8, 3}, TCase{2, 3.0, 3}}) {
    SCOPED_TRACE(std::to_string(c.Item) + " " + std::to_string(c.Fraction));
    EXPECT_EQ(Helper->DropIndexAt(InItem(c.Item, c.Fraction)), c.Index);
  }
}

TEST_F(FileListView, DraggingSomeFilesOpensAGapAndDraggingAllOpensNone) {
  Show({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"});
  std::vector<std::string> collect = {"/v/a.mp4"};
  Helper->OnCollectFiles = [&](TStringList* L) {
    for (const std::string& f : collect) L->Add(U(f));
    return L->GetCount();
  };
  // One file of three: items before the drop index shift left, the others right.
  StartDrag(0);
  ASSERT_TRUE(GetDragDropManager()->Dragging());
  DragTo(InItem(1, 0.8));
  for (int32_t i = 0; i < 3; ++i) {
    TItemMoveHelper* h = FindItemMoveHelper(View()->GetItem(i));
    ASSERT_TRUE(h) << i;
    EXPECT_EQ(h->Destination.X, Helper->HomeOf(i).X + (i < 2 ? -4 : 4)) << i;
  }
  EXPECT_TRUE(Helper->Caret->GetVisible());
  GetDragDropManager()->EndDrag(View(), false);
  ASSERT_EQ(Drops.size(), 1u);
  EXPECT_EQ(Drops[0].At, 2);
  EXPECT_FALSE(Drops[0].External);
  EXPECT_EQ(Drops[0].Files, collect);
  EXPECT_FALSE(Helper->Caret->GetVisible());
  // Snapped home at the drop.
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(FindItemMoveHelper(View()->GetItem(i)));
    EXPECT_EQ(View()->GetItem(i)->GetPosition(), Helper->HomeOf(i));
  }

  collect = {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"};
  StartDrag(0);
  ASSERT_TRUE(GetDragDropManager()->Dragging());
  DragTo(InItem(1, 0.8));
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(FindItemMoveHelper(View()->GetItem(i))) << i;
    EXPECT_EQ(View()->GetItem(i)->GetPosition(), Helper->HomeOf(i)) << i;
  }
  GetDragDropManager()->EndDrag(View(), true);
  EXPECT_EQ(Drops.size(), 1u);  // a cancelled drag drops nothing

  // Nothing collected: no drag.
  collect.clear();
  StartDrag(0);
  EXPECT_FALSE(GetDragDropManager()->Dragging());
}

TEST_F(FileListView, TheDragPictureStacksAtMostFiveThumbnailsUnderABadgeWithTheCount) {
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) files.push_back("/v/f" + std::to_string(i) + ".mp4");
  Show(files);
  const TRect area = Slide(0)->GetPictureArea();
  const TSize box{area.Width(), area.Height()};
  for (int32_t i = 0; i < 8; ++i)
    ASSERT_TRUE(Slide(i)->SetPicture(Solid(box.Width, box.Height, 0x101010u * (i + 1)), box, box, true));
  const TRect top = Slide(0)->GetPictureRect();
  const int32_t W = top.Width(), H = top.Height();
  struct TCase {
    int32_t Dragged;
    int32_t Drawn;
    int32_t Spread;
    bool Badge;
  };
  for (const TCase& c : {TCase{1, 1, 0, false}, TCase{2, 2, 5, true}, TCase{5, 5, 20, true}, TCase{7, 5, 20, true}}) {
    SCOPED_TRACE(c.Dragged);
    auto dragged = MakeRef<TStringList>();
    for (int32_t i = 0; i < c.Dragged; ++i) dragged->Add(U(files[static_cast<size_t>(i)]));
    TDragPictureInfo info;
    const TPoint mouse = Slide(0)->ClientToScreen(top.Left + 7, top.Top + 3);
    TImage* picture = MakeFileDragPicture(View(), dragged.get(), View()->GetItem(0), mouse, &info);
    ASSERT_TRUE(picture);
    EXPECT_EQ(info.Drawn, c.Drawn);
    EXPECT_EQ(info.Badge, c.Badge);
    EXPECT_EQ(info.MouseInPicture, (TPoint{7, 3}));
    EXPECT_EQ(picture->Width(), W + c.Spread);
    EXPECT_EQ(picture->Height(), H + c.Spread);
    TSysBitmap* b = picture->GetSysBitmap(true, false, false);
    ASSERT_TRUE(b);
    // The corner holds the first thumbnail at alpha 160/256 of opaque.
    EXPECT_EQ(b->Row32(0)[0] >> 24, 255u * 160 / 256);
    EXPECT_EQ(b->Row32(0)[0] & 0xFFFFFFu, 0x101010u);
    // The top thumbnail (the item under the mouse) lies at the last offset.
    EXPECT_EQ(b->Row32(b->Height - 1)[b->Width - 1] & 0xFFFFFFu, 0x101010u);
    if (c.Dragged >= 5) {
      // The second one shows 5 pixels on.
      EXPECT_EQ(b->Row32(6)[5] & 0xFFFFFFu, 0x202020u);
    }
    // The badge is opaque in the middle; none for one file.
    const uint32_t mid = b->Row32(b->Height / 2)[b->Width / 2] >> 24;
    EXPECT_EQ(mid == 255u, c.Badge);
    TRefObject::Release(picture);
  }
  // No picture under the mouse: no drag picture.
  Show({"/v/bare.mp4"});
  auto one = MakeRef<TStringList>();
  one->Add(u"/v/bare.mp4");
  EXPECT_FALSE(MakeFileDragPicture(View(), one.get(), View()->GetItem(0), TPoint{}, nullptr));
}

TEST_F(FileListView, FilesDroppedFromAnotherProgramGoInAtTheDropPositionAsCopies) {
  Show({"/v/a.mp4", "/v/b.mp4"});
  View()->SetItemSelected(0, true);
  const std::string list =
      "file:///d/one%20two.mp4\r\n"
      "file:///d/it's%20%22q%22%7Cx.mkv\r\n"
      "# a comment\r\n"
      "http://example.com/web.mp4\r\n"
      "file://localhost/d/new%0Aline.mov\r\n"
      "file:///d/notes.txt\r\n";
  const TPoint at = InItem(0, 0.8);
  EXPECT_EQ(InjectDrop(HostDropPhase::Enter, list, at), HostDropCopy);
  EXPECT_TRUE(Helper->ExternalDrag);
  EXPECT_EQ(InjectDrop(HostDropPhase::Over, list, at), HostDropCopy);
  EXPECT_EQ(InjectDrop(HostDropPhase::Drop, list, at), HostDropCopy);
  ASSERT_EQ(Drops.size(), 1u);
  EXPECT_EQ(Drops[0].At, 1);
  EXPECT_TRUE(Drops[0].External);
  EXPECT_EQ(Drops[0].Files, (std::vector<std::string>{"/d/one two.mp4", "/d/it's \"q\"|x.mkv", "/d/new\nline.mov"}));
  EXPECT_FALSE(Helper->ExternalDrag);
  EXPECT_FALSE(GetDragDropManager()->Dragging());
  for (int32_t i = 0; i < View()->GetCount(); ++i) EXPECT_FALSE(View()->IsItemSelected(i)) << i;

  // Only other files: refused, said, nothing dropped.
  int32_t refused = -1;
  Helper->OnNothingAdded = [&](int32_t n) { refused = n; };
  const std::string text = "file:///d/notes.txt\r\nfile:///d/b.pdf\r\n";
  EXPECT_EQ(InjectDrop(HostDropPhase::Enter, text, at), 0u);
  EXPECT_FALSE(Helper->ExternalDrag);
  InjectDrop(HostDropPhase::Drop, text, at);
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(Drops.size(), 1u);

  // A drag that leaves again drops nothing and ends its session.
  EXPECT_EQ(InjectDrop(HostDropPhase::Enter, list, at), HostDropCopy);
  EXPECT_TRUE(GetDragDropManager()->Dragging());
  InjectDrop(HostDropPhase::Leave, list, at);
  EXPECT_FALSE(Helper->ExternalDrag);
  EXPECT_FALSE(GetDragDropManager()->Dragging());
  EXPECT_EQ(Drops.size(), 1u);
}

}  // namespace
