// The product's INF copies found by their identity: every product INF holds
// a comment line "InfID:" followed by its GUID in braces. A copy belongs to
// a GUID only when that line of its own names it, so a GUID that appears
// elsewhere in a file (a class GUID, a reference) never selects it. Lines are
// read whole up to 64 KiB; a longer one is skipped whole, never split into
// pieces that could each look like a line of their own.
#include <cstring>
#include <string>
#include <vector>

#include "setupcommon.h"

namespace {

constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kGuidLength = 38;

// Reads a file's lines (LF, CR LF or CR ended) in its ANSI form; a file
// that begins with FF FE is UTF-16 little-endian and converted line by line.
class InfLineReader {
 public:
  explicit InfLineReader(const char* path) {
    file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return;
    unsigned char head[2];
    if (Fill() && end_ - pos_ >= 2) {
      memcpy(head, buf_ + pos_, 2);
      if (head[0] == 0xFF && head[1] == 0xFE) {
        wide_ = true;
        pos_ += 2;
      }
      ok_ = true;
    } else if (end_ - pos_ > 0) {
      ok_ = true;  // a one-byte file is read as text
    }
  }
  ~InfLineReader() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  bool ok() const { return ok_; }

  // The next line of at most kMaxLine input bytes in ANSI form; false at the end.
  bool Next(std::string* line) {
    for (;;) {
      std::string raw;
      bool tooLong = false, any = false;
      for (;;) {
        if (pos_ + Unit() > end_ && !Fill()) break;
        if (pos_ + Unit() > end_) break;  // an odd byte at the end of UTF-16 text
        any = true;
        unsigned c = static_cast<unsigned char>(buf_[pos_]);
        if (wide_) c |= static_cast<unsigned>(static_cast<unsigned char>(buf_[pos_ + 1])) << 8;
        pos_ += Unit();
        if (c == '\n') break;
        if (c == '\r') {
          afterCr_ = true;
          break;
        }
        if (raw.size() + Unit() > kMaxLine) {
          tooLong = true;
          continue;
        }
        raw.append(buf_ + pos_ - Unit(), Unit());
      }
      if (!any) return false;
      if (tooLong) continue;
      // CR LF is one line end: the LF that follows a CR ends nothing more.
      if (afterCr_) {
        afterCr_ = false;
        if ((pos_ + Unit() <= end_ || Fill()) && pos_ + Unit() <= end_ && buf_[pos_] == '\n' &&
            (!wide_ || buf_[pos_ + 1] == 0))
          pos_ += Unit();
      }
      if (!wide_) {
        *line = raw;
        return true;
      }
      std::vector<WCHAR> wide(raw.size() / 2 + 1, 0);
      memcpy(wide.data(), raw.data(), raw.size());
      if (!WideToAnsi(wide.data(), line)) line->clear();
      return true;
    }
  }

 private:
  size_t Unit() const { return wide_ ? 2 : 1; }
  // Moves what is left to the front and reads more; false when nothing came.
  bool Fill() {
    if (file_ == INVALID_HANDLE_VALUE) return false;
    memmove(buf_, buf_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    DWORD got = 0;
    if (!ReadFile(file_, buf_ + end_, static_cast<DWORD>(sizeof buf_ - end_), &got, nullptr) || got == 0) return false;
    end_ += got;
    return true;
  }

  HANDLE file_ = INVALID_HANDLE_VALUE;
  char buf_[8192];
  size_t pos_ = 0, end_ = 0;
  bool wide_ = false, ok_ = false, afterCr_ = false;
};

// The GUID of an "InfID:" line: from the first "{" after the marker through
// the first "}" after that "{", when that is 38 characters without a NUL.
bool IdentityOfLine(const std::string& line, std::string* guid) {
  const size_t marker = line.find("InfID:");
  if (marker == std::string::npos) return false;
  const size_t open = line.find('{', marker);
  if (open == std::string::npos) return false;
  const size_t close = line.find('}', open);
  if (close == std::string::npos || close - open + 1 != kGuidLength) return false;
  // A NUL inside would cut the identity short when it is compared as text.
  if (line.find('\0', open) < close) return false;
  *guid = line.substr(open, kGuidLength);
  return true;
}

bool SameGuid(const std::string& a, const char* b) { return lstrcmpiA(a.c_str(), b) == 0; }

std::string WindowsFolder() {
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  return n && n < sizeof windows ? std::string(windows) : std::string();
}

// The installed copies' folder and pattern for this version.
void CopyFolder(std::string* folder, std::string* pattern) {
  const std::string windows = WindowsFolder();
  if (GetOsCode() == kOs98Me) {
    *folder = windows + "\\inf\\other";
    *pattern = "*.inf";
  } else {
    *folder = windows + "\\inf";
    *pattern = "oem*.inf";
  }
}

int DeleteNormal(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path.c_str()) ? 1 : 0;
}

// Deletes a copy (and on 2000 and later its PNF); the copy's deletion
// result, or -1 when this version leaves copies alone. The PNF goes first:
// a run stopped between the two leaves the copy, which the next run finds
// by its identity, never a PNF that no run finds (the system rebuilds a
// PNF of a copy that stays).
int DeleteCopy(const std::string& path, WORD os) {
  if (os == kOs98Me) return DeleteNormal(path);
  if (os != kOsNt5) return -1;
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("\\/");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string pnf = path.substr(0, dot) + ".PNF";
    if (GetFileAttributesA(pnf.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteNormal(pnf);
  }
  return DeleteNormal(path);
}

// Every copy whose own identity is guid; keep decides which of them stay.
template <typename Keep>
int DeleteCopies(const char* guid, Keep keep) {
  std::string folder, pattern;
  CopyFolder(&folder, &pattern);
  const WORD os = GetOsCode();
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((folder + "\\" + pattern).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(entry.cFileName);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  int result = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "\\" + name;
    char own[64];
    if (!ReadInfIdentity(path.c_str(), own) || !SameGuid(own, guid) || keep(path, os)) continue;
    const int r = DeleteCopy(path, os);
    if (r >= 0) result = r;
  }
  return result;
}

}  // namespace

int WideToAnsi(LPCWSTR wide, std::string* ansi) {
  if (!wide || !ansi) return 0;
  const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return 0;
  std::vector<char> out(static_cast<size_t>(n));
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out.data(), n, nullptr, nullptr) <= 0) return 0;
  ansi->assign(out.data());
  return 1;
}

int ReadInfIdentity(const char* path, char* field) {
  if (!path || !field) return 0;
  InfLineReader reader(path);
  if (!reader.ok()) return 0;
  std::string line, guid;
  while (reader.Next(&line))
    if (IdentityOfLine(line, &guid)) {
      memcpy(field, guid.c_str(), guid.size() + 1);
      return 1;
    }
  return 0;
}

int FileContainsText(const char* path, const char* text) {
  if (!path || !text || !*text) return 0;
  InfLineReader reader(path);
  if (!reader.ok()) return 0;
  std::string line;
  while (reader.Next(&line))
    if (line.find(text) != std::string::npos) return 1;
  return 0;
}

int FilesEqual(const char* a, const char* b) {
  SetLastError(ERROR_SUCCESS);
  if (!a || !b || GetFileAttributesA(a) == INVALID_FILE_ATTRIBUTES ||
      GetFileAttributesA(b) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  HANDLE fa = CreateFileA(a, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE fb = fa == INVALID_HANDLE_VALUE
                  ? INVALID_HANDLE_VALUE
                  : CreateFileA(b, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (fa == INVALID_HANDLE_VALUE || fb == INVALID_HANDLE_VALUE) {
    if (fa != INVALID_HANDLE_VALUE) CloseHandle(fa);
    SetLastError(ERROR_OPEN_FAILED);
    return 0;
  }
  int result = 0;
  for (;;) {
    char ba[256], bb[256];
    DWORD na = 0, nb = 0;
    if (!ReadFile(fa, ba, sizeof ba, &na, nullptr) || !ReadFile(fb, bb, sizeof bb, &nb, nullptr)) break;
    if (na != nb || memcmp(ba, bb, na) != 0) break;
    if (na < sizeof ba) {
      result = 1;
      break;
    }
  }
  CloseHandle(fa);
  CloseHandle(fb);
  SetLastError(ERROR_SUCCESS);
  return result;
}

int DeleteInfFilesByIdentity(const char* guid) {
  if (!guid || !*guid) return 0;
  return DeleteCopies(guid, [](const std::string&, WORD) { return false; });
}

int RemoveStaleInfCopies(const char* newInf) {
  char guid[64];
  if (!newInf || !ReadInfIdentity(newInf, guid)) return 0;
  return DeleteCopies(guid, [newInf](const std::string& copy, WORD os) {
    if (os == kOs98Me) return false;
    const int same = FilesEqual(newInf, copy.c_str());
    return same == 1 || GetLastError() != ERROR_SUCCESS;
  });
}

void DeleteDriverDatabaseCache() {
  const std::string inf = WindowsFolder() + "\\inf\\";
  DeleteNormal(inf + "drvdata.bin");
  DeleteNormal(inf + "drvidx.bin");
}
