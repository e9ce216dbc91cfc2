// Batches of triangles, the screen's quad drawing and antialiased quads.
#include <algorithm>
#include <cmath>

#include "render3d/engine/DX11Wrapper.h"
#include "render3d/screen/Dev3DApp2.h"

// Vertex buffers ------------------------------------------------------------------------------

TVertexBuffer::TVertexBuffer(T3DScreen* screen) : T3DObject(screen) {}

// Capacity and Requested survive the release, so the next BeginBatch finds no list and allocates
// one of the same capacity again. Triangles still in the batch are dropped undrawn.
void TVertexBuffer::ReleaseDeviceObjects() {
  DeviceList.reset();
  Textures.clear();
  Vertices.clear();
  TextureCount = 0;
  Count = 0;
}

void TVertexBuffer::Cleanup() { T3DObject::Cleanup(); }

// Draws what is pending first, since the list may be replaced. The list only grows: with Capacity
// 1024, a request for 100 keeps the list and sets Requested to 100, which makes batches of fewer
// than two textures draw after 100 triangles.
void TVertexBuffer::Allocate(int32_t triangles, int32_t) {
  Flush();
  if (!DeviceList || Capacity < triangles) {
    DeviceList.reset();
    Capacity = Requested = std::max(1, triangles);
    // On a screen that is not ready Capacity is set but the list stays nil. PutTriangle then
    // ignores triangles until a later BeginBatch manages to create the list.
    if (Screen && Screen->IsReady()) DeviceList = Screen->Renderer->CreateVertexList();
  } else {
    Requested = std::max(1, triangles);
  }
}

void TVertexBuffer::BeginBatch(TCustomTexture* const* textures, int32_t layers) {
  layers = std::clamp(layers, 0, 8);
  // Copied before the flush below, which clears Textures, so the caller's array may be this
  // buffer's own. A null array gives an empty batch whatever the layer count, because TextureCount
  // is taken from the copy.
  std::vector<TCustomTexture*> copy(textures, textures ? textures + layers : textures);
  // Either branch draws the previous batch while its textures are still set; Allocate does its own
  // flush.
  if (!DeviceList)
    Allocate(Capacity > 0 ? Capacity : 1024, layers);
  else
    Flush();
  Textures = std::move(copy);
  TextureCount = static_cast<int32_t>(Textures.size());
  Vertices.resize(3 * static_cast<size_t>(Capacity));
}

void TVertexBuffer::AddTriangle(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2,
                                const T3DTexCoord (*uv)[8], uint32_t c0, uint32_t c1, uint32_t c2, int32_t layers) {
  if (!Screen || !Screen->IsReady()) return;
  layers = std::clamp(layers, 0, std::min<int32_t>(8, TextureCount));
  const T3DPoint* p[3] = {&p0, &p1, &p2};
  T3DTexCoord coords[8][3];
  // PutTriangle needs coordinates for layer 0 in each case, so an untextured triangle takes its X
  // and Y positions. Setting layers to 0 skips both loops below.
  if (layers == 0 || !uv) {
    for (int k = 0; k < 3; ++k) coords[0][k] = T3DTexCoord{p[k]->X, p[k]->Y};
    layers = 0;
  }
  for (int32_t l = 0; l < layers; ++l) {
    const TCustomTexture* t = Textures[static_cast<size_t>(l)];
    for (int k = 0; k < 3; ++k) {
      T3DVertex v;
      // Converted in a scratch vertex at its layer 0; the real layer l is only applied when the
      // coordinates are stored below.
      if (t) t->TexelToUV(v, uv[k][l].U, uv[k][l].V, 0);
      coords[l][k] = v.Tex[0];
    }
  }
  // This call must come first: it may flush a full batch, and it advances Count, while
  // PutTexCoords writes to the triangle added last.
  PutTriangle(p0, p1, p2, coords[0], c0, c1, c2);
  for (int32_t l = 1; l < layers; ++l) PutTexCoords(l, coords[l]);
}

void TVertexBuffer::PutTriangle(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DTexCoord uv[3],
                                uint32_t c0, uint32_t c1, uint32_t c2) {
  if (!DeviceList) return;
  // A full batch is drawn and started again with the same layers; so is one
  // at Capacity whatever its layers (the vertices must fit).
  if ((TextureCount < 2 && Count >= Requested) || Count >= Capacity) {
    // Copied because Flush empties Textures. With Requested at 100 and one texture, the 101st
    // triangle draws the first 100 and becomes the first of the new batch.
    const std::vector<TCustomTexture*> layers = Textures;
    const bool colour = ColourMode;
    Flush();
    BeginBatch(layers.data(), static_cast<int32_t>(layers.size()));
    ColourMode = colour;
  }
  // BeginBatch normally sizes the array already; this covers a triangle added after Allocate
  // raised Capacity without a new batch.
  if (Vertices.size() < 3 * static_cast<size_t>(Count + 1)) Vertices.resize(3 * static_cast<size_t>(Count + 1));
  const T3DPoint* p[3] = {&p0, &p1, &p2};
  const uint32_t c[3] = {c0, c1, c2};
  for (int k = 0; k < 3; ++k) {
    T3DVertex& v = Vertices[3 * static_cast<size_t>(Count) + static_cast<size_t>(k)];
    // The array is reused between batches, so the vertex is reset to drop the coordinates an
    // earlier batch left in its other layers.
    v = T3DVertex{};
    v.X = p[k]->X;
    v.Y = p[k]->Y;
    v.Z = p[k]->Z;
    v.Tex[0] = uv[k];
    v.Color = c[k];
  }
  ++Count;
}

// Completes the triangle PutTriangle has just added. When that one was refused for lack of a list,
// Count is 0 and this does nothing.
void TVertexBuffer::PutTexCoords(int32_t layer, const T3DTexCoord uv[3]) {
  if (Count < 1 || layer < 0 || layer >= 8) return;
  for (int k = 0; k < 3; ++k) Vertices[3 * static_cast<size_t>(Count - 1) + static_cast<size_t>(k)].Tex[layer] = uv[k];
}

// The batch is emptied whether or not it could be drawn, so triangles collected while the screen
// is not ready are lost rather than kept for later. ColourMode stays as it was.
void TVertexBuffer::Flush() {
  if (DeviceList && Screen && Screen->IsReady() && Count > 0) {
    const int32_t n = 3 * Count;
    DeviceList->SetVertices(0, Vertices.data(), n - 1, 0, n);
    DeviceList->SetTriangleCount(0, Count, 3);
    std::vector<T3DTexture*> device;
    bool premultiplied = false, firstPremultiplied = false;
    for (int32_t i = 0; i < TextureCount; ++i) {
      TCustomTexture* t = Textures[static_cast<size_t>(i)];
      T3DTexture* d = t ? t->GetDeviceTexture() : nullptr;
      if (d) {
        // Sampling state is handed over at each flush, so a change to PointSampling, Mipmapped or
        // MipBias shows from the next draw on.
        d->SetAddressMode(amClamp, amClamp);
        d->SetFiltered(!t->PointSampling);
        d->SetAnisotropic(t->Mipmapped);
        d->SetLodBias(static_cast<float>(t->MipBias));
        premultiplied = premultiplied || d->Premultiplied;
        if (i == 0) firstPremultiplied = d->Premultiplied;
      }
      // A nil texture is pushed too, which keeps the array index equal to the layer number.
      device.push_back(d);
    }
    // A premultiplied texture in one layer is enough for kind 7, but the variant follows layer 0
    // alone: with only the second of two layers premultiplied, the result is kind 7 in its plain
    // variant. An untextured batch is kind 6 even in ColourMode.
    const int32_t kind = TextureCount == 0 ? 6 : (premultiplied || ColourMode) ? 7 : TextureCount == 1 ? 5 : 1;
    TShader* shader = Screen->GetBuiltinShader(kind, firstPremultiplied);
    if (TDrawOperator* op = shader ? shader->GetDeviceShader() : nullptr) {
      Screen->Renderer->Draw(device.data(), TextureCount - 1, TextureCount, DeviceList.get(), op);
      ++DrawCount;
      LastTriangles = Count;
    }
  }
  Textures.clear();
  TextureCount = 0;
  Count = 0;
}

// Built-in shaders -------------------------------------------------------------------------------

TShader* T3DScreen::GetBuiltinShader(int32_t kind, bool premultiplied) {
  // Cache slot and built-in kernel of each kind and variant.
  int32_t slot, code;
  switch (kind) {
    case 7:
      slot = premultiplied ? 1 : 0, code = premultiplied ? 3 : 6;
      break;
    case 5:
      slot = premultiplied ? 3 : 2, code = premultiplied ? 4 : 7;
      break;
    case 1:
      slot = premultiplied ? 5 : 4, code = premultiplied ? 5 : 8;
      break;
    case 6:
      // One slot serves both values of the flag, so it is forced to false; otherwise the blend
      // mode of the cached shader would depend on which call came first.
      slot = 6, code = 9, premultiplied = false;
      break;
    default:
      return nullptr;
  }
  TRefPtr<TShader>& s = Shaders[slot];
  // Made on first use and kept in Shaders, which holds the reference; the caller gets a borrowed
  // pointer.
  if (!s) s = MakeRef<TShader>(this, DX11BuiltinShaderCode(code), static_cast<uint8_t>(premultiplied ? 1 : 0), 1);
  return s.get();
}

// Quads ---------------------------------------------------------------------------------------------

namespace {

T3DPoint Add(const T3DPoint& a, const T3DPoint& b) { return T3DPoint{a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint Sub(const T3DPoint& a, const T3DPoint& b) { return T3DPoint{a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
T3DPoint Mul(const T3DPoint& a, double k) {
  return T3DPoint{static_cast<float>(a.X * k), static_cast<float>(a.Y * k), static_cast<float>(a.Z * k)};
}
// The order of the arguments sets the sign, on which the facing test relies: X cross Y gives +Z.
T3DPoint Cross(const T3DPoint& a, const T3DPoint& b) {
  return T3DPoint{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

}  // namespace

// The axes are the steps in space for one texel, and rects[0] also sets the quad's shape. With
// anchor (50, 25), a 100 x 50 rectangle reaches from -50 to 50 along axisX and from -25 to 25
// along axisY. The colours go to left bottom, left top, right bottom and right top, in that order.
// rects must hold one entry per layer.
void T3DScreen::DrawTexturedQuad(TCustomTexture* const* textures, int32_t layers, const T3DPoint& origin,
                                 const TFloatPoint& anchor, const T3DPoint& axisX, const T3DPoint& axisY,
                                 const TFloatRect* rects, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
  if (!IsReady() || !rects || layers < 1) return;
  layers = std::min(layers, 8);
  const TFloatRect& r = rects[0];
  auto Q = [&](float x, float y) {
    return Add(origin, Add(Mul(axisX, x - anchor.X), Mul(axisY, y - anchor.Y)));
  };
  const T3DPoint p0 = Q(r.Left, r.Bottom), p1 = Q(r.Left, r.Top), p2 = Q(r.Right, r.Bottom), p3 = Q(r.Right, r.Top);
  T3DTexCoord a[3][8], b[3][8];
  for (int32_t l = 0; l < layers; ++l) {
    const TFloatRect& q = rects[l];
    const T3DTexCoord lb{q.Left, q.Bottom}, lt{q.Left, q.Top}, rb{q.Right, q.Bottom}, rt{q.Right, q.Top};
    // The triangles share the diagonal from left top to right bottom, and their corners run in the
    // same direction.
    a[0][l] = lb, a[1][l] = lt, a[2][l] = rb;
    b[0][l] = rb, b[1][l] = lt, b[2][l] = rt;
  }
  QuadBuffer->BeginBatch(textures, layers);
  // Set after BeginBatch, which may still draw an older batch with the old mode, and cleared only
  // after Flush, which reads it to choose the shader.
  QuadBuffer->ColourMode = true;
  QuadBuffer->AddTriangle(p0, p1, p2, a, c0, c1, c2, layers);
  QuadBuffer->AddTriangle(p2, p1, p3, b, c2, c1, c3, layers);
  QuadBuffer->Flush();
  QuadBuffer->ColourMode = false;
}

void T3DScreen::DrawTexture(TCustomTexture* texture, const T3DPoint& origin, const TFloatPoint& anchor,
                            const T3DPoint& axisX, const T3DPoint& axisY, const TFloatRect& rect) {
  if (!texture || texture->Opacity == 0) return;
  // Opacity becomes the alpha of a white vertex colour: 128 gives 0x80FFFFFF.
  const uint32_t c = (static_cast<uint32_t>(texture->Opacity) << 24) | 0xFFFFFFu;
  TCustomTexture* layers[1] = {texture};
  DrawTexturedQuad(layers, 1, origin, anchor, axisX, axisY, &rect, c, c, c, c);
}

// The corners go in a Z order, not around the edge: p1 and p2 are the ends of the shared diagonal,
// p0 and p3 lie on either side of it.
void T3DScreen::FillQuad(const T3DPoint& p0, const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, uint32_t c0,
                         uint32_t c1, uint32_t c2, uint32_t c3) {
  if (!IsReady()) return;
  QuadBuffer->BeginBatch(nullptr, 0);
  QuadBuffer->AddTriangle(p0, p1, p2, nullptr, c0, c1, c2, 0);
  QuadBuffer->AddTriangle(p1, p3, p2, nullptr, c1, c3, c2, 0);
  QuadBuffer->Flush();
}

// Projection --------------------------------------------------------------------------------------------

TFloatPoint ProjectToScreenPlane(const T3DPoint& p, const T3DPoint& e, double t) {
  // Points with Z = 0 project onto themselves. With the eye at (0, 0, -100) and p.Z * t = 100, d
  // is 200 and an X of 10 becomes 5. A point level with the eye would divide by zero, so k is
  // capped there.
  const double d = p.Z * t - e.Z;
  const double k = std::fabs(d) < 0.000001 ? 1000000.0 : 1 / d;
  return TFloatPoint{static_cast<float>(e.X + (e.X - p.X) * e.Z * k), static_cast<float>(e.Y + (e.Y - p.Y) * e.Z * k)};
}

T3DPoint UnprojectToFramePlane(const TFloatPoint& s, const TFloatFrame3D& f, const T3DPoint& e, double t) {
  const T3DPoint n = Cross(f.AxisU, f.AxisV);
  const double nx = n.X * t, ny = n.Y * t;
  const double ez = e.Z != 0 ? e.Z : 0.000001;
  double q = n.Z + nx * (s.X - e.X) / (-ez) + ny * (s.Y - e.Y) / (-ez);
  if (std::fabs(q) < 0.000001) q = 0.000001;
  // Intersects the ray from the eye through s with the frame's plane. This z already contains the
  // factor t, as e.Z does, so the two can be subtracted below; the Z returned is this scaled
  // depth.
  const double z = (f.Origin.Z * n.Z * t + (f.Origin.X - s.X) * nx + (f.Origin.Y - s.Y) * ny) / q;
  const double x = (s.X - e.X) * (z - e.Z) / (-ez) + e.X;
  const double y = (s.Y - e.Y) * (z - e.Z) / (-ez) + e.Y;
  return T3DPoint{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

bool IsBackFacing(const TFloatFrame3D& frame, const T3DPoint& e) {
  TFloatFrame3D f = frame;
  // An InvDet of 0 is taken as a frame not yet initialised; the work is done on a copy, so the
  // caller's frame stays unchanged.
  if (f.InvDet == 0) InitFloatFrame3D(f, frame.Origin, frame.AxisU, frame.AxisV, Cross(frame.AxisU, frame.AxisV));
  // The eye's Z is in scaled depth, as in the projection, so it is divided by the factor to match
  // the frame's coordinates.
  const T3DPoint eye{e.X, e.Y, static_cast<float>(e.Z / DepthFactor)};
  return WorldToFrame3D(f, eye).Z < 0;
}

// Antialiased quads ---------------------------------------------------------------------------------------

void T3DScreen::ComputeAntialiasedQuad(TAntialiasGrid& g, const TFloatFrame3D& frame, const TFloatPoint& anchor,
                                       const T3DPoint& eye, const TFloatRect& r, uint32_t& flags) {
  const double t = DepthFactor;
  auto P = [&](float x, float y) {
    return Add(frame.Origin, Add(Mul(frame.AxisU, x - anchor.X), Mul(frame.AxisV, y - anchor.Y)));
  };
  g.Points[5] = P(r.Left, r.Top);
  g.Points[6] = P(r.Right, r.Top);
  g.Points[9] = P(r.Left, r.Bottom);
  g.Points[10] = P(r.Right, r.Bottom);
  const TFloatPoint s5 = ProjectToScreenPlane(g.Points[5], eye, t), s6 = ProjectToScreenPlane(g.Points[6], eye, t);
  const TFloatPoint s9 = ProjectToScreenPlane(g.Points[9], eye, t), s10 = ProjectToScreenPlane(g.Points[10], eye, t);
  // The four edges run around the quad in one direction, 9 to 5 to 6 to 10 and back to 9, so that
  // one rotation rule serves them all in normal below.
  const TFloatPoint left{s5.X - s9.X, s5.Y - s9.Y}, top{s6.X - s5.X, s6.Y - s5.Y};
  const TFloatPoint right{s10.X - s6.X, s10.Y - s6.Y}, bottom{s9.X - s10.X, s9.Y - s10.Y};
  auto degenerate = [](const TFloatPoint& a, const TFloatPoint& b) {
    const double aa = static_cast<double>(a.X) * a.X + static_cast<double>(a.Y) * a.Y;
    const double bb = static_cast<double>(b.X) * b.X + static_cast<double>(b.Y) * b.Y;
    // An edge of 0.1 or shorter has no usable direction. The test below rejects corners whose
    // edges lie within about 6 degrees of a common line.
    if (aa <= 0.01 || bb <= 0.01) return true;
    const double ab = static_cast<double>(a.X) * b.X + static_cast<double>(a.Y) * b.Y;
    return ab * ab / (aa * bb) > 0.99;
  };
  // One bad corner turns off fading for the whole quad. The flags go back to the caller, who must
  // pass them on to DrawAntialiasedQuad.
  if (degenerate(left, top) || degenerate(right, top) || degenerate(left, bottom) || degenerate(right, bottom))
    flags = 0;
  const bool away = IsBackFacing(frame, eye);
  auto normal = [&](const TFloatPoint& e, bool on, double pixel) {
    if (!on) return T3DPoint{};
    double nx = away ? e.Y : -e.Y, ny = away ? -e.X : e.X;
    // Divided by the larger component, not the length, so the step is one pixel along the dominant
    // axis: (30, 40) becomes (0.75, 1). With away set, a left edge of (0, -50) gives (-1, 0).
    const double m = std::max(std::fabs(nx), std::fabs(ny));
    if (m > 0) nx /= m, ny /= m;
    return T3DPoint{static_cast<float>(nx * pixel), static_cast<float>(ny * pixel), 0};
  };
  const T3DPoint nl = normal(left, flags & aeLeft, PixelSizeX), nr = normal(right, flags & aeRight, PixelSizeX);
  const T3DPoint nt = normal(top, flags & aeTop, PixelSizeY), nb = normal(bottom, flags & aeBottom, PixelSizeY);
  auto ring = [&](const T3DPoint& c, const T3DPoint& n) {
    // Undoes the perspective shrinking, so the offset stays about a pixel on screen: with eye.Z =
    // -100 and c.Z * t = 100 the projection halves sizes, and s is 2.
    const double s = eye.Z != 0 ? 1 - c.Z * t / eye.Z : 1;
    return Add(c, Mul(n, s));
  };
  T3DPoint* p = g.Points;
  p[1] = ring(p[5], nt);
  p[2] = ring(p[6], nt);
  p[4] = ring(p[5], nl);
  p[7] = ring(p[6], nr);
  p[8] = ring(p[9], nl);
  p[11] = ring(p[10], nr);
  p[13] = ring(p[9], nb);
  p[14] = ring(p[10], nb);
  // An outer corner is the quad's corner moved by both neighbouring offsets. Where an edge is off
  // its offset is zero, and the point falls on its neighbour.
  p[0] = Sub(Add(p[1], p[4]), p[5]);
  p[3] = Sub(Add(p[2], p[7]), p[6]);
  p[12] = Sub(Add(p[13], p[8]), p[9]);
  p[15] = Sub(Add(p[14], p[11]), p[10]);
  const T3DTexCoord tl{r.Left, r.Top}, tr{r.Right, r.Top}, bl{r.Left, r.Bottom}, br{r.Right, r.Bottom};
  // Ring points repeat the texel coordinates of their nearest corner, so the fading border
  // stretches the edge texels instead of reading outside the rectangle.
  for (int i : {0, 1, 4, 5}) g.Tex[i] = tl;
  for (int i : {2, 3, 6, 7}) g.Tex[i] = tr;
  for (int i : {8, 9, 12, 13}) g.Tex[i] = bl;
  for (int i : {10, 11, 14, 15}) g.Tex[i] = br;
}

void T3DScreen::DrawAntialiasedQuad(TCustomTexture* const* textures, int32_t layers, const TAntialiasGrid& g,
                                    uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t flags) {
  if (!IsReady()) return;
  // Other layer counts add no triangles, so nothing is drawn for them.
  const bool layout = layers == 0 || layers == 1 || layers == 3 || layers == 6;
  GridBuffer->BeginBatch(textures, layers);
  GridBuffer->ColourMode = true;
  auto colour = [&](int i) {
    const int row = i / 4, col = i % 4;
    // The colours go to left top, right top, left bottom and right bottom here, unlike in
    // DrawTexturedQuad.
    uint32_t c = row < 2 ? (col < 2 ? c0 : c1) : (col < 2 ? c2 : c3);
    // The outer points keep their colour but get alpha 0, which makes the border fade out from the
    // quad's edge.
    if (i != 5 && i != 6 && i != 9 && i != 10) c &= 0x00FFFFFFu;
    return c;
  };
  auto coords = [&](int i, T3DTexCoord* out) {
    const T3DTexCoord full = g.Tex[i], half{g.Tex[i].U / 2, g.Tex[i].V / 2};
    // Layers 0 and 3 use the full coordinates, the others half of them: (100, 50) becomes (50,
    // 25).
    for (int32_t l = 0; l < layers; ++l) out[l] = (l % 3 == 0) ? full : half;
  };
  auto triangle = [&](int a, int b, int c) {
    T3DTexCoord uv[3][8];
    coords(a, uv[0]);
    coords(b, uv[1]);
    coords(c, uv[2]);
    GridBuffer->AddTriangle(g.Points[a], g.Points[b], g.Points[c], layers ? uv : nullptr, colour(a), colour(b),
                            colour(c), layers);
  };
  auto cell = [&](int a, int b, int c, int d) {
    // The corners a, b, c, d go around the cell, and the two triangles share the diagonal from b
    // to d.
    triangle(a, b, d);
    triangle(d, b, c);
  };
  if (layout) {
    const bool L = flags & aeLeft, T = flags & aeTop, R = flags & aeRight, B = flags & aeBottom;
    // A corner cell has an area only if both its edges fade. The centre is drawn whatever the
    // flags, so the quad takes from 2 triangles up to 18.
    if (L && T) cell(4, 0, 1, 5);
    if (T) cell(5, 1, 2, 6);
    if (R && T) cell(6, 2, 3, 7);
    if (L) cell(8, 4, 5, 9);
    cell(9, 5, 6, 10);
    if (R) cell(10, 6, 7, 11);
    if (L && B) cell(12, 8, 9, 13);
    if (B) cell(13, 9, 10, 14);
    if (R && B) cell(14, 10, 11, 15);
  }
  GridBuffer->Flush();
  GridBuffer->ColourMode = false;
}
