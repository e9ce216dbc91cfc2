// Saves one top-level window of an X server as a PNG: the window is found
// by its title (waited for up to a time-out), then read back once it has
// been shown for a moment. scripts/screenshots.sh uses it for the pictures
// the README shows.
//
//   reeltune-grab <title> <out.png> [timeout seconds] [settle ms]
//   reeltune-grab -click <title> <x> <y> [timeout seconds]
//     clicks the window at a point of its own (real input through XTest),
//     for pictures of what a button opens
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Searches depth first and tests a window before its children, so the outermost match wins. The
// title must match in full and by case; 0 means that neither this window nor one below it has the
// name.
Window FindByName(Display* d, Window w, const std::string& name) {
  char* n = nullptr;
  if (XFetchName(d, w, &n) && n) {
    const bool match = name == n;
    XFree(n);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    // The loop condition, not a return, ends the search, so the child list below is freed on a hit
    // too.
    for (unsigned int i = 0; i < count && !found; ++i) found = FindByName(d, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

// Expects rgb to hold w * h * 3 bytes, top row first, with no padding between the rows.
bool WritePng(const char* path, int w, int h, const std::vector<unsigned char>& rgb) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero. This one
  // branch therefore cleans up after a failed creation and after an error in the png calls below.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what is still buffered, so a full disk may show only here.
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool click = argc > 1 && std::string(argv[1]) == "-click";
  if (argc < 3 || (click && argc < 5)) {
    std::fprintf(stderr, "usage: %s <title> <out.png> [timeout seconds] [settle ms]\n", argv[0]);
    std::fprintf(stderr, "       %s -click <title> <x> <y> [timeout seconds]\n", argv[0]);
    return 2;
  }
  const std::string title = argv[click ? 2 : 1];
  const int timeout = click ? (argc > 5 ? std::atoi(argv[5]) : 60) : (argc > 3 ? std::atoi(argv[3]) : 60);
  const int settle = click ? 0 : (argc > 4 ? std::atoi(argv[4]) : 1500);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "reeltune-grab: no X display\n");
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  Window w = 0;
  // Looks again every 50 ms. A window that has the title but is not yet viewable counts as not
  // found, because its contents cannot be read or clicked before it is mapped.
  while (!w && std::chrono::steady_clock::now() < end) {
    XSync(d, False);
    if (Window found = FindByName(d, DefaultRootWindow(d), title)) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, found, &a) && a.map_state == IsViewable) w = found;
    }
    if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!w) {
    std::fprintf(stderr, "reeltune-grab: no window \"%s\"\n", title.c_str());
    XCloseDisplay(d);
    return 1;
  }
  if (click) {
    int x = 0, y = 0;
    Window child = 0;
    // XTest takes root coordinates, the arguments are relative to the window: with its origin at
    // (100, 50) the point 20 30 becomes (120, 80).
    XTranslateCoordinates(d, w, DefaultRootWindow(d), std::atoi(argv[3]), std::atoi(argv[4]), &x, &y, &child);
    // The pointer has to move first, as a button event carries no position and goes to where the
    // pointer is. Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(d, -1, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    // Waits until the server has handled the fake events before the connection closes.
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(settle));
  // The size is read after the pause, since the window may have been resized while it settled.
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
  if (!image) {
    XCloseDisplay(d);
    return 1;
  }
  std::vector<unsigned char> rgb(static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 3);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      // The pixel is read as 0xRRGGBB: 0x336699 gives the bytes 51, 102 and 153.
      const unsigned long p = XGetPixel(image, x, y);
      unsigned char* o = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 3];
      o[0] = static_cast<unsigned char>(p >> 16);
      o[1] = static_cast<unsigned char>(p >> 8);
      o[2] = static_cast<unsigned char>(p);
    }
  // From here on rgb is an independent copy, so neither the image nor the display is needed to
  // write the file.
  XDestroyImage(image);
  XCloseDisplay(d);
  if (!WritePng(argv[2], a.width, a.height, rgb)) {
    std::fprintf(stderr, "reeltune-grab: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
