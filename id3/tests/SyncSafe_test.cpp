/*
 * Pins down three byte-level rules of the tag format: sync-safe integers with seven value bits per
 * byte, the characters a frame ID may hold, and the zero bytes put in after 0xFF. Most tests walk
 * a table whose row name or ID is traced, so a failure tells which row broke. Encoding and
 * decoding are checked against the same literal bytes, so a mistake shared by both directions
 * cannot cancel out.
 */
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "id3/ID3Engine.h"

namespace id3 {
namespace {

using test::B;

struct SyncSafeCase {
  const char* name;
  std::uint64_t value;
  test::Bytes bytes;
};

TEST(SyncSafe, FourBytesEncodeAndDecode) {
  // Each byte counts 128 times the one after it: 257 is 2 * 128 + 1 and gives 02 01. The rows sit
  // on both sides of each carry, where a wrong shift shows.
  const SyncSafeCase cases[] = {
      {"zero", 0, B({0x00, 0x00, 0x00, 0x00})},
      {"largest one-byte value", 127, B({0x00, 0x00, 0x00, 0x7F})},
      {"first carry into the second byte", 128, B({0x00, 0x00, 0x01, 0x00})},
      {"257", 257, B({0x00, 0x00, 0x02, 0x01})},
      {"largest two-byte value", 16383, B({0x00, 0x00, 0x7F, 0x7F})},
      {"first carry into the third byte", 16384, B({0x00, 0x01, 0x00, 0x00})},
      {"28-bit limit", 268435455, B({0x7F, 0x7F, 0x7F, 0x7F})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeSyncSafe(c.value, 4), c.bytes);
    EXPECT_EQ(DecodeSyncSafe(c.bytes, 4), c.value);
  }
}

TEST(SyncSafe, FiveBytesHoldThirtyFiveBits) {
  EXPECT_EQ(EncodeSyncSafe(34359738367ull, 5), B({0x7F, 0x7F, 0x7F, 0x7F, 0x7F}));
  // This value needs 29 bits, one more than four bytes hold. Seven bits at a time from the low end
  // give 78, 2C, 51, 11 and 01.
  EXPECT_EQ(EncodeSyncSafe(0x12345678, 5), B({0x01, 0x11, 0x51, 0x2C, 0x78}));
  EXPECT_EQ(DecodeSyncSafe(B({0x01, 0x11, 0x51, 0x2C, 0x78}), 5), 0x12345678u);
}

TEST(SyncSafe, DecodingIgnoresBitSeven) {
  // Writers that stored a plain integer leave bit 7 set; it carries nothing.
  EXPECT_EQ(DecodeSyncSafe(B({0x80, 0x80, 0x82, 0x81}), 4), 257u);
  EXPECT_EQ(DecodeSyncSafe(B({0xFF, 0xFF, 0xFF, 0xFF}), 4), 268435455u);
}

TEST(SyncSafe, LargerValueKeepsItsLowBits) {
  // 268435456 is 2 to the 28th, whose single set bit lies above the four groups of seven. The
  // result is zero, not an error.
  EXPECT_EQ(EncodeSyncSafe(268435456, 4), B({0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(EncodeSyncSafe(268435457, 4), B({0x00, 0x00, 0x00, 0x01}));
}

TEST(SyncSafe, OnlyFourOrFiveBytes) {
  // The first call fails on the width itself; the second asks for a permitted width but supplies
  // only three bytes.
  EXPECT_THROW(EncodeSyncSafe(1, 3), Error);
  EXPECT_THROW(DecodeSyncSafe(B({0, 0, 0}), 4), Error);
}

TEST(FrameID, ValidOnlyWithFourDigitsOrCapitals) {
  // The ID with a zero byte is built with an explicit length, since a plain literal would end at
  // "TI" and test the length rule instead.
  const struct {
    std::string id;
    bool valid;
  } cases[] = {
      {"TIT2", true},  {"TXXX", true},  {"RVA2", true},  {"0000", true},
      {"TiT2", false}, {"tit2", false}, {std::string("TI\0T", 4), false}, {"TIT ", false},
      {" IT2", false}, {"TIT", false},  {"TIT22", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsValidFrameID(c.id), c.valid);
  }
}

TEST(Unsynchronisation, BreaksEveryFalseSyncAndUndoesIt) {
  // Undoing drops the zero after each FF, so a plain FF 00 needs a zero of its own or it would
  // come back as FF alone. A trailing FF gets one too, because the byte that comes after the data
  // is not known.
  const struct {
    const char* name;
    test::Bytes plain, stored;
  } cases[] = {
      {"FF before a byte of three set bits", B({0xFF, 0xE0}), B({0xFF, 0x00, 0xE0})},
      {"FF before FF", B({0xFF, 0xFF, 0x12}), B({0xFF, 0x00, 0xFF, 0x12})},
      {"FF 00 stays readable", B({0xFF, 0x00}), B({0xFF, 0x00, 0x00})},
      {"FF at the end", B({'a', 0xFF}), B({'a', 0xFF, 0x00})},
      {"FF before a small byte is no sync", B({0xFF, 0x12}), B({0xFF, 0x12})},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unsynchronise(c.plain), c.stored);
    EXPECT_EQ(Resynchronise(c.stored), c.plain);
  }
}

}  // namespace
}  // namespace id3
