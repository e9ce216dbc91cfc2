/*
 * Brings an older project document up to generation 34, changing it in place through a ladder of
 * steps, each of which works on the form the earlier ones left. The factory hook installed at
 * start-up reads MinorVersion from the stream and picks the converter. Convert then copies the
 * source unchanged when its version is already the target; otherwise it parses and converts once,
 * keeps the result and writes that on each call. The path helpers find media files of a project
 * that has moved, and all their existence checks go through one replaceable probe.
 */
#include "projects/converters/KivProjectConverter1.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "documents/ini/tqIni.h"
#include "core/base/zqTypes.h"
#include "projects/MusicConverterUnit.h"
#include "projects/OpenKivProject.h"
#include "projects/converters/KivConvertGeometry.h"
#include "projects/converters/KivConvertMusic.h"
#include "projects/converters/KivConvertStructure.h"
#include "projects/converters/KivConvertText.h"
#include "projects/converters/KivConvertTools.h"
#include "projects/converters/KivConverterLateSteps.h"
#include "render3d/engine/Dev3DScreenInfo.h"

TKivConverter1::TKivConverter1(TStream* source, const String& fileName, int32_t sourceVersion)
    : TKivConverter(source, fileName, sourceVersion) {
  // The factory below gives any version above this number to TNewerVersionConverter instead of
  // this class.
  TargetVersion = 1100;
}

void TKivConverter1::Cleanup() {
  Converted_.reset();
  KeyPoints.clear();
  TKivConverter::Cleanup();
}

bool TKivConverter1::Convert(TStream* destination) {
  if (!destination || !Source) return false;
  // Nothing to convert: the bytes are copied as they are, without parsing, so the text keeps its
  // exact form. A short write ends the copy with false.
  if (SourceVersion == TargetVersion) {
    Source->SetPosition(0);
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      int32_t n = Source->Read(buffer.data(), static_cast<int32_t>(buffer.size()), static_cast<int32_t>(buffer.size()));
      if (n <= 0) break;
      if (destination->Write(buffer.data(), n, n) != n) return false;
    }
    // The next reader of Source, or another Convert call, expects to start at the beginning.
    Source->SetPosition(0);
    return true;
  }
  if (!Parsed_) {
    Parsed_ = true;
    Converted_ = MakeRef<TIniFile>();
    Source->SetPosition(0);
    Converted_->LoadFromStream(Source);
    Source->SetPosition(0);
    ConvertDocument(Converted_.get());
  }
  return TIniList::SaveToStream(Converted_.get(), destination, true);
}

namespace {

// The Mods folder beside the buttons folder. A folder whose last component
// is "Buttons" gives its parent's "Mods" with the folder's own separator (a
// Linux folder ends with "/"); any other folder the older rule: its last 8
// characters replaced by "Mods\".
String ModsFolderOf(const String& buttons) {
  // "C:\App\Buttons\" loses its trailing "\", its last component matches, and the parent "C:\App\"
  // gives "C:\App\Mods\".
  String trimmed = buttons;
  char16_t sep = u'\\';
  const bool trailing = !trimmed.empty() && (trimmed.back() == u'/' || trimmed.back() == u'\\');
  if (trailing) {
    sep = trimmed.back();
    trimmed.pop_back();
  }
  size_t cut = trimmed.find_last_of(u"/\\");
  // Without a trailing separator the last one inside the path decides, so "/app/Buttons" gives
  // "/app/Mods/".
  if (!trailing && cut != String::npos) sep = trimmed[cut];
  String last = cut == String::npos ? trimmed : trimmed.substr(cut + 1);
  if (SameTextIgnoreCase(last, u"Buttons")) {
    String parent = cut == String::npos ? String() : trimmed.substr(0, cut + 1);
    return parent + u"Mods" + String(1, sep);
  }
  // The 8 characters are a 7-letter name and its separator. A text of 8 characters or fewer, the
  // empty one included, gives plain "Mods\".
  return (buttons.size() > 8 ? buttons.substr(0, buttons.size() - 8) : String()) + u"Mods\\";
}

// The rows of one list of sections: each slide as it stands when the row
// runs (an earlier row may have renamed or added sections).
template <class Fn>
void EachSlide(TIniFile* document, Fn&& fn) {
  for (TIniList* slide : kivconv::Slides(document)) fn(slide);
}

// Each section's first Root block.
template <class Fn>
void EachRoot(TIniFile* document, Fn&& fn) {
  for (TIniList* section : kivconv::AllSections(document))
    if (TIniObject* root = kivconv::FirstChildOfClass(section, u"Root")) fn(root);
}

}  // namespace

// The number in each test is the generation that the step produces: a document at 21 enters at the
// test against 22 and runs every later one. The fields filled before the first step (old folder,
// frame size, buttons and Mods folders, EffectSource) are inputs of the steps, so they must be set
// first, and new steps belong in numeric order.
void TKivConverter1::ConvertDocument(TIniFile* document) {
  using namespace kivconv;
  if (!document) return;
  TIniList* mainSection = TIniFile::FindSection(document, u"main");
  if (mainSection == document) mainSection = nullptr;
  // Read as the factory read it (blanks around the number allowed).
  int32_t m = 0;
  // A missing or unreadable number counts as 0, which runs the whole ladder.
  if (!TryStrToInt(TrimSpaces(ReadStr(mainSection, u"MinorVersion", u"0")), m)) m = 0;

  String path = ReadStr(mainSection, u"ProjectFilePath");
  OldProjectFolder.clear();
  if (!path.empty()) {
    String normal = NormalizePathSeparators(path);
    size_t slash = normal.rfind(u'\\');
    // "D:/Show/a.txt" gives "D:\Show\". A path without any separator gives just "\", because the
    // folder must end with one.
    OldProjectFolder = slash == String::npos ? String() : normal.substr(0, slash + 1);
    if (OldProjectFolder.empty() || OldProjectFolder.back() != u'\\') OldProjectFolder += u'\\';
  }

  // The frame: full-screen projects were shown on the primary screen, which
  // here is the display seam's first monitor (1920 x 1080 when headless), so
  // their converted size depends on the machine that converts them.
  FrameWidth = FrameHeight = 0;
  if (ReadBool(mainSection, u"opt_scr_full", false)) {
    TRect screen = Get3DScreenInfo()->GetMonitorBounds(0);
    int64_t sw = int64_t(screen.Right) - screen.Left, sh = int64_t(screen.Bottom) - screen.Top;
    // The extents are subtracted in 64 bits; a negative or too large one makes both 0, and
    // FitScreenToRatio then returns 0 x 0 without dividing.
    if (sw < 0 || sh < 0 || sw > INT32_MAX || sh > INT32_MAX) sw = sh = 0;
    FitScreenToRatio(int32_t(sw), int32_t(sh), ReadFloat(mainSection, u"opt_scr_ratio", 1.333333), FrameWidth,
                     FrameHeight);
  } else {
    FrameWidth = ReadInt(mainSection, u"opt_scr_width", 0);
    FrameHeight = ReadInt(mainSection, u"opt_scr_height", 0);
  }

  String answer;
  // Request 0 answers with the buttons folder, request 1 with "1" for an effect's source project.
  // Without Services both answers stay empty, so ModsFolder becomes "Mods\" and EffectSource
  // false.
  if (Services) Services(0, answer);
  ButtonsFolder = answer;
  ModsFolder = ModsFolderOf(ButtonsFolder);
  String effectSource;
  if (Services) Services(1, effectSource);
  EffectSource = effectSource == u"1";
  FullScreenFixedSize = false;

  // Looked up anew at each use, since a pointer taken before the steps may not outlive the 4.48
  // step, which rebuilds the document.
  auto mainList = [&]() -> TIniList* {
    TIniList* s = TIniFile::FindSection(document, u"main");
    return s == document ? nullptr : s;
  };

  if (m < 10) ConvertStep448(*this, document, FileName, FrameWidth, FrameHeight);
  // Written for every generation, and after the 4.48 step so that its rewrite cannot lose the key.
  TIniFile::WriteString(document, u"main", u"PathToButtons", ButtonsFolder);
  if (m < 11) {
    EachSlide(document, [&](TIniList* slide) { ConvertFitModes(*this, slide); });
    // Tested after the loop because the flag, cleared above, concerns the whole project while
    // ConvertFitModes sees one slide at a time.
    if (FullScreenFixedSize && ReadBool(mainList(), u"opt_scr_full", false))
      SetInt(mainList(), u"opt_scr_fullfixedsize", 1);
  }
  if (m < 12) EachSlide(document, [&](TIniList* slide) { ConvertShadowSizes(*this, slide); });
  if (m < 13) {
    // The frame worked out above replaces the stored size, which makes the ratio redundant;
    // FrameWidth and FrameHeight had to be computed before the ratio key goes.
    SetInt(mainList(), u"opt_scr_width", FrameWidth);
    SetInt(mainList(), u"opt_scr_height", FrameHeight);
    DeleteKey(mainList(), u"opt_scr_ratio");
  }
  if (m < 14) EachSlide(document, [&](TIniList* slide) { ConvertButtonFitting(*this, slide); });
  if (m < 15) EachSlide(document, [&](TIniList* slide) { ConvertCropAndBorder(*this, slide); });
  if (m < 16) {
    ConvertOldMusicKeys(document, FileName, OldProjectFolder);
    EachSlide(document, [&](TIniList* slide) { ReadSlideGifAnimations(*this, slide); });
  }
  if (m < 17) {
    ConvertCommentBlur(mainList());
    EachSlide(document, [&](TIniList* slide) { ConvertMipLevels(slide); });
  }
  if (m < 18) {
    if (TIniList* main = mainList()) {
      // The new key has the opposite sense: acceleration on, or missing, gives 0, and off gives 1.
      SetInt(main, u"opt_scr_noexclusive", ReadBool(main, u"opt_scr_acceleration", true) ? 0 : 1);
      DeleteKey(main, u"opt_scr_acceleration");
    }
  }
  if (m < 19) {
    if (TIniObject* music = FirstChildOfClass(mainList(), u"Music")) MoveMusicItemsIntoTrack(music);
  }
  if (m < 20) ConvertSoundComments(document);
  if (m < 21) {
    EachSlide(document, [&](TIniList* slide) {
      // A fresh list for each slide: index names need to differ within one slide, not across the
      // project.
      std::vector<String> used;
      NumberImageIndexes(slide, used);
    });
  }
  if (m < 22) {
    // The slides go before [main]: they take the default smoothing and the custom transition file
    // names from global keys that the [main] step then deletes.
    EachSlide(document, [&](TIniList* slide) {
      ConvertTransitionsStep22Slide(*this, document, slide, mainList());
      ConvertSixFieldCropRects(slide);
      ConvertTextObjects(slide);
    });
    ConvertTransitionsStep22Main(*this, document, mainList());
    if (TIniList* main = mainList()) {
      ConvertDefaultComment(main);
      DeleteKey(main, u"opt_scr_unsharpthreshold");
      // Seconds and milliseconds become one number: 7 and 250 give 7250, and with both keys
      // missing the result is 5000. The product is 64-bit so that large seconds do not overflow.
      int64_t duration = int64_t(ReadInt(main, u"opt_timerint", 5)) * 1000 + ReadInt(main, u"opt_TimerMs", 0);
      SetInt(main, u"DefDuration", duration);
      DeleteKey(main, u"opt_timerint");
      DeleteKey(main, u"opt_TimerMs");
    }
  }
  if (m < 23) ConvertSlideStructure(document);
  // Sections imported here come too late for the steps of 22 and 23, so the import applies those
  // object changes itself. It must stay before 25, which turns the custom entries into blocks.
  if (m < 24) ConvertTransitionsStep24(*this, document);
  if (m < 25) ConvertTransitionsStep25(*this, document);
  if (m < 26) ConvertTimesSection(document);
  if (m < 27) EachSlide(document, [&](TIniList* slide) { EnableImageAnimations(slide); });
  if (m < 28) ConvertSpeedsStep28(*this, document);
  // This and the later Root steps need the Root blocks that the structure step of generation 23
  // creates.
  if (m < 29) {
    EachRoot(document, [&](TIniList* root) {
      ConvertViewports(root);
      EnableChromaKey(root);
      ConvertAspectParams(root);
    });
  }
  if (m < 30) ConvertVideoTracks(document);
  if (m < 31) EachRoot(document, [&](TIniList* root) { MarkStencilImages(root); });
  if (m < 32) ConvertHelpDialogs(document);
  if (m < 33) EachRoot(document, [&](TIniList* root) { ConvertTransparentBoxes(root); });
  // Written last, whatever the starting generation. A document at 33 runs no step and gets only
  // PathToButtons and this number.
  TIniFile::WriteString(document, u"main", u"MinorVersion", u"34");
}

// Moves the slide count and the synchronisation points from [main] to [times], which is created
// when absent, and drops [main] keys no longer used.
void ConvertTimesSection(TIniFile* document) {
  using namespace kivconv;
  TIniList* main = TIniFile::FindSection(document, u"main");
  if (!document || main == document) main = nullptr;
  TIniList* times = TIniFile::FindSection(document, u"times");
  if (!times || times == document) times = TIniFile::GetOrAddSection(document, u"times");
  if (!times) return;
  static const char16_t* const kObsolete[] = {
      u"opt_synch_count", u"opt_synch_pointscount", u"opt_nav_hideonstartup", u"opt_autosynch",
      u"opt_random",      u"stw_show",              u"stw_caption",           u"opt_startupwidth",
      u"opt_startupheight", u"opt_usemusic",        u"opt_hc2_hideonstartup", u"opt_scr_noexclusive"};
  for (const char16_t* key : kObsolete) DeleteKey(main, key);
  // The raw value is carried over without being parsed, so its text cannot change. It is read
  // before the key is deleted.
  auto move = [&](const String& key) {
    TIniItem* item = TIniList::FindValue(main, key);
    TByteString raw = TIniItem::GetRawValue(item);
    TIniItem::SetRawValue(TIniList::GetOrAddValue(times, key), raw);
    DeleteKey(main, key);
  };
  move(u"opt_slidescount");
  // Numbering starts at 1 and the loop ends at the first gap: with 1, 2 and 4 present, 4 stays in
  // [main].
  for (int32_t n = 1; main && TIniList::FindIndexedValue(main, u"opt_synchpos", n); ++n)
    move(u"opt_synchpos" + IntToStr(n));
}

String NormalizePathSeparators(const String& text) {
  String out = text;
  for (char16_t& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

namespace {

// One slot for the whole process, created on first use; an empty probe means that the disk is
// asked.
TRelocateProbe& ProbeSlot() {
  static TRelocateProbe probe;
  return probe;
}

// An installed probe decides alone and receives the name as given, before "\" is turned into "/"
// for the disk.
bool Exists(const String& name) {
  if (name.empty()) return false;
  if (const TRelocateProbe& probe = ProbeSlot()) return probe(name);
  String unix = name;
  for (char16_t& c : unix)
    if (c == u'\\') c = u'/';
  if (!FileExists(unix)) return false;
  // A project may name a device or a pipe; reading one would never end.
  std::error_code error;
  // The overload with an error code returns false on a failure instead of throwing.
  return std::filesystem::is_regular_file(std::filesystem::path(OSPathOf(unix)), error);
}

// Splits at "\" only. A trailing "\" leaves an empty last component: "C:\a\" gives "C:", "a" and
// "".
std::vector<String> Components(const String& path) {
  std::vector<String> parts;
  String cur;
  for (char16_t c : path) {
    if (c == u'\\') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// The path of name relative to folder (both with "\"), or name itself when
// they share no first component (another drive, or no folder).
String RelativeTo(const String& name, const String& folder) {
  if (folder.empty()) return name;
  std::vector<String> a = Components(name), f = Components(folder);
  // Without this, the empty component after the folder's trailing "\" would count as one more
  // level and add a wrong "..\".
  if (!f.empty() && f.back().empty()) f.pop_back();
  size_t common = 0;
  while (common < f.size() && common + 1 < a.size() && SameTextIgnoreCase(a[common], f[common])) ++common;
  if (common == 0) return name;
  String out;
  // One "..\" for each folder level not shared, then the rest of the name: "D:\Show\pics\a.jpg"
  // against "D:\Show\old\" shares two components and gives "..\pics\a.jpg". The file name itself
  // never counts as shared.
  for (size_t i = common; i < f.size(); ++i) out += u"..\\";
  for (size_t i = common; i < a.size(); ++i) out += a[i] + (i + 1 < a.size() ? u"\\" : u"");
  return out;
}

}  // namespace

// Returns the probe that was installed, so that a caller can put it back afterwards.
TRelocateProbe SetRelocateFileProbe(TRelocateProbe probe) {
  TRelocateProbe previous = std::move(ProbeSlot());
  ProbeSlot() = std::move(probe);
  return previous;
}

// Tries the stored path, then the bare file name beside the project, then the same place relative
// to the project as it had to the old folder. For "D:\Old\pics\a.jpg" with old folder "D:\Old\"
// and a project in "E:\New\", the second try is "E:\New\a.jpg" and the third "E:\New\pics\a.jpg".
// When all fail, the stored path comes back with "\" separators.
String RelocateFileName(const String& fileName, const String& projectFileName, const String& oldProjectFolder) {
  String n = NormalizePathSeparators(fileName);
  if (Exists(n)) return n;
  String project = NormalizePathSeparators(projectFileName);
  size_t slash = project.rfind(u'\\');
  String folder = slash == String::npos ? String() : project.substr(0, slash + 1);
  size_t last = n.rfind(u'\\');
  String c1 = folder + (last == String::npos ? n : n.substr(last + 1));
  if (Exists(c1)) return c1;
  String rel = RelativeTo(n, NormalizePathSeparators(oldProjectFolder));
  // An unchanged name means no shared start, so there is no relative path to append to the folder.
  if (rel != n) {
    String c2 = folder + rel;
    if (Exists(c2)) return c2;
  }
  return n;
}

bool ConverterFileExists(const String& name) { return Exists(name); }

String HostFileName(const String& name) {
  String out = name;
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

String RelocateStoredFileName(const String& fileName, const String& projectFileName, const String& oldProjectFolder) {
  String found = RelocateFileName(fileName, projectFileName, oldProjectFolder);
  // RelocateFileName returns a name even when it found nothing, so the check is repeated. A file
  // not found keeps its stored text exactly, separators included.
  return Exists(found) ? HostFileName(found) : fileName;
}

// Gives the largest frame of the ratio that fits the screen. On 1920 x 1080 a ratio of 1.333333 is
// below 1.78, so the height stays and the width becomes 1440; a ratio of 2 keeps the width and
// gives a height of 960.
void FitScreenToRatio(int32_t screenWidth, int32_t screenHeight, double ratio, int32_t& width, int32_t& height) {
  width = screenWidth;
  height = screenHeight;
  // Written as a negated test so that NaN is caught along with zero and negative ratios; the frame
  // is then the full screen.
  if (!(ratio > 0) || screenHeight <= 0) return;
  const float r = kivconv::Single(ratio);
  if (r < static_cast<float>(screenWidth) / static_cast<float>(screenHeight))
    width = kivconv::RoundHalfEven(static_cast<float>(screenHeight) * r);
  else
    height = kivconv::RoundHalfEven(static_cast<float>(screenWidth) / r);
}

// ---- start-up ----

#include <mutex>

#include "documents/ini/tqIniScanner.h"
#include "export/seams/ExportSeams.h"

void RegisterKivProjectConverters() {
  static std::once_flag once;
  // Once only: a second pass would capture this very hook as previous and wrap it in itself.
  std::call_once(once, [] {
    TKivConverterFactory previous = KivConverterFactoryHook;
    KivConverterFactoryHook = [previous](TStream* source, const String& fileName,
                                         const TConverterServices& services) -> TKivConverter* {
      String text;
      // Rewound before the scan and again after it, because whichever converter is chosen reads
      // the same stream.
      source->SetPosition(0);
      ScanIniValue(text, source, u"main", u"MinorVersion", u"0");
      source->SetPosition(0);
      int32_t minor = 0;
      // Text that is not a number is refused outright, without asking the previous factory; that
      // one is asked only for numbers that map to no version.
      if (!TryStrToInt(TrimSpaces(text), minor)) return nullptr;
      int32_t version = KivGenerationVersion(minor);
      if (version <= 0) return previous ? previous(source, fileName, services) : nullptr;
      if (version > 1100) return new TNewerVersionConverter(source, fileName, version);
      auto* c = new TKivConverter1(source, fileName, version);
      // Set before the converter is handed out, since ConvertDocument asks Services for the
      // folders. The caller receives a raw pointer and owns the object.
      c->Services = services;
      return c;
    };
  });
  // The pipeline opens with the program's own version; "refused" is a file
  // of a newer generation. Installed on every call, so that a caller that
  // replaced the hook can put the real opener back.
  OpenProjectFileHook = [](const String& fileName, const String& buttonsFolder, const String& versionText,
                           bool& refused) -> TIniFile* {
    (void)versionText;  // the pipeline's text is the display version, not a generation
    // The call needs this output, but the hook's signature passes only refused on to its caller.
    bool converted = false;
    return OpenKivProjectFile(fileName, buttonsFolder, KivProgramVersionText(), false, refused, converted, true);
  };
}
