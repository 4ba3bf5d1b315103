// A faximage test module whose job files are page lists (faximage_script.h),
// so that a test gives the transmit engine pages of any coded length.
#include "faximage_script.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win/exports.h"

namespace {
struct Page {
  DWORD width = 0, length = 0, bytes = 0;
};
struct Job {
  DWORD spp = 1;
  std::vector<Page> pages;
  DWORD current = 1;
  DWORD offset = 0;
  bool started = false, done = false;
};
// Outlives the jobs, so a test can read the parameters after the job is closed; only
// ImageScriptReset empties it.
std::vector<IMCODEPARAM> g_params;

Job* Of(HIMJOB h) { return static_cast<Job*>(h); }
}  // namespace

// An index past the end or a null `out` copies nothing and still returns the count, so a caller
// can ask for the count alone.
TL_EXPORT DWORD WINAPI ImageScriptParam(DWORD i, IMCODEPARAM* out) {
  if (i < g_params.size() && out) *out = g_params[i];
  return static_cast<DWORD>(g_params.size());
}
TL_EXPORT void WINAPI ImageScriptReset(void) { g_params.clear(); }

extern "C" {
TL_EXPORT DWORD CreateIMJob(LPCSTR) { return 120; }
TL_EXPORT DWORD DeleteIMJob(LPCSTR) { return 0; }
TL_EXPORT HIMJOB OpenIMJob(LPCSTR path, LPCSTR mode) {
  if (!path || !mode || mode[0] != 'r') return nullptr;
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return nullptr;
  char text[4096] = {};
  DWORD n = 0;
  // Reading one byte less than the zeroed buffer keeps a terminator for strtok; text after the
  // first 4095 bytes is not seen.
  ReadFile(f, text, sizeof text - 1, &n, nullptr);
  CloseHandle(f);
  auto* job = new Job;
  for (char* line = strtok(text, "\n"); line; line = strtok(nullptr, "\n")) {
    Page p;
    unsigned spp = 0;
    if (sscanf(line, "spp %u", &spp) == 1) job->spp = spp;
    // A page counts only when all three numbers parse; lines that match neither pattern are
    // skipped.
    if (sscanf(line, "page %u %u %u", &p.width, &p.length, &p.bytes) == 3) job->pages.push_back(p);
  }
  return job;
}
TL_EXPORT void CloseIMJob(HIMJOB h) { delete Of(h); }
TL_EXPORT DWORD WriteIMJobInfo(...) { return 120; }
TL_EXPORT DWORD ReadIMJobInfo(HIMJOB h, IMJOBINFO* info) {
  Job* job = Of(h);
  if (!job || !info || info->cbSize < 44) return 87;
  info->dwPageCount = static_cast<DWORD>(job->pages.size());
  info->dwSamplesPerPixel = job->spp;
  // The job reports the size of its first page; without pages the caller's width and length stay
  // as they were.
  if (!job->pages.empty()) {
    info->dwWidth = job->pages[0].width;
    info->dwLength = job->pages[0].length;
  }
  return 0;
}
TL_EXPORT DWORD OpenIMPage(HIMJOB h, DWORD page) {
  Job* job = Of(h);
  if (!job) return 6;
  // Pages are numbered from 1. Opening one, even again, rewinds it and lets its next read record
  // the parameters anew.
  if (page < 1 || page > job->pages.size()) return 5;
  job->current = page;
  job->offset = 0;
  job->started = job->done = false;
  return 0;
}
TL_EXPORT DWORD CloseIMPage(HIMJOB, DWORD) { return 0; }
TL_EXPORT DWORD WriteIMPage(HIMJOB, DWORD, LPCVOID, DWORD, const IMCODEPARAM*) { return 120; }
TL_EXPORT DWORD ReadIMPage(HIMJOB h, DWORD, LPVOID buffer, DWORD size, const IMCODEPARAM* param, LPDWORD count) {
  Job* job = Of(h);
  if (!job) return 6;
  if (!param || !count || !buffer) return 87;
  *count = 0;
  if (job->done) return ERROR_HANDLE_EOF;
  // Only the first read after an open is recorded, so a page read in many pieces adds one entry.
  if (!job->started) {
    g_params.push_back(*param);
    job->started = true;
  }
  const Page& p = job->pages[job->current - 1];
  // The piece is the smaller of what is left and the buffer: 10 bytes read by 4 come as 4, 4 and
  // 2.
  DWORD n = p.bytes - job->offset < size ? p.bytes - job->offset : size;
  // Each byte depends on the page and its offset alone, so the content is the same whatever piece
  // size the caller picks.
  for (DWORD i = 0; i < n; ++i) static_cast<BYTE*>(buffer)[i] = ScriptPageByte(job->current, job->offset + i);
  job->offset += n;
  *count = n;
  // A short piece ends the page, and the next read answers the end of file at once. When the
  // length is an exact multiple, as 8 bytes read by 4, the third read finds nothing left and ends
  // it below.
  if (job->offset >= p.bytes && n < size) job->done = true;
  if (n == 0) {
    job->done = true;
    return ERROR_HANDLE_EOF;
  }
  return 0;
}
TL_EXPORT DWORD WriteIMPageInfo(...) { return 120; }
TL_EXPORT DWORD ReadIMPageInfo(HIMJOB h, DWORD page, IMPAGEINFO* info) {
  Job* job = Of(h);
  if (!job) return 6;
  if (!info || info->cbSize < 20) return 87;
  if (page < 1 || page > job->pages.size()) return 5;
  info->dwWidth = job->pages[page - 1].width;
  info->dwLength = job->pages[page - 1].length;
  info->dwSamplesPerPixel = job->spp;
  return 0;
}
TL_EXPORT DWORD CombineIMJob(...) { return 120; }
TL_EXPORT DWORD FileConvertIMJob(...) { return 120; }
}
