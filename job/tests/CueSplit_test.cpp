/*
 * Checks how a cue sheet becomes encoding work: ParseCueSheet reads the text, CueParts turns its
 * INDEX times into sample spans and tags, and CueTrackFileName names each MP3. The tests of those
 * functions need just sheet text and a list of sample rates. The CueExpand tests go on to
 * PlanAlbum and ExpandCueSheets, which look for the image on disk, so they write real WAVs and
 * sheets into a temporary folder first. Throughout, a sample count of 0 means up to the end of the
 * image.
 */
#include "job/CueSplit.h"

#include <gtest/gtest.h>

#include "job/Album.h"
#include "job/SourceTags.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// {number, file, first sample, count} of each part.
struct Span {
  // The track number from the sheet, or 0 for audio hidden before track 1.
  unsigned number;
  // Position of the FILE line in the sheet, counted from 0, so b.wav in the two-file sheets is 1.
  std::size_t file;
  std::uint64_t first, count;
  // Lets EXPECT_EQ compare whole vectors of spans.
  bool operator==(const Span&) const = default;
};
// GoogleTest prints a span through this when a comparison fails. Track 2 of the gap sheet under
// Append reads {#2 f0 441000+441588}.
std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << "{#" << s.number << " f" << s.file << " " << s.first << "+" << s.count << "}";
}

// Keeps the numbers of each part and drops its tags, which have a test of their own. The default
// gives two rates, enough for the sheets with two files. Exceptions pass through to the caller, as
// the out-of-order test needs.
std::vector<Span> Spans(const std::string& text, CueGaps gaps, std::vector<std::uint32_t> rates = {44100, 44100}) {
  std::vector<Span> spans;
  for (const CuePart& p : CueParts(input::ParseCueSheet(text), rates, gaps))
    spans.push_back({p.Number, p.File, p.FirstSample, p.SampleCount});
  return spans;
}

// Track 2 has a one-second gap (INDEX 00 at 9 s, INDEX 01 at 10 s).
constexpr char kGapSheet[] =
    "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:09:00\nINDEX 01 00:10:00\n"
    "TRACK 03 AUDIO\nINDEX 01 00:20:01\n";
// One cue frame is 1/75 s, so at this rate it is 44100 / 75 = 588 samples. That is the 588 in the
// spans below: INDEX 01 00:20:01 is 20 * 44100 + 588 = 882588.
constexpr std::uint64_t kSecond = 44100;

struct GapCase {
  // Becomes the end of the test's name, so it must be unique within the list and hold letters,
  // digits or underscores only.
  const char* name;
  const char* sheet;
  CueGaps gaps;
  std::vector<Span> spans;
};

class CueGapModes : public ::testing::TestWithParam<GapCase> {};

TEST_P(CueGapModes, CutTheImageAtTheSheetsTimes) {
  const GapCase& c = GetParam();
  EXPECT_EQ(Spans(c.sheet, c.gaps), c.spans);
}

// The first three cases cut one sheet three ways. Track 2's gap runs from 9 s to 10 s: Append
// gives that second to track 1 (10 s long), Prepend starts track 2 at 9 s, and Drop leaves it in
// neither. In the two-file sheets the gap starts at 8 s of a.wav: Prepend gives track 1 a count of
// 0, so it takes the gap with it, and Drop ends it at 8 s.
INSTANTIATE_TEST_SUITE_P(
    Sheets, CueGapModes,
    ::testing::Values(
        // The pregap closes the track before; the last runs to the end (0).
        GapCase{"Append", kGapSheet, CueGaps::Append,
                {{1, 0, 0, 10 * kSecond}, {2, 0, 10 * kSecond, 10 * kSecond + 588}, {3, 0, 20 * kSecond + 588, 0}}},
        GapCase{"Prepend", kGapSheet, CueGaps::Prepend,
                {{1, 0, 0, 9 * kSecond}, {2, 0, 9 * kSecond, 11 * kSecond + 588}, {3, 0, 20 * kSecond + 588, 0}}},
        GapCase{"Drop", kGapSheet, CueGaps::Drop,
                {{1, 0, 0, 9 * kSecond}, {2, 0, 10 * kSecond, 10 * kSecond + 588}, {3, 0, 20 * kSecond + 588, 0}}},
        // Six seconds before track 1 is a track of its own; two seconds are
        // track 1's start.
        GapCase{"HiddenTrack",
                "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:06:00\nTRACK 02 AUDIO\n"
                "INDEX 01 00:10:00\n",
                CueGaps::Append, {{0, 0, 0, 6 * kSecond}, {1, 0, 6 * kSecond, 4 * kSecond}, {2, 0, 10 * kSecond, 0}}},
        GapCase{"ShortLeadInJoinsTrackOne",
                "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:02:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n",
                CueGaps::Append, {{1, 0, 0, 10 * kSecond}, {2, 0, 10 * kSecond, 0}}},
        // The gap at the end of the first file stays with track 1 in every
        // mode but Drop: a part is one file.
        GapCase{"FileBetweenIndex00And01Prepend",
                "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:08:00\n"
                "FILE b.wav WAVE\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:05:00\n",
                CueGaps::Prepend, {{1, 0, 0, 0}, {2, 1, 0, 5 * kSecond}, {3, 1, 5 * kSecond, 0}}},
        GapCase{"FileBetweenIndex00And01Drop",
                "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:08:00\n"
                "FILE b.wav WAVE\nINDEX 01 00:00:00\n",
                CueGaps::Drop, {{1, 0, 0, 8 * kSecond}, {2, 1, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same INDEX 00:01:01 would be 44100 + 588 samples at 44.1 kHz, so the spans must follow the
// rate passed in and not a fixed one.
TEST(CueParts, FramesAreSamplesAtTheImagesRate) {
  // 1/75 s at 48 kHz is 640 samples.
  EXPECT_EQ(Spans("FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:01\n",
                  CueGaps::Append, {48000}),
            (std::vector<Span>{{1, 0, 0, 48000 + 640}, {2, 0, 48000 + 640, 0}}));
}

// Track 2 would start a second before track 1, giving track 1 a negative length that the unsigned
// count cannot hold.
TEST(CueParts, TracksOutOfOrderAreRefused) {
  EXPECT_THROW(Spans("FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:09:00\n",
                     CueGaps::Append),
               input::CueError);
}

TEST(CueParts, TagsFromTheSheet) {
  const input::CueSheet sheet = input::ParseCueSheet(
      "REM DATE 1999\nREM GENRE Jazz\nREM DISCNUMBER 2\nREM TOTALDISCS 3\nREM COMPOSER \"Disc Composer\"\n"
      "PERFORMER \"Band\"\nTITLE \"Album\"\nFILE a.wav WAVE\n"
      "TRACK 01 AUDIO\nTITLE \"One\"\nPERFORMER \"Band\"\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nTITLE \"Two\"\nPERFORMER \"Guest\"\nSONGWRITER \"Writer\"\nISRC GBAAA0000001\n"
      "INDEX 01 00:10:00\n"
      "TRACK 03 AUDIO\nREM COMPOSER \"Track Composer\"\nINDEX 01 00:20:00\n");
  const std::vector<CuePart> parts = CueParts(sheet, {44100}, CueGaps::Append);
  // ASSERT, because the lines below index into the parts.
  ASSERT_EQ(parts.size(), 3u);
  TagFields one;
  one.Title = "One";
  one.Artist = "Band";
  one.Album = "Album";
  one.Year = "1999";
  one.Genre = "Jazz";
  one.Composer = "Disc Composer";
  // The total is the number of tracks in the sheet. The disc's pair comes from the REM lines
  // DISCNUMBER and TOTALDISCS.
  one.Track = "1/3";
  one.Disc = "2/3";
  EXPECT_EQ(parts[0].Tags, one);
  // Starts from track 1's tags, since album, year, genre and disc are the same for both. The lines
  // below are thus exactly what a track's own lines change.
  TagFields two = one;
  two.Title = "Two";
  two.Artist = "Guest";
  two.AlbumArtist = "Band";  // only where the track's performer differs
  // The track's SONGWRITER wins over the disc's REM COMPOSER. Track 3 shows the same for a REM
  // COMPOSER of its own.
  two.Composer = "Writer";
  two.Isrc = "GBAAA0000001";
  two.Track = "2/3";
  EXPECT_EQ(parts[1].Tags, two);
  EXPECT_EQ(parts[2].Tags.Title, "");
  EXPECT_EQ(parts[2].Tags.Composer, "Track Composer");
  EXPECT_EQ(CueTrackFileName(parts[2]), "03 - Track 3.mp3");
}

TEST(CueTrackFileName, KeepsTheNameOneFile) {
  CuePart p;
  p.Number = 7;
  p.Tags.Title = "AC/DC: Live. ";
  // The number is padded to two digits. The slash becomes an underscore, as it would otherwise
  // name a folder; the colon stays, and the dot and blank at the end go.
  EXPECT_EQ(CueTrackFileName(p), "07 - AC_DC: Live.mp3");
}

class CueExpand : public support::TempFolder {
 protected:
  void Image(const fs::path& name, double seconds) { support::WriteFile(dir_ / name, support::ToneWav(seconds)); }
  void Sheet(const fs::path& name, const std::string& text) {
    support::WriteFile(dir_ / name, common::Bytes(text.begin(), text.end()));
  }
};

// Track 1 lasts one second and track 2 runs to the end of the image, so its length depends on the
// WAV a test writes.
constexpr char kTwoTracks[] =
    "PERFORMER \"Band\"\nTITLE \"Album\"\nFILE \"Album.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"One\"\nINDEX 01 00:00:00\n"
    "TRACK 02 AUDIO\nTITLE \"Two\"\nINDEX 01 00:01:00\n";

// The sheet and its image are both in the list of inputs, as a folder walk would find them. The
// image must not be encoded whole beside its own tracks.
TEST_F(CueExpand, ASheetInAWalkReplacesItsImageByItsTracks) {
  // The sheet names a WAV; the image beside it was made a FLAC-less WAV of
  // another name, found by the sheet's own stem.
  Image("Disc.wav", 2.5);
  Image("Other.wav", 1.0);
  Sheet("Disc.cue", kTwoTracks);
  TagFields shared;
  shared.Artist = "Typed";
  const AlbumPlan plan =
      PlanAlbum({(dir_ / "Other.wav").string(), (dir_ / "Disc.cue").string(), (dir_ / "Disc.wav").string()},
                {.Roots = {dir_.string()}}, shared,
                [](const std::string& f) { return ProbeAudioFile(f, EncoderSettings{}); });
  // Two tracks and Other.wav. Disc.wav is neither a file of its own nor listed as skipped.
  // Other.wav was given first and still comes last.
  ASSERT_EQ(plan.Files.size(), 3u);
  EXPECT_TRUE(plan.Skipped.empty());
  EXPECT_EQ(plan.Files[0].Mp3, (dir_ / "01 - One.mp3").string());
  EXPECT_EQ(plan.Files[0].Wav, (dir_ / "Disc.wav").string());
  EXPECT_EQ(plan.Files[0].Label, "Disc.cue #01");
  EXPECT_EQ(plan.Files[0].SampleCount, 44100u);
  // The sheet's values are the source's; what was typed wins over them.
  const PlannedTags first = PlanTags({}, LayersOf(plan.Files[0]));
  EXPECT_EQ(first.Tags.Fields[std::size_t(common::TagField::Artist)], "Typed");
  // Box marks a value that was typed, Source one that came with the input.
  EXPECT_EQ(first.Origin[std::size_t(common::TagField::Artist)], TagOrigin::Box);
  EXPECT_EQ(first.Tags.Fields[std::size_t(common::TagField::Title)], "One");
  EXPECT_EQ(first.Origin[std::size_t(common::TagField::Title)], TagOrigin::Source);
  EXPECT_EQ(first.Tags.Fields[std::size_t(common::TagField::Album)], "Album");
  EXPECT_EQ(first.Origin[std::size_t(common::TagField::Album)], TagOrigin::Source);
  EXPECT_EQ(plan.Files[1].Mp3, (dir_ / "02 - Two.mp3").string());
  EXPECT_EQ(plan.Files[1].FirstSample, 44100u);
  EXPECT_EQ(plan.Files[1].SampleCount, 0u);
  // The count is 0, yet the weight needs the real length: 2.5 s of image less the first second
  // gives 1.5.
  EXPECT_NEAR(plan.Files[1].Weight, 1.5, 1e-6);
  EXPECT_EQ(plan.Files[1].Sheet.Track, "2/2");
  // The disc's tracks and the loose file beside them must not be treated as one album.
  EXPECT_NE(plan.Files[0].AlbumGroup, plan.Files[2].AlbumGroup);
  EXPECT_EQ(plan.Files[2].Wav, (dir_ / "Other.wav").string());
}

TEST_F(CueExpand, BelowTheOutputFolderAsTheSheetsFolderIs) {
  fs::create_directories(dir_ / "in" / "Live");
  Image("in/Live/Album.wav", 2.0);
  Sheet("in/Live/Album.cue", kTwoTracks);
  AlbumOptions options{.OutputFolder = (dir_ / "out").string(), .Roots = {(dir_ / "in").string()}};
  const CueExpansion cues = ExpandCueSheets({dir_ / "in/Live/Album.cue"}, options, {});
  ASSERT_EQ(cues.Tasks.size(), 2u);
  // The root's own name is kept: "in/Live" under the root "in" lands in "out/in/Live".
  EXPECT_EQ(cues.Tasks[1].Mp3, (dir_ / "out/in/Live/02 - Two.mp3").string());
  // That output folder does not exist yet, so the task must say that it has to be made.
  EXPECT_TRUE(cues.Tasks[1].CreateFolder);
}

TEST_F(CueExpand, SheetsThatCannotBeSplitAreRefusedNamingWhy) {
  // Neither the Album.wav named in the sheet nor a WAV with the sheet's own stem exists here, so
  // both ways of finding the image fail.
  Sheet("NoImage.cue", kTwoTracks);
  Sheet("NoTracks.cue", "FILE \"x.wav\" WAVE\n");
  const CueExpansion cues = ExpandCueSheets({dir_ / "NoImage.cue", dir_ / "NoTracks.cue"}, {}, {});
  EXPECT_TRUE(cues.Tasks.empty());
  // Reasons are read by position, in the order the sheets were passed.
  ASSERT_EQ(cues.Skipped.size(), 2u);
  EXPECT_NE(cues.Skipped[0].Reason.find("\"Album.wav\" is not beside it"), std::string::npos) << cues.Skipped[0].Reason;
  EXPECT_NE(cues.Skipped[1].Reason.find("INDEX 01"), std::string::npos) << cues.Skipped[1].Reason;
}

}  // namespace
}  // namespace job
