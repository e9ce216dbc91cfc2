/*
 * Turns a project document into a flat list of timed sound tracks. Load runs Init, which reads the
 * show's length from the "Times" section and arms one parse, and then Parse, which rebuilds the
 * list through ParseTracks. Music is laid first and cut to the show's length; the sounds of the
 * slides follow, each placed at its slide's start. Files refused on the way are remembered by
 * CheckFile and stay reported even if building the tracks fails.
 */
#include "projects/KivAudioParser2.h"

#include <algorithm>
#include <limits>

#include "core/base/zqTypes.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/KivEffManager.h"
#include "projects/KivObjectUtilsLite.h"
#include "projects/MusicConverterUnit.h"
#include "projects/MusicConverterUtils.h"
#include "content/tqKivFileAccessor2.h"
#include "slides/project/tqKivUtils.h"

namespace {

// Less than this much show left after a music piece starts no new piece.
constexpr int64_t MinRemainderMs = 3;

struct TPlayEntry {
  String FileName;
  int64_t Length = 0;
};

}  // namespace

bool IsMidiFileName(const String& fileName) {
  const String ext = LowerCase(ExtractStoredFileExt(fileName));
  return ext == u".mid" || ext == u".rmi" || ext == u".kar";
}

void TKivAudioParserImpl::Init(TIniFile* project, TKIVEffectManager* effectManager) {
  if (!project) return;
  Project = project;
  EffectManager = effectManager;
  NeedsParse = true;
  Duration = 0;
  MissingFound = false;
  Missing.clear();
  SlidesCount = TIniFile::ReadInteger(project, u"Times", u"opt_slidescount", 0);
  // The sync position numbered with the slide count is where the last slide ends, so it serves as
  // the show's length. With no slides Duration stays 0 and ParseTracks adds nothing.
  if (SlidesCount >= 1) Duration = TIniFile::ReadInteger(project, u"Times", u"opt_synchpos" + IntToStr(SlidesCount), 0);
}

const TKivAudioTrackItem* TKivAudioParserImpl::GetTrack(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return &Tracks[static_cast<size_t>(index)];
}

// The returned reference holds only until the next AddTrack or ClearTracks, since the vector may
// move its items.
TKivAudioTrackItem& TKivAudioParserImpl::AddTrack(const String& fileName, int32_t start, int32_t length, int32_t kind) {
  Tracks.push_back(TKivAudioTrackItem{fileName, start, length, kind});
  return Tracks.back();
}

bool TKivAudioParserImpl::CheckFile(const String& fileName) {
  if (!fileName.empty() && !IsMidiFileName(fileName) && MacroFileExists(fileName)) return true;
  MissingFound = true;
  if (std::find(Missing.begin(), Missing.end(), fileName) == Missing.end()) Missing.push_back(fileName);
  return false;
}

void TKivAudioParserImpl::Parse(TIniFile* project) {
  if (!NeedsParse) return;
  // Cleared before the work starts, so a parse that fails is not tried again until the next Init.
  NeedsParse = false;
  if (project) Project = project;
  ClearTracks();
  try {
    ParseTracks();
  } catch (...) {
    LogSwallowedException(u"Building the audio tracks of the project", u"no tracks");
    // Drops the tracks added before the exception, so a caller gets a full list or an empty one.
    ClearTracks();
  }
}

void TKivAudioParserImpl::ParseTracks() {
  if (Duration < 1 || !Project) return;
  TIniList* main = TIniFile::FindSection(Project, u"Main");
  TIniObject* music = FindMusicObject(main);

  // A missing or unusable music file silences its own items only: their
  // time stays used and every other item and slide sound plays.
  std::vector<String> refused;
  if (music) {
    TObjectFilesScanner scanner(TIniFile::FindSection(Project, u"Tracks"), nullptr, String());
    for (const String& name : scanner.CollectFiles(music))
      if (!name.empty() && !CheckFile(name)) refused.push_back(name);
  }

  std::vector<TPlayEntry> playList;
  bool repeat = false;
  if (music) {
    TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(Project);
    // The filter has to be set before Build. It refers to the local list, which outlives the
    // reader.
    if (!refused.empty())
      reader->FileUsable = [&refused](const String& name) {
        return std::find(refused.begin(), refused.end(), name) == refused.end();
      };
    reader->Build(music, TExtraMusicItemArray(), false);
    if (reader->MusicDuration > 0) {
      playList.push_back(TPlayEntry{reader->MusicText, reader->MusicDuration});
      repeat = reader->MusicRepeat;
    }
  }

  if (!playList.empty()) {
    int64_t position = 0;
    const int64_t end = Duration;
    size_t index = 0;
    for (;;) {
      const TPlayEntry& entry = playList[index];
      if (entry.Length == 0) break;
      // The last piece is cut at the show's end: a repeating piece of 4000 in a show of 10000
      // gives tracks at 0, 4000 and 8000, the third 2000 long. Positions never pass Duration, so
      // the casts to 32 bits lose nothing.
      const int64_t length = std::min(entry.Length, end - position);
      AddTrack(entry.FileName, static_cast<int32_t>(position), static_cast<int32_t>(length), 0);
      position += length;
      if (end - position < MinRemainderMs) break;
      if (++index == playList.size()) {
        index = 0;
        if (!repeat) break;
      }
    }
  }

  TRefPtr<TKIVEffectManagerImpl> ownManager;
  auto* effects = dynamic_cast<TKIVEffectManagerImpl*>(EffectManager);
  // Reached for a nil manager and for one of another class alike. ownManager keeps the replacement
  // alive while the slide loop uses the plain pointer.
  if (!effects) {
    ownManager = MakeRef<TKIVEffectManagerImpl>(new TIniEffectManagerData(Project));
    effects = ownManager.get();
  }
  int64_t slideStart = 0;
  for (int32_t n = 1; n < std::numeric_limits<int32_t>::max(); ++n) {
    TIniList* slide = TIniFile::FindSection(Project, u"Slide" + IntToStr(n));
    // The first gap in the slide numbering ends the walk; SlidesCount plays no part here.
    if (!slide) break;
    const TExtraMusicItemArray clips = GatherSlideClips(Project, effects, slide, 0, n);
    if (!clips.empty()) {
      TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(nullptr);
      reader->Build(nullptr, clips, false);
      if (reader->SoundDuration > 0 && !reader->SoundText.empty())
        AddTrack(reader->SoundText, static_cast<int32_t>(std::clamp<int64_t>(slideStart, 0, INT32_MAX)),
                 reader->SoundDuration, 1);
    }
    // The end of slide n is the start of slide n + 1, so this must follow the use of slideStart
    // above; slide 1 starts at 0.
    slideStart = TIniFile::ReadInteger(Project, u"Times", u"opt_synchpos" + IntToStr(n), 0);
  }
}

bool TKivAudioParserImpl::Load(TIniFile* project, TKIVEffectManager* effects) {
  if (!project) return false;
  Init(project, effects);
  Parse(project);
  return true;
}

TKivAudioTrack TKivAudioParserImpl::Track(int32_t index) const {
  const TKivAudioTrackItem* t = GetTrack(index);
  if (!t) return TKivAudioTrack{};
  return TKivAudioTrack{t->FileName, static_cast<double>(t->Start), static_cast<double>(t->Length)};
}

void InstallAudioParser() {
  CreateAudioParserHook = [] { return static_cast<TKivAudioParser*>(new TKivAudioParserImpl()); };
}
