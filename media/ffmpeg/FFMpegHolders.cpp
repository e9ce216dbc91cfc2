// The free functions of the FFmpeg holders.
#include "media/ffmpeg/FFMpegHolders.h"

#include "media/ffmpeg/FFMpegBind.h"

// The call gets the address of the parameter, so only this local copy is nulled.
void TCodecContextFree::operator()(AVCodecContext* context) const {
  if (ff::avcodec_free_context) ff::avcodec_free_context(&context);
}

void TFrameFree::operator()(AVFrame* frame) const {
  if (ff::av_frame_free) ff::av_frame_free(&frame);
}

void TPacketFree::operator()(AVPacket* packet) const {
  if (ff::av_packet_free) ff::av_packet_free(&packet);
}

void TFilterGraphFree::operator()(AVFilterGraph* graph) const {
  if (ff::avfilter_graph_free) ff::avfilter_graph_free(&graph);
}

void TFilterInOutFree::operator()(AVFilterInOut* inOut) const {
  if (ff::avfilter_inout_free) ff::avfilter_inout_free(&inOut);
}

// This one takes the pointer itself, unlike most free calls here.
void TSwsContextFree::operator()(SwsContext* context) const {
  if (ff::sws_freeContext) ff::sws_freeContext(context);
}

void TSwrContextFree::operator()(SwrContext* context) const {
  if (ff::swr_free) ff::swr_free(&context);
}

// Drops one reference; the data goes with the last one, so other holders of the same buffer keep
// it.
void TBufferRefFree::operator()(AVBufferRef* buffer) const {
  if (ff::av_buffer_unref) ff::av_buffer_unref(&buffer);
}

void TAVMemoryFree::operator()(void* memory) const {
  if (ff::av_free) ff::av_free(memory);
}

void TFormatContextFree::operator()(AVFormatContext* context) const {
  if (ff::avformat_close_input) ff::avformat_close_input(&context);
}

void TIOContextFree::operator()(AVIOContext* context) const {
  // The buffer goes first: avio_context_free frees the context alone, and after it context->buffer
  // could not be read any more. av_freep also nulls the field.
  if (ff::av_freep) ff::av_freep(&context->buffer);
  if (ff::avio_context_free) ff::avio_context_free(&context);
}
