// An edit control for a time in milliseconds, shown as hours, minutes,
// seconds and milliseconds ("1:05:30.250"), optionally negative and
// optionally kept within a range. The user types the time; the up and down
// buttons, the arrow keys and the wheel step the field under the caret; the
// text is written anew when the focus leaves or Enter is pressed.
//
// A typed text that does not read is refused: the last accepted text and its
// selection come back. Fields hold at most 65535; a larger typed field is
// cut to that, so no text reaches beyond about 2.4e11 ms.
#pragma once

#include <cstdint>

#include "widgets/tqFrameEdit.h"

struct TTimeRec {
  uint16_t Hours = 0;
  uint16_t Minutes = 0;
  uint16_t Seconds = 0;
  uint16_t Milliseconds = 0;
  friend bool operator==(const TTimeRec&, const TTimeRec&) = default;
};

// Format bits: the fields always shown.
enum : uint8_t { tfHours = 1, tfMinutes = 2, tfSeconds = 4, tfMilliseconds = 8 };
// Fields of TimeFieldAt.
enum : int32_t { tiHours = 0, tiMinutes = 1, tiSeconds = 2, tiMilliseconds = 3 };

int64_t TimeRecToMs(const TTimeRec& R);
// The record of a time 0 or above; hours beyond 65535 are cut to it.
TTimeRec MsToTimeRec(int64_t T);
// 0 when the text reads as a time, else the one-based position of the
// fault. Each leading "-" flips Negative.
int32_t ParseTime(const String& Text, TTimeRec& Rec, bool& Negative);
// The text of a record by the format bits (plus the fields the value
// needs), with trailing zeros of the milliseconds cut when asked.
String FormatTime(const TTimeRec& Rec, bool Negative, uint8_t Format, bool TrimZeros);
// The field the caret stands in: 3 milliseconds, 2 seconds, 1 minutes, 0
// hours, below 0 further left.
int32_t TimeFieldAt(const String& Text, int32_t Caret);
// The characters of a field: [Start, End).
void TimeFieldRange(const String& Text, int32_t Field, int32_t& Start, int32_t& End);

class TFrameTimeEdit : public TFrameEdit {
 public:
  explicit TFrameTimeEdit(TDrawFrame* AFrame);

  TTimeRec Time;
  bool Negative = false;
  String LastText;
  int32_t LastCaret = 0, LastAnchor = 0;
  int64_t Maximum = 0, Minimum = 0;
  uint8_t Format = tfMinutes | tfSeconds | tfMilliseconds;
  bool TrimZeros = false;

  int64_t GetTime() const;
  void SetTime(int64_t Ms);
  void SetTimeRec(const TTimeRec& Rec) { ApplyTime(Rec, false); }
  void SetRange(int64_t AMinimum, int64_t AMaximum);
  void Refresh() { ApplyTime(Time, Negative); }
  void ApplyTime(const TTimeRec& Rec, bool ANegative);
  void Step(bool Up, int32_t Amount);

  void HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) override;
  void MouseEvent(tqDrawFrameUtils::TMouseData& Mouse) override;

 private:
  void TextTyped();
  void Wheel(const tqDrawFrameUtils::TMouseData& Mouse);
};

TFrameTimeEdit* CreateTimeEdit(TDrawFrame* Frame, const String& Name);
