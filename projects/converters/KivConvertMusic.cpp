/*
 * Gathers the sound of older projects into tracks by editing the settings tree in place. Sound
 * comments are handled slide by slide: the first one found creates the comments track in [main],
 * each one becomes an item there, and the slide keeps that item's GUID in LinkedAudio. A slide's
 * own music block is removed only after its comment has been copied. The video's tracks are
 * likewise cloned into their own section before the old block is deleted.
 */
#include "projects/converters/KivConvertMusic.h"

#include <algorithm>
#include <cstdint>

#include "core/base/zqTypes.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivConvertTools.h"

using namespace kivconv;

void MoveMusicItemsIntoTrack(TIniList* music) {
  TIniObject* target = LastChildOfClass(music, u"tmusictrack");
  if (!target) return;
  // ChildObjects returns a separate list, so moving items out of the block does not disturb the
  // loop, and the items keep their order.
  for (TIniObject* o : ChildObjects(music))
    if (IsClass(o, u"tmusicitem")) MoveToEnd(target, o);
}

TIniObject* AddCommentsTrack(TIniList* main) {
  TIniObject* music = FirstChildOfClass(main, u"Music");
  if (!music) return nullptr;
  TIniObject* track = AddBlock(music, u"Comments", u"TMusicTrack");
  SetStr(track, u"FileName", String());
  return track;
}

TIniObject* AddSoundCommentItem(TIniList* track, TIniList* comment, TIniList* slide, int32_t duration,
                                int32_t number) {
  TIniObject* item = AddBlock(track, u"Item" + IntToStr(number), u"TMusicItem");
  if (!item) return nullptr;
  const String guid = NewGuidText();
  // Appended without a separator, so that GUIDs already linked to the slide stay.
  SetStr(slide, u"LinkedAudio", ReadStr(slide, u"LinkedAudio") + guid);
  SetStr(item, u"GUID", guid);
  TIniItem::SetRawValue(TIniList::GetOrAddValue(item, u"FileName"),
                        TIniItem::GetRawValue(TIniList::FindValue(comment, u"FileName")));
  SetInt(item, u"StartTime", ReadInt(comment, u"StartTime", 0));
  SetInt(item, u"Duration", duration);
  SetInt(item, u"Pause", ReadInt(comment, u"Pause", 0));
  SetInt(item, u"FadeIn", ReadInt(comment, u"FadeIn", 0));
  SetInt(item, u"FadeOut", ReadInt(comment, u"FadeOut", 0));
  SetInt(item, u"Volume", ReadInt(comment, u"Volume", 100));
  TIniItem::SetRawValue(TIniList::GetOrAddValue(item, u"VolumeParams"),
                        TIniItem::GetRawValue(TIniList::FindValue(comment, u"VolumeParams")));
  return item;
}

void ConvertSoundComments(TIniFile* document) {
  TIniList* main = TIniFile::FindSection(document, u"main");
  if (!main || main == document) return;
  const bool fully = ReadStr(main, u"opt_fullyplaysound") == u"1";
  DeleteKey(main, u"opt_fullyplaysound");
  TIniObject* track = nullptr;
  int32_t k = 1;
  // i counts every slide, with or without music, because the opt_synchpos keys are numbered by
  // slide; k numbers only the items made.
  int32_t i = 0;
  for (TIniList* slide : Slides(document)) {
    ++i;
    TIniObject* music = FirstChildOfClass(slide, u"Music");
    if (!music) continue;
    TIniObject* comment = FirstChildOfClass(music, u"TSoundComment");
    if (comment) {
      // With opt_synchpos1 = 5000 and opt_synchpos2 = 12000, the comment of slide 2 gets 7000. The
      // difference is taken in 64 bits and then clamped to 32.
      int64_t duration = fully ? ReadInt(comment, u"Duration", 0)
                               : int64_t(ReadInt(main, u"opt_synchpos" + IntToStr(i), 0)) -
                                     (i > 1 ? ReadInt(main, u"opt_synchpos" + IntToStr(i - 1), 0) : 0);
      duration = std::clamp<int64_t>(duration, INT32_MIN, INT32_MAX);
      if (!track) {
        // A project without a music block of its own (older files that
        // never had music) gets one, so that the comments are not lost.
        if (!FirstChildOfClass(main, u"Music")) AddBlock(main, u"Music", u"Music");
        track = AddCommentsTrack(main);
      }
      AddSoundCommentItem(track, comment, slide, int32_t(duration), k++);
    }
    // The slide's block goes once its comment is an item; one that holds
    // more (sub-music tracks) stays, so that nothing else is lost.
    bool onlyComment = true;
    for (TIniObject* c : ChildObjects(music))
      if (c != comment && !IsClass(c, u"TMusicOptions")) onlyComment = false;
    if (onlyComment) DeleteItem(music);
  }
}

void ConvertVideoTracks(TIniFile* document) {
  TIniList* main = TIniFile::FindSection(document, u"main");
  if (!main || main == document) return;
  TIniObject* boss = FirstChildOfClass(main, u"VideoBoss");
  if (!boss) return;
  TIniList* tracks = TIniFile::FindSection(document, u"Tracks");
  if (!tracks || tracks == document) tracks = TIniFile::GetOrAddSection(document, u"Tracks");
  if (!tracks) return;
  // Reached only when a VideoBoss block exists: its items replace an older [Tracks] section
  // instead of joining it.
  tracks->Clear();
  for (int32_t i = 0; i < boss->Count(); ++i) {
    // The originals stay with the block until it is deleted below. A copy that Add refuses still
    // belongs to this code and is released.
    TIniItem* copy = boss->Item(i)->Clone();
    if (TIniList::Add(tracks, copy) < 0) TRefObject::Release(copy);
  }
  DeleteItem(boss);
}
