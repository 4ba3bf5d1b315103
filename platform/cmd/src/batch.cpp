// Parsing checks every line first and keeps only the five forms; running
// follows the steps with a bounded number of jumps, a millisecond of real
// time apart, so that a loop waiting for another process neither spins a
// processor nor runs for ever.
#include "batch.h"

#include <time.h>

#include <cctype>
#include <map>

#include "internal/paths.h"
#include "internal/sysinfo.h"
#include "windows.h"

namespace cmd {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Takes `word` (any case) and at least one blank from the front of *rest.
bool TakeWord(std::string* rest, const char* word) {
  const std::string w = word;
  if (rest->size() <= w.size() || !tl::EqualNoCase(std::string_view(*rest).substr(0, w.size()), w)) return false;
  const char next = (*rest)[w.size()];
  if (next != ' ' && next != '\t') return false;
  *rest = Trim(rest->substr(w.size()));
  return true;
}

// A quoted path at the front of *rest: no wildcard, no quote inside, and
// "%%" as the only use of a percent sign.
bool TakePath(std::string* rest, std::string* path) {
  if (rest->empty() || (*rest)[0] != '"') return false;
  const size_t close = rest->find('"', 1);
  if (close == std::string::npos || close == 1) return false;
  const std::string raw = rest->substr(1, close - 1);
  path->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (tl::IsLead936(c) && i + 1 < raw.size()) {
      *path += raw.substr(i++, 2);
      continue;
    }
    if (c == '%') {
      if (i + 1 >= raw.size() || raw[i + 1] != '%') return false;
      ++i;
    } else if (c == '*' || c == '?' || c < 0x20) {
      return false;
    }
    *path += static_cast<char>(c);
  }
  *rest = Trim(rest->substr(close + 1));
  return true;
}

bool ValidLabel(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

bool ParseLine(const std::string& line, Step* step) {
  std::string rest = line;
  if (tl::EqualNoCase(rest, "@echo off")) {
    step->kind = Step::kEchoOff;
    return true;
  }
  if (rest[0] == ':') {
    step->kind = Step::kLabel;
    step->label = Upper(rest.substr(1));
    return ValidLabel(step->label);
  }
  if (TakeWord(&rest, "del")) {
    step->kind = Step::kDelete;
    return TakePath(&rest, &step->path) && rest.empty();
  }
  if (TakeWord(&rest, "if") && TakeWord(&rest, "exist") && TakePath(&rest, &step->path) && TakeWord(&rest, "goto")) {
    step->kind = Step::kIfExistGoto;
    if (!rest.empty() && rest.back() == ':') rest.pop_back();
    step->label = Upper(rest);
    return ValidLabel(step->label);
  }
  return false;
}

void PauseMillisecond() {
  struct timespec ts = {0, 1000 * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace

Script Parse(const std::string& text) {
  Script s;
  std::map<std::string, bool> labels;
  size_t at = 0;
  for (int n = 1; at < text.size(); ++n) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool hasNul = line.find('\0') != std::string::npos;
    line = Trim(line);
    if (line.empty()) continue;
    Step step;
    step.line = n;
    if (hasNul || !ParseLine(line, &step)) {
      s.badLine = n;
      s.error = "line " + std::to_string(n) +
                " is not one this interpreter runs: " + line.substr(0, line.find('\0')).substr(0, 200);
      s.steps.clear();
      return s;
    }
    if (step.kind == Step::kLabel) labels[step.label] = true;
    s.steps.push_back(std::move(step));
  }
  for (const Step& st : s.steps) {
    if (st.kind == Step::kIfExistGoto && !labels.count(st.label)) {
      s.badLine = st.line;
      s.error = "line " + std::to_string(st.line) + " names no label of the file: " + st.label;
      s.steps.clear();
      return s;
    }
  }
  return s;
}

int Run(const Script& script, long maxJumps, std::string* error) {
  if (script.badLine) {
    if (error) *error = script.error;
    return 1;
  }
  long jumps = 0;
  for (size_t pc = 0; pc < script.steps.size();) {
    const Step& st = script.steps[pc++];
    if (st.kind == Step::kDelete) {
      DeleteFileA(st.path.c_str());  // a file that is missing or held just stays, as del reports and goes on
    } else if (st.kind == Step::kIfExistGoto && GetFileAttributesA(st.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (++jumps > maxJumps) {
        if (error) *error = "loop at line " + std::to_string(st.line) + " given up";
        return 1;
      }
      if (jumps > 1) PauseMillisecond();
      for (size_t i = 0; i < script.steps.size(); ++i)
        if (script.steps[i].kind == Step::kLabel && script.steps[i].label == st.label) pc = i + 1;
    }
  }
  return 0;
}

}  // namespace cmd
