// Writes the seed inputs of the colour block fuzzer into a folder: the
// colour blocks of the model table files given on the command line, and the
// blocks of the tests (every grid kind, four to seven inks, no grid header,
// parameter blocks), each with head fields under which the open succeeds.
//   kwwc_seeds OUTPUT_FOLDER [TABLE_FILE ...]
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "kwwc_input.h"
#include "tblbuild.h"

namespace {

using tblbuild::Bytes;

struct Head {
  int planes = 4;
  int matching = 0, mode = 0, gamma = 14;
  int colourFlags = -1;  // -1: a version-0 KWDB block without colour flags
  int paramId = 0;       // 1600 + this
  int word66 = 0;
  bool backwards = false;
  int objectClass = 1, brightness = 0, contrast = 0;
  int bandFormat = 3, matchFormat = 3, start = 0, trim = 0;
};

kwwcfuzz::Input Seed(const Head& h, Bytes matching, Bytes separation, Bytes parameters = {}) {
  kwwcfuzz::Input in;
  uint8_t* b = in.head;
  b[0] = static_cast<uint8_t>(h.objectClass);
  b[1] = static_cast<uint8_t>(h.planes);
  b[2] = h.colourFlags >= 0 ? 1 : 0;
  b[3] = static_cast<uint8_t>(h.colourFlags >= 0 ? h.colourFlags : 0);
  b[4] = static_cast<uint8_t>(h.paramId);
  b[5] = static_cast<uint8_t>(h.matching);
  b[6] = static_cast<uint8_t>(h.mode);
  b[7] = static_cast<uint8_t>(h.gamma);
  b[8] = static_cast<uint8_t>(h.brightness);
  for (int k = 0; k < 4; ++k) b[9 + k] = static_cast<uint8_t>(h.contrast);
  b[13] = static_cast<uint8_t>(h.word66 | (h.backwards ? 2 : 0));
  // Byte 14 gives the band format (mod 24) and the start (mod 8), byte 15
  // the match format and the trim: the smallest byte with both residues.
  auto both = [](int format, int small) {
    for (int v = 0; v < 256; ++v)
      if (v % 24 == format && v % 8 == small) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>(format);
  };
  b[14] = both(h.bandFormat, h.start);
  b[15] = both(h.matchFormat, h.trim);
  // The fuzzer's plane table always names colour-matching block 1000, so a
  // seed without one of its own gets the smallest.
  in.matching = matching.empty() ? tblbuild::MatchingBlock({0, 255}) : std::move(matching);
  in.separation = std::move(separation);
  in.parameters = std::move(parameters);
  return in;
}

// Writes a seed unless the same bytes were written already (the two model
// files share their colour blocks).
bool WriteSeed(const std::string& folder, const std::string& name, const kwwcfuzz::Input& in) {
  static std::set<std::string> written;
  Bytes bytes = kwwcfuzz::Join(in);
  if (!written.insert(std::string(bytes.begin(), bytes.end())).second) return true;
  return tblbuild::WriteHostFile(folder + "/" + name, bytes);
}

// A kind-1 block whose list is skipped over under colour-matching mode 3:
// the data lie on the default grid behind it.
Bytes Kind1OverDefault(const std::vector<uint8_t>& list) {
  Bytes b = {0xFF, 0x00, 0xFF, 0x00, 0x01, static_cast<uint8_t>(list.size())};
  b.insert(b.end(), list.begin(), list.end());
  Bytes identity = tblbuild::MatchingBlock({});
  b.insert(b.end(), identity.begin() + 5, identity.end());
  return b;
}

// The table data of a block without its kind-0 grid header.
Bytes Headless(const Bytes& kind0) { return Bytes(kind0.begin() + 5, kind0.end()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kwwc_seeds OUTPUT_FOLDER [TABLE_FILE ...]\n");
    return 2;
  }
  const std::string out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  bool ok = !ec;

  // The model files: their matching block with each of their separation
  // blocks, the plane count taken from the separation block's size.
  for (int a = 2; a < argc; ++a) {
    Bytes bytes;
    tblbuild::TableFile file;
    std::string error;
    if (!tblbuild::ReadHostFile(argv[a], &bytes) || !tblbuild::Read(bytes, &file, &error)) {
      fprintf(stderr, "kwwc_seeds: cannot read %s %s\n", argv[a], error.c_str());
      return 1;
    }
    Bytes matching;
    std::vector<Bytes> separations;
    for (const tblbuild::Block& b : file.blocks) {
      if (b.kind != 16) continue;
      if (b.id < 1100)
        matching = b.data;
      else if (b.id < 1600)
        separations.push_back(b.data);
    }
    const std::string stem = std::filesystem::path(argv[a]).stem().string();
    for (size_t i = 0; i < separations.size(); ++i) {
      Head h;
      h.planes = separations[i].size() > 5 ? static_cast<int>((separations[i].size() - 5) / 4913) : 4;
      h.matching = matching.empty() ? 0 : 1;
      h.matchFormat = 0;
      ok &= WriteSeed(out, stem + "_" + std::to_string(i), Seed(h, matching, separations[i]));
    }
  }

  // The tests' blocks, on small grids where the case allows.
  const std::vector<uint8_t> g3 = tblbuild::EvenGrid(3), g5 = tblbuild::EvenGrid(5);
  struct Case {
    const char* name;
    Head head;
    Bytes matching, separation, parameters;
  } cases[] = {
      {"sep4_kind1", {}, {}, tblbuild::SeparationBlock(4, g3)},
      {"sep6_kind1", {.planes = 6, .bandFormat = 0}, {}, tblbuild::SeparationBlock(6, g3)},
      {"sep7_kind1", {.planes = 7, .bandFormat = 5, .start = 2, .trim = 3}, {}, tblbuild::SeparationBlock(7, g5)},
      {"sep4_kind0_grey", {.bandFormat = 9}, {}, tblbuild::SeparationBlock(4)},
      {"sep4_no_header", {.bandFormat = 22}, {}, Headless(tblbuild::SeparationBlock(4))},
      {"one_plane_grey", {.planes = 1, .bandFormat = 9}, {}, {}},
      {"mode3", {.word66 = 1}, {}, tblbuild::SeparationBlock(4, g3)},
      {"sep6_backwards", {.planes = 6, .backwards = true, .start = 1}, {}, tblbuild::SeparationBlock(6, g5)},
      {"match_kind1",
       {.matching = 1, .gamma = 22, .matchFormat = 4},
       tblbuild::MatchingBlock(g5),
       tblbuild::SeparationBlock(4, g3)},
      {"match_kind0",
       {.matching = 1, .gamma = 18, .matchFormat = 1},
       tblbuild::MatchingBlock({}),
       tblbuild::SeparationBlock(4, g3)},
      {"match_kind2_gamma22",
       {.matching = 1, .gamma = 22},
       tblbuild::MatchingListsBlock(tblbuild::GammaGridLists(3)),
       tblbuild::SeparationBlock(4, g3)},
      {"match_kind2_mode3",
       {.planes = 6, .matching = 1, .mode = 3, .gamma = 32, .matchFormat = 2},
       tblbuild::MatchingListsBlock(tblbuild::GammaGridLists(5)),
       tblbuild::SeparationBlock(6, g3)},
      {"match_kind1_mode3",
       {.planes = 6, .matching = 1, .mode = 3, .colourFlags = 2, .paramId = 2},
       Kind1OverDefault(g3),
       tblbuild::SeparationBlock(6, g3),
       tblbuild::ParameterBlock(3, 7, 9)},
      {"measured_tone",
       {.matching = 0, .colourFlags = 4},
       tblbuild::MatchingBlock(g5),
       tblbuild::SeparationBlock(4, g3)},
      {"params_1600",
       {.colourFlags = 2, .objectClass = 0, .brightness = 50, .contrast = 0xCE},
       {},
       tblbuild::SeparationBlock(4, g3),
       tblbuild::ParameterBlock(1, 2, 3)},
      {"params_1601",
       {.matching = 1, .mode = 2, .colourFlags = 3, .paramId = 1, .objectClass = 0, .contrast = 20},
       tblbuild::MatchingBlock(g3),
       tblbuild::SeparationBlock(4, g3),
       tblbuild::ParameterBlock(2, 0, 0)},
  };
  for (const Case& c : cases) ok &= WriteSeed(out, c.name, Seed(c.head, c.matching, c.separation, c.parameters));
  if (!ok) {
    fprintf(stderr, "kwwc_seeds: cannot write the seeds into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
