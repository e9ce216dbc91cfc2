// Presenting a 1920 x 1080 frame from the CPU device's swap chain to a window
// on the bench's own Xvfb, beside a bare XShmPutImage + XSync loop of the
// same image to a window on the same server. The two run alternately, five
// rounds each; the times are per frame.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/d3d11/HostD3D11.h"
#include "host/window/HostWindow.h"
#include "platform/win32/winForms.h"
#include "tests/support/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

// Both sides share the frame size and count, so their per-frame times compare directly. An odd
// number of rounds makes Median return the true middle sample.
constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60, kRounds = 5;

// Milliseconds on a clock that never steps back; only the difference of two readings means
// anything.
double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TBare {
  Display* Dpy = nullptr;
  Window Win = 0;
  GC Gc = nullptr;
  XImage* Image = nullptr;
  XShmSegmentInfo Shm{};
  bool Open(const std::string& Name) {
    Dpy = XOpenDisplay(Name.c_str());
    if (!Dpy || !XShmQueryExtension(Dpy)) return false;
    const int s = DefaultScreen(Dpy);
    Win = XCreateSimpleWindow(Dpy, RootWindow(Dpy, s), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(Dpy, Win);
    Gc = XCreateGC(Dpy, Win, 0, nullptr);
    // With null data this only describes the layout. The segment comes after it because its size
    // needs bytes_per_line, which may include row padding.
    Image = XShmCreateImage(Dpy, DefaultVisual(Dpy, s), unsigned(DefaultDepth(Dpy, s)), ZPixmap, nullptr, &Shm,
                            kWidth, kHeight);
    Shm.shmid = shmget(IPC_PRIVATE, size_t(Image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    Shm.shmaddr = Image->data = static_cast<char*>(shmat(Shm.shmid, nullptr, 0));
    // Linux keeps a segment marked for removal until its last detach and still lets the server
    // attach by id, so nothing is left behind if the bench dies.
    shmctl(Shm.shmid, IPC_RMID, nullptr);
    XShmAttach(Dpy, &Shm);
    // Pixels are written as 32-bit values, which relies on the screen using 4 bytes per pixel.
    // 0x0040FF is red 0, green 64, blue 255, matching main's clear colour: 0.25 * 255 rounds to
    // 64.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        reinterpret_cast<uint32_t*>(Image->data + y * Image->bytes_per_line)[x] = 0x0040FF;
    // Lets the server finish the setup requests, so the first timed round does not pay for them.
    XSync(Dpy, False);
    return true;
  }
  double Round() {
    const double t = Now();
    for (int i = 0; i < kFrames; ++i) {
      XShmPutImage(Dpy, Win, Gc, Image, 0, 0, 0, 0, kWidth, kHeight, False);
      // The put is only queued; this round trip waits until the server has handled it, so the copy
      // is inside the measured time.
      XSync(Dpy, False);
    }
    return (Now() - t) / kFrames;
  }
  ~TBare() {
    if (!Dpy) return;
    XShmDetach(Dpy, &Shm);
    // The server must have processed the detach before the memory is unmapped here.
    XSync(Dpy, False);
    shmdt(Shm.shmaddr);
    // The pixels belonged to the segment, not the heap, so the image must not keep pointing at
    // them.
    Image->data = nullptr;
    XDestroyImage(Image);
    XCloseDisplay(Dpy);
  }
};

// Takes a copy, so the caller's order survives the sort. The vector must not be empty; five
// samples give index 2.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  testsupport::XvfbServer server;
  std::string error;
  if (!server.Start(kWidth, kHeight, 24, error)) {
    std::fprintf(stderr, "present_bench: %s\n", error.c_str());
    return 1;
  }
  if (!HostOpenX11Display(server.Display())) return 1;
  InitWinFormsUnit();
  const HWND window = HostCreateWindow(u"present", kWidth, kHeight, nullptr);
  HostShowWindow(window, true);
  DXGI_SWAP_CHAIN_DESC d;
  d.BufferDesc.Width = kWidth;
  d.BufferDesc.Height = kHeight;
  d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;  // what the 3D layer's swap chains use
  d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  d.BufferCount = 2;
  d.OutputWindow = window;
  d.Windowed = 1;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_10_0};
  TComPtr<IDXGISwapChain> chain;
  TComPtr<ID3D11Device> device;
  TComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL level{};
  // Anything but S_OK ends the bench, other success codes included.
  if (D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1, D3D11_SDK_VERSION, &d,
                                    chain.ReleaseAndGetAddressOf(), device.ReleaseAndGetAddressOf(), &level,
                                    context.ReleaseAndGetAddressOf()) != S_OK)
    return 1;
  TComPtr<ID3D11Texture2D> buffer;
  chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(buffer.ReleaseAndGetAddressOf()));
  TComPtr<ID3D11RenderTargetView> view;
  device->CreateRenderTargetView(buffer.Get(), nullptr, view.ReleaseAndGetAddressOf());
  const FLOAT blue[4] = {0.0f, 0.25f, 1.0f, 1.0f};
  // Drawn once, before any timing, so the loops measure presenting alone.
  context->ClearRenderTargetView(view.Get(), blue);
  TBare bare;
  if (!bare.Open(server.Display())) return 1;
  std::printf("shared memory: %s\n", HostUsesSharedMemory() ? "yes" : "no");
  chain->Present(0, 0);  // the window's image is made once
  std::vector<double> ours, anchor;
  // Alternating within each round spreads drift in machine load over both sides.
  for (int r = 0; r < kRounds; ++r) {
    const double t = Now();
    for (int i = 0; i < kFrames; ++i) chain->Present(0, 0);
    ours.push_back((Now() - t) / kFrames);
    anchor.push_back(bare.Round());
  }
  std::printf("present from the swap chain: min %.3f ms, median %.3f ms per frame\n",
              *std::min_element(ours.begin(), ours.end()), Median(ours));
  std::printf("bare XShmPutImage + XSync:   min %.3f ms, median %.3f ms per frame\n",
              *std::min_element(anchor.begin(), anchor.end()), Median(anchor));
  // Above 1 the swap chain is slower: medians of 3 ms and 2 ms print 1.50.
  std::printf("ratio of the medians: %.2f\n", Median(ours) / Median(anchor));
  HostCloseDisplay();
  return 0;
}
