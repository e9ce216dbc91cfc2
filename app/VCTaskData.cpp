/*
 * Keeps one task in memory as the fields of its "TaskData" and turns them into what a run needs.
 * Load fills Items, ItemSections and ItemTimes in step, one entry per source file, and the other
 * methods index them by the same k. A state change goes through SetItemState, which rewrites the
 * whole file with Save and then reads its new time. For a run, BuildProject must write the project
 * first, because BuildEncoderParams reads the frame size back from that saved file.
 */
#include "app/VCTaskData.h"

#include <sys/stat.h>

#include "app/VCEncoderParams.h"
#include "core/base/zqTypes.h"
#include "core/containers/tqStrings.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "export/form/EncoderParams.h"
#include "export/presets/tqVideoConverterBuilder.h"
#include "export/presets/tqVideoPreset.h"
#include "media/tqVideoSource.h"

// A const at namespace scope would be private to this file; the extern declaration in the header
// gives it external linkage, so the task writer can use the same name.
const char16_t* const TaskDataFileName = u"TaskData";

namespace {

int32_t ToIntDef(const String& text, int32_t def) {
  int32_t v = 0;
  return ParseParamInt(text, v) ? v : def;
}

// Whole milliseconds of the source, 0 when it cannot be read.
int32_t SourceLengthMs(const String& file) {
  // Whatever the reader throws on a bad source ends here as length 0, so asking for a length never
  // throws.
  try {
    TVideoParams params;
    GetVideoFileParams(params, file);
    const double ms = params.DurationMs();
    // The range is tested before the cast because converting a double that does not fit an int32_t
    // is undefined. NaN fails the first comparison and gives 0 too.
    return ms > 0 && ms < 2147483647.0 ? static_cast<int32_t>(ms) : 0;
  } catch (...) {
    return 0;
  }
}

// "FPS" and "TimeElapsed": at most 2 decimals, trailing zeros and point gone.
String TrimmedNumber(double v) { return FloatToStrTrimmed(v, 2); }

// stat follows symbolic links, so a link to a regular file passes, while a folder, FIFO or device
// does not.
bool IsFile(const String& path) {
  struct stat st {};
  return ::stat(UnicodeToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TTaskData::TTaskData(const String& taskFolder, const String& presetFolder)
    : Folder_(IncludeTrailingPathDelimiter(taskFolder)),
      PresetFolder_(presetFolder.empty() ? IncludeTrailingPathDelimiter(ExeFolder()) + u"PresetList/"
                                         : IncludeTrailingPathDelimiter(presetFolder)) {
  // The trailing "/" has to go first, or the name after the last delimiter would be empty:
  // "/tasks/{A}/" gives "{A}".
  Name = ExtractFileName(ExcludeTrailingPathDelimiter(Folder_));
  Load();
}

String TTaskData::DataFile() const { return Folder_ + TaskDataFileName; }

String TTaskData::ParamsText() const { return JoinParamFields(Params); }

void TTaskData::Load() {
  // The lists are emptied first so that loading again replaces the entries instead of appending to
  // them.
  Items.clear();
  ItemSections.clear();
  Outputs.clear();
  ItemTimes.clear();
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  // Only a regular file is read: a FIFO or device named "TaskData" would
  // block the task list.
  if (!IsFile(DataFile()) || !doc->LoadFromFile(DataFile())) doc->Clear();
  const TIniFile* d = doc.get();

  // A missing key means mode 0, unlike a text that is no number, which gives 1.
  const TIniItem* mode = TIniList::FindValue(d, u"PresetMode");
  // Only 0 joins the files; any other number, like a text, is one output
  // per file (kept as 1, so that a save cannot wrap a large number to 0).
  PresetMode = !mode ? 0 : ToIntDef(TIniItem::GetString(mode), 1) == 0 ? 0 : 1;
  PresetName = TIniList::ReadString(d, u"PresetName", u"Default");
  const TIniItem* params = TIniList::FindValue(d, u"Params");
  Params = params ? SplitParamFields(TIniItem::GetString(params)) : std::vector<String>();
  const TIniItem* fps = TIniList::FindValue(d, u"FPS");
  FPS = fps ? TIniItem::GetFloat(fps, 0) : 0;
  TimeElapsed = ToIntDef(TIniList::ReadString(d, u"TimeElapsed", String()), 0);
  GlobalAspect = TIniList::ReadString(d, u"GlobalAspect", String());

  // Items are numbered from 1 and the first gap ends the list: with item1, item2 and item4 only
  // two are loaded. Item n lands at index n - 1.
  for (int32_t n = 1;; ++n) {
    const TIniItem* item = TIniList::FindIndexedValue(d, u"item", n);
    if (!item) break;
    const String file = TIniItem::GetString(item);
    Items.push_back(file);
    const TIniList* section = TIniFile::FindSection(d, u"file" + IntToStr(n));
    ItemTimes.push_back(section ? ToIntDef(TIniList::ReadString(section, u"time", String()), -1) : -1);
    // The values are cloned because doc is released when Load returns. An item without a section
    // still gets an empty one, so ItemSections has an object for each item and Save can use it
    // without a null test.
    TRefPtr<TIniSection> copy = MakeRef<TIniSection>();
    if (section)
      for (int32_t i = 0; i < section->Count(); ++i) TIniList::Add(copy.get(), section->Item(i)->Clone());
    ItemSections.push_back(copy);
    // In mode 0 the writer stores only output1 however many items there are, so Outputs can be
    // shorter than Items.
    if (const TIniItem* out = TIniList::FindIndexedValue(d, u"output", n)) Outputs.push_back(TIniItem::GetString(out));
  }
  // Without an output key, field 2 of the parameter string serves as the output. After Load there
  // is thus at least one entry, possibly empty.
  if (Outputs.empty()) Outputs.push_back(Params.size() > 2 ? Params[2] : String());
  UpdateFileTime();
}

bool TTaskData::Save() {
  // A task whose file has been removed is not created anew by a late state change.
  if (!IsFile(DataFile())) return false;
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniList::WriteString(doc.get(), u"PresetMode", IntToStr(PresetMode));
  TIniList::WriteString(doc.get(), u"PresetName", PresetName);
  TIniList::WriteString(doc.get(), u"Params", ParamsText());
  TIniList::WriteString(doc.get(), u"GlobalAspect", GlobalAspect);
  TIniList::WriteString(doc.get(), u"FPS", TrimmedNumber(FPS));
  TIniList::WriteString(doc.get(), u"TimeElapsed", TrimmedNumber(TimeElapsed));
  for (size_t n = 0; n < Outputs.size(); ++n)
    TIniList::WriteString(doc.get(), u"output" + IntToStr(static_cast<int32_t>(n + 1)), Outputs[n]);
  // Keys come before every section, so the items are written first.
  for (size_t k = 0; k < Items.size(); ++k)
    TIniList::WriteString(doc.get(), u"item" + IntToStr(static_cast<int32_t>(k + 1)), Items[k]);
  for (size_t k = 0; k < Items.size(); ++k) {
    TIniList* section = TIniFile::GetOrAddSection(doc.get(), u"file" + IntToStr(static_cast<int32_t>(k + 1)));
    // Leaving here does no harm to the stored task, as the file on disk is only replaced by the
    // last step.
    if (!section) return false;
    const TIniSection* from = ItemSections[k].get();
    for (int32_t i = 0; i < from->Count(); ++i) TIniList::Add(section, from->Item(i)->Clone());
  }
  return doc->SaveToFile(DataFile());
}

String TTaskData::GetItemFile(int32_t k) const {
  return k >= 0 && k < GetItemCount() ? Items[k] : String();
}

// Joined files form a single unit, whose state is kept in the section of the first item.
int32_t TTaskData::GetUnitCount() const { return PresetMode == 0 ? 1 : GetItemCount(); }

uint8_t TTaskData::GetItemState(int32_t k) const {
  if (k < 0 || k >= GetItemCount()) return tsWaiting;
  // A missing or unreadable state counts as 0, which is tsWaiting.
  const int32_t v = ToIntDef(TIniList::ReadString(ItemSections[k].get(), u"State", String()), 0);
  return static_cast<uint8_t>(v);
}

bool TTaskData::SetItemState(int32_t k, uint8_t state) {
  // An index out of range and an unchanged state both report success without touching the disk.
  if (k < 0 || k >= GetItemCount() || GetItemState(k) == state) return true;
  TIniList::WriteString(ItemSections[k].get(), u"State", IntToStr(state));
  const bool saved = Save();
  // Save changes the file's time, so FileTime is read again. If the save failed, the new state
  // still stands in memory.
  UpdateFileTime();
  return saved;
}

uint8_t TTaskData::GetState() const {
  const int32_t units = GetUnitCount();
  // One failed unit decides at once, and finished needs every unit: states 1, 1, 0 give waiting,
  // 1, 2, 0 give failed. No units at all gives waiting.
  bool allFinished = units > 0;
  for (int32_t k = 0; k < units; ++k) {
    const uint8_t s = GetItemState(k);
    if (s == tsFailed) return tsFailed;
    if (s != tsFinished) allFinished = false;
  }
  return allFinished ? tsFinished : tsWaiting;
}

int32_t TTaskData::GetItemTime(int32_t k) const {
  if (k < 0 || k >= static_cast<int32_t>(ItemTimes.size())) return -1;
  // The reference writes the length back into the mutable list. An unreadable source is stored as
  // 0, which is not negative, so it is not opened a second time.
  int32_t& time = ItemTimes[static_cast<size_t>(k)];
  if (time < 0) time = k < GetItemCount() ? SourceLengthMs(Items[static_cast<size_t>(k)]) : 0;
  return time;
}

bool TTaskData::UpdateFileTime() {
  struct stat st {};
  if (::stat(UnicodeToUtf8(DataFile()).c_str(), &st) != 0) {
    FileTime = 0;
    return false;
  }
  FileTime = st.st_mtime;
  return true;
}

bool TTaskData::BuildProject(const String& projectFile, int32_t k, String& error) const {
  error.clear();
  if (Items.empty()) {
    error = u"The task " + Name + u" names no source file";
    return false;
  }
  if (PresetMode != 0 && (k < 0 || k >= GetItemCount())) {
    error = u"The task " + Name + u" has no unit " + IntToStr(k);
    return false;
  }
  // Mode 1 checks only the file of unit k, so a missing source of another unit does not stop this
  // one.
  for (int32_t i = 0; i < GetItemCount(); ++i) {
    if (PresetMode != 0 && i != k) continue;
    if (!IsFile(Items[i])) {
      error = u"The source file " + Items[i] + u" does not exist";
      return false;
    }
  }
  TRefPtr<TKIVVideoPreset> preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(PresetName, PresetFolder_));
  if (!preset) {
    error = u"The preset " + PresetName + u" cannot be loaded from " + PresetFolder_;
    return false;
  }
  // The string list is handed bare pointers; this vector keeps the clones alive until the project
  // is built.
  std::vector<TRefPtr<TKIVVideoPreset>> clones;
  TRefPtr<TStringList> files = MakeRef<TStringList>();
  for (int32_t i = 0; i < GetItemCount(); ++i) {
    TRefPtr<TKIVVideoPreset> clone = TRefPtr<TKIVVideoPreset>::Adopt(preset->Clone());
    // Each file gets its own clone, so the option values of one section do not reach the preset of
    // another file.
    clone->LoadPropValues(ItemSections[i].get(), true);
    files->AddObject(Items[i], clone.get());
    clones.push_back(clone);
  }
  TRefPtr<TVideoConvertBuilder> builder = MakeRef<TVideoConvertBuilder>(files.get());
  // All items are in the list even for a single unit, so k is also the index there. With three
  // files, unit 1 passes 1 and 1, while mode 0 passes -1 and INT32_MAX for the whole list.
  TRefPtr<TIniFile> project = TRefPtr<TIniFile>::Adopt(
      PresetMode == 0 ? builder->Build(preset.get(), -1, INT32_MAX) : builder->Build(preset.get(), k, 1));
  if (!project) {
    error = u"No project could be built for the task " + Name;
    return false;
  }
  const String folder = ExtractFilePath(projectFile, true);
  // The result is not tested here, since a folder that could not be made shows up as a failed save
  // below.
  if (!folder.empty() && !DirectoryExists(folder)) ForceDirectories(folder);
  if (!project->SaveToFile(projectFile)) {
    error = u"The project " + projectFile + u" cannot be written";
    return false;
  }
  return true;
}

void TTaskData::BuildEncoderParams(String& params, const String& projectFile, int32_t k) const {
  params = ParamsText();
  TRefPtr<TIniFile> project = MakeRef<TIniFile>();
  // If the project cannot be read, the emptied document makes both reads below fall back to 1920 x
  // 1080.
  if (!project->LoadFromFile(projectFile)) project->Clear();
  const int32_t width = TIniFile::ReadInteger(project.get(), u"Main", u"opt_scr_width", 1920);
  const int32_t height = TIniFile::ReadInteger(project.get(), u"Main", u"opt_scr_height", 1080);
  const String output = k >= 0 && k < static_cast<int32_t>(Outputs.size()) ? Outputs[k] : String();
  PatchEncoderParams(params, projectFile, output, width, height);
}
