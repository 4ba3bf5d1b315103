// Second process for the spooler tests, in the root named by TESSALINE_ROOT:
//   tlchild_spool add <printer> <port> <driver>   adds it with the value "Child"
//   tlchild_spool open <printer>                  opens and closes it
//   tlchild_spool delete <printer>                deletes it
//   tlchild_spool getdata <printer> <value>       prints the value's bytes
// On failure it prints "E<error>" and exits with 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "windows.h"
#include "winspool.h"

int Run(int argc, char** argv);

int main(int argc, char** argv) {
  int rc = Run(argc, argv);
  if (rc) printf("E%d", rc);
  return rc ? 1 : 0;
}

int Run(int argc, char** argv) {
  if (argc < 3) return ERROR_INVALID_PARAMETER;
  std::string cmd = argv[1];
  HANDLE h = nullptr;
  if (cmd == "add" && argc == 5) {
    PRINTER_INFO_2A p{};
    p.pPrinterName = argv[2];
    p.pPortName = argv[3];
    p.pDriverName = argv[4];
    p.pPrintProcessor = const_cast<char*>("winprint");
    h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&p));
    if (!h) return static_cast<int>(GetLastError());
    const char text[] = "written by the child";
    DWORD rc = SetPrinterDataA(h, const_cast<char*>("Child"), REG_SZ, (LPBYTE)text, sizeof text);
    ClosePrinter(h);
    return static_cast<int>(rc);
  }
  PRINTER_DEFAULTSA d{nullptr, nullptr, cmd == "delete" ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE};
  if (!OpenPrinterA(argv[2], &h, &d)) return static_cast<int>(GetLastError());
  int rc = 0;
  if (cmd == "delete") {
    if (!DeletePrinter(h)) rc = static_cast<int>(GetLastError());
  } else if (cmd == "getdata" && argc == 4) {
    char buf[1024];
    DWORD type = 0, need = 0;
    rc = static_cast<int>(GetPrinterDataA(h, argv[3], &type, reinterpret_cast<BYTE*>(buf), sizeof buf, &need));
    if (rc == 0) fwrite(buf, 1, type == REG_SZ && need ? need - 1 : need, stdout);
  }
  ClosePrinter(h);
  return rc;
}
