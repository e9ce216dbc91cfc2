// Texts, shadows and smoothing of older project generations: shadow sizes
// relative to the object, smoothing flags as a level-of-detail bias, text
// comments as Text objects with one escaped multi-line value, and the
// default comment text of a project.
#pragma once

#include "core/base/SysObj.h"

class TIniList;
class TKivConverter1;

// Generation 12, one slide (key points included): text and button shadow
// sizes relative to the object. A size that cannot be worked out (no line
// height, no button height) keeps its value.
void ConvertShadowSizes(TKivConverter1& converter, TIniList* list);
// Generation 17, [main]: comment_blur as Comment_LodBias.
void ConvertCommentBlur(TIniList* main);
// Generation 17, one slide: ZSort deleted; MipLevels and SimpleBlure as
// MipLodBias.
void ConvertMipLevels(TIniList* slide);
// Generation 22 (slides, dialogs, imported effect sections): TextComment
// objects become Text objects with IsComment; every Text value is stored as
// its lines joined with CR LF, escaped.
void ConvertTextObjects(TIniList* section);
// Generation 22, [main]: the numbered default comment lines as
// Comment_DefText.
void ConvertDefaultComment(TIniList* main);
