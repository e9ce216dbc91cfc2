#include "projects/converters/KivConverterLateSteps.h"

#include "projects/converters/KivConvertGeometry.h"
#include "projects/converters/KivConvertSpeeds.h"
#include "projects/converters/KivConvertStructure.h"
#include "projects/converters/KivConvertText.h"
#include "projects/converters/KivConvertTransitions.h"
#include "projects/converters/KivProjectConverter1.h"
#include "projects/converters/Kiv_448To500Parcer2.h"

// The rows of the step table whose work lives in the transition, speed and
// 4.48 units; the table calls them in its order.

void ConvertStep448(TKivConverter1&, TIniFile* document, const String& projectFileName, int32_t frameWidth,
                    int32_t frameHeight) {
  Convert448To500(document, projectFileName, frameWidth, frameHeight);
}

void ConvertTransitionsStep22Slide(TKivConverter1&, TIniFile*, TIniList* slide, TIniList* main) {
  ConvertSlideTransition(slide, main);
  ConvertSlideBackground(slide);
}

void ConvertTransitionsStep22Main(TKivConverter1&, TIniFile*, TIniList* main) {
  ConvertGlobalTransitions(main);
  ConvertMainBackground(main);
}

void ConvertTransitionsStep24(TKivConverter1& converter, TIniFile* document) {
  TCustomEffectImport how;
  how.ProjectFileName = converter.FileName;
  // An imported effect is an older slide: it gets the object changes of
  // generations 22 and 23 that the project's own slides got.
  how.ConvertSection = [](TIniList* section) {
    ConvertSixFieldCropRects(section);
    ConvertTextObjects(section);
    WrapObjectsInRoot(section);
  };
  ConvertCustomTransitions(document, converter.EffectSource, how);
}

void ConvertTransitionsStep25(TKivConverter1&, TIniFile* document) { ConvertTransitionBlocks(document); }

void ConvertSpeedsStep28(TKivConverter1& converter, TIniFile* document) { ConvertSpeedsStep(converter, document); }
