#include "app/VCFormSeam.h"

#include <atomic>

#include "controls/tqFormServices.h"
#include "platform/tqApplication.h"
#include "platform/tqForms.h"

namespace {

std::atomic<bool> DarkMode{true};

// The main form: closing it ends the program, as closing the last window
// of a role does.
class TEmptyMainForm : public TTqForm {
 public:
  void CloseQuery(int32_t& action) override {
    action = caHide;
    if (TApplication* app = Application()) app->Terminate();
  }
};

// A size that shows the caption and leaves the desktop room.
constexpr int32_t kEmptyFormWidth = 640;
constexpr int32_t kEmptyFormHeight = 400;

}  // namespace

bool GetFormsDarkMode() { return DarkMode.load(); }
void SetFormsDarkMode(bool dark) {
  DarkMode.store(dark);
  // The drawn form services make new windows in this theme.
  SetDarkModeSetting(dark);
}

TMainFormFactory& MainFormFactory() {
  static TMainFormFactory factory = MakeEmptyMainForm;
  return factory;
}

TTqForm* MakeEmptyMainForm(const String& caption) {
  auto* form = new TEmptyMainForm;
  form->SetBounds(TRect{0, 0, kEmptyFormWidth, kEmptyFormHeight});
  form->SetCaption(caption);
  form->Show();
  return form;
}
