// The HEVC encoder behind libheif (x265, used only to make test pictures)
// keeps a few blocks of its own for the life of the process; they are not
// ours to free, so the leak checker is told to pass over them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
