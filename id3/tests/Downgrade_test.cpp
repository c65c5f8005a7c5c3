/*
 * Checks how frames held in their 2.4 form are turned into what a 2.3 tag can carry, and how one
 * frame is rendered with a 2.3 header. A table of cases feeds payloads through DowngradeTo23 and
 * compares the resulting list, order included, with the expected one. A second test covers frame
 * properties that have to survive the conversion, and the last one calls RenderFrame directly with
 * version 3. The conversion returns new items and leaves the number of source frames as it was.
 */
#include "id3/Downgrade.h"

#include <gtest/gtest.h>

#include "TestFiles.h"
#include "id3/FrameCodec.h"
#include "id3/ID3Engine.h"

namespace id3 {
namespace {

using test::B;
using test::Cat;
using test::Text;

// A plain ID and payload pair. The defaulted comparison lets whole frame lists be compared in one
// expectation, so a missing, extra or reordered frame fails the case.
struct Frame {
  std::string id;
  test::Bytes data;
  bool operator==(const Frame&) const = default;
};

// gtest finds this by the argument's type, so it has to stay in the same namespace as Frame.
// Without it a failed comparison would not show the ID and payload in readable form.
void PrintTo(const Frame& f, std::ostream* os) {
  *os << f.id << ":";
  for (std::uint8_t b : f.data) *os << ' ' << std::hex << int(b);
}

// Writes the FF FE byte order mark, then each unit low byte first: 0x41F becomes 1F 04. An empty
// list gives just the mark, which is how the COMM case spells an empty description. Values are
// 16-bit units, so a character above U+FFFF would have to be passed as two surrogates.
test::Bytes Utf16(std::initializer_list<int> units) {
  test::Bytes out{0xFF, 0xFE};
  for (int u : units) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

struct DowngradeCase {
  const char* name;
  std::vector<Frame> in, out;
};

TEST(Downgrade, FramesTakeTheirVersion23Form) {
  // Dates show the field order of 2.3: 2024-05-06T07:08:09 gives TYER 2024, TDAT 0605 (day, then
  // month) and TIME 0708, with the seconds dropped. One source frame may therefore become several,
  // and two may become one, as TIPL and TMCL do in IPLS. The encoding is chosen for a frame as a
  // whole: a euro sign in a comment's text also puts its empty description into UTF-16.
  const DowngradeCase cases[] = {
      {"ISO-8859-1 text stays byte for byte", {{"TIT2", Cat({B({0}), Text("Caf\xE9")})}},
       {{"TIT2", Cat({B({0}), Text("Caf\xE9")})}}},
      {"UTF-8 that fits ISO-8859-1 becomes it", {{"TIT2", Cat({B({3}), Text("Caf\xC3\xA9")})}},
       {{"TIT2", Cat({B({0}), Text("Caf\xE9")})}}},
      {"UTF-8 beyond ISO-8859-1 becomes UTF-16 with BOM", {{"TIT2", Cat({B({3}), Text("\xD0\x9F!")})}},
       {{"TIT2", Cat({B({1}), Utf16({0x41F, '!'})})}}},
      {"UTF-16BE becomes UTF-16 with BOM", {{"TPE1", B({2, 0x04, 0x1F})}}, {{"TPE1", Cat({B({1}), Utf16({0x41F})})}}},
      {"values joined by a slash", {{"TCON", Cat({B({0}), Text("Rock"), B({0}), Text("Pop")})}},
       {{"TCON", Cat({B({0}), Text("Rock/Pop")})}}},
      {"a full timestamp splits three ways", {{"TDRC", Cat({B({0}), Text("2024-05-06T07:08:09")})}},
       {{"TYER", Cat({B({0}), Text("2024")})}, {"TDAT", Cat({B({0}), Text("0605")})},
        {"TIME", Cat({B({0}), Text("0708")})}}},
      {"a year already there wins", {{"TYER", Cat({B({0}), Text("2024")})}, {"TDRC", Cat({B({0}), Text("2024-12-31")})}},
       {{"TYER", Cat({B({0}), Text("2024")})}, {"TDAT", Cat({B({0}), Text("3112")})}}},
      {"a timestamp that is none goes into TXXX", {{"TDRC", Cat({B({0}), Text("soon")})}},
       {{"TXXX", Cat({B({0}), Text("TDRC"), B({0}), Text("soon")})}}},
      {"original release year", {{"TDOR", Cat({B({0}), Text("1970-01-01")})}}, {{"TORY", Cat({B({0}), Text("1970")})}}},
      {"involved people into one list",
       {{"TIPL", Cat({B({0}), Text("mix"), B({0}), Text("A")})}, {"TMCL", Cat({B({0}), Text("bass"), B({0}), Text("B")})}},
       {{"IPLS", Cat({B({0}), Text("mix"), B({0}), Text("A"), B({0}), Text("bass"), B({0}), Text("B")})}}},
      {"2.4 text frames kept as user text", {{"TMOO", Cat({B({3}), Text("calm")})}},
       {{"TXXX", Cat({B({0}), Text("TMOO"), B({0}), Text("calm")})}}},
      {"2.4 binary frames left out", {{"RVA2", B({0, 1, 2})}, {"TIT2", B({0, 'x'})}}, {{"TIT2", B({0, 'x'})}}},
      {"comment description and text share one encoding",
       {{"COMM", Cat({B({3}), Text("NLD"), B({0}), Text("\xE2\x82\xAC"), B({0})})}},
       {{"COMM", Cat({B({1}), Text("NLD"), Utf16({}), B({0, 0}), Utf16({0x20AC})})}}},
      {"picture description re-encoded, picture bytes kept",
       {{"APIC", Cat({B({3}), Text("image/jpeg"), B({0, 3}), Text("x"), B({0, 0xFF, 0xD8})})}},
       {{"APIC", Cat({B({0}), Text("image/jpeg"), B({0, 3}), Text("x"), B({0, 0xFF, 0xD8})})}}},
      {"object's name and description re-encoded, its bytes kept",
       {{"GEOB", Cat({B({3}), Text("text/plain"), B({0}), Text("\xC3\xA9.txt"), B({0}), Text("d"), B({0}), Text("data")})}},
       {{"GEOB", Cat({B({0}), Text("text/plain"), B({0}), Text("\xE9.txt"), B({0}), Text("d"), B({0}), Text("data")})}}},
      {"terms of use", {{"USER", Cat({B({3}), Text("eng"), Text("\xE2\x82\xAC")})}},
       {{"USER", Cat({B({1}), Text("eng"), Utf16({0x20AC})})}}},
      {"user text with UTF-8 value", {{"TXXX", Cat({B({3}), Text("REPLAYGAIN_TRACK_GAIN"), B({0}), Text("-6.52 dB")})}},
       {{"TXXX", Cat({B({0}), Text("REPLAYGAIN_TRACK_GAIN"), B({0}), Text("-6.52 dB")})}}},
      {"frames without data left out", {{"TIT2", {}}}, {}},
  };
  for (const DowngradeCase& c : cases) {
    TID3Frames frames;
    for (const Frame& f : c.in) {
      TID3Frames_Item& item = frames.Add();
      item.SetName(f.id);
      item.Data.Assign(f.data);
    }
    std::vector<Frame> got;
    for (const auto& item : DowngradeTo23(frames)) got.push_back({item->Name(), item->Data.Content()});
    EXPECT_EQ(got, c.out) << c.name;
    EXPECT_EQ(frames.Count(), static_cast<int>(c.in.size())) << c.name << ": the frames themselves are left alone";
  }
}

TEST(Downgrade, FlagsTravelAndUndecodableFramesAreCopied) {
  TID3Frames frames;
  TID3Frames_Item& item = frames.Add();
  item.SetName("TIT2");
  // The payload is plain text even though the compress flag is set below, so it can still be
  // re-encoded: C3 A9 under encoding 3 becomes E9 under encoding 0.
  item.Data.Assign(Cat({B({3}), Text("\xC3\xA9")}));
  item.SetCompress(true);
  item.SetGroupID(7);
  TID3Frames_Item& opaque = frames.Add();
  opaque.SetName("TALB");
  // These bytes are in stored form, beginning like a zlib stream, and 0x78 is no encoding byte.
  // Treating them as text would damage them.
  opaque.Data.Assign(B({0x78, 0x9C, 1, 2}));
  opaque.SetCompress(true);
  // 99 differs from the 4 bytes held, so finding it in the result proves that the recorded length
  // was carried over and not computed again from the data.
  opaque.SetOpaque(99);
  const auto out = DowngradeTo23(frames);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0]->Compress());
  EXPECT_EQ(out[0]->GroupID(), 7);
  EXPECT_EQ(out[0]->Data.Content(), B({0, 0xE9}));
  EXPECT_TRUE(out[1]->Opaque());
  EXPECT_EQ(out[1]->OpaqueDataLength(), 99u);
}

TEST(FrameCodec, Version23HeaderHasAPlainSizeAndItsOwnFlagBits) {
  TID3Frames_Item frame;
  frame.SetName("PRIV");
  frame.Data.Assign(test::Bytes(200, 'a'));
  frame.ReadOnly = true;
  frame.SetGroupID(5);
  frame.SetEncryptionID(0x81);
  frame.UnSynchronisation = true;  // a whole-tag matter in 2.3
  // Size 202: the plain integer 00 00 00 CA, where 2.4 would write 00 00 01 4A.
  EXPECT_EQ(RenderFrame(frame, {}, 3),
            Cat({Text("PRIV"), B({0, 0, 0, 0xCA}), B({0x20}), B({0x60}), B({0x81, 5}), test::Bytes(200, 'a')}));
}

}  // namespace
}  // namespace id3
