// Temporary work folders: scratch folders of this process under one root in
// the system's temporary folder. Each work folder has a sibling lock file
// ("<folder>.lock") that the process holds with an exclusive flock for as
// long as it uses the folder. The held lock, never a failed delete, is the
// sign that the owner still runs: on Linux an open file can be deleted, and
// a lock dies with its process. Folders whose lock nobody holds are removed
// the first time a process asks for a work folder; a process removes its own
// folders when it ends.
//
// The root is private to the user: created with mode 0700, and used only
// when it is a real folder (not a link) owned by the user; otherwise the
// process falls back to "<root name>-<uid>" beside it, and when that is
// taken too, to a fresh "<root name>-<uid>-XXXXXX" of its own. Trees are deleted
// without following symbolic links.
#pragma once

#include <cstdint>

#include "core/base/SysObj.h"
#include "core/io/zqFileStream.h"

// The name of the root folder inside the temporary folder; read once, at the
// first GetTempRoot.
extern String TempRootName;

// A new work folder of this process (named by a new GUID, "{...}" or, when
// bracketed, "[...]"), with its lock file held until the folder is released.
// Raises EFileError when no folder could be made after a bounded number of
// attempts (a temporary folder where nothing can be created).
String CreateTempWorkFolder(bool withDelimiter, bool bracketed);
// The root folder with a trailing "/". The first call prepares it and
// removes the folders that ended processes left behind. When both shared
// names are taken by someone else, a root of a unique name is made for this
// process alone (removed at its end); empty when not even that can be made.
String GetTempRoot();
// Deletes the folder tree and its lock file; only a folder directly inside
// the root is accepted (anything else gives false and is left alone). With a lock stream (the one the
// folder was created with, or another one held on its lock file) the folder
// is deleted under that lock and the stream is freed; without one the lock
// is taken first, and a folder whose lock another holder keeps is refused
// (false). When the tree cannot be deleted completely the lock file stays,
// unheld, so that a later start removes the rest. The result is whether the
// folder is gone; a folder that does not exist gives false. Never raises.
bool ReleaseTempWorkFolder(const String& path, TFileStream* lockStream);
// ReleaseTempWorkFolder for every folder this process holds, in list order.
void ReleaseAllTempWorkFolders();
// "[" + the text without its first and last character + "]".
String MakeBracketedGuidName(const String& guidText);
// Removes every folder under root whose lock file no process holds (with
// the lock file); lock names that would stand for the root or its parent
// (".lock", "..lock", "...lock") are passed over. Folders of running processes are never touched. Returns
// the number of folders removed. Never raises.
int32_t RemoveStaleTempFolders(const String& root);
// Whether this process holds the work folder (trailing "/" or not).
bool IsTempWorkFolderHeld(const String& path);
