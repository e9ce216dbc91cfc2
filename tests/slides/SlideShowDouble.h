// A show source over a hand-written project document, for the producer,
// cache and root-item tests. Slides are the sections "Slide1", "Slide2", ...
// in playing order; a slide's "trans" key is the length (ms) of a dissolve
// into it. Start and End come from "Times" as the project layer reads them;
// TransOut is the next slide's TransIn (0 after the last).
#pragma once

#include <string>

#include "slides/show/tqKivSlideUtils3.h"

namespace showtest {

class TDocShow : public TSlideShowSource {
 public:
  explicit TDocShow(const std::string& project, TFileAccessor* accessor = nullptr);

  TRefPtr<TIniFile> Doc;
  TRefPtr<TFileAccessor> Accessor;

  TIniFile* GetProject() override { return Doc.get(); }
  TFileAccessor* GetAccessor() override { return Accessor.get(); }
  int32_t GetSlideCount() override;
  double GetShowLength() override;
  // As the project layer reads [Main] "opt_repeat": "close" and "stop" end.
  bool ShowEndsAfterLastSlide() override;
  TDoubleRect GetSlideRecord(int32_t index) override;
  TIniList* GetSlideSection(int32_t index) override;
  TRefPtr<TKivEffect> GetTransition(int32_t index, double& duration, float& smoothLine) override;

 private:
  double TransIn(int32_t index);
};

// "[Main]" with the project size, "[Times]" with count slides of length ms
// each, and one section per slide with a solid background colour
// (0x00BBGGRR) from colours (cycled) and the given transitions (by index).
std::string Project(int32_t count, double length, const std::vector<int32_t>& colours = {0x0000FF},
                    const std::vector<std::pair<int32_t, int32_t>>& transitions = {}, int32_t width = 1920,
                    int32_t height = 1080, const std::string& mainExtra = "");

}  // namespace showtest
