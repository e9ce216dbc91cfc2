/*
 * Builds, reads and adjusts the sections of a project document: fills a new one from fixed key
 * tables, appends numbered slide sections, converts slide durations to and from the positions in
 * [Times], and points values at files lying beside the project. CountSlideSections is the common
 * ground: the number of a new slide and the count of durations read both rest on it. Apart from
 * the constant tables nothing is kept between calls; the results live in the document passed in.
 */
#include "projects/tqKivProjectFile.h"

#include <algorithm>

#include "core/containers/tqStrings.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/stores/tqVirtFileResSys.h"

namespace {

String Dec(int64_t v) {
  const std::string s = std::to_string(v);
  return String(s.begin(), s.end());
}

const char16_t* const NewGUIDDefault = u"";

}  // namespace

// InitNewProject puts the caller's texts in for CreationTool, KivVersion and PathToButtons; the
// other values are written as they stand here. The minorversion text repeats KivMinorVersion, so
// the two have to change together.
const std::vector<TKeyValue>& ProjectHeaderKeys() {
  static const std::vector<TKeyValue> keys = {
      {u"filetype", u"Slideshow project of the Vistrelle authoring program"},
      {u"CreationTool", u""},
      {u"KivVersion", u""},
      {u"globalversion", u"1"},
      {u"minorversion", u"34"},
      {u"type", u"save"},
      {u"PathToButtons", u""},
  };
  return keys;
}

// The button counts belong to the numbered keys after them: 3 for opt_newnavbutton1 to 3, 4 for
// opt_cpbutton_def1 to 4. A button added here needs its count raised as well.
const std::vector<TKeyValue>& NewProjectMainOptions() {
  static const std::vector<TKeyValue> keys = {
      {u"DefDuration", u"5000"}, {u"opt_repeat", u"Close"}, {u"opt_manualshow", u"0"},
      {u"opt_synchpermitcontrol", u"1"}, {u"opt_exitonmove", u"0"}, {u"opt_lockwheel", u"1"},
      {u"opt_leftmouse", u"None"}, {u"opt_rightmouse", u"Next slide"}, {u"opt_hidecursor", u"2"},
      {u"opt_hc2_hideinterval", u"3"}, {u"opt_fcp", u"1"}, {u"opt_nav_schema", u"Video style"},
      {u"opt_hidenavbar", u"1"}, {u"opt_nav_hideinterval", u"3"}, {u"opt_nav_fadein", u"200"},
      {u"opt_nav_hidefadeout", u"300"}, {u"opt_nav_viewscale", u"9"}, {u"opt_nav_usevideoscale", u"0"},
      {u"opt_nav_offset", u"1.5"}, {u"opt_cp", u"Bottom"}, {u"opt_nav_hue", u"0"}, {u"opt_nav_wndbottom", u"1"},
      {u"opt_nav_showbg", u"1"}, {u"opt_nav_videoexit", u"1"}, {u"AspectRatio", u""}, {u"opt_scr_full", u"1"},
      {u"opt_scr_width", u"1920"}, {u"opt_scr_height", u"1080"}, {u"opt_scr_hidercolor", u"0"},
      {u"opt_withoutborder", u"0"}, {u"opt_scr_caption", u""}, {u"opt_scr_unsharpamount", u"0"},
      {u"opt_bstyle", u"1"}, {u"opt_bfn", u""}, {u"opt_bcolor", u"0"}, {u"opt_bcolor1", u"16711680"},
      {u"opt_bcolor2", u"0"}, {u"opt_bcolorStyle", u"1"}, {u"opt_bsize", u"100"}, {u"opt_scrpercent", u"100"},
      {u"opt_slidemode", u"0"}, {u"Comment_DefText", u""}, {u"Comment_FontName", u"Arial"},
      {u"Comment_FontStyle", u""}, {u"Comment_FontColor", u"16777215"}, {u"Comment_LineHeight", u"4"},
      {u"Comment_Align", u"Center"}, {u"Comment_LinesSpacing", u"0"}, {u"Comment_Offset", u"3"},
      {u"Comment_Position", u"Top"}, {u"opt_useicon", u"0"}, {u"opt_iconfn1", u""}, {u"opt_syncmode", u"1"},
      {u"opt_pausewheninactive", u"1"}, {u"opt_logo", u"0"}, {u"opt_logo_fn", u""}, {u"opt_logo_pos", u"7"},
      {u"opt_logo_opacity", u"100"}, {u"opt_logo_offset", u"20"}, {u"opt_logo_size", u"30"},
      {u"opt_usepass", u"0"}, {u"opt_Pass", u""}, {u"opt_runapponexit", u"0"}, {u"opt_runapponexitfn", u""},
      {u"opt_runapponexitiflastslide", u"1"}, {u"opt_lockf1", u"0"}, {u"IsTemplate", u"0"},
      {u"opt_exportaudiotracks", u"0"}, {u"opt_exportaudiotracksbitrate", u"256"}, {u"style_name", u"My style"},
      {u"style_category", u"User styles"}, {u"style_author", u""}, {u"style_useaspect", u"0"},
      {u"style_guid", NewGUIDDefault}, {u"opt_prog_voicefolder", u""}, {u"opt_locktrackofslides", u"0"},
      {u"opt_exefn", u""}, {u"opt_exezipfn", u""}, {u"opt_scrfn", u""}, {u"opt_macfolder", u""},
      {u"projectname", u""}, {u"opt_newnavbuttons_count", u"3"}, {u"opt_newnavbutton1", u"home"},
      {u"opt_newnavbutton2", u"pause"}, {u"opt_newnavbutton3", u"print"}, {u"opt_cpbuttons_def_count", u"4"},
      {u"opt_cpbutton_def1", u"help"}, {u"opt_cpbutton_def2", u"exit"}, {u"opt_cpbutton_def3", u"backward"},
      {u"opt_cpbutton_def4", u"forward"}, {u"Comment_ShadowEnable", u"1"}, {u"Comment_ShadowColor", u"0"},
      {u"Comment_ShadowAngle", u"45"}, {u"Comment_ShadowDistance", u"1.5"}, {u"Comment_ShadowSize", u"16"},
      {u"Comment_ShadowOpacity", u"59"}, {u"Comment_ShadowSpreadIndex", u"0"}, {u"opt_global_ShadowEnable", u"0"},
      {u"opt_global_ShadowColor", u"0"}, {u"opt_global_ShadowAngle", u"45"}, {u"opt_global_ShadowDistance", u"1.5"},
      {u"opt_global_ShadowSize", u"16"}, {u"opt_global_ShadowOpacity", u"59"},
      {u"opt_global_ShadowSpreadIndex", u"0"},
  };
  return keys;
}

std::vector<std::pair<String, String>> NewSlideKeys(bool scaleKeyFrames) {
  return {{u"SlideID", u""},       {u"TemplateGuid", u""}, {u"KFSD", u"0"},
          {u"Pers_RunApp", u"0"},  {u"RunAppFN", u""},     {u"Pers_EndAction", u""},
          {u"DialogPause", u"1"},  {u"ScaleMode", scaleKeyFrames ? u"1" : u"0"},
          {u"LinkedAudio", u""},   {u"StyleOptions", u""}, {u"ScaleTimes", u""},
          {u"bstyle", u"0"},       {u"bcolor1", u"16711680"}, {u"bcolor2", u"0"},
          {u"bcolorStyle", u"1"},  {u"bsize", u"100"},     {u"meta_FullTime", u"0"},
          {u"CoverMode", u"0"},    {u"CustomEffBg", u"3"}, {u"TransparentBg", u"0"}};
}

void InitNewProject(TIniFile* project, const String& creationTool, const String& kivVersion,
                    const String& buttonsFolder) {
  if (!project) return;
  TIniList* main = TIniFile::GetOrAddSection(project, u"Main");
  for (const auto& [key, value] : ProjectHeaderKeys()) {
    String v = value;
    const String k = key;
    if (k == u"CreationTool") v = creationTool;
    else if (k == u"KivVersion") v = kivVersion;
    else if (k == u"PathToButtons") v = buttonsFolder;
    TIniList::WriteString(main, k, v);
  }
  for (const auto& [key, value] : NewProjectMainOptions()) TIniList::WriteString(main, key, value);
  new TIniObject(main, u"Music", u"Music");
  auto* effect = new TIniObject(main, u"TheEffect", u"AnEffect");
  TIniList::WriteString(effect, u"time", u"2000");
  // Only makes the section, with no keys in it.
  TIniFile::GetOrAddSection(project, u"Tracks");
}

String SlideSectionName(int32_t k) { return u"Slide" + Dec(k); }

// Stops at the first missing number: Slide1, Slide2 and Slide4 count as 2. The INT32_MAX test
// keeps n + 1 from overflowing.
int32_t CountSlideSections(const TIniFile* project) {
  int32_t n = 0;
  while (n < INT32_MAX && TIniFile::FindSection(project, SlideSectionName(n + 1))) ++n;
  return n;
}

// The number is one above the unbroken run, so with Slide1, Slide2 and Slide4 present the new
// section is Slide3 and the count then becomes 4. [Times] keeps its old slide count, so
// ReadSlideDurations leaves the new slide out until the times are rewritten.
TIniList* AddNewSlideSection(TIniFile* project, bool scaleKeyFrames) {
  if (!project) return nullptr;
  const int32_t k = CountSlideSections(project) + 1;
  // Slides stand before [Times] when it exists.
  TIniList* section = TIniFile::GetOrAddSection(project, SlideSectionName(k));
  if (TIniList* times = TIniFile::FindSection(project, u"Times")) {
    // Inserting at the index of [Times] puts the slide directly before it. A section already
    // standing before [Times] stays where it is.
    if (times->Index() < section->Index()) TIniList::Insert(project, times->Index(), section);
  }
  for (const auto& [key, value] : NewSlideKeys(scaleKeyFrames)) TIniList::WriteString(section, key, value);
  new TIniObject(section, u"Root", u"Container");
  new TIniObject(section, u"TheEffect", u"AnEffect");
  return section;
}

// Positions 3000 and 7000 give the durations 3000 and 4000. Durations can be negative: with
// position 2 missing between 3000 and 9000 the result is 3000, -3000, 9000.
std::vector<int32_t> ReadSlideDurations(const TIniFile* project) {
  std::vector<int32_t> durations;
  const int32_t count = TIniFile::ReadInteger(project, u"Times", u"opt_slidescount", 0);
  if (count <= 0) return durations;
  const int32_t present = CountSlideSections(project);
  const int32_t n = std::min(count, present);
  durations.reserve(static_cast<size_t>(n));
  int64_t previous = 0;
  for (int32_t k = 1; k <= n; ++k) {
    // Taken in 64 bits because the difference of two 32-bit positions can exceed 32 bits; the
    // clamp below brings it back into range.
    const int64_t pos = GetSyncPosition(project, k);
    const int64_t d = pos - previous;
    durations.push_back(static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX)));
    previous = pos;
  }
  return durations;
}

// Of the durations only the last one is written; the others follow from the next start. Slides {0,
// 4000} and {3000, 5000}, which overlap by 1000, give opt_synchpos1 = 3000 and opt_synchpos2 =
// 8000, which read back as 3000 and 5000.
void WriteSlideTimes(TIniFile* project, const std::vector<TSlideTime>& slides) {
  TIniList* times = TIniFile::GetOrAddSection(project, u"Times");
  if (!times) return;
  // Without this, positions of a longer earlier show would stay behind the new ones. Any other key
  // of [Times] goes too.
  times->Clear();
  const auto count = static_cast<int32_t>(slides.size());
  for (int32_t k = 1; k < count; ++k)
    TIniList::WriteString(times, u"opt_synchpos" + Dec(k), Dec(slides[static_cast<size_t>(k)].Start));
  if (count > 0) {
    const TSlideTime& last = slides.back();
    TIniList::WriteString(times, u"opt_synchpos" + Dec(count), Dec(last.Start + last.Duration));
  }
  TIniList::WriteString(times, u"opt_slidescount", Dec(count));
}

// Each start is the sum of the durations before it: 3000 and 4000 become {0, 3000} and {3000,
// 4000}, stored as positions 3000 and 7000.
void WriteSlideDurations(TIniFile* project, const std::vector<int32_t>& durations) {
  std::vector<TSlideTime> slides;
  int64_t start = 0;
  for (int32_t d : durations) {
    slides.push_back({start, d});
    start += d;
  }
  WriteSlideTimes(project, slides);
}

int32_t GetSyncPosition(const TIniFile* project, int32_t k) {
  if (k <= 0) return 0;
  return TIniFile::ReadInteger(project, u"Times", u"opt_synchpos" + Dec(k), 0);
}

// The size test comes first so that indexes 1 and 2 exist. The drive letter is not checked, and a
// path written with a forward slash after the colon fails.
bool IsDrivePath(const String& value) { return value.size() > 3 && value[1] == u':' && value[2] == u'\\'; }

namespace {

// A value worth relocating: a drive path, or a rooted path naming a file.
bool IsRelocatable(const String& value) {
  if (IsDrivePath(value)) return true;
  // "/music/a.mp3" passes; "/music/" and a lone "/" name no file and fail.
  return value.size() > 1 && value[0] == u'/' && value.back() != u'/' && value.back() != u'\\';
}

String WithSlashes(String s) {
  std::replace(s.begin(), s.end(), u'\\', u'/');
  return s;
}

// Goes through the list and its nested blocks depth first, rewriting values in place and adding up
// the changes. The folder must end with a separator because file names are appended to it
// directly: "C:\shows\a.jpg" with "/home/p/" becomes "/home/p/a.jpg" if that file exists.
int32_t RebaseList(TIniList* list, const String& folder) {
  int32_t changed = 0;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TIniItem* item = list->Item(i);
    if (!item) continue;
    // Objects are lists too, so this test has to come before the plain list test; otherwise
    // KeyPoint blocks would be entered like any other list.
    if (auto* object = dynamic_cast<TIniObject*>(item)) {
      // Key frames never hold file names.
      if (SameTextIgnoreCase(object->IniClassName(), u"KeyPoint")) continue;
      changed += RebaseList(object, folder);
      continue;
    }
    if (auto* sub = dynamic_cast<TIniList*>(item)) {
      changed += RebaseList(sub, folder);
      continue;
    }
    const String value = TIniItem::GetString(item);
    if (!IsRelocatable(value)) continue;
    // A drive path never exists here; a rooted one may.
    if (!IsDrivePath(value) && FileExists(value)) continue;
    const String name = ExtractLastName(value);
    // With such a name the candidate would be the folder itself or its parent, not a file in it.
    if (name.empty() || name == u"." || name == u"..") continue;
    const String candidate = folder + name;
    if (!FileExists(candidate)) continue;
    // A drive path is also left alone when its slash form, such as "C:/shows/a.jpg", names an
    // existing file.
    if (IsDrivePath(value) && FileExists(WithSlashes(value))) continue;
    TIniItem::SetString(item, candidate);
    ++changed;
  }
  return changed;
}

}  // namespace

int32_t RebaseProjectPaths(TIniFile* project, const String& projectFile) {
  if (!project || projectFile.empty() || !FileExists(projectFile)) return 0;
  // A missing minorversion reads as 0, so such a document is left unchanged.
  if (TIniFile::ReadInteger(project, u"Main", u"minorversion", 0) <= 9) return 0;
  String folder = ExtractFilePath(projectFile, true);
  // A project given by bare file name has no folder part; its neighbours are then looked up in the
  // current directory.
  folder = folder.empty() ? String(u"./") : IncludeTrailingPathDelimiter(folder);
  int32_t changed = 0;
  for (int32_t i = 0; i < project->Count(); ++i)
    if (auto* section = dynamic_cast<TIniList*>(project->Item(i))) changed += RebaseList(section, folder);
  return changed;
}
