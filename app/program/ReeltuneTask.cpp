// reeltune-task: writes one conversion task for the task list, as the
// converter window's "Convert" does, without a window:
//
//   reeltune-task <video> <output> <crf> [<width> <height>]
//
// The task goes into the task-list folder of the program-data folder (so a
// caller that wants it private points XDG_CONFIG_HOME elsewhere). The clip
// is put into the shipped preset's project; a given size becomes the
// preset's resolution, else the clip's own ("Auto"). The encoder choices
// are the options dialog's custom ones: the given quality, sound at
// 128 kbit/s and 44,100 Hz, no cropping. The dialog's quality is a percent
// spread over the encoder settings' quality range; the task's own copy of
// the settings spans 0 to 100, so that the percent given is x264's crf.
// The clip must be a readable file with a video stream; the builder reads
// its parameters anyway (once, then from the cache), so checking here costs
// no second open and spares the caller a probe of its own.
// Prints the task's name. Exit codes: 0 written, 2 bad arguments or a task
// that cannot be written, 3 no FFmpeg, 4 a clip that cannot be read or has no
// video stream (the message then is the bare reason after "reeltune-task: ").
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/VCEncoderParams.h"
#include "app/VCEncoderRole.h"
#include "app/VCEncoderSettings.h"
#include "app/VCProgramData.h"
#include "app/VCTaskWriter.h"
#include "core/base/zqTypes.h"
#include "core/io/zqFileUtils.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "export/form/EncoderParams.h"
#include "export/presets/tqVideoPreset.h"
#include "media/tqVideoSource.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libx264.so\n";
}

namespace {

int Fail(const std::string& text, int code = 2) {
  std::fprintf(stderr, "reeltune-task: %s\n", text.c_str());
  return code;
}

bool Number(const char* text, int32_t lo, int32_t hi, int32_t& value) {
  return ParseParamInt(Utf8ToUnicode(text), value) && value >= lo && value <= hi;
}

int WriteTask(int argc, char** argv) {
  if (argc != 4 && argc != 6)
    return Fail(std::string("usage: ") + argv[0] + " <video> <output> <crf> [<width> <height>]");
  int32_t crf = 0, width = 0, height = 0;
  if (!Number(argv[3], 0, 51, crf)) return Fail(std::string("crf must be a number from 0 to 51: ") + argv[3]);
  if (argc == 6 && (!Number(argv[4], 16, 8192, width) || !Number(argv[5], 16, 8192, height)))
    return Fail(std::string("width and height must lie between 16 and 8192: ") + argv[4] + " x " + argv[5]);
  const String video = Utf8ToUnicode(argv[1]);
  const String output = Utf8ToUnicode(argv[2]);
  struct stat st {};
  if (stat(argv[1], &st) != 0 || !S_ISREG(st.st_mode)) return Fail(std::string("no such video file: ") + argv[1], 4);
  if (access(argv[1], R_OK) != 0) return Fail(std::string("cannot read the video: ") + argv[1], 4);
  TVideoParams params;
  GetVideoFileParams(params, video);
  if (params.Width <= 0 || params.Height <= 0) return Fail(std::string("the file has no video stream: ") + argv[1], 4);

  TVCProgramData* data = GetProgramData();
  if (!ForceDirectories(data->DataFolder)) return Fail("cannot create the data folder " + UnicodeToUtf8(data->DataFolder));
  const String dataFolder = IncludeTrailingPathDelimiter(data->DataFolder);

  // The task's encoder settings: the shipped file with the quality range
  // of crf itself and the container of the output's extension.
  TRefPtr<TIniFile> hd = LoadEncoderSettings(ExeFolder(), false);
  if (!hd) return Fail("the shipped encoder settings cannot be read from " + UnicodeToUtf8(ExeFolder()));
  TIniFile::WriteString(hd.get(), u"main", u"QualityRange", u"0,100");
  // x264's medium preset as x264 defines it: the encoder turns B-frames off
  // unless the options ask for them.
  TIniFile::WriteString(hd.get(), u"main", u"VidCmdLine", u"-preset medium -bf 3");
  String ext = ExtractFileExt(output);
  if (!ext.empty() && ext[0] == u'.') ext.erase(0, 1);
  if (!ext.empty()) TIniFile::WriteString(hd.get(), u"main", u"Ext", ext);
  const String settingsFolder = dataFolder + u"encoders/";
  ForceDirectories(settingsFolder);
  if (!hd->SaveToFile(settingsFolder + u"encoder-hd.ini"))
    return Fail("cannot write " + UnicodeToUtf8(settingsFolder) + "encoder-hd.ini");
  TRefPtr<TIniFile> av1 = LoadEncoderSettings(ExeFolder(), true);
  if (av1) av1->SaveToFile(settingsFolder + u"encoder-av1.ini");

  TEncoderOptionsValues o = LoadEncoderOptions(nullptr, hd.get(), av1.get());
  o.ShowCustom = true;
  o.ModeIdx = 0;
  o.LowCompIdx = 0;
  o.FPSCustIdx = 0;
  o.Quality = IntToStr(crf);
  o.AudRate = u"128";
  o.SampleRate = u"44100";
  o.PanScan = false;
  o.LossLess = false;
  o.HWAcc = false;
  o.FastDec = false;
  o.MotionBlur = false;
  o.FormatIdx = 0;
  o.Width = width ? IntToStr(width) : String(u"Auto");
  o.Height = height ? IntToStr(height) : String(u"Auto");
  const String choices = dataFolder + u"EncoderSettings.ini";
  TRefPtr<TIniFile> stored = MakeRef<TIniFile>();
  StoreEncoderOptions(stored.get(), o);
  if (!stored->SaveToFile(choices)) return Fail("cannot write " + UnicodeToUtf8(choices));

  const String presetFolder = IncludeTrailingPathDelimiter(ExeFolder()) + u"PresetList/";
  TRefPtr<TKIVVideoPreset> preset = TRefPtr<TKIVVideoPreset>::Adopt(LoadPresetPackage(u"Main", presetFolder));
  if (!preset) return Fail("the shipped preset cannot be loaded from " + UnicodeToUtf8(presetFolder));
  TRefPtr<TKIVVideoPreset> own = TRefPtr<TKIVVideoPreset>::Adopt(preset->Clone());
  if (width)
    if (TVCPropItem* size = own->FindPropByPath(u"Resolution")) size->SetValue(IntToStr(width) + u"x" + IntToStr(height));

  TTaskWriteRequest rq;
  rq.TaskListFolder = data->GetTaskListFolder();
  rq.Preset = preset.get();
  rq.PresetName = preset->GetName();
  rq.PresetMode = 1;
  rq.Files = {video};
  rq.FilePresets = {own.get()};
  rq.EncoderSettingsFolder = settingsFolder;
  rq.EncoderSettingsFile = choices;
  rq.Output = output;
  rq.DefaultOutputFolder = ExtractFilePath(output, true);
  rq.VendorPrefix = String();
  rq.HardwareTest = nullptr;
  const TTaskWriteResult written = WriteConversionTask(rq);
  if (!written.Ok) return Fail(UnicodeToUtf8(written.Error));
  std::printf("%s\n", UnicodeToUtf8(written.TaskName).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  DisableMemLeakReport = true;
  if (!InitEncoderRole(argc, argv)) {
    DoneEncoderRole();
    return Fail("the FFmpeg libraries cannot be loaded", 3);
  }
  const int code = WriteTask(argc, argv);
  DoneEncoderRole();
  DoneProgramData();
  return code;
}
