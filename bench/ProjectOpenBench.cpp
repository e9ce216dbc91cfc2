// Opening a generated 2,000-slide project (both effect stores present)
// through the project opener, interleaved with a plain settings-document
// load of the same file as the anchor. Prints min and median of each.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/tqUnicode.h"
#include "documents/ini/tqIni.h"
#include "documents/stores/tqVirtFileResSys.h"
#include "projects/OpenKivProject.h"
#include "projects/converters/KivProjectConverter1.h"

namespace {

std::string Store(int effects) {
  std::string t = "[Main]\nobject TheEffect:AnEffect\n time=2000\n";
  for (int i = 0; i < effects; ++i)
    t += " object eff" + std::to_string(i) + ":custom\n  key=checked\n  checked=1\n  revision=1\n  slide_1=s" +
         std::to_string(i) + "\n end\n";
  return t + "end\n";
}

std::string Project(int slides) {
  std::string t = "[main]\nMinorVersion=34\nPathToButtons=/b/\n" + Store(20).substr(7) + "[Times]\nopt_slidescount=" +
                  std::to_string(slides) + "\n";
  for (int i = 1; i <= slides; ++i) t += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 3000) + "\n";
  std::string filler(1500, 'x');
  for (int i = 1; i <= slides; ++i)
    t += "[Slide" + std::to_string(i) + "]\nslideid=s" + std::to_string(i) +
         "\nnote=" + filler + "\nobject TheEffect:AnEffect\n ref=eff" + std::to_string(i % 20) +
         "\n time=1000\nend\nobject Container:Root\n object img:Image\n  FileName=/pics/" + std::to_string(i) +
         ".jpg\n end\nend\n";
  return t;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  DisableMemLeakReport = true;
  char tmpl[] = "/tmp/projopen-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  mkdir((dir + "/Transitions").c_str(), 0755);
  std::ofstream(dir + "/Transitions/effectstore.ini") << Store(200);
  std::ofstream(dir + "/Transitions/effectuser.ini") << Store(50);
  std::ofstream(dir + "/show.kiv") << Project(2000);
  SetVirtualFolders(Utf8ToUnicode(dir), 0);
  RegisterKivProjectConverters();
  const String file = Utf8ToUnicode(dir + "/show.kiv");
  std::vector<double> ours, plain, noStores;  // the last: without the store files, for the split
  for (int round = 0; round < 7; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    bool newer = false, converted = false;
    TRefPtr<TIniFile> a = TRefPtr<TIniFile>::Adopt(
        OpenKivProjectFile(file, u"/b/", KivProgramVersionText(), false, newer, converted, true));
    auto t1 = std::chrono::steady_clock::now();
    TRefPtr<TIniFile> b = MakeRef<TIniFile>();
    b->LoadFromFile(file);
    auto t2 = std::chrono::steady_clock::now();
    TRefPtr<TIniFile> c = TRefPtr<TIniFile>::Adopt(
        OpenKivProjectFile(file, u"/b/", KivProgramVersionText(), false, newer, converted, false));
    auto t3 = std::chrono::steady_clock::now();
    if (!a || !c) return 1;
    ours.push_back(Ms(t1 - t0));
    plain.push_back(Ms(t2 - t1));
    noStores.push_back(Ms(t3 - t2));
  }
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  struct stat st{};
  stat((dir + "/show.kiv").c_str(), &st);
  std::printf("file %.1f MB\nOpenKivProjectFile: min %.2f ms, median %.2f ms\nplain load: min %.2f ms, median %.2f ms\n",
              st.st_size / 1e6, ours.front(), ours[ours.size() / 2], plain.front(), plain[plain.size() / 2]);
  std::sort(noStores.begin(), noStores.end());
  std::printf("opener without stores: min %.2f ms, median %.2f ms\n", noStores.front(), noStores[noStores.size() / 2]);
  std::printf("ratio of medians %.2f\n", ours[ours.size() / 2] / plain[plain.size() / 2]);
  ClearVirtualFolders();
  return 0;
}
