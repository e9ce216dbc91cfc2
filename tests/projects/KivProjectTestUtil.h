// Shared by the project-model tests: a program settings double installed
// for the test's life.
#pragma once

#include <string>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/KivProject.h"
#include "projects/tqKivProgram.h"

namespace kivtest {

inline String U(const std::string& s) { return Utf8ToUnicode(s); }
inline std::string A(const String& s) { return UnicodeToUtf8(s); }

struct ProgramDouble {
  TKivProgram program;
  TKivProgram* previous;
  ProgramDouble() : previous(SetKivProgram(&program)) { program.ButtonsFolder = u"/opt/buttons/"; }
  ~ProgramDouble() { SetKivProgram(previous); }
  void Option(const char16_t* key, bool on) {
    TIniFile::WriteString(program.Settings.get(), u"Main", key, on ? u"1" : u"0");
  }
};

inline std::string DocText(TIniFile* doc) {
  auto stream = MakeRef<TStringStream>();
  TIniList::SaveToStream(doc, stream.get(), false);
  return stream->Text();
}

// A slide transition of its own length: a reference to a named effect with
// its time.
inline void SetSlideTransition(TIniList* section, int32_t ms) {
  TIniObject* effect = TIniList::FindObject(section, u"TheEffect");
  if (!effect) effect = new TIniObject(section, u"TheEffect", u"AnEffect");
  TIniList::WriteString(effect, u"ref", u"wipe");
  TIniList::WriteString(effect, u"time", Utf8ToUnicode(std::to_string(ms)));
}

}  // namespace kivtest
