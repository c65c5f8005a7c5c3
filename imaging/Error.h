// The one exception type of the imaging library. Messages the program already
// defines keep their exact text ("Scan line index out of range", "Source
// bitmap too small", "Floating point division by zero", "Unknown picture file
// extension (.gif2)"); the rest name the action, the file and the bad value.
#pragma once

#include <stdexcept>

namespace imaging {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace imaging
