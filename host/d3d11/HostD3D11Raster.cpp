#include "host/d3d11/HostD3D11Raster.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define RASTER_X86 1
#endif

#include "host/d3d11/HostD3D11Kernels.h"
#include "host/d3d11/HostD3D11SpanVector.h"
#include "host/d3d11/HostD3D11TapRows.h"
#include "host/d3d11/HostD3D11VideoFast.h"

namespace {

// Pixels handed to the pixel kernel at once.
constexpr int kSpan = 16;
// Rows of one band of parallel work.
constexpr int kBandRows = 4;
// Draws covering fewer pixels than this run on the calling thread; larger
// ones take a thread for each this many pixels.
constexpr int64_t kParallelPixels = 128 * 128;

std::atomic<UINT> RasterThreads{0};

std::atomic<int64_t> StatDraws{0}, StatParallel{0}, StatTriangles{0}, StatPixels{0}, StatSkipped{0};

// Vector levels --------------------------------------------------------------------------

int ProcessorSimdLevel() {
#if RASTER_X86
  static const int level = __builtin_cpu_supports("avx2") ? 2 : 1;
  return level;
#else
  return 0;
#endif
}

std::atomic<int> SimdLimit{2};

// Workers ---------------------------------------------------------------------------

// One pool for the process: a thread per core besides the caller, made on
// the first parallel draw; it is never torn down (workers wait between
// draws).
//
// Each run has its own state, shared with the workers that join it, so the
// caller waits only for the bands to be done, not for workers that wake late
// on a loaded machine: such a worker finds no band left and lets its share
// of the state go. The job runs only for bands, so its references to the
// caller's objects are never used after the caller returned.
//
// Bands go out in shares: they are cut into one contiguous share per thread
// (the caller first, then the workers by their index), and each thread
// works its own share before it helps with the others'. A draw, its
// read-back and the next frame's draw over the same rows so give a thread
// about the same rows each time, still in its core's caches (on machines
// where a line fetched from another core costs hundreds of nanoseconds,
// this takes a quarter off a video frame's time).
//
// Waking: each worker sleeps on a word of its own, and a run wakes only the
// workers its bands still need. The caller wakes the two workers of the
// last shares; each worker that joins wakes two more, from the top down,
// while the share of the next one is still untouched. On a busy machine a
// woken worker may come only after the caller has gone on into the shares
// after its own: the workers of those shares are then never woken, where
// waking them all (as the pool did) had half of them come after the run
// was over and most of the rest find nothing left, each one taking a core
// from the encoder's threads for its turn. A worker looks for the next run
// only for a few polls before it sleeps: runs come 50 us and more apart,
// and a spin that long costs more than the wake. The caller spins 50 us
// for the last bands before it sleeps: three of four runs end within that,
// the others mostly wait for a worker that lost its core, for milliseconds.
//
// Which thread runs a band changes only where the time goes, never a
// result.
class TRasterPool {
 public:
  static TRasterPool& Get() {
    static TRasterPool* pool = new TRasterPool;  // lives for the process
    return *pool;
  }
  UINT Workers() const { return static_cast<UINT>(Slots_.size()); }

  // Runs job(0 .. count - 1) on up to helpers workers and the caller, in
  // shares (see above).
  void Run(int count, UINT helpers, const std::function<void(int)>& job) {
    std::lock_guard<std::mutex> runGuard(RunLock_);  // one parallel draw at a time
    RunLocked(count, helpers, job);
  }
  // As Run, but false (nothing run) when another run holds the workers.
  bool TryRun(int count, UINT helpers, const std::function<void(int)>& job) {
    std::unique_lock<std::mutex> runGuard(RunLock_, std::try_to_lock);
    if (!runGuard.owns_lock()) return false;
    RunLocked(count, helpers, job);
    return true;
  }
  // Whether this thread is running a job of the pool (as a worker or as the
  // caller of a run).
  static bool InJob() { return JobDepth > 0; }

 private:
  // One thread's share of the bands: the bands [lo, hi) not yet taken, lo
  // in the low half and hi in the high half of Range, so that its owner's
  // take from the front and a helper's take from the back are one exchange
  // each.
  struct alignas(64) TShare {
    std::atomic<uint64_t> Range{0};
    std::atomic<bool> Joined{false};  // its owner has begun working on it
  };
  static uint64_t PackRange(int lo, int hi) {
    return static_cast<uint32_t>(lo) | static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32;
  }
  static int RangeLo(uint64_t r) { return static_cast<int>(static_cast<uint32_t>(r)); }
  static int RangeHi(uint64_t r) { return static_cast<int>(r >> 32); }
  static int RangeSize(uint64_t r) { return std::max(0, RangeHi(r) - RangeLo(r)); }
  struct TRunState {
    std::function<void(int)> Job;
    int Count = 0;
    UINT Active = 0;  // workers that may join (by index 1 .. Active)
    UINT Shares = 1;  // one for the caller and each of those workers
    std::unique_ptr<TShare[]> Share;
    // The next worker to wake, counting down from Active (0: none left).
    std::atomic<int> NextWake{0};
    std::atomic<uint32_t> Done{0};  // bands done (the caller sleeps on this word)
    std::atomic<bool> CallerSleeps{false};
  };
  // A worker's wake word: raised for every run it is woken for.
  struct alignas(64) TSlot {
    std::atomic<uint32_t> Wake{0};
    std::atomic<bool> Sleeps{false};
  };

  static inline thread_local int JobDepth = 0;
  // Workers each joining worker (and the caller) wakes.
  static constexpr int kWakeFanOut = 2;
  // How often a worker looks for its next run before it sleeps.
  static constexpr int kWorkerPolls = 64;
  // How long the caller looks for the end of its run before it sleeps.
  static constexpr auto kCallerSpin = std::chrono::microseconds(50);

  // The kernel's wait on a 32-bit word (returns at once unless it holds
  // value) and its wake; private to the process.
  static void FutexWait(std::atomic<uint32_t>& word, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
  }
  static void FutexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  }
  static void Pause() {
#if RASTER_X86
    _mm_pause();
#endif
  }

  void RunLocked(int count, UINT helpers, const std::function<void(int)>& job) {
    auto state = std::make_shared<TRunState>();
    state->Job = job;
    state->Count = count;
    const UINT active = std::min<UINT>(helpers, Workers());
    state->Active = active;
    state->Shares = active + 1;
    state->Share = std::make_unique<TShare[]>(state->Shares);
    for (UINT k = 0; k < state->Shares; ++k)
      state->Share[k].Range.store(PackRange(static_cast<int>(static_cast<int64_t>(count) * k / state->Shares),
                                            static_cast<int>(static_cast<int64_t>(count) * (k + 1) / state->Shares)));
    state->NextWake.store(static_cast<int>(active));
    Current_.store(state);
    WakeMore(*state);
    Work(*state, 0);
    const auto all = static_cast<uint32_t>(count);
    const auto finished = [&] { return state->Done.load(std::memory_order_acquire) == all; };
    const auto until = std::chrono::steady_clock::now() + kCallerSpin;
    while (!finished() && std::chrono::steady_clock::now() < until)
      for (int i = 0; i < 64 && !finished(); ++i) Pause();
    if (!finished()) {
      state->CallerSleeps.store(true);
      for (uint32_t d; (d = state->Done.load()) != all;) FutexWait(state->Done, d);
    }
    Current_.store(nullptr);
  }

  TRasterPool() {
    // A thread for each processor the process may run on, not for each the
    // machine has: pinned to a few, more workers would only wait their turn.
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
      cores = static_cast<unsigned>(CPU_COUNT(&set));
    Slots_ = std::vector<TSlot>(cores - 1);
    for (unsigned i = 1; i < cores; ++i) std::thread([this, i] { Loop(i); }).detach();
  }
  // Wakes up to kWakeFanOut more workers of the run, the highest indices
  // first, while the share of the next one has bands that nobody took.
  void WakeMore(TRunState& st) {
    for (int n = 0; n < kWakeFanOut; ++n) {
      int k = st.NextWake.load(std::memory_order_acquire);
      do {
        if (k <= 0 || RangeSize(st.Share[k].Range.load(std::memory_order_acquire)) == 0) return;
      } while (!st.NextWake.compare_exchange_weak(k, k - 1, std::memory_order_acq_rel, std::memory_order_acquire));
      TSlot& slot = Slots_[static_cast<size_t>(k - 1)];
      slot.Wake.fetch_add(1);
      if (slot.Sleeps.load()) FutexWake(slot.Wake);
    }
  }
  // Takes bands of another share into [lo, hi); false when every share is
  // empty. The first share after its own whose owner has not joined yet
  // (late to wake on a busy machine, or never woken) is taken whole: its
  // rows go on from where this thread's own ended. Else the back half (at
  // least one band) of the share with the most bands left, while its owner
  // goes on with the front.
  static bool Steal(TRunState& st, UINT own, int& lo, int& hi) {
    for (;;) {
      TShare* victim = nullptr;
      uint64_t seen = 0;
      bool whole = false;
      for (UINT d = 1; d < st.Shares; ++d) {
        TShare& sh = st.Share[(own + d) % st.Shares];
        const uint64_t r = sh.Range.load(std::memory_order_acquire);
        if (RangeSize(r) == 0) continue;
        if (!sh.Joined.load(std::memory_order_acquire)) {
          victim = &sh, seen = r, whole = true;
          break;
        }
        if (RangeSize(r) > RangeSize(seen)) victim = &sh, seen = r;
      }
      if (!victim) return false;
      const int n = RangeSize(seen);
      const int cut = whole ? RangeLo(seen) : RangeHi(seen) - std::max(1, n / 2);
      if (victim->Range.compare_exchange_strong(seen, PackRange(RangeLo(seen), cut), std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
        lo = cut, hi = RangeHi(seen);
        return true;
      }
    }
  }
  // Thread `own` (0 the caller, else the worker's index) works its share
  // from the front, then takes over bands of the others' (see above).
  void Work(TRunState& st, UINT own) {
    int done = 0;
    ++JobDepth;
    TShare& mine = st.Share[own];
    mine.Joined.store(true, std::memory_order_release);
    for (;;) {
      // The front of its own share, band after band: the rows run in order
      // on this thread, and what a band kept of its last rows (the video's
      // filtered chroma rows) serves the next one.
      uint64_t r = mine.Range.load(std::memory_order_acquire);
      while (RangeSize(r) > 0) {
        if (!mine.Range.compare_exchange_weak(r, PackRange(RangeLo(r) + 1, RangeHi(r)), std::memory_order_acq_rel,
                                              std::memory_order_acquire))
          continue;
        st.Job(RangeLo(r));
        ++done;
        r = mine.Range.load(std::memory_order_acquire);
      }
      // Then bands of the others, made its own. Taken band by band from
      // their fronts, every band taken (and every one its owner went on
      // with after it) began on a thread that had not shaded the rows above
      // it and filtered their chroma again.
      int lo = 0, hi = 0;
      if (!Steal(st, own, lo, hi)) break;
      mine.Range.store(PackRange(lo, hi), std::memory_order_release);
    }
    --JobDepth;
    const auto n = static_cast<uint32_t>(done);
    if (n > 0 && st.Done.fetch_add(n) + n == static_cast<uint32_t>(st.Count) && st.CallerSleeps.load())
      FutexWake(st.Done);
  }
  void Loop(unsigned index) {
    // Its own name, not the creating thread's, so that profiles and thread
    // lists tell the pool's time apart from the caller's.
    pthread_setname_np(pthread_self(), "raster worker");
    TSlot& slot = Slots_[index - 1];
    uint32_t seen = slot.Wake.load(std::memory_order_acquire);
    for (;;) {
      uint32_t now = seen;
      for (int i = 0; i < kWorkerPolls && (now = slot.Wake.load(std::memory_order_acquire)) == seen; ++i) Pause();
      while (now == seen) {
        // Said before the last look, so that a waker that raised the word
        // after it sees that it must wake this worker.
        slot.Sleeps.store(true);
        if ((now = slot.Wake.load()) == seen) FutexWait(slot.Wake, seen);
        slot.Sleeps.store(false, std::memory_order_relaxed);
        now = slot.Wake.load(std::memory_order_acquire);
      }
      seen = now;
      std::shared_ptr<TRunState> state = Current_.load();
      if (!state || index > state->Active) continue;
      WakeMore(*state);
      Work(*state, index);
    }
  }

  std::vector<TSlot> Slots_;  // worker k's at k - 1
  std::mutex RunLock_;
  std::atomic<std::shared_ptr<TRunState>> Current_;
};

// Small helpers -----------------------------------------------------------------------

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  if ((a % b) != 0 && (a < 0)) --q;
  return q;
}
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

inline float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }
inline uint8_t ToUnorm8(float v) { return static_cast<uint8_t>(static_cast<int>(Clamp01(v) * 255.0f + 0.5f)); }
inline uint16_t ToUnorm16(float v) { return static_cast<uint16_t>(static_cast<int>(Clamp01(v) * 65535.0f + 0.5f)); }
constexpr float kInv255 = 1.0f / 255.0f;
constexpr float kInv65535 = 1.0f / 65535.0f;

// Texel formats read and written here.
inline void Unpack(DXGI_FORMAT f, const uint8_t* p, float* o) {
  switch (f) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      o[0] = p[2] * kInv255, o[1] = p[1] * kInv255, o[2] = p[0] * kInv255, o[3] = p[3] * kInv255;
      return;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      for (int c = 0; c < 4; ++c) o[c] = p[c] * kInv255;
      return;
    case DXGI_FORMAT_R16G16B16A16_UNORM: {
      uint16_t v[4];
      std::memcpy(v, p, 8);
      for (int c = 0; c < 4; ++c) o[c] = v[c] * kInv65535;
      return;
    }
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      std::memcpy(o, p, 16);
      return;
    case DXGI_FORMAT_R8_UNORM:
      o[0] = p[0] * kInv255, o[1] = 0, o[2] = 0, o[3] = 1;
      return;
    case DXGI_FORMAT_R16_UNORM: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      o[0] = v * kInv65535, o[1] = 0, o[2] = 0, o[3] = 1;
      return;
    }
    case DXGI_FORMAT_B5G6R5_UNORM: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      o[0] = (v >> 11) * (1.0f / 31), o[1] = ((v >> 5) & 63) * (1.0f / 63), o[2] = (v & 31) * (1.0f / 31), o[3] = 1;
      return;
    }
    default:
      o[0] = o[1] = o[2] = o[3] = 0;
  }
}

inline void Pack(DXGI_FORMAT f, const float* c, uint8_t* p) {
  switch (f) {
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      p[0] = ToUnorm8(c[2]), p[1] = ToUnorm8(c[1]), p[2] = ToUnorm8(c[0]), p[3] = ToUnorm8(c[3]);
      return;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      for (int i = 0; i < 4; ++i) p[i] = ToUnorm8(c[i]);
      return;
    case DXGI_FORMAT_R16G16B16A16_UNORM: {
      const uint16_t v[4] = {ToUnorm16(c[0]), ToUnorm16(c[1]), ToUnorm16(c[2]), ToUnorm16(c[3])};
      std::memcpy(p, v, 8);
      return;
    }
    default:
      D3D11PackColor(f, c, p);
  }
}

// Textures ------------------------------------------------------------------------------

enum TFilter : uint8_t { fPoint, fLinear, fAniso };

struct TSlot {
  bool Bound = false;
  bool Volume = false;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT Bpp = 0;
  int Levels = 0;
  const D3D11TexelStore* Level[16] = {};
  // The whole level at one value (never written, or cleared since).
  bool Constant[16] = {};
  float ConstantValue[16][4] = {};
  // Texels outside a level's used rectangle have its clear value (they are
  // not in memory); volumes are wholly used.
  D3D11_RECT Used[16] = {};
  TFilter Filter = fLinear;
  bool MipPoint = false;
  D3D11_TEXTURE_ADDRESS_MODE AddressU = D3D11_TEXTURE_ADDRESS_CLAMP, AddressV = D3D11_TEXTURE_ADDRESS_CLAMP,
                             AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  float Border[4] = {};
  float Bias = 0;
  float MinLod = 0, MaxLod = 0;
  bool NeedLod = false;
};

// The texel index for an address mode; -1 for the border.
inline int Address(int i, int n, D3D11_TEXTURE_ADDRESS_MODE m) {
  if (i >= 0 && i < n) return i;
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_WRAP: {
      const int r = i % n;
      return r < 0 ? r + n : r;
    }
    case D3D11_TEXTURE_ADDRESS_MIRROR: {
      const int p = 2 * n;
      int r = i % p;
      if (r < 0) r += p;
      return r < n ? r : p - 1 - r;
    }
    case D3D11_TEXTURE_ADDRESS_BORDER:
      return -1;
    default:
      return i < 0 ? 0 : n - 1;
  }
}

inline void Texel(const TSlot& t, int level, int x, int y, int z, float* o) {
  const D3D11TexelStore& s = *t.Level[level];
  x = Address(x, static_cast<int>(s.Width), t.AddressU);
  y = Address(y, static_cast<int>(s.Height), t.AddressV);
  if (t.Volume) z = Address(z, static_cast<int>(s.Depth), t.AddressW);
  if (x < 0 || y < 0 || z < 0) {
    std::memcpy(o, t.Border, 16);
    return;
  }
  const D3D11_RECT& u = t.Used[level];
  if (x < u.left || x >= u.right || y < u.top || y >= u.bottom) {
    std::memcpy(o, t.ConstantValue[level], 16);
    return;
  }
  const uint8_t* p = s.RowAddress(static_cast<UINT>(y), static_cast<UINT>(z)) + static_cast<size_t>(x) * t.Bpp;
  Unpack(t.Format, p, o);
}

// Fast 8-bit BGRA bilinear fetch of the four texels and their blend.
inline void BilinearBGRA(const D3D11TexelStore& s, const TSlot& t, int level, int x0, int y0, float fx, float fy,
                         float* o) {
  const D3D11_RECT& u = t.Used[level];
  if (x0 >= u.left && y0 >= u.top && x0 + 1 < u.right && y0 + 1 < u.bottom) {
    const uint8_t* a = s.RowAddress(static_cast<UINT>(y0), 0) + 4 * static_cast<size_t>(x0);
    const uint8_t* b = a + s.RowPitch;
    const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    float c[4];
    for (int k = 0; k < 4; ++k) c[k] = (a[k] * w00 + a[4 + k] * w10 + b[k] * w01 + b[4 + k] * w11) * kInv255;
    o[0] = c[2], o[1] = c[1], o[2] = c[0], o[3] = c[3];
    return;
  }
  float t00[4], t10[4], t01[4], t11[4];
  Texel(t, level, x0, y0, 0, t00);
  Texel(t, level, x0 + 1, y0, 0, t10);
  Texel(t, level, x0, y0 + 1, 0, t01);
  Texel(t, level, x0 + 1, y0 + 1, 0, t11);
  for (int k = 0; k < 4; ++k)
    o[k] = (t00[k] * (1 - fx) + t10[k] * fx) * (1 - fy) + (t01[k] * (1 - fx) + t11[k] * fx) * fy;
}

// Texel index and weight of a filter position, the weight in steps of
// 1/256 (positions far outside any texture keep full precision).
inline void SubTexel(float p, int& i, float& frac) {
  if (p > -16384.0f && p < 16384.0f) {
    const int q = static_cast<int>(p * 256.0f + 8388608.0f) - 8388608;  // nearest 1/256
    i = q >> 8;
    frac = static_cast<float>(q & 255) * (1.0f / 256);
    return;
  }
  const float f = std::floor(p);
  i = static_cast<int>(std::clamp(f, -2.0e9f, 2.0e9f));
  frac = 0;
}

// A texel position that converts to int: a NaN counts as 0, as the
// platform's float-to-fixed conversion takes it, and a position beyond
// +-2^30 texels (infinities included) stops there, far enough outside every
// texture that the address mode decides as it would for the true position:
// the edge texel when clamped, the border colour, or a wrapped texel.
inline float TexelPosition(float p) {
  constexpr float kFar = 1073741824.0f;
  if (p > -kFar && p < kFar) return p;
  return std::isnan(p) ? 0.0f : (p > 0 ? kFar : -kFar);
}

// One level at (u, v[, w]).
inline void SampleLevel(const TSlot& t, int level, bool linear, float u, float v, float w, float* o) {
  if (t.Constant[level]) {
    std::memcpy(o, t.ConstantValue[level], 16);
    return;
  }
  const D3D11TexelStore& s = *t.Level[level];
  const float fu = TexelPosition(u * static_cast<float>(s.Width)), fv = TexelPosition(v * static_cast<float>(s.Height));
  const float fw = TexelPosition(w * static_cast<float>(s.Depth));
  if (!linear) {
    Texel(t, level, static_cast<int>(std::floor(fu)), static_cast<int>(std::floor(fv)),
          t.Volume ? static_cast<int>(std::floor(fw)) : 0, o);
    return;
  }
  // Filter weights have 8 fractional bits, as the platform's samplers do.
  int x0, y0;
  float ax, ay;
  SubTexel(fu - 0.5f, x0, ax);
  SubTexel(fv - 0.5f, y0, ay);
  if (!t.Volume) {
    if (t.Format == DXGI_FORMAT_B8G8R8A8_UNORM) {
      BilinearBGRA(s, t, level, x0, y0, ax, ay, o);
      return;
    }
    float t00[4], t10[4], t01[4], t11[4];
    Texel(t, level, x0, y0, 0, t00);
    Texel(t, level, x0 + 1, y0, 0, t10);
    Texel(t, level, x0, y0 + 1, 0, t01);
    Texel(t, level, x0 + 1, y0 + 1, 0, t11);
    for (int k = 0; k < 4; ++k)
      o[k] = (t00[k] * (1 - ax) + t10[k] * ax) * (1 - ay) + (t01[k] * (1 - ax) + t11[k] * ax) * ay;
    return;
  }
  const float pz = fw - 0.5f, flz = std::floor(pz);
  const int z0 = static_cast<int>(flz);
  const float az = pz - flz;
  float r[2][4];
  for (int dz = 0; dz < 2; ++dz) {
    float t00[4], t10[4], t01[4], t11[4];
    Texel(t, level, x0, y0, z0 + dz, t00);
    Texel(t, level, x0 + 1, y0, z0 + dz, t10);
    Texel(t, level, x0, y0 + 1, z0 + dz, t01);
    Texel(t, level, x0 + 1, y0 + 1, z0 + dz, t11);
    for (int k = 0; k < 4; ++k)
      r[dz][k] = (t00[k] * (1 - ax) + t10[k] * ax) * (1 - ay) + (t01[k] * (1 - ax) + t11[k] * ax) * ay;
  }
  for (int k = 0; k < 4; ++k) o[k] = r[0][k] * (1 - az) + r[1][k] * az;
}

// Across mips at a level of detail.
inline void SampleLod(const TSlot& t, float u, float v, float w, float lod, float* o) {
  const bool linear = t.Filter != fPoint;
  if (t.Levels <= 1 || !(lod > 0)) {
    SampleLevel(t, 0, linear, u, v, w, o);
    return;
  }
  const float top = static_cast<float>(t.Levels - 1);
  if (lod >= top) {
    SampleLevel(t, t.Levels - 1, linear, u, v, w, o);
    return;
  }
  if (t.MipPoint) {
    SampleLevel(t, static_cast<int>(std::floor(lod + 0.5f)), linear, u, v, w, o);
    return;
  }
  const int l0 = static_cast<int>(lod);
  const float f = lod - static_cast<float>(l0);
  SampleLevel(t, l0, linear, u, v, w, o);
  if (f == 0) return;
  float b[4];
  SampleLevel(t, l0 + 1, linear, u, v, w, b);
  for (int k = 0; k < 4; ++k) o[k] = o[k] * (1 - f) + b[k] * f;
}

// The anisotropic taps for the footprint's axes (1 to 4). Counted in float
// first: derivatives that overflow, or come from a NaN or an infinite
// coordinate, make the ratio infinite or NaN, which no int holds.
inline int AnisoTaps(float major, float minor) {
  if (minor > 0) {
    const float ratio = std::ceil(major / minor);
    return ratio >= 4 ? 4 : ratio >= 1 ? static_cast<int>(ratio) : 1;
  }
  return major > 0 ? 4 : 1;
}

// With derivatives (in normalised coordinates per pixel).
inline void SampleGrad(const TSlot& t, float u, float v, float dudx, float dvdx, float dudy, float dvdy, float* o) {
  const D3D11TexelStore& s = *t.Level[0];
  const float W = static_cast<float>(s.Width), H = static_cast<float>(s.Height);
  const float ax = dudx * W, ay = dvdx * H, bx = dudy * W, by = dvdy * H;
  const float lx = std::sqrt(ax * ax + ay * ay), ly = std::sqrt(bx * bx + by * by);
  if (t.Filter != fAniso) {
    const float rho = std::max(lx, ly);
    float lod = (rho > 0 ? std::log2(rho) : -100.0f) + t.Bias;
    lod = std::clamp(lod, t.MinLod, t.MaxLod);
    SampleLod(t, u, v, 0, lod, o);
    return;
  }
  const float major = std::max(lx, ly), minor = std::min(lx, ly);
  const int n = AnisoTaps(major, minor);
  const float rho = major / static_cast<float>(n);
  float lod = (rho > 0 ? std::log2(rho) : -100.0f) + t.Bias;
  lod = std::clamp(lod, t.MinLod, t.MaxLod);
  if (n == 1) {
    SampleLod(t, u, v, 0, lod, o);
    return;
  }
  const float du = lx >= ly ? dudx : dudy, dv = lx >= ly ? dvdx : dvdy;
  float acc[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const float k = (static_cast<float>(i) + 0.5f) / static_cast<float>(n) - 0.5f;
    float r[4];
    SampleLod(t, u + du * k, v + dv * k, 0, lod, r);
    for (int c = 0; c < 4; ++c) acc[c] += r[c];
  }
  for (int c = 0; c < 4; ++c) o[c] = acc[c] / static_cast<float>(n);
}

// Level 0 of an 8-bit BGRA texture over a span (uv with a stride of four
// floats): texels inside the texture are read directly, with a point copy
// where the sample falls on a texel centre; the rest go the general way.
void SampleSpanBGRA(const TSlot& t, const float* uv, int n, float* o) {
  const D3D11TexelStore& s = *t.Level[0];
  const int w = static_cast<int>(s.Width), h = static_cast<int>(s.Height);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const uint8_t* base = s.Data();
  const size_t pitch = s.RowPitch;
  const D3D11_RECT& used = t.Used[0];
  const float ul = static_cast<float>(used.left), ut = static_cast<float>(used.top);
  const float ur = static_cast<float>(used.right), ub = static_cast<float>(used.bottom);
  if (t.Filter == fPoint) {
    for (int i = 0; i < n; ++i) {
      const float u = uv[4 * i] * fw, v = uv[4 * i + 1] * fh;
      if (u >= ul && v >= ut && u < ur && v < ub) {
        const uint8_t* p = base + static_cast<size_t>(static_cast<int>(v)) * pitch + 4 * static_cast<size_t>(static_cast<int>(u));
        float* q = o + 4 * i;
        q[0] = p[2] * kInv255, q[1] = p[1] * kInv255, q[2] = p[0] * kInv255, q[3] = p[3] * kInv255;
      } else {
        SampleLevel(t, 0, false, uv[4 * i], uv[4 * i + 1], 0, o + 4 * i);
      }
    }
    return;
  }
  constexpr float k = 1.0f / (255.0f * 65536.0f);
  for (int i = 0; i < n; ++i) {
    const float u = uv[4 * i] * fw - 0.5f, v = uv[4 * i + 1] * fh - 0.5f;
    float* q = o + 4 * i;
    if (!(u > -16000.0f && v > -16000.0f && u < fw && v < fh)) {
      SampleLevel(t, 0, true, uv[4 * i], uv[4 * i + 1], 0, q);
      continue;
    }
    // Fixed point, 8 fractional bits.
    const int U = static_cast<int>(u * 256.0f + 8388608.0f) - 8388608;
    const int V = static_cast<int>(v * 256.0f + 8388608.0f) - 8388608;
    const int x0 = U >> 8, y0 = V >> 8, ax = U & 255, ay = V & 255;
    if (x0 < used.left || y0 < used.top || x0 + 1 >= used.right || y0 + 1 >= used.bottom) {
      SampleLevel(t, 0, true, uv[4 * i], uv[4 * i + 1], 0, q);
      continue;
    }
    const uint8_t* a = base + static_cast<size_t>(y0) * pitch + 4 * static_cast<size_t>(x0);
    if ((ax | ay) == 0) {
      q[0] = a[2] * kInv255, q[1] = a[1] * kInv255, q[2] = a[0] * kInv255, q[3] = a[3] * kInv255;
      continue;
    }
    const uint8_t* b = a + pitch;
    const int bx = 256 - ax, by = 256 - ay;
    int c[4];
    for (int j = 0; j < 4; ++j) c[j] = (a[j] * bx + a[4 + j] * ax) * by + (b[j] * bx + b[4 + j] * ax) * ay;
    q[0] = static_cast<float>(c[2]) * k, q[1] = static_cast<float>(c[1]) * k, q[2] = static_cast<float>(c[0]) * k,
    q[3] = static_cast<float>(c[3]) * k;
  }
}

#if RASTER_X86

// 8-bit BGRA in memory to red, green, blue, alpha in 0..1: what Unpack does.
inline __m128 UnpackBGRA(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  const __m128i z = _mm_setzero_si128();
  const __m128i i = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), z), z);
  const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(i), _mm_set1_ps(kInv255));
  return _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 0, 1, 2));
}

// Red, green, blue, alpha to 8-bit BGRA, as ToUnorm8 rounds (a NaN gives 0).
inline uint32_t PackBGRA(__m128 rgba) {
  const __m128 c = _mm_min_ps(_mm_max_ps(rgba, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
  i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(i));
}

// The four texels at (x0, y0) - (x0 + 1, y0 + 1) in fixed point, as the
// plain code computes them: per channel (a bx + a' ax) by + (b bx + b' ax) ay.
// Every partial result is an integer below 2^24, so the float arithmetic
// here is exact and equals the plain code's integers.
inline __m128 BilinearFixedBGRA(const uint8_t* a, size_t pitch, int ax, int ay) {
  const __m128i z = _mm_setzero_si128();
  __m128i ta = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)), z);
  __m128i tb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + pitch)), z);
  // Channel j of both texels side by side: a[j], a[4 + j].
  ta = _mm_unpacklo_epi16(ta, _mm_srli_si128(ta, 8));
  tb = _mm_unpacklo_epi16(tb, _mm_srli_si128(tb, 8));
  const __m128i wx = _mm_set1_epi32(ax << 16 | (256 - ax));
  const __m128 ha = _mm_cvtepi32_ps(_mm_madd_epi16(ta, wx));
  const __m128 hb = _mm_cvtepi32_ps(_mm_madd_epi16(tb, wx));
  const __m128 c = _mm_add_ps(_mm_mul_ps(ha, _mm_set1_ps(static_cast<float>(256 - ay))),
                              _mm_mul_ps(hb, _mm_set1_ps(static_cast<float>(ay))));
  const __m128 f = _mm_mul_ps(c, _mm_set1_ps(1.0f / (255.0f * 65536.0f)));
  return _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 0, 1, 2));
}

// A footprint inside the level that reaches past the used rectangle: texels
// outside it have the clear value. The float blend of the general path.
inline __m128 BilinearMixedBGRA(const TSlot& t, int x0, int y0, int ax, int ay) {
  const D3D11TexelStore& s = *t.Level[0];
  const D3D11_RECT& u = t.Used[0];
  const __m128 clear = _mm_loadu_ps(t.ConstantValue[0]);
  auto texel = [&](int x, int y) {
    if (x < u.left || x >= u.right || y < u.top || y >= u.bottom) return clear;
    return UnpackBGRA(s.RowAddress(static_cast<UINT>(y), 0) + 4 * static_cast<size_t>(x));
  };
  const __m128 fx = _mm_set1_ps(static_cast<float>(ax) * (1.0f / 256)), fy = _mm_set1_ps(static_cast<float>(ay) * (1.0f / 256));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
  const __m128 top = _mm_add_ps(_mm_mul_ps(texel(x0, y0), gx), _mm_mul_ps(texel(x0 + 1, y0), fx));
  const __m128 bottom = _mm_add_ps(_mm_mul_ps(texel(x0, y0 + 1), gx), _mm_mul_ps(texel(x0 + 1, y0 + 1), fx));
  return _mm_add_ps(_mm_mul_ps(top, gy), _mm_mul_ps(bottom, fy));
}

// SampleSpanBGRA with vector texel arithmetic.
void SampleSpanBGRAVector(const TSlot& t, const float* uv, int n, float* o) {
  const D3D11TexelStore& s = *t.Level[0];
  const int w = static_cast<int>(s.Width), h = static_cast<int>(s.Height);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const uint8_t* base = s.Data();
  const size_t pitch = s.RowPitch;
  const D3D11_RECT& used = t.Used[0];
  // The general path's weights match these only below 16384 texels.
  const bool small = w <= 16384 && h <= 16384;
  if (t.Filter == fPoint) {
    const float ul = static_cast<float>(used.left), ut = static_cast<float>(used.top);
    const float ur = static_cast<float>(used.right), ub = static_cast<float>(used.bottom);
    for (int i = 0; i < n; ++i) {
      const float u = uv[4 * i] * fw, v = uv[4 * i + 1] * fh;
      if (u >= ul && v >= ut && u < ur && v < ub)
        _mm_storeu_ps(o + 4 * i, UnpackBGRA(base + static_cast<size_t>(static_cast<int>(v)) * pitch +
                                            4 * static_cast<size_t>(static_cast<int>(u))));
      else
        SampleLevel(t, 0, false, uv[4 * i], uv[4 * i + 1], 0, o + 4 * i);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    const float u = uv[4 * i] * fw - 0.5f, v = uv[4 * i + 1] * fh - 0.5f;
    float* q = o + 4 * i;
    if (!(u > -16000.0f && v > -16000.0f && u < fw && v < fh)) {
      SampleLevel(t, 0, true, uv[4 * i], uv[4 * i + 1], 0, q);
      continue;
    }
    const int U = static_cast<int>(u * 256.0f + 8388608.0f) - 8388608;
    const int V = static_cast<int>(v * 256.0f + 8388608.0f) - 8388608;
    const int x0 = U >> 8, y0 = V >> 8, ax = U & 255, ay = V & 255;
    if (x0 < used.left || y0 < used.top || x0 + 1 >= used.right || y0 + 1 >= used.bottom) {
      if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h && small)
        _mm_storeu_ps(q, BilinearMixedBGRA(t, x0, y0, ax, ay));
      else
        SampleLevel(t, 0, true, uv[4 * i], uv[4 * i + 1], 0, q);
      continue;
    }
    const uint8_t* a = base + static_cast<size_t>(y0) * pitch + 4 * static_cast<size_t>(x0);
    _mm_storeu_ps(q, (ax | ay) == 0 ? UnpackBGRA(a) : BilinearFixedBGRA(a, pitch, ax, ay));
  }
}

// One row of eight footprints: per channel c, the left texel's byte times
// 256 - ax plus the right texel's times ax (wx holds the pairs), as the
// plain code's integers.
__attribute__((target("avx2"))) inline void BilinearRowBGRA8(__m256i l, __m256i r, __m256i wx, __m256 out[4]) {
  const __m256i m = _mm256_set1_epi32(0x00FF00FF);
  const __m256i l02 = _mm256_and_si256(l, m), r02 = _mm256_and_si256(r, m);
  const __m256i l13 = _mm256_and_si256(_mm256_srli_epi32(l, 8), m), r13 = _mm256_and_si256(_mm256_srli_epi32(r, 8), m);
  // The left texel's byte in the low half of each 32 bits, the right's in
  // the high half.
  const __m256i c0 = _mm256_blend_epi16(l02, _mm256_slli_epi32(r02, 16), 0xAA);
  const __m256i c2 = _mm256_blend_epi16(_mm256_srli_epi32(l02, 16), r02, 0xAA);
  const __m256i c1 = _mm256_blend_epi16(l13, _mm256_slli_epi32(r13, 16), 0xAA);
  const __m256i c3 = _mm256_blend_epi16(_mm256_srli_epi32(l13, 16), r13, 0xAA);
  out[0] = _mm256_cvtepi32_ps(_mm256_madd_epi16(c0, wx));
  out[1] = _mm256_cvtepi32_ps(_mm256_madd_epi16(c1, wx));
  out[2] = _mm256_cvtepi32_ps(_mm256_madd_epi16(c2, wx));
  out[3] = _mm256_cvtepi32_ps(_mm256_madd_epi16(c3, wx));
}

// Eight pixels at once: the fixed-point blend of BilinearFixedBGRA for
// footprints inside the used rectangle, with weights ax, ay in 0..255; red,
// green, blue, alpha of each pixel to o.
// t00, t10 (row y0, columns x0 and x0 + 1) and t01, t11 (row y0 + 1) are
// the texels of the eight footprints.
__attribute__((target("avx2"))) inline void BilinearFixedBGRA8(__m256i t00, __m256i t10, __m256i t01, __m256i t11,
                                                               __m256i ax, __m256i ay, float* o) {
  const __m256i k256 = _mm256_set1_epi32(256);
  // Weight pairs (256 - ax, ax) for the left and right texel of a row.
  const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(k256, ax), _mm256_slli_epi32(ax, 16));
  const __m256 wa = _mm256_cvtepi32_ps(_mm256_sub_epi32(k256, ay)), wb = _mm256_cvtepi32_ps(ay);
  const __m256 k = _mm256_set1_ps(1.0f / (255.0f * 65536.0f));
  __m256 top[4], bottom[4], c[4];
  BilinearRowBGRA8(t00, t10, wx, top);
  BilinearRowBGRA8(t01, t11, wx, bottom);
  // Exact: every partial result is an integer below 2^24.
  for (int j = 0; j < 4; ++j)
    c[j] = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(top[j], wa), _mm256_mul_ps(bottom[j], wb)), k);
  // Memory order blue, green, red, alpha: channel 2 is red.
  const __m256 rg0 = _mm256_unpacklo_ps(c[2], c[1]), rg1 = _mm256_unpackhi_ps(c[2], c[1]);
  const __m256 ba0 = _mm256_unpacklo_ps(c[0], c[3]), ba1 = _mm256_unpackhi_ps(c[0], c[3]);
  const __m256 p0 = _mm256_shuffle_ps(rg0, ba0, _MM_SHUFFLE(1, 0, 1, 0));  // pixels 0 and 4
  const __m256 p1 = _mm256_shuffle_ps(rg0, ba0, _MM_SHUFFLE(3, 2, 3, 2));  // 1 and 5
  const __m256 p2 = _mm256_shuffle_ps(rg1, ba1, _MM_SHUFFLE(1, 0, 1, 0));  // 2 and 6
  const __m256 p3 = _mm256_shuffle_ps(rg1, ba1, _MM_SHUFFLE(3, 2, 3, 2));  // 3 and 7
  _mm256_storeu_ps(o, _mm256_permute2f128_ps(p0, p1, 0x20));
  _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
  _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
  _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
}

// Eight 8-bit BGRA pixels from a to red, green, blue, alpha in 0..1 (what
// Unpack gives for each).
__attribute__((target("avx2"))) inline void UnpackBGRA8(const uint8_t* a, float* o) {
  const __m256 inv = _mm256_set1_ps(kInv255);
  for (int h = 0; h < 4; ++h) {
    const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 8 * h)));
    const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(px), inv);
    _mm256_storeu_ps(o + 8 * h, _mm256_permute_ps(f, _MM_SHUFFLE(3, 0, 1, 2)));
  }
}

// Eight samples of a pass down to exactly half the size: pixel i's
// footprint lies halfway between texels 2i, 2i + 1 of the row at a and of
// the next row (weights 128 both ways), so BilinearFixedBGRA8 takes 16384
// times the block's sum (exact integers below 2^24) times its factor: the
// same floats from the sum itself. Red, green, blue, alpha of each to o.
// Two 8-bit BGRA texels at q, channel by channel.
__attribute__((target("avx2"))) inline __m256i TwoTexels(const uint8_t* q) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
}

__attribute__((target("avx2"))) inline void HalfBlocksBGRA8(const uint8_t* a, size_t pitch, float* o) {
  const __m256 scale = _mm256_set1_ps(16384.0f), k = _mm256_set1_ps(1.0f / (255.0f * 65536.0f));
  for (int h = 0; h < 4; ++h) {
    const uint8_t* p = a + 16 * h;
    // Texels 4h, 4h + 1 and 4h + 2, 4h + 3 of both rows.
    const __m256i s0 = _mm256_add_epi32(TwoTexels(p), TwoTexels(p + pitch));
    const __m256i s1 = _mm256_add_epi32(TwoTexels(p + 8), TwoTexels(p + pitch + 8));
    const __m256i sum = _mm256_add_epi32(_mm256_permute2x128_si256(s0, s1, 0x20), _mm256_permute2x128_si256(s0, s1, 0x31));
    const __m256 f = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(sum), scale), k);
    _mm256_storeu_ps(o + 8 * h, _mm256_permute_ps(f, _MM_SHUFFLE(3, 0, 1, 2)));
  }
}

// The texels at a + 4 rel (rel in 0..15; high: rel above 7) of a row.
__attribute__((target("avx2"))) inline __m256i Window16(const uint8_t* a, __m256i rel, __m256i high) {
  const __m256i lo = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), rel);
  const __m256i hi = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 32)), rel);
  return _mm256_blendv_epi8(lo, hi, high);
}

// Eight footprints inside the level that miss the used rectangle: every
// texel has the clear value c, blended with the general path's float
// weights (what BilinearMixedBGRA computes for each pixel).
__attribute__((target("avx2"))) inline void BilinearClear8(const float* c, __m256i ax, __m256i ay, float* o) {
  const __m256 step = _mm256_set1_ps(1.0f / 256), one = _mm256_set1_ps(1.0f);
  const __m256 fx = _mm256_mul_ps(_mm256_cvtepi32_ps(ax), step), fy = _mm256_mul_ps(_mm256_cvtepi32_ps(ay), step);
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  __m256 ch[4];
  for (int j = 0; j < 4; ++j) {
    const __m256 v = _mm256_set1_ps(c[j]);
    const __m256 row = _mm256_add_ps(_mm256_mul_ps(v, gx), _mm256_mul_ps(v, fx));
    ch[j] = _mm256_add_ps(_mm256_mul_ps(row, gy), _mm256_mul_ps(row, fy));
  }
  const __m256 rg0 = _mm256_unpacklo_ps(ch[0], ch[1]), rg1 = _mm256_unpackhi_ps(ch[0], ch[1]);
  const __m256 ba0 = _mm256_unpacklo_ps(ch[2], ch[3]), ba1 = _mm256_unpackhi_ps(ch[2], ch[3]);
  const __m256 p0 = _mm256_shuffle_ps(rg0, ba0, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p1 = _mm256_shuffle_ps(rg0, ba0, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 p2 = _mm256_shuffle_ps(rg1, ba1, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 p3 = _mm256_shuffle_ps(rg1, ba1, _MM_SHUFFLE(3, 2, 3, 2));
  _mm256_storeu_ps(o, _mm256_permute2f128_ps(p0, p1, 0x20));
  _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(p2, p3, 0x20));
  _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(p0, p1, 0x31));
  _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(p2, p3, 0x31));
}

// The linear filter of SampleSpanBGRA: eight positions at a time, and the
// texels of eight pixels at once where all their footprints lie in the used
// rectangle (the others one by one, as the SSE2 path does).
// The u and v of eight pixels (texture coordinates of four floats per
// pixel from px; layer 0 takes the first two, layer 2 the last two).
template <int Layer>
__attribute__((target("avx2"))) inline void LoadUV8(const float* px, __m256& u, __m256& v) {
  const __m256 l0 = _mm256_loadu_ps(px), l1 = _mm256_loadu_ps(px + 8);
  const __m256 l2 = _mm256_loadu_ps(px + 16), l3 = _mm256_loadu_ps(px + 24);
  constexpr int sel = Layer == 0 ? _MM_SHUFFLE(1, 0, 1, 0) : _MM_SHUFFLE(3, 2, 3, 2);
  const __m256 t0 = _mm256_shuffle_ps(l0, l1, sel);  // u0 v0 u2 v2 | u1 v1 u3 v3
  const __m256 t1 = _mm256_shuffle_ps(l2, l3, sel);  // u4 v4 u6 v6 | u5 v5 u7 v7
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  u = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)), order);
  v = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)), order);
}

// affine, when not nil: u and v of the span's first pixel and their steps per
// pixel (u0, v0, du, dv), from which the span's coordinates were stepped;
// the coordinates are stepped here the same way instead of read back.
__attribute__((target("avx2"))) void SampleSpanBGRALinearAvx2(const TSlot& t, const float* tex, int layer, int n,
                                                              float* o, const float* affine) {
  const float* uv = tex + layer;
  const D3D11TexelStore& s = *t.Level[0];
  const int w = static_cast<int>(s.Width), h = static_cast<int>(s.Height);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const uint8_t* base = s.Data();
  const size_t pitch = s.RowPitch;
  const D3D11_RECT& used = t.Used[0];
  const bool small = w <= 16384 && h <= 16384;
  alignas(32) int U[kSpan], V[kSpan];
  alignas(32) uint8_t ok[kSpan];
  // Whether the pixel's footprint lies in the used rectangle.
  auto inside = [&](int j) {
    if (!ok[j]) return false;
    const int x0 = U[j] >> 8, y0 = V[j] >> 8;
    return x0 >= used.left && y0 >= used.top && x0 + 1 < used.right && y0 + 1 < used.bottom;
  };
  // The coordinates of pixel j: stepped from the planes as the stepper
  // steps them (the span's array may then be unset), or read from it.
  auto coord = [&](int j, float& u, float& v) {
    if (affine) {
      const float fj = static_cast<float>(j);
      u = affine[0] + affine[2] * fj;
      v = affine[1] + affine[3] * fj;
    } else {
      u = uv[4 * j], v = uv[4 * j + 1];
    }
  };
  auto general = [&](int j, float* q) {
    float u, v;
    coord(j, u, v);
    SampleLevel(t, 0, true, u, v, 0, q);
  };
  auto one = [&](int j) {
    float* q = o + 4 * j;
    if (!ok[j]) {
      general(j, q);
      return;
    }
    const int x0 = U[j] >> 8, y0 = V[j] >> 8, ax = U[j] & 255, ay = V[j] & 255;
    if (!inside(j)) {
      if (x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h && small)
        _mm_storeu_ps(q, BilinearMixedBGRA(t, x0, y0, ax, ay));
      else
        general(j, q);
      return;
    }
    const uint8_t* a = base + static_cast<size_t>(y0) * pitch + 4 * static_cast<size_t>(x0);
    _mm_storeu_ps(q, (ax | ay) == 0 ? UnpackBGRA(a) : BilinearFixedBGRA(a, pitch, ax, ay));
  };
  const __m256 vfw = _mm256_set1_ps(fw), vfh = _mm256_set1_ps(fh), half = _mm256_set1_ps(0.5f);
  const __m256 k256 = _mm256_set1_ps(256.0f), bias = _mm256_set1_ps(8388608.0f), lim = _mm256_set1_ps(-16000.0f);
  const __m256i ibias = _mm256_set1_epi32(8388608), low = _mm256_set1_epi32(255);
  const __m256i left = _mm256_set1_epi32(used.left - 1), top = _mm256_set1_epi32(used.top - 1);
  const __m256i right = _mm256_set1_epi32(used.right - 1), bottom = _mm256_set1_epi32(used.bottom - 1);
  // Byte offsets fit 32 bits: the memory of one level is far below 2 GiB.
  const bool offsets = static_cast<uint64_t>(pitch) * s.Height < (1ull << 31);
  const __m256i vpitch = _mm256_set1_epi32(static_cast<int>(pitch));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 uu, vv;
    if (affine) {
      const __m256 fi = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
      uu = _mm256_add_ps(_mm256_set1_ps(affine[0]), _mm256_mul_ps(_mm256_set1_ps(affine[2]), fi));
      vv = _mm256_add_ps(_mm256_set1_ps(affine[1]), _mm256_mul_ps(_mm256_set1_ps(affine[3]), fi));
    } else if (layer == 0) {
      LoadUV8<0>(tex + 4 * i, uu, vv);
    } else {
      LoadUV8<2>(tex + 4 * i, uu, vv);
    }
    const __m256 u = _mm256_sub_ps(_mm256_mul_ps(uu, vfw), half);
    const __m256 v = _mm256_sub_ps(_mm256_mul_ps(vv, vfh), half);
    const __m256 in = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u, lim, _CMP_GT_OQ), _mm256_cmp_ps(v, lim, _CMP_GT_OQ)),
                                    _mm256_and_ps(_mm256_cmp_ps(u, vfw, _CMP_LT_OQ), _mm256_cmp_ps(v, vfh, _CMP_LT_OQ)));
    const int mask = _mm256_movemask_ps(in);
    // Positions outside the range are not converted (their results are not
    // used); zeros keep the conversion defined.
    const __m256 us = _mm256_and_ps(u, in), vs = _mm256_and_ps(v, in);
    const __m256i UU = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(us, k256), bias)), ibias);
    const __m256i VV = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(vs, k256), bias)), ibias);
    const __m256i x0 = _mm256_srai_epi32(UU, 8), y0 = _mm256_srai_epi32(VV, 8);
    // x0 >= left, y0 >= top, x0 + 1 < right, y0 + 1 < bottom.
    const __m256i fits = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpgt_epi32(x0, left), _mm256_cmpgt_epi32(y0, top)),
        _mm256_and_si256(_mm256_cmpgt_epi32(right, x0), _mm256_cmpgt_epi32(bottom, y0)));
    const int all = _mm256_movemask_ps(_mm256_castsi256_ps(fits)) & mask;
    if (all == 0xFF) {
      const __m256i ax = _mm256_and_si256(UU, low), ay = _mm256_and_si256(VV, low);
      // A row of an axis-aligned quad (down to half size): one source row,
      // and the footprints within sixteen texels from the first. Loads of
      // the row and a permutation take the place of gathers.
      const int x00 = _mm256_cvtsi256_si32(x0), y00 = _mm256_cvtsi256_si32(y0);
      const __m256i rel = _mm256_sub_epi32(x0, _mm256_set1_epi32(x00));
      // Texel centres 1:1 (a pass from one target to another): the texels
      // themselves, as the plain code copies them.
      if (_mm256_testz_si256(_mm256_or_si256(ax, ay), _mm256_or_si256(ax, ay)) &&
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(
              _mm256_cmpeq_epi32(y0, _mm256_set1_epi32(y00)),
              _mm256_cmpeq_epi32(rel, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))))) == 0xFF) {
        const uint8_t* a = base + static_cast<size_t>(y00) * pitch + 4 * static_cast<size_t>(x00);
        UnpackBGRA8(a, o + 4 * i);
        continue;
      }
      // Down to exactly half the size (the blur's copy to its working
      // size): footprints two texels apart on one row, halfway both ways.
      const __m256i w128 = _mm256_set1_epi32(128);
      if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(
              _mm256_and_si256(_mm256_cmpeq_epi32(ax, w128), _mm256_cmpeq_epi32(ay, w128)),
              _mm256_and_si256(_mm256_cmpeq_epi32(y0, _mm256_set1_epi32(y00)),
                               _mm256_cmpeq_epi32(rel, _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14)))))) == 0xFF) {
        // Every footprint inside the used rectangle: texels x00 .. x00 + 15
        // of rows y00 and y00 + 1 are in memory.
        HalfBlocksBGRA8(base + static_cast<size_t>(y00) * pitch + 4 * static_cast<size_t>(x00), pitch, o + 4 * i);
        continue;
      }
      const __m256i same = _mm256_and_si256(
          _mm256_cmpeq_epi32(y0, _mm256_set1_epi32(y00)),
          _mm256_and_si256(_mm256_cmpgt_epi32(rel, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(_mm256_set1_epi32(16), rel)));
      if (_mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF && x00 + 17 <= w) {
        const uint8_t* a = base + static_cast<size_t>(y00) * pitch + 4 * static_cast<size_t>(x00);
        const __m256i high = _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(7));
        const __m256i t00 = Window16(a, rel, high), t10 = Window16(a + 4, rel, high);
        const __m256i t01 = Window16(a + pitch, rel, high), t11 = Window16(a + pitch + 4, rel, high);
        BilinearFixedBGRA8(t00, t10, t01, t11, ax, ay, o + 4 * i);
        continue;
      }
      if (offsets) {
        const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(y0, vpitch), _mm256_slli_epi32(x0, 2));
        const int* p = reinterpret_cast<const int*>(base);
        BilinearFixedBGRA8(_mm256_i32gather_epi32(p, off, 1), _mm256_i32gather_epi32(p + 1, off, 1),
                           _mm256_i32gather_epi32(reinterpret_cast<const int*>(base + pitch), off, 1),
                           _mm256_i32gather_epi32(reinterpret_cast<const int*>(base + pitch + 4), off, 1), ax, ay,
                           o + 4 * i);
        continue;
      }
    }
    if (mask == 0xFF && small) {
      // Footprints inside the level (0 <= x0, x0 + 1 < w, the same for y)
      // wholly outside the used rectangle (x0 + 1 < left, x0 >= right, ...).
      const __m256i m1 = _mm256_set1_epi32(-1);
      const __m256i level = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpgt_epi32(x0, m1), _mm256_cmpgt_epi32(y0, m1)),
          _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(w - 1), x0), _mm256_cmpgt_epi32(_mm256_set1_epi32(h - 1), y0)));
      const __m256i miss = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(used.left - 1), x0), _mm256_cmpgt_epi32(x0, right)),
          _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(used.top - 1), y0), _mm256_cmpgt_epi32(y0, bottom)));
      if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(level, miss))) == 0xFF) {
        BilinearClear8(t.ConstantValue[0], _mm256_and_si256(UU, low), _mm256_and_si256(VV, low), o + 4 * i);
        continue;
      }
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(U + i), UU);
    _mm256_store_si256(reinterpret_cast<__m256i*>(V + i), VV);
    for (int j = 0; j < 8; ++j) {
      ok[i + j] = static_cast<uint8_t>((mask >> j) & 1);
      one(i + j);
    }
  }
  for (; i < n; ++i) {
    float cu, cv;
    coord(i, cu, cv);
    const float u = cu * fw - 0.5f, v = cv * fh - 0.5f;
    ok[i] = u > -16000.0f && v > -16000.0f && u < fw && v < fh;
    if (ok[i]) {
      U[i] = static_cast<int>(u * 256.0f + 8388608.0f) - 8388608;
      V[i] = static_cast<int>(v * 256.0f + 8388608.0f) - 8388608;
    }
    one(i);
  }
}

// The point branch of SampleSpanBGRAVector eight pixels at a time: the
// tests of the used rectangle and the texel addresses as vectors, a row of
// neighbouring texels (a pass from one target to another) unpacked at once.
__attribute__((target("avx2"))) void SampleSpanBGRAPointAvx2(const TSlot& t, const float* tex, int layer, int n,
                                                             float* o) {
  const D3D11TexelStore& s = *t.Level[0];
  const float fw = static_cast<float>(s.Width), fh = static_cast<float>(s.Height);
  const uint8_t* base = s.Data();
  const size_t pitch = s.RowPitch;
  const D3D11_RECT& used = t.Used[0];
  const float ul = static_cast<float>(used.left), ut = static_cast<float>(used.top);
  const float ur = static_cast<float>(used.right), ub = static_cast<float>(used.bottom);
  const float* uv = tex + layer;
  auto one = [&](int i) {
    const float u = uv[4 * i] * fw, v = uv[4 * i + 1] * fh;
    if (u >= ul && v >= ut && u < ur && v < ub)
      _mm_storeu_ps(o + 4 * i, UnpackBGRA(base + static_cast<size_t>(static_cast<int>(v)) * pitch +
                                          4 * static_cast<size_t>(static_cast<int>(u))));
    else
      SampleLevel(t, 0, false, uv[4 * i], uv[4 * i + 1], 0, o + 4 * i);
  };
  const __m256 vfw = _mm256_set1_ps(fw), vfh = _mm256_set1_ps(fh);
  const __m256 vul = _mm256_set1_ps(ul), vut = _mm256_set1_ps(ut), vur = _mm256_set1_ps(ur), vub = _mm256_set1_ps(ub);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 uu, vv;
    if (layer == 0)
      LoadUV8<0>(tex + 4 * i, uu, vv);
    else
      LoadUV8<2>(tex + 4 * i, uu, vv);
    const __m256 u = _mm256_mul_ps(uu, vfw), v = _mm256_mul_ps(vv, vfh);
    const __m256 in = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(u, vul, _CMP_GE_OQ), _mm256_cmp_ps(v, vut, _CMP_GE_OQ)),
                                    _mm256_and_ps(_mm256_cmp_ps(u, vur, _CMP_LT_OQ), _mm256_cmp_ps(v, vub, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(in) != 0xFF) {
      for (int j = i; j < i + 8; ++j) one(j);
      continue;
    }
    // Inside the used rectangle the coordinates are not negative: the
    // truncation is the plain code's.
    const __m256i xi = _mm256_cvttps_epi32(u), yi = _mm256_cvttps_epi32(v);
    const int x00 = _mm256_cvtsi256_si32(xi), y00 = _mm256_cvtsi256_si32(yi);
    const __m256i row = _mm256_and_si256(_mm256_cmpeq_epi32(yi, _mm256_set1_epi32(y00)),
                                         _mm256_cmpeq_epi32(xi, _mm256_add_epi32(_mm256_set1_epi32(x00), lanes)));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(row)) == 0xFF) {
      UnpackBGRA8(base + static_cast<size_t>(y00) * pitch + 4 * static_cast<size_t>(x00), o + 4 * i);
      continue;
    }
    alignas(32) int xs[8], ys[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(xs), xi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ys), yi);
    for (int j = 0; j < 8; ++j)
      _mm_storeu_ps(o + 4 * (i + j), UnpackBGRA(base + static_cast<size_t>(ys[j]) * pitch + 4 * static_cast<size_t>(xs[j])));
  }
  for (; i < n; ++i) one(i);
}

// Level 0 of an 8-bit single-channel texture (the planes of video frames)
// over a span, four pixels at a time. The plain code samples these texels
// one by one through SampleLevel; this gives the same floats: the weights
// and the blend are its operations in its order, lane by lane (mul and add,
// never fused). Texels inside the used part are read directly; where the
// weight on an axis is zero the far texel does not count (its weight zero
// times a finite value adds nothing), so a texel centre on the last row or
// column is still read directly. The rest go the general way.
void SampleSpanR8Vector(const TSlot& t, const float* uv, int n, float* o) {
  const D3D11TexelStore& s = *t.Level[0];
  const float fw = static_cast<float>(s.Width), fh = static_cast<float>(s.Height);
  const uint8_t* base = s.Data();
  const size_t pitch = s.RowPitch;
  const D3D11_RECT& used = t.Used[0];
  if (t.Filter == fPoint) {
    const float ul = static_cast<float>(used.left), ut = static_cast<float>(used.top);
    const float ur = static_cast<float>(used.right), ub = static_cast<float>(used.bottom);
    for (int i = 0; i < n; ++i) {
      const float u = uv[4 * i] * fw, v = uv[4 * i + 1] * fh;
      float* q = o + 4 * i;
      if (u >= ul && v >= ut && u < ur && v < ub) {
        q[0] = base[static_cast<size_t>(static_cast<int>(v)) * pitch + static_cast<size_t>(static_cast<int>(u))] * kInv255;
        q[1] = 0, q[2] = 0, q[3] = 1;
      } else {
        SampleLevel(t, 0, false, uv[4 * i], uv[4 * i + 1], 0, q);
      }
    }
    return;
  }
  // A zero weight may skip the far texel only where that texel is finite:
  // anywhere but the border colour, which a sampler may set to anything.
  const bool edgeU = t.AddressU != D3D11_TEXTURE_ADDRESS_BORDER || static_cast<int64_t>(used.right) < static_cast<int64_t>(s.Width);
  const bool edgeV = t.AddressV != D3D11_TEXTURE_ADDRESS_BORDER || static_cast<int64_t>(used.bottom) < static_cast<int64_t>(s.Height);
  const __m128 vw = _mm_set1_ps(fw), vh = _mm_set1_ps(fh), half = _mm_set1_ps(0.5f);
  const __m128 lo = _mm_set1_ps(-16384.0f), hi = _mm_set1_ps(16384.0f);
  const __m128 k256 = _mm_set1_ps(256.0f), magic = _mm_set1_ps(8388608.0f), inv256 = _mm_set1_ps(1.0f / 256);
  const __m128 one = _mm_set1_ps(1.0f), inv255 = _mm_set1_ps(kInv255);
  const __m128i imagic = _mm_set1_epi32(8388608), m255 = _mm_set1_epi32(255);
  const __m128 zero = _mm_setzero_ps(), zeroOne = _mm_setr_ps(0, 1, 0, 1);
  for (int i = 0; i < n; i += 4) {
    const int m = std::min(4, n - i);
    // The coordinates of four pixels (the last repeated in a short group).
    __m128 p[4];
    for (int j = 0; j < 4; ++j)
      p[j] = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(uv + 4 * (i + std::min(j, m - 1))));
    const __m128 uv01 = _mm_movelh_ps(p[0], p[1]), uv23 = _mm_movelh_ps(p[2], p[3]);
    const __m128 pu = _mm_sub_ps(_mm_mul_ps(_mm_shuffle_ps(uv01, uv23, _MM_SHUFFLE(2, 0, 2, 0)), vw), half);
    const __m128 pv = _mm_sub_ps(_mm_mul_ps(_mm_shuffle_ps(uv01, uv23, _MM_SHUFFLE(3, 1, 3, 1)), vh), half);
    const int inRange = _mm_movemask_ps(_mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(pu, lo), _mm_cmplt_ps(pu, hi)),
                                                   _mm_and_ps(_mm_cmpgt_ps(pv, lo), _mm_cmplt_ps(pv, hi))));
    // Lanes out of range compute garbage here and go the general way below.
    const __m128i U = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(pu, k256), magic)), imagic);
    const __m128i V = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(pv, k256), magic)), imagic);
    const __m128 ax = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(U, m255)), inv256);
    const __m128 ay = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(V, m255)), inv256);
    int ui[4], vi[4], c00[4], c10[4], c01[4], c11[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ui), U);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(vi), V);
    int general = 0;
    for (int j = 0; j < 4; ++j) {
      const int x0 = ui[j] >> 8, y0 = vi[j] >> 8;
      const int x1 = x0 + ((ui[j] & 255) != 0 || !edgeU), y1 = y0 + ((vi[j] & 255) != 0 || !edgeV);
      const bool fast = ((inRange >> j) & 1) && x0 >= used.left && y0 >= used.top && x1 < used.right && y1 < used.bottom;
      general |= (fast ? 0 : 1) << j;
      // A lane that goes the general way reads the first texel instead.
      const uint8_t* a = fast ? base + static_cast<size_t>(y0) * pitch : base;
      const uint8_t* b = fast ? base + static_cast<size_t>(y1) * pitch : base;
      const size_t l = fast ? static_cast<size_t>(x0) : 0, r = fast ? static_cast<size_t>(x1) : 0;
      c00[j] = a[l], c10[j] = a[r], c01[j] = b[l], c11[j] = b[r];
    }
    auto texels = [&](const int* c) {
      return _mm_mul_ps(_mm_cvtepi32_ps(_mm_setr_epi32(c[0], c[1], c[2], c[3])), inv255);
    };
    const __m128 t00 = texels(c00), t10 = texels(c10), t01 = texels(c01), t11 = texels(c11);
    const __m128 bx = _mm_sub_ps(one, ax), by = _mm_sub_ps(one, ay);
    const __m128 r = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(t00, bx), _mm_mul_ps(t10, ax)), by),
                                _mm_mul_ps(_mm_add_ps(_mm_mul_ps(t01, bx), _mm_mul_ps(t11, ax)), ay));
    // (r, 0, 0, 1) per pixel.
    const __m128 r01 = _mm_unpacklo_ps(r, zero), r23 = _mm_unpackhi_ps(r, zero);
    const __m128 q[4] = {_mm_movelh_ps(r01, zeroOne), _mm_shuffle_ps(r01, zeroOne, _MM_SHUFFLE(3, 2, 3, 2)),
                         _mm_movelh_ps(r23, zeroOne), _mm_shuffle_ps(r23, zeroOne, _MM_SHUFFLE(3, 2, 3, 2))};
    for (int j = 0; j < m; ++j) {
      float* out = o + 4 * (i + j);
      if ((general >> j) & 1)
        SampleLevel(t, 0, true, uv[4 * (i + j)], uv[4 * (i + j) + 1], 0, out);
      else
        _mm_storeu_ps(out, q[j]);
    }
  }
}
// SampleSpanR8Vector's linear filter eight pixels at a time, the texels
// gathered: one 32-bit load per row ending at the right texel of the pair
// (never past it, so never past the texture). A lane whose load would start
// before the texture's first byte goes the general way. The float
// operations per lane are the plain code's, as in SampleSpanR8Vector.
__attribute__((target("avx2"))) void SampleSpanR8LinearAvx2(const TSlot& t, const float* uv, int n, float* o) {
  const D3D11TexelStore& s = *t.Level[0];
  if (static_cast<uint64_t>(s.RowPitch) * s.Height >= (1ull << 31)) {
    SampleSpanR8Vector(t, uv, n, o);
    return;
  }
  const float fw = static_cast<float>(s.Width), fh = static_cast<float>(s.Height);
  const int* base = reinterpret_cast<const int*>(s.Data());
  const D3D11_RECT& used = t.Used[0];
  const bool edgeU = t.AddressU != D3D11_TEXTURE_ADDRESS_BORDER || static_cast<int64_t>(used.right) < static_cast<int64_t>(s.Width);
  const bool edgeV = t.AddressV != D3D11_TEXTURE_ADDRESS_BORDER || static_cast<int64_t>(used.bottom) < static_cast<int64_t>(s.Height);
  const __m256 vw = _mm256_set1_ps(fw), vh = _mm256_set1_ps(fh), half = _mm256_set1_ps(0.5f);
  const __m256 lo = _mm256_set1_ps(-16384.0f), hi = _mm256_set1_ps(16384.0f);
  const __m256 k256 = _mm256_set1_ps(256.0f), magic = _mm256_set1_ps(8388608.0f), inv256 = _mm256_set1_ps(1.0f / 256);
  const __m256 one = _mm256_set1_ps(1.0f), inv255 = _mm256_set1_ps(kInv255);
  const __m256i imagic = _mm256_set1_epi32(8388608), m255 = _mm256_set1_epi32(255), zeroi = _mm256_setzero_si256();
  const __m256i left = _mm256_set1_epi32(static_cast<int>(used.left) - 1), top = _mm256_set1_epi32(static_cast<int>(used.top) - 1);
  const __m256i right = _mm256_set1_epi32(static_cast<int>(used.right)), bottom = _mm256_set1_epi32(static_cast<int>(used.bottom));
  const __m256i vpitch = _mm256_set1_epi32(static_cast<int>(s.RowPitch)), two = _mm256_set1_epi32(2);
  const __m256i k24 = _mm256_set1_epi32(24), lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m128 zero = _mm_setzero_ps(), zeroOne = _mm_setr_ps(0, 1, 0, 1);
  for (int i = 0; i < n; i += 8) {
    const int m = std::min(8, n - i);
    // The coordinates of eight pixels (the last repeated in a short group).
    const __m256i idx = _mm256_slli_epi32(_mm256_min_epi32(lanes, _mm256_set1_epi32(m - 1)), 2);
    const __m256 pu = _mm256_sub_ps(_mm256_mul_ps(_mm256_i32gather_ps(uv + 4 * i, idx, 4), vw), half);
    const __m256 pv = _mm256_sub_ps(_mm256_mul_ps(_mm256_i32gather_ps(uv + 4 * i + 1, idx, 4), vh), half);
    const __m256 inRange = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(pu, lo, _CMP_GT_OQ), _mm256_cmp_ps(pu, hi, _CMP_LT_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(pv, lo, _CMP_GT_OQ), _mm256_cmp_ps(pv, hi, _CMP_LT_OQ)));
    const __m256i U = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(pu, k256), magic)), imagic);
    const __m256i V = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(pv, k256), magic)), imagic);
    const __m256i AX = _mm256_and_si256(U, m255), AY = _mm256_and_si256(V, m255);
    const __m256 ax = _mm256_mul_ps(_mm256_cvtepi32_ps(AX), inv256), ay = _mm256_mul_ps(_mm256_cvtepi32_ps(AY), inv256);
    const __m256i x0 = _mm256_srai_epi32(U, 8), y0 = _mm256_srai_epi32(V, 8);
    // The far texel of each axis: the next one, or the same where its weight
    // is zero and it may be skipped (see SampleSpanR8Vector).
    const __m256i dx = edgeU ? _mm256_andnot_si256(_mm256_cmpeq_epi32(AX, zeroi), _mm256_set1_epi32(1)) : _mm256_set1_epi32(1);
    const __m256i dy = edgeV ? _mm256_andnot_si256(_mm256_cmpeq_epi32(AY, zeroi), _mm256_set1_epi32(1)) : _mm256_set1_epi32(1);
    const __m256i x1 = _mm256_add_epi32(x0, dx), y1 = _mm256_add_epi32(y0, dy);
    __m256i fast = _mm256_and_si256(_mm256_castps_si256(inRange),
                                    _mm256_and_si256(_mm256_cmpgt_epi32(x0, left), _mm256_cmpgt_epi32(y0, top)));
    fast = _mm256_and_si256(fast, _mm256_and_si256(_mm256_cmpgt_epi32(right, x1), _mm256_cmpgt_epi32(bottom, y1)));
    // Offsets of the four bytes ending at the far texel of both rows.
    const __m256i endA = _mm256_add_epi32(_mm256_mullo_epi32(y0, vpitch), x1);
    const __m256i endB = _mm256_add_epi32(_mm256_mullo_epi32(y1, vpitch), x1);
    fast = _mm256_and_si256(fast, _mm256_cmpgt_epi32(endA, two));
    const __m256i offA = _mm256_and_si256(fast, _mm256_sub_epi32(endA, _mm256_set1_epi32(3)));
    const __m256i offB = _mm256_and_si256(fast, _mm256_sub_epi32(endB, _mm256_set1_epi32(3)));
    const __m256i ga = _mm256_i32gather_epi32(base, offA, 1), gb = _mm256_i32gather_epi32(base, offB, 1);
    const __m256i nearShift = _mm256_sub_epi32(k24, _mm256_slli_epi32(dx, 3));
    const __m256 t00 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(ga, nearShift), m255)), inv255);
    const __m256 t10 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(ga, 24)), inv255);
    const __m256 t01 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(gb, nearShift), m255)), inv255);
    const __m256 t11 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(gb, 24)), inv255);
    const __m256 bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
    const __m256 r = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(t00, bx), _mm256_mul_ps(t10, ax)), by),
                                   _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(t01, bx), _mm256_mul_ps(t11, ax)), ay));
    const int general = ~_mm256_movemask_ps(_mm256_castsi256_ps(fast));
    // (r, 0, 0, 1) per pixel.
    __m128 q[8];
    for (int h = 0; h < 2; ++h) {
      const __m128 rh = h ? _mm256_extractf128_ps(r, 1) : _mm256_castps256_ps128(r);
      const __m128 r01 = _mm_unpacklo_ps(rh, zero), r23 = _mm_unpackhi_ps(rh, zero);
      q[4 * h] = _mm_movelh_ps(r01, zeroOne), q[4 * h + 1] = _mm_shuffle_ps(r01, zeroOne, _MM_SHUFFLE(3, 2, 3, 2));
      q[4 * h + 2] = _mm_movelh_ps(r23, zeroOne), q[4 * h + 3] = _mm_shuffle_ps(r23, zeroOne, _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int j = 0; j < m; ++j) {
      float* out = o + 4 * (i + j);
      if ((general >> j) & 1)
        SampleLevel(t, 0, true, uv[4 * (i + j)], uv[4 * (i + j) + 1], 0, out);
      else
        _mm_storeu_ps(out, q[j]);
    }
  }
}

#endif  // RASTER_X86

bool SetUpSlot(TSlot& t, ID3D11ShaderResourceView* view, ID3D11SamplerState* sampler) {
  t = TSlot{};
  if (!view) return false;
  ID3D11Resource* r = view->Resource;
  if (r->Dimension == D3D11_RESOURCE_DIMENSION_BUFFER || r->Stores.empty()) return false;
  t.Volume = r->Dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D;
  t.Levels = std::min<int>(16, static_cast<int>(r->Stores.size()));
  for (int i = 0; i < t.Levels; ++i) {
    D3D11TexelStore* s = r->Stores[static_cast<size_t>(i)];
    t.Level[i] = s;
    Unpack(s->Format, s->ClearValue(), t.ConstantValue[i]);
    if (!s->Data() || s->Used().IsEmpty()) {
      t.Constant[i] = true;
    } else if (t.Volume && !s->PrepareRead(false)) {
      return false;
    } else {
      // Only the used pixels are read; the rest stay unwritten.
      t.Used[i] = t.Volume ? s->FullRect() : s->Used();
    }
  }
  t.Format = t.Level[0]->Format;
  t.Bpp = t.Level[0]->BytesPerPixel;
  const D3D11_SAMPLER_DESC d = sampler ? sampler->Desc : D3D11_SAMPLER_DESC{};
  t.Filter = d.Filter == D3D11_FILTER_MIN_MAG_MIP_POINT ? fPoint
             : d.Filter == D3D11_FILTER_ANISOTROPIC && d.MaxAnisotropy > 1 && !t.Volume ? fAniso
                                                                                       : fLinear;
  t.MipPoint = d.Filter == D3D11_FILTER_MIN_MAG_MIP_POINT;
  t.AddressU = d.AddressU, t.AddressV = d.AddressV, t.AddressW = d.AddressW;
  std::memcpy(t.Border, d.BorderColor, 16);
  t.Bias = d.MipLODBias;
  t.MinLod = std::max(0.0f, d.MinLOD);
  t.MaxLod = std::min(static_cast<float>(t.Levels - 1), d.MaxLOD);
  if (t.MaxLod < t.MinLod) t.MaxLod = t.MinLod;
  t.NeedLod = !t.Volume && (t.Levels > 1 || t.Filter == fAniso);
  t.Bound = true;
  return true;
}

struct TSamplingContext {
  TSlot* Slots = nullptr;
  UINT Count = 0;
};

void SampleAt(void* context, UINT slot, float u, float v, float out[4]) {
  auto* c = static_cast<TSamplingContext*>(context);
  if (!c || slot >= c->Count || !c->Slots[slot].Bound) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  SampleLevel(c->Slots[slot], 0, c->Slots[slot].Filter != fPoint, u, v, 0, out);
}

// Geometry -------------------------------------------------------------------------------

constexpr int kFloats = 12;  // position, texture coordinate, colour
using TVert = D3D11VertexData;

// The twelve floats of a vertex as one array.
struct TAttrs {
  float V[kFloats];
};
inline TAttrs Attrs(const TVert& v) {
  TAttrs a;
  std::memcpy(a.V, v.Position, 16);
  std::memcpy(a.V + 4, v.TexCoord, 16);
  std::memcpy(a.V + 8, v.Color, 16);
  return a;
}

TVert Lerp(const TVert& a, const TVert& b, float t) {
  TVert r;
  for (int i = 0; i < 4; ++i) {
    r.Position[i] = a.Position[i] + (b.Position[i] - a.Position[i]) * t;
    r.TexCoord[i] = a.TexCoord[i] + (b.TexCoord[i] - a.TexCoord[i]) * t;
    r.Color[i] = a.Color[i] + (b.Color[i] - a.Color[i]) * t;
  }
  return r;
}

// A clip plane: a x + b y + c z + d w + e >= 0 is inside.
struct TClipPlane {
  float A, B, C, D, E;
  float At(const TVert& v) const {
    return v.Position[0] * A + v.Position[1] * B + v.Position[2] * C + v.Position[3] * D + E;
  }
};

void ClipPlane(std::vector<TVert>& poly, std::vector<TVert>& scratch, const TClipPlane& plane) {
  scratch.clear();
  const size_t n = poly.size();
  for (size_t i = 0; i < n; ++i) {
    const TVert& a = poly[i];
    const TVert& b = poly[(i + 1) % n];
    const float da = plane.At(a), db = plane.At(b);
    if (da >= 0) scratch.push_back(a);
    if ((da >= 0) != (db >= 0)) scratch.push_back(Lerp(a, b, da / (da - db)));
  }
  poly.swap(scratch);
}

// An attribute as a plane over the screen: v(x, y) = V0 + A (x - X0) + B (y - Y0).
struct TPlane {
  float A = 0, B = 0, V0 = 0;
};

struct TTriangle {
  int64_t X[3], Y[3];  // snapped, 1/256 pixel
  int64_t DX[3], DY[3];
  int Bias[3];
  int Left, Top, Right, Bottom;  // pixel bounds, exclusive right and bottom
  float X0, Y0;                  // reference point of the planes
  bool Affine;
  TPlane InvW;          // 1/w (or 1 when affine)
  TPlane Attr[kFloats];  // attr/w (or attr when affine); position x/y unused
};

// Sets up the triangle of three viewport-mapped vertices (x, y in pixels, z,
// and 1/w in Position[3]); false when it covers nothing.
bool SetUpTriangle(TTriangle& t, const TVert* v[3], const float* invW, int cullMode, bool frontCCW,
                   const D3D11_RECT& scissor) {
  for (int i = 0; i < 3; ++i) {
    t.X[i] = std::llround(static_cast<double>(v[i]->Position[0]) * 256.0);
    t.Y[i] = std::llround(static_cast<double>(v[i]->Position[1]) * 256.0);
  }
  const int64_t area = (t.X[1] - t.X[0]) * (t.Y[2] - t.Y[0]) - (t.X[2] - t.X[0]) * (t.Y[1] - t.Y[0]);
  if (area == 0) return false;
  const bool clockwise = area > 0;
  const bool front = clockwise != frontCCW;
  if ((cullMode == D3D11_CULL_BACK && !front) || (cullMode == D3D11_CULL_FRONT && front)) return false;
  int order[3] = {0, 1, 2};
  if (!clockwise) std::swap(order[1], order[2]);
  int64_t X[3], Y[3];
  const TVert* vv[3];
  float iw[3];
  for (int i = 0; i < 3; ++i) X[i] = t.X[order[i]], Y[i] = t.Y[order[i]], vv[i] = v[order[i]], iw[i] = invW[order[i]];
  int64_t minX = X[0], maxX = X[0], minY = Y[0], maxY = Y[0];
  for (int i = 0; i < 3; ++i) {
    t.X[i] = X[i], t.Y[i] = Y[i];
    const int j = (i + 1) % 3;
    t.DX[i] = X[j] - X[i];
    t.DY[i] = Y[j] - Y[i];
    const bool topLeft = t.DY[i] < 0 || (t.DY[i] == 0 && t.DX[i] > 0);
    t.Bias[i] = topLeft ? 0 : 1;
    minX = std::min(minX, X[i]), maxX = std::max(maxX, X[i]);
    minY = std::min(minY, Y[i]), maxY = std::max(maxY, Y[i]);
  }
  // Pixels whose centre (256 x + 128) lies in the bounds.
  t.Left = static_cast<int>(std::max<int64_t>(scissor.left, CeilDiv(minX - 128, 256)));
  // Centres on the right and bottom extremes are never covered (fill rule).
  t.Right = static_cast<int>(std::min<int64_t>(scissor.right, CeilDiv(maxX - 128, 256)));
  t.Top = static_cast<int>(std::max<int64_t>(scissor.top, CeilDiv(minY - 128, 256)));
  t.Bottom = static_cast<int>(std::min<int64_t>(scissor.bottom, CeilDiv(maxY - 128, 256)));
  if (t.Left >= t.Right || t.Top >= t.Bottom) return false;

  // Planes through the snapped positions.
  const double x[3] = {X[0] / 256.0, X[1] / 256.0, X[2] / 256.0};
  const double y[3] = {Y[0] / 256.0, Y[1] / 256.0, Y[2] / 256.0};
  const double det = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  t.X0 = static_cast<float>(x[0]);
  t.Y0 = static_cast<float>(y[0]);
  auto plane = [&](double v0, double v1, double v2) {
    TPlane p;
    p.A = static_cast<float>(((v1 - v0) * (y[2] - y[0]) - (v2 - v0) * (y[1] - y[0])) / det);
    p.B = static_cast<float>(((x[1] - x[0]) * (v2 - v0) - (x[2] - x[0]) * (v1 - v0)) / det);
    p.V0 = static_cast<float>(v0 + p.A * (x[0] - t.X0) + p.B * (y[0] - t.Y0));
    return p;
  };
  t.Affine = iw[0] == iw[1] && iw[1] == iw[2];
  const TAttrs a0 = Attrs(*vv[0]), a1 = Attrs(*vv[1]), a2 = Attrs(*vv[2]);
  if (t.Affine) {
    t.InvW = TPlane{0, 0, 1};
    for (int k = 0; k < kFloats; ++k) t.Attr[k] = plane(a0.V[k], a1.V[k], a2.V[k]);
  } else {
    t.InvW = plane(iw[0], iw[1], iw[2]);
    for (int k = 0; k < kFloats; ++k)
      t.Attr[k] = plane(static_cast<double>(a0.V[k]) * iw[0], static_cast<double>(a1.V[k]) * iw[1],
                        static_cast<double>(a2.V[k]) * iw[2]);
  }
  // Depth (z) is affine in screen space.
  t.Attr[2] = plane(vv[0]->Position[2], vv[1]->Position[2], vv[2]->Position[2]);
  return true;
}

// The covered columns [lo, hi) of row y.
inline bool RowSpan(const TTriangle& t, int y, int& lo, int& hi) {
  int64_t l = t.Left, h = t.Right - 1;
  const int64_t py = 256 * static_cast<int64_t>(y) + 128;
  for (int i = 0; i < 3; ++i) {
    const int64_t e0 = (py - t.Y[i]) * t.DX[i] - (128 - t.X[i]) * t.DY[i];
    const int64_t s = -256 * t.DY[i];
    if (s > 0)
      l = std::max(l, CeilDiv(t.Bias[i] - e0, s));
    else if (s < 0)
      h = std::min(h, FloorDiv(e0 - t.Bias[i], -s));
    else if (e0 < t.Bias[i])
      return false;
  }
  if (l > h) return false;
  lo = static_cast<int>(l);
  hi = static_cast<int>(h + 1);
  return true;
}

// Blending ----------------------------------------------------------------------------------

inline float Factor(D3D11_BLEND b, const float* s, const float* d, int c, const float* k) {
  switch (b) {
    case D3D11_BLEND_ZERO:
      return 0;
    case D3D11_BLEND_ONE:
      return 1;
    case D3D11_BLEND_SRC_COLOR:
      return s[c];
    case D3D11_BLEND_INV_SRC_COLOR:
      return 1 - s[c];
    case D3D11_BLEND_SRC_ALPHA:
      return s[3];
    case D3D11_BLEND_INV_SRC_ALPHA:
      return 1 - s[3];
    case D3D11_BLEND_DEST_ALPHA:
      return d[3];
    case D3D11_BLEND_INV_DEST_ALPHA:
      return 1 - d[3];
    case D3D11_BLEND_DEST_COLOR:
      return d[c];
    case D3D11_BLEND_INV_DEST_COLOR:
      return 1 - d[c];
    default:
      return k[c];
  }
}
inline float Combine(D3D11_BLEND_OP op, float a, float b) {
  switch (op) {
    case D3D11_BLEND_OP_SUBTRACT:
      return a - b;
    case D3D11_BLEND_OP_REV_SUBTRACT:
      return b - a;
    case D3D11_BLEND_OP_MIN:
      return std::min(a, b);
    case D3D11_BLEND_OP_MAX:
      return std::max(a, b);
    default:
      return a + b;
  }
}

enum TBlendKind : uint8_t { bkReplace, bkStraight, bkPremul, bkGeneral };

struct TTarget {
  D3D11TexelStore* Store = nullptr;
  DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN;
  UINT Bpp = 0;
  // Pixels inside Lazy but outside OldUsed were not filled before the draw:
  // they are read as the clear value.
  D3D11_RECT OldUsed{}, Lazy{};
  float ClearValue[4] = {};
};

// The common target: 8-bit BGRA with one of the three blend modes.
void WriteBGRA(const TTarget& tg, TBlendKind kind, const float* src, uint8_t* row, int x0, int n, int y) {
  uint8_t* p = row + 4 * static_cast<size_t>(x0);
  if (kind == bkReplace) {
    for (int i = 0; i < n; ++i, p += 4) {
      const float* s = src + 4 * i;
      p[0] = ToUnorm8(s[2]), p[1] = ToUnorm8(s[1]), p[2] = ToUnorm8(s[0]), p[3] = ToUnorm8(s[3]);
    }
    return;
  }
  // Columns [lazyFrom, lazyTo) of this row are still at the clear value,
  // except those inside the old used rectangle.
  int lazyFrom = 0, lazyTo = 0, oldFrom = 0, oldTo = 0;
  if (y >= tg.Lazy.top && y < tg.Lazy.bottom) lazyFrom = tg.Lazy.left, lazyTo = tg.Lazy.right;
  if (y >= tg.OldUsed.top && y < tg.OldUsed.bottom) oldFrom = tg.OldUsed.left, oldTo = tg.OldUsed.right;
  const bool straight = kind == bkStraight;
  for (int i = 0; i < n; ++i, p += 4) {
    const int x = x0 + i;
    const float* s = src + 4 * i;
    float d[4];
    if (x >= lazyFrom && x < lazyTo && !(x >= oldFrom && x < oldTo)) {
      d[0] = tg.ClearValue[0], d[1] = tg.ClearValue[1], d[2] = tg.ClearValue[2], d[3] = tg.ClearValue[3];
    } else {
      d[0] = p[2] * kInv255, d[1] = p[1] * kInv255, d[2] = p[0] * kInv255, d[3] = p[3] * kInv255;
    }
    const float ia = 1 - s[3], k = straight ? s[3] : 1.0f;
    const float r = s[0] * k + d[0] * ia, g = s[1] * k + d[1] * ia, b = s[2] * k + d[2] * ia, a = s[3] + d[3] * ia;
    p[0] = ToUnorm8(b), p[1] = ToUnorm8(g), p[2] = ToUnorm8(r), p[3] = ToUnorm8(a);
  }
}

#if RASTER_X86

// WriteBGRA with vector arithmetic per pixel. The blend is the plain code's:
// s k + d (1 - a) per channel with k = a (straight) or 1, and alpha
// a + d (1 - a) (a times 1 is a).
void WriteBGRAVector(const TTarget& tg, TBlendKind kind, const float* src, uint8_t* row, int x0, int n, int y) {
  uint8_t* p = row + 4 * static_cast<size_t>(x0);
  if (kind == bkReplace) {
    for (int i = 0; i < n; ++i, p += 4) {
      const uint32_t v = PackBGRA(_mm_loadu_ps(src + 4 * i));
      std::memcpy(p, &v, 4);
    }
    return;
  }
  int lazyFrom = 0, lazyTo = 0, oldFrom = 0, oldTo = 0;
  if (y >= tg.Lazy.top && y < tg.Lazy.bottom) lazyFrom = tg.Lazy.left, lazyTo = tg.Lazy.right;
  if (y >= tg.OldUsed.top && y < tg.OldUsed.bottom) oldFrom = tg.OldUsed.left, oldTo = tg.OldUsed.right;
  const bool straight = kind == bkStraight;
  const __m128 clear = _mm_loadu_ps(tg.ClearValue), one = _mm_set1_ps(1.0f);
  for (int i = 0; i < n; ++i, p += 4) {
    const int x = x0 + i;
    const float* s = src + 4 * i;
    const __m128 sv = _mm_loadu_ps(s);
    const __m128 d = x >= lazyFrom && x < lazyTo && !(x >= oldFrom && x < oldTo) ? clear : UnpackBGRA(p);
    const float a = s[3];
    const __m128 ia = _mm_set1_ps(1 - a);
    const __m128 k = straight ? _mm_setr_ps(a, a, a, 1.0f) : one;
    const uint32_t v = PackBGRA(_mm_add_ps(_mm_mul_ps(sv, k), _mm_mul_ps(d, ia)));
    std::memcpy(p, &v, 4);
  }
}

// The planes of an affine triangle stepped over a span (what ShadeSpan's
// plain loop writes).
// Position and colour are written only when Pos and Col are set (the
// kernel reads them).
template <bool Pos, bool Col>
void StepAffineVector(const float* base, const float* step, int x0, int y, int n, float* pos, float* tex,
                      float* col, float* w) {
  const __m128 bt = _mm_loadu_ps(base + 4), st = _mm_loadu_ps(step + 4);
  const __m128 bc = _mm_loadu_ps(base + 8), sc = _mm_loadu_ps(step + 8);
  const float py = static_cast<float>(y) + 0.5f;
  for (int i = 0; i < n; ++i) {
    const float fi = static_cast<float>(i);
    const __m128 vi = _mm_set1_ps(fi);
    w[i] = 1;
    if (Pos) _mm_store_ps(pos + 4 * i, _mm_setr_ps(static_cast<float>(x0 + i) + 0.5f, py, base[2] + step[2] * fi, 1.0f));
    _mm_store_ps(tex + 4 * i, _mm_add_ps(bt, _mm_mul_ps(st, vi)));
    if (Col) _mm_store_ps(col + 4 * i, _mm_add_ps(bc, _mm_mul_ps(sc, vi)));
  }
}

// Two pixels (red, green, blue, alpha each) to 8-bit BGRA, as PackBGRA.
__attribute__((target("avx2"))) inline void PackBGRA2(__m256 rgba, uint8_t* p) {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(rgba, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
  i = _mm256_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
  i = _mm256_packs_epi32(i, i);
  i = _mm256_packus_epi16(i, i);
  i = _mm256_permutevar8x32_epi32(i, _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(i));
}

// The rounding of PackBGRA on two pixels, as 32-bit integers in memory order
// (blue, green, red, alpha) per 128-bit half.
__attribute__((target("avx2"))) inline __m256i RoundBGRA2(__m256 rgba) {
  const __m256 c = _mm256_min_ps(_mm256_max_ps(rgba, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  const __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
  return _mm256_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
}

// Two and eight pixels as RoundBGRA2 gives them to their bytes.
using d3d11span::StoreBGRA2;
using d3d11span::StoreBGRA8;

// Where the destination of a span of WriteBGRAAvx2 is: all in memory, all
// at the target's clear value, or all at a clear value of zero.
enum TBlendDest { kDestMemory, kDestClear, kDestZero };

// The blend of two pixels, rounded as RoundBGRA2 gives them. Over a zero
// destination s k + d (1 - a) is s k exactly (d (1 - a) is a zero, which
// adds nothing, for outputs that are numbers), so only s k is taken: a
// covering draw on a cleared target, every pass of a filter, skips the
// arithmetic of the destination.
template <TBlendDest Dest, bool Straight>
__attribute__((target("avx2"))) inline __m256i BlendBGRA2(const float* src, const uint8_t* p, __m256 clear2) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 sv = _mm256_loadu_ps(src);
  const __m256 a = _mm256_permute_ps(sv, _MM_SHUFFLE(3, 3, 3, 3));
  const __m256 sk = Straight ? _mm256_mul_ps(sv, _mm256_blend_ps(a, one, 0x88)) : sv;
  if (Dest == kDestZero) return RoundBGRA2(sk);
  __m256 d = clear2;
  if (Dest == kDestMemory) {
    const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    d = _mm256_permute_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(px), _mm256_set1_ps(kInv255)), _MM_SHUFFLE(3, 0, 1, 2));
  }
  return RoundBGRA2(_mm256_add_ps(sk, _mm256_mul_ps(d, _mm256_sub_ps(one, a))));
}

// BlendBGRA2 over the pixels of a span two at a time; returns how many it
// did (all but an odd last one).
template <TBlendDest Dest, bool Straight>
__attribute__((target("avx2"))) int BlendSpanAvx2(const float* src, uint8_t* p, int n, __m256 clear2) {
  int i = 0;
  for (; i + 8 <= n; i += 8)
    StoreBGRA8(BlendBGRA2<Dest, Straight>(src + 4 * i, p + 4 * i, clear2),
               BlendBGRA2<Dest, Straight>(src + 4 * i + 8, p + 4 * i + 8, clear2),
               BlendBGRA2<Dest, Straight>(src + 4 * i + 16, p + 4 * i + 16, clear2),
               BlendBGRA2<Dest, Straight>(src + 4 * i + 24, p + 4 * i + 24, clear2), p + 4 * i);
  for (; i + 2 <= n; i += 2) StoreBGRA2(BlendBGRA2<Dest, Straight>(src + 4 * i, p + 4 * i, clear2), p + 4 * i);
  return i;
}

// WriteBGRAVector two pixels at a time.
__attribute__((target("avx2"))) void WriteBGRAAvx2(const TTarget& tg, TBlendKind kind, const float* src, uint8_t* row,
                                                   int x0, int n, int y) {
  uint8_t* p = row + 4 * static_cast<size_t>(x0);
  int i = 0;
  if (kind == bkReplace) {
    for (; i + 8 <= n; i += 8, p += 32)
      StoreBGRA8(RoundBGRA2(_mm256_loadu_ps(src + 4 * i)), RoundBGRA2(_mm256_loadu_ps(src + 4 * i + 8)),
                 RoundBGRA2(_mm256_loadu_ps(src + 4 * i + 16)), RoundBGRA2(_mm256_loadu_ps(src + 4 * i + 24)), p);
    for (; i + 2 <= n; i += 2, p += 8) PackBGRA2(_mm256_loadu_ps(src + 4 * i), p);
    if (i < n) {
      const uint32_t v = PackBGRA(_mm_loadu_ps(src + 4 * i));
      std::memcpy(p, &v, 4);
    }
    return;
  }
  int lazyFrom = 0, lazyTo = 0, oldFrom = 0, oldTo = 0;
  if (y >= tg.Lazy.top && y < tg.Lazy.bottom) lazyFrom = tg.Lazy.left, lazyTo = tg.Lazy.right;
  if (y >= tg.OldUsed.top && y < tg.OldUsed.bottom) oldFrom = tg.OldUsed.left, oldTo = tg.OldUsed.right;
  const bool straight = kind == bkStraight;
  const __m128 clear = _mm_loadu_ps(tg.ClearValue);
  const __m256 clear2 = _mm256_set_m128(clear, clear), one = _mm256_set1_ps(1.0f);
  const __m256 inv = _mm256_set1_ps(kInv255);
  // A span wholly at the clear value (a covering draw on a cleared target)
  // or wholly in memory needs no test per pixel.
  const int x1 = x0 + n;
  const bool allLazy = x0 >= lazyFrom && x1 <= lazyTo && (x1 <= oldFrom || x0 >= oldTo);
  const bool noneLazy = x1 <= lazyFrom || x0 >= lazyTo || (x0 >= oldFrom && x1 <= oldTo);
  const bool zeroClear =
      tg.ClearValue[0] == 0 && tg.ClearValue[1] == 0 && tg.ClearValue[2] == 0 && tg.ClearValue[3] == 0;
  if (noneLazy)
    i = straight ? BlendSpanAvx2<kDestMemory, true>(src, p, n, clear2)
                 : BlendSpanAvx2<kDestMemory, false>(src, p, n, clear2);
  else if (allLazy && zeroClear)
    i = straight ? BlendSpanAvx2<kDestZero, true>(src, p, n, clear2) : BlendSpanAvx2<kDestZero, false>(src, p, n, clear2);
  else if (allLazy)
    i = straight ? BlendSpanAvx2<kDestClear, true>(src, p, n, clear2)
                 : BlendSpanAvx2<kDestClear, false>(src, p, n, clear2);
  p += 4 * static_cast<size_t>(i);
  for (; i + 2 <= n; i += 2, p += 8) {
    const int x = x0 + i;
    const bool lazy0 = x >= lazyFrom && x < lazyTo && !(x >= oldFrom && x < oldTo);
    const bool lazy1 = x + 1 >= lazyFrom && x + 1 < lazyTo && !(x + 1 >= oldFrom && x + 1 < oldTo);
    __m256 d;
    if (!lazy0 && !lazy1) {
      const __m256i px = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
      d = _mm256_permute_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(px), inv), _MM_SHUFFLE(3, 0, 1, 2));
    } else if (lazy0 && lazy1) {
      d = clear2;
    } else {
      d = _mm256_set_m128(lazy1 ? clear : UnpackBGRA(p + 4), lazy0 ? clear : UnpackBGRA(p));
    }
    const __m256 sv = _mm256_loadu_ps(src + 4 * i);
    const __m256 a = _mm256_permute_ps(sv, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 ia = _mm256_sub_ps(one, a);
    const __m256 k = straight ? _mm256_blend_ps(a, one, 0x88) : one;
    PackBGRA2(_mm256_add_ps(_mm256_mul_ps(sv, k), _mm256_mul_ps(d, ia)), p);
  }
  if (i < n) WriteBGRAVector(tg, kind, src + 4 * i, row, x0 + i, n - i, y);
}

// StepAffineVector two pixels at a time, with the planes' values at the
// span's first pixel computed here as the plain code does (V0 + A fx0 + B fy
// in that order) and kept in registers.
template <bool Pos, bool Tex, bool Col>
__attribute__((target("avx2"))) void StepAffineAvx2(const TPlane* attr, float fx0, float fy, int x0, int y, int n,
                                                    float* pos, float* tex, float* col, float* w) {
  float b[kFloats];
  for (int k = 2; k < kFloats; ++k) b[k] = attr[k].V0 + attr[k].A * fx0 + attr[k].B * fy;
  const __m128 bt4 = _mm_setr_ps(b[4], b[5], b[6], b[7]), bc4 = _mm_setr_ps(b[8], b[9], b[10], b[11]);
  const __m128 st4 = _mm_setr_ps(attr[4].A, attr[5].A, attr[6].A, attr[7].A);
  const __m128 sc4 = _mm_setr_ps(attr[8].A, attr[9].A, attr[10].A, attr[11].A);
  const __m256 bt = _mm256_set_m128(bt4, bt4), st = _mm256_set_m128(st4, st4);
  const __m256 bc = _mm256_set_m128(bc4, bc4), sc = _mm256_set_m128(sc4, sc4);
  const float py = static_cast<float>(y) + 0.5f;
  const __m256 bz = _mm256_set1_ps(b[2]), sz = _mm256_set1_ps(attr[2].A), half = _mm256_set1_ps(0.5f);
  const __m256 yw = _mm256_setr_ps(0, py, 0, 1, 0, py, 0, 1);
  // i and x0 + i as floats, stepped by 2 (exact: small integers).
  __m256 vi = _mm256_setr_ps(0, 0, 0, 0, 1, 1, 1, 1);
  __m256 vx = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(x0)), vi);
  const __m256 two = _mm256_set1_ps(2.0f);
  int i = 0;
  for (; i + 2 <= n; i += 2, vi = _mm256_add_ps(vi, two), vx = _mm256_add_ps(vx, two)) {
    const __m256 x = _mm256_add_ps(vx, half);
    const __m256 z = _mm256_add_ps(bz, _mm256_mul_ps(sz, vi));
    // x, y + 0.5, z, 1 per pixel.
    const __m256 p = _mm256_blend_ps(_mm256_blend_ps(x, yw, 0xAA), z, 0x44);
    w[i] = w[i + 1] = 1;
    if (Pos) _mm256_store_ps(pos + 4 * i, p);
    if (Tex) _mm256_store_ps(tex + 4 * i, _mm256_add_ps(bt, _mm256_mul_ps(st, vi)));
    if (Col) _mm256_store_ps(col + 4 * i, _mm256_add_ps(bc, _mm256_mul_ps(sc, vi)));
  }
  for (; i < n; ++i) {
    const float fi = static_cast<float>(i);
    const __m128 vi = _mm_set1_ps(fi);
    w[i] = 1;
    if (Pos) _mm_store_ps(pos + 4 * i, _mm_setr_ps(static_cast<float>(x0 + i) + 0.5f, py, b[2] + attr[2].A * fi, 1.0f));
    if (Tex) _mm_store_ps(tex + 4 * i, _mm_add_ps(bt4, _mm_mul_ps(st4, vi)));
    if (Col) _mm_store_ps(col + 4 * i, _mm_add_ps(bc4, _mm_mul_ps(sc4, vi)));
  }
}

// The steppers for what the kernel reads.
using TStepAffineAvx2 = void (*)(const TPlane*, float, float, int, int, int, float*, float*, float*, float*);
using TStepAffineVector = void (*)(const float*, const float*, int, int, int, float*, float*, float*, float*);
// Index: position 1, colour 2, texture coordinates 4.
const TStepAffineAvx2 StepAffineAvx2For[8] = {
    StepAffineAvx2<false, false, false>, StepAffineAvx2<true, false, false>, StepAffineAvx2<false, false, true>,
    StepAffineAvx2<true, false, true>,   StepAffineAvx2<false, true, false>, StepAffineAvx2<true, true, false>,
    StepAffineAvx2<false, true, true>,   StepAffineAvx2<true, true, true>};
const TStepAffineVector StepAffineVectorFor[4] = {StepAffineVector<false, false>, StepAffineVector<true, false>,
                                                  StepAffineVector<false, true>, StepAffineVector<true, true>};

#endif  // RASTER_X86

// The draw --------------------------------------------------------------------------------

struct TDraw {
  const D3D11Kernel* Pixel = nullptr;
  D3D11KernelConstants PSConstants;
  TTarget Targets[2];
  UINT TargetCount = 0;
  TSlot Slots[D3D11_RESOURCE_SLOTS];
  UINT SlotCount = 0;  // sampled for the kernel
  TSamplingContext Sampling;
  D3D11_RENDER_TARGET_BLEND_DESC Blend;
  TBlendKind BlendKind = bkReplace;
  float BlendFactor[4] = {1, 1, 1, 1};
  std::vector<TTriangle> Triangles;
  int Simd = 0;  // the vector level of the pixel paths
  // Which of position (1), colour (2) and texture coordinates (4) the
  // vector steppers write: what the kernel reads, and the coordinates
  // whenever a sampler reads them back (the AVX2 sampler of 8-bit BGRA
  // steps them itself on affine triangles). The SSE2 stepper always writes
  // the coordinates.
  int Steps = 7;
  // The span's fields that stay the same for the whole draw.
  D3D11PixelSpan SpanTemplate;
  // The row path of a video kernel's draw (nil: spans only).
  std::unique_ptr<D3D11VideoRowDraw> Video;
  // The row path of a kernel that filters along one axis (nil: spans only).
  std::unique_ptr<D3D11TapRowDraw> Taps;

  void ShadeSpan(const TTriangle& t, int y, int x0, int n) const;
  void ShadeBand(int top, int bottom) const;
  // The kernel's outputs of n pixels from (x0, y) to the targets.
  void WriteOut(int y, int x0, int n, const float* out0, const float* out1) const;
  // One target's share of WriteOut into the row's memory.
  void WriteRow(const TTarget& tg, uint8_t* row, int y, int x0, int n, const float* src) const;
  // A flat draw into one 8-bit target whose triangles all give the same
  // outputs writes the same four bytes over every pixel at the clear value
  // (over every pixel when it replaces): those bytes, worked out once.
  uint32_t FlatFill = 0;
  bool HasFlatFill = false;
  void SetUpFlatFill();
  // The span filled with them; false where its pixels need the blend.
  bool FillFlatSpan(int y, int x0, int n) const;
  // A pass from one texture to a target texel for pixel (an output pass, a
  // picture drawn 1:1): slot 0 is 8-bit BGRA, point sampled or linearly
  // filtered on texel centres, and every triangle maps pixel (x, y) to
  // texel (x + TexelDX, y + TexelDY). Its rows of texels are unpacked as
  // they are, with no coordinates stepped and tested per pixel.
  bool TexelRows = false;
  int TexelDX = 0, TexelDY = 0;
  // Such a pass with a kernel of its own over bytes (BytePixels) into one
  // 8-bit BGRA target that it replaces: texel rows become target rows in
  // one step, with no floats in memory between.
  bool TexelBytes = false;
  // Such a pass whose kernel gives slot 0's sample at a white vertex
  // colour, drawn white into one 8-bit BGRA target that it replaces, or
  // blends over with opaque texels, or blends premultiplied over zero: the
  // pixels' bytes are the texels' bytes (unpacking a byte and packing it
  // again gives the byte).
  bool TexelCopy = false;
  // A pass down to exactly half the size (the blur's copy to its working
  // size): slot 0 is linearly filtered 8-bit BGRA and every triangle puts
  // pixel (x, y)'s footprint halfway between the four texels from
  // (2 x + TexelDX, 2 y + TexelDY), which it blends with weights 1/2 both
  // ways. Its samples are the blocks' sums, with no coordinates stepped and
  // tested per pixel.
  bool HalfRows = false;
  void SetUpTexelRows();
  // The span so; false (nothing written) where some of its texels are not
  // in memory or the blend needs the destination.
  bool CopyTexelBytes(int y, int x0, int n) const;
  // The span so; false (nothing written) where some of its texels are not
  // in memory.
  bool WriteTexelBytes(int y, int x0, int n) const;
  // Slot 0's samples of the span; false (nothing written) where some of its
  // texels are not in memory.
  bool SampleTexelRow(int y, int x0, int n, float* o) const;
  // The same for a pass down to half the size.
  bool SampleHalfRow(int y, int x0, int n, float* o) const;
  void SetUpVideoRows();
  // The kernel's outputs of a span of triangles whose every pixel gives the
  // same ones (nil: shaded pixel by pixel), see SetUpFlat.
  struct TFlatOut {
    alignas(64) float Out0[kSpan * 4];
    alignas(64) float Out1[kSpan * 4];
  };
  std::vector<std::unique_ptr<TFlatOut>> Flat;
  void SetUpFlat();
  bool VideoRowsFit(const TTriangle& t) const;
  // Whether every pixel the draw covers gets the kernel's outputs whatever
  // the target held there: it replaces them, or it draws a video at alpha 1
  // through the row path, which then writes the bytes as they are.
  bool OverwritesCovered() const;
  void ShadeVideoRow(const TTriangle& t, int y, int lo, int hi) const;
  void SetUpTapRows();
  bool TapRowsFit(const TTriangle& t) const;
  void ShadeTapRow(const TTriangle& t, int y, int lo, int hi) const;
};

// A span of an affine triangle over a mipmapped (or anisotropically
// filtered) 8-bit BGRA texture: the derivatives, and so the level of detail
// and the anisotropic taps SampleGrad takes, are the same at every pixel.
// When they select level 0 alone, the span sampler of level 0 takes each
// tap, averaged as SampleGrad averages them; false (nothing written) where
// the samples need the general way.
bool Level0Span(const TSlot& sl, const TTriangle& t, int layer, int simd, const float* tex, int n, float* o) {
#if RASTER_X86
  if (simd < 2 || sl.Volume || sl.Constant[0] || sl.Format != DXGI_FORMAT_B8G8R8A8_UNORM || sl.Filter == fPoint ||
      n > kSpan)
    return false;
  // SampleGrad's derivatives, (A - u InvW.A) w, are A itself on an affine
  // triangle (InvW.A is 0, w is 1) for finite coordinates.
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(tex[4 * i + layer]) || !std::isfinite(tex[4 * i + layer + 1])) return false;
  const TPlane& pu = t.Attr[4 + layer];
  const TPlane& pv = t.Attr[5 + layer];
  const float dudx = pu.A, dudy = pu.B, dvdx = pv.A, dvdy = pv.B;
  // SampleGrad's choice, term by term.
  const D3D11TexelStore& s = *sl.Level[0];
  const float W = static_cast<float>(s.Width), H = static_cast<float>(s.Height);
  const float ax = dudx * W, ay = dvdx * H, bx = dudy * W, by = dvdy * H;
  const float lx = std::sqrt(ax * ax + ay * ay), ly = std::sqrt(bx * bx + by * by);
  int taps = 1;
  float rho;
  if (sl.Filter != fAniso) {
    rho = std::max(lx, ly);
  } else {
    const float major = std::max(lx, ly), minor = std::min(lx, ly);
    taps = AnisoTaps(major, minor);
    rho = major / static_cast<float>(taps);
  }
  float lod = (rho > 0 ? std::log2(rho) : -100.0f) + sl.Bias;
  lod = std::clamp(lod, sl.MinLod, sl.MaxLod);
  // SampleLod reads level 0 alone here.
  if (!(sl.Levels <= 1 || !(lod > 0))) return false;
  if (taps == 1) {
    SampleSpanBGRALinearAvx2(sl, tex, layer, n, o, nullptr);
    return true;
  }
  const float du = lx >= ly ? dudx : dudy, dv = lx >= ly ? dvdx : dvdy;
  alignas(64) float at[kSpan * 4] = {}, r[kSpan * 4];
  for (int i = 0; i < 4 * n; ++i) o[i] = 0;
  for (int k = 0; k < taps; ++k) {
    const float f = (static_cast<float>(k) + 0.5f) / static_cast<float>(taps) - 0.5f;
    for (int i = 0; i < n; ++i) {
      at[4 * i] = tex[4 * i + layer] + du * f;
      at[4 * i + 1] = tex[4 * i + layer + 1] + dv * f;
    }
    SampleSpanBGRALinearAvx2(sl, at, 0, n, r, nullptr);
    for (int i = 0; i < 4 * n; ++i) o[i] += r[i];
  }
  for (int i = 0; i < 4 * n; ++i) o[i] = o[i] / static_cast<float>(taps);
  return true;
#else
  (void)sl, (void)t, (void)layer, (void)simd, (void)tex, (void)n, (void)o;
  return false;
#endif
}

void TDraw::ShadeSpan(const TTriangle& t, int y, int x0, int n) const {
  if (!Flat.empty()) {
    if (const TFlatOut* f = Flat[static_cast<size_t>(&t - Triangles.data())].get()) {
      if (!FillFlatSpan(y, x0, n)) WriteOut(y, x0, n, f->Out0, f->Out1);
      return;
    }
  }
  if (TexelBytes && WriteTexelBytes(y, x0, n)) return;
  if (TexelCopy && CopyTexelBytes(y, x0, n)) return;
  alignas(64) float pos[kSpan * 4], tex[kSpan * 4], col[kSpan * 4], out0[kSpan * 4], out1[kSpan * 4];
  alignas(64) float samples[D3D11_RESOURCE_SLOTS][kSpan * 4];
  alignas(64) float w[kSpan];
  const float fy = static_cast<float>(y) + 0.5f - t.Y0;
  const float fx0 = static_cast<float>(x0) + 0.5f - t.X0;
  if (t.Affine) {
    // Planes stepped from the span's first pixel: v_i = base + A i.
#if RASTER_X86
    if (Simd >= 2) {
      StepAffineAvx2For[Steps](t.Attr, fx0, fy, x0, y, n, pos, tex, col, w);
#ifndef NDEBUG
      if (!(Steps & 4)) std::fill(tex, tex + 4 * n, std::numeric_limits<float>::quiet_NaN());
#endif
    } else
#endif
    {
      float base[kFloats], step[kFloats];
      for (int k = 0; k < kFloats; ++k) {
        base[k] = t.Attr[k].V0 + t.Attr[k].A * fx0 + t.Attr[k].B * fy;
        step[k] = t.Attr[k].A;
      }
#if RASTER_X86
      if (Simd >= 1) {
        StepAffineVectorFor[Steps & 3](base, step, x0, y, n, pos, tex, col, w);
      } else
#endif
      {
        for (int i = 0; i < n; ++i) {
          const float fi = static_cast<float>(i);
          w[i] = 1;
          pos[4 * i + 0] = static_cast<float>(x0 + i) + 0.5f;
          pos[4 * i + 1] = static_cast<float>(y) + 0.5f;
          pos[4 * i + 2] = base[2] + step[2] * fi;
          pos[4 * i + 3] = 1;
          for (int k = 0; k < 4; ++k) {
            tex[4 * i + k] = base[4 + k] + step[4 + k] * fi;
            col[4 * i + k] = base[8 + k] + step[8 + k] * fi;
          }
        }
      }
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const float fx = fx0 + static_cast<float>(i);
      w[i] = 1.0f / (t.InvW.V0 + t.InvW.A * fx + t.InvW.B * fy);
    }
    for (int i = 0; i < n; ++i) {
      const float fx = fx0 + static_cast<float>(i);
      pos[4 * i + 0] = static_cast<float>(x0 + i) + 0.5f;
      pos[4 * i + 1] = static_cast<float>(y) + 0.5f;
      pos[4 * i + 2] = t.Attr[2].V0 + t.Attr[2].A * fx + t.Attr[2].B * fy;
      pos[4 * i + 3] = w[i];
      for (int k = 0; k < 4; ++k) {
        const TPlane& pt = t.Attr[4 + k];
        const TPlane& pc = t.Attr[8 + k];
        tex[4 * i + k] = (pt.V0 + pt.A * fx + pt.B * fy) * w[i];
        col[4 * i + k] = (pc.V0 + pc.A * fx + pc.B * fy) * w[i];
      }
    }
  }
#ifndef NDEBUG
  // Debug builds fill what the steppers left out with NaN: a kernel that
  // reads an input it does not declare gives NaN, which the byte-exact
  // tests against the plain code show.
  if (t.Affine && Simd >= 1) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (!(Steps & 1)) std::fill(pos, pos + 4 * n, nan);
    if (!(Steps & 2)) std::fill(col, col + 4 * n, nan);
  }
#endif
  // The coordinate planes of both layers at the span's first pixel, as the
  // stepping above computed them (V0 + A fx0 + B fy).
  float affineUV[2][4] = {};
  if (t.Affine)
    for (int l = 0; l < 2; ++l) {
      const TPlane& pu = t.Attr[4 + 2 * l];
      const TPlane& pv = t.Attr[5 + 2 * l];
      affineUV[l][0] = pu.V0 + pu.A * fx0 + pu.B * fy;
      affineUV[l][1] = pv.V0 + pv.A * fx0 + pv.B * fy;
      affineUV[l][2] = pu.A;
      affineUV[l][3] = pv.A;
    }
  const float* texPtrs[D3D11_RESOURCE_SLOTS];
  for (UINT s = 0; s < SlotCount; ++s) {
    texPtrs[s] = samples[s];
    const TSlot& sl = Slots[s];
    float* o = samples[s];
    if (!sl.Bound) {
      std::memset(o, 0, sizeof(float) * 4 * static_cast<size_t>(n));
      continue;
    }
    const int layer = s == 0 ? 0 : 2;
    if (s == 0 && (TexelRows || HalfRows)) {
      if (TexelRows ? SampleTexelRow(y, x0, n, o) : SampleHalfRow(y, x0, n, o)) continue;
#if RASTER_X86
      // The coordinates the stepper left out, for the general way.
      if (!(Steps & 4)) StepAffineAvx2For[4](t.Attr, fx0, fy, x0, y, n, pos, tex, col, w);
#endif
    }
    if (sl.Volume) {
      for (int i = 0; i < n; ++i) SampleLevel(sl, 0, sl.Filter != fPoint, tex[4 * i], tex[4 * i + 1], tex[4 * i + 2], o + 4 * i);
    } else if (!sl.NeedLod) {
      if (sl.Constant[0]) {
        for (int i = 0; i < n; ++i) std::memcpy(o + 4 * i, sl.ConstantValue[0], 16);
      } else if (sl.Format == DXGI_FORMAT_B8G8R8A8_UNORM) {
#if RASTER_X86
        if (Simd >= 2 && sl.Filter != fPoint)
          SampleSpanBGRALinearAvx2(sl, tex, layer, n, o, t.Affine ? affineUV[layer / 2] : nullptr);
        else if (Simd >= 2)
          SampleSpanBGRAPointAvx2(sl, tex, layer, n, o);
        else if (Simd >= 1)
          SampleSpanBGRAVector(sl, tex + layer, n, o);
        else
#endif
          SampleSpanBGRA(sl, tex + layer, n, o);
#if RASTER_X86
      } else if (sl.Format == DXGI_FORMAT_R8_UNORM && Simd >= 1) {
        if (Simd >= 2 && sl.Filter != fPoint)
          SampleSpanR8LinearAvx2(sl, tex + layer, n, o);
        else
          SampleSpanR8Vector(sl, tex + layer, n, o);
#endif
      } else {
        const bool linear = sl.Filter != fPoint;
        for (int i = 0; i < n; ++i) SampleLevel(sl, 0, linear, tex[4 * i + layer], tex[4 * i + layer + 1], 0, o + 4 * i);
      }
    } else if (t.Affine && Level0Span(sl, t, layer, Simd, tex, n, o)) {
      // Every sample read level 0 alone (a magnified texture).
    } else {
      const TPlane& pu = t.Attr[4 + layer];
      const TPlane& pv = t.Attr[5 + layer];
      for (int i = 0; i < n; ++i) {
        const float u = tex[4 * i + layer], v = tex[4 * i + layer + 1];
        // d(N/D) = (dN - (N/D) dD) / D, with w = 1/D.
        const float dudx = (pu.A - u * t.InvW.A) * w[i], dudy = (pu.B - u * t.InvW.B) * w[i];
        const float dvdx = (pv.A - v * t.InvW.A) * w[i], dvdy = (pv.B - v * t.InvW.B) * w[i];
        SampleGrad(sl, u, v, dudx, dvdx, dudy, dvdy, o + 4 * i);
      }
    }
  }
  // A copy of the draw's template: cheaper than building the span afresh.
  D3D11PixelSpan span = SpanTemplate;
  span.Count = static_cast<UINT>(n);
  span.X = x0;
  span.Y = y;
  span.Position = pos;
  span.TexCoord = tex;
  span.Color = col;
  span.Textures = texPtrs;
  span.Out0 = out0;
  span.Out1 = TargetCount > 1 ? out1 : nullptr;
  Pixel->Pixel(span);
  WriteOut(y, x0, n, out0, out1);
}

void TDraw::WriteOut(int y, int x0, int n, const float* out0, const float* out1) const {
  for (UINT ti = 0; ti < TargetCount; ++ti) {
    const TTarget& tg = Targets[ti];
    WriteRow(tg, tg.Store->RowAddress(static_cast<UINT>(y), 0), y, x0, n,
             ti == 0 || Pixel->Outputs < 2 ? out0 : out1);
  }
}

void TDraw::WriteRow(const TTarget& tg, uint8_t* row, int y, int x0, int n, const float* src) const {
  const bool rowOld = y >= tg.OldUsed.top && y < tg.OldUsed.bottom;
  const bool rowLazy = y >= tg.Lazy.top && y < tg.Lazy.bottom;
  const uint8_t mask = Blend.RenderTargetWriteMask;
  if (tg.Format == DXGI_FORMAT_B8G8R8A8_UNORM && mask == D3D11_COLOR_WRITE_ENABLE_ALL && BlendKind != bkGeneral) {
#if RASTER_X86
    if (Simd >= 2) {
      WriteBGRAAvx2(tg, BlendKind, src, row, x0, n, y);
      return;
    }
    if (Simd >= 1) {
      WriteBGRAVector(tg, BlendKind, src, row, x0, n, y);
      return;
    }
#endif
    WriteBGRA(tg, BlendKind, src, row, x0, n, y);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int x = x0 + i;
    uint8_t* p = row + static_cast<size_t>(x) * tg.Bpp;
    const float* s = src + 4 * i;
    float r[4];
    if (BlendKind == bkReplace && mask == D3D11_COLOR_WRITE_ENABLE_ALL) {
      Pack(tg.Format, s, p);
      continue;
    }
    float d[4];
    const bool lazy = rowLazy && x >= tg.Lazy.left && x < tg.Lazy.right &&
                      !(rowOld && x >= tg.OldUsed.left && x < tg.OldUsed.right);
    if (lazy)
      std::memcpy(d, tg.ClearValue, 16);
    else
      Unpack(tg.Format, p, d);
    switch (BlendKind) {
      case bkReplace:
        for (int c = 0; c < 4; ++c) r[c] = s[c];
        break;
      case bkStraight: {
        const float ia = 1 - s[3];
        for (int c = 0; c < 3; ++c) r[c] = s[c] * s[3] + d[c] * ia;
        r[3] = s[3] + d[3] * ia;
        break;
      }
      case bkPremul: {
        const float ia = 1 - s[3];
        for (int c = 0; c < 4; ++c) r[c] = s[c] + d[c] * ia;
        break;
      }
      default:
        for (int c = 0; c < 3; ++c)
          r[c] = Combine(Blend.BlendOp, s[c] * Factor(Blend.SrcBlend, s, d, c, BlendFactor),
                         d[c] * Factor(Blend.DestBlend, s, d, c, BlendFactor));
        r[3] = Combine(Blend.BlendOpAlpha, s[3] * Factor(Blend.SrcBlendAlpha, s, d, 3, BlendFactor),
                       d[3] * Factor(Blend.DestBlendAlpha, s, d, 3, BlendFactor));
    }
    for (int c = 0; c < 4; ++c)
      if (!(mask & (1 << c))) r[c] = d[c];
    Pack(tg.Format, r, p);
  }
}

void TDraw::SetUpFlatFill() {
  if (TargetCount != 1 || Flat.empty()) return;
  const TTarget& tg = Targets[0];
  if (tg.Bpp != 4 || Blend.RenderTargetWriteMask != D3D11_COLOR_WRITE_ENABLE_ALL) return;
  for (const auto& f : Flat)
    if (!f || std::memcmp(f->Out0, Flat[0]->Out0, sizeof f->Out0) != 0) return;
  // The bytes the draw writes over the clear value, by the code that writes
  // them.
  TTarget lazy = tg;
  lazy.OldUsed = D3D11_RECT{};
  lazy.Lazy = tg.Store->FullRect();
  const int n = std::min<int>(kSpan, lazy.Lazy.right);
  alignas(64) uint32_t row[kSpan];
  WriteRow(lazy, reinterpret_cast<uint8_t*>(row), 0, 0, n, Flat[0]->Out0);
  for (int i = 1; i < n; ++i)
    if (row[i] != row[0]) return;
  FlatFill = row[0];
  HasFlatFill = true;
}

bool TDraw::FillFlatSpan(int y, int x0, int n) const {
  if (!HasFlatFill) return false;
  const TTarget& tg = Targets[0];
  if (BlendKind != bkReplace) {
    // Only pixels still at the clear value give the bytes worked out.
    const int x1 = x0 + n;
    if (y < tg.Lazy.top || y >= tg.Lazy.bottom || x0 < tg.Lazy.left || x1 > tg.Lazy.right) return false;
    if (y >= tg.OldUsed.top && y < tg.OldUsed.bottom && x0 < tg.OldUsed.right && x1 > tg.OldUsed.left) return false;
  }
  std::fill_n(reinterpret_cast<uint32_t*>(tg.Store->RowAddress(static_cast<UINT>(y), 0)) + x0, n, FlatFill);
  return true;
}

void TDraw::SetUpTexelRows() {
#if RASTER_X86
  if (Simd < 2 || SlotCount != 1 || Triangles.empty()) return;
  const TSlot& sl = Slots[0];
  if (!sl.Bound || sl.Volume || sl.NeedLod || sl.Constant[0] || sl.Format != DXGI_FORMAT_B8G8R8A8_UNORM ||
      (sl.Filter != fPoint && sl.Filter != fLinear) || !sl.Level[0] || !sl.Level[0]->Data())
    return;
  const double fw = sl.Level[0]->Width, fh = sl.Level[0]->Height;
  // The sampler takes texel trunc(u w) of the stepped u; the mapping below
  // gives the same texel when u w lies within 0.5 of the texel's centre.
  // Allowed here: 0.05 off the centre at pixel 0, 0.05 from the slope over
  // the triangle, and the float rounding of u (a few units in the last
  // place of values below 2^16, 0.03 at most).
  // The linear filter gives the texel itself (with weight 0 for its
  // neighbours, whatever they hold) when u w - 0.5 lies within 1/512 of a
  // whole number, its weights being 1/256 steps: allowed 1/8192 off at
  // pixel 0 and 1/8192 from the slope, with texel positions below twice
  // the texture's size and textures up to 2048 texels, whose coordinates
  // (below 2) round by 0.001 texel at most.
  // Down to half the size the same holds for the footprint halfway
  // between two texels (weight 128 of 256 when u w - 0.5 lies within 1/512
  // of it): the same allowances, for texel positions up to twice as far.
  const bool linear = sl.Filter == fLinear;
  if (linear && (fw > 2048 || fh > 2048)) return;
  const double kOff = linear ? 1.0 / 8192 : 0.05, kLimit = linear ? 2 * std::min(fw, fh) : 65536;
  // Whether every triangle maps pixels to texels at the scale (texels per
  // pixel), the same texel offsets for all.
  int dx = 0, dy = 0;
  auto mapsAt = [&](double scale) {
    for (size_t i = 0; i < Triangles.size(); ++i) {
      const TTriangle& t = Triangles[i];
      if (!t.Affine) return false;
      const TPlane& pu = t.Attr[4];
      const TPlane& pv = t.Attr[5];
      if (pu.B != 0 || pv.A != 0) return false;
      const double reach = std::max({std::abs(t.Left), std::abs(t.Right), std::abs(t.Top), std::abs(t.Bottom), 1});
      if (std::abs(pu.A * fw - scale) * reach > kOff || std::abs(pv.B * fh - scale) * reach > kOff) return false;
      // The footprint of pixel 0 less its place between the texels.
      const double ex = (pu.V0 + pu.A * (0.5 - t.X0)) * fw - 0.5 - (scale - 1) / 2;
      const double ey = (pv.V0 + pv.B * (0.5 - t.Y0)) * fh - 0.5 - (scale - 1) / 2;
      const double rx = std::nearbyint(ex), ry = std::nearbyint(ey);
      if (!(std::abs(ex - rx) <= kOff && std::abs(ey - ry) <= kOff)) return false;
      if (std::abs(rx) + scale * reach > kLimit || std::abs(ry) + scale * reach > kLimit) return false;
      if (i == 0) {
        dx = static_cast<int>(rx), dy = static_cast<int>(ry);
      } else if (dx != static_cast<int>(rx) || dy != static_cast<int>(ry)) {
        return false;
      }
    }
    return true;
  };
  if (!mapsAt(1)) {
    HalfRows = linear && mapsAt(2);
    if (HalfRows) TexelDX = dx, TexelDY = dy;
    return;
  }
  TexelRows = true;
  TexelDX = dx, TexelDY = dy;
  TexelBytes = Pixel->BytePixels && TargetCount == 1 && Targets[0].Format == DXGI_FORMAT_B8G8R8A8_UNORM &&
               Blend.RenderTargetWriteMask == D3D11_COLOR_WRITE_ENABLE_ALL && BlendKind == bkReplace;
  TexelCopy = !TexelBytes && Pixel->SampleAtWhite && TargetCount == 1 &&
              Targets[0].Format == DXGI_FORMAT_B8G8R8A8_UNORM &&
              Blend.RenderTargetWriteMask == D3D11_COLOR_WRITE_ENABLE_ALL &&
              BlendKind != bkGeneral;
  // White at every pixel: colour planes that do not change and are 1.
  for (size_t i = 0; i < Triangles.size() && TexelCopy; ++i)
    for (int k = 8; k < 12; ++k) {
      const TPlane& pc = Triangles[i].Attr[k];
      if (pc.A != 0 || pc.B != 0 || pc.V0 != 1.0f) TexelCopy = false;
    }
  // A kernel that reads no coordinates needs none stepped.
  if (!(Pixel->Reads & D3D11ReadsTexCoord)) Steps &= ~4;
#endif
}

#if RASTER_X86
__attribute__((target("avx2")))
#endif
bool TDraw::SampleTexelRow(int y, int x0, int n, float* o) const {
#if RASTER_X86
  const TSlot& sl = Slots[0];
  const D3D11_RECT& used = sl.Used[0];
  const int tx = x0 + TexelDX, ty = y + TexelDY;
  if (ty < used.top || ty >= used.bottom || tx < used.left || tx + n > used.right) return false;
  const uint8_t* p = sl.Level[0]->Data() + static_cast<size_t>(ty) * sl.Level[0]->RowPitch + 4 * static_cast<size_t>(tx);
  int i = 0;
  for (; i + 8 <= n; i += 8) UnpackBGRA8(p + 4 * i, o + 4 * i);
  for (; i < n; ++i) _mm_storeu_ps(o + 4 * i, UnpackBGRA(p + 4 * i));
  return true;
#else
  (void)y, (void)x0, (void)n, (void)o;
  return false;
#endif
}

#if RASTER_X86
__attribute__((target("avx2")))
#endif
bool TDraw::SampleHalfRow(int y, int x0, int n, float* o) const {
#if RASTER_X86
  const TSlot& sl = Slots[0];
  const D3D11_RECT& used = sl.Used[0];
  const int tx = 2 * x0 + TexelDX, ty = 2 * y + TexelDY;
  if (ty < used.top || ty + 1 >= used.bottom || tx < used.left || tx + 2 * n > used.right) return false;
  const size_t pitch = sl.Level[0]->RowPitch;
  const uint8_t* p = sl.Level[0]->Data() + static_cast<size_t>(ty) * pitch + 4 * static_cast<size_t>(tx);
  // What the span sampler takes for these footprints: eight blocks at a
  // time from their sums, the rest one by one.
  int i = 0;
  for (; i + 8 <= n; i += 8) HalfBlocksBGRA8(p + 8 * i, pitch, o + 4 * i);
  for (; i < n; ++i) _mm_storeu_ps(o + 4 * i, BilinearFixedBGRA(p + 8 * i, pitch, 128, 128));
  return true;
#else
  (void)y, (void)x0, (void)n, (void)o;
  return false;
#endif
}

bool TDraw::WriteTexelBytes(int y, int x0, int n) const {
  const TSlot& sl = Slots[0];
  const D3D11_RECT& used = sl.Used[0];
  const int tx = x0 + TexelDX, ty = y + TexelDY;
  if (ty < used.top || ty >= used.bottom || tx < used.left || tx + n > used.right) return false;
  const uint8_t* p = sl.Level[0]->Data() + static_cast<size_t>(ty) * sl.Level[0]->RowPitch + 4 * static_cast<size_t>(tx);
  const TTarget& tg = Targets[0];
  Pixel->BytePixels(p, tg.Store->RowAddress(static_cast<UINT>(y), 0) + 4 * static_cast<size_t>(x0),
                    static_cast<size_t>(n));
  return true;
}

// Whether pixels [x0, x0 + n) of row y are all still at the target's clear
// value, and that is zero.
bool AtZeroClear(const TTarget& tg, int y, int x0, int n) {
  const int x1 = x0 + n;
  if (y < tg.Lazy.top || y >= tg.Lazy.bottom || x0 < tg.Lazy.left || x1 > tg.Lazy.right) return false;
  if (y >= tg.OldUsed.top && y < tg.OldUsed.bottom && x0 < tg.OldUsed.right && x1 > tg.OldUsed.left) return false;
  for (const float c : tg.ClearValue)
    if (c != 0) return false;
  return true;
}

bool TDraw::CopyTexelBytes(int y, int x0, int n) const {
  const TSlot& sl = Slots[0];
  const D3D11_RECT& used = sl.Used[0];
  const int tx = x0 + TexelDX, ty = y + TexelDY;
  if (ty < used.top || ty >= used.bottom || tx < used.left || tx + n > used.right) return false;
  const TTarget& tg = Targets[0];
  const uint8_t* p = sl.Level[0]->Data() + static_cast<size_t>(ty) * sl.Level[0]->RowPitch + 4 * static_cast<size_t>(tx);
  if (BlendKind != bkReplace) {
    // Both blends give s where a is 1 (d times 0 is 0, d being finite
    // bytes or their clear value): over any pixels.
    // The alpha bytes of the span anded together, with no branch per texel.
    uint32_t alphas = 0xFF000000u;
    for (int i = 0; i < n; ++i) {
      uint32_t v;
      std::memcpy(&v, p + 4 * static_cast<size_t>(i), 4);
      alphas &= v;
    }
    // Premultiplied, s + d (1 - a) is s where d is a zero clear value.
    if (alphas != 0xFF000000u && (BlendKind != bkPremul || !AtZeroClear(tg, y, x0, n))) return false;
  }
  std::memcpy(tg.Store->RowAddress(static_cast<UINT>(y), 0) + 4 * static_cast<size_t>(x0), p, 4 * static_cast<size_t>(n));
  return true;
}

void TDraw::ShadeBand(int top, int bottom) const {
  for (const TTriangle& t : Triangles) {
    const int y0 = std::max(top, t.Top), y1 = std::min(bottom, t.Bottom);
    const bool rows = Video && VideoRowsFit(t);
    const bool taps = Taps && TapRowsFit(t);
    for (int y = y0; y < y1; ++y) {
      int lo, hi;
      if (!RowSpan(t, y, lo, hi)) continue;
      if (rows) {
        ShadeVideoRow(t, y, lo, hi);
        continue;
      }
      if (taps) {
        ShadeTapRow(t, y, lo, hi);
        continue;
      }
      // A flat triangle's row at the clear value is filled at once.
      if (HasFlatFill && FillFlatSpan(y, lo, hi - lo)) continue;
      for (int x = lo; x < hi; x += kSpan) ShadeSpan(t, y, x, std::min(kSpan, hi - x));
    }
  }
}

// A kernel that samples no texture and reads the colour alone gives the
// same outputs at every pixel of an affine triangle whose colour is the same
// at every pixel (its planes flat): they are made once, from a span of that
// colour, and written for every span. The stepped colour is V0 + 0 fx + 0 fy,
// V0 itself for a finite V0 other than -0.
void TDraw::SetUpFlat() {
  constexpr size_t kMaxTriangles = 64;
  if (Pixel->TextureSlots != 0 || (Pixel->Reads & ~D3D11ReadsColor) != 0 || Triangles.empty() ||
      Triangles.size() > kMaxTriangles)
    return;
  std::vector<std::unique_ptr<TFlatOut>> flat(Triangles.size());
  bool any = false;
  for (size_t i = 0; i < Triangles.size(); ++i) {
    const TTriangle& t = Triangles[i];
    if (!t.Affine) continue;
    float c[4];
    bool same = true;
    for (int k = 0; k < 4; ++k) {
      const TPlane& p = t.Attr[8 + k];
      same = same && p.A == 0 && p.B == 0 && std::isfinite(p.V0) && !(p.V0 == 0 && std::signbit(p.V0));
      c[k] = p.V0;
    }
    if (!same) continue;
    alignas(64) float pos[kSpan * 4] = {}, tex[kSpan * 4] = {}, col[kSpan * 4];
    for (int j = 0; j < kSpan; ++j) std::memcpy(col + 4 * j, c, sizeof c);
    const float* texPtrs[D3D11_RESOURCE_SLOTS] = {};
    auto f = std::make_unique<TFlatOut>();
    std::memset(f->Out1, 0, sizeof f->Out1);
    D3D11PixelSpan span = SpanTemplate;
    span.Count = kSpan;
    span.Position = pos;
    span.TexCoord = tex;
    span.Color = col;
    span.Textures = texPtrs;
    span.Out0 = f->Out0;
    span.Out1 = TargetCount > 1 ? f->Out1 : nullptr;
    Pixel->Pixel(span);
    flat[i] = std::move(f);
    any = true;
  }
  if (any) Flat = std::move(flat);
}

// The row path's view of a slot (level 0).
D3D11RowTexture RowTextureOf(const TSlot& t) {
  D3D11RowTexture r;
  r.Bound = t.Bound;
  if (!t.Bound || !t.Level[0]) return r;
  const D3D11TexelStore& s = *t.Level[0];
  r.Volume = t.Volume;
  r.Data = s.Data();
  r.Bytes = s.Bytes();
  r.RowPitch = s.RowPitch, r.DepthPitch = s.DepthPitch;
  r.Width = static_cast<int>(s.Width), r.Height = static_cast<int>(s.Height), r.Depth = static_cast<int>(s.Depth);
  r.Used = t.Used[0];
  r.AddressU = t.AddressU, r.AddressV = t.AddressV;
  r.EdgeU = t.AddressU != D3D11_TEXTURE_ADDRESS_BORDER || static_cast<int64_t>(r.Used.right) < r.Width;
  r.EdgeV = t.AddressV != D3D11_TEXTURE_ADDRESS_BORDER || static_cast<int64_t>(r.Used.bottom) < r.Height;
  const bool memory = !t.Constant[0] && r.Data && r.Bytes < (1ull << 31) && r.Width > 0 && r.Height > 0;
  if (t.Volume)
    r.Vector = memory && t.Format == DXGI_FORMAT_B8G8R8A8_UNORM && t.Filter == fLinear &&
               t.AddressU == D3D11_TEXTURE_ADDRESS_CLAMP && t.AddressV == D3D11_TEXTURE_ADDRESS_CLAMP &&
               t.AddressW == D3D11_TEXTURE_ADDRESS_CLAMP && r.Depth > 0;
  else
    r.Vector = memory && t.Format == DXGI_FORMAT_R8_UNORM && t.Filter == fLinear && !t.NeedLod;
  return r;
}

void TDraw::SetUpVideoRows() {
  auto v = std::make_unique<D3D11VideoRowDraw>();
  v->Kernel = Pixel->Video;
  v->LookupSlot = Pixel->VideoLookupSlot;
  for (UINT s = 0; s < D3D11_RESOURCE_SLOTS; ++s) v->Textures[s] = RowTextureOf(Slots[s]);
  for (UINT r = 0; r < 3; ++r) PSConstants.Vector4(0, 16 * r, v->Constants[r]);
  v->Sample = SampleAt;
  v->Context = const_cast<TSamplingContext*>(&Sampling);
  if (!D3D11VideoRowDrawUsable(*v)) return;
  std::vector<D3D11VideoTriangleColumns> columns(Triangles.size());
  for (size_t i = 0; i < Triangles.size(); ++i) {
    const TTriangle& t = Triangles[i];
    // As ShadeVideoRow gives them to the segments.
    columns[i].U0 = D3D11RowPlane{t.Attr[4].A, t.Attr[4].B, t.Attr[4].V0};
    columns[i].U1 = D3D11RowPlane{t.Attr[6].A, t.Attr[6].B, t.Attr[6].V0};
    columns[i].X0 = t.X0;
    columns[i].Left = t.Left, columns[i].Right = t.Right;
  }
  D3D11VideoRowPrepare(*v, columns.data(), static_cast<int>(columns.size()));
  Video = std::move(v);
}

bool TDraw::OverwritesCovered() const {
  if (Blend.RenderTargetWriteMask != D3D11_COLOR_WRITE_ENABLE_ALL) return false;
  if (BlendKind == bkReplace) return true;
  // As ShadeVideoRow decides to write the bytes: its alpha, V0 + A fx + B fy,
  // is 1 itself at every pixel.
  if (!Video || TargetCount != 1 || Targets[0].Format != DXGI_FORMAT_B8G8R8A8_UNORM ||
      (BlendKind != bkStraight && BlendKind != bkPremul))
    return false;
  for (const TTriangle& t : Triangles) {
    const TPlane& a = t.Attr[11];
    if (!VideoRowsFit(t) || a.B != 0 || a.V0 != 1.0f) return false;
  }
  return true;
}

// Affine, with the texture coordinates v and the alpha constant along rows.
bool TDraw::VideoRowsFit(const TTriangle& t) const {
  return t.Affine && t.Attr[5].A == 0 && t.Attr[7].A == 0 && t.Attr[11].A == 0;
}

void TDraw::ShadeVideoRow(const TTriangle& t, int y, int lo, int hi) const {
  D3D11VideoRowSegment s;
  auto plane = [&](int k) { return D3D11RowPlane{t.Attr[k].A, t.Attr[k].B, t.Attr[k].V0}; };
  s.U0 = plane(4), s.V0 = plane(5), s.U1 = plane(6), s.V1 = plane(7), s.Alpha = plane(11);
  s.X0 = t.X0, s.Y0 = t.Y0;
  s.Y = y, s.Lo = lo;
  // Columns shared by the triangle's rows where u does not change down them.
  if (t.Attr[4].B == 0 && t.Attr[6].B == 0) {
    s.Triangle = static_cast<int>(&t - Triangles.data());
    s.Left = t.Left, s.Right = t.Right;
  }
  // Opaque over an 8-bit target the blends give the source itself: the row
  // path writes the bytes.
  const TTarget& tg = Targets[0];
  const bool direct = TargetCount == 1 && tg.Format == DXGI_FORMAT_B8G8R8A8_UNORM &&
                      Blend.RenderTargetWriteMask == D3D11_COLOR_WRITE_ENABLE_ALL &&
                      (BlendKind == bkReplace ||
                       ((BlendKind == bkStraight || BlendKind == bkPremul) && D3D11VideoRowAlpha(s) == 1.0f));
  if (direct) {
    s.From = lo, s.To = hi;
    D3D11VideoRowShade(*Video, s, nullptr, tg.Store->RowAddress(static_cast<UINT>(y), 0) + 4 * static_cast<size_t>(lo));
    return;
  }
  constexpr int kChunk = 16 * kSpan;
  alignas(64) float out[kChunk * 4];
  for (int x = lo; x < hi; x += kChunk) {
    s.From = x, s.To = std::min(hi, x + kChunk);
    D3D11VideoRowShade(*Video, s, out, nullptr);
    WriteOut(y, x, s.To - x, out, nullptr);
  }
}

void TDraw::SetUpTapRows() {
  const D3D11AxisTaps& k = Pixel->Taps;
  if (k.Axis == D3D11TapAxis::None || TargetCount != 1 || Pixel->Outputs != 1 || !D3D11TapRowPathEnabled()) return;
  const TSlot& sl = Slots[0];
  if (!sl.Bound || sl.Volume || sl.NeedLod || sl.Format != DXGI_FORMAT_B8G8R8A8_UNORM || sl.Filter != fLinear ||
      !sl.Level[0])
    return;
  auto d = std::make_unique<D3D11TapRowDraw>();
  d->Texture = RowTextureOf(sl);
  // A level at one value has nothing in memory: every texel is its value.
  if (sl.Constant[0]) d->Texture.Used = D3D11_RECT{};
  std::memcpy(d->Clear, sl.ConstantValue[0], sizeof d->Clear);
  d->Vertical = k.Axis == D3D11TapAxis::V;
  d->Reach = k.Reach;
  float w[4], step[4];
  PSConstants.Vector4(0, 16u * k.WeightRegister, w);
  PSConstants.Vector4(0, 16u * k.StepRegister, step);
  for (int j = 0; j <= k.Reach && j < 4; ++j) d->Weights[j] = w[k.Reach - j];
  d->Step = step[0];
  d->Span = kSpan;
  d->Simd = Simd;
  d->Serial = D3D11TapRowNewSerial();
  if (D3D11TapRowDrawUsable(*d)) Taps = std::move(d);
}

// Affine, with u depending on x alone and v on y alone.
bool TDraw::TapRowsFit(const TTriangle& t) const {
  const TPlane& pu = t.Attr[4];
  const TPlane& pv = t.Attr[5];
  return t.Affine && pu.B == 0 && pv.A == 0 && std::isfinite(pu.A) && std::isfinite(pu.V0) && std::isfinite(pv.B) &&
         std::isfinite(pv.V0) && std::isfinite(t.X0) && std::isfinite(t.Y0);
}

void TDraw::ShadeTapRow(const TTriangle& t, int y, int lo, int hi) const {
  D3D11TapRowSegment s;
  s.U = D3D11RowPlane{t.Attr[4].A, t.Attr[4].B, t.Attr[4].V0};
  s.V = D3D11RowPlane{t.Attr[5].A, t.Attr[5].B, t.Attr[5].V0};
  s.X0 = t.X0, s.Y0 = t.Y0;
  s.Y = y, s.Lo = lo;
  s.Left = t.Left, s.Right = t.Right;
  // Where the blend gives the kernel's output itself (replacing, or
  // premultiplied over a zero clear value), the row path packs it into the
  // target's row.
  const TTarget& tg = Targets[0];
  const bool packed = tg.Format == DXGI_FORMAT_B8G8R8A8_UNORM &&
                      Blend.RenderTargetWriteMask == D3D11_COLOR_WRITE_ENABLE_ALL &&
                      (BlendKind == bkReplace || BlendKind == bkPremul);
  uint8_t* row = packed ? tg.Store->RowAddress(static_cast<UINT>(y), 0) : nullptr;
  constexpr int kChunk = 16 * kSpan;
  alignas(64) float out[kChunk * 4];
  for (int x = lo; x < hi; x += kChunk) {
    s.From = x, s.To = std::min(hi, x + kChunk);
    const bool direct = packed && (BlendKind == bkReplace || AtZeroClear(tg, y, x, s.To - x));
    if (!D3D11TapRowShade(*Taps, s, out, direct ? row + 4 * static_cast<size_t>(x) : nullptr))
      WriteOut(y, x, s.To - x, out, nullptr);
  }
}

TBlendKind ClassifyBlend(const D3D11_RENDER_TARGET_BLEND_DESC& b) {
  if (!b.BlendEnable) return bkReplace;
  const bool addBoth = b.BlendOp == D3D11_BLEND_OP_ADD && b.BlendOpAlpha == D3D11_BLEND_OP_ADD;
  if (addBoth && b.SrcBlend == D3D11_BLEND_ONE && b.DestBlend == D3D11_BLEND_ZERO &&
      b.SrcBlendAlpha == D3D11_BLEND_ONE && b.DestBlendAlpha == D3D11_BLEND_ZERO)
    return bkReplace;
  if (addBoth && b.SrcBlend == D3D11_BLEND_SRC_ALPHA && b.DestBlend == D3D11_BLEND_INV_SRC_ALPHA &&
      b.SrcBlendAlpha == D3D11_BLEND_ONE && b.DestBlendAlpha == D3D11_BLEND_INV_SRC_ALPHA)
    return bkStraight;
  if (addBoth && b.SrcBlend == D3D11_BLEND_ONE && b.DestBlend == D3D11_BLEND_INV_SRC_ALPHA &&
      b.SrcBlendAlpha == D3D11_BLEND_ONE && b.DestBlendAlpha == D3D11_BLEND_INV_SRC_ALPHA)
    return bkPremul;
  return bkGeneral;
}

// Vertex fetch ----------------------------------------------------------------------------------

bool ReadElement(const D3D11InputElement& e, const uint8_t* p, size_t avail, float* out, int n) {
  const UINT bytes = DXGIFormatBytes(e.Format);
  if (bytes == 0 || e.Offset + bytes > avail) return false;
  p += e.Offset;
  float v[4] = {0, 0, 0, 1};
  switch (e.Format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
      std::memcpy(v, p, bytes);
      break;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      Unpack(e.Format, p, v);
      break;
    default:
      return false;
  }
  std::memcpy(out, v, sizeof(float) * static_cast<size_t>(n));
  return true;
}

void Rasterize(ID3D11DeviceContext& context, UINT indexCount, UINT startIndex, INT baseVertex) {
  D3D11PipelineState& st = context.State;
  if (indexCount < 3 || st.Topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST) return;
  if (!st.VertexShader || !st.PixelShader || !st.InputLayout || !st.VertexBuffer || !st.IndexBuffer) return;
  const D3D11Kernel* vk = st.VertexShader->Kernel;
  const D3D11Kernel* pk = st.PixelShader->Kernel;
  if (!vk || !vk->Vertex || !pk || !pk->Pixel || st.ViewportCount < 1) return;

  TDraw draw;
  draw.Pixel = pk;
  draw.Simd = D3D11RasterSimdLevel();
  // Targets: slot 0, and slot 1 when the kernel writes two.
  for (UINT i = 0; i < std::min<UINT>(st.RenderTargetCount, pk->Outputs); ++i) {
    ID3D11RenderTargetView* v = st.RenderTargets[i].Get();
    if (!v) break;
    TTarget& t = draw.Targets[draw.TargetCount++];
    t.Store = v->Store();
    t.Format = t.Store->Format;
    t.Bpp = t.Store->BytesPerPixel;
    switch (t.Format) {
      case DXGI_FORMAT_B8G8R8A8_UNORM:
      case DXGI_FORMAT_R8G8B8A8_UNORM:
      case DXGI_FORMAT_R16G16B16A16_UNORM:
      case DXGI_FORMAT_R32G32B32A32_FLOAT:
      case DXGI_FORMAT_R8_UNORM:
      case DXGI_FORMAT_R16_UNORM:
      case DXGI_FORMAT_B5G6R5_UNORM:
        break;
      default:
        return;
    }
  }
  if (draw.TargetCount == 0) return;

  // Indices and vertices.
  const ID3D11Buffer& ib = *st.IndexBuffer.Get();
  const UINT isize = st.IndexFormat == DXGI_FORMAT_R16_UINT ? 2 : 4;
  const size_t ibytes = ib.Bytes.size();
  const size_t istart = st.IndexOffset + static_cast<size_t>(startIndex) * isize;
  if (istart > ibytes) return;
  const UINT triCount = static_cast<UINT>(std::min<size_t>(indexCount, (ibytes - istart) / isize) / 3);
  if (triCount == 0) return;
  std::vector<int64_t> indices(3 * static_cast<size_t>(triCount));
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (size_t i = 0; i < indices.size(); ++i) {
    uint32_t v = 0;
    if (isize == 2) {
      uint16_t s;
      std::memcpy(&s, ib.Bytes.data() + istart + 2 * i, 2);
      v = s;
    } else {
      std::memcpy(&v, ib.Bytes.data() + istart + 4 * i, 4);
    }
    indices[i] = static_cast<int64_t>(v) + baseVertex;
    lo = std::min(lo, indices[i]);
    hi = std::max(hi, indices[i]);
  }
  const ID3D11Buffer& vb = *st.VertexBuffer.Get();
  const UINT stride = st.VertexStride;
  if (lo < 0 || stride == 0) return;
  const int64_t vcount = static_cast<int64_t>(vb.Bytes.size() > st.VertexOffset ? (vb.Bytes.size() - st.VertexOffset) / stride : 0);
  if (hi >= vcount) return;  // indices past the buffer: nothing is drawn
  const size_t nv = static_cast<size_t>(hi - lo + 1);
  std::vector<TVert> in(nv), out(nv);
  for (size_t i = 0; i < nv; ++i) {
    TVert& v = in[i];
    std::memset(&v, 0, sizeof v);
    v.Position[3] = 1;
    const uint8_t* p = vb.Bytes.data() + st.VertexOffset + (static_cast<size_t>(lo) + i) * stride;
    for (const D3D11InputElement& e : st.InputLayout->Elements) {
      if (e.InputSlot != 0 || e.SemanticIndex != 0) continue;
      float* dst = e.SemanticName == "POSITION" ? v.Position
                   : e.SemanticName == "TEXCOORD" ? v.TexCoord
                   : e.SemanticName == "COLOR"    ? v.Color
                                                  : nullptr;
      if (dst) ReadElement(e, p, stride, dst, 4);
    }
  }
  D3D11KernelConstants vsk;
  for (UINT s = 0; s < D3D11_CONSTANT_BUFFER_SLOTS; ++s) {
    if (st.VSConstants[s]) vsk.Slots[s] = {st.VSConstants[s]->Bytes.data(), static_cast<UINT>(st.VSConstants[s]->Bytes.size())};
    if (st.PSConstants[s])
      draw.PSConstants.Slots[s] = {st.PSConstants[s]->Bytes.data(), static_cast<UINT>(st.PSConstants[s]->Bytes.size())};
  }
  vk->Vertex(in.data(), out.data(), static_cast<UINT>(nv), vsk);

  // Scissor: the viewport within the smallest target.
  const D3D11_VIEWPORT& vp = st.Viewport;
  D3D11_RECT sc{0, 0, INT32_MAX, INT32_MAX};
  for (UINT i = 0; i < draw.TargetCount; ++i) {
    sc.right = std::min<INT>(sc.right, static_cast<INT>(draw.Targets[i].Store->Width));
    sc.bottom = std::min<INT>(sc.bottom, static_cast<INT>(draw.Targets[i].Store->Height));
  }
  sc.left = std::max<INT>(0, static_cast<INT>(std::ceil(vp.TopLeftX - 0.5f)));
  sc.top = std::max<INT>(0, static_cast<INT>(std::ceil(vp.TopLeftY - 0.5f)));
  sc.right = std::min<INT>(sc.right, static_cast<INT>(std::ceil(vp.TopLeftX + vp.Width - 0.5f)));
  sc.bottom = std::min<INT>(sc.bottom, static_cast<INT>(std::ceil(vp.TopLeftY + vp.Height - 0.5f)));
  if (sc.IsEmpty() || !(vp.Width > 0) || !(vp.Height > 0)) return;

  // Clipping, the viewport mapping and triangle set-up.
  const D3D11_RASTERIZER_DESC rs = st.Rasterizer ? st.Rasterizer->Desc : D3D11_RASTERIZER_DESC{};
  const float guard = static_cast<float>(1 << 20) / std::max(vp.Width, vp.Height);
  // w above 0, the guard band (keeps snapped positions small), near and far.
  std::vector<TClipPlane> planes = {{0, 0, 0, 1, -1e-7f}, {1, 0, 0, guard, 0}, {-1, 0, 0, guard, 0},
                                    {0, 1, 0, guard, 0},  {0, -1, 0, guard, 0}};
  if (rs.DepthClipEnable) {
    planes.push_back({0, 0, 1, 0, 0});
    planes.push_back({0, 0, -1, 1, 0});
  }
  std::vector<TVert> poly, scratch;
  D3D11_RECT bounds{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (UINT tri = 0; tri < triCount; ++tri) {
    poly.clear();
    for (int k = 0; k < 3; ++k) poly.push_back(out[static_cast<size_t>(indices[3 * tri + k] - lo)]);
    for (const TClipPlane& pl : planes) {
      if (poly.size() < 3) break;
      bool allIn = true;
      for (const TVert& v : poly) allIn = allIn && pl.At(v) >= 0;
      if (!allIn) ClipPlane(poly, scratch, pl);
    }
    if (poly.size() < 3) continue;
    // To the screen: x, y in pixels; 1/w kept aside.
    std::vector<float> invW(poly.size());
    for (size_t i = 0; i < poly.size(); ++i) {
      TVert& v = poly[i];
      const float iw = 1.0f / v.Position[3];
      invW[i] = iw;
      v.Position[0] = vp.TopLeftX + (v.Position[0] * iw + 1) * 0.5f * vp.Width;
      v.Position[1] = vp.TopLeftY + (1 - v.Position[1] * iw) * 0.5f * vp.Height;
      v.Position[2] = vp.MinDepth + v.Position[2] * iw * (vp.MaxDepth - vp.MinDepth);
    }
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
      const TVert* v[3] = {&poly[0], &poly[i], &poly[i + 1]};
      const float w3[3] = {invW[0], invW[i], invW[i + 1]};
      TTriangle t;
      if (!SetUpTriangle(t, v, w3, rs.CullMode, rs.FrontCounterClockwise != 0, sc)) continue;
      bounds.left = std::min(bounds.left, t.Left), bounds.top = std::min(bounds.top, t.Top);
      bounds.right = std::max(bounds.right, t.Right), bounds.bottom = std::max(bounds.bottom, t.Bottom);
      draw.Triangles.push_back(t);
    }
  }
  if (draw.Triangles.empty()) return;

  // A draw of two triangles forming an axis-aligned rectangle covers every
  // pixel of its bounds: the targets need no fill there first.
  bool covering = false;
  if (draw.Triangles.size() == 2) {
    int64_t xs[6], ys[6];
    for (int i = 0; i < 3; ++i)
      xs[i] = draw.Triangles[0].X[i], ys[i] = draw.Triangles[0].Y[i], xs[3 + i] = draw.Triangles[1].X[i],
      ys[3 + i] = draw.Triangles[1].Y[i];
    const int64_t x0 = *std::min_element(xs, xs + 6), x1 = *std::max_element(xs, xs + 6);
    const int64_t y0 = *std::min_element(ys, ys + 6), y1 = *std::max_element(ys, ys + 6);
    bool corners = true;
    for (int i = 0; i < 6; ++i) corners = corners && (xs[i] == x0 || xs[i] == x1) && (ys[i] == y0 || ys[i] == y1);
    const auto area = [](const TTriangle& t) {
      return (t.X[1] - t.X[0]) * (t.Y[2] - t.Y[0]) - (t.X[2] - t.X[0]) * (t.Y[1] - t.Y[0]);
    };
    covering = corners && area(draw.Triangles[0]) + area(draw.Triangles[1]) == 2 * (x1 - x0) * (y1 - y0);
  }

  // Blending.
  const D3D11_BLEND_DESC bd = st.Blend ? st.Blend->Desc : D3D11_BLEND_DESC{};
  draw.Blend = bd.RenderTarget[0];
  draw.BlendKind = ClassifyBlend(draw.Blend);
  std::memcpy(draw.BlendFactor, st.BlendFactor, sizeof draw.BlendFactor);

  // Textures the kernel samples.
  draw.SlotCount = std::min<UINT>(pk->TextureSlots, D3D11_RESOURCE_SLOTS);
  for (UINT s = 0; s < D3D11_RESOURCE_SLOTS; ++s)
    SetUpSlot(draw.Slots[s], st.Resources[s].Get(), st.Samplers[s].Get());
  draw.Sampling.Slots = draw.Slots;
  draw.Sampling.Count = D3D11_RESOURCE_SLOTS;
  if (draw.Simd >= 2 && pk->Video != D3D11VideoKernel::None && D3D11VideoRowPathEnabled()) draw.SetUpVideoRows();
  draw.SetUpTapRows();
  draw.Steps = ((pk->Reads & D3D11ReadsPosition) ? 1 : 0) | ((pk->Reads & D3D11ReadsColor) ? 2 : 0) | 4;
  if (draw.Simd >= 2 && !(pk->Reads & D3D11ReadsTexCoord)) {
    bool stepped = true;
    for (UINT s = 0; s < draw.SlotCount; ++s) {
      const TSlot& sl = draw.Slots[s];
      stepped = stepped && (!sl.Bound || (!sl.Volume && !sl.NeedLod &&
                                          (sl.Constant[0] || (sl.Format == DXGI_FORMAT_B8G8R8A8_UNORM && sl.Filter != fPoint))));
    }
    if (stepped) draw.Steps &= ~4;
  }
  draw.SetUpTexelRows();
  draw.SpanTemplate.TextureCount = draw.SlotCount;
  draw.SpanTemplate.Constants = &draw.PSConstants;
  draw.SpanTemplate.Sample = SampleAt;
  draw.SpanTemplate.SampleContext = &draw.Sampling;
  draw.SpanTemplate.Simd = draw.Simd;
  draw.SetUpFlat();

  // Target memory for the bounds.
  // A covering draw that replaces every channel needs nothing the target
  // held inside its bounds. When nothing outside them is in memory either,
  // the target starts again from its clear value: a block it shares with a
  // copy (the read-back texture of the last frame) is then not copied first
  // only to be overwritten.
  const bool replaces = covering && draw.BlendKind == bkReplace &&
                        draw.Blend.RenderTargetWriteMask == D3D11_COLOR_WRITE_ENABLE_ALL;
  // A fill put off inside the bounds of a draw that writes every pixel there
  // whatever they held is never needed.
  const bool overwrites = covering && draw.OverwritesCovered();
  for (UINT i = 0; i < draw.TargetCount; ++i) {
    TTarget& t = draw.Targets[i];
    if (overwrites && t.Store->HasDeferredFill()) {
      const D3D11_RECT f = t.Store->DeferredFillRect();
      if (f.left >= bounds.left && f.top >= bounds.top && f.right <= bounds.right && f.bottom <= bounds.bottom)
        t.Store->DropDeferredFill();
    }
    const D3D11_RECT u = t.Store->Used();
    if (replaces && !u.IsEmpty() && u.left >= bounds.left && u.top >= bounds.top && u.right <= bounds.right &&
        u.bottom <= bounds.bottom) {
      uint8_t clear[sizeof(float) * 4] = {};
      std::memcpy(clear, t.Store->ClearValue(), std::min<size_t>(t.Store->BytesPerPixel, sizeof clear));
      t.Store->Clear(clear);
    }
    t.OldUsed = t.Store->Data() ? t.Store->Used() : D3D11_RECT{};
    Unpack(t.Format, t.Store->ClearValue(), t.ClearValue);
    // A flat draw covering its bounds on a target with nothing in memory
    // gives every pixel there the same bytes: over the whole target that is
    // a clear, else a fill put off until the pixels are used, which a later
    // opaque draw over them (the video over its background) spares.
    if (draw.TargetCount == 1 && covering && t.OldUsed.IsEmpty()) {
      draw.SetUpFlatFill();
      if (draw.HasFlatFill) {
        uint8_t bytes[sizeof draw.FlatFill];
        std::memcpy(bytes, &draw.FlatFill, sizeof bytes);
        if (bounds == t.Store->FullRect())
          t.Store->Clear(bytes);
        else
          t.Store->DeferFill(bounds, bytes);
        StatDraws++;
        StatTriangles += static_cast<int64_t>(draw.Triangles.size());
        StatPixels += static_cast<int64_t>(bounds.right - bounds.left) * (bounds.bottom - bounds.top);
        return;
      }
    }
    if (!t.Store->PrepareWrite(bounds, covering)) return;
    if (covering) {
      t.Lazy = bounds;
      int64_t skipped = static_cast<int64_t>(bounds.right - bounds.left) * (bounds.bottom - bounds.top);
      const D3D11_RECT& o = t.OldUsed;
      const int64_t ox = std::max(0, std::min(o.right, bounds.right) - std::max(o.left, bounds.left));
      const int64_t oy = std::max(0, std::min(o.bottom, bounds.bottom) - std::max(o.top, bounds.top));
      if (!o.IsEmpty()) skipped -= ox * oy;
      StatSkipped += skipped;
    }
  }
  draw.SetUpFlatFill();

  StatDraws++;
  StatTriangles += static_cast<int64_t>(draw.Triangles.size());
  const int64_t pixels = static_cast<int64_t>(bounds.right - bounds.left) * (bounds.bottom - bounds.top);
  const int bands = (bounds.bottom - bounds.top + kBandRows - 1) / kBandRows;
  const UINT wanted = RasterThreads.load();
  // Not from inside a job of the pool (its workers are taken).
  const bool parallel = wanted != 1 && pixels >= kParallelPixels && bands > 1 && !TRasterPool::InJob();
  if (parallel) {
    TRasterPool& pool = TRasterPool::Get();
    // A thread for every kParallelPixels of the draw's bounds: a worker
    // woken for fewer pixels costs more than it takes off.
    const auto byArea = static_cast<UINT>(std::clamp<int64_t>(pixels / kParallelPixels, 2, 1 << 16));
    const UINT helpers = std::min(wanted == 0 ? pool.Workers() : wanted - 1, byArea - 1);
    if (helpers > 0) {
      StatParallel++;
      pool.Run(bands, helpers, [&](int b) {
        const int top = bounds.top + b * kBandRows;
        draw.ShadeBand(top, std::min(bounds.bottom, top + kBandRows));
      });
    } else {
      draw.ShadeBand(bounds.top, bounds.bottom);
    }
  } else {
    draw.ShadeBand(bounds.top, bounds.bottom);
  }
  StatPixels += pixels;
}

}  // namespace

void InstallD3D11Rasterizer() { SetD3D11DrawFunc(Rasterize); }

void D3D11RunParallel(int count, const std::function<void(int)>& job) {
  if (count <= 0) return;
  const UINT wanted = RasterThreads.load();
  if (count > 1 && wanted != 1 && !TRasterPool::InJob()) {
    TRasterPool& pool = TRasterPool::Get();
    const UINT helpers = std::min<UINT>(wanted == 0 ? pool.Workers() : wanted - 1, static_cast<UINT>(count - 1));
    if (helpers > 0 && pool.TryRun(count, helpers, job)) return;
  }
  for (int i = 0; i < count; ++i) job(i);
}

int D3D11RasterBandRows() { return kBandRows; }

int D3D11RasterSimdLevel() { return std::min(SimdLimit.load(std::memory_order_relaxed), ProcessorSimdLevel()); }

int SetD3D11RasterSimdLimit(int level) { return SimdLimit.exchange(std::max(level, 0)); }

void SetD3D11RasterThreads(UINT threads) { RasterThreads.store(threads); }
UINT GetD3D11RasterThreads() { return RasterThreads.load(); }

void D3D11SampleVolume(void* context, UINT slot, float u, float v, float w, float out[4]) {
  auto* c = static_cast<TSamplingContext*>(context);
  if (!c || slot >= c->Count || !c->Slots[slot].Bound || !c->Slots[slot].Volume) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  const TSlot& t = c->Slots[slot];
  SampleLevel(t, 0, t.Filter != fPoint, u, v, w, out);
}

void D3D11SampleVolumeRow(void* context, UINT slot, const float* u, const float* v, const float* w, UINT count,
                          float* out) {
  auto* c = static_cast<TSamplingContext*>(context);
  if (!c || slot >= c->Count || !c->Slots[slot].Bound || !c->Slots[slot].Volume) {
    std::memset(out, 0, sizeof(float) * 4 * static_cast<size_t>(count));
    return;
  }
  D3D11VideoRowSampleVolume(RowTextureOf(c->Slots[slot]), context, slot, u, v, w, count, out);
}

void D3D11SampleSpan(void* context, UINT slot, const float* uv, UINT count, int simd, float* out) {
  auto* c = static_cast<TSamplingContext*>(context);
  if (!c || slot >= c->Count || !c->Slots[slot].Bound) {
    std::memset(out, 0, sizeof(float) * 4 * static_cast<size_t>(count));
    return;
  }
  const TSlot& sl = c->Slots[slot];
  simd = std::min(simd, D3D11RasterSimdLevel());
  const bool bgra = !sl.Volume && !sl.Constant[0] && sl.Format == DXGI_FORMAT_B8G8R8A8_UNORM;
  for (UINT at = 0; at < count; at += kSpan) {
    const int n = static_cast<int>(std::min<UINT>(kSpan, count - at));
    const float* p = uv + 4 * static_cast<size_t>(at);
    float* o = out + 4 * static_cast<size_t>(at);
    if (!bgra) {
      for (int i = 0; i < n; ++i) SampleAt(context, slot, p[4 * i], p[4 * i + 1], o + 4 * i);
      continue;
    }
#if RASTER_X86
    if (simd >= 2 && sl.Filter != fPoint)
      SampleSpanBGRALinearAvx2(sl, p, 0, n, o, nullptr);
    else if (simd >= 2)
      SampleSpanBGRAPointAvx2(sl, p, 0, n, o);
    else if (simd >= 1)
      SampleSpanBGRAVector(sl, p, n, o);
    else
#endif
      SampleSpanBGRA(sl, p, n, o);
  }
}

D3D11RasterStatistics GetD3D11RasterStatistics() {
  D3D11RasterStatistics s;
  s.Draws = StatDraws.load();
  s.ParallelDraws = StatParallel.load();
  s.Triangles = StatTriangles.load();
  s.Pixels = StatPixels.load();
  s.SkippedFills = StatSkipped.load();
  return s;
}

void ResetD3D11RasterStatistics() {
  StatDraws = 0;
  StatParallel = 0;
  StatTriangles = 0;
  StatPixels = 0;
  StatSkipped = 0;
}
