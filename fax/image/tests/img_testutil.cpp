// libtiff decoding and tool runs for the tests.
#include "img_testutil.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tltest.h"

// Checks the coder against libtiff and runs outside programs for the tests. A bare Group 3 stream
// is wrapped as the single strip of a TIFF file, then read back line by line into a Bitmap; a
// program's output travels through a log file in the same way. Both write numbered files straight
// under the test root, so repeated calls in one process don't share a name.
extern char** environ;

namespace imgtest {

std::string HostPath(const std::string& rel) { return tltest::Root() + "/" + rel; }

bool LibtiffDecodeG3(const std::vector<uint8_t>& data, uint32_t width, uint32_t lines, Bitmap* out, std::string* err) {
  static int serial = 0;
  const std::string path = tltest::Root() + "/g3-" + std::to_string(++serial) + ".tif";
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) {
    *err = "cannot create " + path;
    return false;
  }
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, lines);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, lines);
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The strip is stored as it stands, without encoding, so the tags above must already describe
  // the stream; libtiff first decodes it in the scanline reads below.
  TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
  TIFFClose(t);

  t = TIFFOpen(path.c_str(), "r");
  if (!t) {
    *err = "cannot reopen " + path;
    return false;
  }
  *out = Bitmap(width, lines);
  std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)) + 8);
  bool ok = true;
  // Lines are read in order because a 2-D coded line is decoded against the one before it.
  for (uint32_t y = 0; y < lines && ok; ++y) {
    if (TIFFReadScanline(t, row.data(), y, 0) < 0) {
      *err = "libtiff failed at line " + std::to_string(y);
      ok = false;
      break;
    }
    // MinIsWhite: 0 is white; ours is the other way round.
    for (uint32_t x = 0; x < width; ++x) out->Set(x, y, !(row[x / 8] & (0x80 >> (x % 8))));
  }
  TIFFClose(t);
  std::remove(path.c_str());
  return ok;
}

int RunTool(const std::vector<std::string>& argv, std::string* output) {
  static int serial = 0;
  const std::string log = tltest::Root() + "/tool-" + std::to_string(++serial) + ".log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This must follow the open: descriptor 2 becomes a copy of the log on 1, so both streams share
  // one file position and don't overwrite each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The list ends with a null pointer, as exec requires; the other pointers borrow from argv,
  // which outlives the call.
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // Waiting first means the log is complete when it is read.
  waitpid(pid, &status, 0);
  std::ifstream f(log);
  std::stringstream ss;
  ss << f.rdbuf();
  *output = ss.str();
  std::remove(log.c_str());
  // A program ended by a signal gives -1 like a failed spawn, but here *output has been filled.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace imgtest
