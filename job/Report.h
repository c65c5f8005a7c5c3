// A batch's results for machines: one JSON object per line per source,
//   {"source":"/music/a.wav","target":"/out/a.mp3","status":"converted","reason":"","seconds":1.52}
// status is converted, skipped, refused or failed; reason says why it was
// not converted ("" when it was); seconds is the time its conversion took.
// Lines are written whole and flushed as each source ends, so a run that is
// stopped leaves a report of what it finished.
//
//   job::ReportFile report;
//   std::string problem = report.Open("run.jsonl");   // "-": standard output
//   report.Write({.Source = ..., .Status = job::ReportStatus::Converted, .Seconds = 1.5});
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace job {

enum class ReportStatus { Converted, Skipped, Refused, Failed };

struct ReportEntry {
  std::string Source;
  std::string Target;
  ReportStatus Status = ReportStatus::Converted;
  std::string Reason;
  double Seconds = 0;
};

std::string_view StatusName(ReportStatus status);

// The entry as one line of JSON, with its newline (common::JsonString's
// texts: every line is valid JSON whatever the names hold).
std::string ReportLine(const ReportEntry& entry);

// Appends lines to a file (created or emptied when opened); safe from
// several threads.
class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // The system's reason when the file cannot be opened, else "".
  std::string Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // False when the line could not be written whole (the disk is full).
  bool Write(const ReportEntry& entry);
  // The system's reason when writing or closing failed, else "".
  std::string Close();

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool owned_ = false;
  int error_ = 0;
};

}  // namespace job
