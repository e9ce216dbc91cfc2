// Slide structure of older project generations: GIF animation keys, image
// indexes, the Root container of a slide, viewports as masks, stencil
// images, the start-up and help dialogs, transparent boxes.
#pragma once

#include <vector>

#include "core/base/SysObj.h"

class TIniFile;
class TIniList;
class TKivConverter1;

// Generation 16, one slide: the animation keys of its GIF images read from
// their (relocated) files.
void ReadSlideGifAnimations(TKivConverter1& converter, TIniList* slide);
// Generation 21, one slide: mainimage and mainvideo become image and video;
// the ones without an ImageIndex get the smallest free one. used holds the
// index texts seen so far.
void NumberImageIndexes(TIniList* slide, std::vector<String>& used);
// Generation 23 (also imported effect sections): every block other than
// Root, AnEffect and Music moves into a new "object Container:Root", each
// with a GUID.
void WrapObjectsInRoot(TIniList* section);
// Generation 23: every slide wrapped, SlideID from Picture; the numbered and
// help dialogs lose their music and get the crop, text and Root changes.
void ConvertSlideStructure(TIniFile* document);
// Generation 27, one slide: AnimEnable for images with animation frames.
void EnableImageAnimations(TIniList* slide);
// Generation 29, one Root: viewports hold their content and stencil blocks.
void ConvertViewports(TIniList* root);
// Generation 29, one Root: chroma key on for videos with a ChromaDelta.
void EnableChromaKey(TIniList* root);
// Generation 31, one Root: images inside mask stencils restore their alpha.
void MarkStencilImages(TIniList* root);
// Generation 32: the start-up dialog deleted; the stock help dialog deleted,
// an edited one kept as the next numbered dialog with SlideID help.
void ConvertHelpDialogs(TIniFile* document);
// Generation 33, one Root: fully transparent boxes as transparent solid
// fills; texts not rasterised.
void ConvertTransparentBoxes(TIniList* root);

// The MD5 digests of the two stock help dialogs (their items written as a
// settings text, see ConvertHelpDialogs), as 32 lower-case hex digits, and
// the texts they are taken of.
extern const char* const StockHelpDialogDigests[2];
extern const char* const StockHelpDialogTexts[2];
