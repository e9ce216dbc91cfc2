/*
 * Checks the frames that mark selected and focused cells: the plain ones, which fill rectangles,
 * and the nine-patch ones, which draw a tinted bitmap. A frame comes from a factory, gets its
 * state from setters and callbacks, and paints onto a recording surface whose fills and images are
 * then compared. Other tests call the bitmap rendering directly, with holders standing for cells.
 * Those renderings go through one shared image set, and the installed factory is shared too, so
 * both are put back after each fixture test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/widgets/WidgetFixtures.h"
#include "widgets/tqKivSelectionTheme.h"
#include "widgets/tqSelectionCtrl.h"

namespace fc = tqFrameControls;

namespace {

// What a frame painted.
class TRecordingSurface : public TDrawSurfaceEx {
 public:
  // Calls are kept in the order they were made, which the comparisons by index depend on. Images
  // are plain pointers, so they may be read only while the painted frame still holds its bitmap.
  std::vector<std::pair<TRect, TFColorA>> Fills;
  std::vector<TImage*> Images;
  // Reports everything as visible, so a frame cannot skip painting because of clipping.
  bool RectVisible(const TRect&) override { return true; }
  void FillRect(const TRect& R, TFColorA C) override { Fills.emplace_back(R, C); }
  void DrawText(TTextElement*, const TPoint&, const TRect&) override {}
  void DrawImage(TImage* I, const TRect&, int32_t, int32_t) override { Images.push_back(I); }
  void DrawImageEx(TImage* I, const TRect&, tqDrawSurface::TImageDrawParams&) override { Images.push_back(I); }
};

class SelectionFrames : public ::testing::Test {
 protected:
  // Controls go first, while the tree they sit in and the shared image set still exist. The set is
  // dropped next, because tests count its renderings from zero and one switches its ring picture
  // off; the factory is cleared last.
  void TearDown() override {
    for (TFrameControl* c : Controls) TRefObject::Free(c);
    DoneKivSelectionTheme();
    SetSelectionFactory(nullptr);
  }
  template <class T>
  T* Make(TSelectionFactory Factory, int32_t W = 40, int32_t H = 30) {
    // The cast gives null when the factory built some other class, which is how the factory test
    // checks the type each one makes.
    auto* c = dynamic_cast<T*>(Factory(T_.Top->CreateChildFrame(), TPoint{5, 7}, TPoint{W, H}));
    Controls.push_back(c);
    return c;
  }
  TControlStyles* Styles() { return T_.Styles.get(); }
  widgetfix::TStyledTree T_;
  std::vector<TFrameControl*> Controls;
};

TEST_F(SelectionFrames, FactoriesPlaceTheControlAndTheInstallOrderLeavesTheNinePatchFrames) {
  auto* plain = Make<TDrawSelection>(CreateDrawSelection);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetPosition().X, 5);
  EXPECT_EQ(plain->GetPosition().Y, 7);
  EXPECT_EQ(plain->Width, 40);
  EXPECT_EQ(plain->Height, 30);
  EXPECT_NE(Make<TMouseDrawSelection>(CreateMouseSelection), nullptr);
  EXPECT_NE(Make<TKivSelection>(CreateKivSelection), nullptr);

  // Each install call replaces the current factory, so the later one wins.
  InstallSelectionCtrl();
  EXPECT_EQ(GetSelectionFactory(), &CreateDrawSelection);
  InstallSelectionFrames();
  EXPECT_EQ(GetSelectionFactory(), &CreateKivSelection);
}

// The counter stays at 0 when false is set on a new frame and at 1 when true is set twice. The
// point (1, 1) lies well within the 40 x 30 frame and is refused all the same, so pointer input
// can reach the cell.
TEST_F(SelectionFrames, SelectedFiresChangedOnlyOnAChangeAndTheFrameNeverTakesThePointer) {
  auto* f = Make<TDrawSelection>(CreateDrawSelection);
  auto events = widgetfix::CountEvents(f, {fc::fcChanged});
  f->SetSelected(false);
  EXPECT_EQ((*events)[fc::fcChanged], 0);
  f->SetSelected(true);
  f->SetSelected(true);
  EXPECT_EQ((*events)[fc::fcChanged], 1);
  EXPECT_FALSE(f->PtInControl(1, 1));
  EXPECT_FALSE(f->IsFocused());  // no callback: not focused
  EXPECT_TRUE(f->IsVisible());   // no callback: visible
}

TEST_F(SelectionFrames, AFrameListeningToAControlFollowsItsSizeAndPosition) {
  auto* cell = new TFrameControl(T_.Top->CreateChildFrame());
  Controls.push_back(cell);
  auto* f = Make<TDrawSelection>(CreateDrawSelection);
  // The frame itself is the handler for the cell's events. Both have the same parent, so the
  // cell's position suits the frame without conversion.
  cell->GetEvents()->AddHandlers({fc::fcResize, fc::fcMoved}, f);
  cell->SetSize(64, 48);
  cell->SetPosition(20, 30);
  EXPECT_EQ(f->Width, 64);
  EXPECT_EQ(f->Height, 48);
  EXPECT_EQ(f->GetPosition().X, 20);
  EXPECT_EQ(f->GetPosition().Y, 30);
}

// Being selected gives the body and being focused gives the outline, independently of each other.
// Not selectable or not visible suppresses both, whatever the other flags say.
TEST_F(SelectionFrames, PlainFramesFillTheBodyWhenSelectedAndOutlineWhenFocused) {
  struct TCase {
    const char* Name;
    bool Selected, Focused, Active, Selectable, Visible;
    bool Body, Outline;
  };
  const TCase cases[] = {
      {"idle", false, false, true, true, true, false, false},
      {"selected", true, false, true, true, true, true, false},
      {"focused", false, true, true, true, true, false, true},
      {"both, inactive", true, true, false, true, true, true, true},
      {"not selectable", true, true, true, false, true, false, false},
      {"off screen", true, true, true, true, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* f = Make<TDrawSelection>(CreateDrawSelection, 40, 30);
    f->SetSelected(c.Selected);
    f->SetActive(c.Active);
    f->Selectable = c.Selectable;
    // The callbacks refer to the table row, so the frame may be asked for its state only while
    // this test's table exists.
    f->OnIsFocused = [&](TVirtualSelection*) { return c.Focused; };
    f->OnIsVisible = [&](TVirtualSelection*) { return c.Visible; };
    TRecordingSurface s;
    f->Paint(&s);
    // An inactive frame swaps the selection colour for the shadow colour. The body gets alpha
    // 0x40, about a quarter, so that the cell shows through, and the outline is opaque.
    const TFColorA rgb = ClearAlpha(c.Active ? Styles()->SelFill : Styles()->Shadow3D);
    std::vector<std::pair<TRect, TFColorA>> want;
    if (c.Body) want.push_back({TRect{0, 0, 40, 30}, rgb | 0x40000000u});
    if (c.Outline) {
      const TFColorA line = rgb | 0xFF000000u;
      // Top and bottom strips run the full width and the side strips only from row 1 to 29, so no
      // corner is painted twice. The body comes before the outline, since the order of fills is
      // compared too.
      want.push_back({TRect{0, 0, 40, 1}, line});
      want.push_back({TRect{0, 29, 40, 30}, line});
      want.push_back({TRect{0, 1, 1, 29}, line});
      want.push_back({TRect{39, 1, 40, 29}, line});
    }
    ASSERT_EQ(s.Fills.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(s.Fills[i].first, want[i].first) << i;
      EXPECT_EQ(s.Fills[i].second, want[i].second) << i;
    }
  }
}

TEST_F(SelectionFrames, TheRubberBandIsAlwaysOutlined) {
  auto* band = Make<TMouseDrawSelection>(CreateMouseSelection, 10, 10);
  band->SetActive(true);
  TRecordingSurface s;
  band->Paint(&s);
  // Four fills are the four edges: the band is neither selected nor focused, yet it is outlined,
  // and it gets no body.
  EXPECT_EQ(s.Fills.size(), 4u);
}

TEST(SelectionEntries, StateAndHoverPickTheEntry) {
  struct TCase {
    bool Hover, Focused, Selected;
    int32_t Entry;
  };
  // Without hover the entry is 1 for focused plus 2 for selected. Hover adds 4 to an unselected
  // cell, so hover and focus give 5, but any selected cell under the pointer uses 3, focused or
  // not.
  const TCase cases[] = {
      {false, false, false, 0}, {false, true, false, 1}, {false, false, true, 2}, {false, true, true, 3},
      {true, false, false, 4},  {true, true, false, 5},  {true, false, true, 3},  {true, true, true, 3},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SelectionEntryIndex(c.Hover, c.Focused, c.Selected), c.Entry)
        << c.Hover << c.Focused << c.Selected;
}

TEST(SelectionEntries, TheKeyWritesTheColourAsASignedNumber) {
  // An opaque colour has its top bit set and so turns negative: 0xFF102030 less 2^32 is -15720400.
  EXPECT_EQ(SelectionKey(0xFF102030u, 5, 6, 3), u"-15720400,5,6,3");
  EXPECT_EQ(SelectionKey(0x00000001u, 1, 2, 0), u"1,1,2,0");
}

// Column 3 is the first one inside the 3-pixel margin, so row 100 there shows the body without the
// ring. The products are divided as integers: if entry 3 had a body alpha of 255, entry 4 would
// have 99 and entry 2 would have 199.
TEST_F(SelectionFrames, TheImageSetHasNoNoneEntryAndMixesRingAndFaintBody) {
  TSelectionImageSet* set = GetSelectionImageSet();
  EXPECT_EQ(set->Entries[0].Bitmap.get(), nullptr);
  for (int32_t k = 1; k < kSelectionEntryCount; ++k) {
    ASSERT_NE(set->Entries[k].Bitmap.get(), nullptr) << k;
    EXPECT_EQ(set->Entries[k].Margins, (TRect{3, 3, 3, 3})) << k;
  }
  // In the middle the ring is clear, so the hover entry shows the faint body;
  // on the edge the ring's full alpha wins.
  auto alpha = [&](int32_t k, int32_t x, int32_t y) { return set->Entries[k].Bitmap->Rows32[y][x] >> 24; };
  EXPECT_EQ(alpha(5, 3, 100), alpha(4, 3, 100));
  EXPECT_EQ(alpha(4, 3, 100), alpha(3, 3, 100) * 100 / 256);
  EXPECT_EQ(alpha(2, 3, 100), alpha(3, 3, 100) * 200 / 256);
  EXPECT_EQ(alpha(5, 0, 0), 0xFFu);
}

TEST_F(SelectionFrames, AFrameNeitherSelectedNorFocusedRendersNothing) {
  TSelectionBitmap holder;
  // The result says whether the holder changed, not whether it has a bitmap: an empty holder that
  // stays empty gives false.
  EXPECT_FALSE(RenderSelection(holder, 40, 30, true, false, false, false, Styles()));
  EXPECT_TRUE(RenderSelection(holder, 40, 30, true, false, true, false, Styles()));
  ASSERT_NE(holder.Image.get(), nullptr);
  // Losing the state frees the bitmap and says so once.
  EXPECT_TRUE(RenderSelection(holder, 40, 30, true, false, false, false, Styles()));
  EXPECT_EQ(holder.Image.get(), nullptr);
  EXPECT_FALSE(RenderSelection(holder, 40, 30, true, false, false, false, Styles()));
  // A side below 1 renders nothing either; a cell smaller than the borders
  // still gets a bitmap of its own size.
  EXPECT_FALSE(RenderSelection(holder, 0, 30, true, false, true, true, Styles()));
  // One by two pixels is less than the 3-pixel borders on either side need together.
  ASSERT_TRUE(RenderSelection(holder, 1, 2, true, false, true, true, Styles()));
  EXPECT_EQ(holder.Image->Width(), 1);
  EXPECT_EQ(holder.Image->Height(), 2);
  holder.Image.reset();

  auto* f = Make<TKivSelection>(CreateKivSelection);
  TRecordingSurface s;
  f->Paint(&s);
  EXPECT_TRUE(s.Fills.empty());
  EXPECT_TRUE(s.Images.empty());
}

// The set remembers only its latest rendering. Cells a and b ask for the same one in a row and
// share it; c replaces it, so d, though equal to a, costs a third rendering. A bitmap lives on in
// its holders after the set has moved to another.
TEST_F(SelectionFrames, CellsShareARenderingOnlyWhileTheyFollowEachOther) {
  TSelectionImageSet* set = GetSelectionImageSet();
  TSelectionBitmap a, b, c, d;
  ASSERT_TRUE(RenderSelection(a, 40, 30, true, false, true, true, Styles()));
  ASSERT_TRUE(RenderSelection(b, 40, 30, true, false, true, true, Styles()));
  EXPECT_EQ(a.Image.get(), b.Image.get());
  EXPECT_EQ(set->RenderCount, 1);
  EXPECT_EQ(a.Image->Params.FileName, a.Key);
  // The same holder asked again changes nothing.
  EXPECT_FALSE(RenderSelection(a, 40, 30, true, false, true, true, Styles()));

  ASSERT_TRUE(RenderSelection(c, 50, 30, true, false, true, true, Styles()));  // another size
  EXPECT_EQ(set->RenderCount, 2);
  ASSERT_TRUE(RenderSelection(d, 40, 30, true, false, true, true, Styles()));  // back: rendered anew
  EXPECT_EQ(set->RenderCount, 3);
  EXPECT_NE(d.Image.get(), a.Image.get());
  ASSERT_TRUE(RenderSelection(c, 50, 30, true, false, true, false, Styles()));  // another state
  EXPECT_EQ(set->RenderCount, 4);
  EXPECT_EQ(a.Image->Width(), 40);  // earlier holders keep theirs
}

TEST_F(SelectionFrames, ASelectedCellOfAViewLosingTheFocusTurnsToTheShadowColour) {
  const TFColorA mixed = BlendFColorA(Styles()->SelFill, Styles()->DkShadow3D, 64);
  // If the two colours were equal, the edge checks below could not tell a retinted frame from an
  // unchanged one.
  ASSERT_NE(ClearAlpha(mixed), ClearAlpha(Styles()->Shadow3D));
  EXPECT_EQ(SelectionTintColor(Styles(), true), mixed);
  EXPECT_EQ(SelectionTintColor(Styles(), false), Styles()->Shadow3D);

  auto* f = Make<TKivSelection>(CreateKivSelection, 40, 30);
  f->SetSelected(true);
  // Paints anew on each call and reads the top edge at its middle column, where the ring lies. It
  // uses EXPECT and an early return because a fatal ASSERT cannot be used in a function that
  // returns a value.
  auto edgeColour = [&] {
    TRecordingSurface s;
    f->Paint(&s);
    EXPECT_EQ(s.Images.size(), 1u);
    if (s.Images.empty()) return TFColorA(0);
    return ClearAlpha(s.Images[0]->GetDirectBitmap()->Rows32[0][20]);
  };
  f->SetActive(true);
  EXPECT_EQ(edgeColour(), ClearAlpha(mixed));
  f->SetActive(false);
  EXPECT_EQ(edgeColour(), ClearAlpha(Styles()->Shadow3D));
  f->SetActive(true);  // the entry is tinted back
  EXPECT_EQ(edgeColour(), ClearAlpha(mixed));
}

TEST_F(SelectionFrames, AnOffScreenNinePatchFrameOnlyFillsWhite) {
  auto* f = Make<TKivSelection>(CreateKivSelection, 40, 30);
  f->SetSelected(true);
  f->OnIsVisible = [](TVirtualSelection*) { return false; };
  TRecordingSurface s;
  f->Paint(&s);
  ASSERT_EQ(s.Fills.size(), 1u);
  EXPECT_EQ(s.Fills[0].first, (TRect{0, 0, 40, 30}));
  EXPECT_EQ(s.Fills[0].second, 0xFFFFFFFFu);
  EXPECT_TRUE(s.Images.empty());
  // The bitmap is not even rendered, so a selected cell that is off screen costs one fill.
  EXPECT_EQ(f->Rendered.Image.get(), nullptr);
}

TEST_F(SelectionFrames, WithoutTheRingPictureTheListThemeDrawsTheItemInsideTheCell) {
  // Set before the frame first paints, so that no bitmap made with the ring is already in place.
  GetSelectionImageSet()->MaskALoaded = false;
  auto* f = Make<TKivSelection>(CreateKivSelection, 40, 30);
  f->SetSelected(true);
  f->SetActive(true);
  f->OnIsFocused = [](TVirtualSelection*) { return true; };
  TRecordingSurface s;
  f->Paint(&s);
  EXPECT_EQ(f->ItemTheme, GetListTheme(Styles()));
  EXPECT_TRUE(s.Images.empty());
  // Without this check the loop below would pass on a frame that painted nothing.
  ASSERT_FALSE(s.Fills.empty());
  for (const auto& [r, colour] : s.Fills) {
    // The item is inset by 1 pixel at the sides and 2 at top and bottom: 40 - 1 = 39 and 30 - 2 =
    // 28.
    EXPECT_GE(r.Left, 1);
    EXPECT_GE(r.Top, 2);
    EXPECT_LE(r.Right, 39);
    EXPECT_LE(r.Bottom, 28);
  }
}

}  // namespace
