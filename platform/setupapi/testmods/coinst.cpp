// A co-installer for the class installer's tests: two entries that record
// every call ("<entry> <pre|post> <DIF> <result seen>") and answer what the
// test scripted for them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setupapi.h"
#include "win/errors.h"

namespace {
std::string g_log;

// A copy of the module loaded under another name keeps a log of its own:
// TLMOD_COINST_LOG names a host file that every copy appends its lines to.
void Keep(const std::string& line) {
  g_log += line;
  if (const char* path = getenv("TLMOD_COINST_LOG"))
    if (FILE* f = fopen(path, "a")) {
      fputs(line.c_str(), f);
      fclose(f);
    }
}
DWORD g_pre[2] = {NO_ERROR, NO_ERROR}, g_post[2] = {NO_ERROR, NO_ERROR};

DWORD Record(int which, DI_FUNCTION fn, PCOINSTALLER_CONTEXT_DATA c) {
  char line[96];
  snprintf(line, sizeof line, "%s %s %u %lX\n", which ? "device" : "class", c->PostProcessing ? "post" : "pre", fn,
           static_cast<unsigned long>(c->PostProcessing ? c->InstallResult : 0));
  Keep(line);
  return c->PostProcessing ? g_post[which] : g_pre[which];
}
}  // namespace

TL_EXPORT DWORD CALLBACK ClassEntry(DI_FUNCTION fn, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA c) {
  return Record(0, fn, c);
}
TL_EXPORT DWORD CALLBACK DeviceEntry(DI_FUNCTION fn, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA c) {
  return Record(1, fn, c);
}
// The answers of each entry (0 class, 1 device) before and after the class installer.
TL_EXPORT void CoinstScript(int which, DWORD pre, DWORD post) {
  g_pre[which & 1] = pre;
  g_post[which & 1] = post;
}
TL_EXPORT const char* CoinstTakeLog() {
  static std::string taken;
  taken.swap(g_log);
  g_log.clear();
  return taken.c_str();
}
// A printer's vendor setup entry, called as the platform calls it: records
// the command line, the new printer's name ("vendor <name>").
TL_EXPORT void CALLBACK VendorEntry(HWND, HINSTANCE, char* commandLine, int) {
  Keep(std::string("vendor ") + (commandLine ? commandLine : "(null)") + "\n");
}
// The names the product's printer INF gives its co-installer's entries.
TL_EXPORT DWORD CALLBACK Entry_Coinstaller(DI_FUNCTION fn, HDEVINFO, PSP_DEVINFO_DATA, PCOINSTALLER_CONTEXT_DATA c) {
  return Record(1, fn, c);
}
TL_EXPORT void CALLBACK Entry_VendorSetup(HWND w, HINSTANCE i, char* commandLine, int show) {
  VendorEntry(w, i, commandLine, show);
}
