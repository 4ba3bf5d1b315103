// The UI script: one simulated user for a root, written one step per line.
// The parser turns a script into steps (or names the first line it cannot
// read); the runner plays them on a thread of the layer, through the input
// queues of the windows' threads, and journals every step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace tl::ui::script {

// One `key=value`, `key~=value` or bare word of a selector.
struct Clause {
  std::string key;    // caption, class, template, process; id, text, focus
  bool part = false;  // ~=: the text holds `text` somewhere
  std::u16string text;
  long long num = 0;
};

// A key press with its modifiers (virtual keys, modifiers first).
struct Combo {
  std::vector<UINT> mods;
  UINT vk = 0;
};

struct Step {
  int line = 0;
  std::string verb;
  std::string source;                // the line as written (for the journal)
  std::vector<Clause> sel;           // window, control or message-box selector
  std::vector<Combo> keys;           // key
  std::u16string text;               // type, paste, snapshot, file, an answer's button text
  std::string word;                  // check on/off, answer button name, session event, expect property
  bool at = false;                   // click at X,Y
  long x = 0, y = 0;                 // at X,Y; move X,Y; resize W,H
  bool ctrl = false, shift = false;  // +Ctrl, +Shift
  long long n = 0;                   // timeout, wait, column, row=N, expect count/rows/row N
  bool byRow = false;                // select ... row=N
  bool hasText = false;              // expect text=/text~= (with `part`) and row N="..."
  bool part = false;
  std::vector<long long> list;  // expect selected=N,M
};

// Parses a UTF-8 script. On failure answers false with the 1-based line and
// the reason; no step is kept then.
bool Parse(const std::string& utf8, std::vector<Step>* steps, int* errLine, std::string* reason);

// The virtual key a key name stands for ("Enter", "F5", "A", "7"), or 0.
UINT KeyByName(const std::string& name);

// True while a script step acts in this process (the idle rule waits then).
bool StepRunning();
// The scaled time a script step of this process last acted: now while one
// runs, else when the last one ended (0 for none). The idle rule counts it
// as input.
uint64_t LastActivityMs();

// Marks a message box the script is answering, so its journal line says
// who answered; Answered() takes the mark off and tells whether it was set.
void MarkAnswering(HWND box);
bool Answered(HWND box);

// Writes a PNG of a top-level window of this process (or of `crop`, a
// rectangle of its window area) after letting its thread paint what is
// invalid, waiting up to `timeoutMs` for a busy thread.
BOOL SnapshotPart(HWND top, const char* hostPath, const RECT* crop, DWORD timeoutMs);
// The same of the surface as it stands, no thread asked to paint; journalled
// as taken from a busy window.
BOOL SnapshotAsIs(HWND top, const char* hostPath, const RECT* crop);
// Starts this process's snapshot helper once (with its first top-level
// window); it ends when the process exits.
void StartSnapshotHelper();
// The message-only window of the snapshot helper of the process that owns
// `top`, or nullptr.
HWND SnapshotHelperOf(HWND top);
// The folder of the journal, where snapshots go.
std::string JournalFolder();

// The layer's query of a window's own thread: sent (never posted) with a
// query kind in wParam and a Query in lParam. Across processes the send
// path carries `in` to the receiver and `out` back as bounded texts, so no
// pointer ever leaves its process; the window procedure never sees it.
constexpr UINT kMsgQuery = 0x03F2;
struct Query {
  std::u16string in;
  std::u16string out;
};
enum QueryKind : WPARAM {
  kQueryFocus = 1,     // answers the focus of the window's thread
  kQuerySettled,       // 1 when the thread's queue holds no input or post
  kQueryRowText,       // in: row; out: the row's texts joined by tabs; 0 for no row
  kQueryRowPoint,      // in: row; the row made visible, out: "x y" on the screen where a click chooses it
  kQueryTreePoint,     // in: path a/b/c; parents expanded, out: "x y", or the missing name with 0
  kQueryColumnPoint,   // in: column; out: "x y" of its header item, or the reason with 0
  kQueryFramePoint,    // in: hit-test code; out: "x y" of that part of the frame; 0 when there is none
  kQuerySnapshot,      // in: "timeout left top right bottom\npath" (right 0: all); out: error on failure
  kQueryAnswering,     // the message box's own process marks it answered by the script
  kQuerySnapshotAsIs,  // to the snapshot helper; in: "hwnd left top right bottom\nname" (hwnd in hex, name a
                       // plain file name in the journal's folder); out: error on failure
};
// Answers a query on the window's thread (called by the send path only).
LRESULT AnswerQuery(HWND h, WPARAM kind, Query* q);

// Starts the root's script (TESSALINE_UI_SCRIPT) in this process when no
// other process of the root runs it; called when a window is made.
void MaybeStartRootScript();

}  // namespace tl::ui::script
