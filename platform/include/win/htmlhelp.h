// hhctrl: the HTML help calls, journalled; nothing is shown.
#pragma once

#include "win/types.h"
#include "win/user.h"

#define HH_DISPLAY_TOPIC 0x0000
// HH_HELP_FINDER shares the value 0 with HH_DISPLAY_TOPIC, so the command alone cannot tell the
// two apart and one switch cannot list both.
#define HH_HELP_FINDER 0x0000
#define HH_DISPLAY_TOC 0x0001
#define HH_DISPLAY_INDEX 0x0002
#define HH_HELP_CONTEXT 0x000F
#define HH_CLOSE_ALL 0x0012

extern "C" {
HWND WINAPI HtmlHelpA(HWND hwndCaller, LPCSTR pszFile, UINT uCommand, DWORD_PTR dwData);
HWND WINAPI HtmlHelpW(HWND hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData);
}
#define HtmlHelp HtmlHelpA
