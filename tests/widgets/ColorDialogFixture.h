// What the colour dialog tests share: the drawn toolkit on the headless
// window system with the themed tab control, a main window the dialog is
// shown over, the process-wide recent colours bound to a section of a
// settings document of the test's own, and a script that runs once the
// dialog's window is up: it posts pointer and key input to that window and
// pumps it, as a user's input would arrive, and may look at the parts
// between steps.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "controls/tqDrawFormServices.h"
#include "controls/tqThemedTabControl.h"
#include "documents/ini/tqIni.h"
#include "host/window/HostWindow.h"
#include "surfaces/hostDrawForm.h"
#include "tests/widgets/ToolkitScope.h"
#include "widgets/TColorCache.h"
#include "widgets/tqFrameColorDialog.h"

namespace colordlgfix {

// Runs Then once, when the form it listens to becomes visible.
struct TOnShown : TEventHandler {
  std::function<void()> Then;
  void HandleEvent(TRefObject* S, uint32_t, int64_t) override {
    if (static_cast<TTqForm*>(S)->Visible && Then) std::exchange(Then, nullptr)();
  }
};

inline HWND WindowOf(TFrameControl* C) {
  auto* s = dynamic_cast<TDrawFormServices*>(GetControlFormServices(C));
  return s && s->Form && s->Form->Controller ? s->Form->Controller->GetHandle() : 0;
}

// A point of a control in its window's client coordinates.
inline TPoint InWindow(TFrameControl* C, int32_t X, int32_t Y) {
  TFrameControl* root = TFrameControl::RootControl(C);
  return root->ScreenToClientPt(C->ClientToScreen(X, Y));
}

// What was posted and what the window system has, a few rounds.
inline void Pump() {
  for (int i = 0; i < 5; ++i) {
    HostProcessMessages(0);
    HostMsg m;
    while (HostPeekMessage(m, 0, 0, 0, true)) {
      HostTranslateMessage(m);
      HostDispatchMessage(m);
    }
  }
}

inline void PostMouse(HWND W, HostInputKind Kind, const TPoint& P) {
  HostInput in;
  in.Kind = Kind;
  in.X = P.X;
  in.Y = P.Y;
  in.Button = Kind == HostInputKind::Motion ? 0 : 1;
  HostInjectInput(W, in);
}

// A left click at a point of the control (its centre by default), pumped.
inline void Click(TFrameControl* C, int32_t X = -1, int32_t Y = -1) {
  const TPoint p = InWindow(C, X < 0 ? C->Width / 2 : X, Y < 0 ? C->Height / 2 : Y);
  const HWND w = WindowOf(C);
  PostMouse(w, HostInputKind::Motion, p);
  PostMouse(w, HostInputKind::ButtonDown, p);
  PostMouse(w, HostInputKind::ButtonUp, p);
  Pump();
}

inline void Key(TFrameControl* AnyOfWindow, uint32_t Vk, const std::u16string& Text = {}) {
  const HWND w = WindowOf(AnyOfWindow);
  HostInput in;
  in.Kind = HostInputKind::KeyDown;
  in.VirtualKey = Vk;
  in.Text = Text;
  HostInjectInput(w, in);
  in.Kind = HostInputKind::KeyUp;
  in.Text.clear();
  HostInjectInput(w, in);
  Pump();
}

inline void TypeText(TFrameControl* AnyOfWindow, const std::u16string& Text) {
  for (char16_t c : Text) {
    const uint32_t vk = c >= u'a' && c <= u'z' ? uint32_t(c - u'a' + u'A') : uint32_t(c);
    Key(AnyOfWindow, vk, std::u16string(1, c));
  }
}

inline constexpr uint32_t kVkReturn = 13, kVkEscape = 27, kVkBack = 8, kVkEnd = 35;

class TDialogScope {
 public:
  // Off the headless window system the caller has opened the display.
  explicit TDialogScope(bool Dark = false, bool Headless = true)
      : Toolkit(StartToolkit(Dark, Headless)),
        SavedTabs(CreateTabControlHook),
        SavedTabTheme(TabControlThemeClass) {
    InstallThemedTabControl();
    Main = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    Main->SetBoundsRect(TRect{100, 100, 900, 700});
    Main->Show();
    Document = MakeRef<TIniFile>();
    Store = TIniFile::GetOrAddSection(Document.get(), u"ColorCache");
    DoneColorCache();
    GetColorCache()->AssignStore(Store);
  }
  ~TDialogScope() {
    ColorDialogShowHook() = nullptr;
    DoneColorCache();
    CreateTabControlHook = SavedTabs;
    TabControlThemeClass = SavedTabTheme;
    Main.reset();
    Toolkit.reset();
  }
  TDialogScope(const TDialogScope&) = delete;
  TDialogScope& operator=(const TDialogScope&) = delete;

  static std::unique_ptr<widgetfix::TToolkitScope> StartToolkit(bool Dark, bool Headless) {
    if (Headless) HostUseHeadless();
    return std::make_unique<widgetfix::TToolkitScope>(Dark);
  }

  // Recent colours, most recent first.
  void SetRecent(const std::vector<TFColorA>& Colors) {
    TColorCache* cache = GetColorCache();
    cache->SetCount(0);
    for (auto it = Colors.rbegin(); it != Colors.rend(); ++it) cache->AddColor(*it);
  }
  static std::vector<TFColorA> Recent() {
    std::vector<TFColorA> out;
    for (int32_t i = 0; i < GetColorCache()->Count(); ++i) out.push_back(GetColorCache()->GetColor(i));
    return out;
  }
  // The store's text as the settings file would hold it.
  std::string StoreText() const {
    auto saved = MakeRef<TMemoryStream>();
    TIniList::SaveToStream(Store, saved.get(), false);
    return std::string(reinterpret_cast<const char*>(saved->Memory()), static_cast<size_t>(saved->GetSize()));
  }

  // Once the next dialog's window is up, Script drives it (and must end
  // it); Shown tells whether it ran.
  void Arm(const std::function<void(TFrameColorDlgPanel*)>& Script) {
    Shown = false;
    ArmedScript = Script;
    ColorDialogShowHook() = [this](TFrameColorDlgPanel* Panel) {
      ColorDialogShowHook() = nullptr;
      auto* s = dynamic_cast<TDrawFormServices*>(GetControlFormServices(Panel));
      ASSERT_TRUE(s && s->Form && s->Form->Events);
      OnShow->Then = [this, Panel] {
        Shown = true;
        Pump();
        ArmedScript(Panel);
      };
      s->Form->Events->AddHandler(fcVisibility + 1u, OnShow.get());
    };
  }
  // Shows the dialog with the script armed.
  bool Show(TFColorA& Color, bool UseAlpha, const std::function<void(TFrameColorDlgPanel*)>& Script,
            const TColorDialogChange& OnChange = nullptr) {
    Arm(Script);
    const bool ok = ShowColorDialog(Main.get(), Color, UseAlpha, OnChange);
    ColorDialogShowHook() = nullptr;
    return ok;
  }

  std::unique_ptr<widgetfix::TToolkitScope> Toolkit;
  TCreateTabControlFunc SavedTabs;
  const TControlThemeClass* SavedTabTheme;
  TRefPtr<TFormServices> Main;
  TRefPtr<TIniFile> Document;
  TIniList* Store = nullptr;
  bool Shown = false;
  std::function<void(TFrameColorDlgPanel*)> ArmedScript;
  TRefPtr<TOnShown> OnShow = MakeRef<TOnShown>();
};

inline void ShowTab(TFrameColorDlgPanel* P, int32_t Index) {
  Click(P->TabControl->GetPage(Index)->GetTabButton());
  ASSERT_EQ(P->TabControl->GetPage(Index), P->TabControl->GetActivePage());
}

inline void PickPreset(TFrameColorDlgPanel* P, int32_t Column, int32_t Row) {
  ShowTab(P, 2);
  Click(P->PresetGrid->CellAt(Column, Row));
}

inline void PressOk(TFrameColorDlgPanel* P) { Click(P->ModalHelper->OkButton); }
inline void PressCancel(TFrameColorDlgPanel* P) { Click(P->ModalHelper->CancelButton); }

}  // namespace colordlgfix
