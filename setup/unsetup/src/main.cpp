// unsetup: the uninstaller. Its exit code is a 32-bit value (-1 and -2
// among them), so the process ends through ExitProcess rather than main's
// return, which keeps only the low byte.
#include "app.h"

namespace {
unsetupApp g_app;
}  // namespace

int main(int argc, char** argv) { ExitProcess(static_cast<UINT>(TlMfcProgramMain(argc, argv))); }
