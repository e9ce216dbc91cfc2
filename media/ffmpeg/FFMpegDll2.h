// FFmpeg set-up and input: LoadFFmpeg (the one way the libraries get loaded),
// the process's hardware decoding device, the demuxer over the program's own
// streams (TFFAVStream) and the video decoder (TFFMpegVideo).
#pragma once

#include <memory>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "media/ffmpeg/FFMpegHeaders.h"
#include "media/ffmpeg/FFMpegHolders.h"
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

// The process's hardware decoding device. Reached only through
// LockHWDevice, which holds the one lock of the device for as long as the
// access lives; adding and dropping users take the same lock.
struct THWDeviceState {
  AVHWDeviceType Type = AV_HWDEVICE_TYPE_NONE;
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
  // One reference of the device; decoders take their own (NewContextRef).
  TBufferRefPtr Context;
  bool Ready = false;
  // Claims on the device: one from SetupHWDecoding, one per live decoder.
  int32_t Users = 0;
  // A new reference of the device for a decoder's context; nil when none.
  AVBufferRef* NewContextRef() const;
};

class THWDeviceAccess {
 public:
  THWDeviceAccess(std::recursive_mutex& lock, THWDeviceState& state) : Guard_(lock), State_(state) {}
  THWDeviceState* operator->() const { return &State_; }
  THWDeviceState& operator*() const { return State_; }

 private:
  std::lock_guard<std::recursive_mutex> Guard_;
  THWDeviceState& State_;
};

// The device state with its lock held until the result goes.
THWDeviceAccess LockHWDevice();
// Short reads of the state, each under the lock.
bool HWDeviceReady();
AVPixelFormat HWDevicePixelFormat();

// The largest single block FFmpeg may allocate once loaded.
constexpr size_t MaxFFmpegAllocation = size_t{512} << 20;

// True when every library of the accumulated mask is loaded (0 = the
// default mask). Repeated calls with loaded libraries cost nothing.
bool LoadFFmpeg(TLibraryMask mask = 0);
// Sets the process's hardware device up once (called by LoadFFmpeg after a
// successful load when HWDecodingEnabled).
void SetupHWDecoding();
// Drops SetupHWDecoding's claim (and the device with the last claim) and
// allows a new set-up.
void ReleaseHWDecoding();
// Drops the device's reference; nothing when there is none.
void FreeHWDevice();
// Adds and drops a decoder's claim on the device; the last drop frees it.
void AddHWUser();
void DropHWUser();
// The decoder's format callback for hardware decoding: the device's format when
// offered. When it is not, the failure is logged and the first software
// format offered is taken, so that the stream still decodes.
AVPixelFormat GetHWFormat(AVCodecContext* context, const AVPixelFormat* formats);

AVPixelFormat HWSurfaceFormat(AVHWDeviceType type);
String HWDeviceTypeText(AVHWDeviceType type);

// ---- demuxer ----

struct TFFDecoderSlot {
  bool Opened = false;
  int32_t StreamIndex = -1;
  AVCodecContext* CodecContext = nullptr;  // the decoder object's, not owned here
  TPacketPtr Packet;                       // allocated by the decoder, held here
  bool PacketPending = false;
  // Set by the owner before the first read: after the first packet sent,
  // the next read drains the decoder instead of reading on, so the frame
  // of that packet comes out without the frames a reorder would wait for.
  // Afterwards the decoder is at its end: for a source read only once.
  bool DrainAfterFirst = false;
  bool FirstSent = false;
};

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

// Size of the I/O buffer handed to FFmpeg: 32 KiB, FFmpeg's own read size,
// and 64 bytes for the input padding its parsers may read past the data.
constexpr int32_t FFIOBufferSize = 32768 + 64;

class TFFAVStream : public TRefObject {
 public:
  // Asks for the default libraries (LoadFFmpeg(0)), ignoring the result.
  TFFAVStream();

  TStream* Source = nullptr;  // not owned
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
  bool IsOpen() const { return FormatContext_ != nullptr; }
  // The demuxer while open, else nil.
  AVFormatContext* FormatContext() const { return FormatContext_.get(); }
  const AVIOContext* IOContext() const { return IOContext_.get(); }
  void GetFileInfo(TFileStreamInfo& info) const;
  // Makes sure a packet of the slot's stream has been sent to the slot's
  // decoder; the first end of file drains the decoder, the second ends the
  // stream.
  bool ReadPacket(AVFormatContext* formatContext, TFFDecoderSlot& slot);
  void ReleasePacket(TFFDecoderSlot& slot);
  // Reports the file once as not readable to its end when the read that
  // failed (result) was an error, or an end well short of the stream's length.
  void ReportEarlyEnd(AVFormatContext* formatContext, int32_t streamIndex, int result);
  void FreePacket(TFFDecoderSlot& slot);
  // Backward to the key frame at or before time (microseconds; a stream's
  // own time base when streamIndex >= 0), decoder flushed.
  bool Seek(AVCodecContext* codecContext, int32_t streamIndex, int64_t time);

 protected:
  void Cleanup() override;

 private:
  // Declared before the format context, so that it goes after it: the
  // demuxer reads through it up to its close.
  TIOContextPtr IOContext_;
  TFormatContextPtr FormatContext_;
  // The name given to Open; a read that fails short of the end is reported
  // once for it (ReportMissingFile).
  String Name_;
  bool DamageReported_ = false;
  // The furthest end of a packet read so far, per stream index, in the
  // stream's time base: the end of the file tells whether it was all there.
  std::vector<int64_t> PacketEnds_;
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
  // How the stream is shown: its picture flipped left to right when
  // Mirrored, then turned Rotation degrees clockwise (0, 90, 180 or 270 for
  // the matrices cameras write).
  int32_t Rotation = 0;
  bool Mirrored = false;
};

// The turn (degrees clockwise, 0..359, rounded) and the mirror of a display
// matrix (nine 16.16 and 2.30 fixed-point numbers, as streams carry it): a
// matrix that reverses the picture's handedness shows the picture flipped
// left to right and then turned, so a vertical flip reads as 180 degrees and
// mirrored. A matrix without a turn (both axes gone) reads as 0, unmirrored.
void DisplayOrientationOf(const int32_t matrix[9], int32_t& rotation, bool& mirrored);

// The codecs that decoding devices decode (H.264, VP9, HEVC, AV1).
bool IsHardwareCodecId(int32_t codecId);
// Whether a stream of these facts is worth decoding on the hardware: a
// hardware codec at about a million pixels a frame and 30 fps or more; AV1
// only when av1Hardware says the device decodes it.
bool StreamWantsHardware(const TVideoStreamInfo& info, bool av1Hardware);
// Test runs: when above 0, every software decoder opened from now on uses
// this many threads whatever its owner asked (so the frame-accuracy tests
// run with frame threading too); 0, the start value, leaves the owners'
// counts. Returns the value before.
int32_t SetDecoderThreadOverride(int32_t threads);

// One video stream of a file decoded frame by frame, each frame optionally
// through a filter graph. Its FFmpeg objects and work frames are its own:
// owners set the options before the first read and read the frame and its
// facts through the functions below. A filter description that cannot be
// built into a graph leaves the decoder going on without a filter, and
// FilterFailed and FilterError tell the owner so.
class TFFMpegVideo : public TRefObject {
 public:
  TFFMpegVideo();

  // Set by the owner between creation and the first read.
  void SetRequestHW(bool request) { RequestHW_ = request; }
  void SetRequestedThreads(int32_t threads) { RequestedThreads_ = threads; }
  // The first frame in decoding order and nothing after it (see
  // TFFDecoderSlot::DrainAfterFirst).
  void SetFirstFrameOnly(bool only) { FirstFrameOnly_ = only; }
  void SetFilterString(const String& filter) { FilterString_ = filter; }
  const String& FilterString() const { return FilterString_; }

  bool Open(TStream* source, const String& name);
  void Close();
  // Why the last Open failed.
  const String& ErrorText() const { return Stream->ErrorText; }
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

  // Facts of the open file.
  int32_t StreamCount() const { return StreamCount_; }
  int32_t VideoStreamCount() const { return VideoStreamCount_; }
  int32_t FirstVideoStream() const { return FirstVideoStream_; }
  // Container duration in microseconds (0 when closed).
  int64_t FileDuration() const { return FileDuration_; }
  int64_t FrameCount() const { return FrameCount_; }
  const TVideoStreamInfo& VideoInfo() const { return VideoInfo_; }

  // The decoding in force.
  bool HasDecoder() const { return CodecContext != nullptr; }
  bool UsesHardware() const { return UseHW_; }
  int32_t ThreadCount() const { return ThreadCount_; }
  bool EOFReached() const { return EOFReached_; }
  bool FilterFailed() const { return FilterFailed_; }
  const String& FilterError() const { return FilterError_; }

  // The frame of the last read, valid until the next read, seek or close;
  // nil when that read delivered none.
  const AVFrame* OutFrame() const { return OutFrame_; }
  // Whether OutFrame came out of the filter graph.
  bool OutputIsFiltered() const { return OutFrame_ && OutFrame_ == FilterFrame.get(); }
  bool IsHWFrame() const { return IsHWFrame_; }
  bool HasFrameInfo() const { return HasFrameInfo_; }
  int32_t FrameFormat() const { return FrameFormat_; }
  int32_t FrameWidth() const { return FrameWidth_; }
  int32_t FrameHeight() const { return FrameHeight_; }
  bool KeyFrame() const { return KeyFrame_; }
  bool Interlaced() const { return Interlaced_; }
  bool TopFieldFirst() const { return TopFieldFirst_; }
  int32_t PictType() const { return PictType_; }
  // Microseconds from the stream start.
  int64_t FrameTime() const { return FrameTime_; }
  int64_t PacketDTS() const { return PacketDTS_; }
  int64_t PacketPTS() const { return PacketPTS_; }
  int32_t PacketStreamIndex() const { return PacketStreamIndex_; }
  int64_t PacketPos() const { return PacketPos_; }
  const AVMasteringDisplayMetadata* MasteringData() const { return MasteringData_; }
  const AVContentLightMetadata* ContentLightData() const { return ContentLightData_; }
  const std::vector<uint8_t>& ICCProfile() const { return ICCProfile_; }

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
  void ResetFrame();
  void ClearSideData();
  void ComputeFrameTime();
  bool CheckStreamIndex(int32_t index);

  TRefPtr<TFFAVStream> Stream;  // SeekMode 1
  // Options.
  bool RequestHW_ = false;
  int32_t RequestedThreads_ = 1;
  bool FirstFrameOnly_ = false;
  String FilterString_;
  // Stream facts.
  int32_t StreamCount_ = -1;
  int32_t VideoStreamCount_ = -1;
  int32_t FirstVideoStream_ = -1;
  int64_t FileDuration_ = 0;
  int64_t FrameCount_ = 0;
  TVideoStreamInfo VideoInfo_;
  int32_t CurrentStream = -1;
  int32_t SeekStream = -1;
  // Decoder.
  TCodecContextPtr CodecContext;
  bool UseHW_ = false;
  bool HWDecided = false;
  int32_t ThreadCount_ = 1;
  bool EOFReached_ = false;
  // Work frames: the decoder's, the one moved off the hardware, the
  // graph's output. SourceFrame and OutFrame_ point at one of them.
  TFramePtr Frame;
  TFramePtr SWFrame;
  TFramePtr FilterFrame;
  AVFrame* SourceFrame = nullptr;
  AVFrame* OutFrame_ = nullptr;
  // Facts of the last frame.
  bool IsHWFrame_ = false;
  bool HasFrameInfo_ = false;
  int32_t FrameFormat_ = AV_PIX_FMT_NONE;
  int32_t FrameWidth_ = -1, FrameHeight_ = -1;
  bool KeyFrame_ = false, Interlaced_ = false, TopFieldFirst_ = false;
  int32_t PictType_ = 0;
  int64_t FrameTime_ = AV_NOPTS_VALUE;
  int64_t PacketDTS_ = AV_NOPTS_VALUE, PacketPTS_ = AV_NOPTS_VALUE;
  int32_t PacketStreamIndex_ = -1;
  int64_t PacketPos_ = -1;
  // Side data of the decoder's frame (pointers into it).
  const AVMasteringDisplayMetadata* MasteringData_ = nullptr;
  const AVContentLightMetadata* ContentLightData_ = nullptr;
  std::vector<uint8_t> ICCProfile_;
  // Filter graph. The filter contexts belong to the graph.
  TFilterGraphPtr Graph;
  AVFilterContext* SourceContext = nullptr;
  AVFilterContext* SinkContext = nullptr;
  std::string FilterDescription;
  // Set when FilterString could not be built into a graph (reason in
  // FilterError_); the frames are then delivered unfiltered.
  bool FilterFailed_ = false;
  String FilterError_;
  // The frames the graph was built for: filters take only frames of the size
  // and format they were configured with.
  int32_t GraphWidth_ = 0, GraphHeight_ = 0, GraphFormat_ = AV_PIX_FMT_NONE;
};
