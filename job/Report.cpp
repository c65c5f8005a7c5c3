#include "job/Report.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace job {
namespace {

// The length of the UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
  return n;
}

}  // namespace

std::string_view StatusName(ReportStatus status) {
  switch (status) {
    case ReportStatus::Converted: return "converted";
    case ReportStatus::Skipped: return "skipped";
    case ReportStatus::Refused: return "refused";
    case ReportStatus::Failed: return "failed";
  }
  return "failed";
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
    ++i;
  }
  return out + "\"";
}

std::string ReportLine(const ReportEntry& e) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", std::isfinite(e.Seconds) && e.Seconds > 0 ? e.Seconds : 0.0);
  return "{\"source\":" + JsonString(e.Source) + ",\"target\":" + JsonString(e.Target) + ",\"status\":\"" +
         std::string(StatusName(e.Status)) + "\",\"reason\":" + JsonString(e.Reason) + ",\"seconds\":" + seconds +
         "}\n";
}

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
  if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
  return ok;
}

std::string ReportFile::Close() {
  std::lock_guard lock(mutex_);
  if (file_ && owned_ && std::fclose(file_) != 0 && error_ == 0) error_ = errno;
  file_ = nullptr;
  return error_ != 0 ? std::strerror(error_) : "";
}

}  // namespace job
