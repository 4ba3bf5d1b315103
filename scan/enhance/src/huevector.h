// Colour matching: KS_Huevector loads the colour engine HVC32P by name,
// chooses the source and destination profiles (the engine's folder, the
// device's settings, or the Windows colour system in ICM mode) and converts
// rows of pixels in place. Internal to the library: callers reach it only
// through KSHuevector's table.
#pragma once

#include <string>

#include "devvalue.h"
#include "hvc32p.h"
#include "imgenhance.h"
#include "mscms.h"

// Calls go Open, CreateTransform, MatchPixels as often as needed, then Close, which also disposes
// of the transform. The destructor releases neither the transform nor the libraries, so Close must
// come before deletion. The object has no lock of its own.
class KS_Huevector : public KSHuevector {
 public:
  KS_Huevector();
  ~KS_Huevector() override;
  // Copying is barred because two objects would release the same transform and library handles.
  KS_Huevector(const KS_Huevector&) = delete;
  KS_Huevector& operator=(const KS_Huevector&) = delete;

  int32_t Open(char* deviceKey, char* deviceId, int32_t flag) override;
  int32_t CreateTransform(int32_t destinationKind, int32_t sourceKind, int32_t unused) override;
  int32_t MatchPixels(unsigned char* pixels, int32_t width, int32_t bytesPerRow, int32_t bitsPerPixel) override;
  int32_t DisposeTransform() override;
  int32_t Close() override;

 private:
  // Engine functions by address, filled by BindEngine through void** slots, so each member must
  // stay a plain function pointer. All are null before Open and after Close.
  struct Engine {
    PFN_HVCInitialize Initialize;
    PFN_HVCTerminate Terminate;
    PFN_HVCCreateColorMatchingXform CreateColorMatchingXform;
    PFN_HVCEnableCache EnableCache;
    PFN_HVCDisableCache DisableCache;
    PFN_HVCDisposeXform DisposeXform;
    PFN_HVCMatchPixmap MatchPixmap;
    PFN_HVCGetGenericMonitorProfileDescriptor GetGenericMonitorProfileDescriptor;
    PFN_HVCGetSysProfilePath GetSysProfilePath;
    PFN_HVCGetProfileEnumerator GetProfileEnumerator;
    PFN_HVCGetProfileSpecificDescriptor GetProfileSpecificDescriptor;
    PFN_HVCDisposeProfileEnumerator DisposeProfileEnumerator;
    PFN_HVCOpenProfile OpenProfile;
    PFN_HVCCloseProfile CloseProfile;
    PFN_HVCGetTagText GetTagText;
  };
  typedef BOOL(WINAPI* PFN_EnumDisplayDevicesA)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);

  bool IcmModeApplies(const char* deviceKey);
  bool BindEngine();
  void UnloadAll();
  bool ColourDirectory(std::string* out);
  bool FitPath(const std::string& folder, const char* name, HVCPROFILEREC* out);
  bool EngineSearch(uint32_t profileClass, uint32_t manufacturer, uint32_t model, const char* description,
                    HVCPROFILEREC* out);
  bool EngineDisplayProfile(uint32_t model, const char* description, HVCPROFILEREC* out);
  bool SettingsDisplayProfile(HVCPROFILEREC* out);
  bool AssociatedProfile(const char* device, uint32_t deviceClass, HVCPROFILEREC* out);
  bool StandardProfile(HVCPROFILEREC* out);
  bool WindowsDisplayProfile(HVCPROFILEREC* out);
  bool WindowsScannerProfile(HVCPROFILEREC* out);
  bool ScannerProfile(HVCPROFILEREC* out);
  int32_t MatchRow(unsigned char* row, int32_t width, int32_t bytesPerRow);

  char description_[256] = {};
  // Filled by Open in ICM mode only; names the scanner in the search for its associated profile.
  char deviceId_[128] = {};
  // Owned; null means there is nothing to match with or dispose of.
  HVCXFORM transform_ = nullptr;
  char productId_[20] = {};
  // Holds the values of the device key last opened; CreateTransform reads the scanner's model and
  // maker from here.
  DeviceValueStore settings_;
  HMODULE engine_ = nullptr;
  Engine fn_ = {};
  HMODULE user32_ = nullptr;
  HMODULE mscms_ = nullptr;
  // These three are bound in ICM mode only. The methods that use them test for null first and then
  // report no profile or take the next fallback.
  PFN_GetColorDirectoryA getColorDirectory_ = nullptr;
  PFN_EnumColorProfilesA enumColorProfiles_ = nullptr;
  PFN_EnumDisplayDevicesA enumDisplayDevices_ = nullptr;
  // Decided by each Open; chooses both the folder EngineSearch looks in and the way
  // CreateTransform finds its destination.
  int32_t icmMode_ = 0;
  int32_t monitorFlag_ = 0;
  bool initialised_ = false;  // HVCInitialize answered 0 and HVCTerminate is owed
};
