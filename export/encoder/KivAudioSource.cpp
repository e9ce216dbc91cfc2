/*
 * Turns a project's audio tracks into one mixed source and writes that mix to a WAV or MP3 file.
 * CreateProjectAudioSource loads the track list and adds one item per track; the mixer's OpenHook
 * leads through OpenItem to OpenKivAudioItem, which decides what each item name stands for and
 * calls itself for names inside nested descriptions. ConvertProjectAudio drives the whole chain,
 * and its progress callback is served from ReadData, where it can also cancel the run.
 */
#include "export/encoder/KivAudioSource.h"

#include <algorithm>
#include <cmath>

#include "core/io/tqStream.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "export/form/AVEncodeHelper.h"
#include "export/seams/ExportSeams.h"
#include "media/tqAudioPlayer.h"
#include "media/tqCompositeAudio.h"

namespace {

// A description is a settings text of a few kilobytes; larger files are
// audio, never read whole here.
constexpr int64_t MaxDescriptionBytes = 4 << 20;

// Returns an empty string for whatever is not a composite description, which OpenKivAudioItem
// takes as the sign to open the name as plain audio. The size is checked before the buffer is
// allocated, and a short read keeps only the bytes received.
String ReadDescriptionText(const String& fileName) {
  TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(OpenStreamHook ? OpenStreamHook(fileName) : nullptr);
  if (!stream) return String();
  const int64_t size = stream->GetSize();
  if (size <= 0 || size > MaxDescriptionBytes) return String();
  std::string bytes(static_cast<size_t>(size), '\0');
  const int32_t got = stream->Read(bytes.data(), static_cast<int32_t>(size), static_cast<int32_t>(size));
  if (got <= 0) return String();
  bytes.resize(static_cast<size_t>(got));
  const String text = Utf8ToUnicode(bytes);
  return IsCompositeText(text) ? text : String();
}

}  // namespace

TKivAudioSource::TKivAudioSource(double lengthMs, int32_t sampleRate) : TCompositeAudioSource(lengthMs, 0, sampleRate) {
  OpenHook = [this](const String& fileName, double positionMs) { return OpenItem(fileName, positionMs); };
}

void TKivAudioSource::Cleanup() {
  // The hook captures a bare this, so it is dropped before the base class tears itself down.
  OpenHook = nullptr;
  TCompositeAudioSource::Cleanup();
}

TAudioSource* OpenKivAudioItem(const String& fileName, double positionMs, int32_t sampleRate) {
  // A clip marked to be read from disk names its file after this prefix
  // (exact case); the file is opened directly, not through the show's
  // stream opener.
  static const String fromDisk = u"LoadFromDisk:";
  // For "LoadFromDisk:a.mp3" the first 13 characters match and "a.mp3" is opened. A name shorter
  // than the prefix compares unequal and goes on to the other cases.
  if (fileName.compare(0, fromDisk.size(), fromDisk) == 0) {
    TStream* stream = OpenReadFileStream(fileName.substr(fromDisk.size()));
    return stream ? OpenAudioSource(stream, fileName.substr(fromDisk.size()), true, positionMs) : nullptr;
  }
  const String text = IsCompositeText(fileName) ? fileName : ReadDescriptionText(fileName);
  if (!text.empty())
    return CreateCompositeSource(text, positionMs, sampleRate, [sampleRate](const String& name, double pos) {
      return OpenKivAudioItem(name, pos, sampleRate);
    });
  return OpenAudioSourceFile(fileName, positionMs);
}

TAudioSource* TKivAudioSource::OpenItem(const String& fileName, double positionMs) {
  return OpenKivAudioItem(fileName, positionMs, Format.SampleRate);
}

int32_t TKivAudioSource::ReadData(void* buffer, int32_t bufferHigh, int32_t count) {
  // Taken before the base read, so progress is the old position plus the bytes just read: 8000 and
  // 4096 give 12096. A negative result counts as 0 bytes.
  const int64_t before = Position;
  const int32_t n = TCompositeAudioSource::ReadData(buffer, bufferHigh, count);
  if (Progress) {
    bool cancel = false;
    Progress(this, before + std::max(n, 0), Size, cancel);
    // The bytes are already in the buffer, but -1 makes the caller see a failed read.
    if (cancel) return -1;
  }
  return n;
}

TKivAudioSource* CreateProjectAudioSource(TIniFile* project, int32_t sampleRate, TKIVEffectManager* effects) {
  if (!project || !CreateAudioParserHook) return nullptr;
  TRefPtr<TKivAudioParser> tracks = TRefPtr<TKivAudioParser>::Adopt(CreateAudioParserHook());
  if (!tracks || !tracks->Load(project, effects)) return nullptr;
  // Missing files do not end the export: they are logged and reported, and the remaining tracks
  // still make up the mix.
  if (tracks->HasMissingFiles()) {
    String names;
    for (const String& name : tracks->MissingFiles()) names += (names.empty() ? u"" : u", ") + name;
    GetDebugLog()->Add(u"Missing or unusable music files play as silence: " + names);
    for (const String& name : tracks->MissingFiles())
      ReportMissingFile(u"sound", name, u"missing or not a sound this program can read; it plays as silence");
  }
  if (tracks->TrackCount() == 0) return nullptr;
  TRefPtr<TKivAudioSource> source = MakeRef<TKivAudioSource>(tracks->ProjectLengthMs(), sampleRate);
  for (int32_t i = 0; i < tracks->TrackCount(); ++i) {
    const TKivAudioTrack t = tracks->Track(i);
    source->AddItem(t.FileName, t.StartMs, 0, t.LengthMs);
  }
  // Hands the reference over to the caller, which must adopt or release it.
  return source.release();
}

int32_t ConvertProjectAudio(TIniFile* project, const String& outputFile, bool wav, int32_t bitRate,
                            const TKivAudioProgress& progress) {
  TRefPtr<TKivAudioSource> source = TRefPtr<TKivAudioSource>::Adopt(CreateProjectAudioSource(project, 44100, nullptr));
  if (!source) return 0;
  if (progress) source->Progress = progress;
  try {
    // The source was made first, so a project without sound leaves an existing output file alone.
    if (FileExists(outputFile)) ForceDeleteFile(outputFile);
  } catch (const std::exception& e) {
    GetDebugLog()->Add(u"Cannot replace " + outputFile + u": " + Utf8ToUnicode(e.what()));
    return 0;
  }
  bool ok = false;
  if (wav) {
    try {
      TRefPtr<TStream> stream = TRefPtr<TStream>::Adopt(CreateStreamHook ? CreateStreamHook(outputFile, true) : nullptr);
      ok = stream && WriteWavFromSource(stream.get(), source.get(), source->Format.SampleRate, true);
    } catch (const std::exception& e) {
      GetDebugLog()->Add(u"Writing " + outputFile + u" failed: " + Utf8ToUnicode(e.what()));
      ok = false;
    }
    // The stream went out of scope with the try block above, so this function no longer holds the
    // file when it deletes the partial output.
    if (!ok) {
      try {
        if (FileExists(outputFile)) ForceDeleteFile(outputFile);
      } catch (const std::exception& e) {
        GetDebugLog()->Add(u"Cannot delete the partial " + outputFile + u": " + Utf8ToUnicode(e.what()));
      }
    }
  } else {
    ok = EncodeAudioFile(outputFile, source.get(), bitRate, u"libmp3lame");
  }
  if (!ok) return 0;
  return static_cast<int32_t>(std::nearbyint(source->DurationMs));
}
