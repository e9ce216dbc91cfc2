/*
 * Keeps a list box in step with the sub-folders of a task folder. Refresh matches items to folder
 * names, and an item reloads its TTaskData when the file stamp differs; UpdateContents then turns
 * the task's state into captions and a bar. The show/hide control fires fcChanged, which leads to
 * ApplyFinishedFilter and a new place for the link. Clicks on item buttons travel as item events
 * to TVCTaskList::HandleEvent and on to its callbacks. The controls belong to the host and may die
 * first, so a null ListBox means they are gone.
 */
#include "app/tasklist/VCTaskList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/tasklist/VCTaskIcons.h"
#include "app/tasklist/VCTaskQueue.h"
#include "controls/tqCommFrameControls.h"
#include "controls/tqControlStyles.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledButton.h"
#include "controls/tqStyledSpeedButton.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqStringUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "widgets/tqFrameCaptionUtils.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Lengths of the item layout (unscaled).
constexpr int32_t kGap = 10;
constexpr int32_t kSmallGap = 3;
constexpr int32_t kProgressHeight = 23;
constexpr int32_t kIconPadding = 8;  // around the picture inside its button
// The new-task panel above the list and the show/hide strip below it.
constexpr int32_t kBarHeight = 40;
constexpr int32_t kLinkIndent = 10;

// Without styles the scale is 1.0, which gives the 16-pixel pictures.
double StyleScaleOf(TFrameControl* c) {
  TControlStyles* s = c ? c->GetStyles() : nullptr;
  return s ? s->ScaleX : 1.0;
}

bool DarkStylesOf(TFrameControl* c) {
  TControlStyles* s = c ? c->GetStyles() : nullptr;
  return s && s->IsDark();
}

}  // namespace

// Two stamps of missing files are equal, since both keep the default fields. A file that stays
// missing is therefore no change when whole folder states are compared; IsModified tests Valid
// separately.
bool TTaskFileStamp::operator==(const TTaskFileStamp& o) const {
  return Valid == o.Valid && Device == o.Device && Inode == o.Inode && Size == o.Size &&
         Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec;
}

TTaskFileStamp ReadTaskFileStamp(const String& file) {
  TTaskFileStamp s;
  struct stat st {};
  // A failed stat and anything but a regular file both return the default stamp, with Valid false.
  if (::stat(UnicodeToUtf8(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.Valid = true;
  s.Device = st.st_dev;
  s.Inode = st.st_ino;
  s.Size = st.st_size;
  s.Modified = st.st_mtim;
  return s;
}

// ---- the item ----

TFrameTaskListItem::TFrameTaskListItem(TFrameList* AList, int32_t AIndex, const String& ATaskListFolder,
                                       const String& ATaskName)
    : TFrameListItem(AList, AIndex), TaskName(ATaskName),
      Folder(IncludeTrailingPathDelimiter(ATaskListFolder) + ATaskName) {
  NameCaption = CreateFrameCaption(CreateChildFrame(), u"TaskName");
  TFontParams bold;
  bold.Style = 1;
  NameCaption->SetFontParts(bold, fpStyle);
  Progress = CreateSmallProgress(CreateChildFrame());
  Progress->SetName(u"TaskProgress");
  Progress->NoHits = true;
  Progress->SetSize(Progress->Width, ScaleY(kProgressHeight));
  EditButton = MakeButton(static_cast<int32_t>(TTaskIcon::Pencil), u"BtnEditTask");
  RemoveButton = MakeButton(static_cast<int32_t>(TTaskIcon::Eraser), u"BtnRemoveTask");
  // Comes last because UpdateContents uses the name caption and the bar without testing them.
  // IsPaused is still empty here, so a waiting task reads "Wait" until the list sets the callback
  // and fills the item again.
  Reload();
}

TFrameSpeedButton* TFrameTaskListItem::MakeButton(int32_t icon, const char16_t* name) {
  TFrameSpeedButton* b = CreateStyledSpeedButton(CreateChildFrame(), name);
  b->SetTabStop(false);
  TImage* picture = CreateTaskIcon(static_cast<TTaskIcon>(icon), StyleScaleOf(this), DarkStylesOf(this));
  const int32_t side = picture ? picture->Width() : 16;
  if (TFrameCaption* caption = b->GetCaptionControl()) {
    auto* image = new TFrameImage(caption->CreateChildFrame());
    image->SetName(u"Icon");
    image->SetBitmap(picture, true, 0);
  } else if (picture) {
    // CreateTaskIcon hands its picture to the caller, so it is released here when there is no
    // caption control to show it.
    TRefObject::Free(picture);
  }
  // The button follows the picture's real side, not a scaled 16: at scale 1.0 it is 16 + 8 = 24
  // pixels square.
  const int32_t outer = side + ScaleX(kIconPadding);
  b->SetSize(outer, outer);
  b->GetEvents()->AddHandler(fc::fcClick, this);
  return b;
}

void TFrameTaskListItem::Cleanup() {
  Task.reset();
  TFrameListItem::Cleanup();
}

// Builds a new TTaskData instead of refreshing the old one. The task panel holds its own reference
// and keeps the former object until SetTask gives it the new one. With an invalid stamp the
// captions and the bar stay as they were.
void TFrameTaskListItem::Reload() {
  // The stamp first: a rewrite between the two reads shows as a change at
  // the next look, never as an old file taken for new.
  Stamp = ReadTaskFileStamp(IncludeTrailingPathDelimiter(Folder) + TaskDataFileName);
  Task = MakeRef<TTaskData>(Folder);
  if (Stamp.Valid) UpdateContents();
}

// A file that cannot be read counts as modified each time, so a refresh keeps trying to load it
// until it appears.
bool TFrameTaskListItem::IsModified() {
  const TTaskFileStamp now = ReadTaskFileStamp(IncludeTrailingPathDelimiter(Folder) + TaskDataFileName);
  return !now.Valid || now != Stamp;
}

void TFrameTaskListItem::UpdateContents() {
  if (!Task) return;
  NameCaption->SetText(Task->GetItemCount() > 0 ? ExtractFileName(Task->GetItemFile(0)) : String());
  const int32_t units = Task->GetUnitCount();
  // The caption exists only while there is a second unit, because Layout and GetHeight reserve a
  // row for it by testing the pointer. Three units put "2" in place of "##", as the first file is
  // already named above.
  if (units > 1) {
    if (!MoreFilesCaption) MoreFilesCaption = CreateFrameCaption(CreateChildFrame(), u"MoreFiles");
    MoreFilesCaption->SetText(ReplaceText(TranslateText(u"Common", u"MoreFiles_Header", u"and ## file(-s)"), u"##",
                                          IntToStr(units - 1), false));
  } else if (MoreFilesCaption) {
    TRefObject::Free(std::exchange(MoreFilesCaption, nullptr));
  }
  switch (Task->GetState()) {
    case tsFailed:
      Progress->SetPercent(0);
      Progress->SetText(TranslateText(u"Task", u"Skipped", u"Skipped"));
      break;
    case tsFinished:
      Progress->SetPercent(100);
      Progress->SetText(TranslateText(u"Task", u"Finished", u"Finished"));
      break;
    default:
      // A pause changes only the text, so the bar stays where the run stopped. Without a pause a
      // waiting task starts from 0 again, and the next SetProgress fills it.
      if (IsPaused && IsPaused()) {
        Progress->SetText(TranslateText(u"Task", u"Paused", u"Paused"));
      } else {
        Progress->SetPercent(0);
        Progress->SetText(TranslateText(u"Task", u"Wait", u"Wait"));
      }
      break;
  }
  DropCaches();
  Layout();
  Changed(0);
}

// Weighs the units by their length and takes the first one that is not finished as the running
// one; later ones add only to the total. With lengths 10000, 20000 and 10000, the first finished
// and percent at 50, done is 10000 + 10000 of 40000, so the bar shows 50.
void TFrameTaskListItem::SetProgress(double percent) {
  if (!Task) return;
  int64_t total = 0, done = 0;
  bool runningSeen = false;
  for (int32_t k = 0; k < Task->GetUnitCount(); ++k) {
    const int64_t length = std::max(0, Task->GetItemTime(k));
    total += length;
    if (Task->GetItemState(k) == tsFinished) {
      done += length;
    } else if (!runningSeen) {
      runningSeen = true;
      done += std::llround(static_cast<double>(length) * percent / 100.0);
    }
  }
  Progress->SetText(String());
  // When no unit has a length there is nothing to weigh by, and the running unit's percent is
  // shown as it is.
  Progress->SetPercent(total > 0 ? static_cast<float>(static_cast<double>(done) * 100.0 / static_cast<double>(total))
                                 : static_cast<float>(percent));
}

void TFrameTaskListItem::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameListItem::HandleEvent(Sender, EventId, Param);
  if (EventId != fc::fcClick) return;
  if (Sender == EditButton) FireEvent(kTaskItemEdit, 0);
  // The window's handler removes the task and refreshes the list, which frees this item once its
  // folder is gone. No member may be used after this call.
  if (Sender == RemoveButton) FireEvent(kTaskItemRemove, 0);
}

void TFrameTaskListItem::Resize() {
  TFrameListItem::Resize();
  Layout();
}

// Places the buttons from the right edge inwards and gives the name what is left. At scale 1.0,
// with a width of 240 and 24-pixel buttons, they start at 213 and 186, so the name gets at most
// 186 - 20 = 166 pixels. The rows then follow downwards, each starting where the last one ended
// plus a gap.
void TFrameTaskListItem::Layout() {
  const int32_t g = ScaleX(kGap);
  const int32_t small = ScaleX(kSmallGap);
  int32_t buttonsLeft = Width - small;
  if (RemoveButton) {
    RemoveButton->SetPosition(Width - small - RemoveButton->Width, ScaleY(kSmallGap));
    buttonsLeft = RemoveButton->GetPosition().X;
  }
  if (EditButton) {
    EditButton->SetPosition(buttonsLeft - small - EditButton->Width, ScaleY(kSmallGap));
    buttonsLeft = EditButton->GetPosition().X;
  }
  const bool buttons = RemoveButton || EditButton;
  const int32_t room = std::max(0, buttons ? buttonsLeft - g - g : Width - 2 * g);
  const int32_t nameW = std::min(NameCaption->GetWidth(), room);
  NameCaption->SetBoundsRect(TRect{g, g, g + nameW, g + NameCaption->GetHeight(nameW)});
  int32_t y = g + NameCaption->Height + g;
  if (MoreFilesCaption) {
    const int32_t x = 2 * g, w = std::max(0, Width - 2 * x);
    MoreFilesCaption->SetBoundsRect(TRect{x, y, x + w, y + MoreFilesCaption->GetHeight(w)});
    y += MoreFilesCaption->Height + g;
  }
  const int32_t x = 2 * g;
  Progress->SetBoundsRect(TRect{x, y, x + std::max(0, Width - 2 * x), y + ScaleY(kProgressHeight)});
}

// Has to add up the same rows and gaps that Layout places. With a name 16 high and no second
// caption, the bar runs from 36 to 59 and the sum is 69, leaving a gap of 10 below. The 4 * g
// matches Layout's inset of 2 * g on both sides. The name is measured at the width Layout last
// gave it.
int32_t TFrameTaskListItem::GetHeight(int32_t ForWidth) {
  const int32_t own = TFrameListItem::GetHeight(ForWidth);
  const int32_t g = ScaleX(kGap);
  int32_t h = g + g + NameCaption->GetHeight(NameCaption->Width) + g + ScaleY(kProgressHeight);
  if (MoreFilesCaption) h += g + MoreFilesCaption->GetHeight(std::max(0, ForWidth - 4 * g));
  TRect p;
  GetPadding(p);
  return std::max(own, h + p.Top + p.Bottom);
}

// ---- the show/hide link ----

TFrameShowHideTaskControl::TFrameShowHideTaskControl(TDrawFrame* AFrame) : TFramePanel(AFrame) {}

// Fires even when the value is unchanged; LoadSettings relies on that to run the filter after
// Refresh has set the flag directly. The link is created by the first call, so until then the
// other methods test it for null.
void TFrameShowHideTaskControl::SetShowFinished(bool Value) {
  ShowFinished = Value;
  if (!Link) {
    Link = CreateFrameCaption(CreateChildFrame(), u"ShowHideLink");
    Link->SetIndent(ScaleX(kLinkIndent));
    Link->MouseTransparent = false;
    AttachHyperlinkHelper(Link)->SetShowAsLink(true);
    Link->GetEvents()->AddHandler(fc::fcClick, this);
  }
  Link->SetText(Value ? TranslateText(u"Common", u"HideFinishedTasks", u"?Hide Finished?")
                      : TranslateText(u"Common", u"ShowFinishedTasks", u"?Show Finished?"));
  Resize();
  FireEvent(fc::fcChanged);
}

void TFrameShowHideTaskControl::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFramePanel::HandleEvent(Sender, EventId, Param);
  if (Link && Sender == Link && EventId == fc::fcClick) SetShowFinished(!ShowFinished);
}

void TFrameShowHideTaskControl::MouseEvent(fu::TMouseData& Mouse) {
  TFramePanel::MouseEvent(Mouse);
  if (Mouse.Kind == fu::fmDown && Mouse.Button == 1) SetShowFinished(!ShowFinished);
}

void TFrameShowHideTaskControl::Resize() {
  TFramePanel::Resize();
  if (!Link) return;
  const int32_t w = std::min(Width, Link->GetWidth() + Link->Indent);
  const int32_t h = Link->GetHeight(w);
  Link->SetBoundsRect(TRect{(Width - w) / 2, (Height - h) / 2, (Width - w) / 2 + w, (Height - h) / 2 + h});
}

int32_t TFrameShowHideTaskControl::GetWidth() { return (Link ? Link->GetWidth() : 0) + 2 * ScaleX(kLinkIndent); }

// ---- the list ----

TVCTaskList::TVCTaskList(TFrameControl* AHost, const String& ATaskListFolder)
    : Host(AHost), TaskListFolder(IncludeTrailingPathDelimiter(ATaskListFolder)) {
  ListBox = CreateFrameListBox(Host->CreateChildFrame(), u"TaskListBox");
  ListBox->ListFillsContent = true;
  ListBox->FitWidth = true;
  // The controls go with the host, which may go before the list object.
  ListBox->GetEvents()->AddHandler(fc::fcDestroying, this);
  Host->GetEvents()->AddHandler(fc::fcResize, this);
  TTopPanel* top = ListBox->GetTopPanel();
  top->SetSize(Host->Width, Host->ScaleY(kBarHeight));
  ListBox->SetSize(Host->Width, Host->Height);
  ListBox->Content->Color = 0;
  ShowHide = new TFrameShowHideTaskControl(Host->CreateChildFrame());
  ShowHide->SetName(u"ShowHideTasks");
  if (TControlStyles* s = Host->GetStyles()) ShowHide->Color = s->DlgFill;
  // Called before the handler is added, so this first change does not start the filter while
  // NewTaskButton and the layout are still to come.
  ShowHide->SetShowFinished(true);
  ShowHide->GetEvents()->AddHandler(fc::fcChanged, this);
  NewTaskButton = CreateStyledButton(top->CreateChildFrame(), u"BtnNew");
  NewTaskButton->SetTabStop(false);
  NewTaskButton->SetWidthMode(bsAtLeastDefault | bsFromCaption);
  NewTaskButton->GetCaptionControl()->SetText(TranslateText(u"Common", u"BtnNew", u"?New Task?"));
  NewTaskButton->SetSize(NewTaskButton->Width, NewTaskButton->Height);
  Layout();
}

void TVCTaskList::Cleanup() {
  // The items ask the list whether it is paused: not once it is gone.
  for (int32_t i = 0; i < Count(); ++i)
    if (TFrameTaskListItem* item = Item(i)) item->IsPaused = nullptr;
  OnEditTask = nullptr;
  OnRemoveTask = nullptr;
  IsPaused = nullptr;
  TEventHandler::Cleanup();
}

int32_t TVCTaskList::Count() const { return List() ? List()->GetCount() : 0; }

TFrameTaskListItem* TVCTaskList::Item(int32_t index) const {
  return List() ? dynamic_cast<TFrameTaskListItem*>(List()->GetItem(index)) : nullptr;
}

TFrameTaskListItem* TVCTaskList::SelectedItem() const {
  return List() ? dynamic_cast<TFrameTaskListItem*>(List()->GetSelectedItem()) : nullptr;
}

TFrameTaskListItem* TVCTaskList::CreateItem(const String& name) {
  auto* item = new TFrameTaskListItem(List(), Count(), TaskListFolder, name);
  // Looks up the list's own callback at each call, so one set later by the window still counts.
  // The contents are filled again because the constructor did so without it.
  item->IsPaused = [this] { return IsPaused && IsPaused(); };
  if (item->Stamp.Valid) item->UpdateContents();
  item->GetEvents()->AddHandlers({kTaskItemEdit, kTaskItemRemove}, this);
  return item;
}

// Matched entries leave the index one by one, so what remains has no folder any more. The multimap
// keeps items that share a name apart, and each can be matched or freed.
void TVCTaskList::Refresh() {
  TFrameList* list = List();
  std::multimap<String, TFrameTaskListItem*> index;
  for (int32_t i = 0; i < Count(); ++i)
    if (TFrameTaskListItem* item = Item(i)) index.emplace(item->TaskName, item);
  TFrameTaskListItem* selected = SelectedItem();
  const String selectedName = selected ? selected->TaskName : String();
  const int32_t selectedIndex = list->GetSelectedIndex();
  // Items may be freed below; the selection is cleared first and remembered by name and index, not
  // by pointer.
  list->SetSelectedItem(nullptr);
  TFrameTaskListItem* toSelect = nullptr;
  bool anyFinishedVisible = false;
  {
    TListUpdateScope scope(list);
    for (const String& name : TaskFolderNames(TaskListFolder)) {
      TFrameTaskListItem* item = nullptr;
      auto it = index.find(name);
      if (it != index.end()) {
        item = it->second;
        index.erase(it);
        RefreshItem(name, item, false);
      } else {
        item = CreateItem(name);
      }
      if (!selectedName.empty() && name == selectedName && !toSelect) toSelect = item;
      if (item->GetVisible() && item->Task && item->Task->GetState() == tsFinished) anyFinishedVisible = true;
    }
  }
  // What is left lost its folder.
  for (auto& entry : index) TRefObject::Free(entry.second);
  // A selected item that vanished hands the selection to its old position, capped at the end:
  // index 4 with four items left gives 3. This runs before Sort, which would change what the index
  // means.
  if (!toSelect && selectedIndex >= 0 && Count() > 0) toSelect = Item(std::min(selectedIndex, Count() - 1));
  Sort();
  if (!toSelect && Count() > 0) toSelect = Item(0);
  list->SetSelectedItem(toSelect);
  // Set directly instead of through SetShowFinished, whose event would run the filter and bring
  // back every hidden finished task as soon as one new one is visible.
  ShowHide->ShowFinished = anyFinishedVisible;
  if (ShowHide->Link)
    ShowHide->Link->SetText(anyFinishedVisible ? TranslateText(u"Common", u"HideFinishedTasks", u"?Hide Finished?")
                                               : TranslateText(u"Common", u"ShowFinishedTasks", u"?Show Finished?"));
  ShowHide->Resize();
  ListBox->UpdateContent();
  PlaceShowHide();
}

void TVCTaskList::RefreshItem(const String& taskName, TFrameTaskListItem* item, bool force) {
  if (!item)
    for (int32_t i = 0; i < Count() && !item; ++i)
      if (Item(i) && Item(i)->TaskName == taskName) item = Item(i);
  if (!item) return;
  if (force || item->IsModified()) item->Reload();
}

// Both sorts are stable, so tasks that compare equal keep their order and the list does not jump
// at a refresh.
void TVCTaskList::Sort() {
  std::vector<TFrameTaskListItem*> items;
  for (int32_t i = 0; i < Count(); ++i)
    if (TFrameTaskListItem* item = Item(i)) items.push_back(item);
  // Unfinished first, then finished; the comparison orders within both.
  auto finished = [](const TFrameTaskListItem* i) { return i->Task && i->Task->GetState() == tsFinished; };
  std::stable_partition(items.begin(), items.end(), [&](const TFrameTaskListItem* i) { return !finished(i); });
  const auto split = std::find_if(items.begin(), items.end(), finished);
  auto before = [](const TFrameTaskListItem* a, const TFrameTaskListItem* b) {
    // Items without a task go last within their part; two of them count as equal, which keeps the
    // ordering valid for the sort.
    if (!a->Task || !b->Task) return static_cast<bool>(a->Task) && !b->Task;
    return TaskListsBefore(*a->Task, *b->Task);
  };
  std::stable_sort(items.begin(), split, before);
  std::stable_sort(split, items.end(), before);
  TListUpdateScope scope(List());
  // Goes upwards so that the positions before i are already final when item i is placed.
  for (size_t i = 0; i < items.size(); ++i) items[i]->SetIndex(static_cast<int32_t>(i));
}

bool TVCTaskList::SelectByName(const String& name) {
  for (int32_t i = 0; i < Count(); ++i)
    if (Item(i) && Item(i)->TaskName == name) {
      List()->SetSelectedItem(Item(i));
      return true;
    }
  return false;
}

// The pointer belongs to the item, and a Reload may replace it; keep a reference to hold it
// longer.
TTaskData* TVCTaskList::GetSelectedTask() const {
  TFrameTaskListItem* item = SelectedItem();
  return item ? item->Task.get() : nullptr;
}

void TVCTaskList::ApplyFinishedFilter() {
  {
    TListUpdateScope scope(List());
    for (int32_t i = 0; i < Count(); ++i)
      if (TFrameTaskListItem* item = Item(i))
        item->SetVisible(ShowHide->ShowFinished || !item->Task || item->Task->GetState() != tsFinished);
  }
  ListBox->UpdateContent();
  PlaceShowHide();
}

void TVCTaskList::Layout() {
  const int32_t h = Host->ScaleY(kBarHeight);
  ShowHide->SetSize(std::max(ShowHide->GetWidth(), Host->Width), h);
  ListBox->SetSize(Host->Width, std::max(0, Host->Height - h));
  TTopPanel* top = ListBox->GetTopPanel();
  top->SetSize(Host->Width, h);
  NewTaskButton->SetPosition((top->Width - NewTaskButton->Width) / 2, (top->Height - NewTaskButton->Height) / 2);
  PlaceShowHide();
}

// Walks back to the last visible item and converts its lower edge through screen coordinates,
// since the item lies in the list's content and the link in the host. With no visible item it uses
// the edge of the top panel. The cap at the box's bottom uses the strip Layout left free: in a
// host 600 high with a 40-pixel bar, an item ending at 900 puts the link at 560.
void TVCTaskList::PlaceShowHide() {
  const TPoint boxAt = ListBox->GetPosition();
  int32_t y = boxAt.Y + ListBox->GetTopPanel()->Height;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TFrameListItem* item = List()->GetItem(i);
    if (!item || !item->GetVisible()) continue;
    const TPoint bottom = Host->ScreenToClientPt(item->ClientToScreen(0, item->Height));
    y = bottom.Y;
    break;
  }
  y = std::min(y, boxAt.Y + ListBox->Height);
  ShowHide->SetPosition(0, y);
}

void TVCTaskList::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  // The four pointers are cleared together because the controls and the host go together. This
  // test has to precede the null check, after which later events are ignored.
  if (Sender == ListBox && EventId == fc::fcDestroying) {
    ListBox = nullptr;
    ShowHide = nullptr;
    NewTaskButton = nullptr;
    Host = nullptr;
  } else if (!ListBox) {
    return;
  } else if (Sender == ShowHide && EventId == fc::fcChanged) {
    ApplyFinishedFilter();
  } else if (Sender == Host && EventId == fc::fcResize) {
    Layout();
  } else if (EventId == kTaskItemEdit || EventId == kTaskItemRemove) {
    auto* item = dynamic_cast<TFrameTaskListItem*>(Sender);
    if (!item) return;
    if (EventId == kTaskItemEdit && OnEditTask) OnEditTask(item);
    if (EventId == kTaskItemRemove && OnRemoveTask) OnRemoveTask(item);
  }
}
