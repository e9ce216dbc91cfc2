// Music of older project generations: loose music items into the last
// track, the slides' sound comments as items of a comments track, the
// video's audio tracks as the [Tracks] section.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

class TIniFile;
class TIniList;
class TIniObject;

// Generation 19: the music items standing directly in the music block move
// to the end of its last track (nothing without a track).
void MoveMusicItemsIntoTrack(TIniList* music);
// The block Comments (class TMusicTrack, empty FileName) in [main]'s first
// Music block; nil without a music block.
TIniObject* AddCommentsTrack(TIniList* main);
// A music item "Item"k at the end of the track made of a slide's sound
// comment; the slide's LinkedAudio gains the item's GUID.
TIniObject* AddSoundCommentItem(TIniList* track, TIniList* soundComment, TIniList* slide, int32_t duration,
                                int32_t number);
// Generation 20: every slide's sound comment as an item of the comments
// track; slides' music blocks deleted when nothing else is in them.
void ConvertSoundComments(TIniFile* document);
// Generation 30: [main]'s VideoBoss block becomes the [Tracks] section.
void ConvertVideoTracks(TIniFile* document);
