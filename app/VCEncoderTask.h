// The encoder role without its window: one encoder parameter string (the
// "|"-separated line the options panel makes) converted to the end, with
// progress lines on a stream. Started by `reeltune -encoder "<line>"`.
#pragma once

#include <cstdio>

#include "core/base/SysObj.h"

// Exit codes of the headless encoder role.
constexpr int EncoderExitOk = 0;
constexpr int EncoderExitFailed = 1;      // a conversion failed or was stopped
constexpr int EncoderExitBadUsage = 2;    // no or an unusable parameter string
constexpr int EncoderExitNoFFmpeg = 3;    // the FFmpeg libraries cannot be loaded

// Converts every project of the line's "?" list into the output file of the
// same position (the role must have been started, InitEncoderRole). Writes
// "progress <n>%" lines (at most one per percent) and a last line per
// conversion to the progress stream when it is given. The exit code.
int RunEncoderTask(const String& paramString, std::FILE* progress);

// The program's entry for the role: "-encoder" followed by the parameter
// string; starts and ends the role around the conversion.
int EncoderRoleMain(int argc, const char* const* argv);
