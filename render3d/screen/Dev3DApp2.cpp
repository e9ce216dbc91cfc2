// The 3D screen and its objects.
#include "render3d/screen/Dev3DApp2.h"

#include <algorithm>
#include <cmath>

#include "core/time/zqClock.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysPixelFormat.h"
#include "render3d/engine/DX11Classes.h"
#include "render3d/engine/Dev3DScreenInfo.h"
#include "host/d3d11/HostD3D11.h"

// The tangent of 30 degrees, about 0.577, which ApplyView uses to scale depth.
const double DepthFactor = std::sin(M_PI / 6) / std::cos(M_PI / 6);

// Objects -------------------------------------------------------------------------------

T3DObject::T3DObject(T3DScreen* screen) : Screen(screen) {
  // Shared ownership lets an object that outlives its screen still lock the mutex in Cleanup.
  // Without a screen it gets a private one, so Cleanup can lock without a test.
  Lock = screen ? screen->ObjectsLock : std::make_shared<std::recursive_mutex>();
  if (screen) screen->AddObject(this);
}

void T3DObject::Cleanup() {
  ReleaseDeviceObjects();
  {
    // The screen's Cleanup clears Screen under this same mutex. RemoveObject locks it again on
    // this thread, which the recursive type allows.
    std::lock_guard<std::recursive_mutex> guard(*Lock);
    if (Screen) Screen->RemoveObject(this);
    Screen = nullptr;
  }
  Lock.reset();
  TRefObject::Cleanup();
}

void T3DScreen::AddObject(T3DObject* object) {
  std::lock_guard<std::recursive_mutex> guard(*ObjectsLock);
  object->Index = static_cast<int32_t>(Objects.size());
  Objects.push_back(object);
}

void T3DScreen::RemoveObject(T3DObject* object) {
  std::lock_guard<std::recursive_mutex> guard(*ObjectsLock);
  const int32_t i = object->Index;
  if (i < 0 || i >= static_cast<int32_t>(Objects.size()) || Objects[static_cast<size_t>(i)] != object) return;
  // Constant time: the last entry takes the place.
  T3DObject* last = Objects.back();
  Objects[static_cast<size_t>(i)] = last;
  last->Index = i;
  Objects.pop_back();
  // Must come last: if the removed object was itself the last entry, the renumbering above has
  // just written a valid index into it.
  object->Index = -1;
}

TShader::TShader(T3DScreen* screen, const std::string& code, uint8_t blendMode, int32_t constantCount)
    : T3DObject(screen) {
  if (T3DEngine* e = Get3DEngine()) EngineShader = e->CreateDevShader(blendMode, constantCount);
  if (EngineShader) EngineShader->SetPixelShader(code);
  if (screen && screen->IsReady()) GetDeviceShader();
}

// Makes the operator on first demand and keeps it, but returns null whenever the screen isn't
// ready.
TDrawOperator* TShader::GetDeviceShader() {
  if (!DeviceShader && EngineShader && Screen && Screen->IsReady())
    DeviceShader = EngineShader->CreateDrawOperator(Screen->Renderer.get());
  return Screen && Screen->IsReady() ? DeviceShader.get() : nullptr;
}

void TShader::ReleaseDeviceObjects() { DeviceShader.reset(); }

void TShader::Cleanup() {
  EngineShader.reset();
  T3DObject::Cleanup();
}

// Rounds up to a power of two, at least 32: 33 gives 64, 100 gives 128. The stop at 1 << 30 keeps
// the shift from overflowing.
int32_t TextureAllocSize(int32_t size) {
  if (size <= 0) return 0;
  int32_t r = 32;
  while (r < size && r < (1 << 30)) r <<= 1;
  return r;
}

TCustomTexture::TCustomTexture(T3DScreen* screen) : T3DObject(screen) {}

void TCustomTexture::ReleaseDeviceObjects() {
  ContentsValid = false;
  DeviceTexture.reset();
}

void TCustomTexture::SetSize(const TSize& size) {
  if (size.Width == Width && size.Height == Height) return;
  ReleaseDeviceObjects();
  Width = size.Width;
  Height = size.Height;
  // Only the storage is rounded up: a 100 x 40 texture is stored as 128 x 64, and TexelToUV
  // divides by those sizes.
  AllocWidth = TextureAllocSize(Width);
  AllocHeight = TextureAllocSize(Height);
  InvAllocWidth = AllocWidth > 0 ? 1.0 / AllocWidth : 0;
  InvAllocHeight = AllocHeight > 0 ? 1.0 / AllocHeight : 0;
}

void TCustomTexture::SetFormat(T3DTextureKind format) {
  ReleaseDeviceObjects();
  Format = format;
}

void TCustomTexture::SetPremultiplied(bool flag) {
  Premultiplied = flag;
  if (DeviceTexture) DeviceTexture->Premultiplied = flag;
}

void TCustomTexture::SetMipmapped(bool flag) {
  if (flag == Mipmapped) return;
  if (!WasMipmapped && ContentsValid) ReleaseDeviceObjects();
  WasMipmapped = WasMipmapped || flag;
  Mipmapped = flag;
}

// Creates the texture if needed, then fills it if its contents aren't valid. A failed fill still
// returns the texture but leaves ContentsValid false, so the next call tries again.
T3DTexture* TCustomTexture::GetDeviceTexture() {
  if (!DeviceTexture && AllocWidth > 0 && AllocHeight > 0) {
    if (!Screen || !Screen->IsReady()) return nullptr;
    DeviceTexture = Screen->Renderer->CreateTexture(Format, TSize{Width, Height}, TSize{AllocWidth, AllocHeight},
                                                    Mipmapped);
    if (!DeviceTexture) return nullptr;
    DeviceTexture->Premultiplied = Premultiplied;
    // Losing the device releases every object of the screen, this one too.
    ContentsValid = false;
  }
  if (DeviceTexture && !ContentsValid) UpdateContents();
  return DeviceTexture.get();
}

void TCustomTexture::Prepare() {
  if (T3DTexture* t = GetDeviceTexture()) t->Prepare();
}

// Takes the bottom rows, because LockLevelRect turns rows over. For 256 x 128, level 1 is rows 64
// to 128, which become 0 to 64. At level 8 the height shifts to 0, and the min with height - 1
// still leaves one row.
TRect TCustomTexture::LevelRect(int32_t width, int32_t height, int32_t level) {
  const int32_t w = std::max(1, width >> level);
  const int32_t top = std::min(height - 1, height - (height >> level));
  return TRect{0, std::max(0, top), w, height};
}

TSysBitmap* TCustomTexture::LockLevelRect(const TRect& rect, int32_t level, uint32_t flags) {
  const TRect r{std::max(0, rect.Left), std::max(0, rect.Top), std::min(AllocWidth, rect.Right),
                std::min(AllocHeight, rect.Bottom)};
  if (r.IsEmpty() || !DeviceTexture) return nullptr;
  // The surface counts rows from the other end: with AllocHeight 128, rows 0 to 100 become 28 to
  // 128.
  const TRect flipped{r.Left, AllocHeight - r.Bottom, r.Right, AllocHeight - r.Top};
  T3DSurface* s = DeviceTexture->GetSurface(level);
  return s ? s->Lock(flipped, flags) : nullptr;
}

void TCustomTexture::TexelToUV(T3DVertex& vertex, double u, double v, int32_t layer) const {
  if (layer < 0 || layer >= 8) return;
  vertex.Tex[layer].U = static_cast<float>(u * InvAllocWidth);
  vertex.Tex[layer].V = static_cast<float>(v * InvAllocHeight);
}

void Downsample2x2(TSysBitmap* target, TSysBitmap* source) {
  if (!target || !source) return;
  if (target->Width * 2 == source->Width && target->Height * 2 == source->Height) {
    for (int32_t y = 0; y < target->Height; ++y) {
      const uint8_t* a = source->Row8(2 * y);
      const uint8_t* b = source->Row8(2 * y + 1);
      uint8_t* o = target->Row8(y);
      for (int32_t x = 0; x < target->Width; ++x)
        for (int c = 0; c < 4; ++c) {
          // Two source pixels of four bytes make one target pixel. The average is cut, not
          // rounded: 10, 11, 12 and 14 give 47 >> 2 = 11.
          const size_t i = 8 * static_cast<size_t>(x) + static_cast<size_t>(c);
          o[4 * static_cast<size_t>(x) + static_cast<size_t>(c)] =
              static_cast<uint8_t>((a[i] + a[i + 4] + b[i] + b[i + 4]) >> 2);
        }
    }
    return;
  }
  ResizeBitmapBilinear(target, source);
}

void TCustomTexture::UpdateContents() {
  // Set before the filling, so that the failure branches below can take it back and a FillBits
  // that asks for the device texture doesn't start a second fill.
  ContentsValid = true;
  // Render targets are drawn, not filled.
  if (Format == tkRenderTarget || Format == tkRenderTargetPremul || Format == tkRenderTargetPremulAlt ||
      Format == tkRenderTarget64 || !DeviceTexture)
    return;
  const int32_t levels = DeviceTexture->GetLevelCount();
  std::vector<TSysBitmap*> locked;
  // The levels are filled in place where the device can (no copy of the
  // pixels at the unlock): the texture is made valid here, on the thread
  // that is about to draw with it, before any draw reads it, so nothing
  // draws with it while it is being filled. A writer that leaves pixels
  // alone leaves the level's old ones there instead of a buffer's.
  for (int32_t i = 0; i < levels; ++i) {
    TSysBitmap* b = LockLevelRect(LevelRect(Width, Height, i), i, lfInPlace);
    if (!b) {
      ContentsValid = false;
      break;
    }
    locked.push_back(b);
  }
  if (!locked.empty()) {
    if (!Premultiplied) {
      FillBits(locked[0]);
    } else {
      InitSysPixelFormat();
      auto prem = MakeRef<TSysBitmapPrem>(TSize{locked[0]->Width, locked[0]->Height},
                                          PixelFormatByName(u"A8r8g8b8"), locked[0]->GetRows(),
                                          locked[0]->RowStep);
      FillBits(prem.get());
    }
    for (size_t i = 1; i < locked.size(); ++i) Downsample2x2(locked[i], locked[i - 1]);
  }
  for (size_t i = locked.size(); i-- > 0;) {
    T3DSurface* s = DeviceTexture->GetSurface(static_cast<int32_t>(i));
    TSysBitmap* b = locked[i];
    if (!s || !s->Unlock(b)) {
      ContentsValid = false;
      // A bitmap that no surface took back still belongs to this method.
      TRefObject::Free(b);
    }
  }
}

// Events and messengers ----------------------------------------------------------------------

TScreenEvent::TScreenEvent(T3DScreen* screen, THandler handler) : Screen(screen), Handler(std::move(handler)) {
  if (screen) {
    Next = screen->Events;
    screen->Events = this;
  }
}

void TScreenEvent::Notify(int32_t kind, intptr_t parameter) {
  if (Handler) Handler(Screen, kind, parameter);
}

void TScreenEvent::Unlink() {
  if (Screen) {
    // Walks the links rather than the events, so removing the head, whose link is Screen->Events,
    // needs no special case.
    TScreenEvent** link = &Screen->Events;
    while (*link && *link != this) link = &(*link)->Next;
    if (*link == this) *link = Next;
  }
  Screen = nullptr;
  Next = nullptr;
}

void TScreenEvent::Cleanup() {
  Unlink();
  TRefObject::Cleanup();
}

void NotifyScreenEvents(TScreenEvent* first, int32_t kind, intptr_t parameter) {
  for (TScreenEvent* e = first; e && e->Screen; e = e->Next) e->Notify(kind, parameter);
}

// SetDevice leaves the device's Messengers list holding the messenger, so a device that goes away
// drops it and control arrives here. A screen that leaves first clears Screen, and nothing is
// called.
void TDeviceKilledMessenger::Cleanup() {
  if (T3DScreen* s = Screen) {
    Screen = nullptr;
    s->DetachDevice();
  }
  TRefObject::Cleanup();
}

// Monitors ----------------------------------------------------------------------------------------

int32_t PickLargestMonitor(const TRect& b) {
  T3DScreenInfo* info = Get3DScreenInfo();
  int64_t best = 0;
  int32_t result = 0;
  const int32_t n = info ? info->GetMonitorCount() : 0;
  for (int32_t i = 0; i < n; ++i) {
    const TRect m = info->GetMonitorBounds(i);
    const int64_t w = std::min(b.Right, m.Right) - std::max(b.Left, m.Left);
    const int64_t h = std::min(b.Bottom, m.Bottom) - std::max(b.Top, m.Top);
    // Without this test two negative extents would multiply to a positive area and a monitor
    // without overlap could win.
    if (w <= 0 || h <= 0) continue;
    if (w * h > best) best = w * h, result = i;
  }
  return result;
}

int32_t GetGPUVendorKind() {
  T3DEngine* e = Get3DEngine();
  const int32_t v = e ? e->GetAdapterValue(u"Vendor", 0) : 0;
  return D3D11VendorKind(static_cast<uint32_t>(v));
}

// The screen ---------------------------------------------------------------------------------------

int32_t T3DScreen::FrameIntervalFor(int32_t r) {
  if (r < 1) r = 60;
  if (r <= 60) return 15;
  return std::max(1, 1000 / r - 1);
}

T3DScreen::T3DScreen() : ObjectsLock(std::make_shared<std::recursive_mutex>()) {
  GridBuffer = MakeRef<TVertexBuffer>(this);
  QuadBuffer = MakeRef<TVertexBuffer>(this);
  T3DScreenInfo* info = Get3DScreenInfo();
  FrameInterval = FrameIntervalFor(info ? info->GetRefreshRate() : 60);
}

void T3DScreen::Cleanup() {
  while (Events) Events->Unlink();
  if (KilledMessenger) {
    // Cleared before the erase, which may drop the last reference; the messenger's Cleanup would
    // otherwise call back into this screen through DetachDevice.
    KilledMessenger->Screen = nullptr;
    if (Device) {
      auto& list = Device->Messengers;
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == KilledMessenger) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
    KilledMessenger = nullptr;
  }
  for (auto& s : Shaders) s.reset();
  TargetStack.clear();
  GridBuffer.reset();
  QuadBuffer.reset();
  Renderer.reset();
  {
    std::lock_guard<std::recursive_mutex> guard(*ObjectsLock);
    for (T3DObject* o : Objects) {
      o->ReleaseDeviceObjects();
      // The objects may live on. Without a screen, their own Cleanup skips the removal from a list
      // that is gone.
      o->Screen = nullptr;
      o->Index = -1;
    }
    Objects.clear();
  }
  ObjectsLock.reset();
  TRefObject::Cleanup();
}

TRect T3DScreen::PickArea(TDrawDevice* device) const {
  if (!device) return TRect{};
  if (device->FullMonitor) {
    T3DScreenInfo* info = Get3DScreenInfo();
    return info ? info->GetMonitorBounds(PickLargestMonitor(device->GetScreenRect())) : TRect{};
  }
  return device->Area;
}

bool T3DScreen::IsReady() const { return Renderer && !Renderer->Lost; }

void T3DScreen::SetDevice(TDrawDevice* device) {
  const TRect area = PickArea(device);
  const bool monitor = device && device->FullMonitor;
  if (device == Device && monitor == MonitorMode &&
      (area == DeviceRect || (area.IsEmpty() && DeviceRect.IsEmpty())))
    return;
  if (device != Device) {
    // The messenger moves from the old device's list to the new one's.
    TRefPtr<TRefObject> held;
    if (KilledMessenger && Device) {
      auto& list = Device->Messengers;
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == KilledMessenger) {
          // Keeps the messenger alive between the two lists; otherwise the erase could drop its
          // last reference and its Cleanup would detach the screen.
          held = list[i];
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
    if (!held) {
      if (KilledMessenger) KilledMessenger->Screen = nullptr;
      auto m = MakeRef<TDeviceKilledMessenger>(this);
      KilledMessenger = m.get();
      held = m;
    }
    if (device) {
      device->Messengers.push_back(held);
    } else {
      // Once held goes out of scope the messenger may end, so the link back is cut first.
      KilledMessenger->Screen = nullptr;
      KilledMessenger = nullptr;
    }
  }
  // ResetRenderer returns at once for an empty area and releases nothing, so a change of device or
  // monitor mode has to release the objects here.
  if (device != Device || MonitorMode || monitor) ReleaseDeviceObjects();
  DeviceRect = area;
  Device = device;
  MonitorMode = monitor;
  DeviceWindow = device ? device->Window : 0;
  ResetRenderer();
}

void T3DScreen::ResetRenderer() {
  if (DeviceRect.IsEmpty()) return;
  const int32_t w = DeviceRect.Width(), h = DeviceRect.Height();
  Viewport = TRect{0, 0, w, h};
  ViewRect = RectToFloatRect(DeviceRect);
  ViewSize = TFloatPoint{static_cast<float>(w), static_cast<float>(h)};
  // Must run before the new renderer is created, because it resets Renderer. Listeners therefore
  // get event 1 at each reset, not only when a device is really lost.
  DeviceLost();
  T3DEngine* e = Get3DEngine();
  if (!e || !e->IsAvailable() || !Device) return;
  MonitorIndex = e->GetMonitorIndex(Device->GetScreenRect());
  T3DMonitorInfo info;
  if (!e->GetMonitorInfo(info, MonitorIndex)) return;
  Renderer = e->CreateRenderer(Device, info, MonitorIndex);
  if (Renderer) Renderer->OnDeviceLost = [this] { DeviceLost(); };
}

// The outermost BeginDraw calls this to catch up with changes to the device since the last frame.
// A new window or a missing renderer needs a full reset; a new area or monitor mode alone keeps
// the renderer and resizes it.
void T3DScreen::CheckDevice() {
  if (!Device) return;
  const TRect area = PickArea(Device);
  const bool same = area == DeviceRect || (area.IsEmpty() && DeviceRect.IsEmpty());
  if (Renderer && same && DeviceWindow == Device->Window && MonitorMode == Device->FullMonitor) return;
  const bool windowChanged = DeviceWindow != Device->Window;
  DeviceRect = area;
  DeviceWindow = Device->Window;
  MonitorMode = Device->FullMonitor;
  if (!Renderer || windowChanged)
    ResetRenderer();
  else
    Renderer->Resize();
}

void T3DScreen::DeviceLost() {
  // Everything made on the old device goes with it.
  ReleaseDeviceObjects();
  // Held in a local, so IsReady is already false for the listeners below while the renderer, which
  // may be the caller, isn't released before this method ends.
  TRefPtr<T3DRenderer> old = std::move(Renderer);
  if (old) old->OnDeviceLost = nullptr;
  Renderer.reset();
  WasReady = false;
  TargetStack.clear();
  NotifyScreenEvents(Events, 1, 0);
}

// Runs while the device is going away, so it only forgets the pointers and touches nothing on the
// device.
void T3DScreen::DetachDevice() {
  Device = nullptr;
  KilledMessenger = nullptr;
}

void T3DScreen::ReleaseDeviceObjects() {
  if (!ObjectsLock) return;
  std::lock_guard<std::recursive_mutex> guard(*ObjectsLock);
  for (size_t i = 0; i < Objects.size(); ++i) Objects[i]->ReleaseDeviceObjects();
}

// Only the outermost call does the work. The counter rises even when the screen isn't ready, so
// EndDraw must follow in that case too, or the next frame counts as nested.
void T3DScreen::BeginDraw() {
  if (++DrawNesting != 1) return;
  CheckDevice();
  const bool ready = IsReady();
  if (ready && !WasReady) {
    std::lock_guard<std::recursive_mutex> guard(*ObjectsLock);
    for (size_t i = 0; i < Objects.size(); ++i)
      if (auto* s = dynamic_cast<TShader*>(Objects[i])) s->GetDeviceShader();
  }
  WasReady = ready;
  if (!ready) return;
  Renderer->SetCulling(true);
  QuadBuffer->Allocate(2, 2);
  GridBuffer->Allocate(18, 2);
  // Empty at the first frame and after DeviceLost. The base entry is the renderer's own target, to
  // which SetRenderTarget returns on null, and SetView gives a new renderer its transforms.
  if (TargetStack.empty()) {
    TargetStack.push_back(MakeRef<TRenderTargetWrapper>(TPoint{0, 0}, Renderer->GetRenderTarget()));
    T3DViewParams v;
    GetView(v);
    v.ShiftX = v.ShiftY = 0;
    SetView(v);
  }
  Renderer->BeginScene();
}

bool T3DScreen::EndDraw(bool present) {
  if (DrawNesting > 0) --DrawNesting;
  if (DrawNesting > 0) return true;
  if (!IsReady()) return false;
  ++FrameCounter;
  bool result = Renderer->EndScene(present);
  if (present) result = Present(TRect{0, 0, DeviceRect.Width(), DeviceRect.Height()});
  return result;
}

bool T3DScreen::Present(const TRect& rect) {
  if (!IsReady()) return false;
  const uint32_t elapsed = SystemTickMs() - LastPresent;
  // Sleeps for the rest of the interval less one millisecond: with 15 and 4 elapsed, 10. The test
  // keeps the difference at 1 or more, so the unsigned - 1 can't wrap.
  if (elapsed < static_cast<uint32_t>(FrameInterval)) SleepMs(static_cast<uint32_t>(FrameInterval) - elapsed - 1);
  const bool r = Renderer->Present(&rect, &rect);
  LastPresent = SystemTickMs();
  return r;
}

void T3DScreen::GetView(T3DViewParams& v) const {
  v.Viewport = Viewport;
  v.ViewRect = ViewRect;
  v.ViewSize = ViewSize;
  v.Center = Center;
  v.ShiftX = ShiftX;
  v.ShiftY = ShiftY;
}

void T3DScreen::SetView(const T3DViewParams& v) {
  // ApplyView divides by the viewport's width and height and uses Renderer untested, so both cases
  // stop here.
  if (!IsReady() || v.Viewport.IsEmpty()) return;
  ApplyView(v);
}

void T3DScreen::ApplyView(const T3DViewParams& v) {
  Renderer->SetViewport(v.Viewport, 0.0f, 1.0f);
  Viewport = v.Viewport;
  ViewRect = v.ViewRect;
  ViewSize = v.ViewSize;
  Center = v.Center;
  ShiftX = v.ShiftX;
  ShiftY = v.ShiftY;
  const double W = Viewport.Width(), H = Viewport.Height();
  InvWidth = 1 / W;
  InvHeight = 1 / H;
  const double fw = static_cast<double>(ViewRect.Right) - ViewRect.Left;
  const double fh = static_cast<double>(ViewRect.Bottom) - ViewRect.Top;
  // A view without extent keeps the scale it had.
  const double sx = ViewSize.X != 0 ? ViewSize.X : 1, sy = ViewSize.Y != 0 ? ViewSize.Y : 1;
  // A ViewRect 800 wide over a ViewSize of 400 gives a scale of 2 and a pixel size of 0.5.
  ScaleX = fw / sx;
  ScaleY = fh / sy;
  PixelSizeX = ScaleX != 0 ? 1 / ScaleX : 0;
  PixelSizeY = ScaleY != 0 ? 1 / ScaleY : 0;
  OriginX = ViewRect.Left + fw / 2 - ScaleX * W / 2;
  OriginY = ViewRect.Top + fh / 2 - ScaleY * H / 2;
  const double t = DepthFactor;
  const TFloatPoint pc = Renderer->GetPixelCenterOffset();
  const double px = pc.X, py = pc.Y, cx = Center.X, cy = Center.Y, L = Viewport.Left, T = Viewport.Top;
  auto put = [](T3DMatrix& m, int r, double a, double b, double c, double d) {
    m[static_cast<size_t>(4 * r)] = static_cast<float>(a);
    m[static_cast<size_t>(4 * r + 1)] = static_cast<float>(b);
    m[static_cast<size_t>(4 * r + 2)] = static_cast<float>(c);
    m[static_cast<size_t>(4 * r + 3)] = static_cast<float>(d);
  };
  T3DMatrix world = IdentityMatrix(), view = IdentityMatrix(), proj = IdentityMatrix();
  // The matrices take row vectors, with the translation in row 3. With no offsets, world maps x
  // from 0..W to -1..1 and turns y over: x = 400 of 800 lands on 0, y = 0 on +1.
  put(world, 0, 2 / W, 0, 0, 0);
  put(world, 1, 0, -2 / H, 0, 0);
  put(world, 2, -2 * px / (W * H), 2 * py / (H * H), (1 / H) * (H * t / sy), 0);
  // The third value puts a point with z = 0 at depth 1, where the perspective divide changes
  // nothing, so flat drawing isn't shrunk.
  put(world, 3, -2 * px / W - 2 * (L - cx) / W - 1, 2 * (T - cy) / H + 2 * py / H + 1, 1, 1);
  // Multiplied by depth, which is 1 for flat drawing. At scale 1, a ViewRect from 100 to 900 on a
  // viewport 800 wide gives 0.25, a move of 100 pixels.
  put(view, 2, 2 * OriginX * PixelSizeX / W + 1 - PixelSizeX, PixelSizeY - 1 - 2 * OriginY * PixelSizeY / H, 1, 0);
  // Added before the perspective divide, so a point at depth 2 shifts half as far as one at depth
  // 1.
  put(view, 3, ShiftX, -ShiftY, 0, 1);
  const double n = 0.01, f = 1000000.0, q = f / (f - n);
  put(proj, 0, ScaleX, 0, 0, 0);
  put(proj, 1, 0, ScaleY, 0, 0);
  // Because w is taken from z, depth comes out as q - q * n / z: 0 at 0.01 and 1 at 1000000.
  put(proj, 2, 0, 0, q, 1);
  put(proj, 3, 0, 0, -q * n, 0);
  Transforms[0] = world;
  Transforms[1] = view;
  Transforms[2] = proj;
  Renderer->SetTransform(0, world);
  Renderer->SetTransform(1, view);
  Renderer->SetTransform(2, proj);
}

// Pushes a target, or on null returns to the one before, so calls must nest. The base entry is
// never popped.
void T3DScreen::SetRenderTarget(T3DTexture* target, int32_t x, int32_t y, bool flag) {
  if (!IsReady()) return;
  if (TargetStack.empty())
    TargetStack.push_back(MakeRef<TRenderTargetWrapper>(TPoint{0, 0}, Renderer->GetRenderTarget()));
  if (!target) {
    if (TargetStack.size() > 1) TargetStack.pop_back();
    Renderer->SetRenderTarget(TargetStack.back()->Surface, true);
    TargetOrigin = TargetStack.back()->Origin;
  } else {
    TargetOrigin = TPoint{x, y};
    T3DSurface* s = target->GetSurface(0);
    TargetStack.push_back(MakeRef<TRenderTargetWrapper>(TargetOrigin, s));
    Renderer->SetRenderTarget(s, flag);
  }
  // Read after the switch, because GetTargetRect asks the renderer for its current target. Only
  // the size goes into the viewport, not the origin.
  const TRect r = GetTargetRect();
  T3DViewParams v;
  GetView(v);
  v.Viewport = TRect{0, 0, r.Width(), r.Height()};
  v.ShiftX = v.ShiftY = 0;
  SetView(v);
}

void T3DScreen::SetRenderTargets(T3DSurface* const* surfaces, int32_t count, bool) {
  if (!IsReady() || !surfaces || count < 1) return;
  TargetStack.push_back(MakeRef<TRenderTargetWrapper>(TPoint{0, 0}, surfaces[0]));
  Renderer->SetRenderTargets(surfaces, count);
}

// A 256 x 128 target with its origin at (10, 20) gives 10, 20, 266, 148. If the screen isn't
// ready, the device's size at 0, 0 is returned.
TRect T3DScreen::GetTargetRect() {
  TRect r{0, 0, DeviceRect.Width(), DeviceRect.Height()};
  if (IsReady()) {
    if (T3DSurface* s = Renderer->GetRenderTarget()) {
      const TSize size = s->GetSize();
      // The default target of a window has no texture: the device's size.
      if (size.Width > 0 && size.Height > 0)
        r = TRect{TargetOrigin.X, TargetOrigin.Y, TargetOrigin.X + size.Width, TargetOrigin.Y + size.Height};
    }
  }
  return r;
}

void T3DScreen::Clear(uint32_t color, bool withDepth) {
  if (!IsReady()) return;
  const TRect r = GetTargetRect();
  const int32_t w = std::max(DeviceRect.Width(), r.Width()), h = std::max(DeviceRect.Height(), r.Height());
  // Reaches one pixel beyond the larger of device and target on each side.
  const TRect all{-1, -1, w + 1, h + 1};
  Renderer->Clear(&all, 0, 1, color, 1.0f, withDepth ? cfColorAndDepth : cfColor);
}

void T3DScreen::ClearRect(uint32_t color, const TRect& rect) {
  if (!IsReady()) return;
  // Asks for colour alone, unlike Clear, which can reset depth as well.
  Renderer->Clear(&rect, 0, 1, color, 0.0f, cfColor);
}
