/*
 * Builds small show documents as text, has the audio parser turn them into a list of tracks, and
 * compares start, length and kind of each. The helpers write the pieces of a document, from a
 * music item or a slide's sound up to the whole show, and Parsed reduces the parser's result to
 * plain values. The last test goes further: it installs the parser into the export's audio source
 * and checks the mixed samples themselves. Times are in milliseconds throughout.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "documents/ini/tqIni.h"
#include "export/encoder/KivAudioSource.h"
#include "export/seams/ExportSeams.h"
#include "media/MediaUnits.h"
#include "projects/KivAudioParser2.h"
#include "tests/projects/MusicTestUtil.h"

using namespace musictest;

namespace {

// A folder with three short WAVs a.wav, b.wav, c.wav (their length does not
// matter to the parser: items say how long they play).
const std::string& WavFolder() {
  // Made on first use and then shared by the tests of the process, so a test may add files to the
  // folder but must leave these three alone.
  static const std::string folder = [] {
    const std::string f = testsupport::MakeTempDir("parser");
    for (const char* n : {"a", "b", "c"}) WriteConstantWav(f + "/" + n + ".wav", 20, 100);
    return f;
  }();
  return folder;
}

std::string Item(int n, const std::string& file, int duration, const std::string& extra = "") {
  // The extra text goes in before the closing "end", so it has to consist of whole lines, each
  // with its line break.
  return " object Item" + std::to_string(n) + ":TMusicItem\n  FileName=" + file +
         "\n  Duration=" + std::to_string(duration) + "\n" + extra + " end\n";
}

// A show of slides ending at the given times; [Main] holds the music body
// when it is not empty; each slide section gets its text.
TRefPtr<TIniFile> Show(const std::vector<int>& ends, const std::string& music, const std::vector<std::string>& slides) {
  std::string s = "[Main]\n";
  if (!music.empty()) s += "object Music:Music\n" + music + "end\n";
  s += "[Times]\nopt_slidescount=" + std::to_string(ends.size()) + "\n";
  // The keys count from 1: ends of {3000, 6000} become opt_synchpos1=3000 and opt_synchpos2=6000.
  // Each value is the end of a slide, and so the start of the next.
  for (size_t i = 0; i < ends.size(); ++i)
    s += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string(ends[i]) + "\n";
  // An empty text still writes its [SlideN] section, while "-" leaves the section out altogether.
  // There may be more slides than end times, which gives a last slide without an end.
  for (size_t i = 0; i < slides.size(); ++i)
    if (slides[i] != "-") s += "[Slide" + std::to_string(i + 1) + "]\n" + slides[i];
  return Doc(s);
}

std::string Track(const std::string& items, bool repeat) {
  // The options object is written only for repeating music; without it the track plays once.
  return (repeat ? "object Options:TMusicOptions\n IsRepeat=1\nend\n" : "") +
         std::string("object Track0:TMusicTrack\n") + items + "end\n";
}

std::string AudioObject(const std::string& file, int duration) {
  return "object Root:Root\n object A:Audio\n  FileName=" + file + "\n  Duration=" + std::to_string(duration) +
         "\n end\nend\n";
}

// Kind is 0 for the music and 1 for the sound of a slide, as the tables below show.
struct TTrackWant {
  int start, length, kind;
};

std::vector<TTrackWant> Parsed(TKivAudioParserImpl& p) {
  std::vector<TTrackWant> out;
  for (int32_t i = 0; i < p.GetCount(); ++i)
    out.push_back({p.GetTrack(i)->Start, p.GetTrack(i)->Length, p.GetTrack(i)->Kind});
  return out;
}

bool operator==(const TTrackWant& a, const TTrackWant& b) {
  return a.start == b.start && a.length == b.length && a.kind == b.kind;
}
// Lets a failed comparison print its tracks as (start, length, kind).
std::ostream& operator<<(std::ostream& o, const TTrackWant& t) {
  return o << "(" << t.start << ", " << t.length << ", " << t.kind << ")";
}

}  // namespace

TEST(AudioParser, LaysMusicAlongTheShowAndAddsSlideSounds) {
  const std::string a = WavFolder() + "/a.wav";
  // Repeating music of 10000 in a show of 25000 starts at 0, 10000 and 20000, and the last round
  // is cut to 5000. In a show of 10002 the 2 ms left over are too few for another round. In the
  // gap case the third slide has a sound too, but the missing [Slide2] ends the search before it.
  struct TCase {
    const char* name;
    std::vector<int> ends;
    std::string music;
    std::vector<std::string> slides;
    std::vector<TTrackWant> want;
  } cases[] = {
      {"no music and no clips", {5000}, "", {""}, {}},
      {"repeating music in a longer show",
       {25000},
       Track(Item(0, a, 10000), true),
       {""},
       {{0, 10000, 0}, {10000, 10000, 0}, {20000, 5000, 0}}},
      {"music without repeat", {25000}, Track(Item(0, a, 10000), false), {""}, {{0, 10000, 0}}},
      {"less than 3 ms left start nothing", {10002}, Track(Item(0, a, 10000), true), {""}, {{0, 10000, 0}}},
      {"music longer than the show is cut", {4000}, Track(Item(0, a, 10000), true), {""}, {{0, 4000, 0}}},
      {"an empty show has no sound", {0}, Track(Item(0, a, 10000), true), {""}, {}},
      {"slide sounds start with their slides; a gap in the sections ends them",
       {3000, 6000, 9000},
       "",
       {AudioObject(a, 1000), "-", AudioObject(a, 1000)},
       {{0, 1000, 1}}},
      {"music first, then slides in order",
       {3000, 6000},
       Track(Item(0, a, 5000), false),
       {"", AudioObject(a, 2000)},
       {{0, 5000, 0}, {3000, 2000, 1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<TIniFile> doc = Show(c.ends, c.music, c.slides);
    TRefPtr<TKivAudioParserImpl> p = MakeRef<TKivAudioParserImpl>();
    p->Init(doc.get(), nullptr);
    // With null the parser uses the document it was given in Init.
    p->Parse(nullptr);
    EXPECT_EQ(Parsed(*p), c.want);
    EXPECT_FALSE(p->HasMissingFiles());
    // A track's file name is not a path but a text that describes a composition of files; the test
    // of the gaps below unpacks one with ReadComposite.
    for (int32_t i = 0; i < p->GetCount(); ++i) EXPECT_TRUE(IsCompositeText(p->GetTrack(i)->FileName));
  }
}

// Parsing is done once for each parser. The second document has no music and would give an empty
// list, so a count of 3 shows that it was not used.
TEST(AudioParser, SecondParseKeepsTheList) {
  TRefPtr<TIniFile> doc = Show({25000}, Track(Item(0, WavFolder() + "/a.wav", 10000), true), {""});
  TRefPtr<TKivAudioParserImpl> p = MakeRef<TKivAudioParserImpl>();
  p->Init(doc.get(), nullptr);
  p->Parse(doc.get());
  ASSERT_EQ(p->GetCount(), 3);
  TRefPtr<TIniFile> other = Show({25000}, "", {""});
  p->Parse(other.get());
  EXPECT_EQ(p->GetCount(), 3);
  // An index past the end or below 0 gives null.
  EXPECT_EQ(p->GetTrack(3), nullptr);
  EXPECT_EQ(p->GetTrack(-1), nullptr);
}

// Three items of 3000 play in a row and the middle one cannot be used. Its time still passes: the
// music stays one track of 9000, and the third item starts at 6000 and does not move up to 3000.
TEST(AudioParser, MissingOrMidiItemsAreSilentGaps) {
  const std::string f = WavFolder();
  struct TCase {
    const char* name;
    std::string missing;
  } cases[] = {{"a missing file", f + "/gone.wav"}, {"a MIDI file in capitals", f + "/song.MID"}};
  // The file does exist, so it is the name alone, capitals included, that makes the parser turn it
  // down.
  testsupport::WriteFile(f + "/song.MID", "MThd");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<TIniFile> doc =
        Show({3000, 20000},
             Track(Item(0, f + "/a.wav", 3000) + Item(1, c.missing, 3000) + Item(2, f + "/c.wav", 3000), false),
             {"", AudioObject(f + "/b.wav", 1000)});
    TRefPtr<TKivAudioParserImpl> p = MakeRef<TKivAudioParserImpl>();
    ASSERT_TRUE(p->Load(doc.get(), nullptr));
    ASSERT_EQ(Parsed(*p), (std::vector<TTrackWant>{{0, 9000, 0}, {3000, 1000, 1}}));
    TRefPtr<TCompositeParams> music = ReadComposite(p->GetTrack(0)->FileName);
    ASSERT_TRUE(music);
    ASSERT_EQ(music->GetCount(), 2);
    EXPECT_EQ(music->GetItem(0)->TimeLine, 0);
    EXPECT_EQ(music->GetItem(1)->TimeLine, 6000);
    EXPECT_EQ(N(music->GetItem(1)->FileName), f + "/c.wav");
    EXPECT_TRUE(p->HasMissingFiles());
    // A MIDI file is reported in the same list as one that is not there.
    EXPECT_EQ(p->MissingFiles(), std::vector<String>{U(c.missing)});
  }
  // The extension is compared without regard to case, and "midi" written out does not count as
  // one.
  EXPECT_TRUE(IsMidiFileName(u"x.Kar"));
  EXPECT_TRUE(IsMidiFileName(u"x.rmi"));
  EXPECT_FALSE(IsMidiFileName(u"x.midi"));
}

TEST(AudioParser, OpenEndedLastSlideAndLongClips) {
  // Slide 3 has no time of its own: it reaches to the end of 32 bits, and the
  // repeated show's first transition comes on top of that.
  const std::string b = WavFolder() + "/b.wav";
  // Two end times for three slide sections, so the third slide starts at 8000 and has no end.
  TRefPtr<TIniFile> doc = Show({4000, 8000}, "",
                               {"object TheEffect:AnEffect\n ref=fade\n time=20000\nend\n",
                                "object Root:Root\n object A:Audio\n  FileName=" + b +
                                    "\n  StartKIVTime=2000000000\n  Duration=5000\n end\nend\n",
                                AudioObject(b, 2147483000)});
  // Repeating the show brings in the first slide's transition of 20000, which is added to an end
  // that already lies at the limit of 32 bits.
  TIniFile::WriteString(doc.get(), u"Main", u"opt_repeat", u"repeat");
  TRefPtr<TKivAudioParserImpl> p = MakeRef<TKivAudioParserImpl>();
  ASSERT_TRUE(p->Load(doc.get(), nullptr));
  // Slide 2's clip starts after the slide ends: no sound, not a negative one.
  EXPECT_EQ(Parsed(*p), (std::vector<TTrackWant>{{8000, 2147483000, 1}}));
}

TEST(AudioParser, InstalledIntoTheExportPipelineAndMixed) {
  InitAudioSourceUnits();
  InstallAudioParser();
  const std::string f = testsupport::MakeTempDir("mix");
  // Far enough apart that 1000, 3000 and their sum 4000 cannot be mistaken for each other within
  // the tolerance of 1.
  const int16_t A = 1000, B = 3000;
  const std::string music = WriteConstantWav(f + "/music.wav", 3000, A);
  const std::string clip = WriteConstantWav(f + "/clip.wav", 1000, B);
  // The clip read through the show's opener, and read from disk.
  for (const char* extra : {"", "  LoadFromDisk=1\n"}) {
    SCOPED_TRACE(extra);
    std::string slide2 = AudioObject(clip, 1000);
    // The first " end" closes the audio object inside the root, so the extra line becomes a
    // property of the clip. The empty extra leaves the text as it was.
    slide2.insert(slide2.find(" end\n"), extra);
    TRefPtr<TIniFile> doc = Show({1000, 2000, 3000}, Track(Item(0, music, 3000), false), {"", slide2, ""});
    TRefPtr<TKivAudioSource> source =
        TRefPtr<TKivAudioSource>::Adopt(CreateProjectAudioSource(doc.get(), 44100, nullptr));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->Format.SampleRate, 44100);
    ASSERT_EQ(source->Format.Channels.Count, 2);
    // Three seconds of stereo: 44100 * 3 * 2 = 264600 values of 16 bits.
    std::vector<int16_t> samples(44100 * 3 * 2);
    size_t got = 0;
    while (got < samples.size()) {
      const int32_t want = static_cast<int32_t>((samples.size() - got) * 2);
      // ReadData counts in bytes and may deliver fewer than asked for, hence the loop and the
      // division by 2; 0 or less ends it.
      const int32_t n = source->ReadData(samples.data() + got, want, want);
      if (n <= 0) break;
      got += static_cast<size_t>(n) / 2;
    }
    ASSERT_GE(got, samples.size() - 4);
    const size_t frames = got / 2;
    // Stays at the number of frames if the sum never appears, which then fails the check for
    // 44100.
    size_t firstMixed = frames;
    int badBefore = 0, badDuring = 0;
    for (size_t i = 0; i < frames; ++i) {
      // Looks at the first channel of each frame only.
      const int v = samples[i * 2];
      if (firstMixed == frames && std::abs(v - (A + B)) <= 1) firstMixed = i;
      // The clip plays with the second slide, from frame 44100 to 88200. A frame or so next to
      // each edge is left out, so that rounding of the times does not count as an error.
      if (i < 44099 && std::abs(v - A) > 1) ++badBefore;
      if (i > 44101 && i < 88199 && std::abs(v - (A + B)) > 1) ++badDuring;
    }
    EXPECT_EQ(badBefore, 0);
    EXPECT_EQ(badDuring, 0);
    EXPECT_NEAR(static_cast<double>(firstMixed), 44100.0, 1.0);
  }
  // Takes the parser out again, so that later tests in this process do not find it installed.
  CreateAudioParserHook = nullptr;
}
