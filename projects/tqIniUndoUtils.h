// The pieces of the snapshot undo engine: one item per section of the
// current state (a private copy of the section and where its text lies in
// the store), the names list of the state, and the varint and record codecs
// of the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"

// One section of the current state.
class TUndoItem : public TRefObject {
 public:
  TUndoItem();

  TRefPtr<TIniSection> Copy;  // private copy of the section's content
  int64_t StoreOffset = -1;   // position of its stored text, -1 while not stored
  std::string Id;             // the section's "undoid"
  TUndoItem* NextInHash = nullptr;
  bool Used = false;

  // StoreOffset -1 and the copy emptied, ready for another section.
  void Reset();
  // The "undoid" value of the copy.
  std::string CopyId() const;

 protected:
  void Cleanup() override;
};

struct TSectionNameEntry {
  std::string Name;               // UTF-8
  TIniList* Section = nullptr;    // the document section it came from
  bool ChangedMark = false;       // the caller reported the section changed
};

class TSectionNameList : public TRefObject {
 public:
  std::vector<TSectionNameEntry> Entries;
  int64_t StoreOffset = 0;  // position of the stored names record, 0 when none
  bool Changed = false;     // differs from the last stored record

  int32_t Count() const { return static_cast<int32_t>(Entries.size()); }
};

// ---- store codecs ----

// Unsigned varint: 7 bits per byte, lowest first, bit 7 on all but the last.
void AppendUndoVarint(std::vector<uint8_t>& out, uint64_t value);
void AppendUndoUInt32(std::vector<uint8_t>& out, uint32_t value);

// The name that follows name in a run: its trailing decimal digits replaced
// by their value plus one. False when the name ends in no digit (or in more
// digits than a 64-bit value holds).
bool NextRunName(const std::string& name, std::string& next);

// A names record: count, then each name or run.
void AppendUndoNames(std::vector<uint8_t>& out, const std::vector<std::string>& names);

// A reader over a byte range of the store (or of memory) that never reads
// past its end; the stream is read through a small window.
class TUndoReader {
 public:
  // The range [start, end) of the stream; not Ok when the range does not
  // lie inside the stream.
  TUndoReader(TStream* stream, int64_t start, int64_t end);
  TUndoReader(const uint8_t* data, size_t size) : Data_(data), Start_(0), End_(static_cast<int64_t>(size)) {}

  bool Ok() const { return Ok_; }
  // Bytes read so far and the range's length.
  int64_t Position() const { return Pos_ - Start_; }
  int64_t Size() const { return End_ - Start_; }
  // At most 4 bytes (below 2^28); fails beyond.
  uint32_t Varint32();
  // At most 9 bytes.
  uint64_t Varint64();
  std::string Bytes(uint64_t count);
  uint32_t UInt32();

 private:
  uint64_t Varint(int maxBytes);
  bool NextByte(uint8_t& b);
  TStream* Stream_ = nullptr;
  const uint8_t* Data_ = nullptr;
  int64_t Start_ = 0;
  int64_t End_ = 0;
  int64_t Pos_ = 0;
  std::vector<uint8_t> Window_;
  int64_t WindowStart_ = 0;
  bool Ok_ = true;
};

// A parsed state record.
struct TUndoStateRecord {
  uint64_t StateIndex = 0;
  uint64_t NamesPos = 0;
  std::vector<uint64_t> Positions;  // absolute text positions, in slot order
  int32_t RecordLength = 0;
  uint32_t StateLength = 0;
};

// Parses the state record that fills [start, end) exactly (its last 8 bytes
// are its two lengths). False for anything malformed.
bool ParseUndoStateRecord(TUndoReader& reader, TUndoStateRecord& record);
// Parses a names record of exactly expectedCount names (no more are made,
// whatever a run claims). False for anything malformed.
bool ParseUndoNames(TUndoReader& reader, uint32_t expectedCount, std::vector<std::string>& names);
