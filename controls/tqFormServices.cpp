/*
 * Does the window work that needs no knowledge of the form behind it: placement arithmetic, modal
 * bookkeeping, the link from a control tree to its window, and the base of window content. Moves
 * and sizes computed here end in the virtual SetBoundsRect. A control finds its window through a
 * TRootTag on its root, so SetControl must run before content asks for its services. A stored
 * placement is parsed, turned into bounds, pulled onto a monitor and then maximized, in that
 * order. The live count, the dark-mode flag and the factory are shared by the whole process.
 */
#include "controls/tqFormServices.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "controls/tqControlStyles.h"
#include "controls/tqMenuServices.h"
#include "imaging/tqImage.h"
#include "platform/tqForms.h"
#include "platform/zqScreen.h"

namespace {

// Raised by the constructor and lowered at the end of Cleanup. At zero the next services made
// become the main ones, so this can happen again after all windows are gone.
int32_t LiveServices = 0;
// Changing it notifies nobody here; GetFormServices reads it when it makes a window.
bool DarkMode = false;

TRect WorkArea() { return GetScreen()->GetWorkArea(); }

// The edges are added in 64 bits because their sum can exceed 32. The division drops the fraction
// toward zero: edges 0 and 3 give 1, -3 and 0 give -1.
int32_t CentreX(const TRect& R) { return static_cast<int32_t>((static_cast<int64_t>(R.Left) + R.Right) / 2); }
int32_t CentreY(const TRect& R) { return static_cast<int32_t>((static_cast<int64_t>(R.Top) + R.Bottom) / 2); }

// A 64-bit product, since 65536 by 65536 already overflows 32 bits.
int64_t Area(const TRect& R) { return static_cast<int64_t>(R.Width()) * R.Height(); }

// One decimal field with an optional sign and surrounding blanks, within
// Lo..Hi; false for anything else (so an overlong number never wraps).
bool ReadField(const String& Text, size_t Begin, size_t End, int32_t Lo, int32_t Hi, int32_t& Out) {
  while (Begin < End && (Text[Begin] == u' ' || Text[Begin] == u'\t')) ++Begin;
  while (End > Begin && (Text[End - 1] == u' ' || Text[End - 1] == u'\t')) --End;
  bool negative = false;
  if (Begin < End && (Text[Begin] == u'-' || Text[Begin] == u'+')) negative = Text[Begin++] == u'-';
  // A lone sign or a blank field ends up here. " -12 " passes as -12, while "1 2" fails below at
  // the inner blank.
  if (Begin == End) return false;
  int64_t value = 0;
  for (size_t i = Begin; i < End; ++i) {
    const char16_t c = Text[i];
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is. The
    // sign is not applied yet, so -2147483648 is refused too; the callers' limits lie far inside
    // that.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max())) return false;
  }
  if (negative) value = -value;
  if (value < Lo || value > Hi) return false;
  Out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

// ---- the root tag ----

void TRootTag::Cleanup() {
  // Clears the back pointer only while it still names this tag, so a tag that has been replaced
  // cannot unlink its successor.
  if (Services && Services->RootTag == this) Services->RootTag = nullptr;
  Services = nullptr;
  TRefObject::Cleanup();
}

// ---- services ----

TFormServices::TFormServices(uint8_t AKind) : Kind(AKind) {
  IsMain = LiveServices == 0;
  ++LiveServices;
  Events = new TEvents(this, 16);
  TRefObject::AddRef(Events);
}

void TFormServices::Cleanup() {
  if (Events) {
    // Handlers are told first, while the control and the tag are still linked. The exchange then
    // empties the field before the list is released.
    Events->Notify(fsDestroying, 0);
    TRefObject::Release(std::exchange(Events, nullptr));
  }
  if (RootTag) {
    // Only the link is cut, because the control's tag list owns the tag. From here on
    // GetControlFormServices answers nil for that tree.
    RootTag->Services = nullptr;
    RootTag = nullptr;
  }
  TRefObject::Cleanup();
  --LiveServices;
}

int32_t LiveFormServicesCount() { return LiveServices; }

// Moves one tag, with its single reference, from the old control to the new one. Without an old
// control a fresh tag is made; without a new one the tag is released.
void TFormServices::SetControl(TFrameControl* AControl) {
  if (AControl == Control) return;
  TRootTag* tag = RootTag;
  if (Control && tag) {
    // The tag leaves the old control's list with its reference.
    auto& tags = Control->GetTags();
    auto it = std::find(tags.begin(), tags.end(), tag);
    if (it != tags.end()) tags.erase(it);
  } else {
    tag = nullptr;
  }
  Control = AControl;
  if (!AControl) {
    if (tag) {
      // Both links are cut before the release, so the tag's Cleanup finds nothing to undo.
      RootTag = nullptr;
      tag->Services = nullptr;
      TRefObject::Release(tag);
    }
    return;
  }
  if (!tag) {
    tag = new TRootTag;
    TRefObject::AddRef(tag);
    tag->Services = this;
  }
  RootTag = tag;
  AControl->AddTag(tag);
}

// Shows nothing in this base version but still honours the ownership rule, so a caller may hand
// over an image without knowing whether it is used.
void TFormServices::SetLayeredImage(TImage* Image, bool Owned, double) {
  if (Owned && Image) TRefObject::Release(Image);
}

TRect TFormServices::BoundsOf(TFormServices* Services) {
  TRect r;
  if (Services) Services->GetBoundsRect(r);
  return r;
}

// For a work area of 1920 by 1040 at the origin the insets are 288 and 104, giving 288,104 to
// 1632,936.
void TFormServices::DefaultPosition() {
  TRect r = WorkArea();
  const int32_t dx = static_cast<int32_t>(std::nearbyint(0.15 * r.Width()));
  const int32_t dy = static_cast<int32_t>(std::nearbyint(0.10 * r.Height()));
  SetBoundsRect(TRect{r.Left + dx, r.Top + dy, r.Right - dx, r.Bottom - dy});
}

void TFormServices::SetPosition(int32_t X, int32_t Y) {
  TRect r;
  GetBoundsRect(r);
  SetBoundsRect(TRect{X, Y, X + r.Width(), Y + r.Height()});
}

void TFormServices::SetSize(int32_t Width, int32_t Height) {
  TRect r;
  GetBoundsRect(r);
  SetBoundsRect(TRect{r.Left, r.Top, r.Left + Width, r.Top + Height});
}

// Adds the current difference between window and content to the wanted size, so the control's size
// must match the present bounds. A window of 816 by 639 around content of 800 by 600, asked for
// 1024 by 768, becomes 1040 by 807.
void TFormServices::SetClientSize(int32_t Width, int32_t Height) {
  TRect r;
  GetBoundsRect(r);
  const int32_t cw = Control ? Control->Width : 0, ch = Control ? Control->Height : 0;
  SetSize(Width + r.Width() - cw, Height + r.Height() - ch);
}

void TFormServices::CenterOn(const TRect& R) {
  if (R.IsEmpty()) {
    CenterOnWorkArea();
    return;
  }
  TRect b;
  GetBoundsRect(b);
  const int64_t w = b.Width(), h = b.Height();
  SetPosition(static_cast<int32_t>((static_cast<int64_t>(R.Left) + R.Right - w) / 2),
              static_cast<int32_t>((static_cast<int64_t>(R.Top) + R.Bottom - h) / 2));
}

void TFormServices::CenterOnWorkArea() {
  TRect r = WorkArea();
  // This return also ends the mutual recursion, as CenterOn sends an empty rectangle back here.
  if (r.IsEmpty()) return;  // no monitor at all: nothing to centre on
  CenterOn(r);
}

void TFormServices::CenterOnOwner(TFormServices* Owner) {
  if (Owner && Owner->IsVisible()) {
    TRect r;
    Owner->GetBoundsRect(r);
    CenterOn(r);
  } else {
    CenterOnWorkArea();
  }
}

bool KeepBoundsOnMonitors(TRect& Bounds, const std::vector<TRect>& WorkAreas, const TRect& MainWorkArea,
                          bool Center) {
  if (WorkAreas.empty()) return false;
  int32_t best = -1;
  int64_t bestArea = 0;
  for (size_t i = 0; i < WorkAreas.size(); ++i) {
    TRect cut;
    if (!IntersectRect(cut, Bounds, WorkAreas[i])) continue;
    // Wholly inside one work area: the window stays put, even when Center is set.
    if (cut == Bounds) return false;
    // The strict comparison lets the earlier monitor win when two show equal parts.
    if (Area(cut) > bestArea) {
      bestArea = Area(cut);
      best = static_cast<int32_t>(i);
    }
  }
  const int32_t w = Bounds.Width(), h = Bounds.Height();
  auto centreOn = [&](const TRect& R) {
    const int32_t x = static_cast<int32_t>((static_cast<int64_t>(R.Left) + R.Right - w) / 2);
    const int32_t y = static_cast<int32_t>((static_cast<int64_t>(R.Top) + R.Bottom - h) / 2);
    const TRect moved{x, y, x + w, y + h};
    // A window larger than the area may already be centred on it; false then spares the caller a
    // bounds change.
    const bool changed = !(moved == Bounds);
    Bounds = moved;
    return changed;
  };
  if (best < 0) return centreOn(MainWorkArea.IsEmpty() ? WorkAreas.front() : MainWorkArea);
  const TRect& area = WorkAreas[static_cast<size_t>(best)];
  if (Center) return centreOn(area);
  // Along one axis: centred when the window is as large as the area, else
  // pulled in at the side it sticks out of.
  auto fit = [](int32_t lo, int32_t size, int32_t areaLo, int32_t areaHi) {
    // The size is never altered. With an area of 0..1920, a width of 800 at 1500 moves to 1120 and
    // one at -50 moves to 0. A width of 2000 goes to -40 and sticks out 40 on both sides; this
    // test must come first, or such a window would be aligned to one edge.
    if (size >= areaHi - areaLo) return static_cast<int32_t>((static_cast<int64_t>(areaLo) + areaHi - size) / 2);
    if (lo < areaLo) return areaLo;
    if (lo + size > areaHi) return areaHi - size;
    return lo;
  };
  const int32_t x = fit(Bounds.Left, w, area.Left, area.Right);
  const int32_t y = fit(Bounds.Top, h, area.Top, area.Bottom);
  if (x == Bounds.Left && y == Bounds.Top) return false;
  Bounds = TRect{x, y, x + w, y + h};
  return true;
}

TFormServices* TFormServices::KeepOnMonitor(bool Center) {
  TRect bounds;
  GetBoundsRect(bounds);
  TScreen* screen = GetScreen();
  std::vector<TRect> areas;
  for (int32_t i = 0; i < screen->GetMonitorCount(); ++i) areas.push_back(screen->GetMonitor(i)->GetWorkArea());
  if (KeepBoundsOnMonitors(bounds, areas, screen->GetWorkArea(), Center)) SetBoundsRect(bounds);
  return this;
}

void TFormServices::SetMaximized(bool Value) {
  // Skips the call when the state already holds, so loading a normal placement into a normal
  // window sets no state.
  if (GetState(fsMaximized) != Value) SetState(fsMaximized, Value);
}

int32_t TFormServices::ShowModal(TFormServices* Owner) {
  // The earlier owner is kept so that a nested run on the same services puts it back. The guard's
  // destructor uses raw pointers after the run, so these services and the owner must outlive it.
  TFormServices* previous = ModalOwner;
  ModalOwner = Owner;
  if (Owner) ++Owner->ModalCount;
  struct TRestore {
    TFormServices* Self;
    TFormServices* Owner;
    TFormServices* Previous;
    ~TRestore() {
      if (Owner) --Owner->ModalCount;
      Self->ModalOwner = Previous;
    }
  } restore{this, Owner, previous};
  return ShowModalCore(Owner);
}

bool TFormServices::IsBusy() {
  if (ModalCount > 0) return true;
  TMenuServices* menus = GetMenuServices();
  return menus && menus->IsMenuOpen();
}

bool ShowPopupMenu(TFormServices* Services, TMenuDesc* Desc, int32_t X, int32_t Y, bool Owned) {
  // Nil services, a nil description and a window without menu services all take the failure path
  // below.
  TMenuServices* menus = Services && Desc ? Services->GetMenuServices() : nullptr;
  if (!menus) {
    if (Owned) TRefObject::Free(Desc);
    return false;
  }
  menus->PopupMenu(X, Y, Desc, Owned);
  return true;
}

// ---- placement texts ----

TFormPlacement ParseFormPlacement(const String& Text, int32_t DefaultWidth, int32_t DefaultHeight) {
  TFormPlacement p;
  p.Width = DefaultWidth;
  p.Height = DefaultHeight;
  size_t begin = 0;
  // "40,,800,x,1" gives DX 40, DY 0, width 800, the default height and maximized: a bad field does
  // not shift the later ones. Without a further comma begin becomes size + 1 and ends the loop;
  // text after the fifth field is ignored.
  for (int32_t field = 0; field < 5 && begin <= Text.size(); ++field) {
    size_t end = Text.find(u',', begin);
    if (end == String::npos) end = Text.size();
    int32_t v = 0;
    switch (field) {
      case 0:
        if (ReadField(Text, begin, end, -kMaxPlacementOffset, kMaxPlacementOffset, v)) p.DX = v;
        break;
      case 1:
        if (ReadField(Text, begin, end, -kMaxPlacementOffset, kMaxPlacementOffset, v)) p.DY = v;
        break;
      case 2:
        if (ReadField(Text, begin, end, 1, kMaxPlacementSize, v)) p.Width = v;
        break;
      case 3:
        if (ReadField(Text, begin, end, 1, kMaxPlacementSize, v)) p.Height = v;
        break;
      case 4:
        if (ReadField(Text, begin, end, 0, 1, v)) p.Maximized = v == 1;
        break;
    }
    begin = end + 1;
  }
  return p;
}

namespace {
void AppendNumber(String& S, int32_t V) {
  // The digits and the minus sign are ASCII, so widening them one by one to UTF-16 is exact.
  const std::string digits = std::to_string(V);
  S.append(digits.begin(), digits.end());
}
}  // namespace

// The fifth field is written only when maximized, since its absence reads back as false. Limits
// are not checked here; a value beyond them is replaced by its default when read.
String FormPlacementText(const TFormPlacement& P) {
  String s;
  AppendNumber(s, P.DX);
  s += u',';
  AppendNumber(s, P.DY);
  s += u',';
  AppendNumber(s, P.Width);
  s += u',';
  AppendNumber(s, P.Height);
  if (P.Maximized) s += u",1";
  return s;
}

TRect PlacementBounds(const TFormPlacement& P, const TRect& Reference) {
  // The fields are bounded, so these sums stay far inside 32 bits for any
  // reference rectangle of a real screen; clamp anyway for a wild one.
  auto clamp = [](int64_t v) {
    // Half the 32-bit range leaves room to add a width or height of up to kMaxPlacementSize
    // without overflow.
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min() / 2,
                                                    std::numeric_limits<int32_t>::max() / 2));
  };
  // With a reference of 1920 by 1040 at the origin, DX 0, DY -20 and a size of 801 by 600 give
  // left 560 and top 200. Saving those bounds again yields the same offsets, odd width included.
  const int32_t left = clamp(static_cast<int64_t>(CentreX(Reference)) + P.DX - P.Width / 2);
  const int32_t top = clamp(static_cast<int64_t>(CentreY(Reference)) + P.DY - P.Height / 2);
  return TRect{left, top, left + P.Width, top + P.Height};
}

void TFormServices::SaveFormPosition(String& Text, TFormServices* Services, const TRect& Reference) {
  if (!Services) return;
  const TRect ref = Reference.IsEmpty() ? WorkArea() : Reference;
  TRect b;
  // The restored bounds are stored beside a separate maximized flag, so both the normal place and
  // the state survive. Offsets run from centre to centre, so loading needs the same kind of
  // reference as saving.
  Services->GetRestoredBounds(b);
  TFormPlacement p;
  p.DX = CentreX(b) - CentreX(ref);
  p.DY = CentreY(b) - CentreY(ref);
  p.Width = b.Width();
  p.Height = b.Height();
  p.Maximized = Services->IsMaximized();
  Text = FormPlacementText(p);
}

void TFormServices::LoadFormPosition(TFormServices* Services, const String& Text, const TRect& Reference,
                                     int32_t DefaultWidth, int32_t DefaultHeight) {
  if (!Services) return;
  const TRect ref = Reference.IsEmpty() ? WorkArea() : Reference;
  TFormPlacement p = ParseFormPlacement(Text, DefaultWidth, DefaultHeight);
  // A default size or a placement stored on a larger screen may not fit
  // this one: a window larger than the work area has its bars off-screen.
  if (ref.Width() > 0) p.Width = std::min(p.Width, ref.Width());
  if (ref.Height() > 0) p.Height = std::min(p.Height, ref.Height());
  Services->SetBoundsRect(PlacementBounds(p, ref));
  Services->KeepOnMonitor(false);
  // Maximizing comes last, when the normal bounds have already been set and corrected.
  Services->SetMaximized(p.Maximized);
}

// ---- the factory ----

TFormServicesFactory& FormServicesFactory() {
  // Built on the first call, so a factory can be installed during static initialisation of another
  // file in whatever order that runs.
  static TFormServicesFactory factory;
  return factory;
}

bool GetDarkModeSetting() { return DarkMode; }
void SetDarkModeSetting(bool Dark) { DarkMode = Dark; }

TFormServices* GetFormServices(uint8_t Kind, bool DefaultPos) {
  TFormServicesFactory& factory = FormServicesFactory();
  // Calling an empty std::function throws, so a missing factory is answered with nil first.
  if (!factory) return nullptr;
  uint32_t background = 0;
  // Without a style store the background stays 0, which is black. The mask clears the top byte:
  // 0xFF202020 becomes 0x00202020.
  if (TStylesStore* store = GetStylesStore(DarkMode ? stDarkTheme : stLightTheme))
    background = store->LevelColor(0) & 0x00FFFFFFu;
  TFormServices* services = factory(Kind, background);
  if (services && DefaultPos) services->DefaultPosition();
  return services;
}

TFormServices* GetControlFormServices(TFrameControl* Control) {
  if (!Control) return nullptr;
  // Only the root is searched, so a tree not yet given to SetControl has no services.
  TRootTag* tag = Control->GetRoot()->FindTag<TRootTag>();
  return tag ? tag->Services : nullptr;
}

// ---- window content ----

TFormComponent::TFormComponent(TFrameControl* AOwner, bool AFitToOwner, bool ACreateControls, bool Activate)
    : TFrameControl(AOwner->CreateChildFrame()), Owner(AOwner) {
  // Read once, so the owner must already belong to a window's tree or this stays nil.
  FormServices = GetControlFormServices(AOwner);
  SetFitToOwner(AFitToOwner);
  if (ACreateControls) CreateControls();
  if (Activate) AOwner->SetActiveChild(this);
}

void TFormComponent::SetFitToOwner(bool Fit) {
  if (Fit == FitToOwner) return;
  FitToOwner = Fit;
  if (Fit) {
    // Later resizes arrive as events; the current size does not, hence the immediate Fit.
    Owner->GetEvents()->AddHandler(tqFrameControls::fcResize, this);
    this->Fit();
  } else if (Owner->Events) {
    Owner->Events->RemoveHandler(tqFrameControls::fcResize, this);
  }
}

void TFormComponent::SetMargins(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  MarginLeft = Left;
  MarginTop = Top;
  MarginRight = Right;
  MarginBottom = Bottom;
  if (FitToOwner) Fit();
}

void TFormComponent::Fit() {
  // An owner of 800 by 600 with margins 8, 40, 8, 8 gives 8,40 to 792,592.
  SetBoundsRect(TRect{MarginLeft, MarginTop, Owner->Width - MarginRight, Owner->Height - MarginBottom});
}

void TFormComponent::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameControl::HandleEvent(Sender, EventId, Param);
  // The sender is checked because a resize of some other object this control listens to says
  // nothing about the owner's size.
  if (EventId == tqFrameControls::fcResize && Sender == Owner) Fit();
}
