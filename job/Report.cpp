/*
 * Formats each result as a line of JSON and writes it under a mutex, so concurrent Write calls
 * cannot mix their lines. The first write or close error is kept until Close returns its text.
 */
#include "job/Report.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "common/Json.h"

namespace job {

std::string_view StatusName(ReportStatus status) {
  switch (status) {
    case ReportStatus::Converted: return "converted";
    case ReportStatus::Skipped: return "skipped";
    case ReportStatus::Refused: return "refused";
    case ReportStatus::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "failed";
}

std::string ReportLine(const ReportEntry& e) {
  char seconds[32];
  // JSON has no NaN or infinity, so those, like negative times, become 0.000; 1.5 gives 1.500.
  std::snprintf(seconds, sizeof seconds, "%.3f", std::isfinite(e.Seconds) && e.Seconds > 0 ? e.Seconds : 0.0);
  return "{\"source\":" + common::JsonString(e.Source) + ",\"target\":" + common::JsonString(e.Target) + ",\"status\":\"" +
         std::string(StatusName(e.Status)) + "\",\"reason\":" + common::JsonString(e.Reason) + ",\"seconds\":" + seconds +
         "}\n";
}

// The error text is dropped here; a caller that needs it calls Close first.
ReportFile::~ReportFile() { Close(); }

std::string ReportFile::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (path == "-") {
    file_ = stdout;
    owned_ = false;
    return "";
  }
  file_ = std::fopen(path.c_str(), "w");
  if (!file_) return std::strerror(errno);
  owned_ = true;
  return "";
}

bool ReportFile::Write(const ReportEntry& entry) {
  std::lock_guard lock(mutex_);
  if (!file_) return false;
  const std::string line = ReportLine(entry);
  const bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
  // EIO stands in when errno is 0, since a zero error_ means no failure.
  if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
  return ok;
}

std::string ReportFile::Close() {
  std::lock_guard lock(mutex_);
  // Standard output stays open, as owned_ is false for it. With file_ null afterwards, a second
  // Close closes nothing and returns the same text.
  if (file_ && owned_ && std::fclose(file_) != 0 && error_ == 0) error_ = errno;
  file_ = nullptr;
  return error_ != 0 ? std::strerror(error_) : "";
}

}  // namespace job
