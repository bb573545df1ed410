// What the player needs from the operating system.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The library's folder under the user's application-data folder.
std::filesystem::path LibraryDataDir();

// The standard output as a binary stream. Whatever else is printed there from now on, the library's lines too, goes to
// the standard error stream.
FilePtr TakeStandardOutput();
bool IsErrorStreamTerminal();

// From now on Ctrl-C only sets a flag, and a pipe without a reader only fails the write.
void CatchSignals();
bool IsInterrupted();
