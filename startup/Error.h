// The start-up environment's one error type.
#pragma once

#include <stdexcept>
#include <string>

namespace startup {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace startup
