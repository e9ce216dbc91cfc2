/*
 * Turns extension lists into the filter texts of file dialogs, in which titles and masks alternate
 * with "|" between them. MakeExtMask makes a mask from a list, GetFileTypeFilter puts a title
 * before it, and BuildFileTypeFilter chains several such pairs. The lists are function-local
 * statics, built on the first call and handed out by reference afterwards.
 */
#include "projects/tqFileTypeGroups.h"

#include "documents/locale/tqLocal.h"

const String& ImageFileExts() {
  static const String s = u"bmp png gif jpeg jpg jpe jfif tqgfx tif tiff webp avif heic heif psd";
  return s;
}
const String& AudioFileExts() {
  static const String s = u"mp3 wma ogg wav m4a flac";
  return s;
}
const String& VideoFileExts() {
  static const String s =
      u"avi mpg mpeg mpe mp2 mov mp4 m4v mkv divx xvid 3gp wmv flv rm ram rmvb mts m2ts m2v m2t f4v webm ts mxf";
  return s;
}
const String& EffectFileExts() {
  static const String s = u"kivf";
  return s;
}
const String& EffectPackageExts() {
  static const String s = u"kiveff";
  return s;
}
const String& ApplicationFileExts() {
  static const String s = u"exe";
  return s;
}
// Shares "exe" with the application list, so a file's extension alone does not settle its group.
const String& ShowFileExts() {
  static const String s = u"kivav kvshow exe";
  return s;
}
const String& ColorProfileExts() {
  static const String s = u"icc icm";
  return s;
}
const String& ProjectFileExts() {
  static const String s = u"kiv";
  return s;
}

// Each character below "!" separates, so blanks and control characters both do. "tif  tiff " gives
// "*.tif;*.tiff", and an empty list gives an empty mask.
String MakeExtMask(const String& list) {
  String mask;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] < u'!') ++i;
    const size_t start = i;
    while (i < list.size() && list[i] >= u'!') ++i;
    // Blanks at the end of the list leave start at its end with nothing after it; no bare "*." may
    // come of that.
    if (i > start) {
      if (!mask.empty()) mask += u';';
      mask += u"*." + list.substr(start, i - start);
    }
  }
  return mask;
}

namespace {

String Title(const char16_t* key, const char16_t* def) { return TranslateText(u"Messages", key, def); }

}  // namespace

String GetFileTypeFilter(int32_t group) {
  switch (group) {
    case 1: return Title(u"OpenDialogImages", u"Graphic Files") + u"|" + MakeExtMask(ImageFileExts());
    case 2: return Title(u"OpenDialogAudio", u"Audio Files") + u"|" + MakeExtMask(AudioFileExts());
    case 3: return Title(u"OpenDialogVideo", u"Video Files") + u"|" + MakeExtMask(VideoFileExts());
    // Images and videos together; audio is not part of this group in spite of its title.
    case 4:
      return Title(u"OpenDialogAllFormats", u"All Supported") + u"|" + MakeExtMask(ImageFileExts()) + u";" +
             MakeExtMask(VideoFileExts());
    case 5: return Title(u"OpenDialogEffects", u"Effect Files") + u"|" + MakeExtMask(EffectFileExts());
    case 6: return Title(u"SaveDialogZip", u"Zip archives") + u"|*.zip";
    // Has the same title key as group 5, so the two differ only in their masks.
    case 7: return Title(u"OpenDialogEffects", u"Effect Files") + u"|" + MakeExtMask(EffectPackageExts());
    case 8:
      return Title(u"OpenDialogAllFormats", u"All Supported") + u"|" + MakeExtMask(u"zip") + u";" +
             MakeExtMask(EffectFileExts()) + u";" + MakeExtMask(EffectPackageExts());
    case 9: return Title(u"OpenDialogApplicationFiles", u"Applications") + u"|" + MakeExtMask(ApplicationFileExts());
    case 10: return Title(u"SaveDialogKiv", u"Vistrelle Projects") + u"|*.kiv";
    case 11: return Title(u"SaveDialogScr", u"ScreenSavers") + u"|*.scr";
    case 12: return Title(u"OpenDialogColorProfiles", u"Color Profiles") + u"|" + MakeExtMask(ColorProfileExts());
    case 13: return Title(u"SaveDialogKvshow", u"KIV AV Show") + u"|" + MakeExtMask(ShowFileExts());
    default: return Title(u"OpenDialogAllFiles", u"All Files") + u"|*.*";
  }
}

// Keeps the order of the groups and repeats a group that is given twice. Groups 6 and 10 give,
// untranslated, "Zip archives|*.zip|Vistrelle Projects|*.kiv".
String BuildFileTypeFilter(const std::vector<int32_t>& groups) {
  String result;
  for (int32_t g : groups) {
    const String f = GetFileTypeFilter(g);
    if (f.empty()) continue;
    if (!result.empty()) result += u'|';
    result += f;
  }
  return result.empty() ? GetFileTypeFilter(0) : result;
}
