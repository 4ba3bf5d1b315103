// svchost -k imgsvc: the WIA service host.
//
//   svchost -k imgsvc [--journal FILE] [--device N] STEP...
//
// Starts the WIA service over every answering device, prints "ready", then
// runs the steps against device N's child item "Top" (the first device by
// default), each property write checked by the driver's validation: list,
// intent=colour|grey|text, depth=1|8|24, xres=R, yres=R, pos=X,Y,
// extent=W,H, brightness=N, contrast=N, threshold=N, feeder, flatbed,
// medium=file|callback, cancel-at=P, acquire=PATH, suspend, resume,
// button=PATH, wait-event=S (scaled seconds). Each step prints its result
// with its HRESULT; the exit code is 0 when every step succeeded.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wiaservc/service.h"
#include "windows.h"

namespace {

using tl::sti::HresultText;

// Takes a whole decimal number within min and max; "12x" fails because strtol stops at the x. On
// failure *out keeps its value, which cancel-at relies on.
bool ParseLong(const std::string& s, long min, long max, LONG* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol reports overflow through errno but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  long v = strtol(s.c_str(), &end, 10);
  if (errno || !end || *end || v < min || v > max) return false;
  *out = static_cast<LONG>(v);
  return true;
}

// "100,200" gives 100 and 200. "1,2,3" is refused, because the second part is "2,3" and does not
// parse to its end. Negative numbers are refused too.
bool ParsePair(const std::string& s, LONG* a, LONG* b) {
  size_t comma = s.find(',');
  return comma != std::string::npos && ParseLong(s.substr(0, comma), 0, 1000000, a) &&
         ParseLong(s.substr(comma + 1), 0, 1000000, b);
}

struct Step {
  std::string name, value;
};

const char* const kValued[] = {"intent",   "depth",     "xres",   "yres",      "pos",     "extent", "brightness",
                               "contrast", "threshold", "medium", "cancel-at", "acquire", "button", "wait-event"};
const char* const kPlain[] = {"list", "feeder", "flatbed", "suspend", "resume"};

// A valued step without a value, such as "depth", is unknown, and so is a plain step with one,
// such as "list=x".
bool Known(const Step& s) {
  for (const char* k : kValued)
    if (s.name == k) return !s.value.empty();
  for (const char* k : kPlain)
    if (s.name == k) return s.value.empty();
  return false;
}

int Usage(const char* why) {
  fprintf(stderr,
          "svchost: %s\nusage: svchost -k imgsvc [--journal FILE] [--device N] STEP...\n"
          "steps: list intent=colour|grey|text depth=1|8|24 xres=R yres=R pos=X,Y extent=W,H brightness=N\n"
          "       contrast=N threshold=N feeder flatbed medium=file|callback cancel-at=P acquire=PATH\n"
          "       suspend resume button=PATH wait-event=S\n",
          why);
  return 1;
}

}  // namespace

// All arguments are parsed before the service starts, so a misspelt step ends the program before
// any device is touched. The values of steps are checked later, when each step runs.
int main(int argc, char** argv) {
  TlActAsSystem();  // a service: changes the machine with the system's rights
  if (argc < 3 || strcmp(argv[1], "-k") != 0 || strcmp(argv[2], "imgsvc") != 0)
    return Usage("only the imaging service group (-k imgsvc) is hosted here");
  tl::sti::Options options;
  options.journalName = "wiaservc.log";
  long device = -1;
  std::vector<Step> steps;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    // Without a following argument the option falls through to the step parser and is refused
    // there as an unknown step.
    if (a == "--journal" && i + 1 < argc) {
      options.journalPath = argv[++i];
    } else if (a == "--device" && i + 1 < argc) {
      LONG n;
      if (!ParseLong(argv[++i], 0, 9999, &n)) return Usage("--device takes a record number");
      device = n;
    } else {
      size_t eq = a.find('=');
      // Only the first '=' splits the argument, so a path may contain more of them. Without one,
      // substr(0, npos) takes the whole text as the name.
      Step s{a.substr(0, eq), eq == std::string::npos ? std::string() : a.substr(eq + 1)};
      if (!Known(s)) return Usage(("unknown step " + a).c_str());
      steps.push_back(s);
    }
  }

  tl::wia::WiaService service(options);
  printf("ready\n");
  // Output to a pipe is buffered, so a program waiting for "ready" would not see it without the
  // flush.
  fflush(stdout);
  tl::wia::WiaDevice* dev = service.Find(static_cast<int>(device));
  bool allOk = true;
  // -1 means no cancelling. Once set, the percentage holds for every later acquisition until
  // another cancel-at changes it.
  LONG cancelAt = -1;
  std::string buttonPath;
  for (const Step& s : steps) {
    std::string label = s.value.empty() ? s.name : s.name + "=" + s.value;
    std::string detail;
    // A branch that cannot make sense of its value leaves hr alone, so the step fails with
    // E_INVALIDARG without a call to the driver.
    HRESULT hr = E_INVALIDARG;
    LONG a = 0, b = 0;
    if (s.name == "list") {
      for (const tl::sti::DeviceRecord& r : service.Sti().Records()) {
        std::string state = !r.usable ? "skipped: " + r.problem : r.answering ? "answering" : "absent";
        // The still-image service has the record, but the WIA service has no device for it.
        if (r.usable && r.answering && !service.Find(r.index)) state = "answering, driver not started";
        printf("%s port=%s class=%s %s\n", r.name.c_str(), r.port.c_str(), r.classText.c_str(), state.c_str());
      }
      printf("%s -> %s\n", label.c_str(), HresultText(S_OK).c_str());
      continue;
    }
    if (s.name == "cancel-at") {
      hr = ParseLong(s.value, 0, 100, &cancelAt) ? S_OK : E_INVALIDARG;
    } else if (s.name == "button") {
      buttonPath = s.value;
      hr = S_OK;
    } else if (!dev || !dev->Top()) {
      // list, cancel-at and button are handled before this check, so they work without a device.
      // Other steps fail here, and the run goes on to the next one.
      printf("%s: no device -> %s\n", label.c_str(), HresultText(E_FAIL).c_str());
      allOk = false;
      continue;
    } else if (s.name == "intent") {
      LONG v = s.value == "colour" ? 1 : s.value == "grey" ? 2 : s.value == "text" ? 4 : -1;
      if (v > 0) hr = dev->WriteLongs(dev->Top(), {{WIA_IPS_CUR_INTENT, v}});
    } else if (s.name == "depth") {
      // "24" becomes data type 3 with depth 24. Both go in one call, so the driver validates them
      // as a pair and never sees the new type with the old depth. atol needs no check, since the
      // text has matched one of three numbers.
      LONG type = s.value == "1" ? 0 : s.value == "8" ? 2 : s.value == "24" ? 3 : -1;
      if (type >= 0)
        hr = dev->WriteLongs(dev->Top(), {{WIA_IPA_DATATYPE, type}, {WIA_IPA_DEPTH, atol(s.value.c_str())}});
    } else if (s.name == "xres" || s.name == "yres") {
      if (ParseLong(s.value, 1, 100000, &a))
        hr = dev->WriteLongs(dev->Top(), {{s.name == "xres" ? WIA_IPS_XRES : WIA_IPS_YRES, a}});
    } else if (s.name == "pos" || s.name == "extent") {
      bool pos = s.name == "pos";
      // Both coordinates go in one write, so they are validated together, and a refusal gives both
      // back.
      if (ParsePair(s.value, &a, &b))
        hr = dev->WriteLongs(dev->Top(),
                             {{pos ? WIA_IPS_XPOS : WIA_IPS_XEXTENT, a}, {pos ? WIA_IPS_YPOS : WIA_IPS_YEXTENT, b}});
    } else if (s.name == "brightness" || s.name == "contrast" || s.name == "threshold") {
      PROPID id = s.name == "brightness" ? 6154 : s.name == "contrast" ? 6155 : 6159;
      // These limits only bound the parsing; which values the device takes is left to its
      // validation.
      if (ParseLong(s.value, -100000, 100000, &a)) hr = dev->WriteLongs(dev->Top(), {{id, a}});
    } else if (s.name == "feeder" || s.name == "flatbed") {
      // The source of the paper is a property of the device, so it is written to the root item and
      // not to Top.
      hr = dev->WriteLongs(dev->Root(), {{WIA_DPS_DOCUMENT_HANDLING_SELECT, s.name == "feeder" ? 1 : 2}});
    } else if (s.name == "medium") {
      bool file = s.value == "file";
      if (file || s.value == "callback") {
        hr = dev->WriteLongs(dev->Top(), {{WIA_IPA_TYMED, file ? TYMED_FILE : TYMED_CALLBACK}});
        // The format has to fit the medium, so it is written second, and only once the medium has
        // been accepted.
        if (SUCCEEDED(hr)) hr = dev->WriteGuid(dev->Top(), WIA_IPA_FORMAT, file ? WiaImgFmt_BMP : WiaImgFmt_MEMORYBMP);
      }
    } else if (s.name == "acquire") {
      tl::wia::Acquisition r = dev->Acquire(s.value, cancelAt);
      hr = r.hr;
      detail = " bytes " + std::to_string(r.got) + " of " + std::to_string(r.expected) + ", bmp " +
               std::to_string(r.fileSize);
    } else if (s.name == "suspend" || s.name == "resume") {
      hr = dev->NotifyPnp(s.name == "suspend" ? WIA_EVENT_POWER_SUSPEND : WIA_EVENT_POWER_RESUME);
    } else if (s.name == "wait-event") {
      char* end = nullptr;
      double secs = strtod(s.value.c_str(), &end);
      GUID g;
      // The negated comparison also refuses NaN, which strtod accepts as text. The upper limit of
      // 86400 seconds gives 86,400,000 milliseconds, which fits a DWORD; 1.5 waits 1500.
      if (!end || *end || !(secs >= 0) || secs > 86400) {
        hr = E_INVALIDARG;
      } else if (!dev->Sti()->TakeEvent(static_cast<DWORD>(secs * 1000), &g)) {
        hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        detail = " no event";
      } else {
        detail = " " + tl::sti::GuidText(g);
        const tl::wia::Capability* c = dev->EventEntry(g);
        ULONG action = WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT;
        // Both bits are required. An event flagged for notification alone starts no acquisition,
        // and the step still succeeds.
        if (c && (c->flags & action) == action) {
          if (buttonPath.empty()) {
            hr = E_INVALIDARG;
            detail += " action, no button= path";
          } else {
            tl::wia::Acquisition r = dev->Acquire(buttonPath, cancelAt);
            hr = r.hr;
            detail += " action: bytes " + std::to_string(r.got) + " of " + std::to_string(r.expected) + ", bmp " +
                      std::to_string(r.fileSize);
            // A button path serves one acquisition, whether it succeeded or not; the next action
            // event needs a new button= step before it.
            buttonPath.clear();
          }
        } else {
          hr = S_OK;
          detail += c ? " notification" : " unknown";
          service.Log().Line("event %s %s, no action", tl::sti::GuidText(g).c_str(),
                             c ? "notification only" : "unknown");
        }
      }
    }
    printf("%s:%s -> %s\n", label.c_str(), detail.c_str(), HresultText(hr).c_str());
    fflush(stdout);
    // A failed step does not stop the run; it only turns the exit code into 1.
    if (FAILED(hr)) allOk = false;
  }
  service.Shutdown();
  return allOk ? 0 : 1;
}
