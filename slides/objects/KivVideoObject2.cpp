/*
 * Puts video and audio clips on a slide, from looking up the clip record in the host's "Tracks"
 * section to drawing the decoded frame. Loading finds or makes a wrapper in the host's list, opens
 * the clip through it and derives timing, crop and size; the time and draw steps rely on those
 * fields, so loading has to come first. Show time is turned into source time, handed to the
 * wrapper's extractor, and the frames it holds are drawn as a quad. Videos of one clip in the same
 * loop pass share a wrapper and so a decoder. Shadows made on a worker come back through a mailbox
 * that the drawing side empties.
 */
#include "slides/objects/KivVideoObject2.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "imaging/tqColorProfile.h"
#include "media/ffmpeg/FFMpegBind.h"
#include "render3d/transitions/ColorGradeGenerator.h"
#include "slides/objects/tqKivPropTexts.h"
#include "slides/project/tqKivUtils.h"

// Seams ---------------------------------------------------------------------------------------------------

namespace {

// Guards the two hooks below. It is held only while a hook is copied or replaced, not while one
// runs, so a hook may itself call the setters without a deadlock.
std::mutex HookLock;
TVideoPlaceholderFunc PlaceholderMaker;
TClipAccessorResolver AccessorResolver;

// Clip files by their names from disk, for hosts whose accessor offers no
// clip access.
class TDiskClipAccessor : public IClipFileAccessor {
 public:
  TStream* OpenStream(const String& name) override { return OpenFileFromDisk(name); }
  // Only tests that the file exists; the name is left as it came, with no search elsewhere.
  bool LocateFile(String& name) override { return !name.empty() && FileExists(name); }
  TStream* OpenFileFromDisk(const String& name) override {
    if (name.empty() || !FileExists(name)) return nullptr;
    // The file may vanish or be locked after the test above, and then the constructor throws;
    // callers get the same null as for a file that does not exist.
    try {
      return new TFileStream(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    } catch (...) {
      LogSwallowedException(u"opening clip file \"" + name + u"\"", u"the clip has no source");
      return nullptr;
    }
  }
};

}  // namespace

TIniList* FindHostSection(TKivSlideHost* host, const String& name) {
  if (!host || !host->ThirdCallback) return nullptr;
  TKivSectionQuery q;
  q.Name = name;
  return host->ThirdCallback(hcFindSection, &q) ? q.Section : nullptr;
}

// A seam that is not a full frame factory fails the cast and counts as no factory, which makes the
// wrapper's Open end in State 2.
TVideoFrameFactory* GetHostFrameFactory(TKivSlideHost* host) {
  if (!host) return nullptr;
  TVideoFrameFactorySeam* seam = nullptr;
  if (!host->CallHostCallback(hcVideoFrameFactory, &seam)) return nullptr;
  return dynamic_cast<TVideoFrameFactory*>(seam);
}

// A slide that does not loop gives 0, so wrapper names can be built the same way for both kinds.
int32_t SlideLoopNumber(TKivSlideBase* root) {
  auto* looped = dynamic_cast<IKivLoopedSlide*>(root);
  return looped ? looped->GetLoopNumber() : 0;
}

void SetVideoPlaceholderMaker(TVideoPlaceholderFunc maker) {
  std::lock_guard<std::mutex> g(HookLock);
  PlaceholderMaker = std::move(maker);
}

TImagePtr MakeVideoPlaceholder(const String& fileName, bool loadError) {
  TVideoPlaceholderFunc maker;
  {
    std::lock_guard<std::mutex> g(HookLock);
    maker = PlaceholderMaker;
  }
  return maker ? maker(fileName, loadError) : nullptr;
}

void SetClipAccessorResolver(TClipAccessorResolver resolver) {
  std::lock_guard<std::mutex> g(HookLock);
  AccessorResolver = std::move(resolver);
}

// Tries the installed resolver, then the host's accessor itself, then plain disk access, so the
// result is not null even for a null accessor. A resolver that returns null simply passes the
// choice on.
TRefPtr<IClipFileAccessor> ResolveClipAccessor(TFileAccessor* accessor) {
  TClipAccessorResolver resolver;
  {
    std::lock_guard<std::mutex> g(HookLock);
    resolver = AccessorResolver;
  }
  if (resolver && accessor)
    if (TRefPtr<IClipFileAccessor> a = resolver(accessor)) return a;
  if (auto* own = dynamic_cast<IClipFileAccessor*>(accessor)) return TRefPtr<IClipFileAccessor>::Share(own);
  return MakeRef<TDiskClipAccessor>();
}

// The wrapper ---------------------------------------------------------------------------------------------

TExtractorWrapper::TExtractorWrapper(TKivSlideHost* host, const String& name) : Host(host) {
  // The full name, loop number included, is what the host's list is searched by; the stripped one
  // is what WrapperNameChanged compares with the object's own GUID.
  ExtractorName = name;
  ClipGUID = StripIndexedName(name);
}

TVideoFrameFactory* TExtractorWrapper::GetFrameFactory() { return GetHostFrameFactory(Host); }

// Makes a new list object on each call, so a caller has to keep the returned reference for as long
// as it works with the list.
TRefPtr<IClipObjectList> TExtractorWrapper::GetClipList() {
  TIniList* tracks = FindHostSection(Host, u"Tracks");
  return tracks ? TRefPtr<IClipObjectList>(MakeRef<TKivClipObjectList>(tracks)) : nullptr;
}

TIniList* TExtractorWrapper::GetClipRecord() {
  TRefPtr<IClipObjectList> list = GetClipList();
  return ResolveClip(Props.get(), list.get());
}

void TExtractorWrapper::GiveUpExtractor() {
  // Reset runs before the reference is dropped, so it takes effect even if someone else still
  // holds the extractor.
  if (Extractor) Extractor->Reset();
  Extractor = nullptr;
}

String TExtractorWrapper::ClipOpenFailure(IClipFileAccessor* accessor, const String& thrown) const {
  // Goes from the surest cause to the vaguest: no name, no file, the decoder library's message,
  // the exception's text, a general phrase. The name is copied because LocateFile may rewrite its
  // argument.
  if (FileName.empty()) return u"the clip names no file";
  String located = FileName;
  if (!accessor || !accessor->LocateFile(located)) return u"no such file";
  const String said = TakeFFmpegErrorMessage();
  if (!said.empty()) return said;
  if (!thrown.empty()) return thrown;
  return u"not a video this program can read";
}

// Works in two stages: first the source is brought up to date, then the extractor is rebuilt, but
// only if the source changed or there was none. Reopening an unchanged clip therefore keeps its
// decoder and its position. State ends as 0 with a new extractor and as 2 when the factory, the
// source or the extractor is lacking.
void TExtractorWrapper::Open() {
  TRefPtr<IClipObjectList> list = GetClipList();
  TIniList* clip = ResolveClip(Props.get(), list.get());
  String name;
  GetClipFileName(name, clip);
  // A source of another file must not be taken for the one to update, so the update below starts
  // from nothing.
  if (name != FileName) Source.reset();
  FileName = name;
  bool changed = false;
  if (clip) {
    TRefPtr<IClipFileAccessor> accessor = ResolveClipAccessor(Host ? Host->FileAccessor.get() : nullptr);
    String failure;
    TakeFFmpegErrorMessage();  // only what this open says counts
    try {
      // A host that renders exact frames is the encoder's: the player's shows
      // whatever frame is ready.
      changed = UpdateClipFrameSource(Source, accessor.get(), clip, list.get(), Host && Host->ClipOption1,
                                      Host && Host->ClipOption2, Host && Host->ExactFrames);
    } catch (const std::exception& e) {
      LogSwallowedException(u"opening clip \"" + FileName + u"\"", u"the clip shows its placeholder");
      failure = Utf8ToUnicode(e.what());
      Source.reset();
      changed = true;
    } catch (...) {
      LogSwallowedException(u"opening clip \"" + FileName + u"\"", u"the clip shows its placeholder");
      Source.reset();
      changed = true;
    }
    // The show goes on with the placeholder; whoever runs it is told what
    // is missing and why.
    if (changed && !Source) ReportMissingFile(u"clip", FileName, ClipOpenFailure(accessor.get(), failure));
  } else if (Source) {
    Source.reset();
    changed = true;
  }
  if (changed || !Extractor) {
    GiveUpExtractor();
    TVideoFrameFactory* factory = GetFrameFactory();
    if (factory && Source) {
      State = 0;
      // The start is turned from output time into source time, the scale ClipTime returns: an
      // output start of 2000 at rate 1.5 gives 3000.
      const double start =
          GetClipOutputStart(TimingHelper, clip, list.get()) * GetClipRate(TimingHelper, clip, list.get());
      Extractor = factory->CreateExtractor(Source.get(), start);
      if (!Extractor) State = 2;
      // A new extractor has not been positioned yet; this lets the next Prepare through even when
      // it does not wait.
      Started = false;
    } else {
      State = 2;
    }
  }
  // Set on each open, because an extractor that was kept must also follow a changed property.
  if (Extractor) Extractor->SetInterpolate(TIniList::ReadBool(clip, u"InterpFrames", false));
}

void TExtractorWrapper::SetTime(double t, bool updateOnly) {
  if (!Extractor) return;
  if (updateOnly)
    Extractor->Update(t);
  else
    Extractor->SetTime(t);
}

// Without wait, only the first call after a new extractor does anything. With wait, each call
// seeks and blocks until the frame of that time has settled.
void TExtractorWrapper::Prepare(double t, bool wait) {
  if (!Extractor) return;
  if (Started && !wait) return;
  Extractor->SetTime(t);
  // A drawing of this time needs its frame, not the whole decode-ahead: at
  // the start that would wait for four more decodes before the first frame.
  if (wait) Extractor->WaitFrameSettled();
  Started = true;
}

// A clip with no extractor or no source counts as ready; otherwise a caller waiting for it would
// wait for ever.
bool TExtractorWrapper::IsReady(double) { return Extractor && Extractor->Source ? Extractor->IsReady() : true; }

void TExtractorWrapper::Cleanup() {
  TimingHelper.reset();
  // The extractor was created from the source, so it is given up first.
  GiveUpExtractor();
  Source.reset();
  // Not removed from the host here: the host's list holds a reference, so
  // this runs only once the list has let go (DetachWrapper, host cleanup).
  Host = nullptr;
  Props.reset();
  TAbstractExtractorWrapper::Cleanup();
}

// The audio object ---------------------------------------------------------------------------------------

void TKivAudio::LoadProps(TKivObjectProps* props, bool reused) {
  // Null props mean a reload from the properties the object already keeps.
  TKivObjectProps* p = props ? props : Props.get();
  if (p) {
    ClipGUID = TIniItem::GetString(p->FindValue(u"ClipGUID"));
    TIniList* own = p->Source.get();
    // The clip record is preferred for the file name; the object's own properties serve when it
    // names no clip or the clip is not among the tracks.
    TIniList* clip = ClipGUID.empty() ? nullptr : FindVideoClip(FindHostSection(GetHost(), u"Tracks"), ClipGUID);
    FileName = TIniList::ReadString(clip ? clip : own, u"FileName", String());
    PreviewImage.reset();
    TKivSlideHost* host = GetHost();
    // The preview is asked for under the clip's name with a suffix: "a.mp3" becomes
    // "a.mp3.audiopreview". Its pixel size becomes the object's size; without a preview the size
    // stays as it was.
    if (!FileName.empty() && host && host->FileAccessor)
      PreviewImage = host->FileAccessor->GetImage(FileName + u".audiopreview");
    if (PreviewImage) SetSize(static_cast<float>(PreviewImage->Width()), static_cast<float>(PreviewImage->Height()));
  }
  TKivObject::LoadProps(props, reused);
}

void TKivAudio::DrawSelf(T3DDrawer* drawer) {
  if (!drawer || !UsesTargetScale() || !PreviewImage || !IsVisibleSide() || Hidden || GetOpacity() == 0) return;
  drawer->DrawImage(PreviewImage.get(), Frame.Origin, TFloatPoint{-Origin.X, -Origin.Y}, Frame.AxisU, Frame.AxisV,
                    TImageDrawParams{});
}

void TKivAudio::Cleanup() {
  PreviewImage.reset();
  TKivObject::Cleanup();
}

// The video object: loading --------------------------------------------------------------------------------

void TKivVideo::InitDefaults() {
  Antialiased = true;
  BorderRequested = BorderEffective = DefaultBorderParams();
  AspectFactor = 1;
  Inset = TFloatPoint{0, 0};
  DeinterlaceType = dtAuto;
  ChromaDelta = 0;
  // This value marks a video without an image index; LoadProps, FindMainVideo and
  // FindMainVideoByIndex test for the same number.
  ImageIndex = -2147483647;
  TKivObject::InitDefaults();
}

// Compares names without the loop number. A video without a clip goes by its own GUID, just as
// AttachWrapper names it.
bool TKivVideo::WrapperNameChanged() const {
  if (!Wrapper) return true;
  return Wrapper->ClipGUID != (ClipGUID.empty() ? GetGUIDText() : ClipGUID);
}

void TKivVideo::DetachWrapper() {
  if (!Wrapper) return;
  // Moving adds no reference, so the count tested below is this one plus the list's. A second
  // video on the clip makes it at least 3, and the list entry stays.
  TRefPtr<TExtractorWrapper> w = std::move(Wrapper);
  // The host's list keeps a reference of its own: when only the list and
  // this video remain, the clip has no user left and is let go.
  if (w->Host && w->RefCount() <= 2) w->Host->RemoveExtractor(w.get());
  w.reset();
}

// Leaves Wrapper set in each case, with or without a host; LoadProps relies on that. The old
// wrapper goes first, so a sole user does not find its own former one in the list again.
void TKivVideo::AttachWrapper() {
  DetachWrapper();
  TKivSlideHost* host = GetHost();
  const String name = MakeIndexedName(ClipGUID.empty() ? GetGUIDText() : ClipGUID, SlideLoopNumber(GetRootSlide()));
  if (host) {
    if (TRefPtr<TAbstractExtractorWrapper> found = host->FindExtractor(name)) {
      // An entry of that name but of another wrapper type gives null here, and a new wrapper is
      // made instead.
      Wrapper = TRefPtr<TExtractorWrapper>::Share(dynamic_cast<TExtractorWrapper*>(found.get()));
      if (Wrapper) return;
    }
  }
  Wrapper = MakeRef<TExtractorWrapper>(host, name);
  if (host) host->AddExtractor(Wrapper);
}

void TKivVideo::OpenClip() {
  if (!Wrapper) return;
  Wrapper->Open();
  Placeholder.reset();
  if (Wrapper->State != 0) {
    const String& f = Wrapper->FileName;
    // The placeholder shows only the last part of the path, whichever slash it uses:
    // "clips\day/a.mp4" gives "a.mp4". A name without a slash is shown whole.
    const size_t cut = f.find_last_of(u"/\\");
    Placeholder = MakeVideoPlaceholder(cut == String::npos ? f : f.substr(cut + 1), false);
    if (Placeholder) SetSize(static_cast<float>(Placeholder->Width()), static_cast<float>(Placeholder->Height()));
  }
}

int64_t TKivVideo::TotalRotation() const {
  if (!AutoRotate) return 0;
  TVideoSource* s = GetSource();
  // Summed wide: a stored angle near the integer limits must not overflow.
  return static_cast<int64_t>(s ? s->Params.Rotation : 0) + VideoRotateAngle;
}

bool TKivVideo::ShownMirrored() const {
  if (!AutoRotate) return false;
  TVideoSource* s = GetSource();
  return s && s->Params.Mirrored;
}

void TKivVideo::LoadProps(TKivObjectProps* props, bool reused) {
  // The order below matters. The wrapper must exist before the clip is opened, the source must be
  // open before timing and rotation are read, and the crop must be turned before UpdateSize uses
  // it. With no properties at all, only the base class loads.
  TKivObjectProps* p = props ? props : Props.get();
  if (!p) {
    TKivObject::LoadProps(props, false);
    return;
  }
  auto find = [p](const char16_t* key) { return p->FindValue(key); };
  auto boolean = [&](const char16_t* key, bool def) { return TIniItem::GetBool(find(key), def); };
  // The default applies only when the key is absent; a value that is there goes through the parser
  // whatever it says.
  auto number = [&](const char16_t* key, double def) {
    TIniItem* item = find(key);
    return item ? static_cast<double>(ParseFloatValueText(TIniItem::GetString(item))) : def;
  };
  TKivSlideHost* host = GetHost();
  TIniList* tracks = FindHostSection(host, u"Tracks");
  ClipGUID = TIniItem::GetString(find(u"ClipGUID"));
  // An unknown clip is treated as no clip from here on: the wrapper is named by the object's own
  // GUID and SyncShift gives 0.
  if (!ClipGUID.empty() && !FindVideoClip(tracks, ClipGUID)) ClipGUID.clear();

  // A reused object whose clip is the same keeps its wrapper, and with it the running decoder.
  if (!reused || WrapperNameChanged()) AttachWrapper();
  // Open finds the clip record through these properties, so they are set before OpenClip. The
  // timing helper is dropped with the old ones, lest times derived from them live on.
  Wrapper->Props = TRefPtr<TIniList>::Share(p->Source.get());
  Wrapper->TimingHelper.reset();
  OpenClip();

  TRefPtr<IClipObjectList> list = Wrapper->GetClipList();
  TIniList* clip = ResolveClip(p->Source.get(), list.get());
  if (clip) {
    SourceStart = GetClipOutputStart(Wrapper->TimingHelper, clip, list.get());
    ClipDuration = GetClipOutputDuration(Wrapper->TimingHelper, clip, list.get());
    SpeedFactor = GetClipRate(Wrapper->TimingHelper, clip, list.get());
    ClipStart = GetClipKivStart(Wrapper->TimingHelper, clip, list.get());
  } else {
    // A zero duration is what sends DrawSelf to the placeholder and keeps PrepareDraw from
    // seeking.
    SourceStart = ClipDuration = ClipStart = 0;
    SpeedFactor = 1;
  }

  Reverse = boolean(u"Reverse", false);
  Antialiased = boolean(u"Antialiased", boolean(u"AntialiasedBorder", true));
  // The position in this list becomes DeinterlaceType, so the names have to stay in the order of
  // the dt constants.
  static const std::vector<String> deinterlace{u"Auto", u"Wave", u"BobEven", u"BobOdd"};
  DeinterlaceType = static_cast<uint8_t>(TIniItem::IndexOfValue(find(u"DeinterlaceType"), deinterlace, true, dtAuto));
  ChromaEnable = boolean(u"ChromaEnable", false);
  // "Chromakey" holds YUV and "Chromakey2" holds RGB. The first wins when both are there, and
  // KeyColor is RGB either way.
  if (TIniItem* old = find(u"Chromakey")) {
    const TFloat3 yuv = ReadPoint3Prop(old, TFloat3{0, 0, 0});
    const T3DPoint rgb = VideoYUVToRGB(T3DPoint{yuv[0], yuv[1], yuv[2]});
    KeyColor[0] = rgb.X, KeyColor[1] = rgb.Y, KeyColor[2] = rgb.Z;
  } else {
    const TFloat3 rgb = ReadPoint3Prop(find(u"Chromakey2"), TFloat3{0, 0, 0});
    KeyColor[0] = rgb[0], KeyColor[1] = rgb[1], KeyColor[2] = rgb[2];
  }
  ChromaDelta = static_cast<float>(number(u"ChromaDelta", 0));
  ImageIndex = TIniItem::GetInteger(find(u"ImageIndex"), -2147483647);
  AutoRotate = boolean(u"AutoRotate", false);
  VideoRotateAngle = TIniItem::GetInteger(find(u"VideoRotateAngle"), 0);

  TBorderParams b = DefaultBorderParams();
  b.EnableBorder = boolean(u"EnableBorder", false) ? 1 : 0;
  b.EnableCrop = boolean(u"EnableCrop", false) ? 1 : 0;
  b.EnableAspect = boolean(u"EnableAspect", false) ? 1 : 0;
  b.BorderWidth = static_cast<float>(number(u"BorderWidth", 1.5));
  b.BorderColor = ReadColorAlphaProp(find(u"BorderColor"), 0xFFFFFFFFu);
  const TFloat4 crop = ReadRectProp(find(u"CropRect"), TFloat4{0, 0, 0, 0});
  b.CropRect = TFloatRect{crop[0], crop[1], crop[2], crop[3]};
  b.Aspect = static_cast<float>(number(u"Aspect", 0));
  b.VisiblePercent = 100;
  b.Offset = TFloatPoint{0, 0};
  BorderDisplayColor = b.BorderColor;
  // Only the three colour channels are converted for the display; alpha is carried over as it was,
  // and BorderColor itself stays unconverted in the parameters.
  if (b.EnableBorder && !ColorManagementOff.load()) {
    const TFColor src{BlueOf(b.BorderColor), GreenOf(b.BorderColor), RedOf(b.BorderColor)};
    TFColor dst = src;
    TransformColor(host ? host->DisplayProfile : nullptr, dst, src);
    BorderDisplayColor = MakeFColorA(dst.R, dst.G, dst.B, AlphaOf(b.BorderColor));
  }
  // The crop follows the picture's orientation.
  const TFloatRect c = b.CropRect;
  // Margins are left, top, right, bottom. Margins of 10, 20, 30, 40 become 20, 30, 40, 10 at 90
  // degrees, 30, 40, 10, 20 at 180 and 40, 10, 20, 30 at 270.
  switch (TotalRotation()) {
    case 90:
      b.CropRect = TFloatRect{c.Top, c.Right, c.Bottom, c.Left};
      break;
    case 180:
      b.CropRect = TFloatRect{c.Right, c.Bottom, c.Left, c.Top};
      break;
    case 270:
      b.CropRect = TFloatRect{c.Bottom, c.Left, c.Top, c.Right};
      break;
    default:
      break;
  }
  // The picture is mirrored before it is turned: the margins, now in the
  // turned picture's terms, trade sides too.
  if (ShownMirrored()) std::swap(b.CropRect.Left, b.CropRect.Right);
  BorderRequested = BorderEffective = b;

  // With an image index, the videos of the slide that share the index or the clip are resized as
  // well, since their picture may have changed with this one.
  if (ImageIndex != -2147483647)
    UpdateVideoSizes(GetRootSlide() ? static_cast<TKivObject*>(GetRootSlide()) : this, Wrapper->ClipGUID, ImageIndex);
  else
    UpdateSize();

  const TSize frame = GetImageSize();
  p->UpdateAspect(frame.Width, frame.Height);
  if (boolean(u"DoStabilize", false) && SourceStart > 0 && Wrapper->Extractor) Wrapper->Extractor->SetTime(SourceStart);
  // The cube depends on the source and the display profile, so it is dropped here and built again
  // when next asked for.
  ColorCorrection.reset();
  TKivObject::LoadProps(props, false);
}

// Gives the stored pixel size, before crop, pixel aspect, border and rotation; without a source it
// is 0 by 0.
TSize TKivVideo::GetImageSize() {
  TVideoSource* s = GetSource();
  return s ? TSize{s->Params.Width, s->Params.Height} : TSize{0, 0};
}

void TKivVideo::UpdateSize() {
  TVideoSource* s = GetSource();
  // A clip that did not open keeps the placeholder's size, also when its
  // source opened but no frame factory is there to show it.
  if (!s || !Wrapper || Wrapper->State != 0) return;
  const int32_t w = s->Params.Width, h = s->Params.Height;
  // The factor is the width of one pixel relative to its height. A 720 x 576 picture of kind 1
  // gets 576 x 1.333333 / 720, about 1.067, and so shows about 768 wide. Kinds beyond 2 leave the
  // factor as it stands.
  switch (s->Params.AspectKind) {
    case 0:
      AspectFactor = 1.0;
      break;
    case 1:
      AspectFactor = w > 0 ? h * 1.333333 / w : 1.0;
      break;
    case 2:
      AspectFactor = w > 0 ? h * 1.777778 / w : 1.0;
      break;
    default:
      break;
  }
  TFloatRect r;
  float b = 0;
  ComputeBorderCrop(r, BorderRequested, w, h, AspectFactor, b);
  // The border lies outside the picture on both sides: 768 x 576 with a border of 10 gives 788 x
  // 596.
  TFloatPoint natural{static_cast<float>(FloatRectWidth(r) * AspectFactor + 2 * b), FloatRectHeight(r) + 2 * b};
  const bool quarter = AutoRotate && TotalRotation() % 180 == 90;
  Inset = TFloatPoint{b, b};
  if (quarter && natural.X > 0 && natural.Y > 0) {
    // A picture turned by a quarter keeps the height and gets the width that fits it: 1920 x 1080
    // becomes 607.5 x 1080. The border shrinks by the same ratio, here 0.5625.
    natural = TFloatPoint{natural.Y * natural.Y / natural.X, natural.Y};
    const float k = natural.X / natural.Y;
    Inset = TFloatPoint{b * k, b * k};
  }
  FramedSize = natural;
  SourceRect = r;
  Size = natural;
}

void UpdateVideoSizes(TKivObject* root, const String& clipGUID, int32_t imageIndex) {
  if (!root) return;
  if (auto* v = dynamic_cast<TKivVideo*>(root)) {
    // An empty GUID matches nothing, so videos without a clip are reached only through their
    // index. The size is set before the transform that is computed from it.
    if ((!clipGUID.empty() && v->ClipGUID == clipGUID) || v->ImageIndex == imageIndex) {
      v->UpdateSize();
      v->UpdateTransform(false);
    }
  }
  // Walks a copy, so that a change to Children during the updates cannot invalidate the loop; the
  // references keep the objects alive meanwhile.
  const std::vector<TRefPtr<TKivObject>> kids = root->Children;
  for (const auto& c : kids) UpdateVideoSizes(c.get(), clipGUID, imageIndex);
}

bool FindMainVideo(TKivObject* object, TMacroMainImage& image) {
  auto* v = dynamic_cast<TKivVideo*>(object);
  // On failure the image is left untouched, so a caller may keep what it had.
  if (!v || v->ImageIndex == -2147483647) return false;
  image = TMacroMainImage{};
  image.FileName = v->GetClipFileName();
  const TSize size = v->GetImageSize();
  image.Width = size.Width, image.Height = size.Height;
  image.IsImage = false;
  return true;
}

bool FindMainVideoByIndex(TKivObject* root, int32_t number, TMacroMainImage& image) {
  if (!root) return false;
  // The search is depth first with the parent before its children, and the first match wins. The
  // number that marks "no index" matches nothing.
  if (auto* v = dynamic_cast<TKivVideo*>(root))
    if (v->ImageIndex == number && number != -2147483647) return FindMainVideo(v, image);
  for (const auto& c : root->Children)
    if (FindMainVideoByIndex(c.get(), number, image)) return true;
  return false;
}

// Time ----------------------------------------------------------------------------------------------------

double TKivVideo::SyncShift() {
  // Tells how far this slide starts after the clip's synchronisation point: a slide at 12000 with
  // the point at 10000 gives 2000. A video without a clip has no such point and gives 0.
  if (ClipGUID.empty()) return 0;
  TKivSlideBase* root = GetRootSlide();
  const double slideStart = root ? root->GetSlideStart() : 0;
  double sync = 0;
  TKivSlideHost* host = GetHost();
  TIniList* clip = FindVideoClip(FindHostSection(host, u"Tracks"), ClipGUID);
  // Index 0 means no recorded point; sync then stays 0 and the shift is the slide's own start.
  const int32_t idx = clip ? TIniItem::GetInteger(TIniList::FindValue(clip, u"StartSlideIdx"), 0) : 0;
  if (idx != 0) {
    TIniItem* item = TIniList::FindIndexedValue(FindHostSection(host, u"Times"), u"opt_synchpos", idx);
    if (item) sync = ParseFloatValueText(TIniItem::GetString(item));
  }
  return slideStart - sync;
}

double TKivVideo::ClipTime(double t) {
  double start = ClipStart;
  const double shift = SyncShift();
  // Moves the clip's start onto this slide's clock. With ClipStart 1000 and a shift of 5000 the
  // start is -4000, so a clip begun on an earlier slide is already 4000 in when this slide opens.
  start -= shift;
  if (std::fabs(shift) < 0.00001) start = std::max(start, Props ? Props->GetDeltaTime(0) : 0.0);
  // Before its start the clip rests on its first frame, after its end on its last. With start
  // 1000, SourceStart 500, duration 4000 and speed 2, time 3000 gives (3000 - 1000 + 500) x 2 =
  // 5000, and time 6000 gives 4500 x 2 = 9000.
  double s;
  if (t < start)
    s = SourceStart;
  else if (t <= start + ClipDuration)
    s = t - start + SourceStart;
  else
    s = SourceStart + ClipDuration;
  return s * SpeedFactor;
}

void TKivVideo::SetTime(double t, bool flag, bool withChildren) {
  TKivSlideBase* root = GetRootSlide();
  const double start = root ? root->GetSlideStart() : 0;
  // LastTime counts from the slide's start while t is show time, hence the sum.
  if (Props && Props->LastTime + start != t) Changed = true;
  // While the slide is only being measured the shared decoder is left where it is; moving it would
  // disturb what is on show.
  if (Wrapper && !(root && root->Measuring)) {
    TKivSlideHost* host = GetHost();
    const double source = ClipTime(t - start);
    Wrapper->SetTime(source, flag || (host && host->ExactFrames));
  }
  TKivObject::SetTime(t, withChildren, true);
}

bool TKivVideo::IsReadyAt(double t) { return Wrapper ? Wrapper->IsReady(t) : true; }

void TKivVideo::PrepareDraw(T3DDrawer* drawer, double a, double b) {
  // Without a wrapper or a duration the base class's preparation is skipped too.
  if (!Wrapper || !(ClipDuration > 0)) return;
  Wrapper->Prepare(ClipTime(ClipGUID.empty() ? a : b), true);
  TKivObject::PrepareDraw(drawer, a, b);
}

// Drawing -------------------------------------------------------------------------------------------------

uint8_t TKivVideo::ResolvedDeinterlace() const {
  // An explicit choice wins. Auto turns to whole frames for progressive video and otherwise starts
  // with the field that was recorded first.
  if (DeinterlaceType != dtAuto) return DeinterlaceType;
  TVideoSource* s = GetSource();
  if (!s || !s->Params.Interlaced) return dtWave;
  return s->Params.TopFieldFirst ? dtBobEven : dtBobOdd;
}

uint8_t TKivVideo::FieldModeAt(double blend) const {
  // Each field is shown for half of the frame's time: with dtBobEven a blend of 0.3 draws the even
  // lines and 0.7 the odd ones.
  switch (ResolvedDeinterlace()) {
    case dtBobEven:
      return blend < 0.5 ? 1 : 2;
    case dtBobOdd:
      return blend < 0.5 ? 2 : 1;
    default:
      return 0;
  }
}

// Outside its time range an object is not shown, but its clip still moves
// with the show.
bool TKivVideo::DrawVisible() { return Active && IsVisibleSide() && !Hidden && GetOpacity() != 0; }

void TKivVideo::GetPictureGeometry(T3DPoint& axisX, T3DPoint& axisY, TFloatPoint& anchor) {
  const float W = FramedSize.X, H = FramedSize.Y;
  // The object's present size against its framed size; an empty framed side counts as scale 1 to
  // avoid a division by zero.
  const float sx = W != 0 ? Size.X / W : 1, sy = H != 0 ? Size.Y / H : 1;
  axisX = Scale3DPoint(Frame.AxisU, sx);
  axisY = Scale3DPoint(Frame.AxisV, sy);
  const int64_t r = TotalRotation();
  const bool quarter = AutoRotate && r % 180 == 90;
  if (quarter && W != 0 && H != 0) {
    // On a quarter turn texel x runs along the frame's V axis and texel y against its U axis. Both
    // old axes are copied first, as each result needs the other one.
    const T3DPoint x = axisX, y = axisY;
    axisX = Scale3DPoint(y, H / W);
    axisY = Scale3DPoint(x, -W / H);
  }
  // Holds for 180 up to 359 degrees, so 270 is drawn as the quarter turn above followed by a half
  // turn.
  if (AutoRotate && r / 180 == 1) {
    axisX = Scale3DPoint(axisX, -1);
    axisY = Scale3DPoint(axisY, -1);
  }
  TFloatPoint o{sx != 0 ? Origin.X / sx : 0, sy != 0 ? Origin.Y / sy : 0};
  if (BorderRequested.EnableBorder) {
    o.X += sx != 0 ? Inset.X / sx : 0;
    o.Y += sy != 0 ? Inset.Y / sy : 0;
  }
  if (quarter && W != 0 && H != 0) o = TFloatPoint{(o.Y + H / 2) * W / H - W / 2, (o.X + W / 2) * H / W - H / 2};
  anchor = TFloatPoint{SourceRect.Left - o.X, SourceRect.Top - o.Y};
  // A mirrored picture: texel x is drawn where texel Left + Right - x of
  // the turned picture would be, so the turn applies to the flipped picture.
  if (ShownMirrored()) {
    // With Left 0, Right 100 and an anchor of 30 the new anchor is 70. Texel 10 then lands at (10
    // - 70) x -1 = 60, where texel 90 stood before.
    anchor.X = SourceRect.Left + SourceRect.Right - anchor.X;
    axisX = Scale3DPoint(axisX, -1);
  }
}

void TKivVideo::DrawSelf(T3DDrawer* drawer) {
  if (!drawer) return;
  const bool visible = DrawVisible();
  // Zero stands for nothing drawn. A return or an exception before the last line leaves it so, and
  // IsChanged compares it with the extractor's count.
  DrawnChangeCount = 0;
  TVideoFrameExtractor* ex = GetExtractor();
  if (!ex || !GetSource() || !(ClipDuration > 0)) {
    if (visible && Placeholder)
      drawer->DrawImage(Placeholder.get(), Frame.Origin, TFloatPoint{-Origin.X, -Origin.Y}, Frame.AxisU, Frame.AxisV,
                        TImageDrawParams{});
    return;
  }
  double t = ClipTime(Props ? Props->LastTime : 0);
  TKivSlideHost* host = GetHost();
  const bool exact = host && host->ExactFrames;
  if (!exact) {
    // On screen the draw takes whatever frame is ready; an offscreen picture waits for the frame
    // of its own time.
    if (drawer->Offscreen) Wrapper->Prepare(t, true);
  } else {
    const double rate = GetSource()->Params.FrameRate;
    // Aims at the middle of a frame, so that rounding cannot pick its neighbour: at 25 frames a
    // second the step is 20, and time 1000 becomes 1020. Reverse play steps the other way.
    if (rate > 0) t += (Reverse ? -500.0 : 500.0) / rate;
    // The first exact draw seeks and later ones only move on; both then wait, since an exact host
    // must get the frame it asked for.
    if (!Started)
      ex->SetTime(t);
    else
      ex->Update(t);
    Started = true;
    ex->WaitFrameSettled();
  }
  if (ex->CurrentFrameCount() < 1) return;
  // Held to the end of the draw: a seek from another thread may give the
  // frames up meanwhile, and the decoder must not write into them while
  // their planes are drawn.
  const TVideoFrameHold hold1 = ex->HoldCurrentFrame(0);
  auto* frame1 = dynamic_cast<TVideoFrame3D*>(hold1.get());
  if (!frame1) return;
  TVideoFrame3D* frame2 = nullptr;
  TVideoFrameHold hold2;
  const float blend = ex->GetBlend();
  // The second frame is taken only when it would have some weight; with a blend of 0 the first one
  // is drawn alone.
  if (ex->GetInterpolate() && ex->CurrentFrameCount() >= 2 && blend > 0) {
    hold2 = ex->HoldCurrentFrame(1);
    frame2 = dynamic_cast<TVideoFrame3D*>(hold2.get());
    if (!frame2) return;
  }
  // Tested this late on purpose: the clip's time has been moved by now, so a hidden video keeps
  // pace with the show.
  if (!visible) return;
  // A delivered shadow is taken in before UpdateShadow decides whether another one is needed. The
  // shadow is drawn ahead of the border and the picture, and so lies beneath them.
  TakeDeliveredShadow();
  UpdateShadow();
  if (ShadowEnable && ShadowPicture) {
    ShadowPicture->Draw(drawer, ShadowDrawArgs(TFloatPoint{-Origin.X, -Origin.Y}, Frame.AxisU, Frame.AxisV, GetOpacity(),
                                               static_cast<float>(std::sqrt(std::max(0.0f, Size.X * Size.Y)))));
  }
  TVideoDrawParams p;
  p.Opacity = GetSelfOpacity();
  p.Antialiased = Antialiased;
  // The blend also chooses the field, so it matters even when no second frame is mixed in.
  p.FieldMode = FieldModeAt(blend);
  p.SourceRect = SourceRect;
  p.KeyEnabled = ChromaEnable;
  p.KeyColor[0] = KeyColor[0], p.KeyColor[1] = KeyColor[1], p.KeyColor[2] = KeyColor[2];
  p.KeyTolerance = ChromaDelta;
  if (!HasColorGrading()) GetColorGrading(p.Grading, drawer);
  p.ColorStandard = VideoColorStandard(GetSource()->Params);
  p.BlendFactor = frame2 ? blend : 0;
  T3DPoint ax, ay;
  TFloatPoint anchor;
  GetPictureGeometry(ax, ay, anchor);
  if (BorderRequested.EnableBorder)
    drawer->DrawFrame(Frame.Origin, Frame.AxisU, Frame.AxisV, TFloatPoint{-Origin.X, -Origin.Y}, Inset, Size,
                      BorderDisplayColor, GetOpacity(), Antialiased);
  drawer->TrackQuad(Frame.Origin, anchor, ax, ay, SourceRect);
  DrawVideoFrame(frame1, frame2, Frame.Origin, anchor, ax, ay, p);
  DrawnChangeCount = ex->GetChangeCount();
}

void TKivVideo::Draw(T3DDrawer* drawer) {
  try {
    DrawSelf(drawer);
  } catch (...) {
    // One video that fails to draw must not stop the frame.
    LogSwallowedException(u"drawing video \"" + Name + u"\"", u"the video is left out of this frame");
  }
  TKivObject::CommitState(false);
  // The children are drawn even when the video itself failed. The list is copied so that drawing
  // may alter Children.
  const std::vector<TRefPtr<TKivObject>> kids = Children;
  for (const auto& c : kids)
    if (c && drawer) drawer->DrawItem(c.get());
}

bool TKivVideo::IsChanged() {
  bool mine;
  TVideoFrameExtractor* ex = GetExtractor();
  // A video on show has changed when the extractor's count moved on. One that is not on show has
  // changed only if its last draw left a picture: a count of 7 asks for one more draw, which sets
  // it to 0.
  if (ex && GetSource() && ClipDuration > 0 && DrawVisible())
    mine = ex->GetChangeCount() != DrawnChangeCount;
  else
    mine = DrawnChangeCount != 0;
  return mine || TKivObject::IsChanged();
}

TSysBitmap* TKivVideo::GetColorCorrection() {
  if (!ColorCorrection) {
    TVideoSource* s = GetSource();
    TKivSlideHost* host = GetHost();
    // Frames of sRGB's primaries shown in sRGB need no conversion: the
    // identity cube would only cost a lookup per pixel and its rounding.
    TColorProfile* target = host && host->DisplayProfile ? host->DisplayProfile : GetDisplayColorProfile();
    // BT.2020 frames need the conversion even with colour management off, because the colours must
    // be brought to the display's primaries in either case.
    const bool wide = s && !s->Params.IsRGB && s->Params.IsBT2020;
    if (!wide && (ColorManagementOff.load() || target == GetSRGBColorProfile())) return nullptr;
    ColorCorrection = GetColorConversionCube(s && s->Params.IsRGB, host ? host->DisplayProfile : nullptr,
                                             s && s->Params.IsBT2020 ? 1 : 0);
  }
  return ColorCorrection.get();
}

// The shadow ----------------------------------------------------------------------------------------------

void TKivVideo::ShadowReady(TRefPtr<TShadow> shadow) { Mailbox_->Put(std::move(shadow)); }

void TKivVideo::TakeDeliveredShadow() {
  TRefPtr<TShadow> s;
  // An empty mailbox leaves the present shadow and the queued key alone.
  if (!Mailbox_->Take(s)) return;
  // The task is done, so its key is cleared; otherwise the same parameter set could not be queued
  // again.
  QueuedShadowKey_.clear();
  ShadowPicture = std::move(s);
  Changed = true;
}

void TKivVideo::UpdateShadow() {
  if (!ShadowEnable || !(Size.X > 0) || !(Size.Y > 0)) return;
  TShadowParams p = Shadow;
  // Alpha is fixed at full here, and the opacity is passed when the shadow is drawn, so a fade
  // does not call for a new shadow.
  p.SetAlpha1(255);
  p.SetAlpha2(255);
  p.SetFillMode(8);
  // The shape is the picture without its border, and the padding gives the border back: 788 x 596
  // with an inset of 10 leaves 768 x 576.
  p.SetShapeRect(TFloatRect{0, 0, Size.X - 2 * Inset.X, Size.Y - 2 * Inset.Y});
  p.SetLevel(0);
  p.SetPadding(Inset);
  p.SetShapeAlpha(AlphaOf(BorderRequested.BorderColor));
  Shadow = p;
  // When the present shadow can take the new parameters nothing is made. If not, and a queue is
  // there, the old shadow stays on show until the new one arrives.
  if (ShadowPicture && ShadowPicture->Update(p)) return;
  TKivSlideHost* host = GetHost();
  TImageTaskQueue* queue = host ? host->ImageTasks.get() : nullptr;
  if (queue) {
    if (QueuedShadowKey_ == p.GetKey()) return;  // one task per parameter set
    TaskQueue = TRefPtr<TImageTaskQueue>::Share(queue);
    QueuedShadowKey_ = p.GetKey();
    // The task holds the mailbox and not this video, so a video that is gone before the task ends
    // is not touched.
    TRefPtr<TShadowMailbox> box = Mailbox_;
    TKivSlideBase* root = GetRootSlide();
    // The completion runs on the worker: it only posts into the mailbox and
    // asks for a frame; the render thread takes the shadow at its next draw.
    std::function<void()> redraw = root ? root->FrameNeededHandler : std::function<void()>();
    queue->AddImageTask(
        [box, redraw](TRefPtr<TShadow> s) {
          box->Put(std::move(s));
          if (redraw) redraw();
        },
        GetGUIDText(), String(), p, true);
    return;
  }
  // Without a queue the shadow is made here and now, so tasks still pending are cancelled first
  // and their key is forgotten.
  CancelTasks();
  QueuedShadowKey_.clear();
  TSlideHostServices* services = host ? host->GetServices() : nullptr;
  ShadowPicture = services ? services->MakeShadow(nullptr, p.GetKey(), p, 1, host->FileAccessor.get()) : nullptr;
}

void TKivVideo::Cleanup() {
  DetachWrapper();
  Placeholder.reset();
  ShadowPicture.reset();
  ColorCorrection.reset();
  TKivObject::Cleanup();
}

// The factory ---------------------------------------------------------------------------------------------

namespace {

// The factory that was installed before this one; kinds other than video and audio are passed on
// to it.
TKivObjectFactoryFunc PreviousClipFactory = nullptr;

TRefPtr<TKivObject> CreateClipObject(TKivObjectType kind, TKivObject* owner, TKivObjectProps* props) {
  switch (kind) {
    case pot_Video:
      return TKivObject::Create<TKivVideo>(owner, props);
    case pot_Audio:
      return TKivObject::Create<TKivAudio>(owner, props);
    default:
      return PreviousClipFactory ? PreviousClipFactory(kind, owner, props) : nullptr;
  }
}

}  // namespace

void RegisterClipObjectKinds() {
  // Runs once only: a second installation would get CreateClipObject back as its own predecessor,
  // and other kinds would then recurse without end.
  static std::once_flag once;
  std::call_once(once, [] { PreviousClipFactory = InstallSlideObjectFactory(&CreateClipObject); });
}
