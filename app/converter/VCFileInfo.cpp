/*
 * Reads a video file's properties along two separate paths. A worker thread takes the newest
 * requested name from a one-place slot guarded by the monitor, probes it and posts the result
 * back, with a least time between posts. The dialog does not use that worker: while it is being
 * built it opens the file itself, collects groups of keyed rows and turns them into option lines.
 * ShowFileInfo runs that second path from start to end: it checks the file, builds the dialog,
 * shows it modally and frees it unless its window already did.
 */
#include "app/converter/VCFileInfo.h"

#include "app/converter/VCOptionProps.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "content/tqKivFileAccessor2.h"
#include "controls/tqFrameCaption.h"
#include "controls/tqFrameControlStyles.h"
#include "core/base/zqTypes.h"
#include "core/io/zqFileStream.h"
#include "core/io/zqFileUtils.h"
#include "core/io/zqFileUtilsEx.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "documents/locale/tqLocal.h"
#include "media/ffmpeg/FFMpegDll2.h"
#include "media/ffmpeg/FFMpegDll2Audio.h"
#include "widgets/tqFrameOptionsList.h"

namespace fc = tqFrameControls;

namespace {

// The numeric keys used for groups, rows and fixed value texts below are looked up in this
// section.
const String kSection = u"FileInfoFormEx";

String Tr(const String& Key, const String& Def) { return TranslateText(kSection, Key, Def); }

String Ascii(const std::string& S) { return Utf8ToUnicode(S); }

}  // namespace

// ---- the worker -------------------------------------------------------------

bool ReadVCFileParams(const String& FileName, TVideoParams& Params) {
  // A frame size above zero in both directions is the sign of success, because the probing call
  // gives no result of its own here.
  GetVideoFileParams(Params, FileName);
  // The probing answers its defaults (no frame size) for a file that is
  // missing or opens as no video.
  return Params.Width > 0 && Params.Height > 0;
}

TThreadVCFileInfo::TThreadVCFileInfo(uint32_t AMessageId, THandler AHandler, TVCFileParamsReader AReader)
    : MessageId(AMessageId), Handler_(std::move(AHandler)), Reader_(std::move(AReader)) {
  // The reader is settled before Start, since the worker may call it as soon as it runs.
  if (!Reader_) Reader_ = ReadVCFileParams;
  Start();
}

// Replaces a request the worker has not taken yet and releases it. A request already taken is no
// longer in the slot, so its read goes on and its result is still posted.
void TThreadVCFileInfo::Request(const String& FileName) {
  Lock();
  if (Pending_) TRefObject::Release(Pending_);
  Pending_ = new TVCFileData(FileName);
  Leave();
}

void TThreadVCFileInfo::Terminate() {
  TAppPostMonitor::Terminate();
  // Taking the monitor wakes a worker that waits for work or for its next
  // post.
  Lock();
  Leave();
}

// The cast holds because Execute posts nothing but TVCFileData objects.
void TThreadVCFileInfo::HandleMessage(uint32_t Message, TRefObject* Param) {
  if (Handler_) Handler_(Message, static_cast<TVCFileData*>(Param));
}

void TThreadVCFileInfo::Execute() {
  for (;;) {
    Lock();
    while (!Pending_ && !Terminated()) Wait();
    // Taking the request and clearing the slot under one lock moves the ownership to this thread;
    // otherwise the next Request would release the object while it is being read.
    TVCFileData* request = Pending_;
    Pending_ = nullptr;
    Leave();
    // A request taken just as the worker is told to stop has no other owner, so it is released
    // here.
    if (Terminated()) {
      if (request) TRefObject::Release(request);
      break;
    }
    // A reader that throws still yields a post, with Ok false, so whoever asked gets an answer for
    // that file.
    try {
      request->Ok = Reader_(request->FileName, request->Params);
    } catch (const std::exception& e) {
      request->Ok = false;
      LogSwallowedException(u"Reading the media information of " + request->FileName,
                            u"the file is reported as unreadable: " + Utf8ToUnicode(e.what()));
    }
    // The wait comes before the post, so that two posts are never closer than
    // the interval, however fast the reads.
    if (Posted_) WaitUntilOrTerminated(LastPost_ + PostInterval);
    // The wait can also end because of Terminate; the finished result is then dropped instead of
    // posted.
    if (Terminated()) {
      TRefObject::Release(request);
      break;
    }
    // The post box owns the request from here on, so it is not touched again. With a post at 0 ms
    // and the next read done at 30 ms, this post comes at 100 ms; a read that takes 250 ms is
    // posted at once.
    PostBox()->Post(MessageId, request);
    LastPost_ = std::chrono::steady_clock::now();
    Posted_ = true;
  }
}

// Releases a request that arrived after the worker took its last one.
void TThreadVCFileInfo::Cleanup() {
  if (Pending_) TRefObject::Release(Pending_);
  Pending_ = nullptr;
  TAppPostMonitor::Cleanup();
}

// ---- the rows ---------------------------------------------------------------

String FrameRateText(int32_t Numerator, int32_t Denominator, int32_t Decimals) {
  // Tested before the division: a zero in either part means that no rate is known.
  if (Numerator == 0 || Denominator == 0) return String();
  const double rate = static_cast<double>(Numerator) / Denominator;
  if (rate > 100 || !std::isfinite(rate)) return String();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", Decimals, rate);
  std::string text = buffer;
  // Zeros are cut only behind a decimal point: 25/1 gives "25.000", then "25.", then "25". With
  // Decimals 0 a rate of 30 prints as "30" and has to keep its zero.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return Ascii(text);
}

String FileTimeText(const TSystemTime& Time) {
  std::tm t{};
  // The C structure counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  t.tm_year = Time.Year - 1900;
  t.tm_mon = Time.Month - 1;
  t.tm_mday = Time.Day;
  t.tm_hour = Time.Hour;
  t.tm_min = Time.Minute;
  t.tm_sec = Time.Second;
  t.tm_wday = Time.DayOfWeek;
  // A negative value says that it is not known whether daylight saving time applies.
  t.tm_isdst = -1;
  char buffer[256];
  const size_t n = std::strftime(buffer, sizeof buffer, "%x  %X", &t);
  // The locale's texts are multibyte; the program's locale is UTF-8.
  return Utf8ToUnicode(std::string(buffer, n));
}

namespace {

void AddRow(TFileInfoGroup& G, const String& Key, const String& Value) { G.Rows.push_back({Key, Value}); }

String Decimal(int64_t V) { return Ascii(std::to_string(V)); }

// Appends up to three groups: video, audio and tags, each only when the file has something for it.
// One stream serves the readers in turn, so it is put back to its start before another reader
// opens it. A file that cannot be opened adds nothing, and the dialog still shows its file entry.
void CollectVideo(const String& FileName, std::vector<TFileInfoGroup>& Groups) {
  TRefPtr<TFileStream> stream;
  try {
    stream = TRefPtr<TFileStream>::Adopt(new TFileStream(FileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  } catch (...) {
    LogSwallowedException(u"Opening " + FileName, u"the file information shows no streams");
    return;
  }
  auto video = MakeRef<TFFMpegVideo>();
  if (video->Open(stream.get(), FileName) && video->VideoStreamCount() > 0) {
    video->ReadNextFrame();
    const TVideoStreamInfo& info = video->VideoInfo();
    TFileInfoGroup g{u"13", {}};
    AddRow(g, u"18", info.CodecName);
    // The division brings the duration to the milliseconds that FormatTimeMs expects.
    AddRow(g, u"14", FormatTimeMs(video->FileDuration() / 1000));
    AddRow(g, u"15", Decimal(info.Width) + u" x " + Decimal(info.Height));
    String rate = FrameRateText(info.FrameRate.num, info.FrameRate.den);
    AddRow(g, u"16", rate.empty() ? Tr(u"39", u"unknown") : rate);
    if (video->Interlaced())
      AddRow(g, u"21", video->TopFieldFirst() ? Tr(u"23", u"top field first") : Tr(u"22", u"bottom field first"));
    // Within 0.001 counts as equal, so 1366 x 768 with square pixels (1.77865 against 1.77778)
    // still reads 16 : 9. Other ratios keep the row with an empty value.
    String aspect;
    if (std::fabs(info.DisplayAspect - 16.0 / 9.0) < 0.001)
      aspect = u"16 : 9";
    else if (std::fabs(info.DisplayAspect - 4.0 / 3.0) < 0.001)
      aspect = u"4 : 3";
    AddRow(g, u"38", aspect);
    if (info.Rotation != 0) AddRow(g, u"40", Decimal(info.Rotation) + u"\u00B0");
    Groups.push_back(std::move(g));
  }
  video->Close();
  stream->SetPosition(0);

  auto audio = MakeRef<TFFMpegAudio>();
  if (audio->Open(stream.get(), FileName, true) && audio->AudioStreamCount() > 0) {
    const TAudioStreamInfo& info = audio->AudioInfo();
    TFileInfoGroup g{u"17", {}};
    // "und" is the language code for undetermined, so it is left out like an empty one.
    if (!info.Language.empty() && info.Language != u"und") AddRow(g, u"24", info.Language);
    AddRow(g, u"18", info.CodecName);
    AddRow(g, u"19", Decimal(info.Channels));
    // Whole thousands, cut and not rounded: 128,000 gives 128 and 127,999 gives 127. An unknown
    // rate gets no row.
    if (info.BitRate > 0) AddRow(g, u"36", Decimal(info.BitRate / 1000) + u" " + Tr(u"37", u"kbit/s"));
    AddRow(g, u"20", Decimal(info.SampleRate) + u" " + Tr(u"35", u"Hz"));
    Groups.push_back(std::move(g));
  }
  TFileStreamInfo tags;
  audio->GetFileInfo(tags);
  if (!audio->StreamCount()) {
    // No audio stream opened: the demuxer's tags come from the video side.
    auto again = MakeRef<TFFMpegVideo>();
    stream->SetPosition(0);
    if (again->Open(stream.get(), FileName)) again->GetFileInfo(tags);
  }
  TFileInfoGroup t{u"33", {}};
  // The order here is the order of the rows. A year or track of 0 counts as missing and becomes an
  // empty text, which the loop below drops.
  const std::pair<const char16_t*, String> fields[] = {
      {u"26", tags.Author},
      {u"29", tags.Album},
      {u"30", tags.Year > 0 ? Decimal(tags.Year) : String()},
      {u"25", tags.Title},
      {u"31", tags.Track > 0 ? Decimal(tags.Track) : String()},
      {u"32", tags.Genre},
      {u"28", tags.Comment},
      {u"27", tags.Copyright}};
  for (const auto& f : fields)
    if (!f.second.empty()) AddRow(t, f.first, f.second);
  if (!t.Rows.empty()) Groups.push_back(std::move(t));
}

}  // namespace

// The file group comes first and is there in any case; its size and dates are added only when the
// query succeeds. This runs on the calling thread and opens the file, so it takes as long as the
// reads do.
std::vector<TFileInfoGroup> CollectFileInfo(const String& FileName) {
  std::vector<TFileInfoGroup> groups;
  TFileInfoGroup file{u"1", {}};
  AddRow(file, u"2", ExtractFileName(FileName));
  AddRow(file, u"3", Tr(u"8", u"Video file"));
  AddRow(file, u"4", ExtractFilePath(FileName, false));
  TFileParams entry;
  if (QueryFileParams(FileName, entry)) {
    AddRow(file, u"5", FormatByteSize(entry.Size));
    AddRow(file, u"6", FileTimeText(entry.Created));
    AddRow(file, u"7", FileTimeText(entry.LastWrite));
  }
  groups.push_back(std::move(file));
  CollectVideo(FileName, groups);
  return groups;
}

// ---- the dialog -------------------------------------------------------------

namespace {

// Unscaled; Build scales it to place the value column.
constexpr int32_t kCaptionColumn = 180;

}  // namespace

TDialogWatch::~TDialogWatch() = default;

// Clearing the pointer tells ShowFileInfo that the dialog is already gone, so it is not freed a
// second time.
void TDialogWatch::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (EventId == fc::fcDestroying && Sender == Dialog) Dialog = nullptr;
}

namespace {

constexpr uint32_t kVkEscape = 27;

}  // namespace

TKivFileInfo::TKivFileInfo(TFrameControl* AOwner, const String& AFileName, int32_t AFileKind)
    : TFrameDialogForm(AOwner), FileName(AFileName), FileKind(AFileKind) {
  Build();
}

void TKivFileInfo::Build() {
  if (TFormServices* services = FormServices) {
    services->SetSize(ScaleX(385), ScaleY(647));
    services->SetMinSize(TPoint{ScaleX(300), ScaleY(400)});
    services->SetCaption(Tr(u"0", u"Properties") + u" " + ExtractFileName(FileName));
  }
  TFramePanel* client = GetClientPanel();
  if (TControlStyles* styles = GetStyles()) client->SetColor(styles->DefFill);
  Options = CreateOptionsList(client);
  Options->SetFitToOwner(true);
  Options->SetMargins(ScaleX(3), 0, ScaleX(10), ScaleY(10));
  // Rows are added with line format 1: the caption starts at 0 and the value at the caption
  // column.
  Options->GetLineFormat(1)->AddColumn(0);
  Options->GetLineFormat(1)->AddColumn(ScaleX(kCaptionColumn));
  Options->DeleteLines(0, Options->Count());
  for (const TFileInfoGroup& g : CollectFileInfo(FileName)) {
    GroupKeys_.push_back(g.Key);
    Options->AddGroup(Tr(g.Key, g.Key), 0);
    for (const TFileInfoRow& r : g.Rows) {
      TOptionsLine* line = Options->AddLine(1);
      line->AddProp(CreateRowCaptionProp, Tr(r.Key, r.Key));
      TOptionsProp* value = line->AddProp(CreateReadOnlyEditProp);
      // The value property carries the caption key as its name, which is how RowValue finds it.
      value->SetName(r.Key);
      value->SetValue(r.Value);
    }
  }
  Options->ArrangeLines(0);
  CloseButton = GetButtonsPanel()->AddButton(TranslateText(u"Common", u"BtnClose", u"Close"), u"btn_close", this);
  CloseButton->SetDefault(true);
  CloseButton->SetCancel(true);
}

// The first match wins in line order. Key "18" stands in both the video and the audio group, so a
// file with both streams answers with the video codec.
String TKivFileInfo::RowValue(const String& CaptionKey) {
  if (!Options) return String();
  for (TOptionsLine* line : Options->Lines)
    for (TOptionsProp* p : line->Props)
      if (TFrameControl::GetName(p) == CaptionKey) return p->GetValue();
  return String();
}

void TKivFileInfo::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TFrameDialogForm::HandleEvent(Sender, EventId, Param);
  // Options stays null until Build has created the list, and events can come before that.
  if (Options && EventId == fc::fcResize && dynamic_cast<TFramePanel*>(Sender)) Options->ArrangeLines(0);
  bool close = EventId == fc::fcClick && Sender == CloseButton;
  // Param is read as a keyboard record for key events alone; other events may carry something else
  // in it.
  if (EventId == fc::fcKey && Param) {
    const auto* key = reinterpret_cast<const TKeyboardData*>(Param);
    close = close || (key->Kind == 1 && key->Key == kVkEscape);
  }
  if (close)
    if (TFormServices* services = GetControlFormServices(this)) services->Close(kDialogCancelled);
}

// One hook for the whole program, created at the first call; while it is empty ShowFileInfo skips
// it.
TFileInfoShowHook& FileInfoShowHook() {
  static TFileInfoShowHook hook;
  return hook;
}

// The checks come before anything is built, so a false answer means that no dialog was created.
// Once shown, the answer is true however the user closes it.
bool ShowFileInfo(const String& FileName, int32_t FileKind, TFormServices* Owner) {
  const String name = ExpandPathMacros(FileName);
  if (!FileExists(name)) return false;
  TRefPtr<TFormServices> services = TRefPtr<TFormServices>::Adopt(GetFormServices(3, true));
  if (!services || !services->Control) return false;
  auto* dialog = new TKivFileInfo(services->Control, name, FileKind);
  services->CenterOnOwner(Owner);
  // The window may take its controls with it when it closes: the watch
  // forgets the dialog when it goes.
  auto watch = MakeRef<TDialogWatch>();
  watch->Dialog = dialog;
  dialog->GetEvents()->AddHandler(fc::fcDestroying, watch.get());
  if (const TFileInfoShowHook& hook = FileInfoShowHook()) hook(dialog);
  services->ShowModal(Owner);
  TRefObject::Free(watch->Dialog);
  return true;
}
