// The project layer's show source as the slide producer reads it, and its
// installation into the producer's adapter hook.
#pragma once

#include "projects/tqKivSource2.h"
#include "slides/show/tqKivSlideUtils3.h"

class TKivSlideSource : public TSlideShowSource {
 public:
  explicit TKivSlideSource(TKivSourceImpl* source) : Source(TRefPtr<TKivSourceImpl>::Share(source)) {}

  TRefPtr<TKivSourceImpl> Source;

  TIniFile* GetProject() override { return Source->Project(); }
  TFileAccessor* GetAccessor() override { return Source->Accessor(); }
  int32_t GetSlideCount() override { return Source->SlideCount(); }
  double GetShowLength() override { return Source->ShowLength(); }
  bool ShowEndsAfterLastSlide() override { return Source->ShowEnds() != 0; }
  TDoubleRect GetSlideRecord(int32_t index) override;
  TIniList* GetSlideSection(int32_t index) override;
  TRefPtr<TKivEffect> GetTransition(int32_t index, double& duration, float& smoothLine) override;
};

// Sets SlideSourceAdapter to wrap this layer's sources; answers the adapter
// installed before.
TSlideSourceAdapter InstallKivSlideSource();
