// The device stack on roots whose QD250 Plug and Play installed from the
// medium, on XP and on 98: stackclient finds the device on its roads, the
// still-image and WIA service hosts list its scanner record, and a job
// printed to the installed "Vorel QD250 Printer" reaches the device's
// printer interface through the queue's print processor and port.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "devsim/devsim.h"
#include "internal/root.h"
#include "tltest.h"
#include "windows.h"
#include "winspool.h"

namespace {

// The stack's and the spooler's waits at a fifth, so that their limits hold
// on a loaded machine.
const int kTimeScale = [] { return setenv("TESSALINE_TIME_SCALE", "5", 0); }();

struct RunResult {
  int code = -1;
  std::string out;
};

// A program of the build against this root; killed past 90 s, so that a
// hang fails with its output. The children run without the leak check at
// exit, whose tracer misreads their dynamic TLS (their libraries' own tests
// check their leaks).
RunResult RunProgram(const std::string& program, const std::string& args) {
  const char* asan = getenv("ASAN_OPTIONS");
  std::string options = asan ? std::string(asan) + ":" : "";
  RunResult r;
  std::string cmd = "ASAN_OPTIONS='" + options + "detect_leaks=0' timeout -k 5 90 '" + tltest::Program(program) + "' " +
                    args + " 2>&1";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    int st = pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

TEST(PnpStackTest, TheStackReachesTheQd250ThatPlugAndPlayInstalled) {
  for (const char* version : {"xp", "98"}) {
    SCOPED_TRACE(version);
    tl::ResetRootForTesting();
    std::string out;
    ASSERT_EQ(tltest::RunMkroot(std::string("--version ") + version + " --installed QD250 --service-hosts", &out), 0)
        << out;
    devsim::Device dev{devsim::Options{devsim::Model::QD250, "QD250-1", 0}};
    ASSERT_TRUE(dev.Plug());

    RunResult found = RunProgram("stackclient", "device --model QD250");
    EXPECT_EQ(found.code, 0) << found.out;
    EXPECT_NE(found.out.find("Found the QD250 through the whole stack on all 4 roads"), std::string::npos) << found.out;

    const std::string record = "port=" + dev.ScannerAlias() + " class={4D7A1E36-B2C8-45F9-A613-7E0B9C5D2F84} answering";
    RunResult sti = RunProgram("stisvc", "list");
    EXPECT_EQ(sti.code, 0) << sti.out;
    EXPECT_NE(sti.out.find("0000 " + record), std::string::npos) << sti.out;
    RunResult wia = RunProgram("svchost", "-k imgsvc list");
    EXPECT_EQ(wia.code, 0) << wia.out;
    EXPECT_NE(wia.out.find("0000 " + record), std::string::npos) << wia.out;

    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Vorel QD250 Printer"), &h, nullptr)) << GetLastError();
    DOC_INFO_1A doc{const_cast<char*>("bytes"), nullptr, const_cast<char*>("RAW")};
    ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&doc)), 0u) << GetLastError();
    std::string data(3000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, data.data(), static_cast<DWORD>(data.size()), &written)) << GetLastError();
    EXPECT_TRUE(EndDocPrinter(h));
    ClosePrinter(h);
    EXPECT_TRUE(dev.WaitFor([](const devsim::Stats& s) { return s.printedBytes >= 3000; }, 30000))
        << "printed " << dev.GetStats().printedBytes;
    dev.Unplug();
  }
}

}  // namespace
