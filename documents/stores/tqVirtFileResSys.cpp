/*
 * Finds, opens and rewrites store files that are looked up in a chain of real folders and may
 * share one real file under several names. A requested path has its separators and placeholder
 * converted, then walks the chain until a folder holds the real file or a link file leading to
 * one. An existing file is opened for reading only; a change first passes
 * TVirtualStream::PrepareChange, which lets the folder's BeforeWrite split the file from its link
 * group through TFileLinker, and only then reopens it for writing. The chain's head is
 * process-wide state, replaced as a whole by SetVirtualFolders.
 */
#include "documents/stores/tqVirtFileResSys.h"

#include <set>

#include "core/text/tqUnicode.h"
#include "core/io/winFileAPI.h"
#include "core/io/zqFileUtils.h"
#include "documents/ini/tqIni.h"
#include "core/io/tqFileCopyUtils.h"

namespace {

// Appended to the whole name, extension included: the link file of "a.ini" is "a.ini.kivlnk".
const String kLinkExt = u".kivlnk";

// Returns a reference, so the functions that set and clear the chain assign the head through this
// call.
TVirtFileSystem*& Head() {
  static TVirtFileSystem* head = nullptr;
  return head;
}

bool IsRooted(const String& path) { return GetPathRootLength(path) > 0; }

bool StartsWithFolder(const String& path, const String& folder) {
  // The folder must end with a delimiter: "/s/" does not match "/s2/a", but "/s" would. A path
  // equal to the folder matches too and leaves an empty relative name.
  return path.size() >= folder.size() && SameFileName(path.substr(0, folder.size()), folder);
}

String WithTrailingDelimiter(const String& folder) { return IncludeTrailingPathDelimiter(ConvertForwardSlashes(folder)); }

// The stream stays open and with its owner, which lets TFileLinker::Load keep holding the link
// file after parsing it. The caller owns the document; nullptr means the content did not load.
TIniFile* ReadLinkDocument(TStream* stream) {
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  stream->SetPosition(0);
  if (!doc->LoadFromStream(stream)) return nullptr;
  return doc.release();
}

TIniFile* LoadLinkFile(const String& path) {
  TRefPtr<TFileStream> s = TRefPtr<TFileStream>::Adopt(OpenReadFileStream(path));
  if (!s) return nullptr;
  return ReadLinkDocument(s.get());
}

String ItemKey(size_t i) { return u"item" + TByteString::FromUtf8(std::to_string(i)).ToStr(); }

}  // namespace

// ---- names ----------------------------------------------------------------

String ConvertForwardSlashes(const String& Path) {
  String s = Path;
  for (char16_t& c : s)
    if (c == u'\\') c = PathDelim;
  return s;
}

String ExtractLastName(const String& Path) { return ExtractLastPathPart(Path); }

// Takes the text between the first two "%" as the placeholder and the text after it as the rest.
// For "%styles%\a.ini" the placeholder is "%styles%", the rest "\a.ini" loses its first character,
// and the result is "Slide Styles/a.ini".
String ExpandVirtualFolder(const String& Path) {
  const size_t first = Path.find(u'%');
  if (first == String::npos) return Path;
  const size_t second = Path.find(u'%', first + 1);
  if (second == String::npos) return Path;
  const String name = Path.substr(first, second - first + 1);
  String prefix;
  if (CompareUnicodeStrings(name, u"%store%", true) == 0) prefix = u"";
  else if (CompareUnicodeStrings(name, u"%styles%", true) == 0) prefix = String(u"Slide Styles") + PathDelim;
  else if (CompareUnicodeStrings(name, u"%effects%", true) == 0) prefix = String(u"Transitions") + PathDelim;
  else return Path;
  size_t next = Path.find(u'%', second + 1);
  String rest = Path.substr(second + 1, next == String::npos ? String::npos : next - second - 1);
  if (!rest.empty()) rest.erase(0, 1);
  return prefix + rest;
}

bool IsInsideFolderName(const String& Name) {
  if (Name.empty() || IsRooted(Name) || Name.find(u'\0') != String::npos) return false;
  const String s = ConvertForwardSlashes(Name);
  size_t start = 0;
  // Running while start equals the size also checks the part after the last delimiter, so "a/.."
  // is refused as well as "../a".
  while (start <= s.size()) {
    size_t end = s.find(PathDelim, start);
    if (end == String::npos) end = s.size();
    // Compares the whole part, so a name such as "a..b" passes.
    if (s.compare(start, end - start, u"..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// ---- links ----------------------------------------------------------------

String FollowLinks(const String& Folder, const String& Name, int32_t& Tried, bool& Broken) {
  // Each round tests one name: an existing file ends the walk, otherwise item1 of its link file
  // gives the next name. If a links to b and b to the real file c, the result is c with Tried at
  // 2; a direct link gives 1.
  Tried = 0;
  Broken = false;
  std::set<String> seen;
  String current = Name;
  for (int32_t step = 0;; ++step) {
    if (FileExists(current)) return current;
    ++Tried;
    // Names are folded to upper case so that a cycle is noticed even when its links differ in
    // case. The step limit ends a long chain without a repeat: the 33rd missing name counts as
    // broken.
    if (!seen.insert(UpperCase(current)).second || step >= MaxLinkChain) {
      Broken = true;
      return Name;
    }
    if (!FileExists(current + kLinkExt)) return current;
    TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(LoadLinkFile(current + kLinkExt));
    String next = doc ? ConvertForwardSlashes(TIniFile::ReadString(doc.get(), u"", u"item1", u"")) : String();
    // A missing or empty link target ends the walk without setting Broken, so the returned name
    // need not exist as a file. Callers that need a real file must test for it.
    if (next.empty()) return current;
    if (!IsInsideFolderName(next)) {
      Broken = true;
      return Name;
    }
    current = Folder + next;
  }
}

// A rooted name is valid only when it begins with Folder and its remainder stays inside it. Valid_
// is decided once here, and Load refuses to work when it is false.
TFileLinker::TFileLinker(const String& AFolder, const String& AName, bool AReadOnly) : ReadOnly(AReadOnly) {
  Folder = WithTrailingDelimiter(AFolder);
  String name = ConvertForwardSlashes(ExpandVirtualFolder(AName));
  if (IsRooted(name)) {
    Valid_ = StartsWithFolder(name, Folder) && IsInsideFolderName(name.substr(Folder.size()));
    FileName = name;
  } else {
    Valid_ = IsInsideFolderName(name);
    FileName = Folder + name;
  }
  // A name that is a real file is its own target, so Load then skips the link search. For a link
  // name Target stays empty until Load follows the chain.
  if (Valid_ && FileExists(FileName)) Target = FileName;
}

void TFileLinker::Cleanup() {
  // Load may have created an empty link file just to hold the group. If no link name was added it
  // must go again, or the target would look like the head of a group.
  const bool removeEmpty = Loaded && !ReadOnly && Items.empty();
  // The link file is opened without sharing, so it is closed before it is deleted.
  FreeAndNilObject(LinkStream);
  if (removeEmpty) {
    try {
      if (FileExists(Target + kLinkExt)) ForceDeleteFile(Target + kLinkExt);
    } catch (const std::exception&) {
    }
  }
  Items.clear();
  TRefObject::Cleanup();
}

String TFileLinker::RelativeToFolder(const String& Path) const {
  return StartsWithFolder(Path, Folder) ? Path.substr(Folder.size()) : String();
}

// Finds the target if it is not known yet, then collects the link names from the target's link
// file. Success does not mean the target exists, only that the chain is not broken. Items is not
// cleared here, so a second Load adds only names not yet listed.
bool TFileLinker::Load() {
  FreeAndNilObject(LinkStream);
  Loaded = false;
  if (!Valid_) return false;
  if (Target.empty()) {
    int32_t tried = 0;
    bool broken = false;
    String target = ConvertForwardSlashes(FollowLinks(Folder, FileName, tried, broken));
    if (broken) return false;
    Target = target;
    // A link that led to a further link is pointed straight at the end by
    // the next save.
    if (tried > 1) {
      // With a linked to b and b to c, c's link file may list only b. Adding a here makes Save
      // write a link file for a that names c directly.
      String own = RelativeToFolder(FileName);
      bool present = false;
      for (const auto& item : Items) present = present || SameFileName(item, own);
      if (!own.empty() && !present) Items.push_back(own);
    }
  }
  const String linkFile = Target + kLinkExt;
  const uint32_t access = ReadOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  if (FileExists(linkFile)) {
    LinkStream = new TFileStream(linkFile, access, 0, OPEN_EXISTING);
    TRefPtr<TIniFile> doc = TRefPtr<TIniFile>::Adopt(ReadLinkDocument(LinkStream));
    // Reading stops at the first missing key: with item1, item2 and item4 present, item4 is not
    // read.
    for (size_t i = 1; doc; ++i) {
      TIniItem* item = TIniList::FindValue(doc.get(), ItemKey(i));
      if (!item) break;
      String name = ConvertForwardSlashes(TIniItem::GetString(item));
      if (!IsInsideFolderName(name)) continue;  // never a name outside the folder
      bool present = false;
      for (const auto& existing : Items) present = present || SameFileName(existing, name);
      if (!present) Items.push_back(name);
    }
  } else if (!ReadOnly && FileExists(Target)) {
    // An empty link file holds the group while this linker lives.
    ForceDirectories(ExtractFilePath(Target));
    // Share mode 0 with CREATE_NEW claims the link file for this linker and fails if another one
    // created it since the check above.
    LinkStream = new TFileStream(linkFile, access, 0, CREATE_NEW);
  }
  Loaded = true;
  return true;
}

int32_t TFileLinker::GetCount() {
  if (!Loaded) Load();
  return static_cast<int32_t>(Items.size());
}

String TFileLinker::GetItem(int32_t Index) {
  if (!Loaded) Load();
  return (Index >= 0 && Index < static_cast<int32_t>(Items.size())) ? Items[size_t(Index)] : String();
}

// Replaces the whole link file. With KeepOpen the stream passes to LinkStream, which must be empty
// by then, because the old pointer is overwritten without being freed.
void TFileLinker::WriteLinkFile(const String& LinkFile, const std::vector<String>& Names, bool KeepOpen) {
  ForceDirectories(ExtractFilePath(LinkFile));
  TRefPtr<TIniFile> doc = MakeRef<TIniFile>();
  for (size_t i = 0; i < Names.size(); ++i) TIniFile::WriteString(doc.get(), u"", ItemKey(i + 1), Names[i]);
  TRefPtr<TFileStream> s = MakeRef<TFileStream>(LinkFile, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (!TIniList::SaveToStream(doc.get(), s.get(), true)) throw EStreamWriteError("cannot write " + UnicodeToUtf8(LinkFile));
  if (KeepOpen) LinkStream = s.release();
}

void TFileLinker::Save() {
  if (ReadOnly || !Loaded) return;
  // The held stream shares its file with nobody, so it has to close before the same file is
  // deleted or created anew.
  FreeAndNilObject(LinkStream);
  if (Items.empty()) {
    ForceDeleteFile(Target + kLinkExt);
    return;
  }
  WriteLinkFile(Target + kLinkExt, Items, true);
  const String targetName = RelativeToFolder(Target);
  // Both directions are rewritten: the target's file lists all link names, and each link name's
  // file names the target. This is how a changed target reaches the remaining links.
  for (const auto& item : Items)
    WriteLinkFile(Folder + item + kLinkExt, targetName.empty() ? std::vector<String>() : std::vector<String>{targetName},
                  false);
}

void TFileLinker::RemoveEmptyFolders(const String& Path) {
  // Up to, never including, the store folder itself.
  String folder = ExtractFilePath(Path, false);
  // For Folder "/s/" and the file "/s/a/b/f" this tries "/s/a/b", then "/s/a", and ends at "/s/",
  // whose length equals Folder's. A folder that cannot be removed ends the climb early.
  while (StartsWithFolder(IncludeTrailingPathDelimiter(folder), Folder) &&
         IncludeTrailingPathDelimiter(folder).size() > Folder.size()) {
    if (!RemoveFolder(folder)) break;
    folder = ExtractFilePath(folder, false);
  }
}

// Drops one link name from the group and deletes its link file, but not a real file of that name.
// BeforeWrite relies on this, as it has already created that file.
void TFileLinker::RemoveItem(int32_t Index) {
  if (!Loaded && !Load()) return;
  if (ReadOnly || Index < 0 || Index >= static_cast<int32_t>(Items.size())) return;
  const String linkFile = Folder + Items[size_t(Index)] + kLinkExt;
  if (FileExists(linkFile)) {
    ForceDeleteFile(linkFile);
    RemoveEmptyFolders(linkFile);
  }
  // The name must leave Items before Save, which would otherwise write its link file again.
  Items.erase(Items.begin() + Index);
  if (!Items.empty()) {
    Save();
    return;
  }
  FreeAndNilObject(LinkStream);
  ForceDeleteFile(Target + kLinkExt);
  const String rel = RelativeToFolder(Target);
  const size_t sep = rel.find(PathDelim);
  // The last link is gone. A target below the top folder "Mirror" is deleted with it, since
  // RemoveTarget finds Items empty; a target elsewhere stays as an ordinary file.
  if (sep != String::npos && SameFileName(rel.substr(0, sep), u"Mirror")) RemoveTarget();
}

// With target a and links b and c, a is copied to b, b's link file then lists c, c's names b, and
// a's link file is deleted. With no links left there is nothing to hand over, and the files are
// simply deleted.
void TFileLinker::RemoveTarget(bool DeleteFile) {
  if (!Loaded && !Load()) return;
  if (ReadOnly) return;
  const String oldTarget = Target;
  if (Items.empty()) {
    FreeAndNilObject(LinkStream);
    if (DeleteFile) ForceDeleteFile(oldTarget);
    ForceDeleteFile(oldTarget + kLinkExt);
  } else {
    const String first = Folder + Items.front();
    // Nothing has changed yet when the copy fails, so the group stays whole. Target then still
    // names the old file, which is how BeforeWrite detects the failure.
    if (CopyFileWithOptions(oldTarget, first, true, true, true) != fcCopied) return;
    FreeAndNilObject(LinkStream);
    Items.erase(Items.begin());
    Target = first;
    // Also deals with the new target's former link file, which named the old target: it is
    // overwritten with the remaining names or, when none remain, deleted.
    Save();
    if (DeleteFile) ForceDeleteFile(oldTarget);
    ForceDeleteFile(oldTarget + kLinkExt);
  }
  if (DeleteFile && !RelativeToFolder(oldTarget).empty()) RemoveEmptyFolders(oldTarget);
}

// The target's own name hands the group to the first link, while a link name only leaves the
// group. A name the group does not list changes nothing.
void TFileLinker::Remove(const String& Name) {
  if (!Loaded && !Load()) return;
  String name = ConvertForwardSlashes(Name);
  if (IsRooted(name)) name = RelativeToFolder(name);
  if (name.empty()) return;
  if (SameFileName(name, RelativeToFolder(Target))) {
    RemoveTarget();
    return;
  }
  for (size_t i = 0; i < Items.size(); ++i)
    if (SameFileName(Items[i], name)) {
      RemoveItem(static_cast<int32_t>(i));
      return;
    }
}

// ---- streams ----------------------------------------------------------------

void TVirtualStream::Cleanup() {
  FreeAndNilObject(Stream);
  // The callback holds a reference to the folder object, which is given up here.
  OnBeforeWrite = nullptr;
  TStream::Cleanup();
}

void TVirtualStream::Open(const String& ARoot, const String& APath, bool AWritable) {
  FreeAndNilObject(Stream);
  Root = ARoot;
  Path = APath;
  // Sharing for deletion matters during a split: removing the last link can delete a "Mirror"
  // target while this stream still has it open.
  const uint32_t share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (FileExists(Path)) {
    Stream = new TFileStream(Path, AWritable ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ, share, OPEN_EXISTING);
    Writable = AWritable;
  } else {
    ForceDirectories(ExtractFilePath(Path));
    Stream = new TFileStream(Path, GENERIC_READ | GENERIC_WRITE, share, CREATE_ALWAYS);
    Writable = true;
  }
}

// Open closes the old file and starts a new stream, so the position is taken before and set again
// after. Clearing Name marks the stream as opened by its real name, and the next change does not
// split it again.
void TVirtualStream::Continue(const String& APath) {
  const int64_t position = Stream ? Stream->GetPosition() : 0;
  Open(Root, APath, true);
  Name.clear();
  Stream->SetPosition(position);
}

void TVirtualStream::PrepareChange() {
  // Has to come before the reopening below: the callback may move the stream to another file,
  // already writable, or throw, and the shared file must not be opened for writing in either case.
  if (OnBeforeWrite) OnBeforeWrite(this);
  if (Stream && !Writable) {
    const int64_t position = Stream->GetPosition();
    Open(Root, Path, true);
    Stream->SetPosition(position);
  }
}

int64_t TVirtualStream::GetPosition() { return Stream ? Stream->GetPosition() : 0; }
void TVirtualStream::SetPosition(int64_t position) {
  if (Stream) Stream->SetPosition(position);
}
int64_t TVirtualStream::GetSize() { return Stream ? Stream->GetSize() : 0; }

void TVirtualStream::SetSize(int64_t size) {
  if (!Stream) return;
  PrepareChange();
  Stream->SetSize(size);
}

void TVirtualStream::Clear() {
  if (!Stream) return;
  PrepareChange();
  Stream->Clear();
}

void TVirtualStream::LoadFromStream(TStream* source) {
  // Clear runs the split and may replace Stream, so the pointer is used only afterwards.
  Clear();
  if (!Stream) return;
  auto* v = dynamic_cast<TVirtualStream*>(source);
  Stream->LoadFromStream(v ? static_cast<TStream*>(v->Stream) : source);
}

int32_t TVirtualStream::ReadData(void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  return Stream ? Stream->ReadData(buffer, bufferLength, offset, count) : 0;
}

int32_t TVirtualStream::WriteData(const void* buffer, int32_t bufferLength, int32_t offset, int32_t count) {
  if (!Stream) return 0;
  PrepareChange();
  // Stream is read again after PrepareChange, so the bytes go to the separated file and not to the
  // shared one.
  return Stream->WriteData(buffer, bufferLength, offset, count);
}

// ---- folders ----------------------------------------------------------------

bool TVirtFileSystem::Contains(const String& Path) const { return !IsRooted(Path) || StartsWithFolder(Path, Root); }

bool TVirtFileSystem::RelativeName(const String& Path, String& Name) const {
  // A rooted path outside Root becomes an empty name, which the check below refuses, and so does
  // Root itself.
  Name = IsRooted(Path) ? (StartsWithFolder(Path, Root) ? Path.substr(Root.size()) : String()) : Path;
  return IsInsideFolderName(Name);
}

TVirtualStream* TVirtFileSystem::NewStream(const String& RealPath, const String& LinkName) {
  TRefPtr<TVirtualStream> s = MakeRef<TVirtualStream>();
  // The callback shares ownership of this folder, so an open stream can still call BeforeWrite
  // after the chain has been replaced.
  TRefPtr<TVirtFileSystem> self = TRefPtr<TVirtFileSystem>::Share(this);
  s->OnBeforeWrite = [self](TVirtualStream* stream) { self->BeforeWrite(stream); };
  s->Name = LinkName;
  s->Open(Root, RealPath, false);
  return s.release();
}

TVirtualStream* TVirtFileSystem::OpenStream(const String& Path, bool Create) {
  String name;
  if (!RelativeName(Path, name)) return nullptr;
  const String full = Root + name;
  // A real file wins over a link file of the same name and gets an empty link name, which tells
  // BeforeWrite that it may head a group.
  if (FileExists(full)) return NewStream(full, String());
  if (FileExists(full + kLinkExt)) {
    TRefPtr<TFileLinker> linker = MakeRef<TFileLinker>(Root, name, ReadOnly);
    // A broken chain or a link whose target is gone is not found: opening
    // it must not create files behind the link.
    if (linker->Load() && FileExists(linker->GetTarget())) {
      const String target = linker->GetTarget();
      // Destroying the linker closes the link file it holds before the stream is opened.
      linker.reset();
      return NewStream(target, name);
    }
    return nullptr;
  }
  return Create ? NewStream(full, String()) : nullptr;
}

TVirtualStream* TVirtFileSystem::FindStream(const String& Path) {
  if (!Contains(Path)) return Next ? Next->FindStream(Path) : nullptr;
  if (IsRooted(Path)) return OpenStream(Path, !ReadOnly);
  // Creation waits until the rest of the chain has been asked. With A read-only, B writable and C
  // read-only, A asks B, B asks C, and only when C has nothing does B create the file.
  TVirtualStream* s = OpenStream(Path, false);
  if (!s && Next) s = Next->FindStream(Path);
  if (!s && !ReadOnly) s = OpenStream(Path, true);
  return s;
}

// Gives a path even when no file exists, so the result can serve as the place for a new file.
String TVirtFileSystem::ResolvePath(const String& Path) {
  if (!Contains(Path)) return Next ? Next->ResolvePath(Path) : Path;
  String name;
  if (!RelativeName(Path, name)) return String();  // leaves the store
  const String full = Root + name;
  if (FileExists(full)) return full;
  if (FileExists(full + kLinkExt)) {
    TRefPtr<TFileLinker> linker = MakeRef<TFileLinker>(Root, full, ReadOnly);
    linker->Load();
    return linker->GetTarget();
  }
  if (IsRooted(Path)) return Path;
  // A read-only folder passes a missing name on; the writable one does so only if a later folder
  // has it, and otherwise answers with its own path. The last folder answers with its own path in
  // either case.
  if (Next && (ReadOnly || Next->Exists(Path, true))) return Next->ResolvePath(Path);
  return full;
}

bool TVirtFileSystem::Exists(const String& Path, bool SearchOn) {
  if (!Contains(Path)) return SearchOn && Next && Next->Exists(Path, true);
  String name;
  if (!RelativeName(Path, name)) return false;
  const String full = Root + name;
  if (FileExists(full)) return true;
  if (FileExists(full + kLinkExt)) {
    TRefPtr<TFileLinker> linker = MakeRef<TFileLinker>(Root, name, ReadOnly);
    // A broken chain makes Load fail, and the search then goes on in the next folder.
    if (linker->Load() && (linker->GetCount() > 0 || FileExists(linker->GetTarget()))) return true;
  }
  return SearchOn && !IsRooted(Path) && Next && Next->Exists(Path, true);
}

// Splits a stream's file from its link group before the change. A stream opened by the real name
// keeps its file and the group moves away; one opened by a link name moves to a copy and the group
// stays.
void TVirtFileSystem::BeforeWrite(TVirtualStream* Stream) {
  if (!Stream || !StartsWithFolder(Stream->Path, Root)) return;
  const String own = Stream->Path.substr(Root.size());
  if (Stream->Name.empty()) {
    // Only a file that heads a group has a link file of its own.
    if (!FileExists(Stream->Path + kLinkExt)) return;
    TRefPtr<TFileLinker> linker = MakeRef<TFileLinker>(Root, own, ReadOnly);
    if (!linker->Load() || linker->GetCount() == 0) return;
    if (ReadOnly) throw EStreamWriteError("read-only store folder: " + UnicodeToUtf8(Stream->Path));
    // The group goes on under its first link name with the old content; this
    // file stays, on its own, for the stream to write.
    linker->RemoveTarget(false);
    // The copy for the first link name failed: the group still shares this
    // file, and writing it would change what every link name reads.
    if (SameFileName(linker->GetTarget(), Stream->Path))
      throw EStreamWriteError("cannot separate " + UnicodeToUtf8(Stream->Path) + " from its links");
    return;
  }
  // Opened through a link name: that name gets a file of its own with the
  // group's content, leaves the group, and the stream goes on writing there.
  if (ReadOnly) throw EStreamWriteError("read-only store folder: " + UnicodeToUtf8(Root + Stream->Name));
  const String linkName = Stream->Name;
  const String ownFile = Root + linkName;
  // The group is read before the link name becomes a file of its own.
  TRefPtr<TFileLinker> linker = MakeRef<TFileLinker>(Root, linkName, ReadOnly);
  // Once the copy exists, a new linker for this name would take it as its own target and no longer
  // find the group.
  const bool grouped = linker->Load();
  if (CopyFileWithOptions(Stream->Path, ownFile, true, true, true) != fcCopied)
    throw EStreamWriteError("cannot separate " + UnicodeToUtf8(ownFile));
  // Runs after the copy has succeeded, since removing the last link may delete the "Mirror" target
  // the copy was made from.
  if (grouped) linker->Remove(linkName);
  linker.reset();
  // A link file the group did not list survives Remove; left beside the new
  // file it would make that file head a group with the old target as its
  // link name, and the next write would copy this file over the target.
  if (FileExists(ownFile + kLinkExt)) ForceDeleteFile(ownFile + kLinkExt);
  Stream->Continue(ownFile);
}

// ---- the chain ----------------------------------------------------------------

TVirtFileSystem* VirtualFolders() { return Head(); }

void ClearVirtualFolders() {
  TVirtFileSystem* p = Head();
  Head() = nullptr;
  while (p) {
    // The successor is read before Free, because p may no longer exist afterwards.
    TVirtFileSystem* next = p->Next;
    p->Next = nullptr;
    TRefObject::Free(p);
    p = next;
  }
}

// List order becomes search order. WritableIndex counts empty entries too: in "a||b" the folder b
// has index 2. An index that matches no entry leaves every folder read-only.
void SetVirtualFolders(const TCommaList& Folders, int32_t WritableIndex) {
  ClearVirtualFolders();
  TVirtFileSystem* last = nullptr;
  for (int32_t i = 0; i < Folders.GetCount(); ++i) {
    String folder;
    Folders.GetStr(folder, i);
    if (folder.empty()) continue;  // an empty entry must not make "/" a store
    auto* fs = new TVirtFileSystem();
    fs->Root = WithTrailingDelimiter(folder);
    fs->ReadOnly = i != WritableIndex;
    if (last) last->Next = fs;
    else Head() = fs;
    last = fs;
  }
}

void SetVirtualFolders(const String& Folders, int32_t WritableIndex) {
  TCommaList list;
  list.InitStr(Folders, '|');
  SetVirtualFolders(list, WritableIndex);
}

TVirtFileSystem* FindVirtualFolder(const String& Path) {
  const String root = WithTrailingDelimiter(Path);
  for (TVirtFileSystem* fs = Head(); fs; fs = fs->Next)
    if (SameFileName(fs->Root, root)) return fs;
  return nullptr;
}

String ResolveVirtualPathIn(const String& Path, TVirtFileSystem* First) {
  String path = ConvertForwardSlashes(Path);
  // Without a chain only the separators are converted and a placeholder stays in the path, unlike
  // OpenVirtualStreamIn, where nullptr stands for the process-wide chain.
  if (!First) return path;
  return First->ResolvePath(ConvertForwardSlashes(ExpandVirtualFolder(path)));
}

String ResolveVirtualPath(const String& Path) { return ResolveVirtualPathIn(Path, Head()); }

TVirtualStream* OpenVirtualStreamIn(const String& Path, TVirtFileSystem* First) {
  if (!First) First = Head();
  if (!First) return nullptr;
  return First->FindStream(ConvertForwardSlashes(ExpandVirtualFolder(ConvertForwardSlashes(Path))));
}

TVirtualStream* OpenVirtualStream(const String& Path) { return OpenVirtualStreamIn(Path, nullptr); }

bool VirtualFileExists(const String& Path) {
  const String path = ConvertForwardSlashes(ExpandVirtualFolder(ConvertForwardSlashes(Path)));
  if (Head() && Head()->Exists(path, true)) return true;
  // Also finds a file outside the store folders, and works when no chain is set.
  return FileExists(path);
}
