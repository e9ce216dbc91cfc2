// The encoder role without its window: one encoder parameter string (the
// "|"-separated line the options panel makes) converted to the end, with
// progress lines on a stream. Started by `reeltune -encoder "<line>"`.
#pragma once

#include <cstdio>

#include "core/base/SysObj.h"

class TKivEncoder;
struct TEncoderParams;

// Exit codes of the headless encoder role.
constexpr int EncoderExitOk = 0;
constexpr int EncoderExitFailed = 1;      // a conversion failed or was stopped
constexpr int EncoderExitBadUsage = 2;    // no or an unusable parameter string
constexpr int EncoderExitNoFFmpeg = 3;    // the FFmpeg libraries cannot be loaded
// Every output written, but files of a project could not be opened and a
// placeholder or silence stands in their place (each named on the stream).
constexpr int EncoderExitMissingFiles = 4;

// Why a parsed string cannot be run (no frame size or rate, sizes or rates
// out of bounds, an unusable sample rate, no colour correction); empty when
// it can.
String CheckEncoderRunParams(const TEncoderParams& params);
// Starts the encoder on one project and output with the string's settings;
// false when it could not start (the encoder's error text says why).
bool StartEncoderRun(TKivEncoder& encoder, const TEncoderParams& params, const String& project, const String& output);

// Converts every project of the line's "?" list into the output file of the
// same position (the role must have been started, InitEncoderRole). Writes
// "progress <n>%" lines (at most one per percent), a line per file of the
// project that could not be opened ("cannot open clip <file>: <reason>"), and
// a last line per conversion ("done <project>", "finished with missing files
// <project>", or "error: ...: <reason>") to the progress stream when it is
// given. The exit code.
int RunEncoderTask(const String& paramString, std::FILE* progress);

// The program's entry for the role: "-encoder" followed by the parameter
// string; starts and ends the role around the conversion. With a display
// (DISPLAY set, REELTUNE_DISPLAY not "headless") the conversion runs in the
// progress form's window and the role ends when it closes: 0 when the run
// finished, EncoderExitFailed when it failed or the window was closed in the
// middle (the encode is stopped; nothing stays under the output's name). The environment
// variable REELTUNE_LOG names a file that receives the whole debug log;
// REELTUNE_LEAK_REPORT one for the report of objects alive at exit (the
// report is off otherwise).
int EncoderRoleMain(int argc, const char* const* argv);
