// libFuzzer target: a project's music and slide sounds. The text is a
// project document; its music block goes through the track lists (load,
// save into the block, load again, unlink), the composite builder (music
// and the clips of the first slides) and the audio track list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/zqTypes.h"
#include "documents/ini/tqIni.h"
#include "projects/KivAudioParser2.h"
#include "projects/KivEffManager.h"
#include "projects/MusicConverterUnit.h"
#include "projects/MusicConverterUtils.h"
#include "projects/tqKivMusicUtils.h"
#include "slides/project/tqKivUtils.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  doc->LoadFromStream(fuzz::StreamOf(data, size).get());

  TRefPtr<TKivAudioParserImpl> parser = MakeRef<TKivAudioParserImpl>();
  parser->Load(doc.get(), nullptr);
  for (int32_t i = 0; i < parser->GetCount(); ++i) parser->Track(i);

  TIniObject* music = FindMusicObject(TIniFile::FindSection(doc.get(), u"Main"));
  TRefPtr<TMusicOptionsReader> reader = MakeRef<TMusicOptionsReader>(doc.get());
  reader->Build(music, TExtraMusicItemArray(), false);

  TRefPtr<TKIVEffectManagerImpl> effects = MakeRef<TKIVEffectManagerImpl>(new TIniEffectManagerData(doc.get()));
  for (int32_t n = 1; n <= 3; ++n) {
    TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide" + IntToStr(n));
    if (!slide) break;
    const TExtraMusicItemArray clips = GatherSlideClips(doc.get(), effects.get(), slide, 0, n);
    reader->Build(FindMusicObject(slide), clips, true);
  }

  TRefPtr<TTrackListAuto> list = MakeRef<TTrackListAuto>();
  list->SetSyncTimes(std::vector<int32_t>(
      reader->SlideStarts.begin(),
      reader->SlideStarts.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(reader->SlideStarts.size(), 64))));
  for (int32_t i = 0; i < list->SlideCount; ++i)
    list->SetSlideLink(i, TIniFile::ReadString(doc.get(), u"Slide" + IntToStr(i + 1), u"LinkedAudio", String()));
  list->LoadFromObject(music, false);
  if (list->Count() > 0 && list->GetTrack(0)->Count() > 0 && list->SlideCount > 0) {
    list->LinkFile(list->GetTrack(0), 0, 0, false, true);
    list->RenewGUID(list->GetTrack(0), 0);
  }
  list->SaveToObject(music);
  list->LoadFromObject(music, true);
  list->Unlink(size % 2 == 0);
  return 0;
}
