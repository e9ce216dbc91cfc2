// The reeltune program: the main program chooses the role by the first
// argument (app/VCMainProgram.h).
#include "app/VCMainProgram.h"

// In a sanitized build: reading the machine's fontconfig files loses a few
// blocks inside fontconfig, and x264 keeps a few strings; neither is ours to
// free, so the leak checker passes over those two libraries only. Unused in
// other builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libx264.so\n";
}

int main(int argc, char** argv) { return MainProgram(argc, argv); }
