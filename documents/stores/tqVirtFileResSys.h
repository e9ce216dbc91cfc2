// Virtual folders: a store made of several real folders searched in order,
// one of them writable, whose files are addressed by names relative to the
// store ("%store%", "%styles%" and "%effects%" name the store, its "Slide
// Styles" and its "Transitions" folder). Within a real folder a file may
// exist under several names without copies: one name holds the real file
// (the target), the others (its links) only small ".kivlnk" link files.
// TFileLinker maintains such link groups; TVirtualStream reads and writes a
// store file and takes it out of its group before the first change.
//
// Link files hold settings-document keys "item1", "item2", …: a target's
// link file lists the group's link names, a link name's file names its
// target, all relative to the folder. Names read from link files or given by
// callers are used only when they stay inside the folder: rooted names and
// ".." steps are refused, so link maintenance never acts outside the store.
// Chains of link files are followed at most MaxLinkChain steps and stop on a
// cycle; such a link counts as broken (not found).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/SysObj.h"
#include "core/text/tqByteString.h"
#include "core/io/tqStream.h"
#include "core/io/zqFileStream.h"

inline constexpr int32_t MaxLinkChain = 32;

// The design's separator conversion: stored names may use "\", which
// becomes the path separator "/" here.
String ConvertForwardSlashes(const String& Path);
// The last part of a path after its last "/" or "\", a trailing separator
// ignored; empty when there is none.
String ExtractLastName(const String& Path);
// "%store%\x" → "x", "%styles%\x" → "Slide Styles/x", "%effects%\x" →
// "Transitions/x" (folder names ignoring case); anything else unchanged.
String ExpandVirtualFolder(const String& Path);
// Whether a name relative to a folder stays inside it: not empty, not
// rooted, no ".." part.
bool IsInsideFolderName(const String& Name);

class TVirtualStream;

class TVirtFileSystem : public TRefObject {
 public:
  String Root;  // with a trailing "/"
  TVirtFileSystem* Next = nullptr;
  bool ReadOnly = false;

  // A relative path belongs to every folder, a rooted one to the folder
  // whose Root begins it.
  bool Contains(const String& Path) const;
  // Along the chain: the first folder that has the file; a new file is
  // created in the writable folder. Nil when nothing is found.
  TVirtualStream* FindStream(const String& Path);
  TVirtualStream* OpenStream(const String& Path, bool Create);
  TVirtualStream* NewStream(const String& RealPath, const String& LinkName);
  String ResolvePath(const String& Path);
  bool Exists(const String& Path, bool SearchOn);
  // Called before every change of a stream of this folder.
  void BeforeWrite(TVirtualStream* Stream);

 private:
  // The path relative to Root; false for a path outside Root or one that
  // leaves it.
  bool RelativeName(const String& Path, String& Name) const;
};

class TVirtualStream : public TStream {
 public:
  TFileStream* Stream = nullptr;  // owned
  String Path;                    // the real file
  String Root;
  String Name;  // the link name it was opened through; empty for the real name
  bool Writable = false;
  std::function<void(TVirtualStream*)> OnBeforeWrite;

  // Closes the open file; opens an existing file shared for reading, writing
  // and deleting (for writing only when asked), or creates a missing one.
  void Open(const String& ARoot, const String& APath, bool AWritable);
  // Goes on with another real file, opened for writing, at the same position.
  void Continue(const String& APath);

  int64_t GetPosition() override;
  void SetPosition(int64_t position) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  void LoadFromStream(TStream* source) override;
  void Clear() override;
  int32_t ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;
  int32_t WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) override;

 protected:
  void Cleanup() override;

 private:
  void PrepareChange();
};

class TFileLinker : public TRefObject {
 public:
  // Folder gets a trailing "/"; a relative Name is taken below it. A name
  // outside the folder leaves the linker empty: it loads nothing and changes
  // nothing.
  TFileLinker(const String& AFolder, const String& AName, bool AReadOnly);

  String FileName;
  String Target;
  String Folder;
  std::vector<String> Items;  // the group's link names, relative to Folder
  TFileStream* LinkStream = nullptr;
  bool ReadOnly = false;
  bool Loaded = false;

  // Resolves the target and reads the group; false for a broken chain (a
  // cycle, too many steps, a name outside the folder).
  bool Load();
  void Save();
  int32_t GetCount();
  String GetItem(int32_t Index);
  String GetTarget() const { return Target.empty() ? FileName : Target; }
  void Remove(const String& Name);
  void RemoveItem(int32_t Index);
  // The target leaves its group: the group goes on under its first link
  // name. DeleteFile removes the old target file too; without it the file
  // stays on its own (a stream that writes it keeps its data).
  void RemoveTarget(bool DeleteFile = true);

 protected:
  void Cleanup() override;

 private:
  bool Valid_ = true;
  String RelativeToFolder(const String& Path) const;
  void RemoveEmptyFolders(const String& Path);
  void WriteLinkFile(const String& LinkFile, const std::vector<String>& Names, bool KeepOpen);
};

// The real name behind a chain of link files. Tried counts the names that
// did not exist as files; Broken is set for a cycle, a chain longer than
// MaxLinkChain or a link that leaves the folder.
String FollowLinks(const String& Folder, const String& Name, int32_t& Tried, bool& Broken);

// The process-wide chain (its head; nil when none is set).
TVirtFileSystem* VirtualFolders();
void SetVirtualFolders(const TCommaList& Folders, int32_t WritableIndex);
// Folders separated by "|".
void SetVirtualFolders(const String& Folders, int32_t WritableIndex);
void ClearVirtualFolders();
TVirtFileSystem* FindVirtualFolder(const String& Path);
String ResolveVirtualPath(const String& Path);
String ResolveVirtualPathIn(const String& Path, TVirtFileSystem* First);
// A new stream (caller frees) or nil.
TVirtualStream* OpenVirtualStream(const String& Path);
TVirtualStream* OpenVirtualStreamIn(const String& Path, TVirtFileSystem* First);
bool VirtualFileExists(const String& Path);
