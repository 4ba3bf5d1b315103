// comctl32: the common controls the system's dialogs use (progress bar, tab
// control) and property sheets.
#pragma once

#include <cstddef>

#include "win/dialog.h"
#include "win/types.h"
#include "win/user.h"

// ---- notifications ----
typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  // The codes below are negative numbers held in a UINT, so compare them as unsigned; a signed or
  // wider copy may no longer match.
  UINT code;
} NMHDR, *LPNMHDR;

// ---- initialisation ----
typedef struct tagINITCOMMONCONTROLSEX {
  // The caller sets this to sizeof the record, 8 here, before the call.
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_STANDARD_CLASSES 0x00004000

// ---- progress bar ----
#define PROGRESS_CLASSA "msctls_progress32"
#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04
// Numbers from WM_USER up have meaning only to the window class that gets them: WM_USER + 1 is the
// range message here but DM_SETDEFID to a dialog, so send these to the bar's own window.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
// Takes the limits as two whole ints, where PBM_SETRANGE packs both into the 16-bit halves of
// lParam.
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
typedef struct {
  int iLow;
  int iHigh;
} PBRANGE, *PPBRANGE;

// ---- tab control ----
#define WC_TABCONTROLA "SysTabControl32"
#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_PARAM 0x0008
typedef struct tagTCITEMA {
  // Holds the TCIF_ bits that say which of the fields below count; a field without its bit is
  // ignored.
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  // Size of the pszText buffer in characters, needed when an item is read; setting or inserting
  // takes a zero-terminated string instead.
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMA, *LPTCITEMA;
#define TCM_FIRST 0x1300
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMA (TCM_FIRST + 5)
#define TCM_SETITEMA (TCM_FIRST + 6)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
// The unsigned subtraction wraps on purpose: TCN_SELCHANGE is 0 - 551, which is 0xFFFFFDD9.
#define TCN_FIRST (0U - 550U)
#define TCN_SELCHANGE (TCN_FIRST - 1)
// Sent before the selection moves, and a TRUE result keeps the old tab; TCN_SELCHANGE comes after
// the move.
#define TCN_SELCHANGING (TCN_FIRST - 2)
#define NM_FIRST (0U - 0U)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)

// ---- property sheets ----
struct _PSP;
typedef struct _PSP* HPROPSHEETPAGE;
// Named ahead of its definition because the callback type takes a pointer to the record and the
// record holds such a callback.
struct _PROPSHEETPAGEA;
typedef UINT(CALLBACK* LPFNPSPCALLBACKA)(HWND hwnd, UINT uMsg, struct _PROPSHEETPAGEA* ppsp);
typedef int(CALLBACK* PFNPROPSHEETCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam);

typedef struct _PROPSHEETPAGEA {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  // PSP_DLGINDIRECT in dwFlags selects pResource, a template in memory; without it pszTemplate
  // names a resource.
  union {
    LPCSTR pszTemplate;
    LPCDLGTEMPLATE pResource;
  };
  union {
    HICON hIcon;
    LPCSTR pszIcon;
  };
  LPCSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKA pfnCallback;
  // Counts only with PSP_USEREFPARENT, as pfnCallback does only with PSP_USECALLBACK.
  UINT* pcRefParent;
} PROPSHEETPAGEA, *LPPROPSHEETPAGEA;
typedef const PROPSHEETPAGEA* LPCPROPSHEETPAGEA;
// The first form of the record ends after pcRefParent; a caller may pass
// any size from it to the whole record.
#define PROPSHEETPAGEA_V1_SIZE (offsetof(PROPSHEETPAGEA, pcRefParent) + sizeof(UINT*))

typedef struct _PROPSHEETHEADERA {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCSTR pszIcon;
  };
  LPCSTR pszCaption;
  UINT nPages;
  // PSH_USEPSTARTPAGE selects the page by name; otherwise nStartPage is a zero-based index.
  union {
    UINT nStartPage;
    LPCSTR pStartPage;
  };
  // PSH_PROPSHEETPAGE selects ppsp, an array of nPages records; without it phpage is an array of
  // nPages handles. The wrong flag makes one be read as the other.
  union {
    LPCPROPSHEETPAGEA ppsp;
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
} PROPSHEETHEADERA, *LPPROPSHEETHEADERA;
typedef const PROPSHEETHEADERA* LPCPROPSHEETHEADERA;
#define PROPSHEETHEADERA_V1_SIZE (offsetof(PROPSHEETHEADERA, pfnCallback) + sizeof(PFNPROPSHEETCALLBACK))

#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARD 0x00000020
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_USECALLBACK 0x00000100
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400
#define PSH_RTLREADING 0x00000800
#define PSH_NOCONTEXTHELP 0x02000000
#define PSCB_INITIALIZED 1
#define PSCB_PRECREATE 2

typedef struct _PSHNOTIFY {
  // Must stay first: the notification arrives as a pointer to NMHDR and is cast to this record.
  NMHDR hdr;
  LPARAM lParam;
} PSHNOTIFY, *LPPSHNOTIFY;

#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)
// A page returns these through its dialog's message result, not as the dialog procedure's own
// return value.
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

// Starting at 101 keeps these clear of the DM_ messages at WM_USER + 0 to + 2.
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_RESTARTWINDOWS (WM_USER + 105)
#define PSM_REBOOTSYSTEM (WM_USER + 106)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_APPLY (WM_USER + 110)
#define PSM_SETTITLEA (WM_USER + 111)
#define PSM_SETWIZBUTTONS (WM_USER + 112)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_SETCURSELID (WM_USER + 114)
#define PSM_SETFINISHTEXTA (WM_USER + 115)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6
// The ids of the sheet's own controls.
#define IDC_PROPSHEET_TABCONTROL 0x3020
#define IDC_PROPSHEET_APPLYNOW 0x3021

extern "C" {
void WINAPI InitCommonControls(void);
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA lppsph);
// A page handed to a sheet is destroyed with it; DestroyPropertySheetPage is for a page that never
// reached one.
HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA constPropSheetPagePointer);
BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage);
}

#define PROPSHEETPAGE PROPSHEETPAGEA
#define LPPROPSHEETPAGE LPPROPSHEETPAGEA
#define PROPSHEETHEADER PROPSHEETHEADERA
#define PropertySheet PropertySheetA
#define CreatePropertySheetPage CreatePropertySheetPageA
#define TCITEM TCITEMA
#define TCM_INSERTITEM TCM_INSERTITEMA
#define PSM_SETTITLE PSM_SETTITLEA
#define PROGRESS_CLASS PROGRESS_CLASSA
#define WC_TABCONTROL WC_TABCONTROLA
