// The snapshot undo engine: a commit after one slide section of a generated
// 2,000-slide document changed, interleaved with saving the whole document
// into memory as the anchor. Prints min and median of each and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/io/tqStream.h"
#include "documents/ini/tqIni.h"
#include "projects/tqIniUndo.h"

namespace {

// The slide number goes into the section name, SlideID and ImageName, so no two slide sections
// hold the same text, and main can look sections up by name from Slide1 on.
std::string Document(int slides) {
  std::string t = "[Main]\r\nDefDuration=5000\r\nopt_repeat=Close\r\n[Tracks]\r\n";
  for (int i = 1; i <= slides; ++i) {
    const std::string n = std::to_string(i);
    t += "[Slide" + n + "]\r\nSlideID=s" + n + "\r\nKFSD=0\r\nScaleMode=1\r\nbcolor1=16711680\r\nbsize=100\r\n" +
         "object Container:Root\r\n  object Image1:Image\r\n    ImageName=/pics/photo" + n +
         ".jpg\r\n    ImageIndex=1\r\n    FitMode=PlaceInto\r\n    object KeyPoint1:KeyPoint\r\n      Time=0\r\n" +
         "      Position=0,0\r\n    end\r\n    object KeyPoint2:KeyPoint\r\n      Origin=SlideEnd\r\n" +
         "      Position=0,200\r\n    end\r\n  end\r\nend\r\nobject TheEffect:AnEffect\r\n  ref=default\r\nend\r\n";
  }
  t += "[Times]\r\nopt_slidescount=" + std::to_string(slides) + "\r\n";
  return t;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value, so sorting leaves the caller's order alone. It needs at least one
// value. With an even count the median is the upper of the two middle values: of 12 runs, v[6],
// the seventh smallest.
void Report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-28s min %8.3f ms  median %8.3f ms  (%zu runs)\n", what, v.front(), v[v.size() / 2], v.size());
}

}  // namespace

int main(int argc, char** argv) {
  // A count below 5, or text that atoi reads as 0, becomes 5, so the vectors reported below are
  // never empty.
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 11;
  DisableMemLeakReport = true;
  auto doc = MakeRef<TIniFile>();
  auto text = MakeRef<TStringStream>(Document(2000));
  doc->LoadFromStream(text.get());
  TRefPtr<TIniUndo> undo = TRefPtr<TIniUndo>::Adopt(CreateIniUndo(true));
  undo->Document = doc.get();
  undo->Commit({});
  undo->Commit({});  // every section stored once

  std::vector<double> commits, saves;
  size_t saved = 0;
  for (int run = 0; run < runs; ++run) {
    // The digit goes round from 1 to 9: run 0 changes Slide1, run 8 Slide9, and run 9 comes back
    // to Slide1.
    TIniList* slide = TIniFile::FindSection(doc.get(), u"Slide" + std::u16string(1, u'1' + run % 9));
    // The last character moves on with the run, so a section met again still gets a new value:
    // Slide1 holds "changeda" after run 0 and gets "changedj" in run 9.
    TIniList::WriteString(slide, u"SlideID", u"changed" + std::u16string(1, u'a' + run));
    const int64_t before = undo->Store()->GetSize();
    auto t0 = std::chrono::steady_clock::now();
    undo->Commit({slide});
    auto t1 = std::chrono::steady_clock::now();
    commits.push_back(Ms(t1 - t0));
    // Printed between the two timed spans, so the output counts towards neither.
    if (run == 0) std::printf("store grew by %lld bytes on a commit\n", static_cast<long long>(undo->Store()->GetSize() - before));

    auto t2 = std::chrono::steady_clock::now();
    // The sink is created inside the timed span, so its allocation and growth count as part of the
    // save.
    auto sink = MakeRef<TStringStream>();
    TIniList::SaveToStream(doc.get(), sink.get(), true);
    auto t3 = std::chrono::steady_clock::now();
    saves.push_back(Ms(t3 - t2));
    saved = static_cast<size_t>(sink->GetSize());
  }
  std::printf("document: %zu bytes, %d sections\n", saved, TObjectList::GetCount(doc->Sections()));
  Report("commit after one change", commits);
  Report("save whole document", saves);
  // Report sorted only its own copies, so both vectors are sorted here before the ratio picks the
  // middle and first elements.
  std::sort(commits.begin(), commits.end());
  std::sort(saves.begin(), saves.end());
  // Below 1 the commit is the cheaper one: 0.5 ms against a save of 10 ms prints 0.050.
  std::printf("ratio of medians %.3f, of minima %.3f\n", commits[commits.size() / 2] / saves[saves.size() / 2],
              commits.front() / saves.front());
  return 0;
}
