/*
 * Gives the extractor's frames pictures on the graphics device and draws them through shaders. The
 * factory makes the shaders once and puts itself into each frame it creates, which is how
 * DrawVideoFrame gets from a frame to its kernel. A draw picks kernel, layers and constants from
 * the picture's layout and the draw parameters, binds them, draws one quad and unbinds them again.
 * The colour helpers at the end convert key colours between RGB and video YUV.
 */
#include "render3d/video/tqVideoFrameUtils.h"

#include <algorithm>
#include <cmath>

#include "render3d/engine/DX11Wrapper.h"
#include "render3d/video/VideoFrameKernels.h"

// ---- frames ----

TVideoFrame3D::TVideoFrame3D(TVideoSource* source, T3DScreen* screen) : TVideoFrame(source), Screen(screen) {
  YUV = MakeRef<T3DYUV>(screen, Params.Width, Params.Height, Params.IsRGB, false);
}

bool TVideoFrame3D::ReadImage(TVideoSource* source) { return source && YUV && source->GetYUVImage(YUV.get()); }

void TVideoFrame3D::Cleanup() {
  YUV.reset();
  TVideoFrame::Cleanup();
}

// ---- the factory ----

TVideoFrameFactory3D::TVideoFrameFactory3D(T3DScreen* screen, bool fullSet) : Screen(screen) {
  RegisterVideoFrameKernels();
  // The register counts given here have to agree with the number DrawVideoFrame uploads for the
  // same kernel.
  auto make = [&](const char* name, int32_t registers) {
    return MakeRef<TShader>(screen, VideoFrameShaderCode(name), 0, registers);
  };
  // Float4 registers per kernel: plain 2, blend 2, field 3, key 3, lookup 1,
  // curve 1 (see VideoFrameKernels.h).
  PlainShader = make(VideoPlainKernelName, 2);
  // With the plain kernel alone, DrawVideoFrame falls back to it for plane pictures and draws RGBA
  // pictures without grading.
  if (!fullSet) return;
  BlendShader = make(VideoBlendKernelName, 2);
  FieldShader = make(VideoFieldKernelName, 3);
  KeyShader = make(VideoKeyKernelName, 3);
  LookupShader = make(VideoLookupKernelName, 1);
  CurveShader = make(VideoCurveKernelName, 1);
}

TRefPtr<TVideoFrame> TVideoFrameFactory3D::CreateFrame(TVideoSource* source) {
  TRefPtr<TVideoFrame3D> f = MakeRef<TVideoFrame3D>(source, Screen);
  // DrawVideoFrame finds the shaders through this pointer and also uses it to check that two
  // frames to be blended belong together.
  f->Factory = this;
  return f;
}

void TVideoFrameFactory3D::Cleanup() {
  // The extractors go first: their frames' pictures live on the screen too.
  CollectExtractors(true);
  for (TRefPtr<TShader>* s : {&PlainShader, &FieldShader, &KeyShader, &BlendShader, &LookupShader, &CurveShader})
    s->reset();
  // The base cleanup collects the extractors once more and finds the list already empty.
  TVideoFrameFactory::Cleanup();
}

// ---- drawing ----

uint8_t VideoOpacityAlpha(float opacity) {
  // Opacity is a percentage: 40 gives 102 and 100 gives 255. Only the low byte is kept below, so
  // values outside 0 to 100 wrap and are not limited: 120 gives 306, which becomes 50.
  const double a = std::nearbyint(static_cast<double>(opacity) * 2.55);
  if (!std::isfinite(a)) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(a) & 0xFF);
}

namespace {

// (Rv, Gv, Gu, Bu) of video-range chroma: each matrix's weights times
// 255 / 224.
constexpr float BT709[4] = {1.792741f, 0.532909f, 0.213248f, 2.112402f};
constexpr float BT2020[4] = {1.678674f, 0.650424f, 0.187326f, 2.141772f};
constexpr float BT601[4] = {1.596027f, 0.812968f, 0.391762f, 2.017232f};

// The grading textures as they are declared in the draw manager's record.
T3DTexture* DeviceOf(TCustomTexture* t) { return t ? t->GetDeviceTexture() : nullptr; }
[[maybe_unused]] T3DTexture* DeviceOf(TCustomColoringTexture* t) { return t ? t->GetColoringTexture() : nullptr; }

// Entries per side of a cube lookup on the device (0 when it is none).
int32_t CubeSizeOf(T3DTexture* t) {
  auto* d = dynamic_cast<TDX11Texture*>(t);
  return d && d->Kind == tkVolume ? d->Depth : 0;
}

// The kernel's grading mode: N for cubes, -1 for ramps, 0 for none (also
// when a lookup is missing, so that an ungraded layer is drawn as it is).
float GradeMode(const TColorGradeParams& g, T3DTexture* a, T3DTexture* b) {
  if (g.Kind == 0 || !a || !b) return 0;
  if (g.Kind == 1) {
    // Both cubes must have the same size, as the kernel gets a single number for the two. Two
    // cubes of 33 give mode 33, while 33 and 17 give 0 and the layer is drawn ungraded.
    const int32_t n = CubeSizeOf(a);
    return n > 1 && n == CubeSizeOf(b) ? static_cast<float>(n) : 0;
  }
  return -1;
}

}  // namespace

// The result selects the matrix in DrawVideoFrame: 1 is BT2020, 2 is BT601 and 0 is BT709. The
// BT2020 flag wins over whatever YUVMatrix says.
uint8_t VideoColorStandard(const TVideoParams& params) {
  if (params.IsBT2020 || params.YUVMatrix == 2) return 1;
  return params.YUVMatrix == 0 ? 2 : 0;
}

void DrawVideoFrame(TVideoFrame3D* frame, TVideoFrame3D* second, const T3DPoint& origin, TFloatPoint anchor,
                    const T3DPoint& axisX, const T3DPoint& axisY, const TVideoDrawParams& p) {
  if (!frame || !frame->YUV || !frame->Screen || !frame->Screen->IsReady()) return;
  T3DScreen* screen = frame->Screen;
  T3DYUV* yuv = frame->YUV.get();
  TVideoFrameFactory3D* factory = frame->Factory;
  // One kernel samples the planes of both frames, so they must share factory and layout. A second
  // frame that does not fit is dropped and the first is drawn alone.
  if (second && (!second->YUV || second->Factory != factory || second->YUV->IsRGBA != yuv->IsRGBA ||
                 second->YUV->GreyOnly != yuv->GreyOnly))
    second = nullptr;
  // Opacity goes into the top byte over white, so the picture's own colours are kept: 40 percent
  // gives 0x66FFFFFF.
  const uint32_t colour = (static_cast<uint32_t>(VideoOpacityAlpha(p.Opacity)) << 24) | 0xFFFFFFu;
  const TFloatRect& yRect = p.SourceRect;
  // Written as negated comparisons so that a rectangle with NaN edges is turned away along with an
  // empty one.
  if (!(yRect.Right > yRect.Left) || !(yRect.Bottom > yRect.Top)) return;
  // The chroma planes have half the luma size in both directions: a luma area of 1920 by 1080
  // reads 960 by 540 from U and V.
  const TFloatRect cRect{yRect.Left / 2, yRect.Top / 2, yRect.Right / 2, yRect.Bottom / 2};

  TCustomTexture* layers[6] = {};
  TFloatRect rects[6];
  int32_t count = 0;
  TShader* shader = nullptr;
  int32_t lookupSlot = -1;
  float data[4] = {0, 0, 0, 0}, data1[4] = {0, 0, 0, 0}, data2[4] = {0, 0, 0, 0};
  int32_t registers = 0;
  T3DTexture* g1 = DeviceOf(p.Grading.Texture1);
  T3DTexture* g2 = DeviceOf(p.Grading.Texture2);
  const float mode = GradeMode(p.Grading, g1, g2);

  // These pictures are a single layer, so a second frame, the key and the field mode have no
  // effect on them. Only RGBA can be graded; grey is drawn without a kernel.
  if (yuv->IsRGBA || yuv->GreyOnly) {
    layers[0] = yuv->IsRGBA ? static_cast<TCustomTexture*>(yuv->RGBATexture.get()) : yuv->GreyTexture.get();
    rects[0] = yRect;
    count = 1;
    if (yuv->IsRGBA && mode != 0 && factory) {
      shader = mode > 0 ? factory->LookupShader.get() : factory->CurveShader.get();
      lookupSlot = VideoRGBALookupSlot;
      data[0] = p.Grading.Amount;
      data[1] = mode;
      registers = 1;
    }
  } else {
    const float* k = p.ColorStandard == 1 ? BT2020 : p.ColorStandard == 2 ? BT601 : BT709;
    std::copy(k, k + 4, data);
    data1[0] = p.Grading.Amount;
    // The second register is shared by the plane kernels: grading amount, blend factor, key
    // tolerance and grading mode, in that order. Slots a kernel has no value for stay 0.
    data1[3] = mode;
    layers[0] = yuv->YTexture.get(), layers[1] = yuv->UTexture.get(), layers[2] = yuv->VTexture.get();
    rects[0] = yRect, rects[1] = cRect, rects[2] = cRect;
    count = 3;
    if (!factory) return;
    // The order of these tests sets the precedence: a second frame rules out keying and field
    // mode, and keying rules out field mode.
    if (second) {
      shader = factory->BlendShader.get();
      lookupSlot = VideoBlendLookupSlot;
      // NaN is replaced first because std::clamp would pass it through.
      data1[1] = static_cast<float>(std::clamp(std::isnan(p.BlendFactor) ? 0.0 : p.BlendFactor, 0.0, 1.0));
      layers[3] = second->YUV->YTexture.get(), layers[4] = second->YUV->UTexture.get();
      layers[5] = second->YUV->VTexture.get();
      rects[3] = yRect, rects[4] = cRect, rects[5] = cRect;
      count = 6;
      registers = 2;
    } else if (p.KeyEnabled) {
      shader = factory->KeyShader.get();
      lookupSlot = VideoPlaneLookupSlot;
      data1[2] = p.KeyTolerance;
      const T3DPoint key = RGBToVideoYUV(p.KeyColor);
      const TYUVLockTexture* y = yuv->YTexture.get();
      data2[0] = key.X, data2[1] = key.Y, data2[2] = key.Z;
      // Width to height of the allocated luma texture, which can differ from the picture's own
      // size; 1 stands in when there is no height.
      data2[3] = y->AllocHeight > 0 ? static_cast<float>(y->AllocWidth) / static_cast<float>(y->AllocHeight) : 1;
      registers = 3;
    } else if (p.FieldMode == 1 || p.FieldMode == 2) {
      shader = factory->FieldShader.get();
      lookupSlot = VideoPlaneLookupSlot;
      const float h = static_cast<float>(yuv->YTexture->AllocHeight);
      // Height and line step of the luma texture, then a pair that tells the modes apart. For a
      // height of 1000, mode 2 gives 1000, 0.001, 1, -1 and mode 1 gives 1000, 0.001, 0, 0.
      data2[0] = h, data2[1] = h > 0 ? 1 / h : 0;
      data2[2] = p.FieldMode == 2 ? 1.0f : 0.0f, data2[3] = p.FieldMode == 2 ? -1.0f : 0.0f;
      registers = 3;
    } else {
      shader = factory->PlainShader.get();
      lookupSlot = VideoPlaneLookupSlot;
      registers = 2;
    }
    // Made without the full set: the plain kernel draws what it can.
    if (!shader) {
      shader = factory->PlainShader.get();
      lookupSlot = VideoPlaneLookupSlot;
      registers = 2;
      // Takes the second frame's three planes back out, since the plain kernel draws one frame.
      count = 3;
    }
  }

  T3DRenderer* renderer = screen->Renderer.get();
  TDrawOperator* op = shader ? shader->GetDeviceShader() : nullptr;
  if (shader && !op) return;  // a plane picture cannot be drawn without its kernel
  if (op) {
    renderer->SetDrawOperator(op);
    // Every branch that chooses a shader also sets lookupSlot, so it is never still -1 here.
    if (mode != 0) {
      renderer->SetTexture(lookupSlot, g1);
      renderer->SetTexture(lookupSlot + 1, g2);
    }
    // In register order: the last one uploads the buffer.
    const float* regs[3] = {data, data1, data2};
    for (int32_t r = 0; r < registers; ++r) renderer->SetConstant(r, regs[r], 3);
  }
  if (p.Antialiased) {
    TFloatFrame3D f;
    InitFloatFrame3D(f, origin, axisX, axisY, Cross3D(axisX, axisY));
    const TRect& vp = screen->Viewport;
    // The viewpoint sits over the middle of the viewport, one viewport height in front of it. For
    // 1920 by 1080 at the origin that is 960, 540, -1080.
    const T3DPoint eye{static_cast<float>(vp.Left + vp.Right) / 2, static_cast<float>(vp.Top + vp.Bottom) / 2,
                       -static_cast<float>(vp.Height())};
    TAntialiasGrid grid;
    uint32_t edges = aeLeft | aeTop | aeRight | aeBottom;
    screen->ComputeAntialiasedQuad(grid, f, anchor, eye, yRect, edges);
    screen->DrawAntialiasedQuad(layers, count, grid, colour, colour, colour, colour, edges);
  } else {
    screen->DrawTexturedQuad(layers, count, origin, anchor, axisX, axisY, rects, colour, colour, colour, colour);
  }
  if (op) {
    // Renderer state outlasts this call. Left bound, the kernel and its lookups would also apply
    // to whatever is drawn next.
    renderer->SetDrawOperator(nullptr);
    if (mode != 0) {
      renderer->SetTexture(lookupSlot, nullptr);
      renderer->SetTexture(lookupSlot + 1, nullptr);
    }
  }
}

// ---- key colours ----

namespace {
uint8_t ClampByte(double v) {
  const double r = std::nearbyint(v);
  // The negated test sends NaN to 0 together with negative values.
  if (!(r > 0)) return 0;
  return r >= 255 ? 255 : static_cast<uint8_t>(r);
}
}  // namespace

T3DPoint VideoYUVToRGB(const T3DPoint& c) {
  // Luma 0.0625, which is 16 / 256, counts as black and the 219 steps above it are stretched to
  // the full range. Chroma is centred on 0.5.
  const double y = (c.X - 0.0625) * 255.0 / 219.0, u = c.Y - 0.5, v = c.Z - 0.5;
  return T3DPoint{ClampByte(255 * (y + 1.596 * v)) / 256.0f, ClampByte(255 * (y - 0.813 * v - 0.391 * u)) / 256.0f,
                  ClampByte(255 * (y + 2.018 * u)) / 256.0f};
}

T3DPoint RGBToVideoYUV(const float rgb[3]) {
  double b[3];
  for (int i = 0; i < 3; ++i) {
    const double r = std::nearbyint(255.0 * static_cast<double>(rgb[i]));
    // Channels wrap to a byte like the opacity does: 1.0 gives 255, while 1.01 gives 258 and so 2.
    // The clamp keeps the conversion to an integer within range for huge inputs.
    b[i] = std::isfinite(r) ? static_cast<double>(static_cast<int64_t>(std::clamp(r, -1e9, 1e9)) & 0xFF) : 0;
  }
  const double y = 0.299 * b[0] + 0.587 * b[1] + 0.114 * b[2];
  // dRG = 0.391 u + 2.409 v and dBG = 2.409 u + 0.813 v.
  const double drg = b[0] - b[1], dbg = b[2] - b[1];
  const double det = 0.391 * 0.813 - 2.409 * 2.409;
  const double u = (drg * 0.813 - 2.409 * dbg) / det;
  const double v = (0.391 * dbg - 2.409 * drg) / det;
  return T3DPoint{static_cast<float>(y / 256), static_cast<float>((128 + u) / 256),
                  static_cast<float>((128 + v) / 256)};
}
