// The child of the process tests: "ProcessProbe OUT [-sleep MS] [-exit CODE]
// ARGS...". After the sleep it writes to OUT the descriptors it holds (one
// line, "fds: 0 1 2") and then every argument of ARGS, each ended by a zero
// byte, and exits with CODE (0 by default). OUT "-" writes nothing.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  int i = 2;
  int code = 0;
  long sleepMs = 0;
  while (i + 1 < argc) {
    if (std::strcmp(argv[i], "-sleep") == 0) {
      sleepMs = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "-exit") == 0) {
      code = std::atoi(argv[i + 1]);
    } else {
      break;
    }
    i += 2;
  }
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) fds.insert(std::atoi(e->d_name));
    closedir(d);
  }
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  if (std::strcmp(argv[1], "-") != 0) {
    // Written whole under another name first, so that a reader never sees
    // half of it.
    const std::string tmp = std::string(argv[1]) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 101;
    std::fputs("fds:", f);
    for (int fd : fds) std::fprintf(f, " %d", fd);
    std::fputc('\n', f);
    for (; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
    std::fclose(f);
    std::rename(tmp.c_str(), argv[1]);
  }
  return code;
}
