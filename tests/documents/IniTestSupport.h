// Helpers of the settings-document tests: a document parsed from UTF-8 text,
// the text a list writes (without byte-order mark), a stream that fills up,
// the plain scan that look-ups by name are checked against.
#pragma once

#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "documents/ini/tqIniInterfaces.h"

namespace initest {

inline TRefPtr<TIniFile> Parse(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TIniParserParams params;
  params.SetText(TByteString::FromUtf8(text));
  TIniList::ParseText(doc.get(), params, doc.get());
  return doc;
}

inline std::string Written(TIniList* list) {
  TRefPtr<TBytesTextSaver> saver = MakeRef<TBytesTextSaver>();
  list->WriteTo(saver.get(), 0);
  std::vector<uint8_t> bytes = saver->TakeBytes();
  return std::string(bytes.begin(), bytes.end());
}

// A stream that takes only its first Room bytes, like a full disk: the
// writes past them come back short.
class TFullDiskStream : public TMemoryStream {
 public:
  explicit TFullDiskStream(int32_t room) : Room(room) {}
  int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override {
    int32_t left = Room - static_cast<int32_t>(GetPosition());
    if (left < 0) left = 0;
    return TMemoryStream::WriteData(buffer, bufferLength, offset, count < left ? count : left);
  }
  int32_t Room;
};

// The plain way a look-up by name must answer: the last child whose name
// equals name ignoring case and that is a value (valuesOnly) or of class T.
template <class T>
TIniItem* Scan(TIniList* list, const String& name, bool valuesOnly) {
  for (int32_t i = list->Count() - 1; i >= 0; --i) {
    TIniItem* item = list->Item(i);
    if (item->RawName().IsEmpty() || item->RawName().CompareStrIgnoreCase(name) != 0) continue;
    if (valuesOnly ? item->IsValue() : dynamic_cast<T*>(item) != nullptr) return item;
  }
  return nullptr;
}

}  // namespace initest
