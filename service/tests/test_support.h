#pragma once
// What the service's tests share: a fresh folder, the service log written
// there and read back, and files.

#include <string>

namespace wardentest {

// A new empty folder under /tmp, removed with everything in it at exit.
std::string MakeTempDir(const char* tag);

void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// Opens the service log in a fresh folder of its own (level mask 31).
// LogText() is everything written to it since.
void OpenTestLog();
std::string LogText();

// The day files of a log in folder, one after the other.
std::string ReadDayFiles(const std::string& folder, const std::string& logName);

// Whether every record of a day log starts a line (no record ran on from
// the one before it).
bool RecordsStartLines(const std::string& log);

// How often needle occurs in text.
int CountOf(const std::string& text, const std::string& needle);

}  // namespace wardentest
