/*
 * Draws a mask row by row from a small parameter record and names the image by a key made from
 * that record. RenderPresetKey goes the other way: it lets a key overwrite a default record and
 * hands that to Generate. Generate clamps the size, clears a bitmap and runs one branch per Kind,
 * which writes either grey values or normals packed into the three colour bytes. The branches
 * share the centre, half the shorter side and a stop flag tested after each row.
 */
#include "content/tqMaskGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "core/text/tqStringUtils.h"
#include "imaging/tqPixelFormat.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(1) << 26;
constexpr int64_t kSeedRange = 233280;

String Ascii(const std::string& s) { return String(s.begin(), s.end()); }

// Trimming zeros stops at the point, so 10 stays "10" and 0.5 gives "0.5". Infinity and NaN are
// written as 0.
String FloatText(float v) {
  if (!std::isfinite(v)) v = 0;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.16f", static_cast<double>(v));
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return Ascii(s);
}

float ReadFloat(const String& s) {
  double v = 0;
  if (!TryStrToFloat(s, v)) return 0;
  const float f = static_cast<float>(v);
  return std::isfinite(f) ? f : 0;
}

int32_t ReadInt(const String& s, int32_t def) {
  int32_t v = 0;
  return TryStrToInt(s, v) ? v : def;
}

// The pixels of the mask, three bytes each (blue, green, red).
class TCanvas {
 public:
  explicit TCanvas(TSysBitmap* b) : B(b) {}
  TSysBitmap* B;
  void Grey(int32_t x, int32_t y, int32_t v) {
    const uint8_t g = static_cast<uint8_t>(std::clamp(v, 0, 255));
    uint8_t* p = B->Row8(y) + size_t(x) * 3;
    p[0] = p[1] = p[2] = g;
  }
  // Brings the vector to length 1, then stores x and y around 128 as zero and z from 0 up, a
  // negative z being cut to 0. For (1, 0, 1) x and z become 0.707, so the pixel gets red 218,
  // green 128 and blue 180. A vector without a usable length gives the flat normal.
  void Normal(int32_t x, int32_t y, double nx, double ny, double nz) {
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    uint8_t* p = B->Row8(y) + size_t(x) * 3;
    if (!(len > 0) || !std::isfinite(len)) {
      p[2] = 128, p[1] = 128, p[0] = 255;
      return;
    }
    nx /= len, ny /= len, nz /= len;
    p[2] = static_cast<uint8_t>(std::clamp<long>(128 + std::lround(127 * nx), 0, 255));
    p[1] = static_cast<uint8_t>(std::clamp<long>(128 + std::lround(127 * ny), 0, 255));
    p[0] = static_cast<uint8_t>(std::clamp<long>(std::lround(255 * nz), 0, 255));
  }
  void Flat(int32_t x, int32_t y) { Normal(x, y, 0, 0, 1); }
};

double MaskEase(double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }

// White inside the radius, black outside, eased over the feather; a feather
// of 0 or less is a hard edge.
int32_t MaskGrey(double d, double r, double f) {
  int32_t v;
  if (f <= 0)
    v = d > r ? 255 : 0;
  else if (d < r - f)
    v = 0;
  else if (d <= r)
    v = static_cast<int32_t>(std::nearbyint(MaskEase((d - r + f) / f) * 255));
  else
    v = 255;
  return 255 - v;
}

struct TNoise {
  // The 256 shuffled values stand here twice, so that an index such as ii + 1 + Perm[jj + 1], at
  // most 511, needs no wrapping.
  uint8_t Perm[512];
  uint8_t Grad[512];
  explicit TNoise(int64_t seed) {
    uint8_t p[256];
    for (int32_t i = 0; i < 256; ++i) p[i] = uint8_t(i);
    int64_t state = ((seed % kSeedRange) + kSeedRange) % kSeedRange;
    for (int32_t i = 255; i >= 1; --i) {
      state = (state * 9301 + 49297) % kSeedRange;
      const double draw = double(state) / double(kSeedRange);
      // draw is below 1, so j falls in 0..i as a Fisher-Yates shuffle needs.
      const int32_t j = std::clamp(static_cast<int32_t>(std::floor((i + 1) * draw)), 0, 255);
      std::swap(p[i], p[j]);
    }
    for (int32_t i = 0; i < 512; ++i) {
      Perm[i] = p[i & 255];
      Grad[i] = uint8_t(Perm[i] % 12);
    }
  }
  static double Dot(int32_t g, double x, double y) {
    static const int8_t G[12][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 0}, {-1, 0},
                                    {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {0, 1}, {0, -1}};
    return G[g][0] * x + G[g][1] * y;
  }
  // Two-dimensional simplex noise, roughly -1..1: the point is skewed to find its grid cell, and
  // the gradients of the three nearest triangle corners are summed with weights that reach 0 at a
  // squared distance of 0.5. At (0, 0) the result is 0 for every seed.
  double At(double xin, double yin) const {
    const double F2 = 0.5 * (std::sqrt(3.0) - 1), G2 = (3 - std::sqrt(3.0)) / 6;
    const double s = (xin + yin) * F2;
    const double i = std::floor(xin + s), j = std::floor(yin + s);
    const double t = (i + j) * G2;
    const double x0 = xin - (i - t), y0 = yin - (j - t);
    const int32_t i1 = x0 > y0 ? 1 : 0, j1 = x0 > y0 ? 0 : 1;
    const double x1 = x0 - i1 + G2, y1 = y0 - j1 + G2;
    const double x2 = x0 - 1 + 2 * G2, y2 = y0 - 1 + 2 * G2;
    const int32_t ii = static_cast<int32_t>(static_cast<int64_t>(i) & 255),
                  jj = static_cast<int32_t>(static_cast<int64_t>(j) & 255);
    auto corner = [this](double x, double y, int32_t g) {
      double c = 0.5 - x * x - y * y;
      if (c < 0) return 0.0;
      c *= c;
      return c * c * Dot(g, x, y);
    };
    const double n0 = corner(x0, y0, Grad[ii + Perm[jj]]);
    const double n1 = corner(x1, y1, Grad[ii + i1 + Perm[jj + j1]]);
    const double n2 = corner(x2, y2, Grad[ii + 1 + Perm[jj + 1]]);
    return 70 * (n0 + n1 + n2);
  }
};

void SmoothMask3x3(TSysBitmap* b) {
  const int32_t W = b->Width, H = b->Height;
  if (W < 3 || H < 3) return;
  // The sums read this copy because the bitmap is overwritten in place. The weights add up to 16,
  // hence the division below; the outermost pixels keep their values.
  std::vector<uint8_t> copy(size_t(W) * H * 3);
  for (int32_t y = 0; y < H; ++y) std::copy_n(b->Row8(y), size_t(W) * 3, &copy[size_t(y) * W * 3]);
  static const int32_t k[3] = {1, 2, 1};
  for (int32_t y = 1; y < H - 1; ++y)
    for (int32_t x = 1; x < W - 1; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        int32_t sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx)
            sum += k[dy + 1] * k[dx + 1] * copy[(size_t(y + dy) * W + size_t(x + dx)) * 3 + size_t(c)];
        b->Row8(y)[size_t(x) * 3 + size_t(c)] = uint8_t(sum / 16);
      }
}

}  // namespace

String MakePresetMaskKey(const TPresetMaskParams& p) {
  return u"PresetedMask:" + IntToStr(p.Width) + u":" + IntToStr(p.Height) + u":" + IntToStr(p.Kind) + u":" +
         FloatText(p.P1) + u":" + FloatText(p.P2) + u":" + FloatText(p.P3) + u":" + FloatText(p.Angle) + u":" +
         (p.PhaseOffset ? u"1" : u"0") + u":" + IntToStr(p.Orientation);
}

void ParsePresetMaskKey(TPresetMaskParams& p, const String& key) {
  // The added colon closes the last field like the others. The prefix is skipped by its length and
  // not compared; a shorter key changes nothing.
  const String text = key + u":";
  size_t pos = std::min<size_t>(13, text.size());
  for (int32_t field = 0; field < 9; ++field) {
    while (pos < text.size() && text[pos] == u' ') ++pos;
    const size_t end = text.find(u':', pos);
    if (end == String::npos) return;  // missing fields keep their values
    const String f = text.substr(pos, end - pos);
    pos = end + 1;
    switch (field) {
      case 0: p.Width = ReadInt(f, 512); break;
      case 1: p.Height = ReadInt(f, 512); break;
      case 2: {
        const int32_t k = ReadInt(f, 0);
        p.Kind = uint8_t(k >= 1 && k <= 5 ? k : 0);
        break;
      }
      case 3: p.P1 = ReadFloat(f); break;
      case 4: p.P2 = ReadFloat(f); break;
      case 5: p.P3 = ReadFloat(f); break;
      case 6: p.Angle = ReadFloat(f); break;
      case 7: p.PhaseOffset = f == u"1"; break;
      case 8: p.Orientation = ReadInt(f, 0); break;
    }
  }
}

TSize ClampPresetMaskSize(int32_t w, int32_t h) {
  int64_t W = std::clamp(w, 1, kMaxSide), H = std::clamp(h, 1, kMaxSide);
  if (W * H > kMaxPixels) {
    // Two sides of 16,384 give 2^28 pixels, so k is 0.5 and the mask becomes 8192 by 8192, exactly
    // the limit. Rounding down keeps the product within it.
    const double k = std::sqrt(double(kMaxPixels) / double(W * H));
    W = std::max<int64_t>(1, static_cast<int64_t>(std::floor(double(W) * k)));
    H = std::max<int64_t>(1, static_cast<int64_t>(std::floor(double(H) * k)));
  }
  return TSize{static_cast<int32_t>(W), static_cast<int32_t>(H)};
}

TImagePtr TKivMaskGenerator::Generate(const TPresetMaskParams& p) {
  const TSize size = ClampPresetMaskSize(p.Width, p.Height);
  const int32_t W = size.Width, H = size.Height;
  TRefPtr<TSysBitmap> bitmap = TRefPtr<TSysBitmap>::Adopt(NewSysBitmap(W, H, pfR8G8B8()));
  // Rows left undrawn by a stop, and a Kind without a branch, keep this black.
  for (int32_t y = 0; y < H; ++y) std::fill_n(bitmap->Row8(y), size_t(W) * 3, uint8_t(0));
  TCanvas c(bitmap.get());
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const int32_t m = std::min(W / 2, H / 2);
  // P3 = 0 starts a quarter cycle in, where the cosine is 0.
  const double phase = (double(p.P3) + 25) * 2 * kPi / 100;
  bool stopped = false;
  auto rowDone = [&](int32_t y) {
    if (Stop && !Stop(float(y + 1) / float(H))) stopped = true;
    return !stopped;
  };
  switch (p.Kind) {
    case 0: {
      // A corner radius is at most half the shorter side (100 %).
      const int32_t R = static_cast<int32_t>(std::clamp(std::trunc(m * double(p.P2) / 100), 0.0, double(m)));
      const int32_t band = std::clamp(R, 1, m > 0 ? m : 1);  // at least the one-pixel edge
      // For 512 by 512 with P1 and P2 at 50, R is 128 and F is 65: halfway along an edge, row 0 is
      // black and row 65 white. The extra 1 leaves a one-pixel fade when P1 is 0.
      const double F = R * double(p.P1) / 100 + 1;
      for (int32_t y = 0; y < H; ++y) {
        const bool edgeRow = y < band || y >= H - band;
        for (int32_t x = 0; x < W; ++x) {
          const bool edgeCol = x < band || x >= W - band;
          int32_t g;
          if (edgeRow && edgeCol) {
            // Centres of the corner arcs. Where an arc meets a straight edge both formulas measure
            // the same depth from the border, so the greys join.
            const double ox = x < band ? R : W - R - 1, oy = y < band ? R : H - R - 1;
            g = MaskGrey(std::hypot(x - ox, y - oy), R, F);
          } else if (edgeRow) {
            g = MaskGrey(std::abs(y - cy), cy, F);
          } else if (edgeCol) {
            g = MaskGrey(std::abs(x - cx), cx, F);
          } else {
            g = 255;
          }
          c.Grey(x, y, g);
        }
        if (!rowDone(y)) break;
      }
      break;
    }
    case 1: {
      const double F = m * double(p.P1) / 100;
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          // Stretching y by W / H turns the ellipse into a circle of radius cx. The feather
          // shrinks in y accordingly: on 512 by 256, a feather of 64 covers about 32 rows.
          const double ey = (y - cy) * W / H, ex = x - cx;
          c.Grey(x, y, MaskGrey(std::sqrt(ey * ey + ex * ex), cx, F));
        }
        if (!rowDone(y)) break;
      }
      break;
    }
    case 2: {
      // A larger P1 lowers z and so tilts the normals more: 50 gives 2, 100 gives 1.
      const double k = std::nearbyint(p.P1) < 1 ? 1 : 100 / double(p.P1);
      const double a = W / 2.0 - 2, b = H / 2.0 - 2, r = std::min(a, b), r2 = r * r;
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const double dx = W / 2.0 - x, dy = H / 2.0 - y, s = dx * dx + dy * dy;
          if (r <= 0 || s >= r2)
            c.Flat(x, y);
          else
            c.Normal(x, y, dx, dy, k * std::sqrt(std::max(0.0, a * a + b * b - s)));
        }
        if (!rowDone(y)) break;
      }
      // Softens the step from the lens rim to the flat surround. After a stop it would mix the
      // black rest into the last drawn row.
      if (!stopped) SmoothMask3x3(bitmap.get());
      break;
    }
    case 3: {
      // f fits P2 cycles into the side the waves run along: 4 cycles over 512 pixels are 128
      // pixels each. Orientations 1 and 3 run along y and divide by H.
      double o = 0, f = double(p.P2) * 2 * kPi / W;
      switch (p.Orientation) {
        case 1: o = kPi / 2, f = double(p.P2) * 2 * kPi / H; break;
        case 2: o = kPi; break;
        case 3: o = 3 * kPi / 2, f = double(p.P2) * 2 * kPi / H; break;
        default: break;
      }
      // Subtracting c0 makes the wave 0, and so the normal flat, at pixel (0, 0).
      const double a = double(p.Angle) * kPi / 180, c0 = p.PhaseOffset ? std::cos(phase) : 0;
      const double so = std::sin(o), co = std::cos(o);
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const double v = (std::cos((y * so + x * co) * f + phase) - c0) * 0.5;
          c.Normal(x, y, v * std::cos(a), v * std::sin(a), 1);
        }
        if (!rowDone(y)) break;
      }
      break;
    }
    case 4: {
      const double R = m;
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const double dx = W / 2.0 - x, dy = H / 2.0 - y, d = std::hypot(dx, dy);
          if (d > R || d == 0 || R <= 0) {
            c.Flat(x, y);  // outside, and the centre, which has no direction
            continue;
          }
          const double cc = std::cos(d * double(p.P2) * 2 * kPi / R + phase);
          // The factor 1 - q^4 is 0.94 halfway out and 0 at R, so the ripples meet the flat
          // surround without a step.
          const double q = d / R, amp = -cc * (1 - q * q * q * q);
          c.Normal(x, y, amp * dx / d, amp * dy / d, 1);
        }
        if (!rowDone(y)) break;
      }
      break;
    }
    case 5: {
      const double s = std::max(1.0, double(p.P2) * 4);
      const double e = std::clamp(double(p.P1) / 40 + 0.5, 0.5, 3.0);
      // P3 = 1.23 gives seed 123. Taking the remainder while still a double keeps the cast in
      // range; TNoise uses the same modulus, so the table is unaffected.
      const double seed = std::fmod(std::nearbyint(double(p.P3) * 100), double(kSeedRange));
      const TNoise noise(static_cast<int64_t>(seed));
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          const double g = std::clamp(std::pow((noise.At(x / s, y / s) + 1) * 0.5, e), 0.0, 1.0);
          c.Grey(x, y, static_cast<int32_t>(std::nearbyint(g * 255)));
        }
        if (!rowDone(y)) break;
      }
      break;
    }
    default: break;
  }
  // The name carries the size asked for, not the clamped one.
  return TImagePtr::Adopt(CreateImageFromBitmap(bitmap.release(), true, MakePresetMaskKey(p)));
}

TImagePtr TKivMaskGenerator::RenderPresetKey(const String& key) {
  TPresetMaskParams p;
  ParsePresetMaskKey(p, key);
  return Generate(p);
}
