// The snapshot undo engine: the history of one settings document as a
// sequence of states, each the document's list of sections (names, order,
// content). Sections carry an identifier in their "undoid" key; a section
// whose identifier survives a commit and that the caller does not report as
// changed shares its stored text with the state before. States go into a
// private store (a temporary file, or memory) in a compact binary form; only
// the current state lives in memory, as copies of its sections.
//
// Store (little-endian, absolute positions): a stored state is the section
// texts it stored first, then the names record when the names changed, then
// its state record, whose last two 32-bit numbers are the record's length
// and the length of all the state appended, so the store can be walked back
// from its end. Everything read back is checked against the store's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "projects/tqIniUndoUtils.h"

class TIniUndo : public TRefObject {
 public:
  TIniUndo(TStream* store, bool ownsStore);

  // Set by the owner before the first commit; not owned.
  TIniFile* Document = nullptr;
  // The store's file, deleted with an owned store (empty for memory).
  String StoreFileName;

  TStream* Store() const { return Store_; }
  int64_t StorePos() const { return StorePos_; }
  int32_t StateCount() const { return StateCount_; }
  int32_t StateIndex() const { return StateIndex_; }
  int64_t IdCounter() const { return IdCounter_; }
  const std::vector<uint32_t>& RedoLengths() const { return RedoLengths_; }
  int32_t ItemCount() const { return static_cast<int32_t>(Items_.size()); }
  TUndoItem* Item(int32_t index) const;
  const TSectionNameList* Names() const { return Names_.get(); }

  // Empties the store and records the document as state 0.
  void Reset();
  // The document as it is now becomes the newest state; changed lists the
  // sections whose content changed since the last commit.
  void Commit(const std::vector<TIniList*>& changed);
  bool CanStep(bool forward) const;
  bool Step(bool forward, const std::vector<TIniList*>& rebuild);
  bool IsValidState(int32_t index) const;
  // Puts the document into state index; the sections of rebuild are never
  // reused for it. False for an invalid index or a store that could not be
  // read back (then nothing changed).
  bool Restore(int32_t index, const std::vector<TIniList*>& rebuild);

 protected:
  void Cleanup() override;

 private:
  bool Ready() const { return Store_ && Document; }
  // Writes the current state at StorePos (the store cut there); StorePos is
  // the store's end afterwards.
  void StoreCurrentState();
  void InstallItems(std::vector<TRefPtr<TUndoItem>>&& items);
  TUndoItem* FindItem(const TByteString& id) const;
  TRefPtr<TUndoItem> TakeFreeItem(std::vector<TRefPtr<TUndoItem>>& pool);
  bool LoadSectionText(TUndoItem* item, uint64_t position);
  void RebuildDocument(const std::vector<TIniList*>& rebuild);

  TStream* Store_;
  bool OwnsStore_;
  int64_t StorePos_ = 0;
  std::vector<uint32_t> RedoLengths_;
  int64_t IdCounter_ = 0;
  TRefPtr<TSectionNameList> Names_;
  std::vector<TRefPtr<TUndoItem>> Items_;
  std::vector<TUndoItem*> Hash_;
  int32_t StateCount_ = 0;
  int32_t StateIndex_ = -1;
  TRefPtr<TBytesTextSaver> Scratch_;
  // Where each section's "undoid" key stood at the last commit.
  std::vector<int32_t> KeyIndex_;
};

// With inMemory a memory store; otherwise a new file "<GUID>.dat" (mode
// 0600) in a temporary work folder of the process, made once and kept.
// Raises EStreamError when the file cannot be made.
TIniUndo* CreateIniUndo(bool inMemory);
// The folder the file stores go into (made on first use).
String IniUndoFolder();
