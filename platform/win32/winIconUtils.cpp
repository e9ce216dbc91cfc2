/*
 * Answers icon locations for paths, drives, folders and extensions, and loads the bitmap a
 * location names. A location is a file with an optional index after a comma; with no file part it
 * means the built-in library, which draws its pictures from shape functions and serves them in the
 * same resource format as a module's icons. Mount points are found in the mount table and classed
 * by file system type and device. A folder's own icon comes from its desktop.ini. LoadIconBitmap
 * takes what the naming methods return and turns to the shell when its own ways give no image.
 */
#include "platform/win32/winIconUtils.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/stores/winFileUtils.h"
#include "documents/stores/winResUtils.h"

// When set, its text is used in place of /proc/self/mounts; RemovableDeviceQuery likewise replaces
// the lookup under /sys in DeviceIsRemovable.
std::function<std::string()> MountTableReader;
std::function<bool(const std::string& device)> RemovableDeviceQuery;

namespace {

// ---- the built-in icon library ------------------------------------------------
//
// Each icon is a few shapes given by signed distances in a unit square
// (x right, y down), filled with antialiased edges at any size.

struct TRgba {
  // Straight alpha: the colour parts are not multiplied by A.
  float R, G, B, A;
};

using TDistance = std::function<float(float x, float y)>;

// One shape in one colour. The layers of an icon are painted in order, later ones over earlier
// ones.
struct TLayer {
  TDistance Shape;
  TRgba Color;
};

// As in the other shape functions, the result is negative inside, zero on the edge and positive
// outside, in units of the icon's side.
float Circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

// A box with rounded corners: the half extents are first shrunk by the radius, then the whole
// shape is grown by it again. The radius must not exceed half the shorter side.
float Box(float x, float y, float l, float t, float r, float b, float radius) {
  const float hx = (r - l) / 2 - radius, hy = (b - t) / 2 - radius;
  const float qx = std::fabs(x - (l + r) / 2) - hx, qy = std::fabs(y - (t + b) / 2) - hy;
  // The first term is the distance for points outside the shrunk box, the second the negative
  // depth for points inside; one of them is zero at any point.
  return std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f) - radius;
}

float Segment(float x, float y, float ax, float ay, float bx, float by, float halfWidth) {
  const float px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  // The position of the nearest point along the line from a to b, held to 0..1 so that the ends
  // come out round. The two ends must differ, or this divides by zero.
  const float h = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.f, 1.f);
  return std::hypot(px - dx * h, py - dy * h) - halfWidth;
}

// A convex polygon: the largest distance to any edge's line, negative inside.
float Convex(float x, float y, std::initializer_list<std::pair<float, float>> points) {
  std::vector<std::pair<float, float>> p(points);
  // The mean of the corners lies inside a convex polygon and serves below to tell which side of an
  // edge is outside.
  float cx = 0, cy = 0;
  for (auto& q : p) {
    cx += q.first / float(p.size());
    cy += q.second / float(p.size());
  }
  float d = -1e9f;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    float nx = b.second - a.second, ny = a.first - b.first;
    const float len = std::hypot(nx, ny);
    nx /= len;
    ny /= len;
    // A normal that points towards the centre is turned round, so the corners may be listed
    // clockwise or anticlockwise. Neighbouring corners must differ, as the normal is divided by
    // the edge's length.
    if ((cx - a.first) * nx + (cy - a.second) * ny > 0) {
      nx = -nx;
      ny = -ny;
    }
    d = std::max(d, (x - a.first) * nx + (y - a.second) * ny);
  }
  return d;
}

const TRgba kWhite{1, 1, 1, 1}, kRed{0.85f, 0.16f, 0.13f, 1}, kAmber{0.98f, 0.76f, 0.1f, 1},
    kDark{0.15f, 0.15f, 0.17f, 1}, kBlue{0.13f, 0.42f, 0.85f, 1}, kGrey{0.55f, 0.57f, 0.6f, 1},
    kLight{0.86f, 0.87f, 0.89f, 1}, kGreen{0.2f, 0.72f, 0.3f, 1}, kFolder{0.95f, 0.75f, 0.3f, 1},
    kFolderDark{0.82f, 0.6f, 0.2f, 1}, kSilver{0.78f, 0.8f, 0.84f, 1}, kChip{0.1f, 0.45f, 0.25f, 1},
    kGold{0.85f, 0.7f, 0.3f, 1};

// The disk shared by several drive icons; they differ in the colour of the small light and in what
// is added around it.
std::vector<TLayer> Drive(const TRgba& led) {
  return {{[](float x, float y) { return Box(x, y, 0.08f, 0.38f, 0.92f, 0.72f, 0.06f); }, kGrey},
          {[](float x, float y) { return Box(x, y, 0.12f, 0.42f, 0.88f, 0.68f, 0.04f); }, kLight},
          {[](float x, float y) { return Segment(x, y, 0.18f, 0.6f, 0.6f, 0.6f, 0.02f); }, kGrey},
          {[](float x, float y) { return Circle(x, y, 0.78f, 0.6f, 0.04f); }, led}};
}

std::vector<TLayer> FolderShape() {
  return {{[](float x, float y) { return Box(x, y, 0.08f, 0.18f, 0.46f, 0.36f, 0.04f); }, kFolderDark},
          {[](float x, float y) { return Box(x, y, 0.08f, 0.26f, 0.92f, 0.84f, 0.05f); }, kFolderDark},
          {[](float x, float y) { return Box(x, y, 0.08f, 0.36f, 0.92f, 0.84f, 0.05f); }, kFolder}};
}

void Append(std::vector<TLayer>& to, const std::vector<TLayer>& more) { to.insert(to.end(), more.begin(), more.end()); }

// A cable that starts at the disk's lower edge (0.72) and meets a horizontal line at 0.9; appended
// to a disk or a folder to mark it as remote or shared.
std::vector<TLayer> Network() {
  return {{[](float x, float y) { return Segment(x, y, 0.5f, 0.72f, 0.5f, 0.9f, 0.03f); }, kDark},
          {[](float x, float y) { return Segment(x, y, 0.18f, 0.9f, 0.82f, 0.9f, 0.03f); }, kDark}};
}

// The layers of a group's picture, bottom first. In these distances min joins two shapes, and max
// with a negated shape cuts that shape out.
std::vector<TLayer> IconLayers(int32_t group) {
  auto disc = [](const TRgba& c) { return TLayer{[](float x, float y) { return Circle(x, y, 0.5f, 0.5f, 0.45f); }, c}; };
  switch (group) {
    case icoError:
      return {disc(kRed),
              {[](float x, float y) {
                 return std::min(Segment(x, y, 0.33f, 0.33f, 0.67f, 0.67f, 0.065f),
                                 Segment(x, y, 0.67f, 0.33f, 0.33f, 0.67f, 0.065f));
               },
               kWhite}};
    case icoWarning:
      return {{[](float x, float y) { return Convex(x, y, {{0.5f, 0.06f}, {0.96f, 0.9f}, {0.04f, 0.9f}}) - 0.02f; },
               kAmber},
              {[](float x, float y) { return Segment(x, y, 0.5f, 0.36f, 0.5f, 0.62f, 0.055f); }, kDark},
              {[](float x, float y) { return Circle(x, y, 0.5f, 0.76f, 0.06f); }, kDark}};
    case icoQuestion:
      return {disc(kBlue),
              {[](float x, float y) {
                 // An arc open towards the lower left, a short stem under it,
                 // then the dot.
                 const float ring = std::fabs(Circle(x, y, 0.5f, 0.38f, 0.14f)) - 0.055f;
                 // The inner max is negative only left of 0.5 and below 0.38, so its negation is
                 // positive there and removes the lower left quarter of the ring.
                 const float arc = std::max(ring, -std::max(x - 0.5f, 0.38f - y));
                 return std::min({arc, Segment(x, y, 0.5f, 0.52f, 0.5f, 0.6f, 0.055f)});
               },
               kWhite},
              {[](float x, float y) { return Circle(x, y, 0.5f, 0.76f, 0.06f); }, kWhite}};
    case icoInformation:
      return {disc(kBlue),
              {[](float x, float y) { return Circle(x, y, 0.5f, 0.28f, 0.065f); }, kWhite},
              {[](float x, float y) { return Segment(x, y, 0.5f, 0.44f, 0.5f, 0.74f, 0.06f); }, kWhite}};
    case icoFile:
      return {{[](float x, float y) {
                 // Cuts the upper right corner off the page. The white sheet below is cut slightly
                 // larger, which leaves a grey rim along the slant.
                 return std::max(Box(x, y, 0.18f, 0.06f, 0.82f, 0.94f, 0.03f), -Convex(x, y, {{0.6f, 0.0f}, {0.9f, 0.0f}, {0.9f, 0.3f}}));
               },
               kGrey},
              {[](float x, float y) {
                 return std::max(Box(x, y, 0.21f, 0.09f, 0.79f, 0.91f, 0.02f), -Convex(x, y, {{0.58f, 0.0f}, {0.9f, 0.0f}, {0.9f, 0.33f}}));
               },
               kWhite},
              {[](float x, float y) { return Convex(x, y, {{0.62f, 0.06f}, {0.82f, 0.26f}, {0.62f, 0.26f}}); }, kLight},
              {[](float x, float y) {
                 return std::min({Segment(x, y, 0.3f, 0.45f, 0.7f, 0.45f, 0.02f), Segment(x, y, 0.3f, 0.58f, 0.7f, 0.58f, 0.02f),
                                  Segment(x, y, 0.3f, 0.71f, 0.6f, 0.71f, 0.02f)});
               },
               kLight}};
    case icoFolder: return FolderShape();
    case icoShare: {
      std::vector<TLayer> l = FolderShape();
      Append(l, Network());
      return l;
    }
    case icoProgram:
      return {{[](float x, float y) { return Box(x, y, 0.08f, 0.14f, 0.92f, 0.86f, 0.05f); }, kBlue},
              {[](float x, float y) { return Box(x, y, 0.13f, 0.3f, 0.87f, 0.81f, 0.02f); }, kWhite},
              {[](float x, float y) { return Circle(x, y, 0.8f, 0.22f, 0.035f); }, kWhite}};
    case icoDriveSystem: {
      // The drive the system runs from: a house over the disk.
      std::vector<TLayer> l = Drive(kGreen);
      l.push_back({[](float x, float y) { return Convex(x, y, {{0.5f, 0.04f}, {0.76f, 0.22f}, {0.24f, 0.22f}}); }, kBlue});
      l.push_back({[](float x, float y) { return Box(x, y, 0.32f, 0.2f, 0.68f, 0.35f, 0.01f); }, kBlue});
      return l;
    }
    case icoDriveFixed: return Drive(kGreen);
    case icoDriveUnknown: return Drive(kRed);
    case icoDriveRemote: {
      std::vector<TLayer> l = Drive(kGreen);
      Append(l, Network());
      return l;
    }
    case icoDriveRemovable:
      return {{[](float x, float y) { return Box(x, y, 0.36f, 0.06f, 0.64f, 0.24f, 0.02f); }, kSilver},
              {[](float x, float y) { return Box(x, y, 0.28f, 0.2f, 0.72f, 0.92f, 0.07f); }, kDark},
              {[](float x, float y) { return Circle(x, y, 0.5f, 0.78f, 0.045f); }, kGreen}};
    case icoDriveOptical:
      return {{[](float x, float y) {
                 // The disc minus its centre hole, which stays transparent.
                 return std::max(Circle(x, y, 0.5f, 0.5f, 0.44f), -Circle(x, y, 0.5f, 0.5f, 0.08f));
               },
               kSilver},
              {[](float x, float y) { return std::fabs(Circle(x, y, 0.5f, 0.5f, 0.28f)) - 0.06f; },
               TRgba{0.6f, 0.75f, 0.95f, 1}}};
    case icoDriveRam: {
      std::vector<TLayer> l;
      for (int i = 0; i < 5; ++i) {
        // Contact strips at 0.18, 0.34, 0.5, 0.66 and 0.82. They are pushed before the board, so
        // it covers their middle and only the ends show above and below.
        const float px = 0.18f + 0.16f * float(i);
        l.push_back({[px](float x, float y) { return Box(x, y, px, 0.22f, px + 0.06f, 0.78f, 0.01f); }, kGold});
      }
      l.push_back({[](float x, float y) { return Box(x, y, 0.08f, 0.3f, 0.92f, 0.7f, 0.03f); }, kChip});
      l.push_back({[](float x, float y) { return Box(x, y, 0.3f, 0.38f, 0.7f, 0.62f, 0.02f); }, kDark});
      return l;
    }
    // An unknown group has no layers and would be drawn fully transparent.
    default: return {};
  }
}

// ListResources names the groups in this order. A group missing here is neither listed nor served
// by ReadResource, even if IconLayers can draw it.
const int32_t kGroups[] = {icoFile,         icoFolder,       icoProgram,     icoDriveOptical, icoDriveFixed,
                           icoDriveRemote,  icoDriveRam,     icoDriveRemovable, icoDriveSystem, icoDriveUnknown,
                           icoInformation,  icoWarning,      icoError,       icoQuestion,     icoShare};
// The position in this table is part of a picture's id, group * 16 + position, so the table can
// hold at most 16 sizes.
const int32_t kSizes[] = {16, 24, 32, 48, 256};
constexpr int32_t kSizeCount = int32_t(sizeof kSizes / sizeof kSizes[0]);

bool IsGroup(int32_t id) { return std::find(std::begin(kGroups), std::end(kGroups), id) != std::end(kGroups); }

// Low byte first, as icon resources store their numbers; Put32 likewise writes the low half first.
void Put16(TByteDynArray& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(TByteDynArray& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Header, four bytes a pixel, and a one-bit mask whose rows are padded to 32 bits. For n = 16 that
// is 40 + 1024 + 64 = 1128 bytes; for n = 48 each mask row takes 8 bytes, which gives 40 + 9216 +
// 384 = 9640.
uint32_t DibSize(int32_t n) { return 40 + uint32_t(n * n * 4) + uint32_t(((n + 31) / 32) * 4 * n); }

// The icon as an icon-file bitmap: a 32-bit picture with straight alpha,
// bottom row first, and an all-clear mask.
TByteDynArray DrawIcon(int32_t group, int32_t n) {
  const std::vector<TLayer> layers = IconLayers(group);
  std::vector<TRgba> px(size_t(n * n), TRgba{0, 0, 0, 0});
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      // Samples at the pixel's centre, in the unit square of the shapes.
      const float u = (float(x) + 0.5f) / float(n), v = (float(y) + 0.5f) / float(n);
      TRgba& p = px[size_t(y * n + x)];
      for (const TLayer& l : layers) {
        // The distance times n is in pixels, so an edge through the pixel's centre gives half
        // coverage and one half a pixel away gives all or nothing. This keeps edges about one
        // pixel soft at every size.
        const float a = std::clamp(0.5f - l.Shape(u, v) * float(n), 0.f, 1.f) * l.Color.A;
        if (a <= 0) continue;
        // Paints the layer over what is there. Dividing the colours by the new alpha keeps them
        // straight, and outA cannot be zero because layers without coverage were skipped.
        const float outA = a + p.A * (1 - a);
        p.R = (l.Color.R * a + p.R * p.A * (1 - a)) / outA;
        p.G = (l.Color.G * a + p.G * p.A * (1 - a)) / outA;
        p.B = (l.Color.B * a + p.B * p.A * (1 - a)) / outA;
        p.A = outA;
      }
    }
  TByteDynArray out;
  out.reserve(DibSize(n));
  Put32(out, 40);
  Put32(out, uint32_t(n));
  // The height in an icon's bitmap header counts the picture and the mask, hence twice n.
  Put32(out, uint32_t(2 * n));
  Put16(out, 1);
  Put16(out, 32);
  // The remaining 24 bytes of the 40-byte header; zero means uncompressed and no palette.
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  auto byte = [](float f) { return uint8_t(std::lround(std::clamp(f, 0.f, 1.f) * 255)); };
  // Rows go out from the last to the first, as a positive height in the header demands.
  for (int32_t y = n - 1; y >= 0; --y)
    for (int32_t x = 0; x < n; ++x) {
      const TRgba& p = px[size_t(y * n + x)];
      out.push_back(byte(p.B));
      out.push_back(byte(p.G));
      out.push_back(byte(p.R));
      out.push_back(byte(p.A));
    }
  // Appends the mask as zero bytes; transparency comes from the alpha channel alone.
  out.resize(DibSize(n), 0);
  return out;
}

// Reads a decimal resource name, or answers -1 when it is empty, has another character or is
// longer than six digits. The length limit also keeps the sum from overflowing.
int32_t ParseId(const String& name) {
  if (name.empty() || name.size() > 6) return -1;
  int32_t v = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return -1;
    v = v * 10 + (c - u'0');
  }
  return v;
}

class TBuiltInIconSource : public TResSource {
 public:
  // Group names are the group numbers; picture names are the ids that the group directories refer
  // to. A Limit of zero or less lists everything, and other resource types give an empty list.
  TResList* ListResources(const TResType& Type, int32_t Limit) override {
    auto* list = new TResList(Type);
    if (Type.Kind == rkIconGroup) {
      for (int32_t g : kGroups)
        if (Limit <= 0 || list->Count < Limit) list->Add(Utf8ToUnicode(std::to_string(g)));
    } else if (Type.Kind == rkIcon) {
      for (int32_t g : kGroups)
        for (int32_t k = 0; k < kSizeCount; ++k)
          if (Limit <= 0 || list->Count < Limit) list->Add(Utf8ToUnicode(std::to_string(g * 16 + k)));
    }
    return list;
  }

  TByteDynArray ReadResource(const TResType& Type, const String& Name) override {
    const int32_t id = ParseId(Name);
    if (Type.Kind == rkIconGroup && IsGroup(id)) {
      // The group's directory: a zero word, type 1 for icons and the number of entries, then one
      // 14-byte entry for each size.
      TByteDynArray dir;
      Put16(dir, 0);
      Put16(dir, 1);
      Put16(dir, uint32_t(kSizeCount));
      for (int32_t k = 0; k < kSizeCount; ++k) {
        const int32_t n = kSizes[k];
        // Width and height have one byte each, so 256 is written as 0.
        dir.push_back(uint8_t(n == 256 ? 0 : n));
        dir.push_back(uint8_t(n == 256 ? 0 : n));
        dir.push_back(0);
        dir.push_back(0);
        Put16(dir, 1);
        Put16(dir, 32);
        // Must match the length of what DrawIcon returns for the same size; both take it from
        // DibSize.
        Put32(dir, DibSize(n));
        Put16(dir, uint32_t(id * 16 + k));
      }
      return dir;
    }
    // The test for a negative id is needed because -1 / 16 is 0 and -1 % 16 is -1, which would
    // pass the size check. For a valid id the quotient is the group and the remainder the position
    // in kSizes.
    if (Type.Kind == rkIcon && id >= 0 && IsGroup(id / 16) && id % 16 < kSizeCount) {
      // Held while drawing too, so that threads asking for the same picture draw it once. The
      // caller gets a copy of the cached bytes.
      std::lock_guard<std::mutex> g(Lock_);
      auto it = Drawn_.find(id);
      if (it == Drawn_.end()) it = Drawn_.emplace(id, DrawIcon(id / 16, kSizes[id % 16])).first;
      return it->second;
    }
    return TByteDynArray();
  }

 private:
  // Guards Drawn_, which keeps each picture by its id from its first request on and is never
  // emptied.
  std::mutex Lock_;
  std::map<int32_t, TByteDynArray> Drawn_;
};

// ---- locations ---------------------------------------------------------------

String Location(int32_t group) { return u",-" + Utf8ToUnicode(std::to_string(group)); }

String LowerExt(const String& file) { return CaseFoldRange(ExtractFileExt(file), 1, int32_t(ExtractFileExt(file).size())); }

bool IsPictureFile(const String& file) {
  const String ext = LowerExt(file);
  return ext == u".ico" || ext == u".cur" || ext == u".png";
}

// Icon locations that data names: pictures only, never modules.
bool IsIconData(const String& location) {
  // The part after the last comma is taken as the index: "a.ico,0" is judged by "a.ico" and
  // passes, "a.dll,3" does not. A location without a file part passes, as it means the built-in
  // library.
  const size_t comma = location.rfind(u',');
  const String file = comma == String::npos ? location : location.substr(0, comma);
  return file.empty() || IsPictureFile(file);
}

// A table that cannot be opened reads as empty text, so no path counts as a mount point.
std::string ReadMountTable() {
  if (MountTableReader) return MountTableReader();
  std::ifstream in("/proc/self/mounts");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first line without its line end, or an empty string when the file does not open.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool DeviceIsRemovable(const std::string& device) {
  if (RemovableDeviceQuery) return RemovableDeviceQuery(device);
  // Sources that are not device nodes, such as "tmpfs" or "server:/share", have no entry to look
  // up.
  if (device.rfind("/dev/", 0) != 0) return false;
  char resolved[4096];
  // Follows links such as those under /dev/disk to the real node, whose last part is the name used
  // under /sys/class/block.
  if (!::realpath(device.c_str(), resolved)) return false;
  std::string name = resolved;
  name = name.substr(name.rfind('/') + 1);
  const std::string sys = "/sys/class/block/" + name;
  // Whole disks carry the flag themselves. The entry of a partition is a link into its disk's
  // directory, so for sdb1 the ".." below leads to the flag of sdb.
  if (::access((sys + "/removable").c_str(), R_OK) == 0) return ReadSmallFile(sys + "/removable") == "1";
  // A partition: the flag is its disk's.
  if (::access((sys + "/partition").c_str(), R_OK) == 0) return ReadSmallFile(sys + "/../removable") == "1";
  return false;
}

// Only a fixed drive changes its icon for the system's root; a root on any other type keeps the
// icon of that type.
int32_t DriveIcon(int32_t driveType, bool system) {
  switch (driveType) {
    case dtUnknown:
    case dtNoRoot: return icoDriveUnknown;
    case dtRemovable: return icoDriveRemovable;
    case dtFixed: return system ? icoDriveSystem : icoDriveFixed;
    case dtRemote: return icoDriveRemote;
    case dtCDRom: return icoDriveOptical;
    case dtRamDisk: return icoDriveRam;
    default: return icoDriveFixed;
  }
}

bool InList(const std::string& type, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (type == n) return true;
  return false;
}

}  // namespace

// Takes device, folder and type from each line and ignores the other fields. Lines with fewer than
// three fields are dropped, and the order of the table is kept, which GetDriveIconName relies on.
std::vector<TMountEntry> ParseMountTable(std::string_view text) {
  std::vector<TMountEntry> mounts;
  auto unescape = [](std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
      // The table writes blanks and similar characters as a backslash and three octal digits:
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A first digit of at most 3 keeps the value
      // within a byte; anything else is copied as it stands.
      if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
          field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
        out.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
        i += 3;
      } else {
        out.push_back(field[i]);
      }
    }
    return out;
  };
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may lack its line end; the next start then lies past the text and ends the
    // loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string_view> fields;
    size_t p = 0;
    while (p < line.size() && fields.size() < 3) {
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
      size_t q = p;
      while (q < line.size() && line[q] != ' ' && line[q] != '\t') ++q;
      if (q > p) fields.push_back(line.substr(p, q - p));
      p = q;
    }
    if (fields.size() < 3) continue;
    mounts.push_back(TMountEntry{unescape(fields[0]), unescape(fields[1]), unescape(fields[2])});
  }
  return mounts;
}

// The order of the tests decides: network, memory and optical types win over the removable flag,
// so a disc in a removable drive is still optical. Only then are the kernel's own file systems
// sorted out, and whatever is left counts as fixed.
int32_t DriveTypeOfMount(const TMountEntry& mount, bool removableDevice) {
  std::string type = mount.Type;
  for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (InList(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "sshfs",
                    "fuse.sshfs", "davfs", "fuse.davfs2", "fuse.rclone"}))
    return dtRemote;
  if (InList(type, {"tmpfs", "ramfs"})) return dtRamDisk;
  if (InList(type, {"iso9660", "udf"})) return dtCDRom;
  if (removableDevice) return dtRemovable;
  if (InList(type, {"proc", "sysfs", "devpts", "devtmpfs", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs",
                    "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "binfmt_misc", "autofs",
                    "efivarfs", "rpc_pipefs", "nsfs"}))
    return dtUnknown;
  return dtFixed;
}

TResSource* BuiltInIconLibrary() {
  // Never freed: icons may be asked for while the process ends.
  static TBuiltInIconSource* library = new TBuiltInIconSource;
  return library;
}

// The names are a comma and the negated group number, with no file part, which LoadIconBitmap
// resolves in the built-in library. Unknown kinds give an empty string.
String TWinIconUtils::GetStockIconName(int32_t Kind) {
  switch (Kind) {
    case siError: return Location(icoError);
    case siWarning: return Location(icoWarning);
    case siQuestion: return Location(icoQuestion);
    case siInformation: return Location(icoInformation);
    case siFile: return Location(icoFile);
    case siFolder: return Location(icoFolder);
    default: return String();
  }
}

// Answers a name only when the path itself is a mount point; a folder further down gives an empty
// string. The comparison is by text, after dropping trailing slashes but keeping the root's own,
// so links are not followed.
String TWinIconUtils::GetDriveIconName(const String& Path) {
  if (Path.empty()) return String();
  std::string p = UnicodeToUtf8(Path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p[0] != '/') return String();
  const std::vector<TMountEntry> mounts = ParseMountTable(ReadMountTable());
  // A later mount on the same folder hides the earlier one.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    if (it->Dir != p) continue;
    const int32_t type = DriveTypeOfMount(*it, DeviceIsRemovable(it->Device));
    // The root folder is what marks the system drive.
    return Location(DriveIcon(type, it->Dir == "/"));
  }
  return String();
}

// Tries the most specific source first: mount point, folder, a file that brings its own icon, then
// the extension. A path that does not exist still gets the icon of its extension.
String TWinIconUtils::GetPathIconName(const String& Path) {
  const String drive = GetDriveIconName(Path);
  if (!drive.empty()) return drive;
  if (!Path.empty() && DirectoryExists(Path)) {
    String name;
    GetFolderIconName(Path, name);
    return name;
  }
  const String ext = LowerExt(Path);
  // The file's path is itself the location, without an index.
  if ((ext == u".exe" || ext == u".scr" || ext == u".ico" || ext == u".cur") && FileExists(Path)) return Path;
  return GetExtensionIconName(ext);
}

bool TWinIconUtils::GetFolderIconName(const String& Path, String& Name) {
  String description;
  return GetFolderIconInfo(Path, Name, description);
}

// Returns true on every path. A mount point's drive icon comes before the folder's desktop.ini,
// which is then not read, and Description stays empty.
bool TWinIconUtils::GetFolderIconInfo(const String& Path, String& Name, String& Description) {
  Description.clear();
  Name = GetDriveIconName(Path);
  if (!Name.empty()) return true;
  // Set before desktop.ini is read, so it remains when that file is absent or names no usable
  // icon.
  Name = GetStockIconName(siFolder);
  TRefPtr<TIniFile> info = TRefPtr<TIniFile>::Adopt(LoadFolderDesktopIni(Path));
  if (!info) return true;
  String location = GetDesktopIniIcon(info.get());
  // The text comes from a file in the folder, so only picture files and built-in icons are
  // accepted from it; a module named there leaves the plain folder icon.
  if (!location.empty() && IsIconData(location)) {
    // A file of the folder's own is named relative to the folder.
    const size_t comma = location.rfind(u',');
    const String file = comma == String::npos ? location : location.substr(0, comma);
    // The index stays attached while joining. Rooted names, names that start with a variable in
    // percent signs and built-in locations are left as they are.
    if (!file.empty() && file[0] != PathDelim && file[0] != u'%' && file[0] != u'\\')
      location = CombinePath(Path, location);
    Name = location;
  }
  Description = GetDesktopIniLocalizedName(info.get());
  return true;
}

String TWinIconUtils::GetExtensionIconName(const String& Extension) {
  const String ext = CaseFoldRange(Extension, 1, int32_t(Extension.size()));
  // Programs are answered before the registered icons are asked, so a registration cannot change
  // them here.
  if (ext == u".exe" || ext == u".scr") return Location(icoProgram);
  const String fromRegistry = ext.empty() ? String() : GetIconForExtension(ext);
  // An empty extension, or one without a registered icon, ends at the plain file icon.
  return fromRegistry.empty() ? GetStockIconName(siFile) : fromRegistry;
}

// An empty location gives null. Otherwise the kind of file decides the reader, and each way that
// yields no image, by a null result or an exception, falls through to the shell at the end.
TImage* TWinIconUtils::LoadIconBitmap(const String& Location, int32_t Width, int32_t Height) {
  if (Location.empty()) return nullptr;
  String file;
  int32_t index = 0;
  ParseResourcePath(Location, file, index);
  const String ext = LowerExt(file);
  try {
    // The index plays no part for icon files: the image is chosen by the wanted size alone.
    if (ext == u".ico" || ext == u".cur") {
      TRefPtr<TIcoFile> ico = MakeRef<TIcoFile>(OpenReadFileStream(file), true, file);
      if (TImage* image = ico->GetImage(Width, Height, false)) return image;
    } else if (ext == u".png") {
      // A png is returned in its own size; Width and Height are not applied to it.
      if (TImage* image = LoadImageFromFile(file)) return image;
    } else {
      TResSource* source = file.empty() ? BuiltInIconLibrary() : OpenResourceSource(file);
      if (source) {
        // A negative index is a resource number, so -5 looks up the name "5"; zero and above count
        // positions. Widening before the sign change matters for the smallest 32-bit value, whose
        // negation would overflow.
        const String name = index < 0 ? Utf8ToUnicode(std::to_string(-int64_t(index)))
                                      : source->GetResourceName(ResTypeIconGroup(), index);
        // The flag is false for the built-in library, the one instance shared by the whole
        // process.
        TRefPtr<TResIconGroup> group = MakeRef<TResIconGroup>(source, !file.empty());
        if (!name.empty() && group->Load(name))
          if (TImage* image = group->ChooseImage(Width, Height)) return image;
      }
    }
  } catch (const std::exception&) {
    // A file that does not open or read has no icon; the shell's answer
    // (none here) is the last resort.
  }
  // Also reached when the group is missing or holds no fitting image, not just after an exception.
  return ExtractShellIconBitmap(file, index, Width, Height);
}

void InitWinIconUtilsUnit() { SetIconUtils(new TWinIconUtils()); }
