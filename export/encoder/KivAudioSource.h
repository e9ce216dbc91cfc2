// A project's sound: the mix of its audio tracks as one audio source (16-bit
// stereo at the rate given), whose items may themselves be composite
// sound-track descriptions; and the conversion of that sound into a WAV or
// MP3 file.
#pragma once

#include <cstdint>
#include <functional>

#include "media/tqCompositeAudioSource.h"

class TIniFile;
class TKIVEffectManager;
class TKivAudioSource;

// (source, bytes delivered so far, total bytes, cancel): setting cancel
// makes that read answer -1.
using TKivAudioProgress = std::function<void(TKivAudioSource* source, int64_t done, int64_t total, bool& cancel)>;

class TKivAudioSource : public TCompositeAudioSource {
 public:
  TKivAudioSource(double lengthMs, int32_t sampleRate);

  // A nested composite description (a description text, or a file holding
  // one) at the mix's rate with this same opener, else the audio file.
  TAudioSource* OpenItem(const String& fileName, double positionMs);
  int32_t ReadData(void* buffer, int32_t bufferHigh, int32_t count) override;

  TKivAudioProgress Progress;

 protected:
  void Cleanup() override;
};

// The opener of the project mix's items at a rate: a nested description
// (its text, or a file holding one) as a mixer with this same opener, else
// the audio file.
TAudioSource* OpenKivAudioItem(const String& fileName, double positionMs, int32_t sampleRate);

// One item per audio track of the project, or nil when it has none (or no
// track list can be made).
TKivAudioSource* CreateProjectAudioSource(TIniFile* project, int32_t sampleRate, TKIVEffectManager* effects);
// Writes the project's sound to a file (WAV, else MP3 at bitRate bit/s);
// the length in ms (rounded) on success, 0 on failure.
int32_t ConvertProjectAudio(TIniFile* project, const String& outputFile, bool wav, int32_t bitRate,
                            const TKivAudioProgress& progress);
