// The show of the engine and viewer tests: red, green and blue slides of
// 2,000 ms with a 1,000 ms dissolve into the green one, on the CPU device
// off screen, with a fresh application whose messages the test pumps.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysPixelFormat.h"
#include "projects/tqKivSource2.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/screen/Dev3DApp2.h"
#include "tests/support/FreshApplication.h"

namespace enginefix {

// repeat: the value of "opt_repeat" ("" leaves it out: the show repeats).
inline std::string ProjectText(const std::string& repeat = "stop", int slides = 3) {
  std::string text = "[Main]\nopt_scr_width=320\nopt_scr_height=240\n";
  if (!repeat.empty()) text += "opt_repeat=" + repeat + "\n";
  text += "object TheEffect:AnEffect\n time=2000\nend\n[Times]\nopt_slidescount=" + std::to_string(slides) + "\n";
  for (int i = 0; i < slides; ++i) text += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(2000 * (i + 1)) + "\n";
  const char* colours[] = {"255", "65280", "16711680"};
  const char* times[] = {"0", "1000", "0"};
  for (int i = 0; i < slides; ++i)
    text += "[Slide" + std::to_string(i + 1) + "]\nbstyle=1\nbcolor=" + colours[i % 3] +
            "\nobject TheEffect:AnEffect\n ref=fade\n time=" + times[i % 3] + "\nend\nobject Container:Root\nend\n";
  return text;
}

inline TRefPtr<TIniFile> Project(const std::string& repeat = "stop", int slides = 3) {
  auto doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(ProjectText(repeat, slides));
  doc->LoadFromStream(stream.get());
  return doc;
}

// The CPU device off screen and a fresh application.
struct TEnvironment {
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TWinApplication* App = nullptr;
  TEnvironment(int32_t w = 320, int32_t h = 240) {
    InitSysPixelFormat();
    InitDX11Wrapper();
    Device = Get3DEngine()->CreateOffscreenDevice(w, h);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    App = testsupport::FreshApplication();
  }
  ~TEnvironment() {
    DoneWinApplicationUnit();
    App = nullptr;
    Screen.reset();
    Device.reset();
  }
  // The application's message loop, without waiting.
  void Pump() { App->ProcessMessages(0, 0); }
  // Pumps until the condition holds or the time is up; the condition's last
  // value.
  bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Pump();
    return done();
  }
};

}  // namespace enginefix
