// Key-point speeds and colourisation of older project generations. Before
// generation 28 an object kept the easing of its movement, rotation and zoom
// as speed lists (PanSpeed, RotateSpeed, ZoomSpeed: segments between two of
// its key points in time order, each with two ease parameters) and the
// colourisation as one packed key per key point. They become a "Speed"
// block (a cubic easing with two control values and, where one matches, a
// speed preset of "mods.ini") in the key point where the segment starts, and
// a "Colorization" filter block of the key point.
//
// The ease parameters pass through a built-in 101 x 101 speed-curve table:
// a 24-bit BMP ("RES:KivSpeedCurves", generated at build time by
// tools/gen_speedcurve.cpp). Row r (ease parameter a = r / 100) and column c
// (b = c / 100) hold red p = round(255 a) and green q = round(255 (1 - b)),
// so that the curve of (a, b) has the control points (a, 0) and (b, 1)
// rounded to 1/255: a = 0, b = 1 is the straight line.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "slides/props/CurveLinearInterpolation.h"

class TIniFile;
class TIniList;
class TKivConverter1;

enum class TSpeedKind : int32_t { Pan = 0, Rotate = 1, Zoom = 2 };

// Generation 28: for each slide (with its duration and the transitions
// around it) and then every section whose name does not begin with "slide"
// (duration CustomEffTime, no transitions), the speed lists and the
// colourisation under its Root. A section without a Root gets an empty
// "object Container:Root" - [main] and [Times] included. The presets come
// from "mods.ini" in converter.ModsFolder.
void ConvertSpeedsStep(TKivConverter1& converter, TIniFile* document);

// The time of a key point in ms: its Time plus the base its Origin names,
// from the converter's SlideDuration, InTransition and OutTransition.
int64_t KeyPointTime(const TKivConverter1& converter, const TIniList* keyPoint);
// converter.KeyPoints := the key points of the object, sorted by time
// (stable: equal times keep document order).
void SortKeyPoints(TKivConverter1& converter, TIniList* object);
// Every block under the object that is not a key point, depth first: its
// speed lists become speed blocks (segments from < to, not linear) and are
// deleted. presets may be nil.
void ConvertSpeeds(TKivConverter1& converter, TIniList* object, TIniList* presets);
// The easing curve of ease parameters a and b from (0, 0) to (1, 1).
TRefPtr<TCubicBezier> SpeedCurveFromTable(double a, double b);
// The speed block of one segment in key point from of converter.KeyPoints,
// and the kind's group bit cleared in the key points strictly between from
// and to. Indexes outside the key points create nothing and mark nothing
// past the end.
void AddSpeedObject(TKivConverter1& converter, TIniList* presets, int32_t from, int32_t to, TSpeedKind kind,
                    const TCubicBezier& curve);
// Every key point under the object with a four-field Colorisation r,g,b,amount
// gets a "Colorization" filter block; Colorisation is deleted in any form.
void ConvertColorisation(TIniList* object);

// The table entry (p, q) at row and column (each 0 to 100); false outside.
bool SpeedCurveEntry(int32_t row, int32_t column, uint8_t& p, uint8_t& q);
