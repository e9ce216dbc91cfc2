#include "imaging/SysPixelFormat.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <mutex>

#include "core/text/tqUnicode.h"

namespace {

// Widest channel and widest pixel a format may have: what the converters can
// read as one value.
constexpr int32_t kMaxChannelBits = 32;
constexpr int32_t kMaxPixelBits = 64;

constexpr int kBucketCount = 16;

struct TFormatRegistry {
  std::atomic<TCommonPixelFormat*> Buckets[kBucketCount] = {};
  std::mutex Mutex;
};

// Formats live for the whole run: the registry is never destroyed, so code
// that runs during process exit can still use them.
TFormatRegistry& Registry() {
  static TFormatRegistry* registry = new TFormatRegistry;
  return *registry;
}

uint32_t NameHash(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

inline uint64_t ReadLE(const uint8_t* p, int32_t bytes) {
  uint64_t v = 0;
  for (int32_t i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void WriteLE(uint8_t* p, int32_t bytes, uint64_t v) {
  for (int32_t i = 0; i < bytes; ++i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

inline uint64_t AllOnes(int32_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// A channel value of FromBits rescaled to ToBits: cut to its top bits when
// narrowing, repeated into the low bits when widening (so all ones stays all
// ones and a round trip through a wider channel is exact).
uint64_t RescaleRepeat(uint64_t v, int32_t FromBits, int32_t ToBits) {
  if (FromBits == ToBits || FromBits <= 0) return v;
  if (FromBits > ToBits) return v >> (FromBits - ToBits);
  uint64_t r = 0;
  int32_t bits = 0;
  while (bits < ToBits) {
    r = (r << FromBits) | v;
    bits += FromBits;
  }
  return (r >> (bits - ToBits)) & AllOnes(ToBits);
}

// The bit converter's scaling of one channel value.
uint32_t ScaleBits(uint32_t i, int32_t sb, int32_t tb) {
  if (i == 0) return 0;
  if (sb == tb) return i;
  if (tb > sb) {
    const int32_t s = tb - sb;
    return static_cast<uint32_t>((static_cast<uint64_t>(i) << s) | AllOnes(s));
  }
  return i >> (sb - tb);
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Premultiplication modes of the generic converters.
enum : int32_t { pmNone = 0, pmPremultiply = 1, pmRestore = 2 };

int32_t PremulModeOf(const TCommonPixelFormat* Target, const TCommonPixelFormat* Source) {
  if (Target->Premultiplied && Target->HasAlpha && Target->HasColor && !Source->Premultiplied && Source->HasAlpha)
    return pmPremultiply;
  if (Source->Premultiplied && Source->HasAlpha && Source->HasColor && !Target->Premultiplied && Target->HasColor)
    return pmRestore;
  return pmNone;
}

// Byte offset and width of the last whole-byte part of a kind (with alphaOnly
// only an "A" part); offset -1 when there is none.
template <class TChannel>
TChannel ChannelOf(const TPartList& parts, uint8_t kind, bool alphaOnly) {
  TChannel found;
  int32_t offset = 0;
  for (const TPixelPart& p : parts) {
    if (p.Kind == kind && (!alphaOnly || p.Letter == 'A')) {
      found.Offset = p.Bits % 8 == 0 ? offset : -1;
      found.Bytes = p.Bits / 8;
    }
    offset += p.Bits / 8;
  }
  return found;
}

// An alpha of any byte width as an 8-bit value.
inline uint32_t Alpha8(const uint8_t* p, int32_t bytes) {
  return bytes == 1 ? p[0] : static_cast<uint32_t>(ReadLE(p, bytes) >> (8 * bytes - 8));
}

// Premultiplies (or restores) one channel of any byte width by an 8-bit alpha.
void PremulValue(uint8_t* p, int32_t bytes, uint32_t a, bool restore) {
  if (bytes == 1) {
    p[0] = restore ? UnpremulChannel(p[0], a) : (a == 0 ? 0 : PremulChannel(p[0], a));
    return;
  }
  const uint64_t top = AllOnes(8 * bytes);
  const uint64_t c = ReadLE(p, bytes);
  uint64_t v = restore ? (c * 255 + a / 2) / a : (c * a + 127) / 255;
  WriteLE(p, bytes, v > top ? top : v);
}

}  // namespace

// ---- vector level ----

namespace {

int32_t ProcessorSimdLevel() {
#if defined(__x86_64__)
  static const int32_t level = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? 3
                               : __builtin_cpu_supports("avx2")                                            ? 2
                                                                                                           : 1;
  return level;
#else
  return 0;
#endif
}

std::atomic<int32_t> SimdLimit{3};

}  // namespace

int32_t ImagingSimdLevel() { return std::min(SimdLimit.load(std::memory_order_relaxed), ProcessorSimdLevel()); }

int32_t SetImagingSimdLimit(int32_t Level) { return SimdLimit.exchange(std::max(Level, 0)); }

// ---- names and formats ----

namespace {

// The two standard 16-bit formats are laid out as Windows lays out its 16-bit
// bitmaps, with blue in the low five bits and red in the top five (and the
// top bit ignored in the five-bit form), which device-independent bitmaps and
// BMP files use. By the naming rule that layout is "R5G6B5" and "X1R5G5B5":
// these names read as those.
const char* LayoutNameOf(const std::string& Name) {
  if (Name == "B5G6R5") return "R5G6B5";
  if (Name == "B5G5R5X1") return "X1R5G5B5";
  return nullptr;
}

}  // namespace

bool ParsePixelFormatName(const std::string& AName, TPartList& Parts) {
  const char* alias = LayoutNameOf(AName);
  const std::string Name = alias ? std::string(alias) : AName;
  Parts.clear();
  TPartList work;
  work.reserve(std::max<size_t>(16, Name.size()));
  TPixelPart pending;
  bool hasPending = false, hasDigits = false;
  int32_t total = 0;
  auto complete = [&]() -> bool {
    if (!hasPending || !hasDigits) return true;
    if (pending.Bits < 1) return false;
    total += pending.Bits;
    if (total > kMaxPixelBits) return false;
    work.push_back(pending);
    return true;
  };
  for (char ch : Name) {
    int kind = -1;
    bool lower = false;
    switch (ch) {
      case 'A':
      case 'Y': kind = pkAY; break;
      case 'B': kind = pkB; break;
      case 'G': kind = pkG; break;
      case 'R': kind = pkR; break;
      case 'X': kind = pkX; break;
      case 'y': kind = pkAY; lower = true; break;
      case 'b': kind = pkB; lower = true; break;
      case 'g': kind = pkG; lower = true; break;
      case 'r': kind = pkR; lower = true; break;
      default: break;
    }
    if (kind >= 0) {
      if (!complete()) return false;
      pending = TPixelPart{static_cast<uint8_t>(kind), 0, lower, static_cast<uint8_t>(ch)};
      hasPending = true;
      hasDigits = false;
      continue;
    }
    if (ch >= '0' && ch <= '9') {
      if (!hasPending) return false;
      pending.Bits = pending.Bits * 10 + (ch - '0');
      hasDigits = true;
      if (pending.Bits > kMaxChannelBits) return false;
      continue;
    }
    return false;
  }
  if (!complete() || work.empty()) return false;
  Parts.assign(work.rbegin(), work.rend());
  return true;
}

TCommonPixelFormat::TCommonPixelFormat(const std::string& AName) {
  Name = AName;
  ParsePixelFormatName(Name, Parts);
  PartCount = static_cast<int32_t>(Parts.size());
  Lock = new TCriticalSection;
  for (const TPixelPart& p : Parts) {
    if (p.Lower) Premultiplied = true;
    if (p.Bits % 8 != 0) HasBitChannels = true;
    if (p.Kind >= pkR && p.Kind <= pkB) HasColor = true;
    if (p.Kind == pkAY) {
      if (p.Letter == 'A') HasAlpha = true;
      else HasGrey = true;
    }
    BitsPerPixel += p.Bits;
  }
  BytesPerPixel = (BitsPerPixel - 1) / 8 + 1;
}

void TCommonPixelFormat::Cleanup() {
  TRefObject::Free(Lock);
  Lock = nullptr;
  for (TConvertOperator* c = Converters.exchange(nullptr); c;) {
    TConvertOperator* next = c->Next;
    TRefObject::Free(c);
    c = next;
  }
  TRefObject::Free(Next.exchange(nullptr));
  TPixelFormat::Cleanup();
}

TCommonPixelFormat* FindOrCreatePixelFormat(const std::string& Name) {
  TFormatRegistry& reg = Registry();
  std::atomic<TCommonPixelFormat*>& bucket = reg.Buckets[NameHash(Name) & (kBucketCount - 1)];
  TCommonPixelFormat* seen = bucket.load(std::memory_order_acquire);
  for (TCommonPixelFormat* f = seen; f; f = f->Next.load(std::memory_order_acquire))
    if (f->Name == Name) return f;
  std::lock_guard<std::mutex> guard(reg.Mutex);
  TCommonPixelFormat* head = bucket.load(std::memory_order_acquire);
  for (TCommonPixelFormat* f = head; f && f != seen; f = f->Next.load(std::memory_order_acquire))
    if (f->Name == Name) return f;
  TCommonPixelFormat* f = new TCommonPixelFormat(Name);
  f->Next.store(head, std::memory_order_relaxed);
  bucket.store(f, std::memory_order_release);
  return f;
}

TPixelFormat* PixelFormatByName(const String& Name) { return FindOrCreatePixelFormat(UnicodeToUtf8(Name)); }

TCommonPixelFormat* CommonPixelFormatOf(TPixelFormat* Format) {
  if (!Format) return nullptr;
  if (auto* c = dynamic_cast<TCommonPixelFormat*>(Format)) return c;
  return FindOrCreatePixelFormat(Format->Name);
}

// ---- converter lookup ----

TPixelConverter* GetPixelConverter(TPixelFormat* Target, TPixelFormat* Source) {
  InitSysPixelFormat();
  TCommonPixelFormat* t = CommonPixelFormatOf(Target);
  TCommonPixelFormat* s = CommonPixelFormatOf(Source);
  if (!t || !s) return nullptr;
  TConvertOperator* seen = s->Converters.load(std::memory_order_acquire);
  for (TConvertOperator* c = seen; c; c = c->Next)
    if (c->Target == t) return c;
  s->Lock->Enter();
  TConvertOperator* head = s->Converters.load(std::memory_order_acquire);
  for (TConvertOperator* c = head; c && c != seen; c = c->Next)
    if (c->Target == t) {
      s->Lock->Leave();
      return c;
    }
  TConvertOperator* c;
  try {
    if (s == t) c = new TDirectConvertor(s->BytesPerPixel);
    else if (!s->HasBitChannels && !t->HasBitChannels) c = new TByteConvertor(t, s);
    else c = new TBitConvertor(t, s);
  } catch (...) {
    s->Lock->Leave();
    throw;
  }
  c->Target = t;
  c->Next = head;
  s->Converters.store(c, std::memory_order_release);
  s->Lock->Leave();
  return c;
}

void RegisterPixelConverter(TPixelFormat* Target, TPixelFormat* Source, TConvertOperator* Converter) {
  TCommonPixelFormat* t = CommonPixelFormatOf(Target);
  TCommonPixelFormat* s = CommonPixelFormatOf(Source);
  if (!t || !s || !Converter) {
    TRefObject::Free(Converter);
    return;
  }
  s->Lock->Enter();
  Converter->Target = t;
  Converter->Next = s->Converters.load(std::memory_order_acquire);
  s->Converters.store(Converter, std::memory_order_release);
  s->Lock->Leave();
}

void InitSysPixelFormat() {
  static const bool done = [] {
    CreateStandardPixelFormats();
    auto F = [](const char* name) { return FindOrCreatePixelFormat(name); };
    for (const char* grey : {"A8", "Y8"})
      for (const char* target : {"B8G8R8", "R8G8B8", "B5G6R5", "B5G5R5X1"})
        RegisterPixelConverter(F(target), F(grey), new TAYtoRGBConvertor(F(target)));
    RegisterPixelConverter(F("A8B8G8R8"), F("B8G8R8"), new TRGBToRGBA);
    RegisterPixelConverter(F("A8R8G8B8"), F("R8G8B8"), new TRGBToRGBA);
    RegisterPixelConverter(F("A8r8g8b8"), F("R8G8B8"), new TRGBToRGBA);
    RegisterPixelConverter(F("A8b8g8r8"), F("B8G8R8"), new TRGBToRGBA);
    RegisterPixelConverter(F("B8G8R8"), F("A8B8G8R8"), new TRGBAToRGB);
    RegisterPixelConverter(F("R8G8B8"), F("A8R8G8B8"), new TRGBAToRGB);
    RegisterPixelConverter(F("R8G8B8"), F("R5G6B5"), new TR5G6B5ToBGR8);
    RegisterPixelConverter(F("R8G8B8"), F("X1R5G5B5"), new TX1R5G5B5ToBGR8);
    RegisterPixelConverter(F("A8r8g8b8"), F("A8R8G8B8"), new TBGRAToPremulBGRA);
    RegisterPixelConverter(F("A8b8g8r8"), F("A8B8G8R8"), new TBGRAToPremulBGRA);
    RegisterPixelConverter(F("A8R8G8B8"), F("A8r8g8b8"), new TPremulBGRAToBGRA);
    RegisterPixelConverter(F("A8B8G8R8"), F("A8b8g8r8"), new TPremulBGRAToBGRA);
    RegisterPixelConverter(F("R8G8B8"), F("A8r8g8b8"), new TPremulBGRAToRGB);
    RegisterPixelConverter(F("B8G8R8"), F("A8b8g8r8"), new TPremulBGRAToRGB);
    return true;
  }();
  (void)done;
}

// ---- converter classes ----

void TConvertOperator::ConvertRow8(uint8_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                                   int32_t Count) {
  ConvertPixels(Dest + DestIndex, Source + SourceIndex, Count);
}
void TConvertOperator::ConvertRow16(uint16_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                                    int32_t Count) {
  ConvertPixels(Dest + DestIndex, Source + SourceIndex, Count);
}
void TConvertOperator::ConvertRow24(TFColor* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                                    int32_t Count) {
  ConvertPixels(Dest + DestIndex, Source + SourceIndex, Count);
}
void TConvertOperator::ConvertRow32(uint32_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                                    int32_t Count) {
  ConvertPixels(Dest + DestIndex, Source + SourceIndex, Count);
}
void TConvertOperator::ConvertRow64(uint64_t* Dest, const uint8_t* Source, int32_t DestIndex, int32_t SourceIndex,
                                    int32_t Count) {
  ConvertPixels(Dest + DestIndex, Source + SourceIndex, Count);
}

void TDirectConvertor::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  if (Count > 0) std::memmove(Dest, Source, static_cast<size_t>(Count) * BytesPerPixel);
}

TByteConvertor::TByteConvertor(const TCommonPixelFormat* Target, const TCommonPixelFormat* Source) {
  int32_t sourceIndex[5] = {-1, -1, -1, -1, -1};
  std::vector<int32_t> sourceOffset;
  int32_t offset = 0;
  for (int32_t i = 0; i < Source->PartCount; ++i) {
    sourceOffset.push_back(offset);
    const TPixelPart& p = Source->Parts[i];
    if (p.Kind != pkX) sourceIndex[p.Kind] = i;
    offset += p.Bits / 8;
  }
  offset = 0;
  for (const TPixelPart& p : Target->Parts) {
    const int32_t bytes = p.Bits / 8;
    if (p.Kind != pkX && sourceIndex[p.Kind] >= 0) {
      const TPixelPart& sp = Source->Parts[sourceIndex[p.Kind]];
      Copies_.push_back(TCopy{sourceOffset[sourceIndex[p.Kind]], offset, sp.Bits / 8, bytes});
      if (bytes != 1 || sp.Bits != 8) AllBytes_ = false;
    } else {
      Fills_.push_back(TFill{offset, bytes, p.Kind == pkAY ? static_cast<uint32_t>(AllOnes(p.Bits)) : 0u});
      if (bytes != 1) AllBytes_ = false;
    }
    offset += bytes;
  }
  SourceStep_ = Source->BytesPerPixel;
  TargetStep_ = Target->BytesPerPixel;
  PremulMode_ = PremulModeOf(Target, Source);
  if (PremulMode_ != pmNone) {
    SrcAlpha_ = ChannelOf<TChannel>(Source->Parts, pkAY, true);
    DstAlpha_ = ChannelOf<TChannel>(Target->Parts, pkAY, true);
    for (int k = 0; k < 3; ++k) DstColor_[k] = ChannelOf<TChannel>(Target->Parts, static_cast<uint8_t>(pkR + k), false);
    if ((PremulMode_ == pmPremultiply && DstAlpha_.Offset < 0) || (PremulMode_ == pmRestore && SrcAlpha_.Offset < 0))
      PremulMode_ = pmNone;
  }
  if (AllBytes_ && PremulMode_ == pmNone && SourceStep_ == 4 && TargetStep_ == 4) {
    int8_t index[4] = {-1, -1, -1, -1};
    uint8_t fill[4] = {0, 0, 0, 0};
    for (const TCopy& c : Copies_) index[c.To] = static_cast<int8_t>(c.From);
    for (const TFill& f : Fills_) fill[f.To] = static_cast<uint8_t>(f.Value);
    for (int k = 0; k < 16; ++k) {
      const int8_t from = index[k % 4];
      ShuffleIndex_[k] = from < 0 ? static_cast<int8_t>(-1) : static_cast<int8_t>(from + 4 * (k / 4));
      ShuffleFill_[k] = fill[k % 4];
    }
    Shuffle4_ = true;
  }
}

namespace {

#if defined(__x86_64__)
// Whole groups of four pixels; returns how many pixels it did.
__attribute__((target("ssse3"))) int32_t ShuffleBytes4Ssse3(uint8_t* d, const uint8_t* s, int32_t Count,
                                                             const int8_t* Index, const uint8_t* Fill) {
  const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Index));
  const __m128i fill = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Fill));
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4, s += 16, d += 16) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(p, index), fill));
  }
  return i;
}

bool CpuHasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

void TByteConvertor::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const uint8_t* s = static_cast<const uint8_t*>(Source);
#if defined(__x86_64__)
  if (Shuffle4_ && Count >= 4 && ImagingSimdLevel() >= 1 && CpuHasSsse3()) {
    const int32_t done = ShuffleBytes4Ssse3(d, s, Count, ShuffleIndex_, ShuffleFill_);
    d += static_cast<ptrdiff_t>(done) * 4;
    s += static_cast<ptrdiff_t>(done) * 4;
    Count -= done;
  }
#endif
  for (int32_t n = 0; n < Count; ++n, s += SourceStep_, d += TargetStep_) {
    if (AllBytes_) {
      for (const TCopy& c : Copies_) d[c.To] = s[c.From];
      for (const TFill& f : Fills_) d[f.To] = static_cast<uint8_t>(f.Value);
    } else {
      for (const TCopy& c : Copies_)
        WriteLE(d + c.To, c.ToBytes, RescaleRepeat(ReadLE(s + c.From, c.FromBytes), c.FromBytes * 8, c.ToBytes * 8));
      for (const TFill& f : Fills_) WriteLE(d + f.To, f.Bytes, f.Value);
    }
    if (PremulMode_ == pmNone) continue;
    // Premultiplied on the way in, restored on the way out.
    const bool restore = PremulMode_ == pmRestore;
    const uint32_t a = restore ? Alpha8(s + SrcAlpha_.Offset, SrcAlpha_.Bytes) : Alpha8(d + DstAlpha_.Offset, DstAlpha_.Bytes);
    if (a == 255 || (restore && a == 0)) continue;
    for (const TChannel& c : DstColor_)
      if (c.Offset >= 0) PremulValue(d + c.Offset, c.Bytes, a, restore);
  }
}

TBitConvertor::TBitConvertor(const TCommonPixelFormat* Target, const TCommonPixelFormat* Source) {
  SourceParts_ = Source->Parts;
  TargetParts_ = Target->Parts;
  SourceBytes_ = Source->BytesPerPixel;
  TargetBytes_ = Target->BytesPerPixel;
  for (const TPixelPart& p : SourceParts_)
    if (p.Kind != pkX) Kinds_[p.Kind].SourceBits = p.Bits;
  for (const TPixelPart& p : TargetParts_)
    if (p.Kind != pkX) Kinds_[p.Kind].TargetBits = p.Bits;
  // Kinds with the same (source, target) widths share one table.
  struct TShared {
    int32_t sb, tb, offset;
  };
  std::vector<TShared> shared;
  Tables_.reserve(256);
  for (int k = pkR; k <= pkAY; ++k) {
    TKindScale& ks = Kinds_[k];
    if (ks.SourceBits == 0 || ks.TargetBits == 0) {
      ks.Default = k == pkAY ? static_cast<uint32_t>(AllOnes(ks.TargetBits)) : 0u;
      continue;
    }
    if (ks.SourceBits > 16) {
      ks.Table = -2;  // too wide for a table: scaled per pixel
      continue;
    }
    auto it = std::find_if(shared.begin(), shared.end(),
                           [&](const TShared& t) { return t.sb == ks.SourceBits && t.tb == ks.TargetBits; });
    if (it != shared.end()) {
      ks.Table = it->offset;
      continue;
    }
    ks.Table = static_cast<int32_t>(Tables_.size());
    const uint32_t n = 1u << ks.SourceBits;
    for (uint32_t i = 0; i < n; ++i) Tables_.push_back(ScaleBits(i, ks.SourceBits, ks.TargetBits));
    shared.push_back(TShared{ks.SourceBits, ks.TargetBits, ks.Table});
  }
  PremulMode_ = PremulModeOf(Target, Source);
  if (PremulMode_ != pmNone)
    for (int k = pkR; k <= pkAY; ++k)
      if (Kinds_[k].SourceBits != 0 && Kinds_[k].SourceBits != 8) PremulMode_ = pmNone;
}

void TBitConvertor::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  for (int32_t n = 0; n < Count; ++n, s += SourceBytes_, d += TargetBytes_) {
    uint64_t v = ReadLE(s, SourceBytes_);
    uint32_t kv[5] = {0, 0, 0, 0, 0};
    for (const TPixelPart& p : SourceParts_) {
      const uint32_t value = static_cast<uint32_t>(v & AllOnes(p.Bits));
      v = p.Bits >= 64 ? 0 : v >> p.Bits;
      if (p.Kind != pkX) kv[p.Kind] = value;
    }
    if (PremulMode_ != pmNone) {
      const uint32_t a = Kinds_[pkAY].SourceBits ? kv[pkAY] : 255;
      if (a != 255)
        for (int k = pkR; k <= pkB; ++k) {
          if (PremulMode_ == pmPremultiply) kv[k] = a == 0 ? 0 : PremulChannel(kv[k], a);
          else if (a != 0) kv[k] = UnpremulChannel(kv[k], a);
        }
    }
    uint64_t out = 0;
    int32_t shift = 0;
    for (const TPixelPart& p : TargetParts_) {
      uint64_t x = 0;
      if (p.Kind != pkX) {
        const TKindScale& ks = Kinds_[p.Kind];
        if (ks.Table >= 0) x = Tables_[ks.Table + kv[p.Kind]];
        else if (ks.Table == -2) x = ScaleBits(kv[p.Kind], ks.SourceBits, ks.TargetBits);
        else x = ks.Default;
        x = RescaleRepeat(x, ks.TargetBits ? ks.TargetBits : p.Bits, p.Bits) & AllOnes(p.Bits);
      }
      if (shift < 64) out |= x << shift;
      shift += p.Bits;
    }
    WriteLE(d, TargetBytes_, out);
  }
}

TAYtoRGBConvertor::TAYtoRGBConvertor(const TCommonPixelFormat* Target) : TargetBytes_(Target->BytesPerPixel) {
  if (TargetBytes_ == 3) return;
  // Other targets: the value reduced to every colour channel's width.
  Table16_.resize(256);
  for (uint32_t v = 0; v < 256; ++v) {
    uint64_t out = 0;
    int32_t shift = 0;
    for (const TPixelPart& p : Target->Parts) {
      uint64_t x = 0;
      if (p.Kind >= pkR && p.Kind <= pkB) x = RescaleRepeat(v, 8, p.Bits);
      else if (p.Kind == pkAY) x = AllOnes(p.Bits);
      if (shift < 64) out |= x << shift;
      shift += p.Bits;
    }
    Table16_[v] = static_cast<uint16_t>(out);
  }
}

void TAYtoRGBConvertor::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  if (TargetBytes_ == 3) {
    for (int32_t i = 0; i < Count; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
  } else if (TargetBytes_ == 2) {
    for (int32_t i = 0; i < Count; ++i, d += 2) WriteLE(d, 2, Table16_[s[i]]);
  } else {
    for (int32_t i = 0; i < Count; ++i, d += TargetBytes_) {
      std::memset(d, 0, static_cast<size_t>(TargetBytes_));
      WriteLE(d, std::min(TargetBytes_, 2), Table16_[s[i]]);
    }
  }
}

namespace {

void RGBToRGBAScalar(uint8_t* d, const uint8_t* s, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, s += 3, d += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = 255;
  }
}

void RGBAToRGBScalar(uint8_t* d, const uint8_t* s, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, s += 4, d += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

#if defined(__x86_64__)
// Sixteen pixels a time through byte shuffles. The loads and stores stay
// inside the rows: the last 16 bytes read end at the 48th source byte.
__attribute__((target("ssse3"))) void RGBToRGBASsse3(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, s += 48, d += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i p0 = a;
    const __m128i p1 = _mm_alignr_epi8(b, a, 12);
    const __m128i p2 = _mm_alignr_epi8(c, b, 8);
    const __m128i p3 = _mm_srli_si128(c, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(p0, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_shuffle_epi8(p1, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_shuffle_epi8(p2, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_or_si128(_mm_shuffle_epi8(p3, spread), alpha));
  }
  RGBToRGBAScalar(d, s, Count - i);
}

__attribute__((target("ssse3"))) void RGBAToRGBSsse3(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, s += 64, d += 48) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), pack);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), pack);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)), pack);
    const __m128i e = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
  }
  RGBAToRGBScalar(d, s, Count - i);
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

using TPixelRow = void (*)(uint8_t*, const uint8_t*, int32_t);

// The row routine at the vector level in force: Vector needs SSSE3.
inline TPixelRow PickRow(TPixelRow Scalar, TPixelRow Vector) {
#if defined(__x86_64__)
  if (ImagingSimdLevel() >= 1 && HasSsse3()) return Vector;
#else
  (void)Vector;
#endif
  return Scalar;
}

}  // namespace

void TRGBToRGBA::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
#if defined(__x86_64__)
  const TPixelRow row = PickRow(RGBToRGBAScalar, RGBToRGBASsse3);
#else
  const TPixelRow row = RGBToRGBAScalar;
#endif
  if (Count > 0) row(static_cast<uint8_t*>(Dest), static_cast<const uint8_t*>(Source), Count);
}

void TRGBAToRGB::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
#if defined(__x86_64__)
  const TPixelRow row = PickRow(RGBAToRGBScalar, RGBAToRGBSsse3);
#else
  const TPixelRow row = RGBAToRGBScalar;
#endif
  if (Count > 0) row(static_cast<uint8_t*>(Dest), static_cast<const uint8_t*>(Source), Count);
}

void TR5G6B5ToBGR8::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < Count; ++i, s += 2, d += 3) {
    const uint32_t v = s[0] | (static_cast<uint32_t>(s[1]) << 8);
    d[0] = static_cast<uint8_t>((v & 31) << 3);
    d[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2);
    d[2] = static_cast<uint8_t>(((v >> 11) & 31) << 3);
  }
}

void TX1R5G5B5ToBGR8::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const uint8_t* s = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < Count; ++i, s += 2, d += 3) {
    const uint32_t v = s[0] | (static_cast<uint32_t>(s[1]) << 8);
    d[0] = static_cast<uint8_t>((v & 31) << 3);
    d[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
    d[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
  }
}

namespace {

void PremulBGRAScalar(uint8_t* d, const uint8_t* s, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, s += 4, d += 4) {
    const uint32_t p = Load32(s);
    const uint32_t a = p >> 24;
    if (a == 255) {
      Store32(d, p);
    } else if (a == 0) {
      Store32(d, 0);
    } else {
      d[0] = PremulChannel(s[0], a);
      d[1] = PremulChannel(s[1], a);
      d[2] = PremulChannel(s[2], a);
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

#if defined(__x86_64__)
// The premultiplication works on the pixels where they are: the blue and red
// bytes of every pixel as the low bytes of two 16-bit lanes (v & 0x00FF00FF),
// green and alpha as those of v >> 8, each lane times the pixel's alpha. The
// alpha lane is multiplied by a | 255, which is 255, so it comes out unchanged. Then
// (x + 127) / 255, exact for every x below 65536 as the high half of
// (x + 127) * 0x8081 shifted right by 7; the green and alpha results go back
// to the high bytes as (h << 1) & 0xFF00 (h stays below 2^15). Alpha 0 gives 0
// colour and alpha 255 the colour itself, as the plain code stores them.
void PremulBGRASse2(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
  const __m128i bias = _mm_set1_epi16(127);
  const __m128i magic = _mm_set1_epi16(static_cast<int16_t>(0x8081));
  const __m128i highBytes = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
  const __m128i alphaOne = _mm_set1_epi32(0x00FF0000);
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4, s += 16, d += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i t = _mm_srli_epi32(v, 24);
    const __m128i a = _mm_or_si128(t, _mm_slli_epi32(t, 16));
    const __m128i e = _mm_mullo_epi16(_mm_and_si128(v, lowBytes), a);
    const __m128i o = _mm_mullo_epi16(_mm_srli_epi16(v, 8), _mm_or_si128(a, alphaOne));
    const __m128i eq = _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(e, bias), magic), 7);
    const __m128i oq = _mm_and_si128(_mm_slli_epi16(_mm_mulhi_epu16(_mm_add_epi16(o, bias), magic), 1), highBytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(eq, oq));
  }
  PremulBGRAScalar(d, s, Count - i);
}

__attribute__((target("avx2"))) void PremulBGRAAvx2(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i bias = _mm256_set1_epi16(127);
  const __m256i magic = _mm256_set1_epi16(static_cast<int16_t>(0x8081));
  const __m256i highBytes = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
  const __m256i alphaOne = _mm256_set1_epi32(0x00FF0000);
  // Each pixel's alpha byte into both of its 16-bit lanes.
  const __m256i spread = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1, 3, -1, 7,
                                          -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8, s += 32, d += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i a = _mm256_shuffle_epi8(v, spread);
    const __m256i e = _mm256_mullo_epi16(_mm256_and_si256(v, lowBytes), a);
    const __m256i o = _mm256_mullo_epi16(_mm256_srli_epi16(v, 8), _mm256_or_si256(a, alphaOne));
    const __m256i eq = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(e, bias), magic), 7);
    const __m256i oq =
        _mm256_and_si256(_mm256_slli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(o, bias), magic), 1), highBytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(eq, oq));
  }
  PremulBGRASse2(d, s, Count - i);
}

// GCC 12's AVX-512 headers start some results from a self-initialised
// "undefined" vector and then warn that it is used uninitialised when the
// intrinsics inline here (fixed in GCC 13); nothing of ours is uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw"))) void PremulBGRAAvx512(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m512i lowBytes = _mm512_set1_epi32(0x00FF00FF);
  const __m512i bias = _mm512_set1_epi16(127);
  const __m512i magic = _mm512_set1_epi16(static_cast<int16_t>(0x8081));
  const __m512i highBytes = _mm512_set1_epi16(static_cast<int16_t>(0xFF00));
  const __m512i alphaOne = _mm512_set1_epi32(0x00FF0000);
  const __m512i spread = _mm512_broadcast_i32x4(
      _mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, s += 64, d += 64) {
    const __m512i v = _mm512_loadu_si512(s);
    const __m512i a = _mm512_shuffle_epi8(v, spread);
    const __m512i e = _mm512_mullo_epi16(_mm512_and_si512(v, lowBytes), a);
    const __m512i o = _mm512_mullo_epi16(_mm512_srli_epi16(v, 8), _mm512_or_si512(a, alphaOne));
    const __m512i eq = _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_add_epi16(e, bias), magic), 7);
    const __m512i oq =
        _mm512_and_si512(_mm512_slli_epi16(_mm512_mulhi_epu16(_mm512_add_epi16(o, bias), magic), 1), highBytes);
    _mm512_storeu_si512(d, _mm512_or_si512(eq, oq));
  }
  PremulBGRAAvx2(d, s, Count - i);
}
#pragma GCC diagnostic pop

// Restoring the straight colour exactly: min(255, (255c + a/2) div a) per
// colour, which is 255c/a rounded half up once c is capped at a (every colour
// above the alpha gives 255, as the colour equal to it does). In floats, with
// d the alpha, or 255 for a pixel of alpha 0 (kept as it is: c over 255 gives
// c back):
// - R = (255 + 2^-13) / d, one division per pixel, so that v = c * R is
//   255c/d made larger by a factor between 1 + 2^-22 and 1 + 2^-20 (the two
//   roundings move it by 2^-24 each at most); v - 255c/d < 2^-12.
// - 255c/d + 1/2 is a whole number or at least 1/(2d) >= 1/510 below the next
//   one, so v + 1/2 has the same whole part, and v is never half way between
//   two whole numbers: rounding v to the nearest (the default rounding mode,
//   which the other vector code here assumes too) gives the result.
// - Green and red are converted where they stand, times 2^8 and 2^16 (exact in
//   floats): truncating 2^k * v, adding 2^(k-1) and dropping the k low bits is
//   the same rounding.
void UnpremulBGRAScalar(uint8_t* d, const uint8_t* s, int32_t Count);

constexpr float kUnpremulTop = 255.0f + 1.0f / 8192;

inline __m128i UnpremulPixelsSse2(__m128i p, __m128i dv) {
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  const __m128i x = _mm_min_epu8(p, dv);
  const __m128 f = _mm_div_ps(_mm_set1_ps(kUnpremulTop), _mm_cvtepi32_ps(_mm_and_si128(dv, lowByte)));
  const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(x, lowByte)), f));
  const __m128i g = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(x, _mm_set1_epi32(0xFF00))), f));
  const __m128i r = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(x, _mm_set1_epi32(0xFF0000))), f));
  const __m128i gq = _mm_and_si128(_mm_add_epi32(g, _mm_set1_epi32(0x80)), _mm_set1_epi32(0xFF00));
  const __m128i rq = _mm_and_si128(_mm_add_epi32(r, _mm_set1_epi32(0x8000)), _mm_set1_epi32(0xFF0000));
  const __m128i alpha = _mm_and_si128(p, _mm_set1_epi32(static_cast<int32_t>(0xFF000000u)));
  return _mm_or_si128(_mm_or_si128(b, gq), _mm_or_si128(rq, alpha));
}

void UnpremulBGRASse2(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m128i one = _mm_set1_epi8(1);
  const __m128i allOnes = _mm_set1_epi32(-1);
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4, s += 16, d += 16) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // The divisors: the alpha in the three colour bytes and 0 in the alpha
    // byte, then one down (wrapping) and one up (saturating) turns 0 into 255.
    const __m128i a = _mm_srli_epi32(p, 24);
    const __m128i spread = _mm_or_si128(_mm_mullo_epi16(a, _mm_set1_epi32(0x0101)), _mm_slli_epi32(a, 16));
    const __m128i dv = _mm_adds_epu8(_mm_sub_epi8(spread, one), one);
    // Pixels of alpha 0 and 255 only: kept as they are.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(dv, allOnes)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), UnpremulPixelsSse2(p, dv));
  }
  UnpremulBGRAScalar(d, s, Count - i);
}

// Blocks of eight pixels: the divisors by one byte shuffle, and the factors
// (the division, the slowest step) of a block computed while the block before
// is restored.
__attribute__((target("avx2"))) inline __m256i UnpremulDivisorsAvx2(__m256i p) {
  const __m256i spreadAlpha =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1));
  const __m256i one = _mm256_set1_epi8(1);
  return _mm256_adds_epu8(_mm256_sub_epi8(_mm256_shuffle_epi8(p, spreadAlpha), one), one);
}

__attribute__((target("avx2"))) inline __m256 UnpremulFactorsAvx2(__m256i dv) {
  return _mm256_div_ps(_mm256_set1_ps(kUnpremulTop), _mm256_cvtepi32_ps(_mm256_and_si256(dv, _mm256_set1_epi32(0xFF))));
}

__attribute__((target("avx2"))) inline __m256i UnpremulPixelsAvx2(__m256i p, __m256i dv, __m256 f) {
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i x = _mm256_min_epu8(p, dv);
  const __m256i b = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(x, lowByte)), f));
  const __m256i g =
      _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(x, _mm256_set1_epi32(0xFF00))), f));
  const __m256i r =
      _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(x, _mm256_set1_epi32(0xFF0000))), f));
  // Green from the low half of g, red from the high half of r (the rounding
  // added before the halves are taken), then blue and the alpha byte.
  const __m256i gr = _mm256_blend_epi16(_mm256_add_epi32(g, _mm256_set1_epi32(0x80)),
                                        _mm256_add_epi32(r, _mm256_set1_epi32(0x8000)), 0xAA);
  return _mm256_blendv_epi8(_mm256_blendv_epi8(gr, b, lowByte), p,
                            _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

__attribute__((target("avx2"))) void UnpremulBGRAAvx2(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m256i allOnes = _mm256_set1_epi32(-1);
  int32_t i = 0;
  // Two blocks a step, the first block's factors from the step before; a
  // pair whose divisors are all 255 (alpha 0 and 255 only) is kept as it is.
  if (Count >= 16) {
    __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    __m256i dv0 = UnpremulDivisorsAvx2(p0);
    __m256 f0 = UnpremulFactorsAvx2(dv0);
    for (; i + 24 <= Count; i += 16, s += 64, d += 64) {
      const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
      const __m256i dv1 = UnpremulDivisorsAvx2(p1);
      const __m256 f1 = UnpremulFactorsAvx2(dv1);
      const __m256i pNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64));
      const __m256i dvNext = UnpremulDivisorsAvx2(pNext);
      const __m256 fNext = UnpremulFactorsAvx2(dvNext);
      if (_mm256_testc_si256(_mm256_and_si256(dv0, dv1), allOnes)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), p0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), p1);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), UnpremulPixelsAvx2(p0, dv0, f0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), UnpremulPixelsAvx2(p1, dv1, f1));
      }
      p0 = pNext;
      dv0 = dvNext;
      f0 = fNext;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_testc_si256(dv0, allOnes) ? p0 : UnpremulPixelsAvx2(p0, dv0, f0));
    i += 8;
    s += 32;
    d += 32;
  }
  for (; i + 8 <= Count; i += 8, s += 32, d += 32) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i dv = UnpremulDivisorsAvx2(p);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_testc_si256(dv, allOnes) ? p : UnpremulPixelsAvx2(p, dv, UnpremulFactorsAvx2(dv)));
  }
  UnpremulBGRASse2(d, s, Count - i);
}

// The GCC 12 header warnings as for the premultiplication.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Sixteen pixels: min(255, (c * 255 + a / 2) div a) per colour through floats,
// one channel of sixteen pixels per vector. n / a for n below 65536 and a
// below 256 is within 1/254 of the next whole number unless it is one, so the
// reciprocal (the 2^-14 estimate and one Newton step, the fused steps rounding
// once) plus 1/1024 truncates to the exact quotient below 256; above, it is
// capped at 255 as the plain code caps. Alpha 0 and 255 and the alpha byte
// itself are taken from the source.
__attribute__((target("avx512f,avx512bw"))) inline __m512i RestoreChannelAvx512(__m512i c, __m512 half,
                                                                                 __m512 inv) {
  const __m512 n = _mm512_fmadd_ps(_mm512_cvtepi32_ps(c), _mm512_set1_ps(255.0f), half);
  return _mm512_cvttps_epi32(
      _mm512_min_ps(_mm512_fmadd_ps(n, inv, _mm512_set1_ps(1.0f / 1024)), _mm512_set1_ps(255.0f)));
}

__attribute__((target("avx512f,avx512bw"))) void UnpremulBGRAAvx512(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m512i alphaMask = _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m512i byte = _mm512_set1_epi32(0xFF);
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, s += 64, d += 64) {
    const __m512i p = _mm512_loadu_si512(s);
    const __m512i alpha = _mm512_and_si512(p, alphaMask);
    const __mmask16 keep = _mm512_cmpeq_epi32_mask(alpha, _mm512_setzero_si512()) |
                           _mm512_cmpeq_epi32_mask(alpha, alphaMask);
    if (keep == 0xFFFF) {
      _mm512_storeu_si512(d, p);
      continue;
    }
    const __m512i a = _mm512_srli_epi32(p, 24);
    const __m512 af = _mm512_cvtepi32_ps(a);
    const __m512 r0 = _mm512_rcp14_ps(af);
    const __m512 inv = _mm512_mul_ps(r0, _mm512_fnmadd_ps(af, r0, _mm512_set1_ps(2.0f)));
    const __m512 half = _mm512_cvtepi32_ps(_mm512_srli_epi32(a, 1));
    const __m512i b = RestoreChannelAvx512(_mm512_and_si512(p, byte), half, inv);
    const __m512i g = RestoreChannelAvx512(_mm512_and_si512(_mm512_srli_epi32(p, 8), byte), half, inv);
    const __m512i r = RestoreChannelAvx512(_mm512_and_si512(_mm512_srli_epi32(p, 16), byte), half, inv);
    const __m512i out = _mm512_or_si512(_mm512_or_si512(b, _mm512_slli_epi32(g, 8)),
                                        _mm512_or_si512(_mm512_slli_epi32(r, 16), alpha));
    _mm512_storeu_si512(d, _mm512_mask_blend_epi32(keep, out, p));
  }
  UnpremulBGRAAvx2(d, s, Count - i);
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void TBGRAToPremulBGRA::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  if (Count <= 0) return;
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const uint8_t* s = static_cast<const uint8_t*>(Source);
#if defined(__x86_64__)
  const int32_t level = ImagingSimdLevel();
  if (level >= 3) return PremulBGRAAvx512(d, s, Count);
  if (level >= 2) return PremulBGRAAvx2(d, s, Count);
  if (level >= 1) return PremulBGRASse2(d, s, Count);
#endif
  PremulBGRAScalar(d, s, Count);
}

namespace {
inline void PremulPixelToRGB(uint8_t* d, const uint8_t* s) {
  const uint32_t a = s[3];
  if (a == 0 || a == 255) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  } else {
    d[0] = UnpremulChannel(s[0], a);
    d[1] = UnpremulChannel(s[1], a);
    d[2] = UnpremulChannel(s[2], a);
  }
}

// Scalar: four opaque pixels at a time as three words.
void PremulBGRAToRGBScalar(uint8_t* d, const uint8_t* s, int32_t Count) {
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4, s += 16, d += 12) {
    const uint32_t p0 = Load32(s), p1 = Load32(s + 4), p2 = Load32(s + 8), p3 = Load32(s + 12);
    if (((p0 & p1 & p2 & p3) >> 24) == 255) {
      Store32(d, (p0 & 0xFFFFFFu) | (p1 << 24));
      Store32(d + 4, ((p1 >> 8) & 0xFFFFu) | (p2 << 16));
      Store32(d + 8, ((p2 >> 16) & 0xFFu) | (p3 << 8));
    } else {
      for (int k = 0; k < 4; ++k) PremulPixelToRGB(d + 3 * k, s + 4 * k);
    }
  }
  for (; i < Count; ++i, s += 4, d += 3) PremulPixelToRGB(d, s);
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen opaque pixels at a time through byte shuffles; chosen at run time
// on processors that have them.
__attribute__((target("ssse3"))) void PremulBGRAToRGBSsse3(uint8_t* d, const uint8_t* s, int32_t Count) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16, s += 64, d += 48) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
    const __m128i all = _mm_and_si128(_mm_and_si128(v0, v1), _mm_and_si128(v2, v3));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alpha), alpha)) != 0xFFFF) {
      PremulBGRAToRGBScalar(d, s, 16);
      continue;
    }
    const __m128i a = _mm_shuffle_epi8(v0, pack), b = _mm_shuffle_epi8(v1, pack);
    const __m128i c = _mm_shuffle_epi8(v2, pack), e = _mm_shuffle_epi8(v3, pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
  }
  PremulBGRAToRGBScalar(d, s, Count - i);
}
#endif

}  // namespace

void TPremulBGRAToRGB::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  using TRowFunc = void (*)(uint8_t*, const uint8_t*, int32_t);
  static const TRowFunc row = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) return static_cast<TRowFunc>(PremulBGRAToRGBSsse3);
#endif
    return static_cast<TRowFunc>(PremulBGRAToRGBScalar);
  }();
  if (Count > 0) row(static_cast<uint8_t*>(Dest), static_cast<const uint8_t*>(Source), Count);
}

namespace {

void UnpremulBGRAScalar(uint8_t* d, const uint8_t* s, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, s += 4, d += 4) {
    const uint32_t p = Load32(s);
    const uint32_t a = p >> 24;
    if (a == 0 || a == 255) {
      Store32(d, p);
    } else {
      d[0] = UnpremulChannel(s[0], a);
      d[1] = UnpremulChannel(s[1], a);
      d[2] = UnpremulChannel(s[2], a);
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

}  // namespace

void TPremulBGRAToBGRA::ConvertPixels(void* Dest, const void* Source, int32_t Count) {
  if (Count <= 0) return;
  uint8_t* d = static_cast<uint8_t*>(Dest);
  const uint8_t* s = static_cast<const uint8_t*>(Source);
#if defined(__x86_64__)
  const int32_t level = ImagingSimdLevel();
  if (level >= 3) return UnpremulBGRAAvx512(d, s, Count);
  if (level >= 2) return UnpremulBGRAAvx2(d, s, Count);
  if (level >= 1) return UnpremulBGRASse2(d, s, Count);
#endif
  UnpremulBGRAScalar(d, s, Count);
}
