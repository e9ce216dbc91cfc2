/*
 * Mixes timed audio items into one 16-bit stream, block by block, and plays a source backwards.
 * Items wait in an array sorted by start; each block moves those that begin before its end to a
 * linked active list, asks every active item for its share and adds the shares up. An item opens
 * its file only when first asked and is unlinked and closed once it has nothing more to give. Byte
 * positions, not times, drive the mixing, and the volume lists are looked up by byte offset from
 * the item's start.
 */
#include "media/tqCompositeAudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/log/tqLog.h"

// Read when an item opens: a change leaves items that are already open as they are. While false, a
// reverse filter has no effect and the item plays forwards.
std::atomic<bool> ReverseAudioEnabled{true};

namespace {

// Frames per read and per delivered block when playing backwards: 4096, a
// tenth of a second at 44.1 kHz, small next to what the buffer holds.
constexpr int32_t ReverseBlockFrames = 4096;

// Milliseconds of the ramp put where an item starts or stops inside its file; a hard cut in the
// waveform would be heard as a click.
constexpr double kFadeMs = 10.0;

// Saturates instead of wrapping: 40000 becomes 32767, not a negative sample.
int16_t Clip16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Factor to 16.16 fixed point: 0.5 gives 32768, 1.0 gives 65536. The clamp to a million keeps gain
// times a 16-bit sample far inside 64 bits; NaN and infinity mute.
int64_t GainOf(double factor) {
  if (!std::isfinite(factor)) return 0;
  return static_cast<int64_t>(std::nearbyint(std::clamp(factor, -1e6, 1e6) * 65536.0));
}

void ScaleSamples(int16_t* samples, int32_t count, int64_t gain) {
  for (int32_t i = 0; i < count; ++i) samples[i] = Clip16(gain * samples[i] / 65536);
}

}  // namespace

// ---- envelopes ----

void TVolumeList::AddPoint(int64_t pos, float factor) {
  // Points stay sorted by position, and one at an already used position goes behind the earlier
  // ones. Open relies on this: two points at one position form a jump to the later factor.
  const auto at = std::upper_bound(VolPoints.begin(), VolPoints.end(), pos,
                                   [](int64_t p, const TVolumePoint& v) { return p < v.Pos; }) -
                  VolPoints.begin();
  if (VolPoints.size() == VolPoints.capacity()) VolPoints.reserve(std::max<size_t>(VolPoints.size() * 2, 16));
  VolPoints.insert(VolPoints.begin() + at, TVolumePoint{pos, factor});
  PointCount = static_cast<int32_t>(VolPoints.size());
}

// Index of the last point at or before the offset, -1 before the first. The search starts from the
// previous answer, so reading onwards costs little; as it can walk both ways, a stale index after
// AddPoint does no harm.
int32_t TVolumeList::FindIndex(int64_t offset) {
  int32_t i = LastIndex >= 0 && LastIndex < PointCount ? LastIndex : PointCount - 1;
  while (i >= 0 && offset < VolPoints[static_cast<size_t>(i)].Pos) --i;
  while (i + 1 < PointCount && VolPoints[static_cast<size_t>(i + 1)].Pos <= offset) ++i;
  LastIndex = i;
  return i;
}

// Describes the stretch from offset on which the factor runs in a straight line: its length in
// bytes, the factor at its start and the change per byte. Before the first point and after the
// last the nearest factor holds. Needs at least one point.
void TVolumeList::GetSegment(int64_t offset, int64_t bytesLeft, int64_t& length, double& factor, double& slope) {
  slope = 0;
  const int32_t i = FindIndex(offset);
  if (i < 0) {
    factor = VolPoints.front().Factor;
    length = std::min(bytesLeft, VolPoints.front().Pos - offset);
    return;
  }
  const TVolumePoint& a = VolPoints[static_cast<size_t>(i)];
  if (i + 1 >= PointCount) {
    factor = a.Factor;
    length = bytesLeft;
    return;
  }
  const TVolumePoint& b = VolPoints[static_cast<size_t>(i + 1)];
  length = std::min(bytesLeft, b.Pos - offset);
  const int64_t span = b.Pos - a.Pos;
  if (span < 1) {
    factor = a.Factor;
    return;
  }
  // With factor 0 at byte 0 and factor 1 at byte 1764, offset 441 gives 0.25.
  slope = (static_cast<double>(b.Factor) - a.Factor) / static_cast<double>(span);
  factor = a.Factor + slope * static_cast<double>(offset - a.Pos);
}

void TVolumeList::Apply(int16_t* samples, int32_t bytes, int64_t offset, int32_t frameBytes) {
  if (PointCount == 0 || bytes < 2 || frameBytes < 2) return;
  // A single point is a constant volume, whatever its position.
  if (PointCount == 1) {
    const int64_t gain = GainOf(VolPoints.front().Factor);
    if (gain != 65536) ScaleSamples(samples, bytes / 2, gain);
    return;
  }
  const int32_t channels = frameBytes / 2;
  int64_t done = 0;
  while (done < bytes) {
    int64_t length = 0;
    double factor = 1, slope = 0;
    GetSegment(offset + done, bytes - done, length, factor, slope);
    // Whole frames, at least one, never past the end.
    length = std::clamp<int64_t>((length + frameBytes - 1) / frameBytes * frameBytes, frameBytes, bytes - done);
    int16_t* s = samples + done / 2;
    const int32_t count = static_cast<int32_t>(length / 2);
    // A change over the whole stretch too small to show in 16.16 is treated as constant, and unity
    // gain then leaves the samples untouched.
    if (GainOf(slope * static_cast<double>(length)) == 0) {
      const int64_t gain = GainOf(factor);
      if (gain != 65536) ScaleSamples(s, count, gain);
    } else {
      // The slope is per byte, the loop goes by frames; all channels of a frame get the same gain,
      // so the balance between them holds.
      const double step = slope * frameBytes;
      for (int32_t f = 0; f + channels <= count; f += channels) {
        const int64_t gain = GainOf(factor);
        for (int32_t c = 0; c < channels; ++c) s[f + c] = Clip16(gain * s[f + c] / 65536);
        factor += step;
      }
    }
    done += length;
  }
}

// ---- filters ----

void TAudioFilter::Cleanup() {
  PrevFilter.reset();
  TRefObject::Cleanup();
}

// ---- items ----

TSourceItem::TSourceItem(TCompositeAudioSource* owner, const String& fileName, double timeLine, double beginTime,
                         double duration)
    : Owner(owner), FileName(fileName), TimeLine(timeLine), BeginTime(beginTime), Duration(duration) {
  StartBytes = owner->MsToBytes(timeLine);
}

void TSourceItem::Cleanup() {
  Close();
  Filter.reset();
  VolumeLists.clear();
  VolumeListCount = 0;
  TRefObject::Cleanup();
}

TAudioFilter* TSourceItem::AddFilter(uint8_t kind, const String& param) {
  // The new filter takes over the former head as its predecessor. Open looks at the head alone, so
  // the filter added last decides.
  Filter = MakeRef<TAudioFilter>(Filter.release(), kind, param);
  return Filter.get();
}

TVolumeList* TSourceItem::AddVolumeList(const TFloatPoint* points, int32_t high, int32_t count) {
  TRefPtr<TVolumeList> list = MakeRef<TVolumeList>(this);
  // high is the last index, count the number of points; the smaller limit wins. The sum is made in
  // 64 bits so that the largest high cannot overflow. Without points the list stays empty and
  // changes nothing.
  const int64_t n = points ? std::min<int64_t>(static_cast<int64_t>(high) + 1, count) : 0;
  for (int64_t i = 0; i < n; ++i) list->AddPoint(Owner->MsToBytes(points[i].X), points[i].Y);
  if (VolumeLists.size() == VolumeLists.capacity()) VolumeLists.reserve(std::max<size_t>(VolumeLists.size() * 2, 4));
  VolumeLists.push_back(list);
  VolumeListCount = static_cast<int32_t>(VolumeLists.size());
  return list.get();
}

void TSourceItem::Close() {
  // Finished also bars Open from opening the file again, so a closed item stays closed.
  Source.reset();
  Finished = true;
}

bool TSourceItem::Open() {
  if (Source) return true;
  if (Finished) return false;
  double begin = BeginTime, skipped = 0;
  // Playback may already be past the item's start. With TimeLine 1000, BeginTime 500 and the
  // position at 1500 ms, skipped is 500 and the file is opened at 1000.
  if (Owner->Position > StartBytes) {
    skipped = Owner->GetPositionMs() - TimeLine;
    begin = BeginTime + skipped;
  }
  if (Duration - skipped <= 0) {
    Finished = true;
    return false;
  }
  double available = 0;
  TAudioSource* source = nullptr;
  if (ReverseAudioEnabled && Filter && Filter->Kind == ReverseFilterKind) {
    // Backwards from the end of the item's part of the file: the part still
    // to play is the first Duration - skipped after BeginTime.
    source = Owner->OpenItemSource(FileName, BeginTime);
    // The reverse source takes ownership of the opened one.
    if (source) source = new TReverseAudioSource(source, Duration - skipped);
    available = Duration;
  } else {
    source = Owner->OpenItemSource(FileName, begin);
    // Counted from BeginTime, not from the skipped position, so that it compares with Duration.
    if (source) available = source->DurationMs - BeginTime;
  }
  if (!source) {
    Finished = true;
    return false;
  }
  Source = TRefPtr<TAudioSource>::Adopt(source);
  bool fadeOut = false;
  // The file goes on after the item's end, so the item is cut there and needs a fade-out.
  if (available > Duration) {
    available = Duration;
    fadeOut = true;
  }
  if (available <= 0) {
    Close();
    return false;
  }
  LengthBytes = Owner->MsToBytes(TimeLine + available) - StartBytes;
  const bool fadeIn = begin > 0;
  if (!fadeIn && !fadeOut) return true;
  // Each fade gets at most half of what is left, so the two cannot overlap: with 12 ms left they
  // take 6 ms each.
  const double half = (available - skipped) / 2;
  const double in = std::min(fadeIn ? kFadeMs : 0.0, half);
  const double out = std::min(fadeOut ? kFadeMs : 0.0, half);
  const TFloatPoint points[4] = {
      {static_cast<float>(skipped), 0.0f},
      {static_cast<float>(skipped + in), 1.0f},
      {static_cast<float>(available - out), 1.0f},
      {static_cast<float>(available), 0.0f},
  };
  // Times count from the item's start, as the offsets in Mix do. A fade that is not wanted has
  // length 0: its two points coincide, and the factor is 1 right up to the edge.
  AddVolumeList(points, 3, 4);
  return true;
}

// Fills the whole block with the item's share: silence before its start, its samples, silence
// after them. False means the item is over, and the buffer is then untouched; ReadBlock needs
// that, as the buffer may still hold the only other item's samples.
bool TSourceItem::Mix(int16_t* buffer, int32_t count) {
  if (!Open()) return false;
  const int64_t p = Owner->Position;
  const int64_t remaining = StartBytes + LengthBytes - p;
  if (remaining < 1) return false;
  const int32_t lead = StartBytes - p >= 1 ? static_cast<int32_t>(std::min<int64_t>(StartBytes - p, count)) : 0;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer);
  std::memset(bytes, 0, static_cast<size_t>(lead));
  // The item's own bytes only: it ends at StartBytes + LengthBytes.
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(count - lead, remaining - lead));
  int32_t n = want > 0 ? Source->Read(bytes + lead, count - lead - 1, want) : 0;
  // A failed read counts as silence; the item stays active until its length has run out.
  n = std::max(n, 0);
  const int64_t offset = lead + p - StartBytes;
  // The lists work one after another on the same samples, so their factors multiply.
  for (const TRefPtr<TVolumeList>& list : VolumeLists)
    list->Apply(reinterpret_cast<int16_t*>(bytes + lead), n, offset, Owner->BytesPerFrame);
  std::memset(bytes + lead + n, 0, static_cast<size_t>(count - lead - n));
  return true;
}

// ---- the mixer ----

TCompositeAudioSource::TCompositeAudioSource(double durationMs, double positionMs, int32_t sampleRate)
    : TBlockAudioSource(MakeMixFormat(sampleRate), durationMs, positionMs) {
  BlockBytes = BytesPerFrame * BlockFrames;
  BlockSamples = BlockBytes * 8 / Format.BitsPerSample;
  Mix16.assign(static_cast<size_t>(BlockSamples), 0);
  Mix32.assign(static_cast<size_t>(BlockSamples), 0);
}

void TCompositeAudioSource::Cleanup() {
  ClearItems();
  TBlockAudioSource::Cleanup();
}

TSourceItem* TCompositeAudioSource::AddItem(const String& fileName, double timeLine, double beginTime,
                                            double duration) {
  // An item that ends at or before the current position would never be heard: nil, and nothing is
  // added.
  if (MsToBytes(timeLine + duration) <= Position) return nullptr;
  TRefPtr<TSourceItem> item = MakeRef<TSourceItem>(this, fileName, timeLine, beginTime, duration);
  auto at = std::upper_bound(ItemArray.begin(), ItemArray.end(), item->StartBytes,
                             [](int64_t start, const TRefPtr<TSourceItem>& i) { return start < i->StartBytes; });
  const int32_t index = static_cast<int32_t>(at - ItemArray.begin());
  if (ItemArray.size() == ItemArray.capacity()) ItemArray.reserve(std::max<size_t>(ItemArray.size() * 2, 4));
  ItemArray.insert(ItemArray.begin() + index, item);
  ItemCount = static_cast<int32_t>(ItemArray.size());
  // NextItem counts the items already made active. An insertion below it shifts them up by one;
  // without the increment the last of them would be linked a second time. An item placed at or
  // after NextItem is picked up by ReadBlock, even when its start has passed.
  if (index < NextItem) {
    // Its start has already been reached: it plays from the next block on.
    item->Next = ActiveItems;
    ActiveItems = item.get();
    ++NextItem;
  }
  // The list holds the item; the caller gets a borrowed pointer.
  return item.get();
}

void TCompositeAudioSource::ClearItems() {
  // The active list only borrows items that the array holds, so it is dropped first.
  ActiveItems = nullptr;
  ItemArray.clear();
  ItemCount = 0;
  NextItem = 0;
}

TAudioSource* TCompositeAudioSource::OpenItemSource(const String& fileName, double startMs) {
  TAudioSource* source = nullptr;
  try {
    source = OpenHook ? OpenHook(fileName, startMs) : OpenAudioSourceFile(fileName, startMs);
  } catch (...) {
    LogSwallowedException(u"Opening the mixed item " + fileName, u"the item stays silent");
    source = nullptr;
  }
  TRefPtr<TAudioSource> opened = TRefPtr<TAudioSource>::Adopt(source);
  // A source already at its end has nothing to play and is freed here; the caller treats nil as a
  // silent item.
  if (!opened || opened->Position >= opened->Size) return nullptr;
  return ConvertAudioSource(opened.release(), Format);
}

int32_t TCompositeAudioSource::ReadBlock(const uint8_t*& block) {
  // The array is sorted by start, so the loop may stop at the first item that begins after this
  // block.
  while (NextItem < ItemCount && ItemArray[static_cast<size_t>(NextItem)]->StartBytes < Position + BlockBytes) {
    TSourceItem* item = ItemArray[static_cast<size_t>(NextItem++)].get();
    item->Next = ActiveItems;
    ActiveItems = item;
  }
  int32_t mixed = 0;
  TSourceItem* previous = nullptr;
  for (TSourceItem* item = ActiveItems; item;) {
    // Fetched beforehand, because unlinking clears the item's Next.
    TSourceItem* next = item->Next;
    // A single item is delivered as it is; from the second one on the sum is
    // kept in 32 bits.
    if (mixed == 1) std::copy(Mix16.begin(), Mix16.end(), Mix32.begin());
    if (item->Mix(Mix16.data(), BlockBytes)) {
      if (mixed > 0)
        for (size_t i = 0; i < Mix32.size(); ++i) Mix32[i] += Mix16[i];
      ++mixed;
      previous = item;
    } else {
      if (previous)
        previous->Next = next;
      else
        ActiveItems = next;
      item->Next = nullptr;
      item->Close();
    }
    item = next;
  }
  // Clipping waits for the full sum: 30000 + 10000 - 15000 gives 25000, while clipping after each
  // item would give 17767.
  if (mixed > 1) {
    for (size_t i = 0; i < Mix16.size(); ++i) Mix16[i] = Clip16(Mix32[i]);
  } else if (mixed == 0) {
    std::fill(Mix16.begin(), Mix16.end(), int16_t{0});
  }
  block = reinterpret_cast<const uint8_t*>(Mix16.data());
  return BlockBytes;
}

// ---- reverse ----

void ReverseFrames(uint8_t* buffer, int32_t bytes, int32_t frameSize) {
  // Turns the order of the frames, not of the bytes, so left and right keep their places: L1 R1 L2
  // R2 becomes L2 R2 L1 R1. An incomplete frame at the end stays where it is.
  if (!buffer || frameSize < 1 || frameSize > bytes) return;
  const int32_t frames = bytes / frameSize;
  if (frameSize == 2) {
    auto* f = reinterpret_cast<uint16_t*>(buffer);
    std::reverse(f, f + frames);
  } else if (frameSize == 4) {
    auto* f = reinterpret_cast<uint32_t*>(buffer);
    std::reverse(f, f + frames);
  } else {
    for (int32_t a = 0, b = frames - 1; a < b; ++a, --b)
      std::swap_ranges(buffer + a * frameSize, buffer + (a + 1) * frameSize, buffer + b * frameSize);
  }
}

TReverseAudioSource::TReverseAudioSource(TAudioSource* source, double durationMs)
    : TBlockAudioSource(source->Format, durationMs, 0), Source(TRefPtr<TAudioSource>::Adopt(source)) {
  ReverseBlock.assign(static_cast<size_t>(std::max(BytesPerFrame, 1)) * ReverseBlockFrames, 0);
  ReadEnd = Size;
}

void TReverseAudioSource::Cleanup() {
  FreeBuffer();
  Source.reset();
  TBlockAudioSource::Cleanup();
}

TMemoryStream* TReverseAudioSource::CreateBuffer() { return new TMemoryStream(); }

void TReverseAudioSource::FreeBuffer() { ReverseBuffer.reset(); }

// Loads the whole part into memory, once, at the first ReadBlock; the source is not needed
// afterwards and is let go. A source that ends early leaves the buffer shorter than Size.
void TReverseAudioSource::FillBuffer() {
  ReverseBuffer = TRefPtr<TMemoryStream>::Adopt(CreateBuffer());
  const int32_t chunk = static_cast<int32_t>(ReverseBlock.size());
  int64_t have = 0;
  // Only the part that is delivered is read: Size bytes from the source's
  // start position, not the rest of its file.
  while (Source && have < Size) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(chunk, Size - have));
    const int32_t got = Source->Read(ReverseBlock.data(), chunk - 1, want);
    if (got <= 0) break;
    if (ReverseBuffer->Write(ReverseBlock.data(), chunk, got) != got) break;  // beyond what memory holds
    have += got;
  }
  Source.reset();
}

int32_t TReverseAudioSource::ReadBlock(const uint8_t*& block) {
  if (!ReverseBuffer) {
    try {
      FillBuffer();
    } catch (...) {
      LogSwallowedException(u"Reading the source to play backwards", u"what was read plays, the rest is silent");
      Source.reset();
      // Without a buffer there is nothing to play. With one, even partly filled, playing goes on
      // and later calls do not load again.
      if (!ReverseBuffer) return -1;
    }
  }
  // Blocks are taken from the end towards the start. With Size 40000 and blocks of 16384 bytes
  // they begin at 23616, 7232 and 0, the last one 7232 bytes long.
  int64_t n = static_cast<int64_t>(ReverseBlock.size());
  if (n > ReadEnd) {
    n = ReadEnd;
    ReadEnd = 0;
  } else {
    ReadEnd -= n;
  }
  int32_t got = 0;
  if (n > 0 && ReverseBuffer->GetSize() > ReadEnd) {
    ReverseBuffer->SetPosition(ReadEnd);
    got = std::max(
        ReverseBuffer->Read(ReverseBlock.data(), static_cast<int32_t>(ReverseBlock.size()), static_cast<int32_t>(n)),
        0);
  }
  // What the source did not supply is silence, never a stale block.
  if (got < n) std::memset(ReverseBlock.data() + got, 0, static_cast<size_t>(n - got));
  // All n bytes are turned, not just those read, so that missing sound at the end of the part
  // becomes silence at the beginning. If 30000 of 40000 bytes were read, the first block is 10000
  // bytes of silence, then 6384 of sound.
  if (got > 0) ReverseFrames(ReverseBlock.data(), static_cast<int32_t>(n), BytesPerFrame);
  block = ReverseBlock.data();
  return static_cast<int32_t>(n);
}
