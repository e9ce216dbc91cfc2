// libFuzzer target: what the program reads of its stored settings beyond the
// settings reader itself: the recent colours of a "ColorCache" section
// (counts and colour values of any text) and command texts of the shell
// launcher (split, command word, deny list; nothing is started).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/VCShellLaunch.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "tests/fuzz/FuzzSupport.h"
#include "widgets/TColorCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  auto stream = fuzz::StreamOf(Data, Size);
  auto document = MakeRef<TIniFile>();
  document->LoadFromStream(stream.get());
  TIniList* section = TIniFile::GetOrAddSection(document.get(), u"ColorCache");
  auto cache = MakeRef<TColorCache>();
  cache->AssignStore(section);
  if (cache->Count() > TColorCache::kMaxColors) std::abort();
  for (TFColorA c : {0u, 0xFFFF0000u, static_cast<TFColorA>(Size)}) cache->AddColor(c);
  if (cache->Count() > TColorCache::kMaxColors) std::abort();
  if (TIniItem::GetInteger(TIniList::FindValue(section, u"Count"), -1) != cache->Count()) std::abort();
  cache->SetCount(static_cast<int32_t>(Size % 40) - 5);
  cache->AssignStore(nullptr);

  const String text = Utf8ToUnicode(fuzz::Bytes(Data, Size));
  GetCommandWord(text);
  const bool allowed = IsCommandAllowed(text);
  if (text.find(u'>') != String::npos && allowed) std::abort();
  for (const TShellCommand& command : SplitShellCommands(text)) {
    if (command.Program.empty()) std::abort();
    IsCommandAllowed(command.Program + u" " + command.Parameters);
  }
  return 0;
}
