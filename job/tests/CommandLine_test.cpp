// wav2mp3's option table: what each accepted spelling sets, what is refused
// with the legal values, and where parsing stops.
#include "job/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace job {
namespace {

using encoder::MPEG_QUALITY;
using encoder::MPEG_VERSION;
using encoder::TLameMode;

// Splits on white space, so no row in the tables can hold an argument with a blank inside it. An
// empty string gives an empty vector, which is how the row "" reaches the no-input case. Tests
// that need exact arguments pass a list straight to ParseCommandLine.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A row names the fields that differ from these defaults. Designated initializers must follow the
// order of declaration, so moving a field here can break the rows below.
struct Accepted {
  const char* args;
  // What the line must give; the rest stays at the defaults.
  bool vbr = false;
  // Compared when vbr is true. 4 is also what -v and --vbr give when no -V has set a quality.
  int vbrQuality = 4;
  // With VBR on, -b gives the floor instead of a constant rate: "-V 2 -b 128" and "-b 96 -V 5"
  // expect 128 and 96 here, in either order of the options. 0 means no floor was given.
  std::uint32_t vbrMin = 0;
  // Compared when vbr is false. -2 without -b expects 128 here, not 0.
  std::uint32_t bitrate = 0;  // the encoder's default for the source, as lame's
  MPEG_VERSION version = MPEG_VERSION::MPEG_I;
  TLameMode mode = TLameMode::JSTEREO;
  MPEG_QUALITY quality = MPEG_QUALITY::NORMAL_QUALITY;
  // -1 means no number was given. A word after a number clears it again: "-q 2 -q voice" expects
  // VOICE_QUALITY and -1.
  int qualityLevel = -1;
  std::uint32_t outRate = 0;  // 0: the encoder picks it, as lame does
};

TEST(CommandLine, AcceptedSpellingsSetTheEncoder) {
  using enum TLameMode;
  // Several rows turn on the order of options. "-b 8 -2" is accepted although 8 is no MPEG-1 rate,
  // so a rate can be judged only once the whole line is read. "--resample=22.05" selects MPEG-2 by
  // itself. The sample rate may be in kHz or Hz: 32 becomes 32000, 22.05 becomes 22050, and 48000
  // stays as it is.
  const Accepted rows[] = {
      {.args = "a.wav"},  // lame's defaults: its bit rate for the source, joint stereo, quality 3
      {.args = "-2 a.wav", .bitrate = 128, .version = MPEG_VERSION::MPEG_II},
      {.args = "-h a.wav", .qualityLevel = 2},  // lame's -h, not help
      {.args = "-h -b 192 a.wav", .bitrate = 192, .qualityLevel = 2},
      {.args = "-v a.wav", .vbr = true, .vbrQuality = 4},  // lame's -v
      {.args = "-V 2 -v a.wav", .vbr = true, .vbrQuality = 2},
      {.args = "--resample 32 a.wav", .outRate = 32000},
      {.args = "--resample=22.05 -V 3 a.wav", .vbr = true, .vbrQuality = 3, .version = MPEG_VERSION::MPEG_II, .outRate = 22050},
      {.args = "-2 --resample 24 a.wav", .bitrate = 128, .version = MPEG_VERSION::MPEG_II, .outRate = 24000},
      {.args = "--resample 48000 -b 320 a.wav", .bitrate = 320, .outRate = 48000},
      {.args = "--preset=standard a.wav", .vbr = true, .vbrQuality = 2},
      {.args = "-q2 a.wav", .qualityLevel = 2},
      {.args = "-b 192 a.wav", .bitrate = 192},
      {.args = "-b 192k a.wav", .bitrate = 192},
      {.args = "-b192 a.wav", .bitrate = 192},
      {.args = "-b 320K a.wav", .bitrate = 320},
      {.args = "-2 -b 64 a.wav", .bitrate = 64, .version = MPEG_VERSION::MPEG_II},
      {.args = "-b 8 -2 a.wav", .bitrate = 8, .version = MPEG_VERSION::MPEG_II},
      {.args = "-V 0 a.wav", .vbr = true, .vbrQuality = 0},
      {.args = "-V9 a.wav", .vbr = true, .vbrQuality = 9},
      {.args = "-V 2 -b 128 a.wav", .vbr = true, .vbrQuality = 2, .vbrMin = 128},
      {.args = "-b 96 -V 5 a.wav", .vbr = true, .vbrQuality = 5, .vbrMin = 96},
      {.args = "--vbr a.wav", .vbr = true, .vbrQuality = 4},
      {.args = "-V 1 --vbr a.wav", .vbr = true, .vbrQuality = 1},
      {.args = "--preset medium a.wav", .vbr = true, .vbrQuality = 4},
      {.args = "--preset standard a.wav", .vbr = true, .vbrQuality = 2},
      {.args = "--preset EXTREME a.wav", .vbr = true, .vbrQuality = 0},
      {.args = "--preset insane a.wav", .bitrate = 320},
      {.args = "-b 64 --preset insane a.wav", .bitrate = 320},  // the later option wins
      {.args = "--preset insane -b 64 a.wav", .bitrate = 64},
      {.args = "-q 0 a.wav", .qualityLevel = 0},
      {.args = "-q 9 a.wav", .qualityLevel = 9},
      {.args = "-q high a.wav", .quality = MPEG_QUALITY::HIGH_QUALITY},
      {.args = "-q 2 -q voice a.wav", .quality = MPEG_QUALITY::VOICE_QUALITY},
      {.args = "-m s a.wav", .mode = STEREO},
      {.args = "-m stereo a.wav", .mode = STEREO},
      {.args = "-mj a.wav", .mode = JSTEREO},
      {.args = "-m d a.wav", .mode = DUALCHANNEL},
      {.args = "-m dual a.wav", .mode = DUALCHANNEL},
      {.args = "-m m a.wav", .mode = MONO},
      {.args = "-m mono a.wav", .mode = MONO},
  };
  for (const Accepted& row : rows) {
    // Puts the row's arguments into each failure message, since the checks below share their line
    // numbers among the rows.
    SCOPED_TRACE(row.args);
    // A fresh object for each row, so settings from one line cannot leak into the next.
    CommandLine line;
    // An empty string means the line was accepted. ASSERT leaves the whole test at the first
    // refused row, as the settings of a refused line are not worth comparing.
    ASSERT_EQ(ParseCommandLine(Words(row.args), line), "");
    const EncoderSettings& e = line.Encoder;
    EXPECT_EQ(e.VBR, row.vbr);
    // The two modes use different fields, so a row checks the ones that belong to its mode. A VBR
    // row says nothing about Bitrate, and a constant-rate row nothing about the VBR fields.
    if (row.vbr) {
      EXPECT_EQ(e.VBRQuality, row.vbrQuality);
      EXPECT_EQ(e.VBRMinBitrate, row.vbrMin);
    } else {
      EXPECT_EQ(e.Bitrate, row.bitrate);
    }
    EXPECT_EQ(e.Version, row.version);
    EXPECT_EQ(e.OutSampleRate, row.outRate);
    EXPECT_EQ(e.Mode, row.mode);
    EXPECT_EQ(e.Quality, row.quality);
    EXPECT_EQ(e.QualityLevel, row.qualityLevel);
    // lame's frame-header defaults: original, no CRC.
    EXPECT_NE(e.Original, 0u);
    EXPECT_EQ(e.CRC, 0u);
    // Also shows that each option took its own value: if -b left 192 behind, it would turn up here
    // as a second input.
    EXPECT_EQ(line.Inputs, std::vector<std::string>{"a.wav"});
  }
}

TEST(CommandLine, RefusedValuesNameTheOptionAndTheLegalOnes) {
  // Both lists are compared as text, so the order, the commas and the blanks count as much as the
  // numbers. 192 is in the first and not in the second, which is why the rows use it to tell the
  // versions apart.
  const std::string mpeg1 = "32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320";
  const std::string mpeg2 = "8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160";
  struct Refused {
    const char* args;
    // A part of the expected message, found anywhere in the real one. That lets a row stop early,
    // as "-m joint-stereo: the modes are" does.
    std::string message;
  };
  // The rows fix how a value is quoted and when it is judged. "-b 100k" is reported with its k,
  // while "--replaygain=loud" is reported with a blank for the equals sign. "-V -1" shows that an
  // option takes the next argument as its value even when it starts with a dash. "-2 -b 192" and
  // "-b 192 -2" must give the same message, and a rate that serves as a VBR floor is held to the
  // same list.
  const Refused rows[] = {
      {"-b 100 a.wav", "-b 100: MPEG-1 bit rates are " + mpeg1 + " kbit/s"},
      {"-b 100k a.wav", "-b 100k: MPEG-1 bit rates are " + mpeg1},
      {"-2 -b 192 a.wav", "-b 192: MPEG-2 bit rates are " + mpeg2},
      {"-b 192 -2 a.wav", "-b 192: MPEG-2 bit rates are " + mpeg2},
      {"-2 -V 2 -b 192 a.wav", "-b 192: MPEG-2 bit rates are " + mpeg2},
      {"-2 --preset insane a.wav", "--preset insane is 320 kbit/s, which MPEG-2 does not have: MPEG-2 bit rates are " + mpeg2},
      {"-b 12x a.wav", "-b 12x: give the bit rate in kbit/s"},
      {"-b k a.wav", "-b k: give the bit rate in kbit/s"},
      {"-b -128 a.wav", "-b -128: give the bit rate in kbit/s"},
      {"-V 10 a.wav", "-V 10: VBR quality is 0 (best) to 9"},
      {"-V -1 a.wav", "-V -1: VBR quality is 0 (best) to 9"},
      {"-V 2.5 a.wav", "-V 2.5: VBR quality is 0 (best) to 9"},
      {"--preset loud a.wav", "--preset loud: the presets are medium, standard, extreme and insane"},
      {"-q 10 a.wav", "-q 10: quality is 0 to 9, or normal, high, low or voice"},
      {"-q best a.wav", "-q best: quality is 0 to 9, or normal, high, low or voice"},
      {"-m x a.wav", "-m x: the modes are s (stereo), j (joint), d (dual) and m (mono)"},
      {"-m joint-stereo a.wav", "-m joint-stereo: the modes are"},
      {"-j 0 a.wav", "-j 0: give a number of jobs, 1 or more"},
      {"a.wav -b", "-b needs a value (KBPS)"},
      {"a.wav --preset", "--preset needs a value (NAME)"},
      {"--frobnicate a.wav", "unknown option --frobnicate"},
      {"-x a.wav", "unknown option -x"},
      {"", "no input"},
      {"-h", "no input"},  // lame's -h alone: a usage error, not help
      // A dashed name is an option, never one with its value attached.
      {"./-dash.wav -out.mp3", "unknown option -out.mp3"},
      {"-rfoo a.wav", "unknown option -rfoo"},
      {"-vx a.wav", "unknown option -vx"},
      {"--dry-run=yes a.wav", "--dry-run takes no value"},
      {"--frob=1 a.wav", "unknown option --frob=1"},
      {"--replaygain=loud a.wav", "--replaygain loud: give track, album or off"},
      {"--resample 40 a.wav", "--resample 40: the rates are 32, 44.1, 48 (MPEG-1), 16, 22.05 and 24 (MPEG-2) kHz"},
      {"--resample 11.025 a.wav", "--resample 11.025: the rates are"},
      {"-2 --resample 44.1 a.wav", "--resample 44.1 is an MPEG-1 rate; -2 asks for MPEG-2"},
      {"--resample 22.05 -b 192 a.wav", "-b 192: MPEG-2 bit rates are " + mpeg2},
      {"--shard 0/3 a.wav", "--shard 0/3: K runs from 1 to N"},
      {"--shard 4/3 a.wav", "--shard 4/3: K runs from 1 to N"},
      {"--shard 2 a.wav", "--shard 2: give K/N (such as 2/8) or auto"},
      {"--shard-count 0 a.wav", "--shard-count 0: give a number of shares"},
      {"--name %artst% a.wav", "--name %artst%: unknown field %artst%"},
  };
  for (const Refused& row : rows) {
    SCOPED_TRACE(row.args);
    CommandLine line;
    const std::string problem = ParseCommandLine(Words(row.args), line);
    // An accepted line returns "", in which none of these messages can be found, so a value
    // wrongly let through fails here too. EXPECT lets the remaining rows run.
    EXPECT_NE(problem.find(row.message), std::string::npos) << problem;
  }
}

TEST(CommandLine, LoudnessTakesPodcastOrALevelAndACeiling) {
  struct Row {
    const char* args;
    std::string problem;  // empty: accepted
    // The values an accepted row must leave behind. "podcast" leaves the target at 0, while a
    // level is stored as typed, such as -23. The ceiling is -1 unless --true-peak sets it, before
    // or after --loudness.
    double target = 0, ceiling = -1;
  };
  // The levels begin with a dash and still count as values. "3" lies outside -60 to -1, and
  // "-16dB" is refused for the text after its number.
  const Row rows[] = {
      {"--loudness podcast a.wav", ""},
      {"--loudness -23 a.wav", "", -23},
      {"--loudness -14.5 --true-peak -2 a.wav", "", -14.5, -2},
      {"--true-peak -0.5 --loudness podcast a.wav", "", 0, -0.5},
      {"--loudness loud a.wav", "--loudness loud: give podcast or a level in LUFS from -60 to -1"},
      {"--loudness 3 a.wav", "--loudness 3: give podcast"},
      {"--loudness -16dB a.wav", "--loudness -16dB: give podcast"},
      {"--true-peak 1 --loudness podcast a.wav", "--true-peak 1: give a level in dBTP from -20 to 0"},
      {"--true-peak x a.wav", "--true-peak x: give a level in dBTP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    CommandLine line;
    const std::string problem = ParseCommandLine(Words(row.args), line);
    if (!row.problem.empty()) {
      EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
      // A refused line ends here, since its settings are not looked at.
      continue;
    }
    ASSERT_EQ(problem, "");
    EXPECT_TRUE(line.Encoder.Loudness);
    // Exact comparison works for these doubles: -23, -14.5, -2 and -0.5 have exact binary forms.
    EXPECT_EQ(line.Encoder.LoudnessTarget, row.target);
    EXPECT_EQ(line.Encoder.TruePeakCeiling, row.ceiling);
  }
  CommandLine plain;
  ASSERT_EQ(ParseCommandLine(Words("a.wav"), plain), "");
  EXPECT_FALSE(plain.Encoder.Loudness) << "loudness only where asked";
}

TEST(CommandLine, NamesStandardStreamsAndTheEndOfOptions) {
  CommandLine line;
  // A lone dash is an input name, not an option, and the second one is kept as well rather than
  // dropped as a duplicate.
  ASSERT_EQ(ParseCommandLine({"-", "-"}, line), "");
  EXPECT_EQ(line.Inputs, (std::vector<std::string>{"-", "-"}));

  CommandLine dashed;
  // After "--" each argument is a name, even one spelled like an option. The -b in front of it
  // still counts, as the bit rate below shows.
  ASSERT_EQ(ParseCommandLine({"-b", "64", "--", "-V.wav", "--help", "-"}, dashed), "");
  EXPECT_EQ(dashed.Inputs, (std::vector<std::string>{"-V.wav", "--help", "-"}));
  // Still Encode, so the --help after "--" was taken as a file name and not acted on.
  EXPECT_EQ(dashed.Do, CommandLine::Action::Encode);
  EXPECT_EQ(dashed.Encoder.Bitrate, 64u);
}

TEST(CommandLine, LongOptionsTakeTheirValueAfterAnEqualsSign) {
  CommandLine line;
  // Given as a list, so each element is one argument. "--files-from=-" has a single dash as its
  // value, and "-0" stands alone without one.
  ASSERT_EQ(ParseCommandLine({"--replaygain=album", "--artist=A=B", "--name=%artist%/%title%", "--files-from=-", "-0",
                              "--shard=2/5", "--report=r.jsonl", "--verbose", "a.wav"},
                             line),
            "");
  EXPECT_EQ(line.Encoder.ReplayGain, GainMode::Album);
  EXPECT_EQ(line.Tags.Artist, "A=B");  // only the first '=' ends the name
  EXPECT_EQ(line.NamePattern, "%artist%/%title%");
  EXPECT_EQ(line.FilesFrom, "-");
  EXPECT_TRUE(line.NulSeparated);
  // Given tells a share that was asked for from the default. "2/5" is split at the slash into K 2
  // and N 5.
  EXPECT_TRUE(line.Shard.Given);
  EXPECT_EQ(line.Shard.K, 2u);
  EXPECT_EQ(line.Shard.N, 5u);
  EXPECT_EQ(line.Report, "r.jsonl");
  EXPECT_TRUE(line.Verbose);
  EXPECT_FALSE(line.Encoder.VBR);  // --verbose is not lame's -v

  CommandLine listed;  // a list alone is input enough
  EXPECT_EQ(ParseCommandLine({"--files-from", "list.txt", "--shard", "auto", "--shard-count", "4"}, listed), "");
  // With "auto" no K/N is typed; the number of shares comes from --shard-count.
  EXPECT_TRUE(listed.Shard.Auto);
  EXPECT_EQ(listed.ShardCount, 4u);
}

TEST(CommandLine, HelpAndVersionStopParsingAndNeedNoInput) {
  // The list leaves out -h, because that spelling sets the quality level, as the table of accepted
  // spellings shows.
  for (const char* help : {"--help"}) {
    CommandLine line;
    EXPECT_EQ(ParseCommandLine({help}, line), "");
    EXPECT_EQ(line.Do, CommandLine::Action::Help);
    CommandLine after;
    // --frobnicate would be refused if it were read, so the empty result proves that parsing
    // stopped at --help. The input before it does not turn the action back to Encode.
    EXPECT_EQ(ParseCommandLine({"a.wav", help, "--frobnicate"}, after), "");
    EXPECT_EQ(after.Do, CommandLine::Action::Help);
  }
  CommandLine version;
  // No input is given here, which would be an error for an encoding run.
  EXPECT_EQ(ParseCommandLine({"--version"}, version), "");
  EXPECT_EQ(version.Do, CommandLine::Action::Version);
}

TEST(CommandLine, HelpNamesEveryOptionTheDefaultsAndThePipe) {
  const std::string help = HelpText();
  // The texts are searched for literally, so the value names such as KBPS and the single blanks
  // are part of the check. "-h " ends in a blank so that --help cannot satisfy it.
  for (const char* option : {"-b KBPS", "-V N", "--vbr", "--preset NAME", "-q N|WORD", "-m MODE", "-2", "-r",
                             "-o DIR", "-j N", "--skip-existing", "--title", "--artist", "--album", "--year",
                             "--genre", "--composer", "--comment", "--cover", "-h ", "--help", "--version", "--",
                             "--resample KHZ", "--name PATTERN", "--files-from FILE", "--shard K/N|auto",
                             "--report FILE", "-v, --vbr", "--verbose"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // Phrases that tell the user about defaults and limits. Each must stand unbroken in the help
  // text: rewording one, or wrapping a line inside it, fails this test and means changing both
  // places.
  for (const char* text : {"IN OUT", "FILE|FOLDER", "128 for 44.1 kHz stereo, 64 mono", "joint stereo (default)",
                           "normal (3, the", "No Info frame can be patched into a pipe",
                           "Standard (V2, about 190 kbit/s)", "8, 16, 24", "Exit status", "BMP, JPEG, GIF or PNG",
                           "-V 7 to 9 lower the rate", "%albumartist%"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace job
