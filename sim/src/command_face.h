// The device's command interpreter: one device state behind the scanner and
// fax interfaces, answering each exchange (a command block with its list or
// data, and the read's room) with the response word and the reply, and the
// device script that scripts its state and faults.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devsim/command_face.h"
#include "devsim/devsim.h"

namespace devsim {

struct FaceHooks {
  std::function<void(const EventBytes&)> inject;     // a device event
  std::function<void(const EventBytes&)> injectFax;  // a device event of the fax function
  std::function<void()> unplug;                      // the device goes away
  std::function<void(Fault)> usbFault;               // a fault of the USB face
};

class CommandFace {
 public:
  CommandFace(Model model, FaceHooks hooks);
  ~CommandFace();

  // With `inPlace` an image-data reply's data is not copied into its bytes:
  // the reply's tail is the page's lines where they are (Reply::keep holds
  // them), as the device sends it.
  Reply Handle(const Exchange& ex, bool inPlace = false);
  // Runs the fax line up to now (its events raised, its pages taken); true
  // while an activity runs, so that the device keeps ticking.
  bool Tick();
  // At the first write of an exchange: the USB face's fault for this command.
  bool WriteFault(int iface, const uint8_t* data, size_t size, Fault* out);
  bool WriteFault(int iface, const std::vector<uint8_t>& data, Fault* out) {
    return WriteFault(iface, data.data(), data.size(), out);
  }

  bool RunScript(const std::string& text, std::string* error);
  std::vector<CommandRecord> Commands() const;
  std::vector<FaxPage> FaxPages() const;
  std::vector<FaxActivity> FaxActivities() const;
  int OverlappingExchanges() const;
  void SetLog(const std::string& path);
  // Scan pages show this image in place of the chart.
  void SetScanImage(ScanImage image);
  // Marks the start and end of a link's exchange, for the overlap count.
  void ExchangeStarted(const void* link);
  void ExchangeEnded(const void* link);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace devsim
