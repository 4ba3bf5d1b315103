// The WIA minidriver's acquisition: not offered yet.
#include "scandevice.h"

STDMETHODIMP SCANDRV_DEVICE::drvWriteItemProperties(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG* error) {
  if (error) *error = 0;
  return E_NOTIMPL;
}

STDMETHODIMP SCANDRV_DEVICE::drvAcquireItemData(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG* error) {
  if (error) *error = 0;
  return E_NOTIMPL;
}
