/*
 * Turns undo states into compact bytes and back, and looks after the items that hold the sections
 * of the current state. The Append functions grow a byte vector, while a TUndoReader walks a byte
 * range and is handed to ParseUndoStateRecord or ParseUndoNames. Read errors stick: once Ok_ is
 * false, further reads give zero or empty text, so the parsers may read several fields before they
 * test Ok. Writing and parsing of names share NextRunName, so both sides agree on what a run is.
 */
#include "projects/tqIniUndoUtils.h"

#include <algorithm>
#include <limits>

TUndoItem::TUndoItem() : Copy(MakeRef<TIniSection>(false)) {}

// The section object stays and only its content goes, so the item can be filled again. Used keeps
// its value.
void TUndoItem::Reset() {
  StoreOffset = -1;
  Id.clear();
  NextInHash = nullptr;
  Copy->Clear();
}

std::string TUndoItem::CopyId() const {
  return TIniItem::GetRawValue(TIniList::FindValue(Copy.get(), u"undoid")).ToUtf8();
}

void TUndoItem::Cleanup() {
  Copy.reset();
  TRefObject::Cleanup();
}

// Zero still takes one byte. 300 becomes 0xAC 0x02: its low seven bits, 0x2C, with bit 7 set, then
// 300 >> 7 = 2.
void AppendUndoVarint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

void AppendUndoUInt32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// With at most 18 digits neither the value nor the value plus one can overflow. Leading zeros are
// lost: "a9" is followed by "a10", but "a01" by "a2", so a01, a02 form no run and are written in
// full.
bool NextRunName(const std::string& name, std::string& next) {
  size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' && name[name.size() - 1 - digits] <= '9')
    ++digits;
  if (digits == 0 || digits > 18) return false;
  uint64_t value = 0;
  for (size_t i = name.size() - digits; i < name.size(); ++i) value = value * 10 + static_cast<uint64_t>(name[i] - '0');
  next = name.substr(0, name.size() - digits) + std::to_string(value + 1);
  return true;
}

// A zero where a length would stand marks a special entry: zero and a positive count continue the
// previous name as a run, zero and zero are an empty name. Slide1, Slide2, Slide3 and an empty
// name give the count 4, then 6 and the text Slide1, then 0 2, then 0 0.
void AppendUndoNames(std::vector<uint8_t>& out, const std::vector<std::string>& names) {
  AppendUndoVarint(out, names.size());
  size_t i = 0;
  std::string expected;
  while (i < names.size()) {
    if (i > 0) {
      size_t run = 0;
      std::string prev = names[i - 1];
      while (i + run < names.size() && NextRunName(prev, expected) && names[i + run] == expected) {
        prev = expected;
        ++run;
      }
      if (run > 0) {
        out.push_back(0);
        AppendUndoVarint(out, run);
        i += run;
        continue;
      }
    }
    const std::string& name = names[i];
    if (name.empty()) {
      out.push_back(0);
      out.push_back(0);
    } else {
      AppendUndoVarint(out, name.size());
      out.insert(out.end(), name.begin(), name.end());
    }
    ++i;
  }
}

TUndoReader::TUndoReader(TStream* stream, int64_t start, int64_t end) : Stream_(stream), Start_(start), End_(end) {
  Pos_ = start;
  // A bad range collapses to an empty one, so Size and Position are 0 and no read touches the
  // stream.
  if (!stream || start < 0 || end < start || end > stream->GetSize()) {
    Ok_ = false;
    End_ = Start_ = Pos_ = 0;
  }
}

bool TUndoReader::NextByte(uint8_t& b) {
  // Reaching the end of the range returns false but leaves Ok_ alone; Varint and UInt32 clear it
  // themselves, and Bytes checks its count beforehand.
  if (!Ok_ || Pos_ >= End_) return false;
  if (Data_) {
    b = Data_[Pos_++];
    return true;
  }
  if (Window_.empty() || Pos_ < WindowStart_ || Pos_ >= WindowStart_ + static_cast<int64_t>(Window_.size())) {
    constexpr int64_t kWindow = 4096;
    const int32_t n = static_cast<int32_t>(std::min(kWindow, End_ - Pos_));
    Window_.resize(static_cast<size_t>(n));
    // The position is set before every refill, so other code may move the stream between reads.
    Stream_->SetPosition(Pos_);
    if (Stream_->Read(Window_.data(), n, n) != n) {
      Ok_ = false;
      Window_.clear();
      return false;
    }
    WindowStart_ = Pos_;
  }
  b = Window_[static_cast<size_t>(Pos_ - WindowStart_)];
  ++Pos_;
  return true;
}

// Four bytes carry 28 bits and nine carry 63. Bit 7 still set on the last permitted byte fails
// just like the end of the range.
uint64_t TUndoReader::Varint(int maxBytes) {
  uint64_t value = 0;
  uint8_t b = 0;
  for (int i = 0; i < maxBytes; ++i) {
    if (!NextByte(b)) break;
    value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return value;
  }
  Ok_ = false;
  return 0;
}

uint32_t TUndoReader::Varint32() { return static_cast<uint32_t>(Varint(4)); }
uint64_t TUndoReader::Varint64() { return Varint(9); }

std::string TUndoReader::Bytes(uint64_t count) {
  // Tested before reserve, so a corrupt length cannot ask for more memory than the range has bytes
  // left.
  if (!Ok_ || count > static_cast<uint64_t>(End_ - Pos_)) {
    Ok_ = false;
    return std::string();
  }
  std::string text;
  text.reserve(static_cast<size_t>(count));
  uint8_t b = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (!NextByte(b)) return std::string();
    text.push_back(static_cast<char>(b));
  }
  return text;
}

uint32_t TUndoReader::UInt32() {
  uint32_t v = 0;
  uint8_t b = 0;
  for (int i = 0; i < 4; ++i) {
    if (!NextByte(b)) {
      Ok_ = false;
      return 0;
    }
    v |= static_cast<uint32_t>(b) << (8 * i);
  }
  return v;
}

bool ParseUndoStateRecord(TUndoReader& reader, TUndoStateRecord& record) {
  if (!reader.Ok() || reader.Size() < 8) return false;
  record = TUndoStateRecord();
  record.StateIndex = reader.Varint64();
  record.NamesPos = reader.Varint64();
  const uint32_t n = reader.Varint32();
  if (!reader.Ok()) return false;
  // Each position takes at least one byte: a count beyond what is left is
  // not a record of ours.
  if (static_cast<int64_t>(n) > reader.Size() - reader.Position()) return false;
  // Positions are stored as distances from the smallest: 1000 followed by 24 and 0 gives 1024 and
  // 1000. With n = 0 the smallest value is absent too.
  if (n > 0) {
    const uint64_t smallest = reader.Varint64();
    record.Positions.reserve(n);
    for (uint32_t i = 0; i < n && reader.Ok(); ++i) {
      const uint64_t delta = reader.Varint64();
      if (delta > std::numeric_limits<uint64_t>::max() - smallest) return false;
      record.Positions.push_back(smallest + delta);
    }
  }
  // Exactly the two lengths must be left, and the record length must equal the range, which
  // exposes a range that starts in the wrong place.
  if (!reader.Ok() || reader.Size() - reader.Position() != 8) return false;
  record.RecordLength = static_cast<int32_t>(reader.UInt32());
  record.StateLength = reader.UInt32();
  return reader.Ok() && record.RecordLength == reader.Size();
}

bool ParseUndoNames(TUndoReader& reader, uint32_t expectedCount, std::vector<std::string>& names) {
  names.clear();
  const uint32_t count = reader.Varint32();
  if (!reader.Ok() || count != expectedCount) return false;
  names.reserve(count);
  while (names.size() < count) {
    const uint32_t length = reader.Varint32();
    if (!reader.Ok()) return false;
    if (length > 0) {
      names.push_back(reader.Bytes(length));
      if (!reader.Ok()) return false;
      continue;
    }
    const uint32_t run = reader.Varint32();
    if (!reader.Ok()) return false;
    if (run == 0) {
      names.emplace_back();
      continue;
    }
    // A run needs a name to continue and may not pass the expected count.
    if (names.empty() || run > count - names.size()) return false;
    for (uint32_t k = 0; k < run; ++k) {
      std::string next;
      if (!NextRunName(names.back(), next)) return false;
      names.push_back(std::move(next));
    }
  }
  return true;
}
