// Small helpers of the music tests: documents from text, constant-valued WAV
// files, composite descriptions read back through the media parser.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/io/tqStream.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "media/tqCompositeAudio.h"
#include "tests/support/TestSupport.h"

namespace musictest {

inline String U(const std::string& s) { return Utf8ToUnicode(s); }
inline std::string N(const String& s) { return UnicodeToUtf8(s); }

// A document parsed from text (lines may be indented freely).
inline TRefPtr<TIniFile> Doc(const std::string& text) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(text);
  EXPECT_TRUE(doc->LoadFromStream(stream.get()));
  return doc;
}

// The composite of a description text; nil when it does not parse.
inline TRefPtr<TCompositeParams> ReadComposite(const String& text) {
  TRefPtr<TCompositeParams> c = MakeRef<TCompositeParams>();
  if (!IsCompositeText(text)) return nullptr;
  c->LoadFromText(text);
  return c;
}

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A 44,100 Hz stereo 16-bit WAV of ms milliseconds; sample(i) gives frame
// i's value for both channels.
template <typename Sample>
std::string WriteStereoWav(const std::string& path, int ms, Sample sample) {
  const uint32_t frames = static_cast<uint32_t>(44100LL * ms / 1000);
  std::string data;
  data.reserve(frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(sample(i)));
    Put16(data, v);
    Put16(data, v);
  }
  std::string s = "RIFF";
  Put32(s, static_cast<uint32_t>(36 + data.size()));
  s += "WAVEfmt ";
  Put32(s, 16);
  Put16(s, 1);
  Put16(s, 2);
  Put32(s, 44100);
  Put32(s, 44100 * 4);
  Put16(s, 4);
  Put16(s, 16);
  s += "data";
  Put32(s, static_cast<uint32_t>(data.size()));
  s += data;
  testsupport::WriteFile(path, s);
  return path;
}

// The same WAV whose every sample is value.
inline std::string WriteConstantWav(const std::string& path, int ms, int16_t value) {
  return WriteStereoWav(path, ms, [value](uint32_t) { return value; });
}

// The points of an envelope as "t:v t:v".
inline std::string Points(const TVolumeParams* env) {
  std::string s;
  for (int32_t i = 0; env && i < env->GetCount(); ++i) {
    if (!s.empty()) s += ' ';
    s += std::to_string(env->GetPoint(i)->Time) + ":" + std::to_string(env->GetPoint(i)->Volume);
  }
  return s;
}

// All envelopes of an item, joined by " | ".
inline std::string Envelopes(const TCompositeItem* item) {
  std::string s;
  for (int32_t i = 0; item && i < item->Volumes->GetCount(); ++i) {
    if (i) s += " | ";
    s += Points(item->Volumes->GetItem(i));
  }
  return s;
}

}  // namespace musictest
