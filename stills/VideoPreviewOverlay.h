// The decoration of video previews: film-strip sprocket borders drawn on the
// left and right edges of a picture, from a 58 x 187 sprocket image stored in
// the program. Installed as the replaceable OverlayPreviewHook.
#pragma once

#include "imaging/SysBitmap.h"

// (Bitmap, OwnsBitmap) -> the decorated picture (a new TSysBitmap owned by
// the caller; an owned input is taken over or released).
using TOverlayPreviewFunc = TSysBitmap* (*)(TBitmap* Bitmap, bool OwnsBitmap);
// Nil until InstallPreviewOverlay runs.
extern TOverlayPreviewFunc OverlayPreviewHook;

TSysBitmap* DrawFilmStripBorders(TBitmap* Bitmap, bool OwnsBitmap);
// The sprocket image, read on first use (under a lock: previews are made on
// several threads) and kept for the process; nil when it cannot be read.
TSysBitmap* FilmStripImage();
// Sets OverlayPreviewHook to DrawFilmStripBorders.
void InstallPreviewOverlay();
