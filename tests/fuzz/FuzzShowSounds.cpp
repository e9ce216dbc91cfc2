// libFuzzer target: the show engine's reading of a project's sounds. The text
// is a project document; the engine's music source reads its music block
// into the play list and every slide's sound comments and clips into a
// sound description limited to where the slide's sound may end; then each
// description is opened as the player opens it (a mixer over its items,
// nested descriptions through the mixer's hook, files as silence of the
// player's format) and a few blocks are mixed at a position from the first
// byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "documents/ini/tqIni.h"
#include "engine/tqKivMusicSource2.h"
#include "media/tqAudioPlayer.h"
#include "media/tqCompositeAudio.h"
#include "media/tqCompositeAudioSource.h"
#include "projects/tqKivSource2.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr int32_t kSampleRate = 44100;
// Blocks mixed per description: enough to cross an item's start or end.
constexpr int kBlocks = 3;
// Descriptions nested in descriptions, as the player would open them.
constexpr int kMaxDepth = 3;

TAudioSource* OpenSound(const String& name, double positionMs, int depth) {
  if (IsCompositeText(name)) {
    if (depth >= kMaxDepth) return nullptr;
    return CreateCompositeSource(name, positionMs, kSampleRate, [depth](const String& inner, double at) {
      return OpenSound(inner, at, depth + 1);
    });
  }
  const TAudioFormat format{kSampleRate, 16, 0, StereoChannelSet};
  return new TDumbSource(format);
}

void Play(const String& text, double positionMs) {
  TRefPtr<TAudioSource> source = TRefPtr<TAudioSource>::Adopt(OpenSound(text, positionMs, 0));
  if (!source) return;
  std::vector<uint8_t> buffer(16384);
  for (int i = 0; i < kBlocks; ++i)
    if (source->Read(buffer.data(), int32_t(buffer.size()) - 1, int32_t(buffer.size())) <= 0) break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  auto* doc = new TIniFile();
  doc->LoadFromStream(fuzz::StreamOf(Data + 1, Size - 1).get());
  TRefPtr<TKivSourceImpl> show = TRefPtr<TKivSourceImpl>::Adopt(new TKivSourceImpl(nullptr, doc, true));
  TRefPtr<TKivMusicSource> sounds = MakeRef<TKivMusicSource>(show.get());
  const double position = double(Data[0]) * 250;
  TPlayList* list = sounds->PlayList();
  for (int32_t i = 0; list && i < list->Count * 2 && i < 8; ++i) Play(list->GetEntry(i).FileName, position);
  for (int32_t i = 0; i < sounds->SlideCount() && i < 16; ++i) {
    TSlideMusicInfo* info = sounds->SlideInfo(i);
    sounds->SoundExtent(i);
    if (info && !info->SoundText.empty()) Play(info->SoundText, position);
  }
  return 0;
}
