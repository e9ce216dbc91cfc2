// What the benchmarks that run whole programs share: a child process waited
// for with its wall time, user + system processor time (its own waited
// children included) and peak resident set, and the median of a series.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace benchchild {

struct TRun {
  double WallS = 0;
  double CpuS = 0;  // user and system time of the child
  long PeakRssKb = 0;
  bool Ok = false;  // exit status 0
};

// Waits for the child started at t0 (nothing when pid < 0).
inline TRun Wait(pid_t pid, std::chrono::steady_clock::time_point t0) {
  TRun r;
  if (pid < 0) return r;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return r;
  r.WallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.PeakRssKb = usage.ru_maxrss;
  r.CpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// The middle value (the mean of the two middle ones for an even count).
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace benchchild
