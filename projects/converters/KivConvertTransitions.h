// Transitions and backgrounds of older project generations. Generation 22
// packs the flat transition keys (the global options of [main] and each
// slide's class and variant) into variant strings inside new transition
// blocks; generation 24 turns custom transitions, kept as separate effect
// files, into effect sections of the project; generation 25 unpacks the
// variant strings into the nested kind blocks and references of the current
// form. Background keys of slides and of [main] are rewritten at 22.
//
// Flag strings are texts of "1" and "0"; packed values are comma-separated
// fields whose numbers are written with at most 6 decimals and "." as the
// point under every locale (numbers are read with "." or ",").
#pragma once

#include <cstdint>
#include <functional>

#include "core/base/SysObj.h"

class TIniFile;
class TIniList;

// Custom-transition counts larger than this are a damaged file: the loops
// over the entries stop there instead of running for billions of numbers.
inline constexpr int32_t kMaxCustomTransitions = 1024;

// Generation 22, after the slide loop: a new transition block in [main] with
// time, smoothline, the packed values of every flag kind and the custom
// entries; the global options used are deleted.
void ConvertGlobalTransitions(TIniList* main);
// Generation 22, each slide (before its background keys): a new transition
// block with EffectClass and EffectParams from the slide's own keys. main
// gives the default smoothing and the custom transition file names.
void ConvertSlideTransition(TIniList* slide, TIniList* main);
// Generation 22, each slide after ConvertSlideTransition: bstyle, bcolor and
// bfn from CustomEffBg, Pers_Fon and bname.
void ConvertSlideBackground(TIniList* slide);
// Generation 22, [main] after ConvertGlobalTransitions: opt_bcolor or
// opt_bfn from opt_bname.
void ConvertMainBackground(TIniList* main);

// How an effect file is imported.
struct TCustomEffectImport {
  // The project file: an effect file not found under its own name is looked
  // for beside it by its last name component.
  String ProjectFileName;
  // The object changes that the imported section (an older effect's slide)
  // receives: the six-field crop rectangles and text objects of generation
  // 22 and the Root wrapping of generation 23. Empty: none.
  std::function<void(TIniList* section)> ConvertSection;
};

// Copies the first slide of an effect file, with the effect's screen size,
// background and duration, into a new section "effect_" + GUID of the
// document. The stored name may use "\" or "/". False (guid empty) when the
// file exists neither under its expanded name nor beside the project; a file
// that exists but does not load gives a section of the [main] keys only.
// Replacements and failures are written to the debug log with the file name.
bool ImportCustomEffect(TIniFile* document, const String& fileName, const TCustomEffectImport& how, String& guid);

// Generation 24: an effect source project (effectSource) turns Slide1 into
// its own effect section and entry; otherwise every global custom entry and
// every slide's custom transition imports its effect file (a slide naming a
// file that a global entry imported reuses that GUID; one that fails gets a
// dissolve, a global entry that fails is dropped).
void ConvertCustomTransitions(TIniFile* document, bool effectSource, const TCustomEffectImport& how);

// Generation 25: the packed values of [main]'s transition block become nested
// kind blocks (caption, key, fields, group, stdidx, smoothline), the custom
// entries custom blocks, and each slide's EffectClass / EffectParams a ref
// with the kind's fields.
void ConvertTransitionBlocks(TIniFile* document);
