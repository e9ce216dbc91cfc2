#include "imaging/codecs/tqJpegPas.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "core/base/zqTypes.h"
#include "core/log/tqLog.h"
#include "core/text/tqUnicode.h"
#include "core/threads/zqThreads2.h"
#include "imaging/tqBitmapLoader.h"

namespace {

constexpr int32_t kSourceBlock = 4096;
// Files with more scans than this are refused: a crafted progressive file of
// thousands of tiny scans otherwise keeps the decoder busy for minutes.
constexpr int32_t kMaxScans = 1000;
// The decoder's own memory (coefficient buffers of progressive files); a
// request beyond it ends with an error instead of exhausting the machine.
constexpr long kMaxDecoderMemory = 1L << 30;

String JpegErrorText(int32_t Code) { return u"JPEG error #" + IntToStr(Code); }

// ---- the error manager ----

struct TJpegError {
  jpeg_error_mgr Pub;
  jmp_buf Jump;
  int32_t Code = 0;
};

[[noreturn]] void ErrorExit(j_common_ptr Info) {
  auto* e = reinterpret_cast<TJpegError*>(Info->err);
  e->Code = Info->err->msg_code;
  longjmp(e->Jump, 1);
}
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* Buffer) { Buffer[0] = 0; }
void ResetErrorMgr(j_common_ptr Info) {
  Info->err->num_warnings = 0;
  Info->err->msg_code = 0;
}

void InitErrorMgr(TJpegError& Error) {
  jpeg_std_error(&Error.Pub);
  Error.Pub.error_exit = ErrorExit;
  Error.Pub.emit_message = EmitMessage;
  Error.Pub.output_message = OutputMessage;
  Error.Pub.format_message = FormatMessage;
  Error.Pub.reset_error_mgr = ResetErrorMgr;
  Error.Code = 0;
}

// ---- the data source over a TJStream ----

struct TJpegSource {
  jpeg_source_mgr Pub;
  TJStream* Stream = nullptr;
  bool Delivered = false;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

// Hands the next block of the held bytes to the decoder without copying; at
// the end a cut-off file gets an end-of-image marker so that what arrived is
// still decoded, and an empty one the fatal empty-input error.
boolean FillInputBuffer(j_decompress_ptr Info) {
  auto* src = reinterpret_cast<TJpegSource*>(Info->src);
  TJStream* s = src->Stream;
  const int32_t n = std::min(kSourceBlock, s->Size - s->Position);
  if (n < 1) {
    if (!src->Delivered) ERREXIT(Info, JERR_INPUT_EMPTY);
    WARNMS(Info, JWRN_JPEG_EOF);
    src->Pub.next_input_byte = kEndOfImage;
    src->Pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->Pub.next_input_byte = s->Memory() + s->Position;
  src->Pub.bytes_in_buffer = static_cast<size_t>(n);
  s->Position += n;
  src->Delivered = true;
  return TRUE;
}

void SkipInputData(j_decompress_ptr Info, long Count) {
  if (Count <= 0) return;
  jpeg_source_mgr* src = Info->src;
  while (Count > static_cast<long>(src->bytes_in_buffer)) {
    Count -= static_cast<long>(src->bytes_in_buffer);
    FillInputBuffer(Info);
  }
  src->next_input_byte += Count;
  src->bytes_in_buffer -= static_cast<size_t>(Count);
}

void TermSource(j_decompress_ptr) {}

// ---- one decompression ----

struct TJpegSession;

struct TJpegProgress {
  jpeg_progress_mgr Pub;
  TJpegSession* Session = nullptr;
};

// Everything a decompression touches lives here, in the frame of the caller
// of Guarded, so that a longjmp out of the decoder skips no destructor.
struct TJpegSession {
  jpeg_decompress_struct Info;
  TJpegError Error;
  TJpegSource Source;
  TJpegProgress Progress;
  bool Created = false;
  TJpegLoader* Loader = nullptr;  // the progress monitor's instance
  TJStream* Stream = nullptr;
  std::exception_ptr Failure;  // raised by a progress handler
  // Decoding.
  TRefPtr<TFastDIB> Dib;
  int32_t Bits = 24;
  bool Buffered = false;
  J_DCT_METHOD DctMethod = JDCT_ISLOW;
  boolean TwoPass = FALSE;
  J_DITHER_MODE Dither = JDITHER_NONE;
  bool PaletteBuilt = false;
  // The progress monitor's state.
  bool TimeStarted = false;
  uint32_t LastTime = 0;
  int32_t LastPercent = -1;
  uint32_t LastScanline = 0;

  TJpegSession() {
    std::memset(&Info, 0, sizeof(Info));
    InitErrorMgr(Error);
    std::memset(&Source.Pub, 0, sizeof(Source.Pub));
    std::memset(&Progress.Pub, 0, sizeof(Progress.Pub));
    Info.err = &Error.Pub;
  }
  ~TJpegSession() {
    if (Created) jpeg_destroy_decompress(&Info);
  }
  TJpegSession(const TJpegSession&) = delete;
  TJpegSession& operator=(const TJpegSession&) = delete;
};

// Runs Body with the decoder's exit point set; false when the decoder
// failed (the code is in the session's error) or a handler raised.
bool Guarded(TJpegSession* S, void (*Body)(TJpegSession*)) {
  if (setjmp(S->Error.Jump) != 0) return false;
  Body(S);
  return !S->Failure;
}

void CreateOnStream(TJpegSession* S) {
  // Set first: a create that fails half-way is destroyed as well (destroying
  // a cleared object does nothing).
  S->Created = true;
  jpeg_create_decompress(&S->Info);
  S->Info.mem->max_memory_to_use = kMaxDecoderMemory;
  S->Stream->Seek(0);
  S->Source.Stream = S->Stream;
  S->Source.Delivered = false;
  S->Source.Pub.init_source = InitSource;
  S->Source.Pub.fill_input_buffer = FillInputBuffer;
  S->Source.Pub.skip_input_data = SkipInputData;
  S->Source.Pub.resync_to_restart = jpeg_resync_to_restart;
  S->Source.Pub.term_source = TermSource;
  S->Source.Pub.bytes_in_buffer = 0;
  S->Source.Pub.next_input_byte = nullptr;
  S->Info.src = &S->Source.Pub;
}

bool WithinLimits(uint32_t Width, uint32_t Height) {
  return Width <= MaxBmpSide && Height <= MaxBmpSide && int64_t(Width) * int64_t(Height) <= MaxBmpPixels;
}

void LogTooLarge(uint32_t Width, uint32_t Height) {
  GetDebugLog()->Add(u"JPEG image too large: " + Int64ToStr(Width) + u" x " + Int64ToStr(Height));
}

// Calls the loader's handler; an exception it raises is held in Failure
// (false), to be raised again once the decoder is destroyed.
bool NotifyLoader(TJpegLoader* Loader, std::exception_ptr& Failure, int32_t Stage, uint8_t Percent, bool Redraw,
                  const TRect& Rect) noexcept {
  if (!Loader || !Loader->OnProgress) return true;
  try {
    Loader->OnProgress(Loader, Stage, Percent, Redraw, Rect, String());
    return true;
  } catch (...) {
    // This runs inside the decoder's C frames: held, raised by Decode later.
    Failure = std::current_exception();
    return false;
  }
}

bool NotifyProgress(TJpegSession* S, int32_t Stage, uint8_t Percent, bool Redraw, const TRect& Rect) noexcept {
  return NotifyLoader(S->Loader, S->Failure, Stage, Percent, Redraw, Rect);
}

void ProgressMonitor(j_common_ptr Common) {
  auto* p = reinterpret_cast<TJpegProgress*>(Common->progress);
  TJpegSession* s = p->Session;
  j_decompress_ptr info = &s->Info;
  if (info->input_scan_number > kMaxScans) ERREXIT(info, JERR_NOTIMPL);
  if (!s->Loader) return;
  const uint32_t now = s->Loader->Clock ? s->Loader->Clock() : GetMsSinceStart();
  if (s->TimeStarted && now - s->LastTime < 500) return;
  s->LastTime = now;
  if (!s->TimeStarted) {
    s->TimeStarted = true;
    return;
  }
  TRect rect;
  rect.Left = 0;
  rect.Top = static_cast<int32_t>(s->LastScanline);
  rect.Right = static_cast<int32_t>(info->output_width);
  rect.Bottom = static_cast<int32_t>(info->output_scanline);
  if (info->output_scanline < s->LastScanline) rect.Bottom = static_cast<int32_t>(info->output_height);
  const jpeg_progress_mgr& m = p->Pub;
  double done = m.completed_passes;
  if (m.pass_limit > 0) done += double(m.pass_counter) / double(m.pass_limit);
  int32_t percent = m.total_passes > 0 ? static_cast<int32_t>(100.0 * done / m.total_passes) : 0;
  percent = std::clamp(percent, 0, 100);
  if (percent == s->LastPercent) return;
  s->LastPercent = percent;
  s->LastScanline = info->output_scanline;
  if (!NotifyProgress(s, 1, static_cast<uint8_t>(percent), rect.Bottom - rect.Top >= 4, rect))
    longjmp(s->Error.Jump, 2);
}

// ---- header ----

void HeaderBody(TJpegSession* S) {
  CreateOnStream(S);
  jpeg_read_header(&S->Info, TRUE);
}

// ---- decoding ----

void BuildPalette(TJpegSession* S) {
  j_decompress_ptr info = &S->Info;
  TJpegLoader* l = S->Loader;
  if (!info->colormap) return;
  const int32_t count = std::clamp(info->actual_number_of_colors, 0, 256);
  l->PaletteCount = count;
  const bool colour = info->out_color_components >= 3;
  for (int32_t i = 0; i < count; ++i) {
    TFColor& c = l->Palette[size_t(i)];
    if (colour) {
      c.B = info->colormap[0][i];
      c.G = info->colormap[1][i];
      c.R = info->colormap[2][i];
    } else {
      c.B = c.G = c.R = info->colormap[0][i];
    }
  }
  S->PaletteBuilt = true;
}

// Reads the pass's remaining rows; image row r goes to stored row
// height - 1 - r of the bottom-up DIB, so the picture comes out upright.
void ReadRows(TJpegSession* S) {
  j_decompress_ptr info = &S->Info;
  TFastDIB* dib = S->Dib.get();
  const int32_t height = dib->AbsHeight;
  const int32_t perCall = std::clamp(info->rec_outbuf_height, 1, 16);
  JSAMPROW rows[16];
  while (info->output_scanline < info->output_height) {
    const int32_t first = static_cast<int32_t>(info->output_scanline);
    const int32_t n = std::min(perCall, height - first);
    for (int32_t i = 0; i < n; ++i) rows[i] = dib->Rows[size_t(height - 1 - (first + i))];
    if (jpeg_read_scanlines(info, rows, static_cast<JDIMENSION>(n)) == 0) ERREXIT(info, JERR_TOO_LITTLE_DATA);
  }
}

// A DIB over pixel memory of its own that is not cleared first: the decoder
// writes every pixel, and clearing tens of megabytes costs a tenth of the
// decode. Only the padding at the row ends is zeroed.
class TDecodedDIB : public TFastDIB {
 public:
  std::unique_ptr<uint8_t[]> Pixels;
};

bool AllocateDib(TJpegSession* S, int32_t Width, int32_t Height, int32_t Bits) {
  const int64_t stride = ((int64_t(Width) * Bits + 31) / 32) * 4;
  if (Width < 1 || Height < 1 || stride * Height > MaxDibBytes) return false;
  TRefPtr<TDecodedDIB> dib = MakeRef<TDecodedDIB>();
  dib->Pixels.reset(new (std::nothrow) uint8_t[size_t(stride * Height)]);
  if (!dib->Pixels || !dib->SetSizeEx(dib->Pixels.get(), Width, Height, Bits, 0, 0, 0)) return false;
  if (dib->Gap > 0)
    for (uint8_t* row : dib->Rows) std::memset(row + dib->Stride - dib->Gap, 0, size_t(dib->Gap));
  S->Dib = std::move(dib);
  return true;
}

void DecodeBody(TJpegSession* S) {
  j_decompress_ptr info = &S->Info;
  TJpegLoader* l = S->Loader;
  CreateOnStream(S);
  S->Progress.Pub.progress_monitor = ProgressMonitor;
  S->Progress.Session = S;
  info->progress = &S->Progress.Pub;
  jpeg_read_header(info, TRUE);
  if (!WithinLimits(info->image_width, info->image_height)) {
    LogTooLarge(info->image_width, info->image_height);
    ERREXIT1(info, JERR_IMAGE_TOO_BIG, static_cast<unsigned>(MaxBmpSide));
  }

  info->scale_num = 1;
  info->scale_denom = 1u << l->Scale;
  info->do_block_smoothing = l->Smoothing ? TRUE : FALSE;
  if (l->GrayscaleOutput) info->out_color_space = JCS_GRAYSCALE;
  // Three-component rows in blue, green, red order: the bytes of "R8G8B8".
  else if (info->out_color_space == JCS_RGB) info->out_color_space = JCS_EXT_BGR;
  const bool indexed = l->PaletteMode || info->out_color_space == JCS_GRAYSCALE;
  if (indexed) {
    info->quantize_colors = TRUE;
    info->desired_number_of_colors = 236;
  }
  if (!l->HighQuality) {
    info->dct_method = JDCT_IFAST;
    info->two_pass_quantize = FALSE;
    info->dither_mode = JDITHER_ORDERED;
  }
  S->DctMethod = info->dct_method;
  S->TwoPass = info->two_pass_quantize;
  S->Dither = info->dither_mode;
  S->Buffered = l->ProgressiveDisplay && jpeg_has_multiple_scans(info);
  if (S->Buffered) {
    info->enable_2pass_quant = S->TwoPass;
    info->dct_method = JDCT_IFAST;
    info->two_pass_quantize = FALSE;
    info->dither_mode = JDITHER_ORDERED;
    info->buffered_image = TRUE;
  }
  S->Bits = indexed ? 8 : 24;

  if (!NotifyProgress(S, 0, 0, false, TRect{})) return;
  jpeg_start_decompress(info);
  // CMYK and YCCK files keep four components, which no DIB depth here holds.
  if (info->output_components != (S->Bits == 8 ? 1 : 3)) ERREXIT(info, JERR_CONVERSION_NOTIMPL);
  if (!AllocateDib(S, static_cast<int32_t>(info->output_width), static_cast<int32_t>(info->output_height),
                   S->Bits))
    ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);

  if (S->Buffered) {
    bool first = true;
    while (!jpeg_input_complete(info)) {
      jpeg_start_output(info, info->input_scan_number);
      if (first && S->Bits == 8) BuildPalette(S);
      first = false;
      ReadRows(S);
      jpeg_finish_output(info);
    }
    info->dct_method = S->DctMethod;
    info->dither_mode = S->Dither;
    if (S->TwoPass) {
      info->two_pass_quantize = TRUE;
      info->colormap = nullptr;
    }
    jpeg_start_output(info, info->input_scan_number);
  }
  if ((!S->Buffered || S->TwoPass) && info->colormap) BuildPalette(S);
  ReadRows(S);
  if (S->Buffered) jpeg_finish_output(info);
  jpeg_finish_decompress(info);
}

}  // namespace

// ---- TJpegLoader ----

TJpegLoader::TJpegLoader() : Data(MakeRef<TJPEGData>()), Clock(GetMsSinceStart) {}

void TJpegLoader::LoadFromStream(TStream* Stream, int64_t Count) {
  Data = MakeRef<TJPEGData>();
  Progressive = false;
  if (!Stream) return;
  const int64_t left = Stream->GetSize() - Stream->GetPosition();
  const int64_t n = std::min(Count, left);
  // "Everything left" of a stream beyond the 32-bit limit would be cut off.
  if (n > TJStream::MaxSize || (Count >= TJStream::MaxSize && left > TJStream::MaxSize)) {
    GetDebugLog()->Add(u"JPEG stream too large: " + Int64ToStr(left) + u" bytes");
    return;
  }
  TJStream* js = Data->Data.get();
  if (n < 1 || !js->SetSize(n)) return;
  int32_t got = 0;
  while (got < n) {
    const int32_t r = Stream->Read(js->Data.data() + got, static_cast<int32_t>(n - got), static_cast<int32_t>(n - got));
    if (r <= 0) break;
    got += r;
  }
  js->SetSize(got);
  if (got < 1) return;

  TJpegSession s;
  s.Stream = js;
  if (!Guarded(&s, HeaderBody)) throw EJpegError(UnicodeToUtf8(JpegErrorText(s.Error.Code)));
  const jpeg_decompress_struct& info = s.Info;
  if (!WithinLimits(info.image_width, info.image_height)) {
    LogTooLarge(info.image_width, info.image_height);
    return;
  }
  Data->Width = info.image_width;
  Data->Height = info.image_height;
  Data->Grayscale = info.jpeg_color_space == JCS_GRAYSCALE;
  Data->CMYK = info.jpeg_color_space == JCS_CMYK;
  Data->NotDecodable =
      info.jpeg_color_space == JCS_UNKNOWN || info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  Progressive = jpeg_has_multiple_scans(&s.Info);
}

void TJpegLoader::GetSize(int32_t& Width, int32_t& Height) const {
  Width = Data ? static_cast<int32_t>(Data->Width) : 0;
  Height = Data ? static_cast<int32_t>(Data->Height) : 0;
}

TDibBitmap* TJpegLoader::Decode(uint8_t AScale) {
  PaletteCount = 0;
  LastError.clear();
  struct TScaleBack {
    TJpegLoader* L;
    uint8_t Saved;
    ~TScaleBack() { L->Scale = Saved; }
  } scaleBack{this, Scale};
  Scale = std::min<uint8_t>(AScale, 3);
  if (!Data || Data->Data->Size < 1 || Data->Width == 0 || Data->Height == 0) {
    LastError = u"JPEG error: no data";
    return nullptr;
  }

  TRefPtr<TFastDIB> dib;
  bool ok, paletteBuilt;
  {
    TJpegSession s;
    s.Stream = Data->Data.get();
    s.Loader = this;
    ok = Guarded(&s, DecodeBody);
    if (s.Failure) std::rethrow_exception(s.Failure);  // the session's destructor frees the decoder
    if (!ok) {
      LastError = JpegErrorText(s.Error.Code);
      GetDebugLog()->Add(LastError);
      return nullptr;
    }
    dib = std::move(s.Dib);
    paletteBuilt = s.PaletteBuilt;
  }
  std::exception_ptr failure;
  if (!NotifyLoader(this, failure, 2, 100, paletteBuilt, TRect{})) std::rethrow_exception(failure);
  return WrapFastDIB(dib.release(), true);
}

// ---- the ICC marker walk ----

namespace {

// The walk over any byte source with ReadByte(b), Skip(n), ReadBlock(v, n)
// and Offset().
template <class Source>
std::vector<uint8_t> WalkForIcc(Source& Src) {
  std::vector<uint8_t> result;
  TLog* log = GetDebugLog();
  bool first = true;
  for (;;) {
    uint8_t b;
    if (!Src.ReadByte(b)) {
      log->Add(u"Jpeg Marker expected");
      return result;
    }
    if (b != 0xFF) {
      log->Add(u"Error: marker expected at " + Int64ToStr(Src.Offset() - 1));
      return result;
    }
    uint8_t marker;
    if (!Src.ReadByte(marker)) {
      log->Add(u"Jpeg Marker expected");
      return result;
    }
    while (marker == 0xFF) {
      log->Add(u"Error: duplicate $FF encountered at " + Int64ToStr(Src.Offset() - 1));
      if (!Src.ReadByte(marker)) {
        log->Add(u"Jpeg Marker expected");
        return result;
      }
    }
    if (first && marker != 0xD8) return result;
    first = false;
    int64_t segment = 0;
    const bool hasLength = (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xE0 && marker <= 0xEF) ||
                           (marker >= 0xDA && marker <= 0xDD) || marker == 0xFE;
    if (hasLength) {
      uint8_t hi, lo;
      if (Src.ReadByte(hi) && Src.ReadByte(lo)) segment = ((int64_t(hi) << 8) | lo) - 2;
      if (segment < 0) segment = 0;
    }
    if (marker == 0xE2) {
      // Identifier "ICC_PROFILE" with its zero, sequence number and count.
      if (segment < 16) return result;
      Src.Skip(14);
      Src.ReadBlock(result, segment - 14);
      return result;
    }
    Src.Skip(segment);
    if (marker == 0xDA || marker == 0) return result;
  }
}

struct TMemoryBytes {
  const uint8_t* Data;
  int64_t Size;
  int64_t Pos = 0;
  bool ReadByte(uint8_t& B) {
    if (Pos >= Size) return false;
    B = Data[Pos++];
    return true;
  }
  void Skip(int64_t N) { Pos = std::min(Size, Pos + N); }
  void ReadBlock(std::vector<uint8_t>& V, int64_t N) {
    if (N <= Size - Pos) V.assign(Data + Pos, Data + Pos + N);
    Pos = std::min(Size, Pos + N);
  }
  int64_t Offset() const { return Pos; }
};

struct TStreamBytes {
  TStream* Stream;
  int64_t Size;
  bool ReadByte(uint8_t& B) { return Stream->Read(&B, 1, 1) == 1; }
  void Skip(int64_t N) { Stream->SetPosition(std::min(Size, Stream->GetPosition() + N)); }
  void ReadBlock(std::vector<uint8_t>& V, int64_t N) {
    if (N > Size - Stream->GetPosition()) return;
    V.resize(static_cast<size_t>(N));
    if (Stream->Read(V.data(), static_cast<int32_t>(N), static_cast<int32_t>(N)) != N) V.clear();
  }
  int64_t Offset() { return Stream->GetPosition(); }
};

}  // namespace

std::vector<uint8_t> ReadJpegIccProfile(const uint8_t* Data, int64_t Size) {
  if (Size > 104857600) return {};
  TMemoryBytes src{Data, Data ? Size : 0};
  return WalkForIcc(src);
}

std::vector<uint8_t> ReadJpegIccProfile(TStream* Stream) {
  if (!Stream) return {};
  const int64_t size = Stream->GetSize();
  if (size > 104857600) return {};
  Stream->SetPosition(0);
  TStreamBytes src{Stream, size};
  return WalkForIcc(src);
}
