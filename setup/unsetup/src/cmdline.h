// The uninstaller's command line: each argument is examined on its own;
// one-letter switches are "/" or "-" and exactly the letter (any case),
// the long ones two hyphens and the word as written.
#pragma once

#include <string>
#include <vector>

struct UnsetupOptions {
  bool detectOnly = false;         // /D
  bool deleteInfWhenNone = false;  // /I
  bool noRestartPrompt = false;    // /Z
  bool advanced = false;           // --Advanced
  bool selfRemoval = false;        // --Suicide
};

// The arguments of a command line after the program's name, split at blanks
// and tabs outside double quotes (the quotes are dropped).
std::vector<std::string> SplitArguments(const char* line);
// Sets the options the arguments name; an argument that matches nothing is
// ignored.
UnsetupOptions ParseUnsetupArguments(const std::vector<std::string>& arguments);

// The self-deleting batch file's path for a program path: everything from
// the last "." of the file name replaced by ".bat" (appended when the name
// has none).
std::string BatchPathOf(const std::string& program);
// The batch's text: it deletes the program once its process has ended,
// then itself. Every "%" of a path is doubled, since the interpreter
// expands %...% even inside quotes.
std::string SelfRemovalBatch(const std::string& program, const std::string& batch);
