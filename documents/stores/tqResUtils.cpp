/*
 * Reads named resources from package files and chooses a source for a file name. Open checks the
 * package's start, finds the index through the length at its end and loads it into Index;
 * ReadResource then looks up a block's offset there and reads the block from Stream. Stream and
 * Index are set together by a successful Open, and without them reads and lists come back empty or
 * nil. Reads move the position of the shared stream, so one source must not be read from two
 * threads at once.
 */
#include "documents/stores/tqResUtils.h"

#include "core/text/tqByteString.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqPathMacros.h"

TResSourceFactory ResourceSourceFactory = nullptr;

const TResType& ResTypeIconGroup() {
  static const TResType type{rkIconGroup, String()};
  return type;
}

const TResType& ResTypeIcon() {
  static const TResType type{rkIcon, String()};
  return type;
}

String ResTypeSectionName(const TResType& Type) {
  switch (Type.Kind) {
    case rkIconGroup: return u"icogrp";
    case rkIcon: return u"icon";
    default: return Type.Name;
  }
}

String ResNameToKey(const String& Name) {
  // Doubling a leading "_" keeps names apart: "7" becomes "_7", and "_7" becomes "__7".
  if (!Name.empty() && ((Name[0] >= u'0' && Name[0] <= u'9') || Name[0] == u'_')) return u"_" + Name;
  return Name;
}

// Count has to match the size of Names, because GetResourceName checks against Count and then
// indexes Names; append only through this method.
int32_t TResList::Add(const String& Name) {
  if (Names.size() == Names.capacity()) Names.reserve(Names.capacity() ? Names.capacity() * 2 : 16);
  Names.push_back(Name);
  return Count++;
}

String TResSource::GetResourceName(const TResType& Type, int32_t Index) {
  // INT32_MAX is refused because Index + 1 below would overflow.
  if (Index < 0 || Index == INT32_MAX) return String();
  // The list is built anew for each call, so to walk through all names, call ListResources once.
  TRefPtr<TResList> list = TRefPtr<TResList>::Adopt(ListResources(Type, Index + 1));
  if (!list || Index >= list->Count) return String();
  return list->Names[size_t(Index)];
}

TStream* TResSource::OpenResource(const TResType& Type, const String& Name) {
  TByteDynArray bytes = ReadResource(Type, Name);
  if (bytes.empty()) return nullptr;
  return new TMemStream(std::move(bytes));
}

TMemStream::TMemStream(TByteDynArray Bytes) {
  // The size is taken before the move hands the array's contents over.
  const int32_t size = static_cast<int32_t>(Bytes.size());
  AdoptBuffer(std::move(Bytes), size);
}

// ---- packages ----------------------------------------------------------------

void TTqResSource::Cleanup() {
  Close();
  TResSource::Cleanup();
}

void TTqResSource::Close() {
  TRefObject::Free(Index);
  Index = nullptr;
  TRefObject::Free(Stream);
  Stream = nullptr;
}

bool TTqResSource::Open(TStream* AStream, bool TakeOwnership) {
  Close();
  if (!AStream) return false;
  Stream = AStream;
  // Close releases one reference in either case, so a stream that the caller keeps needs an extra
  // one here. With TakeOwnership a failed Open releases the caller's stream too.
  if (!TakeOwnership) TRefObject::AddRef(Stream);
  bool ok = false;
  try {
    const int64_t size = Stream->GetSize();
    if (size >= 14 && size <= INT32_MAX) {
      Stream->SetPosition(0);
      char magic[6];
      if (Stream->ReadData(magic, 6, 0, 6) == 6 && std::string(magic, 6) == "TQRES0") {
        Stream->SetPosition(size - 4);
        const int64_t length = Stream->ReadInteger();
        // In a file of 100 bytes with an index of 30, the index starts at 66. It may not start
        // before 6, inside the leading "TQRES0".
        const int64_t indexStart = size - 4 - length;
        if (length >= 0 && indexStart >= 6) {
          TRefPtr<TMemoryStream> text = MakeRef<TMemoryStream>();
          Stream->SetPosition(indexStart);
          if (length == 0 || text->CopyFrom(Stream, length) == length) {
            // Copying leaves the position at the end, so the text is rewound before it is parsed.
            text->SetPosition(0);
            Index = new TIniFile();
            ok = Index->LoadFromStream(text.get());
          }
        }
      }
    }
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) Close();
  return ok;
}

TByteDynArray TTqResSource::ReadResource(const TResType& Type, const String& Name) {
  if (!Stream || !Index) return {};
  try {
    const int64_t offset = TIniFile::ReadInteger(Index, ResTypeSectionName(Type), ResNameToKey(Name), 0);
    const int64_t size = Stream->GetSize();
    // 0 is the answer for a name that is not in the index; no block can start there, since the
    // file begins with "TQRES0".
    if (offset <= 0 || offset + 4 >= size) return {};
    Stream->SetPosition(offset);
    const int64_t n = Stream->ReadInteger();
    // The block must end before the end of the file: offset 6 with 10 bytes needs a size above 20.
    // The 64-bit sums keep a large count from wrapping.
    if (n < 0 || offset + 4 + n >= size) return {};
    TByteDynArray bytes(static_cast<size_t>(n));
    if (n && Stream->ReadData(bytes.data(), int32_t(n), 0, int32_t(n)) != n) return {};
    return bytes;
  } catch (const std::exception&) {
    return {};
  }
}

// The limit is not applied, so the list holds every named value of the section.
TResList* TTqResSource::ListResources(const TResType& Type, int32_t) {
  if (!Stream || !Index) return nullptr;
  TIniList* section = TIniFile::GetOrAddSection(Index, ResTypeSectionName(Type));
  auto* list = new TResList(Type);
  for (int32_t i = 0; section && i < section->Count(); ++i) {
    TIniItem* item = section->Item(i);
    if (!item || !item->IsValue()) continue;
    String name = TIniItem::GetName(item);
    // Takes off the one "_" that ResNameToKey puts in front: "_7" becomes "7" and "__a" becomes
    // "_a".
    if (!name.empty() && name[0] == u'_') name.erase(0, 1);
    if (!name.empty()) list->Add(name);
  }
  return list;
}

TResSource* OpenResourceSource(const String& FileName) {
  if (CompareUnicodeStrings(ExtractFileExt(FileName), u".tqres", true) == 0 && OpenStreamHook) {
    if (TStream* stream = OpenStreamHook(FileName)) {
      TRefPtr<TTqResSource> source = MakeRef<TTqResSource>();
      // If the package does not open, Open has already released the stream, and the same file name
      // goes on to the factory.
      if (source->Open(stream, true)) return source.release();
    }
  }
  return ResourceSourceFactory ? ResourceSourceFactory(FileName) : nullptr;
}

void ParseResourcePath(const String& Path, String& FileName, int32_t& Index) {
  const size_t comma = Path.rfind(u',');
  Index = 0;
  if (comma == String::npos) {
    FileName = Path;
  } else {
    // "a,b.dll,2" gives "a,b.dll" and 2. FileName is changed before the index is cut from Path, so
    // the two must not be the same string.
    FileName = Path.substr(0, comma);
    Index = TByteString::FromStr(Path.substr(comma + 1)).ToIntDef(0);
  }
  if (!FileName.empty()) NormalizePath(FileName);
}
