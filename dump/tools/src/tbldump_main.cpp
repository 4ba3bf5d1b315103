// tbldump: prints a table file as a source that tblbuild turns back into the
// same file (blocks raw, decoded KWDB entries and KWWC headers as comments).
//   tbldump FILE
#include <cstdio>
#include <string>

#include "tblbuild.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tbldump FILE\n");
    return 2;
  }
  tblbuild::Bytes bytes;
  if (!tblbuild::ReadHostFile(argv[1], &bytes)) {
    fprintf(stderr, "tbldump: cannot read %s\n", argv[1]);
    return 1;
  }
  tblbuild::TableFile file;
  std::string error;
  if (!tblbuild::Read(bytes, &file, &error)) {
    fprintf(stderr, "tbldump: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::string text = tblbuild::Dump(file);
  fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
