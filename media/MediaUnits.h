// Start-up of the media units: the frame-source chain and the audio openers
// are filled here, in one place and one order, because registration inside
// static libraries cannot rely on unit initialisation.
#pragma once

// Registers the FFmpeg video source, then the GIF source in front of it (so
// ".gif" files are asked there first), then the audio openers (".mp3" first,
// then FFmpeg, then the built-in WAV reader). Safe to call more than once.
void InitMediaUnits();

// The audio part of InitMediaUnits: installs the FFmpeg opener and converter,
// then the MP3 opener in front of it, once per process. Tests call it before
// they use the audio hooks.
void InitAudioSourceUnits();
