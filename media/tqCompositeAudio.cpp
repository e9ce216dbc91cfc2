#include "media/tqCompositeAudio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/text/tqByteString.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "media/tqAudioSource.h"

const String CompositeTextGUID = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";

namespace {

constexpr int32_t kMaxFadeCount = 1000000;
const String kMain = u"Main";
const String kMainVolume = u"MainVolume";

int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

String VolumeSection(const String& owner, int32_t envelope, int32_t point) {
  return u"Vol_" + owner + u"_" + IntToStr(envelope) + u"_" + IntToStr(point);
}

void WriteVolumeList(TIniFile* doc, const String& section, const TVolumeParamsList* list) {
  TIniFile::WriteInteger(doc, section, u"FadeCount", list->GetCount());
  for (int32_t f = 0; f < list->GetCount(); ++f) {
    const TVolumeParams* envelope = list->GetItem(f);
    for (int32_t p = 0; p < envelope->GetCount(); ++p) {
      const TVolumeItem* point = envelope->GetPoint(p);
      const String s = VolumeSection(section, f, p);
      TIniFile::WriteInteger(doc, s, u"0", point->Time);
      TIniFile::WriteInteger(doc, s, u"1", point->Volume);
    }
  }
}

// The highest envelope index among the point sections of an owner, -1 when
// it has none.
int32_t HighestEnvelopeIndex(const TIniFile* doc, const String& owner) {
  const String prefix = u"Vol_" + owner + u"_";
  int32_t highest = -1;
  const TSectionList* sections = doc->Sections();
  for (int32_t i = 0; i < TObjectList::GetCount(sections); ++i) {
    const String name = TIniItem::GetName(TSectionList::GetSection(sections, i));
    if (name.size() <= prefix.size() || !SameTextIgnoreCase(name.substr(0, prefix.size()), prefix)) continue;
    int64_t f = 0;
    size_t at = prefix.size();
    for (; at < name.size() && name[at] >= u'0' && name[at] <= u'9' && f <= kMaxFadeCount; ++at)
      f = f * 10 + (name[at] - u'0');
    if (at > prefix.size() && at < name.size() && name[at] == u'_')
      highest = std::max(highest, static_cast<int32_t>(std::min<int64_t>(f, kMaxFadeCount)));
  }
  return highest;
}

// False for a count outside 0..1,000,000. An envelope without points has no
// effect and is not kept, and the envelopes beyond the last one that has
// point sections are not looked for: a huge count in a damaged text costs
// neither memory nor a million look-ups.
bool ReadVolumeList(const TIniFile* doc, const String& section, TVolumeParamsList* list) {
  int32_t count = TIniFile::ReadInteger(doc, section, u"FadeCount", 0);
  if (count < 0 || count > kMaxFadeCount) return false;
  if (count > 16) count = std::min(count, HighestEnvelopeIndex(doc, section) + 1);
  for (int32_t f = 0; f < count; ++f) {
    TVolumeParams* envelope = nullptr;
    for (int32_t p = 0;; ++p) {
      const String s = VolumeSection(section, f, p);
      const int32_t volume = TIniFile::ReadInteger(doc, s, u"1", -1);
      if (volume < 0) break;
      if (!envelope) envelope = list->Add();
      envelope->AddPoint(TIniFile::ReadInteger(doc, s, u"0", -1), volume);
    }
  }
  return true;
}

void WriteItem(TIniFile* doc, int32_t index, const TCompositeItem* item, int64_t shift) {
  const String s = IntToStr(index);
  TIniFile::WriteString(doc, s, u"FileName", item->FileName);
  TIniFile::WriteInteger(doc, s, u"TimeLine", ClampToInt32(item->TimeLine + shift));
  TIniFile::WriteInteger(doc, s, u"BeginTime", item->BeginTime);
  TIniFile::WriteInteger(doc, s, u"Duration", item->Duration);
  if (item->Reverse) TIniFile::WriteBool(doc, s, u"Reverse", true);
  WriteVolumeList(doc, s, item->Volumes.get());
}

bool ReadItem(const TIniFile* doc, int32_t index, TCompositeItem* item) {
  const String s = IntToStr(index);
  item->FileName = TIniFile::ReadString(doc, s, u"FileName", String());
  if (item->FileName.empty()) return false;
  item->TimeLine = TIniFile::ReadInteger(doc, s, u"TimeLine", 0);
  item->BeginTime = TIniFile::ReadInteger(doc, s, u"BeginTime", 0);
  item->Duration = TIniFile::ReadInteger(doc, s, u"Duration", 0);
  item->Reverse = TIniFile::ReadBool(doc, s, u"Reverse", false);
  return ReadVolumeList(doc, s, item->Volumes.get());
}

bool StartsWithGUID(const String& text, size_t at) {
  return text.size() - at >= CompositeTextGUID.size() &&
         text.compare(at, CompositeTextGUID.size(), CompositeTextGUID) == 0;
}

// Where the next description of the text begins (npos: none). An occurrence
// right after "=" starts a value: a description nested in an item's
// FileName, which belongs to the part around it. A description's own text
// never ends with an empty value, so no real start is mistaken for one.
size_t NextDescriptionStart(const String& text, size_t from) {
  for (size_t at = text.find(CompositeTextGUID, from); at != String::npos;
       at = text.find(CompositeTextGUID, at + CompositeTextGUID.size()))
    if (at == 0 || text[at - 1] != u'=') return at;
  return String::npos;
}

// The descriptions of the text joined end to end into one document: items
// numbered on, shifted by the durations before them; the last main volume
// found wins, with its own times.
void JoinDescriptions(const String& text, TIniFile* result) {
  int32_t count = 0;
  int64_t offset = 0;
  TRefPtr<TVolumeParamsList> mainVolume;
  size_t at = 0;
  while (at < text.size() && StartsWithGUID(text, at)) {
    at += CompositeTextGUID.size();
    const size_t next = NextDescriptionStart(text, at);
    const size_t end = next == String::npos ? text.size() : next;
    const String part = text.substr(at, end - at);
    at = end;
    TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
    if (!doc->LoadFromValueText(TByteString::FromStr(part))) continue;
    for (int32_t n = 0;; ++n) {
      TRefPtr<TCompositeItem> item = MakeRef<TCompositeItem>();
      if (!ReadItem(doc.get(), n, item.get())) break;
      WriteItem(result, count++, item.get(), offset);
    }
    offset += TIniFile::ReadInteger(doc.get(), kMain, u"Duration", 0);
    TIniFile::WriteInteger(result, kMain, u"Duration", ClampToInt32(offset));
    if (TIniFile::FindSection(doc.get(), kMainVolume)) {
      TRefPtr<TVolumeParamsList> list = MakeRef<TVolumeParamsList>();
      if (ReadVolumeList(doc.get(), kMainVolume, list.get())) mainVolume = list;
    }
  }
  if (mainVolume) WriteVolumeList(result, kMainVolume, mainVolume.get());
}

// Volume point texts count time in samples at 44.1 kHz (the rate the mixer
// descriptions were written at) and levels in 16.16 fixed point (65536 is
// unity); the envelopes take milliseconds and thousandths.
constexpr double VolumeTextSampleRate = 44100.0;
constexpr double VolumeTextUnity = 65536.0;

// A decimal number (a fraction allowed); 0 when the piece is no number.
double ParseNumber(const String& piece) {
  const std::string s = UnicodeToUtf8(piece);
  const char* begin = s.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(v)) return 0;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == 0 ? v : 0;
}

int32_t RoundToInt32(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

}  // namespace

// ---- envelopes ----

TVolumeParams::TVolumeParams() : Points(MakeRef<TList>()) {}

// The lists below hold their items without owning them (TList has no owning
// mode): each owner frees the items before the list goes.

void TVolumeParams::Cleanup() {
  Points->FreeItems();
  Points.reset();
  TRefObject::Cleanup();
}

TVolumeItem* TVolumeParams::AddPoint(int32_t time, int32_t volume) {
  auto* point = new TVolumeItem(time, volume);
  Points->Add(point);
  return point;
}

void TVolumeParams::GetPoints(std::vector<TFloatPoint>& points, int32_t divisor) const {
  if (divisor < 2) divisor = 1;
  points.clear();
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TVolumeItem* p = GetPoint(i);
    points.push_back(TFloatPoint{static_cast<float>(p->Time), static_cast<float>(p->Volume) / divisor});
  }
}

TVolumeParamsList::TVolumeParamsList() : Envelopes(MakeRef<TList>()) {}

void TVolumeParamsList::Cleanup() {
  Envelopes->FreeItems();
  Envelopes.reset();
  TRefObject::Cleanup();
}

TVolumeParams* TVolumeParamsList::Add() {
  auto* envelope = new TVolumeParams();
  Envelopes->Add(envelope);
  return envelope;
}

// ---- items ----

TCompositeItem::TCompositeItem() : Volumes(MakeRef<TVolumeParamsList>()) {}

void TCompositeItem::Cleanup() {
  Volumes.reset();
  TRefObject::Cleanup();
}

void TCompositeItem::ParseVolumePoints(const String& text, int32_t startMs) {
  TVolumeParams* envelope = nullptr;
  int64_t last = -1;
  bool havePrevious = false;
  int32_t prevTime = 0, prevVolume = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(u',', start);
    if (comma == String::npos) comma = text.size();
    const String piece = text.substr(start, comma - start);
    start = comma + 1;
    const size_t colon = piece.find(u':');
    if (colon == String::npos) continue;
    const double samples = ParseNumber(piece.substr(0, colon));
    const double level = ParseNumber(piece.substr(colon + 1));
    int64_t t = RoundToInt32(samples / VolumeTextSampleRate * 1000.0);
    // Times strictly increase: equal sample positions become 1 ms apart.
    if (t > last) {
      last = t;
    } else {
      last = last + 1;
      t = last;
    }
    const int32_t time = ClampToInt32(t - startMs);
    int32_t volume = RoundToInt32(level * 1000.0 / VolumeTextUnity);
    if (!envelope) envelope = NewVolumeParams();
    if (time < Duration) {
      envelope->AddPoint(time, volume);
      havePrevious = true;
      prevTime = time;
      prevVolume = volume;
      continue;
    }
    // The first point at or past the end becomes a point at the end.
    if (havePrevious && time > prevTime) {
      const float share = static_cast<float>(Duration - prevTime) / static_cast<float>(time - prevTime);
      volume = RoundToInt32(static_cast<float>(prevVolume) + static_cast<float>(volume - prevVolume) * share);
    } else if (havePrevious) {
      volume = prevVolume;
    }
    envelope->AddPoint(Duration, volume);
    return;
  }
}

// ---- the description ----

TCompositeParams::TCompositeParams() : Items(MakeRef<TList>()) {}

void TCompositeParams::Cleanup() {
  Clear(true);
  Items.reset();
  TRefObject::Cleanup();
}

TCompositeItem* TCompositeParams::CreateItem() { return new TCompositeItem(); }

TCompositeItem* TCompositeParams::AddItem(const String& fileName, int32_t timeLine) {
  TCompositeItem* item = CreateItem();
  item->FileName = fileName;
  item->TimeLine = timeLine;
  Items->Add(item);
  return item;
}

void TCompositeParams::RemoveItem(TCompositeItem* item) {
  if (!item || Items->Remove(item) < 0) return;
  // The list's item (see above): out of the list, it goes.
  TRefObject::Free(item);
}

void TCompositeParams::Clear(bool freeItems) {
  // The list's items go by hand (see above).
  if (freeItems)
    Items->FreeItems();
  else
    Items->Clear();
  MainVolume.reset();
}

TVolumeParams* TCompositeParams::NewMainVolumeParams() {
  if (!MainVolume) MainVolume = MakeRef<TVolumeParamsList>();
  return MainVolume->Add();
}

String TCompositeParams::SaveToText() {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniFile::WriteInteger(doc.get(), kMain, u"Duration", Duration);
  for (int32_t n = 0; n < GetCount(); ++n) WriteItem(doc.get(), n, GetItem(n), 0);
  if (MainVolume && MainVolume->GetCount() > 0) WriteVolumeList(doc.get(), kMainVolume, MainVolume.get());
  TByteString line;
  if (!TIniList::SaveToValueText(doc.get(), line)) return String();
  return CompositeTextGUID + line.ToStr();
}

bool TCompositeParams::LoadFromText(const String& text) {
  Clear(true);
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  JoinDescriptions(text, doc.get());
  Duration = TIniFile::ReadInteger(doc.get(), kMain, u"Duration", 0);
  for (int32_t n = 0;; ++n) {
    TRefPtr<TCompositeItem> item = TRefPtr<TCompositeItem>::Adopt(CreateItem());
    if (!ReadItem(doc.get(), n, item.get())) break;
    Items->Add(item.release());
  }
  if (TIniFile::FindSection(doc.get(), kMainVolume)) {
    MainVolume = MakeRef<TVolumeParamsList>();
    ReadVolumeList(doc.get(), kMainVolume, MainVolume.get());
  }
  return Duration > 0 && GetCount() > 0;
}

bool IsCompositeText(const String& text) { return StartsWithGUID(text, 0); }

int32_t GetAudioFileDurationMs(const String& fileName) {
  double ms = 0;
  if (!GetAudioFileDuration(fileName, ms)) return 0;
  return RoundToInt32(ms);
}
