// Names from a pattern over tags: the fields, the sections that vanish, and
// what every common file system refuses in a name.
#include "job/OutputNames.h"

#include <gtest/gtest.h>

namespace job {
namespace {

using common::TagField;

// Builds the tags for one row. Values are copied out of the list, and a field given twice keeps
// the later value. Fields left out are never assigned, and the rows about vanishing sections and
// the "_" placeholder count on those reading as empty.
common::TagModel Tags(std::initializer_list<std::pair<TagField, std::string>> fields) {
  common::TagModel tags;
  for (const auto& [field, value] : fields) tags[field] = value;
  return tags;
}

// Each row pairs a pattern with tags and the exact relative path expected. Cleaning works on one
// name at a time: a '/' in the pattern makes a folder, while a '/' or '\' inside a value becomes
// '-', so "AC/DC" stays a single folder, "AC-DC".
TEST(OutputNames, PatternsOverTagsGiveSafePaths) {
  using enum TagField;
  // The extension takes 4 of the 255 bytes, leaving 251. That is an odd number, so the 126th
  // two-byte character would be split; the name stops at 125 characters, 250 bytes.
  std::string umlauts;  // 300 bytes of two-byte characters: "ä" x 150
  for (int i = 0; i < 150; ++i) umlauts += "\xC3\xA4";
  struct Row {
    const char* name;
    const char* pattern;
    common::TagModel tags;
    std::string path;
  };
  const Row rows[] = {
      {"a library's layout", "%albumartist%/%album%/%track% %title%",
       Tags({{Artist, "Band"}, {AlbumArtist, "Various"}, {Album, "Live"}, {Track, "3/12"}, {Title, "Song"}}),
       "Various/Live/03 Song.mp3"},
      {"album artist falls back to the artist", "%albumartist% - %title%", Tags({{Artist, "Band"}, {Title, "Song"}}),
       "Band - Song.mp3"},
      {"two-digit track, plain disc, the date's year", "%year%/%disc%-%track%",
       Tags({{Track, "7"}, {Disc, "2/3"}, {Date, "1999-05-01"}}), "1999/2-07.mp3"},
      {"a track of three digits stays", "%track%", Tags({{Track, "104/120"}}), "104.mp3"},
      {"a section with an empty field vanishes", "[%disc%-]%track% %title%", Tags({{Track, "1"}, {Title, "A"}}),
       "01 A.mp3"},
      {"a section with every field kept", "[%disc%-]%track% %title%", Tags({{Track, "1"}, {Title, "A"}, {Disc, "2"}}),
       "2-01 A.mp3"},
      {"a folder in a vanished section goes with it", "%artist%/[%album%/]%title%", Tags({{Artist, "B"}, {Title, "T"}}),
       "B/T.mp3"},
      {"the source's name", "%genre%/%filename%", Tags({{Genre, "Jazz"}}), "Jazz/take 5.mp3"},
      {"slashes in a value make no folder", "%artist%/%title%", Tags({{Artist, "AC/DC"}, {Title, "Back\\In Black"}}),
       "AC-DC/Back-In Black.mp3"},
      {"reserved characters", "%title%", Tags({{Title, "What? <Why>: \"A|B\" *"}}), "What_ _Why__ _A_B_ _.mp3"},
      {"control characters", "%title%", Tags({{Title, "Tab\there\x01"}}), "Tab_here_.mp3"},
      {"spaces and trailing dots of each name", "%artist%/%album%/%title%",
       Tags({{Artist, "  Band  "}, {Album, "Vol. 2..."}, {Title, "End. "}}), "Band/Vol. 2/End.mp3"},
      {"a value of dots climbs nowhere", "%artist%/%title%", Tags({{Artist, ".."}, {Title, "x"}}), "_/x.mp3"},
      {"an empty field outside a section", "%artist%/%title%", Tags({{Title, "x"}}), "_/x.mp3"},
      {"Windows' reserved names", "%artist%/%title%", Tags({{Artist, "con"}, {Title, "COM1.live"}}),
       "con_/COM1_.live.mp3"},
      {"names that merely begin like one", "%title%", Tags({{Title, "Console"}}), "Console.mp3"},
      {"a 300-byte UTF-8 title is cut at a character, keeping .mp3", "%title%", Tags({{Title, umlauts}}),
       umlauts.substr(0, 250) + ".mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An accepted pattern gives an empty message. A refusal here ends the whole test, so later
    // rows are not tried.
    ASSERT_EQ(CheckNamePattern(row.pattern), "");
    // The source path is the same for every row and shows only through %filename%, which takes
    // "take 5" without folder or extension.
    EXPECT_EQ(NameFromPattern(row.pattern, row.tags, "/music/in/take 5.wav"), row.path);
  }
}

TEST(OutputNames, EveryComponentFitsIn255Bytes) {
  const std::string folder(400, 'a');
  std::string title = "x";
  for (int i = 0; i < 100; ++i) title += "\xE2\x82\xAC";  // 301 bytes: "x" and 100 euro signs
  const std::string path = NameFromPattern("%album%/%title%", Tags({{TagField::Album, folder}, {TagField::Title, title}}), "a.wav");
  const std::size_t slash = path.find('/');
  // A folder carries no extension, so it may use all 255 bytes: 400 letters are cut to 255.
  EXPECT_EQ(path.substr(0, slash), std::string(255, 'a'));
  const std::string file = path.substr(slash + 1);
  EXPECT_LE(file.size(), 255u);
  EXPECT_TRUE(file.ends_with(".mp3"));
  // 251 bytes for the name: "x" and 83 whole euro signs (250 bytes); the
  // 84th would split.
  EXPECT_EQ(file.size(), 1 + 83 * 3 + 4) << file;
}

// These rules judge the pattern's own text. The same trouble coming from a tag value is repaired
// instead: an artist of ".." or an empty one becomes "_" in the table above.
TEST(OutputNames, BadPatternsAreRefusedWithTheReason) {
  struct Row {
    const char* pattern;
    const char* message;
  };
  const Row rows[] = {
      {"", "empty"},
      {"%artst%", "unknown field %artst%"},
      {"%artist", "no '%' closes"},
      {"[%disc%-%track%", "'[' is not closed"},
      {"%track%]", "']' closes no '['"},
      {"/abs/%title%", "not '/'"},
      {"../%title%", "'..' is no folder name"},
      {"%artist%//%title%", "empty folder name"},
      {"%artist%/", "ends with '/'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    // Only a fragment of the message has to match, so the wording around it can change. No
    // fragment is empty, so a pattern wrongly accepted, with its empty message, fails its row.
    EXPECT_NE(CheckNamePattern(row.pattern).find(row.message), std::string::npos) << CheckNamePattern(row.pattern);
  }
}

}  // namespace
}  // namespace job
