// Slide objects: the base of everything a slide shows (images, texts,
// buttons, boxes, clips, the engine's masks and viewports, and the slide
// itself). An object is a draw item of the 3D draw manager and the live
// counterpart of one property record, from which it reads its settings and
// animated values. Objects form a tree: each has an owner (nil for a slide)
// and children drawn after it and placed relative to it.
//
// Per frame an object is driven with Update (evaluate the key frames, then
// the transform), drawn through Draw and committed with CommitState;
// IsChanged tells whether a frame must be drawn again. Objects belong to the
// thread that renders their show and take no locks; only finished background
// shadows arrive from elsewhere (see TKivImage).
//
// Ownership: an owner's Children hold the one reference of each child; an
// object holds a reference to its property record, and the record points
// back to its object without one (the object clears it when it dies). So a
// record dropped by a reload stays valid while its object lives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "render3d/draw/DrawManager3D3.h"
#include "slides/objects/tqBorderParams.h"
#include "slides/objects/tqKivShadowParams.h"
#include "slides/objects/tqKivSlideHost.h"
#include "slides/props/tqKivObjectProps.h"
#include "slides/show/Kiv_MacrosToTextParser.h"
#include "slides/show/tqKivActions.h"

class TKivObject;
class TKivSlideBase;
class TColorGradeWrapper;
class TSysBitmap;

// Attaches the property record and reads the animated fields.
class TKivParams : public TDrawItem {
 public:
  explicit TKivParams(TKivObjectProps* props);

  TRefPtr<TKivObjectProps> Props;

  float Value(int32_t field) const;
  float GetOpacityValue() const { return Value(afOpacity); }
  TFloatPoint GetPosition() const { return TFloatPoint{Value(afPosX), Value(afPosY)}; }
  float GetPosZ() const { return Value(afPosZ); }
  float GetScaleX() const { return Value(afScaleX); }
  float GetScaleY() const { return Value(afScaleY); }
  float GetAngle() const { return Value(afAngle); }
  float GetAngleX() const { return Value(afAngleX); }
  float GetAngleY() const { return Value(afAngleY); }
  TFloatPoint GetCenter() const { return TFloatPoint{Value(afCenterX), Value(afCenterY)}; }
  float GetFrameS() const { return Value(afFrameS); }
  float GetFrameX() const { return Value(afFrameX); }
  float GetFrameY() const { return Value(afFrameY); }

  float GetOpacity() override { return GetOpacityValue(); }
  virtual void UpdateTransform(bool withChildren) = 0;
  // The show time (ms) of a key-frame origin.
  virtual double GetOriginTime(uint8_t origin) = 0;
};

// The filter of FindObjectAt: true accepts the object.
using TKivObjectFilter = std::function<bool(TKivObject* object)>;

enum : uint8_t { fmNone = 0, fmPlaceInto = 1, fmCover = 2 };
enum : uint8_t { pmAbsolute = 0, pmPercent = 1 };

class TKivObject : public TKivParams {
 public:
  TKivObject(TKivObject* owner, TKivObjectProps* props);
  ~TKivObject() override;

  // Makes an object of class T the way every kind is made: constructed,
  // listed in the owner's Children (which holds its reference), attached to
  // the record, and given its defaults.
  template <class T>
  static TRefPtr<T> Create(TKivObject* owner, TKivObjectProps* props) {
    TRefPtr<T> obj = MakeRef<T>(owner, props);
    obj->AfterConstruction();
    return obj;
  }

  std::vector<TRefPtr<TKivObject>> Children;
  String Name;
  bool TranspForClick = false;
  String Action;
  bool ShadowEnable = false;
  float ShadowDistance = 1.5f;
  double ShadowAngle = 45;
  std::array<uint8_t, 3> ShadowColor{0, 0, 0};  // red, green, blue
  float ShadowOpacity = 59;
  double MeasuredWidth = 0, MeasuredHeight = 0, NearestDepth = 1e6;
  double RotSinX = 0, RotCosX = 1, RotSinY = 0, RotCosY = 1, RotSin = 0, RotCos = 1;
  bool HideBack = false, HideFront = false;
  bool TreeNode = true;
  int32_t BlurMode = 0;
  float Matrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TFloatPoint Size{0, 0};
  TShadowParams Shadow;
  bool Shadow3D = false;
  TFColor ShadowDisplayColor;
  TKivObject* Owner = nullptr;  // not counted
  TFloatPoint Origin{0, 0};
  bool Active = false;
  float CachedOpacity = -1, CachedBlur = 0;
  TFloatRect CachedSourceRect{0, 0, 0, 0};
  double CachedColorFraction = 0;
  int32_t CachedColorFrom = -1;
  bool CachedColorActive = false;
  TFloatPoint NeededSize{0, 0}, NeededFraction{0, 0};
  TFloatFrame3D Frame;
  bool Pressed = false;
  bool FrameValid = false;
  bool Hidden = false;
  bool NestedOpacity = false, NestedColorisation = false;
  std::vector<TRefPtr<TColorGradeWrapper>> ColorGrades;
  TBorderParams BorderRequested, BorderEffective;
  TFColorA BorderDisplayColor = 0xFFFFFFFFu;
  TFloatPoint FramedSize{0, 0};
  TFloatRect SourceRect{0, 0, 0, 0};
  double EffScaleX = 0, EffScaleY = 0;
  bool ChildInvis = false;
  uint8_t FitMode = fmPlaceInto, PosMode = pmPercent, CenterMode = pmPercent;
  bool Splitter = false;  // a splitter box: never drawn

  // The draw item's operations.
  bool IsChanged() override;
  float GetBlur() override;
  float GetOpacity() override;
  bool HasNestedOpacity() override;
  bool HasColorGrading() override;
  bool UsesTargetScale() override;
  int32_t GetBlurMode() override { return BlurMode; }
  double GetBlurParam() override { return Value(afBlurBokeh) / 100.0; }
  double GetBlurAngle() override;
  void GetColorGrading(TColorGradeParams& params, T3DDrawer* drawer) override;
  void Draw(T3DDrawer* drawer) override;
  void PrepareDraw(T3DDrawer* drawer, double a, double b) override;

  // The object's own operations.
  void UpdateTransform(bool withChildren) override;
  double GetOriginTime(uint8_t origin) override;
  virtual float GetSelfOpacity();
  virtual TFloatPoint GetParentSize();
  virtual TFloatFrame3D GetParentFrame();
  virtual bool HitTest(const TFloatPoint& point, float& u, float& v);
  virtual void DrawSelf(T3DDrawer*) {}
  // A lookup cube (N x N^2, 24-bit) converting the object's picture into the
  // display's colours; nil for most kinds.
  virtual TSysBitmap* GetColorCorrection() { return nullptr; }
  virtual void BuildChildren();
  // reused: the object existed before this load.
  virtual void LoadProps(TKivObjectProps* props, bool reused);
  virtual void Load(TKivObjectProps* props, bool reused);
  virtual void SetTime(double t, bool flag, bool withChildren);
  virtual void InitDefaults() {}
  virtual TSize GetImageSize() { return TSize{0, 0}; }
  virtual void SetPressed(bool value) { Pressed = value; }
  virtual TKivSlideHost* GetHost();
  virtual bool QueryHost();
  virtual void InvalidateSizes();
  virtual TFloatPoint GetSize() { return Size; }
  virtual void PreloadTextures(T3DDrawer* drawer);
  virtual bool IsReadyAt(double t);
  virtual TKivObject* FindObjectAt(float x, float y, TFloatPoint& local, const TKivObjectFilter& filter);
  virtual TKivObject* HitTestEx(float x, float y, TFloatPoint& local, bool deep);
  virtual void Update(double t, bool flag, bool withChildren);
  virtual void CommitState(bool withChildren);
  // Asks a text object to make its picture again (measuring found a new size).
  virtual void InvalidatePicture() {}
  // A text's three colours (normal, hover, click) at once; a button gives
  // its caption the theme's text colour.
  virtual void SetTextColors(TFColorA) {}

  TKivSlideBase* GetRootSlide();

  // The tree.
  void AddChild(TKivObject* object);
  void RemoveChild(TKivObject* object);
  int32_t GetChildCount() const { return static_cast<int32_t>(Children.size()); }
  TKivObject* GetChild(int32_t index) const;
  int32_t IndexInOwner() const;

  void SetShadowEnable(bool value);
  void SetShadowDistance(float value);
  void SetShadowAngle(double value);
  void SetSize(float width, float height) { Size = TFloatPoint{width, height}; }
  void SetTreeNode(bool value) { TreeNode = value; }
  String GetGUIDText() const;
  // The parsed Action text.
  TKivActionInfo GetActionInfo() const;
  // Adds every key time of the subtree not yet in the list.
  void CollectKeyTimes(std::vector<double>& times) const;

  // Placement helpers.
  // Corners top-left, top-right, bottom-right, bottom-left in slide space,
  // each moved outward by e along the normalised axes.
  void GetCorners(T3DPoint corners[4], float e);
  void ProjectCorners(TFloatPoint points[4], float e);
  bool IsVisibleSide();
  void ResetMeasure();
  void Measure();
  void FinishMeasure(bool check, bool force);

  // The colour filter activity of the colour group at its current keys.
  bool ColorFilterActive() const;
  // True when the colour state differs from the committed one.
  bool ColorStateChanged() const;
  // The fitting factor against the owner's size (0 when any side is 0).
  static double FitFactor(uint8_t fitMode, const TFloatPoint& parent, const TFloatPoint& size);

  // The image-task queue this object queued on (cancelled when it dies).
  TRefPtr<TImageTaskQueue> TaskQueue;

 protected:
  void AfterConstruction();
  void Cleanup() override;
  // What the shadow picture is drawn with: the object's frame, the anchor
  // and axes given, the shadow keys' distance, angle and colour, the
  // object's opacity times the shadow's.
  TShadowDrawArgs ShadowDrawArgs(const TFloatPoint& point, const T3DPoint& u, const T3DPoint& v, float opacity,
                                 float radius) const {
    TShadowDrawArgs a;
    a.Frame = Frame;
    a.Point = point;
    a.U = u, a.V = v;
    a.Distance = ShadowDistance;
    a.Angle = ShadowAngle;
    a.Opacity = opacity * ShadowOpacity / 100;
    a.Color = ShadowDisplayColor;
    a.Radius = radius;
    return a;
  }
  // Whether ShadowEnable is on without the key (texts).
  virtual bool ShadowDefault() { return false; }
  // Placement hooks: before fitting (images that follow the slide's size),
  // the fitting factor, and the texture level after the frame is made.
  virtual void PrepareFit() {}
  virtual double ComputeFitFactor(const TFloatPoint& parent);
  virtual void ChooseTextureLevel() {}
  // Whether the visible source rectangle counts for Moved.
  virtual bool ComparesSourceRect() { return true; }
  void UpdatePictureFraming();
  // The transform without the children.
  void ComputeTransform();
  void CancelTasks();
};

// The top of an object tree: what a slide answers to its objects. The slide
// of the show engine derives from it; tests use a small double.
class TKivSlideBase : public TKivObject {
 public:
  TKivSlideBase(TKivSlideHost* host, TKivObjectProps* props);

  TRefPtr<TKivSlideHost> Host;
  bool TargetScaleFlag = false;
  bool SizesMeasured = false;

  TKivSlideHost* GetHost() override { return Host.get(); }
  // 100 for a slide; a dialog answers its own opacity.
  virtual float GetSlideOpacity() { return 100; }
  // The show time (ms) at which the slide starts.
  virtual double GetSlideStart() = 0;
  // The point the viewer looks from, in slide coordinates.
  virtual T3DPoint GetViewPoint() = 0;
  virtual TFloatPoint GetBaseSize() { return Size; }
  virtual TFloatFrame3D GetBaseFrame();
  // The slide's place in the show (from 0) and its main images, for the
  // text macros; number below 1 is the slide's own main image.
  virtual int32_t GetSlideIndex() { return 0; }
  virtual bool FindMainImage(int32_t, TMacroMainImage&) { return false; }
  // True while the slide measures its objects' sizes.
  bool Measuring = false;
  // Has the slide measure its objects (texts ask before their pictures).
  virtual void MeasureSizes() {}
  // Called when a background task finished something that must be shown,
  // on the worker's thread: it must be safe to call from any thread.
  std::function<void()> FrameNeededHandler;

  TFloatPoint GetParentSize() override { return GetBaseSize(); }
  TFloatFrame3D GetParentFrame() override { return GetBaseFrame(); }

 protected:
  void Cleanup() override;
};

// The process-wide object factory: makes an object of a kind with its owner
// and record, or nil for a kind it does not know. Each unit that adds kinds
// saves the previous factory and installs one that passes unknown kinds on.
using TKivObjectFactoryFunc = TRefPtr<TKivObject> (*)(TKivObjectType kind, TKivObject* owner,
                                                      TKivObjectProps* props);
TKivObjectFactoryFunc GetSlideObjectFactory();
// Installs a factory and answers the one installed before.
TKivObjectFactoryFunc InstallSlideObjectFactory(TKivObjectFactoryFunc factory);
// Through the installed factory; nil without one or for an unknown kind.
TRefPtr<TKivObject> MakeSlideObject(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props);
