// libFuzzer target: the undo store read back. A real history is recorded
// first; the store's bytes are then replaced by the input and every state
// is asked for, so the lengths and positions read back meet any bytes. The
// record and names codecs also get the input directly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "projects/tqIniUndo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DisableMemLeakReport = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  {
    TUndoReader reader(Data, Size);
    TUndoStateRecord record;
    ParseUndoStateRecord(reader, record);
    TUndoReader names(Data, Size);
    std::vector<std::string> list;
    ParseUndoNames(names, Size > 0 ? Data[0] : 0, list);
  }
  auto doc = MakeRef<TIniFile>();
  auto text = MakeRef<TStringStream>(std::string("[Main]\r\na=1\r\n[Slide1]\r\nk=1\r\n[Slide2]\r\n[Times]\r\n"));
  doc->LoadFromStream(text.get());
  TRefPtr<TIniUndo> undo = TRefPtr<TIniUndo>::Adopt(CreateIniUndo(true));
  undo->Document = doc.get();
  undo->Commit({});
  for (int i = 0; i < 3; ++i) {
    TIniList* section = TIniFile::FindSection(doc.get(), u"Slide1");
    TIniList::WriteString(section, u"k", i == 0 ? u"2" : i == 1 ? u"3" : u"4");
    if (i == 1) TIniFile::GetOrAddSection(doc.get(), u"Slide3");
    undo->Commit({section});
  }
  // Half of the inputs go back one state first, so that redo lengths are
  // read from the damaged store too.
  if (Size > 0 && (Data[0] & 1)) undo->Step(false, {});
  TStream* store = undo->Store();
  store->SetSize(0);
  store->SetPosition(0);
  if (Size > 0) store->Write(Data, static_cast<int32_t>(Size), static_cast<int32_t>(Size));
  for (int32_t i : {0, 3, 1, 2, 0}) undo->Restore(i, {});
  undo->Step(true, {});
  undo->Commit({});
  undo->Step(false, {});
  return 0;
}
