// How long a drawn question dialog takes to come up, beside zenity's
// question dialog. The bench starts its own Xvfb and, on it, alternately
// this program as the dialog (a dialog form with a caption, OK and Cancel)
// and "zenity --question" (GTK, with NO_AT_BRIDGE=1 so that neither waits
// for an accessibility bus). Both are timed the same way: from the spawn
// until the bench, watching the root window, sees a new top-level window
// mapped and its pixels on the screen no longer one plain colour. Then the
// child is stopped and the next one starts.
//
//   dialog_start_bench [runs] [--shots DIR]
//       the comparison (runs of each, at least 5); with --shots, what the
//       bench saw when it stopped each side's first timed clock, as PPM files
//   dialog_start_bench --dialog    the dialog itself (what the bench starts)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controls/tqDrawFormServices.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameDialogForm.h"
#include "controls/tqStyledControls.h"
#include "host/window/HostWindow.h"
#include "platform/win32/winApplication.h"
#include "surfaces/hostDrawForm.h"
#include "tests/support/XvfbServer.h"
#include "text/fonts/ftTextElement.h"

// Last: it brings Xlib, whose macros would rename names of ours.
#include "bench/WindowStart.h"

namespace {

constexpr int kMinRuns = 5;
constexpr char kQuestion[] = "Are you sure you want to proceed?";

// ---- the dialog, in the child ----

int RunDialog() {
  if (HostChooseDisplay() != HostDisplayKind::X11) {
    std::fprintf(stderr, "dialog: no display\n");
    return 1;
  }
  InstallFontServices();
  InstallHostDrawSurfaceHook();
  InstallDrawFormServices();
  InitWinApplicationUnit();
  CreateApplication();
  InstallStyledControls();
  TFormServices* services = GetFormServices(3, false);
  if (!services) return 1;
  services->SetCaption(u"Question");
  auto* dialog = new TFrameDialogForm(services->Control);
  TButtonsPanel* row = dialog->GetButtonsPanel();
  row->AddButton(u"OK", kDialogOkName, nullptr);
  row->AddButton(u"Cancel", kDialogCancelName, nullptr);
  TFramePanel* content = dialog->GetClientPanel();
  TFrameCaption* text = CreateFrameCaption(content->CreateChildFrame(), u"");
  text->SetBoundsRect(TRect{text->ScaleX(16), text->ScaleY(16), text->ScaleX(344), text->ScaleY(40)});
  text->SetText(u"Are you sure you want to proceed?");
  dialog->SetClientSize(dialog->ScaleX(360), dialog->ScaleY(56));
  services->CenterOnWorkArea();
  services->Show();
  Application()->Run();
  return 0;
}

// ---- the bench ----

using namespace windowstart;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--dialog") == 0) return RunDialog();
  const TOptions options = ParseOptions(argc, argv, kMinRuns);
  const std::string zenity = FindInPath("zenity");
  if (zenity.empty()) {
    std::fprintf(stderr, "zenity is not installed (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  testsupport::XvfbServer server;
  TWatcher watcher;
  if (!StartWatched(server, watcher, 1280, 800)) return 1;
  // The children see the bench's server only, and GTK no accessibility bus.
  const std::vector<std::string> env = ChildEnvironment(server.Display());

  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  TSide ours{"drawn dialog", "drawn", {self, "--dialog"}, {}, 0};
  TSide anchor{"zenity --question", "zenity", {zenity, "--question", std::string("--text=") + kQuestion}, {}, 0};
  // One untimed start of each first, so that neither pays for a cold page
  // cache alone.
  Run(watcher, ours.Args, env);
  Run(watcher, anchor.Args, env);
  RunAlternating(watcher, {&ours, &anchor}, env, options);
  PrintSummary({&ours, &anchor}, options.Runs);
  if (!ours.Times.empty() && !anchor.Times.empty())
    std::printf("median ratio (drawn / zenity): %.2f\n",
                benchchild::Median(ours.Times) / benchchild::Median(anchor.Times));
  return ours.Failures || anchor.Failures ? 1 : 0;
}
