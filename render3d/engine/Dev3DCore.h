// The abstract 3D engine: the process-wide engine, drawing devices, one
// renderer per device and screen, device shaders and the draw operators made
// from them, textures with their surfaces, and vertex lists. The one
// implementation (DX11Wrapper) installs itself through Create3DEngineHook at
// start-up; without it Get3DEngine answers nil and callers skip 3D work.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "imaging/tqRects.h"

class T3DRenderer;
class TDrawOperator;
class T3DSurface;

// 4 x 4 singles, row-major (element (r, c) at 4 r + c), applied to row vectors.
using T3DMatrix = std::array<float, 16>;
using TVector4 = std::array<float, 4>;

// Texture kinds.
using T3DTextureKind = uint8_t;
enum : T3DTextureKind {
  tkImage = 0,  // sampled; optionally with a full mip chain
  tkRenderTarget = 1,
  tkRenderTargetPremul = 2,
  tkRenderTargetPremulAlt = 3,
  tkAlpha8 = 4,  // one channel of 8 bits
  tkRGB565 = 5,
  tkRenderTarget64 = 6,  // four 16-bit channels
  tkVolume = 7,
  tkReadback = 8,     // CPU-readable copy
  tkLuminance16 = 9,  // one channel of 16 bits
};

// Texture address modes.
enum : uint8_t { amWrap = 0, amClamp = 1, amMirror = 2 };

// Clear flags of T3DRenderer::Clear.
enum : uint32_t { cfColor = 1, cfColorAndDepth = 3 };

// Lock flags of T3DSurface::Lock. lfInPlace: the bitmap may be the level's
// own memory, written without a copy at the unlock, and it then holds the
// level's old pixels; only for a writer that has the texture to itself for
// the lock's time (nothing draws with it meanwhile).
enum : uint32_t { lfInPlace = 1 };

struct T3DMonitorInfo {
  TRect Bounds;
  int32_t RefreshRate = 0;
  int32_t BitsPerPixel = 0;
};

// The vertex record callers fill; the vertex list copies it to the device.
struct T3DTexCoord {
  float U = 0;
  float V = 0;
};
struct T3DVertex {
  float X = 0;
  float Y = 0;
  float Z = 0;
  T3DTexCoord Tex[8];
  uint32_t Color = 0;  // ARGB; in memory blue, green, red, alpha
};

// A box of a volume texture.
struct T3DBox {
  int32_t Left = 0, Top = 0, Front = 0, Right = 0, Bottom = 0, Back = 0;
};

class TDrawDevice : public TRefObject {
 public:
  explicit TDrawDevice(uint32_t window);

  // Renderers made for this device (each adds and removes itself).
  std::vector<T3DRenderer*> Renderers;
  // The device stands for a whole display monitor.
  bool FullMonitor = false;
  // Drawing area in the window's client coordinates.
  TRect Area;
  // Screen position of the area's top-left corner.
  TPoint Origin;
  uint64_t Window = 0;
  // Owned messenger objects (freed with the device; freeing one tells its
  // screen that the device is gone).
  std::vector<TRefPtr<TRefObject>> Messengers;

  // Stores the area, origin and flag and resizes every renderer, unless
  // nothing changed (two empty areas count as equal).
  virtual void SetArea(const TRect& area, const TPoint& origin, bool fullMonitor);
  virtual bool CanDraw() { return true; }
  // (Origin.X, Origin.Y, Origin.X + Area width, Origin.Y + Area height).
  TRect GetScreenRect() const;

 protected:
  void Cleanup() override;
};

class TRendererDevice : public TDrawDevice {
 public:
  using TDrawDevice::TDrawDevice;
  virtual void SetSize(int32_t width, int32_t height) = 0;
};

class T3DTexture;
class T3DVertexList;

class T3DRenderer : public TRefObject {
 public:
  // Stores the device and appends itself to its Renderers.
  explicit T3DRenderer(TDrawDevice* device);

  TDrawDevice* Device = nullptr;  // nil once the device is gone
  bool Lost = false;
  std::function<void()> OnDeviceLost;

  virtual bool IsUsable() { return true; }
  // Follows the device's Area.
  virtual void Resize() = 0;
  virtual bool BeginScene() = 0;
  virtual bool EndScene(bool willPresent) = 0;
  virtual bool Present(const TRect* source, const TRect* dest) = 0;
  // Rectangles rects[0 .. high] of which count are used; colour 32-bit ARGB.
  virtual bool Clear(const TRect* rects, int32_t high, int32_t count, uint32_t color, float depth, uint32_t flags) = 0;
  virtual bool QueryState() = 0;
  // Nil: the default target.
  virtual bool SetRenderTarget(T3DSurface* surface, bool flag) = 0;
  virtual bool SetRenderTargets(T3DSurface* const* surfaces, int32_t count) = 0;
  virtual T3DSurface* GetRenderTarget() = 0;
  virtual bool GetBackBuffer(T3DSurface*& surface) = 0;
  virtual bool SetViewport(const TRect& rect, float minDepth, float maxDepth) = 0;
  virtual bool Draw(T3DTexture* const* textures, int32_t high, int32_t count, T3DVertexList* list,
                    TDrawOperator* op) = 0;
  virtual bool SetTexture(int32_t slot, T3DTexture* texture) = 0;
  virtual TRefPtr<T3DTexture> CreateTexture(T3DTextureKind kind, const TSize& size, const TSize& allocSize,
                                            bool mipmapped) = 0;
  virtual TRefPtr<T3DTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) = 0;
  virtual TRefPtr<T3DVertexList> CreateVertexList() = 0;
  virtual bool ProcessRects(const std::vector<TRect>& a, const std::vector<TRect>& b, uint32_t value) = 0;
  // Transform 0 world, 1 view, 2 projection.
  virtual bool SetTransform(int32_t index, const T3DMatrix& m) = 0;
  virtual bool SetCulling(bool noCulling) = 0;
  virtual TFloatPoint GetPixelCenterOffset() = 0;
  virtual bool SetDrawOperator(TDrawOperator* op) = 0;
  // values[0 .. high], one to four floats.
  virtual bool SetConstant(int32_t index, const float* values, int32_t high) = 0;

 protected:
  // Removes the renderer from its device's Renderers.
  void Cleanup() override;
};

class TDevShader : public TRefObject {
 public:
  TDevShader(uint8_t blendMode, int32_t constantCount);

  // 0 straight alpha blending, 1 premultiplied, 2 copy without blending.
  uint8_t BlendMode = 0;
  int32_t ConstantCount = 0;

  virtual bool Prepare(T3DRenderer*) { return true; }
  // Compiles the code for stage 0 and then for stage 1; true when both
  // succeed.
  virtual bool SetPixelShader(const std::string& code);
  // bytes[0 .. high] (none below 0) as code text of the stage.
  virtual bool SetCodeBytes(int32_t stage, const uint8_t* bytes, int32_t high);
  // Stage 0 vertex, 1 pixel.
  virtual bool Compile(int32_t stage, const std::string& code) = 0;
  virtual TRefPtr<TDrawOperator> CreateDrawOperator(T3DRenderer* renderer) = 0;
};

class TDrawOperator : public TRefObject {
 public:
  // Takes a reference to the shader.
  TDrawOperator(TDevShader* shader, T3DRenderer* renderer);

  TRefPtr<TDevShader> Shader;
  T3DRenderer* Renderer = nullptr;  // not owned

 protected:
  void Cleanup() override;
};

class T3DTexture : public TRefObject {
 public:
  T3DTextureKind Kind = tkImage;
  // Set by the texture's owner; read by the 3D screen to choose its shaders.
  bool Premultiplied = false;

  // The surface of a level; owned by the texture.
  virtual T3DSurface* GetSurface(int32_t level) = 0;
  virtual void Prepare() = 0;
  virtual int32_t GetLevelCount() = 0;
  virtual void SetAddressMode(uint8_t u, uint8_t v) = 0;
  virtual void GetAddressMode(uint8_t& u, uint8_t& v) = 0;
  virtual void SetFiltered(bool filtered) = 0;
  virtual void GetFiltered(bool& filtered) = 0;
  virtual void SetAnisotropic(bool anisotropic) = 0;
  virtual void SetLodBias(float bias) = 0;
};

class T3DSurface : public TRefObject {
 public:
  virtual bool CopyToBitmap(TSysBitmap* bitmap) = 0;
  // As CopyToBitmap from a render target of 8-bit BGRA pixels into a
  // bitmap of three bytes a pixel, each row's pixels turned into the
  // bitmap's by convert (n pixels from in to out) instead of the format
  // converter: a pixel pass and the read-back in one step. False for other
  // surfaces and bitmaps of other pixels.
  using TRowConvert = void (*)(const uint8_t* in, uint8_t* out, size_t n);
  virtual bool ConvertToBitmap(TSysBitmap*, TRowConvert) { return false; }
  virtual TSize GetSize() = 0;
  virtual TPixelFormat* GetPixelFormat() = 0;
  // A bitmap to write the rectangle's pixels into; hand it back to Unlock.
  // flags: lfInPlace or 0.
  virtual TSysBitmap* Lock(const TRect& rect, uint32_t flags) = 0;
  // Uploads and frees the bitmap (set to nil).
  virtual bool Unlock(TSysBitmap*& bitmap) = 0;
};

// Copies as TSysBitmap::CopyRect does; a large rectangle between two
// bitmaps in memory is copied in bands of rows on the graphics device's
// workers (every row is copied on its own, so the bytes are the same). A
// target that reports progress, a small rectangle or a source that is not in
// memory (it may load what it reads) is copied in one piece on this thread.
// The bands are those the device's draws are shaded in.
void CopyRectInBands(TSysBitmap* target, const TRect& rect, TBitmap* source, const TPoint& sourcePoint,
                     int32_t premultiply);

class TVolumeSurface : public T3DSurface {
 public:
  virtual TSysBitmap* LockBox(int32_t level, const T3DBox& box) = 0;
  virtual bool UnlockBox(int32_t level, TSysBitmap*& bitmap) = 0;
};

class T3DVertexList : public TRefObject {
 public:
  // Draws of the list start at first in its index buffer; kind is 3 for
  // every caller.
  virtual bool SetTriangleCount(int32_t first, int32_t triangles, int32_t kind) = 0;
  // Copies vertices[first .. first + count - 1] (of vertices[0 .. high]) to
  // device vertices from at onwards.
  virtual bool SetVertices(int32_t at, const T3DVertex* vertices, int32_t high, int32_t first, int32_t count) = 0;
};

class TRendererDevice;

class T3DEngine : public TRefObject {
 public:
  virtual TRefPtr<TRendererDevice> CreateOffscreenDevice(int32_t width, int32_t height) = 0;
  // The display monitor that shows the largest part of the rectangle.
  virtual int32_t GetMonitorIndex(const TRect& rect) = 0;
  virtual int32_t GetAdapterValue(const String& key, int32_t adapter) = 0;
  virtual void GetAdapterText(String& text, const String& key, int32_t adapter) = 0;
  virtual bool GetMonitorInfo(T3DMonitorInfo& info, int32_t monitor) = 0;
  virtual TRefPtr<T3DRenderer> CreateRenderer(TDrawDevice* device, const T3DMonitorInfo& info,
                                              int32_t monitorIndex) = 0;
  virtual TRefPtr<TDevShader> CreateDevShader(uint8_t blendMode, int32_t constantCount) = 0;
  virtual bool IsAvailable() { return true; }
  // 0 no support for 3D effects, 2 full support.
  virtual uint8_t GetEffectLevel(int32_t monitor) = 0;
  // YUV images may be held as single-channel plane textures.
  virtual bool SupportsPlaneTextures(int32_t monitor) = 0;
};

// The process-wide engine, made on first use through Create3DEngineHook;
// nil when no implementation has set the hook.
T3DEngine* Get3DEngine();
// Frees the engine (the next Get3DEngine makes a new one).
void Free3DEngine();

using TCreate3DEngineFunc = T3DEngine* (*)();
// Answers a new engine (the caller takes the reference); nil by default.
extern std::atomic<TCreate3DEngineFunc> Create3DEngineHook;
using TIs3DEngineAvailableFunc = bool (*)();
// Answers false by default; the implementation installs one answering true.
extern std::atomic<TIs3DEngineAvailableFunc> Is3DEngineAvailable;

// A draw operator for the renderer from shader code; nil on any missing piece.
TRefPtr<TDrawOperator> CreateDrawOperatorFromCode(T3DRenderer* renderer, const std::string& code, uint8_t blendMode,
                                                  int32_t constantCount);
