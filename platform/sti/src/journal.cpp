// The service journal: one line per event, appended and flushed at once, so a
// test or a person can read it while the service runs.
#include <stdarg.h>

#include <cstdio>
#include <mutex>

#include "internal/root.h"
#include "sti/service.h"

namespace tl::sti {

struct Journal::Impl {
  std::mutex mu;
  FILE* f = nullptr;
};

std::string Journal::DefaultPath(const std::string& name) { return tl::StateDir() + "/journal/" + name; }

Journal::Journal(const std::string& hostPath, const std::string& defaultName) : impl_(new Impl) {
  path_ = hostPath.empty() ? DefaultPath(defaultName) : hostPath;
  size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) tl::MakeHostDirs(path_.substr(0, slash));
  impl_->f = fopen(path_.c_str(), "a");
}

Journal::~Journal() {
  if (impl_->f) fclose(impl_->f);
}

void Journal::Line(const char* format, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(impl_->mu);
  if (!impl_->f) return;
  fprintf(impl_->f, "%s\n", text);
  fflush(impl_->f);
}

}  // namespace tl::sti
