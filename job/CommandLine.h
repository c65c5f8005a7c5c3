// wav2mp3's command line: its options as one table, parsed into the job's
// values, with lame's habits (-V, --preset, -b 128k, -q 0-9, -m j, joint
// stereo by default) beside the program's own words. Every value is checked
// here, against the MPEG version chosen, so a bad one is refused before any
// file is touched; the program's exit status for that is 2.
//
//   job::CommandLine line;
//   const std::string problem = job::ParseCommandLine(args, line);  // args without argv[0]
//   if (!problem.empty()) ...               // "wav2mp3: " + problem, exit 2
//   if (line.Do == job::CommandLine::Action::Help) std::fputs(job::HelpText().c_str(), stdout);
//
// Any argument that begins with a dash (but "-" alone) is an option, and one
// the table does not know is refused: only lame's one-letter encoder options
// take their value attached (-b128, -V2, -q2, -mj), and every long option
// takes it after '=' as well (--replaygain=album).
//
// Nothing is run here: which form the names make (IN OUT or a batch) and
// what happens to them is the program's business.
#pragma once

#include <string>
#include <vector>

#include "job/CueSplit.h"
#include "job/EncodeJob.h"

namespace job {

// "-" names standard input (as IN) or standard output (as OUT).
inline constexpr const char* kStandardStream = "-";

struct CommandLine {
  enum class Action { Encode, Help, Version };
  Action Do = Action::Encode;
  // The encoder's settings; Tags holds the tag options' fields for every file.
  EncoderSettings Encoder;
  TagFields Tags;
  bool AnyTag = false;  // a tag option was given
  std::string Title;    // --title: one file's title
  bool TitleGiven = false;
  std::string Cover;    // --cover PICTURE
  bool Recurse = false;
  bool SkipExisting = false;
  std::string OutputFolder;  // -o DIR
  unsigned Jobs = 0;         // -j N; 0: one per core
  bool Verbose = false;      // --verbose: list the files a walk passed over
  bool DryRun = false;       // -n: print the plan and the tags, write nothing
  bool SourceTags = true;    // --no-source-tags turns the sources' own tags off
  TagFormat Format = TagFormat::ID3v24;  // --id3v2.3
  CueOptions Cue;  // --cue-gaps, --cue-charset
  std::string ChaptersFrom;  // --chapters-from SHEET
  bool Chapters = true;      // --no-chapters turns them off
  std::vector<std::string> Inputs;
  std::string NamePattern;   // --name PATTERN: the MP3s' names from their tags
  std::string FilesFrom;     // --files-from FILE ("-": standard input)
  bool NulSeparated = false;  // -0: FILE's names end in NUL, not newline
  // --shard K/N (K from 1 to N) or --shard auto (Shard.Auto, N from
  // --shard-count when the scheduler gives only an index).
  struct ShardChoice {
    bool Given = false;
    bool Auto = false;
    unsigned K = 0, N = 0;
  } Shard;
  unsigned ShardCount = 0;
  std::string Report;         // --report FILE: one JSON line per source
};

// The defaults wav2mp3 starts from: lame's (128 kbit/s, joint stereo,
// quality 3, original bit set, no CRC).
EncoderSettings CommandLineDefaults();

// Fills `line` from the arguments (without the program's name); an error
// message naming the option and the legal values when they are wrong, else
// empty. --help and --version stop parsing there (-h is lame's -q 2).
std::string ParseCommandLine(const std::vector<std::string>& args, CommandLine& line);

// The text -h and --help print: both forms, every option with its default.
std::string HelpText();
// The short reminder printed after a usage error.
std::string UsageText();

}  // namespace job
