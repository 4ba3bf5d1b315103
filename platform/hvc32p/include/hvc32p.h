// The colour engine HVC32P as its callers see it: the records they fill or
// receive, and the fifteen functions, which callers bind by name from
// "HVC32P.DLL". Every function answers 0 when done; a record, handle or pixel
// map that is not the engine's own, or a buffer too short, gives a nonzero
// result and changes nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Four-character codes as ICC files hold them (first character highest).
constexpr uint32_t HvcSignature(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
constexpr uint32_t HVC_CLASS_MONITOR = HvcSignature("mntr");
constexpr uint32_t HVC_CLASS_SCANNER = HvcSignature("scnr");
constexpr uint32_t HVC_TAG_DESCRIPTION = HvcSignature("desc");
constexpr uint32_t HVC_ANY = 0xFFFFFFFFu;  // a search criterion that matches anything

// Results besides 0.
constexpr int32_t HVC_ERR_ARGUMENT = 1;   // null, foreign or malformed argument
constexpr int32_t HVC_ERR_NOT_FOUND = 2;  // no such file, or no match at that index
constexpr int32_t HVC_ERR_PROFILE = 3;    // a file that is not a usable profile
constexpr int32_t HVC_ERR_SHORT = 4;      // a buffer too short for the answer
constexpr int32_t HVC_ERR_TRANSFORM = 5;  // the two profiles give no transform
constexpr int32_t HVC_ERR_MEMORY = 6;

// The record given to HVCInitialize; callers pass zeros.
struct HVCINIT {
  uint32_t words[11];
};
static_assert(sizeof(HVCINIT) == 44);

// A profile named by its file: the four header words, then the path (folder,
// "\", file name) as terminated text.
constexpr uint32_t HVC_PROFILE_FILE = 0x02000000u;
struct HVCPROFILEREC {
  uint32_t kind;      // HVC_PROFILE_FILE
  uint32_t reserved;  // 0
  uint32_t unused;    // not read
  uint32_t access;    // 1
  char path[336];
};
static_assert(sizeof(HVCPROFILEREC) == 352);
static_assert(offsetof(HVCPROFILEREC, path) == 16);

// What a profile search matches: the ICC header's device class, manufacturer
// and model, each HVC_ANY for anything, over the ICC files of `folder` (empty:
// the engine's own folder).
struct HVCSEARCHREC {
  uint32_t length;   // 256
  uint32_t version;  // 1
  uint32_t profileClass;
  uint32_t manufacturer;
  uint32_t model;
  uint32_t colourSpace;      // HVC_ANY
  uint32_t connectionSpace;  // HVC_ANY
  uint32_t attributes;       // HVC_ANY
  char folder[224];
};
static_assert(sizeof(HVCSEARCHREC) == 256);

// One row of pixels to match: three component pointers (red, green, blue of
// the first pixel) and a null one, the width, 8 bits per component and the
// distance from pixel to pixel in bytes.
struct HVCPIXMAP {
  uint16_t version;     // 1
  uint16_t components;  // 3
  uint8_t* planes[4];
  uint32_t width;
  uint16_t bitsPerComponent[3];
  uint16_t reserved0;
  uint16_t pixelStride;  // 3
  uint16_t reserved1;
  uint32_t bytesPerRow;
  uint32_t reserved[4];
};

typedef void* HVCENUM;
typedef void* HVCPROFILE;
typedef void* HVCXFORM;

extern "C" {
int32_t HVCInitialize(const HVCINIT* init);
int32_t HVCTerminate(void);
// The engine's profile folder, "<system folder>\HVC\Profiles".
int32_t HVCGetSysProfilePath(char* folder, uint32_t size);
int32_t HVCGetProfileEnumerator(HVCENUM* out, const HVCSEARCHREC* search);
// The index-th match (file names in order, compared without case). `count`
// is the number of records `out` holds (at least 1).
int32_t HVCGetProfileSpecificDescriptor(HVCENUM e, uint32_t index, uint32_t count, HVCPROFILEREC* out);
int32_t HVCDisposeProfileEnumerator(HVCENUM e);
// The engine's sRGB display profile.
int32_t HVCGetGenericMonitorProfileDescriptor(HVCPROFILEREC* out);
int32_t HVCOpenProfile(const HVCPROFILEREC* record, HVCPROFILE* out, uint32_t access);
int32_t HVCCloseProfile(HVCPROFILE profile);
// The text of a tag ('desc' only) as ANSI text: *length holds the buffer's
// size on entry, the bytes written with the terminator on return; a longer
// text is cut.
int32_t HVCGetTagText(HVCPROFILE profile, uint32_t tag, uint32_t form, uint32_t* length, uint32_t reserved, char* text);
// An 8-bit RGB transform from the source profile to the destination; the
// last argument is the intent (0 relative colorimetric, 1 perceptual, 2
// saturation, 3 absolute colorimetric).
int32_t HVCCreateColorMatchingXform(const HVCPROFILEREC* source, const HVCPROFILEREC* destination,
                                    const HVCPROFILEREC* intermediate, HVCXFORM* out, uint32_t flags,
                                    uint32_t reserved1, uint32_t reserved2, uint32_t intent);
// The fast evaluation: tables and a fixed-point matrix where both profiles are
// matrix-shaper ones, else the plain transform.
int32_t HVCEnableCache(HVCXFORM xform, uint32_t level);
int32_t HVCDisableCache(HVCXFORM xform);
int32_t HVCDisposeXform(HVCXFORM xform);
// Converts in place the row the pixel map describes; `destination` must be
// the same row.
int32_t HVCMatchPixmap(HVCXFORM xform, const HVCPIXMAP* source, HVCPIXMAP* destination, void* reserved1,
                       void* reserved2);

// Beyond the fifteen, for tests and diagnostics: the profile paths the most
// recent transform of the process was made from ("" before the first).
int32_t HVCGetLastXformProfiles(char* source, char* destination, uint32_t size);
}

// The function types, for callers that bind by name.
typedef int32_t (*PFN_HVCInitialize)(const HVCINIT*);
typedef int32_t (*PFN_HVCTerminate)(void);
typedef int32_t (*PFN_HVCGetSysProfilePath)(char*, uint32_t);
typedef int32_t (*PFN_HVCGetProfileEnumerator)(HVCENUM*, const HVCSEARCHREC*);
typedef int32_t (*PFN_HVCGetProfileSpecificDescriptor)(HVCENUM, uint32_t, uint32_t, HVCPROFILEREC*);
typedef int32_t (*PFN_HVCDisposeProfileEnumerator)(HVCENUM);
typedef int32_t (*PFN_HVCGetGenericMonitorProfileDescriptor)(HVCPROFILEREC*);
typedef int32_t (*PFN_HVCOpenProfile)(const HVCPROFILEREC*, HVCPROFILE*, uint32_t);
typedef int32_t (*PFN_HVCCloseProfile)(HVCPROFILE);
typedef int32_t (*PFN_HVCGetTagText)(HVCPROFILE, uint32_t, uint32_t, uint32_t*, uint32_t, char*);
typedef int32_t (*PFN_HVCCreateColorMatchingXform)(const HVCPROFILEREC*, const HVCPROFILEREC*, const HVCPROFILEREC*,
                                                   HVCXFORM*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef int32_t (*PFN_HVCEnableCache)(HVCXFORM, uint32_t);
typedef int32_t (*PFN_HVCDisableCache)(HVCXFORM);
typedef int32_t (*PFN_HVCDisposeXform)(HVCXFORM);
typedef int32_t (*PFN_HVCMatchPixmap)(HVCXFORM, const HVCPIXMAP*, HVCPIXMAP*, void*, void*);
