/*
 * Converts between milliseconds, a record of fields and text, and keeps an edit's text in step
 * with the record behind it. Setting, stepping and refreshing all end in ApplyTime, which bounds
 * the value, stores it and writes the text. Typing runs the other way, from HandleEvent through
 * TextTyped to ParseTime, and stores the value without bounding it or rewriting the text; that
 * waits for a Refresh on a focus change or Enter. LastText is the last text known to match the
 * record, and comparing with it keeps the control from parsing its own output.
 */
#include "widgets/tqKivTimeEdit.h"

#include <algorithm>
#include <string>

#include "controls/tqDrawFrameUtils.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

constexpr uint32_t kFieldMax = 65535;
constexpr int64_t kMsPerHour = 3600000, kMsPerMinute = 60000, kMsPerSecond = 1000;
// Steps: the buttons move the milliseconds by half a second, the keys and
// the wheel by a tenth.
constexpr int32_t kButtonStep = 500;
constexpr int32_t kKeyStep = 100;
// The buttons of a time edit repeat a little slower than a spin edit's.
constexpr int32_t kRepeatDelayMs = 500, kRepeatIntervalMs = 100;

enum : uint16_t { vkReturn = 13, vkUp = 38, vkDown = 40 };

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

void AppendNumber(String& out, uint32_t v, int32_t width) {
  // Zeros are added on the left up to the width, so 5 at width 3 becomes 005. Longer numbers are
  // not cut.
  std::string s = std::to_string(v);
  while (static_cast<int32_t>(s.size()) < width) s.insert(s.begin(), '0');
  out.append(s.begin(), s.end());
}

// The bound is applied before narrowing; a plain cast would turn 65536 into 0.
uint16_t Cut16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, kFieldMax)); }

}  // namespace

int64_t TimeRecToMs(const TTimeRec& R) {
  // Hours are widened first, because 65535 hours are about 2.4e11 ms, far beyond 32 bits.
  return R.Milliseconds + ((static_cast<int64_t>(R.Hours) * 60 + R.Minutes) * 60 + R.Seconds) * kMsPerSecond;
}

TTimeRec MsToTimeRec(int64_t T) {
  if (T < 0) T = 0;
  TTimeRec r;
  // 3930250 ms gives 1 hour, 65 % 60 = 5 minutes, 3930 % 60 = 30 seconds and 250 ms. Only the
  // hours can outgrow their field, so only they are cut.
  r.Hours = Cut16(static_cast<uint64_t>(T / kMsPerHour));
  r.Minutes = static_cast<uint16_t>((T / kMsPerMinute) % 60);
  r.Seconds = static_cast<uint16_t>((T / kMsPerSecond) % 60);
  r.Milliseconds = static_cast<uint16_t>(T % 1000);
  return r;
}

// Rec is written only when the whole text reads, while Negative is set even on a fault. An empty
// text or a lone "-" reads as zero.
int32_t ParseTime(const String& Text, TTimeRec& Rec, bool& Negative) {
  const int32_t n = static_cast<int32_t>(Text.size());
  int32_t i = 0;
  Negative = false;
  while (i < n && Text[static_cast<size_t>(i)] == u'-') {
    Negative = !Negative;
    ++i;
  }
  int32_t dot = n;
  for (int32_t j = i; j < n; ++j)
    if (Text[static_cast<size_t>(j)] == u'.') {
      dot = j;
      break;
    }
  uint32_t ms = 0;
  if (dot < n) {
    if (n - dot - 1 > 3) return dot + 5;  // the fourth place
    int32_t places = 0;
    for (int32_t j = dot + 1; j < n; ++j, ++places) {
      const char16_t c = Text[static_cast<size_t>(j)];
      if (!IsDigit(c)) return j + 1;
      ms = ms * 10 + static_cast<uint32_t>(c - u'0');
    }
    // Missing places count as zeros on the right, so ".5" is 500 ms.
    for (; places < 3; ++places) ms *= 10;
  }
  // Fields from the left; read from the right as seconds, minutes, hours.
  uint64_t fields[3] = {0, 0, 0};
  int32_t count = 1;
  for (int32_t j = i; j < dot; ++j) {
    const char16_t c = Text[static_cast<size_t>(j)];
    if (c == u':') {
      if (count == 3) return j + 1;
      fields[count++] = 0;
      continue;
    }
    if (!IsDigit(c)) return j + 1;
    uint64_t& f = fields[count - 1];
    // Bounding after each digit keeps a long run of digits from overflowing; once at 65535 the
    // field stays there.
    f = std::min<uint64_t>(f * 10 + static_cast<uint64_t>(c - u'0'), kFieldMax);
  }
  uint64_t h = 0, m = 0, s = 0;
  if (count == 1) {
    s = fields[0];
  } else if (count == 2) {
    m = fields[0];
    s = fields[1];
  } else {
    h = fields[0];
    m = fields[1];
    s = fields[2];
  }
  // Excess seconds and minutes carry over: "75" becomes 1:15 and "90:30" becomes 1:30:30.
  m += s / 60;
  s %= 60;
  h += m / 60;
  m %= 60;
  Rec.Hours = Cut16(h);
  Rec.Minutes = static_cast<uint16_t>(m);
  Rec.Seconds = static_cast<uint16_t>(s);
  Rec.Milliseconds = static_cast<uint16_t>(ms);
  return 0;
}

String FormatTime(const TTimeRec& Rec, bool Negative, uint8_t Format, bool TrimZeros) {
  // The format is a minimum. A field with a value is added, together with the smaller ones down to
  // the seconds, so 1:00:05 keeps its zero minutes.
  uint8_t shown = Format;
  if (Rec.Milliseconds != 0) shown |= tfMilliseconds;
  if (Rec.Hours > 0)
    shown |= tfHours | tfMinutes | tfSeconds;
  else if (Rec.Minutes > 0)
    shown |= tfMinutes | tfSeconds;
  else if (Rec.Seconds > 0)
    shown |= tfSeconds;
  String out;
  bool first = true;
  // The first field shown has neither separator nor padding; later ones have both, as in
  // "1:05:30.250".
  auto field = [&](uint8_t bit, uint32_t value, char16_t sep, int32_t width) {
    if (!(shown & bit)) return;
    if (first) {
      AppendNumber(out, value, 0);
      first = false;
    } else {
      out.push_back(sep);
      AppendNumber(out, value, width);
    }
  };
  field(tfHours, Rec.Hours, u':', 2);
  field(tfMinutes, Rec.Minutes, u':', 2);
  field(tfSeconds, Rec.Seconds, u':', 2);
  field(tfMilliseconds, Rec.Milliseconds, u'.', 3);
  // Zeros are cut only behind a point: a milliseconds field standing alone as "500" would
  // otherwise shrink to "5". One zero is put back after a bare point, so "1.000" becomes "1.0".
  if (TrimZeros && (shown & tfMilliseconds) && out.find(u'.') != String::npos) {
    while (!out.empty() && out.back() == u'0') out.pop_back();
    if (!out.empty() && out.back() == u'.') out.push_back(u'0');
  }
  // With no format bits and a zero time no field was written.
  if (out.empty()) out = u"0";
  if (Negative) out.insert(out.begin(), u'-');
  return out;
}

int32_t TimeFieldAt(const String& Text, int32_t Caret) {
  const int32_t n = static_cast<int32_t>(Text.size());
  const size_t dot = Text.find(u'.');
  const int32_t p = dot == String::npos ? n : static_cast<int32_t>(dot);
  Caret = std::clamp(Caret, 0, n);
  // A caret right before the point still belongs to the seconds.
  if (Caret > p) return tiMilliseconds;
  int32_t colons = 0;
  // Each colon between caret and point moves one field to the left. In "1:05:30.250" caret 3 has
  // one colon after it, so it stands in the minutes.
  for (int32_t j = Caret; j < p; ++j) colons += Text[static_cast<size_t>(j)] == u':';
  return tiSeconds - colons;
}

void TimeFieldRange(const String& Text, int32_t Field, int32_t& Start, int32_t& End) {
  const int32_t n = static_cast<int32_t>(Text.size());
  const size_t dot = Text.find(u'.');
  const int32_t p = dot == String::npos ? n : static_cast<int32_t>(dot);
  if (Field >= tiMilliseconds) {
    // Without a point the range of the milliseconds is empty and lies at the end of the text.
    Start = dot == String::npos ? n : p + 1;
    End = n;
    return;
  }
  int32_t signs = 0;
  while (signs < n && Text[static_cast<size_t>(signs)] == u'-') ++signs;
  auto segmentStart = [&](int32_t end) {
    int32_t s = end;
    while (s > 0 && Text[static_cast<size_t>(s - 1)] != u':') --s;
    // The leading minus signs stay outside the field, and the start never passes the end.
    return std::max(s, std::min(signs, end));
  };
  int32_t e = p, s = segmentStart(p);
  for (int32_t k = tiSeconds - Field; k > 0; --k) {
    // The text has no field this far left: asking "5:30" for its hours gives the empty range at 0.
    if (s <= signs) {
      Start = End = s;
      return;
    }
    e = s - 1;
    s = segmentStart(e);
  }
  Start = s;
  End = e;
}

// ---------------------------------------------------------------------------

TFrameTimeEdit::TFrameTimeEdit(TDrawFrame* AFrame) : TFrameEdit(AFrame) {
  SetButtons(ebUpDown);
  AttachRepeat(this, kRepeatDelayMs, kRepeatIntervalMs);
  Format = tfMinutes | tfSeconds | tfMilliseconds;
  // Gives the new edit its first text, "0:00.000" in the default format.
  ApplyTime(TTimeRec{}, false);
  if (Editor) {
    Editor->Alignment = eaCenter;
    Editor->GetEvents()->AddHandlers({fc::fcUnhandledKey, fc::fcFocusChanged}, this);
  }
  GetEvents()->AddHandler(fc::fcClick, this);
}

TFrameTimeEdit* CreateTimeEdit(TDrawFrame* Frame, const String& Name) {
  auto* t = new TFrameTimeEdit(Frame);
  t->SetName(Name);
  return t;
}

int64_t TFrameTimeEdit::GetTime() const {
  const int64_t t = TimeRecToMs(Time);
  return Negative ? -t : t;
}

void TFrameTimeEdit::SetTime(int64_t Ms) {
  // The magnitude of the most negative value does not fit; one millisecond
  // less changes nothing a user can see.
  if (Ms == INT64_MIN) ++Ms;
  ApplyTime(MsToTimeRec(Ms < 0 ? -Ms : Ms), Ms < 0);
}

void TFrameTimeEdit::SetRange(int64_t AMinimum, int64_t AMaximum) {
  // Equal or reversed bounds switch the range off. The current time is not touched until the next
  // ApplyTime.
  if (AMaximum <= AMinimum) AMinimum = AMaximum = 0;
  Minimum = AMinimum;
  Maximum = AMaximum;
}

void TFrameTimeEdit::ApplyTime(const TTimeRec& Rec, bool ANegative) {
  Time = Rec;
  Negative = ANegative;
  if (Maximum <= Minimum) {
    // Without a range there are no negative times; they become zero.
    if (Negative) {
      Time = TTimeRec{};
      Negative = false;
    }
  } else {
    const int64_t t = GetTime();
    const int64_t bound = t > Maximum ? Maximum : (t < Minimum ? Minimum : t);
    if (bound != t) {
      Time = MsToTimeRec(bound < 0 ? -bound : bound);
      Negative = bound < 0;
    }
  }
  // LastText is set before the text, so a change event raised by SetText finds them equal and
  // TextTyped parses nothing.
  LastText = FormatTime(Time, Negative, Format, TrimZeros);
  SetText(LastText);
}

void TFrameTimeEdit::Step(bool Up, int32_t Amount) {
  if (!Editor || Editor->ReadOnly) return;
  // Setting the text runs listeners that may release this control, so it is held until the end.
  TRefPtr<TFrameTimeEdit> self = TRefPtr<TFrameTimeEdit>::Share(this);
  const String text = Editor->GetText();
  int32_t caret = Editor->Caret;
  // With a selection such as "05:" the caret stands behind the colon and would name the next
  // field. One step back makes it the minutes that were selected.
  if (caret - Editor->Anchor >= 2 && caret > 0) {
    const char16_t c = text[static_cast<size_t>(caret - 1)];
    if (c == u'.' || c == u':') --caret;
  }
  const int32_t field = TimeFieldAt(text, caret);
  int64_t step = 0;
  uint8_t extra = 0;
  switch (field) {
    case tiHours:
      step = kMsPerHour;
      extra = tfHours | tfMinutes | tfSeconds;
      break;
    case tiMinutes:
      step = kMsPerMinute;
      extra = tfMinutes | tfSeconds;
      break;
    case tiSeconds:
      step = kMsPerSecond;
      extra = tfSeconds;
      break;
    case tiMilliseconds:
      step = std::max(1, Amount);
      extra = tfMilliseconds;
      break;
    default: break;
  }
  const int64_t t = GetTime() + (Up ? step : -step);
  const uint8_t saved = Format;
  // The stepped field is shown for this one formatting even when it reaches zero. With only
  // seconds in the format, 1:00 stepped down gives "0:00" and not "0", so the minutes can still be
  // selected.
  Format |= extra;
  ApplyTime(MsToTimeRec(t < 0 ? -t : t), t < 0);
  Format = saved;
  int32_t s = 0, e = 0;
  TimeFieldRange(Editor->GetText(), field, s, e);
  // The caret goes to the field's end, where the next step finds the same field again.
  Editor->SelectRange(e, s);
}

void TFrameTimeEdit::TextTyped() {
  const String text = Editor->GetText();
  if (text != LastText) {
    TTimeRec rec;
    bool neg = false;
    if (ParseTime(text, rec, neg) == 0) {
      // The typed text stays as it is: "90" is stored as 1:30 but shows as "90" until the next
      // Refresh.
      Time = rec;
      Negative = neg;
      LastText = text;
    } else {
      // Copied first, since a change event from SetText comes back here and overwrites both
      // members.
      const int32_t caret = LastCaret, anchor = LastAnchor;
      Editor->SetText(LastText);
      Editor->SelectRange(caret, anchor);
    }
  }
  LastCaret = Editor->Caret;
  LastAnchor = Editor->Anchor;
}

void TFrameTimeEdit::Wheel(const fu::TMouseData& Mouse) {
  // An edit without the focus ignores the wheel, so scrolling across it changes no time.
  if (Mouse.Kind != fu::fmWheel || !Editor || !Editor->Focused) return;
  const int32_t delta = Mouse.Wheel.DeltaY;
  if (delta != 0) Step(delta > 0, kKeyStep);
}

void TFrameTimeEdit::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  // The handlers below can run code that releases this control.
  TRefPtr<TFrameTimeEdit> self = TRefPtr<TFrameTimeEdit>::Share(this);
  const bool fromEditor = Editor && Sender == Editor;
  // The typed text is read before the change reaches this control's own
  // listeners, so that they read the new time.
  if (fromEditor && EventId == fc::fcChanged) TextTyped();
  TFrameEdit::HandleEvent(Sender, EventId, Param);
  if (fromEditor) {
    switch (EventId) {
      case fc::fcFocusChanged: Refresh(); break;
      case fc::fcUnhandledKey: {
        auto* k = reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param));
        if (!k || k->Kind != 1 || k->Handled) break;
        if (k->Key == vkReturn) {
          // Enter is not marked as handled, unlike the arrow keys.
          Refresh();
        } else if (k->Key == vkUp || k->Key == vkDown) {
          Step(k->Key == vkUp, kKeyStep);
          k->Handled = true;
        }
        break;
      }
      case fc::fcMouse:
        if (auto* m = reinterpret_cast<fu::TMouseData*>(static_cast<intptr_t>(Param))) Wheel(*m);
        break;
      default: break;
    }
  } else if (Sender == this && EventId == fc::fcClick) {
    // The focus comes before the step: its event rewrites the text through Refresh, which could
    // otherwise disturb the field that Step selects.
    if (Editor && !Editor->Focused) Editor->SetFocus();
    if (PressedPart == epDown)
      Step(false, kButtonStep);
    else if (PressedPart == epUp)
      Step(true, kButtonStep);
  }
}

void TFrameTimeEdit::MouseEvent(fu::TMouseData& Mouse) {
  TFrameEdit::MouseEvent(Mouse);
  Wheel(Mouse);
}
