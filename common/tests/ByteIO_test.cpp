/*
 * Checks the byte readers and writers against hand-written byte sequences, and the reader's
 * behaviour when too few bytes are left.
 */
#include "common/ByteIO.h"

#include <gtest/gtest.h>

namespace common {
namespace {

// Each encoded byte carries seven bits, so 127 fills the last byte and 128 carries into the next:
// {0, 0, 1, 0}. 0x0FFFFFFF fills all 28 bits.
TEST(ByteIO, SyncSafeAtSevenBitBoundaries) {
  struct Case {
    std::uint32_t value;
    Bytes encoded;
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {127, {0, 0, 0, 0x7F}},
      {128, {0, 0, 1, 0}},
      {16383, {0, 0, 0x7F, 0x7F}},
      {0x0FFFFFFF, {0x7F, 0x7F, 0x7F, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Bytes out;
    AppendSyncSafe32(out, c.value);
    EXPECT_EQ(out, c.encoded);
    EXPECT_EQ(ReadSyncSafe32(out.data()), c.value);
  }
}

TEST(ByteIO, ByteOrdersAreNotMixedUp) {
  Bytes b;
  AppendU32LE(b, 0x11223344);
  AppendU32BE(b, 0x11223344);
  AppendU16LE(b, 0xAABB);
  AppendU16BE(b, 0xAABB);
  EXPECT_EQ(b, (Bytes{0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44, 0xBB, 0xAA, 0xAA, 0xBB}));
  ByteReader r(b);
  EXPECT_EQ(r.U32LE(), 0x11223344u);
  EXPECT_EQ(r.U32BE(), 0x11223344u);
  EXPECT_EQ(r.U16LE(), 0xAABB);
  EXPECT_EQ(r.U16BE(), 0xAABB);
  EXPECT_TRUE(r.AtEnd());
}

TEST(ByteIO, ShortReadThrowsAndKeepsPosition) {
  Bytes b{1, 2, 3};
  ByteReader r(b);
  r.Skip(1);
  EXPECT_THROW(r.U32LE(), ShortRead);
  EXPECT_EQ(r.Position(), 1u);
  EXPECT_THROW(r.Span(3), ShortRead);
  // Succeeds only because both failed reads left the position at 1, with the bytes 2 and 3 still
  // unread.
  EXPECT_EQ(r.U16BE(), 0x0203);
  EXPECT_THROW(r.Seek(4), ShortRead);
}

}  // namespace
}  // namespace common
