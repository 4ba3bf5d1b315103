// The snapshot of a root (see setuproot.h): folders, files and links under
// their Windows paths, then every registry key and value, as sorted lines.
// Times are left out, and so is the root's run-time state: .tessaline/ (the
// registry's hive files, which the K and V lines show, kernel-object tables,
// placed.txt, usbio's device records, Plug and Play's memory of devices),
// .devsim/ and the window layer's ui/ journal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/root.h"
#include "setuproot.h"
#include "windows.h"

namespace mkroot {

namespace {

namespace fs = std::filesystem;

// SHA-256 (FIPS 180-4) of a byte stream.
class Sha256 {
 public:
  // Collects input in block_ and compresses each time 64 bytes are full, so used_ is below 64
  // between calls and the stream may come in pieces of any size. 100 bytes into an empty block
  // compress once and leave used_ at 36.
  void Add(const unsigned char* p, size_t n) {
    length_ += n;
    while (n) {
      size_t take = std::min(n, sizeof block_ - used_);
      memcpy(block_ + used_, p, take);
      used_ += take, p += take, n -= take;
      if (used_ == sizeof block_) Compress(), used_ = 0;
    }
  }
  std::string Hex() {
    // The length is taken before the padding, because Add counts padding bytes as well. Hex
    // changes the state, so it is called once, after the last Add.
    const uint64_t bits = length_ * 8;
    const unsigned char one = 0x80, zero = 0;
    // A one bit and zeros fill up to byte 56, and the length takes the last 8. After 3 bytes of
    // input used_ is 4, and 52 zeros follow. After 60 it is 61: three zeros finish that block, and
    // 56 more begin another.
    Add(&one, 1);
    while (used_ != 56) Add(&zero, 1);
    unsigned char len[8];
    // The bit count goes in with its highest byte first. These 8 bytes fill the block, so Add
    // compresses it and h_ is final.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Add(len, 8);
    // Eight words of eight digits and a closing zero; each word's zero is overwritten by the next
    // word.
    char out[65];
    for (int i = 0; i < 8; ++i) snprintf(out + 8 * i, 9, "%08x", h_[i]);
    return std::string(out, 64);
  }

 private:
  // n must be from 1 to 31, as a shift by 32 is undefined; the calls here use 2 to 25.
  static uint32_t Rot(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  // Mixes one full block into h_. The arithmetic relies on uint32_t wrapping at 32 bits.
  void Compress() {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    // The first 16 words are the block read with the highest byte first, whatever the host's byte
    // order; the other 48 are derived from earlier words.
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(block_[4 * i]) << 24 | uint32_t(block_[4 * i + 1]) << 16 | uint32_t(block_[4 * i + 2]) << 8 |
             block_[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rot(w[i - 15], 7) ^ Rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rot(w[i - 2], 17) ^ Rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = h + (Rot(e, 6) ^ Rot(e, 11) ^ Rot(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (Rot(a, 2) ^ Rot(a, 13) ^ Rot(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that neighbour
      // changes, and a comes last.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    // The result is added to the state from before the block, which chains each block to those
    // before it.
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
  }
  // The starting state is set only here, so each stream needs its own object.
  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64];
  size_t used_ = 0;
  uint64_t length_ = 0;
};

std::string HexBytes(const BYTE* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// "c/WINDOWS/x" -> "C:\WINDOWS\x" for the drive folders of the root.
std::string WindowsPath(const std::string& rel) {
  // The part before the first slash must be a drive letter and must not be empty. "c" alone gives
  // "C:\".
  size_t slash = rel.find('/');
  std::string drive = rel.substr(0, slash);
  std::string rest = slash == std::string::npos ? "" : rel.substr(slash + 1);
  for (char& c : rest)
    if (c == '/') c = '\\';
  std::string out;
  out += static_cast<char>(toupper(static_cast<unsigned char>(drive[0])));
  return out + ":\\" + rest;
}

// One-letter folders are the drives; the root's other folders, such as .tessaline, fail this test
// and are not walked.
bool IsDriveFolder(const std::string& name) { return name.size() == 1 && isalpha(static_cast<unsigned char>(name[0])); }

void WalkFiles(const std::string& host, const std::string& rel, std::vector<std::string>* out) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(host, ec)) names.push_back(e.path().filename().string());
  for (const std::string& name : names) {
    const std::string h = host + "/" + name, r = rel + "/" + name, win = WindowsPath(r);
    struct stat st;
    // lstat describes a link itself, so links are listed with their target and not entered; a link
    // to a folder above cannot make the walk run in circles.
    if (lstat(h.c_str(), &st) != 0) continue;
    char attrs[16];
    // Attributes come from the layer, by Windows path, and not from the host's mode bits. If the
    // call fails the column shows ffffffff.
    snprintf(attrs, sizeof attrs, "%08lx", static_cast<unsigned long>(GetFileAttributesA(win.c_str())));
    if (S_ISLNK(st.st_mode)) {
      std::error_code lec;
      out->push_back("L " + win + " " + fs::read_symlink(h, lec).string());
    } else if (S_ISDIR(st.st_mode)) {
      out->push_back("D " + win + " " + attrs);
      WalkFiles(h, r, out);
    } else if (S_ISREG(st.st_mode)) {
      Sha256 sha;
      std::ifstream f(h, std::ios::binary);
      char buf[65536];
      // The last read is usually short and fails, but gcount still tells how many bytes came, so
      // the file's tail is hashed too.
      while (f.read(buf, sizeof buf) || f.gcount() > 0)
        sha.Add(reinterpret_cast<unsigned char*>(buf), static_cast<size_t>(f.gcount()));
      out->push_back("F " + win + " " + std::to_string(st.st_size) + " " + attrs + " " + sha.Hex());
    }
  }
}

// An empty name opens the parent itself, which is how the two top keys start. A key that cannot be
// opened, or lies more than 64 levels down, gives no line.
void WalkKey(HKEY parent, const std::string& name, const std::string& path, int depth, std::vector<std::string>* out) {
  HKEY k;
  if (depth > 64 || RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
  out->push_back("K " + path);
  std::vector<BYTE> data(1 << 16);
  for (DWORD i = 0;; ++i) {
    char value[16384];
    // Both sizes are overwritten by the call and must be set again for each value.
    DWORD len = sizeof value, type = 0, size = static_cast<DWORD>(data.size());
    LONG rc = RegEnumValueA(k, i, value, &len, nullptr, &type, data.data(), &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // The call has put the needed size into size. The buffer grows and the same index is asked
    // again: --i undoes the loop's ++i, and at index 0 the unsigned wrap comes back to 0.
    if (rc == ERROR_MORE_DATA) {
      data.resize(size + 1);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    // The default value has no name and shows as "@". As a REG_SZ of "C:" its line ends in "@ 1
    // 433a00".
    out->push_back("V " + path + " " + (len ? std::string(value, len) : std::string("@")) + " " + std::to_string(type) +
                   " " + HexBytes(data.data(), size));
  }
  for (DWORD i = 0;; ++i) {
    char sub[1024];
    DWORD len = sizeof sub;
    LONG rc = RegEnumKeyExA(k, i, sub, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    // Subkeys are opened relative to k, so k is closed only after the walk below it.
    WalkKey(k, std::string(sub, len), path + "\\" + std::string(sub, len), depth + 1, out);
  }
  RegCloseKey(k);
}

}  // namespace

std::vector<std::string> SnapshotLines() {
  std::vector<std::string> lines;
  const std::string root = tl::RootDir();
  std::error_code ec;
  std::vector<std::string> tops;
  for (const auto& e : fs::directory_iterator(root, ec)) tops.push_back(e.path().filename().string());
  for (const std::string& top : tops)
    if (IsDriveFolder(top)) {
      // WalkFiles lists only what is inside a folder, so the drive gets its line here, with the
      // directory attribute (0x10) as a fixed text.
      lines.push_back("D " + WindowsPath(top) + " " + "00000010");
      WalkFiles(root + "/" + top, top, &lines);
    }
  // HKCR and HKCU are views of HKLM\Software\Classes and HKU\.DEFAULT.
  WalkKey(HKEY_LOCAL_MACHINE, "", "HKLM", 0, &lines);
  WalkKey(HKEY_USERS, "", "HKU", 0, &lines);
  // Folders and keys are listed in whatever order they come; the sort lets two snapshots be
  // compared line by line.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace mkroot
