// The 3D screen: the drawing surface of one device, with its view, its
// stack of render targets, frame pacing and the recovery from a lost
// device; the objects that live on the device for it (textures, shaders,
// vertex buffers), its event handlers; and the quad drawing built on
// batches of triangles, with the antialiased quad whose edges fade over one
// pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/geometry/tqFloatTypes.h"
#include "render3d/engine/Dev3DCore.h"

class T3DScreen;
class TShader;
class TCustomTexture;
class TVertexBuffer;

// tan 30 degrees: the depth factor of the screen's perspective.
extern const double DepthFactor;

// The view of a screen (passed by value).
struct T3DViewParams {
  TRect Viewport;
  TFloatRect ViewRect;
  TFloatPoint ViewSize;
  TFloatPoint Center;
  double ShiftX = 0;
  double ShiftY = 0;
};

using TScreenObjectsLock = std::shared_ptr<std::recursive_mutex>;

// Something of a screen that lives on the device.
class T3DObject : public TRefObject {
 public:
  explicit T3DObject(T3DScreen* screen);

  T3DScreen* Screen = nullptr;  // nil once the screen is gone
  int32_t Index = -1;
  TScreenObjectsLock Lock;

  virtual void ReleaseDeviceObjects() = 0;

 protected:
  void Cleanup() override;
};

class TShader : public T3DObject {
 public:
  TShader(T3DScreen* screen, const std::string& code, uint8_t blendMode, int32_t constantCount);

  TRefPtr<TDevShader> EngineShader;
  TRefPtr<TDrawOperator> DeviceShader;

  // The draw operator for the screen's renderer; nil while not ready.
  TDrawOperator* GetDeviceShader();
  void ReleaseDeviceObjects() override;

 protected:
  void Cleanup() override;
};

// The allocation size of a texture side: the power of two at or above it,
// at least 32; 0 for a size of 0 or less.
int32_t TextureAllocSize(int32_t size);

class TCustomTexture : public T3DObject {
 public:
  explicit TCustomTexture(T3DScreen* screen);

  TRefPtr<T3DTexture> DeviceTexture;
  T3DTextureKind Format = tkImage;
  int32_t Width = 0, Height = 0;
  int32_t AllocWidth = 0, AllocHeight = 0;
  double InvAllocWidth = 0, InvAllocHeight = 0;
  bool Mipmapped = false;
  double MipBias = 0;
  bool WasMipmapped = false;
  bool Premultiplied = false;
  bool ContentsValid = false;
  bool PointSampling = false;
  uint8_t Opacity = 255;

  void ReleaseDeviceObjects() override;
  // The device texture, made and filled when needed; nil when there is none
  // and it cannot be made now.
  virtual T3DTexture* GetDeviceTexture();
  virtual void SetSize(const TSize& size);
  // Writes the image into the locked level 0 (rows top first).
  virtual void FillBits(TSysBitmap* bitmap) = 0;
  virtual void UpdateContents();
  virtual void Prepare();

  void SetFormat(T3DTextureKind format);
  void SetPremultiplied(bool flag);
  void SetMipmapped(bool flag);
  // The locked rectangle of a level (clipped, turned upside down within the
  // allocation); nil when empty or when the lock fails. flags: those of
  // T3DSurface::Lock.
  TSysBitmap* LockLevelRect(const TRect& rect, int32_t level, uint32_t flags = 0);
  // The part of level `level` that holds the reduced image of a width x
  // height image: max(1, width >> level) x max(1, height >> level) texels.
  static TRect LevelRect(int32_t width, int32_t height, int32_t level);
  // Texel coordinates of the image to the vertex's normalised ones.
  void TexelToUV(T3DVertex& vertex, double u, double v, int32_t layer) const;
};

// Bitmaps over the locked level of a premultiplied texture.
class TSysBitmapPrem : public TSysBitmap {
  DECLARE_BITMAP_CLASS(TSysBitmapPrem, TSysBitmap)
 public:
  using TSysBitmap::TSysBitmap;
};

// Each level i >= 1 from level i - 1: 2 x 2 averages when exactly half, the
// general resize otherwise.
void Downsample2x2(TSysBitmap* target, TSysBitmap* source);

class TCustomColoringTexture : public T3DObject {
 public:
  using T3DObject::T3DObject;
  TRefPtr<T3DTexture> DeviceTexture;
  void ReleaseDeviceObjects() override { DeviceTexture.reset(); }
  virtual T3DTexture* GetColoringTexture() = 0;
};

class TScreenEvent : public TRefObject {
 public:
  using THandler = std::function<void(T3DScreen* screen, int32_t kind, intptr_t parameter)>;
  TScreenEvent(T3DScreen* screen, THandler handler);

  T3DScreen* Screen = nullptr;
  TScreenEvent* Next = nullptr;
  THandler Handler;

  virtual void Notify(int32_t kind, intptr_t parameter);
  // Unlinks from the screen's chain.
  void Unlink();

 protected:
  void Cleanup() override;
};
void NotifyScreenEvents(TScreenEvent* first, int32_t kind, intptr_t parameter);

class TDeviceKilledMessenger : public TRefObject {
 public:
  explicit TDeviceKilledMessenger(T3DScreen* screen) : Screen(screen) {}
  T3DScreen* Screen = nullptr;

 protected:
  void Cleanup() override;
};

class TRenderTargetWrapper : public TRefObject {
 public:
  TRenderTargetWrapper(const TPoint& origin, T3DSurface* surface) : Origin(origin), Surface(surface) {}
  TPoint Origin;
  T3DSurface* Surface = nullptr;  // not owned
};

// A batch of triangles with up to eight texture layers.
class TVertexBuffer : public T3DObject {
 public:
  explicit TVertexBuffer(T3DScreen* screen);

  TRefPtr<T3DVertexList> DeviceList;
  int32_t Capacity = 0;
  int32_t Requested = 0;
  int32_t Count = 0;
  std::vector<TCustomTexture*> Textures;
  int32_t TextureCount = 0;
  std::vector<T3DVertex> Vertices;
  bool ColourMode = false;
  // Draws made by Flush and the triangles of the last one, for tests.
  int32_t DrawCount = 0;
  int32_t LastTriangles = 0;

  void Allocate(int32_t triangles, int32_t vertexFormat);
  void BeginBatch(TCustomTexture* const* textures, int32_t layers);
  // Corner coordinates in texels: uv[corner][layer].
  void AddTriangle(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DTexCoord (*uv)[8],
                   uint32_t c0, uint32_t c1, uint32_t c2, int32_t layers);
  void PutTriangle(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DTexCoord uv[3], uint32_t c0,
                   uint32_t c1, uint32_t c2);
  void PutTexCoords(int32_t layer, const T3DTexCoord uv[3]);
  void Flush();
  void ReleaseDeviceObjects() override;

 protected:
  void Cleanup() override;
};

// The antialiased-quad grid: 4 x 4 points (index 4 row + column), 5, 6, 9
// and 10 the quad's corners.
struct TAntialiasGrid {
  T3DPoint Points[16];
  T3DTexCoord Tex[16];
};

// Edge flags of antialiased quads.
enum : uint32_t { aeLeft = 1, aeTop = 2, aeRight = 4, aeBottom = 8 };

class T3DScreen : public TRefObject {
 public:
  T3DScreen();

  TRefPtr<T3DRenderer> Renderer;
  TDrawDevice* Device = nullptr;  // not owned
  TRect DeviceRect;
  double InvWidth = 0, InvHeight = 0;
  bool MonitorMode = false;
  int32_t MonitorIndex = 0;
  uint64_t DeviceWindow = 0;
  TPoint TargetOrigin;
  TRefPtr<TVertexBuffer> GridBuffer, QuadBuffer;
  std::vector<TRefPtr<TRenderTargetWrapper>> TargetStack;
  TDeviceKilledMessenger* KilledMessenger = nullptr;  // owned by the device's list
  TRect Viewport;
  TFloatRect ViewRect;
  TFloatPoint ViewSize;
  TFloatPoint Center;
  double OriginX = 0, OriginY = 0, ScaleX = 1, ScaleY = 1, PixelSizeX = 1, PixelSizeY = 1;
  double ShiftX = 0, ShiftY = 0;
  bool WasReady = false;
  TScreenEvent* Events = nullptr;
  int32_t DrawNesting = 0;
  int32_t FrameInterval = 15;
  uint32_t LastPresent = 0;
  TRefPtr<TShader> Shaders[7];
  int32_t FrameCounter = 0;
  std::vector<T3DObject*> Objects;
  TScreenObjectsLock ObjectsLock;
  // The last three transforms handed to the renderer, for tests.
  T3DMatrix Transforms[3]{};

  // The frame interval of a display refresh rate.
  static int32_t FrameIntervalFor(int32_t refreshRate);

  void SetDevice(TDrawDevice* device);
  bool IsReady() const;
  void BeginDraw();
  bool EndDraw(bool present);
  bool Present(const TRect& rect);
  void GetView(T3DViewParams& view) const;
  void SetView(const T3DViewParams& view);
  void SetRenderTarget(T3DTexture* target, int32_t x, int32_t y, bool flag);
  void SetRenderTargets(T3DSurface* const* surfaces, int32_t count, bool flag);
  TRect GetTargetRect();
  void Clear(uint32_t color, bool withDepth);
  void ClearRect(uint32_t color, const TRect& rect);
  void ReleaseDeviceObjects();
  void DeviceLost();
  void DetachDevice();

  // Quads.
  TShader* GetBuiltinShader(int32_t kind, bool premultiplied);
  void DrawTexturedQuad(TCustomTexture* const* textures, int32_t layers, const T3DPoint& origin,
                        const TFloatPoint& anchor, const T3DPoint& axisX, const T3DPoint& axisY,
                        const TFloatRect* rects, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);
  void DrawTexture(TCustomTexture* texture, const T3DPoint& origin, const TFloatPoint& anchor, const T3DPoint& axisX,
                   const T3DPoint& axisY, const TFloatRect& rect);
  void FillQuad(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, uint32_t c0,
                uint32_t c1, uint32_t c2, uint32_t c3);
  void ComputeAntialiasedQuad(TAntialiasGrid& grid, const TFloatFrame3D& frame, const TFloatPoint& anchor,
                              const T3DPoint& eye, const TFloatRect& rect, uint32_t& edgeFlags);
  void DrawAntialiasedQuad(TCustomTexture* const* textures, int32_t layers, const TAntialiasGrid& grid, uint32_t c0,
                           uint32_t c1, uint32_t c2, uint32_t c3, uint32_t edgeFlags);

  // Registration of objects (under ObjectsLock).
  void AddObject(T3DObject* object);
  void RemoveObject(T3DObject* object);

 protected:
  void Cleanup() override;

 private:
  TRect PickArea(TDrawDevice* device) const;
  void ResetRenderer();
  void CheckDevice();
  void ApplyView(const T3DViewParams& view);
};

// Projection helpers shared with the draw manager.
TFloatPoint ProjectToScreenPlane(const T3DPoint& p, const T3DPoint& eye, double t);
T3DPoint UnprojectToFramePlane(const TFloatPoint& s, const TFloatFrame3D& frame, const T3DPoint& eye, double t);
bool IsBackFacing(const TFloatFrame3D& frame, const T3DPoint& eye);

// 0 Intel, 1 NVIDIA, 2 AMD, 3 any other vendor of adapter 0.
int32_t GetGPUVendorKind();
// Index of the monitor with the largest overlap (strictly larger wins; 0
// when none overlaps).
int32_t PickLargestMonitor(const TRect& bounds);
