/*
 * Builds a slide show from INI text and answers the show-source queries by reading that document
 * again on each call. Project writes the text, the constructor parses it, and the getters look up
 * the "Times", "Main" and "Slide" sections. No result is kept, so a change made to Doc shows in
 * the next query. Slide indexes count from 0 in the calls but from 1 in the document: index 0 is
 * section "Slide1" and ends at "opt_synchpos1".
 */
#include "SlideShowDouble.h"

#include "SlideTestUtil.h"
#include "core/text/tqCaseFolding.h"
#include "documents/ini/tqIni.h"

namespace showtest {

TDocShow::TDocShow(const std::string& project, TFileAccessor* accessor)
    : Doc(slidetest::ParseIni(project)), Accessor(TRefPtr<TFileAccessor>::Share(accessor)) {}

int32_t TDocShow::GetSlideCount() { return TIniFile::ReadInteger(Doc.get(), u"Times", u"opt_slidescount", 0); }

double TDocShow::GetShowLength() {
  const int32_t n = GetSlideCount();
  return n > 0 ? TIniFile::ReadFloat(Doc.get(), u"Times", u"opt_synchpos" + IntToStr(n), 0) : 0;
}

bool TDocShow::ShowEndsAfterLastSlide() {
  // A missing key gives an empty string, which matches neither word, so the show repeats by
  // default.
  const String repeat = TIniFile::ReadString(Doc.get(), u"Main", u"opt_repeat", String());
  return SameTextIgnoreCase(repeat, u"close") || SameTextIgnoreCase(repeat, u"stop");
}

double TDocShow::TransIn(int32_t index) {
  TIniList* s = GetSlideSection(index);
  return s ? TIniItem::GetFloat(TIniList::FindValue(s, u"trans"), 0) : 0;
}

TDoubleRect TDocShow::GetSlideRecord(int32_t index) {
  const int32_t n = GetSlideCount();
  TDoubleRect r;
  r.Left = index == 0 ? 0 : TIniFile::ReadFloat(Doc.get(), u"Times", u"opt_synchpos" + IntToStr(index), 0);
  // A missing end position falls back to the start, giving a slide of no length.
  r.Top = TIniFile::ReadFloat(Doc.get(), u"Times", u"opt_synchpos" + IntToStr(index + 1), r.Left);
  r.Width = TransIn(index);
  r.Height = index + 1 < n ? TransIn(index + 1) : 0;
  return r;
}

TIniList* TDocShow::GetSlideSection(int32_t index) {
  return TIniFile::FindSection(Doc.get(), u"Slide" + IntToStr(index + 1));
}

TRefPtr<TKivEffect> TDocShow::GetTransition(int32_t index, double& duration, float& smoothLine) {
  duration = TransIn(index);
  smoothLine = 0;
  // Written as a negated comparison so that NaN counts as no transition too.
  if (!(duration > 0)) return nullptr;
  auto effect = MakeRef<TKivEffect>(1);
  effect->Name = u"dissolve";
  effect->Flags = {true};  // the one variant chosen for the slide
  return effect;
}

std::string Project(int32_t count, double length, const std::vector<int32_t>& colours,
                    const std::vector<std::pair<int32_t, int32_t>>& transitions, int32_t width, int32_t height,
                    const std::string& mainExtra) {
  std::string s = "[Main]\nopt_scr_width=" + std::to_string(width) + "\nopt_scr_height=" + std::to_string(height) +
                  "\n" + mainExtra + "[Times]\nopt_slidescount=" + std::to_string(count) + "\n";
  for (int32_t i = 1; i <= count; ++i)
    s += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(static_cast<int64_t>(i * length)) + "\n";
  for (int32_t i = 0; i < count; ++i) {
    s += "[Slide" + std::to_string(i + 1) + "]\nbstyle=1\nbcolor=" +
         std::to_string(colours.empty() ? 0 : colours[i % colours.size()]) + "\n";
    for (const auto& t : transitions)
      if (t.first == i) s += "trans=" + std::to_string(t.second) + "\n";
    s += "object TheEffect:AnEffect\n time=0\nend\nobject Container:Root\nend\n";
  }
  return s;
}

}  // namespace showtest
