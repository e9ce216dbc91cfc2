/*
 * Connects the host's drag events on one window to a target's handlers and hands out the dragged
 * files or text. An event enters OnHostDrop, which wraps its offer as TDragData and calls
 * DragEnter, DragOver, DragLeave or Drop. The enter, over and drop steps turn the allowed effects
 * into one answer through CommonStep. Data_ keeps the drag's data between those calls, so
 * HasFormat and GetFiles have something to read only while it is set. The window map leads from a
 * handle back to its target.
 */
#include "platformui/winOsDragDrop.h"

#include <map>

#include "core/text/tqUnicode.h"
#include "host/window/HostDragDrop.h"

namespace {

// Touched only by the user-interface thread.
std::map<HWND, TWinDragDropTarget*>& Registered() {
  // Allocated once and never deleted, so a target that goes away while the program exits still
  // finds the map.
  static auto* map = new std::map<HWND, TWinDragDropTarget*>;
  return *map;
}

const char* const kUriList = "text/uri-list";
// ReadText takes the first type that delivers, so the types that name UTF-8 come before plain
// text, whose bytes are then decoded as UTF-8 too.
const char* const kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};

bool ReadText(TDragData* data, String& text) {
  std::string bytes;
  for (const char* type : kTextTypes)
    if (data->Get(type, bytes)) {
      text = Utf8ToUnicode(bytes);
      return true;
    }
  return false;
}

std::vector<String> ReadFiles(TDragData* data) {
  std::string list;
  return data->Get(kUriList, list) ? FilesFromUriList(list) : std::vector<String>();
}

// The source's offer as the target reads it.
class TOfferDragData : public TDragData {
 public:
  explicit TOfferDragData(std::shared_ptr<HostDragOffer> offer) : Offer_(std::move(offer)) {}
  std::vector<std::string> Types() override { return Offer_->Types(); }
  bool Get(const std::string& type, std::string& data) override { return Offer_->Fetch(type, data); }
  const HostDragOffer* Offer() const { return Offer_.get(); }

 private:
  // Shared with the host event, so the offer outlives the event that brought it.
  std::shared_ptr<HostDragOffer> Offer_;
};

}  // namespace

TWinDragDropTarget::TWinDragDropTarget(HWND window) { SetWindow(window); }

void TWinDragDropTarget::Cleanup() {
  // Comes first, so the host no longer calls into a target that is being torn down.
  Unregister();
  Data_.reset();
  TDragDropTarget::Cleanup();
}

void TWinDragDropTarget::SetWindow(HWND window) {
  if (window == Window_) return;
  auto& map = Registered();
  if (Window_) {
    const auto it = map.find(Window_);
    // Another target may have taken over this window since; its entry must stay.
    if (it != map.end() && it->second == this) map.erase(it);
  }
  if (Window_) HostRevokeDropTarget(Window_);
  Window_ = window;
  if (!window) return;
  map[window] = this;
  // The callback holds a bare pointer and no reference, so the registration has to end before the
  // target does; Cleanup sees to that.
  HostRegisterDropTarget(window, [this](const HostDropEvent& e) { return OnHostDrop(e); });
}

uint32_t TWinDragDropTarget::OnHostDrop(const HostDropEvent& e) {
  // Holds the target through its handlers, which may drop their reference.
  const TRefPtr<TWinDragDropTarget> self = TRefPtr<TWinDragDropTarget>::Share(this);
  uint32_t effect = e.Allowed;
  const TDropPoint point{e.X, e.Y};
  TRefPtr<TDragData> data;
  if (e.Offer) {
    // One wrapper per drag, so what was fetched stays fetched.
    auto* same = dynamic_cast<TOfferDragData*>(Data_.get());
    // The offer pointer tells a further event of the same drag from the start of a new one.
    data = same && same->Offer() == e.Offer.get() ? Data_ : TRefPtr<TDragData>::Adopt(new TOfferDragData(e.Offer));
  }
  switch (e.Phase) {
    case HostDropPhase::Enter: DragEnter(data.get(), e.Keys, point, effect); break;
    case HostDropPhase::Over:
      // When no data is held yet, the first Over that brings an offer supplies it for the
      // handlers.
      if (!Data_ && data) Data_ = data;
      DragOver(e.Keys, point, effect);
      break;
    case HostDropPhase::Leave: DragLeave(); return 0;
    case HostDropPhase::Drop: Drop(data.get(), e.Keys, point, effect); break;
  }
  return effect;
}

HWND TWinDragDropTarget::Unregister() {
  const HWND was = Window_;
  SetWindow(0);
  return was;
}

void TWinDragDropTarget::SetShowDragImage(bool) { ShowDragImage_ = false; }

bool TWinDragDropTarget::HasFormat(int32_t kind) {
  if (!Data_) return false;
  switch (kind) {
    case dfFiles: return !ReadFiles(Data_.get()).empty();
    case dfImage: return Data_->Has("image/png") || Data_->Has("image/bmp");
    case dfText:
      for (const char* type : kTextTypes)
        if (Data_->Has(type)) return true;
      return false;
    default: return false;
  }
}

bool TWinDragDropTarget::GetFiles(std::vector<String>& list) {
  if (!Data_) return false;
  // Files first: a file manager's text of the same drop would turn the files
  // into names of text.
  std::vector<String> files = ReadFiles(Data_.get());
  if (!files.empty()) {
    // Appended, not assigned: what the caller already has in the list stays.
    list.insert(list.end(), files.begin(), files.end());
    return true;
  }
  String text;
  if (!ReadText(Data_.get(), text)) return false;
  for (String& line : SplitDroppedText(text)) list.push_back(std::move(line));
  return true;
}

void TWinDragDropTarget::CommonStep(const TDragOverEvent& handler, TDropPoint screen, uint8_t keys,
                                    uint32_t& effect) {
  const TDropEffects allowed = DropEffectsFromWord(effect);
  if (handler) {
    int32_t proposed = ChooseDropEffect(allowed, keys);
    TDropPoint client = screen;
    int32_t x = 0, y = 0;
    // Asks where client point 0,0 lies on the screen. With that origin at 200,100 a pointer at
    // 250,130 becomes client point 50,30. If the call fails, the client point stays equal to the
    // screen point.
    if (Window_ && HostClientToScreen(Window_, x, y)) {
      client.X -= x;
      client.Y -= y;
    }
    effect = handler(this, screen, client, keys, allowed, proposed) ? DropEffectToWord(proposed) : 0;
    return;
  }
  // Without a handler the answer is chosen among the effects that the source allows and the target
  // accepts; with none in common it is 0.
  const TDropEffects both = allowed & AcceptedEffects_;
  effect = both ? DropEffectToWord(ChooseDropEffect(both, keys)) : 0;
}

void TWinDragDropTarget::DragEnter(TDragData* data, uint8_t keys, TDropPoint screen, uint32_t& effect) {
  Data_ = TRefPtr<TDragData>::Share(data);
  State_ = dsEntering;
  CommonStep(OnDragOver, screen, keys, effect);
}

void TWinDragDropTarget::DragOver(uint8_t keys, TDropPoint screen, uint32_t& effect) {
  State_ = dsOver;
  CommonStep(OnDragOver, screen, keys, effect);
}

void TWinDragDropTarget::DragLeave() {
  State_ = dsNone;
  if (OnDragLeave) OnDragLeave(this);
  // Let go only after the handler, which may still read the data.
  Data_.reset();
}

void TWinDragDropTarget::Drop(TDragData* data, uint8_t keys, TDropPoint screen, uint32_t& effect) {
  // A drop that brings no data keeps what the earlier steps stored.
  if (data) Data_ = TRefPtr<TDragData>::Share(data);
  State_ = dsDropping;
  // A drop that nobody handles answers 0, whatever the hover steps answered before.
  if (OnDrop)
    CommonStep(OnDrop, screen, keys, effect);
  else
    effect = 0;
  Data_.reset();
}

TWinDragDropTarget* FindDropTarget(HWND window) {
  const auto& map = Registered();
  const auto it = map.find(window);
  return it == map.end() ? nullptr : it->second;
}

TDragDropTarget* CreateWinDragDropTarget(TDropTargetSite* site) {
  const HWND window = site ? site->DropWindow() : 0;
  return window ? new TWinDragDropTarget(window) : nullptr;
}

void InitWinOsDragDropUnit() { CreateDragDropTarget = &CreateWinDragDropTarget; }

void DoneWinOsDragDropUnit() { CreateDragDropTarget = &CreateNoDragDropTarget; }
