// mkprofiles: writes the colour profiles of a machine root (the root named by
// TESSALINE_ROOT): the engine's display and scanner profiles in its folder
// ("<system folder>\HVC\Profiles") and the standard sRGB profile in the
// Windows colour directory. The bytes are the same on every run: the creation
// date is fixed and no profile ID is stored. A file already there is kept
// unless --force is given. Silent unless something fails.
//
//   mkprofiles [--force]
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hvc32p.h"
#include "mscms.h"

namespace {

struct ProfileDef {
  const char* file;
  bool colourDirectory;  // the Windows colour directory, else the engine's folder
  uint32_t deviceClass;
  uint32_t manufacturer;
  uint32_t model;
  const char* description;
  cmsCIExyYTRIPLE primaries;
  double gamma;  // 0: the sRGB curve; kDelivered: the scanner's delivered samples
};

constexpr double kDelivered = -1;

constexpr cmsCIExyYTRIPLE kSrgb = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
constexpr cmsCIExyYTRIPLE kWide = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};

const ProfileDef kProfiles[] = {
    {"hvcsrgb.icm", false, HVC_CLASS_MONITOR, HvcSignature("VORL"), 0x73524742, "sRGB IEC61966-2.1", kSrgb, 0},
    {"hvcz004.icm", false, HVC_CLASS_MONITOR, HvcSignature("VORL"), 0x5A303034, "Generic Display", kSrgb, 0},
    {"hvcz004g.icm", false, HVC_CLASS_MONITOR, HvcSignature("VORL"), 0x5A303034, "Generic Display (Gamma 1.8)", kSrgb,
     1.8},
    {"hvcz005.icm", false, HVC_CLASS_MONITOR, HvcSignature("VORL"), 0x5A303035, "Wide Gamut Display", kWide, 2.2},
    // The simulated scanner as its colour-matched samples reach the engine:
    // sRGB primaries, linear light through the driver's tone table.
    {"vorls04b.icm", false, HVC_CLASS_SCANNER, HvcSignature("VORL"), 0x53343042, "QD Scanner", kSrgb, kDelivered},
    {"sRGB Color Space Profile.icm", true, HVC_CLASS_MONITOR, 0, 0, "sRGB IEC61966-2.1", kSrgb, 0},
};

void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The simulated scanner's sensor answers in linear light, 8 bits a sample.
// For a colour-matched page the WIA driver loads a tone table that lowers
// almost every sample (its levels step, with the mid point 0x8080, runs on
// each channel and again on the master; entries are truncated, and the
// engine turns a sample v into the high byte of entry 256 v). Measured as a
// scanner profile is, through the driver: each delivered value stands for
// the mean light of the sensor values that give it; 0 stays black, and a
// value the table never gives lies between its neighbours.
cmsToneCurve* DeliveredCurve() {
  const double N = 65536, g = std::log(32896.0 / 65535.0) / std::log(0.5);
  double sum[256] = {}, count[256] = {};
  for (int s = 0; s < 256; ++s) {
    double v = 256.0 * s;
    for (int pass = 0; pass < 2; ++pass) {
      if (v >= N - 1)
        v = N - 1;
      else if (v > 0)
        v = N * std::pow(v / N, 1.0 / g);
    }
    int d = static_cast<int>(v) >> 8;
    sum[d] += s / 255.0;
    count[d] += 1;
  }
  cmsUInt16Number table[256];
  double light[256];
  for (int d = 0; d < 256; ++d) light[d] = d == 0 ? 0 : count[d] > 0 ? sum[d] / count[d] : -1;
  light[255] = light[255] < 0 ? 1.0 : light[255];
  for (int d = 1; d < 255; ++d) {
    if (light[d] >= 0) continue;
    int next = d + 1;
    while (light[next] < 0) ++next;
    light[d] = light[d - 1] + (light[next] - light[d - 1]) / (next - d + 1);
  }
  for (int d = 0; d < 256; ++d) table[d] = static_cast<cmsUInt16Number>(std::lround(light[d] * 65535));
  return cmsBuildTabulatedToneCurve16(nullptr, 256, table);
}

bool Build(const ProfileDef& s, std::vector<uint8_t>* out) {
  cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsToneCurve* curve = nullptr;
  if (s.gamma == kDelivered) {
    curve = DeliveredCurve();
  } else if (s.gamma == 0) {
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(nullptr, 4, p);
  } else {
    curve = cmsBuildGamma(nullptr, s.gamma);
  }
  if (!curve) return false;
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &s.primaries, curves);
  cmsFreeToneCurve(curve);
  if (!h) return false;
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, static_cast<cmsProfileClassSignature>(s.deviceClass));
  cmsSetHeaderManufacturer(h, s.manufacturer);
  cmsSetHeaderModel(h, s.model);
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  bool ok = mlu && cmsMLUsetASCII(mlu, cmsNoLanguage, cmsNoCountry, s.description) &&
            cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  if (mlu) cmsMLUfree(mlu);
  cmsUInt32Number n = 0;
  ok = ok && cmsSaveProfileToMem(h, nullptr, &n) && n >= 128;
  if (ok) {
    out->assign(n, 0);
    ok = cmsSaveProfileToMem(h, out->data(), &n);
  }
  cmsCloseProfile(h);
  if (!ok) return false;
  // Fixed creation date (2004-01-01 00:00:00) and no profile ID.
  uint8_t* b = out->data();
  const uint16_t date[6] = {2004, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    b[24 + 2 * i] = uint8_t(date[i] >> 8);
    b[25 + 2 * i] = uint8_t(date[i]);
  }
  memset(b + 84, 0, 16);
  Put32(b + 4, 0);  // no preferred engine
  return true;
}

bool MakeFolders(const std::string& path) {
  for (size_t i = 3; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '\\') {
      std::string part = path.substr(0, i);
      DWORD a = GetFileAttributesA(part.c_str());
      if (a == INVALID_FILE_ATTRIBUTES && !CreateDirectoryA(part.c_str(), nullptr)) return false;
    }
  return true;
}

bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
  CloseHandle(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool force = argc > 1 && strcmp(argv[1], "--force") == 0;
  if (argc > 2 || (argc == 2 && !force)) {
    fprintf(stderr, "usage: mkprofiles [--force]\n");
    return 2;
  }
  char engine[MAX_PATH], colour[MAX_PATH];
  DWORD size = sizeof colour;
  if (HVCGetSysProfilePath(engine, sizeof engine) != 0 || !GetColorDirectoryA(nullptr, colour, &size)) {
    fprintf(stderr, "mkprofiles: no system folder in the root\n");
    return 1;
  }
  int written = 0, kept = 0;
  for (const ProfileDef& s : kProfiles) {
    std::string folder = s.colourDirectory ? colour : engine;
    std::string path = folder + "\\" + s.file;
    if (!force && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      ++kept;
      continue;
    }
    std::vector<uint8_t> bytes;
    if (!Build(s, &bytes) || !MakeFolders(folder) || !WriteWhole(path, bytes)) {
      fprintf(stderr, "mkprofiles: cannot write %s\n", path.c_str());
      return 1;
    }
    ++written;
  }
  (void)written;
  (void)kept;
  return 0;
}
