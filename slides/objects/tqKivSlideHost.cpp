/*
 * Connects a slide show to the services that make its pictures. The constructor registers
 * LoadImageByKey with the file accessor and asks the shared services for button, text and mask
 * makers, which are given callbacks into the host. LoadImageByKey picks the maker by the prefix of
 * the key and gives nil when the prefix is unknown or the maker absent. Cleanup undoes the
 * registration first, because these callbacks hold a bare pointer to the host.
 */
#include "slides/objects/tqKivSlideHost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "core/text/tqByteString.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/tqPixelFormat.h"
#include "imaging/zqLoadCallBack.h"
#include "slides/objects/tqKivPropTexts.h"

namespace {

std::mutex& ServicesLock() {
  // Allocated and not deleted, like the slot below, so both stay usable while other static objects
  // are destroyed at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

TRefPtr<TSlideHostServices>& ServicesSlot() {
  static TRefPtr<TSlideHostServices>* slot = new TRefPtr<TSlideHostServices>;
  return *slot;
}

std::atomic<float> TextureResolution{1.3333f};

// Placeholder pictures larger than this on a side are refused.
constexpr int32_t kMaxPictureSide = 16384;

bool StartsWith(const String& s, const char16_t* prefix) {
  const String p(prefix);
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// A "Mask: " key names another picture, which may itself be a key: the
// nesting is bounded so that a stored key cannot recurse without end.
thread_local int32_t KeyDepth = 0;
// Counted per thread. Eight nested loads go through and the ninth gets nil.
constexpr int32_t kMaxKeyDepth = 8;

// The caller owns the result, which starts with all pixels 0. Sides of zero or less are refused
// too, so the 0 x 0 that GetBufferSize gives without a callback ends as nil.
TSysBitmap* NewPicture(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return nullptr;
  TSysBitmap* b = NewSysBitmap(w, h, pfA8R8G8B8());
  b->FillRect(TRect{0, 0, w, h}, 0);
  return b;
}

// Callers pass a released pointer and give up the bitmap with it. A nil bitmap is allowed and
// gives nil, so NewPicture's result can be passed straight in.
TImagePtr PictureOf(TSysBitmap* bitmap, const String& name) {
  if (!bitmap) return nullptr;
  return TImagePtr::Adopt(CreateImageFromBitmap(bitmap, true, name));
}

}  // namespace

TRefPtr<TSlideHostServices> GetSlideHostServices() {
  std::lock_guard<std::mutex> g(ServicesLock());
  // The reference is copied under the lock, so the caller's services stay alive even if
  // SetSlideHostServices replaces them right after.
  return ServicesSlot();
}

void SetSlideHostServices(TRefPtr<TSlideHostServices> services) {
  std::lock_guard<std::mutex> g(ServicesLock());
  ServicesSlot() = std::move(services);
}

void TSlideHostServices::SetGlyphCacheIdentityFile(const std::string& bytes) {
  SetGlyphCacheIdentity(TByteString::FromUtf8(bytes).ToStr());
}

float GetTextureResolution() { return TextureResolution.load(); }
void SetTextureResolution(float value) { TextureResolution.store(value); }

TKivSlideHost::TKivSlideHost(TRefPtr<TFileAccessor> fileAccessor, bool ownsAccessor, const String& buttonPath,
                             TBufferSizeFunc bufferSize, THostCallbackFunc secondCallback,
                             THostCallbackFunc thirdCallback, TEffectResourceFunc effectResource)
    : BufferSizeCallback(std::move(bufferSize)),
      EffectResourceCallback(std::move(effectResource)),
      FileAccessor(std::move(fileAccessor)),
      OwnsAccessor(ownsAccessor),
      ButtonPath(buttonPath),
      SecondCallback(std::move(secondCallback)),
      ThirdCallback(std::move(thirdCallback)) {
  // Uses the member, as the parameter has been moved from. The makers below do not exist yet, so
  // LoadImageByKey has to cope with nil ones.
  if (FileAccessor)
    KeyLoader = FileAccessor->RegisterKeyLoader([this](const String& key) { return LoadImageByKey(key); });
  Services_ = GetSlideHostServices();
  // Turns the meaning round: CheckProgress reports a cancel, while the makers expect true to go
  // on.
  TProgressFunc progress = [this](float p) {
    bool cancel = false;
    CheckProgress(p, cancel);
    return !cancel;
  };
  if (Services_) {
    ButtonProducers =
        Services_->CreateButtonProducers([this](const String& name) { return OpenButtonPicture(name); }, progress);
    ButtonGenerator = Services_->CreateButtonGenerator();
    TextProducer = Services_->CreateTextProducerFor(progress, FileAccessor.get());
  }
  TargetScale = GetTextureResolution();
  if (Services_) MaskGenerator = Services_->CreateMaskGenerator(progress);
  std::string identity;
  if (!FileAccessor || !FileAccessor->ReadSourceFile(u"ExeGUID", identity)) identity.clear();
  if (Services_) Services_->SetGlyphCacheIdentityFile(identity);
}

// The makers hold callbacks into this host, so they go while it is still whole. The image tasks
// are stopped before the accessor is released, and the services that created the makers are let go
// after them.
void TKivSlideHost::Cleanup() {
  // The accessor stops asking this host first.
  KeyLoader.reset();
  ButtonGenerator.reset();
  ButtonProducers.reset();
  TextProducer.reset();
  EngineObject.reset();
  MaskGenerator.reset();
  if (ImageTasks) ImageTasks->Stop();
  ImageTasks.reset();
  FileAccessor.reset();
  Extractors.clear();
  Services_.reset();
  TRefObject::Cleanup();
}

void TKivSlideHost::CheckProgress(float progress, bool& cancel) {
  // cancel is only ever raised here, so the caller must start it as false.
  if (!CallLoadCallback(progress)) cancel = true;
}

TRefPtr<TButtonProducer> TKivSlideHost::GetButtonProducer(const String& name) {
  return ButtonProducers ? ButtonProducers->GetProducer(name) : nullptr;
}

TSize TKivSlideHost::GetBufferSize() { return BufferSizeCallback ? BufferSizeCallback() : TSize{0, 0}; }

int32_t TKivSlideHost::CallHostCallback(int32_t what, void* data) {
  return SecondCallback ? SecondCallback(what, data) : 0;
}

TRefPtr<TAbstractExtractorWrapper> TKivSlideHost::FindExtractor(const String& name) {
  for (const auto& w : Extractors)
    if (w && w->ExtractorName == name) return w;
  return nullptr;
}

void TKivSlideHost::AddExtractor(TRefPtr<TAbstractExtractorWrapper> wrapper) {
  if (wrapper) Extractors.push_back(std::move(wrapper));
}

void TKivSlideHost::RemoveExtractor(TAbstractExtractorWrapper* wrapper) {
  auto it = std::find_if(Extractors.begin(), Extractors.end(), [&](const auto& w) { return w.get() == wrapper; });
  if (it != Extractors.end()) Extractors.erase(it);
}

TImagePtr TKivSlideHost::OpenButtonPicture(const String& name) {
  if (!FileAccessor) return nullptr;
  // The first character of ButtonPath decides the separator, and the name is converted to it. With
  // /res/buttons the name round\ok.png becomes /res/buttons/round/ok.png.
  const char16_t sep = !ButtonPath.empty() && ButtonPath[0] == u'/' ? u'/' : u'\\';
  const char16_t other = sep == u'/' ? u'\\' : u'/';
  String n = name;
  std::replace(n.begin(), n.end(), other, sep);
  String path = ButtonPath;
  if (!path.empty() && path.back() != sep && (n.empty() || n[0] != sep)) path += sep;
  return FileAccessor->GetImage(path + n);
}

// Fits a w x h text into 90 percent of the width and 20 percent of the height. In 1000 x 500 that
// box is 900 x 100, aspect 9: a 300 x 20 text (15) is limited by width and gets 3, a 100 x 20 text
// (5) by height and gets 5.
double TKivSlideHost::SizedTextScale(int32_t W, int32_t H, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return 1;
  if ((W * 0.9) / (H * 0.2) <= static_cast<double>(w) / h) return W * 0.9 / w;
  return H * 0.2 / h;
}

TImagePtr TKivSlideHost::MakeSizedText(const String& key) {
  int32_t W, H;
  String text;
  if (!ParseTextWithSizeKey(key, W, H, text)) return nullptr;
  TRefPtr<TSysBitmap> picture = TRefPtr<TSysBitmap>::Adopt(NewPicture(W, H));
  if (!picture) return nullptr;
  const TFColorA grey170 = MakeFColorA(170, 170, 170, 255), grey100 = MakeFColorA(100, 100, 100, 255);
  picture->FillRect(TRect{0, 0, W, H}, grey170);
  const int32_t inset = static_cast<int32_t>(std::lround(H * 0.02));
  picture->FillRect(TRect{inset, inset, W - inset, H - inset}, grey100);
  int32_t w = 0, h = 0;
  if (TextProducer && !text.empty() && TextProducer->MeasureSimpleText(text, w, h) && w > 0 && h > 0) {
    const double scale = SizedTextScale(W, H, w, h);
    TRefPtr<TSysBitmap> rendered =
        TRefPtr<TSysBitmap>::Adopt(TextProducer->RenderSimpleText(text, scale, grey170, grey100));
    if (rendered && rendered->Width > 0 && rendered->Height > 0) {
      // Centres the text and cuts off what sticks out. A 120-wide text on a 100-wide picture has x
      // = -10, so the copy fills 0 to 100 and starts at source column 10.
      const int32_t x = (W - rendered->Width) / 2, y = (H - rendered->Height) / 2;
      const TRect dest{std::max(x, 0), std::max(y, 0), std::min(x + rendered->Width, W),
                       std::min(y + rendered->Height, H)};
      if (dest.Right > dest.Left && dest.Bottom > dest.Top)
        picture->CopyRect(dest, rendered.get(), TPoint{dest.Left - x, dest.Top - y}, pmNoPremultiply);
    }
  }
  return PictureOf(picture.release(), u"Sized Text Zaglushka");
}

// The depth guard is made after the test, so a refused call is not counted, and its destructor
// lowers the count on every return path.
TImagePtr TKivSlideHost::LoadImageByKey(const String& key) {
  if (KeyDepth >= kMaxKeyDepth) return nullptr;
  struct TDepth {
    TDepth() { ++KeyDepth; }
    ~TDepth() { --KeyDepth; }
  } depth;
  if (StartsWith(key, u"CustomBtn:")) return ButtonGenerator ? ButtonGenerator->RenderCustomKey(key) : nullptr;
  if (StartsWith(key, u"Button: ")) {
    TButtonKeyParts parts;
    if (!Services_ || !Services_->ParseButtonKey(key, parts)) return nullptr;
    TRefPtr<TButtonProducer> producer = GetButtonProducer(parts.ProducerName);
    if (!producer || !producer->IsReady()) return nullptr;
    return producer->RenderState(parts.State, StartsWith(parts.ProducerName, u"CustomBtn:"), parts.Flag, parts.Size);
  }
  if (StartsWith(key, u"Shadow: ")) {
    if (!Services_) return nullptr;
    TRefPtr<TShadowGenerator> generator = Services_->CreateShadowGenerator([this](float p) {
      bool cancel = false;
      CheckProgress(p, cancel);
      return !cancel;
    });
    return generator ? generator->MakeShadowKey(key, FileAccessor.get()) : nullptr;
  }
  if (StartsWith(key, u"Text: ")) return TextProducer ? TextProducer->MakeTextKey(key) : nullptr;
  if (StartsWith(key, u"Mask: ")) {
    if (!FileAccessor) return nullptr;
    // What follows the six characters of the prefix may be a file name or another key.
    TImagePtr source = FileAccessor->GetImage(key.substr(6));
    if (!source) return nullptr;
    TBitmap* bitmap = source->GetBitmap();
    if (!bitmap) return nullptr;
    // The alpha is rewritten in a copy, so the source picture keeps its own pixels.
    TRefPtr<TSysBitmap> copy = TRefPtr<TSysBitmap>::Adopt(NewPicture(bitmap->Width, bitmap->Height));
    if (!copy) return nullptr;
    copy->CopyRect(TRect{0, 0, bitmap->Width, bitmap->Height}, bitmap, TPoint{0, 0}, pmNoPremultiply);
    bool opaque = true;
    for (int32_t y = 0; y < copy->Height && opaque; ++y) {
      const uint32_t* row = copy->Row32(y);
      for (int32_t x = 0; x < copy->Width; ++x)
        if ((row[x] >> 24) != 255) {
          opaque = false;
          break;
        }
    }
    // A picture without alpha (or a fully opaque one) masks by its colours.
    if (opaque)
      for (int32_t y = 0; y < copy->Height; ++y) {
        uint32_t* row = copy->Row32(y);
        for (int32_t x = 0; x < copy->Width; ++x) {
          const uint32_t c = row[x];
          // The weights add up to 256, so white gives 255, black 0 and pure green 255 * 150 / 256
          // = 149. Only the alpha byte is replaced; the colours stay.
          const uint32_t l = (RedOf(c) * 77u + GreenOf(c) * 150u + BlueOf(c) * 29u) >> 8;
          row[x] = (c & 0x00FFFFFFu) | (l << 24);
        }
      }
    return PictureOf(copy.release(), key);
  }
  if (StartsWith(key, u"PresetedMask:")) return MaskGenerator ? MaskGenerator->RenderPresetKey(key) : nullptr;
  if (StartsWith(key, u"SlideEffectBuffer:")) {
    const TSize size = GetBufferSize();
    return PictureOf(NewPicture(size.Width, size.Height), u"zaglushka for slide-effect buffer");
  }
  if (StartsWith(key, u"EffectResource:")) {
    // The prefix has 15 characters, so key[15] is the first one after it and the length test must
    // come before reading it. Just that one digit counts: EffectResource:3 asks for resource 3.
    if (key.size() < 16 || key[15] < u'0' || key[15] > u'9' || !EffectResourceCallback) return nullptr;
    TRefPtr<TBitmapStore> store = EffectResourceCallback(key[15] - u'0');
    if (!store) return nullptr;
    TBitmap* source = store->GetBitmap(0, pfA8R8G8B8(), nullptr);
    const TSize size = GetBufferSize();
    TRefPtr<TSysBitmap> target = TRefPtr<TSysBitmap>::Adopt(NewPicture(size.Width, size.Height));
    if (!source || !target || !ResizeBitmapBilinear(target.get(), source)) return nullptr;
    return PictureOf(target.release(), u"effect resource");
  }
  if (StartsWith(key, u"TextWithSize:")) return MakeSizedText(key);
  return nullptr;
}
