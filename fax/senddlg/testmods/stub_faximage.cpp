// faximage stubs: the fourteen names of the image job table, each answering
// 6000 + its place. A name is left out by renaming it at compile time.
#include "win/exports.h"
#include "windows.h"

#define FXT_STUB(name, n) \
  TL_EXPORT DWORD name() { return 6000 + (n); }

FXT_STUB(CreateIMJob, 0)
FXT_STUB(DeleteIMJob, 1)
FXT_STUB(OpenIMJob, 2)
FXT_STUB(CloseIMJob, 3)
FXT_STUB(WriteIMJobInfo, 4)
FXT_STUB(ReadIMJobInfo, 5)
FXT_STUB(OpenIMPage, 6)
FXT_STUB(CloseIMPage, 7)
FXT_STUB(WriteIMPage, 8)
FXT_STUB(ReadIMPage, 9)
FXT_STUB(WriteIMPageInfo, 10)
FXT_STUB(ReadIMPageInfo, 11)
FXT_STUB(CombineIMJob, 12)
FXT_STUB(FileConvertIMJob, 13)
