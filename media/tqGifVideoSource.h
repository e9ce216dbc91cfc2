// Looping animated GIF files as frame sources. The file is scanned once for
// every frame's rectangle, delay, disposal and data position; a frame is
// composed on demand from the picture before it, or from the nearest kept
// key frame (every tenth frame's picture is kept once it has been composed).
//
// Composition follows the GIF disposal methods: a frame is drawn over the
// canvas that the previous frame left (kept for 0 and 1, its rectangle
// cleared to transparent for 2, the canvas from before it for 3); pixels of
// alpha 0 are transparent.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/tqFPReadGIF.h"
#include "imaging/tqRects.h"
#include "media/tqVideoSource.h"

class TGifFrameData : public TRefObject {
 public:
  // The composed picture of a key frame once built (frame 0 from the scan).
  TRefPtr<TSysBitmap> KeyImage;
  // With KeyImage, for a key frame of disposal 3: the canvas the frame was
  // drawn on, which the next frame is drawn over.
  TRefPtr<TSysBitmap> KeyBase;
  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t FrameWidth = 0;
  uint16_t FrameHeight = 0;
  uint8_t DescriptorFlags = 0;
  uint8_t ControlBlockSize = 0;
  uint8_t ControlFlags = 0;
  uint16_t Delay = 0;  // hundredths of a second
  uint8_t TransparentIndex = 0;
  uint8_t ControlTerminator = 0;
  bool IsKey = false;
  int32_t PrevDisposal = -1;  // disposal of the frame before; -1 for the first
  TRect PrevRect;             // rectangle of the frame before
  int64_t StreamPos = 0;      // just after the frame's image data

  int32_t Disposal() const { return ControlFlags >> 2 & 7; }
  // Delay * 10 ms, or 50 ms for a delay of 0.
  int32_t DelayMs() const { return Delay ? Delay * 10 : 50; }
  TRect Rect() const { return TRect{Left, Top, Left + FrameWidth, Top + FrameHeight}; }

 protected:
  void Cleanup() override;
};

class TGifVideoSource : public TFrameSource {
 public:
  // Keeps the stream (freed with the source when OwnsStream) and checks its
  // header.
  TGifVideoSource(TStream* Stream, bool OwnsStream, const String& FileName);

  TStream* Stream = nullptr;  // held by OwnedStream when the source owns it
  bool OwnsStream = false;
  TRefPtr<TFPReaderGif> Reader;
  bool HeaderOK = false;
  int32_t ScreenWidth = 0;
  int32_t ScreenHeight = 0;
  std::vector<TRefPtr<TGifFrameData>> Frames;
  TRefPtr<TSysBitmap> LastCanvas;  // the picture of LastRendered
  int32_t LastRendered = 0;
  String FileName;
  int32_t DecodedIndex = 0;
  int32_t LoopCount = 0;  // the file's: 0 loops for ever

  // The scan; false when the file has no image, no loop extension or a
  // logical screen beyond the sane maximum (only looping animations are
  // video sources).
  bool LoadFrames();

  bool DecodeFrame(int32_t Index) override;
  bool GetBitmap(TSysBitmap* Bitmap) override;
  bool GetYUVImage(TYUVImage* Image) override;

  // The first frame whose running sum of delays exceeds T, or the last.
  int32_t FrameAtTime(double T) const;
  // The frame of the animation that DecodedIndex shows.
  int32_t FrameOfDecodedIndex() const;
  // Composes frame Index into Bitmap; false when an image cannot be read.
  bool RenderFrame(TSysBitmap* Bitmap, int32_t Index);
  // The image of a frame (index 1 and later) at its own size, or nil.
  TSysBitmap* ReadFrameImage(int32_t Index);

 protected:
  void Cleanup() override;

 private:
  struct TCanvasState;
  // A screen-sized canvas: a copy of Like, or transparent.
  TSysBitmap* NewCanvas(TSysBitmap* Like = nullptr);
  void MakeWritable(TRefPtr<TSysBitmap>& Canvas);
  bool ComposeNext(int32_t Index, TCanvasState& State);
  void KeepKeyFrame(int32_t Index, const TCanvasState& State);

  std::vector<int64_t> DelaySums_;  // running sums of the delays, ms
  TRefPtr<TSysBitmap> LastBase_;    // what lay under LastRendered's image (disposal 3 only)
  TRefPtr<TSysBitmap> SpareBase_;   // a base canvas kept for the next frame of disposal 3
  TRefPtr<TStream> OwnedStream;
};

// The unit's entries in the source factory chain.
bool IsGifVideoFile(const String& FileName);
TFrameSource* CreateGifVideoSource(TStream* Stream, bool OwnsStream, const String& FileName,
                                   const TVideoExtParams& Ext);
// Puts the GIF source in front of the chain (once); call it after the FFmpeg
// source has registered so that ".gif" files are asked here first.
void RegisterGifVideoSource();
