/*
 * Reshapes the block tree of slides and dialogs: loose objects move into a Root container, the
 * children of viewports are divided between a content and a stencil container, and blocks gain the
 * flags, indexes and GUIDs of the newer form. Each step edits the tree in place and keeps no
 * state, apart from the list of used image indexes that the caller passes along. Some steps rely
 * on the shape others leave behind: MarkStencilImages looks for the kind of stencil block that
 * ConvertViewports creates, and ConvertSlideStructure finds dialogs by the numbered names that
 * ConvertHelpDialogs gives out.
 */
#include "projects/converters/KivConvertStructure.h"

#include <algorithm>

#include "core/base/zqTypes.h"
#include "core/io/tqFileCopyUtils.h"
#include "core/io/tqStream.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "projects/converters/KivConvertGeometry.h"
#include "projects/converters/KivConvertText.h"
#include "projects/converters/KivConvertTools.h"
#include "projects/converters/KivProjectConverter1.h"
#include "effects/tqMD5.h"
#include "slides/project/tqKivUtils.h"

using namespace kivconv;

// The help dialogs that older versions of the authoring program put into
// every new project, in the form ConvertHelpDialogs digests them: the
// section's items written as a settings text (byte-order mark, CR LF, no
// section header). Such a dialog was never edited and is dropped; any other
// help dialog is the user's and is kept. The two texts are this program's
// own stock dialogs (the short one of the first versions and the later one
// with a title); the digests are their MD5 values.
const char* const StockHelpDialogTexts[2] = {
    "\xEF\xBB\xBF"
    "DialogPause=1\r\n"
    "Opacity=90\r\n"
    "object HelpText:Text\r\n"
    "  Text=\"Space: pause^&Left, Right: previous, next slide^&Esc: end the show\"\r\n"
    "end\r\n",
    "\xEF\xBB\xBF"
    "DialogPause=1\r\n"
    "Opacity=90\r\n"
    "object HelpTitle:Text\r\n"
    "  Text=\"Keys of the show\"\r\n"
    "end\r\n"
    "object HelpText:Text\r\n"
    "  Text=\"Space: pause^&Left, Right: previous, next slide^&Home, End: first, last slide^&Esc: end the show\"\r\n"
    "end\r\n",
};
const char* const StockHelpDialogDigests[2] = {
    "8c8da9ff564decd3d80e95b4ff8e529d",
    "05002ec8aca31a7dba527bafe6bef36f",
};

namespace {

// A result equal to the document itself counts as not found; otherwise a caller could delete or
// rewrite the whole document in place of one section.
TIniList* Section(const TIniFile* document, const String& name) {
  TIniList* s = TIniFile::FindSection(document, name);
  return s == document ? nullptr : s;
}


void MarkStencil(TIniList* list, bool inside, int depth) {
  if (depth > 200) return;
  for (TIniObject* c : ChildObjects(list)) {
    if (IsKeyPoint(c)) continue;
    if (inside && IsClass(c, u"Image")) SetInt(c, u"RestoreAlpha", 1);
    // A stencil switches marking on for everything below it, and a nested viewport switches it off
    // again, so that the viewport's ordinary content stays unmarked until a stencil of its own is
    // reached.
    const bool childInside = IsClass(c, u"MaskStencil") || (inside && !IsClass(c, u"ViewPort"));
    MarkStencil(c, childInside, depth + 1);
  }
}

}  // namespace

void ReadSlideGifAnimations(TKivConverter1& cv, TIniList* slide) {
  // Only direct children are looked at, so this has to run before WrapObjectsInRoot moves the
  // objects below Root.
  for (TIniObject* o : ChildObjects(slide)) {
    if (!IsClass(o, u"image") && !IsClass(o, u"mainimage")) continue;
    String name = ReadStr(o, u"ImageName");
    if (name.empty()) continue;
    String file = RelocateFileName(name, cv.FileName, cv.OldProjectFolder);
    if (LowerCase(ExtractStoredFileExt(file)) != u".gif" || !ConverterFileExists(file)) continue;
    SetGifAnimationKeys(o, HostFileName(file));
  }
}

void NumberImageIndexes(TIniList* slide, std::vector<String>& used) {
  WalkBlocks(slide, false, [&](TIniObject* b) {
    const String index = ReadStr(b, u"ImageIndex");
    if (!index.empty()) used.push_back(index);
    if (!IsClass(b, u"mainimage") && !IsClass(b, u"mainvideo")) return;
    // Drops the first four letters and keeps the next five: "mainimage" becomes "image" and
    // "mainvideo" becomes "video".
    SetClass(b, b->IniClassName().substr(4, 5));
    if (!index.empty()) return;
    // Takes the lowest free number: with 1, 2 and 4 in use, the object gets 3.
    for (int32_t k = 1;; ++k) {
      String text = IntToStr(k);
      if (std::find(used.begin(), used.end(), text) != used.end()) continue;
      SetStr(b, u"ImageIndex", text);
      used.push_back(text);
      break;
    }
  });
}

void WrapObjectsInRoot(TIniList* section) {
  if (!section) return;
  // Listed before Root is added, so that the new container is not among the blocks to be moved
  // into it.
  std::vector<TIniObject*> blocks = ChildObjects(section);
  TIniObject* root = AddBlock(section, u"Container", u"Root");
  for (TIniObject* o : blocks) {
    if (IsClass(o, u"Root") || IsClass(o, u"AnEffect") || IsClass(o, u"Music")) continue;
    if (ReadStr(o, u"GUID").empty()) SetStr(o, u"GUID", NewGuidText());
    MoveToEnd(root, o);
  }
}

void ConvertSlideStructure(TIniFile* document) {
  for (TIniList* slide : Slides(document)) {
    WrapObjectsInRoot(slide);
    const String picture = ReadStr(slide, u"Picture");
    if (!picture.empty() && ReadStr(slide, u"SlideID").empty()) SetStr(slide, u"SlideID", ExtractStoredFileTitle(picture));
    DeleteKey(slide, u"Picture");
  }
  std::vector<TIniList*> dialogs;
  // Dialogs are numbered without gaps; the first missing number ends the search.
  for (int32_t n = 1;; ++n) {
    TIniList* d = Section(document, u"dialog_" + IntToStr(n) + u"_");
    if (!d) break;
    dialogs.push_back(d);
  }
  if (TIniList* help = Section(document, u"dialog_help")) dialogs.push_back(help);
  for (TIniList* d : dialogs) {
    DeleteItem(FirstChildOfClass(d, u"Music"));
    ConvertSixFieldCropRects(d);
    ConvertTextObjects(d);
    WrapObjectsInRoot(d);
  }
}

void EnableImageAnimations(TIniList* slide) {
  WalkBlocks(slide, false, [](TIniObject* o) {
    if (!IsClass(o, u"Image")) return;
    // A missing count reads as 1, so a plain picture is left alone, while one with 4 columns and 1
    // row is switched on.
    if (ReadInt(o, u"AnimColumns", 1) > 1 || ReadInt(o, u"AnimRows", 1) >= 2) SetInt(o, u"AnimEnable", 1);
  });
}

void ConvertViewports(TIniList* root) {
  WalkBlocks(root, false, [](TIniObject* v) {
    if (!IsClass(v, u"viewport")) return;
    // Taken before the two containers are added, so that neither is sorted into the other. Key
    // points stay directly in the viewport, masks go to the stencil and everything else to the
    // content.
    std::vector<TIniObject*> children = ChildObjects(v);
    TIniObject* content = AddBlock(v, u"Content1", u"MaskContent");
    SetStr(content, u"GUID", NewGuidText());
    TIniObject* stencil = AddBlock(v, u"Stencil1", u"MaskStencil");
    SetStr(stencil, u"GUID", NewGuidText());
    for (TIniObject* c : children) {
      if (IsKeyPoint(c) || IsClass(c, u"MaskStencil") || IsClass(c, u"MaskContent")) continue;
      if (IsClass(c, u"mask")) {
        SetClass(c, u"Image");
        MoveToEnd(stencil, c);
      } else if (IsClass(c, u"videomask")) {
        SetClass(c, u"Video");
        const bool invert = ReadBool(c, u"Invert", false);
        // Each block directly below the video mask gets the grey filter at full amount, with the
        // inversion added ahead of it when the mask was inverted.
        for (TIniObject* k : ChildObjects(c)) {
          if (invert) AddBlock(k, u"Invert", u"Filter");
          TIniObject* colour = AddBlock(k, u"Colorization", u"Filter");
          SetInt(colour, u"Amount", 100);
          SetStr(colour, u"Color", u"#808080");
          SetStr(colour, u"Preset", u"Custom");
        }
        MoveToEnd(stencil, c);
      } else {
        MoveToEnd(content, c);
      }
    }
  });
}

void EnableChromaKey(TIniList* root) {
  WalkBlocks(root, false, [](TIniObject* o) {
    if (IsClass(o, u"video") && ReadFloat(o, u"ChromaDelta", 0) > 0) SetInt(o, u"ChromaEnable", 1);
  });
}

void MarkStencilImages(TIniList* root) {
  if (!root) return;
  MarkStencil(root, IsClass(root, u"MaskStencil"), 0);
}

void ConvertHelpDialogs(TIniFile* document) {
  DeleteItem(Section(document, u"dialog_startup"));
  TIniList* help = Section(document, u"dialog_help");
  if (!help) return;
  // Cloning the items to the top level of an empty document keeps the section header out of the
  // digested text, and leaves the dialog itself unchanged in case it is kept.
  auto copy = MakeRef<TIniFile>();
  for (int32_t i = 0; i < help->Count(); ++i) {
    TIniItem* item = help->Item(i)->Clone();
    if (TIniList::Add(copy.get(), item) < 0) TRefObject::Release(item);
  }
  auto bytes = MakeRef<TStringStream>(std::string());
  TIniList::SaveToStream(copy.get(), bytes.get(), true);
  const std::string digest = MD5Hex(bytes->Text());
  for (const char* stock : StockHelpDialogDigests)
    if (digest == stock) {
      DeleteItem(help);
      return;
    }
  int32_t n = 1;
  while (Section(document, u"dialog_" + IntToStr(n) + u"_")) ++n;
  // With dialog_1_ and dialog_2_ present, the help dialog becomes dialog_3_. Taking the first free
  // number keeps the sequence without gaps, which the search in ConvertSlideStructure needs.
  TIniItem::SetName(help, u"dialog_" + IntToStr(n) + u"_");
  SetStr(help, u"SlideID", u"help");
  SetInt(help, u"help", 1);
}

void ConvertTransparentBoxes(TIniList* root) {
  WalkBlocks(root, false, [](TIniObject* o) {
    if (IsClass(o, u"Text")) {
      SetInt(o, u"Rasterize", 0);
      return;
    }
    if (!IsClass(o, u"Box")) return;
    std::vector<TIniObject*> keys;
    for (TIniObject* c : ChildObjects(o))
      if (IsKeyPoint(c)) {
        // A single key point that is not fully transparent, or has no Opacity and so reads as 100,
        // leaves the whole box as it was: nothing is written until all of them have been checked.
        if (ReadInt(c, u"Opacity", 100) != 0) return;
        keys.push_back(c);
      }
    // The transparency moves from the key points into the fill: the colours become fully
    // transparent, and the key points return to full opacity.
    SetStr(o, u"FillMode", u"Solid");
    SetStr(o, u"Color1", u"0,0,0,0");
    SetStr(o, u"Color2", u"0,0,0,0");
    SetInt(o, u"Alpha1", 0);
    SetInt(o, u"Alpha2", 0);
    for (TIniObject* k : keys) SetInt(k, u"Opacity", 100);
  });
}
