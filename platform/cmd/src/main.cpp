// cmd /c "<batch file>": reads the batch (at most 1 MB) and runs it; the
// exit code is 0 when it ran to its end, 1 when it was refused, could not be
// read or its loop was given up.
#include <cstdio>
#include <string>

#include "batch.h"
#include "windows.h"

namespace {

bool ReadBatch(const std::string& path, std::string* text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  constexpr DWORD kMax = 1 << 20;
  text->clear();
  char buf[8192];
  DWORD got = 0;
  bool ok = true;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
    if (text->size() + got > kMax) {
      ok = false;
      break;
    }
    text->append(buf, got);
  }
  CloseHandle(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string batch;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (batch.empty() && (a == "/c" || a == "/C")) {
      for (int j = i + 1; j < argc; ++j) batch += (batch.empty() ? "" : " ") + std::string(argv[j]);
      break;
    }
  }
  if (batch.size() >= 2 && batch.front() == '"' && batch.back() == '"') batch = batch.substr(1, batch.size() - 2);
  if (batch.empty()) {
    fprintf(stderr, "cmd: only \"/c <batch file>\" is run\n");
    return 1;
  }
  std::string text;
  if (!ReadBatch(batch, &text)) {
    fprintf(stderr, "cmd: %s cannot be read\n", batch.c_str());
    return 1;
  }
  std::string error;
  const int rc = cmd::Run(cmd::Parse(text), cmd::kMaxJumps, &error);
  if (rc) fprintf(stderr, "cmd: %s: %s\n", batch.c_str(), error.c_str());
  return rc;
}
