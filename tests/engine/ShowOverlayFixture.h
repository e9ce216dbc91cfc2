// Fixtures of the overlay tests: a file accessor answering from tables, a
// control-panel object that records what the navigation panel asks of it,
// solid pictures, and an off-screen 1920 x 1080 drawer on the CPU device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "imaging/SysImage.h"
#include "imaging/SysPixelFormat.h"
#include "imaging/codecs/SysImageCodecs.h"
#include "imaging/codecs/SysPngLoader.h"
#include "imaging/tqImage.h"
#include "imaging/tqPixelFormat.h"
#include "render3d/draw/DrawManager3D3.h"
#include "render3d/engine/DX11Wrapper.h"
#include "engine/KivNavigationPanel3.h"
#include "engine/KivThirdSlide3.h"
#include "tests/render3d/DrawFxFixture.h"

namespace showtest {

inline TRefPtr<TIniFile> ParseIni(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto in = MakeRef<TStringStream>("\xEF\xBB\xBF" + text);
  doc->LoadFromStream(in.get());
  return doc;
}

// A picture of one colour (ARGB); 24-bit unless it has alpha below 255.
inline TImagePtr SolidImage(int32_t w, int32_t h, uint32_t argb, bool alpha = false) {
  InitSysPixelFormat();
  TSysBitmap* b = NewSysBitmap(w, h, alpha ? pfA8R8G8B8() : pfR8G8B8());
  for (int32_t y = 0; y < h; ++y) {
    if (alpha) {
      uint32_t* row = b->Row32(y);
      for (int32_t x = 0; x < w; ++x) row[x] = argb;
    } else {
      uint8_t* row = b->Row8(y);
      for (int32_t x = 0; x < w; ++x) {
        row[3 * x] = static_cast<uint8_t>(argb);
        row[3 * x + 1] = static_cast<uint8_t>(argb >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(argb >> 16);
      }
    }
  }
  return TImagePtr::Adopt(ImageFromBitmap(b, true, TProgressCallback{}));
}

class TTableAccessor : public TFileAccessor {
 public:
  std::map<String, TImagePtr> Pictures;
  std::map<String, std::string> Files;  // also loaded as pictures by their extension
  std::vector<String> Asked;
  TImagePtr GetImage(const String& name) override {
    Asked.push_back(name);
    if (auto it = Pictures.find(name); it != Pictures.end()) return it->second;
    if (auto it = Files.find(name); it != Files.end()) return TImagePtr::Adopt(LoadImageFromData(it->second, name));
    return nullptr;
  }
  bool ReadSourceFile(const String& name, std::string& bytes) override {
    auto it = Files.find(name);
    if (it == Files.end()) return false;
    bytes = it->second;
    return true;
  }
  TRefPtr<TRefObject> RegisterKeyLoader(TKeyLoaderFunc) override { return nullptr; }
};

// What the panel asked of the object, and pictures of a chosen size.
class TTestPanel : public TControlPanel {
 public:
  String Style, Folder;
  bool Loaded = false;
  std::vector<int32_t> Buttons;
  struct TEvent {
    int32_t Kind, Button, X, Y;
  };
  std::vector<TEvent> Events;
  double Position = -1, Volume = -1, Scale = 0;
  int32_t Width = 0, Height = 0;
  int32_t BarW = 200, BarH = 40, ExitW = 50, ExitH = 30;
  // The button a release over the bar clicks (-1: none).
  int32_t ClickIndex = -1;

  TTestPanel() { ButtonNames = {u"exit", u"backward", u"forward", u"help", u"pause", u"print", u"home"}; }
  void Load(TIniFile*, const String& folder) override {
    Loaded = true;
    Folder = folder;
  }
  // The pictures are made once the buttons are known, as a real bar would.
  void SetButtons(const std::vector<int32_t>& indexes) override {
    Buttons = indexes;
    BarBitmap = Solid(BarW, BarH, 0xFF3080F0u);
    if (OnBarImageChanged) OnBarImageChanged();
    if (Style == u"video" && OnExitImageChanged) {
      ExitBitmap = Solid(ExitW, ExitH, 0xFFF03030u);
      OnExitImageChanged();
    }
  }
  void MouseEvent(int32_t kind, int32_t button, int32_t x, int32_t y) override {
    Events.push_back({kind, button, x, y});
    if (kind != nmUp || !OnButtonClicked) return;
    if (OnIsInExitArea && OnIsInExitArea())
      OnButtonClicked(-2);
    else if (ClickIndex >= 0)
      OnButtonClicked(ClickIndex);
  }
  void SetPosition(double t) override { Position = t; }
  void SetVolume(double v) override { Volume = v; }
  void SetWidth(int32_t w) override { Width = w; }
  void SetHeight(int32_t h) override { Height = h; }
  void SetScale(double s) override { Scale = s; }

  static TRefPtr<TSysBitmap> Solid(int32_t w, int32_t h, uint32_t argb) {
    auto b = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(w, h, pfA8R8G8B8()));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) b->Row32(y)[x] = argb;
    return b;
  }
};

// Installs a factory of test panels for the life of the object.
struct TPanelFactoryScope {
  std::vector<TRefPtr<TTestPanel>> Made;
  TPanelFactoryScope() {
    ControlPanelFactory = [this](const String& style) -> TRefPtr<TControlPanel> {
      auto p = MakeRef<TTestPanel>();
      p->Style = style;
      Made.push_back(p);
      return p;
    };
  }
  ~TPanelFactoryScope() { ControlPanelFactory = nullptr; }
  TTestPanel* Last() const { return Made.empty() ? nullptr : Made.back().get(); }
};

inline void InitImaging() {
  InitSysPixelFormat();
  static const bool once = [] {
    RegisterImageCodecs();
    RegisterPngLoaders();
    return true;
  }();
  (void)once;
}

// A drawer on an off-screen device (1920 x 1080 unless told) with a texture
// source.
class TOverlayDrawer {
 public:
  int32_t W = 1920, H = 1080;
  TRefPtr<TRendererDevice> Device;
  TRefPtr<T3DScreen> Screen;
  TRefPtr<T3DDrawer> D;

  explicit TOverlayDrawer(int32_t w = 1920, int32_t h = 1080) : W(w), H(h) {
    InitDX11Wrapper();
    InitImaging();
    Device = Get3DEngine()->CreateOffscreenDevice(W, H);
    Screen = MakeRef<T3DScreen>();
    Screen->SetDevice(Device.get());
    EXPECT_TRUE(Screen->IsReady());
    TextureSourceFactory = [](T3DScreen* s) -> TRefPtr<ITextureSource> { return MakeRef<drawfx::TFxTextureSource>(s); };
    D = MakeRef<T3DDrawer>(Screen.get());
    TextureSourceFactory = nullptr;
    D->PrepareResources();
    D->Offscreen = true;
  }
  ~TOverlayDrawer() {
    D.reset();
    Screen.reset();
    Device.reset();
  }
  T3DViewParams ScreenView() const {
    T3DViewParams v;
    Screen->GetView(v);
    return v;
  }
  // Clears to `clear` (ARGB), draws the item with the screen's view and
  // reads the frame back as "A8R8G8B8".
  TRefPtr<TSysBitmap> Frame(TDrawItem* item, uint32_t clear, const T3DViewParams* view = nullptr) {
    auto wrapper = MakeRef<drawfx::TFxItem>();
    wrapper->OnDraw = [&](T3DDrawer* d) {
      Screen->Clear(clear, true);
      if (item) d->Draw(item, view ? *view : ScreenView());
    };
    EXPECT_TRUE(D->Draw(wrapper.get(), ScreenView()));
    auto out = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, pfA8R8G8B8()));
    EXPECT_TRUE(D->ReadPixels(out.get()));
    return out;
  }
};

inline uint32_t Pixel(TSysBitmap* b, int32_t x, int32_t y) { return b->Row32(y)[x] | 0xFF000000u; }

}  // namespace showtest
