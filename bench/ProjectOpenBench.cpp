// Opening a generated 2,000-slide project (both effect stores present)
// through the project opener, interleaved with a plain settings-document
// load of the same file as the anchor. Prints min and median of each.
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
  // The generated file's slides hold bare references, so every open copies
  // the definitions into all 2,000 slides. A file the program saved after
  // one open already holds the copies: that is the common case.
  const String saved = Utf8ToUnicode(dir + "/saved.kiv");
  {
    bool newer = false, converted = false;
    TRefPtr<TIniFile> first = TRefPtr<TIniFile>::Adopt(
        OpenKivProjectFile(file, u"/b/", KivProgramVersionText(), false, newer, converted, true));
    if (!first || !first->SaveToFile(saved)) return 1;
  }
  auto open = [](const String& name, bool stores) {
    bool newer = false, converted = false;
    auto t0 = std::chrono::steady_clock::now();
    TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(
        OpenKivProjectFile(name, u"/b/", KivProgramVersionText(), false, newer, converted, stores));
    auto t1 = std::chrono::steady_clock::now();
    const double ms = doc ? Ms(t1 - t0) : -1.0;
    doc.reset();
    // The freed document's blocks are given back here, not inside the next
    // timed step, so that every step starts from the same heap.
    malloc_trim(0);
    return ms;
  };
  auto load = [](const String& name) {
    auto t0 = std::chrono::steady_clock::now();
    TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
    bool ok = doc->LoadFromFile(name);
    auto t1 = std::chrono::steady_clock::now();
    doc.reset();
    malloc_trim(0);
    return ok ? Ms(t1 - t0) : -1.0;
  };
  std::vector<double> ours, plain, oursSaved, plainSaved, noStores;  // the last: without the store files, for the split
  for (int round = 0; round < 9; ++round) {
    ours.push_back(open(file, true));
    plain.push_back(load(file));
    oursSaved.push_back(open(saved, true));
    plainSaved.push_back(load(saved));
    noStores.push_back(open(file, false));
  }
  for (auto* v : {&ours, &plain, &oursSaved, &plainSaved, &noStores}) {
    std::sort(v->begin(), v->end());
    if (v->front() < 0) return 1;
  }
  auto median = [](const std::vector<double>& v) { return v[v.size() / 2]; };
  struct stat st{};
  stat((dir + "/show.kiv").c_str(), &st);
  std::printf("file %.1f MB\n", st.st_size / 1e6);
  std::printf("saved file: OpenKivProjectFile min %.2f ms, median %.2f ms; plain load min %.2f ms, median %.2f ms; "
              "ratio of medians %.2f\n",
              oursSaved.front(), median(oursSaved), plainSaved.front(), median(plainSaved),
              median(oursSaved) / median(plainSaved));
  std::printf("bare references: OpenKivProjectFile min %.2f ms, median %.2f ms; plain load min %.2f ms, median %.2f "
              "ms; ratio of medians %.2f\n",
              ours.front(), median(ours), plain.front(), median(plain), median(ours) / median(plain));
  std::printf("bare references, opener without stores: min %.2f ms, median %.2f ms\n", noStores.front(),
              median(noStores));
  ClearVirtualFolders();
  // The generated files (about 7 MB) are not kept between runs.
  std::filesystem::remove_all(dir);
  return 0;
}
