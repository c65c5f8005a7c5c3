/*
 * Feeds cue sheets held in string literals to ParseCueSheet and compares the disc fields, tracks,
 * INDEX positions and character set that come back. No sheet or audio file is written to disk; the
 * FILE names are text to be parsed. Positions are counted in cue frames, 75 to the second, and an
 * INDEX also carries the number of the FILE it lies in, counted from 0. Two tables drive the
 * parameterized tests, one for layouts of FILE, TRACK and INDEX lines and one for titles in
 * different encodings. The remaining tests cover a full ripper sheet, gaps, a character set named
 * by the caller and the sheets that are refused.
 */
#include "input/CueSheet.h"

#include <gtest/gtest.h>

#include <string>

namespace input {
namespace {

// A sheet as a ripper writes it, with CRLF line ends, a byte-order mark, a
// disc-level REM block, a gap as INDEX 00 and no newline after the last line.
constexpr char kRipperSheet[] =
    "\xEF\xBB\xBFREM GENRE \"Progressive Rock\"\r\n"
    "REM DATE 1973\r\n"
    "REM DISCID 9A0B6F0C\r\n"
    "REM COMMENT \"ExactAudioCopy v1.6\"\r\n"
    "REM DISCNUMBER 1\r\n"
    "REM TOTALDISCS 2\r\n"
    "REM REPLAYGAIN_ALBUM_GAIN -7.50 dB\r\n"
    "CATALOG 0724382975229\r\n"
    "PERFORMER \"The Band\"\r\n"
    "TITLE \"Dark Side\"\r\n"
    "FILE \"Dark Side.wav\" WAVE\r\n"
    "  TRACK 01 AUDIO\r\n"
    "    TITLE \"Speak\"\r\n"
    "    PERFORMER \"The Band\"\r\n"
    "    ISRC GBAYE0601498\r\n"
    "    FLAGS DCP PRE\r\n"
    "    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n"
    "    TITLE \"Breathe\"\r\n"
    "    PERFORMER \"Guest\"\r\n"
    "    SONGWRITER \"Writer\"\r\n"
    "    REM COMPOSER \"Composer Two\"\r\n"
    "    INDEX 00 01:07:10\r\n"
    "    INDEX 01 01:09:00";

// The same commands mean different things by place: TITLE and PERFORMER before the first TRACK
// belong to the disc, after it to the current track. The genre sits on the very first line, so it
// is found only if the byte-order mark is taken off before that line is parsed.
TEST(CueSheet, RipperSheetGivesDiscAndTrackFields) {
  const CueSheet sheet = ParseCueSheet(kRipperSheet);
  EXPECT_EQ(sheet.Charset, "UTF-8");
  EXPECT_EQ(sheet.Title, "Dark Side");
  EXPECT_EQ(sheet.Performer, "The Band");
  EXPECT_EQ(sheet.Genre, "Progressive Rock");
  EXPECT_EQ(sheet.Date, "1973");
  EXPECT_EQ(sheet.Comment, "ExactAudioCopy v1.6");
  EXPECT_EQ(sheet.DiscNumber, "1");
  EXPECT_EQ(sheet.TotalDiscs, "2");
  EXPECT_EQ(sheet.Catalog, "0724382975229");
  ASSERT_EQ(sheet.Files.size(), 1u);
  EXPECT_EQ(sheet.Files[0], (CueFile{"Dark Side.wav", "WAVE"}));
  // Stops the test on a wrong count, since the references below index the vector without a bounds
  // check.
  ASSERT_EQ(sheet.Tracks.size(), 2u);
  const CueTrack& one = sheet.Tracks[0];
  EXPECT_EQ(one.Number, 1u);
  EXPECT_EQ(one.Type, "AUDIO");
  EXPECT_EQ(one.Title, "Speak");
  EXPECT_EQ(one.Isrc, "GBAYE0601498");
  EXPECT_EQ(one.Flags, "DCP PRE");
  const CueTrack& two = sheet.Tracks[1];
  EXPECT_EQ(two.Title, "Breathe");
  EXPECT_EQ(two.Performer, "Guest");
  EXPECT_EQ(two.Songwriter, "Writer");
  EXPECT_EQ(two.Composer, "Composer Two");
  EXPECT_EQ(sheet.Composer, "");  // a track's REM COMPOSER stays the track's
  ASSERT_EQ(two.Indexes.size(), 2u);
  // Number, frame and file. The time 01:07:10 is 67 seconds and 10 frames, 67 * 75 + 10 = 5035.
  // INDEX 01 at 01:09:00 is 5175, so the gap before the track lasts 140 frames.
  EXPECT_EQ(two.Indexes[0], (CueIndex{0, (60 + 7) * 75 + 10, 0}));
  EXPECT_EQ(two.Indexes[1], (CueIndex{1, (60 + 9) * 75, 0}));  // the last line, without a newline
}

// Layouts to the tracks' INDEX lists: {number, frame, file}.
struct LayoutCase {
  // Also used as the name of the test instance, so it must be unique in its table and made of
  // letters, digits and underscores.
  const char* name;
  const char* sheet;
  // One inner list for each track expected to remain after parsing, in sheet order. Tracks that
  // are dropped have no entry, so the outer size is the expected track count.
  std::vector<std::vector<CueIndex>> indexes;
  std::vector<std::string> files;
};

class CueLayouts : public ::testing::TestWithParam<LayoutCase> {};

// The track count is asserted first because the loop indexes sheet.Tracks by the expected size.
// Files are compared by name and order alone; their type is checked in the ripper test.
TEST_P(CueLayouts, GiveEachTrackItsIndexesInItsFile) {
  const LayoutCase& c = GetParam();
  const CueSheet sheet = ParseCueSheet(c.sheet);
  ASSERT_EQ(sheet.Tracks.size(), c.indexes.size());
  for (std::size_t i = 0; i < c.indexes.size(); ++i) EXPECT_EQ(sheet.Tracks[i].Indexes, c.indexes[i]) << i;
  std::vector<std::string> files;
  for (const CueFile& f : sheet.Files) files.push_back(f.Name);
  EXPECT_EQ(files, c.files);
}

// In FileBetweenIndex00And01 the gap at 03:00:00 is 180 * 75 = 13500 in file 0, while INDEX 01 of
// the same track is frame 0 of file 1. In the row with broken lines, 00:61:00 is passed over
// because seconds end at 59, and track 02 goes because it has no INDEX 01. The INDEX after "TRACK
// xx" goes with its broken track and is not added to track 03, whose 02:00:00 gives 9000.
INSTANTIATE_TEST_SUITE_P(
    Sheets, CueLayouts,
    ::testing::Values(
        // The gap in the file before, the track in the next: "noncompliant".
        LayoutCase{"FileBetweenIndex00And01",
                   "FILE \"01.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                   "INDEX 00 03:00:00\nFILE \"02.wav\" WAVE\nINDEX 01 00:00:00\n",
                   {{{1, 0, 0}}, {{0, 13500, 0}, {1, 0, 1}}},
                   {"01.wav", "02.wav"}},
        LayoutCase{"SeveralFiles",
                   "FILE a.wav WAVE\nTRACK 1 AUDIO\nINDEX 01 00:00:00\nFILE b.wav WAVE\nTRACK 2 AUDIO\n"
                   "INDEX 01 00:00:00\nFILE \"c d.wav\" WAVE\nTRACK 3 AUDIO\nINDEX 01 00:00:01\n",
                   {{{1, 0, 0}}, {{1, 0, 1}}, {{1, 1, 2}}},
                   {"a.wav", "b.wav", "c d.wav"}},
        LayoutCase{"TimesPastNinetyNineMinutes",
                   "FILE x.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 120:30:74\n",
                   {{{1, 0, 0}}, {{1, (120 * 60 + 30) * 75 + 74, 0}}},
                   {"x.wav"}},
        LayoutCase{"IndexTwoAndUp",
                   "FILE x.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 02 00:10:00\nINDEX 03 00:20:00\n",
                   {{{1, 0, 0}, {2, 750, 0}, {3, 1500, 0}}},
                   {"x.wav"}},
        // Lines it does not know, broken times and a track without INDEX 01
        // are passed over; CR alone ends a line.
        LayoutCase{"UnknownAndBrokenLinesPassedOver",
                   "CDTEXTFILE \"x.cdt\"\rFILE x.wav WAVE\rGARBAGE here\rTRACK 01 AUDIO\rINDEX 01 00:61:00\r"
                   "INDEX 01 00:00:00\rTRACK 02 AUDIO\rINDEX 00 01:00:00\rTRACK 03 AUDIO\rINDEX 01 02:00:00\r"
                   "TRACK xx AUDIO\rINDEX 01 03:00:00\r",
                   {{{1, 0, 0}}, {{1, 9000, 0}}},
                   {"x.wav"}},
        LayoutCase{"UnquotedNamesWithSpaces",
                   "FILE My Album.flac WAVE\n  TRACK 01 AUDIO\n  INDEX 01 00:00:00  \n",
                   {{{1, 0, 0}}},
                   {"My Album.flac"}}),
    [](const auto& info) { return std::string(info.param.name); });

// PREGAP and POSTGAP are lengths, not positions, in the same frames: 00:02:00 is 150 and 00:01:30
// is 75 + 30 = 105. The second TITLE replaces the first, and without a closing quote its value
// runs to the end of the line.
TEST(CueSheet, GapsAndUnquotedValues) {
  const CueSheet sheet = ParseCueSheet(
      "FILE x.wav WAVE\nTRACK 01 AUDIO\nTITLE Two Words  \nPREGAP 00:02:00\nINDEX 01 00:00:00\n"
      "POSTGAP 00:01:30\nTITLE \"unclosed quote\n");
  ASSERT_EQ(sheet.Tracks.size(), 1u);
  EXPECT_EQ(sheet.Tracks[0].Pregap, 150u);
  EXPECT_EQ(sheet.Tracks[0].Postgap, 105u);
  EXPECT_EQ(sheet.Tracks[0].Title, "unclosed quote");
}

struct CharsetCase {
  const char* name;
  // Placed between double quotes on one line of the sheet, so it must hold no quote or line end of
  // its own.
  std::string bytes;     // a title in the sheet's own bytes
  std::string expected;  // UTF-8
  const char* charset;   // detected
};

class CueCharsets : public ::testing::TestWithParam<CharsetCase> {};

// The same bytes stand in the disc's PERFORMER and in the track's TITLE, and both must decode
// alike, with one character set reported for the whole sheet. All else in the sheet is ASCII, so
// these bytes are the evidence the guess has.
TEST_P(CueCharsets, TitlesDecodeToUtf8) {
  const CharsetCase& c = GetParam();
  const std::string bytes = "PERFORMER \"" + c.bytes + "\"\nFILE x.wav WAVE\nTRACK 01 AUDIO\nTITLE \"" + c.bytes +
                            "\"\nINDEX 01 00:00:00\n";
  const CueSheet sheet = ParseCueSheet(bytes);
  EXPECT_EQ(sheet.Charset, c.charset);
  EXPECT_EQ(sheet.Performer, c.expected);
  EXPECT_EQ(sheet.Tracks.at(0).Title, c.expected);
}

// Byte 96 is an en dash in both Windows-1252 and CP1251, so it cannot tell the two apart; the
// letters have to. In Shift_JIS the second byte of a character may be an ASCII letter, such as the
// E after 8A, the Q after 8C or the a after 98. E and a are hex digits, so their literals are
// split to keep them out of the escape.
INSTANTIATE_TEST_SUITE_P(
    Sheets, CueCharsets,
    ::testing::Values(
        // One accented letter in UTF-8 must not pass for a single-byte set.
        CharsetCase{"Utf8OneAccent", "Caf\xC3\xA9", "Caf\xC3\xA9", "UTF-8"},
        CharsetCase{"Windows1252", "Caf\xE9 Mot\xF6rhead \x96 \xC9" "clair",
                    "Caf\xC3\xA9 Mot\xC3\xB6rhead \xE2\x80\x93 \xC3\x89" "clair", "WINDOWS-1252"},
        CharsetCase{"Cp1251", "\xCA\xE8\xED\xEE \x96 \xC3\xF0\xF3\xEF\xEF\xE0 \xEA\xF0\xEE\xE2\xE8",
                    "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE \xE2\x80\x93 \xD0\x93\xD1\x80\xD1\x83\xD0\xBF\xD0\xBF\xD0\xB0 "
                    "\xD0\xBA\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB8",
                    "CP1251"},
        CharsetCase{"Cp1251AllCapitals", "\xC4\xC4\xD2 \xCE\xF1\xE5\xED\xFC",
                    "\xD0\x94\xD0\x94\xD0\xA2 \xD0\x9E\xD1\x81\xD0\xB5\xD0\xBD\xD1\x8C", "CP1251"},
        CharsetCase{"ShiftJisKana", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD \x90\xA2\x8A" "E\x82\xCC\x89\xCC",
                    "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF "
                    "\xE4\xB8\x96\xE7\x95\x8C\xE3\x81\xAE\xE6\xAD\x8C",
                    "SHIFT_JIS"},
        CharsetCase{"ShiftJisKanjiOnly", "\x93\x8C\x8B\x9E\x8E\x96\x95\xCF \x8CQ\x90\xC2\x93\xFA\x98" "a",
                    "\xE6\x9D\xB1\xE4\xBA\xAC\xE4\xBA\x8B\xE5\xA4\x89 \xE7\xBE\xA4\xE9\x9D\x92\xE6\x97\xA5\xE5\x92\x8C",
                    "SHIFT_JIS"},
        CharsetCase{"Gbk", "\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7 \xB9\xE2\xBB\xD4\xCB\xEA\xD4\xC2",
                    "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C \xE5\x85\x89\xE8\xBE\x89\xE5\xB2\x81\xE6\x9C\x88",
                    "GBK"},
        CharsetCase{"GbkShort", "\xCD\xF5\xB7\xC6 \xBA\xEC\xB6\xB9",
                    "\xE7\x8E\x8B\xE8\x8F\xB2 \xE7\xBA\xA2\xE8\xB1\x86", "GBK"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two bytes C3 A9 are one letter in UTF-8 but two characters in ISO-8859-1, U+00C3 and U+00A9.
// Encoded again as UTF-8 they become C3 83 C2 A9, four bytes, which shows that no guess overrode
// the name given.
TEST(CueSheet, NamedCharsetWinsOverTheGuess) {
  // Valid UTF-8 bytes read as the user says they are.
  const CueSheet sheet =
      ParseCueSheet("FILE x.wav WAVE\nTRACK 01 AUDIO\nTITLE \"\xC3\xA9\"\nINDEX 01 00:00:00\n", "ISO-8859-1");
  EXPECT_EQ(sheet.Tracks.at(0).Title, "\xC3\x83\xC2\xA9");
  EXPECT_EQ(sheet.Charset, "ISO-8859-1");
}

// A track without INDEX 01 is dropped quietly when others remain, as in the layout table. Here it
// is the only one, and a sheet left with no track is an error. An unknown character set name is
// refused too, with no return to guessing.
TEST(CueSheet, Refusals) {
  EXPECT_THROW(ParseCueSheet(""), CueError);
  EXPECT_THROW(ParseCueSheet("FILE x.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n"), CueError);
  EXPECT_THROW(ParseCueSheet("TRACK 01 AUDIO\nINDEX 01 00:00:00\n"), CueError);  // no FILE
  EXPECT_THROW(ParseCueSheet("FILE x.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "NO-SUCH-SET"), CueError);
}

}  // namespace
}  // namespace input
