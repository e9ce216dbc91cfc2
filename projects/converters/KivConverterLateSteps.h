// The rows of the older-generation converter's step table whose content is
// built in units of their own: the reader of the oldest (4.48) generation,
// the transition and background keys, the custom transitions, the transition
// blocks and the key-point speed curves. TKivConverter1::ConvertDocument
// calls each at its place in the table; until a row's unit is wired in, its
// function here does nothing.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

class TIniFile;
class TIniList;
class TKivConverter1;

// Generation 10: the 4.48 text as a current document. The frame size is the
// slide area (also in converter.FrameWidth / FrameHeight).
void ConvertStep448(TKivConverter1& converter, TIniFile* document, const String& projectFileName, int32_t frameWidth,
                    int32_t frameHeight);
// Generation 22, for each slide before its crop and text changes: the
// slide's own transition keys into its transition block, then its
// background keys. main is the [main] section, nil when the document has
// none.
void ConvertTransitionsStep22Slide(TKivConverter1& converter, TIniFile* document, TIniList* slide, TIniList* main);
// Generation 22, after the slide loop and before the default comment text
// and duration: the global transition options and the main background keys.
// main may be nil.
void ConvertTransitionsStep22Main(TKivConverter1& converter, TIniFile* document, TIniList* main);
// Generation 24: custom transitions into effect sections of the project
// (converter.EffectSource tells an effect's source project).
void ConvertTransitionsStep24(TKivConverter1& converter, TIniFile* document);
// Generation 25: packed transition values into transition blocks and
// references.
void ConvertTransitionsStep25(TKivConverter1& converter, TIniFile* document);
// Generation 28: key-point speed lists into speed blocks, colourisation into
// filter blocks (converter.ModsFolder, KeyPoints, InTransition, OutTransition
// and SlideDuration serve it).
void ConvertSpeedsStep28(TKivConverter1& converter, TIniFile* document);
