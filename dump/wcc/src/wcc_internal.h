// What the stage's files share.
#pragma once

#include "wcc.h"

// Colour-matches count pixels from index first of an RGB line (formats 0 to
// 5) through slot 1, which must be loaded.
void WccMatchRun(WccContext* context, uint32_t format, const uint8_t* source, uint8_t* destination, uint32_t first,
                 uint32_t count);
// Separates count pixels from index first; the mode's planes are present.
void WccSeparateRun(WccContext* context, uint32_t format, const uint8_t* line, int32_t stride, uint8_t* const* planes,
                    uint32_t first, uint32_t count);
