// Actions of slide objects: the text of an object's "Action" key names what
// the show does when the object is clicked. The parser knows a fixed table of
// plain commands ("nextslide") and commands with one argument in parentheses
// ("gotoslide(5)", "openwebsite("address")"); the show engine carries the
// parsed record out. Commands are matched ignoring letter case, arguments
// keep theirs.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

// Action kinds of TKivActionInfo::Kind.
enum : int32_t {
  akNone = 0,
  akExit = 1,
  akPrevSlide = 2,
  akNextSlide = 3,
  akHelp = 4,
  akPause = 5,
  akPrint = 6,
  akGotoSlide = 7,  // also "gotofirstslide", as slide 0
  akOpenWebSite = 8,
  akWriteEmail = 9,
  akRunApp = 10,
  akRunAppAndExit = 11,
  akRunPresentation = 12,
  akStop = 13,
  akRunPresentationAndReturn = 14,
  akOpenDialog = 15,
  akCloseDialog = 16,
  akSaveSlide = 17,
  akChangePrinter = 18,
};

// Command codes that ParseActionText answers (0: no command). They differ
// from the kinds; TKivActionInfo::Parse translates.
enum : int32_t {
  acNone = 0,
  acExit = 1,
  acNextSlide = 2,
  acPrevSlide = 3,
  acHelp = 4,
  acGotoFirstSlide = 5,
  acGotoSlide = 6,
  acPause = 7,
  acOpenWebSite = 8,
  acWriteEmail = 9,
  acRunApp = 10,
  acPrint = 11,
  acRunAppAndExit = 12,
  acRunPresentation = 13,
  acStop = 14,
  acRunPresentationAndReturn = 15,
  acOpenDialog = 16,
  acCloseDialog = 17,
  acSaveSlide = 18,
  acChangePrinter = 19,
};

// Recognises a command: its code (0 when Text is no command) and, for a
// command with parentheses, its argument in the letter case of Text: for
// "gotoslide(" everything between the opening parenthesis and the last
// character, for the others the quoted text between the parentheses
// (one character after the parenthesis and two before the end dropped).
// A plain command must be the whole text: trailing blanks make it none.
void ParseActionText(const String& Text, int32_t& Code, String& Argument);

struct TKivActionInfo {
  int32_t Kind = akNone;
  // The slide number of a slide jump (0 for the other kinds; -1 when the
  // "gotoslide(" argument is no 32-bit integer).
  int32_t Index = 0;
  // The argument of a command with parentheses; empty for the others.
  String Argument;

  // ParseActionText, then the command code turned into the record; the
  // empty record for a text that is no command.
  static void Parse(TKivActionInfo& Info, const String& Text);
  static void Init(TKivActionInfo& Info, int32_t Kind, int32_t Index, const String& Argument);

  bool operator==(const TKivActionInfo&) const = default;
};

// The record of no action (kind 0, index 0, no argument), shared.
const TKivActionInfo& EmptyActionInfo();
