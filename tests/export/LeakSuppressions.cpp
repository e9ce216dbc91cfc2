// Leaks inside the encoder libraries themselves (x265 keeps per-frame filter
// buffers of a closed encoder, x264 strings of a failed open): not ours to
// mend, so the leak checker of this test program passes over them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n"
         "leak:libx264.so\n";
}
