// The band stages of 8- and 24-bit documents (colour conversion, halftoning,
// smoothing) are not part of this build yet: opening them fails, so that a
// document of those depths is refused by DmpStartDoc after releasing what it
// took, and a band of those depths is refused by DmpFunction.
#include "context.h"

bool OpenBandStages(DumpContext*) { return false; }

bool StartBandStagesPage(DumpContext* c) { return c->stages != nullptr; }

void CloseBandStages(DumpContext* c) { c->stages = nullptr; }

BOOL DumpBandStages(DumpContext* c, BYTE*, DumpBand*) { return c->stages != nullptr ? TRUE : FALSE; }
