// shell32 of the layer: starting a program or a batch file the way the
// shell's "open" does.
#pragma once

#include "win/types.h"

// ShellExecuteA answers a value above 32 on success, else one of these.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

extern "C" {
// Verb "open" (or none) of a program (.exe, .com, or a name without
// extension) or of a batch file (.bat, .cmd), which runs in the command
// interpreter of the root's version (cmd.exe on NT, COMMAND.COM on 98/Me).
// `dir` is the working folder (none: the caller's); `show` is handed on
// as the start-up window state. The process runs on by itself.
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                               INT nShowCmd);
}

#define ShellExecute ShellExecuteA
