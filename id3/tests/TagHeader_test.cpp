/*
 * Checks the tag header, the extended header and the restrictions byte in both directions: fields
 * rendered to bytes, and bytes parsed to fields. Rendering leaves the header's size field at zero
 * and returns its position, so a test that reads its own output back must fill that size in first.
 * Parsing is judged by the fields and also by the stream position, which must end where the frames
 * start. The cases cover versions 2.2 to 2.4, whose flags and extended header sizes differ.
 */
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "id3/ID3Engine.h"

namespace id3 {
namespace {

using test::B;
using test::Cat;
using test::Text;

TEST(TagRestrictions, FromByteClearsFirstThenSetsEachField) {
  TID3TagRestrictions r;
  // Sets every bit first, so a field that the second call failed to reset would show. 0x80 has
  // only the top two bits as 10, which is the 40 KB limit.
  r.FromByte(0xFF);
  r.FromByte(0x80);
  EXPECT_EQ(r.TagSize, TID3TagSizeRestrictions::sr32Frames_40KB);
  EXPECT_FALSE(r.TextEncodingRestrictions);
  EXPECT_EQ(r.TextSize, TID3TextSizeRestrictions::trNone);
  EXPECT_FALSE(r.ImageEncodingRestrictions);
  EXPECT_EQ(r.ImageSize, TID3ImageSizeRestrictions::irNone);
}

TEST(TagRestrictions, ToByteBuildsEachBitField) {
  TID3TagRestrictions r;
  r.TagSize = TID3TagSizeRestrictions::sr32Frames_4KB;
  r.TextEncodingRestrictions = true;
  r.TextSize = TID3TextSizeRestrictions::tr30max;
  r.ImageEncodingRestrictions = true;
  r.ImageSize = TID3ImageSizeRestrictions::ir64x64fixed;
  // The fields fill the byte from the top: size 11, text encoding 1, text size 11, image encoding
  // 1, image size 11, together 0xFF.
  EXPECT_EQ(r.ToByte(), 0xFF);
  r.Clear();
  r.TextSize = TID3TextSizeRestrictions::tr1024max;  // bits 4-3 = 01
  r.ImageSize = TID3ImageSizeRestrictions::ir256x256max;
  // Text size 01 in bits 4-3 gives 0x08 and image size 01 in bits 1-0 gives 0x01. Without the
  // Clear above, the earlier fields would still be in the sum.
  EXPECT_EQ(r.ToByte(), 0x09);
}

TEST(ExtendedHeader, SettingTheCrcMarksItPresent) {
  TID3ExtendedHeader e;
  // Zero is a legal checksum, so presence has to be a flag of its own and cannot be told from the
  // value.
  e.SetCRCData(0);
  EXPECT_TRUE(e.CRCDataPresent);
  e.Clear();
  EXPECT_FALSE(e.CRCDataPresent);
  EXPECT_EQ(e.CRCData(), 0u);
}

TEST(HeaderRender, HeaderWithUpdateOnlyExtendedHeader) {
  TID3Header h;
  h.ExtendedHeaderPresent = true;
  h.ExtendedHeader.TagIsAnUpdate = true;
  MemoryStream out;
  // The result is the stream position of the size field: 3 signature bytes, 2 version bytes and 1
  // flag byte come before it. The four zeros there wait for the real size.
  EXPECT_EQ(h.WriteToStream(out, false), 6u);
  EXPECT_EQ(out.Content(), Cat({Text("ID3"), B({4, 0}), B({0x40}), B({0, 0, 0, 0}),
                                B({0x00, 0x00, 0x00, 0x07}),  // extended header size, itself included
                                B({0x01}),                    // one flag byte
                                B({0x40}),                    // update
                                B({0x00})}));                 // update: no data
}

TEST(HeaderRender, ExtendedHeaderWithCrcAndRestrictions) {
  TID3Header h;
  h.ExtendedHeaderPresent = true;
  h.ExtendedHeader.TagIsAnUpdate = true;
  h.ExtendedHeader.SetCRCData(0x12345678);
  h.ExtendedHeader.TagRestricted = true;
  h.ExtendedHeader.TagRestrictions.FromByte(0x5A);
  MemoryStream out;
  h.WriteToStream(out, false);
  EXPECT_EQ(out.Content(), Cat({Text("ID3"), B({4, 0, 0x40}), B({0, 0, 0, 0}),
                                B({0x00, 0x00, 0x00, 0x0F}),  // 6 + 1 + 6 + 2
                                B({0x01}),
                                B({0x70}),                          // update, CRC, restrictions
                                B({0x00}),                          // update
                                B({0x05, 0x01, 0x11, 0x51, 0x2C, 0x78}),  // CRC: 5 sync-safe bytes
                                B({0x01, 0x5A})}));                 // restrictions
  test::Bytes tag = out.Content();
  // The size field fills bytes 6 to 9, and 15 is below 128, so only its last byte changes. Left at
  // zero, the tag would claim to be smaller than its own extended header.
  tag[9] = 15;  // the size the caller fills in: just the extended header
  MemoryStream in(tag);
  TID3Header back;
  ASSERT_TRUE(back.ReadFromStream(in));
  // 10 header bytes and 15 of extended header: the reader must stop at 25, exactly the length
  // written.
  EXPECT_EQ(in.Position(), out.Size());
  EXPECT_TRUE(back.ExtendedHeader.TagIsAnUpdate);
  EXPECT_EQ(back.ExtendedHeader.CRCData(), 0x12345678u);
  EXPECT_TRUE(back.ExtendedHeader.TagRestricted);
  EXPECT_EQ(back.ExtendedHeader.TagRestrictions.ToByte(), 0x5A);
  EXPECT_EQ(back.ExtendedHeaderSize(), 15u);
}

TEST(HeaderRender, FooterHasItsSignatureAndNoExtendedHeader) {
  TID3Header h;
  h.Unsynchronisation = true;
  h.Experimental = true;
  h.FooterPresent = true;
  h.ExtendedHeaderPresent = true;
  MemoryStream out;
  out.Write(B({9, 9}));
  // The position counts from the start of the stream, not of the footer: 2 bytes already there
  // plus 6 make 8.
  EXPECT_EQ(h.WriteToStream(out, true), 8u);
  // The extended header flag 0x40 is still set in the footer, but no extended header bytes follow
  // the size.
  EXPECT_EQ(out.Content(), Cat({B({9, 9}), Text("3DI"), B({4, 0}), B({0x80 | 0x40 | 0x20 | 0x10}), B({0, 0, 0, 0})}));
}

TEST(HeaderParse, RecognisesTheSignatureAndVersion) {
  // The size column is what Size() reports after the read: 2 * 128 + 1 = 257 in the first row, and
  // -1 wherever no tag was recognised.
  const struct {
    const char* name;
    test::Bytes bytes;
    bool recognised;
    int size;
  } cases[] = {
      {"2.4 of size 257", B({'I', 'D', '3', 4, 0, 0, 0, 0, 2, 1}), true, 257},
      {"2.3", B({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10}), true, 10},
      {"version 5", B({'I', 'D', '3', 5, 0, 0, 0, 0, 0, 10}), false, -1},
      {"version 255", B({'I', 'D', '3', 255, 0, 0, 0, 0, 0, 10}), false, -1},
      {"lower case", B({'i', 'd', '3', 4, 0, 0, 0, 0, 0, 10}), false, -1},
      {"cut short", B({'I', 'D', '3', 4, 0, 0, 0}), false, -1},
      {"footer signature", B({'3', 'D', 'I', 4, 0, 0, 0, 0, 0, 10}), false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream in(c.bytes);
    TID3Header h;
    EXPECT_EQ(h.ReadFromStream(in), c.recognised);
    EXPECT_EQ(h.Size(), c.size);
    // A refused header must not leave traces of the bytes it looked at: after a version 5 tag the
    // object still shows the default 4 and revision 0.
    if (!c.recognised) {
      EXPECT_EQ(h.VersionNumber, 4);
      EXPECT_EQ(h.VersionRevision, 0);
    }
  }
}

TEST(HeaderParse, FlagsOfEachVersion) {
  // Bit 6 is the extended header in 2.3 and 2.4 but compression in 2.2; the
  // footer exists only in 2.4.
  MemoryStream v24(B({'I', 'D', '3', 4, 1, 0xB0, 0, 0, 0, 0}));
  // One header object serves all three reads, so each read must also reset what the one before it
  // set. The flags 0xB0 are 0x80, 0x20 and 0x10, with the extended header bit left out.
  TID3Header h;
  ASSERT_TRUE(h.ReadFromStream(v24));
  EXPECT_TRUE(h.Unsynchronisation);
  EXPECT_FALSE(h.ExtendedHeaderPresent);
  EXPECT_TRUE(h.Experimental);
  EXPECT_TRUE(h.FooterPresent);
  EXPECT_EQ(h.VersionRevision, 1);

  // 0x30 sets the bit that means a footer in 2.4. In 2.3 it has to be ignored, and the footer flag
  // left by the previous read has to go.
  MemoryStream v23(B({'I', 'D', '3', 3, 0, 0x30, 0, 0, 0, 0}));
  ASSERT_TRUE(h.ReadFromStream(v23));
  EXPECT_TRUE(h.Experimental);
  EXPECT_FALSE(h.FooterPresent);
  EXPECT_EQ(h.FileVersionNumber(), 3);
  EXPECT_EQ(h.VersionNumber, 4) << "an older tag is held as 2.4";

  // 0x40 would announce an extended header in the later versions; here it must not make the reader
  // look for one.
  MemoryStream v22(B({'I', 'D', '3', 2, 0, 0x40, 0, 0, 0, 0}));
  ASSERT_TRUE(h.ReadFromStream(v22));
  EXPECT_FALSE(h.ExtendedHeaderPresent);
  EXPECT_EQ(h.FileVersionNumber(), 2);
}

TEST(HeaderParse, Version23ExtendedHeaderHasAPlainSizeWithoutItself) {
  // Size 10: flags (CRC), padding size, CRC; the frames follow at 10 + 14.
  const test::Bytes bytes = Cat({test::Header(3, 0x40, 30), B({0, 0, 0, 10}), B({0x80, 0x00}), B({0, 0, 0, 0}),
                                 B({0xDE, 0xAD, 0xBE, 0xEF}), test::Frame23("TIT2", B({0, 'x'}))});
  MemoryStream in(bytes);
  TID3Header h;
  ASSERT_TRUE(h.ReadFromStream(in));
  // 10 header bytes, 4 size bytes and the 10 bytes that size counts make 24. ExtendedHeaderSize()
  // includes the size field, hence 14 and not 10.
  EXPECT_EQ(in.Position(), 24u);
  EXPECT_EQ(h.ExtendedHeaderSize(), 14u);
  EXPECT_EQ(h.ExtendedHeader.CRCData(), 0xDEADBEEFu);
}

TEST(HeaderParse, ExtendedHeaderSizeTellsWhereFramesStart) {
  // An extended header with one more byte than its flags need: the frames
  // still begin where its size says.
  const test::Bytes bytes = Cat({test::Header(4, 0x40, 30), B({0, 0, 0, 8}), B({1, 0x40}), B({0}), B({0xEE}),
                                 test::Frame24("TIT2", B({0, 'x'}))});
  MemoryStream in(bytes);
  TID3Header h;
  ASSERT_TRUE(h.ReadFromStream(in));
  // In 2.4 the stored 8 includes its own four bytes, so the frames start at 10 + 8 = 18. The flags
  // account for 7 of them; stopping there would take 0xEE for the start of a frame.
  EXPECT_EQ(in.Position(), 18u);
  EXPECT_TRUE(h.ExtendedHeader.TagIsAnUpdate);
}

TEST(HeaderParse, ExtendedHeaderFlagWithoutAnExtendedHeaderIsCleared) {
  // Some writers set the flag and write the frames right after the header
  // (mutagen and TagLib read such tags, quodlibet#126); the frames must not
  // be taken for an extended header, nor the flag written back.
  const test::Bytes frame = test::Frame24("TIT2", B({0, 'x'}));
  // Each row puts something impossible where the extended header size belongs. The letters "TIT2"
  // read as a number far beyond the tag's 30 bytes, padding reads as 0, and the sync-safe bytes 0,
  // 0, 1, 0 make 128.
  const struct {
    const char* name;
    test::Bytes bytes;
  } cases[] = {
      {"2.4, a frame follows", Cat({test::Header(4, 0x40, 30), frame})},
      {"2.3, a frame follows", Cat({test::Header(3, 0x40, 30), test::Frame23("TIT2", B({0, 'x'}))})},
      {"2.4, padding follows", Cat({test::Header(4, 0x40, 30), test::Bytes(30, 0)})},
      {"2.4, size larger than the tag", Cat({test::Header(4, 0x40, 30), B({0, 0, 1, 0}), test::Bytes(26, 0)})},
      {"2.3, size neither 6 nor 10", Cat({test::Header(3, 0x40, 30), B({0, 0, 0, 7}), test::Bytes(26, 0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream in(c.bytes);
    TID3Header h;
    // The tag as a whole is still accepted; only the extended header is dropped, and the stream
    // goes back to the byte after the ten header bytes.
    ASSERT_TRUE(h.ReadFromStream(in));
    EXPECT_FALSE(h.ExtendedHeaderPresent);
    EXPECT_EQ(h.ExtendedHeaderSize(), 0u);
    EXPECT_EQ(in.Position(), 10u) << "the frames start right after the header";
  }
}

TEST(ExtendedHeader, RenderAndParseKeepEveryField) {
  TID3ExtendedHeader ext;
  ext.TagIsAnUpdate = true;
  // This value fits in 28 bits, yet the checksum still takes five bytes, the first of them 0.
  ext.SetCRCData(0x8765432);
  ext.TagRestricted = true;
  ext.TagRestrictions.FromByte(0x9A);
  const test::Bytes bytes = ext.Render();
  EXPECT_EQ(bytes, Cat({B({0, 0, 0, 15}),               // size, these four bytes included
                        B({1}),                         // one flag byte
                        B({0x70}),                      // update, CRC, restrictions
                        B({0}),                         // update: no data
                        B({5}), EncodeSyncSafe(0x8765432, 5),  // CRC
                        B({1}), B({0x9A})}));           // restrictions
  // The offset counts from the start of the rendered bytes and points past the checksum's length
  // byte: 4 size bytes, the flag count, the flags, the update's length and the 5 put it at 8.
  EXPECT_EQ(test::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(ext.RenderedCRCOffset()),
                        bytes.begin() + static_cast<std::ptrdiff_t>(ext.RenderedCRCOffset()) + 5),
            EncodeSyncSafe(0x8765432, 5));
  TID3ExtendedHeader back;
  // Parse expects the bytes after the four size bytes, together with the tag version, so the size
  // is cut off here.
  back.Parse(std::span(bytes).subspan(4), 4);
  EXPECT_TRUE(back.TagIsAnUpdate && back.CRCDataPresent && back.TagRestricted);
  EXPECT_EQ(back.CRCData(), 0x8765432u);
  EXPECT_EQ(back.TagRestrictions.ToByte(), 0x9A);
}

}  // namespace
}  // namespace id3
