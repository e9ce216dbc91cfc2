// The encoder role reads the machine's fontconfig files once per process
// (fontconfig 2.14 loses a few blocks doing so) and x264 keeps a few strings
// of its own: neither is ours to free, so the leak checker of the sanitized
// build passes over those two libraries only.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libx264.so\n";
}
