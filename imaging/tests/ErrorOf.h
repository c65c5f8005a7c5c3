// The message of the imaging::Error a call throws, or "no error": lets a
// table of bad inputs state the exact text each one must give.
#pragma once

#include <functional>
#include <string>

#include "imaging/Error.h"

namespace imaging {

inline std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace imaging
