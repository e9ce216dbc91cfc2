// A small program with drawn windows for the tests that drive it from
// outside with real X input: a window "ListProbe" with a list box of 50
// items, and on Enter a message box "Question" with two buttons. It says on
// standard output what happened, one line each:
//   ready <item> <view>        the window is shown; the height of an item
//                              and of the list box's view
//   selected <index>           the list's selection changed
//   button <i> <x> <y> <w> <h> a button of the box, in the box's client area
//   box                        the box is shown
//   answer <result>            the box returned; the program then ends
// "--dark" draws in the dark theme. The display is $DISPLAY.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameControlStyles.h"
#include "controls/tqStyledControls.h"
#include "platform/win32/winApplication.h"
#include "platform/win32/winIconUtils.h"
#include "surfaces/hostDrawForm.h"
#include "text/fonts/ftFontFaces.h"
#include "text/fonts/ftFontUtils.h"
#include "widgets/tqFrameListBox.h"
#include "widgets/tqFrameMessageBox.h"

namespace fc = tqFrameControls;

namespace {

void Say(const std::string& Line) {
  std::fputs((Line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class TProbe : public TEventHandler {
 public:
  TFrameList* List = nullptr;
  TFormServices* Services = nullptr;
  bool Asking = false;

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override {
    TEventHandler::HandleEvent(Sender, EventId, Param);
    if (Sender != List) return;
    if (EventId == fc::fcActiveChildChanged) {
      Say("selected " + std::to_string(List->GetSelectedIndex()));
    } else if (EventId == fc::fcKey) {
      auto* key = reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param));
      if (key && key->Kind == 2 && key->Key == 13 && !Asking) {
        key->Handled = true;
        Ask();
      }
    }
  }

  void Ask() {
    Asking = true;
    TIconImage icon;
    LoadMessageIcon(icon, siQuestion);
    const int32_t answer = ShowMessageBox(Services, u"Convert the selected file?\rIt will be added to the task list.",
                                          u"Question", {u"&Yes", u"&No"}, icon, 0, 1);
    TRefObject::Free(icon.Image);
    Say("answer " + std::to_string(answer));
    Application()->Terminate();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool dark = argc > 1 && std::strcmp(argv[1], "--dark") == 0;
  const char* display = std::getenv("DISPLAY");
  if (!display || !HostOpenX11Display(display)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  UsePrivateFontFiles({"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"});
  InstallFontUtils();
  InstallHostDrawSurfaceHook();
  InitWinApplicationUnit();
  CreateApplication();
  InitWinIconUtilsUnit();
  InstallDrawFormServices();
  InstallStyledControls();
  SetDarkModeSetting(dark);
  {
    auto probe = MakeRef<TProbe>();
    MessageBoxShowHook() = [](TFrameMessageBox* Box) {
      for (size_t i = 0; i < Box->Buttons.size(); ++i) {
        TFrameButton* b = Box->Buttons[i];
        const TPoint p = b->ClientToScreen(0, 0), o = Box->ClientToScreen(0, 0);
        Say("button " + std::to_string(i) + " " + std::to_string(p.X - o.X) + " " + std::to_string(p.Y - o.Y) + " " +
            std::to_string(b->Width) + " " + std::to_string(b->Height));
      }
      Say("box");
    };
    auto services = TRefPtr<TFormServices>::Adopt(GetFormServices(0, false));
    services->SetBoundsRect(TRect{20, 20, 260, 220});
    services->SetCaption(u"ListProbe");
    services->Show();
    TFrameControl* root = services->Control;
    TFrameListBox* box = CreateFrameListBox(root->CreateChildFrame(), u"box");
    // As the program's own lists do: the items as wide as the view.
    box->ListFillsContent = true;
    box->SetBoundsRect(TRect{0, 0, root->Width, root->Height});
    TFrameList* list = box->List;
    list->BeginUpdate();
    for (int i = 1; i <= 50; ++i) {
      const std::string t = "File " + std::to_string(i) + ".mp4";
      list->AddItem(String(t.begin(), t.end()));
    }
    list->EndUpdate();
    probe->List = list;
    probe->Services = services.get();
    list->GetEvents()->AddHandlers({fc::fcActiveChildChanged, fc::fcKey}, probe.get());
    list->SetFocus();
    for (int i = 0; i < 10; ++i) HostProcessMessages(20);
    Say("ready " + std::to_string(list->GetItem(0)->Height) + " " + std::to_string(box->Viewport->Height));
    Application()->Run();
    MessageBoxShowHook() = nullptr;
    TRefObject::Free(box);
  }
  FormServicesFactory() = nullptr;
  FreeThemeControlStyles();
  UninstallHostDrawSurfaceHook();
  DoneWinApplicationUnit();
  HostCloseDisplay();
  return 0;
}
