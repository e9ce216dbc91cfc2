// Clip properties and the frame-source factory. A video clip of a project is
// a settings-document object whose values say which file to play and how
// (where to load it from, which part, at which speed, backwards or not,
// stabilised and denoised or not). These routines copy values between clip
// objects, resolve a clip that stands for another, name clips, make or
// refresh a clip's frame source and translate its times through its speed
// ramp.
//
// The project's object list and the show's file accessor belong to higher
// subsystems (the slideshow object model and the show engine); they reach
// this unit through the two small interfaces below, which those subsystems
// implement.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "media/tqSpeedVideoSource.h"
#include "media/tqVideoSource.h"

// The project's objects, as the slideshow object model offers them.
class IClipObjectList : public TRefObject {
 public:
  // The first "VideoClip" object whose "ClipGUID" raw value equals the
  // text; nil when there is none.
  virtual TIniList* FindVideoClip(const String& GUIDText) = 0;
  // The first "VideoClip" object whose "ClipCaption" raw value equals the
  // text; nil when there is none.
  virtual TIniList* FindVideoClipByCaption(const String& Caption) = 0;
};

// The show's file accessor, as the show engine offers it.
class IClipFileAccessor : public TRefObject {
 public:
  // The file through the show's file source (or its fallback); nil when
  // neither gives one. The caller owns the stream.
  virtual TStream* OpenStream(const String& FileName) = 0;
  // Points the name at an existing file when it can (the name itself, its
  // path macros expanded, or the bare name in the show's folder).
  virtual bool LocateFile(String& FileName) = 0;
  // The file from disk for reading (others may read, write and delete it),
  // as LocateFile resolves it; nil when none is found. The caller owns it.
  virtual TStream* OpenFileFromDisk(const String& FileName) = 0;
};

// The seams, nil-safe: nil without a list.
TIniList* FindVideoClip(IClipObjectList* List, const String& GUIDText);
// The list must exist (callers check).
TIniList* FindVideoClipByCaption(IClipObjectList* List, const String& Caption);

// The 12 keys that SyncClipProperties keeps equal, in order.
const std::vector<String>& ClipPropertyNames();

// SyncClipProperty for each of the 12 names; true when any changed Dest.
bool SyncClipProperties(TIniList* Dest, TIniList* Source);
// Copies the source's raw value of the key (byte for byte); an absent or
// empty source value empties an existing destination value. True when Dest
// changed.
bool SyncClipProperty(TIniList* Dest, TIniList* Source, const String& Key);

// With a list and a "ClipGUID", the "VideoClip" object of that GUID when
// the list has one; else the clip itself.
TIniList* ResolveClip(TIniList* Clip, IClipObjectList* List);
// An empty name becomes the clip's "FileName"; a given name is kept.
void GetClipFileName(String& Name, TIniList* Clip);
// The resolved clip's file name with its characters in reverse order.
void GetReversedClipFileName(String& Name, TIniList* Clip, IClipObjectList* List);
// The resolved clip's file name, or (without KeepFullName) its bare name
// without extension, numbered " (2)", " (3)" ... when a "VideoClip" of the
// list already has it as its caption.
void GetUniqueClipName(String& Name, TIniList* Clip, IClipObjectList* List, bool KeepFullName);

// The clip's frame source (the clip as given): the file through the
// accessor (from disk with "LoadFromDisk"), wrapped in a speed ramp with
// "UseSpeeds", else played backwards over its used part with "Reverse".
// Nil when the file does not open.
TFrameSource* CreateClipFrameSource(IClipFileAccessor* Accessor, TIniList* Clip, const TVideoExtParams& Options);
// Remakes the source of the resolved clip when there is none or when
// "UseSpeeds" no longer matches it (true), or reloads the speed ramp (true
// when it changed). ForEncoder: the frames go to an encoder.
bool UpdateClipFrameSource(TRefPtr<TFrameSource>& Source, IClipFileAccessor* Accessor, TIniList* Clip,
                           IClipObjectList* List, bool UseHardware, bool MultiThreaded, bool ForEncoder = false);

// The clip's times through its speed ramp. The helper is made for the
// resolved clip when Helper is nil (the holder keeps it), else reloaded.
double GetClipOutputStart(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List);
double GetClipOutputDuration(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List);
double GetClipRate(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List);
double GetClipKivStart(TRefPtr<TSpeedHelper>& Helper, TIniList* Clip, IClipObjectList* List);
