// Another program that drags files onto a window the way a file manager
// does (XDND with "text/uri-list"): it waits for the first window that takes
// drops, drags the list read from a file to a root point, proposing the move
// action but allowing copy and move, drops it and prints what the target
// answered, one "key=value" a line. Exit code 0 when the drop finished.
//
//   xdnd_drop_source DISPLAY X Y URI-LIST-FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/XHelperClient.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DISPLAY X Y URI-LIST-FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[4], std::ios::binary);
  std::stringstream list;
  list << in.rdbuf();
  testsupport::XHelperClient helper;
  if (!helper.Open(argv[1])) {
    std::fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 2;
  }
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const std::string data = list.str();
  testsupport::XHelperClient* h = &helper;
  auto result = h->Run([h, x, y, data] {
    Window w = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(w = h->FindDropWindow()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!w) return testsupport::XHelperClient::DropResult{};
    return h->Drag(w, {{"text/uri-list", data}}, x, y, "XdndActionMove", true, {"XdndActionCopy", "XdndActionMove"});
  }).get();
  std::printf("status=%d\naccepted=%d\nstatus_action=%s\nfinished=%d\nsucceeded=%d\nfinished_action=%s\n",
              int(result.StatusSeen), int(result.Accepted), result.StatusAction.c_str(), int(result.FinishedSeen),
              int(result.Succeeded), result.FinishedAction.c_str());
  return result.FinishedSeen && result.Succeeded ? 0 : 1;
}
