// libFuzzer target: the stored texts of the media layer: composite-audio
// descriptions (with their volume envelopes), older projects' volume point
// texts, and speed-ramp texts with the time mapping over them. The first
// byte picks which.
#include "core/text/tqByteString.h"
#include "core/text/tqUnicode.h"
#include "media/tqCompositeAudio.h"
#include "media/tqSpeedVideoSource.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const std::string bytes = fuzz::Bytes(Data + 1, Size - 1);
  try {
    switch (Data[0] % 3) {
      case 0: {
        TRefPtr<TCompositeParams> p = MakeRef<TCompositeParams>();
        if (p->LoadFromText(Utf8ToUnicode(bytes))) {
          const String again = p->SaveToText();
          TRefPtr<TCompositeParams> q = MakeRef<TCompositeParams>();
          q->LoadFromText(again);
        }
        IsCompositeText(Utf8ToUnicode(bytes));
        break;
      }
      case 1: {
        TRefPtr<TCompositeItem> item = MakeRef<TCompositeItem>();
        item->Duration = 60000;
        item->ParseVolumePoints(Utf8ToUnicode(bytes), Size > 4 ? int32_t(Data[1]) * 100 : 0);
        break;
      }
      default: {
        TByteString text;
        text.SetFromBuffer(Data + 1, static_cast<int32_t>(Size - 1));
        TSpeeds speeds;
        if (speeds.Parse(text)) {
          speeds.ComputeOutputTimes();
          for (double t : {0.0, 500.0, 1e4, 1e9, -5.0}) {
            SpeedSourceToOutput(t, speeds.Points);
            SpeedOutputToSource(t, speeds.Points);
          }
        }
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
