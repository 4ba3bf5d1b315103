// Job records: magic "TLJOB", a version byte, fixed fields, then texts as a
// 32-bit length in UTF-16 units and the units, and the device mode as a
// 32-bit length and its bytes. Lengths are bounded before anything is read.
#include "job_record.h"

#include <cstring>

namespace tlspl {

namespace {

// The last byte is the version. ParseJob compares all six bytes at once, so a record of another
// version is refused like a foreign file.
constexpr char kMagic[6] = {'T', 'L', 'J', 'O', 'B', 1};
constexpr uint32_t kMaxText = 4096;
constexpr uint32_t kMaxDevMode = 65536;

void Put32(std::string* s, uint32_t v) {
  // Low byte first on any host: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}
void Put64(std::string* s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}
// False for a text the reader would refuse: too long, or holding a NUL.
bool PutText(std::string* s, const std::u16string& t) {
  if (t.size() > kMaxText || t.find(u'\0') != std::u16string::npos) return false;
  Put32(s, static_cast<uint32_t>(t.size()));
  for (char16_t c : t) {
    s->push_back(static_cast<char>(c & 0xFF));
    s->push_back(static_cast<char>(c >> 8));
  }
  return true;
}

// A cursor over the record's bytes. at_ never passes the end, so b_.size() - at_ cannot wrap below
// zero; each getter checks what is left before it moves. The string is held by reference and must
// outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& b) : b_(b) {}
  bool Get32(uint32_t* v) {
    if (b_.size() - at_ < 4) return false;
    *v = 0;
    // Through uint8_t first: where char is signed, a byte of 0x80 or more would otherwise spread
    // ones over the higher bits.
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(static_cast<uint8_t>(b_[at_ + i])) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Get64(uint64_t* v) {
    uint32_t lo = 0, hi = 0;
    if (!Get32(&lo) || !Get32(&hi)) return false;
    *v = lo | (static_cast<uint64_t>(hi) << 32);
    return true;
  }
  bool GetText(std::u16string* t) {
    uint32_t n = 0;
    // Counts units, not bytes: 7 bytes left hold 3 units, so a length of 4 is refused before the
    // text is resized.
    if (!Get32(&n) || n > kMaxText || (b_.size() - at_) / 2 < n) return false;
    t->resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      char16_t c = static_cast<char16_t>(static_cast<uint8_t>(b_[at_]) | (static_cast<uint8_t>(b_[at_ + 1]) << 8));
      if (!c) return false;
      (*t)[i] = c;
      at_ += 2;
    }
    return true;
  }
  bool GetBytes(std::vector<uint8_t>* v) {
    uint32_t n = 0;
    if (!Get32(&n) || n > kMaxDevMode || b_.size() - at_ < n) return false;
    v->assign(b_.begin() + static_cast<std::ptrdiff_t>(at_), b_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (b_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == b_.size(); }

 private:
  const std::string& b_;
  size_t at_ = 0;
};

}  // namespace

// The fields must go out in the order ParseJob reads them, as nothing in the bytes names them.
// They are built in a local string, so *out is untouched on failure.
bool SerializeJob(const JobRec& r, std::string* out) {
  std::string s(kMagic, sizeof kMagic);
  // The closing 0 is the reserved word.
  for (uint32_t v : {r.id, r.status, r.priority, r.totalPages, r.pagesPrinted, 0u}) Put32(&s, v);
  Put64(&s, r.size);
  Put64(&s, r.submitted);
  Put32(&s, static_cast<uint32_t>(r.writerPid));
  Put64(&s, r.writerStart);
  for (const std::u16string* t : {&r.printer, &r.document, &r.machine, &r.user, &r.datatype, &r.outputFile})
    if (!PutText(&s, *t)) return false;
  if (r.devmode.size() > kMaxDevMode) return false;
  Put32(&s, static_cast<uint32_t>(r.devmode.size()));
  s.append(reinterpret_cast<const char*>(r.devmode.data()), r.devmode.size());
  *out = std::move(s);
  return true;
}

bool ParseJob(const std::string& bytes, JobRec* out) {
  if (bytes.size() < sizeof kMagic || memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  Reader rd(bytes);
  rd.Skip(sizeof kMagic);
  JobRec r;
  uint32_t pid = 0, reserved = 0;
  // The chain stops at the first short read, and *out is only assigned once the whole record has
  // passed.
  bool ok = rd.Get32(&r.id) && rd.Get32(&r.status) && rd.Get32(&r.priority) && rd.Get32(&r.totalPages) &&
            rd.Get32(&r.pagesPrinted) && rd.Get32(&reserved) && rd.Get64(&r.size) && rd.Get64(&r.submitted) &&
            rd.Get32(&pid) && rd.Get64(&r.writerStart);
  for (std::u16string* t : {&r.printer, &r.document, &r.machine, &r.user, &r.datatype, &r.outputFile})
    ok = ok && rd.GetText(t);
  // Bytes left over after the device mode also make the record invalid.
  ok = ok && rd.GetBytes(&r.devmode) && rd.AtEnd();
  // NextJobId uses 0 for failure, so no real job carries it.
  if (!ok || r.id == 0 || r.printer.empty()) return false;
  r.writerPid = static_cast<int32_t>(pid);
  *out = std::move(r);
  return true;
}

}  // namespace tlspl
