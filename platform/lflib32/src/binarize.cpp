// The binarisation job. Each call's lines are joined under the lines the job
// kept from the call before, the window sums come from integral images of
// that block (sums in 32 bits, sums of squares in 64), and each pixel costs
// four look-ups per image, one square root and one comparison
// (bench/bench_letterfine: BM_LetterfineProcess against BM_LeptonicaSauvola).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "lflib32.h"

namespace {

struct Job {
  bool configured = false;
  LTFNPARAM32 p = {};
  int32_t width = 0;          // of the kept lines
  std::vector<uint8_t> kept;  // the last lines of the call before
  int32_t keptCount = 0;
  std::vector<uint32_t> sum;  // integral images, (rows + 1) x (width + 1)
  std::vector<uint64_t> sumSq;
  std::vector<uint8_t> block;  // kept lines, then the call's lines
};

std::mutex gJobsMutex;
std::unordered_set<void*>& Jobs() {
  // Held by value so that the set goes with the library when it unloads.
  static std::unordered_set<void*> jobs;
  return jobs;
}

bool IsJob(void* p) {
  std::lock_guard<std::mutex> lock(gJobsMutex);
  return p && Jobs().count(p) != 0;
}

bool InRange(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool Valid(const LTFNPARAM32& p) {
  return p.inputBits == 8 && p.outputBits == 1 && (p.setBitWhite == 0 || p.setBitWhite == 1) &&
         (p.padSet == 0 || p.padSet == 1) && (p.grid == 1 || p.grid == 2) && p.bias >= -64 && p.bias <= 64 &&
         InRange(p.k, 0.0f, 1.0f) && InRange(p.flatDeviation, 0.0f, 64.0f) &&
         InRange(p.darkLimitPercent, 0.0f, 100.0f) && p.range >= 1 && p.range <= 255 && p.halfWindow >= 1 &&
         p.halfWindow <= 255 && p.keptLines >= 0 && p.keptLines <= 1024 && p.strip >= 1 && p.strip <= 4096;
}

int32_t OutputBytes(int32_t width) { return ((width + 31) / 8) & ~3; }

bool Binarize(Job& job, const LTFNBINARIZE32& w) {
  const LTFNPARAM32& p = job.p;
  const int32_t width = w.bytesPerLine, lines = w.lines;
  if (job.width != width) job.keptCount = 0;  // kept lines of another width do not join
  const int32_t above = std::min({job.keptCount, p.keptLines, p.halfWindow});
  const int32_t rows = above + lines;
  const size_t stride = size_t(width) + 1;
  try {
    job.block.resize(size_t(rows) * width);
    job.sum.assign(size_t(rows + 1) * stride, 0);
    job.sumSq.assign(size_t(rows + 1) * stride, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (above) memcpy(job.block.data(), job.kept.data() + size_t(job.keptCount - above) * width, size_t(above) * width);
  memcpy(job.block.data() + size_t(above) * width, w.grey, size_t(lines) * width);

  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = job.block.data() + size_t(y) * width;
    uint32_t* s = job.sum.data() + size_t(y + 1) * stride;
    uint64_t* q = job.sumSq.data() + size_t(y + 1) * stride;
    const uint32_t* sUp = s - stride;
    const uint64_t* qUp = q - stride;
    uint32_t runS = 0;
    uint64_t runQ = 0;
    for (int32_t x = 0; x < width; ++x) {
      runS += row[x];
      runQ += uint32_t(row[x]) * row[x];
      s[x + 1] = sUp[x + 1] + runS;
      q[x + 1] = qUp[x + 1] + runQ;
    }
  }

  const int32_t h = p.halfWindow, outBytes = OutputBytes(width);
  const double k = p.k, invR = 1.0 / p.range, flat = p.flatDeviation;
  const double dark = p.darkLimitPercent * 255.0 / 100.0;
  const uint8_t white = p.setBitWhite ? 1 : 0;
  std::vector<uint8_t> thresholds(static_cast<size_t>(width), 0);
  for (int32_t oy = 0; oy < lines; ++oy) {
    const int32_t y = above + oy;
    const uint8_t* row = job.block.data() + size_t(y) * width;
    uint8_t* out = w.bits + size_t(oy) * outBytes;
    memset(out, 0, size_t(outBytes));
    const int32_t ty = p.grid == 2 ? (y & ~1) : y;  // the grid's row within the block
    const int32_t y0 = std::max(0, ty - h), y1 = std::min(rows - 1, ty + h);
    const uint32_t* sTop = job.sum.data() + size_t(y0) * stride;
    const uint32_t* sBot = job.sum.data() + size_t(y1 + 1) * stride;
    const uint64_t* qTop = job.sumSq.data() + size_t(y0) * stride;
    const uint64_t* qBot = job.sumSq.data() + size_t(y1 + 1) * stride;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t black;
      if (p.grid == 2 && (x & 1)) {
        black = row[x] < thresholds[x - 1];
        thresholds[x] = thresholds[x - 1];
      } else {
        const int32_t x0 = std::max(0, x - h), x1 = std::min(width - 1, x + h);
        const double n = double(x1 - x0 + 1) * (y1 - y0 + 1);
        const double s = double(sBot[x1 + 1] - sBot[x0] - sTop[x1 + 1] + sTop[x0]);
        const double q = double(qBot[x1 + 1] - qBot[x0] - qTop[x1 + 1] + qTop[x0]);
        const double m = s / n;
        const double sd = std::sqrt(std::max(0.0, q / n - m * m));
        double t = m * (1.0 + k * (sd * invR - 1.0)) + p.bias;
        if (sd < flat) t = 0;  // a flat window: white unless below the dark limit
        const double limited = std::max(t, dark);
        const int32_t ti = int32_t(std::ceil(std::min(limited, 256.0)));
        thresholds[x] = uint8_t(std::min(ti, 255));
        // ceil keeps "value < t" exact for integer values; 256 means all black.
        black = ti > 255 ? 1 : row[x] < ti;
      }
      if ((black ? 0 : 1) == white) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    if (p.padSet)
      for (int32_t x = width; x < outBytes * 8; ++x) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }

  // Keep the last lines for the next call's window.
  const int32_t keep = std::min({rows, p.keptLines, p.halfWindow});
  try {
    std::vector<uint8_t> kept(job.block.end() - std::ptrdiff_t(keep) * width, job.block.end());
    job.kept.swap(kept);
  } catch (const std::bad_alloc&) {
    return false;
  }
  job.keptCount = keep;
  job.width = width;
  return true;
}

}  // namespace

extern "C" {

DLLEXPORT HLTFNJOB StartLTFNJOB32(void) {
  Job* job = new (std::nothrow) Job;
  if (!job) return nullptr;
  std::lock_guard<std::mutex> lock(gJobsMutex);
  try {
    Jobs().insert(job);
  } catch (...) {
    delete job;
    return nullptr;
  }
  return job;
}

DLLEXPORT int32_t SetLTFNParameter32(HLTFNJOB handle, const LTFNPARAM32* parameters) {
  if (!IsJob(handle) || !parameters || !Valid(*parameters)) return 0;
  Job* job = static_cast<Job*>(handle);
  job->p = *parameters;
  job->configured = true;
  job->keptCount = 0;
  return 1;
}

DLLEXPORT int32_t LTFNBinarize32(HLTFNJOB handle, const LTFNBINARIZE32* work) {
  if (!IsJob(handle) || !work || !work->grey || !work->bits) return 0;
  Job* job = static_cast<Job*>(handle);
  if (!job->configured || work->bytesPerLine <= 0 || work->lines < 0) return 0;
  if (int64_t{work->bytesPerLine} * (work->lines + 1024) > (int64_t{1} << 31)) return 0;
  if (work->lines == 0) return 1;
  return Binarize(*job, *work) ? 1 : 0;
}

DLLEXPORT void EndLTFNJOB32(HLTFNJOB handle) {
  {
    std::lock_guard<std::mutex> lock(gJobsMutex);
    if (!handle || !Jobs().erase(handle)) return;
  }
  delete static_cast<Job*>(handle);
}

}  // extern "C"
