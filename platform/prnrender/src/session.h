// One document of the rendering stand-in through the dump module, step by
// step: rpxrender's pages and the graphics driver's bands both go through it.
#pragma once

#include <cstdint>
#include <string>

#include "rasterpost.h"
#include "tlrender.h"

namespace tlrender {

struct Session;

// Loads the model database and the dump module and opens the document; null
// with the failing call and its error.
Session* OpenSession(const Document& doc, int32_t width, int32_t height, Sink* sink, std::string* failedCall,
                     DWORD* error);
// The page's pictures answer the region callbacks with the document's
// rectangles.
bool SessionStartPage(Session* s, uint32_t number, const Page* page);
// The band's origins place it on the page (the region callbacks answer in
// its lines).
bool SessionBand(Session* s, uint8_t* bits, DumpBand* band);
bool SessionEndPage(Session* s);
// Ends the document and releases everything; false when the end failed.
bool CloseSession(Session* s);

}  // namespace tlrender
