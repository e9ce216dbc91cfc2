// The one-time import of an earlier version's settings on a first run: the
// sibling folders of the data folder that hold an "ozr.ini" are offered
// (those written by a newer version are not), the chosen one is copied into
// the new data folder without its caches and version-bound files, and the
// old separate style folders are merged into the new styles folder. The
// store's settings are loaded afterwards, with or without an import.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/base/SysObj.h"
#include "core/io/tqFileCopyUtils.h"

class TKivImportSettings : public TRefObject {
 public:
  String TargetFolder;  // the data folder, once the dialog is shown
  String SourceFolder;  // the folder being copied, once the copy starts
  // The running version and " Beta" in a beta build, else empty.
  String BetaMarker;
  // Called with this object when the import is over (the store loads its
  // settings then). The store clears it when it goes first.
  std::function<void(TKivImportSettings*)> OnDone;

  // Starts the import: OnDone at once when dataFolder already has its
  // "ozr.ini" or nothing is offered, else after the dialog closed.
  // versionTitle: "12.0", with a blank and the beta label in a beta build.
  void Run(const String& dataFolder, const String& versionTitle, const String& betaMarker);
  // The dialog's answer (empty: nothing chosen).
  void Finish(const String& source);
  void CopyFrom(const String& source, const String& target);
  // The copier's entry filter. folder: the source folder being walked, with
  // a trailing "/".
  bool AcceptEntry(TFileCopier* copier, const String& folder, TFileInfo* entry);
  // The candidates Run found, in the order offered.
  const std::vector<String>& Candidates() const { return Candidates_; }

 private:
  std::vector<String> Candidates_;
};

// Whether the "Version" file names a version above versionTitle's (both by
// their first two numbers). A missing or unreadable file, or one without a
// number, is not newer.
bool IsNewerVersion(const String& versionTitle, const String& versionFile);
// The bytes before the first line break of at most the first 1,024 bytes of
// a regular file; empty when it cannot be read.
std::string ReadFirstLine(const String& file);
// Developer folders first, then by version in natural order, every beta of
// a version before its release.
void SortByVersion(std::vector<String>& list);
// Merges the separate style and effect folders the source's "ozr.ini" names
// into the new styles folder of the user's documents, when that does not
// exist yet.
void MigrateStyleFolders(const String& source);
// "[" and "]" as "<" and ">", so that the text can name a settings section.
String ToSectionName(const String& text);

// Shows the import dialog over the candidates and calls back with the chosen
// folder (empty after Cancel) when it closes. The roles with windows install
// it; without one no window can offer the import, which then finishes with
// nothing copied.
using TImportSettingsDialog =
    std::function<void(const std::vector<String>& candidates, std::function<void(const String& chosen)> done)>;
TImportSettingsDialog& ImportSettingsDialogHook();
