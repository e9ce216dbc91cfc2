/*
 * Turns the stored encoder choices into the one parameter string that describes a conversion.
 * LoadEncoderOptions and StoreEncoderOptions move the choices between the settings document and a
 * TEncoderOptionsValues; MakeEncoderParams combines that record with the active settings file, the
 * frame size and, where hardware is wanted, a test run. ShowCustom splits the choices: without it
 * the quality level decides, with it the custom fields do. Field positions in the "|" separated
 * result are a contract with PatchEncoderParams, which replaces the project, output and size by
 * number. MakeEncoderParams also rewrites the project file on disk.
 */
#include "app/VCEncoderParams.h"

#include <vector>

#include "app/VCEncoderSettings.h"
#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/io/zqTempFolders.h"
#include "core/log/tqLog.h"
#include "core/text/tqCaseFolding.h"
#include "documents/ini/tqIni.h"
#include "documents/locale/tqLocal.h"
#include "export/encoder/KivVideoEncoder.h"
#include "export/form/EncoderParams.h"
#include "export/form/QualityPresets.h"
#include "media/tqVideoSource.h"

const char16_t* const EncoderOptionsSection = u"EncoderOptions_HD";

namespace {

// The parsed number counts only when ParseParamInt reports success, so a text it refuses gives def
// and not the 0 that v starts with.
int32_t TextToIntDef(const String& text, int32_t def) {
  int32_t v = 0;
  return ParseParamInt(text, v) ? v : def;
}

// The frame-rate list of the options: "Auto", then each "FPS" entry + "p".
std::vector<String> FrameRateItems(const TIniFile* hdFile) {
  std::vector<String> items{u"Auto"};
  for (const String& e : ReadEncoderList(hdFile, u"FPS")) items.push_back(e + u"p");
  return items;
}

// Entries carry the "p" that FrameRateItems added, so a default of "30" is compared as "30p". The
// search starts at 1 because 0 is "Auto", which is also the answer for a missing or unlisted rate.
int32_t DefaultFpsIndex(const TIniFile* active, const std::vector<String>& items) {
  const String wanted = ReadEncoderDefault(active, u"FPS");
  if (wanted.empty()) return 0;
  for (size_t i = 1; i < items.size(); ++i)
    if (SameTextIgnoreCase(items[i], wanted + u"p")) return static_cast<int32_t>(i);
  return 0;
}

// A stored index inside [0, count), else the default.
int32_t ReadIndex(const TIniList* section, const String& key, int32_t count, int32_t def) {
  // The -1 sends a missing or non-numeric text out of range, so it ends at def like a stored index
  // that is too large: with count 3, "2" is kept while "3" and "abc" give def.
  const int32_t v = TextToIntDef(TIniList::ReadString(section, key, String()), -1);
  return v >= 0 && v < count ? v : def;
}

// "1"/"0" (and the other forms the settings documents accept); anything
// else, or a missing key, takes the default.
bool ReadFlag(const TIniList* section, const String& key, bool def) {
  return section ? TIniItem::GetBool(TIniList::FindValue(section, key), def) : def;
}

String ReadText(const TIniList* section, const String& key, const String& def) {
  // A key that is present wins even when its text is empty; def is for a missing key or section
  // only.
  const TIniItem* item = section ? TIniList::FindValue(section, key) : nullptr;
  return item ? TIniItem::GetString(item) : def;
}

bool DefaultFlag(const TIniFile* active, const String& key, bool def) {
  return TIniFile::ReadBool(active, u"Defaults", key, def);
}

// Keeps a default at 1 or more: 0 and -5 become "1", 10 stays "10".
String RaisedToOne(int32_t v) { return IntToStr(v < 1 ? 1 : v); }

// Depth-first search for a "Video" object with a file name: each object is tested, then its own
// contents, before its next sibling. A "Video" without a name is not returned but is still
// searched inside. The depth limit ends the recursion on very deep nesting.
TIniList* FindVideoObject(TIniList* list, int32_t depth) {
  if (!list || depth > 32) return nullptr;
  for (TIniObject* o = TIniList::FirstObject(list); o; o = TIniList::NextObject(list, o)) {
    if (SameTextIgnoreCase(o->IniClassName(), u"Video") && !TIniList::ReadString(o, u"FileName", String()).empty())
      return o;
    if (TIniList* inner = FindVideoObject(o, depth + 1)) return inner;
  }
  return nullptr;
}

// The frame size of the video of the project's first slide, turned for a
// quarter-turn rotation; false when there is none or it cannot be read.
bool SourceFrameSize(const String& projectFile, int32_t& width, int32_t& height) {
  TRefPtr<TIniFile> project = MakeRef<TIniFile>();
  if (!project->LoadFromFile(projectFile)) return false;
  TIniList* video = FindVideoObject(TIniFile::FindSection(project.get(), u"Slide1"), 0);
  if (!video) return false;
  TVideoParams params;
  // An unreadable video must not stop the making of the string, so an exception becomes false
  // here. The caller's width and height are written only on success.
  try {
    GetVideoFileParams(params, TIniList::ReadString(video, u"FileName", String()));
  } catch (...) {
    return false;
  }
  if (params.Width <= 0 || params.Height <= 0) return false;
  // Adding 180 before the second remainder brings negative angles into range: -90 gives -90, then
  // 90, and 270 gives 90, so both swap the sides; 180 gives 0 and does not.
  const bool turned = ((params.Rotation % 180) + 180) % 180 == 90;
  width = turned ? params.Height : params.Width;
  height = turned ? params.Width : params.Height;
  return true;
}

String Translated(const String& section, const String& key, const String& def) {
  return TranslateText(section, key, def);
}

// The folder part of a name, delimiter kept; a name ending in "/" is its own
// folder (ExtractFilePath would give the parent).
String FolderPart(const String& name) {
  const size_t slash = name.rfind(u'/');
  return slash == String::npos ? String() : name.substr(0, slash + 1);
}

}  // namespace

// Used for both modes: OutputField cuts the result down to its folder in folder mode, so the
// delimiter added to the name here has to stay.
String ResolveEncoderOutputName(const TEncoderParamsInput& in, const TIniFile* settings) {
  // In folder mode the edit holds a folder; its name ends with the delimiter.
  String name = in.FolderMode && !in.OutputName.empty() ? IncludeTrailingPathDelimiter(in.OutputName) : in.OutputName;
  // The delimiter limits the match to the work folder itself: "/tmp/work/" is not found in
  // "/tmp/work2/a.mp4". An empty work path excludes nothing.
  const String exclude = in.WorkPath.empty() ? String() : IncludeTrailingPathDelimiter(in.WorkPath);
  const bool usable = !name.empty() && DirectoryExists(FolderPart(name)) &&
                      (exclude.empty() || name.find(exclude) == String::npos);
  if (usable) {
    if (!in.FolderMode) name = ChangeFileExt(name, ReadEncoderMain(settings, u"Ext"));
  } else {
    TRefPtr<TIniFile> project = MakeRef<TIniFile>();
    project->LoadFromFile(in.ProjectFile);
    // The default name is built from the project's path and its "projectname";
    // MakeConvertedFileName also receives the excluded path.
    const String base = ExtractFilePath(in.ProjectFile, true) +
                        TIniFile::ReadString(project.get(), u"Main", u"projectname", String());
    name = MakeConvertedFileName(in.DefaultOutputFolder, base, exclude, settings, false);
  }
  return name;
}

namespace {

// The output field: in folder mode only the folder.
String OutputField(const TEncoderParamsInput& in, const TIniFile* settings) {
  const String name = ResolveEncoderOutputName(in, settings);
  return in.FolderMode ? FolderPart(name) : name;
}

}  // namespace

TEncoderOptionsValues LoadEncoderOptions(const TIniFile* settings, const TIniFile* hdFile, const TIniFile* av1File) {
  // Without a settings document the section stays null, and the readers below then give their
  // defaults.
  const TIniList* s = settings ? TIniFile::FindSection(settings, EncoderOptionsSection) : nullptr;
  TEncoderOptionsValues v;
  // The format has to be known first, since it selects the file that supplies the defaults for the
  // keys after it.
  v.FormatIdx = ReadIndex(s, u"FormatIdx", 2, 0);
  const bool av1 = v.FormatIdx == 1;
  const TIniFile* active = av1 ? av1File : hdFile;
  const std::vector<String> fps = FrameRateItems(hdFile);
  const int32_t fpsDefault = DefaultFpsIndex(active, fps);
  // One position more than the file lists: three size presets allow the stored indexes 0 to 3.
  const int32_t presetCount = 1 + static_cast<int32_t>(ReadEncoderSizePresets(hdFile).size());
  const int32_t presetDefault = TextToIntDef(ReadEncoderDefault(active, u"SzPres"), 0);

  v.PreviewLen = ReadText(s, u"PreviewLen", ReadEncoderDefault(active, u"Preview"));
  // ReadIndex checks the stored value but returns its default as given, so the preset default is
  // bounded before it is passed.
  v.PresetIndex = ReadIndex(s, u"PresetIndex", presetCount,
                            presetDefault >= 0 && presetDefault < presetCount ? presetDefault : 0);
  v.QualityIdx = ReadIndex(s, u"QualityIdx", 3, TextToIntDef(ReadEncoderDefault(active, u"QualityCombo"), 0));
  v.FPSIdx = ReadIndex(s, u"FPSIdx", static_cast<int32_t>(fps.size()), fpsDefault);
  v.LowCompIdx = ReadIndex(s, u"LowCompIdx", 2, TextToIntDef(ReadEncoderDefault(active, u"LowCompCombo"), 0));
  v.MotionBlurIdx = ReadIndex(s, u"MotionBlurIdx", 3, TextToIntDef(ReadEncoderDefault(active, u"MotionBlurCombo"), 0));
  v.MotionBlur = ReadFlag(s, u"MotionBlur", DefaultFlag(active, u"MotionBlur", false));
  v.HWAcc = ReadFlag(s, u"HWAcc", false);
  v.PanScan = ReadFlag(s, u"PanScan", DefaultFlag(active, u"PanScan", true));
  v.SizeLock = ReadFlag(s, u"SizeLock", DefaultFlag(active, u"SizeLock", true));
  v.FPSCustIdx = ReadIndex(s, u"FPSCustIdx", static_cast<int32_t>(fps.size()), fpsDefault);
  v.ModeIdx = ReadIndex(s, u"ModeIdx", 2, TextToIntDef(ReadEncoderDefault(active, u"Mode"), 0));
  v.Quality = ReadText(s, u"Quality", ReadEncoderDefault(active, u"Quality"));
  v.VidRate = ReadText(s, u"VidRate", ReadEncoderDefault(active, u"Vidrate"));
  v.LossLess = ReadFlag(s, u"LossLess", DefaultFlag(active, u"LossLess", false));
  v.FastDec = ReadFlag(s, u"FastDec", false);
  // Only the default is raised to 1; a stored text is taken as it stands.
  v.MotionBlurFreq = ReadText(s, u"MotionBlurFreq",
                              RaisedToOne(TextToIntDef(ReadEncoderMain(active, u"MotionBlurFreqNorm"), 10)));
  v.MotionBlurDecay = ReadText(s, u"MotionBlurDecay",
                               RaisedToOne(TextToIntDef(ReadEncoderMain(active, u"MotionBlurDecayNorm"), 10)));
  v.AudRate = ReadText(s, u"AudRate", ReadEncoderDefault(active, u"AudRate"));
  const String defaultRate = ReadEncoderDefault(active, u"SampleRate");
  // AV1 takes its sample rate from its own file and ignores the stored one, which belongs to the
  // other format.
  v.SampleRate = av1 ? defaultRate : ReadText(s, u"SampleRate", defaultRate);
  v.ShowCustom = ReadFlag(s, u"ShowCustom", false);
  String w, h;
  SplitResolutionText(ReadEncoderDefault(active, u"Sz"), w, h);
  v.Width = ReadText(s, u"Width", w);
  v.Height = ReadText(s, u"Height", h);
  return v;
}

void StoreEncoderOptions(TIniFile* settings, const TEncoderOptionsValues& v) {
  if (!settings) return;
  const String sec = EncoderOptionsSection;
  auto text = [&](const char16_t* key, const String& value) { TIniFile::WriteString(settings, sec, key, value); };
  auto number = [&](const char16_t* key, int32_t value) { TIniFile::WriteInteger(settings, sec, key, value); };
  auto flag = [&](const char16_t* key, bool value) { TIniFile::WriteBool(settings, sec, key, value); };
  flag(u"SizeLock", v.SizeLock);
  number(u"PresetIndex", v.PresetIndex);
  number(u"QualityIdx", v.QualityIdx);
  number(u"LowCompIdx", v.LowCompIdx);
  number(u"MotionBlurIdx", v.MotionBlurIdx);
  number(u"FPSIdx", v.FPSIdx);
  number(u"ModeIdx", v.ModeIdx);
  number(u"FPSCustIdx", v.FPSCustIdx);
  flag(u"ShowCustom", v.ShowCustom);
  text(u"Width", v.Width);
  text(u"Height", v.Height);
  text(u"Quality", v.Quality);
  text(u"VidRate", v.VidRate);
  text(u"AudRate", v.AudRate);
  // Leaving the key alone under AV1 keeps the rate stored for the other format, so it is there
  // again when the user switches back.
  if (v.FormatIdx != 1) text(u"SampleRate", v.SampleRate);
  flag(u"PanScan", v.PanScan);
  text(u"PreviewLen", v.PreviewLen);
  flag(u"LossLess", v.LossLess);
  flag(u"HWAcc", v.HWAcc);
  flag(u"FastDec", v.FastDec);
  flag(u"MotionBlur", v.MotionBlur);
  text(u"MotionBlurFreq", v.MotionBlurFreq);
  text(u"MotionBlurDecay", v.MotionBlurDecay);
  number(u"FormatIdx", v.FormatIdx);
}

bool RunHardwareTest(const THardwareTestRequest& r) {
  try {
    const String folder = CreateTempWorkFolder(true, false);
    TRefPtr<TKivEncoder> encoder = MakeRef<TKivEncoder>();
    // The flag bits are unpacked from 64 down to 1 into the encoder's boolean arguments, so their
    // order here must match the parameter order of Encode2.
    const bool ok = encoder->Encode2(
        r.ProjectFile, folder + u"test." + r.Ext, r.VideoCodec, r.AudioCodec, r.Options, r.QualityPrefix,
        TSize{r.Width, r.Height}, r.Value, r.Num, r.Den, r.AudioRate, r.SampleRate, 0, (r.Flags & 64) != 0,
        (r.Flags & 32) != 0, (r.Flags & 16) != 0, (r.Flags & 8) != 0, (r.Flags & 4) != 0, (r.Flags & 2) != 0,
        (r.Flags & 1) != 0, true);
    // The encoder is let go before its work folder is released, so that it no longer holds the
    // test file there.
    encoder.reset();
    ReleaseTempWorkFolder(folder, nullptr);
    return ok;
  } catch (...) {
    return false;
  }
}

// Order matters here: codec texts and frame size come first, then the quality value, which depends
// on the size and flags, then the hardware test, which needs all of them and may send the codec
// and quality back to software.
String MakeEncoderParams(const TEncoderParamsInput& in) {
  const TEncoderOptionsValues& o = in.Options;
  const bool av1 = o.FormatIdx == 1;
  const TIniFile* settings = av1 ? in.Av1File : in.HdFile;

  int32_t flags = TIniFile::ReadBool(settings, u"main", u"CorrRGB", true) ? epColorCorrection : 0;
  if (o.PanScan) flags |= epFill;

  const bool simple = !o.ShowCustom;
  const bool lowComp = o.LowCompIdx == 1;
  const bool bitrateMode = o.ModeIdx == 1;
  const int32_t fpsIdx = simple ? o.FPSIdx : o.FPSCustIdx;
  const bool autoFps = fpsIdx == 0;

  String prefix;
  // Hardware is left out for AV1 and for custom lossless. A given VendorPrefix is used even when
  // empty, which turns hardware off without asking for the adapter.
  if (o.HWAcc && !av1 && !(o.ShowCustom && o.LossLess))
    prefix = in.VendorPrefix ? *in.VendorPrefix : GetGpuVendorPrefix();

  String videoCodec = ReadEncoderMain(settings, u"CodecV", String(), prefix);
  const String audioCodec = ReadEncoderMain(settings, u"CodecA");
  String options = ReadEncoderMain(settings, u"VidCmdLine");
  if (o.FastDec && in.FastDecodingAllowed && o.ShowCustom)
    options = options.empty() ? String(u"-tune fastdecode") : options + u" -tune fastdecode";
  String qualityPrefix = ReadEncoderMain(settings, u"QualityPrefix", u"-crf", prefix);

  int32_t w = 0, h = 0;
  if (simple) {
    // The simple choice follows the source's own size; when that cannot be read, ParseResolution
    // settles the size from empty texts.
    if (!SourceFrameSize(in.ProjectFile, w, h)) ParseResolution(String(), String(), w, h);
  } else {
    ParseResolution(o.Width, o.Height, w, h);
  }
  // The encoder needs even sizes, as the reader makes them.
  if (w & 1) ++w;
  if (h & 1) ++h;

  int32_t num = 0, den = 0;
  if (!autoFps) {
    const std::vector<String> items = FrameRateItems(in.HdFile);
    // An index outside the list gives an empty item, and so 30 frames. Otherwise the first two
    // characters are the rate: "25p" gives 25.
    const String item = fpsIdx > 0 && fpsIdx < static_cast<int32_t>(items.size()) ? items[fpsIdx] : String();
    const int32_t fpsInt = TextToIntDef(item.substr(0, 2), 30);
    FrameRateToRatio(fpsInt, num, den);
  }

  int32_t value = 0;
  int32_t q = 0;
  String qualityText, audioRate, sampleRate;
  const bool qualityRule = simple || (!lowComp && !bitrateMode);
  // Captures by reference, so q, w, h and flags count as they stand at each call: set q and
  // epLossless before calling it.
  auto applyRule = [&](const String& pfx) { value = GetQualityValue(settings, false, pfx, q, w, h, 0, flags); };
  if (simple) {
    const int32_t level = o.QualityIdx;
    q = GetVideoQualityPercent(settings, level);
    applyRule(prefix);
    audioRate = IntToStr(GetAudioBitrate(settings, level));
    sampleRate = ReadEncoderDefault(settings, u"SampleRate");
    static const char16_t* const keys[] = {u"QualityHigh", u"QualityNormal", u"QualityLow"};
    static const char16_t* const defs[] = {u"High", u"Normal", u"Low"};
    // A level outside 0 to 2 is labelled as low, which also keeps the index inside both tables.
    const int32_t k = level >= 0 && level <= 2 ? level : 2;
    qualityText = Translated(u"VideoOutput", keys[k], defs[k]);
  } else {
    if (!lowComp) {
      if (o.LossLess && !av1) flags |= epLossless;
      if (!bitrateMode) {
        q = TextToIntDef(o.Quality, 50);
        applyRule(prefix);
        qualityText = Translated(u"VideoOutput", u"Quality", u"Quality") + u": " + IntToStr(q);
      } else {
        value = TextToIntDef(o.VidRate, 1300);
        qualityText = Translated(u"Common", u"Bitrate", u"Bitrate") + u": " + IntToStr(value);
      }
      // Replaces only the label; value keeps the figure worked out above, and epLossless carries
      // the choice itself.
      if (o.LossLess && !av1) qualityText = Translated(u"VideoOutput", u"LossLessCheck", u"Lossless");
    } else {
      value = 0;
      videoCodec = u"huffyuv";
    }
    audioRate = o.AudRate;
    sampleRate = o.SampleRate;
  }
  // An empty rate would be read as 44100 anyway; written out, the string
  // says what the encoder gets.
  if (sampleRate.empty()) sampleRate = u"44100";

  const String ext = ReadEncoderMain(settings, u"Ext", u"mp4");
  const String output = OutputField(in, settings);

  String hardwareText;
  if (!prefix.empty()) {
    hardwareText = u", HW";
    // No codec listed for this vendor counts as a failed test, without running one. With no test
    // function set, a listed codec is enough.
    bool passed = !videoCodec.empty();
    if (passed && in.HardwareTest) {
      THardwareTestRequest r;
      r.ProjectFile = in.ProjectFile;
      r.VideoCodec = videoCodec;
      r.AudioCodec = audioCodec;
      r.Options = options;
      r.QualityPrefix = qualityPrefix;
      r.Ext = ext;
      r.Width = w;
      r.Height = h;
      r.Value = value;
      r.Num = num;
      r.Den = den;
      r.AudioRate = TextToIntDef(audioRate, 256);
      r.SampleRate = TextToIntDef(sampleRate, 44100);
      // Keeps the seven lowest bits, the ones RunHardwareTest unpacks.
      r.Flags = flags & 127;
      passed = in.HardwareTest(r);
    }
    if (!passed) {
      prefix.clear();
      // Back to software: quality option and codec are read again without the prefix, as the
      // vendor's texts do not fit the software encoder.
      qualityPrefix = ReadEncoderMain(settings, u"QualityPrefix", u"-crf");
      if (qualityRule && !lowComp) applyRule(String());
      videoCodec = ReadEncoderMain(settings, u"CodecV");
      hardwareText = u", " + Translated(u"VideoOutput", u"NoHW", u"no hardware encoder");
      flags |= epNoHardware;
    }
  }

  const String description = u"[" + IntToStr(w) + u"x" + IntToStr(h) + u", " + qualityText + hardwareText + u"]";

  const bool blur = in.MotionBlurAllowed && (simple ? o.MotionBlurIdx != 0 : o.MotionBlur);
  {
    TRefPtr<TIniFile> project = MakeRef<TIniFile>();
    if (project->LoadFromFile(in.ProjectFile)) {
      int32_t frames = 0, fade = 0;
      if (blur && simple) {
        frames = GetMotionBlurFrames(settings, o.MotionBlurIdx);
        fade = GetMotionBlurFade(settings, o.MotionBlurIdx);
      } else if (blur) {
        frames = TextToIntDef(o.MotionBlurFreq, 10);
        fade = TextToIntDef(o.MotionBlurDecay, 10);
      }
      // Both keys are written as 0 when blur is off, so that values from an earlier conversion do
      // not stay in the project.
      TIniFile::WriteInteger(project.get(), u"Main", u"opt_motion_blur_frames", frames);
      TIniFile::WriteInteger(project.get(), u"Main", u"opt_motion_blur_fade", fade);
      project->SaveToFile(in.ProjectFile);
    }
  }

  const String fpsText = autoFps ? String(u"auto|auto") : IntToStr(num) + u"|" + IntToStr(den);
  // The six bars after the output make fields 3 to 8 empty, which puts the width at 9. The rate
  // text holds two fields, 14 and 15, so the description lands at 22.
  const String params = JoinParamFields({in.ProjectFile, u"0", output + u"||||||", IntToStr(w), IntToStr(h), audioCodec,
                                videoCodec, IntToStr(value), fpsText, audioRate, sampleRate, u"0", IntToStr(flags),
                                qualityPrefix, options, description});
  GetDebugLog()->Add(u"paramsstr=" + params);
  return params;
}

void PatchEncoderParams(String& params, const String& projectFile, const String& outputFile, int32_t width,
                        int32_t height) {
  std::vector<String> f = SplitParamFields(params);
  auto set = [&](size_t i, const String& v) {
    if (i < f.size()) f[i] = v;
  };
  set(0, projectFile);
  set(2, outputFile);
  set(9, IntToStr(width));
  set(10, IntToStr(height));
  if (f.size() > 22) {
    // Only the part before the first comma is the size: "[1920x1080, High, HW]" patched to 1280 by
    // 720 becomes "[1280x720, High, HW]". A description without a comma is emptied.
    const size_t comma = f[22].find(u',');
    f[22] = comma == String::npos ? String() : u"[" + IntToStr(width) + u"x" + IntToStr(height) + f[22].substr(comma);
  }
  params = JoinParamFields(f);
}
