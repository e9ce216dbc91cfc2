// Build-time generator of the media controls' pictures that the program
// embeds in its resource table, each a 32-bit BMP with straight alpha:
//   gen_mediaskins <folder>  writes into the folder
//     MediaButtonsA.bmp   308 x 20: 14 frames of 22 pixels (hover and pressed
//                         backgrounds, then play, pause, stop, previous,
//                         next, rewind, fast forward, record, loop, volume,
//                         mute, full screen)
//     MediaButtonsB.bmp   114 x 17: 6 frames of 19 pixels (hover and pressed
//                         backgrounds, then play, pause, stop, next)
//     MediaThumb100.bmp   10 x 16, MediaThumb125.bmp 12 x 20,
//     MediaThumb150.bmp   14 x 24: the tracker's thumb at three scales
// Glyphs are dark grey on transparent (the dark theme recolours them); the
// thumb is a blue knob that the controls tint towards the theme. Drawn here
// with nothing but arithmetic: shapes sampled 4 x 4 times per pixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct TPicture {
  int W, H;
  std::vector<uint32_t> Argb;  // straight alpha, rows top down
  TPicture(int w, int h) : W(w), H(h), Argb(size_t(w) * h, 0) {}
};

using TShape = std::function<bool(double x, double y)>;

// Composites the colour over the picture inside the shape, within the box
// (ox, oy, w, h), the shape seeing coordinates relative to the box.
void Paint(TPicture& P, int ox, int oy, int w, int h, uint32_t Rgb, double Opacity, const TShape& Inside) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) hits += Inside(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0);
      if (!hits) continue;
      const double a = Opacity * hits / 16.0;
      uint32_t& d = P.Argb[size_t(oy + y) * P.W + size_t(ox + x)];
      const double da = (d >> 24) / 255.0, oa = a + da * (1 - a);
      uint32_t out = uint32_t(std::lround(oa * 255)) << 24;
      for (int s = 0; s < 24; s += 8) {
        const double c = (Rgb >> s & 255), dc = (d >> s & 255);
        const double v = oa > 0 ? (c * a + dc * da * (1 - a)) / oa : 0;
        out |= uint32_t(std::lround(std::clamp(v, 0.0, 255.0))) << s;
      }
      d = out;
    }
}

bool InRoundRect(double x, double y, double l, double t, double r, double b, double radius) {
  if (x < l || x > r || y < t || y > b) return false;
  const double cx = std::clamp(x, l + radius, r - radius), cy = std::clamp(y, t + radius, b - radius);
  return std::hypot(x - cx, y - cy) <= radius;
}

bool InPolygon(double x, double y, const std::vector<std::pair<double, double>>& P) {
  bool in = false;
  for (size_t i = 0, j = P.size() - 1; i < P.size(); j = i++) {
    const auto [xi, yi] = P[i];
    const auto [xj, yj] = P[j];
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

bool InRect(double x, double y, double l, double t, double r, double b) { return x >= l && x < r && y >= t && y < b; }

constexpr uint32_t kGlyph = 0x303030;

// One glyph of an s-pixel box (the frame's height) drawn into frame k.
void Glyph(TPicture& P, int k, int f, const std::string& Name) {
  const int ox = k * f, w = f, h = P.H;
  // The glyph's own square, centred: sizes in units of the frame height.
  const double u = h / 20.0, cx = w / 2.0, cy = h / 2.0;
  auto X = [&](double v) { return cx + v * u; };
  auto Y = [&](double v) { return cy + v * u; };
  TShape s;
  if (Name == "play") {
    s = [=](double x, double y) { return InPolygon(x, y, {{X(-4), Y(-6)}, {X(6), Y(0)}, {X(-4), Y(6)}}); };
  } else if (Name == "pause") {
    s = [=](double x, double y) { return InRect(x, y, X(-5), Y(-6), X(-1.5), Y(6)) || InRect(x, y, X(1.5), Y(-6), X(5), Y(6)); };
  } else if (Name == "stop") {
    s = [=](double x, double y) { return InRect(x, y, X(-5), Y(-5), X(5), Y(5)); };
  } else if (Name == "previous") {
    s = [=](double x, double y) {
      return InRect(x, y, X(-6), Y(-6), X(-3.5), Y(6)) || InPolygon(x, y, {{X(6), Y(-6)}, {X(-3.5), Y(0)}, {X(6), Y(6)}});
    };
  } else if (Name == "next") {
    s = [=](double x, double y) {
      return InRect(x, y, X(3.5), Y(-6), X(6), Y(6)) || InPolygon(x, y, {{X(-6), Y(-6)}, {X(3.5), Y(0)}, {X(-6), Y(6)}});
    };
  } else if (Name == "rewind") {
    s = [=](double x, double y) {
      return InPolygon(x, y, {{X(0), Y(-5)}, {X(-7), Y(0)}, {X(0), Y(5)}}) ||
             InPolygon(x, y, {{X(7), Y(-5)}, {X(0), Y(0)}, {X(7), Y(5)}});
    };
  } else if (Name == "forward") {
    s = [=](double x, double y) {
      return InPolygon(x, y, {{X(0), Y(-5)}, {X(7), Y(0)}, {X(0), Y(5)}}) ||
             InPolygon(x, y, {{X(-7), Y(-5)}, {X(0), Y(0)}, {X(-7), Y(5)}});
    };
  } else if (Name == "record") {
    s = [=](double x, double y) { return std::hypot(x - cx, y - cy) <= 5.5 * u; };
  } else if (Name == "loop") {
    s = [=](double x, double y) {
      const double r = std::hypot(x - cx, y - cy);
      const bool ring = r <= 6 * u && r >= 3.8 * u && !(x > cx && y < cy - 1 * u && x < cx + 6 * u);
      return ring || InPolygon(x, y, {{X(1), Y(-8)}, {X(5), Y(-4.9)}, {X(1), Y(-2)}});
    };
  } else if (Name == "volume" || Name == "mute") {
    const bool mute = Name == "mute";
    s = [=](double x, double y) {
      const bool speaker = InRect(x, y, X(-7), Y(-2.5), X(-4), Y(2.5)) ||
                           InPolygon(x, y, {{X(-4.5), Y(-2.5)}, {X(0), Y(-6.5)}, {X(0), Y(6.5)}, {X(-4.5), Y(2.5)}});
      if (mute) {
        const double dx = x - X(4.5), dy = y - cy;
        return speaker || ((std::fabs(dx - dy) < 1.1 * u || std::fabs(dx + dy) < 1.1 * u) && std::fabs(dx) < 3 * u &&
                           std::fabs(dy) < 3 * u);
      }
      const double r = std::hypot(x - X(0), y - cy);
      return speaker || (x > X(1) && ((r > 2.5 * u && r < 3.8 * u) || (r > 5.2 * u && r < 6.5 * u)) &&
                         std::fabs(y - cy) < 0.8 * (x - X(0)));
    };
  } else if (Name == "fullscreen") {
    s = [=](double x, double y) {
      const double ax = std::fabs(x - cx), ay = std::fabs(y - cy);
      return ax <= 6 * u && ay <= 6 * u && ax >= 2 * u && ay >= 2 * u && (ax >= 4.6 * u || ay >= 4.6 * u);
    };
  }
  Paint(P, ox, 0, w, h, kGlyph, 1.0, s);
}

// A strip: the hover and pressed backgrounds, then the glyphs.
TPicture Strip(int f, int h, const std::vector<std::string>& Glyphs) {
  TPicture p(f * int(Glyphs.size() + 2), h);
  for (int k = 0; k < 2; ++k)
    Paint(p, k * f, 0, f, h, 0x000000, k == 0 ? 0.14 : 0.28,
          [=](double x, double y) { return InRoundRect(x, y, 1, 1, f - 1, h - 1, 3); });
  for (size_t i = 0; i < Glyphs.size(); ++i) Glyph(p, int(i) + 2, f, Glyphs[i]);
  return p;
}

// The tracker's knob: a blue rounded body with a darker rim and a light
// stripe down its middle.
TPicture Thumb(int w, int h) {
  TPicture p(w, h);
  const double r = w / 4.0;
  Paint(p, 0, 0, w, h, 0x1E4A8C, 1.0, [=](double x, double y) { return InRoundRect(x, y, 0, 0, w, h, r); });
  Paint(p, 0, 0, w, h, 0x3C82DC, 1.0, [=](double x, double y) { return InRoundRect(x, y, 1, 1, w - 1, h - 1, r - 1); });
  Paint(p, 0, 0, w, h, 0xDCE8F8, 0.8,
        [=](double x, double y) { return InRect(x, y, w / 2.0 - 0.5, 3, w / 2.0 + 0.5, h - 3); });
  return p;
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (i * 8) & 0xFF));
}
void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

bool WriteBmp(const std::string& Path, const TPicture& P) {
  std::string bmp = "BM";
  const uint32_t imageSize = uint32_t(P.W * P.H * 4);
  Put32(bmp, 14 + 40 + imageSize);
  Put32(bmp, 0);
  Put32(bmp, 14 + 40);
  Put32(bmp, 40);
  Put32(bmp, uint32_t(P.W));
  Put32(bmp, uint32_t(P.H));  // bottom-up
  Put16(bmp, 1);
  Put16(bmp, 32);
  Put32(bmp, 0);
  Put32(bmp, imageSize);
  Put32(bmp, 3780);
  Put32(bmp, 3780);
  Put32(bmp, 0);
  Put32(bmp, 0);
  for (int y = P.H - 1; y >= 0; --y)
    for (int x = 0; x < P.W; ++x) Put32(bmp, P.Argb[size_t(y) * P.W + size_t(x)]);
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_mediaskins <folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok =
      WriteBmp(dir + "/MediaButtonsA.bmp", Strip(22, 20, {"play", "pause", "stop", "previous", "next", "rewind", "forward",
                                                          "record", "loop", "volume", "mute", "fullscreen"})) &&
      WriteBmp(dir + "/MediaButtonsB.bmp", Strip(19, 17, {"play", "pause", "stop", "next"})) &&
      WriteBmp(dir + "/MediaThumb100.bmp", Thumb(10, 16)) && WriteBmp(dir + "/MediaThumb125.bmp", Thumb(12, 20)) &&
      WriteBmp(dir + "/MediaThumb150.bmp", Thumb(14, 24));
  if (!ok) std::fprintf(stderr, "gen_mediaskins: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
