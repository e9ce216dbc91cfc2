// A decoded picture of a file as a player shows its colours: the samples as
// the file stores them, turned into RGB by the matrix and range its own tags
// name (an untagged file by its size, as players take it). The colour and
// orientation tests of the whole road share it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/ConversionFixtures.h"
#include "tests/export/ExportTestSupport.h"

namespace taggedpictures {

using TRGBMean = std::array<double, 3>;

// One decoded picture: its samples as the file stores them and the tags
// it is read by.
struct TPicture {
  int W = 0, H = 0;
  bool TenBit = false, Full = false;
  double Kr = 0.2126, Kb = 0.0722;
  std::vector<uint16_t> Y, U, V;

  // The RGB (0..255, clipped as a display clips) of a pixel.
  TRGBMean At(int x, int y) const {
    const double scale = TenBit ? 4.0 : 1.0;
    const size_t cw = static_cast<size_t>((W + 1) / 2);
    const double ys = Y[static_cast<size_t>(y) * W + x] / scale;
    const double us = U[static_cast<size_t>(y / 2) * cw + x / 2] / scale;
    const double vs = V[static_cast<size_t>(y / 2) * cw + x / 2] / scale;
    const double l = Full ? ys / 255 : (ys - 16) / 219;
    const double cb = Full ? (us - 128) / 255 : (us - 128) / 224;
    const double cr = Full ? (vs - 128) / 255 : (vs - 128) / 224;
    const double r = l + 2 * (1 - Kr) * cr, b = l + 2 * (1 - Kb) * cb;
    const double g = (l - Kr * r - Kb * b) / (1 - Kr - Kb);
    auto clip = [](double c) { return std::min(255.0, std::max(0.0, c * 255)); };
    return {clip(r), clip(g), clip(b)};
  }
  // The mean colour of a rectangle given in fractions of the picture.
  TRGBMean Mean(double x0, double y0, double x1, double y1) const {
    TRGBMean sum{0, 0, 0};
    int n = 0;
    for (int y = static_cast<int>(y0 * H); y < static_cast<int>(y1 * H); ++y)
      for (int x = static_cast<int>(x0 * W); x < static_cast<int>(x1 * W); ++x, ++n) {
        const TRGBMean c = At(x, y);
        for (int k = 0; k < 3; ++k) sum[k] += c[k];
      }
    for (double& s : sum) s /= std::max(n, 1);
    return sum;
  }
};

// A file's matrix as players take it: the tag, or untagged BT.709 for high
// definition and BT.601 below.
inline void MatrixOf(const std::string& space, int w, int h, double& kr, double& kb) {
  bool hd = w >= 1280 || h >= 720;
  if (space == "bt709") hd = true;
  if (space == "smpte170m" || space == "bt470bg") hd = false;
  if (space == "bt2020nc" || space == "bt2020c") {
    kr = 0.2627, kb = 0.0593;
    return;
  }
  kr = hd ? 0.2126 : 0.299;
  kb = hd ? 0.0722 : 0.114;
}

// Frame `index` of a file, read in its own pixel format (no conversion by
// ffmpeg), with the tags ffprobe gives. AsShown: turned and mirrored by the
// stream's display matrix, as ffmpeg's automatic turning (a player) shows
// it; else as stored.
inline TPicture ReadPicture(const std::string& path, int index, bool asShown = false) {
  TPicture p;
  const auto probe = exporttest::Probe(path);
  p.W = std::atoi(exporttest::ProbeText(probe, "streams.stream.0.width").c_str());
  p.H = std::atoi(exporttest::ProbeText(probe, "streams.stream.0.height").c_str());
  const std::string format = exporttest::ProbeText(probe, "streams.stream.0.pix_fmt");
  p.TenBit = format == "yuv420p10le";
  p.Full = format == "yuvj420p" || exporttest::ProbeText(probe, "streams.stream.0.color_range") == "pc";
  MatrixOf(exporttest::ProbeText(probe, "streams.stream.0.color_space"), p.W, p.H, p.Kr, p.Kb);
  if (p.W <= 0 || p.H <= 0 || (format != "yuv420p" && format != "yuvj420p" && !p.TenBit)) return TPicture{};
  if (asShown) {
    double rotation = 0;
    for (const auto& [key, value] : probe)
      if (key.find("side_data") != std::string::npos && key.find(".rotation") != std::string::npos)
        rotation = std::atof(value.c_str());
    if (static_cast<int>(std::lround(std::fabs(rotation))) % 180 == 90) std::swap(p.W, p.H);
  }
  const std::string cmd = std::string(conversionfixture::FfmpegProgram) + " -v error" +
                          (asShown ? "" : " -noautorotate") + " -i '" + path + "' -vf 'select=eq(n\\," +
                          std::to_string(index) + ")' -frames:v 1 -f rawvideo -pix_fmt " + format + " - 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return TPicture{};
  const size_t luma = static_cast<size_t>(p.W) * p.H, chroma = static_cast<size_t>((p.W + 1) / 2) * ((p.H + 1) / 2);
  auto read = [&](std::vector<uint16_t>& plane, size_t n) {
    plane.resize(n);
    if (p.TenBit) return std::fread(plane.data(), 2, n, f) == n;
    std::vector<uint8_t> bytes(n);
    if (std::fread(bytes.data(), 1, n, f) != n) return false;
    std::copy(bytes.begin(), bytes.end(), plane.begin());
    return true;
  };
  const bool ok = read(p.Y, luma) && read(p.U, chroma) && read(p.V, chroma);
  pclose(f);
  return ok ? p : TPicture{};
}

}  // namespace taggedpictures
