// Slide structure of older projects: image indexes, the Root container,
// slide IDs, viewports as masks, stencil images, dialogs, transparent
// boxes; and the MD5 digest the help dialogs are recognised by.
#include <gtest/gtest.h>

#include "projects/converters/KivConvertStructure.h"
#include "effects/tqMD5.h"
#include "tests/projects/Conv1Support.h"
#include "imaging/codecs/SysGifLoader.h"
#include "tests/support/GifBuilder.h"
#include "tests/support/TestSupport.h"

using namespace conv1;

namespace {

// Names of the blocks directly inside a list, in document order. The cast to TIniObject skips
// plain keys, and a nested block appears only when its own parent is passed. A null list gives an
// empty vector: a check for specific names then fails without a crash, but a check for emptiness
// can't tell a missing list from one without blocks.
std::vector<std::string> ChildNames(TIniList* list) {
  std::vector<std::string> out;
  for (int32_t i = 0; list && i < list->Count(); ++i)
    if (auto* o = dynamic_cast<TIniObject*>(list->Item(i))) out.push_back(A(TIniItem::GetName(o)));
  return out;
}

std::string ClassOf(TIniObject* o) { return o ? A(o->IniClassName()) : "<none>"; }

}  // namespace

// Each text is hashed up to its terminating null, byte-order mark included, so changing a stock
// text means changing its digest with it.
TEST(Conv1Structure, StockHelpDialogDigestsAreThoseOfTheirTexts) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(MD5Hex(std::string(StockHelpDialogTexts[i])), StockHelpDialogDigests[i]) << i;
}

// Main blocks without an ImageIndex get a number not used by the blocks before them; a number
// already written stays. Only the leading "main" is cut from the class, whatever its case:
// mainimage becomes image, MAINIMAGE becomes IMAGE. The later steps run as well, hence the
// Container in the paths.
TEST(Conv1Structure, ImageIndexes) {
  Converted c = Convert("[main]\r\nMinorVersion=20\r\n[Slide1]\r\nobject M:mainimage\r\nend\r\n"
                        "object I:Image\r\n  ImageIndex=1\r\nend\r\nobject V:MainVideo\r\nend\r\n"
                        "object W:MAINIMAGE\r\n  ImageIndex=7\r\nend\r\n"
                        "[Slide2]\r\nobject I:Image\r\n  ImageIndex=1\r\nend\r\nobject M:mainimage\r\nend\r\n");
  TIniList* s1 = Sec(c.doc(), u"Slide1");
  // The used list is empty when the main image is numbered: the order of
  // the blocks decides.
  EXPECT_EQ(ClassOf(Block(s1, "Container/M")), "image");
  EXPECT_EQ(Key(Block(s1, "Container/M"), u"ImageIndex"), "1");
  EXPECT_EQ(ClassOf(Block(s1, "Container/V")), "Video");
  // By now 1 is used, so V gets 2; the 7 of W comes later and does not push it higher.
  EXPECT_EQ(Key(Block(s1, "Container/V"), u"ImageIndex"), "2");
  EXPECT_EQ(ClassOf(Block(s1, "Container/W")), "IMAGE");
  EXPECT_EQ(Key(Block(s1, "Container/W"), u"ImageIndex"), "7");
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide2"), "Container/M"), u"ImageIndex"), "2");
}

// Image blocks go into a new Root named Container, while effect and music blocks stay direct
// children of the section. A slide without an ID takes one from its picture's file name, and the
// Picture key goes away in all three slides, even the empty one.
TEST(Conv1Structure, ObjectsMoveIntoARoot) {
  Converted c = Convert("[main]\r\nMinorVersion=22\r\n[Slide1]\r\nPicture=C:\\Pics\\Beach.JPG\r\n"
                        "object I:Image\r\n  GUID=\r\nend\r\nobject E:AnEffect\r\nend\r\nobject M:Music\r\nend\r\n"
                        "object J:Image\r\n  GUID={KEEP}\r\nend\r\n"
                        "[Slide2]\r\nPicture=D:/x/y.png\r\nSlideID=mine\r\n"
                        "[Slide3]\r\nPicture=\r\n");
  TIniList* s1 = Sec(c.doc(), u"Slide1");
  EXPECT_EQ(ChildNames(s1), (std::vector<std::string>{"E", "M", "Container"}));
  EXPECT_EQ(ClassOf(Block(s1, "Container")), "Root");
  EXPECT_EQ(ChildNames(Block(s1, "Container")), (std::vector<std::string>{"I", "J"}));
  // An empty GUID counts as missing and is filled: 32 hex digits, 4 hyphens and 2 braces make 38
  // characters. The value is generated, so only its length is compared.
  EXPECT_EQ(Key(Block(s1, "Container/I"), u"GUID").size(), 38u);
  EXPECT_EQ(Key(Block(s1, "Container/J"), u"GUID"), "{KEEP}");
  // The folder and the extension are cut from C:\Pics\Beach.JPG, and the letter case stays.
  EXPECT_EQ(Key(s1, u"SlideID"), "Beach");
  EXPECT_EQ(Key(s1, u"Picture"), "<none>");
  // An ID already present wins over the "y" that the picture would give.
  EXPECT_EQ(Key(c.doc(), u"Slide2", u"SlideID"), "mine");
  EXPECT_EQ(Key(c.doc(), u"Slide2", u"Picture"), "<none>");
  // An empty picture name yields no SlideID key at all, not an empty one.
  EXPECT_EQ(Key(c.doc(), u"Slide3", u"SlideID"), "<none>");
  EXPECT_EQ(Key(c.doc(), u"Slide3", u"Picture"), "<none>");
}

// Numbered dialogs are wrapped from dialog_1_ upward until a number is missing: 1 and 2 get their
// objects moved into a Root, 4 lies behind the gap at 3 and does not. The help dialog ends up in
// that gap.
TEST(Conv1Structure, Dialogs) {
  Converted c = Convert("[main]\r\nMinorVersion=22\r\n[dialog_1_]\r\nobject M:Music\r\nend\r\nobject T:TextComment\r\n"
                        "  Text=\"a^&b\"\r\nend\r\n[dialog_2_]\r\nobject I:Image\r\nend\r\n[dialog_4_]\r\nobject I:Image\r\nend\r\n"
                        "[dialog_help]\r\nobject M:Music\r\nend\r\nobject M2:Music\r\nend\r\nobject H:Text\r\nend\r\n");
  TIniList* d1 = Sec(c.doc(), u"dialog_1_");
  // ChildNames would list the Music block if it were still there, so dialog 1 has lost it and only
  // the Root with T is left.
  EXPECT_EQ(ChildNames(d1), std::vector<std::string>{"Container"});
  EXPECT_EQ(Key(Block(d1, "Container/T"), u"IsComment"), "1");
  EXPECT_EQ(ChildNames(Sec(c.doc(), u"dialog_2_")), std::vector<std::string>{"Container"});
  // After the gap: not wrapped; the key-point pass of generation 28 gives
  // it an empty Root beside its own objects, as every section without one.
  EXPECT_EQ(ChildNames(Sec(c.doc(), u"dialog_4_")), (std::vector<std::string>{"I", "Container"}));
  EXPECT_TRUE(ChildNames(Block(Sec(c.doc(), u"dialog_4_"), "Container")).empty());
  // The help dialog (edited: not a stock one) loses its first music block
  // only, and becomes the next free dialog.
  EXPECT_EQ(Sec(c.doc(), u"dialog_help"), nullptr);
  TIniList* help = Sec(c.doc(), u"dialog_3_");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(ChildNames(help), (std::vector<std::string>{"M2", "Container"}));
  // The old section name lives on as the slide ID, and help=1 marks the dialog once its section is
  // called dialog_3_.
  EXPECT_EQ(Key(help, u"SlideID"), "help");
  EXPECT_EQ(Key(help, u"help"), "1");
}

// A help dialog equal to a stock text is dropped, and dialog_startup goes too. An edited help
// dialog is kept under the next free number.
TEST(Conv1Structure, HelpAndStartupDialogs) {
  for (int stock = 0; stock < 2; ++stock) {
    std::string body = StockHelpDialogTexts[stock] + 3;  // without the byte-order mark
    Converted c = Convert("[main]\r\nMinorVersion=31\r\n[dialog_startup]\r\nx=1\r\n[dialog_1_]\r\nk=1\r\n[dialog_help]\r\n" +
                          body + "[Slide1]\r\n");
    EXPECT_EQ(Sec(c.doc(), u"dialog_startup"), nullptr) << stock;
    EXPECT_EQ(Sec(c.doc(), u"dialog_help"), nullptr) << stock;
    // With dialog_1_ taken, 2 is the number a kept help dialog would get, so its absence shows
    // that the dialog was dropped and not renamed.
    EXPECT_EQ(Sec(c.doc(), u"dialog_2_"), nullptr) << stock;
    EXPECT_EQ(Key(c.doc(), u"dialog_1_", u"k"), "1");
  }
  // One changed character keeps the dialog.
  std::string edited = StockHelpDialogTexts[0] + 3;
  // Both strings are 10 characters long, so a single digit differs. The stock text has to contain
  // Opacity=90: otherwise find gives npos and replace throws std::out_of_range.
  edited.replace(edited.find("Opacity=90"), 10, "Opacity=80");
  Converted c = Convert("[main]\r\nMinorVersion=31\r\n[dialog_1_]\r\nk=1\r\n[dialog_help]\r\n" + edited);
  EXPECT_EQ(Key(c.doc(), u"dialog_2_", u"SlideID"), "help");
  EXPECT_EQ(Key(c.doc(), u"dialog_2_", u"Opacity"), "80");
}

// The children of a viewport are split up: key points stay where they are, masks go into a new
// Stencil1, other objects into a new Content1. Both blocks are made even when they stay empty, as
// for W, which has no mask, and for the childless viewport in effect_X.
TEST(Conv1Structure, ViewportsChromaAndStencils) {
  Converted c = Convert("[main]\r\nMinorVersion=28\r\n[Slide1]\r\nobject Container:Root\r\n"
                        "  object V:ViewPort\r\n    object P:Image\r\n    end\r\n    object M:mask\r\n    end\r\n"
                        "    object K:KeyPoint\r\n    end\r\n"
                        "    object VM:VideoMask\r\n      Invert=1\r\n      object K1:KeyPoint\r\n      end\r\n    end\r\n"
                        "    object G:Group\r\n      object W:Viewport\r\n        object P2:Image\r\n        end\r\n"
                        "      end\r\n    end\r\n  end\r\n"
                        "  object Vid:Video\r\n    ChromaDelta=0.5\r\n  end\r\n  object Vid2:Video\r\n    ChromaDelta=0\r\n  end\r\n"
                        "end\r\n[effect_X]\r\nobject Container:Root\r\n  object V:Viewport\r\n  end\r\nend\r\n");
  TIniList* root = Block(Sec(c.doc(), u"Slide1"), "Container");
  EXPECT_EQ(ChildNames(Block(root, "V")), (std::vector<std::string>{"K", "Content1", "Stencil1"}));
  EXPECT_EQ(ClassOf(Block(root, "V/Content1")), "MaskContent");
  EXPECT_EQ(ClassOf(Block(root, "V/Stencil1")), "MaskStencil");
  EXPECT_EQ(Key(Block(root, "V/Content1"), u"GUID").size(), 38u);
  EXPECT_EQ(ChildNames(Block(root, "V/Content1")), (std::vector<std::string>{"P", "G"}));
  EXPECT_EQ(ChildNames(Block(root, "V/Stencil1")), (std::vector<std::string>{"M", "VM"}));
  // The mask classes turn into ordinary Image and Video; that they are masks now shows only in the
  // stencil around them.
  EXPECT_EQ(ClassOf(Block(root, "V/Stencil1/M")), "Image");
  EXPECT_EQ(ClassOf(Block(root, "V/Stencil1/VM")), "Video");
  // ChildNames lists blocks only, so this Invert is a block inside the key point, not the old
  // Invert=1 key of VM. A grey Colorization filter is added next to it.
  EXPECT_EQ(ChildNames(Block(root, "V/Stencil1/VM/K1")), (std::vector<std::string>{"Invert", "Colorization"}));
  TIniObject* colour = Block(root, "V/Stencil1/VM/K1/Colorization");
  EXPECT_EQ(ClassOf(colour), "Filter");
  EXPECT_EQ(Key(colour, u"Amount"), "100");
  EXPECT_EQ(Key(colour, u"Color"), "#808080");
  EXPECT_EQ(Key(colour, u"Preset"), "Custom");
  // The nested viewport, moved into the content, is converted too.
  EXPECT_EQ(ChildNames(Block(root, "V/Content1/G/W")), (std::vector<std::string>{"Content1", "Stencil1"}));
  EXPECT_EQ(ChildNames(Block(root, "V/Content1/G/W/Content1")), std::vector<std::string>{"P2"});
  // A delta of 0.5 switches the chroma key on; a delta of 0 writes no ChromaEnable.
  EXPECT_EQ(Key(Block(root, "Vid"), u"ChromaEnable"), "1");
  EXPECT_EQ(Key(Block(root, "Vid2"), u"ChromaEnable"), "<none>");
  // Every section with a Root takes part.
  EXPECT_EQ(ChildNames(Block(Sec(c.doc(), u"effect_X"), "Container/V")), (std::vector<std::string>{"Content1", "Stencil1"}));
  // Step 31: images inside stencils restore their alpha, down to a viewport.
  EXPECT_EQ(Key(Block(root, "V/Stencil1/M"), u"RestoreAlpha"), "1");
  EXPECT_EQ(Key(Block(root, "V/Content1/P"), u"RestoreAlpha"), "<none>");
}

// The nearest stencil or viewport above an image decides: a stencil switches RestoreAlpha on, a
// viewport inside it switches it off, and S2 switches it on again for I4. Generation 30 is past
// the viewport split, so V keeps its children directly and the path S/V/S2/I4 holds.
TEST(Conv1Structure, StencilImages) {
  Converted c = Convert("[main]\r\nMinorVersion=30\r\n[Slide1]\r\nobject Container:Root\r\n  object I0:Image\r\n  end\r\n"
                        "  object S:MaskStencil\r\n    object I1:Image\r\n    end\r\n    object G:Group\r\n"
                        "      object I2:Image\r\n      end\r\n    end\r\n    object V:ViewPort\r\n"
                        "      object I3:Image\r\n      end\r\n      object S2:MaskStencil\r\n        object I4:Image\r\n"
                        "        end\r\n      end\r\n    end\r\n  end\r\nend\r\n");
  TIniList* root = Block(Sec(c.doc(), u"Slide1"), "Container");
  struct Case {
    const char* path;
    const char* restore;
  } cases[] = {{"I0", "<none>"}, {"S/I1", "1"}, {"S/G/I2", "1"}, {"S/V/I3", "<none>"}, {"S/V/S2/I4", "1"}};
  for (const Case& k : cases) EXPECT_EQ(Key(Block(root, k.path), u"RestoreAlpha"), k.restore) << k.path;
}

TEST(Conv1Structure, AnimationsAndTransparentBoxes) {
  Converted c = Convert("[main]\r\nMinorVersion=26\r\n[Slide1]\r\nobject Container:Root\r\n"
                        "  object A:Image\r\n    AnimColumns=2\r\n  end\r\n  object B:Image\r\n    AnimRows=2\r\n  end\r\n"
                        "  object C:Image\r\n    AnimColumns=1\r\n    AnimRows=1\r\n  end\r\n"
                        "  object X:Box\r\n    object K:KeyPoint\r\n      Opacity=0\r\n    end\r\n  end\r\n"
                        "  object Y:Box\r\n    object K:KeyPoint\r\n      Opacity=0\r\n    end\r\n"
                        "    object L:KeyPoint\r\n    end\r\n  end\r\n"
                        "  object Z:Box\r\n  end\r\n  object T:Text\r\n  end\r\nend\r\n");
  TIniList* root = Block(Sec(c.doc(), u"Slide1"), "Container");
  EXPECT_EQ(Key(Block(root, "A"), u"AnimEnable"), "1");
  EXPECT_EQ(Key(Block(root, "B"), u"AnimEnable"), "1");
  // One column by one row is no animation; a count above 1 in either direction is what sets the
  // key.
  EXPECT_EQ(Key(Block(root, "C"), u"AnimEnable"), "<none>");
  TIniObject* x = Block(root, "X");
  // The only key point of X has opacity 0, so the box is invisible throughout. That is moved into
  // the fill, solid with both colours and alphas at 0, and the key point goes up to 100.
  EXPECT_EQ(Key(x, u"FillMode"), "Solid");
  EXPECT_EQ(Key(x, u"Color1"), "0,0,0,0");
  EXPECT_EQ(Key(x, u"Color2"), "0,0,0,0");
  EXPECT_EQ(Key(x, u"Alpha1"), "0");
  EXPECT_EQ(Key(x, u"Alpha2"), "0");
  EXPECT_EQ(Key(Block(x, "K"), u"Opacity"), "100");
  EXPECT_EQ(Key(Block(root, "Y"), u"FillMode"), "<none>");  // a visible key point
  // L has no Opacity key and counts as visible, so Y stays as it was, its first key point still at
  // 0.
  EXPECT_EQ(Key(Block(root, "Y/K"), u"Opacity"), "0");
  EXPECT_EQ(Key(Block(root, "Z"), u"FillMode"), "Solid");  // no key points at all
  EXPECT_EQ(Key(Block(root, "T"), u"Rasterize"), "0");
}

// A real GIF is written because the converter opens the file behind ImageName to count its frames.
// The loaders have to be registered before Convert runs.
TEST(Conv1Structure, GifAnimationKeys) {
  const std::string dir = testsupport::MakeTempDir("gif");
  const std::string gif = dir + "/anim.GIF";
  RegisterGifLoaders();
  giftest::TGifBuilder builder;
  builder.Header(2, 2, {0xFF0000, 0x00FF00}).Loop(3);
  builder.Control(1, 10).Image(0, 0, 2, 2, {0, 0, 0, 0});
  builder.Control(1, 25).Image(0, 0, 2, 2, {1, 1, 1, 1}).Trailer();
  testsupport::WriteFile(gif, builder.Bytes);
  Converted c = Convert("[main]\r\nMinorVersion=15\r\n[Slide1]\r\nobject A:MainImage\r\n  ImageName=" + gif +
                        "\r\nend\r\nobject B:Image\r\n  ImageName=/nowhere/x.gif\r\nend\r\n");
  TIniList* s = Sec(c.doc(), u"Slide1");
  // The two Image calls on the builder make two frames. The extension in capitals is accepted as
  // well.
  EXPECT_EQ(Key(Block(s, "Container/A"), u"AnimCount"), "2");
  EXPECT_EQ(Key(Block(s, "Container/A"), u"AnimEnable"), "1");  // two columns, at 27
  EXPECT_EQ(Key(Block(s, "Container/A"), u"ImageName"), gif);
  // A file that can't be found leaves the count out, and the conversion as a whole still succeeds.
  EXPECT_EQ(Key(Block(s, "Container/B"), u"AnimCount"), "<none>");
}
