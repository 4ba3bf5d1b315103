// rpxgen: checks the model database source and writes one model's arrays.
//   rpxgen --model A|B SOURCE OUTPUT.cpp SYMBOL
//   rpxgen --dump [--model A|B] SOURCE   print the data set as raw text
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "rpxsource.h"

int main(int argc, char** argv) {
  std::string model = "A", source, output, symbol;
  bool dump = false;
  // Words that are not options fill source, output and symbol in that order; further ones are
  // ignored.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--model" && i + 1 < argc)
      model = argv[++i];
    else if (a == "--dump")
      dump = true;
    else if (source.empty())
      source = a;
    else if (output.empty())
      output = a;
    else if (symbol.empty())
      symbol = a;
  }
  // A dump goes to standard output, so it needs only the source.
  if (source.empty() || (!dump && (output.empty() || symbol.empty()))) {
    fprintf(stderr, "usage: rpxgen --model A|B SOURCE OUTPUT.cpp SYMBOL\n       rpxgen --dump [--model A|B] SOURCE\n");
    return 2;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    fprintf(stderr, "rpxgen: cannot read %s\n", source.c_str());
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  rpxsrc::Model m;
  std::string error;
  if (!rpxsrc::Compile(ss.str(), model, &m, &error)) {
    fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
    return 1;
  }
  if (dump) {
    std::string text = rpxsrc::Dump(m);
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  std::string text = rpxsrc::EmitCpp(m, symbol);
  // The arrays go to a temporary name and are renamed at the end, so a failed write leaves an
  // earlier output file as it was.
  std::string tmp = output + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush brings out write errors that buffering would hide until the stream closes, when it
    // is too late to stop the rename. The block's end closes the file before it is renamed.
    if (!out.flush()) {
      fprintf(stderr, "rpxgen: cannot write %s\n", output.c_str());
      return 1;
    }
  }
  return rename(tmp.c_str(), output.c_str()) == 0 ? 0 : 1;
}
