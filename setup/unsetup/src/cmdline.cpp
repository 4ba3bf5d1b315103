// The switch parser and the text of the self-removal batch.
#include "cmdline.h"

#include <cctype>

namespace {

// "/X" or "-X" with X the letter in either case, and nothing after it.
bool OneLetter(const std::string& arg, char letter) {
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
         std::toupper(static_cast<unsigned char>(arg[1])) == letter;
}

// A folder "50%" is written as "50%%", so the interpreter reads back a single "%".
std::string DoublePercent(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

// An argument open at the end of the line is still added, even when its closing quote is missing.
// A null line gives no arguments.
std::vector<std::string> SplitArguments(const char* line) {
  std::vector<std::string> out;
  if (!line) return out;
  std::string current;
  bool inArgument = false, quoted = false;
  for (const char* p = line; *p; ++p) {
    const char c = *p;
    if (c == '"') {
      quoted = !quoted;
      // A quote alone starts an argument, so "" yields an empty one; testing current for emptiness
      // would lose it.
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) out.push_back(current);
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) out.push_back(current);
  return out;
}

UnsetupOptions ParseUnsetupArguments(const std::vector<std::string>& arguments) {
  UnsetupOptions o;
  for (const std::string& arg : arguments) {
    // The letter must be given in upper case, since OneLetter raises only the argument's.
    if (OneLetter(arg, 'D'))
      o.detectOnly = true;
    else if (OneLetter(arg, 'I'))
      o.deleteInfWhenNone = true;
    else if (OneLetter(arg, 'Z'))
      o.noRestartPrompt = true;
    else if (arg == "--Advanced")
      o.advanced = true;
    else if (arg == "--Suicide")
      o.selfRemoval = true;
  }
  return o;
}

std::string BatchPathOf(const std::string& program) {
  const size_t slash = program.rfind('\\');
  const size_t dot = program.rfind('.');
  // A dot before the last backslash belongs to a folder: "C:\v1.2\tool" becomes
  // "C:\v1.2\tool.bat".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return program + ".bat";
  return program.substr(0, dot) + ".bat";
}

std::string SelfRemovalBatch(const std::string& program, const std::string& batch) {
  const std::string p = DoublePercent(program), b = DoublePercent(batch);
  // Windows refuses to delete a running program, so the batch retries until the file is gone and
  // deletes itself last.
  return "@echo off\r\n:try_again\r\ndel \"" + p + "\"\r\nif exist \"" + p + "\" goto try_again:\r\ndel \"" + b +
         "\"\r\n";
}
