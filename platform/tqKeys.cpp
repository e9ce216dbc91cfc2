/*
 * Translates between key codes, key names and shortcut texts, and matches events and wheel records
 * against them. One table, built on first use and constant afterwards, gives codes their display
 * and short names, and two hash indexes lead from a text back to its code. Shortcut texts are
 * written with the short names and read through that same lookup, so both directions depend on the
 * names set in the table. The wheel functions keep no state of their own: the record carries its
 * claimant from one consumer to the next.
 */
#include "platform/tqKeys.h"

#include <array>

#include "core/text/tqByteString.h"
#include "core/text/tqCaseFolding.h"

namespace {

// Fewer buckets than keys, so names that share a bucket are chained through their entries.
constexpr uint32_t kBuckets = 127;

// The links are key codes, not pointers. 0 ends a chain, which works because key 0 never enters an
// index.
struct TKeyEntry {
  String Name;
  String ShortName;
  uint8_t NextName = 0;   // the next key of the name bucket's chain
  uint8_t NextShort = 0;  // the next key of the short-name bucket's chain
};

// A display name from the key's constant: first character as it is, the
// rest lower case, except that the character after the first underscore
// keeps its case and the underscore goes.
String DisplayName(const char* constant) {
  String out;
  bool keepNext = true;
  bool underscoreSeen = false;
  for (const char* p = constant; *p; ++p) {
    char c = *p;
    // Only the first underscore goes, and keepNext carries the capital across it: "CAPS_LOCK"
    // gives "CapsLock" and "L_WIN" gives "LWin".
    if (c == '_' && !underscoreSeen) {
      underscoreSeen = true;
      keepNext = true;
      continue;
    }
    if (!keepNext && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    keepNext = false;
    out += static_cast<char16_t>(c);
  }
  return out;
}

// Widens byte by byte, so the text must be plain ASCII.
String Ascii(const char* text) {
  String out;
  for (const char* p = text; *p; ++p) out += static_cast<char16_t>(*p);
  return out;
}

class TKeyTable {
 public:
  TKeyTable() {
    struct TDef {
      uint8_t Key;
      const char* Constant;
      const char* Short;
    };
    // A later constant of the same key replaces the earlier one.
    static const TDef defs[] = {
        {3, "BREAK", nullptr},          {8, "BACK_SPACE", "BkSpc"},   {9, "TAB", nullptr},
        {12, "CLEAR", nullptr},         {13, "ENTER", nullptr},       {16, "SHIFT", nullptr},
        {17, "CONTROL", "Ctrl"},        {18, "MENU", "Alt"},          {19, "PAUSE", nullptr},
        {20, "CAPS_LOCK", "Caps"},      {21, "KANA", nullptr},        {21, "HANGUL", nullptr},
        {23, "JUNJA", nullptr},         {24, "FINAL", nullptr},       {25, "HANJA", nullptr},
        {25, "KANJI", nullptr},         {27, "ESCAPE", "Esc"},        {28, "CONVERT", nullptr},
        {29, "NONCONVERT", nullptr},    {30, "ACCEPT", nullptr},      {31, "MODECHANGE", nullptr},
        {32, "SPACE", nullptr},         {33, "PAGE_UP", "PgUp"},      {34, "PAGE_DOWN", "PgDn"},
        {35, "END", nullptr},           {36, "HOME", nullptr},        {37, "LEFT", nullptr},
        {38, "UP", nullptr},            {39, "RIGHT", nullptr},       {40, "DOWN", nullptr},
        {41, "SELECT", nullptr},        {42, "PRINT", nullptr},       {43, "EXECUTE", nullptr},
        {44, "SNAPSHOT", "PrnScr"},     {45, "INSERT", "Ins"},        {46, "DELETE", "Del"},
        {47, "HELP", nullptr},          {91, "L_WIN", nullptr},       {92, "R_WIN", nullptr},
        {93, "APPS", "Mnu"},            {106, "MULTIPLY", "Mul"},     {107, "ADD", nullptr},
        {108, "SEPARATOR", nullptr},    {109, "SUBTRACT", "Sub"},     {110, "DECIMAL", nullptr},
        {111, "DIVIDE", "Div"},         {144, "NUM_LOCK", "Num"},     {145, "SCROLL_LOCK", "Scroll"},
        {186, "SEMICOLON", nullptr},    {187, "PLUS", nullptr},       {188, "COMMA", nullptr},
        {189, "MINUS", nullptr},        {190, "PERIOD", nullptr},     {191, "QUESTION_MARK", "Question"},
        {192, "TILDE", nullptr},        {219, "LEFT_BRACKET", nullptr}, {220, "BACK_SLASH", nullptr},
        {221, "RIGHT_BRACKET", nullptr}, {222, "QUOTES", nullptr},
    };
    // Codes 21 and 25 occur twice and end as "Hangul" and "Kanji". The replaced names cannot be
    // looked up, because the indexes are built only after all names are set.
    for (const TDef& d : defs) Set(d.Key, DisplayName(d.Constant), d.Short ? Ascii(d.Short) : String());
    for (int k = 0; k <= 9; ++k) {
      // The digit row has the codes 48 to 57, the numeric pad 96 to 105; key 103 becomes "Numpad7"
      // with the short name "Num7".
      Set(static_cast<uint8_t>(48 + k), String(1, static_cast<char16_t>(u'0' + k)), String());
      Set(static_cast<uint8_t>(96 + k), DisplayName(("NUMPAD" + std::to_string(k)).c_str()),
          Ascii(("Num" + std::to_string(k)).c_str()));
    }
    for (int k = 0; k < 26; ++k) Set(static_cast<uint8_t>(65 + k), String(1, static_cast<char16_t>(u'A' + k)), String());
    // k starts at 1, so F1 lands on 112 and F24 on 135.
    for (int k = 1; k <= 24; ++k) Set(static_cast<uint8_t>(111 + k), Ascii(("F" + std::to_string(k)).c_str()), String());
    // The indexes: each key at the head of the chain of its text's bucket.
    for (int key = 1; key < 256; ++key) {
      TKeyEntry& e = Keys_[key];
      if (!e.Name.empty()) {
        // A reference, so that the old head can become this key's link before the key takes its
        // place.
        uint8_t& head = NameIndex_[Bucket(e.Name)];
        e.NextName = head;
        head = static_cast<uint8_t>(key);
      }
      if (!e.ShortName.empty()) {
        uint8_t& head = ShortIndex_[Bucket(e.ShortName)];
        e.NextShort = head;
        head = static_cast<uint8_t>(key);
      }
    }
  }

  const TKeyEntry& Entry(uint8_t key) const { return Keys_[key]; }

  // One bucket number serves both indexes. The short names are tried only after the whole
  // display-name chain has failed.
  uint16_t Find(const String& text) const {
    const uint32_t b = Bucket(text);
    for (uint8_t k = NameIndex_[b]; k; k = Keys_[k].NextName)
      if (SameTextIgnoreCase(Keys_[k].Name, text)) return k;
    for (uint8_t k = ShortIndex_[b]; k; k = Keys_[k].NextShort)
      if (SameTextIgnoreCase(Keys_[k].ShortName, text)) return k;
    return 0;
  }

 private:
  // The hash must ignore case just as the comparison in Find does; otherwise "esc" and "Esc" could
  // fall into different buckets and never be compared.
  static uint32_t Bucket(const String& text) { return HashStrIgnoreCase(text) % kBuckets; }
  void Set(uint8_t key, String name, String shortName) {
    Keys_[key].Name = std::move(name);
    Keys_[key].ShortName = std::move(shortName);
  }

  std::array<TKeyEntry, 256> Keys_{};
  std::array<uint8_t, kBuckets> NameIndex_{};
  std::array<uint8_t, kBuckets> ShortIndex_{};
};

const TKeyTable& Table() {
  // A local static is initialised once even when several threads come here first, and nothing
  // changes the table later.
  static const TKeyTable table;
  return table;
}

String Hex(uint32_t value) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  String out;
  // The body runs at least once, so 0 still yields a digit. Digits come out lowest first and go in
  // at the front; the padding then turns 7 into "07", while 0x1A3 stays "1A3".
  do {
    out.insert(out.begin(), digits[value & 15]);
    value >>= 4;
  } while (value);
  while (out.size() < 2) out.insert(out.begin(), u'0');
  return out;
}

}  // namespace

String KeyName(uint32_t key, bool preferShort) {
  // The range is tested before the cast to a byte: 321 would otherwise wrap to 65 and be called
  // "A".
  if (key >= 1 && key <= 255) {
    const TKeyEntry& e = Table().Entry(static_cast<uint8_t>(key));
    if (preferShort && !e.ShortName.empty()) return e.ShortName;
    if (!e.Name.empty()) return e.Name;
  }
  return u"#" + Hex(key);
}

uint16_t KeyFromName(const String& text) {
  if (!text.empty() && text[0] == u'#') {
    if (text.size() == 1) return 0;
    uint32_t value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
      const char16_t c = text[i];
      uint32_t digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else
        return 0;
      // "#1B" runs through 1 and then 1 * 16 + 11 = 27. "#0" ends as 0, which callers cannot tell
      // from no key.
      value = value * 16 + digit;
      // Keys end at 255: a longer number names none (and cannot overflow).
      if (value > 255) return 0;
    }
    return static_cast<uint16_t>(value);
  }
  return Table().Find(text);
}

String ShortcutToText(const TShortcut& shortcut) {
  // Modifiers without a key give no text at all.
  if (shortcut.Key == 0) return String();
  String out;
  // The order of this table is the order in the text: key 83 with Ctrl and Shift is written
  // "Shift+Ctrl+S".
  static const std::pair<uint8_t, const char16_t*> names[] = {
      {ssCmd, u"Cmd"}, {ssShift, u"Shift"}, {ssAlt, u"Alt"}, {ssCtrl, u"Ctrl"}};
  for (const auto& [bit, name] : names)
    if (shortcut.Modifiers & bit) {
      out += name;
      out += u'+';
    }
  return out + KeyName(shortcut.Key, true);
}

bool ParseShortcut(const String& text, TShortcut& shortcut) {
  // Reset first, so that each early return leaves a shortcut without a key. The mask 15 makes all
  // four modifiers count.
  shortcut = TShortcut{0, 0, 15};
  size_t from = 0;
  uint8_t modifiers = 0;
  for (;;) {
    const size_t plus = text.find(u'+', from);
    if (plus == String::npos) break;
    // Modifier names are compared exactly while key names ignore case: "Ctrl+s" is read, "ctrl+S"
    // is refused. An empty part, as in "+S", is refused too.
    const String part = text.substr(from, plus - from);
    if (part == u"Ctrl")
      modifiers |= ssCtrl;
    else if (part == u"Alt")
      modifiers |= ssAlt;
    else if (part == u"Shift")
      modifiers |= ssShift;
    else if (part == u"Cmd")
      modifiers |= ssCmd;
    else
      return false;
    from = plus + 1;
  }
  // A plus sign always separates, so the plus key has to appear by name, as in "Ctrl+Plus". A text
  // ending in "+" leaves an empty key name, which finds nothing.
  const uint16_t key = KeyFromName(text.substr(from));
  if (key == 0) return false;
  shortcut.Key = key;
  shortcut.Modifiers = modifiers;
  return true;
}

TShortcut MakeShortcut(uint16_t key, uint8_t modifiers, uint8_t mask) {
  // Cutting to the low four bits drops the mouse-button bits of a shift state.
  return TShortcut{key, static_cast<uint8_t>(modifiers & 15), static_cast<uint8_t>(mask & 15)};
}

bool ShortcutMatches(const TShortcut& shortcut, uint16_t key, uint8_t shift) {
  // Modifiers outside the mask are ignored: with Mask and Modifiers both ssCtrl, a shift state of
  // 0x0A (Ctrl and Shift) still matches, as 0x0A & 0x08 is 0x08. A modifier set in the shortcut
  // but not in its mask can never match.
  return shortcut.Key != 0 && shortcut.Key == key && (shift & shortcut.Mask) == shortcut.Modifiers;
}

TWheelRecord MakeWheelRecord(int32_t deltaY, int32_t deltaX, TRefObject* claimant) {
  TWheelRecord w;
  w.Claimant = claimant;
  w.DeltaY = deltaY;
  w.DeltaX = deltaX;
  // The claiming functions hand out the float deltas, GetWheelDelta the whole one, so both have to
  // be filled.
  w.DeltaYF = static_cast<float>(deltaY);
  w.DeltaXF = static_cast<float>(deltaX);
  return w;
}

int32_t GetWheelDelta(const TWheelRecord& wheel) { return wheel.DeltaY; }

bool Claim(TWheelRecord& wheel, TRefObject* consumer) {
  // Without a consumer nothing is claimed, and the record stays open for the next one.
  if (!consumer) return true;
  if (!wheel.Claimant) wheel.Claimant = consumer;
  return wheel.Claimant == consumer;
}

// Asking is claiming, even when the delta is 0. Both directions share one claimant, so whoever
// asks for one of them first shuts others out of the other as well.
float ClaimWheelDelta(TWheelRecord& wheel, TRefObject* consumer) { return Claim(wheel, consumer) ? wheel.DeltaYF : 0.0f; }

float ClaimWheelDeltaX(TWheelRecord& wheel, TRefObject* consumer) {
  return Claim(wheel, consumer) ? wheel.DeltaXF : 0.0f;
}
