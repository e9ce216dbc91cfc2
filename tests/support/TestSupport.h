// Helpers shared by the test programs.
#pragma once

#include <string>

namespace testsupport {

// The folder this test program works in; HOME, TMPDIR and the XDG folders
// point below it, and it is removed when the program ends.
const std::string& TempRoot();
// A new empty folder below TempRoot().
std::string MakeTempDir(const std::string& hint = "t");
// Writes bytes to a file (creating folders as needed is the caller's job).
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace testsupport
