// A printer model database library: the six exports over the engine and this
// model's compiled-in data set. prnmodela and prnmodelb are built from this
// file; only their data and version information differ.
#include "rpxengine.h"
#include "win/exports.h"

// Each export hands its id, its own id range and the caller's buffer to Access, which adds this
// data set and the platform host and calls RpxAccess; the engine's result goes back unchanged. The
// six ranges do not overlap, so an id is answered by one export at most. The data set is only
// declared here, so the code stays the same whichever one is linked in.
extern const RpxDataSet kRpxModelData;

namespace {

RpxResult Access(uint32_t id, uint16_t low, uint16_t high, bool drv, const RpxQueryContext* context, uint32_t size,
                 void* buffer, uint32_t* needed) {
  return RpxAccess(kRpxModelData, RpxPlatformHost(), id, low, high, drv, context, size, buffer, needed);
}

}  // namespace

extern "C" {

TL_EXPORT RpxResult WINAPI RPX_AccessRootDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size,
                                                  void* buffer, uint32_t* needed) {
  return Access(id, 0x0001, 0x0FFF, false, context, size, buffer, needed);
}

// This is the one export that passes true for drv. Its range holds the special ids, such as 4126
// (0x101E).
TL_EXPORT RpxResult WINAPI RPX_AccessDrvDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size,
                                                 void* buffer, uint32_t* needed) {
  return Access(id, 0x1001, 0x1FFF, true, context, size, buffer, needed);
}

TL_EXPORT RpxResult WINAPI RPX_AccessLMDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size,
                                                void* buffer, uint32_t* needed) {
  return Access(id, 0x2001, 0x2FFF, false, context, size, buffer, needed);
}

TL_EXPORT RpxResult WINAPI RPX_AccessMntDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size,
                                                 void* buffer, uint32_t* needed) {
  return Access(id, 0x3001, 0x3FFF, false, context, size, buffer, needed);
}

TL_EXPORT RpxResult WINAPI RPX_AccessPADataBase(uint32_t id, const RpxQueryContext* context, uint32_t size,
                                                void* buffer, uint32_t* needed) {
  return Access(id, 0x4001, 0x4FFF, false, context, size, buffer, needed);
}

// Ids 0x5000 to 0x6000 lie in none of the six ranges. The engine looks up ids such as 0x500C there
// for itself, so a caller must not reach them.
TL_EXPORT RpxResult WINAPI RPX_AccessSMDataBase(uint32_t id, const RpxQueryContext* context, uint32_t size,
                                                void* buffer, uint32_t* needed) {
  return Access(id, 0x6001, 0x6FFF, false, context, size, buffer, needed);
}

}  // extern "C"

TL_VERSION_STRINGS(kVerStrings) = {
    {"CompanyName", "Vorel"},           {"FileDescription", "Printer model database"}, {"FileVersion", "1.0.0.1"},
    {"InternalName", RPX_LIBRARY_NAME}, {"OriginalFilename", RPX_LIBRARY_NAME},
};
// The four numbers repeat the FileVersion text above, so both must change together.
TL_VERSION_INFO(kVersion, 1, 0, 0, 1, 0x0804, 0x04b0, VFT_DLL, kVerStrings);
TL_RESOURCES(nullptr, nullptr, &kVersion);
