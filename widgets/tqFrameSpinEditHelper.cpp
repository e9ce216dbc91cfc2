/*
 * Parses and formats number texts and runs a helper that steps, clamps and rewrites the number in
 * an edit. AttachSpinEditHelper hangs one helper on an edit and registers its handlers;
 * HandleEvent then turns clicks, keys, the wheel and focus changes into Step or Apply. Both read
 * the number back from the edit's text, with StoredValue as the fallback, and write through
 * SetEditText. That method raises Updating, so the helper's own writes are not handled as typing.
 */
#include "widgets/tqFrameSpinEditHelper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "controls/tqDrawFrameUtils.h"

namespace fc = tqFrameControls;
namespace fu = tqDrawFrameUtils;

namespace {

// Numbers longer than this are no numbers a user typed into a spin edit; the
// limit keeps the conversion buffers small.
constexpr size_t kMaxNumberText = 400;
// The most places a decimal spin edit ever writes.
constexpr int32_t kMaxPlaces = 16;

enum : uint16_t { vkReturn = 13, vkUp = 38, vkDown = 40 };

// The text as ASCII; false when it holds anything else or is too long.
bool ToAscii(const String& text, std::string& out) {
  if (text.size() > kMaxNumberText) return false;
  out.clear();
  for (char16_t c : text) {
    if (c > 127) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

// The fixed format takes no exponent, and from_chars takes no leading blank or plus sign. It would
// accept "inf" and "nan", which isfinite turns away. v may be changed even when the result is
// false, as with "12x".
bool ParseWholeDouble(const std::string& s, double& v) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && std::isfinite(v);
}

// Cuts the fraction off (2.9 gives 2, -2.9 gives -2). Casting a double outside the 64-bit range is
// undefined, so both ends are pinned before the cast and NaN becomes 0.
int64_t SaturatingInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547748e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(v));
}

String FromAscii(const std::string& s) { return String(s.begin(), s.end()); }

// "," read as "."; a leading point gets "0" in front.
std::string NormalizedNumber(std::string s) {
  std::replace(s.begin(), s.end(), ',', '.');
  if (!s.empty() && s[0] == '.') s.insert(s.begin(), '0');
  if (s.size() > 1 && s[0] == '-' && s[1] == '.') s.insert(s.begin() + 1, '0');
  return s;
}

std::string Fixed(double v, int32_t places) {
  places = std::clamp(places, 0, kMaxPlaces);
  char buf[400];
  // The largest double has 309 digits before the point; with a sign, the point and 16 places that
  // makes 327 characters, so every finite value fits the buffer.
  const int n = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(places), v);
  std::string s = n > 0 ? std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1))) : std::string("0");
  // "-0.00" is written as "0.00": no user reads a sign on a zero.
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

}  // namespace

bool ReadSpinInteger(const String& Text, int64_t& Value) {
  std::string s;
  if (!ToAscii(Text, s) || s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, Value);
  return ec == std::errc() && ptr == end;
}

bool ReadSpinNumber(const String& Text, uint8_t Kind, double& Value) {
  std::string s;
  if (!ToAscii(Text, s)) return false;
  s = NormalizedNumber(s);
  if (s.empty()) s = "0";
  if (Kind == skInteger) {
    int64_t i = 0;
    const char* end = s.data() + s.size();
    // A point stops the integer read before the end, so "1,5" and "2.0" are no integers.
    auto [ptr, ec] = std::from_chars(s.data(), end, i);
    if (ec != std::errc() || ptr != end) return false;
    Value = static_cast<double>(i);
    return true;
  }
  return ParseWholeDouble(s, Value);
}

String FormatFixedNumber(double V, int32_t Places, char16_t Separator) {
  String out = FromAscii(Fixed(V, Places));
  std::replace(out.begin(), out.end(), u'.', Separator);
  return out;
}

String FormatSpinNumber(double V, int32_t Decimals, int32_t MaxDecimals, char16_t Separator) {
  const int32_t keep = std::max(MaxDecimals, Decimals);
  // With no decimals the fraction is cut off below, not rounded. Asking for 16 places keeps 2.9996
  // at "2"; rounding to 3 places first would make it "3".
  std::string s = Fixed(V, Decimals == 0 ? kMaxPlaces : keep);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
  }
  // With Decimals 2 and MaxDecimals 3, 1.5 goes from "1.500" through "1.5" to "1.50", while 1.2346
  // stays "1.235".
  if (Decimals > 0) {
    size_t dot = s.find('.');
    if (dot == std::string::npos) {
      s.push_back('.');
      dot = s.size() - 1;
    }
    if (dot == 0) {
      s.insert(s.begin(), '0');
      ++dot;
    }
    while (static_cast<int32_t>(s.size() - dot - 1) < Decimals) s.push_back('0');
    if (static_cast<int32_t>(s.size() - dot - 1) > keep) s.resize(dot + 1 + static_cast<size_t>(keep));
    String out = FromAscii(s);
    for (char16_t& c : out)
      if (c == u'.' || c == u',') c = Separator;
    return out;
  }
  const size_t dot = s.find('.');
  if (dot != std::string::npos) s.resize(dot);
  if (s.empty() || s == "-") s = "0";
  return FromAscii(s);
}

// ---------------------------------------------------------------------------

TSpinEditHelper::TSpinEditHelper(TFrameEdit* AEdit) : Edit(AEdit) {}

TSpinEditHelper* AttachSpinEditHelper(TFrameEdit* Edit) {
  if (!Edit) return nullptr;
  if (auto* found = Edit->FindTag<TSpinEditHelper>()) return found;
  Edit->SetButtons(ebUpDown);
  auto* h = new TSpinEditHelper(Edit);
  Edit->AddTag(h);
  double v = 0;
  // Read as a decimal although Kind starts as skInteger, so a text such as "2.5" becomes the
  // fallback value in full.
  h->StoredValue = ReadSpinNumber(Edit->GetText(), skDecimal, v) ? v : 0;
  h->LastText = Edit->GetText();
  AttachRepeat(Edit, kSpinRepeatDelayMs, kSpinRepeatIntervalMs);
  if (Edit->Editor) Edit->Editor->GetEvents()->AddHandler(fc::fcMouse, h);
  Edit->GetEvents()->AddHandlers({fc::fcChanged, fc::fcClick, fc::fcUnhandledKey, fc::fcMouse, fc::fcFocusChanged}, h);
  return h;
}

void TSpinEditHelper::SetEditText(const String& Text) {
  if (!Edit) return;
  // A change reported from within SetText finds Updating above 0 and is ignored. LastText is read
  // back from the edit, so a report that comes later shows no difference and is not taken for
  // typing.
  ++Updating;
  Edit->SetText(Text);
  LastText = Edit->GetText();
  --Updating;
}

bool TSpinEditHelper::IsValidText() {
  double v = 0;
  return Edit && ReadSpinNumber(Edit->GetText(), Kind, v);
}

int64_t TSpinEditHelper::GetIntValue() {
  int64_t v = 0;
  if (Edit && ReadSpinInteger(Edit->GetText(), v)) return v;
  return SaturatingInt64(StoredValue);
}

double TSpinEditHelper::GetFloatValue() {
  // Either point is read, as typed numbers accept both.
  double v = 0;
  // An empty text would read as 0, so it is tested first: an emptied edit gives StoredValue.
  if (Edit && !Edit->GetText().empty() && ReadSpinNumber(Edit->GetText(), skDecimal, v)) return v;
  return StoredValue;
}

void TSpinEditHelper::SetKind(uint8_t AKind) {
  // Set before the check, since IsValidText reads by Kind: "2.5" is cleared on a change to
  // skInteger.
  Kind = AKind;
  if (!Edit) return;
  if (!IsValidText()) {
    SetEditText(String());
    return;
  }
  if (Kind == skInteger) {
    Decimals = 0;
    const std::string s = std::to_string(GetIntValue());
    SetEditText(FromAscii(s));
  } else {
    SetEditText(FormatFixedNumber(GetFloatValue(), Decimals, DecimalSeparator));
  }
}

void TSpinEditHelper::Step(int32_t Direction) {
  if (!Edit || !Edit->Editor || Edit->Editor->ReadOnly) return;
  if (Direction != 1 && Direction != 2) return;
  const bool up = Direction == 2;
  if (!IsValidText()) return;
  if (Kind == skInteger) {
    int64_t delta = SaturatingInt64(StepSize);
    if (delta == 0) delta = 1;
    // INT64_MIN has no positive counterpart, so std::abs could not handle it.
    if (delta == INT64_MIN) delta = INT64_MAX;
    delta = std::abs(delta);
    int64_t v = 0;
    const int64_t base = GetIntValue();
    if (__builtin_add_overflow(base, up ? delta : -delta, &v)) v = up ? INT64_MAX : INT64_MIN;
    if (static_cast<double>(v) < Minimum) v = SaturatingInt64(Minimum);
    if (static_cast<double>(v) > Maximum) v = SaturatingInt64(Maximum);
    SetEditText(FromAscii(std::to_string(v)));
  } else {
    double delta = StepSize == 0 ? 1 : std::fabs(StepSize);
    double v = GetFloatValue() + (up ? delta : -delta);
    if (v < Minimum) v = Minimum;
    if (v > Maximum) v = Maximum;
    SetEditText(FormatFixedNumber(v, Decimals, DecimalSeparator));
    // Rounding can leave the range: with Maximum 0.126 and 2 decimals the line above writes
    // "0.13". Apply reads that back, clamps it to 0.126 and, with MaxDecimals 3, writes "0.126".
    Apply(Minimum < Maximum, false);
  }
}

// Without Force, a text that is not valid for Kind stays as it is. With it, the text is replaced
// by its value read as a decimal, or by StoredValue when it does not read at all. Clamp needs
// Minimum <= Maximum, as std::clamp is undefined otherwise; the callers here pass Minimum <
// Maximum, which leaves an equal or reversed range unapplied.
void TSpinEditHelper::Apply(bool Clamp, bool Force) {
  if (!Edit) return;
  double v = GetFloatValue();
  if (Clamp) v = std::clamp(v, Minimum, Maximum);
  if (!Force && !IsValidText()) return;
  const String text = FormatSpinNumber(v, Decimals, MaxDecimals, DecimalSeparator);
  if (text == Edit->GetText()) return;
  SetEditText(text);
  if (Edit->Focused && Edit->Editor) Edit->Editor->SelectAll();
}

void TSpinEditHelper::HandleEvent(TRefObject* Sender, uint32_t EventId, int64_t Param) {
  TEventHandler::HandleEvent(Sender, EventId, Param);
  if (!Edit || Updating > 0) return;
  // Keeps the helper alive until this call ends, even if the edit gives up its tags meanwhile.
  TRefPtr<TSpinEditHelper> self = TRefPtr<TSpinEditHelper>::Share(this);
  const bool fromEdit = Sender == Edit;
  const bool fromEditor = Edit->Editor && Sender == Edit->Editor;
  if (!fromEdit && !fromEditor) return;
  switch (EventId) {
    case fc::fcChanged:
      if (fromEdit && Edit->GetText() != LastText) {
        if (ApplyWhileTyping && Edit->Focused) Apply(Minimum < Maximum, true);
        LastText = Edit->GetText();
      }
      break;
    case fc::fcFocusChanged:
      if (fromEdit && !Edit->Focused) Apply(Minimum < Maximum, true);
      break;
    case fc::fcMouse: {
      auto* m = reinterpret_cast<fu::TMouseData*>(static_cast<intptr_t>(Param));
      if (!m || m->Kind != fu::fmWheel || !Edit->Editor || !Edit->Editor->Focused) break;
      const int32_t delta = m->Wheel.DeltaY;
      if (delta < 0)
        Step(1);
      else if (delta > 0)
        Step(2);
      break;
    }
    case fc::fcClick:
      if (!fromEdit) break;
      // PressedPart uses Step's numbers, 1 down and 2 up. For another part Step does nothing, and
      // the click just focuses the editor and selects its text.
      Step(Edit->PressedPart);
      if (Edit->Editor) {
        if (!Edit->Editor->Focused) Edit->Editor->SetFocus();
        Edit->Editor->SelectAll();
      }
      break;
    case fc::fcUnhandledKey: {
      auto* k = reinterpret_cast<TKeyboardData*>(static_cast<intptr_t>(Param));
      if (!fromEdit || !k || k->Handled || k->Kind != 1) break;
      // Return is not marked as handled; Up and Down are, even when Step changed nothing.
      if (k->Key == vkReturn) {
        Apply(Minimum < Maximum, true);
      } else if (k->Key == vkUp) {
        Step(2);
        k->Handled = true;
      } else if (k->Key == vkDown) {
        Step(1);
        k->Handled = true;
      }
      break;
    }
    default: break;
  }
}
