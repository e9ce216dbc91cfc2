#include "app/converter/tqVCListView.h"

#include <algorithm>
#include <cmath>

#include "app/VCProgramData.h"
#include "controls/tqFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "documents/locale/tqLocal.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "text/fonts/tqTextServices.h"
#include "widgets/tqSelectionCtrl.h"
#include "widgets/tqSlideAnimation.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

// ---- the list view ------------------------------------------------------------

void TFrameFileListView::FillDragData(TDragDropData* Data, TMouse& Mouse) {
  if (OnFillDragData) OnFillDragData(Data, Mouse);
}

void TFrameFileListView::StartDrag(TMouse& Mouse) {
  if (OnDragStart && !OnDragStart(this, Mouse)) return;
  TFrameListView::StartDrag(Mouse);
  Dragging = GetDragDropManager()->Dragging();
}

int32_t TFrameFileListView::DragOver(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, int32_t Effect) {
  return OnDragOver ? OnDragOver(Target, Data, Mouse, Effect) : Effect;
}

bool TFrameFileListView::DragEnd(TFrameControl* Target, TDragDropData* Data, TMouse& Mouse, bool Cancelled) {
  const bool result = TFrameListView::DragEnd(Target, Data, Mouse, Cancelled);
  Dragging = false;
  if (OnDragEnd) OnDragEnd(Target, Data, Mouse, !Cancelled);
  return result;
}

// ---- the drag picture -----------------------------------------------------------

namespace {

constexpr int32_t kStackStep = 5;
constexpr int32_t kStackMax = 5;

TFrameSlideItem* SlideOf(TListViewItem* Item) { return Item ? dynamic_cast<TFrameSlideItem*>(Item->Content) : nullptr; }

// The picture rectangle of a thumbnail item in its own coordinates, empty
// without a picture.
TRect ThumbnailRect(TFrameSlideItem* Slide) {
  if (!Slide || !Slide->Picture) return TRect{};
  return Slide->GetPictureRect();
}

// Alpha-blends a text picture (its colour over its alpha) onto the bitmap.
void BlendText(TSysBitmap* Dest, TImage* Text, int32_t X, int32_t Y, int32_t Rows) {
  TSysBitmap* src = Text ? Text->GetSysBitmap(true, false, false) : nullptr;
  if (!src || src->GetBytesPerPixel() != 4) return;
  for (int32_t y = 0; y < std::min(Rows, src->Height); ++y) {
    const int32_t dy = Y + y;
    if (dy < 0 || dy >= Dest->Height) continue;
    const uint32_t* s = src->Row32(y);
    uint32_t* d = Dest->Row32(dy);
    for (int32_t x = 0; x < src->Width; ++x) {
      const int32_t dx = X + x;
      if (dx < 0 || dx >= Dest->Width) continue;
      const uint32_t a = s[x] >> 24;
      if (a == 0) continue;
      uint32_t out = d[dx] & 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sc = (s[x] >> shift) & 0xFF, dc = (d[dx] >> shift) & 0xFF;
        out |= ((sc * a + dc * (255 - a)) / 255) << shift;
      }
      d[dx] = out;
    }
  }
}

}  // namespace

TImage* MakeFileDragPicture(TFrameListView* View, TStringList* Dragged, TListViewItem* UnderMouse,
                            const TPoint& MouseScreen, TDragPictureInfo* Info) {
  TFrameSlideItem* top = SlideOf(UnderMouse);
  const TRect topRect = ThumbnailRect(top);
  const int32_t W = topRect.Width(), H = topRect.Height();
  if (!View || !Dragged || W <= 0 || H <= 0) return nullptr;
  const int32_t files = Dragged->GetCount();
  const int32_t n = std::max(1, std::min(files, kStackMax));
  const int32_t spread = kStackStep * (n - 1);
  TSysBitmap* bitmap = NewSysBitmap(W + spread, H + spread, pfA8R8G8B8());
  if (!bitmap) return nullptr;
  bitmap->FillRect(TRect{0, 0, bitmap->Width, bitmap->Height}, 0);
  auto draw = [&](TFrameSlideItem* Slide, int32_t Offset) {
    TImage* p = Slide->Picture;
    DrawImageScaled(bitmap, p, TRect{Offset, Offset, Offset + W, Offset + H}, TRect{0, 0, p->Width(), p->Height()},
                    true);
  };
  // The dragged files in their order, each matched by the next item that
  // shows it; only those with a thumbnail take a place in the stack.
  int32_t taken = 0, drawn = 0;
  for (int32_t i = 0; i < View->GetCount() && taken < n; ++i) {
    TFrameSlideItem* slide = SlideOf(View->GetItem(i));
    if (!slide || slide->GetKey() != Dragged->Get(taken)) continue;
    ++taken;
    if (!slide->Picture) continue;
    draw(slide, kStackStep * drawn);
    ++drawn;
  }
  draw(top, spread);
  // The whole picture a little see-through.
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    uint32_t* row = bitmap->Row32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      const uint32_t a = (row[x] >> 24) * 160 / 256;
      row[x] = (row[x] & 0x00FFFFFFu) | (a << 24);
    }
  }
  bool badge = false;
  if (files > 1) {
    TControlStyles* styles = View->GetStyles();
    TFontParams font;
    if (styles) font = styles->DefFont;
    font.Size = 12;
    font.Style = 0;
    font.Color = TFColor{};
    TPoint origin;
    const String number = IntToStr(files);
    TImage* text = RenderTextBitmap(font, number, 0, static_cast<int32_t>(number.size()), origin);
    const int32_t tw = text ? text->Width() : 7 * static_cast<int32_t>(number.size());
    const int32_t th = text ? text->Height() : 12;
    const int32_t inner = std::max(tw + 4, th);
    const int32_t cx = bitmap->Width / 2, cy = bitmap->Height / 2;
    const TFColorA rim = styles ? (styles->SelColor | 0xFF000000u) : 0xFF3070D0u;
    const int32_t ow = inner + 4, oh = th + 4;
    bitmap->FillRect(TRect{cx - ow / 2, cy - oh / 2, cx - ow / 2 + ow, cy - oh / 2 + oh}, rim);
    bitmap->FillRect(TRect{cx - inner / 2, cy - th / 2, cx - inner / 2 + inner, cy - th / 2 + th}, 0xFFFFFFFFu);
    if (text) {
      const int32_t rows = std::max(0, th - 2);
      BlendText(bitmap, text, cx - tw / 2, cy - rows / 2, rows);
      TRefObject::Release(text);
    }
    badge = true;
  }
  const TPoint corner = top->ClientToScreen(topRect.Left, topRect.Top);
  if (Info) {
    Info->Drawn = drawn;
    Info->Badge = badge;
    Info->MouseInPicture = TPoint{MouseScreen.X - corner.X, MouseScreen.Y - corner.Y};
  }
  return WrapBitmapAsImage(bitmap, true, String());
}

// ---- the helper -------------------------------------------------------------------

TVCListViewHelper::TVCListViewHelper(TFrameControl* APanel, TFormServices* Services) : Panel(APanel) {
  Panel->GetEvents()->AddHandlers({fc::fcResize, fc::fcDestroying}, this);
  ListView = new TFrameFileListView(Panel->CreateChildFrame());
  ListView->SetName(u"FileListView");
  ListView->MultiSelect = true;
  ListView->SetGridLayout(false);
  // The item size is computed in pixels from the strip's height, so the
  // scaling is the zoom alone.
  ListView->OnItemSize = [](const TPoint& Base, double Zoom) {
    return TPoint{static_cast<int32_t>(std::lround(Base.X * Zoom)), static_cast<int32_t>(std::lround(Base.Y * Zoom))};
  };
  ListView->OnDragStart = [this](TFrameFileListView*, TMouse& m) { return DragStart(m); };
  ListView->OnDragOver = [this](TFrameControl*, TDragDropData*, TMouse& m, int32_t effect) {
    DragOverAt(m.ScreenPos);
    return effect;
  };
  ListView->OnDragEnd = [this](TFrameControl*, TDragDropData*, TMouse& m, bool dropped) {
    if (!ExternalDrag) DragEnd(m.ScreenPos, dropped);
  };
  ListView->OnFillDragData = [this](TDragDropData* d, TMouse& m) { FillDragData(d, m); };
  ListView->GetEvents()->AddHandlers({fc::fcMouse, fc::fcDestroying}, this);

  if (Services) DropTarget = TRefPtr<TDragDropTarget>::Adopt(CreateFormDropTarget(Services));
  if (DropTarget) {
    // Both notifications of a drag in progress come here; the state tells
    // the entering one.
    DropTarget->OnDragOver = [this](TDragDropTarget* t, TDropPoint& screen, TDropPoint, uint8_t, TDropEffects,
                                    int32_t& effect) {
      const TPoint p{screen.X, screen.Y};
      bool accepted = ExternalDrag;
      if (t->State() == dsEntering || !ExternalDrag) accepted = ExternalEnter(t, p);
      if (accepted) DragOverAt(p);
      // The program only reads the files: a move answer would let the file
      // manager delete the originals.
      effect = deCopy;
      return accepted;
    };
    DropTarget->OnDrop = [this](TDragDropTarget* t, TDropPoint& screen, TDropPoint, uint8_t, TDropEffects,
                                int32_t& effect) {
      const TPoint p{screen.X, screen.Y};
      if (!ExternalDrag) ExternalEnter(t, p);
      effect = deCopy;
      if (!ExternalDrag) {
        if (OnNothingAdded) {
          std::vector<String> all;
          t->GetFiles(all);
          OnNothingAdded(static_cast<int32_t>(all.size()));
        }
        return false;
      }
      ExternalDrop(p);
      return true;
    };
    DropTarget->OnDragLeave = [this](TDragDropTarget*) { ExternalLeave(); };
  }

  Caret = new TFrameDragDropCaret(ListView->Container->CreateChildFrame());
  Caret->SetVisible(false);

  Loader = TRefPtr<TImageTaskPoolEx>::Adopt(
      CreateImageTaskPool([this](uint32_t, TThreadImageData* r) { PictureLoaded(r); }));
  ContentFactory = [this](TDrawFrame* f, const String& name) { return MakeThumbnail(f, name); };

  DropHere = new TFrameCaption(Panel->CreateChildFrame());
  DropHere->SetName(u"DropHere");
  TFontParams font;
  font.Size = 15;
  font.Style = 0;
  font.Color = TFColor{100, 100, 100};
  DropHere->SetFontParts(font, fpSize | fpStyle | fpColors);
  Translate();
  Layout();
}

void TVCListViewHelper::Cleanup() {
  if (Session) EndSession();
  if (Loader) {
    Loader->OnResult = nullptr;
    Loader.reset();
  }
  NameIndex.clear();
  if (ListView)
    for (TListViewItem* item : ListView->Items) {
      if (TItemMoveHelper* h = FindItemMoveHelper(item)) TRefObject::Free(h);
      // The items may outlive the helper (they go with the panel) and
      // must not call back into it.
      if (TFrameSlideItem* slide = SlideOf(item)) slide->OnRequestPicture = nullptr;
    }
  if (DropTarget) {
    DropTarget->OnDragOver = nullptr;
    DropTarget->OnDrop = nullptr;
    DropTarget->OnDragLeave = nullptr;
    DropTarget->Unregister();
    DropTarget.reset();
  }
  if (Panel) Panel->GetEvents()->RemoveHandlerAll(this);
  if (ListView) {
    ListView->OnDragStart = nullptr;
    ListView->OnDragOver = nullptr;
    ListView->OnDragEnd = nullptr;
    ListView->OnFillDragData = nullptr;
    ListView->GetEvents()->RemoveHandlerAll(this);
  }
  if (DropHere) TRefObject::Free(std::exchange(DropHere, nullptr));
  DraggedFiles.reset();
  TEventHandler::Cleanup();
}

TFrameControl* TVCListViewHelper::MakeThumbnail(TDrawFrame* AFrame, const String& FileName) {
  auto* slide = new TFrameSlideItem(ListView, AFrame);
  slide->SetKey(FileName);
  slide->SetCaption(ChangeFileExt(ExtractFileName(FileName), String()));
  slide->OnRequestPicture = [this](TFrameSlideItem* item, const String&, const TSize& size) {
    RequestPicture(item, size);
  };
  return slide;
}

void TVCListViewHelper::RequestPicture(TFrameSlideItem* Item, const TSize& Size) {
  if (!Loader) return;
  const String name = Item->GetKey();
  // Cells on screen go first; the others follow in the order they asked,
  // which is the list's order.
  const bool urgent = Urgency == TUrgency::Always || (Urgency == TUrgency::ByPlace && Item->IsOnScreen());
  // A file that left the disk keeps its cell, with the plain file icon.
  // Only a cell on screen looks at the disk here: for the thousand others
  // of a drop that would be a thousand look-ups in one turn, and the
  // worker's answer tells (PictureLoaded).
  if (urgent && !FileExists(name))
    Loader->Add(name, u"file", Size, false, urgent);
  else
    Loader->Add(name, name, Size, true, urgent);
}

void TVCListViewHelper::PictureLoaded(TThreadImageData* Request) {
  if (!Request || !Request->Picture) return;
  auto it = NameIndex.find(Request->Key);
  if (it == NameIndex.end()) return;
  // No picture of the file itself: when the file is gone, its cells show
  // the file icon rather than the worker's icon of its kind.
  if (Request->FromFile && Request->SourceSize.Width <= 0 && Loader && !FileExists(Request->FileName)) {
    Loader->Add(Request->Key, u"file", Request->Size, false, true);
    return;
  }
  for (TListViewItem* item : it->second) {
    TFrameSlideItem* slide = SlideOf(item);
    if (!slide) continue;
    TImage* copy = Request->Picture->Clone();
    if (copy && !slide->SetPicture(copy, Request->Size, Request->SourceSize, false)) TRefObject::Release(copy);
  }
  ReportThumbnails();
}

// Two moments in the debug output, which a benchmark of adding many files
// reads: the first time after an addition that every cell on screen shows
// its thumbnail (the paint follows in the loop's next turns), and when every
// cell has one.
//
// Every thumbnail that arrives asks, and with a thousand cells a walk over
// all of them each time made those turns grow with the list: only the cells
// on screen are looked at, and the cells known to have theirs are not looked
// at again (the loader serves them in list order after those on screen, so
// the walk goes on from where it stopped).
void TVCListViewHelper::ReportThumbnails() {
  if ((VisibleThumbnailsReported && AllThumbnailsReported) || !ListView) return;
  const auto missing = [this](int32_t I) {
    TFrameSlideItem* slide = SlideOf(ListView->GetItem(I));
    return slide && !slide->Picture;
  };
  const int32_t n = ListView->GetCount();
  const String count = IntToStr(n);
  if (!VisibleThumbnailsReported) {
    int32_t first = 0, last = -1;
    HomesOnScreen(first, last);
    bool all = true;
    for (int32_t i = first; i <= last && all; ++i) all = !(missing(i) && HomeOnScreen(i));
    if (all) {
      VisibleThumbnailsReported = true;
      DebugOutput(u"Thumbnails: the cells on screen show theirs, " + count + u" files listed");
    }
  }
  if (!AllThumbnailsReported) {
    while (FirstWithoutThumbnail < n && !missing(FirstWithoutThumbnail)) ++FirstWithoutThumbnail;
    if (FirstWithoutThumbnail >= n) {
      AllThumbnailsReported = true;
      DebugOutput(u"Thumbnails: all " + count + u" made");
    }
  }
}

String TVCListViewHelper::FileOf(TListViewItem* Item) {
  TFrameSlideItem* slide = SlideOf(Item);
  return slide ? slide->GetKey() : String();
}

void TVCListViewHelper::Translate() {
  if (DropHere) DropHere->SetText(TranslateText(u"MainForm", u"Label_DropHere", u"Add Video File?"));
  Layout();
}

void TVCListViewHelper::Layout() {
  if (!Panel || !ListView) return;
  ListView->SetBoundsRect(TRect{0, 0, Panel->Width, Panel->Height});
  if (!ListView->GridLayout) {
    double sx = 1, sy = 1;
    ListView->GetScaleFactors(sx, sy);
    const int32_t h = std::max(0, ListView->Viewport->Height - static_cast<int32_t>(std::lround(3 * sy)));
    const int32_t w = 4 * (h / 3);
    ListView->BeginUpdate();
    ListView->SetZoom(1);
    ListView->SetItemSize(TPoint{w, h});
    for (TListViewItem* item : ListView->Items)
      if (item->Content) item->Content->SetSize(w, h);
    ListView->EndUpdate(0);
  }
  if (DropHere) {
    const int32_t tw = std::min(Panel->Width, DropHere->GetWidth());
    const int32_t th = DropHere->GetHeight(tw);
    DropHere->SetBoundsRect(
        TRect{(Panel->Width - tw) / 2, (Panel->Height - th) / 2, (Panel->Width - tw) / 2 + tw, (Panel->Height - th) / 2 + th});
  }
}

int32_t TVCListViewHelper::Update(TStringList* Files) {
  const int32_t count = Files ? Files->GetCount() : 0;
  if (!ListView) return count;
  // The first item of every listed name is kept for reuse; what is left in
  // the index after that showed files that left the list.
  std::unordered_map<String, std::vector<TListViewItem*>> reuse;
  for (int32_t i = 0; i < count; ++i) {
    auto it = NameIndex.find(Files->Get(i));
    if (it == NameIndex.end() || it->second.empty()) continue;
    reuse[Files->Get(i)].push_back(it->second.front());
    it->second.erase(it->second.begin());
  }
  // New cells are laid out before they travel to their places, so where
  // they stand while they ask for thumbnails says nothing of what will be
  // seen: they ask in list order, and the cells on screen at their places
  // are moved to the front afterwards.
  Urgency = TUrgency::Never;
  FirstWithoutThumbnail = 0;
  ListView->BeginUpdate();
  for (auto& [name, items] : NameIndex) {
    for (TListViewItem* item : items) TRefObject::Free(item);
    if (!reuse.count(name) && Loader) Loader->Remove(name);
  }
  NameIndex.clear();
  for (int32_t i = 0; i < count; ++i) {
    const String name = Files->Get(i);
    auto it = reuse.find(name);
    if (it != reuse.end() && !it->second.empty()) {
      TListViewItem* item = it->second.front();
      it->second.erase(it->second.begin());
      item->MoveTo(i);
      NameIndex[name].push_back(item);
      continue;
    }
    const int32_t at = std::clamp(i, 0, ListView->GetCount());
    TDrawFrame* frame = ListView->InsertItem(at);
    TFrameControl* content = ContentFactory ? ContentFactory(frame, name) : nullptr;
    TListViewItem* item = ListView->GetItem(at);
    // A new cell starts at its place: left at (0, 0) until the layout,
    // every new cell would count as on screen (a caption made for each of a
    // thousand) and fly in from the left.
    item->SetPositionPt(HomeOf(at));
    if (content) item->SetContent(content);
    item->GetEvents()->AddHandler(kListItemSelectionChanged, this);
    NameIndex[name].push_back(item);
    VisibleThumbnailsReported = AllThumbnailsReported = false;
  }
  reuse.clear();
  Layout();
  ListView->EndUpdate(300);
  Urgency = TUrgency::ByPlace;
  PromoteOnScreen();
  if (DropHere) DropHere->SetVisible(count == 0);
  return count;
}

void TVCListViewHelper::HomesOnScreen(int32_t& First, int32_t& Last) {
  // Homes lie side by side, one cell width apart from 0 on.
  const int32_t n = ListView->GetCount(), w = ListView->GetItemSize().X;
  First = 0;
  Last = n - 1;
  if (n == 0 || w <= 0) return;
  const TRect view = ListView->ViewportScreenRect();
  const int32_t left = view.Left - ListView->Container->ClientToScreen(0, 0).X;
  First = std::clamp(left / w - 1, 0, n - 1);
  Last = std::clamp((left + view.Width()) / w + 1, 0, n - 1);
}

bool TVCListViewHelper::HomeOnScreen(int32_t Index) {
  const TPoint home = HomeOf(Index), size = ListView->GetItemSize();
  const TPoint corner = ListView->Container->ClientToScreen(home.X, home.Y);
  const TRect view = ListView->ViewportScreenRect();
  return corner.X < view.Right && corner.X + size.X > view.Left && corner.Y < view.Bottom &&
         corner.Y + size.Y > view.Top;
}

// The cells on screen at their places ask again, urgently, the rightmost
// first, so that the loader serves them from the left.
void TVCListViewHelper::PromoteOnScreen() {
  std::vector<TFrameSlideItem*> onScreen;
  int32_t first = 0, last = -1;
  HomesOnScreen(first, last);
  for (int32_t i = first; i <= last; ++i)
    if (TFrameSlideItem* slide = SlideOf(ListView->GetItem(i)); slide && !slide->Picture && HomeOnScreen(i))
      onScreen.push_back(slide);
  Urgency = TUrgency::Always;
  for (auto it = onScreen.rbegin(); it != onScreen.rend(); ++it) (*it)->RequestPicture(false);
  Urgency = TUrgency::ByPlace;
}

// ---- dragging ---------------------------------------------------------------------

TPoint TVCListViewHelper::HomeOf(int32_t Index) {
  const TPoint size = ListView->GetItemSize();
  return TPoint{size.X * Index, std::max(0, (ListView->Container->Height - size.Y) / 2)};
}

int32_t TVCListViewHelper::DropIndexAt(const TPoint& Screen) {
  const int32_t count = ListView->GetCount();
  if (count == 0) return 0;
  const int32_t w = std::max(1, ListView->GetItemSize().X);
  const int32_t x = Screen.X - ListView->Container->ClientToScreen(0, 0).X;
  const int32_t i = std::clamp(x >= 0 ? x / w : 0, 0, count - 1);
  // The item's left half keeps the index; its right half gives the next.
  const int32_t d1 = x - HomeOf(i).X;
  const int32_t d2 = (i + 1 < count ? HomeOf(i + 1).X : HomeOf(i).X + w) - x;
  return d2 >= d1 ? i : i + 1;
}

void TVCListViewHelper::ShowCaret() {
  double sx = 1, sy = 1;
  ListView->GetScaleFactors(sx, sy);
  Caret->SetSize(std::max(1, static_cast<int32_t>(std::lround(sx))), ListView->GetItemSize().Y);
  Caret->SetVisible(true);
}

void TVCListViewHelper::OpenGap(int32_t Index) {
  const int32_t count = ListView->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TPoint home = HomeOf(i);
    home.X += i < Index ? -4 : 4;
    GetItemMoveHelper(ListView->GetItem(i))->MoveTo(AnimationTime, false, home);
  }
  ShowCaret();
  const TPoint at = count == 0 ? TPoint{0, 0} : HomeOf(std::clamp(Index, 0, count));
  Caret->SetPlace(nullptr, nullptr, at);
}

void TVCListViewHelper::ItemsHome(bool Snap) {
  const TRect view = ListView->ViewportScreenRect();
  for (int32_t i = 0; i < ListView->GetCount(); ++i) {
    TListViewItem* item = ListView->GetItem(i);
    const TPoint home = HomeOf(i);
    TItemMoveHelper* h = FindItemMoveHelper(item);
    const TPoint corner = item->ClientToScreen(0, 0);
    const TRect r{corner.X, corner.Y, corner.X + item->Width, corner.Y + item->Height};
    const bool visible = r.Left < view.Right && r.Right > view.Left && r.Top < view.Bottom && r.Bottom > view.Top;
    if (!Snap && visible) {
      if (h) {
        h->SetDestination(home);
        h->Restart(false, -1);
      } else if (item->GetPosition() != home) {
        GetItemMoveHelper(item)->MoveTo(AnimationTime, false, home);
      }
      continue;
    }
    if (h) TRefObject::Free(h);
    item->SetPositionPt(home);
  }
}

bool TVCListViewHelper::DragStart(TMouse&) {
  if (!DraggedFiles) DraggedFiles = MakeRef<TStringList>();
  DraggedFiles->Clear();
  if (!ExternalDrag && OnCollectFiles) OnCollectFiles(DraggedFiles.get());
  return DraggedFiles->GetCount() > 0;
}

int32_t TVCListViewHelper::DragOverAt(const TPoint& Screen) {
  // Moving every file anywhere leaves the order as it is: nothing to show.
  if (!DraggedFiles || DraggedFiles->GetCount() >= ListView->GetCount()) return 0;
  const TRect view = ListView->ViewportScreenRect();
  if (Screen.X >= view.Left && Screen.X < view.Right && Screen.Y >= view.Top && Screen.Y < view.Bottom) {
    const int32_t k = DropIndexAt(Screen);
    OpenGap(k);
    return k;
  }
  ItemsHome(false);
  Caret->SetVisible(false);
  return -1;
}

void TVCListViewHelper::DragEnd(const TPoint& Screen, bool Dropped) {
  Caret->SetVisible(false);
  if (!Dropped) {
    ItemsHome(false);
    return;
  }
  const int32_t k = DropIndexAt(Screen);
  // The drop index counts the dragged files still at their old places: a
  // move forward puts the first of them before k, by the number dragged
  // from in front of it. Counted before the move, matching every dragged
  // name with the next item of that name, as the window moves them.
  int32_t first = k;
  if (!ExternalDrag && DraggedFiles) {
    std::vector<bool> taken(static_cast<size_t>(ListView->GetCount()), false);
    for (int32_t d = 0; d < DraggedFiles->GetCount(); ++d)
      for (int32_t i = 0; i < ListView->GetCount(); ++i)
        if (!taken[static_cast<size_t>(i)] && FileOf(ListView->GetItem(i)) == DraggedFiles->Get(d)) {
          taken[static_cast<size_t>(i)] = true;
          if (i < k) --first;
          break;
        }
  }
  ItemsHome(true);
  if (OnDrop) OnDrop(k, DraggedFiles.get(), ExternalDrag);
  const int32_t count = ListView->GetCount();
  if (count > 0) ListView->SetItemIndex(std::clamp(first, 0, count - 1));
}

void TVCListViewHelper::FillDragData(TDragDropData* Data, TMouse& Mouse) {
  TListViewItem* under = ListView->ItemAtPoint(Mouse.ScreenPos, true);
  TDragPictureInfo info;
  TImage* picture = MakeFileDragPicture(ListView, DraggedFiles.get(), under, Mouse.ScreenPos, &info);
  if (!picture) return;
  Data->SetPicture(picture, TPoint{Mouse.ScreenPos.X - info.MouseInPicture.X, Mouse.ScreenPos.Y - info.MouseInPicture.Y});
}

// ---- drops from other programs ------------------------------------------------------

bool TVCListViewHelper::ExternalEnter(TDragDropTarget* Target, const TPoint& Screen) {
  if (!DraggedFiles) DraggedFiles = MakeRef<TStringList>();
  DraggedFiles->Clear();
  std::vector<String> files;
  if (Target->HasFormat(dfFiles)) Target->GetFiles(files);
  for (const String& f : files) DraggedFiles->Add(f);
  FilterVideoFiles(DraggedFiles.get());
  const bool accepted = DraggedFiles->GetCount() > 0;
  if (!accepted) return false;
  ExternalDrag = true;
  Target->SetAcceptedEffects(DropEffectSet(deCopy));
  if (!Session) {
    tqDragDrop::TMouseDataEx mouse;
    mouse.ScreenPos = Screen;
    Session = GetDragDropManager()->BeginDrag(ListView, ListView, mouse, nullptr,
                                              [this](TFrameControl*, TDragDropData*, TMouse&, bool) { Session = nullptr; });
  }
  ShowCaret();
  return true;
}

void TVCListViewHelper::ExternalDrop(const TPoint& Screen) {
  ListView->ClearSelection();
  DragEnd(Screen, true);
  ExternalDrag = false;
  EndSession();
}

void TVCListViewHelper::ExternalLeave() {
  if (ExternalDrag) {
    Caret->SetVisible(false);
    ItemsHome(false);
  }
  ExternalDrag = false;
  EndSession();
}

void TVCListViewHelper::EndSession() {
  if (!Session) return;
  Session = nullptr;
  GetDragDropManager()->EndDrag(ListView, true);
}

void TVCListViewHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcDestroying) {
    // The strip's controls go with the panel.
    if (Sender == Panel || Sender == ListView) {
      Panel = nullptr;
      ListView = nullptr;
      DropHere = nullptr;
      Caret = nullptr;
      NameIndex.clear();
    }
    return;
  }
  if (Sender == Panel && EventId == fc::fcResize) {
    Layout();
    return;
  }
  if (EventId == kListItemSelectionChanged) {
    if (OnSelectionChanged) OnSelectionChanged();
    return;
  }
  if (Sender == ListView && EventId == fc::fcMouse && Param) {
    auto& m = *reinterpret_cast<TMouse*>(static_cast<intptr_t>(Param));
    if (m.Kind == fu::fmUp && m.Button == 4 && OnContextMenu) OnContextMenu(ListView, m);
  }
}
