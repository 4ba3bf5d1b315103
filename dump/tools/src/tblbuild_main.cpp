// tblbuild: compiles a table source into a table file.
//   tblbuild [--model LETTER] SOURCE OUTPUT
//   tblbuild --list SOURCE          print "LETTER NAME FILE" per model
#include <cstdio>
#include <string>

#include "tblbuild.h"

// Turns one table source into a table file, or lists its models. The source is read whole and
// compiled in memory, so the output is written only after a successful compile. Bad usage exits
// with 2, a failed read, compile or write with 1.
int main(int argc, char** argv) {
  std::string model, source, output;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // As the last argument, --model has no value to take and ends up as a file name below.
    if (a == "--model" && i + 1 < argc)
      model = argv[++i];
    else if (a == "--list")
      list = true;
    else if (source.empty())
      source = a;
    else if (output.empty())
      output = a;
    else
      source.clear(), i = argc;
  }
  // A third file name also lands here, because the loop clears source when it meets one.
  if (source.empty() || (!list && output.empty())) {
    fprintf(stderr, "usage: tblbuild [--model LETTER] SOURCE OUTPUT\n       tblbuild --list SOURCE\n");
    return 2;
  }
  tblbuild::Bytes text;
  if (!tblbuild::ReadHostFile(source, &text)) {
    fprintf(stderr, "tblbuild: cannot read %s\n", source.c_str());
    return 1;
  }
  tblbuild::TableFile file;
  tblbuild::Source models;
  std::string error;
  if (!tblbuild::Compile(std::string(text.begin(), text.end()), list ? "" : model, &file, &error, &models)) {
    fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
    return 1;
  }
  if (list) {
    for (const auto& m : models.models) printf("%s %s %s\n", m.letter.c_str(), m.name.c_str(), m.file.c_str());
    return 0;
  }
  if (!tblbuild::WriteHostFile(output, tblbuild::Write(file))) {
    fprintf(stderr, "tblbuild: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
