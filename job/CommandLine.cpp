/*
 * Turns the program's arguments into a CommandLine and writes the help, both from one table of
 * options. ParseCommandLine looks each argument up in the table and runs the row's function, which
 * stores the value in the line or notes it in Seen. What depends on several options, such as
 * whether a bit rate is legal, waits until the last argument has been read, so the order of
 * options such as -b, -V and --resample does not matter there. Errors travel as text: an empty
 * string means success, and the first message ends the parsing.
 */
#include "job/CommandLine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "job/EncoderChoices.h"
#include "job/OutputNames.h"

namespace job {
namespace {

using encoder::MPEG_QUALITY;
using encoder::MPEG_VERSION;
using encoder::TLameMode;

// What the options said, for the checks that need the whole line (a bit
// rate is legal or not only once the version is known).
struct Seen {
  // True while a -b is in force. A later --preset clears it, so the last of the two decides the
  // rate.
  bool bitrate = false;
  std::string bitrateText;  // as given, for the message
  std::uint32_t bitrateValue = 0;
  // A VBR level has been chosen, by -V or by a VBR preset, and a following -v must not reset it to
  // 4.
  bool vbrQuality = false;
  // Null when no preset was named.
  const Preset* preset = nullptr;
  bool versionGiven = false;   // -2
  // 0 when --resample was not given.
  std::uint32_t resample = 0;  // --resample, Hz
  std::string resampleText;
};

bool AllDigits(std::string_view text) {
  // The limit of six digits lets callers pass the text straight to stoul: the largest value is
  // 999999, so it cannot overflow or throw. Empty text is no number.
  return !text.empty() && text.size() <= 6 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A one-digit level 0 to 9, as -V and -q take it.
bool Level(std::string_view text, std::int32_t& level) {
  // Two characters are already too many, so "10" is turned away and not read as 1.
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  level = text[0] - '0';
  return true;
}

// A level in dB such as -16 or -1.5 (a sign, digits, one point).
bool Decibels(std::string_view text, double& value) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  const auto point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  // Without a point the fraction is taken as "0" so that it passes the check. A part that is
  // present but empty fails: "-16." and ".5" are both refused, and so is "1.2.3", whose fraction
  // would be "2.3".
  const std::string_view fraction = point == std::string_view::npos ? "0" : digits.substr(point + 1);
  if (!AllDigits(whole) || !AllDigits(fraction)) return false;
  // The original text, sign included, is converted once its form is known to be good. Forms stod
  // would take by itself, such as "1e3" or "inf", do not get this far.
  value = std::stod(std::string(text));
  return true;
}

// One accepted spelling and the number it stands for. Enum values are stored as int so that one
// Lookup can serve all the options.
struct Word {
  std::string_view word;
  int value;
};

// The value a word (or letter) stands for, or -1.
int Lookup(std::initializer_list<Word> words, std::string_view text) {
  // Spelling must match exactly, case included. Since -1 means not found, the values in a list
  // must not be negative.
  for (const Word& w : words)
    if (w.word == text) return w.value;
  return -1;
}

// Continuation lines in the help texts below are indented by this many spaces by hand, so changing
// it means changing them too.
constexpr std::size_t kHelpColumn = 17;  // where the options' texts begin

using Apply = std::function<std::string(CommandLine&, Seen&, const std::string& value)>;

// One row of the table. Apply gets the value, or an empty string for a switch, and returns the
// message to show or "" when all is well.
struct Option {
  std::vector<std::string_view> names;
  const char* value;  // the value's name in the help, or nullptr for a switch
  const char* help;   // may hold several lines; "%s" is the value list where one is computed
  Apply apply;
};

// An option without a value that turns one of the line's switches on.
Apply Switches(bool CommandLine::*flag) {
  // The pointer to member is captured by value, so the function can be kept in the static table
  // and used on whichever line is being parsed.
  return [flag](CommandLine& line, Seen&, const std::string&) -> std::string {
    line.*flag = true;
    return "";
  };
}

// A tag option: its value fills one field of every file's tag.
Apply SetsTag(std::string TagFields::*field) {
  return [field](CommandLine& line, Seen&, const std::string& v) -> std::string {
    line.Tags.*field = v;
    // Set even for an empty value, so --artist "" still counts as a tag option given.
    line.AnyTag = true;
    return "";
  };
}

std::string VbrLevelsHelp() {
  std::string text;
  for (const VbrLevel& level : kVbrLevels) {
    text += "                   " + VbrLabel(level.Quality) + "\n";
  }
  return text;
}

const std::vector<Option>& Options() {
  // Built on the first call and unchanged afterwards, so the pointers Find hands out stay valid.
  // The order of the rows is the order of the help.
  static const std::vector<Option> options = {
      {{"-b"}, "KBPS",
       "constant bit rate in kbit/s, 128 or 128k (default: lame's for the\n"
       "                 source, 128 for 44.1 kHz stereo, 64 mono; 32 to 96 lower\n"
       "                 the sample rate as in lame); with VBR the lowest rate\n"
       "                 (default: the version's lowest). The rates:",
       [](CommandLine&, Seen& seen, const std::string& v) -> std::string {
         // One trailing k is dropped, so "128k" and "128" both give 128 while "128kk" is refused.
         // The text as typed is kept for messages.
         std::string digits = v;
         if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) digits.pop_back();
         if (!AllDigits(digits)) return "-b " + v + ": give the bit rate in kbit/s, such as 128 or 128k";
         // Only noted for now: whether the rate is legal, and whether it is the constant rate or
         // the VBR minimum, is settled in CheckWhole.
         seen.bitrate = true;
         seen.bitrateText = v;
         seen.bitrateValue = static_cast<std::uint32_t>(std::stoul(digits));
         return "";
       }},
      {{"-V"}, "N", "variable bit rate (VBR) at quality N, 0 (best) to 9 (smallest);\n"
                    "                 as in lame, -V 7 to 9 lower the rate (44.1 kHz: 32, 24 and\n"
                    "                 22.05 kHz) unless -2 or --resample is given:",
       [](CommandLine& line, Seen& seen, const std::string& v) -> std::string {
         std::int32_t level = 0;
         if (!Level(v, level)) return "-V " + v + ": VBR quality is 0 (best) to 9";
         // A level turns VBR on by itself; -v is not needed beside it.
         line.Encoder.VBR = true;
         line.Encoder.VBRQuality = level;
         seen.vbrQuality = true;
         return "";
       }},
      {{"-v", "--vbr"}, nullptr, "variable bit rate at quality 4, or at -V N",
       [](CommandLine& line, Seen& seen, const std::string&) -> std::string {
         line.Encoder.VBR = true;
         // "-V 2 -v" and "-v -V 2" both end at level 2; -v alone gives 4.
         if (!seen.vbrQuality) line.Encoder.VBRQuality = 4;
         return "";
       }},
      {{"--preset"}, "NAME", "medium (-V 4), standard (-V 2), extreme (-V 0) or insane (-b 320)",
       [](CommandLine& line, Seen& seen, const std::string& v) -> std::string {
         const Preset* preset = FindPreset(v);
         if (!preset) return "--preset " + v + ": the presets are medium, standard, extreme and insane";
         // The preset writes its settings into the encoder at once, over what earlier options put
         // there.
         ApplyPreset(line.Encoder, *preset);
         seen.preset = preset;
         // After a VBR preset a following -v keeps the preset's level; after the constant-rate one
         // it falls back to 4.
         seen.vbrQuality = preset->VBR;
         // Drops an earlier -b: "-b 192 --preset insane" is 320 kbit/s. A -b that comes later sets
         // this again and is used.
         seen.bitrate = false;
         return "";
       }},
      {{"-h"}, nullptr, "high quality: -q 2",
       [](CommandLine& line, Seen&, const std::string&) -> std::string {
         line.Encoder.QualityLevel = 2;
         // The word is put back to normal so that an earlier "-q voice" does not linger beside the
         // level.
         line.Encoder.Quality = MPEG_QUALITY::NORMAL_QUALITY;
         return "";
       }},
      {{"-q"}, "N|WORD",
       "quality 0 (best, slowest) to 9 (fastest), or a word: normal (3, the\n"
       "                 default), high (2), low (7), voice (5 with a 7 kHz low-pass)",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         std::int32_t level = 0;
         // Levels and words exclude each other, and the last one given wins: a level resets the
         // word to normal, and a word sets the level to -1, outside the 0 to 9 range.
         if (Level(v, level)) {
           line.Encoder.QualityLevel = level;
           line.Encoder.Quality = MPEG_QUALITY::NORMAL_QUALITY;
           return "";
         }
         const int word = Lookup({{"normal", int(MPEG_QUALITY::NORMAL_QUALITY)},
                                  {"high", int(MPEG_QUALITY::HIGH_QUALITY)},
                                  {"low", int(MPEG_QUALITY::LOW_QUALITY)},
                                  {"voice", int(MPEG_QUALITY::VOICE_QUALITY)}},
                                 v);
         if (word < 0) return "-q " + v + ": quality is 0 to 9, or normal, high, low or voice";
         line.Encoder.Quality = static_cast<MPEG_QUALITY>(word);
         line.Encoder.QualityLevel = -1;
         return "";
       }},
      {{"-m"}, "MODE",
       "j or joint: joint stereo (default); s or stereo; d or dual: dual\n"
       "                 channel; m or mono: both channels mixed into one",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         const int mode = Lookup({{"s", int(TLameMode::STEREO)},
                                  {"stereo", int(TLameMode::STEREO)},
                                  {"j", int(TLameMode::JSTEREO)},
                                  {"joint", int(TLameMode::JSTEREO)},
                                  {"d", int(TLameMode::DUALCHANNEL)},
                                  {"dual", int(TLameMode::DUALCHANNEL)},
                                  {"m", int(TLameMode::MONO)},
                                  {"mono", int(TLameMode::MONO)}},
                                 v);
         if (mode < 0) return "-m " + v + ": the modes are s (stereo), j (joint), d (dual) and m (mono)";
         line.Encoder.Mode = static_cast<TLameMode>(mode);
         return "";
       }},
      {{"-2"}, nullptr, "MPEG-2: 16, 22.05 or 24 kHz frames, the source's rate halved\n"
                        "                 (default: the rate lame picks, 32, 44.1 or 48 kHz MPEG-1\n"
                        "                 but at low bit rates and -V 7 to 9)",
       [](CommandLine& line, Seen& seen, const std::string&) -> std::string {
         line.Encoder.Version = MPEG_VERSION::MPEG_II;
         // Remembered apart from Version, which also has a default: a later check has to know that
         // MPEG-2 was asked for and not merely set.
         seen.versionGiven = true;
         return "";
       }},
      {{"--resample"}, "KHZ", "the MP3's sample rate: 32, 44.1 or 48 (MPEG-1), 16, 22.05 or\n"
                              "                 24 (MPEG-2)",
       [](CommandLine&, Seen& seen, const std::string& v) -> std::string {
         // Rates are matched as text, in kHz or in Hz, so "44.1" and "44100" both give 44100.
         // Nothing is rounded, and other spellings such as "44.10" are refused.
         const int hz = Lookup({{"16", 16000}, {"22.05", 22050}, {"24", 24000}, {"32", 32000},
                                {"44.1", 44100}, {"48", 48000}, {"16000", 16000}, {"22050", 22050},
                                {"24000", 24000}, {"32000", 32000}, {"44100", 44100}, {"48000", 48000}},
                               v);
         if (hz < 0) return "--resample " + v + ": the rates are 32, 44.1, 48 (MPEG-1), 16, 22.05 and 24 (MPEG-2) kHz";
         seen.resample = static_cast<std::uint32_t>(hz);
         seen.resampleText = v;
         return "";
       }},
      {{"--loudness"}, "podcast|LUFS",
       "bring the audio to a loudness: podcast (-16 LUFS stereo, -19 mono)\n"
       "                 or a level such as -23; peaks limited to --true-peak",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         double lufs = 0;
         // The word is tested first, so Decibels is not asked to read "podcast".
         if (v != "podcast" && (!Decibels(v, lufs) || lufs >= 0 || lufs < -60))
           return "--loudness " + v + ": give podcast or a level in LUFS from -60 to -1, such as -16";
         line.Encoder.Loudness = true;
         // 0 stands for podcast. It cannot be mistaken for a typed level, because the check above
         // refuses 0.
         line.Encoder.LoudnessTarget = v == "podcast" ? 0 : lufs;
         return "";
       }},
      {{"--true-peak"}, "DBTP", "with --loudness: the highest true peak in dBTP (default -1)",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         double dbtp = 0;
         if (!Decibels(v, dbtp) || dbtp > 0 || dbtp < -20)
           return "--true-peak " + v + ": give a level in dBTP from -20 to 0, such as -1";
         line.Encoder.TruePeakCeiling = dbtp;
         return "";
       }},
      {{"-r"}, nullptr, "batch: convert the audio files of the folders named, and below",
       Switches(&CommandLine::Recurse)},
      {{"-o"}, "DIR", "batch: write the MP3s below DIR, mirroring the folders named\n"
                      "                 (default: each beside its WAV)",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         line.OutputFolder = v;
         return "";
       }},
      {{"-j"}, "N", "batch: encode N files at once (default: one per core); 1 also keeps\n"
                     "                 a long file one encoder stream",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         // AllDigits must come first: stoul throws on text that is no number. Zero in any
         // spelling, such as "000", is refused.
         if (!AllDigits(v) || std::stoul(v) == 0) return "-j " + v + ": give a number of jobs, 1 or more";
         line.Jobs = static_cast<unsigned>(std::stoul(v));
         return "";
       }},
      {{"--skip-existing"}, nullptr, "batch: leave out files whose MP3 is already there",
       Switches(&CommandLine::SkipExisting)},
      {{"--title"}, "T", "tag: the title (one file only; default: the file's own title or name)",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         line.Title = v;
         // The title is held outside Tags because it belongs to one file and not to a whole batch.
         // TitleGiven tells an empty title from none.
         line.TitleGiven = line.AnyTag = true;
         return "";
       }},
      {{"--artist"}, "A", "tag: the artist", SetsTag(&TagFields::Artist)},
      {{"--album"}, "A", "tag: the album", SetsTag(&TagFields::Album)},
      {{"--year"}, "Y", "tag: the year or date (yyyy, yyyy-MM or yyyy-MM-dd)",
       [](CommandLine& line, Seen& seen, const std::string& v) -> std::string {
         // DateRule returns the rule that the value breaks, or nothing when it is acceptable.
         if (const std::string rule = DateRule(v); !rule.empty()) return "--year " + v + ": " + rule;
         // SetsTag builds a function, which is called on the spot, so the year sets AnyTag just as
         // the other tag fields do.
         return SetsTag(&TagFields::Year)(line, seen, v);
       }},
      {{"--genre"}, "G", "tag: the genre", SetsTag(&TagFields::Genre)},
      {{"--composer"}, "C", "tag: the composer", SetsTag(&TagFields::Composer)},
      {{"--comment"}, "C", "tag: a comment", SetsTag(&TagFields::Comment)},
      {{"--cover"}, "PICTURE", "tag: a cover picture (BMP, JPEG, GIF or PNG), shrunk to 500 px",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         line.Cover = v;
         line.AnyTag = true;
         return "";
       }},
      {{"--replaygain"}, "MODE", "ReplayGain tags: track, album (an album is a folder) or off (default)",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         const int mode = Lookup({{"off", int(GainMode::Off)}, {"track", int(GainMode::Track)},
                                  {"album", int(GainMode::Album)}},
                                 v);
         if (mode < 0) return "--replaygain " + v + ": give track, album or off";
         line.Encoder.ReplayGain = static_cast<GainMode>(mode);
         return "";
       }},
      {{"--verify"}, nullptr, "decode each MP3 and check its length before it takes its name",
       [](CommandLine& line, Seen&, const std::string&) -> std::string {
         line.Encoder.Verify = true;
         return "";
       }},
      {{"--no-source-tags"}, nullptr, "tag: leave out the sources' own tags and pictures",
       [](CommandLine& line, Seen&, const std::string&) -> std::string {
         line.SourceTags = false;
         return "";
       }},
      {{"--id3v2.3"}, nullptr, "tag: ID3v2.3 with an ID3v1 trailer and a baseline front cover,\n"
                               "                 for older players (default: ID3v2.4)",
       [](CommandLine& line, Seen&, const std::string&) -> std::string {
         line.Format = TagFormat::ID3v23;
         return "";
       }},
      {{"--retag"}, nullptr, "change the tags of the MP3s named in place, the audio untouched:\n"
                             "                 the tag options set (an empty value clears), --cover\n"
                             "                 replaces the front cover, --preserve-time keeps the time",
       [](CommandLine&, Seen&, const std::string&) -> std::string { return "--retag is a run of its own"; }},
      {{"--cue-gaps"}, "MODE", "the gap before a track of a disc image split by its cue sheet:\n"
                               "                 append (to the track before, default), prepend or drop",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         const int mode = Lookup({{"append", int(CueGaps::Append)}, {"prepend", int(CueGaps::Prepend)},
                                  {"drop", int(CueGaps::Drop)}},
                                 v);
         if (mode < 0) return "--cue-gaps " + v + ": give append, prepend or drop";
         line.Cue.Gaps = static_cast<CueGaps>(mode);
         return "";
       }},
      {{"--cue-charset"}, "NAME", "the cue sheets' character set (default: UTF-8 when valid, else guessed\n"
                                  "                 among Windows-1252, cp1251, Shift-JIS and GBK)",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         line.Cue.Charset = v;
         return "";
       }},
      {{"--chapters-from"}, "SHEET", "one MP3 of the cue sheet's whole image (a mix) with the sheet's\n"
                                     "                 tracks as ID3 chapters",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         line.ChaptersFrom = v;
         return "";
       }},
      {{"--no-chapters"}, nullptr, "tag: no ID3 chapters from the sources' markers",
       [](CommandLine& line, Seen&, const std::string&) -> std::string {
         line.Chapters = false;
         return "";
       }},
      {{"-n", "--dry-run"}, nullptr, "print each target and its tags with where each came from;\n"
                                     "                 write nothing",
       Switches(&CommandLine::DryRun)},
      {{"--name"}, "PATTERN",
       "batch: each MP3's name below -o DIR (or beside its source) from its\n"
       "                 tags: %artist% %albumartist% %album% %title% %track% %disc%\n"
       "                 %year% %genre% %filename%; '/' makes folders; [...] vanishes\n"
       "                 when a field in it is empty; e.g. \"%albumartist%/%album%/\n"
       "                 [%disc%-]%track% %title%\"",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         // Checked while parsing, since the code that later makes names from the pattern relies on
         // it having passed.
         if (std::string problem = CheckNamePattern(v); !problem.empty()) return "--name " + v + ": " + problem;
         line.NamePattern = v;
         return "";
       }},
      {{"--files-from"}, "FILE", "batch: also the sources FILE names, one a line (- : standard input)",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         line.FilesFrom = v;
         return "";
       }},
      {{"-0", "--null"}, nullptr, "batch: --files-from's names end in NUL (find -print0)",
       Switches(&CommandLine::NulSeparated)},
      {{"--shard"}, "K/N|auto",
       "batch: convert only the K-th of N shares (1 to N), chosen by the\n"
       "                 sources' names; auto: from SLURM_ARRAY_TASK_ID and\n"
       "                 SLURM_ARRAY_TASK_COUNT, or JOB_COMPLETION_INDEX and --shard-count",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         // Starts afresh so that nothing of an earlier --shard remains: after "--shard auto
         // --shard 2/8" the share is 2 of 8 and no longer automatic.
         line.Shard = {};
         line.Shard.Given = true;
         if (v == "auto") {
           line.Shard.Auto = true;
           return "";
         }
         // The split is at the first slash. "2/8" gives K 2 and N 8, while "2/8/1" fails because
         // "8/1" is not all digits.
         const std::size_t slash = v.find('/');
         if (slash == std::string::npos || !AllDigits(v.substr(0, slash)) || !AllDigits(v.substr(slash + 1)))
           return "--shard " + v + ": give K/N (such as 2/8) or auto";
         line.Shard.K = static_cast<unsigned>(std::stoul(v.substr(0, slash)));
         line.Shard.N = static_cast<unsigned>(std::stoul(v.substr(slash + 1)));
         // Also refuses N = 0, since a K of at least 1 is then larger than N.
         if (line.Shard.K < 1 || line.Shard.K > line.Shard.N)
           return "--shard " + v + ": K runs from 1 to N";
         return "";
       }},
      {{"--shard-count"}, "N", "batch: the number of shares for --shard auto with JOB_COMPLETION_INDEX",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         if (!AllDigits(v) || std::stoul(v) == 0) return "--shard-count " + v + ": give a number of shares, 1 or more";
         line.ShardCount = static_cast<unsigned>(std::stoul(v));
         return "";
       }},
      {{"--report"}, "FILE", "batch: one JSON line per source to FILE (- : standard output):\n"
                             "                 source, target, status, reason, seconds",
       [](CommandLine& line, Seen&, const std::string& v) -> std::string {
         line.Report = v;
         return "";
       }},
      {{"--verbose"}, nullptr, "batch: list the other files a walk passed over",
       Switches(&CommandLine::Verbose)},
      {{"--help"}, nullptr, "this text",
       [](CommandLine& line, Seen&, const std::string&) -> std::string {
         // Ends the parsing as soon as this returns: the arguments after it are not looked at, and
         // the checks of the whole line are not made.
         line.Do = CommandLine::Action::Help;
         return "";
       }},
      {{"--version"}, nullptr, "the program's and the encoder library's versions",
       [](CommandLine& line, Seen&, const std::string&) -> std::string {
         line.Do = CommandLine::Action::Version;
         return "";
       }},
  };
  return options;
}

const Option* Find(std::string_view name) {
  // Matches a whole name, so a value still attached has to be cut off by the caller. Returns null
  // for an unknown name.
  for (const Option& o : Options())
    if (std::find(o.names.begin(), o.names.end(), name) != o.names.end()) return &o;
  return nullptr;
}

std::string VersionName(MPEG_VERSION v) { return v == MPEG_VERSION::MPEG_II ? "MPEG-2" : "MPEG-1"; }

// Declared ahead because CheckRate runs first: it settles the version and then hands it on.
std::string CheckWhole(CommandLine& line, const Seen& seen, MPEG_VERSION version);

// The checks that need every option: a bit rate belongs to the version, which
// --resample sets.
std::string CheckRate(CommandLine& line, const Seen& seen) {
  EncoderSettings& e = line.Encoder;
  if (seen.resample != 0) {
    // 32000 Hz is the lowest MPEG-1 rate, so 24000 means MPEG-2 and 32000 means MPEG-1.
    const MPEG_VERSION of = seen.resample < 32000 ? MPEG_VERSION::MPEG_II : MPEG_VERSION::MPEG_I;
    // Only this pairing conflicts: -2 with 22.05 agrees, and without -2 the rate alone picks the
    // version.
    if (seen.versionGiven && of != MPEG_VERSION::MPEG_II)
      return "--resample " + seen.resampleText + " is an MPEG-1 rate; -2 asks for MPEG-2 (16, 22.05 or 24)";
    // The version follows from the rate here, so bit rates are judged by the MP3's own rate: with
    // --resample 22.05, -b is held against the MPEG-2 list even without -2.
    e.Version = of;
    e.OutSampleRate = seen.resample;
    return CheckWhole(line, seen, of);
  }
  return CheckWhole(line, seen, e.Version);
}

std::string CheckWhole(CommandLine& line, const Seen& seen, MPEG_VERSION version) {
  EncoderSettings& e = line.Encoder;
  const std::string legal = VersionName(version) + " bit rates are " + LegalBitrates(version) + " kbit/s";
  // Concerns a constant-rate preset: insane asks for 320 kbit/s, which MPEG-2 does not have, so
  // "--preset insane -2" is refused in either order.
  if (seen.preset && !seen.preset->VBR && !IsLegalBitrate(version, seen.preset->Bitrate))
    return "--preset " + std::string(seen.preset->Name) + " is " + std::to_string(seen.preset->Bitrate) +
           " kbit/s, which " + VersionName(version) + " does not have: " + legal;
  if (seen.bitrate) {
    if (!IsLegalBitrate(version, seen.bitrateValue)) return "-b " + seen.bitrateText + ": " + legal;
    // Decided here and not at -b, since -V may come after it: "-b 96 -V 2" and "-V 2 -b 96" both
    // make 96 the lowest VBR rate.
    if (e.VBR) e.VBRMinBitrate = seen.bitrateValue;
    else e.Bitrate = seen.bitrateValue;
  } else if (!e.VBR && !seen.preset) {
    // No bit rate asked: the encoder's default for the MP3's rate and
    // channels, as in lame (44.1 kHz: 128 kbit/s stereo, 64 mono); -2 keeps
    // 128.
    if (!seen.versionGiven) e.Bitrate = 0;
  }
  return "";
}

}  // namespace

EncoderSettings CommandLineDefaults() {
  // The state before any option is read. For a constant rate without -b or a preset, CheckWhole
  // replaces the 128 with 0, unless -2 was given.
  EncoderSettings e;
  e.Bitrate = 128;
  e.Mode = TLameMode::JSTEREO;
  e.Quality = MPEG_QUALITY::NORMAL_QUALITY;
  e.Original = 0xFFFFFFFFu;
  e.CRC = 0;
  return e;
}

std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line) {
  // Only the encoder settings are reset; inputs are appended and other fields are kept, so the
  // caller should pass a fresh CommandLine. After an error the line may be partly filled.
  line.Encoder = CommandLineDefaults();
  Seen seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // The rest is taken as names unread, including those that begin with a dash. Leaving the
      // loop still leads to the checks at the end.
      line.Inputs.insert(line.Inputs.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // The size test also lets an empty argument through as a name.
    if (arg.size() < 2 || arg[0] != '-') {  // a name, or "-" for a standard stream
      line.Inputs.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    bool attached = false;
    // The whole argument is tried first; it is taken apart only when no option has exactly that
    // name.
    const Option* option = Find(name);
    if (!option && arg[1] == '-' && arg.find('=') != std::string::npos) {
      // --name=value
      name = arg.substr(0, arg.find('='));
      option = Find(name);
      // A switch such as --verbose=1 is refused, since its value would otherwise be dropped
      // without a word.
      if (option && !option->value) return name + " takes no value";
      // Cut at the first '=', so "--title=a=b" gives the title "a=b".
      value = arg.substr(arg.find('=') + 1);
      // Kept apart from the value because an attached value may be empty: "--artist=" means an
      // empty artist and must not swallow the next argument.
      attached = true;
    } else if (!option && arg[1] != '-' && arg.size() > 2 && std::string_view("bVqm").find(arg[1]) != std::string_view::npos) {
      // lame's one-letter encoder options carry their value: -b128, -V2, -mj.
      name = arg.substr(0, 2);
      // "-mj" becomes -m with "j", and "-qhigh" becomes -q with "high". Letters outside the list
      // do not take this form, so "-j4" is reported as unknown.
      option = Find(name);
      value = arg.substr(2);
      attached = true;
    }
    if (!option) return "unknown option " + arg;
    if (option->value && !attached) {
      if (i + 1 >= args.size()) return name + " needs a value (" + option->value + ")";
      // Taken whatever it looks like, which is what lets "--loudness -16" work although the value
      // begins with a dash. Moving i on keeps it from being read again as an option.
      value = args[++i];
    }
    if (std::string problem = option->apply(line, seen, value); !problem.empty()) return problem;
    // Help or version was asked for, so missing inputs or clashing rates no longer matter.
    if (line.Do != CommandLine::Action::Encode) return "";
  }
  // Has to follow the loop: it judges the bit rate against the version, and either may come from
  // the last option.
  if (std::string problem = CheckRate(line, seen); !problem.empty()) return problem;
  // A cue sheet for chapters or a list of names also counts as input, so a line without file names
  // can be complete.
  if (line.Inputs.empty() && line.ChaptersFrom.empty() && line.FilesFrom.empty()) return "no input";
  return "";
}

std::string UsageText() {
  // HelpText opens with the same two forms, so a change to one belongs in the other as well.
  return "usage: wav2mp3 [options] IN OUT\n"
         "       wav2mp3 [options] [-r] [-o DIR] [-j N] [--skip-existing] [--name PATTERN] [tag options] FILE|FOLDER...\n"
         "wav2mp3 --help lists the options.\n";
}

std::string HelpText() {
  std::string text =
      "usage: wav2mp3 [options] IN OUT\n"
      "       wav2mp3 [options] [-r] [-o DIR] [-j N] [--skip-existing] [--name PATTERN] [tag options] FILE|FOLDER...\n"
      "\n"
      "Which form is meant follows from the arguments, and relative names are\n"
      "taken against the current folder. The first form converts one file and\n"
      "writes exactly OUT, whatever its extension, or OUT/<IN's name>.mp3 when\n"
      "OUT is a folder or ends in '/'; its MP3 is the encoder's output as it\n"
      "stands, untagged unless a tag option is given. IN may be - for standard\n"
      "input (a WAV stream, read to its end) and OUT - for standard output (the\n"
      "tag first, then the audio). No Info frame can be patched into a pipe, so\n"
      "an MP3 written to standard output has no gapless information (players add\n"
      "the encoder's delay and padding) and a VBR one shows no exact duration.\n"
      "\n"
      "Two or more audio files, or -r or -o, make the second form, a batch: it\n"
      "converts every file named and, with -r, the audio files of the folders\n"
      "named (other files are passed over), in natural name order, each folder\n"
      "an album numbered on its own; each MP3 goes beside its WAV, or below DIR\n"
      "with -o, tagged with the tag options over the source's own tags, and\n"
      "where neither gives them, its name as its title and its track number.\n"
      "Two sources that would write one MP3 are never both converted. Every MP3\n"
      "is complete or absent: a failure or a stop leaves no partial file.\n"
      "\n"
      "Options (defaults as the lame command line's: its bit rate and sample\n"
      "rate for the source, joint stereo, quality 3):\n";
  // Each row prints its names, its value's name and its text, so an option added to the table
  // appears here without further work.
  for (const Option& o : Options()) {
    std::string names;
    for (std::string_view n : o.names) names += (names.empty() ? "" : ", ") + std::string(n);
    if (o.value) names += " " + std::string(o.value);
    std::string head = "  " + names;
    // Names that reach the text column push the text to a line of its own; shorter ones are padded
    // to it. "  -b KBPS" is 9 characters and is padded to 17, while "  --skip-existing" is exactly
    // 17 and breaks, since no space would be left before the text.
    if (head.size() >= kHelpColumn) head += "\n" + std::string(kHelpColumn, ' ');
    else head.resize(kHelpColumn, ' ');
    text += head + o.help + "\n";
    // The rates come from LegalBitrates, which the error messages use too, so help and messages
    // show the same list. The row is recognised by its first name, which must therefore stay "-b".
    if (o.names.front() == "-b") {
      text += "                   MPEG-1: " + LegalBitrates(MPEG_VERSION::MPEG_I) + "\n";
      text += "                   MPEG-2: " + LegalBitrates(MPEG_VERSION::MPEG_II) + "\n";
    }
    // These lines complete the -V text, which ends in a colon; this row, too, is found by its
    // first name.
    if (o.names.front() == "-V") text += VbrLevelsHelp();
  }
  text +=
      "  --             the names that follow may begin with a dash\n"
      "\n"
      "Every long option also takes --name=value. Exit status: 0 when every\n"
      "audio file was converted (or skipped by --skip-existing), 1 when any\n"
      "failed or was refused or a batch found no audio, 2 for a usage error,\n"
      "130 after Ctrl-C, 143 after SIGTERM, 129 after SIGHUP. man wav2mp3 has\n"
      "more.\n";
  return text;
}

}  // namespace job
