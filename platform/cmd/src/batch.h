// The batch language of the root's command interpreter: exactly the lines
// the setup programs write, and nothing else.
//   @echo off
//   :<label>
//   del "<path>"
//   if exist "<path>" goto <label>      (a trailing ":" after the label is allowed)
// Keywords in any case, "%%" in a path for a percent sign, blank lines
// ignored. A script with any other line is refused whole, before anything
// runs, so that a file of unknown content never half-runs.
#pragma once

#include <string>
#include <vector>

namespace cmd {

struct Step {
  enum Kind { kEchoOff, kLabel, kDelete, kIfExistGoto } kind = kEchoOff;
  std::string path;   // kDelete, kIfExistGoto: the Windows path, "%%" resolved
  std::string label;  // kLabel, kIfExistGoto: the label, upper case
  int line = 0;       // 1-based line of the script
};

struct Script {
  std::vector<Step> steps;
  int badLine = 0;  // the first refused line (0: none)
  std::string error;
};

// Parses a script's bytes (CR LF or LF lines).
Script Parse(const std::string& text);

// Runs a parsed script; a jump back is followed at most maxJumps times,
// after which the loop is given up. 0 when the script ran to its end.
int Run(const Script& script, long maxJumps, std::string* error);

// The bound the interpreter uses: a loop that waits for a file another
// process holds gets 100,000 rounds, a millisecond apart (some 100 s).
constexpr long kMaxJumps = 100000;

}  // namespace cmd
