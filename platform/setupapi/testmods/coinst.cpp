// A co-installer for the class installer's tests: two entries that record
// every call ("<entry> <pre|post> <DIF> <result seen>") and answer what the
// test scripted for them.
#include <cstdio>
#include <string>

#include "setupapi.h"
#include "win/errors.h"

namespace {
std::string g_log;
DWORD g_pre[2] = {NO_ERROR, NO_ERROR}, g_post[2] = {NO_ERROR, NO_ERROR};

DWORD Record(int which, DI_FUNCTION fn, PCOINSTALLER_CONTEXT_DATA c) {
  char line[96];
  snprintf(line, sizeof line, "%s %s %u %lX\n", which ? "device" : "class", c->PostProcessing ? "post" : "pre", fn,
           static_cast<unsigned long>(c->PostProcessing ? c->InstallResult : 0));
  g_log += line;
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
  g_log += std::string("vendor ") + (commandLine ? commandLine : "(null)") + "\n";
}
