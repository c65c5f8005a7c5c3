// COMM, APIC, TXXX and WXXX: each render read back by its parse, and the
// layouts other writers give them.
#include <gtest/gtest.h>

#include <memory>

#include "TestFiles.h"
#include "id3/ID3Engine.h"

namespace id3 {
namespace {

using test::B;
using test::Cat;
using test::Text;

// Puts the payload in untouched, so malformed or unusual layouts can be given to the readers. The
// caller owns the frame and must keep it alive while reading.
std::unique_ptr<TID3Frames_Item> Frame(std::string_view id, const test::Bytes& payload) {
  auto frame = std::make_unique<TID3Frames_Item>();
  frame->SetName(id);
  frame->Data.Assign(payload);
  return frame;
}

TEST(CommentFrame, RenderReadsBackInEveryEncoding) {
  for (std::uint8_t encoding : {kEncodingLatin1, kEncodingUtf16, kEncodingUtf16BE, kEncodingUtf8}) {
    SCOPED_TRACE(int(encoding));
    // Every character here fits ISO-8859-1, so all four encodings can hold the text without loss.
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // and \x9Fe would be a different, oversized value.
    const CommentFields fields{encoding, "deu", "Beschreibung", "Gr\xC3\xBC\xC3\x9F" "e"};
    const auto frame = Frame("COMM", RenderCommentFrame(fields));
    const auto back = ReadCommentFrame(*frame);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Encoding, encoding);
    EXPECT_EQ(back->Language, "deu");
    EXPECT_EQ(back->Description, "Beschreibung");
    EXPECT_EQ(back->Text, fields.Text);
  }
  EXPECT_EQ(RenderCommentFrame({kEncodingLatin1, "e", "", "x"}), Cat({B({0}), Text("eXX"), B({0}), Text("x"), B({0})}))
      << "a short language is filled up to three characters";
}

TEST(PictureFrame, RenderReadsBackAndVersion22FormatBecomesAMimeType) {
  // The picture has a zero and an FF in it, so the round trip fails if the reader looks for
  // terminators or byte order marks beyond the description.
  const PictureFields fields{kEncodingUtf16, "image/png", 3, "Cover", B({0x89, 'P', 'N', 'G', 0, 0xFF})};
  const auto frame = Frame("APIC", RenderPictureFrame(fields));
  const auto back = ReadPictureFrame(*frame);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->MimeType, "image/png");
  EXPECT_EQ(back->PictureType, 3);
  EXPECT_EQ(back->Description, "Cover");
  EXPECT_EQ(back->Picture, fields.Picture);

  // The 2.2 format is three characters with no terminator, while a MIME type needs one. JPG thus
  // becomes image/jpeg plus a zero byte, and the picture type, description and data follow
  // unchanged.
  EXPECT_EQ(PictureBodyFrom22(Cat({B({0}), Text("JPG"), B({3}), Text("d"), B({0}), B({0xFF, 0xD8})})),
            Cat({B({0}), Text("image/jpeg"), B({0}), B({3}), Text("d"), B({0}), B({0xFF, 0xD8})}));
}

TEST(UserTextFrame, EmptyDescriptionLeavesTheValueAsTheValue) {
  // mutagen writes a bare value this way: encoding, an empty description
  // ended by its terminator, then the value.
  const struct {
    const char* name;
    const char* id;
    test::Bytes payload;
    // Expected fields are UTF-8 without a final terminator. Zeros between values stay, so two
    // values read as "a", zero, "b", and the string needs its explicit length of 3.
    std::string description, value;
  } cases[] = {
      {"TXXX, empty description", "TXXX", Cat({B({0}), B({0}), Text("value")}), "", "value"},
      {"WXXX, empty description", "WXXX", Cat({B({0}), B({0}), Text("http://a.example/")}), "", "http://a.example/"},
      {"TXXX in UTF-16", "TXXX", Cat({B({1}), B({0xFF, 0xFE, 0, 0}), B({0xFF, 0xFE, 'v', 0}), B({0, 0})}), "", "v"},
      {"WXXX: the URL is ISO-8859-1 whatever the encoding", "WXXX",
       Cat({B({1}), B({0xFF, 0xFE, 'd', 0, 0, 0}), Text("http://b.example/")}), "d", "http://b.example/"},
      {"TXXX with two values", "TXXX", Cat({B({3}), Text("KEY"), B({0}), Text("a"), B({0}), Text("b"), B({0})}), "KEY",
       std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frame = Frame(c.id, c.payload);
    const auto fields = ReadUserTextFrame(*frame);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->Description, c.description);
    EXPECT_EQ(fields->Value, c.value);
    // The second pass compares fields and not payload bytes, since a terminator after the value is
    // optional on reading and the rendered form need not repeat the source layout.
    const auto again = Frame(c.id, RenderUserTextFrame(c.id, *fields));
    EXPECT_EQ(ReadUserTextFrame(*again)->Value, c.value);
    EXPECT_EQ(ReadUserTextFrame(*again)->Description, c.description);
  }
}

}  // namespace
}  // namespace id3
