/*
 * Runs one drag at a time, with a non-null Data marking it as running. BeginDrag creates the data
 * and hooks the event source, HandleEvent turns that control's events into DragOver or EndDrag
 * calls, and EndDrag informs the target and the source before it releases the data. Targets are
 * found by walking Roots in order and the Helpers under each, so a helper is considered only if
 * its root control was added with AddRoot. A picture set on the data reaches the drag window
 * through OnChanged.
 */
#include "widgets/tqDragDrop.h"

#include <algorithm>

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

constexpr uint16_t kEscape = 27;
TDragDropManager* Manager_ = nullptr;

template <class T>
T* FromParam(int64_t Param) {
  return reinterpret_cast<T*>(static_cast<intptr_t>(Param));
}

}  // namespace

TDragDropManager* (*DragDropManagerFactory)() = nullptr;

// The position is stored before the identity test, so passing the current picture again updates
// only PicturePos: the picture is not freed and no change is reported.
void TDragDropData::SetPicture(TImage* APicture, const TPoint& Position) {
  PicturePos = Position;
  if (APicture == Picture) return;
  FreeAndNilIfAssigned(Picture);
  Picture = APicture;
  PictureChanged();
}

void TDragDropData::Cleanup() {
  for (TDragDropEntry& e : Entries) FreeAndNilIfAssigned(e.Object);
  Entries.clear();
  FreeAndNilIfAssigned(Picture);
  TRefObject::Cleanup();
}

void TDragDropDataEx::PictureChanged() {
  if (OnChanged) OnChanged(this);
}

// The manager holds plain pointers to its helpers, so a helper takes itself out of both the list
// and Target before it goes; otherwise the next DragOver would call a dead object.
void TDragDropHelper::Cleanup() {
  if (Manager) {
    auto& list = Manager->Helpers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (Manager->Target == this) Manager->Target = nullptr;
  }
  TEventHandler::Cleanup();
}

void TDragDropManager::CopyMouse(tqDragDrop::TMouseDataEx*& Dest, const TMouse& Mouse) {
  if (!Dest) Dest = new tqDragDrop::TMouseDataEx;
  Dest->Assign(Mouse);
  Dest->Pos = Mouse.Pos;
}

// Null and repeated roots are ignored. The destroying handler is what later takes the root out of
// Roots.
void TDragDropManager::AddRoot(TFrameControl* Root) {
  if (Root && std::find(Roots.begin(), Roots.end(), Root) == Roots.end()) {
    Roots.push_back(Root);
    Root->GetEvents()->AddHandler(fc::fcDestroying, this);
  }
}

TDragDropDataEx* TDragDropManager::BeginDrag(TFrameControl* Source, TFrameControl* AEventSource, TMouse& Mouse,
                                             TOverCallback OverCallback, TEndCallback EndCallback) {
  // The event source is required because the drag's moves and its end arrive through that
  // control's events; Source itself is only recorded.
  if (Data || !AEventSource) return nullptr;
  Data = new TDragDropDataEx;
  Data->Source = Source;
  Data->OnChanged = [this](TDragDropDataEx* d) { UpdateDragWindow(d); };
  EventSource = AEventSource;
  AEventSource->GetEvents()->AddHandlers({fc::fcDestroying, fc::fcUnhandledKey, fc::fcMouse, fc::fcFocusChanged,
                                          fc::fcMouseLeave},
                                         this);
  CopyMouse(StartMouse, Mouse);
  CopyMouse(LastMouse, Mouse);
  OnOver = std::move(OverCallback);
  OnEnd = std::move(EndCallback);
  // Stays false until the first DragOver, which lets a release without any move count as
  // cancelled.
  Moved = false;
  Target = nullptr;
  return Data;
}

TDragDropDataEx* TDragDropManager::StartDragOf(TFrameControl* Control, TMouse& Mouse, TOverCallback OverCallback,
                                               TEndCallback EndCallback) {
  return BeginDrag(Control, Control, Mouse, std::move(OverCallback), std::move(EndCallback));
}

// RemoveHandler is repeated until it reports false, so a handler registered more than once for the
// same event goes completely.
void TDragDropManager::StopListening(TFrameControl* Control) {
  if (!Control || !Control->Events) return;
  for (uint32_t id : {fc::fcUnhandledKey, fc::fcMouse, fc::fcFocusChanged, fc::fcMouseLeave})
    while (Control->Events->RemoveHandler(id, this)) {
    }
  // A root stays a candidate and keeps telling when it goes.
  if (std::find(Roots.begin(), Roots.end(), Control) == Roots.end())
    while (Control->Events->RemoveHandler(fc::fcDestroying, this)) {
    }
  if (Control == EventSource) EventSource = nullptr;
}

void TDragDropManager::EndDrag(TFrameControl* Control, bool Cancelled) {
  if (!Data) return;
  StopListening(Control);
  if (EventSource && EventSource != Control) StopListening(EventSource);
  // The data stays alive through the callbacks, whatever they do.
  TDragDropDataEx* data = Data;
  // Target and the end callback are taken into locals and the members emptied, while Data stays
  // set, so a BeginDrag made from inside a callback is refused with null.
  TDragDropHelper* target = Target;
  TEndCallback onEnd = std::move(OnEnd);
  OnEnd = nullptr;
  OnOver = nullptr;
  // The callbacks receive the last mouse event stored before this one, because HandleEvent copies
  // the ending event only after EndDrag returns.
  TMouse& mouse = *LastMouse;
  // A cancelled drag also arrives here, with no leave phase before it, so a helper must look at
  // Cancelled before acting on the data.
  if (target) target->Drop(data, mouse, Cancelled);
  if (onEnd) onEnd(target ? target->Control : nullptr, data, mouse, Cancelled);
  // Must come before OnChanged is cleared: removing the picture calls UpdateDragWindow through it,
  // and that closes the drag window.
  data->SetPicture(nullptr, data->PicturePos);
  data->OnChanged = nullptr;
  Data = nullptr;
  Target = nullptr;
  TRefObject::Release(data);
}

void TDragDropManager::DragOver(TMouse& Mouse) {
  if (!Data) return;
  TDragDropHelper* found = nullptr;
  for (TFrameControl* root : Roots) {
    for (TDragDropHelper* h : Helpers) {
      // Only helpers under the current root are tested, so the order of Roots decides between
      // overlapping candidates; within a root the first accepting helper wins.
      if (!h->Control || TFrameControl::RootControl(h->Control) != root) continue;
      const TPoint p = h->Control->ScreenToClient(Mouse.ScreenPos.X, Mouse.ScreenPos.Y);
      if (h->Control->PtInControl(p.X, p.Y) && h->AcceptsDrag(Data, Mouse)) {
        found = h;
        break;
      }
    }
    if (found) break;
  }
  int32_t effect = 0;
  // On a change the old target gets its leave before the new one gets its enter. The effect comes
  // from enter or over; the result of a leave is dropped.
  if (found != Target) {
    if (Target) Target->DragOver(Data, Mouse, 2);
    Target = found;
    if (Target) effect = Target->DragOver(Data, Mouse, 0);
  } else if (Target) {
    effect = Target->DragOver(Data, Mouse, 1);
  }
  if (DragWindow && Data->Picture && StartMouse) {
    // The picture moves by the pointer's distance from the start. With PicturePos.X 100, a start
    // at 110 and the pointer now at 130, x is 120; a picture 40 wide then puts its centre at 140.
    const int32_t x = Data->PicturePos.X + (Mouse.ScreenPos.X - StartMouse->ScreenPos.X);
    const int32_t y = Data->PicturePos.Y + (Mouse.ScreenPos.Y - StartMouse->ScreenPos.Y);
    DragWindow->MoveTo(x + Data->Picture->Width() / 2, y + Data->Picture->Height() / 2);
  }
  Moved = true;
  if (OnOver) OnOver(Target ? Target->Control : nullptr, Data, Mouse, effect);
  CopyMouse(LastMouse, Mouse);
}

void TDragDropManager::UpdateDragWindow(TDragDropDataEx* AData) {
  if (!AData->Picture) {
    FreeAndNilIfAssigned(DragWindow);
    return;
  }
  // The window gets its own clone because the data frees its Picture independently, on the next
  // SetPicture or in Cleanup.
  TImage* picture = AData->Picture->Clone();
  if (!DragWindow)
    DragWindow = new TDragForm(picture);
  else
    DragWindow->SetImage(picture);
  DragWindow->SetPosition(TPoint{AData->PicturePos.X + AData->Picture->Width() / 2,
                                 AData->PicturePos.Y + AData->Picture->Height() / 2},
                          true);
}

void TDragDropManager::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  auto* control = dynamic_cast<TFrameControl*>(Sender);
  switch (EventId) {
    case fc::fcMouse: {
      auto* mouse = FromParam<TMouse>(Param);
      if (!mouse || !Data) return;
      switch (mouse->Kind) {
        case fu::fmMove:
          DragOver(*mouse);
          break;
        case fu::fmDown:
        case fu::fmDoubleClick:
          EndDrag(control, true);
          break;
        case fu::fmUp:
          // A press and release without a move between them is a plain click, so it ends the drag
          // as cancelled.
          EndDrag(control, !Moved);
          break;
        default:
          break;
      }
      if (LastMouse) CopyMouse(LastMouse, *mouse);
      break;
    }
    case fc::fcUnhandledKey: {
      auto* key = FromParam<TKeyboardData>(Param);
      if (key && Data && key->Kind == 1 && key->Key == kEscape) {
        EndDrag(control, true);
        key->Handled = true;
      }
      break;
    }
    case fc::fcMouseLeave:
      if (Data) EndDrag(control, true);
      break;
    case fc::fcFocusChanged:
      if (!control) return;
      if (!control->Parent && control->Focused) {
        auto at = std::find(Roots.begin(), Roots.end(), control);
        // Brings the newly focused root to the front so that it is searched first, keeping the
        // others in order: A, B, C with C focused becomes C, A, B.
        if (at != Roots.end()) std::rotate(Roots.begin(), at, at + 1);
      } else if (!control->Focused) {
        EndDrag(control, true);
      }
      break;
    case fc::fcDestroying: {
      auto at = std::find(Roots.begin(), Roots.end(), control);
      if (at != Roots.end()) {
        Roots.erase(at);
        // The loss of a root that is not the event source leaves the drag running.
        if (control != EventSource) break;
      }
      // The control has already left Roots here, so StopListening also drops its destroying
      // handler.
      StopListening(control);
      if (Data) EndDrag(control, true);
      break;
    }
    default:
      break;
  }
}

void TDragDropManager::Cleanup() {
  // The drag ends first because EndDrag still needs LastMouse, the target and the drag window, all
  // of which are given up below.
  if (Data) EndDrag(EventSource, true);
  for (TFrameControl* root : Roots)
    if (root->Events) root->Events->RemoveHandlerAll(this);
  Roots.clear();
  // Clearing the back pointers keeps a helper that outlives the manager from reaching into it
  // during its own Cleanup.
  for (TDragDropHelper* h : Helpers) h->Manager = nullptr;
  Helpers.clear();
  FreeAndNilIfAssigned(DragWindow);
  FreeAndNilIfAssigned(StartMouse);
  FreeAndNilIfAssigned(LastMouse);
  TEventHandler::Cleanup();
}

TDragDropManager* GetDragDropManager() {
  if (!Manager_) Manager_ = DragDropManagerFactory ? DragDropManagerFactory() : new TDragDropManager;
  return Manager_;
}

void FreeDragDropManager() {
  if (Manager_) TRefObject::Release(Manager_);
  Manager_ = nullptr;
}
