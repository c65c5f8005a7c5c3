// Where QString meets std::string: the libraries speak UTF-8 std::string, the
// widgets QString, and every crossing goes through this pair.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace app {

inline std::string ToStd(const QString& text) { return text.toStdString(); }

inline QString ToQ(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace app
