// The simulated device through the layer's USB class driver: publishing,
// device ID, exchanges, events, faults and unplugging.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devsim/devsim.h"
#include "internal/devices.h"
#include "internal/root.h"
#include "usbio/published.h"
#include "usbio/wire.h"
#include "win/errors.h"
#include "windows.h"

namespace {

// The class driver's 3000 ms wait for a link runs at a tenth: long enough
// for a loaded machine, short for a test.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "10", 0); }();

using devsim::Device;
using devsim::Fault;
using devsim::FaultKind;
using tl::IoRequest;

struct Pending {
  tl::IoRequestPtr req;
  std::vector<BYTE> out;
  DWORD status = 0, bytes = 0;
  void Wait() { req->Wait(&status, &bytes); }
  // Waits at most `ms` real milliseconds; false when still pending.
  bool WaitMs(int ms) {
    for (int i = 0; i < ms && !Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Done();
  }
  bool Done() { return req->Result(&status, &bytes); }
};

std::unique_ptr<Pending> Submit(const tl::DeviceFilePtr& f, IoRequest::Op op, DWORD code, std::vector<BYTE> in,
                                DWORD room) {
  auto p = std::make_unique<Pending>();
  p->out.assign(room, 0);
  p->req = std::make_shared<IoRequest>(op, code, in.data(), static_cast<DWORD>(in.size()), room, 0);
  p->req->Bind(p->out.data(), nullptr, nullptr);
  if (op == IoRequest::Op::Read)
    f->Read(p->req);
  else if (op == IoRequest::Op::Write)
    f->Write(p->req);
  else
    f->Ioctl(p->req);
  return p;
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dev.Plug()); }

  tl::DeviceFilePtr Open(const std::string& name) {
    DWORD err = ERROR_FILE_NOT_FOUND;
    return tl::OpenDevice(name, 0xC0000000u, 3, 0, &err);
  }

  Device dev{devsim::Options{devsim::Model::QD250, "TESTSN1", 2}};
};

TEST_F(DeviceTest, PublishesItsInterfacesUnderTheRoot) {
  usbio::PublishedDevice d;
  usbio::PublishedInterface i;
  ASSERT_TRUE(usbio::FindPublishedInterface(dev.DevicePath(devsim::kFax), &d, &i));
  EXPECT_EQ(d.model, "QD250");
  EXPECT_EQ(i.number, 3);
  EXPECT_EQ(i.instanceId.rfind("USB\\VID_3E71&PID_5A10&MI_03\\", 0), 0u) << i.instanceId;
  EXPECT_EQ(i.classGuid, usbio::kStillImageClass);
  EXPECT_EQ(dev.ScannerAlias(), "\\\\.\\Usbscan2");
  // Names are found whatever their case; the alias names the scanner.
  std::string upper = dev.DevicePath(devsim::kScanner);
  for (char& c : upper) c = static_cast<char>(toupper(c));
  ASSERT_TRUE(usbio::FindPublishedInterface(upper, nullptr, &i));
  EXPECT_EQ(i.number, devsim::kScanner);
  ASSERT_TRUE(usbio::FindPublishedInterface("\\\\.\\USBSCAN2", nullptr, &i));
  EXPECT_EQ(i.number, devsim::kScanner);
  EXPECT_FALSE(usbio::FindPublishedInterface("\\\\.\\Usbscan3", nullptr, nullptr));
  EXPECT_EQ(usbio::ListPublishedDevices().size(), 1u);

  dev.Unplug();
  EXPECT_FALSE(usbio::FindPublishedInterface(dev.DevicePath(devsim::kFax), nullptr, nullptr));
  EXPECT_EQ(Open(dev.DevicePath(devsim::kFax)), nullptr);
}

TEST_F(DeviceTest, RecordsRoundTripAndRefuseUnsafeSerials) {
  usbio::PublishedDevice d;
  ASSERT_TRUE(usbio::FindPublishedInterface(dev.ScannerAlias(), &d, nullptr));
  usbio::PublishedDevice back;
  ASSERT_TRUE(usbio::ParseRecord(usbio::FormatRecord(d), &back));
  EXPECT_EQ(back.interfaces.size(), d.interfaces.size());
  EXPECT_EQ(back.interfaces[3].devicePath, d.interfaces[3].devicePath);
  for (const char* bad : {"", "../x", "a/b", "a b"}) {
    d.serial = bad;
    EXPECT_FALSE(usbio::PublishDevice(d)) << bad;
  }
}

TEST_F(DeviceTest, AnswersTheDeviceIdRequestPerInterface) {
  struct Case {
    int iface;
    DWORD status;
    const char* text;  // what the answer holds
  } cases[] = {
      {devsim::kPrinter, 0, "MDL:QD250;CLS:PRINTER;"},
      {devsim::kScanner, 0, "MDL:QD250;CLS:SCANNER;"},
      {devsim::kStorage, ERROR_INVALID_FUNCTION, ""},  // no still-image device
      {devsim::kFax, 0, "MDL:QD250 FAX;CLS:FAX;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iface);
    auto f = Open(dev.DevicePath(c.iface));
    ASSERT_NE(f, nullptr);
    auto p = Submit(f, IoRequest::Op::Ioctl, devsim::kIoctlReadRegisters, std::vector<BYTE>(16), 128);
    p->Wait();
    EXPECT_EQ(p->status, c.status);
    if (c.status) continue;
    EXPECT_EQ(p->bytes, 128u);
    size_t len = (p->out[0] << 8) | p->out[1];
    std::string text(reinterpret_cast<char*>(p->out.data()) + 2, len - 2);
    EXPECT_EQ(text, dev.DeviceIdText(c.iface));
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
  // Unknown control codes are refused.
  auto f = Open(dev.ScannerAlias());
  auto p = Submit(f, IoRequest::Op::Ioctl, 0x1234, {}, 8);
  p->Wait();
  EXPECT_EQ(p->status, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

std::string RegText(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "(no key)";
  char buf[512] = {};
  DWORD type = 0, size = sizeof buf - 1;
  LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return r == ERROR_SUCCESS ? std::string(buf) : "(no value)";
}

// The interfaces of both models as the product's setup records give them:
// MI_00 printer, MI_01 scanner, MI_02 storage, MI_03 fax on the QD250 only;
// the QD210 is PID_5A11. Published records, the NT Enum tree and the
// Windows 98/Me tree agree.
TEST(DeviceLayoutTest, InterfacesFollowTheProductsRecords) {
  struct Case {
    devsim::Model model;
    int iface;
    bool present;
    const char* instancePrefix;
    const char* classGuid;
    const char* ntClass;
    const char* class98;
  } cases[] = {
      {devsim::Model::QD250, 0, true, "USB\\VID_3E71&PID_5A10&MI_00\\", "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
       "Printer", "Printer"},
      {devsim::Model::QD250, 1, true, "USB\\VID_3E71&PID_5A10&MI_01\\", usbio::kStillImageClass, "Image", "Tessaline"},
      {devsim::Model::QD250, 2, true, "USB\\VID_3E71&PID_5A10&MI_02\\", "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       "DiskDrive", "DiskDrive"},
      {devsim::Model::QD250, 3, true, "USB\\VID_3E71&PID_5A10&MI_03\\", usbio::kStillImageClass, "Image", "Tessaline"},
      {devsim::Model::QD210, 0, true, "USB\\VID_3E71&PID_5A11&MI_00\\", "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
       "Printer", "Printer"},
      {devsim::Model::QD210, 1, true, "USB\\VID_3E71&PID_5A11&MI_01\\", usbio::kStillImageClass, "Image", "Tessaline"},
      {devsim::Model::QD210, 2, true, "USB\\VID_3E71&PID_5A11&MI_02\\", "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
       "DiskDrive", "DiskDrive"},
      {devsim::Model::QD210, 3, false, "", "", "", ""},  // no fax function
  };
  Device qd250{devsim::Options{devsim::Model::QD250, "LAYOUT250", 4}};
  Device qd210{devsim::Options{devsim::Model::QD210, "LAYOUT210", 5}};
  ASSERT_TRUE(qd250.Plug());
  ASSERT_TRUE(qd210.Plug());
  for (const Case& c : cases) {
    Device& dev = c.model == devsim::Model::QD250 ? qd250 : qd210;
    SCOPED_TRACE(dev.ModelName() + " MI_0" + std::to_string(c.iface));
    usbio::PublishedDevice d;
    ASSERT_TRUE(usbio::FindPublishedInterface(dev.ScannerAlias(), &d, nullptr));
    const usbio::PublishedInterface* found = nullptr;
    for (const auto& i : d.interfaces)
      if (i.number == c.iface) found = &i;
    EXPECT_EQ(dev.HasInterface(c.iface), c.present);
    ASSERT_EQ(found != nullptr, c.present);
    if (!c.present) {
      EXPECT_EQ(dev.DevicePath(c.iface), "");
      continue;
    }
    EXPECT_EQ(found->instanceId.rfind(c.instancePrefix, 0), 0u) << found->instanceId;
    EXPECT_EQ(found->classGuid, c.classGuid);
    EXPECT_EQ(found->alias.empty(), c.iface != devsim::kScanner) << "the alias names the scanner only";
    // The NT tree describes each interface.
    const std::string nt = "SYSTEM\\CurrentControlSet\\Enum\\" + found->instanceId;
    EXPECT_EQ(RegText(nt, "DeviceDesc"), found->description);
    EXPECT_NE(found->description.find(dev.ModelName()), std::string::npos);
    EXPECT_EQ(RegText(nt, "Class"), c.ntClass);
    // The 98/Me tree: Enum\USB\<hardware>&MI_0n\<parent>&000n.
    std::string hw = found->instanceId.substr(4, found->instanceId.find('\\', 4) - 4);
    const std::string k98 = "Enum\\USB\\" + hw + "\\" + d.parentInstance + "&000" + std::to_string(c.iface);
    EXPECT_EQ(RegText(k98, "Class"), c.class98);
    std::string driver = RegText(k98, "Driver");
    std::string file = RegText("System\\CurrentControlSet\\Services\\Class\\" + driver, "CreateFileName");
    EXPECT_EQ(file, c.iface == devsim::kScanner ? dev.ScannerAlias() : found->devicePath);
  }
  // The fax device class key lists the QD250's fax function and nothing of the QD210.
  HKEY fax;
  ASSERT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\TessalineFax", 0, KEY_READ, &fax),
      ERROR_SUCCESS);
  std::vector<std::string> matching;
  char name[256];
  for (DWORD i = 0; RegEnumKeyA(fax, i, name, sizeof name) == ERROR_SUCCESS; ++i)
    matching.push_back(
        RegText(std::string("System\\CurrentControlSet\\Services\\Class\\TessalineFax\\") + name, "MatchingDeviceId"));
  RegCloseKey(fax);
  EXPECT_NE(std::find(matching.begin(), matching.end(), "USB\\VID_3E71&PID_5A10&MI_03"), matching.end());
  for (const std::string& m : matching) EXPECT_EQ(m.find("PID_5A11"), std::string::npos) << m;
}

TEST_F(DeviceTest, ExchangeCarriesTheWritesSinceTheLastReadToTheHandler) {
  std::vector<devsim::Exchange> seen;
  dev.SetHandler([&](const devsim::Exchange& ex) {
    seen.push_back(ex);
    return devsim::Reply{std::vector<uint8_t>(ex.request.rbegin(), ex.request.rend())};
  });
  auto f = Open(dev.DevicePath(devsim::kFax));
  ASSERT_NE(f, nullptr);
  auto w1 = Submit(f, IoRequest::Op::Write, 0, {1, 2, 3}, 0);
  auto w2 = Submit(f, IoRequest::Op::Write, 0, {4, 5}, 0);
  w1->Wait();
  w2->Wait();
  EXPECT_EQ(w1->bytes, 3u);
  EXPECT_EQ(w2->bytes, 2u);
  auto r = Submit(f, IoRequest::Op::Read, 0, {}, 4);
  r->Wait();
  EXPECT_EQ(r->status, 0u);
  ASSERT_EQ(r->bytes, 4u);  // the reply is cut to the room of the read
  EXPECT_EQ(r->out, (std::vector<BYTE>{5, 4, 3, 2}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].iface, devsim::kFax);
  EXPECT_EQ(seen[0].request, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(seen[0].readLength, 4u);
  // The next exchange starts empty.
  auto r2 = Submit(f, IoRequest::Op::Read, 0, {}, 4);
  r2->Wait();
  EXPECT_EQ(r2->bytes, 0u);
  EXPECT_TRUE(seen[1].request.empty());
}

// A request the device answers at once is read by its caller before the
// call returns, with no hand-off to the link's reader thread: the request
// is complete when Write or Read comes back. The caller waits on the link
// only briefly, so under load an answer may come too late and be left to
// the reader; most of the exchanges still complete at once. An event wait
// is never waited for there: it stays pending.
TEST_F(DeviceTest, ARequestAnsweredAtOnceIsCompleteWhenItsCallReturns) {
  dev.SetHandler([](const devsim::Exchange& ex) { return devsim::Reply{ex.request}; });
  auto f = Open(dev.DevicePath(devsim::kFax));
  ASSERT_NE(f, nullptr);
  constexpr int kExchanges = 100;
  int atOnce = 0;
  for (int i = 0; i < kExchanges; ++i) {
    const BYTE b = static_cast<BYTE>(i);
    auto w = Submit(f, IoRequest::Op::Write, 0, {b, 7}, 0);
    atOnce += w->Done();
    w->Wait();
    ASSERT_EQ(w->bytes, 2u);
    auto r = Submit(f, IoRequest::Op::Read, 0, {}, 4);
    atOnce += r->Done();
    r->Wait();
    ASSERT_EQ(r->bytes, 2u);
    EXPECT_EQ(r->out[0], b);
  }
  EXPECT_GT(atOnce, kExchanges / 4) << "of " << 2 * kExchanges << " requests";
  auto e = Submit(f, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  EXPECT_FALSE(e->Done());
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.InjectScanButton();
  e->Wait();
  EXPECT_EQ(e->out[7], 0x10);
}

// Replies of every size reach the reader whole and in order over one link,
// whether the handler builds them, answers a prepared one or gives bytes
// followed by a tail sent from where it is (cut by the read's room in either
// piece): large ones go out in several pieces of the socket, and the link's
// reader keeps its buffer from a larger answer to a smaller one and back.
TEST_F(DeviceTest, RepliesOfEverySizeArriveWholeOverOneLink) {
  auto Pattern = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return b;
  };
  auto prepared = std::make_shared<const std::vector<uint8_t>>(Pattern(49158, 3));
  dev.SetHandler([&](const devsim::Exchange& ex) {
    devsim::Reply r;
    const uint32_t size = ex.request.at(1) * 65536u + ex.request.at(2) * 256u + ex.request.at(3);
    if (ex.request.at(0) == 1) {
      r.prepared = prepared;
    } else if (ex.request.at(0) == 7) {
      // Six bytes of its own, the rest a tail in memory the reply holds.
      auto whole = std::make_shared<const std::vector<uint8_t>>(Pattern(size, 7));
      r.bytes.assign(whole->begin(), whole->begin() + 6);
      r.tail = whole->data() + 6;
      r.tailSize = size - 6;
      r.keep = whole;
    } else {
      r.bytes = Pattern(size, ex.request.at(0));
    }
    return r;
  });
  auto f = Open(dev.DevicePath(devsim::kScanner));
  ASSERT_NE(f, nullptr);
  struct Case {
    uint8_t kind;  // 1: the prepared reply, else the seed of a built one
    uint32_t size;
    uint32_t room;
  } cases[] = {{1, 49158, 49158}, {2, 10, 64},       {1, 49158, 100},     {3, 3u << 20, 3u << 20}, {4, 0, 16},
               {1, 49158, 65536}, {5, 1, 1},         {6, 200000, 200000}, {7, 49158, 49158},       {7, 49158, 4},
               {7, 49158, 1000},  {7, 49158, 65536}, {7, 6, 16},          {7, 200000, 200000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << ", " << c.size << " bytes, room " << c.room);
    auto w =
        Submit(f, IoRequest::Op::Write, 0,
               {c.kind, static_cast<BYTE>(c.size >> 16), static_cast<BYTE>(c.size >> 8), static_cast<BYTE>(c.size)}, 0);
    w->Wait();
    std::vector<uint8_t> expect = c.kind == 1 ? *prepared : Pattern(c.size, c.kind);
    auto r = Submit(f, IoRequest::Op::Read, 0, {}, c.room);
    r->Wait();
    EXPECT_EQ(r->status, 0u);
    size_t n = std::min<size_t>(expect.size(), c.room);
    ASSERT_EQ(r->bytes, n);
    EXPECT_TRUE(std::equal(expect.begin(), expect.begin() + static_cast<long>(n), r->out.begin()));
  }
}

// The device gathers per interface, whichever link writes: bytes written
// over a link that is then closed lead the next exchange of the interface,
// as they do over a link that stays open. An exchange whose write failed or
// was cancelled, or a soft reset, drops them.
TEST_F(DeviceTest, GatheredBytesOutliveTheirLink) {
  std::vector<std::vector<uint8_t>> seen;
  dev.SetHandler([&](const devsim::Exchange& ex) {
    seen.push_back(ex.request);
    return devsim::Reply{{0}};
  });
  enum Before { kClose, kKeep, kFail, kCancel, kReset };
  struct Case {
    Before before;  // what happens after the write of {1, 2, 3}
    std::vector<uint8_t> exchange;
  } cases[] = {
      {kClose, {1, 2, 3, 9}},  // a link per request: nothing lost
      {kKeep, {1, 2, 3, 9}},   // one link: the same
      {kFail, {9}},            // the next write fails: the whole exchange goes
      {kCancel, {9}},          // the next write is never answered and cancelled
      {kReset, {9}},           // the host resets the interface
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    seen.clear();
    auto f = Open(dev.DevicePath(devsim::kFax));
    ASSERT_NE(f, nullptr);
    Submit(f, IoRequest::Op::Write, 0, {1, 2, 3}, 0)->Wait();
    if (c.before == kFail || c.before == kCancel) {
      dev.ScriptFault({c.before == kFail ? FaultKind::FailWrite : FaultKind::SilentWrite});
      auto w = Submit(f, IoRequest::Op::Write, 0, {4}, 0);
      if (c.before == kCancel) {
        ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.writeSizes.size() >= 2; }));
        f->Cancel();
      }
      w->Wait();
      EXPECT_NE(w->status, 0u);
    }
    if (c.before == kReset) Submit(f, IoRequest::Op::Ioctl, devsim::kIoctlSoftReset, {}, 0)->Wait();
    if (c.before != kKeep) f = Open(dev.DevicePath(devsim::kFax));
    Submit(f, IoRequest::Op::Write, 0, {9}, 0)->Wait();
    Submit(f, IoRequest::Op::Read, 0, {}, 4)->Wait();
    EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{c.exchange}));
    dev.ClearFaults();
  }
  // Interfaces gather apart.
  seen.clear();
  auto fax = Open(dev.DevicePath(devsim::kFax));
  auto scan = Open(dev.ScannerAlias());
  Submit(fax, IoRequest::Op::Write, 0, {1}, 0)->Wait();
  Submit(scan, IoRequest::Op::Write, 0, {2}, 0)->Wait();
  Submit(scan, IoRequest::Op::Read, 0, {}, 4)->Wait();
  Submit(fax, IoRequest::Op::Read, 0, {}, 4)->Wait();
  EXPECT_EQ(seen, (std::vector<std::vector<uint8_t>>{{2}, {1}}));
}

// Print data is kept apart from commands: the device counts what the printer
// interface takes and, with a capture file, keeps the bytes; the command
// interpreter answers a read there with nothing, and a failed write is not
// counted.
TEST_F(DeviceTest, PrinterInterfaceCountsAndCapturesItsBytes) {
  std::string capture = ::testing::TempDir() + "devsim_print_capture_" + std::to_string(getpid()) + ".bin";
  unlink(capture.c_str());
  dev.SetPrintCapture(capture);
  auto f = Open(dev.DevicePath(devsim::kPrinter));
  ASSERT_NE(f, nullptr);
  std::vector<BYTE> page(5000);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 13);
  auto w1 = Submit(f, IoRequest::Op::Write, 0, page, 0);
  w1->Wait();
  EXPECT_EQ(w1->bytes, 5000u);
  dev.ScriptFault(Fault{FaultKind::FailWrite});
  auto w2 = Submit(f, IoRequest::Op::Write, 0, {9, 9, 9}, 0);
  w2->Wait();
  EXPECT_NE(w2->status, 0u);
  auto w3 = Submit(f, IoRequest::Op::Write, 0, {1, 2}, 0);
  w3->Wait();
  EXPECT_EQ(dev.GetStats().printedBytes, 5002u);
  auto r = Submit(f, IoRequest::Op::Read, 0, {}, 16);
  r->Wait();
  EXPECT_EQ(r->bytes, 0u) << "print data is never a command";
  FILE* in = fopen(capture.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<BYTE> got(6000);
  got.resize(fread(got.data(), 1, got.size(), in));
  fclose(in);
  std::vector<BYTE> want = page;
  want.push_back(1);
  want.push_back(2);
  EXPECT_EQ(got, want);
  dev.SetPrintCapture("");
  auto w4 = Submit(f, IoRequest::Op::Write, 0, {7}, 0);
  w4->Wait();
  EXPECT_EQ(dev.GetStats().printedBytes, 5003u);
  unlink(capture.c_str());
}

TEST_F(DeviceTest, ScriptedFaultsOfWritesAndReads) {
  auto f = Open(dev.DevicePath(devsim::kFax));
  dev.ScriptFault({FaultKind::ShortWrite, 2});
  auto w = Submit(f, IoRequest::Op::Write, 0, {1, 2, 3, 4}, 0);
  w->Wait();
  EXPECT_EQ(w->status, 0u);
  EXPECT_EQ(w->bytes, 2u);
  dev.ScriptFault({FaultKind::FailWrite});
  w = Submit(f, IoRequest::Op::Write, 0, {1}, 0);
  w->Wait();
  EXPECT_EQ(w->status, static_cast<DWORD>(ERROR_GEN_FAILURE));
  dev.ScriptFault({FaultKind::FailRead});
  auto r = Submit(f, IoRequest::Op::Read, 0, {}, 4);
  r->Wait();
  EXPECT_EQ(r->status, static_cast<DWORD>(ERROR_GEN_FAILURE));
  // A silent read stays pending until it is cancelled.
  dev.ScriptFault({FaultKind::SilentRead});
  r = Submit(f, IoRequest::Op::Read, 0, {}, 4);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.exchanges == 2; }));
  EXPECT_FALSE(r->Done());
  f->Cancel();
  r->Wait();
  EXPECT_EQ(r->status, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(dev.GetStats().writeSizes, (std::vector<uint32_t>{4, 1}));
}

// The sizes of a long run's writes are kept for its first writes only;
// every write is counted.
TEST_F(DeviceTest, TheWriteSizesOfALongRunStayBounded) {
  auto f = Open(dev.DevicePath(devsim::kFax));
  const size_t n = devsim::Stats::kMaxWriteSizes + 50;
  for (size_t i = 0; i < n; ++i) {
    auto w = Submit(f, IoRequest::Op::Write, 0, std::vector<BYTE>(1 + i % 3, 7), 0);
    w->Wait();
    ASSERT_EQ(w->status, 0u) << i;
  }
  devsim::Stats s = dev.GetStats();
  EXPECT_EQ(s.writes, n);
  ASSERT_EQ(s.writeSizes.size(), devsim::Stats::kMaxWriteSizes);
  for (size_t i = 0; i < s.writeSizes.size(); i += 997) EXPECT_EQ(s.writeSizes[i], 1 + i % 3) << i;
}

TEST_F(DeviceTest, EventRequestStaysPendingUntilAnEvent) {
  auto f = Open(dev.ScannerAlias());
  auto e = Submit(f, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  EXPECT_FALSE(e->Done());
  dev.InjectScanButton();
  e->Wait();
  EXPECT_EQ(e->status, 0u);
  EXPECT_EQ(e->bytes, 16u);
  EXPECT_EQ(e->out[7], 0x10);
  // An event that comes while no request waits is kept for the next one.
  dev.InjectClockRequest();
  e = Submit(f, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  e->Wait();
  EXPECT_EQ(e->out[5], 0x08);
  // A remote control link injects too.
  e = Submit(f, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  devsim::EventBytes status{};
  status[6] = 0x08;
  ASSERT_TRUE(devsim::RemoteInjectEvent(dev.DevicePath(devsim::kScanner), status));
  e->Wait();
  EXPECT_EQ(e->out[6], 0x08);
}

// An event that comes after a link is open but before its first wait is
// kept for that wait (an event thread opens, then waits).
TEST_F(DeviceTest, EventBeforeTheFirstWaitIsKept) {
  auto f = Open(dev.DevicePath(devsim::kFax));
  ASSERT_NE(f, nullptr);
  devsim::EventBytes button{};
  button[7] = 0x10;
  ASSERT_TRUE(devsim::RemoteInjectEvent(dev.ScannerAlias(), button));
  auto e = Submit(f, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  ASSERT_TRUE(e->WaitMs(2000)) << "the event was dropped";
  EXPECT_EQ(e->status, 0u);
  EXPECT_EQ(e->out[7], 0x10);
  f->Cancel();
}

TEST_F(DeviceTest, UnplugFailsPendingRequestsAndLaterOnes) {
  auto f = Open(dev.ScannerAlias());
  auto e = Submit(f, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 1; }));
  dev.Unplug();
  e->Wait();
  EXPECT_EQ(e->status, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  auto w = Submit(f, IoRequest::Op::Write, 0, {1}, 0);
  w->Wait();
  EXPECT_EQ(w->status, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  // Plugged in again, the device answers new opens.
  ASSERT_TRUE(dev.Plug());
  EXPECT_NE(Open(dev.ScannerAlias()), nullptr);
}

TEST_F(DeviceTest, UnplugScriptedAtAWrite) {
  auto f = Open(dev.DevicePath(devsim::kFax));
  dev.ScriptFault({FaultKind::UnplugOnWrite});
  auto w = Submit(f, IoRequest::Op::Write, 0, {1, 2}, 0);
  w->Wait();
  EXPECT_EQ(w->status, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.connections == 0; }));
  EXPECT_FALSE(dev.Plugged());
}

// A published device that takes no link (a devsim stopped with SIGSTOP: the
// host still queues links until the listener's queue is full) fails each
// open with ERROR_SEM_TIMEOUT at the class driver's 3000 ms, before the
// queue is full and after.
TEST(DeviceLinkTest, OpenOfADeviceThatTakesNoLinkTimesOut) {
  const std::string name = "tessaline-test-nolink-" + std::to_string(getpid());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract name
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(listener, 1), 0);  // a queue of one or two links
  usbio::PublishedDevice d;
  d.serial = "NOLINK1";
  d.model = "QD250";
  d.hardwareKey = "VID_3E71&PID_5A10";
  d.parentInstance = "6&1&0";
  d.socket = "@" + name;
  d.pid = getpid();
  d.interfaces.push_back({devsim::kScanner, "USB\\VID_3E71&PID_5A10&MI_01\\7&1&0&0001",
                          std::string("\\\\?\\usb#vid_3e71&pid_5a10&mi_01#7&1&0&0001#") + usbio::kStillImageClass,
                          "\\\\.\\Usbscan9", "Vorel QD250 Scanner", usbio::kStillImageClass});
  ASSERT_TRUE(usbio::PublishDevice(d));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    DWORD err = 0;
    DWORD start = GetTickCount();
    tl::DeviceFilePtr f = tl::OpenDevice("\\\\.\\Usbscan9", 0xC0000000u, 3, 0, &err);
    DWORD waited = GetTickCount() - start;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    EXPECT_GE(waited + 10, 3000u) << "gave up before its time";
    EXPECT_LE(waited, 5000u) << "waited long past its time";
  }
  usbio::UnpublishDevice("NOLINK1");
  close(listener);
}

// Frames as a link's reader takes them: however the bytes are cut into
// receives, each frame comes out whole and in order, one larger than the
// reader's first room included, and a frame longer than any may be is
// refused.
TEST(LinkFramesTest, ComeOutWholeHoweverTheBytesAreCut) {
  const std::vector<uint32_t> sizes = {0, 1, 14, 24, 49158, 65536 + 7, 3, 0};
  std::vector<uint8_t> stream;
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    usbio::FrameHeader h{static_cast<uint32_t>(usbio::Frame::Done), i + 1, 0, sizes[i], 0, sizes[i]};
    const auto* b = reinterpret_cast<const uint8_t*>(&h);
    stream.insert(stream.end(), b, b + sizeof h);
    for (uint32_t k = 0; k < sizes[i]; ++k) stream.push_back(static_cast<uint8_t>(k * 7 + i));
  }
  for (size_t piece : {size_t{1}, size_t{5}, size_t{24}, size_t{4099}, stream.size()}) {
    SCOPED_TRACE(piece);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    std::thread writer([&] {
      for (size_t off = 0; off < stream.size();) {
        ssize_t n = write(sv[1], stream.data() + off, std::min(piece, stream.size() - off));
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      shutdown(sv[1], SHUT_WR);
    });
    usbio::FrameInput in;
    std::vector<uint32_t> got;
    bool whole = true;
    for (;;) {
      usbio::FrameHeader h;
      const uint8_t* payload = nullptr;
      int f = in.Next(&h, &payload);
      ASSERT_GE(f, 0);
      if (f == 0) {
        ssize_t r = in.Fill(sv[0], in.Missing() && piece > 1000 ? MSG_WAITALL : 0);
        if (r <= 0) break;
        continue;
      }
      got.push_back(h.length);
      for (uint32_t k = 0; k < h.length; ++k) whole = whole && payload[k] == static_cast<uint8_t>(k * 7 + h.id - 1);
      EXPECT_EQ(h.id, got.size());
      in.Drop();
    }
    writer.join();
    close(sv[0]);
    close(sv[1]);
    EXPECT_EQ(got, sizes);
    EXPECT_TRUE(whole) << "a payload's bytes changed";
    EXPECT_FALSE(in.Partial());
  }
  // A frame longer than any frame may be.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  usbio::FrameHeader big{static_cast<uint32_t>(usbio::Frame::Done), 1, 0, 0, 0, usbio::kMaxPayload + 1};
  ASSERT_EQ(write(sv[1], &big, sizeof big), static_cast<ssize_t>(sizeof big));
  usbio::FrameInput in;
  usbio::FrameHeader h;
  const uint8_t* payload = nullptr;
  ASSERT_GT(in.Fill(sv[0], 0), 0);
  EXPECT_EQ(in.Next(&h, &payload), -1);
  close(sv[0]);
  close(sv[1]);
}

// A receive around a room (a read's own buffer): the payload of the frame
// that heads it is kept in the room, or the room's bytes are taken back
// into the input, and the frames after it come out whole either way,
// whether they began in the room or beyond it.
TEST(LinkFramesTest, AReceiveAroundARoomKeepsOrGivesBackItsFrame) {
  struct Case {
    uint32_t first, second;  // payload sizes of the two frames
    size_t room;
    bool keep;  // the first frame's payload stays in the room
    const char* why;
  } cases[] = {
      {6000, 5000, 6000, true, "the next frame just beyond the room"},
      {6000, 5000, 9000, true, "the next frame begins in the room"},
      {6000, 10, 20000, true, "the next frame within the room"},
      {6000, 0, 6010, true, "a next frame's header cut by the room's end"},
      {9000, 5000, 6000, false, "a payload longer than the room"},
      {6000, 5000, 9000, false, "a frame not the room's"},
      {6000, 5000, 6000, false, "a frame not the room's, the room full"},
      {0, 5000, 6000, false, "a frame without a payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const uint32_t sizes[] = {c.first, c.second};
    for (uint32_t i = 0; i < 2; ++i) {
      usbio::FrameHeader h{static_cast<uint32_t>(usbio::Frame::Done), i + 1, 0, sizes[i], 0, sizes[i]};
      std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
      for (uint32_t k = 0; k < sizes[i]; ++k) b.push_back(static_cast<uint8_t>(k * 7 + i));
      ASSERT_EQ(write(sv[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    shutdown(sv[1], SHUT_WR);
    usbio::FrameInput in;
    std::vector<uint8_t> room(c.room, 0xEE);
    size_t placed = 0;
    ASSERT_GT(in.FillAround(sv[0], MSG_DONTWAIT, room.data(), room.size(), &placed), 0);
    usbio::FrameHeader h;
    ASSERT_TRUE(in.Header(&h));
    EXPECT_EQ(h.id, 1u);
    std::vector<uint32_t> got;
    if (c.keep) {
      ASSERT_LE(h.length, room.size());
      while (placed < h.length) {
        ssize_t r = recv(sv[0], room.data() + placed, h.length - placed, MSG_WAITALL);
        ASSERT_GT(r, 0);
        placed += static_cast<size_t>(r);
      }
      in.KeepPlaced(room.data(), placed, h.length);
      for (uint32_t k = 0; k < h.length; ++k) ASSERT_EQ(room[k], static_cast<uint8_t>(k * 7)) << k;
      got.push_back(h.length);
    } else {
      in.TakeBack(room.data(), placed);
    }
    for (;;) {
      const uint8_t* payload = nullptr;
      int f = in.Next(&h, &payload);
      ASSERT_GE(f, 0);
      if (f == 0) {
        if (in.Fill(sv[0], 0) <= 0) break;
        continue;
      }
      EXPECT_EQ(h.id, got.size() + 1);
      for (uint32_t k = 0; k < h.length; ++k) ASSERT_EQ(payload[k], static_cast<uint8_t>(k * 7 + h.id - 1)) << k;
      got.push_back(h.length);
      in.Drop();
    }
    EXPECT_EQ(got, std::vector<uint32_t>(sizes, sizes + 2));
    EXPECT_FALSE(in.Partial());
    close(sv[0]);
    close(sv[1]);
  }
}

// A wait for a link's input that first watches the socket: it answers as
// the plain wait does whether the bytes were there, come later or never,
// and whether the peer has ended, and the watch counts within the wait's
// limit.
TEST(LinkFramesTest, AWatchedWaitAnswersAsAPlainOne) {
  struct Case {
    bool bytesFirst;   // the peer has sent before the wait
    bool sendLater;    // the peer sends once the wait has begun
    bool ended;        // the peer has ended the link
    uint64_t limitNs;  // 0: without a limit
    uint64_t watchNs;
    int answer;
    const char* why;
  } cases[] = {
      {true, false, false, 0, usbio::kWatchNs, 1, "bytes already there"},
      {false, true, false, 0, usbio::kWatchNs, 1, "bytes that come during the wait"},
      {false, true, false, 0, 0, 1, "bytes that come, without a watch"},
      {false, false, true, 0, usbio::kWatchNs, 1, "a peer that has ended"},
      {false, false, false, 1000000, usbio::kWatchNs, 0, "nothing within the limit"},
      {false, false, false, 20000, usbio::kWatchNs, 0, "a limit shorter than the watch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const char b = 'x';
    if (c.bytesFirst) {
      ASSERT_EQ(write(sv[1], &b, 1), 1);
    }
    if (c.ended) shutdown(sv[1], SHUT_WR);
    std::thread peer;
    if (c.sendLater)
      peer = std::thread([&] {
        // Sends once the waiter has looked and found nothing (or slept).
        std::this_thread::yield();
        EXPECT_EQ(write(sv[1], &b, 1), 1);
      });
    EXPECT_EQ(usbio::AwaitInput(sv[0], c.limitNs, c.watchNs), c.answer);
    if (peer.joinable()) peer.join();
    close(sv[0]);
    close(sv[1]);
  }
}

// An open's look-up of a device path asks its caller whether it holds a
// link the device still serves before it looks for the device's process:
// such a device counts as plugged, one whose process has ended since the
// records were read and is not served does not, and only devices with the
// name are asked about.
TEST(PublishedLinkTest, AServedDeviceNeedsNoLookAtItsProcess) {
  // A process that serves two devices' records until its pipe closes.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    close(pipeFds[1]);
    char c;
    while (read(pipeFds[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(pipeFds[0]);
  auto record = [](const std::string& serial, int pid, const std::string& alias) {
    usbio::PublishedDevice d;
    d.serial = serial;
    d.model = "QD250";
    d.hardwareKey = "VID_3E71&PID_5A10";
    d.parentInstance = "6&1&0";
    d.socket = "@tessaline-test-served-" + serial;
    d.pid = pid;
    d.interfaces.push_back({devsim::kScanner, "USB\\VID_3E71&PID_5A10&MI_01\\" + serial,
                            "\\\\?\\usb#" + serial + "#" + usbio::kStillImageClass, alias, "Vorel QD250 Scanner",
                            usbio::kStillImageClass});
    return d;
  };
  // Two devices claim one alias; the first by serial is the other process's.
  ASSERT_TRUE(usbio::PublishDevice(record("SERVEDA", server, "\\\\.\\Usbscan7")));
  ASSERT_TRUE(usbio::PublishDevice(record("SERVEDB", getpid(), "\\\\.\\Usbscan7")));
  ASSERT_TRUE(usbio::PublishDevice(record("SERVEDC", server, "\\\\.\\Usbscan6")));
  // The records are read while every process is alive, once the folder is
  // old enough for the reading to be kept (a folder changed within the file
  // clock's tick is read again at each look-up).
  const std::string folder = tl::StateDir() + "/usb";
  for (int i = 0; i < 2000; ++i) {
    struct stat st = {};
    timespec now = {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    clock_gettime(CLOCK_REALTIME, &now);
    if ((now.tv_sec - st.st_ctim.tv_sec) * 1000 + (now.tv_nsec - st.st_ctim.tv_nsec) / 1000000 > 100) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string socket, path;
  ASSERT_TRUE(usbio::FindPublishedLink("\\\\.\\Usbscan6", &socket, &path));
  close(pipeFds[1]);
  ASSERT_EQ(waitpid(server, nullptr, 0), server);
  const std::string a = "@tessaline-test-served-SERVEDA", b = "@tessaline-test-served-SERVEDB",
                    c3 = "@tessaline-test-served-SERVEDC";
  struct Case {
    std::string name;
    std::string served;  // the socket the caller serves, or empty
    std::string found;   // the device found, or empty
    std::vector<std::string> asked;
    const char* why;
  } cases[] = {
      {"\\\\.\\Usbscan6", "", "", {c3}, "ended and not served"},
      {"\\\\.\\Usbscan6", c3, c3, {c3}, "ended as far as the process table says, yet served"},
      {"\\\\.\\Usbscan7", "", b, {a, b}, "the first alive of two"},
      {"\\\\.\\Usbscan7", a, a, {a}, "the first of two, served"},
      {"\\\\.\\usbscan7", b, b, {a, b}, "the second of two, served; the name in another case"},
      {"\\\\.\\Usbscan5", "", "", {}, "no device has the name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> asked;
    const bool found =
        usbio::FindPublishedLink(c.name, &socket, &path, [&](const std::string& s, const std::string& p) {
          asked.push_back(s);
          EXPECT_EQ(p, "\\\\?\\usb#" + s.substr(s.rfind('-') + 1) + "#" + usbio::kStillImageClass);
          return !c.served.empty() && s == c.served;
        });
    EXPECT_EQ(found, !c.found.empty());
    if (found) {
      EXPECT_EQ(socket, c.found);
    }
    EXPECT_EQ(asked, c.asked);
  }
  // Without the question the look-up looks at each device's process.
  EXPECT_FALSE(usbio::FindPublishedLink("\\\\.\\Usbscan6", &socket, &path));
  EXPECT_TRUE(usbio::FindPublishedLink("\\\\.\\Usbscan7", &socket, &path));
  EXPECT_EQ(socket, b);
  for (const char* serial : {"SERVEDA", "SERVEDB", "SERVEDC"}) usbio::UnpublishDevice(serial);
}

// A device whose answer comes in pieces a while apart: the request gets it
// whole, whether its caller or the link's reader reads it.
TEST(DeviceLinkTest, AnAnswerInPiecesArrivesWhole) {
  const std::string name = "tessaline-test-pieces-" + std::to_string(getpid());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract name
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  usbio::PublishedDevice d;
  d.serial = "PIECES1";
  d.model = "QD250";
  d.hardwareKey = "VID_3E71&PID_5A10";
  d.parentInstance = "6&1&0";
  d.socket = "@" + name;
  d.pid = getpid();
  d.interfaces.push_back({devsim::kScanner, "USB\\VID_3E71&PID_5A10&MI_01\\7&1&0&0001",
                          std::string("\\\\?\\usb#vid_3e71&pid_5a10&mi_01#7&1&0&0001#") + usbio::kStillImageClass,
                          "\\\\.\\Usbscan8", "Vorel QD250 Scanner", usbio::kStillImageClass});
  ASSERT_TRUE(usbio::PublishDevice(d));
  std::vector<uint8_t> reply(3000);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i * 13);
  // The device: takes the link and answers the read with part of its
  // header, then the rest of it with part of the payload, then the rest.
  std::thread device([&] {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    usbio::FrameHeader h;
    std::vector<uint8_t> p;
    bool ok = usbio::RecvFrame(fd, &h, &p);  // the greeting
    usbio::FrameHeader done{static_cast<uint32_t>(usbio::Frame::Done), h.id, 0, 0, 0, 0};
    ok = ok && usbio::SendFrame(fd, done, nullptr) && usbio::RecvFrame(fd, &h, &p);  // the read
    done = {static_cast<uint32_t>(usbio::Frame::Done), h.id, 0, 3000, 0, 3000};
    std::vector<uint8_t> frame(reinterpret_cast<uint8_t*>(&done), reinterpret_cast<uint8_t*>(&done) + sizeof done);
    frame.insert(frame.end(), reply.begin(), reply.end());
    for (auto [from, to] : {std::pair<size_t, size_t>{0, 10}, {10, 1000}, {1000, frame.size()}}) {
      if (ok) ok = write(fd, frame.data() + from, to - from) == static_cast<ssize_t>(to - from);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The link ends once the host has it all: its end is looked for when
    // the link is handed out again.
    close(fd);
  });
  DWORD err = 0;
  tl::DeviceFilePtr f = tl::OpenDevice("\\\\.\\Usbscan8", 0xC0000000u, 3, 0, &err);
  ASSERT_NE(f, nullptr);
  auto req = std::make_shared<IoRequest>(IoRequest::Op::Read, 0, nullptr, 0, 4096, 0);
  std::vector<BYTE> out(4096);
  req->Bind(out.data(), nullptr, nullptr);
  f->Read(req);
  DWORD status = 0, bytes = 0;
  req->Wait(&status, &bytes);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(bytes, 3000u);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), out.begin())) << "the answer's bytes changed";
  f.reset();
  device.join();
  usbio::UnpublishDevice("PIECES1");
  close(listener);
}

}  // namespace

// The fax line's state changes are events of the fax function alone, and
// come on the clock with no command to carry them: the dial's at once, the
// answer's 3 s later.
TEST_F(DeviceTest, TheFaxLinesEventsReachOnlyTheFaxFunctionOnTime) {
  auto fax = Open(dev.DevicePath(devsim::kFax));
  auto scanner = Open(dev.ScannerAlias());
  ASSERT_NE(fax, nullptr);
  ASSERT_NE(scanner, nullptr);
  auto scanWait = Submit(scanner, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  auto faxWait = Submit(fax, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  ASSERT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.pendingEventWaits == 2; }));
  // The dial record of form 1, its list summed to 0.
  std::vector<BYTE> dial(10 + 236, 0);
  dial[0] = 0xC7, dial[1] = 0xA0, dial[2] = 1, dial[8] = 236;
  dial[10] = 1;
  memcpy(&dial[13], "5551234", 7);
  BYTE sum = 0;
  for (size_t i = 10; i + 1 < dial.size(); ++i) sum = static_cast<BYTE>(sum + dial[i]);
  dial.back() = static_cast<BYTE>(-sum);
  DWORD dialled = GetTickCount();
  Submit(fax, IoRequest::Op::Write, 0, dial, 0)->Wait();
  auto reply = Submit(fax, IoRequest::Op::Read, 0, {}, 2);
  reply->Wait();
  ASSERT_EQ(reply->out[0], 0x06) << "dial taken";
  ASSERT_TRUE(faxWait->WaitMs(2000)) << "dialling";
  EXPECT_EQ(faxWait->out[7], 0x10);
  faxWait = Submit(fax, IoRequest::Op::Ioctl, devsim::kIoctlWaitOnDeviceEvent, {}, 16);
  ASSERT_TRUE(faxWait->WaitMs(3000)) << "answered";
  DWORD answered = GetTickCount() - dialled;
  EXPECT_EQ(faxWait->out[7], 0x10);
  EXPECT_GE(answered, 3000u) << "not before the answer";
  // 150 ms of real time at this scale, which a loaded machine may be late.
  EXPECT_LE(answered, 3000u + 1500u) << "not long after it";
  EXPECT_FALSE(scanWait->Done()) << "no scan button for the scanner";
  ASSERT_TRUE(dev.RunScript("fax-remote answer"));
  scanner->Cancel();
  fax->Cancel();
}
