// FFmpeg set-up and input: LoadFFmpeg (the one way the libraries get loaded),
// the process's hardware decoding device, the demuxer over the program's own
// streams (TFFAVStream) and the video decoder (TFFMpegVideo).
#pragma once

#include <memory>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "media/ffmpeg/FFMpegHeaders.h"
#include "media/ffmpeg/zqFFLoad.h"

// ---- library folder, load mask and hardware device ----

// Folder of the FFmpeg libraries, path macros allowed. When the folder holds
// no file of a library, the system's own search finds it (see TFFLoader).
extern String FFmpegPath;
// Used when a caller passes 0: avutil, swscale, swresample, avcodec, avformat.
extern TLibraryMask DefaultLibraryMask;
extern String LoadedFFmpegPath;
extern TLibraryMask LoadedLibraryMask;
extern std::atomic<bool> FFmpegLoaded;

extern std::atomic<bool> HWDecodingEnabled;
// FFmpeg name of the hardware device type to use; "vaapi" on Linux.
extern String HWDeviceName;
extern AVHWDeviceType HWDeviceType;
extern AVPixelFormat HWPixelFormat;
extern AVBufferRef* HWDeviceContext;
extern std::atomic<bool> HWDecodingReady;
// Claims on HWDeviceContext: one from SetupHWDecoding, one per live decoder.
extern std::atomic<int32_t> HWUsers;

// True when every library of the accumulated mask is loaded (0 = the
// default mask). Repeated calls with loaded libraries cost nothing.
bool LoadFFmpeg(TLibraryMask mask = 0);
// Sets the process's hardware device up once (called by LoadFFmpeg after a
// successful load when HWDecodingEnabled).
void SetupHWDecoding();
// Drops SetupHWDecoding's claim (and the device with the last claim) and
// allows a new set-up.
void ReleaseHWDecoding();
// Unreferences HWDeviceContext; nothing when there is none.
void FreeHWDevice();
// Adds and drops a decoder's claim on the device; the last drop frees it.
void AddHWUser();
void DropHWUser();
// The decoder's format callback for hardware decoding: HWPixelFormat when
// offered. When it is not, the failure is logged and the first software
// format offered is taken, so that the stream still decodes.
AVPixelFormat GetHWFormat(AVCodecContext* context, const AVPixelFormat* formats);

AVPixelFormat HWSurfaceFormat(AVHWDeviceType type);
String HWDeviceTypeText(AVHWDeviceType type);

// ---- demuxer ----

struct TFFDecoderSlot {
  bool Opened = false;
  int32_t StreamIndex = -1;
  AVCodecContext* CodecContext = nullptr;  // owned by the decoder object
  AVPacket* Packet = nullptr;              // allocated by the decoder, freed here
  bool PacketPending = false;
};

struct TCodecContextFree {
  void operator()(AVCodecContext* context) const;
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;

// A decoder's first opening of its slot: records the stream the decoder chose
// and makes a context from that stream's parameters, with the stream's time
// base for its packets; nil when there is no stream or no context.
TCodecContextPtr NewSlotCodecContext(TFFDecoderSlot& slot, AVFormatContext* formatContext, int32_t streamIndex);

struct TFileStreamInfo {
  int64_t StartTime = AV_NOPTS_VALUE;
  int64_t Duration = -1;
  int32_t BitRate = 0;
  int32_t Year = 0;
  int32_t Track = 0;
  String Title, Author, Copyright, Comment, Album, Genre;
};

// Size of the I/O buffer handed to FFmpeg.
constexpr int32_t FFIOBufferSize = 32832;

class TFFAVStream : public TRefObject {
 public:
  // Asks for the default libraries (LoadFFmpeg(0)), ignoring the result.
  TFFAVStream();

  TStream* Source = nullptr;  // not owned
  AVFormatContext* FormatContext = nullptr;
  AVIOContext* IOContext = nullptr;
  uint8_t* IOBuffer = nullptr;
  bool OwnsIOBuffer = false;
  String ErrorText;
  bool EndOfStream = false;
  bool ReadFailed = false;
  // 0 none, 1 video decoder, 2 audio decoder (a failed seek is retried with
  // AVSEEK_FLAG_ANY).
  uint8_t SeekMode = 0;
  TFFDecoderSlot Slot;
  int64_t PrevFrameTime = AV_NOPTS_VALUE;

  // Opens the demuxer on source (not taken over); name is FFmpeg's URL (it
  // guides probing) and appears in error texts. On failure ErrorText says why
  // and the object is closed.
  bool Open(TStream* source, const String& name);
  void Close();
  bool IsOpen() const { return FormatContext != nullptr; }
  void GetFileInfo(TFileStreamInfo& info) const;
  // Makes sure a packet of the slot's stream has been sent to the slot's
  // decoder; the first end of file drains the decoder, the second ends the
  // stream.
  bool ReadPacket(AVFormatContext* formatContext, TFFDecoderSlot& slot);
  void ReleasePacket(TFFDecoderSlot& slot);
  void FreePacket(TFFDecoderSlot& slot);
  // Backward to the key frame at or before time (microseconds; a stream's
  // own time base when streamIndex >= 0), decoder flushed.
  bool Seek(AVCodecContext* codecContext, int32_t streamIndex, int64_t time);

 protected:
  void Cleanup() override;
};

// Name of the decoder for the parameters' codec ("h264" -> "H.264",
// "mpeg2video" -> "MPEG2"), upper-cased; empty when there is none.
String CodecDisplayName(const AVCodecParameters* parameters);

// When a seek for time (microseconds) from seekAt landed after it: moves
// seekAt a second, then twice as far, further back, down to a second before
// the stream's start; false when it is there already.
bool FFEarlierSeekTime(int64_t time, int64_t& seekAt);

// ---- video decoder ----

struct TVideoStreamInfo {
  String Language;
  int32_t CodecID = 0;
  String CodecName;
  int64_t StartTime = -1;
  int64_t StartTimeUs = -1;
  int64_t Duration = -1;
  int64_t DurationUs = -1;
  int32_t BitRate = -1;
  int32_t Height = -1;
  int32_t Width = -1;
  float PixelAspect = -1.0f;
  float DisplayAspect = -1.0f;
  AVRational SampleAspect = {0, 1};
  AVRational DisplayRatio = {0, 1};
  int32_t PixelFormat = AV_PIX_FMT_NONE;
  int32_t BitDepth = 0;
  int32_t ColorSpace = AVCOL_SPC_RGB;
  int32_t ColorPrimaries = AVCOL_PRI_BT709;
  int32_t ColorTransfer = AVCOL_TRC_UNSPECIFIED;
  AVRational FrameRate = {0, 1};
  bool HasAlpha = false;
  int32_t Rotation = 0;
};

// The description the decoder builds its filter graph from failed: the
// decoder goes on without a filter, and FilterFailed and FilterError tell the
// owner so.
class TFFMpegVideo : public TRefObject {
 public:
  TFFMpegVideo();

  TFFAVStream* Stream = nullptr;  // owned, SeekMode 1
  int32_t StreamCount = -1;
  int64_t FileDuration = 0;
  bool UseHW = false;
  int32_t ThreadCount = 1;
  bool HWDecided = false;
  int32_t CurrentStream = -1;
  AVCodecContext* CodecContext = nullptr;
  int32_t FrameFormat = AV_PIX_FMT_NONE;
  int32_t FrameWidth = -1, FrameHeight = -1;
  bool KeyFrame = false, Interlaced = false, TopFieldFirst = false;
  int32_t PictType = 0;
  int64_t FrameTime = AV_NOPTS_VALUE;
  int64_t PacketDTS = AV_NOPTS_VALUE, PacketPTS = AV_NOPTS_VALUE;
  int32_t PacketStreamIndex = -1;
  int64_t PacketPos = -1;
  bool HasFrameInfo = false;
  AVFrame* SWFrame = nullptr;
  AVFrame* Frame = nullptr;
  AVFrame* FilterFrame = nullptr;
  bool IsHWFrame = false;
  AVFrame* SourceFrame = nullptr;
  AVFrame* OutFrame = nullptr;
  AVFrameSideData* MasteringDisplay = nullptr;
  AVFrameSideData* ContentLight = nullptr;
  const AVMasteringDisplayMetadata* MasteringData = nullptr;
  const AVContentLightMetadata* ContentLightData = nullptr;
  std::vector<uint8_t> ICCProfile;
  int32_t SeekStream = -1;
  int32_t FirstVideoStream = -1;
  int32_t VideoStreamCount = -1;
  int64_t FrameCount = 0;
  TVideoStreamInfo VideoInfo;
  bool EOFReached = false;
  // Filter graph.
  const AVFilter* BufferFilter = nullptr;
  const AVFilter* BufferSinkFilter = nullptr;
  AVFilterContext* SourceContext = nullptr;
  AVFilterContext* SinkContext = nullptr;
  AVFilterGraph* Graph = nullptr;
  char Args[512] = {};
  std::string FilterDescription;
  AVFilterInOut* Outputs = nullptr;
  AVFilterInOut* Inputs = nullptr;
  // Set when FilterString could not be built into a graph (reason in
  // FilterError); the frames are then delivered unfiltered.
  bool FilterFailed = false;
  String FilterError;
  // Set by the owner between creation and the first read.
  bool RequestHW = false;
  int32_t RequestedThreads = 1;
  String FilterString;

  bool Open(TStream* source, const String& name);
  void Close();
  void GetVideoStreamInfo(TVideoStreamInfo& info, int32_t streamIndex = -1);
  void GetFileInfo(TFileStreamInfo& info) const;
  // Decodes the next frame; a frame before targetTime (microseconds) is
  // returned at once without copying, filtering or fact keeping.
  bool ReadNextFrame(int64_t targetTime = INT64_MIN);
  bool Seek(int64_t time);
  // Seek, and for a time before the start that the container cannot seek
  // to, a seek to 0.
  bool SeekFrom(int64_t time);
  // Seeks and decodes to the frame that shows at time (microseconds).
  bool SeekToFrame(int64_t time);
  bool WantsHardware();
  bool IsHardwareCodec() const;
  bool CheckAV1Hardware();
  bool IsEndOfStream() const { return Stream->EndOfStream; }
  int32_t SelectVideoStream(int32_t streamIndex);

 protected:
  void Cleanup() override;

 private:
  void ReadStreamFacts();
  bool OpenDecoder();
  bool BuildFilterGraph(const String& description);
  void FreeFilterGraph();
  // Builds the graph for FilterString on frames of that size and format; a
  // graph that cannot be built is reported and the frames go out unfiltered.
  void SetUpFilterGraph(int32_t width, int32_t height, int32_t format);
  // The frames the graph was built for: filters take only frames of the size
  // and format they were configured with.
  int32_t GraphWidth_ = 0, GraphHeight_ = 0, GraphFormat_ = AV_PIX_FMT_NONE;
  void ResetFrame();
  void ClearSideData();
  void ComputeFrameTime();
  bool CheckStreamIndex(int32_t index);
};
