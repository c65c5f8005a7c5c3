// wav2mp3 --retag: fields set and cleared in MP3s that exist, every other
// frame and the audio kept byte for byte, the tag's version and its ID3v1
// trailer kept, in place when the edit fits the padding; read back by our
// engine here and by mutagen and TagLib in the peer case.
#include "job/Retag.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "id3/ID3Engine.h"
#include "imaging/Jpeg.h"
#include "imaging/Picture.h"
#include "job/EncodeJob.h"
#include "job/TagPolicy.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

namespace fs = std::filesystem;
using common::TagField;
using support::Quote;

// Silent MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz: 417 bytes each.
common::Bytes Audio(std::size_t frames) {
  common::Bytes audio;
  for (std::size_t i = 0; i < frames; ++i) {
    // The header has the padding bit clear, so at 128 kbit/s and 44.1 kHz a frame is 144 * 128000
    // / 44100 = 417.96, cut to 417 bytes. If the header changes, the filler length below must
    // change with it, or the next header is no longer where a reader looks for it.
    const std::uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};
    audio.insert(audio.end(), header, header + 4);
    // 417 less the 4 header bytes leaves 413. The filler is the frame number cut to 8 bits, so up
    // to 256 frames all differ, and a lost, doubled or swapped frame shows when the audio is
    // compared.
    audio.resize(audio.size() + 413, static_cast<std::uint8_t>(i));
  }
  return audio;
}

// MakeMp3 writes a known file and leaves its audio and tag length in the fields; AudioOf and
// Frames open the file again from disk, so a case judges what was really written. A second MakeMp3
// overwrites both fields, but the audio is the same 200 frames in every file, so audio_ holds for
// the earlier files too.
class RetagTest : public support::TempFolder {
 protected:
  // An MP3 as a run writes it: our tag in the format, the audio, and for
  // ID3v2.3 the ID3v1 trailer.
  fs::path MakeMp3(TagFormat format, const std::string& name = "a.mp3") {
    common::TagModel tags;
    tags[TagField::Title] = "Old title";
    tags[TagField::Artist] = "Old artist";
    tags[TagField::Album] = "Album";
    tags[TagField::Date] = "2020";
    tags[TagField::Genre] = "Rock";
    tags[TagField::Comment] = "A comment";
    tags[TagField::Track] = "3/9";
    tags.Extra.push_back({"MOOD", "calm"});
    // A raw frame body: the leading 0 is the text encoding byte for Latin-1, and the letters
    // follow without a terminator. No case edits this frame, so it must come through a retag as
    // TPUB=Label.
    tags.Frames.push_back({"TPUB", {0, 'L', 'a', 'b', 'e', 'l'}});
    TagCover cover{imaging::EncodeCoverPicture(imaging::Bitmap(40, 30)), common::kPictureOther, ""};
    audio_ = Audio(200);
    // The tag is rendered for a given audio size, so audio_ must be filled before this call.
    const RenderedTag tag = RenderTag(tags, "Program", cover, format, audio_.size());
    common::Bytes file = tag.Leading;
    file.insert(file.end(), audio_.begin(), audio_.end());
    file.insert(file.end(), tag.Trailing.begin(), tag.Trailing.end());
    support::WriteFile(dir_ / name, file);
    tagLength_ = tag.Leading.size();
    return dir_ / name;
  }
  // The audio between the tag and the trailer.
  common::Bytes AudioOf(const fs::path& mp3) {
    id3::TID3Engine tag;
    tag.OpenReadOnly = true;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    const common::Bytes file = support::ReadFileBytes(mp3);
    // The size test must come first: in a shorter file, end() - 128 would lie before the
    // beginning. The test audio cannot be mistaken for a trailer, as its last 128 bytes are filler
    // of one repeated value and so never spell TAG.
    const bool trailer = file.size() >= 128 && std::equal(file.end() - 128, file.end() - 125, "TAG");
    return common::Bytes(file.begin() + static_cast<std::ptrdiff_t>(tag.TagLength()),
                         file.end() - (trailer ? 128 : 0));
  }
  // Every frame as "ID=text" (COMM: "COMM=lang:text", APIC: "APIC=type").
  std::vector<std::string> Frames(const fs::path& mp3) {
    id3::TID3Engine tag;
    tag.OpenReadOnly = true;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    std::vector<std::string> frames;
    for (int i = 0; i < tag.Frames.Count(); ++i) {
      const id3::TID3Frames_Item& f = tag.Frames.Items(i);
      std::string line = f.Name() + "=";
      // The readers' results are dereferenced unchecked, so these frames must parse. The extra
      // parts make lines such as "COMM=NLD:A comment" and "TXXX=MOOD:calm", so a lost language or
      // description shows up as a changed line.
      if (f.Name() == "COMM") line += id3::ReadCommentFrame(f)->Language + ":" + id3::ReadCommentFrame(f)->Text;
      else if (f.Name() == "APIC") line += std::to_string(id3::ReadPictureFrame(f)->PictureType);
      else if (f.Name() == "TXXX") line += id3::ReadUserTextFrame(f)->Description + ":" + id3::ReadUserTextFrame(f)->Value;
      else line += f.AsText();
      frames.push_back(line);
    }
    return frames;
  }
  common::Bytes audio_;
  // Length of the tag as first written, padding included; a retag does not update it.
  std::size_t tagLength_ = 0;
};

TEST_F(RetagTest, FieldsAreSetOrClearedAndEverythingElseStays) {
  const fs::path mp3 = MakeMp3(TagFormat::ID3v24);
  const std::vector<std::string> before = Frames(mp3);
  // The size to hold in every row: an edit that fits the padding moves no audio and leaves the
  // file as long as it was.
  const auto size = fs::file_size(mp3);
  struct Row {
    const char* name;
    std::vector<std::pair<TagField, std::string>> fields;
    std::vector<std::string> changed;  // frames after, in place of the "Old" ones
  };
  const Row rows[] = {
      {"artist set", {{TagField::Artist, "New artist"}}, {"TPE1=New artist"}},
      {"title cleared", {{TagField::Title, ""}}, {}},
      {"comment keeps its language", {{TagField::Comment, "Other"}}, {"COMM=NLD:Other"}},
      {"a full date drops the year frame", {{TagField::Date, "2021-05-06"}}, {"TDRC=2021-05-06"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the untouched file, so edits do not pile up from row to row; the copy
    // left by the row before has to be overwritten.
    const fs::path copy = dir_ / "copy.mp3";
    fs::copy_file(mp3, copy, fs::copy_options::overwrite_existing);
    RetagOrder order;
    order.Fields = row.fields;
    RetagFile(order, copy.string());
    EXPECT_EQ(fs::file_size(copy), size) << "written into the padding";
    EXPECT_EQ(AudioOf(copy), audio_);
    const std::vector<std::string> after = Frames(copy);
    for (const std::string& f : before) {
      const std::string id = f.substr(0, 4);
      // Ties a field to the frame IDs it may replace. The date has two, so a leftover 2020 under
      // either ID fails. A row for another field needs its ID added here, or its old frame is
      // expected to stay.
      const bool touched = std::any_of(row.fields.begin(), row.fields.end(), [&](const auto& field) {
        return (field.first == TagField::Artist && id == "TPE1") || (field.first == TagField::Title && id == "TIT2") ||
               (field.first == TagField::Comment && id == "COMM") ||
               (field.first == TagField::Date && (id == "TDRC" || id == "TYER"));
      });
      // An old line must be gone when its field was edited, which works only while each row's new
      // value differs from the one MakeMp3 wrote.
      if (!touched) EXPECT_NE(std::find(after.begin(), after.end(), f), after.end()) << f << " kept";
      else EXPECT_EQ(std::find(after.begin(), after.end(), f), after.end()) << f << " replaced";
    }
    for (const std::string& f : row.changed) EXPECT_NE(std::find(after.begin(), after.end(), f), after.end()) << f;
  }
}

TEST_F(RetagTest, Id3v23StaysId3v23WithItsTrailerUpdated) {
  const fs::path mp3 = MakeMp3(TagFormat::ID3v23);
  RetagOrder order;
  order.Fields = {{TagField::Title, "New title"}, {TagField::Genre, "Hip-Hop"}};
  RetagFile(order, mp3.string());
  const common::Bytes file = support::ReadFileBytes(mp3);
  // The major version is the byte right after the letters ID3.
  EXPECT_EQ(file[3], 3) << "still ID3v2.3";
  // Offsets count from the end, as the trailer is the last 128 bytes: TAG takes 3, the title
  // starts at -125, and the genre number is the very last byte. "New title" is 9 characters, hence
  // -125 to -116.
  ASSERT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
  EXPECT_EQ(std::string(file.end() - 125, file.end() - 116), "New title");
  EXPECT_EQ(file.back(), 7) << "Hip-Hop in the trailer";
  EXPECT_EQ(AudioOf(mp3), audio_);
  const auto frames = Frames(mp3);
  EXPECT_NE(std::find(frames.begin(), frames.end(), "TIT2=New title"), frames.end());
  EXPECT_NE(std::find(frames.begin(), frames.end(), "TPUB=Label"), frames.end());
  // The engine lists the year as TDRC even for this ID3v2.3 file, where it is stored as TYER.
  EXPECT_NE(std::find(frames.begin(), frames.end(), "TDRC=2020"), frames.end());
}

TEST_F(RetagTest, AnEditBeyondThePaddingRebuildsTheFileAroundTheSameAudio) {
  const fs::path mp3 = MakeMp3(TagFormat::ID3v24);
  RetagOrder order;
  order.Fields = {{TagField::Comment, std::string(5000, 'x')}};
  RetagFile(order, mp3.string());
  // An ID3v2.4 file has no trailer, so tag plus audio was its whole old size; anything larger
  // means the tag in front has grown.
  EXPECT_GT(fs::file_size(mp3), tagLength_ + audio_.size());
  EXPECT_EQ(AudioOf(mp3), audio_);
  const auto frames = Frames(mp3);
  EXPECT_NE(std::find(frames.begin(), frames.end(), "COMM=NLD:" + std::string(5000, 'x')), frames.end());
  EXPECT_NE(std::find(frames.begin(), frames.end(), "TXXX=MOOD:calm"), frames.end());
}

TEST_F(RetagTest, ACoverReplacesTheFrontCoverBaselineInId3v23) {
  // 64 pixels wide against the 40 of the cover in MakeMp3, so the width alone tells which picture
  // the tag holds.
  support::WriteFile(dir_ / "new.jpg", imaging::EncodeCoverPicture(imaging::Bitmap(64, 64)));
  for (const TagFormat format : {TagFormat::ID3v24, TagFormat::ID3v23}) {
    SCOPED_TRACE(format == TagFormat::ID3v23 ? "ID3v2.3" : "ID3v2.4");
    const fs::path mp3 = MakeMp3(format);
    RetagOrder order;
    order.Cover = (dir_ / "new.jpg").string();
    RetagFile(order, mp3.string());
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    // Exactly one: the new cover takes the old one's place and is not added beside it.
    ASSERT_EQ(tag.FrameCount("APIC"), 1);
    const auto picture = id3::ReadPictureFrame(*tag.Frames.FindFrame("APIC"));
    EXPECT_EQ(picture->PictureType, common::kPictureFrontCover);
    const imaging::JpegHeader jpeg = imaging::ReadJpegHeader(picture->Picture);
    EXPECT_EQ(jpeg.Width, 64);
    // Checks both ways: the picture has to be progressive in ID3v2.4 and must not be in ID3v2.3.
    EXPECT_EQ(jpeg.Progressive, format == TagFormat::ID3v24);
    EXPECT_EQ(AudioOf(mp3), audio_);
  }
}

TEST_F(RetagTest, TheModificationTimeIsKeptOnlyWhenAsked) {
  for (const bool preserve : {false, true}) {
    SCOPED_TRACE(preserve ? "--preserve-time" : "default");
    const fs::path mp3 = MakeMp3(TagFormat::ID3v24);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Comes after MakeMp3, whose write would set the time anew. The time lies far enough back that
    // a retag stamping the current time cannot match it by chance.
    ASSERT_EQ(::utimensat(AT_FDCWD, mp3.c_str(), old, 0), 0);
    RetagOrder order;
    order.Fields = {{TagField::Artist, "X"}};
    order.PreserveTime = preserve;
    RetagFile(order, mp3.string());
    struct stat st {};
    ASSERT_EQ(::stat(mp3.c_str(), &st), 0);
    // One comparison covers both rounds: the old second must still be there with the option and
    // must be gone without it.
    EXPECT_EQ(st.st_mtim.tv_sec == 1000000000, preserve);
  }
}

TEST_F(RetagTest, WhatIsNoMp3IsRefusedAndLeftAlone) {
  support::WriteFile(dir_ / "a.wav", support::ToneWav(0.1));
  const common::Bytes before = support::ReadFileBytes(dir_ / "a.wav");
  RetagOrder order;
  order.Fields = {{TagField::Artist, "X"}};
  order.Files = {(dir_ / "a.wav").string(), (dir_ / "missing.mp3").string()};
  std::vector<std::string> lines;
  // The first file's refusal does not end the run: the second gets its own line, and one failure
  // or more gives status 1.
  EXPECT_EQ(RunRetag(order, [&](const std::string& l) { lines.push_back(l); }), 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("it holds no MP3 audio"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("missing.mp3"), std::string::npos) << lines[1];
  EXPECT_EQ(support::ReadFileBytes(dir_ / "a.wav"), before);
}

TEST_F(RetagTest, AStopFinishesTheFileAtWorkAndStartsNoOther) {
  RetagOrder order;
  order.Fields.push_back({TagField::Artist, "New artist"});
  order.Files = {MakeMp3(TagFormat::ID3v24, "1.mp3").string(), MakeMp3(TagFormat::ID3v24, "2.mp3").string(),
                 MakeMp3(TagFormat::ID3v24, "3.mp3").string()};
  std::vector<std::string> lines;
  int asked = 0;
  // The stop comes while the first file is at work.
  const int status = RunRetag(order, [&](const std::string& line) { lines.push_back(line); },
                              [&] { return ++asked > 1; });
  // A stopped run ends with 1, as one with failures does, though the file it did finish went well.
  EXPECT_EQ(status, 1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "retagged: " + order.Files[0]);
  EXPECT_EQ(lines[1], "stopped: 2 not retagged");
  const auto artist = [&](const std::string& mp3) {
    const std::vector<std::string> frames = Frames(mp3);
    return std::find(frames.begin(), frames.end(), "TPE1=New artist") != frames.end();
  };
  EXPECT_TRUE(artist(order.Files[0]));
  EXPECT_FALSE(artist(order.Files[1]));
  EXPECT_FALSE(artist(order.Files[2]));
}

// What the window shows of an MP3 to retag is what the tag holds, in both
// versions; a year that breaks the rule is refused before the file is opened
// for writing.
TEST_F(RetagTest, FieldsAreReadAsRetagSetsThemAndABadYearIsRefused) {
  // ID3v2.3 has a year (TYER) and a day (TDAT) but no month alone.
  const struct {
    // month is the date expected back after 1999-05 is set: ID3v2.4 keeps it whole, ID3v2.3 falls
    // back to the year.
    const char* name;
    TagFormat format;
    const char* month;
  } formats[] = {{"ID3v2.4", TagFormat::ID3v24, "1999-05"}, {"ID3v2.3", TagFormat::ID3v23, "1999"}};
  for (const auto& [name, format, month] : formats) {
    SCOPED_TRACE(name);
    const fs::path mp3 = MakeMp3(format);
    const common::TagModel read = RetagFieldsOf(mp3.string());
    EXPECT_EQ(read[TagField::Title], "Old title");
    EXPECT_EQ(read[TagField::Date], "2020");
    EXPECT_EQ(read[TagField::Track], "3/9");
    EXPECT_EQ(read[TagField::Comment], "A comment");
    const common::Bytes before = support::ReadFileBytes(mp3);
    RetagOrder order;
    // The good artist stands before the bad date, so an edit applied field by field would already
    // have changed something; the bytes must be equal all the same.
    order.Fields = {{TagField::Artist, "New"}, {TagField::Date, "20x0"}};
    EXPECT_THROW(RetagFile(order, mp3.string()), JobError);
    EXPECT_EQ(support::ReadFileBytes(mp3), before);
    // Replaces the whole list, artist included, which is why the old artist is still expected
    // below.
    order.Fields = {{TagField::Date, "1999-05"}, {TagField::Comment, ""}};
    RetagFile(order, mp3.string());
    const common::TagModel after = RetagFieldsOf(mp3.string());
    EXPECT_EQ(after[TagField::Date], month);
    EXPECT_EQ(after[TagField::Comment], "");
    EXPECT_EQ(after[TagField::Artist], "Old artist");
  }
  EXPECT_THROW(RetagFieldsOf((dir_ / "missing.mp3").string()), JobError);
}

TEST(RetagArguments, OptionsAndTheirProblems) {
  struct Row {
    std::vector<std::string> args;
    // A piece of the message is enough for a match, while "" asks for no message at all.
    const char* problem;  // "" when they parse
  };
  // An empty value after --comment is a valid order to clear the field, but --artist with nothing
  // after it is a problem.
  const Row rows[] = {
      {{"--retag", "--artist", "A", "--comment", "", "a.mp3"}, ""},
      {{"--retag", "--year", "2021-05", "--preserve-time", "a.mp3", "b.mp3"}, ""},
      {{"--retag", "--cover", "c.jpg", "a.mp3"}, ""},
      {{"--retag", "--year", "abc", "a.mp3"}, "--year abc: a date is a year or an ISO 8601 date"},
      {{"--retag", "--year", "99", "a.mp3"}, "--year 99: a date is"},
      {{"--retag", "--artist", "A"}, "give the MP3s"},
      {{"--retag", "a.mp3"}, "give a tag option"},
      {{"--retag", "-b", "128", "a.mp3"}, "-b: --retag takes"},
      {{"--retag", "--artist"}, "--artist: give a value"},
      {{"--retag", "--artist", "A", "-"}, "standard input"},
  };
  for (const Row& row : rows) {
    // Every row needs at least two arguments, as args[1] is read unchecked; only the third may be
    // missing, as in "--retag a.mp3".
    SCOPED_TRACE(row.args[1] + " " + (row.args.size() > 2 ? row.args[2] : ""));
    RetagOrder order;
    const std::string problem = ParseRetagArguments(row.args, order);
    if (!*row.problem) EXPECT_EQ(problem, "");
    else EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
  }
  RetagOrder order;
  ASSERT_EQ(ParseRetagArguments({"--retag", "--artist", "A", "--comment", "", "a.mp3"}, order), "");
  // Fields keep the order of the command line, and the empty comment stays in the list, since an
  // empty value is what clears a field.
  EXPECT_EQ(order.Fields, (std::vector<std::pair<TagField, std::string>>{{TagField::Artist, "A"}, {TagField::Comment, ""}}));
  EXPECT_EQ(order.Files, std::vector<std::string>{"a.mp3"});
}

// The retagged file as mutagen and TagLib read it: the changed field, every
// other one unchanged, still ID3v2.3 with its trailer.
TEST_F(RetagTest, PeersReadTheChangedFieldAndEveryOtherUnchanged) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  REQUIRE_TOOL((support::BinDir() / "taglib_read").string());
  const fs::path mp3 = MakeMp3(TagFormat::ID3v23);
  // Goes through the program itself and not RetagFile, so the arguments are covered too; the
  // artist is quoted for the shell because of its space.
  const auto r = support::RunCommand(Quote(support::BinDir() / "wav2mp3") + " --retag --artist 'New artist' " +
                                     Quote(mp3));
  ASSERT_EQ(r.status, 0) << r.out;
  // Mutagen turns the frames into their ID3v2.4 form on loading, so the year prints as TDRC, while
  // version still tells what the file holds. APIC has no text, so its picture type is printed
  // instead.
  const std::string m = support::CommandOutput(
      support::kPython + " -c " +
      Quote("import sys, mutagen.id3\n"
            "t = mutagen.id3.ID3(sys.argv[1])\n"
            "print('version', t.version[1])\n"
            "for k in sorted(t.keys()):\n"
            "  f = t[k]\n"
            "  print(k, int(f.type) if k.startswith('APIC') else '|'.join(str(x) for x in f.text))\n") +
      " " + Quote(mp3));
  // The newline closes each value, so "TCON Rock" cannot match a longer genre. The keys are
  // mutagen's own: COMM, an empty description and the language give "COMM::NLD", and "APIC:"
  // likewise ends in an empty description.
  for (const char* line : {"version 3\n", "TPE1 New artist\n", "TIT2 Old title\n", "TALB Album\n", "TDRC 2020\n",
                           "TCON Rock\n", "TRCK 3/9\n", "TPUB Label\n", "TXXX:MOOD calm\n", "COMM::NLD A comment\n",
                           "APIC: 3\n"})
    EXPECT_NE(m.find(line), std::string::npos) << line << m;
  // TagLib gives year and track as numbers, so "3/9" is read as 3.
  const std::string t = support::CommandOutput(Quote(support::BinDir() / "taglib_read") + " " + Quote(mp3));
  for (const char* piece : {"\"artist\":\"New artist\"", "\"title\":\"Old title\"", "\"year\":2020", "\"track\":3",
                            "\"id3v1\":true", "\"version\":3"})
    EXPECT_NE(t.find(piece), std::string::npos) << piece << t;
}

}  // namespace
}  // namespace job
