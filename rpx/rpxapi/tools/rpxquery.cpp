// rpxquery: asks a model database, loaded by name through the layer, and
// prints each answer: result, needed size, bytes, and the answer decoded where
// its layout is known (texts, print-mode records, list items, values).
//   rpxquery LIBRARY root|drv|lm|mnt|pa|sm ID... [--settings N] [--set I=V]...
//            [--text T]... [--printer NAME]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "printmode.h"
#include "rpxapi.h"
#include "windows.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: rpxquery LIBRARY root|drv|lm|mnt|pa|sm ID... [--settings N] [--set I=V]... [--text T]...\n"
          "                [--printer NAME]\n");
  return 2;
}

// The raw bytes are printed for every answer, then at most one decoding, tried from the most
// specific to the loosest: record, list, text, 32-bit values.
void PrintAnswer(uint32_t id, bool drv, const std::vector<uint8_t>& b) {
  printf("  bytes:");
  for (size_t i = 0; i < b.size(); ++i) printf("%s%02x", i % 32 ? " " : "\n    ", b[i]);
  printf("\n");
  // Only the low 16 bits choose the layout, so 0x0001101E is decoded like 4126 (0x101E).
  const uint16_t low = static_cast<uint16_t>(id);
  if (drv && low == 4126 && b.size() == sizeof(PrintModeRecord)) {
    PrintModeRecord r;
    memcpy(&r, b.data(), sizeof r);
    // One byte more than the field, so a name that fills all 16 bytes still ends in a zero.
    char name[17] = {};
    memcpy(name, r.tableFile, 16);
    printf("  print mode %u, offset 14 %u, offset 16 %u, resolutions %d %d %d %d, table \"%s\"\n", r.printMode,
           r.layoutKind, r.objectClass, r.resolution[0], r.resolution[1], r.resolution[2], r.resolution[3], name);
    printf("  step %u, paper %u x %u, offset 104 %u, 106 %u, 108 %u, 110 %u\n", r.step, r.paperWidth, r.paperHeight,
           r.inkSet, r.dotVariant, r.continuous, r.word110);
    return;
  }
  const bool list = drv && ((low >= 4108 && low <= 4119 && low != 4117) || low == 4173 || low == 4174 || low == 4177 ||
                            low == 4180 || low == 4186);
  // A size that is not a whole number of items falls through to the looser decodings below.
  if (list && b.size() % sizeof(RpxListItem) == 0) {
    for (size_t i = 0; i < b.size(); i += sizeof(RpxListItem)) {
      RpxListItem it;
      memcpy(&it, b.data() + i, sizeof it);
      printf("  value %u, name %u, extras %u %u, mark %u\n", it.value, it.nameId, it.extra1, it.extra2, it.mark);
    }
    return;
  }
  // A zero-ended UTF-16 text of printable characters.
  if (b.size() >= 2 && b.size() % 2 == 0 && b[b.size() - 1] == 0 && b[b.size() - 2] == 0) {
    std::string text;
    bool printable = true;
    for (size_t i = 0; i + 2 < b.size(); i += 2) {
      uint16_t c = static_cast<uint16_t>(b[i] | b[i + 1] << 8);
      if (c < 0x20 || c > 0x7E) printable = false;
      text.push_back(static_cast<char>(c));
    }
    if (printable && !text.empty()) {
      printf("  text \"%s\"\n", text.c_str());
      return;
    }
  }
  // At most 16 values are listed; a longer answer is left as its bytes.
  if (b.size() % 4 == 0 && !b.empty() && b.size() <= 64) {
    printf("  values:");
    for (size_t i = 0; i < b.size(); i += 4) {
      int32_t v;
      memcpy(&v, b.data() + i, 4);
      printf(" %d", v);
    }
    printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  std::string library = argv[1], which = argv[2];
  const char* fn = which == "root"  ? "RPX_AccessRootDataBase"
                   : which == "drv" ? "RPX_AccessDrvDataBase"
                   : which == "lm"  ? "RPX_AccessLMDataBase"
                   : which == "mnt" ? "RPX_AccessMntDataBase"
                   : which == "pa"  ? "RPX_AccessPADataBase"
                   : which == "sm"  ? "RPX_AccessSMDataBase"
                                    : nullptr;
  if (!fn) return Usage();
  std::vector<uint32_t> ids, settings(106, 0);
  std::vector<std::string> texts;
  std::u16string printer;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    char* end = nullptr;
    if (a == "--settings" && i + 1 < argc) {
      long n = strtol(argv[++i], &end, 0);
      if (*end || n < 0 || n > 4096) return Usage();
      // Options take effect in the order given. With the 106 default entries, --set 110=5 is
      // refused unless a larger --settings comes before it, and a smaller --settings drops values
      // already set past the new end.
      settings.resize(static_cast<size_t>(n), 0);
    } else if (a == "--set" && i + 1 < argc) {
      std::string kv = argv[++i];
      size_t eq = kv.find('=');
      if (eq == std::string::npos) return Usage();
      unsigned long k = strtoul(kv.substr(0, eq).c_str(), &end, 0);
      if (*end || k >= settings.size()) return Usage();
      unsigned long v = strtoul(kv.substr(eq + 1).c_str(), &end, 0);
      if (*end) return Usage();
      settings[k] = static_cast<uint32_t>(v);
    } else if (a == "--text" && i + 1 < argc) {
      texts.push_back(argv[++i]);
    } else if (a == "--printer" && i + 1 < argc) {
      // Each byte is widened to one character; the unsigned cast keeps 0xE9 as 0x00E9, where a
      // signed char would give 0xFFE9.
      for (const char* p = argv[++i]; *p; ++p) printer.push_back(static_cast<unsigned char>(*p));
    } else {
      // Whatever is left must be a number, so an unknown option, or one without its value, ends in
      // the usage text. Base 0 accepts decimal, 0x hex and octal with a leading 0.
      unsigned long id = strtoul(a.c_str(), &end, 0);
      if (*end) return Usage();
      ids.push_back(static_cast<uint32_t>(id));
    }
  }
  HMODULE module = LoadLibraryA(library.c_str());
  if (!module) {
    fprintf(stderr, "rpxquery: cannot load %s (error %lu)\n", library.c_str(),
            static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  auto access = reinterpret_cast<RpxAccessFn>(GetProcAddress(module, fn));
  if (!access) {
    fprintf(stderr, "rpxquery: %s has no %s\n", library.c_str(), fn);
    return 1;
  }
  // The pointers are taken only after all arguments are read, because a growing texts vector could
  // move its strings. From here on texts must not change.
  std::vector<const char*> textList;
  for (const std::string& t : texts) textList.push_back(t.c_str());
  RpxQueryContext c{};
  c.settingsCount = static_cast<uint32_t>(settings.size());
  // Empty inputs are passed as null with a count of 0.
  c.settings = settings.empty() ? nullptr : settings.data();
  c.textCount = static_cast<uint32_t>(textList.size());
  c.texts = textList.empty() ? nullptr : textList.data();
  c.printerName = printer.empty() ? nullptr : reinterpret_cast<const WCHAR*>(printer.c_str());
  for (uint32_t id : ids) {
    uint32_t needed = 0;
    // The first call offers no buffer and only learns the size; kRpxBufferSmall then leads to a
    // second call with exactly that many bytes. Any other result is final and is reported as it
    // stands.
    RpxResult r = access(id, &c, 0, nullptr, &needed);
    std::vector<uint8_t> answer;
    if (r == kRpxBufferSmall) {
      answer.assign(needed, 0);
      r = access(id, &c, needed, answer.empty() ? nullptr : answer.data(), &needed);
    }
    printf("%s %u (0x%04x): result %d, needed %u\n", which.c_str(), id, id & 0xFFFF, r, needed);
    if (r == kRpxOk) PrintAnswer(id, which == "drv", answer);
  }
  FreeLibrary(module);
  // A refused query shows only in its printed result; the exit code stays 0 once the library and
  // its function were found.
  return 0;
}
