/*
 * Keeps the undo states of a document: the current one in memory as one item per section, the
 * others in a stream. Commit stores the state being left, then takes the new one from the
 * document, giving sections an "undoid" value by which unchanged ones keep their item and stored
 * text. Restore finds a state through the lengths that end each stored state, reads it whole, and
 * then has RebuildDocument change the document. StorePos_ is where the current state's data starts
 * or will start; RedoLengths_ holds the lengths of the states stored from there on, the nearest
 * last.
 */
#include "projects/tqIniUndo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqTempFolders.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"

namespace {

const String kUndoKey = u"undoid";

int32_t SectionCount(const TIniFile* document) { return TObjectList::GetCount(document->Sections()); }

TIniSection* SectionAt(const TIniFile* document, int32_t index) {
  return TSectionList::GetSection(document->Sections(), index);
}

std::string SectionId(const TIniList* section) {
  return TIniItem::GetRawValue(TIniList::FindValue(section, kUndoKey)).ToUtf8();
}

// FNV-1a. Ids from the document and ids kept in items both go through here, so equal ids land in
// the same bucket.
uint32_t HashBytes(const uint8_t* bytes, size_t count) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

uint32_t HashId(const std::string& id) { return HashBytes(reinterpret_cast<const uint8_t*>(id.data()), id.size()); }

bool SameBytes(const std::string& text, const TByteString& bytes) {
  // With n zero memcmp is not called, as its pointers might then be null.
  const size_t n = static_cast<size_t>(bytes.GetLength());
  return text.size() == n && (n == 0 || std::memcmp(text.data(), bytes.Bytes(), n) == 0);
}

const TByteString& UndoKeyBytes() {
  static const TByteString key = TByteString::FromStr(kUndoKey);
  return key;
}

// Puts the section (whose reference the caller hands over) at section index
// i of the document.
void InsertSectionAt(TIniFile* document, int32_t index, TIniSection* section) {
  const int32_t count = SectionCount(document);
  // Section indexes count sections only, while Insert wants a place among all items of the
  // document, so the index is translated. An index past the last section appends.
  const int32_t at = index < count ? SectionAt(document, index)->Index() : document->Count();
  TIniList::Insert(document, at, section);
}

// Takes the section out of the document; the caller holds its reference.
TRefPtr<TIniSection> ExtractSection(TIniFile* document, TIniSection* section) {
  TIniItem* item = TIniList::Extract(document, section->Index());
  return TRefPtr<TIniSection>::Adopt(static_cast<TIniSection*>(item));
}

void LogUndo(const String& text) { GetDebugLog()->Add(u"undo: " + text); }

}  // namespace

TIniUndo::TIniUndo(TStream* store, bool ownsStore)
    : Store_(store), OwnsStore_(ownsStore), Names_(MakeRef<TSectionNameList>()), Scratch_(MakeRef<TBytesTextSaver>()) {}

void TIniUndo::Cleanup() {
  Items_.clear();
  Hash_.clear();
  Names_.reset();
  Scratch_.reset();
  if (OwnsStore_ && Store_) {
    // The stream goes before its file, so the file is no longer held open when it is deleted.
    TRefObject::Free(Store_);
    if (!StoreFileName.empty()) {
      try {
        ForceDeleteFile(StoreFileName);
      } catch (...) {
        LogSwallowedException(u"deleting the undo store", u"the file stays until the work folder goes");
      }
    }
  }
  Store_ = nullptr;
  TRefObject::Cleanup();
}

TUndoItem* TIniUndo::Item(int32_t index) const {
  return index >= 0 && index < ItemCount() ? Items_[static_cast<size_t>(index)].get() : nullptr;
}

TUndoItem* TIniUndo::FindItem(const TByteString& id) const {
  // An empty table has to be caught here, since the bucket is found modulo its size.
  if (Hash_.empty() || id.IsEmpty()) return nullptr;
  const uint32_t hash = HashBytes(id.Bytes(), static_cast<size_t>(id.GetLength()));
  for (TUndoItem* item = Hash_[hash % Hash_.size()]; item; item = item->NextInHash)
    if (SameBytes(item->Id, id)) return item;
  return nullptr;
}

// Takes over the items of a state and builds the id table anew, with as many buckets as items. The
// chains run through the items themselves, so an item can belong to one table only, and old links
// are overwritten.
void TIniUndo::InstallItems(std::vector<TRefPtr<TUndoItem>>&& items) {
  Items_ = std::move(items);
  Hash_.assign(Items_.size(), nullptr);
  for (auto& item : Items_) {
    item->NextInHash = nullptr;
    // Items without an id stay out of the table; FindItem refuses an empty id as well.
    if (item->Id.empty()) continue;
    TUndoItem*& bucket = Hash_[HashId(item->Id) % Hash_.size()];
    item->NextInHash = bucket;
    bucket = item.get();
  }
}

TRefPtr<TUndoItem> TIniUndo::TakeFreeItem(std::vector<TRefPtr<TUndoItem>>& pool) {
  if (pool.empty()) return MakeRef<TUndoItem>();
  TRefPtr<TUndoItem> item = std::move(pool.back());
  pool.pop_back();
  item->Reset();
  return item;
}

// Writes the current state at StorePos_: the section texts not yet stored, each after its length,
// the names if they changed, then a record with the state index, the names' offset and the texts'
// offsets. Two 4-byte lengths end it, so a reader standing at the end can step back over the
// state.
void TIniUndo::StoreCurrentState() {
  // Cuts off whatever was stored from here on, which is why Commit first forgets offsets that
  // point there.
  Store_->SetSize(StorePos_);
  Store_->SetPosition(StorePos_);
  const int64_t base = StorePos_;
  std::vector<uint8_t> out;
  for (auto& item : Items_) {
    // This text was stored with an earlier state; the record just points to it, so an unchanged
    // section costs only an offset.
    if (item->StoreOffset != -1) continue;
    TIniList::WriteItems(item->Copy.get(), Scratch_.get(), 0);
    std::vector<uint8_t> text = Scratch_->TakeBytes();
    // Taken before the append, so it points to the length in front of the text, where
    // LoadSectionText starts reading.
    item->StoreOffset = base + static_cast<int64_t>(out.size());
    AppendUndoVarint(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
    item->Id = item->CopyId();
  }
  // Unchanged names are not written again; the record then repeats the offset of the earlier list.
  // Offset 0 stands for no names.
  if (Names_->Changed) {
    Names_->Changed = false;
    if (Names_->Entries.empty()) {
      Names_->StoreOffset = 0;
    } else {
      Names_->StoreOffset = base + static_cast<int64_t>(out.size());
      std::vector<std::string> names;
      names.reserve(Names_->Entries.size());
      for (const auto& entry : Names_->Entries) names.push_back(entry.Name);
      AppendUndoNames(out, names);
    }
  }
  const size_t recordStart = out.size();
  AppendUndoVarint(out, static_cast<uint64_t>(StateIndex_));
  AppendUndoVarint(out, static_cast<uint64_t>(Names_->StoreOffset));
  AppendUndoVarint(out, Items_.size());
  if (!Items_.empty()) {
    // Offsets are written as distances from the smallest to keep the numbers short: 1000, 1040 and
    // 5000 become 1000, then 0, 40 and 4000.
    int64_t smallest = Items_.front()->StoreOffset;
    for (auto& item : Items_) smallest = std::min(smallest, item->StoreOffset);
    AppendUndoVarint(out, static_cast<uint64_t>(smallest));
    for (auto& item : Items_) AppendUndoVarint(out, static_cast<uint64_t>(item->StoreOffset - smallest));
  }
  // The 8 counts the two length fields themselves. With 300 bytes of texts and names and a 12-byte
  // record, the record length is 20 and the state length below is 320.
  AppendUndoUInt32(out, static_cast<uint32_t>(out.size() - recordStart + 8));
  AppendUndoUInt32(out, static_cast<uint32_t>(out.size() + 4));
  size_t done = 0;
  while (done < out.size()) {
    // Write takes a 32-bit count, so a larger state goes out in pieces of at most 2^30 bytes.
    const int32_t chunk = static_cast<int32_t>(std::min<size_t>(out.size() - done, 1u << 30));
    if (Store_->Write(out.data() + done, chunk, chunk) != chunk) throw EStreamWriteError("undo store: short write");
    done += static_cast<size_t>(chunk);
  }
  StorePos_ = base + static_cast<int64_t>(out.size());
}

void TIniUndo::Reset() {
  if (!Ready()) return;
  StorePos_ = 0;
  Store_->Clear();
  Items_.clear();
  Hash_.clear();
  RedoLengths_.clear();
  Names_->Entries.clear();
  Names_->StoreOffset = 0;
  Names_->Changed = false;
  // Tells Commit that there is no earlier state to store, so the document as it stands becomes
  // state 0. IdCounter_ runs on, so the ids given out next differ from those already in the
  // sections.
  StateIndex_ = -1;
  StateCount_ = 0;
  Commit({});
}

// Makes the document's present content the new current state. Every section edited since the last
// commit must be in the list: one that is left out and still has its id keeps its old item, and
// the edit would be missing from the state.
void TIniUndo::Commit(const std::vector<TIniList*>& changed) {
  if (!Ready()) return;
  if (StateIndex_ == -1) {
    StorePos_ = 0;
  } else {
    // The current state was reached by a restore, so its own data and all later states lie from
    // StorePos_ on and are about to be overwritten. Items and names stored there are marked as not
    // stored, so they get written again; those stored before it keep their offsets.
    if (!RedoLengths_.empty()) {
      for (auto& item : Items_)
        if (item->StoreOffset >= StorePos_) item->StoreOffset = -1;
      if (Names_->StoreOffset >= StorePos_) {
        Names_->StoreOffset = 0;
        Names_->Changed = true;
      }
      RedoLengths_.clear();
    }
    StoreCurrentState();
  }
  ++StateIndex_;
  // Ends the redo states: with states 0 to 4 and state 1 current, a commit makes state 2 and
  // leaves a count of 3.
  StateCount_ = StateIndex_ + 1;

  // Names of the new state. A commit touches every section, so the names
  // and identifiers are compared in place, without copies.
  const int32_t count = SectionCount(Document);
  auto& entries = Names_->Entries;
  // Sections dropped at the end would show no difference in the comparison below; added ones are
  // caught there by their index.
  if (static_cast<size_t>(count) < entries.size()) Names_->Changed = true;
  const size_t oldCount = entries.size();
  entries.resize(static_cast<size_t>(count));
  auto isMarked = [&](const TIniList* section) {
    return std::find(changed.begin(), changed.end(), section) != changed.end();
  };
  std::unordered_set<const TIniList*> markedSet;
  // A short list is searched directly; a longer one goes into a set, so that the search is not
  // repeated over the whole list for each section.
  const bool manyMarked = changed.size() > 16;
  if (manyMarked) markedSet.insert(changed.begin(), changed.end());
  for (int32_t i = 0; i < count; ++i) {
    TIniSection* section = SectionAt(Document, i);
    const TByteString& raw = section->RawName();
    auto& entry = entries[static_cast<size_t>(i)];
    if (static_cast<size_t>(i) >= oldCount || !SameBytes(entry.Name, raw)) {
      Names_->Changed = true;
      entry.Name = raw.ToUtf8();
    }
    entry.Section = section;
    entry.ChangedMark = !changed.empty() && (manyMarked ? markedSet.count(section) != 0 : isMarked(section));
  }

  // Items: a section keeps its item while its identifier stands and it was
  // not reported as changed; every other one gets a new identifier.
  for (auto& item : Items_) item->Used = false;
  std::vector<TUndoItem*> kept(static_cast<size_t>(count), nullptr);
  std::vector<int32_t> keyIndex(static_cast<size_t>(count), -1);
  const TByteString& undoKey = UndoKeyBytes();
  for (int32_t i = 0; i < count; ++i) {
    TIniSection* section = SectionAt(Document, i);
    // The key mostly stands where it stood at the last commit.
    TIniItem* key = i < static_cast<int32_t>(KeyIndex_.size()) ? section->Item(KeyIndex_[static_cast<size_t>(i)]) : nullptr;
    // The remembered place is only a guess, since items may have moved. It counts only if a value
    // with the right name stands there; otherwise the key is searched for, and added if the
    // section has none.
    if (!key || !key->IsValue() ||
        (!key->RawName().Equals(undoKey) && key->RawName().CompareIgnoreCase(undoKey) != 0))
      key = TIniList::FindValueRaw(section, undoKey, 0, undoKey.GetLength());
    if (!key) key = TIniList::GetOrAddValue(section, kUndoKey);
    keyIndex[static_cast<size_t>(i)] = key->Index();
    const TByteString& id = key->RawValue();
    if (!id.IsEmpty() && !entries[static_cast<size_t>(i)].ChangedMark) {
      // Mostly the section stands where it stood, with the same item.
      TUndoItem* item = static_cast<size_t>(i) < Items_.size() && SameBytes(Items_[static_cast<size_t>(i)]->Id, id)
                            ? Items_[static_cast<size_t>(i)].get()
                            : FindItem(id);
      // A duplicated section carries the id of its source. The first of the two takes the item;
      // the second finds it used and gets a new id.
      if (item && !item->Used) {
        item->Used = true;
        kept[static_cast<size_t>(i)] = item;
        continue;
      }
    }
    ++IdCounter_;
    // Written into the document before the section is copied below, so the copy and its stored
    // text carry the id by which a restore recognises the section.
    TIniItem::SetRawValue(key, TByteString::FromUtf8(std::to_string(IdCounter_)));
  }
  // Items that no section kept are reused for the new copies. Their old texts are already in the
  // store when their state was stored above.
  std::vector<TRefPtr<TUndoItem>> pool;
  for (auto& item : Items_)
    if (!item->Used) pool.push_back(item);
  std::vector<TRefPtr<TUndoItem>> items;
  items.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (kept[static_cast<size_t>(i)]) {
      items.push_back(TRefPtr<TUndoItem>::Share(kept[static_cast<size_t>(i)]));
      continue;
    }
    TRefPtr<TUndoItem> item = TakeFreeItem(pool);
    TIniSection* section = SectionAt(Document, i);
    // Only new and changed sections are copied; a kept item still holds the copy from an earlier
    // commit.
    item->Copy->Assign(section);
    item->Id = SectionId(section);
    items.push_back(std::move(item));
  }
  for (auto& item : items) item->Used = false;
  InstallItems(std::move(items));
  KeyIndex_ = std::move(keyIndex);
}

bool TIniUndo::CanStep(bool forward) const {
  if (!Ready()) return false;
  // State 0 is the oldest, so there is nothing to undo at it.
  return forward ? StateIndex_ + 1 < StateCount_ : StateIndex_ > 0;
}

bool TIniUndo::Step(bool forward, const std::vector<TIniList*>& rebuild) {
  if (!CanStep(forward)) return false;
  return Restore(forward ? StateIndex_ + 1 : StateIndex_ - 1, rebuild);
}

bool TIniUndo::IsValidState(int32_t index) const { return Ready() && index >= 0 && index < StateCount_; }

bool TIniUndo::LoadSectionText(TUndoItem* item, uint64_t position) {
  const int64_t size = Store_->GetSize();
  if (position >= static_cast<uint64_t>(size)) return false;
  TUndoReader reader(Store_, static_cast<int64_t>(position), size);
  const uint32_t length = reader.Varint32();
  // The length is checked against what is left of the store before that many bytes are loaded.
  if (!reader.Ok() || length > static_cast<uint64_t>(reader.Size() - reader.Position())) return false;
  Store_->SetPosition(static_cast<int64_t>(position) + reader.Position());
  return LoadIniItems(item->Copy.get(), Store_, length);
}

// Moves to any state, not just a neighbouring one. For the current state nothing is read; the
// document is only brought back to the items. On failure it returns false with the document, the
// items' order and the state index as they were.
bool TIniUndo::Restore(int32_t index, const std::vector<TIniList*>& rebuild) {
  if (!IsValidState(index)) return false;
  if (index == StateIndex_) {
    RebuildDocument(rebuild);
    return true;
  }
  const int64_t oldPos = StorePos_;
  const bool storedNow = RedoLengths_.empty();
  int64_t pos = StorePos_;
  int64_t stateIndex = StateIndex_;
  // A copy, so that a failure on the way leaves the member as it was.
  std::vector<uint32_t> redo = RedoLengths_;
  // A state made by Commit is not in the store yet. It has to be written before it is left, or
  // there would be no way to redo it.
  if (storedNow) {
    StoreCurrentState();
    pos = StorePos_;
    ++stateIndex;
    redo.clear();
  }
  // Whatever this call wrote is given up again when the store cannot be read.
  auto fail = [&](const char16_t* why) {
    LogUndo(String(u"state ") + IntToStr(index) + u" not restored: " + why);
    if (storedNow) {
      for (auto& item : Items_)
        if (item->StoreOffset >= oldPos) item->StoreOffset = -1;
      if (Names_->StoreOffset >= oldPos) {
        Names_->StoreOffset = 0;
        Names_->Changed = true;
      }
      Store_->SetSize(oldPos);
      StorePos_ = oldPos;
    }
    return false;
  };
  const int64_t size = Store_->GetSize();
  auto readLength = [&](int64_t at, uint32_t& value) {
    TUndoReader reader(Store_, at, at + 4);
    value = reader.UInt32();
    return reader.Ok();
  };
  // From here on pos is the end of state stateIndex - 1. Going from a just stored state 4 to state
  // 2 starts with stateIndex 5, steps back over states 4 and 3, keeping their lengths for redo,
  // and stops at the end of state 2.
  while (index + 1 < stateIndex) {
    uint32_t length = 0;
    if (pos < 8 || !readLength(pos - 4, length) || length < 8 || length > pos) return fail(u"bad state length");
    redo.push_back(length);
    pos -= length;
    --stateIndex;
  }
  // Going forward uses the kept lengths instead, because the store's lengths stand at the end of
  // each state and can only be read backwards. The first one taken is that of the current state
  // itself.
  while (stateIndex < index + 1) {
    if (redo.empty()) return fail(u"no state to go forward to");
    pos += redo.back();
    redo.pop_back();
    if (pos > size) return fail(u"state past the store's end");
    ++stateIndex;
  }
  uint32_t recordLength = 0, stateLength = 0;
  // Both lengths are checked against each other and against pos before they are subtracted from
  // it, so no read starts before the store.
  if (pos < 8 || !readLength(pos - 8, recordLength) || !readLength(pos - 4, stateLength) || recordLength < 8 ||
      recordLength > stateLength || stateLength > pos)
    return fail(u"bad state record lengths");
  TUndoReader recordReader(Store_, pos - recordLength, pos);
  TUndoStateRecord record;
  if (!ParseUndoStateRecord(recordReader, record) || record.StateIndex != static_cast<uint64_t>(index))
    return fail(u"bad state record");
  const uint32_t n = static_cast<uint32_t>(record.Positions.size());
  std::vector<std::string> names;
  // The names in memory serve again when they are unchanged and came from the very list this
  // record points to.
  const bool readNames = n > 0 && (static_cast<uint64_t>(Names_->StoreOffset) != record.NamesPos ||
                                   Names_->Entries.size() != n || Names_->Changed);
  if (readNames) {
    if (record.NamesPos == 0 || record.NamesPos >= static_cast<uint64_t>(pos - recordLength))
      return fail(u"bad names position");
    TUndoReader reader(Store_, static_cast<int64_t>(record.NamesPos), pos - recordLength);
    if (!ParseUndoNames(reader, n, names)) return fail(u"bad names record");
  }

  // Every slot's text is read before anything moves: a damaged store leaves
  // the document, the items and the position as they were, so no section is
  // rebuilt empty from a text that could not be read.
  std::unordered_map<int64_t, TUndoItem*> byOffset;
  // Equal offsets mean the same stored text, so an item already in memory can stand for it without
  // reading.
  for (auto& item : Items_) {
    item->Used = false;
    if (item->StoreOffset >= 0) byOffset.emplace(item->StoreOffset, item.get());
  }
  std::vector<TRefPtr<TUndoItem>> items(n);
  for (uint32_t i = 0; i < n; ++i) {
    auto it = byOffset.find(static_cast<int64_t>(record.Positions[i]));
    // An item fills one slot only; a second slot with the same offset loads an item of its own.
    if (it != byOffset.end() && !it->second->Used) {
      it->second->Used = true;
      items[i] = TRefPtr<TUndoItem>::Share(it->second);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (items[i]) continue;
    // Loaded into a new item: the current state's items stay whole until the
    // restore is sure to happen.
    auto item = MakeRef<TUndoItem>();
    if (!LoadSectionText(item.get(), record.Positions[i])) {
      for (auto& existing : Items_) existing->Used = false;
      return fail(u"a section text lies outside the store or cannot be read");
    }
    item->StoreOffset = static_cast<int64_t>(record.Positions[i]);
    item->Id = item->CopyId();
    items[i] = std::move(item);
  }

  // The record and its texts are sound: move to the state.
  redo.push_back(stateLength);
  // Back to the start of the state's data, not its end: the state stays in the store, and its
  // length, just added as the last one, leads over it when going forward.
  StorePos_ = pos - stateLength;
  RedoLengths_ = std::move(redo);
  StateIndex_ = index;
  if (readNames || n == 0) {
    Names_->Entries.clear();
    for (auto& name : names) Names_->Entries.push_back({std::move(name), nullptr, false});
    Names_->StoreOffset = n == 0 ? 0 : static_cast<int64_t>(record.NamesPos);
    Names_->Changed = false;
  }
  for (auto& item : items) item->Used = false;
  InstallItems(std::move(items));
  RebuildDocument(rebuild);
  return true;
}

// Makes the document's sections match the items in number, order and name. A section found by its
// id is moved rather than rebuilt, so pointers to it stay valid, but its content is not compared
// with the copy. A section edited without a commit therefore has to be in the list to be made anew
// from its copy.
void TIniUndo::RebuildDocument(const std::vector<TIniList*>& rebuild) {
  std::unordered_set<std::string> excluded;
  for (TIniList* section : rebuild)
    if (section) excluded.insert(SectionId(section));
  // Sections without an id are never matched anyway, so the empty id needs no exclusion.
  excluded.erase(std::string());
  std::unordered_map<std::string, TIniSection*> byId;
  for (int32_t i = 0; i < SectionCount(Document); ++i) {
    TIniSection* section = SectionAt(Document, i);
    std::string id = SectionId(section);
    if (!id.empty() && !excluded.count(id)) byId.emplace(std::move(id), section);
  }
  const int32_t n = ItemCount();
  for (int32_t i = 0; i < n; ++i) {
    TUndoItem* item = Items_[static_cast<size_t>(i)].get();
    const std::string& name = static_cast<size_t>(i) < Names_->Entries.size() ? Names_->Entries[i].Name : std::string();
    TIniSection* section = nullptr;
    if (!item->Id.empty()) {
      auto it = byId.find(item->Id);
      if (it != byId.end()) {
        section = it->second;
        // Each section serves one slot; a second item with the same id is built from its copy.
        byId.erase(it);
      }
    }
    // The slots before i are final by now, so a section that already has this place and name is
    // left untouched.
    if (section && section->Parent() == Document && section->ListIndex() == i &&
        section->RawName().ToUtf8() == name) {
      if (static_cast<size_t>(i) < Names_->Entries.size()) Names_->Entries[i].Section = section;
      continue;
    }
    TRefPtr<TIniSection> holder;
    if (section && section->Parent() == Document) {
      holder = ExtractSection(Document, section);
    } else {
      holder = MakeRef<TIniSection>(false);
      holder->Assign(item->Copy.get());
    }
    const TByteString rawName = TByteString::FromUtf8(name);
    if (holder->RawName().ToUtf8() != name) {
      if (!name.empty()) {
        TIniList* other = TIniFile::FindSection(Document, rawName.ToStr());
        // A section still waiting for its turn may hold the wanted name, as when A and B trade
        // names. It gets a unique name for the time being, and its right one when its own slot
        // comes, or it is removed at the end.
        if (other && other != Document && other != holder.get() && other->ListIndex() >= i)
          TIniItem::SetRawName(other, TByteString::FromStr(NewGuidText()));
      }
      TIniItem::SetRawName(holder.get(), rawName);
    }
    section = holder.get();
    // The document takes over the holder's reference; the plain pointer kept above remains for the
    // names entry.
    InsertSectionAt(Document, i, holder.release());
    if (static_cast<size_t>(i) < Names_->Entries.size()) Names_->Entries[i].Section = section;
  }
  // The first n sections are right now; what was pushed behind them does not belong to the state.
  while (SectionCount(Document) > n) {
    TRefPtr<TIniSection> gone = ExtractSection(Document, SectionAt(Document, SectionCount(Document) - 1));
  }
}

String IniUndoFolder() {
  static std::mutex lock;
  static String folder;
  std::lock_guard<std::mutex> guard(lock);
  // The folder is made at the first call and shared by all stores of the process; the lock keeps
  // two threads from making one each.
  if (folder.empty()) folder = IncludeTrailingPathDelimiter(CreateTempWorkFolder(true, false));
  return folder;
}

TIniUndo* CreateIniUndo(bool inMemory) {
  if (inMemory) return new TIniUndo(new TMemoryStream(), true);
  const String name = IniUndoFolder() + NewGuidText() + u".dat";
  // Made here, new and private to the user, before the stream hook opens it:
  // the states hold the whole project.
  const std::string path = UnicodeToUtf8(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw EStreamError("undo store: cannot create " + path);
  ::close(fd);
  TStream* stream = CreateStreamHook ? CreateStreamHook(name, false) : nullptr;
  // Without a stream no undo object will own the file, so it is removed here.
  if (!stream) {
    ::unlink(path.c_str());
    throw EStreamError("undo store: cannot open " + path);
  }
  auto* undo = new TIniUndo(stream, true);
  // Cleanup deletes the file by this name; an in-memory store leaves it empty.
  undo->StoreFileName = name;
  return undo;
}
