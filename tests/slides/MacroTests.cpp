/*
 * Checks how macros in slide text are replaced by slide numbers, parts of image paths and facts
 * read from JPEG headers. The parser finds a macro and passes its name and image number to the
 * OnMacro handler, then inserts the value the handler sets. Path parts, dates and times are cut by
 * the parser from a longer answer. TFakeSlide answers from fixed tables, while the later tests
 * feed the same handler from TMacroImageFacts over JPEG bytes built in memory. The last test joins
 * parser, facts and slide source through AnswerTextMacro.
 */
#include "slides/show/Kiv_MacrosToTextParser.h"

#include <gtest/gtest.h>

#include <map>

#include "core/text/tqUnicode.h"
#include "tests/support/ExifFixtures.h"

namespace {

std::string U8(const String& s) { return UnicodeToUtf8(s); }
String U16(const std::string& s) { return Utf8ToUnicode(s); }

// A slide's handler: slide 3 of 12, main images by number (below 1: the
// first), and fixed answers for the other suffixes.
struct TFakeSlide {
  // Counted from zero, so the handler adds one: index 2 is shown as slide 3.
  int32_t SlideIndex = 2;
  int32_t SlidesCount = 12;
  std::map<int32_t, std::string> Images{{1, "/photos/first.jpg"}, {2, "C:\\Photos\\Trip\\img.jpg"}};
  std::map<std::string, std::string> Values;
  // Each call of the handler with its suffix and number, noted before any answer is looked up, so
  // macros without a value are recorded as well.
  std::vector<std::pair<std::string, int32_t>> Asked;
  TRefPtr<TMTParser> Parser = MakeRef<TMTParser>();

  // The handler keeps a pointer to this object. A copy would share the parser, and its macros
  // would still be answered and recorded by the original.
  TFakeSlide() {
    Parser->OnMacro = [this](const String& macro, int32_t number, String& value) {
      Asked.emplace_back(U8(macro), number);
      if (macro == u"<%SlideIndex%>") {
        value = U16(std::to_string(SlideIndex + 1));
      } else if (macro == u"<%SlidesCount%>") {
        value = U16(std::to_string(SlidesCount));
      } else if (macro == u".PathNameExt%>") {
        // The parser passes -1 when a macro has no usable number, so any number below 1 has to
        // mean the first image. FileName, FolderName and the other path macros also arrive here,
        // as the parser asks for the full path and derives the part itself.
        auto it = Images.find(number < 1 ? 1 : number);
        if (it != Images.end()) value = U16(it->second);
      } else {
        auto it = Values.find(U8(macro));
        // A name that is not in the table leaves value as it came in, which the parser then
        // inserts as empty text.
        if (it != Values.end()) value = U16(it->second);
      }
    };
  }
  std::string Parse(const std::string& line) {
    String result;
    Parser->Parse(result, U16(line));
    return U8(result);
  }
};

TEST(TextMacros, SuffixListInOrder) {
  TRefPtr<TMTParser> p = MakeRef<TMTParser>();
  // Checks the length, both ends and two places between, so a suffix that is added, removed or
  // moved past one of them shifts an index and fails.
  ASSERT_EQ(p->Suffixes().size(), 27u);
  EXPECT_EQ(U8(p->Suffixes()[0]), ".PathNameExt%>");
  EXPECT_EQ(U8(p->Suffixes()[3]), ".FileName%>");
  EXPECT_EQ(U8(p->Suffixes()[8]), ".Exif.Date%>");
  EXPECT_EQ(U8(p->Suffixes()[26]), ".IPTC.CaptionWriter%>");
}

TEST(TextMacros, Lines) {
  TFakeSlide s;
  // Date and Time get the same full stamp on purpose: the parser keeps the part before the space
  // for Date and the part after it for Time.
  s.Values[".Exif.Date%>"] = "2019:05:01 12:30:00";
  s.Values[".Exif.Time%>"] = "2019:05:01 12:30:00";
  s.Values[".Width%>"] = "640";
  // An empty result becomes a single space, whether the line was empty or its only macro gave
  // nothing. An unfinished or unknown main image macro loses just its "<%MainImg" prefix, while an
  // unfinished simple macro stays as typed.
  const struct {
    const char* line;
    const char* result;
  } cases[] = {
      {"Slide <%SlideIndex%> of <%SlidesCount%>", "Slide 3 of 12"},
      {"<%slideindex%>/<%SLIDESCOUNT%>", "3/12"},
      {"<%MainImg2.FileName%>", "img"},
      {"<%MainImg2.FolderName%>", "Trip"},
      {"<%MainImg2.FileNameExt%>", "img.jpg"},
      {"<%MainImg2.FolderPath%>", "C:\\Photos\\Trip\\"},
      {"<%MainImg2.PathName%>", "C:\\Photos\\Trip\\img"},
      {"<%MainImg2.PathNameExt%>", "C:\\Photos\\Trip\\img.jpg"},
      {"<%MainImg.FileName%> <%mainimg1.foldername%>", "first photos"},
      {"<%MainImg.Exif.Date%>", "2019:05:01"},
      {"<%MainImg.Exif.Time%>", "12:30:00"},
      {"<%MainImg.Width%> px", "640 px"},
      {"", " "},
      {"<%MainImg7.FileName%>", " "},           // no such image: empty, then one space
      {"a <%MainImg.Unknown%> b", "a .Unknown%> b"},  // only the prefix goes
      {"<%MainImg", " "},
      {"x <%SlideIndex", "x <%SlideIndex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(s.Parse(c.line), c.result);
  }
}

// A missing number, a letter in its place and a number too large for 32 bits all give -1. A
// negative number is passed on as written, so -3 reaches the handler, which has to cope with it.
TEST(TextMacros, NumbersOfMainImages) {
  TFakeSlide s;
  const struct {
    const char* line;
    int32_t number;
  } cases[] = {
      {"<%MainImg.Width%>", -1},  {"<%MainImg2.Width%>", 2}, {"<%MainImgx.Width%>", -1},
      {"<%MainImg-3.Width%>", -3}, {"<%MainImg99999999999.Width%>", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The fake slide is shared by all rows, so the record is emptied to make Asked[0] belong to
    // the current line.
    s.Asked.clear();
    s.Parse(c.line);
    ASSERT_EQ(s.Asked.size(), 1u);
    EXPECT_EQ(s.Asked[0].first, ".Width%>");
    EXPECT_EQ(s.Asked[0].second, c.number);
  }
  // The suffix that starts first wins.
  s.Asked.clear();
  // Both suffixes could end this macro. The nearer one takes it, and the rest is plain text
  // because it has no prefix of its own, so the handler is asked once.
  s.Parse("<%MainImg.Height%>.Width%>");
  ASSERT_EQ(s.Asked.size(), 1u);
  EXPECT_EQ(s.Asked[0].first, ".Height%>");
}

TEST(TextMacros, InsertedValuesAreNotExpandedAgain) {
  TFakeSlide s;
  // The file name is itself a macro. Cutting the folder and then ".jpg" at the last dot leaves
  // "<%MainImg.FileName%>", which must come out as text; the single recorded question shows it was
  // not scanned again.
  s.Images[1] = "/photos/<%MainImg.FileName%>.jpg";
  EXPECT_EQ(s.Parse("<%MainImg.FileName%>!"), "<%MainImg.FileName%>!");
  EXPECT_EQ(s.Asked.size(), 1u);
  s.Values[".Exif.Comment%>"] = "see <%MainImg.Exif.Comment%> and <%SlideIndex%>";
  // The trailing space is the one typed between the macros; Width has no value here and adds
  // nothing.
  EXPECT_EQ(s.Parse("<%MainImg.Exif.Comment%> <%MainImg.Width%>"),
            "see <%MainImg.Exif.Comment%> and <%SlideIndex%> ");
  // A simple macro whose value is the macro itself.
  TRefPtr<TMTParser> p = MakeRef<TMTParser>();
  p->OnMacro = [](const String&, int32_t, String& value) { value = u"<%SlideIndex%>"; };
  String result;
  // A parser that went back over what it had inserted would never finish this line. Two macros in
  // a row also show that scanning resumes right behind the inserted text.
  p->Parse(result, u"<%SlideIndex%><%SlideIndex%>");
  EXPECT_EQ(U8(result), "<%SlideIndex%><%SlideIndex%>");
}

// Only the last dot after the last separator starts an extension, so "img.v2.jpg" keeps ".v2" and
// the dot in the folder "a.b" is ignored. Slash and backslash both separate. FolderPath keeps its
// final separator, FolderName has none, and both are empty for a bare file name.
TEST(TextMacros, DerivedPathParts) {
  const String path = u"/home/me/Trip/img.v2.jpg";
  EXPECT_EQ(U8(TMTParser::DerivePathPart(path, TMTParser::msFileNameExt)), "img.v2.jpg");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(path, TMTParser::msFileName)), "img.v2");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(path, TMTParser::msPathName)), "/home/me/Trip/img.v2");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(path, TMTParser::msFolderPath)), "/home/me/Trip/");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(path, TMTParser::msFolderName)), "Trip");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(u"a.b/noext", TMTParser::msFileName)), "noext");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(u"a.b/noext", TMTParser::msPathName)), "a.b/noext");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(u"plain.jpg", TMTParser::msFolderName)), "");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(u"plain.jpg", TMTParser::msFolderPath)), "");
  EXPECT_EQ(U8(TMTParser::DerivePathPart(u"Trip\\plain.jpg", TMTParser::msFolderName)), "Trip");
}

// A small JPEG with EXIF and IPTC data whose values carry stray spaces, a repeated field and bytes
// beyond ASCII, so that trimming, repetition and conversion to Unicode can each be seen in the
// facts.
std::string PhotoJpeg() {
  using namespace exiffixture;
  TTiff t(false);
  t.Ascii(true, 270, "  A description ").Ascii(false, 36867, "2019:05:01 12:30:00");
  // The length is given because the text holds zero bytes, at which a plain conversion would stop:
  // 8 bytes of character code plus 7 of " Hello " make 15.
  t.Undefined(false, 37510, std::string("ASCII\0\0\0 Hello ", 15));
  const std::string iptc = IptcRecord2({{90, "  Paris  "},
                                        {105, " Big news "},
                                        {80, " Ann "},
                                        {80, "Bob"},
                                        {116, "\xA9 Caf\xE9"}});  // Windows-1252
  // An unrelated resource comes before the IPTC one, so the reader has to step over it and cannot
  // just take the first.
  return Jpeg(App0() + App1Exif(t.Build()) + App13(Resource(0x03ED, "xyz") + Resource(0x0404, iptc)));
}

TEST(TextMacros, ImageFactsFromExifAndIptc) {
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(PhotoJpeg());
  TMacroImageFacts facts;
  const struct {
    const char* suffix;
    const char* value;
  } cases[] = {
      {".Exif.Date%>", "2019:05:01 12:30:00"},
      {".Exif.Time%>", "2019:05:01 12:30:00"},
      {".Exif.Comment%>", "Hello"},
      {".Exif.Description%>", "A description"},
      {".IPTC.City%>", "Paris"},
      {".iptc.headline%>", "Big news"},
      {".IPTC.AuthorByline%>", " Ann "},  // repeating: the first value as stored
      {".IPTC.CaptionWriter%>", ""},
      {".IPTC.Country%>", ""},
      {".IPTC.Copyright%>", "\xC2\xA9 Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    // The stream is shared by all rows and moved off its start each time, so a reader that began
    // at the current position would miss the JPEG header.
    stream->SetPosition(77);  // the readers start at the stream's start anyway
    EXPECT_EQ(U8(facts.GetValue(U16(c.suffix), stream.get())), c.value);
    EXPECT_TRUE(facts.IptcError.empty());
  }
  // The same object has just answered City from the photo; without a stream it must give an empty
  // value and not the earlier one.
  EXPECT_TRUE(facts.GetValue(u".IPTC.City%>", nullptr).empty());
}

TEST(TextMacros, ImageFactsThroughTheParser) {
  TRefPtr<TStringStream> stream = MakeRef<TStringStream>(PhotoJpeg());
  TMacroImageFacts facts;
  TRefPtr<TMTParser> p = MakeRef<TMTParser>();
  p->OnMacro = [&](const String& macro, int32_t, String& value) { value = facts.GetValue(macro, stream.get()); };
  String result;
  p->Parse(result, u"<%MainImg.Exif.Date%> at <%MainImg.Exif.Time%> in <%MainImg.IPTC.City%>");
  EXPECT_EQ(U8(result), "2019:05:01 at 12:30:00 in Paris");
}

TEST(TextMacros, DateFallsBackToDigitizedThenDateTime) {
  using namespace exiffixture;
  TMacroImageFacts facts;
  TTiff a(true);
  a.Ascii(true, 306, "2001:01:01 00:00:01").Ascii(false, 36868, "2002:02:02 00:00:02");
  // The temporary stream lives until the end of the whole statement, so the bare pointer is valid
  // for the call. The digitized date wins over the plain one when both are there. The same facts
  // object then reads other files and must not repeat this answer.
  EXPECT_EQ(U8(facts.GetValue(u".Exif.Date%>", MakeRef<TStringStream>(Jpeg(App1Exif(a.Build()))).get())),
            "2002:02:02 00:00:02");
  TTiff b(true);
  b.Ascii(true, 306, "2001:01:01 00:00:01");
  EXPECT_EQ(U8(facts.GetValue(u".Exif.Date%>", MakeRef<TStringStream>(Jpeg(App1Exif(b.Build()))).get())),
            "2001:01:01 00:00:01");
  // No EXIF at all, and not even a JPEG: empty values.
  EXPECT_TRUE(facts.GetValue(u".Exif.Date%>", MakeRef<TStringStream>(Jpeg(App0())).get()).empty());
  EXPECT_TRUE(facts.GetValue(u".IPTC.City%>", MakeRef<TStringStream>(std::string("GIF89a")).get()).empty());
}

// The header reader returns an exact leading piece of the file: everything up to the coded picture
// data. Data that does not start as a JPEG gives an empty string.
TEST(TextMacros, JpegHeaderBytesStopAtTheFirstScan) {
  using namespace exiffixture;
  const std::string head = std::string("\xFF\xD8", 2) + App0() + App13(Resource(0x0404, IptcRecord2({{90, "X"}})));
  const std::string file = Jpeg(App0() + App13(Resource(0x0404, IptcRecord2({{90, "X"}}))));
  const std::string got = ReadJpegHeaderBytes(MakeRef<TStringStream>(file).get());
  ASSERT_GT(got.size(), head.size());
  EXPECT_EQ(got, file.substr(0, got.size()));
  EXPECT_EQ(file.size() - got.size(), 5u);  // the coded bytes and the end of image stay out
  EXPECT_TRUE(ReadJpegHeaderBytes(MakeRef<TStringStream>(std::string("\x89PNG", 4)).get()).empty());
  // Cut files give what was complete; the limit is kept.
  for (size_t n = 0; n <= file.size(); ++n) {
    // Every cut from the empty file to the whole one is tried. Whatever the cut hits, the result
    // may be no longer than its input and must match the start of the full file.
    const std::string part = ReadJpegHeaderBytes(MakeRef<TStringStream>(file.substr(0, n)).get());
    EXPECT_LE(part.size(), n);
    EXPECT_EQ(part, file.substr(0, part.size()));
  }
  EXPECT_LE(ReadJpegHeaderBytes(MakeRef<TStringStream>(file).get(), 30).size(), 30u);
}

}  // namespace

namespace {

// A slide of a show with two main images in memory files.
struct TMemorySlide : TMacroSlideSource {
  std::map<int32_t, TMacroMainImage> Images;
  std::map<String, std::string> Files;
  // Counts successful opens only; asking for a missing file leaves it alone.
  int32_t Opened = 0;
  int32_t SlideIndex() override { return 2; }
  int32_t SlidesCount() override { return 12; }
  bool FindMainImage(int32_t number, TMacroMainImage& image) override {
    auto it = Images.find(number < 1 ? 1 : number);
    if (it == Images.end()) return false;
    image = it->second;
    return true;
  }
  // Each call makes a new stream at its start and keeps no hold on it, so releasing it is up to
  // the caller. Null means there is no such file.
  TStream* OpenStream(const String& name) override {
    auto it = Files.find(name);
    if (it == Files.end()) return nullptr;
    ++Opened;
    return new TStringStream(it->second);
  }
};

TEST(TextMacros, AnswersOfATextOnItsSlide) {
  TMemorySlide slide;
  // The last member tells whether the object is an image. Width, height and path are answered from
  // this record in either case, but the file is read for EXIF or IPTC only when it is true.
  slide.Images[1] = {u"/show/photo.jpg", 640, 480, true};
  slide.Images[2] = {u"C:\\Photos\\Trip\\img.jpg", 10, 20, false};  // not an image object
  slide.Images[3] = {u"/show/missing.jpg", 1, 1, true};
  slide.Files[u"/show/photo.jpg"] = PhotoJpeg();
  TMacroImageFacts facts;
  TRefPtr<TMTParser> p = MakeRef<TMTParser>();
  p->OnMacro = [&](const String& macro, int32_t number, String& value) {
    AnswerTextMacro(slide, facts, macro, number, value);
  };
  const struct {
    const char* line;
    const char* result;
  } cases[] = {
      {"Slide <%SlideIndex%> of <%SlidesCount%>", "Slide 3 of 12"},
      {"<%MainImg.Width%>x<%MainImg.Height%> <%MainImg.FileName%>", "640x480 photo"},
      {"<%MainImg.Exif.Date%> <%MainImg.IPTC.City%>", "2019:05:01 Paris"},
      {"<%MainImg2.FolderName%>/<%MainImg2.Height%>", "Trip/20"},
      {"[<%MainImg2.Exif.Date%>]", "[]"},  // no EXIF of a non-image
      {"[<%MainImg3.IPTC.City%>]", "[]"},  // missing file
      {"[<%MainImg4.FileName%>]", "[]"},   // no such image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    String result;
    p->Parse(result, U16(c.line));
    EXPECT_EQ(U8(result), c.result);
  }
  // Both opens come from the row asking for Exif.Date and IPTC.City of the first image. Sizes and
  // names need no file, the second image is no image object, and the third has no file to open.
  EXPECT_EQ(slide.Opened, 2);  // once per macro that reads the file
}

}  // namespace
