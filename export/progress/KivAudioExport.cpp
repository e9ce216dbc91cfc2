/*
 * Saves a project's sound to a WAV or MP3 file on a worker thread while the user interface shows a
 * progress panel. Export asks for the options and the file name and leaves one pending request,
 * which Execute takes up and converts. The worker never touches the UI itself: it posts message 1
 * for progress and message 0 for the end, and HandleMessage acts on them. The monitor's lock
 * guards the request and progress fields that both threads use.
 */
#include "export/progress/KivAudioExport.h"

#include <cmath>

#include "core/io/zqFileUtils.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "export/progress/AuthoringMonitor.h"

namespace {
String Tr(const char16_t* section, const char16_t* key, const char16_t* def) { return TranslateText(section, key, def); }
}  // namespace

// An unknown total gives 0. Halves round to the even number in the default rounding mode: 1 of 8
// is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38.
int32_t AudioProgressPercent(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(done) / static_cast<double>(total) * 100));
}

TKivAudioExport::TKivAudioExport(TAudioExportUI* ui, TConvertAudioFunc convert) : UI(ui), Convert(std::move(convert)) {
  if (!Convert) Convert = ConvertProjectAudio;
  // Created before Start, because Execute posts through it.
  Box = TRefPtr<TPostBox>::Adopt(
      CreateProgressPostBox([this](uint32_t message, TRefObject* object) { HandleMessage(message, object); }));
  Start([this] { Execute(); });
}

bool TKivAudioExport::Export(bool hasAudio, const String& suggestedName, TIniFile* project) {
  if (!hasAudio) {
    UI->MessageBox(TMessageIcon::Information, Tr(u"SynchWindow", u"ExportSndToFileErr1", u"The file has no sound."),
                   Tr(u"Messages", u"Caption_Info", u"Information"), {Tr(u"Common", u"BtnOK", u"OK")});
    return false;
  }
  bool wav = true;
  String rate = u"256";
  if (!UI->AskAudioOptions(wav, rate, u"64|96|128|160|192|256|320",
                           Tr(u"SynchWindow", u"ExportSndToFile", u"Save the sound to a file")))
    return false;
  int32_t kbit = 0;
  // A rate that is no positive number falls back to 256, which is passed on as 256000.
  if (!ParseParamInt(rate, kbit) || kbit <= 0) kbit = 256;
  String name = suggestedName;
  const String filter = wav ? Tr(u"Messages", u"SaveDialogWAV", u"WAV file") + u"(*.wav)|*.wav"
                            : Tr(u"Messages", u"SaveDialogMP3", u"MP3 file") + u"(*.mp3)|*.mp3";
  if (!UI->AskSaveFile(filter, wav ? u"wav" : u"mp3", name) || name.empty()) return false;
  try {
    if (FileExists(name)) ForceDeleteFile(name);
  } catch (const std::exception& e) {
    // Failing to delete the old file is just logged; the request is made anyway.
    GetDebugLog()->Add(u"Cannot replace " + name + u": " + Utf8ToUnicode(e.what()));
  }
  // Request takes over the project's reference; the false returns above leave it with the caller.
  Request(name, project, wav, kbit * 1000);
  UI->ShowProgressPanel(String(), 0);
  PanelShown = true;
  return true;
}

// There is one slot: a request not yet taken up is replaced, while a running conversion goes on
// with its own copy of the settings.
void TKivAudioExport::Request(const String& fileName, TIniFile* project, bool wav, int32_t bitRate) {
  TMonitorLock lock(*this);
  PendingName = fileName;
  PendingProject = TRefPtr<TIniFile>::Adopt(project);  // a replaced request's project is released here
  Wav = wav;
  BitRate = bitRate;
}

// Under the lock, the flag cannot change between the worker's test of Terminated and its Wait.
void TKivAudioExport::Terminate() {
  TMonitorLock lock(*this);
  TActiveMonitor::Terminate();
}

void TKivAudioExport::Execute() {
  for (;;) {
    TRefPtr<TCreateInfo> info = MakeRef<TCreateInfo>();
    {
      TMonitorLock lock(*this);
      while (!Terminated() && PendingName.empty()) Wait();
      if (Terminated()) break;
      info->FileName = PendingName;
      // An empty name marks the slot as free, so the same request is not run twice.
      PendingName.clear();
      info->Project = std::move(PendingProject);
      info->Wav = Wav;
      info->BitRate = BitRate;
    }
    try {
      // Runs without the lock, so Request and HandleMessage are not held up. A result of 0 or less
      // counts as failure, as does an exception.
      info->Ok = Convert(info->Project.get(), info->FileName, info->Wav, info->BitRate,
                         [this](TKivAudioSource*, int64_t done, int64_t total, bool&) { OnProgress(done, total); }) > 0;
    } catch (const std::exception& e) {
      GetDebugLog()->Add(u"Audio export failed: " + Utf8ToUnicode(e.what()));
      info->Ok = false;
    }
    if (!info->Ok) {
      // A failed conversion must not leave a partial file behind.
      try {
        if (FileExists(info->FileName)) ForceDeleteFile(info->FileName);
      } catch (const std::exception& e) {
        GetDebugLog()->Add(u"Cannot delete the partial " + info->FileName + u": " + Utf8ToUnicode(e.what()));
      }
    }
    info->Project.reset();
    // The post carries the info's reference along; the worker must not use it afterwards.
    Box->Post(0, info.release());
  }
}

void TKivAudioExport::OnProgress(int64_t done, int64_t total) {
  {
    TMonitorLock lock(*this);
    // At most one progress message is under way. Reports arriving before it is handled are
    // dropped, so a slow UI is not flooded.
    if (ProgressPending) return;
    ProgressPending = true;
    Percent = AudioProgressPercent(done, total);
  }
  Box->Post(1, nullptr);
}

void TKivAudioExport::HandleMessage(uint32_t message, TRefObject* object) {
  if (message == 0) {
    auto* info = dynamic_cast<TCreateInfo*>(object);
    if (PanelShown) {
      UI->RemoveProgressPanel();
      PanelShown = false;
    }
    // Success shows no message; the panel just goes away.
    if (info && !info->Ok)
      UI->MessageBox(TMessageIcon::Error,
                     Tr(u"Messages", u"ExportSndFailed", u"The sound could not be saved") + u": " + info->FileName,
                     Tr(u"CommonDialogs", u"Error", u"Error"), {Tr(u"Common", u"BtnOK", u"OK")});
  } else if (message == 1) {
    int32_t percent = 0;
    bool wav = true;
    {
      TMonitorLock lock(*this);
      ProgressPending = false;
      percent = Percent;
      wav = Wav;
    }
    // Progress delivered after the end must not bring the panel back.
    if (PanelShown)
      UI->ShowProgressPanel(wav ? Tr(u"Messages", u"CreatingEncodingWAV", u"Creating the WAV file")
                                : Tr(u"Messages", u"CreatingEncodingMP3", u"Creating the MP3 file"),
                            percent);
  }
}

// Just the queued box needs pumping; with another kind this answers 0.
int32_t TKivAudioExport::Pump() {
  if (auto* q = dynamic_cast<TQueuedPostBox*>(Box.get())) return q->Pump();
  return 0;
}

void TKivAudioExport::Cleanup() {
  if (Box) Box->Close();
  Terminate();
  // The worker may still post until it ends, so the box is closed first but released after this
  // wait.
  WaitFor();
  Box.reset();
  TActiveMonitor::Cleanup();
}
