/*
 * Builds the one-slide project in which an effect is edited, rescales the times inside its
 * content, and refreshes the links of track clips. CreateEffectProject scales a copy of the
 * content through ScaleKeyPoints, puts it into a new slide and then commits the first undo state.
 * RefreshTrackLinks runs UpdateClipMasters with a lookup through TCBWrapper, which answers slide
 * names from the project's slide list and other names from its document.
 */
#include "projects/KivObjectUtils.h"

#include <cmath>

#include "core/text/tqCaseFolding.h"
#include "core/text/tqStringUtils.h"
#include "projects/KivUndo.h"
#include "slides/project/tqKivUtils.h"

namespace {

int32_t RoundHalfEven(double value) {
  const double r = std::nearbyint(value);  // the default rounding: halves to even
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The negated test also catches
  // NaN, which fails every comparison, so the cast below only sees values that fit.
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(r);
}

}  // namespace

void ScaleKeyPoints(TIniList* list, double factor, int32_t offset) {
  for (TIniObject* o = TIniList::FirstObject(list); o; o = TIniList::NextObject(list, o)) {
    // Key points are not searched for children. One with another origin than the two below keeps
    // its time.
    if (IsObjectOfClass(o, u"KeyPoint")) {
      const String origin = TIniList::ReadString(o, u"Origin", u"");
      double time = 0;
      TryStrToFloat(TIniList::ReadString(o, u"Time", u"0"), time);
      if (SameTextIgnoreCase(origin, u"SlideBegin")) {
        TIniList::WriteString(o, u"Time", IntToStr(RoundHalfEven(time * factor)));
      } else if (SameTextIgnoreCase(origin, u"PrevEffectEnd")) {
        // With time 500, offset 1000 and factor 2 the point moves to 3000. The origin must change
        // along with it, because the new time counts from the slide's begin.
        TIniList::WriteString(o, u"Time", IntToStr(RoundHalfEven((time + offset) * factor)));
        TIniList::WriteString(o, u"Origin", u"SlideBegin");
      }
      continue;
    }
    if (IsObjectOfClass(o, u"Video") && factor != 0) {
      double speed = 1;
      TryStrToFloat(TIniList::ReadString(o, u"FPSMultiplier", u"1"), speed);
      // Factor 2 turns speed 1 into 0.5, so the video fills the doubled time. Objects inside the
      // video are still scaled by the call below.
      TIniItem::SetFloat(TIniList::GetOrAddValue(o, u"FPSMultiplier"), speed / factor);
    }
    ScaleKeyPoints(o, factor, offset);
  }
}

TKivProject* CreateEffectProject(TIniList* content, int32_t duration) {
  auto project = MakeRef<TKivProject>();
  project->NewProject(false);
  // The content is the caller's (a store's variant slide): it is scaled in
  // a copy, so that opening an effect twice does not scale it twice.
  TRefPtr<TIniList> copy;
  if (content) {
    copy = TRefPtr<TIniList>::Adopt(new TIniSection(false));
    copy->Assign(content);
    const int32_t made = TIniList::ReadString(copy.get(), u"CustomEffTime", u"0").empty()
                             ? 0
                             : StrToIntDefault(TIniList::ReadString(copy.get(), u"CustomEffTime", u"0"), 0);
    // Content made for 2000 ms and wanted at 3000 ms gets factor 1.5; the cast keeps the division
    // from being done in integers. A missing, empty or non-numeric "CustomEffTime" reads as 0 and
    // leaves the timing alone.
    if (made > 0) ScaleKeyPoints(copy.get(), static_cast<double>(duration) / made, 0);
  }
  TSlide* slide = project->Slides->AddNew();
  if (copy)
    slide->Section()->Assign(copy.get());
  else
    project->EffectManager->InitCustomEffectSection(slide->Section());
  // Written after the content is in place, so that the old "CustomEffTime" is replaced and a later
  // rescale starts from the duration the times now fit.
  slide->SetDuration(duration);
  TIniList::WriteString(slide->Section(), u"CustomEffTime", IntToStr(duration));
  auto undo = TRefPtr<TKivUndo>::Adopt(new TKivUndo(project.get()));
  project->SetUndo(undo.get());
  undo->MarkAllSlidesChanged();
  undo->MarkMainChanged();
  undo->Commit();
  return project.release();
}

TIniList* TCBWrapper::GetSection(const String& name) {
  TKivProject* project = Project_.get();
  if (!project) return nullptr;
  if (name.size() > 5 && SameTextIgnoreCase(name.substr(0, 5), u"Slide")) {
    bool digits = true;
    for (size_t i = 5; i < name.size(); ++i) digits = digits && name[i] >= u'0' && name[i] <= u'9';
    if (digits) {
      int32_t n = 0;
      // "Slide12" asks for index 11. At most nine digits are converted, which always fit an
      // int32_t. "Slide0" or a longer number gives nullptr and adds no section, while "Slide1a" is
      // treated as a document section.
      const bool parsed = name.size() - 5 <= 9 && TryStrToInt(name.substr(5), n);
      TSlide* slide = parsed && n >= 1 && project->Slides ? project->Slides->GetSlide(n - 1) : nullptr;
      return slide ? slide->Section() : nullptr;
    }
  }
  return TIniFile::GetOrAddSection(project->GetDocument(), name);
}

void TCBWrapper::Cleanup() {
  Project_.reset();
  TRefObject::Cleanup();
}

bool RefreshTrackLinks(TKivProject* project) {
  if (!project) return false;
  auto wrapper = MakeRef<TCBWrapper>(project);
  // The lambda refers to the local wrapper, so it must not be kept beyond this call. The result is
  // the same with or without an undo object.
  const bool changed = UpdateClipMasters([&](const String& name) { return wrapper->GetSection(name); });
  if (changed && project->GetUndo()) project->GetUndo()->MarkSectionChanged(u"Tracks");
  return changed;
}
