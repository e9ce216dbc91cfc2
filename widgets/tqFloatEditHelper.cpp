/*
 * Makes a text edit work as a number field that can be dragged, stepped by keys, reset and set
 * from a menu, and separately repeats clicks while a button is held. The number lives only in the
 * edit's text: GetValue parses it and SetValue writes it back formatted, so a step or a drag goes
 * through both. TFloatEditHelper::HandleEvent sends the hook's mouse events to HookMouse, turns
 * the edit's unhandled keys into steps and rewrites the text when focus is lost.
 * TRepeatClickHelper stands alone and derives its repeats from clock time measured at each tick.
 * Both helpers attach themselves to their control's tag list.
 */
#include "widgets/tqFloatEditHelper.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "controls/tqFormServices.h"
#include "core/time/zqClock.h"
#include "documents/locale/tqLocal.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

enum : uint16_t { vkPageUp = 33, vkPageDown = 34, vkUp = 38, vkDown = 40 };
enum : int32_t { kLeftButton = 1, kRightButton = 4, kMiddleButton = 5 };
// The horizontal resize cursor of the platform layer.
constexpr int32_t kSizeWECursor = 1;
// A bound that rounds to plus or minus this number counts as no bound and is left out of the menu.
constexpr double kNoValue = 2147483647.0;

fu::TMouseData* MouseOf(int64_t Param) { return reinterpret_cast<fu::TMouseData*>(static_cast<intptr_t>(Param)); }

String Ascii(const std::string& S) { return String(S.begin(), S.end()); }

// An integer text; 0 when it is none.
int32_t ParseInt(const String& S) {
  // Eleven characters hold a sign and ten digits, enough for any 32-bit value, and keep the 64-bit
  // sum below from overflowing.
  if (S.empty() || S.size() > 11) return 0;
  size_t i = 0;
  bool negative = false;
  if (S[0] == u'-' || S[0] == u'+') negative = S[i++] == u'-';
  if (i == S.size()) return 0;
  int64_t v = 0;
  for (; i < S.size(); ++i) {
    if (S[i] < u'0' || S[i] > u'9') return 0;
    v = v * 10 + (S[i] - u'0');
  }
  v = negative ? -v : v;
  return v < -2147483648LL || v > 2147483647LL ? 0 : static_cast<int32_t>(v);
}

// NaN gives 0. The clamp comes before the cast because converting an out-of-range double to an
// integer is undefined; it also makes infinities land on plus or minus 2147483647.
int32_t RoundToInt32(double V) {
  if (!(V == V)) return 0;
  return static_cast<int32_t>(std::nearbyint(std::clamp(V, -2147483647.0, 2147483647.0)));
}

}  // namespace

// ---------------------------------------------------------------------------
// The hook

TMouseHook::TMouseHook(TDrawFrame* AFrame, TFrameControl* ATarget) : TFrameControl(AFrame), Target(ATarget) {
  if (Target) AcceptsWheel = Target->AcceptsWheel;
}

// The point is moved into the target's coordinates and tested against its size less the margins.
// With a target 100 wide and side margins of 10, x from 10 to 89 hits.
bool TMouseHook::PtInControl(int32_t PX, int32_t PY) {
  if (!Target) return false;
  const TPoint at = GetPosition();
  const int32_t px = PX + at.X, py = PY + at.Y;
  return px >= MarginLeft && px < Target->Width - MarginRight && py >= MarginTop && py < Target->Height - MarginBottom;
}

// ---------------------------------------------------------------------------
// The helper

TFloatEditHelper::TFloatEditHelper(TFrameEdit* AEdit) : Edit(AEdit) {
  if (!Edit) return;
  Edit->GetEvents()->AddHandlers(
      {fc::fcDestroying, fc::fcFocusChanged, fc::fcResize, fc::fcMouse, fc::fcUnhandledKey}, this);
  if (Edit->Editor) Edit->Editor->GetEvents()->AddHandlers({fc::fcMouse, fc::fcChanged}, this);
  // The edit's tag list holds the creation's reference.
  Edit->AddTag(this);
  // Reads the existing text and writes it back, so the field starts in its normal format, with the
  // default replacing text that is no number.
  SetValue(GetValue());
}

void TFloatEditHelper::Cleanup() {
  Menu.reset();
  if (Edit) {
    auto& tags = Edit->GetTags();
    tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
    Edit = nullptr;
  }
  Hook = nullptr;
  TEventHandler::Cleanup();
}

void TFloatEditHelper::SetHook(TMouseHook* AHook) {
  // The old hook's handlers go first, so mouse events from a replaced hook no longer change the
  // value.
  if (Hook) {
    Hook->GetEvents()->RemoveHandler(fc::fcMouse, this);
    Hook->GetEvents()->RemoveHandler(fc::fcDestroying, this);
  }
  Hook = AHook;
  if (Hook) Hook->GetEvents()->AddHandlers({fc::fcMouse, fc::fcDestroying}, this);
}

void TFloatEditHelper::SetRange(double Min, double Max, uint8_t AFlags) {
  Minimum = Min;
  Maximum = Max;
  // Without a proper range the flags are dropped, which turns off all limiting and keeps
  // std::clamp from being called with its bounds reversed.
  Flags = Max > Min ? AFlags : 0;
}

// Spaces and control characters at both ends are trimmed. Text that does not parse, or parses to
// an infinity or NaN, yields Default.
double ReadFloatEditText(const String& Text, double Default) {
  size_t first = 0, last = Text.size();
  while (first < last && Text[first] < 33) ++first;
  while (last > first && Text[last - 1] < 33) --last;
  double v = 0;
  if (!TryStrToFloatAnySep(Text.substr(first, last - first), v) || !std::isfinite(v)) return Default;
  return v;
}

// With feTextInRange the limits apply on reading, so 150 typed into a range of 0 to 100 reads as
// 100 while the text still shows 150 until it is rewritten.
double TFloatEditHelper::GetValue() {
  double v = ReadFloatEditText(Edit ? Edit->GetText() : String(), DefaultValue);
  if (Flags & feTextInRange) v = std::clamp(v, Minimum, Maximum);
  return v;
}

void TFloatEditHelper::SetValue(double V) {
  if (Edit) Edit->SetText(FloatToStrDecSep(V, Decimals, 0));
}

void TFloatEditHelper::SetValueClamped(double V) {
  // NaN fails V == V and skips the clamp, whose comparisons need ordered values.
  if ((Flags & feTextInRange) && V == V) V = std::clamp(V, Minimum, Maximum);
  SetValue(V);
}

void TFloatEditHelper::Reset() {
  if (OnReset)
    OnReset(this);
  else
    SetValue(DefaultValue);
}

// Values must rise strictly, so duplicates and a default outside the order are skipped: minimum 0,
// default 0 and maximum 100 give 0 and 100.
std::vector<int32_t> TFloatEditHelper::MenuValues() const {
  std::vector<int32_t> out;
  for (double v : {Minimum, DefaultValue, Maximum}) {
    const int32_t r = RoundToInt32(v);
    if (r == static_cast<int32_t>(kNoValue) || r == -static_cast<int32_t>(kNoValue)) continue;
    if (!out.empty() && r <= out.back()) continue;
    out.push_back(r);
  }
  return out;
}

bool TFloatEditHelper::ShowMenu(const TPoint& ScreenPoint) {
  TFrameControl* handle = Hook ? Hook->Target : nullptr;
  TFormServices* fs = handle ? GetControlFormServices(handle) : nullptr;
  if (!fs) return false;
  Menu.reset();
  // The names are kept in item order so that MenuClosed can turn the selected index back into a
  // number. A menu filled by OnFillMenu leaves them empty and relies on OnMenuSelect to act on the
  // choice.
  MenuNames.clear();
  TPopupMenuPtr menu = TPopupMenu::Create(0);
  if (!menu) return false;
  if (OnFillMenu) {
    OnFillMenu(this, menu.get());
  } else {
    for (int32_t v : MenuValues()) {
      const String name = Ascii(std::to_string(v));
      menu->AddItem(name);
      MenuNames.push_back(name);
    }
  }
  menu->SizeToList(0);
  menu->OnClose = [this](TPopupForm* p) { MenuClosed(static_cast<TPopupMenu*>(p)); };
  if (!menu->PopupAtPoint(fs, ScreenPoint)) return false;
  // Menu takes the popup only once it is showing; after a failed popup the local pointer lets it
  // go.
  Menu = std::move(menu);
  return true;
}

void TFloatEditHelper::MenuClosed(TPopupMenu* M) {
  const int32_t index = M->GetSelectedIndex();
  if (M->Cancelled || index < 0) return;
  // Holds a reference so that the helper outlives whatever the selection callback does.
  TRefPtr<TFloatEditHelper> self = TRefPtr<TFloatEditHelper>::Share(this);
  if (OnMenuSelect) {
    OnMenuSelect(this, M, index);
  } else if (index < static_cast<int32_t>(MenuNames.size())) {
    SetValue(ParseInt(MenuNames[static_cast<size_t>(index)]));
  }
}

void TFloatEditHelper::HookMouse(fu::TMouseData& M) {
  M.Cursor = kSizeWECursor;
  // Holds the low byte of the button state only while this event is handled; it is cleared again
  // at the end.
  DragBits = static_cast<uint8_t>(M.State);
  switch (M.Kind) {
    case fu::fmDown:
      // A drag starts only from the left button with no other button down; any other press stops a
      // running drag.
      if (M.Button == kLeftButton && (M.GetButtons() & ~fu::fsLeft) == 0) {
        DragStart = M.ScreenPos;
        DragStartValue = GetValue();
        Dragging = true;
      } else {
        Dragging = false;
        if (M.Button == kMiddleButton)
          Reset();
        else if (M.Button == kRightButton)
          ShowMenu(M.ScreenPos);
      }
      break;
    case fu::fmMove:
      if (Dragging && (M.State & fu::fsLeft)) {
        // One pixel is worth one unit, counted from the start of the drag rather than from the
        // last move, so rounding in the text does not add up. A start value of 10 at x 200 becomes
        // 25 at x 215.
        double v = DragStartValue + (M.ScreenPos.X - DragStart.X);
        if ((Flags & feDragInRange) && (v < Minimum || v > Maximum)) {
          // The drag starts again at the bound, so moving back leaves it at once.
          v = v < Minimum ? Minimum : Maximum;
          DragStart = M.ScreenPos;
          DragStartValue = v;
        }
        SetValue(v);
      } else {
        // Also a drag whose button went up elsewhere (a lost grab) ends here.
        Dragging = false;
      }
      break;
    case fu::fmUp:
      Dragging = false;
      Adjusting = true;
      // Passing the text through GetValue applies the text range, which the drag may have left
      // when feDragInRange is off. Adjusting is set just for this write.
      SetValue(GetValue());
      Adjusting = false;
      break;
    case fu::fmDoubleClick:
      Dragging = false;
      Reset();
      break;
    default:
      break;
  }
  DragBits = 0;
}

void TFloatEditHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  // Handlers below can run outside callbacks that drop the last reference, so one is held until
  // the end.
  TRefPtr<TFloatEditHelper> self = TRefPtr<TFloatEditHelper>::Share(this);
  if (EventId == fc::fcDestroying) {
    if (Sender == Edit) Edit = nullptr;
    if (Hook && Sender == Hook) Hook = nullptr;
    return;
  }
  if (!Edit) return;
  if (Hook && Sender == Hook && EventId == fc::fcMouse && Param) {
    if (Edit->GetEnabled()) HookMouse(*MouseOf(Param));
    return;
  }
  if (Sender == Edit && EventId == fc::fcUnhandledKey && Param) {
    auto* k = reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param));
    // A disabled edit, or a key that something else has already handled, changes nothing.
    if (!Edit->GetEnabled() || k->Kind != 1 || k->Handled) return;
    double amount = 0;
    switch (k->Key) {
      case vkPageUp: amount = BigStep; break;
      case vkPageDown: amount = -BigStep; break;
      case vkUp: amount = Step; break;
      case vkDown: amount = -Step; break;
      default: return;
    }
    SetValueClamped(GetValue() + amount);
    k->Handled = true;
    return;
  }
  // Leaving the edit rewrites what was typed in the standard format, within the range if one
  // applies; unreadable text becomes the default.
  if (Sender == Edit && EventId == fc::fcFocusChanged && !Edit->Focused) SetValue(GetValue());
}

TFloatEditHelper* AttachFloatEditHelper(TFrameEdit* Edit, TFrameControl* Handle, int32_t MarginX, int32_t MarginY,
                                        bool Create) {
  if (!Edit) return nullptr;
  // An edit has one helper: an existing one is returned as it is, and the handle and margins
  // passed in are then ignored.
  if (auto* found = Edit->FindTag<TFloatEditHelper>()) return found;
  if (!Create) return nullptr;
  auto* helper = new TFloatEditHelper(Edit);
  if (Handle) {
    auto* hook = new TMouseHook(Handle->CreateChildFrame(), Handle);
    hook->MarginLeft = hook->MarginRight = MarginX;
    hook->MarginTop = hook->MarginBottom = MarginY;
    helper->SetHook(hook);
  }
  return helper;
}

// ---------------------------------------------------------------------------
// Repeated clicks

TRepeatClickHelper::TRepeatClickHelper(TFrameControl* AControl, int32_t AFirstDelay, int32_t AInterval)
    : Control(AControl), FirstDelay(AFirstDelay), Interval(std::max(AInterval, 1)), Clock(GetClockMs) {
  if (!Control) return;
  Control->GetEvents()->AddHandlers({fc::fcMouse, fc::fcTick, fc::fcDestroying}, this);
  Control->AddTag(this);
}

void TRepeatClickHelper::Cleanup() {
  if (Control) {
    auto& tags = Control->GetTags();
    tags.erase(std::remove(tags.begin(), tags.end(), static_cast<TRefObject*>(this)), tags.end());
    Control = nullptr;
  }
  TEventHandler::Cleanup();
}

// With no OnRepeat set, a single click event is fired whatever Count says, so missed repeats are
// merged into one.
void TRepeatClickHelper::Fire(int32_t Count) {
  if (!Control) return;
  if (OnRepeat)
    OnRepeat(this, Count);
  else
    Control->FireEvent(fc::fcClick, 0);
}

void TRepeatClickHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (!Control || Sender != Control) return;
  TRefPtr<TRepeatClickHelper> self = TRefPtr<TRepeatClickHelper>::Share(this);
  if (EventId == fc::fcDestroying) {
    Control = nullptr;
    Pressed = false;
    return;
  }
  if (EventId == fc::fcMouse && Param) {
    fu::TMouseData& m = *MouseOf(Param);
    if (m.Kind == fu::fmDown && m.Button == kLeftButton && (m.GetButtons() & ~fu::fsLeft) == 0) {
      Pressed = true;
      PressTime = Clock();
      NextDue = FirstDelay;
      Fire(1);
      // Fire may have led to the control's destruction, which clears Control, so it is tested
      // again.
      if (Control) Control->ScheduleTick();
    } else if (m.Kind == fu::fmMove && (m.State & fu::fsLeft)) {
      const TPoint local = Control->ScreenToClientPt(m.ScreenPos);
      const bool inside = Control->PtInControl(local.X, local.Y);
      // Coming back inside needs a new tick, since ticks stop being scheduled while Pressed is
      // false. PressTime and NextDue are kept, so the intervals spent outside are included in the
      // next count.
      if (inside && !Pressed) Control->ScheduleTick();
      Pressed = inside;
    } else if (m.Kind == fu::fmUp && m.Button == kLeftButton) {
      Pressed = false;
    }
    if (Control) Control->SetEnabled(Pressed);
    return;
  }
  if (EventId == fc::fcTick && Pressed) {
    const int64_t elapsed = Clock() - PressTime;
    if (elapsed >= NextDue) {
      // Counts all repeats due since the last tick. With a first delay of 500, an interval of 100
      // and 730 elapsed, count is 230 / 100 + 1 = 3 and NextDue becomes 800. The constructor keeps
      // Interval at 1 or more, so the division is defined.
      const int64_t count = (elapsed - NextDue) / Interval + 1;
      NextDue += count * Interval;
      Fire(static_cast<int32_t>(std::min<int64_t>(count, 2147483647)));
    }
    // Each tick asks for the next one, so the chain ends by itself once the button is released or
    // the control is gone.
    if (Control && Pressed) Control->ScheduleTick();
  }
}
