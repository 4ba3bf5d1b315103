// Pure rules of the transport: error map, supported-device list, device ID
// matching, port-name classes and hardware-ID tests.
#include "logic.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "zytrans.h"

namespace {

using zt::SupportedList;

// An INI reader over a map of "section/key" -> value.
zt::IniReader MapIni(std::map<std::string, std::string> values) {
  // The map is captured by copy, so the reader keeps its own data and outlives the temporary map a
  // test passes in.
  return [values](const std::string& s, const std::string& k, const std::string& def, size_t max) {
    auto it = values.find(s + "/" + k);
    std::string v = it == values.end() ? def : it->second;
    // The limit cuts the caller's default as well as a found value, since both go through the same
    // substr.
    return v.substr(0, max);
  };
}

// Builds an IEEE 1284 style ID: a two-byte length, high byte first, that counts itself, then the
// text. "MDL:QD250;" has 10 characters, so its header is 0x00 0x0C. The high byte is zero for
// short texts, so the result must be passed with its size, never as a C string.
std::string DeviceId(const std::string& text) {
  std::string id;
  id.push_back(static_cast<char>((text.size() + 2) >> 8));
  id.push_back(static_cast<char>((text.size() + 2) & 0xFF));
  return id + text;
}

TEST(TransportErrorMap, Win32ErrorsMapToTransportCodes) {
  // Each pair is a Win32 error and its expected transport code. Several errors share one code (1,
  // 1004, 1413 and 1801 all give 19), so a code cannot be turned back into its error.
  const std::pair<DWORD, WORD> cases[] = {
      {0, 0},     {1, 19},    {1004, 19}, {1413, 19}, {1801, 19}, {2, 1},    {126, 1},         {1114, 1},  {8, 2},
      {14, 2},    {9, 15},    {487, 15},  {12, 9},    {13, 6},    {23, 6},   {87, 6},          {1804, 6},  {20, 3},
      {1796, 3},  {21, 12},   {22, 8},    {24, 8},    {117, 8},   {119, 8},  {1803, 8},        {30, 23},   {61, 16},
      {111, 16},  {84, 14},   {122, 14},  {85, 4},    {183, 4},   {233, 4},  {110, 5},         {1802, 5},  {170, 22},
      {231, 22},  {536, 22},  {995, 11},  {996, 7},   {997, 7},   {1111, 7}, {1117, 7},        {1052, 13}, {1213, 13},
      {1421, 13}, {1121, 21}, {1201, 24}, {1784, 10}, {39, 17},   {5, 17},   {0xFFFFFFFF, 17},
  };
  for (auto [err, code] : cases) EXPECT_EQ(zt::MapWin32Error(err), code) << "error " << err;
}

TEST(SupportedDevices, ListFollowsDeviceNumAndStopsAtTheFirstMissingName) {
  // DeviceNum = 3 with Device2 missing: one named record, three zeroed ones.
  SupportedList list = zt::LoadSupportedList(MapIni({{"Supported Devices/DeviceNum", "3"},
                                                     {"Supported Devices/Device1", "QD250"},
                                                     {"Supported Devices/Device3", "QD210"},
                                                     {"QD250/DeviceType", "28"},
                                                     {"QD250/ModelKey", "RK5"},
                                                     {"QD210/DeviceType", "29"}}));
  // The size is DeviceNum plus one, here 3 + 1, however many names were found. The check is fatal
  // because the lines below index records 0 to 3.
  ASSERT_EQ(list.records.size(), 4u);
  EXPECT_EQ(list.records[0].name, "QD250");
  EXPECT_EQ(list.records[0].deviceType, 28);
  EXPECT_EQ(list.records[0].modelKey, "RK5");
  // Device3 is named in the INI, yet its record stays empty: loading ended at the missing Device2.
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(list.records[i].name.empty());
  // The queried name may hold more text than the listed one, and case is ignored.
  EXPECT_EQ(zt::GetSupportedDeviceType(list, "QD250 FAX"), 28);
  EXPECT_EQ(zt::GetSupportedDeviceType(list, "qd250"), 28);
  // An empty record name matches nothing, so an unlisted name is unknown.
  EXPECT_EQ(zt::GetSupportedDeviceType(list, "QD999"), 1);
  EXPECT_EQ(zt::GetSupportedDeviceType(list, ""), 1);
  // A null name answers 0, which keeps it apart from the 1 of an unknown or empty name.
  EXPECT_EQ(zt::GetSupportedDeviceType(list, nullptr), 0);
}

TEST(SupportedDevices, DeviceNumIsBoundedAndNegativeIsEmpty) {
  // An absurd count is cut to the limit, so the INI value alone cannot decide how many records are
  // allocated.
  SupportedList big = zt::LoadSupportedList(MapIni({{"Supported Devices/DeviceNum", "99999999"}}));
  EXPECT_EQ(big.deviceNum, zt::kMaxSupportedDevices);
  EXPECT_EQ(big.records.size(), static_cast<size_t>(zt::kMaxSupportedDevices + 1));
  SupportedList neg = zt::LoadSupportedList(MapIni({{"Supported Devices/DeviceNum", "-4"}}));
  EXPECT_EQ(neg.deviceNum, 0);
  // The extra record exists even for a count of 0.
  EXPECT_EQ(neg.records.size(), 1u);
  SupportedList none = zt::LoadSupportedList(MapIni({}));
  EXPECT_EQ(zt::GetSupportedDeviceType(none, "QD250"), 1);
}

TEST(DeviceIdMatch, ModelKeysAndLimits) {
  SupportedList list = zt::LoadSupportedList(MapIni({{"Supported Devices/DeviceNum", "2"},
                                                     {"Supported Devices/Device1", "QD250"},
                                                     {"Supported Devices/Device2", "QD210"},
                                                     {"QD250/DeviceType", "28"},
                                                     {"QD210/DeviceType", "29"}}));
  // The type and name columns count only where code is 0. A match needs a whole MDL or MODEL key
  // in any case, the requested model in its value, and that model in the list: QD999 is refused
  // although the ID and the request agree.
  struct Case {
    const char* what;
    std::string id;
    const char* model;
    WORD code;
    WORD type;
    const char* name;
  } cases[] = {
      {"MDL pair", DeviceId("MFG:Vorel;MDL:QD250 FAX;"), "QD250", 0, 28, "QD250"},
      {"MODEL pair only", DeviceId("MFG:Vorel;MODEL:QD210;CMD:X;"), "QD210", 0, 29, "QD210"},
      {"key in lower case", DeviceId("mfg:Vorel;mdl:QD250;"), "QD250", 0, 28, "QD250"},
      {"key only inside another key", DeviceId("XMDL:QD250;"), "QD250", 26, 0, ""},
      {"other model", DeviceId("MFG:Vorel;MDL:QD210;"), "QD250", 26, 0, ""},
      {"no model key", DeviceId("MFG:Vorel;CMD:X;"), "QD250", 26, 0, ""},
      {"model not listed", DeviceId("MDL:QD999;"), "QD999", 26, 0, ""},
      {"empty model name", DeviceId("MDL:QD250;"), "", 26, 0, ""},
      {"value without a semicolon", DeviceId("MDL:QD250"), "QD250", 0, 28, "QD250"},
  };
  for (const Case& c : cases) {
    WORD type = 0;
    // Filled beforehand so that a match which leaves the name unwritten fails the comparison
    // below.
    char name[128] = "unchanged";
    WORD code = zt::MatchDeviceId(list, reinterpret_cast<const BYTE*>(c.id.data()), c.id.size(), c.model, &type, name,
                                  sizeof name);
    EXPECT_EQ(code, c.code) << c.what;
    if (code == 0) {
      EXPECT_EQ(type, c.type) << c.what;
      EXPECT_STREQ(name, c.name) << c.what;
    }
  }
}

TEST(DeviceIdMatch, ParsingStopsAtBytesReadAndAtZero) {
  // The ID claims 200 bytes, but only the first bytes were read: the model
  // key lies beyond them and must not be seen.
  std::string text = "MFG:Vorel;CMD:X;MDL:QD250;";
  // The header claims 0xC8 = 200 bytes while the text has 26. The explicit length 2 is needed
  // because the literal begins with a zero byte.
  std::string id = std::string("\x00\xC8", 2) + text;
  std::string value;
  // Two header bytes plus 16 of text end just after "CMD:X;", right before the model key.
  EXPECT_FALSE(zt::DeviceIdModel(reinterpret_cast<const BYTE*>(id.data()), 2 + 16, &value));
  // A claimed length beyond the bytes read is no error; parsing works on what is there.
  EXPECT_TRUE(zt::DeviceIdModel(reinterpret_cast<const BYTE*>(id.data()), id.size(), &value));
  EXPECT_EQ(value, "QD250");
  // A zero byte ends the text.
  std::string zeroed = std::string("\x00\x40", 2) + "MFG:Vorel;" + std::string(1, '\0') + "MDL:QD250;";
  // Only the return value tells here, as value still holds "QD250" from the call above.
  EXPECT_FALSE(zt::DeviceIdModel(reinterpret_cast<const BYTE*>(zeroed.data()), zeroed.size(), &value));
  EXPECT_EQ(zt::DeviceIdText(reinterpret_cast<const BYTE*>(zeroed.data()), zeroed.size()), "MFG:Vorel;");
  // Fewer than two bytes: nothing.
  EXPECT_FALSE(zt::DeviceIdModel(reinterpret_cast<const BYTE*>(id.data()), 1, &value));
  EXPECT_FALSE(zt::DeviceIdModel(nullptr, 100, &value));
}

TEST(PortNames, ClassesOfBothBuilds) {
  // The names separate the two rules: the scanner build accepts "usb" anywhere in the name, the
  // fax build only at its start, both in any case.
  struct Case {
    const char* name;
    bool scanUsb;
    bool faxUsb;
  } cases[] = {
      {"USB001", true, true},     {"usb001", true, true}, {"\\\\.\\Usbscan0", true, false},
      {"MyUsbPort", true, false}, {"AUTO", false, false}, {"LPT1:", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zt::IsUsbPortNameScan(c.name), c.scanUsb) << c.name;
    EXPECT_EQ(zt::IsUsbPortNameFax(c.name), c.faxUsb) << c.name;
  }
  EXPECT_FALSE(zt::IsUsbPortNameScan(nullptr));
  EXPECT_FALSE(zt::IsUsbPortNameFax(nullptr));
  EXPECT_EQ(zt::MapModelName("NS-RK5", false), "QD250");
  // The flag decides whether NS-RD5 is mapped. Names are compared with case, and one without a
  // mapping comes back as given.
  EXPECT_EQ(zt::MapModelName("NS-RD5", false), "NS-RD5");
  EXPECT_EQ(zt::MapModelName("NS-RD5", true), "QD210");
  EXPECT_EQ(zt::MapModelName("ns-rk5", true), "ns-rk5");
}

TEST(Discovery, InstanceIdsAndHardwareIds) {
  EXPECT_EQ(zt::DevicePathToInstanceId(
                "\\\\?\\usb#vid_3e71&pid_5a10&mi_03#6&1a2b3c&0&0003#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"),
            "usb\\vid_3e71&pid_5a10&mi_03\\6&1a2b3c&0&0003");
  EXPECT_EQ(zt::DevicePathToInstanceId("\\\\.\\Usbscan0"), "");
  EXPECT_EQ(zt::DevicePathToInstanceId("abc"), "");
  EXPECT_TRUE(zt::IsFamilyHardwareId("VID_3E71&PID_5A10"));
  EXPECT_TRUE(zt::IsFamilyHardwareId("vid_3e71&pid_5a11&MI_00"));
  EXPECT_FALSE(zt::IsFamilyHardwareId("VID_3E71-PID_5A10"));
  EXPECT_FALSE(zt::IsFamilyHardwareId("VID_04B8&PID_0001"));
  // The device type selects which product and interface number must begin the instance ID: 28
  // accepts PID_5A10 with MI_03 but not MI_01, and 25 accepts PID_5A04 with MI_00. Case is
  // ignored.
  struct Case {
    const char* inst;
    WORD type;
    bool match;
  } cases[] = {
      {"USB\\VID_3E71&PID_5A10&MI_03\\6&1A2B&0&3", 28, true},  {"usb\\vid_3e71&pid_5a10&mi_03\\6&1a2b&0&3", 28, true},
      {"USB\\VID_3E71&PID_5A10&MI_01\\6&1A2B&0&1", 28, false}, {"USB\\VID_3E71&PID_5A10&MI_03\\6&1A2B&0&3", 29, false},
      {"USB\\VID_3E71&PID_5A10&MI_03\\6&1A2B&0&3", 21, false}, {"USB\\VID_3E71&PID_5A04&MI_00\\1", 25, true},
  };
  for (const Case& c : cases) EXPECT_EQ(zt::MatchFaxInstanceIdPrefix(c.inst, c.type), c.match) << c.inst;
}

TEST(Discovery, SupportedNameInDescription) {
  // DeviceNum is left out on purpose of the lookup: names are found through Device1 and Device2
  // alone. QD210 has no section, which gives the 0xFFFF below.
  auto ini = MapIni(
      {{"Supported Devices/Device1", "QD250"}, {"Supported Devices/Device2", "QD210"}, {"QD250/DeviceType", "28"}});
  EXPECT_EQ(zt::FindSupportedName(ini, "Vorel QD250 Scanner"), "QD250");
  EXPECT_EQ(zt::FindSupportedName(ini, "Vorel QD210"), "QD210");
  EXPECT_EQ(zt::FindSupportedName(ini, "vorel qd250"), "");  // case counts
  EXPECT_EQ(zt::FindSupportedName(ini, "Other scanner"), "");
  EXPECT_EQ(zt::ReadDeviceType(ini, "QD250"), 28);
  EXPECT_EQ(zt::ReadDeviceType(ini, "QD210"), 0xFFFF);
}

TEST(PortRequestBlock, SizesOfBlocks) {
  // A block has room for at least two entries, so counts 0 and 1 give the same size as 2.
  EXPECT_EQ(PrbBlockSize(0), sizeof(PRB) + 2 * sizeof(PRB_ENTRY));
  EXPECT_EQ(PrbBlockSize(1), sizeof(PRB) + 2 * sizeof(PRB_ENTRY));
  EXPECT_EQ(PrbBlockSize(6), sizeof(PRB) + 6 * sizeof(PRB_ENTRY));
  alignas(8) BYTE block[PrbBlockSize(3)] = {};
  PRB* prb = reinterpret_cast<PRB*>(block);
  // Entry 2 starts right after the header and two entries, so entries lie back to back from the
  // end of the PRB.
  EXPECT_EQ(reinterpret_cast<BYTE*>(PrbEntry(prb, 2)) - block, static_cast<long>(sizeof(PRB) + 2 * sizeof(PRB_ENTRY)));
}

}  // namespace
