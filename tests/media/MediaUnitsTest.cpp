/*
 * Checks that starting the media units puts the GIF source into the video source chain, first by
 * file name, then by opening a tiny GIF built in memory.
 */
#include "media/MediaUnits.h"

#include <gtest/gtest.h>

#include "core/io/tqStream.h"
#include "media/tqGifVideoSource.h"
#include "media/tqVideoSource.h"
#include "tests/support/GifBuilder.h"

namespace {

TEST(MediaUnits, GifFilesAreAnsweredByTheGifSource) {
  InitMediaUnits();
  InitMediaUnits();  // a second start-up changes nothing
  EXPECT_TRUE(VideoSourceSupported(u"clip.gif"));
  EXPECT_TRUE(VideoSourceSupported(u"clip.mp4"));

  giftest::TGifBuilder g;
  g.Header(4, 2, {0x000000, 0xFF0000});
  g.Loop(0);
  g.Control(1, 10, -1);
  g.Image(0, 0, 4, 2, std::vector<uint8_t>(8, 1));
  g.Trailer();
  auto* stream = new TMemoryStream;
  stream->WriteAnsiText(g.Bytes);
  stream->SetPosition(0);
  // True hands the stream over with the call, so the test frees just the source.
  TFrameSource* source = CreateVideoSource(stream, true, u"anim.gif");
  ASSERT_NE(source, nullptr);
  EXPECT_NE(dynamic_cast<TGifVideoSource*>(source), nullptr) << source->ClassName();
  TRefObject::Free(source);
}

}  // namespace
