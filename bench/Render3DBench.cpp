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
//   Frame/Ours/<scale>:   one exported frame through the 3D screen: clear a
//                          1920 x 1080 render target (allocated 2048 x 2048),
//                          draw a 1920 x 1080 texture (uploaded once) as one
//                          bilinear quad with straight alpha at scale 1 or
//                          0.9, convert onto the back buffer through the
//                          BT.709 output kernel (replace), read back into the
//                          24-bit bitmap.
//   Frame/OursPlain/<scale>: the same with the plain pixel code (vector
//                          level 0; RENDER3D_BENCH_SIMD=n caps the level of
//                          Frame/Ours).
//   Frame/GL/<scale>:     the same scene on llvmpipe: FBOs, the same formula
//                          in a fragment shader, glReadPixels and the 32-to-
//                          24-bit conversion.
//   TiledImage/Tiles/<refill>: a 1920 x 1080 picture drawn 1:1 through the
//                          tiled texture (eight tiles of the tile pools) on
//                          a 1920 x 1080 screen; with refill 1 the texture
//                          changes picture every frame (the tiles go back to
//                          their pools and are filled again from the next
//                          picture).
//   TiledImage/OneTexture/<refill>: the anchor: the same picture as one
//                          2048 x 2048 texture drawn as one quad; with
//                          refill 1 it is uploaded again every frame.
// At exit the bench prints GL_RENDERER, the core count and the largest
// channel difference of the two frames. RENDER3D_BENCH_THREADS=n limits the
// threads of our rasteriser (1: the calling thread alone);
// RENDER3D_BENCH_DUMP=1 prints a few pixels of both frames.
//
// Run from a Release build, interleaved:
//   render3d_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/d3d11/HostD3D11Raster.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/draw/Dev3DExt2.h"
#include "render3d/engine/DX11Wrapper.h"
#include "render3d/screen/Dev3DApp2.h"
#include "render3d/screen/ProxyOutputKernels.h"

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

// The frame scene ---------------------------------------------------------------------

uint32_t ScenePixel(int32_t x, int32_t y) {
  const uint32_t h = (static_cast<uint32_t>(x) * 7919u + static_cast<uint32_t>(y) * 104729u) * 2654435761u;
  // Smooth gradients with some noise, mostly opaque.
  const uint32_t r = (static_cast<uint32_t>(x) * 255 / kW) ^ (h >> 28);
  const uint32_t g = (static_cast<uint32_t>(y) * 255 / kH) ^ ((h >> 24) & 15);
  const uint32_t b = (h >> 8) & 0xFF;
  const uint32_t a = 160 + ((h >> 16) & 0x5F);
  return a << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | b;
}

class TSceneTexture : public TCustomTexture {
 public:
  using TCustomTexture::TCustomTexture;
  void FillBits(TSysBitmap* b) override {
    for (int32_t y = 0; y < b->Height; ++y)
      for (int32_t x = 0; x < b->Width; ++x) b->Row32(y)[x] = ScenePixel(x, y);
  }
};
class TTargetTexture : public TCustomTexture {
 public:
  using TCustomTexture::TCustomTexture;
  void FillBits(TSysBitmap*) override {}
};

struct TOurFrame {
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TSceneTexture> Image;
  TRefPtr<TTargetTexture> Target;
  TRefPtr<TDrawOperator> Output;
  TRefPtr<TSysBitmap> Frame;

  TOurFrame() {
    InitDX11Wrapper();
    RegisterProxyOutputKernels();
    Device = Get3DEngine()->CreateOffscreenDevice(kW, kH);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    Image = MakeRef<TSceneTexture>(Screen.get());
    Image->SetSize(TSize{kW, kH});
    Target = MakeRef<TTargetTexture>(Screen.get());
    Target->SetFormat(tkRenderTarget);
    Target->SetSize(TSize{kW, kH});
    Output = CreateDrawOperatorFromCode(Screen->Renderer.get(), ProxyOutputShaderCode(OutputKernelYUV709), 2, 0);
    InitSysPixelFormat();
    Frame = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(kW, kH, PixelFormatByName(u"R8G8B8")));
    Image->Prepare();  // uploaded once
  }
  bool Draw(float scale) {
    T3DScreen& s = *Screen;
    s.BeginDraw();
    T3DViewParams saved;
    s.GetView(saved);
    s.SetRenderTarget(Target->GetDeviceTexture(), 0, 0, false);
    // A local view of the whole target, in its pixels.
    T3DViewParams v;
    s.GetView(v);
    v.ViewRect = TFloatRect{0, 0, kPool, kPool};
    v.ViewSize = TFloatPoint{kPool, kPool};
    s.SetView(v);
    s.Clear(0xFF000000u, false);
    s.DrawTexture(Image.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{scale, 0, 0}, T3DPoint{0, scale, 0},
                  TFloatRect{0, 0, kW, kH});
    s.SetRenderTarget(nullptr, 0, 0, false);
    s.SetView(saved);
    s.Renderer->SetDrawOperator(Output.get());
    s.DrawTexture(Target.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                  TFloatRect{0, 0, kW, kH});
    s.Renderer->SetDrawOperator(nullptr);
    s.EndDraw(false);
    T3DSurface* back = nullptr;
    s.Renderer->GetBackBuffer(back);
    return back && back->CopyToBitmap(Frame.get());
  }
};
TOurFrame& OurFrame() {
  static TOurFrame* o = new TOurFrame;
  return *o;
}

const char* const kQuadVS =
    "attribute vec2 pos; attribute vec2 uv; varying vec2 t;"
    "void main() { t = uv; gl_Position = vec4(pos, 0.0, 1.0); }";
const char* const kCopyFS =
    "precision highp float; varying vec2 t; uniform sampler2D s;"
    "void main() { gl_FragColor = texture2D(s, t); }";
const char* const kYuvFS =
    "precision highp float; varying vec2 t; uniform sampler2D s;"
    "void main() { vec4 c = texture2D(s, t); float y = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));"
    " gl_FragColor = vec4(y * 0.8588 + 0.0627, (c.b - y) * 0.47337 + 0.50196, (c.r - y) * 0.557784 + 0.50196, 1.0); }";

GLuint Program(const char* vs, const char* fs) {
  auto shader = [](GLenum kind, const char* src) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    return ok ? s : 0u;
  };
  GLuint v = shader(GL_VERTEX_SHADER, vs), f = shader(GL_FRAGMENT_SHADER, fs);
  if (!v || !f) return 0;
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glBindAttribLocation(p, 0, "pos");
  glBindAttribLocation(p, 1, "uv");
  glLinkProgram(p);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  return ok ? p : 0u;
}

struct TGLFrame {
  bool Ok = false;
  GLuint Image = 0, TargetTex = 0, OutTex = 0, TargetFbo = 0, OutFbo = 0, Copy = 0, Yuv = 0;
  std::vector<uint8_t> Pixels, Frame;

  TGLFrame() {
    TGL& g = GL();
    if (!g.Ok) return;
    Copy = Program(kQuadVS, kCopyFS);
    Yuv = Program(kQuadVS, kYuvFS);
    if (!Copy || !Yuv) return;
    std::vector<uint8_t> rgba(static_cast<size_t>(4) * kW * kH);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const uint32_t p = ScenePixel(x, y);
        uint8_t* o = &rgba[4 * (static_cast<size_t>(y) * kW + static_cast<size_t>(x))];
        o[0] = static_cast<uint8_t>(p >> 16), o[1] = static_cast<uint8_t>(p >> 8), o[2] = static_cast<uint8_t>(p),
        o[3] = static_cast<uint8_t>(p >> 24);
      }
    auto texture = [](GLuint& t, int w, int h, const void* data) {
      glGenTextures(1, &t);
      glBindTexture(GL_TEXTURE_2D, t);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    };
    texture(Image, kW, kH, rgba.data());
    texture(TargetTex, kPool, kPool, nullptr);
    texture(OutTex, kW, kH, nullptr);
    for (auto [fbo, tex] : {std::pair<GLuint*, GLuint>{&TargetFbo, TargetTex}, {&OutFbo, OutTex}}) {
      glGenFramebuffers(1, fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    }
    Pixels.resize(static_cast<size_t>(4) * kW * kH);
    Frame.resize(static_cast<size_t>(3) * kW * kH);
    Ok = true;
  }
  // Memory rows go up with window y in both passes, so the rows read back
  // are the image's rows top first, as ours.
  static void Quad(GLuint program, GLuint tex, float x1, float y1, float u1, float v1) {
    const float pos[8] = {-1, -1, x1, -1, -1, y1, x1, y1};
    const float uv[8] = {0, 0, u1, 0, 0, v1, u1, v1};
    glUseProgram(program);
    glBindTexture(GL_TEXTURE_2D, tex);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, pos);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, uv);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  void Draw(float scale) {
    glBindFramebuffer(GL_FRAMEBUFFER, TargetFbo);
    glViewport(0, 0, kW, kH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    Quad(Copy, Image, -1 + 2 * scale, -1 + 2 * scale, 1, 1);
    glDisable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, OutFbo);
    glViewport(0, 0, kW, kH);
    Quad(Yuv, TargetTex, 1, 1, static_cast<float>(kW) / kPool, static_cast<float>(kH) / kPool);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, Pixels.data());
    libyuv::ARGBToRGB24(Pixels.data(), 4 * kW, Frame.data(), 3 * kW, kW, kH);
  }
};
TGLFrame& GLFrame() {
  static TGLFrame* g = new TGLFrame;
  return *g;
}

void FrameOurs(benchmark::State& state) {
  TOurFrame& o = OurFrame();
  const float scale = static_cast<float>(state.range(0)) / 100;
  for (auto _ : state) {
    if (!o.Draw(scale)) state.SkipWithError("frame failed");
    benchmark::DoNotOptimize(o.Frame->Row8(kH - 1)[0]);
  }
}

// Ours with the plain pixel code (no vector paths): the reference that the
// vector code must match byte for byte, and what it gains.
void FrameOursPlain(benchmark::State& state) {
  const int before = SetD3D11RasterSimdLimit(0);
  FrameOurs(state);
  SetD3D11RasterSimdLimit(before);
}

void FrameGL(benchmark::State& state) {
  TGLFrame& g = GLFrame();
  if (!g.Ok) {
    state.SkipWithError("no EGL/GLES context: ours is reported alone");
    return;
  }
  const float scale = static_cast<float>(state.range(0)) / 100;
  for (auto _ : state) {
    g.Draw(scale);
    benchmark::DoNotOptimize(g.Frame[0]);
  }
}

// The largest channel difference of the two frames at a scale.
int FrameDifference(float scale) {
  TOurFrame& o = OurFrame();
  TGLFrame& g = GLFrame();
  if (!g.Ok || !o.Draw(scale)) return -1;
  g.Draw(scale);
  int worst = 0;
  if (std::getenv("RENDER3D_BENCH_DUMP"))
    for (int32_t y : {0, 500, 1079})
      for (int32_t x : {0, 700, 1919}) {
        const uint8_t* a = o.Frame->Row8(y) + 3 * x;
        const uint8_t* b = &g.Pixels[4 * (static_cast<size_t>(y) * kW + static_cast<size_t>(x))];
        std::fprintf(stderr, "(%d,%d) ours %d %d %d  gl %d %d %d\n", x, y, a[0], a[1], a[2], b[0], b[1], b[2]);
      }
  for (int32_t y = 0; y < kH; ++y) {
    const uint8_t* a = o.Frame->Row8(y);
    const uint8_t* b = &g.Pixels[4 * static_cast<size_t>(y) * kW];
    for (int32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        // Ours: blue, green, red in memory (Cr, Cb, Y); GL: red, green, blue.
        worst = std::max(worst, std::abs(static_cast<int>(a[3 * x + 2 - c]) - static_cast<int>(b[4 * x + c])));
  }
  return worst;
}

// One picture, as tiles and as one texture, on one screen.
class TPictureTexture : public TCustomTexture {
 public:
  TPictureTexture(T3DScreen* s, TSysBitmap* b) : TCustomTexture(s), Bitmap(b) { SetSize(TSize{b->Width, b->Height}); }
  TSysBitmap* Bitmap;
  void FillBits(TSysBitmap* out) override {
    for (int32_t y = 0; y < Bitmap->Height; ++y)
      std::copy_n(Bitmap->Row32(y), Bitmap->Width, out->Row32(y));
  }
};

struct TTileBench {
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<TTextureManager6> Manager;
  TRefPtr<TMultiTexture6> Tiled;
  TRefPtr<TPictureTexture> One;
  TRefPtr<TSysBitmap> Pictures[2];
  int Flip = 0;
  TTileBench() {
    InitDX11Wrapper();
    InitSysPixelFormat();
    Device = Get3DEngine()->CreateOffscreenDevice(kW, kH);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    Manager = MakeRef<TTextureManager6>(Screen.get());
    for (int k = 0; k < 2; ++k) {
      Pictures[k] = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(kW, kH, PixelFormatByName(u"A8R8G8B8")));
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
          Pictures[k]->Row32(y)[x] = 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 13 + k * 50) * 2654435761u >> 8);
    }
    Tiled = MakeRef<TMultiTexture6>(Manager.get());
    Tiled->SetSource(Pictures[0].get(), false, TRect{0, 0, kW, kH}, 1, 1, false, false);
    One = MakeRef<TPictureTexture>(Screen.get(), Pictures[0].get());
  }
  void Tiles(bool refill) {
    Screen->BeginDraw();
    if (refill) {
      Flip ^= 1;
      Tiled->SetSource(Pictures[Flip].get(), false, TRect{0, 0, kW, kH}, 1, 1, false, false);
    }
    TFloatFrame3D f;
    InitFloatFrame3D(f, T3DPoint{0, 0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1});
    Tiled->Draw(f, TFloatPoint{0, 0}, T3DPoint{kW / 2.0f, kH / 2.0f, -static_cast<float>(kH)},
                TFloatRect{0, 0, static_cast<float>(kW), static_cast<float>(kH)});
    Screen->EndDraw(false);
  }
  void OneTexture(bool refill) {
    Screen->BeginDraw();
    if (refill) {
      Flip ^= 1;
      One->Bitmap = Pictures[Flip].get();
      One->ContentsValid = false;
    }
    Screen->DrawTexture(One.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                        TFloatRect{0, 0, static_cast<float>(kW), static_cast<float>(kH)});
    Screen->EndDraw(false);
  }
};
TTileBench& TileBench() {
  static TTileBench* t = new TTileBench;
  return *t;
}

void TiledImageTiles(benchmark::State& state) {
  TTileBench& t = TileBench();
  for (auto _ : state) t.Tiles(state.range(0) != 0);
}

void TiledImageOneTexture(benchmark::State& state) {
  TTileBench& t = TileBench();
  for (auto _ : state) t.OneTexture(state.range(0) != 0);
}

BENCHMARK(TiledImageTiles)->Name("TiledImage/Tiles")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TiledImageOneTexture)
    ->Name("TiledImage/OneTexture")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FrameOurs)->Name("Frame/Ours")->Arg(100)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FrameOursPlain)->Name("Frame/OursPlain")->Arg(100)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FrameGL)->Name("Frame/GL")->Arg(100)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadbackOurs)->Name("ReadbackFrame/Ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadbackGL)->Name("ReadbackFrame/GL")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadbackLibyuv)->Name("ReadbackFrame/Libyuv")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ClearOurs)->Name("ClearTarget/Ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ClearGL)->Name("ClearTarget/GL")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Mesa's software path, unless the caller chose otherwise.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  if (const char* t = std::getenv("RENDER3D_BENCH_THREADS")) SetD3D11RasterThreads(static_cast<UINT>(std::atoi(t)));
  if (const char* v = std::getenv("RENDER3D_BENCH_SIMD")) SetD3D11RasterSimdLimit(std::atoi(v));
  std::fprintf(stderr, "vector level of the pixel paths: %d\n", D3D11RasterSimdLevel());
  std::fprintf(stderr, "cores: %u\n", std::thread::hardware_concurrency());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (float scale : {1.0f, 0.9f}) {
    const int d = FrameDifference(scale);
    if (d < 0)
      std::fprintf(stderr, "scale %.1f: no GL frame to compare\n", scale);
    else
      std::fprintf(stderr, "scale %.1f: largest channel difference ours vs GL: %d\n", scale, d);
  }
  return 0;
}
