/*
 * Checks key names and shortcut texts in both directions, the matching of pressed keys against
 * shortcuts, shift states built from message data, and the claiming of wheel turns. Modifiers and
 * mouse buttons share one byte, with modifiers in the low four bits and buttons in the next three.
 * The shift state tests set the host's global key state and clear it again, since a key left down
 * would change later results.
 */
#include "platform/tqKeys.h"

#include <gtest/gtest.h>

#include "core/text/tqUnicode.h"
#include "host/window/HostWindow.h"
#include "platform/win32/winKeys.h"

namespace {

TEST(Keys, NamesBothWays) {
  struct TCase {
    uint32_t Key;
    const char16_t* Name;
    const char16_t* Short;
  };
  const TCase cases[] = {
      {8, u"BackSpace", u"BkSpc"},  {3, u"Break", u"Break"},     {91, u"LWin", u"LWin"},
      {21, u"Hangul", u"Hangul"},   {25, u"Kanji", u"Kanji"},    {27, u"Escape", u"Esc"},
      {65, u"A", u"A"},             {48, u"0", u"0"},            {96, u"Numpad0", u"Num0"},
      {105, u"Numpad9", u"Num9"},   {112, u"F1", u"F1"},         {135, u"F24", u"F24"},
      {191, u"QuestionMark", u"Question"}, {144, u"NumLock", u"Num"}, {222, u"Quotes", u"Quotes"},
      {1, u"#01", u"#01"},          {186, u"Semicolon", u"Semicolon"}, {255, u"#FF", u"#FF"},
      {0, u"#00", u"#00"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(KeyName(c.Key, false), c.Name) << c.Key;
    EXPECT_EQ(KeyName(c.Key, true), c.Short) << c.Key;
    // KeyFromName answers 0 for a text it does not know, so key 0 cannot be told from a failure
    // and is left out of the way back.
    if (c.Key != 0) {
      EXPECT_EQ(KeyFromName(c.Name), c.Key) << c.Key;
      EXPECT_EQ(KeyFromName(c.Short), c.Key) << c.Key;
    }
  }
  struct TRead {
    const char16_t* Text;
    uint16_t Key;
  };
  // Names are read in any case. After "#" come hexadecimal digits: "#BA" is 11 * 16 + 10 = 186,
  // while "#100" is 256, too large for a key, and gives 0.
  const TRead reads[] = {
      {u"backspace", 8}, {u"BKSPC", 8}, {u"#BA", 186}, {u"#ba", 186}, {u"#1", 1},  {u"Kana", 0},
      {u"Hanja", 0},     {u"#", 0},     {u"#G1", 0},   {u"#100", 0},  {u"", 0},    {u"Nothing", 0},
      {u"numpad5", 101}, {u"num", 144},
  };
  for (const TRead& r : reads) EXPECT_EQ(KeyFromName(r.Text), r.Key) << UnicodeToUtf8(r.Text);
}

TEST(Keys, ShortcutTextsBothWays) {
  struct TCase {
    const char16_t* Text;
    bool Valid;
    uint16_t Key;
    uint8_t Modifiers;
  };
  // Modifier names, unlike key names, must match in case, so "ctrl+S" is refused.
  const TCase cases[] = {
      {u"Ctrl+Shift+S", true, 83, ssCtrl | ssShift}, {u"Cmd+Alt+Del", true, 46, ssCmd | ssAlt},
      {u"F5", true, 116, 0},                         {u"Ctrl+#BA", true, 186, ssCtrl},
      {u"ctrl+S", false, 0, 0},                      {u"Ctrl+", false, 0, 0},
      {u"Ctrl+Nothing", false, 0, 0},                {u"", false, 0, 0},
      {u"Meta+S", false, 0, 0},
  };
  for (const TCase& c : cases) {
    // Starts with nonzero fields, so that a failed parse is seen to reset the key to 0 instead of
    // leaving it alone.
    TShortcut s{1, 1, 1};
    EXPECT_EQ(ParseShortcut(c.Text, s), c.Valid) << UnicodeToUtf8(c.Text);
    EXPECT_EQ(s.Key, c.Key) << UnicodeToUtf8(c.Text);
    if (!c.Valid) continue;
    EXPECT_EQ(s.Modifiers, c.Modifiers);
    // A parsed shortcut compares all four modifiers, so extra ones held down prevent a match.
    EXPECT_EQ(s.Mask, 15);
  }
  // Written and read back: the same key and modifiers, the modifiers in
  // their fixed order and the key's short name.
  const TShortcut written[] = {MakeShortcut(83, ssCtrl | ssShift, 15), MakeShortcut(8, 0xFF, 0xFF),
                               MakeShortcut(7, ssAlt, 15), MakeShortcut(120, ssCmd, 15)};
  EXPECT_EQ(ShortcutToText(written[0]), u"Shift+Ctrl+S");
  // 0xFF was given, but only the four modifier bits are written. Reading the text back gives equal
  // modifiers, so MakeShortcut has dropped the button bits.
  EXPECT_EQ(ShortcutToText(written[1]), u"Cmd+Shift+Alt+Ctrl+BkSpc");
  for (const TShortcut& w : written) {
    TShortcut back;
    ASSERT_TRUE(ParseShortcut(ShortcutToText(w), back)) << UnicodeToUtf8(ShortcutToText(w));
    EXPECT_EQ(back.Key, w.Key);
    EXPECT_EQ(back.Modifiers, w.Modifiers);
  }
  EXPECT_EQ(ShortcutToText(MakeShortcut(0, ssCtrl, 15)), u"");
}

TEST(Keys, MatchingAndShiftStates) {
  const TShortcut ctrlS = MakeShortcut(83, ssCtrl, 15);
  EXPECT_TRUE(ShortcutMatches(ctrlS, 83, ssCtrl));
  EXPECT_TRUE(ShortcutMatches(ctrlS, 83, ssCtrl | ssLeft)) << "buttons are outside the mask";
  EXPECT_FALSE(ShortcutMatches(ctrlS, 83, ssCtrl | ssShift));
  EXPECT_FALSE(ShortcutMatches(ctrlS, 84, ssCtrl));
  EXPECT_TRUE(ShortcutMatches(MakeShortcut(83, ssCtrl, ssCtrl), 83, ssCtrl | ssShift)) << "shift not masked";
  // Key 0 means no shortcut and does not match even itself.
  EXPECT_FALSE(ShortcutMatches(MakeShortcut(0, 0, 0), 0, 0));
  EXPECT_EQ(ExtractModifierKeys(0x7F), 0x0F);
  EXPECT_EQ(ExtractButtons(0x7F), 0x70);

  struct TMouse {
    uint32_t Flags;
    bool Win, Alt;
    uint8_t Shift;
  };
  // The flags carry the buttons, Shift and Control; the Windows key and Alt are not among them and
  // come from the key state. 0x1F sets the five flags, and with both keys held the result is 0x7F.
  const TMouse mouse[] = {
      {0x01, false, false, ssLeft},  {0x02, false, false, ssRight},          {0x10, false, false, ssMiddle},
      {0x04, false, false, ssShift}, {0x08, false, false, ssCtrl},           {0x1F, true, true, 0x7F},
      {0x00, true, false, ssCmd},    {0x00, false, true, ssAlt},
  };
  for (const TMouse& m : mouse) {
    HostSetKeyState(0x5C, m.Win);  // the right Windows key
    HostSetKeyState(0x12, m.Alt);
    EXPECT_EQ(MouseKeysToShiftState(m.Flags), m.Shift) << m.Flags;
    EXPECT_EQ(WheelKeysToShiftState(m.Flags), m.Shift) << m.Flags;
  }
  HostSetKeyState(0x5C, false);
  HostSetKeyState(0x12, false);
  // Key messages: Shift and Control from the key state, Alt from bit 29 of
  // the key data.
  HostSetKeyState(0x10, true);
  EXPECT_EQ(KeyDataToShiftState(0), ssShift);
  EXPECT_EQ(KeyDataToShiftState(int64_t(1) << 29), ssShift | ssAlt);
  HostSetKeyState(0x10, false);
  HostSetKeyState(0x11, true);
  HostSetKeyState(0x12, true);  // Alt from the state does not count here
  EXPECT_EQ(KeyDataToShiftState(0), ssCtrl);
  HostSetKeyState(0x11, false);
  HostSetKeyState(0x12, false);
}

TEST(Keys, WheelClaims) {
  // Made-up addresses that serve only as identities; they must not be dereferenced or counted.
  TRefObject* outer = reinterpret_cast<TRefObject*>(0x10);
  TRefObject* inner = reinterpret_cast<TRefObject*>(0x20);
  TWheelRecord w = MakeWheelRecord(-2, 3, nullptr);
  EXPECT_EQ(GetWheelDelta(w), -2);
  EXPECT_FLOAT_EQ(ClaimWheelDelta(w, inner), -2.0f);
  EXPECT_EQ(w.Claimant, inner);
  EXPECT_FLOAT_EQ(ClaimWheelDelta(w, outer), 0.0f) << "claimed by the inner control already";
  // The claim covers both directions: the control that took the vertical turn also gets the
  // horizontal one.
  EXPECT_FLOAT_EQ(ClaimWheelDeltaX(w, inner), 3.0f);
  // A null claimant is let through although the inner control holds the record.
  EXPECT_TRUE(Claim(w, nullptr));
  // A record can start out claimed, and then another control is refused from the beginning.
  TWheelRecord pre = MakeWheelRecord(1, 0, outer);
  EXPECT_FALSE(Claim(pre, inner));
}

}  // namespace
