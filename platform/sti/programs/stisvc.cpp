// stisvc: the still-image service host.
//
//   stisvc [--journal FILE] [--device N] STEP...
//
// Initialises every answering device of the root's still-image records,
// prints "ready", then runs the steps in order against device N (the first
// answering device by default): list, status, reset, diagnostic, lock=MS,
// unlock, escape=CODE, wait-event=S (scaled seconds). Each step prints its
// result with its HRESULT; the exit code is 0 when every step succeeded.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sti/service.h"
#include "windows.h"

namespace {

using tl::sti::HresultText;

// The whole text must be a number of at most max; on failure *out is left alone. Base 0 takes C
// notation: "0x10" gives 16 and "010" gives 8. A leading minus is refused up front because strtoul
// would wrap "-1" to a huge value.
bool ParseUnsigned(const std::string& s, unsigned long max, unsigned long* out) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = strtoul(s.c_str(), &end, 0);
  if (errno || !end || *end || v > max) return false;
  *out = v;
  return true;
}

// Scaled seconds, fractions allowed, at most a day.
bool ParseSeconds(const std::string& s, DWORD* ms) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  char* end = nullptr;
  double v = strtod(s.c_str(), &end);
  // Written as !(v >= 0) so that "nan" is refused too. The upper limit also keeps the product
  // below in a DWORD: "1.5" becomes 1500, and a full day 86400000.
  if (!end || *end || !(v >= 0) || v > 86400) return false;
  *ms = static_cast<DWORD>(v * 1000);
  return true;
}

struct Step {
  std::string name, value;
};

// A new step needs its name here, its need for a value in Known, and a branch in main.
const char* const kSteps[] = {"list", "status", "reset", "diagnostic", "lock", "unlock", "escape", "wait-event"};

bool Known(const Step& s) {
  for (const char* k : kSteps)
    if (s.name == k) {
      bool takesValue = s.name == "lock" || s.name == "escape" || s.name == "wait-event";
      // Accepts a step only when needing a value and having one agree: "lock" and "status=1" are
      // both refused, while "status=" passes because its value is empty.
      return takesValue != s.value.empty();
    }
  return false;
}

int Usage(const char* why) {
  fprintf(stderr,
          "stisvc: %s\nusage: stisvc [--journal FILE] [--device N] STEP...\n"
          "steps: list status reset diagnostic lock=MS unlock escape=CODE wait-event=S\n",
          why);
  return 1;
}

}  // namespace

// Arguments are all checked before the service is created, so a mistyped step starts no driver.
// The steps then share one client, which lets a lock taken by one step last into the later ones.
int main(int argc, char** argv) {
  TlActAsSystem();  // a service: changes the machine with the system's rights
  tl::sti::Options options;
  long device = -1;
  std::vector<Step> steps;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // As the last argument, without a file name, this falls through to the step branch and is
    // refused as unknown.
    if (a == "--journal" && i + 1 < argc) {
      options.journalPath = argv[++i];
    } else if (a == "--device" && i + 1 < argc) {
      unsigned long n;
      if (!ParseUnsigned(argv[++i], 9999, &n)) return Usage("--device takes a record number");
      device = static_cast<long>(n);
    } else {
      // Splits at the first "=": "escape=0x10" gives "escape" and "0x10". Without one, substr
      // takes the whole argument as the name.
      size_t eq = a.find('=');
      Step s{a.substr(0, eq), eq == std::string::npos ? std::string() : a.substr(eq + 1)};
      if (!Known(s)) return Usage(("unknown step " + a).c_str());
      steps.push_back(s);
    }
  }

  tl::sti::Service service(options);
  printf("ready\n");
  // Flushed so that a program reading through a pipe sees "ready" before the first step runs.
  fflush(stdout);
  bool allOk = true;
  IStiDevice* client = nullptr;
  tl::sti::Device* dev = service.Find(static_cast<int>(device));
  if (dev) client = dev->NewClient();

  for (const Step& s : steps) {
    std::string label = s.value.empty() ? s.name : s.name + "=" + s.value;
    // Handled ahead of the client check, since listing needs only the records and so works when no
    // device answers.
    if (s.name == "list") {
      for (const tl::sti::DeviceRecord& r : service.Records()) {
        std::string state = !r.usable ? "skipped: " + r.problem : r.answering ? "answering" : "absent";
        if (r.usable && r.answering && !service.Find(r.index)) state = "answering, driver not started";
        printf("%s port=%s class=%s %s\n", r.name.c_str(), r.port.c_str(), r.classText.c_str(), state.c_str());
      }
      printf("%s -> %s\n", label.c_str(), HresultText(S_OK).c_str());
      continue;
    }
    // A missing device does not end the run: each remaining step other than list is reported as
    // failed, and the exit code becomes 1.
    if (!client) {
      printf("%s: no device -> %s\n", label.c_str(), HresultText(E_FAIL).c_str());
      allOk = false;
      continue;
    }
    HRESULT hr = E_FAIL;
    std::string detail;
    unsigned long n = 0;
    DWORD ms = 0;
    if (s.name == "status") {
      STI_DEVICE_STATUS st = {};
      st.dwSize = sizeof st;
      st.StatusMask = STI_DEVSTATUS_ONLINE_STATE | STI_DEVSTATUS_EVENTS_STATE;
      hr = client->GetStatus(&st);
      detail = " online=" + std::to_string(st.dwOnlineState) + " events=" + std::to_string(st.dwEventHandlingState);
    } else if (s.name == "reset") {
      hr = client->DeviceReset();
    } else if (s.name == "diagnostic") {
      STI_DIAG d = {};
      d.dwSize = sizeof d;
      d.sErrorInfo.dwSize = sizeof d.sErrorInfo;
      hr = client->Diagnostic(&d);
      detail = " basic=" + std::to_string(d.dwBasicDiagCode) + " vendor=" + std::to_string(d.dwVendorDiagCode);
    } else if (s.name == "lock") {
      // The limit leaves out 0xFFFFFFFF, the value of INFINITE.
      hr = ParseUnsigned(s.value, 0xFFFFFFFEul, &n) ? client->LockDevice(static_cast<DWORD>(n)) : E_INVALIDARG;
    } else if (s.name == "unlock") {
      hr = client->UnLockDevice();
    } else if (s.name == "escape") {
      DWORD actual = 0;
      hr = ParseUnsigned(s.value, 0xFFFFFFFFul, &n)
               ? client->Escape(static_cast<DWORD>(n), nullptr, 0, nullptr, 0, &actual)
               : E_INVALIDARG;
      detail = " actual=" + std::to_string(actual);
    } else if (s.name == "wait-event") {
      GUID g;
      if (!ParseSeconds(s.value, &ms)) {
        hr = E_INVALIDARG;
      } else if (dev->TakeEvent(ms, &g)) {
        hr = S_OK;
        detail = " " + tl::sti::GuidText(g);
      } else {
        // A wait that runs out is a failure HRESULT, so it also makes the exit code 1.
        hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        detail = " no event";
      }
    }
    printf("%s:%s -> %s\n", label.c_str(), detail.c_str(), HresultText(hr).c_str());
    fflush(stdout);
    if (FAILED(hr)) allOk = false;
  }
  // The client goes first, while the device it belongs to is still there; Shutdown then releases
  // the drivers.
  if (client) client->Release();
  service.Shutdown();
  return allOk ? 0 : 1;
}
