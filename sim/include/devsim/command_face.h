// The simulated device's command face: the scan chart every scan of the
// simulated scanner shows, and what the device records of the commands it
// answers. The interpreter itself sits behind Device (devsim.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devsim/devsim.h"

namespace devsim {

// A scanning window as the device keeps it (positions and sizes in 1/1200
// inch, resolutions in dots per inch). The host's scanning-window command
// gives it in pixels and lines at the window's resolutions; the device turns
// positions down and sizes up to 1/1200 inch, so Pixels() and Lines() are
// what the host asked for.
struct ScanWindow {
  int xdpi = 300, ydpi = 300;
  int left = 0, top = 0, width = 10200, height = 13200;
  int composition = 8;  // 1 or 2 line art, 4 grey, 8 colour
  int bitsPerPixel = 24;
  bool feeder = false;
  // Black-and-white threshold: a grey sample below it is black (0: 128).
  int brightness = 0;

  int Pixels() const { return static_cast<int>(static_cast<int64_t>(width) * xdpi / 1200); }
  int Lines() const { return static_cast<int>(static_cast<int64_t>(height) * ydpi / 1200); }
  // Bytes of one line: (width + 7) / 8 at 1 bit, the width at 8 bits, three
  // planes of the width (red, green, blue) in colour.
  int LineBytes() const {
    int p = Pixels();
    return bitsPerPixel == 1 ? (p + 7) / 8 : bitsPerPixel == 8 ? p : 3 * p;
  }
};

// The window the device keeps for a scanning-window command that gives it in
// pixels and lines at resolutions of 1 to 1200 dpi: positions turned down to
// 1/1200 inch, sizes up (values beyond an int are held at its maximum).
ScanWindow WindowFromPixels(int xdpi, int ydpi, uint32_t left, uint32_t top, uint32_t width, uint32_t height);

// Length of a feeder sheet (1/1200 inch); a window longer than the sheet ends
// at the sheet's end. The sheet goes through the scanner whole: a feeder page
// whose window ends above the sheet's end sends, after the window's lines, the
// sheet's lines below it (RenderScan of the window drawn down to the sheet's
// end), which the host reads and drops.
constexpr int kFeederSheetLength = 13200;

// The bytes the device sends for a window: the chart (orientation and corner
// marks, colour patches, a grey ramp, line pairs and text naming the model
// and the page, "FLATBED" or "SHEET n") sampled at the window's pixel
// centres, line after line, in the sensor's linear response. `sheet` counts
// feeder sheets from 1 (0 on the flatbed).
// `firstLine` and `count` (all when negative) choose some of its lines.
std::vector<uint8_t> RenderScan(Model model, const ScanWindow& window, int sheet, int firstLine = 0, int count = -1);
// The lines RenderScan gives for a window: its own, a feeder window's ending
// at the sheet's end.
int ScanLines(Model model, const ScanWindow& window);

// A page image in place of the chart: 8-bit RGB, row after row.
struct ScanImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
// Reads a PNG (any colour type and depth); false with the reason otherwise.
bool LoadScanImage(const std::string& path, ScanImage* image, std::string* error);
// The image fitted to the glass (its aspect kept, from the top left; white
// beyond it), sampled at the window as the chart is; its values are sent as
// they stand.
std::vector<uint8_t> RenderScan(Model model, const ScanWindow& window, const ScanImage& image, int firstLine = 0,
                                int count = -1);

// The bytes of a command that its record keeps: every command block with its
// parameter list fits; of a data command (image data, system data) only the
// block and the first data bytes are kept, so that a long run of pages costs
// the record no copy of its data.
constexpr size_t kRecordedBytes = 512;
// Of a reply the record keeps its head (an image-data reply's flag and count).
constexpr size_t kRecordedReplyBytes = 16;

// One command as the device received and answered it.
struct CommandRecord {
  int pid = 0;  // host process
  int iface = 0;
  uint8_t opcode = 0;
  uint8_t lun = 0;
  std::vector<uint8_t> received;  // the first kRecordedBytes of the command
  uint32_t length = 0;            // bytes of the whole command
  uint16_t response = 0;          // as sent, first byte in the low half
  uint32_t replyLength = 0;
  std::vector<uint8_t> replied;  // the reply's first kRecordedReplyBytes after the response word
};

// A fax page as the device received it.
struct FaxPage {
  int activity = 0;
  uint16_t format = 0, xres = 0, yres = 0, height = 0;
  std::vector<uint8_t> bytes;
  // What the remote made of it when the line took it.
  int number = 0;  // in its activity, from 1
  bool decoded = false;
  uint32_t lines = 0, badLines = 0, consecutiveBad = 0;
  std::vector<uint8_t> rows;  // 216 bytes per line, leftmost pixel in the most significant bit, 1 black
  std::string file;           // where it was kept (the activity's TIFF file, or its bytes); empty: nowhere
  // Its bytes and rows were let go: the device keeps those of its newest
  // pages only (8 MiB of them, and the newest page's whatever its size).
  bool released = false;
};

// One fax activity: what the host dialled and sent, and how it ended.
struct FaxActivity {
  int id = 0;
  std::string dial, connection;
  uint16_t docType = 0;
  uint8_t colour = 0, docValue = 0;
  uint16_t state = 0;   // 2 dialling, 4 negotiating, 8 sending, 0x100 done, 0x101 failed
  uint16_t result = 0;  // the device's fax result code once ended
  bool ended = false;
  std::vector<FaxPage> pages;  // the pages the remote took, in order
  std::string file;            // the received file; empty while no page is in it
};

}  // namespace devsim
