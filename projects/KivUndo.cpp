/*
 * Carries the model's slides into the document, hands the changed sections to the snapshot engine
 * and rebuilds the model from a state the engine restores. Commit runs KeepDurations,
 * SlidesToDocument, the engine and then SlidesFromDocument; undo, redo and RestoreState go through
 * ReloadModel instead. Slides and document sections are matched by the undoid value, so a moved
 * slide keeps its section. The marks (Changed on slides, MainChanged, ChangedSections) gather
 * between commits and are cleared on both paths.
 */
#include "projects/KivUndo.h"

#include <algorithm>
#include <unordered_map>

#include "core/base/zqTypes.h"
#include "core/text/tqCaseFolding.h"
#include "core/text/tqUnicode.h"
#include "projects/KivObjectUtils.h"
#include "projects/tqKivProgram.h"
#include "projects/tqKivProjectFile.h"

namespace {

const String kUndoKey = u"undoid";

String SectionUndoId(const TIniList* section) { return TIniList::ReadString(section, kUndoKey, u""); }

int32_t SectionCount(const TIniFile* document) { return TObjectList::GetCount(document->Sections()); }

TIniSection* SectionAt(const TIniFile* document, int32_t index) {
  return TSectionList::GetSection(document->Sections(), index);
}

// A real section of the document by name (never the document itself).
TIniSection* FindNamedSection(TIniFile* document, const String& name) {
  TIniList* found = TIniFile::FindSection(document, name);
  return found && found != document ? static_cast<TIniSection*>(found) : nullptr;
}

// Index counts sections, while Insert wants a position among all items of the document, hence the
// conversion; an index at or past the section count appends.
void InsertSectionAt(TIniFile* document, int32_t index, TIniSection* section) {
  const int32_t count = SectionCount(document);
  const int32_t at = index < count ? SectionAt(document, index)->Index() : document->Count();
  TIniList::Insert(document, at, section);
}

TRefPtr<TIniSection> TakeOut(TIniFile* document, TIniSection* section) {
  return TRefPtr<TIniSection>::Adopt(static_cast<TIniSection*>(TIniList::Extract(document, section->Index())));
}

String Folded(const String& name) { return LowerCase(name); }

}  // namespace

void ReplaceNumberedSections(TIniFile* document, const String& prefix, int32_t first, int32_t oldLast,
                             const std::vector<TIniList*>& list) {
  if (!document) return;
  const int32_t count = static_cast<int32_t>(list.size());
  std::vector<TRefPtr<TIniSection>> aside;
  auto putAside = [&](TIniSection* section) {
    TRefPtr<TIniSection> held = TakeOut(document, section);
    TIniItem::SetRawName(held.get(), TByteString());
    aside.push_back(std::move(held));
  };
  // Surplus numbers go first: with first 1, oldLast 5 and three listed sections, 4 and 5 are put
  // aside, where a later step can still reuse them by id.
  for (int32_t n = first + count; n <= oldLast; ++n)
    if (TIniSection* section = FindNamedSection(document, prefix + IntToStr(n))) putAside(section);

  int32_t insertAt = SectionCount(document);
  bool mapped = false;
  std::unordered_map<String, TIniSection*> byId;
  for (int32_t k = 0; k < count; ++k) {
    const String name = prefix + IntToStr(first + k);
    TIniSection* present = FindNamedSection(document, name);
    const String id = SectionUndoId(list[static_cast<size_t>(k)]);
    if (present && !id.empty() && SectionUndoId(present) == id) {
      insertAt = present->ListIndex() + 1;
      continue;
    }
    // The map is built at the first mismatch, so an unchanged order needs none. Sections before k
    // are settled and stay out. emplace keeps the first of two equal ids, so one in the document
    // wins over one put aside.
    if (!mapped) {
      mapped = true;
      for (int32_t j = k; j < count; ++j)
        if (TIniSection* s = FindNamedSection(document, prefix + IntToStr(first + j)))
          byId.emplace(SectionUndoId(s), s);
      for (auto& s : aside) byId.emplace(SectionUndoId(s.get()), s.get());
      byId.erase(String());
    }
    // Frees the name for the section that belongs here. Its entry in byId stays valid, because
    // aside holds the section.
    if (present) {
      insertAt = present->ListIndex();
      putAside(present);
    }
    TIniSection* counterpart = nullptr;
    if (!id.empty())
      if (auto it = byId.find(id); it != byId.end()) {
        counterpart = it->second;
        byId.erase(it);
      }
    TRefPtr<TIniSection> made;
    if (!counterpart) {
      made = MakeRef<TIniSection>(false);
      if (!id.empty()) TIniList::WriteString(made.get(), kUndoKey, id);
      counterpart = made.get();
    } else if (counterpart->Parent() == document) {
      const int32_t at = counterpart->ListIndex();
      // Taken out for now; it goes back in at the insert position below.
      made = TakeOut(document, counterpart);
      // Taking out an earlier section shifts the rest down: from position 2 with insertAt 5, the
      // target becomes 4.
      if (at < insertAt) --insertAt;
    } else {
      // A second reference goes to the document, so clearing aside at the end does not end the
      // reused section.
      made = TRefPtr<TIniSection>::Share(counterpart);
    }
    TIniItem::SetRawName(counterpart, TByteString::FromStr(name));
    InsertSectionAt(document, insertAt, made.release());
    ++insertAt;
  }
  // Sections put aside and not used again go with the holder.
  aside.clear();
}

TKivUndo::TKivUndo(TKivProject* project, bool inMemory) : Project(project) {
  Engine = TRefPtr<TIniUndo>::Adopt(CreateIniUndo(inMemory));
  Engine->Document = project ? project->GetDocument() : nullptr;
}

void TKivUndo::Cleanup() {
  // The engine goes before the base class tells the listeners code 0, so GetStateCount already
  // answers 0 to them.
  Engine.reset();
  ChangedSections.clear();
  OnRestored = nullptr;
  TAbstractKivUndo::Cleanup();
}

void TKivUndo::MarkSectionChanged(const String& name) {
  const String folded = Folded(name);
  auto it = std::lower_bound(ChangedSections.begin(), ChangedSections.end(), folded);
  if (it == ChangedSections.end() || *it != folded) ChangedSections.insert(it, folded);
}

void TKivUndo::MarkSlideChanged(int32_t index) {
  if (TSlide* slide = Project && Project->Slides ? Project->Slides->GetSlide(index) : nullptr) slide->Changed = true;
}

void TKivUndo::MarkAllSlidesChanged() {
  if (!Project || !Project->Slides) return;
  for (auto& slide : Project->Slides->Items) slide->Changed = true;
}

void TKivUndo::ClearMarks() {
  if (Project && Project->Slides)
    for (auto& slide : Project->Slides->Items) slide->Changed = false;
  MainChanged = false;
  ChangedSections.clear();
}

// Holds slide duration plus following transition constant for slides that ask for it. With
// SavedFull 7000, made of 5000 and 2000, a transition grown to 3000 asks for 4000; the slide's own
// transition time is the lower bound.
std::vector<int32_t> TKivUndo::KeepDurations() {
  std::vector<int32_t> adjusted;
  if (!Project || !Project->Slides || GetKivProgram()->NoKeptDurations) return adjusted;
  TSlides* slides = Project->Slides.get();
  const bool follow = GetKivProgram()->FollowTransitions;
  for (int32_t i = 0; i < slides->GetCount(); ++i) {
    TSlide* slide = slides->GetSlide(i);
    const int32_t e = slides->GetTransitionTime(i + 1, true);
    if (slide->GetKeepDuration() && slide->Duration == slide->SavedDuration && slide->Duration + e != slide->SavedFull) {
      TSlide* next = slides->GetSlide(i + 1);
      // With FollowTransitions on, a changed transition of the next slide leaves this duration
      // alone, unless the next slide's SavedDuration is 0.
      const bool skip = follow && next && next->GetTransitionTime() != next->SavedTransition && next->SavedDuration != 0;
      if (!skip) {
        slide->SetDuration(std::max(slide->SavedFull - e, slide->GetTransitionTime()));
        adjusted.push_back(i);
      }
    }
  }
  // New reference values are taken only after the first loop, which still compares the saved
  // transition of a slide's successor.
  for (int32_t i = 0; i < slides->GetCount(); ++i) {
    TSlide* slide = slides->GetSlide(i);
    slide->SavedDuration = slide->Duration;
    slide->SavedFull = slide->Duration + slides->GetTransitionTime(i + 1, true);
    slide->SavedTransition = slide->GetTransitionTime();
  }
  return adjusted;
}

void TKivUndo::SlidesToDocument() {
  TIniFile* doc = Project->GetDocument();
  TSlides* slides = Project->Slides.get();
  if (SlidesBound) {
    std::vector<TIniList*> sections;
    for (auto& slide : slides->Items) {
      // A slide with its own section drops its undoid here, so ReplaceNumberedSections makes a
      // fresh section for it; the others get UndoId written back to be matched by it.
      if (slide->OwnsSection()) {
        if (TIniItem* key = TIniList::FindValue(slide->Section(), kUndoKey)) {
          TRefPtr<TIniItem> gone = TRefPtr<TIniItem>::Adopt(TIniList::Extract(slide->Section(), key->Index()));
        }
      } else {
        TIniList::WriteString(slide->Section(), kUndoKey, slide->UndoId);
      }
      sections.push_back(slide->Section());
    }
    ReplaceNumberedSections(doc, u"Slide", 1, TIniFile::ReadInteger(doc, u"Times", u"opt_slidescount", 0), sections);
  }
  for (int32_t i = 0; i < slides->GetCount(); ++i) {
    TSlide* slide = slides->GetSlide(i);
    if (!slide->OwnsSection()) continue;
    TIniList* target = TIniFile::GetOrAddSection(doc, SlideSectionName(i + 1));
    // Assign takes over the slide's values, so the target's own id is read before and put back
    // after.
    const String id = SectionUndoId(target);
    target->Assign(slide->Section());
    if (!id.empty()) TIniList::WriteString(target, kUndoKey, id);
  }
  const String timesId = TIniFile::ReadString(doc, u"Times", kUndoKey, u"");
  std::vector<int32_t> durations;
  for (auto& slide : slides->Items) durations.push_back(slide->Duration);
  WriteSlideDurations(doc, durations);
  if (!timesId.empty()) TIniFile::WriteString(doc, u"Times", kUndoKey, timesId);
}

void TKivUndo::SlidesFromDocument() {
  TIniFile* doc = Project->GetDocument();
  TSlides* slides = Project->Slides.get();
  const int32_t n = std::max(TIniFile::ReadInteger(doc, u"Times", u"opt_slidescount", 0), 0);
  // A document with fewer slides clears the list, and the objects are made anew; otherwise
  // existing slide objects are kept and bound to their sections again.
  if (n < slides->GetCount()) slides->Clear(true, false);
  for (int32_t i = 0; i < n; ++i) {
    TSlide* slide = slides->GetSlide(i);
    if (!slide) slide = slides->AddNew();
    TIniList* section = TIniFile::GetOrAddSection(doc, SlideSectionName(i + 1));
    slide->SetSection(section);
    slide->UndoId = SectionUndoId(section);
  }
  SlidesBound = true;
}

// The order matters: durations are adjusted before they are written, sections are looked up after
// SlidesToDocument has renumbered them, and the slides are bound last, so they take the ids as the
// engine leaves them.
void TKivUndo::Commit() {
  if (!Project || !Engine) return;
  RefreshTrackLinks(Project);
  for (int32_t i : KeepDurations()) MarkSlideChanged(i);
  SlidesToDocument();

  TIniFile* doc = Project->GetDocument();
  const bool mainChanged = MainChanged;
  std::vector<TIniList*> changed;
  for (auto& slide : Project->Slides->Items)
    if (slide->Changed)
      if (TIniList* s = FindNamedSection(doc, SlideSectionName(slide->Index + 1))) changed.push_back(s);
  if (mainChanged)
    if (TIniList* s = FindNamedSection(doc, u"Main")) changed.push_back(s);
  for (const String& name : ChangedSections)
    if (TIniList* s = FindNamedSection(doc, name)) changed.push_back(s);
  if (TIniList* s = FindNamedSection(doc, u"Times")) changed.push_back(s);
  ClearMarks();
  Engine->Commit(changed);

  SlidesFromDocument();
  DoChange(mainChanged);
}

// Restoring is set for the whole rebuild, callbacks included. Durations follow the binding, as
// GetSlide must find the slide objects, and leftover marks are cleared before OnChange and
// OnRestored run.
void TKivUndo::ReloadModel() {
  Project->Restoring = true;
  if (Project->EffectManager) Project->EffectManager->Reset();
  SlidesFromDocument();
  const std::vector<int32_t> durations = ReadSlideDurations(Project->GetDocument());
  for (size_t i = 0; i < durations.size(); ++i)
    if (TSlide* slide = Project->Slides->GetSlide(static_cast<int32_t>(i))) slide->SetDuration(durations[i]);
  ClearMarks();
  DoChange(true);
  if (OnRestored) OnRestored(this, Engine->StateIndex());
  Project->Restoring = false;
}

void TKivUndo::RestoreState(int32_t index) {
  if (!Project || !Engine || !Engine->IsValidState(index)) return;
  TIniFile* doc = Project->GetDocument();
  std::vector<TIniList*> rebuild;
  for (const String& name : ChangedSections)
    if (TIniList* s = FindNamedSection(doc, name)) rebuild.push_back(s);
  if (Engine->Restore(index, rebuild)) ReloadModel();
}

bool TKivUndo::Undo() {
  // The engine steps back with false and forward with true; if it answers false, the model stays
  // untouched.
  if (!Project || !Engine || !Engine->Step(false, {})) return false;
  ReloadModel();
  return true;
}

bool TKivUndo::Redo() {
  if (!Project || !Engine || !Engine->Step(true, {})) return false;
  ReloadModel();
  return true;
}
