// libFuzzer target: settings text as a document, as a one-line value, and
// through the single-value scanner.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text/tqByteString.h"
#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "documents/ini/tqIniScanner.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  auto stream = MakeRef<TStringStream>(bytes);
  auto document = MakeRef<TIniFile>();
  document->LoadFromStream(stream.get());
  // The result is dropped, as nothing here is compared: an input fails only by crashing, hanging
  // or tripping a sanitizer.
  TIniFile::ReadString(document.get(), u"main", u"MinorVersion", u"0");
  TByteString value;
  value.SetFromBuffer(Data, static_cast<int32_t>(Size));
  auto other = MakeRef<TIniFile>();
  other->LoadFromValueText(value);
  // The document load has already read from this stream, so it is rewound for the scanner to start
  // at the first byte, with the same section, key and default as the lookup above.
  stream->SetPosition(0);
  String result;
  ScanIniValue(result, stream.get(), u"main", u"MinorVersion", u"0");
  return 0;
}
