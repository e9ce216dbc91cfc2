// Object geometry of older project generations brought to the current form:
// natural sizes and absolute positions become fitted sizes and percentages,
// crop rectangles and borders become percentages of the picture, the
// six-field crop rectangles and the packed aspect parameters are unpacked.
// Every step measures objects in pixels (GetObjectPixelSize).
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"

class TIniList;
class TKivConverter1;

struct TPixelSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// By class: a button as GetButtonPixelSize, a box or frame its Size, a text
// or text comment its BitmapSize, anything else the picture size of the
// (relocated) ImageName file; 0 x 0 when unknown.
TPixelSize GetObjectPixelSize(const TKivConverter1& converter, const TIniList* object);
// The button's height is its theme's ("btn.ini" below the buttons folder);
// its width the widest of the minimum width, the text beside the offset and
// the height. 0 x 0 without a theme file.
TPixelSize GetButtonPixelSize(const TKivConverter1& converter, const TIniList* button);

// Generation 11, one slide: FitMode None and PosMode Absolute become
// PlaceInto and Percent, key points rescaled so that nothing moves.
void ConvertFitModes(TKivConverter1& converter, TIniList* slide);
// Generation 14, one slide: when it holds a button, the key-point scales of
// the other objects follow the new fitting of buttons.
void ConvertButtonFitting(TKivConverter1& converter, TIniList* slide);
// Generation 15, one slide: crop rectangles and border widths of images in
// percent of the picture's height.
void ConvertCropAndBorder(TKivConverter1& converter, TIniList* slide);
// Generation 22 (slides, dialogs, imported effect sections): a six-field
// crop rectangle of an image keeps fields 4, 1, 5, 3.
void ConvertSixFieldCropRects(TIniList* section);
// Generation 29, under a section's Root: AspectParams into Aspect and the
// key points' Zoom and offsets.
void ConvertAspectParams(TIniList* root);
