// Music of older projects: the plain music keys as Music blocks, loose
// items into the last track, sound comments as a comments track, the
// video's audio block as [Tracks].
#include <gtest/gtest.h>

#include "projects/MusicConverterUnit.h"
#include "projects/converters/KivConvertMusic.h"
#include "tests/projects/Conv1Support.h"
#include "tests/support/TestSupport.h"

using namespace conv1;

namespace {

// A mono 16-bit WAV of the given length at 8 kHz.
std::string MakeWav(int32_t ms) {
  // At 8 kHz there are 8 samples per millisecond, each 2 bytes long. 1500 ms gives 12000 samples
  // and 24000 bytes.
  const uint32_t samples = uint32_t(ms) * 8, data = samples * 2;
  std::string w;
  // WAV stores numbers with the lowest byte first, so the shift grows with each byte written.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += char(v >> (8 * i));
  };
  auto u16 = [&](uint16_t v) {
    w += char(v);
    w += char(v >> 8);
  };
  w += "RIFF";
  // RIFF counts the bytes that follow this field: 4 for WAVE, 8 + 16 for the format chunk and 8
  // for the head of the data chunk make 36, plus the samples.
  u32(36 + data);
  w += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  // The byte rate must agree with the other fields: 8000 samples of 2 bytes each. A reader can
  // take the length from it, as 24000 / 16000 is 1.5 seconds.
  u32(16000);
  u16(2);
  u16(16);
  w += "data";
  u32(data);
  w += std::string(data, '\0');
  return w;
}

// Lists only nested objects and skips plain keys. A null list gives an empty result, so a missing
// block and a block without children look alike. Where that difference matters, the tests compare
// the block with nullptr.
std::vector<std::string> ChildNames(TIniList* list) {
  std::vector<std::string> out;
  for (int32_t i = 0; list && i < list->Count(); ++i)
    if (auto* o = dynamic_cast<TIniObject*>(list->Item(i))) out.push_back(A(TIniItem::GetName(o)));
  return out;
}

// Gives a document for calling one music step directly, without the steps that Convert would run
// around it.
TRefPtr<TIniFile> Parse(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto in = MakeRef<TStringStream>(text);
  doc->LoadFromStream(in.get());
  return doc;
}

}  // namespace

TEST(Conv1Music, OldMusicKeysOfMain) {
  const std::string dir = testsupport::MakeTempDir("music");
  const std::string wav = dir + "/song.wav";
  // The file must exist before the conversion, because its length is measured then. A file that is
  // not found and has no stored length gets a duration of 0.
  testsupport::WriteFile(wav, MakeWav(1500));
  // Generation 15: the keys become blocks before every later music step.
  Converted c = Convert("[main]\r\nMinorVersion=15\r\nopt_music_count=2\r\nopt_music1=" + dir +
                        "/tune.mid\r\nopt_music2=" + wav + "\r\nopt_rndmusic=1\r\nopt_repeatmusic=1\r\n");
  TIniList* main = Sec(c.doc(), u"main");
  EXPECT_EQ(ChildNames(Block(main, "Music")), (std::vector<std::string>{"Track1", "MusicOptions"}));
  // The first entry is a .mid file, which is not usable and is left out. The second keeps the
  // number of its key, so the only item is Item2 and not Item1.
  EXPECT_EQ(ChildNames(Block(main, "Music/Track1")), std::vector<std::string>{"Item2"});
  TIniObject* item = Block(main, "Music/Track1/Item2");
  EXPECT_EQ(Key(item, u"FileName"), wav);  // found, so in the form that opens here
  EXPECT_EQ(Key(item, u"Duration"), "1500");
  EXPECT_EQ(Key(item, u"StartTime"), "0");
  // opt_rndmusic sets the flag of the track, while opt_repeatmusic sets the one in MusicOptions.
  EXPECT_EQ(Key(Block(main, "Music/Track1"), u"IsRandom"), "1");
  EXPECT_EQ(Key(Block(main, "Music/MusicOptions"), u"IsRepeat"), "1");
  EXPECT_EQ(Key(main, u"opt_music2"), wav);  // the old keys stay
}

// Calls the step directly on parsed documents. Besides unusual counts and sounds, it covers blocks
// that already exist: those are left as they are, so neither the a.mp3 of [Main] nor the x.wav of
// the slide is added to them.
TEST(Conv1Music, OldMusicKeysCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> mainMusic;   // children of [Main]'s Music
    std::vector<std::string> slideMusic;  // children of Slide1's Music; {"-"} for no block
  } cases[] = {
      {"count 0", "[Main]\r\nopt_music_count=0\r\n", {"MusicOptions"}, {"-"}},
      {"sound error", "[Main]\r\n[Times]\r\nopt_slidescount=1\r\n[Slide1]\r\nSound=error\r\n", {"MusicOptions"}, {"-"}},
      {"sound @", "[Main]\r\n[Times]\r\nopt_slidescount=1\r\n[Slide1]\r\nSound=@\r\n", {"MusicOptions"}, {"-"}},
      {"sound", "[Main]\r\n[Times]\r\nopt_slidescount=1\r\n[Slide1]\r\nSound=x.wav\r\nSoundLength1=700\r\n",
       {"MusicOptions"}, {"SoundComment", "MusicOptions"}},
      {"sub-music", "[Main]\r\n[Times]\r\nopt_slidescount=1\r\n[Slide1]\r\nMusicCount=2\r\nSubMusic1=a.kar\r\n"
                    "SubMusic2=b.mp3\r\nSubMusicLength2=900\r\n",
       {"MusicOptions"}, {"Track1", "MusicOptions"}},
      {"existing blocks", "[Main]\r\nopt_music_count=1\r\nopt_music1=a.mp3\r\nobject Music:Music\r\nend\r\n"
                          "[Times]\r\nopt_slidescount=1\r\n[Slide1]\r\nSound=x.wav\r\nobject Music:Music\r\n  k=1\r\nend\r\n",
       {}, {}},
  };
  for (const Case& k : cases) {
    TRefPtr<TIniFile> doc = Parse(k.text);
    ConvertOldMusicKeys(doc.get(), u"/show/p.kiv", u"");
    EXPECT_EQ(ChildNames(Block(Sec(doc.get(), u"Main"), "Music")), k.mainMusic) << k.name;
    TIniObject* slideMusic = Block(Sec(doc.get(), u"Slide1"), "Music");
    // The "-" entry stands for a slide without a Music block. An empty list could not express
    // this, because ChildNames also returns one for a block without children, as in the last case.
    if (k.slideMusic == std::vector<std::string>{"-"}) {
      EXPECT_EQ(slideMusic, nullptr) << k.name;
    }
    else EXPECT_EQ(ChildNames(slideMusic), k.slideMusic) << k.name;
  }
  // Stored lengths, numbering by the key, a missing file of unknown length.
  TRefPtr<TIniFile> doc = Parse("[Main]\r\n[Times]\r\nopt_slidescount=2\r\n[Slide2]\r\nMusicCount=2\r\nSubMusic1=a.kar\r\n"
                                "SubMusic2=b.mp3\r\nSubMusicLength2=900\r\nSound=c.wav\r\nSoundLength2=700\r\n"
                                "[Slide1]\r\nSound=/nowhere/x.wav\r\n");
  ConvertOldMusicKeys(doc.get(), u"/show/p.kiv", u"");
  // Slide2 stands before Slide1 in the text, so slides have to be found by section name and not by
  // position.
  TIniList* s2 = Sec(doc.get(), u"Slide2");
  EXPECT_EQ(ChildNames(Block(s2, "Music/Track1")), std::vector<std::string>{"Item2"});
  // b.mp3 cannot be found, so the duration comes from SubMusicLength2. a.kar is skipped, yet the
  // numbers of the item and of its length key stay at 2.
  EXPECT_EQ(Key(Block(s2, "Music/Track1/Item2"), u"Duration"), "900");
  EXPECT_EQ(Key(Block(s2, "Music/Track1"), u"IsRandom"), "0");
  EXPECT_EQ(Key(Block(s2, "Music/SoundComment"), u"Duration"), "700");
  EXPECT_EQ(Key(Block(s2, "Music/SoundComment"), u"FileName"), "c.wav");  // not found: as stored
  EXPECT_EQ(Key(Block(s2, "Music/MusicOptions"), u"IsRepeat"), "0");
  // Neither a stored length nor a readable file is available, so the duration is 0.
  EXPECT_EQ(Key(Block(Sec(doc.get(), u"Slide1"), "Music/SoundComment"), u"Duration"), "0");
  // Only regular files are opened for their length: a device is not read.
  TRefPtr<TIniFile> device = Parse("[Main]\r\nopt_music_count=1\r\nopt_music1=/dev/zero\r\n");
  ConvertOldMusicKeys(device.get(), u"/show/p.kiv", u"");
  EXPECT_EQ(Key(Block(Sec(device.get(), u"Main"), "Music/Track1/Item1"), u"Duration"), "0");
  // A slide count past the sections makes the missing ones.
  TRefPtr<TIniFile> more = Parse("[Main]\r\n[Times]\r\nopt_slidescount=3\r\n");
  ConvertOldMusicKeys(more.get(), u"/show/p.kiv", u"");
  EXPECT_NE(Sec(more.get(), u"Slide3"), nullptr);
  // A damaged count is not walked to its end.
  TRefPtr<TIniFile> huge = Parse("[Main]\r\nopt_music_count=2000000000\r\nopt_music3=a.mp3\r\nopt_lengthlist3=5\r\n"
                                 "[Times]\r\nopt_slidescount=2000000000\r\n");
  ConvertOldMusicKeys(huge.get(), u"/show/p.kiv", u"");
  // Entries 1 and 2 are missing, yet the third is still found: a gap does not end this walk, so
  // only a limit on the count keeps it short.
  EXPECT_EQ(ChildNames(Block(Sec(huge.get(), u"Main"), "Music/Track1")), std::vector<std::string>{"Item3"});
  // Slides within the count are created when missing, so without a limit this count would fill the
  // document with empty sections.
  EXPECT_EQ(Sec(huge.get(), u"Slide1001"), nullptr);
}

// Only the last extension counts, compared without case. "c.midi" is accepted because .mid must
// match in full, and "dir.mid\x.wav" because .mid belongs to the folder name there. An empty name
// and "@" mean that no file is set.
TEST(Conv1Music, UsableFileNames) {
  for (const char16_t* bad : {u"", u"@", u"a.MID", u"b.kar", u"C:\\m\\c.Rmi"}) EXPECT_FALSE(IsUsableMusicFileName(bad));
  for (const char16_t* good : {u"a.mp3", u"b", u"c.midi", u"dir.mid\\x.wav"}) EXPECT_TRUE(IsUsableMusicFileName(good));
}

// The items go to the end of the last track in document order, wherever they stood between the
// tracks: I1 comes before both tracks and still lands in B. A1 already belongs to a track and
// stays there. The lower-case class of I3 shows that class names are compared without case.
TEST(Conv1Music, LooseItemsMoveIntoTheLastTrack) {
  Converted c = Convert("[main]\r\nMinorVersion=18\r\nobject Music:Music\r\n  object I1:TMusicItem\r\n  end\r\n"
                        "  object A:TMusicTrack\r\n    object A1:TMusicItem\r\n    end\r\n  end\r\n"
                        "  object I2:TMusicItem\r\n  end\r\n  object B:TMusicTrack\r\n  end\r\n"
                        "  object I3:tmusicitem\r\n  end\r\nend\r\n");
  TIniList* main = Sec(c.doc(), u"main");
  EXPECT_EQ(ChildNames(Block(main, "Music")), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ChildNames(Block(main, "Music/A")), std::vector<std::string>{"A1"});
  EXPECT_EQ(ChildNames(Block(main, "Music/B")), (std::vector<std::string>{"I1", "I2", "I3"}));
  // Without a track the items stay.
  TRefPtr<TIniFile> doc = Parse("[main]\r\nobject Music:Music\r\n  object I1:TMusicItem\r\n  end\r\nend\r\n");
  MoveMusicItemsIntoTrack(Block(Sec(doc.get(), u"main"), "Music"));
  EXPECT_EQ(ChildNames(Block(Sec(doc.get(), u"main"), "Music")), std::vector<std::string>{"I1"});
}

namespace {

// Slide1 has a comment with optional keys and an empty LinkedAudio, Slide2 has a block without a
// comment, and Slide3 has a comment with few keys and a LinkedAudio already filled. The gap at
// Slide2 shows whether items are numbered by slide or by comment.
const char* const kCommentSlides =
    "[Slide1]\r\nLinkedAudio=\r\nobject Music:Music\r\n  object SoundComment:TSoundComment\r\n    FileName=one.wav\r\n"
    "    Duration=1200\r\n    Volume=80\r\n    FadeIn=10\r\n    VolumeParams=a;b\r\n  end\r\n"
    "  object MusicOptions:TMusicOptions\r\n  end\r\nend\r\n"
    "[Slide2]\r\nobject Music:Music\r\n  object MusicOptions:TMusicOptions\r\n  end\r\nend\r\n"
    "[Slide3]\r\nLinkedAudio={OLD}\r\nobject Music:Music\r\n  object SoundComment:TSoundComment\r\n"
    "    FileName=three.wav\r\n    Duration=800\r\n  end\r\nend\r\n";

}  // namespace

// With opt_fullyplaysound an item keeps the duration of its sound. Otherwise it lasts as long as
// its slide, from the previous opt_synchpos to its own: 3000 - 0 = 3000 for Slide1 and 9000 - 5000
// = 4000 for Slide3.
TEST(Conv1Music, SoundCommentsBecomeACommentsTrack) {
  for (bool fully : {false, true}) {
    Converted c = Convert(std::string("[main]\r\nMinorVersion=19\r\nopt_fullyplaysound=") + (fully ? "1" : "0") +
                          "\r\nopt_synchpos1=3000\r\nopt_synchpos2=5000\r\nopt_synchpos3=9000\r\n"
                          "object Music:Music\r\n  object Track1:TMusicTrack\r\n  end\r\nend\r\n" + kCommentSlides);
    TIniList* main = Sec(c.doc(), u"main");
    EXPECT_EQ(Key(main, u"opt_fullyplaysound"), "<none>");
    TIniObject* track = Block(main, "Music/Comments");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(A(track->IniClassName()), "TMusicTrack");
    EXPECT_EQ(Key(track, u"FileName"), "");
    // Numbers follow the comments and not the slides, so the comment of Slide3 becomes Item2.
    EXPECT_EQ(ChildNames(track), (std::vector<std::string>{"Item1", "Item2"}));
    TIniObject* one = Block(track, "Item1");
    TIniObject* three = Block(track, "Item2");
    EXPECT_EQ(Key(one, u"Duration"), fully ? "1200" : "3000");
    EXPECT_EQ(Key(three, u"Duration"), fully ? "800" : "4000");
    EXPECT_EQ(Key(one, u"FileName"), "one.wav");
    EXPECT_EQ(Key(one, u"Volume"), "80");
    // Slide3 stores no volume, so the item gets the default of 100.
    EXPECT_EQ(Key(three, u"Volume"), "100");
    EXPECT_EQ(Key(one, u"FadeIn"), "10");
    EXPECT_EQ(Key(one, u"VolumeParams"), "a;b");
    // Keys in the order of a music item.
    std::vector<std::string> keys;
    for (int32_t i = 0; i < one->Count(); ++i) keys.push_back(A(TIniItem::GetName(one->Item(i))));
    // The order is checked as well as the names, and GUID, StartTime, Pause and FadeOut are
    // present although the slide's comment had none of them.
    EXPECT_EQ(keys, (std::vector<std::string>{"GUID", "FileName", "StartTime", "Duration", "Pause", "FadeIn",
                                               "FadeOut", "Volume", "VolumeParams"}));
    // The slide refers to its comment through the GUID of the new item. An existing value is kept
    // and the GUID is added behind it, as Slide3 shows.
    EXPECT_EQ(Key(c.doc(), u"Slide1", u"LinkedAudio"), Key(one, u"GUID"));
    EXPECT_EQ(Key(c.doc(), u"Slide3", u"LinkedAudio"), "{OLD}" + Key(three, u"GUID"));
    // 38 characters are the 36 of a GUID in text form plus the two braces.
    EXPECT_EQ(Key(one, u"GUID").size(), 38u);
    // Once the comments are items, the blocks of the slides go, including the one in Slide2 that
    // held only MusicOptions.
    for (const char16_t* slide : {u"Slide1", u"Slide2", u"Slide3"})
      EXPECT_EQ(Block(Sec(c.doc(), slide), "Music"), nullptr) << A(slide);
  }
}

TEST(Conv1Music, SoundCommentsWithoutAMainMusicBlockSurvive) {
  // Generations 16 to 19 need not have a music block in [main]: the
  // comments get one rather than being dropped with the slides' blocks.
  Converted c = Convert(std::string("[main]\r\nMinorVersion=19\r\nopt_synchpos1=3000\r\n") + kCommentSlides +
                        "[Slide4]\r\nobject Music:Music\r\n  object Track1:TMusicTrack\r\n    object Item1:TMusicItem\r\n"
                        "    end\r\n  end\r\n  object SoundComment:TSoundComment\r\n    FileName=four.wav\r\n  end\r\nend\r\n");
  TIniObject* track = Block(Sec(c.doc(), u"main"), "Music/Comments");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(ChildNames(track), (std::vector<std::string>{"Item1", "Item2", "Item3"}));
  // The third comment comes from Slide4, because Slide2 has none.
  EXPECT_EQ(Key(Block(track, "Item3"), u"FileName"), "four.wav");
  // A slide's block that holds sub-music keeps it (the comment is an item now).
  EXPECT_EQ(ChildNames(Block(Sec(c.doc(), u"Slide4"), "Music")), (std::vector<std::string>{"Track1", "SoundComment"}));
  EXPECT_EQ(Block(Sec(c.doc(), u"Slide1"), "Music"), nullptr);
  // Without any comment no block is made.
  Converted d = Convert("[main]\r\nMinorVersion=19\r\n[Slide1]\r\nobject Music:Music\r\nend\r\n");
  // An empty Comments track would be useless, so [main] stays without a Music block, while the
  // empty block of the slide is still removed.
  EXPECT_EQ(Block(Sec(d.doc(), u"main"), "Music"), nullptr);
  EXPECT_EQ(Block(Sec(d.doc(), u"Slide1"), "Music"), nullptr);
}

TEST(Conv1Music, OlderGenerationsKeepTheirSlideSoundThroughBothSteps) {
  // Threshold 16 makes the slide's block, 20 makes its comment an item.
  // Before [Times] existed the slide count stood in [main].
  Converted c = Convert("[main]\r\nMinorVersion=12\r\nopt_slidescount=1\r\n[Slide1]\r\nSound=s.wav\r\n"
                        "SoundLength1=600\r\n");
  // The path shows that both steps ran in order. If the later one came first, it would find no
  // SoundComment in the slide and the sound would not reach [main].
  TIniObject* item = Block(Sec(c.doc(), u"main"), "Music/Comments/Item1");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Key(item, u"FileName"), "s.wav");
}

// The contents of the VideoBoss block replace those of the section and are not merged with them,
// so the old key and the Old clip both disappear. The block is recognised by its class, as its
// name here is VB, and the section [tracks] is found without regard to case.
TEST(Conv1Music, VideoBossBecomesTheTracksSection) {
  Converted c = Convert("[main]\r\nMinorVersion=29\r\nobject VB:VideoBoss\r\n  count=1\r\n  object C1:VideoClip\r\n"
                        "    ClipGUID={A}\r\n  end\r\nend\r\n[tracks]\r\nold=1\r\nobject Old:VideoClip\r\nend\r\n");
  TIniList* tracks = Sec(c.doc(), u"Tracks");
  ASSERT_NE(tracks, nullptr);
  EXPECT_EQ(Key(tracks, u"old"), "<none>");
  EXPECT_EQ(Key(tracks, u"count"), "1");
  EXPECT_EQ(ChildNames(tracks), std::vector<std::string>{"C1"});
  EXPECT_EQ(Key(Block(tracks, "C1"), u"ClipGUID"), "{A}");
  // The block must leave [main], otherwise the same clips would be stored twice.
  EXPECT_EQ(Block(Sec(c.doc(), u"main"), "VB"), nullptr);
  // No Tracks section exists in this input, so the step has to create it.
  Converted d = Convert("[main]\r\nMinorVersion=29\r\nobject VB:VideoBoss\r\n  x=2\r\nend\r\n");
  EXPECT_EQ(Key(d.doc(), u"Tracks", u"x"), "2");
}
