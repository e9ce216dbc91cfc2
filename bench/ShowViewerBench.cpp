// The preview's frame loop: 10 s of a 1280 x 720 show played through the
// show viewer's play animator on the CPU device, headless, with the mean and
// 95th-percentile interval between drawn frames and the process CPU time per
// drawn frame; beside it (the anchor) the draw controller drawing the same
// slides back to back. Five rounds, interleaved; min and median of each.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <vector>

#include "viewer/tqFrameShowViewer.h"
#include "tests/engine/EngineFixture.h"
#include "tests/viewer/HeadlessForm.h"

namespace {

using TClock = std::chrono::steady_clock;

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double Ms(TClock::time_point a, TClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct TOurs {
  double Mean = 0, P95 = 0, CpuPerFrame = 0, Interval = 0;
  int Frames = 0;
};
struct TAnchor {
  double WallPerFrame = 0, CpuPerFrame = 0;
};

TMusicPlayer* NoOutput() { return nullptr; }  // the player then runs on the program clock

TOurs RunOurs(enginefix::TEnvironment& env, double seconds) {
  auto window = std::make_unique<viewertest::THeadlessWindow>(1280, 720);
  viewertest::THeadlessForm* form = window->Form.get();
  form->Screen = env.Screen.get();
  auto host = MakeRef<viewertest::TTestHost>();
  auto* viewer = new TFrameShowViewer(window->Top->CreateChildFrame(), host.get());
  viewer->SetBoundsRect(TRect{0, 0, 1280, 720});
  auto project = enginefix::Project("");
  viewer->OpenShow(nullptr, project.get(), 0);
  TKivEngine* engine = viewer->Engine();
  env.PumpUntil([&] {
    form->RunTicks();
    viewer->RepaintNow();
    return engine->AreSlidesReady() && engine->CurrentSlides()->GetCount() >= 3;
  });
  std::vector<TClock::time_point> drawn;
  int lastFrames = engine->FramesDrawn();
  TClock::time_point start;
  double cpu0 = 0;
  auto tick = viewer->Animator()->OnTick;
  viewer->Animator()->OnTick = [&](double t, bool paused) {
    tick(t, paused);
    if (engine->FramesDrawn() != lastFrames) {
      lastFrames = engine->FramesDrawn();
      drawn.push_back(TClock::now());
    }
    if (Ms(start, TClock::now()) >= seconds * 1000) viewer->SetPaused(true);
  };
  start = TClock::now();
  cpu0 = CpuMs();
  viewer->SetPaused(false);
  env.Pump();  // the animator's loop runs inside until it pauses
  const double cpu = CpuMs() - cpu0;
  TOurs out;
  out.Interval = viewer->Animator()->Interval();
  std::vector<double> gaps;
  for (size_t i = 1; i < drawn.size(); ++i) gaps.push_back(Ms(drawn[i - 1], drawn[i]));
  out.Frames = static_cast<int>(drawn.size());
  if (!gaps.empty()) {
    double sum = 0;
    for (double g : gaps) sum += g;
    out.Mean = sum / gaps.size();
    std::sort(gaps.begin(), gaps.end());
    out.P95 = gaps[std::min(gaps.size() - 1, static_cast<size_t>(gaps.size() * 0.95))];
  }
  out.CpuPerFrame = out.Frames ? cpu / out.Frames : 0;
  host.reset();  // the window's services go away
  window.reset();  // and with it the viewer
  return out;
}

// The same slides drawn through the draw controller and the root item back
// to back, without the engine's step or the animator.
TAnchor RunAnchor(enginefix::TEnvironment& env, int frames) {
  auto engine = MakeRef<TKivEngine>(env.Screen.get(), true, true);
  engine->DrawController()->SetRect(TRect{0, 0, 1280, 720});
  auto project = enginefix::Project("");
  engine->OpenShow(nullptr, project.get(), false, false, 0);
  env.PumpUntil([&] {
    engine->Update();
    return engine->AreSlidesReady() && engine->CurrentSlides()->GetCount() >= 3;
  });
  T3DViewParams view;
  env.Screen->GetView(view);
  TKivRootItem* root = engine->RootItem();
  root->View = view;
  TSlidesCache* set = engine->CurrentSlides();
  TRefObject* containers[3] = {};
  for (int32_t i = 0; i < set->GetCount(); ++i) containers[i] = set->GetEntry(i);
  const auto t0 = TClock::now();
  const double cpu0 = CpuMs();
  for (int i = 0; i < frames; ++i) {
    engine->SlideLoader()->SetShowTime(std::fmod(i * 16.0, 5000.0));
    root->SelectSlidesAtTime(containers, set->GetCount(), nullptr, true);
    engine->DrawController()->Draw(root, view);
  }
  TAnchor out;
  out.WallPerFrame = Ms(t0, TClock::now()) / frames;
  out.CpuPerFrame = (CpuMs() - cpu0) / frames;
  engine.reset();
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  MusicPlayerFactory = &NoOutput;
  enginefix::TEnvironment env(1280, 720);
  std::vector<double> mean, p95, cpuOurs, wallAnchor, cpuAnchor;
  double interval = 0;
  for (int r = 0; r < rounds; ++r) {
    const TOurs ours = RunOurs(env, seconds);
    const TAnchor anchor = RunAnchor(env, 300);
    interval = ours.Interval;
    std::printf("round %d: ours %d frames, mean %.2f ms, p95 %.2f ms, cpu/frame %.2f ms | anchor %.2f ms/frame wall, "
                "%.2f ms/frame cpu\n",
                r + 1, ours.Frames, ours.Mean, ours.P95, ours.CpuPerFrame, anchor.WallPerFrame, anchor.CpuPerFrame);
    mean.push_back(ours.Mean);
    p95.push_back(ours.P95);
    cpuOurs.push_back(ours.CpuPerFrame);
    wallAnchor.push_back(anchor.WallPerFrame);
    cpuAnchor.push_back(anchor.CpuPerFrame);
  }
  std::printf("animator interval %.0f ms\n", interval);
  std::printf("ours:   mean interval min %.2f median %.2f ms; p95 min %.2f median %.2f ms; cpu/frame min %.2f median %.2f ms\n",
              Min(mean), Median(mean), Min(p95), Median(p95), Min(cpuOurs), Median(cpuOurs));
  std::printf("anchor: wall/frame min %.2f median %.2f ms; cpu/frame min %.2f median %.2f ms\n", Min(wallAnchor),
              Median(wallAnchor), Min(cpuAnchor), Median(cpuAnchor));
  return 0;
}
