// Draw items and the 3D draw manager. A draw item is anything the drawer
// can draw (slide objects, the root item, the transition's effect item);
// items form a tree through their own Draw, which asks the drawer to draw
// each child. The drawer decides per item whether it goes straight into the
// current target or first through an off-screen pass, keeps the view of the
// current step, tracks the bounds of what blurred items draw, and draws
// boxes, frames and images for the items. Its off-screen passes (group
// opacity and grading, blur, sharpen, the blur and slide layers, motion
// blur, opacity targets) are in DrawManager3D3Effects.cpp, masks and blend
// modes in DrawManager3D3Masks.cpp, transitions in
// DrawManager3D3Transitions.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/tqColors.h"
#include "imaging/tqImage.h"
#include "render3d/draw/Dev3DExt2.h"
#include "render3d/draw/Dev3DRTPool.h"
#include "render3d/draw/DrawManagerFilters.h"
#include "render3d/transitions/Dev3DTransEffects.h"

class T3DDrawer;

// The empty rectangle that any tracked quad replaces.
inline constexpr TRect EmptyBounds{2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};

// A colour-grade lookup as items hand it to the drawer: an image texture of
// the screen, or a colouring texture (what the colour-grade unit makes).
// Callers that read it as an image texture get nil for a colouring one.
class TGradeLookup {
 public:
  TGradeLookup() = default;
  TGradeLookup(std::nullptr_t) {}
  TGradeLookup(TCustomTexture* texture) : Image(texture) {}
  TGradeLookup(TCustomColoringTexture* texture) : Coloring(texture) {}
  operator TCustomTexture*() const { return Image; }
  explicit operator bool() const { return Image || Coloring; }
  // The device texture, made when needed; nil when there is none.
  T3DTexture* GetDeviceTexture() const;

  TCustomTexture* Image = nullptr;
  TCustomColoringTexture* Coloring = nullptr;
};

struct TColorGradeParams {
  float Amount = 0;
  TGradeLookup Texture1;
  TGradeLookup Texture2;
  uint8_t Kind = 0;  // 0 none, 1 cubes, other curves
};

class TDrawItem : public TRefObject {
 public:
  TRefPtr<TRenderTargetTexture> EffectTarget;
  TRect Bounds = EmptyBounds;
  bool InEffect = false;
  T3DViewParams SharpenView;
  T3DViewParams BlurView;
  bool Changed = false;
  bool Moved = false;

  virtual bool IsChanged() { return Changed || Moved; }
  virtual float GetBlur() { return 0; }
  virtual float GetOpacity() { return 100; }
  virtual bool HasNestedOpacity() { return false; }
  virtual bool HasColorGrading() { return false; }
  virtual int32_t GetBlendMode() { return 0; }
  virtual bool UsesTargetScale() { return false; }
  virtual int32_t GetBlurMode() { return 1; }
  virtual double GetBlurParam() { return 0.5; }
  virtual double GetBlurAngle() { return 0; }
  virtual void GetColorGrading(TColorGradeParams& params, T3DDrawer* drawer);
  virtual void Draw(T3DDrawer* drawer) = 0;
  virtual void PrepareDraw(T3DDrawer*, double, double) {}
};

// The running transition: what shows is what its filter draws.
class TEffectItem : public TDrawItem {
 public:
  TDrawFilter* Filter = nullptr;          // not owned
  TD3DTriController* Controller = nullptr;  // not owned
  void Draw(T3DDrawer* drawer) override;
};

struct TBoxParams {
  bool EdgeLeft = false, EdgeTop = false, EdgeRight = false, EdgeBottom = false;
  uint8_t FillMode = 8;
  TFColorA Color1 = 0xFF000000u, Color2 = 0xFF000000u;
  float Width = 1, Height = 1;
  float Opacity = 100;
  TColorGradeParams ColorGrading;
};

struct TImageDrawParams {
  bool Antialias = false;
  bool Premultiplied = false;
  float Opacity = 100;
  uint8_t Smooth = 2;
  TFloatRect Crop{0, 0, 0, 0};
  bool Tinted = false;
  uint32_t TintColour = 0xFFFFFF;  // blue, green, red
  int32_t Level = 0;
  float MipBias = 0;
  bool TileBitmap = false;
  int32_t TileColumns = 1, TileRows = 1;
  float GradeAmount = 0;
  TGradeLookup GradeTexture1;
  TGradeLookup GradeTexture2;
  uint8_t GradeKind = 0;
  int32_t ImageKind = 0;
};

// The key of an image's tiled texture: the mip level (0 full size, each
// level halving), the cell grid (Columns x Rows cells, only when Grid is
// set: the texture is then made from a cell-bordered tile bitmap) and
// whether the texture holds premultiplied colour. Plain data: the texture
// store decides which keys share a texture.
struct TTexKey {
  int32_t Level = 0;
  int32_t Columns = 1;
  int32_t Rows = 1;
  bool Grid = false;
  bool Premultiplied = false;
  friend bool operator==(const TTexKey&, const TTexKey&) = default;
};

// Services of the effects library above, as seams: the texture source and
// the box antialiaser. Each is made through a factory hook; with the hook
// empty the drawer has no texture source (tiled images draw nothing) and
// boxes with soft edges use the screen's antialiased quad.
class ITextureSource : public TRefObject {
 public:
  // The tiled texture of an image for a key, made on first request and kept
  // by the source's store; nil when none can be made. The caller neither
  // frees nor releases it.
  virtual TMultiTexture6* GetTexture(TImage* image, const TTexKey& key) = 0;
};
using TTextureSourceFactory = std::function<TRefPtr<ITextureSource>(T3DScreen* screen)>;
extern TTextureSourceFactory TextureSourceFactory;

class IBoxAntialiaser : public TRefObject {
 public:
  // The parallelogram at origin spanned by axisX and axisY with the corner
  // colours of origin, origin + axisX, origin + axisY and the far corner;
  // projection is the drawer's eye point; edge flags 1 left, 2 top, 4
  // right, 8 bottom soften those sides.
  virtual void DrawBox(const T3DPoint& origin, const T3DPoint& projection, const T3DPoint& axisX,
                       const T3DPoint& axisY, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                       uint8_t edgeFlags) = 0;
};
using TBoxAntialiaserFactory = std::function<TRefPtr<IBoxAntialiaser>(T3DScreen* screen)>;
extern TBoxAntialiaserFactory BoxAntialiaserFactory;

class TKivFilter;

class T3DDrawer : public TRefObject {
 public:
  explicit T3DDrawer(T3DScreen* screen);

  std::recursive_mutex Lock;
  T3DScreen* Screen = nullptr;
  TRefPtr<TRenderTargetManager> MainPool, MotionPool, SmallPool;
  TRefPtr<ITextureSource> TextureSource;
  TRefPtr<IBoxAntialiaser> BoxAntialiaser;
  T3DViewParams View;
  T3DViewParams SlideLayerView, BlurLayerView;
  TRect BlurLayerBounds = EmptyBounds;
  T3DViewParams MotionView, EffectView;
  int32_t DrawDepth = 0;
  std::vector<TDrawItem*> BlurStack;
  T3DPoint Eye;
  TFloatPoint RefSize;
  TRefPtr<TCustomD3DEffecter> Effecter;
  TDrawItem* EffectSource = nullptr;
  TRefPtr<TRenderTargetTexture> SlideLayer, BlurLayer;
  TRect OutputRect;
  TRefPtr<TRenderTargetTexture> MotionFrame, MotionAccum;
  std::vector<TShader*> ShaderStack;  // not owned
  // The thirteen pixel shaders, made by PrepareResources.
  TRefPtr<TShader> Unsharp, ColorGrading, ColorGradeLinear, ColorGradePrem, ColorGradeLinearPrem, MotionBlur,
      NormalMap, ChromaMap, HeightMap, Premul4, Premul3, BlendModes, PremulInterval;
  TRefPtr<IBlurFilter> BlurFilter;
  TRefPtr<IDirectionBlurFilter> DirectionBlurFilter;
  TRefPtr<INormalMapEnlargeFilter> NormalMapEnlargeFilter;
  // Opaque white, the source of graded boxes drawn without the antialiaser.
  TRefPtr<TCustomTexture> WhiteTexture;
  bool Offscreen = false;

  void PrepareResources();
  void UpdateTargets();
  void BeginDraw();
  bool EndDraw();
  bool IsDeviceReady() const;
  // The engine's effect level for the screen's monitor: 0 none, 2 full.
  int32_t GetRenderLevel() const;

  bool Draw(TDrawItem* item, const T3DViewParams& view);
  bool DrawItem(TDrawItem* item);
  bool DrawItemContent(TDrawItem* item);
  void DrawBox(const T3DPoint& origin, const TFloatPoint& anchor, const T3DPoint& u, const T3DPoint& v,
               const TBoxParams& params);
  void DrawFrame(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, const TFloatPoint& anchor,
                 const TFloatPoint& thickness, const TFloatPoint& size, TFColorA colour, float opacity,
                 bool antialias);
  void FillParallelogram(const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c, TFColorA colour);
  void FillOutside(const TFColor& colour);
  void ClearRect(uint32_t colour, const TRect& rect);
  void DrawImage(TImage* image, const T3DPoint& origin, const TFloatPoint& anchor, const T3DPoint& u,
                 const T3DPoint& v, const TImageDrawParams& params);
  void TrackQuad(const T3DPoint& origin, const TFloatPoint& anchor, const T3DPoint& u, const T3DPoint& v,
                 const TFloatRect& s);
  void PreloadTexture(TImage* image, const TImageDrawParams& params);

  static void MakeLocalView(T3DViewParams& local, const T3DViewParams& view);
  static void MakeCenteredView(T3DViewParams& result, const T3DViewParams& view);
  void SetPixelView(const TFloatPoint& offset);
  void SetRectView(const TFloatRect& rect, const TFloatPoint& offset);
  double GetViewScale() const;
  TRect GetViewRectPixels() const;

  void SetPixelShader(TShader* shader);
  // The renderer's pixel shader set again from the shader stack (after a
  // filter, which sets its own and leaves none).
  void ReapplyPixelShader();
  bool ReadPixels(TSysBitmap* bitmap);
  TRefPtr<TImage> CaptureFrame();

  // The kernel of an image source; true when one was pushed.
  bool PushImageShader(bool premultiplied, const TImageDrawParams& params);
  // Bounds tracking of the four corners of a quad.
  void TrackPoints(const T3DPoint* corners);

  // The passes that the pass decision starts (group opacity and grading,
  // blur, sharpen). Each leaves the target stack, the view and the shader
  // stack as it found them and gives its targets back.
  virtual bool RunGroupPass(TDrawItem* item);
  virtual void RunBlurPass(TDrawItem* item, double radius) { BlurItem(item, radius); }
  virtual void RunSharpenPass(TDrawItem* item, double strength) { SharpenItem(item, strength); }
  void BlurItem(TDrawItem* item, double radius);
  void SharpenItem(TDrawItem* item, double strength);

  // Passes that callers bracket.
  void BeginBlurLayer();
  void EndBlurLayer(float radius, bool wholeTarget);
  void BeginSlideLayer();
  void EndSlideLayer(float strength);
  void BeginMotionFrame();
  void AccumulateMotionFrame(double weight, double scale);
  void EndMotionBlur();
  TRefPtr<TRenderTargetTexture> BeginOpacityTarget();
  void EndTarget();
  // Composites the target with one alpha at the offset and gives it back
  // (the holder is emptied).
  void DrawOpacityTarget(TRefPtr<TRenderTargetTexture>& target, uint8_t alpha, const TPoint& offset);

  // Kind 0 colour mask, 1 normal map, 2 chroma map, 3 threshold mask, 4
  // blend of Mask (source) over Content (backdrop).
  void DrawMasked(TDrawItem* mask, TDrawItem* content, TImage* pattern, double opacity, int32_t kind,
                  int32_t blendMode, const TFloatPoint& mapParams, const float chromaFactors[3]);

  // The outgoing slide A and the incoming slide B with B's transition.
  void DrawTransition(TDrawItem* a, TDrawItem* b, TKivFilter* transition, const T3DViewParams& viewA,
                      const TFloatPoint& sizeB);
  TD3DTriController* RenderToEffecter(TDrawItem* item, bool extend, const T3DViewParams& view);

  // Pushes a pooled target on the screen's stack; false when the screen is
  // not ready (nothing pushed).
  bool PushTarget(TRenderTargetTexture* target, bool flag = true);
  void PopTarget();
  // Binds a colour-grading lookup to a texture stage and writes the shader
  // constant of the grading kernels (amount, entries per side or the
  // curves' row) for the shader on top of the stack.
  void BindGrading(const TColorGradeParams& params);
  // The shader of a grading kind for a straight or premultiplied source.
  TShader* GradingShader(uint8_t kind, bool premultiplied) const;
  // Writes four floats into constant register `index` of the top shader.
  void SetShaderConstant(int32_t index, float a, float b = 0, float c = 0, float d = 0);
  // RefSize fitted into the output and centred (x0, y0, x1, y1).
  TFloatRect FittedContentRect() const;

 protected:
  void Cleanup() override;
};

TSize FitSizeAround(const TSize& a, const TSize& b);
