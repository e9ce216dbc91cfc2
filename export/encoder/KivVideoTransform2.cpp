/*
 * Renders a slideshow project into caller-supplied bitmaps, one video frame per call, and skips
 * the drawing when nothing moves. Setup chains show source, slide producer and slide cache, and it
 * has to succeed before RenderFrame can draw. For each frame the cache prepares the slides, the
 * wrapper's root item selects them for the time, and the wrapper draws them. The wrapper and frame
 * factory last from construction to Cleanup, while Setup rebuilds the rest.
 */
#include "export/encoder/KivVideoTransform2.h"

#include "core/containers/tqBitUtils.h"
#include "core/log/tqLog.h"
#include "documents/ini/tqIni.h"
#include "export/encoder/RoadTrace.h"

// Without show services the wrapper stays null, and Setup then returns false.
TKivVideoTransform::TKivVideoTransform(bool interlaced, bool lineAveraging, bool fieldOrder, bool colorCorrection,
                                       bool notFrameServerChild)
    : Interlaced(interlaced),
      LineAveraging(lineAveraging),
      FieldOrder(fieldOrder),
      ColorCorrection(colorCorrection),
      NotFrameServerChild(notFrameServerChild) {
  if (TShowServices* services = GetShowServices()) {
    Wrapper = TRefPtr<T3DWrapper>::Adopt(services->CreateDeviceWrapper());
    if (Wrapper) FrameFactory = TRefPtr<TVideoFrameFactorySeam>::Adopt(services->CreateFrameFactory(Wrapper.get(), 1));
  }
}

// Releases users before what they were built on: the cache draws on the producer, which holds the
// source and timing.
void TKivVideoTransform::FreeObjects() {
  Project = nullptr;
  Overlay.reset();
  Cache.reset();
  Producer.reset();
  Source.reset();
  Timing.reset();
}

void TKivVideoTransform::Cleanup() {
  FreeObjects();
  FrameFactory.reset();
  Wrapper.reset();
  TRefObject::Cleanup();
}

bool TKivVideoTransform::Setup(TFileAccessor* accessor, TIniFile* project, bool fill, const TSize& renderSize,
                               const TFloatRect& drawRect) {
  // Every failing return below leaves Cache null, which RenderFrame checks before it touches
  // anything.
  FreeObjects();
  TShowServices* services = GetShowServices();
  if (!services || !Wrapper || !project) {
    GetDebugLog()->Add(u"Video transform: no show services to render with");
    return false;
  }
  // The show ends after its last slide instead of starting again.
  TIniFile::WriteString(project, u"Main", u"opt_repeat", u"stop");
  Source = TRefPtr<TKivSource>::Adopt(services->CreateShowSource(accessor, project, true));
  if (!Source) return false;
  Source->RepeatableRandom = true;
  Timing = MakeRef<TTiming>();
  Producer = TRefPtr<TSlideProducer>::Adopt(services->CreateSlideProducer(Source.get(), Timing.get(), FrameFactory.get()));
  if (!Producer) return false;
  Cache = TRefPtr<TSlideCache>::Adopt(services->CreateSlideCache(Producer.get(), false, 2));
  if (!Cache) return false;
  RenderSize_ = renderSize;
  Project = project;
  Producer->SetScreenSize(renderSize, 100, 100, fill);
  TRootItem* root = Wrapper->RootItem();
  Overlay = TRefPtr<TThirdSlide>::Adopt(services->CreateProjectOverlay(accessor, project, root, Producer->ProjectObject()));
  if (root) {
    const uint32_t hider = static_cast<uint32_t>(TIniFile::ReadInteger(project, u"Main", u"opt_scr_hidercolor", 0));
    // The lowest byte goes to index 0: 0x332211 gives 0x11, 0x22, 0x33. The top byte is dropped.
    root->HiderColor[0] = static_cast<uint8_t>(hider);
    root->HiderColor[1] = static_cast<uint8_t>(hider >> 8);
    root->HiderColor[2] = static_cast<uint8_t>(hider >> 16);
    root->UnsharpAmount = static_cast<float>(TIniFile::ReadFloat(project, u"Main", u"opt_scr_unsharpamount", 0));
    int32_t blur = TIniFile::ReadInteger(project, u"Main", u"opt_motion_blur_frames", 0);
    // With zero here, the blur test in RenderFrame cannot force a draw of an interlaced still.
    if (Interlaced) blur = 0;
    root->MotionBlurFrames = blur;
    root->MotionBlurFramesPow2 = blur <= 0 ? 0.0 : static_cast<double>(RoundUpToPowerOfTwo(static_cast<uint32_t>(blur)));
    root->MotionBlurFade = TIniFile::ReadInteger(project, u"main", u"opt_motion_blur_fade", 0);
  }
  OutputRect = TRect{0, 0, renderSize.Width, renderSize.Height};
  DrawRect_ = drawRect;
  DrawSize = TFloatPoint{drawRect.Right - drawRect.Left, drawRect.Bottom - drawRect.Top};
  // Needs OutputRect and RenderSize_, so it comes after both are set.
  ResetOutput();
  return true;
}

void TKivVideoTransform::ResetOutput() {
  if (!Wrapper) return;
  if (Wrapper->NeedsOutput(OutputRect)) {
    Wrapper->SetOutput(OutputRect, nullptr);
    Wrapper->SetupOutput(RenderSize_, Interlaced, LineAveraging, FieldOrder, ColorCorrection, NotFrameServerChild);
  }
  Wrapper->SetOutputDirty(true);
}

bool TKivVideoTransform::PrepareAt(double t) {
  Timing->CurrentTime = t;
  // Both ends belong to the span: with a span of 2.0 to 5.0, time 5.0 keeps the prepared slides
  // and 5.04 prepares again.
  if (t < Cache->SpanStart() || t > Cache->SpanEnd()) Cache->Prepare(t);
  TRootItem* root = Wrapper->RootItem();
  return root && root->SelectSlidesAtTime(Cache->Entries(), Cache->EntryCount(), Overlay.get());
}

// Draws the slides selected last; a failed draw is tried once more after the output has been
// reset.
bool TKivVideoTransform::DrawAt(double t) {
  Timing->CurrentTime = t;
  if (Wrapper->DrawSlides(Cache->Entries(), Cache->EntryCount(), Overlay.get())) return true;
  ResetOutput();
  return Wrapper->DrawSlides(Cache->Entries(), Cache->EntryCount(), Overlay.get());
}

// A true drawn means that a draw was tried, even if it failed; on a skipped frame it is false and
// the target is left untouched.
bool TKivVideoTransform::RenderFrame(double t1, double t2, TSysBitmap* target, bool* drawn) {
  if (drawn) *drawn = false;
  if (!Wrapper || !Cache || !Timing || !target) return false;
  Wrapper->Output.Target = target;
  Wrapper->Output.FieldMode = Interlaced ? 1 : 0;
  TRootItem* root = Wrapper->RootItem();
  bool changed1 = false;
  {
    roadtrace::TScope trace(roadtrace::stPrepare, -1);
    Cache->Prepare(t1);
    // PrepareAt stands first so that the selection follows the time even on frames that are not
    // drawn. A failed last frame forces a new try on a still picture.
    changed1 = PrepareAt(t1) && ((root && root->IsAnimated()) || (root && root->MotionBlurFrames > 1) || !LastResult);
  }
  bool result = true;
  bool drawn1 = false;
  if (changed1) {
    // Has to run before PrepareAt(t2) moves the selection on to the second field.
    result = DrawAt(t1);
    drawn1 = true;
  }
  bool changed2 = false;
  if (Interlaced) changed2 = PrepareAt(t2) && root && root->IsAnimated();
  // If frame 10 moved in its second field, frame 11 is drawn even when still; frame 12 can then be
  // skipped.
  if (changed1 || changed2 || SecondFieldChanged) {
    if (Interlaced) {
      if (!drawn1) {
        Wrapper->Output.FieldMode = 1;
        result = DrawAt(t1);
      }
      Wrapper->Output.FieldMode = 2;
      result = DrawAt(t2);
    }
    if (drawn) *drawn = true;
  } else {
    result = true;
  }
  SecondFieldChanged = changed2;
  LastResult = result;
  // The bitmap is borrowed for this call only.
  Wrapper->Output.Target = nullptr;
  return result;
}
