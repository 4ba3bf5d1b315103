// A module with everything the loader offers: exports by name and ordinal,
// a string table, raw data, version information and an entry point.
#include <stdlib.h>

#include "win/exports.h"
#include "windows.h"

namespace {
// Set only on process attach, so SampleInstance returns null until the entry point has run.
HINSTANCE g_instance = nullptr;
int g_attaches = 0;

// Neither this nor SampleTableOnly carries TL_EXPORT; they are reachable only through the ordinal
// table below, this one without a name.
int WINAPI SampleHidden(void) { return 33; }
int WINAPI SampleTableOnly(void) { return 44; }

BOOL WINAPI SampleMain(HINSTANCE inst, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = inst;
    ++g_attaches;
  } else if (reason == DLL_PROCESS_DETACH) {
    // The environment outlives the module, so the detach can still be observed after unloading.
    setenv("TLMOD_SAMPLE_DETACHED", "1", 1);
  }
  return TRUE;
}
}  // namespace

TL_EXPORT int WINAPI SampleAdd(int a, int b) { return a + b; }
TL_EXPORT HINSTANCE WINAPI SampleInstance(void) { return g_instance; }
TL_EXPORT int WINAPI SampleAttachCount(void) { return g_attaches; }

TL_ORDINAL_TABLE(TL_ORDINAL(1, SampleAdd), TL_ORDINAL(2, SampleInstance), TL_ORDINAL_NONAME(3, SampleHidden),
                 TL_ORDINAL_NAMED(4, "SampleAlias", SampleTableOnly));

// String resources come in blocks of 16 ids: 1 falls in the first block, 17 in the second and 100
// to 102 in the seventh.
TL_STRING_TABLE(kStrings) = {
    {1, "Ready"}, {17, "Second block"}, {100, "就绪"}, {101, "此程序复制驱动程序到硬盘。"}, {102, "ab中文"},
};
const BYTE kBlob[] = {1, 2, 3, 4, 5};
// The data table stores it without its terminator, as 9 bytes.
const char kConfig[] = "mode=fast";
TL_DATA_TABLE(kData) = {
    {RT_RCDATA, MAKEINTRESOURCEA(7), kBlob, sizeof kBlob},
    {"CONFIG", "Default", kConfig, sizeof kConfig - 1},
};
TL_VERSION_STRINGS(kVerStrings) = {
    {"CompanyName", "Tessaline"},
    {"FileDescription", "示例模块"},
    {"FileVersion", "1.2.3.4"},
};
TL_VERSION_INFO(kVersion, 1, 2, 3, 4, 0x0804, 0x04b0, VFT_DLL, kVerStrings);
TL_RESOURCES(kStrings, kData, &kVersion);

TL_DLL_ENTRY(SampleMain);
