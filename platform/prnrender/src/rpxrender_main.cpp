// rpxrender: prints pages through the rendering stand-in, the dump module
// and the output module, into a file or to the device.
//   rpxrender [--model QD210|QD250] [--printer NAME] --page FILE|text1|sample [--depth 1|8|24] [--format N] [--rotate]
//             [--direction N] [--colour 0|1] [--top N] [--left N] [--set N=V]... [--object-mode N --kind1 N
//             --kind2 N] [--region X0,Y0,X1,Y1]... [--region-capacity N] [--band N]
//             [--printer-data NAME=VALUE]... (--out FILE | --device)
//   rpxrender --printer NAME --printer-data NAME=VALUE...   (sets the values only)
// Exits 0 when every call returned TRUE; else prints the failing call and
// its last error and exits 1 (2 for a bad command line).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tlrender.h"
#include "winspool.h"

namespace {

// Parses the command line into one Document, a list of page names and a list of printer values,
// then works in stages: check that the options fit together, set the printer values, load the
// pages, open the sink, render. Pages are all loaded before the sink is opened, so an unreadable
// page neither truncates an existing output file nor starts a print job. Printer values are set
// earlier and stay set when a later stage fails.
int Usage() {
  fprintf(
      stderr,
      "usage: rpxrender [--model QD210|QD250] [--printer NAME] --page FILE|text1|sample [--depth 1|8|24]\n"
      "                 [--format N] [--rotate] [--direction N] [--colour 0|1] [--top N] [--left N] [--set N=V]...\n"
      "                 [--object-mode N --kind1 N --kind2 N] [--region X0,Y0,X1,Y1]... [--region-capacity N]\n"
      "                 [--band N] [--printer-data NAME=VALUE]... (--out FILE | --device)\n"
      "       rpxrender --printer NAME --printer-data NAME=VALUE...\n");
  return 2;
}

// Accepts a string only if all of it is a decimal number from lo to hi: "12x" fails because
// parsing stops at the x. The empty string needs its own test, as its end pointer also rests on a
// terminator. The value is written even when the result is false.
bool Number(const std::string& s, long lo, long hi, long* v) {
  char* end = nullptr;
  *v = strtol(s.c_str(), &end, 10);
  return !s.empty() && !*end && *v >= lo && *v <= hi;
}

// The length -1 makes both calls count the terminator: "abc" gives n = 4 and a string of 3, whose
// own terminator takes the fourth unit. An empty input or a failed conversion gives an empty
// string.
std::u16string Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  std::u16string w(n > 0 ? n - 1 : 0, u'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, reinterpret_cast<LPWSTR>(w.data()), n);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  tlrender::Document doc;
  std::vector<std::string> pages;
  std::vector<std::pair<std::string, std::string>> data;
  std::string out;
  bool device = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The two options without a value come first, because the code below takes the next argument
    // as the value.
    if (a == "--rotate") {
      doc.rotate = true;
      continue;
    }
    if (a == "--device") {
      device = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    long n = 0;
    // Each test covers name and value together, so a known option with a bad value falls through
    // to the final else and gets the usage text, like an unknown option.
    if (a == "--model" && (v == "QD210" || v == "QD250")) {
      doc.model = v;
    } else if (a == "--printer") {
      doc.printer = Wide(v);
    } else if (a == "--page") {
      pages.push_back(v);
    } else if (a == "--depth" && Number(v, 1, 24, &n) && (n == 1 || n == 8 || n == 24)) {
      doc.depth = static_cast<int>(n);
    } else if (a == "--format" && Number(v, 1, 65535, &n)) {
      doc.inputFormat = static_cast<int>(n);
    } else if (a == "--direction" && Number(v, 0, 1, &n)) {
      doc.direction = static_cast<uint32_t>(n);
    } else if (a == "--colour" && Number(v, 0, 1, &n)) {
      doc.colour = static_cast<uint32_t>(n);
    } else if (a == "--top" && Number(v, 0, 32767, &n)) {
      doc.top = static_cast<int32_t>(n);
    } else if (a == "--left" && Number(v, 0, 32767, &n)) {
      doc.left = static_cast<int32_t>(n);
    } else if (a == "--region-capacity" && Number(v, 0, 0x7FFFFFFF, &n)) {
      // Once given, even as 0, this is what RegionCount reports in place of the real number of
      // rectangles.
      doc.regionCapacity = n;
    } else if (a == "--band" && Number(v, 1, 32767, &n)) {
      doc.band = static_cast<int>(n);
    } else if (a == "--object-mode" && Number(v, 0, 3, &n)) {
      doc.objectMode = static_cast<uint16_t>(n);
    } else if (a == "--kind1" && Number(v, 0, 65535, &n)) {
      // With 0 here OpenSession uses setting 8 instead; the same holds for kind2.
      doc.kind1 = static_cast<uint16_t>(n);
    } else if (a == "--kind2" && Number(v, 0, 65535, &n)) {
      doc.kind2 = static_cast<uint16_t>(n);
    } else if (a == "--set") {
      size_t eq = v.find('=');
      long index = 0, value = 0;
      if (eq == std::string::npos || !Number(v.substr(0, eq), 0, 127, &index) ||
          !Number(v.substr(eq + 1), 0, 0x7FFFFFFF, &value))
        return Usage();
      // The index limit of 127 matches the 128 slots that Settings builds. Pairs are applied in
      // order over the defaults, so the last one for an index wins.
      doc.settings.push_back({static_cast<uint32_t>(index), static_cast<uint32_t>(value)});
    } else if (a == "--region") {
      tlrender::Rect r{};
      if (sscanf(v.c_str(), "%d,%d,%d,%d", &r.x0, &r.y0, &r.x1, &r.y1) != 4) return Usage();
      // Both corners belong to the rectangle: RegionList still counts a line equal to y1, or to x1
      // when rotated.
      doc.regions.push_back(r);
    } else if (a == "--printer-data") {
      size_t eq = v.find('=');
      // The first equals sign splits the pair, so A=B=C sets A to B=C. The value may be empty, the
      // name may not.
      if (eq == std::string::npos || !eq) return Usage();
      data.push_back({v.substr(0, eq), v.substr(eq + 1)});
    } else if (a == "--out") {
      out = v;
    } else {
      return Usage();
    }
  }
  // Printer data alone: set the values and print nothing.
  const bool dataOnly = pages.empty() && out.empty() && !device && !data.empty();
  // The comparison holds when both --out and --device are given or neither is, so exactly one is
  // required.
  if (!dataOnly && (pages.empty() || out.empty() == !device)) return Usage();
  if ((!data.empty() || device) && doc.printer.empty()) {
    fprintf(stderr, "rpxrender: --device and --printer-data need --printer\n");
    return 2;
  }
  std::string failed;
  DWORD error = 0;
  if (!data.empty()) {
    HANDLE p = nullptr;
    std::u16string name = doc.printer;
    // Setting printer data needs administration rights on the printer.
    PRINTER_DEFAULTSW rights{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(reinterpret_cast<LPWSTR>(name.data()), &p, &rights)) {
      fprintf(stderr, "rpxrender: OpenPrinterW failed (error %lu)\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    for (const auto& [key, value] : data) {
      std::u16string k = Wide(key), v = Wide(value);
      // The size is in bytes and includes the terminator: a value of 2 units passes 6.
      DWORD r = SetPrinterDataW(p, reinterpret_cast<LPWSTR>(k.data()), REG_SZ, reinterpret_cast<BYTE*>(v.data()),
                                static_cast<DWORD>((v.size() + 1) * 2));
      // The call returns its error code directly, so GetLastError is not asked. Values set before
      // the failing one stay set.
      if (r != ERROR_SUCCESS) {
        fprintf(stderr, "rpxrender: SetPrinterDataW failed (error %lu)\n", static_cast<unsigned long>(r));
        ClosePrinter(p);
        return 1;
      }
    }
    ClosePrinter(p);
  }
  if (dataOnly) return 0;
  std::vector<tlrender::Page> loaded(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    std::string why;
    if (!tlrender::LoadPage(pages[i], &loaded[i], &why)) {
      fprintf(stderr, "rpxrender: %s\n", why.c_str());
      return 1;
    }
  }
  std::unique_ptr<tlrender::Sink> sink =
      device ? tlrender::PrinterSink(doc.printer, &failed, &error) : tlrender::FileSink(out);
  if (!sink) {
    // Only PrinterSink fills in the failing call and its error; for a file both are set here.
    if (!device) failed = "opening " + out, error = ERROR_CANNOT_MAKE;
    fprintf(stderr, "rpxrender: %s failed (error %lu)\n", failed.c_str(), static_cast<unsigned long>(error));
    return 1;
  }
  // Render also closes the sink, so data lost only at closing still ends in exit code 1.
  if (!tlrender::Render(doc, loaded, sink.get(), &failed, &error)) {
    fprintf(stderr, "rpxrender: %s failed (error %lu)\n", failed.c_str(), static_cast<unsigned long>(error));
    return 1;
  }
  return 0;
}
