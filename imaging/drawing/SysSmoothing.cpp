/*
 * Halves 32-bit images by averaging only their visible pixels, fills the colour of fully
 * transparent pixels from up to three such halvings, and reduces a command line to a program name.
 * Filling looks from the finest level to the coarsest and stops at the first visible average.
 * Every halving flips a process-wide phase, so the output of both halving and filling depends on
 * the halvings made before. The text routines are separate and share no state with the image code.
 */
#include "imaging/drawing/SysSmoothing.h"

#include <algorithm>
#include <atomic>

#include "imaging/tqPixelFormat.h"

namespace {

// Holds the phase of the latest halving. A call flips it before sampling, so after it is set to 0
// the next halving samples with phase 1.
std::atomic<int32_t> HalvePhase{0};

// Sums of the pixels with alpha above 0, each with its weight.
struct TAlphaSum {
  // One sum per byte of the pixel, lowest byte first; S[3] is alpha.
  uint32_t S[4] = {0, 0, 0, 0};
  uint32_t Count = 0;

  void Add(uint32_t p, uint32_t w) {
    // Skipped pixels do not count in the divisor either, so one opaque pixel among three
    // transparent ones averages to alpha 255, not 64.
    if ((p >> 24) == 0) return;
    for (int c = 0; c < 4; ++c) S[c] += ((p >> (8 * c)) & 0xFF) * w;
    Count += w;
  }

  // The divisions as the averages have always made them: for counts 3, 5 and
  // 9 an exact multiple comes out one lower.
  static uint32_t Divide(uint32_t s, uint32_t n) {
    // The largest count is 10, from the 3x3 window with its centre counted twice. The
    // multiply-and-shift cases avoid a division: for count 3 a sum of 765 gives 765 * 21845 >> 16
    // = 254.
    switch (n) {
      case 1:
        return s;
      case 2:
        return s >> 1;
      case 4:
        return s >> 2;
      case 8:
        return s >> 3;
      case 3:
        return (s * 21845) >> 16;
      case 5:
        return (s * 13107) >> 16;
      case 6:
        return (s * 10923) >> 16;
      case 7:
        return (s * 149797) >> 20;
      case 9:
        return (s * 116508) >> 20;
      case 10:
        return (s * 104858) >> 20;
      default:
        return n ? s / n : 0;
    }
  }

  uint32_t Result() const {
    if (Count == 0) return 0;
    uint32_t r = 0;
    for (int c = 0; c < 4; ++c) r |= (std::min<uint32_t>(Divide(S[c], Count), 255)) << (8 * c);
    return r;
  }
};

// Source pixels with each coordinate limited to the bitmap, so that a source
// one pixel wide or high repeats its first pixel for missing neighbours.
struct TSource {
  TSysBitmap* B;
  uint32_t At(int32_t x, int32_t y) const {
    x = std::clamp(x, 0, B->Width - 1);
    y = std::clamp(y, 0, B->Height - 1);
    return B->Row32(y)[x];
  }
};

uint32_t Smooth3x3Alpha(const TSource& s, int32_t cx, int32_t cy) {
  TAlphaSum a;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx) a.Add(s.At(cx + dx, cy + dy), dx == 0 && dy == 0 ? 2 : 1);
  return a.Result();
}

uint32_t Smooth121Alpha(uint32_t p0, uint32_t p1, uint32_t p2) {
  TAlphaSum a;
  a.Add(p0, 1);
  a.Add(p1, 2);
  a.Add(p2, 1);
  return a.Result();
}

uint32_t Average4Alpha(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
  TAlphaSum a;
  a.Add(p0, 1);
  a.Add(p1, 1);
  a.Add(p2, 1);
  a.Add(p3, 1);
  return a.Result();
}

}  // namespace

void SetHalveSmoothPhase(int32_t Phase) { HalvePhase = Phase & 1; }

TSysBitmap* HalveRGBASmooth(TSysBitmap* Src) {
  if (!Src || Src->BytesPerPixel() != 4 || Src->Width < 1 || Src->Height < 1) return nullptr;
  int32_t p = HalvePhase.load() + 1;
  if (p >= 2) p = 0;
  HalvePhase = p;
  const int32_t W = Src->Width, H = Src->Height, w = W / 2, h = H / 2;
  // The result is at least 4 pixels each way; what lies beyond the averaged area keeps the zero
  // fill.
  const int32_t DW = std::max((W + 1) / 2, 4), DH = std::max((H + 1) / 2, 4);
  TSysBitmap* dst = NewSysBitmap(DW, DH, pfA8R8G8B8());
  dst->FillRect(TRect{0, 0, DW, DH}, 0);
  auto put = [&](int32_t x, int32_t y, uint32_t c) {
    // The bounds test is needed for tiny sources: a width of 1 gives w = 0, and the right-hand
    // column would be written at -1.
    if (x >= 0 && x < DW && y >= 0 && y < DH) dst->Row32(y)[x] = c;
  };
  const TSource s{Src};
  // The phase moves the window by one source pixel: destination x = 1 is centred on source column
  // 2 in phase 0 and on 3 in phase 1.
  for (int32_t y = 1; y <= h - 2; ++y)
    for (int32_t x = 1; x <= w - 2; ++x) put(x, y, Smooth3x3Alpha(s, 2 * x + p, 2 * y + p));
  for (int32_t y = 1; y <= h - 2; ++y) {
    const int32_t r0 = 2 * y - 1 + p, r1 = 2 * y + p, r2 = 2 * y + 1 + p;
    put(0, y, Smooth121Alpha(s.At(0, r0), s.At(0, r1), s.At(0, r2)));
    put(w - 1, y, Smooth121Alpha(s.At(W - 1, r0), s.At(W - 1, r1), s.At(W - 1, r2)));
  }
  // The top and bottom rows do not follow the phase: x = 1 reads source columns 0, 1 and 2, with 1
  // counted twice.
  for (int32_t x = 1; x <= w - 2; ++x) {
    const int32_t c0 = 2 * x - 2, c1 = 2 * x - 1, c2 = 2 * x;
    put(x, 0, Smooth121Alpha(s.At(c0, 0), s.At(c1, 0), s.At(c2, 0)));
    put(x, h - 1, Smooth121Alpha(s.At(c0, H - 1), s.At(c1, H - 1), s.At(c2, H - 1)));
  }
  put(0, 0, Average4Alpha(s.At(0, 0), s.At(0, 1), s.At(1, 0), s.At(1, 1)));
  put(w - 1, 0, Average4Alpha(s.At(W - 1, 0), s.At(W - 1, 1), s.At(W - 2, 0), s.At(W - 2, 1)));
  put(w - 1, h - 1, Average4Alpha(s.At(W - 1, H - 1), s.At(W - 1, H - 2), s.At(W - 2, H - 1), s.At(W - 2, H - 2)));
  put(0, h - 1, Average4Alpha(s.At(0, H - 1), s.At(0, H - 2), s.At(1, H - 1), s.At(1, H - 2)));
  // Halving drops the odd column: a width of 9 averages columns 0..3, and column 4 repeats column
  // 3.
  if ((W & 1) && DW >= 2)
    for (int32_t y = 0; y < DH; ++y) dst->Row32(y)[DW - 1] = dst->Row32(y)[DW - 2];
  if ((H & 1) && DH >= 2) std::copy(dst->Row32(DH - 2), dst->Row32(DH - 2) + DW, dst->Row32(DH - 1));
  return dst;
}

void FillTransparentColors(TSysBitmap* B) {
  if (!B || B->BytesPerPixel() != 4 || B->Width < 2 || B->Height < 2) return;
  TRefPtr<TSysBitmap> levels[3];
  // Made on first need, each from the one before.
  auto level = [&](int i) -> TSysBitmap* {
    // An image without transparent pixels builds no level and leaves the phase alone. The first
    // level is made before any pixel is changed, so the fill order does not affect the averages.
    for (int k = 0; k <= i; ++k)
      if (!levels[k]) levels[k] = TRefPtr<TSysBitmap>::Adopt(HalveRGBASmooth(k == 0 ? B : levels[k - 1].get()));
    return levels[i].get();
  };
  for (int32_t y = 0; y < B->Height; ++y) {
    uint32_t* row = B->Row32(y);
    for (int32_t x = 0; x < B->Width; ++x) {
      if ((row[x] >> 24) != 0) continue;
      uint32_t c = 0;
      for (int i = 0; i < 3 && (c >> 24) == 0; ++i) {
        TSysBitmap* L = level(i);
        const int32_t shift = i + 1;
        // Each level halves the coordinates again: x = 13 reads column 6, then 3, then 1.
        c = L->Row32(std::min(y >> shift, L->Height - 1))[std::min(x >> shift, L->Width - 1)];
      }
      // Dropping the alpha bits keeps the pixel transparent. If all three levels are transparent
      // here, the pixel stays as it was.
      if ((c >> 24) != 0) row[x] = c & 0x00FFFFFFu;
    }
  }
}

// ---------------------------------------------------------------------------
// Command words

void RemoveAllChars(char16_t C, String& S) { S.erase(std::remove(S.begin(), S.end(), C), S.end()); }

// For the character b, "abcbd" becomes "cbd" and then "d"; a string ending in the character
// becomes empty.
void KeepAfterLastChar(char16_t C, String& S) {
  for (size_t i = S.find(C); i != String::npos; i = S.find(C)) S.erase(0, i + 1);
}

void KeepBeforeFirstChar(char16_t C, String& S) {
  for (size_t i = S.find(C); i != String::npos; i = S.find(C)) S.resize(i);
}

String CommandWord(const String& CommandLine) {
  if (CommandLine.find(u'>') != String::npos) return u">";
  String s = CommandLine;
  bool quoted = false;
  // Blanks inside quotes become underscores so that the split below does not cut a quoted path;
  // this must run before the quotes are removed. A quoted "C:\My Tools\Run.EXE" followed by
  // arguments ends up as run.
  for (char16_t& c : s) {
    if (c == u'"')
      quoted = !quoted;
    else if (quoted && (c == u'\t' || c == u' '))
      c = u'_';
  }
  RemoveAllChars(u'@', s);
  RemoveAllChars(u'"', s);
  RemoveAllChars(u'|', s);
  size_t i = 0;
  while (i < s.size() && (s[i] == u'\t' || s[i] == u' ')) ++i;
  size_t j = i;
  while (j < s.size() && s[j] != u'\t' && s[j] != u' ') ++j;
  String word = s.substr(i, j - i);
  for (char16_t& c : word)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  if (!word.empty()) {
    // Folders go before the extension, since a folder name may hold a dot: cutting c:\v1.2\run.exe
    // at its first dot would leave v1 as the name.
    KeepAfterLastChar(u'\\', word);
    KeepAfterLastChar(u'/', word);
    KeepBeforeFirstChar(u'.', word);
  }
  return word;
}
