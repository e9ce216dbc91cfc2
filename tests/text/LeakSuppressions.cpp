// Parsing the machine's own fontconfig files (the tests that use the system
// configuration rather than the pinned fonts) loses a few blocks inside
// fontconfig 2.14, once per process; the leak checker of the sanitized build
// is told about that library only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
