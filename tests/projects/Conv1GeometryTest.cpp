// Object geometry of older projects: pixel sizes, fit and position modes,
// button slides, crop rectangles and borders, six-field crops, aspect
// parameters.
#include <gtest/gtest.h>

#include <filesystem>

#include "projects/converters/KivConvertGeometry.h"
#include "tests/projects/Conv1Support.h"
#include "tests/support/TestSupport.h"

using namespace conv1;

namespace {

// The head of a PNG file of that size: all that is measured of it.
std::string PngHead(uint32_t w, uint32_t h) {
  // The length is passed because the literal contains NUL bytes, and a std::string built without
  // it would end at the first one. The 16 bytes are the 8-byte PNG signature, the 4-byte chunk
  // length and the name IHDR.
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG stores numbers with the highest byte first, so the shift runs from 24 down to 0. A width
  // of 400 is written as 00 00 01 90.
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
  s += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
  return s;
}

// The folder is made once, on the first call, and shared by the tests of this file. The size is
// part of the file name, so asking twice for one size rewrites the same file with the same bytes,
// and different sizes do not collide.
std::string Picture(uint32_t w, uint32_t h) {
  static const std::string dir = testsupport::MakeTempDir("geometry");
  std::string path = dir + "/p" + std::to_string(w) + "x" + std::to_string(h) + ".png";
  testsupport::WriteFile(path, PngHead(w, h));
  return path;
}

// Gives a plain document, so an object can be measured as written without a conversion step
// changing it first.
TRefPtr<TIniFile> Parse(const std::string& text) {
  auto doc = MakeRef<TIniFile>();
  auto in = MakeRef<TStringStream>(text);
  doc->LoadFromStream(in.get());
  return doc;
}

}  // namespace

// A size that cannot be found is reported as 0 x 0 and not as an error. This covers a Size with
// three fields, a missing file, a device, a folder and a button whose theme does not exist.
// Callers must therefore check for zero before dividing by a size.
TEST(Conv1Geometry, ObjectPixelSizes) {
  const std::string buttons = testsupport::MakeTempDir("buttons") + "/";
  std::filesystem::create_directories(buttons + "crystal");
  // The button cases without a Theme key are measured from this file, so "crystal" serves as the
  // default theme. The last case names a theme that has no folder here.
  testsupport::WriteFile(buttons + "crystal/btn.ini", "[NormalState]\r\nRightBottom=rb.png,0,0,10,40\r\n");
  auto source = MakeRef<TStringStream>(std::string());
  auto cv = MakeRef<TKivConverter1>(source.get(), u"/nowhere/p.kiv", 800);
  // Convert is not called in this test, so the folder that themes are looked up in has to be set
  // by hand.
  cv->ButtonsFolder = U(buttons);
  struct Case {
    const char* name;
    std::string block;
    int32_t w, h;
  } cases[] = {
      {"box", "object B:Box\r\n  Size=30,40\r\nend\r\n", 30, 40},
      {"frame", "object B:FRAME\r\n  Size=3,4,5\r\nend\r\n", 0, 0},  // not a pair
      {"text", "object T:TextComment\r\n  BitmapSize=300,60\r\nend\r\n", 300, 60},
      {"image", "object I:Image\r\n  ImageName=" + Picture(400, 200) + "\r\nend\r\n", 400, 200},
      {"missing image", "object I:MainImage\r\n  ImageName=/nowhere/x.png\r\nend\r\n", 0, 0},
      {"a device", "object I:Image\r\n  ImageName=/dev/zero\r\nend\r\n", 0, 0},  // never read
      {"a folder", "object I:Image\r\n  ImageName=/tmp\r\nend\r\n", 0, 0},
      {"button, minimum width", "object Btn:Button\r\n  BtnMinWidth=250\r\n  object T:Text\r\n    BitmapSize=0,0\r\n"
                                "  end\r\nend\r\n", 100, 40},
      {"button, text beside the offset", "object Btn:Button\r\n  object T:Text\r\n    BitmapSize=200,50\r\n"
                                         "  end\r\nend\r\n", 120, 40},
      {"button, its text scaled", "object Btn:Button\r\n  object T:Text\r\n    BitmapSize=200,50\r\n"
                                  "    object K:KeyPoint\r\n      ScaleX=75\r\n    end\r\n  end\r\nend\r\n", 160, 40},
      {"button without a theme", "object Btn:Button\r\n  Theme=none\r\nend\r\n", 0, 0},
  };
  for (const Case& k : cases) {
    TRefPtr<TIniFile> doc = Parse("[s]\r\n" + k.block);
    // Only the first object of the section is measured. A nested text counts through its button:
    // raising its ScaleX to 75 widens the button from 120 to 160 and leaves the height at 40.
    TIniObject* o = TIniList::FirstObject(Sec(doc.get(), u"s"));
    TPixelSize s = GetObjectPixelSize(*cv, o);
    EXPECT_EQ(s.Width, k.w) << k.name;
    EXPECT_EQ(s.Height, k.h) << k.name;
  }
}

// A natural-size picture becomes one fitted into the frame, and its scale is reduced so that it
// looks the same. The 200 x 100 picture fitted into 1000 x 1000 is 1000 wide, five times its own
// size, so a scale of 100 becomes 100 / 5 = 20. Absolute positions become percentages of half the
// parent's size.
TEST(Conv1Geometry, FitAndPositionModes) {
  // Generation 10 in a 1000 x 1000 frame.
  Converted c = Convert("[main]\r\nMinorVersion=10\r\nopt_scr_width=1000\r\nopt_scr_height=1000\r\n[Slide1]\r\n"
                        "object I:Image\r\n  ImageName=" + Picture(200, 100) + "\r\n  FitMode=None\r\n"
                        "  object K:KeyPoint\r\n    ScaleX=100\r\n  end\r\nend\r\n"
                        "object B:Box\r\n  Size=400,200\r\n  object Inner:Box\r\n    Size=10,10\r\n    PosMode=absolute\r\n"
                        "    object K:KeyPoint\r\n      Position=100,50\r\n    end\r\n    object L:KeyPoint\r\n"
                        "      Position=1\r\n    end\r\n  end\r\nend\r\n"
                        "[Slide2]\r\nobject I:Image\r\n  FitMode=Cover\r\n  object K:KeyPoint\r\n  end\r\nend\r\n");
  // The input slide has no Container. Conversion puts the objects of older slides into one, so the
  // paths below start with it.
  TIniList* s1 = Sec(c.doc(), u"Slide1");
  TIniObject* image = Block(s1, "Container/I");
  EXPECT_EQ(Key(image, u"FitMode"), "PlaceInto");
  EXPECT_EQ(Key(image, u"PosMode"), "Percent");
  EXPECT_EQ(Key(Block(image, "K"), u"ScaleX"), "20");  // fitted by width: 1 < 2
  // The key point had no ScaleY. It is treated as 100 and written out, because leaving it missing
  // would stretch the picture.
  EXPECT_EQ(Key(Block(image, "K"), u"ScaleY"), "20");
  TIniObject* inner = Block(s1, "Container/B/Inner");
  EXPECT_EQ(Key(inner, u"PosMode"), "Percent");
  // The parent box is 400 x 200, so 100 / 200 and 50 / 100 both give 50 percent. The mode was
  // spelled "absolute" in the input, so it is recognised without regard to case.
  EXPECT_EQ(Key(Block(inner, "K"), u"Position"), "50,50");
  EXPECT_EQ(Key(Block(inner, "L"), u"Position"), "0,0");  // not two fields: read as 0,0
  EXPECT_EQ(Key(Block(inner, "K"), u"ScaleX"), "<none>");  // not natural size
  // This box had no PosMode of its own. One object with None or Absolute is enough for the others
  // on the slide to be given the mode as well.
  EXPECT_EQ(Key(Block(s1, "Container/B"), u"PosMode"), "Percent");
  // A slide without None or Absolute is left as it is.
  TIniObject* cover = Block(Sec(c.doc(), u"Slide2"), "Container/I");
  EXPECT_EQ(Key(cover, u"FitMode"), "Cover");
  EXPECT_EQ(Key(cover, u"PosMode"), "<none>");
  // A frame of height 0 rescales nothing.
  Converted d = Convert("[main]\r\nMinorVersion=10\r\n[Slide1]\r\nobject I:Image\r\n  ImageName=" + Picture(200, 100) +
                        "\r\n  FitMode=None\r\n  object K:KeyPoint\r\n    ScaleX=100\r\n  end\r\nend\r\n");
  // No frame size is stored and the project is not full screen, so there is nothing to divide by.
  // The scale must stay at 100, and no NaN or infinity may reach the text.
  EXPECT_EQ(Key(Block(Sec(d.doc(), u"Slide1"), "Container/I/K"), u"ScaleX"), "100");
  EXPECT_FALSE(HasNanOrInf(d.text));
}

// On a slide with a button, picture scales are changed by the fitted height over the frame height.
// In the 1000 x 1000 frame the 400 x 100 picture is placed 1000 x 250, so 100 becomes 25. The 100
// x 400 picture with Cover is 1000 x 4000, so its scale becomes 400. Placed into the frame it is
// already 1000 high and needs no change.
TEST(Conv1Geometry, ButtonSlides) {
  const std::string wide = Picture(400, 100), tall = Picture(100, 400);
  // Both slides get the same pictures, so a difference between them can come only from the button.
  auto slide = [&](bool withButton) {
    return std::string("object W:Image\r\n  ImageName=") + wide + "\r\n  object K:KeyPoint\r\n    ScaleX=100\r\n"
           "  end\r\nend\r\nobject T:Image\r\n  ImageName=" + tall + "\r\n  FitMode=Cover\r\n  object K:KeyPoint\r\n"
           "  end\r\nend\r\nobject F:Image\r\n  ImageName=" + tall + "\r\n  object K:KeyPoint\r\n  end\r\nend\r\n" +
           (withButton ? "object Btn:Button\r\n  object K:KeyPoint\r\n  end\r\nend\r\n" : "");
  };
  Converted c = Convert("[main]\r\nMinorVersion=13\r\nopt_scr_width=1000\r\nopt_scr_height=1000\r\n[Slide1]\r\n" +
                        slide(true) + "[Slide2]\r\n" + slide(false));
  TIniList* s1 = Sec(c.doc(), u"Slide1");
  EXPECT_EQ(Key(Block(s1, "Container/W/K"), u"ScaleX"), "25");  // PlaceInto, 1 < 4
  EXPECT_EQ(Key(Block(s1, "Container/W/K"), u"ScaleY"), "25");
  EXPECT_EQ(Key(Block(s1, "Container/T/K"), u"ScaleX"), "400");  // Cover, 1 >= 0.25
  EXPECT_EQ(Key(Block(s1, "Container/F/K"), u"ScaleX"), "<none>");  // PlaceInto, 1 >= 0.25
  EXPECT_EQ(Key(Block(s1, "Container/Btn/K"), u"ScaleX"), "<none>");
  // Without a button on the slide, the same picture keeps its scale of 100.
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"Slide2"), "Container/W/K"), u"ScaleX"), "100");
}

// The old rectangle holds edge positions in pixels and the new one holds margins from the four
// sides, as percentages of the picture height. For 10,20,390,180 in 400 x 200 the margins are 10,
// 20, 400 - 390 = 10 and 200 - 180 = 20, which divided by 200 give 5,10,5,10. The border of 4
// becomes 2 in the same way.
TEST(Conv1Geometry, CropAndBorder) {
  Converted c = Convert("[main]\r\nMinorVersion=14\r\n[Slide1]\r\nobject A:Image\r\n  ImageName=" + Picture(400, 200) +
                        "\r\n  CropRect=10,20,390,180\r\n  BorderWidth=4\r\nend\r\nobject B:MainImage\r\n  ImageName=" +
                        Picture(400, 200) + "\r\n  CropRect=0,0,0,0\r\nend\r\nobject C:Image\r\n  ImageName=gone.png\r\n"
                        "  CropRect=1,2,3,4\r\nend\r\nobject D:Image\r\n  ImageName=" + Picture(400, 200) +
                        "\r\n  CropRect=1,2,3\r\nend\r\n");
  TIniList* s = Sec(c.doc(), u"Slide1");
  EXPECT_EQ(Key(Block(s, "Container/A"), u"CropRect"), "5,10,5,10");
  EXPECT_EQ(Key(Block(s, "Container/A"), u"BorderWidth"), "2");
  // An all-zero rectangle means no crop. Run through the edge arithmetic, its right margin would
  // become the full picture width.
  EXPECT_EQ(Key(Block(s, "Container/B"), u"CropRect"), "0,0,0,0");
  EXPECT_EQ(Key(Block(s, "Container/B"), u"BorderWidth"), "10");  // the default 20
  // The picture cannot be found, so there is no size to convert the edges with, and the crop is
  // cleared.
  EXPECT_EQ(Key(Block(s, "Container/C"), u"CropRect"), "0,0,0,0");
  EXPECT_EQ(Key(Block(s, "Container/C"), u"BorderWidth"), "3.4");
  EXPECT_EQ(Key(Block(s, "Container/D"), u"CropRect"), "1,2,3");  // not four fields: all 0, kept
}

// Of the six fields the fifth, second, sixth and fourth are kept, in that order. The letters in
// the first case show that fields are moved as text and need not be numbers. The nested image and
// the dialog section show that the walk goes into child objects and beyond the slides.
TEST(Conv1Geometry, SixFieldCropRects) {
  Converted c = Convert("[main]\r\nMinorVersion=21\r\n[Slide1]\r\nobject A:Image\r\n  CropRect=a,b,c,d,e,f\r\n"
                        "  object G:Image\r\n    CropRect=0,1,2,3,4,5\r\n  end\r\nend\r\nobject B:Image\r\n"
                        "  CropRect=1,2,3,4\r\nend\r\n[dialog_1_]\r\nobject D:Image\r\n  CropRect=0,1,2,3,4,5\r\nend\r\n");
  TIniList* s = Sec(c.doc(), u"Slide1");
  EXPECT_EQ(Key(Block(s, "Container/A"), u"CropRect"), "e,b,f,d");
  EXPECT_EQ(Key(Block(s, "Container/A/G"), u"CropRect"), "4,1,5,3");
  EXPECT_EQ(Key(Block(s, "Container/B"), u"CropRect"), "1,2,3,4");
  EXPECT_EQ(Key(Block(Sec(c.doc(), u"dialog_1_"), "Container/D"), u"CropRect"), "4,1,5,3");
}

// The four fields are aspect, zoom and the two offsets. The aspect moves to a key of its own,
// while zoom and offsets go to the key points and only when EnableAspect is set. The new zoom is
// the inverse percentage, so 50 becomes 100 * 100 / 50 = 200.
TEST(Conv1Geometry, AspectParameters) {
  Converted c = Convert("[main]\r\nMinorVersion=28\r\n[Slide1]\r\nobject Container:Root\r\n"
                        "  object A:Image\r\n    AspectParams=1.5,100,0,0\r\n    EnableAspect=1\r\n"
                        "    object K:KeyPoint\r\n    end\r\n  end\r\n"
                        "  object B:Video\r\n    AspectParams=1.5,50,10,0\r\n    EnableAspect=1\r\n"
                        "    object K:KeyPoint\r\n    end\r\n    object L:KeyPoint\r\n    end\r\n  end\r\n"
                        "  object C:Image\r\n    AspectParams=2,50,10,0\r\n    object K:KeyPoint\r\n    end\r\n  end\r\n"
                        "  object D:Image\r\n    AspectParams=1,0,10,0\r\n    EnableAspect=1\r\n"
                        "    object K:KeyPoint\r\n    end\r\n  end\r\nend\r\n");
  TIniList* root = Block(Sec(c.doc(), u"Slide1"), "Container");
  EXPECT_EQ(Key(Block(root, "A"), u"Aspect"), "1.5");
  EXPECT_EQ(Key(Block(root, "A"), u"AspectParams"), "<none>");
  // A zoom of 100 with no offsets changes nothing, so no keys are added to the key point.
  EXPECT_EQ(Key(Block(root, "A/K"), u"Zoom"), "<none>");
  // Each key point of the object must receive the values. With only the first one changed, the
  // zoom would drift during the animation.
  for (const char* kp : {"B/K", "B/L"}) {
    EXPECT_EQ(Key(Block(root, kp), u"Zoom"), "200") << kp;
    EXPECT_EQ(Key(Block(root, kp), u"OffsX"), "10") << kp;
    EXPECT_EQ(Key(Block(root, kp), u"OffsY"), "0") << kp;
  }
  EXPECT_EQ(Key(Block(root, "C"), u"Aspect"), "2");
  EXPECT_EQ(Key(Block(root, "C/K"), u"Zoom"), "<none>");  // aspect not enabled
  // The inverse of 0 does not exist, so the key points are left alone although the aspect is
  // enabled and an offset is given.
  EXPECT_EQ(Key(Block(root, "D/K"), u"Zoom"), "<none>");  // a zoom of 0
}
