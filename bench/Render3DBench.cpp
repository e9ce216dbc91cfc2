// Frame read-back and render-target clears of the CPU graphics device, beside
// Mesa's software OpenGL (llvmpipe through surfaceless EGL) doing the same
// work, and libyuv's conversion of 32-bit to 24-bit pixels.
//
//   ReadbackFrame/Ours:   a drawn 1920 x 1080 off-screen frame read back into
//                          the encoder's 24-bit bitmap (copy to the staging
//                          texture, map, convert).
//   ReadbackFrame/GL:     glReadPixels of a 1920 x 1080 RGBA framebuffer that
//                          was drawn into (a scissored clear).
//   ReadbackFrame/Libyuv: the 32-to-24-bit conversion alone (ARGBToRGB24).
//   ClearTarget/Ours:     clearing a 2048 x 2048 pool target, then reading one
//                          pixel of it.
//   ClearTarget/GL:       glClear of a 2048 x 2048 framebuffer, then one pixel
//                          read with glReadPixels.
//
// Run from a Release build, interleaved:
//   render3d_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <libyuv.h>

#include <cstdio>
#include <vector>

#include "imaging/SysPixelFormat.h"
#include "render3d/engine/DX11Wrapper.h"

namespace {

constexpr int kW = 1920, kH = 1080, kPool = 2048;

struct TOurs {
  TRefPtr<TRendererDevice> Device;
  TRefPtr<TDX11Renderer> Renderer;
  TRefPtr<TSysBitmap> Frame;
  std::vector<uint32_t> Picture;

  TOurs() {
    InitDX11Wrapper();
    T3DEngine* e = Get3DEngine();
    Device = e->CreateOffscreenDevice(kW, kH);
    T3DMonitorInfo info;
    TRefPtr<T3DRenderer> r = e->CreateRenderer(Device.get(), info, 0);
    Renderer = TRefPtr<TDX11Renderer>::Share(dynamic_cast<TDX11Renderer*>(r.get()));
    InitSysPixelFormat();
    Frame = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(kW, kH, PixelFormatByName(u"R8G8B8")));
    Picture.resize(static_cast<size_t>(kW) * kH);
    for (size_t i = 0; i < Picture.size(); ++i) Picture[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  }
  // What a drawn frame leaves: every pixel of the off-screen texture written.
  void Draw() {
    ID3D11DeviceContext* c = Renderer->DXDevice->Context.Get();
    const float black[4] = {0, 0, 0, 1};
    c->ClearRenderTargetView(Renderer->OffscreenTexture->TargetView.Get(), black);
    c->UpdateSubresource(Renderer->OffscreenTexture->Texture2D.Get(), 0, nullptr, Picture.data(), 4 * kW, 0);
  }
};
TOurs& Ours() {
  static TOurs* o = new TOurs;
  return *o;
}

struct TGL {
  bool Ok = false;
  EGLDisplay Display = EGL_NO_DISPLAY;
  EGLContext Context = EGL_NO_CONTEXT;
  GLuint Fbo[2] = {}, Tex[2] = {};
  std::vector<uint8_t> Pixels;

  TGL() {
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) return;
    Display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (Display == EGL_NO_DISPLAY || !eglInitialize(Display, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
    // Surfaceless displays may list no config at all; a context without one
    // draws into framebuffer objects just the same.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    EGLint n = 0;
    if (!eglChooseConfig(Display, attrs, &config, 1, &n) || n < 1) config = EGL_NO_CONFIG_KHR;
    const EGLint ctx[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    Context = eglCreateContext(Display, config, EGL_NO_CONTEXT, ctx);
    if (Context == EGL_NO_CONTEXT || !eglMakeCurrent(Display, EGL_NO_SURFACE, EGL_NO_SURFACE, Context)) return;
    std::fprintf(stderr, "GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    const int sizes[2][2] = {{kW, kH}, {kPool, kPool}};
    glGenTextures(2, Tex);
    glGenFramebuffers(2, Fbo);
    for (int i = 0; i < 2; ++i) {
      glBindTexture(GL_TEXTURE_2D, Tex[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, sizes[i][0], sizes[i][1], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glBindFramebuffer(GL_FRAMEBUFFER, Fbo[i]);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Tex[i], 0);
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    }
    Pixels.resize(static_cast<size_t>(4) * kW * kH);
    Ok = true;
  }
};
TGL& GL() {
  static TGL* g = new TGL;
  return *g;
}

void ReadbackOurs(benchmark::State& state) {
  TOurs& o = Ours();
  T3DSurface* back = nullptr;
  o.Renderer->GetBackBuffer(back);
  for (auto _ : state) {
    state.PauseTiming();
    o.Draw();
    state.ResumeTiming();
    if (!back->CopyToBitmap(o.Frame.get())) state.SkipWithError("read-back failed");
    benchmark::DoNotOptimize(o.Frame->Row8(kH - 1)[0]);
  }
}

void ReadbackGL(benchmark::State& state) {
  TGL& g = GL();
  if (!g.Ok) {
    state.SkipWithError("no EGL/GLES context");
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, g.Fbo[0]);
  glViewport(0, 0, kW, kH);
  for (auto _ : state) {
    state.PauseTiming();
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, kW, kH);
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
    state.ResumeTiming();
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, g.Pixels.data());
    benchmark::DoNotOptimize(g.Pixels[0]);
  }
}

void ReadbackLibyuv(benchmark::State& state) {
  TOurs& o = Ours();
  std::vector<uint8_t> out(static_cast<size_t>(3) * kW * kH);
  for (auto _ : state) {
    libyuv::ARGBToRGB24(reinterpret_cast<const uint8_t*>(o.Picture.data()), 4 * kW, out.data(), 3 * kW, kW, kH);
    benchmark::DoNotOptimize(out[0]);
  }
}

void ClearOurs(benchmark::State& state) {
  TOurs& o = Ours();
  TRefPtr<T3DTexture> t = o.Renderer->CreateTexture(tkRenderTargetPremulAlt, TSize{}, TSize{kPool, kPool}, false);
  auto* dx = static_cast<TDX11Texture*>(t.get());
  ID3D11DeviceContext* c = o.Renderer->DXDevice->Context.Get();
  float colour[4] = {0.2f, 0.4f, 0.6f, 1};
  for (auto _ : state) {
    colour[0] = colour[0] < 0.5f ? 0.7f : 0.2f;
    c->ClearRenderTargetView(dx->TargetView.Get(), colour);
    benchmark::DoNotOptimize(*dx->Texture2D->Stores[0]->PixelAt(kPool - 1, kPool - 1, 0));
  }
}

void ClearGL(benchmark::State& state) {
  TGL& g = GL();
  if (!g.Ok) {
    state.SkipWithError("no EGL/GLES context");
    return;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, g.Fbo[1]);
  glViewport(0, 0, kPool, kPool);
  float red = 0.2f;
  uint8_t px[4];
  for (auto _ : state) {
    red = red < 0.5f ? 0.7f : 0.2f;
    glClearColor(red, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glReadPixels(kPool - 1, kPool - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    benchmark::DoNotOptimize(px[0]);
  }
}

BENCHMARK(ReadbackOurs)->Name("ReadbackFrame/Ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadbackGL)->Name("ReadbackFrame/GL")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadbackLibyuv)->Name("ReadbackFrame/Libyuv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClearOurs)->Name("ClearTarget/Ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ClearGL)->Name("ClearTarget/GL")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
