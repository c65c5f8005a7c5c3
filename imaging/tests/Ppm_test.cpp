/*
 * Feeds hand-written PPM files to the decoder, checking channel order, comments in the header and
 * the error for each malformed form.
 */
#include "imaging/Ppm.h"

#include <gtest/gtest.h>

#include "imaging/tests/ErrorOf.h"

#include <functional>
#include <string>

namespace imaging {
namespace {

// A literal passed here ends at its first zero byte, so samples must not be 0.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Ppm, ReadsCommentsAndWritesRedFirst) {
  const Bitmap b = DecodePpm(Bytes("P6\n# made by hand\n2 1 # size\n255\n\x01\x02\x03\x04\x05\x06"));
  ASSERT_EQ(b.Width(), 2);
  ASSERT_EQ(b.Height(), 1);
  EXPECT_EQ(b.ScanLine(0)[0], 3);  // blue
  EXPECT_EQ(b.ScanLine(0)[2], 1);  // red
  EXPECT_EQ(EncodePpm(b), Bytes("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06"));
}

TEST(Ppm, RefusesOtherForms) {
  // Each file has one fault: 2 x 2 pixels need 12 bytes, for example, and "short pixels" supplies
  // 9.
  const struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"ASCII form", "P3\n1 1\n255\n1 2 3\n", "not a binary PPM file (no P6 signature)"},
      {"16-bit samples", "P6\n1 1\n65535\n123456", "unsupported PPM maximum value 65535 (only 255)"},
      {"no height", "P6\n1\n", "PPM header has no height"},
      {"short pixels", "P6\n2 2\n255\n123456789", "PPM pixel data is truncated"},
      {"no separator", "P6\n1 1\n255", "PPM header is not followed by pixel data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { DecodePpm(Bytes(c.file)); }), c.message);
  }
  // 10000 pixels exceed the limit by one. No pixel data follows, so the size must be checked
  // before truncation.
  EXPECT_EQ(ErrorOf([&] { DecodePpm(Bytes("P6\n100 100\n255\n"), 9999); }),
            "PPM picture of 100 x 100 pixels is too large");
}

}  // namespace
}  // namespace imaging
