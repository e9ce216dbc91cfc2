/*
 * Delivers decoded text from a byte stream by joining it to a converter. The caller sets a stream,
 * then a converter, and calls ReadText; the converter fetches its raw bytes back through
 * ReadBytes. SetPosition keeps reader, converter and stream in step, and ReadText copies the
 * converter's position afterwards. SetStream closes first and so drops the converter, which must
 * then be set again.
 */
#include "documents/text/tqTextReader2.h"

#include <algorithm>
#include <vector>

// ---- TCustomReader ------------------------------------------------------------

void TCustomReader::Cleanup() {
  Close();
  TRefObject::Cleanup();
}

void TCustomReader::Close() {
  if (Converter_) Converter_->Reset();
  Converter_ = nullptr;
  Position = TTextPosition{};
}

void TCustomReader::AttachConverter(const TTextPosition& At) {
  if (!Converter_) return;
  // Reset clears both Fill and Position, so it has to precede the two assignments below.
  Converter_->Reset();
  Converter_->Fill = [this](uint8_t* Buffer, int32_t BufferLength, int32_t Offset, int32_t Count) {
    return ReadBytes(Buffer, BufferLength, Offset, Count);
  };
  Converter_->Position = At;
}

bool TCustomReader::SetConverter(TCommonConverter* Converter, const TTextPosition& At) {
  if (Converter_) Converter_->Reset();
  if (!Converter) return false;
  Converter_ = Converter;
  SetPosition(At);
  return true;
}

bool TCustomReader::ReadText(char16_t* Buffer, int32_t BufferLength, int32_t& Index, int32_t Count) {
  if (!Converter_ || !Buffer) return false;
  bool ok = Converter_->Read(Buffer, BufferLength, Index, Count);
  if (!ok) {
    // Back to where the converter stopped and on with another that fits the
    // data there; the failed class is left out of that detection only.
    TTextPosition at = Converter_->Position;
    TConverterClass failed = Converter_->GetClass();
    // The converter has read ahead, so the source must return to the failing byte before a new
    // sample is taken. Index is kept, so units already delivered stay.
    SetPosition(at);
    TCommonConverter* other = DetectConverter(failed);
    if (other && SetConverter(other, at)) ok = Converter_->Read(Buffer, BufferLength, Index, Count);
  }
  if (Converter_) Position = Converter_->Position;
  return ok;
}

// ---- TStreamReader --------------------------------------------------------------

void TStreamReader::SetStream(TStream* Stream) {
  Close();
  Stream_ = Stream;
}

void TStreamReader::Close() {
  TCustomReader::Close();
  Stream_ = nullptr;
}

void TStreamReader::SetPosition(const TTextPosition& At) {
  Position = At;
  AttachConverter(At);
  if (Stream_) Stream_->SetPosition(At.Bytes);
}

int32_t TStreamReader::ReadBytes(uint8_t* Buffer, int32_t BufferLength, int32_t Start, int32_t Count) {
  if (!Stream_ || !Buffer || Start < 0 || Count <= 0 || Start >= BufferLength) return 0;
  Count = std::min(Count, BufferLength - Start);
  int32_t got = Stream_->ReadData(Buffer, BufferLength, Start, Count);
  if (OnRead) OnRead(Stream_, Stream_->GetPosition(), Stream_->GetSize());
  return got;
}

TCommonConverter* TStreamReader::DetectConverter(TConverterClass Excluded) {
  if (!Stream_) return nullptr;
  int64_t at = Stream_->GetPosition();
  int32_t got = Stream_->Read(Sample.data(), SampleSize, SampleSize);
  Stream_->SetPosition(at);
  // The count is what was really read, so old bytes further back in Sample are ignored.
  return ::DetectConverter(Converters, Sample.data(), SampleSize, 0, std::max(got, 0), Excluded);
}

bool TStreamReader::Seek(int64_t Chars) {
  if (!Converter_ || Chars < 0) return false;
  const TTextPosition saved = Position;
  constexpr int32_t Piece = 65536;
  std::vector<char16_t> scratch(Piece);
  // A character's byte offset is unknown without decoding, so going back restarts at zero, while
  // going forward continues from here.
  SetPosition(Chars < Position.Chars ? TTextPosition{} : Position);
  while (Position.Chars < Chars) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(Piece, Chars - Position.Chars));
    int32_t index = 0;
    bool ok = ReadText(scratch.data(), Piece, index, want);
    // No progress means the data ended before the target; the old position is then restored below.
    if (!ok || index == 0) break;
  }
  if (Position.Chars == Chars) return true;
  SetPosition(saved);
  return false;
}
