// The dispatcher's reading of its command line and job record.
#include "jobrecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using faxsched::ArgumentsOf;
using faxsched::ParseHandle;

// Each row gives an argument text with the return value and the handle expected from ParseHandle;
// the checks after the loop cover a null text and how ArgumentsOf skips the program name.
TEST(DispatcherCommandLine, HandleNumbersReadAsAtolReadsThem) {
  struct Case {
    const char* arguments;
    bool given;
    intptr_t handle;
    const char* why;
  } cases[] = {
      {"", false, 0, "empty: the program ends at once"},
      {"  1234", true, 1234, "leading blanks"},
      {"\t+88 trailing", true, 88, "a sign, and text after the digits"},
      {"-5", true, -5, "a negative number stays negative"},
      {"abc", true, 0, "no digits: handle 0, whose read fails"},
      {"99999999999999", true, 0x7FFFFFFF, "past the range: its limit"},
  };
  for (const Case& c : cases) {
    // Starts at 1, which no row expects, so the empty text passes only if ParseHandle stores 0
    // even while returning false.
    HANDLE h = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(ParseHandle(c.arguments, &h), c.given) << c.why;
    EXPECT_EQ(reinterpret_cast<intptr_t>(h), c.handle) << c.why;
  }
  HANDLE h;
  EXPECT_FALSE(ParseHandle(nullptr, &h));
  EXPECT_STREQ(ArgumentsOf("\"C:\\WINDOWS\\system32\\faxsched.exe\"   12"), "12");
  EXPECT_STREQ(ArgumentsOf("faxsched 7"), "7");
  EXPECT_STREQ(ArgumentsOf("faxsched"), "");
  // A quote that is never closed takes the whole line as the program name, leaving no arguments.
  EXPECT_STREQ(ArgumentsOf("\"unclosed"), "");
}

TEST(DispatcherRecord, TextsEndAtTheirFieldsAndTheDeviceAtEightCharacters) {
  FaxDispatchJob job;
  memset(&job, 'x', sizeof job);  // nothing terminated anywhere
  faxsched::JobTexts t = faxsched::ReadJobTexts(job);
  // With no zero byte to stop at, each length is the limit ReadJobTexts itself keeps.
  EXPECT_EQ(t.document.size(), 260u);
  EXPECT_EQ(t.name.size(), 65u);
  EXPECT_EQ(t.origin.size(), 65u);
  EXPECT_EQ(t.thirdText.size(), 66u);
  EXPECT_EQ(t.device, "xxxxxxxx");

  // Clears the x's, so fields not set below read as empty or 0; the checks for no document need
  // szDocument empty.
  memset(&job, 0, sizeof job);
  strcpy(job.szDevice, "QD250ABCDEFG");  // 12 characters, no terminator in the field
  strcpy(job.szName, "n");
  job.dwStoreObject = 77;
  job.dwColor = 1;
  job.dwResolution = 1;
  job.dwReserved = 9;
  job.dwPageHeight = 2200;
  t = faxsched::ReadJobTexts(job);
  EXPECT_EQ(t.device, "QD250ABC");
  TndSendParam p = faxsched::MakeSendParam(job, t);
  EXPECT_EQ(p.pszDocument, nullptr) << "an empty path is no document";
  EXPECT_STREQ(p.pszName, "n");
  EXPECT_STREQ(p.pszDevice, "QD250ABC");
  EXPECT_EQ(p.dwColor, 1u);
  EXPECT_EQ(p.dwStoreObject, 77u);
  EXPECT_EQ(p.dwReserved, 9u);
  EXPECT_EQ(p.dwPageHeight, 2200u);
  EXPECT_EQ(p.hStoreModule, nullptr);
  EXPECT_EQ(faxsched::StoreObjectToSend(job), 77u) << "no document: the store object goes to the sheet";
  // Only the path changes between the two calls: dwStoreObject still holds 77, yet a document
  // makes the answer 0.
  strcpy(job.szDocument, "C:\\a.tif");
  EXPECT_EQ(faxsched::StoreObjectToSend(job), 0u);
}

// The result outranks the device error: 43 changes nothing beside 0 or 1359, but beside 31 it
// selects 43004.
TEST(DispatcherRecord, ResultBoxTexts) {
  struct Case {
    DWORD result, deviceError;
    UINT text;
  } cases[] = {
      {0, 0, 43003},   {0, 43, 43003}, {1223, 43, 0},   {1359, 0, 43001}, {1359, 43, 43001},
      {31, 43, 43004}, {29, 0, 43002}, {258, 0, 43002}, {87, 0, 43002},   {static_cast<DWORD>(-2), 0, 43002},
  };
  for (const Case& c : cases)
    EXPECT_EQ(faxsched::ResultTextId(c.result, c.deviceError), c.text) << c.result << " " << c.deviceError;
}

}  // namespace
