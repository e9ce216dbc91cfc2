// Helpers shared by the test programs.
#pragma once

#include <functional>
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

// Runs body in a child process (a fork, as a death test) that an alarm ends
// after `seconds`: code that may loop or wait for ever fails its test within
// seconds, with the test's name and `what` on standard error, instead of
// holding the suite until its time limit; a crash fails it with its signal
// even where no sanitizer would notice. Expectations that fail inside body
// fail the test. The child has only the calling thread: body must not need
// threads that the program started before.
void ExpectEndsWithin(int seconds, const char* what, const std::function<void()>& body);

}  // namespace testsupport
