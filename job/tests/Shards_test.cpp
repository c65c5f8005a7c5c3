// A batch split among workers, and the report each writes.
#include "job/Report.h"
#include "job/Shards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/support/Peers.h"

namespace job {
namespace {

// The map remembers which share first took a name. A second claim makes emplace return false, so
// overlap fails inside the loop, while a name no share took shows up as a short map at the end.
TEST(Shards, SharesAreDisjointCompleteEvenAndKeepTheirFilesWhenTheListChanges) {
  std::vector<std::string> names;
  // The running number keeps all 3000 names distinct although the folders repeat every 37, so the
  // map's size can be compared with the list's.
  for (int i = 0; i < 3000; ++i) names.push_back("Artist " + std::to_string(i % 37) + "/track " + std::to_string(i) + ".wav");
  const unsigned n = 7;
  std::map<std::string, unsigned> owner;
  for (unsigned k = 1; k <= n; ++k) {
    std::size_t count = 0;
    for (const std::string& name : names) {
      if (!InShard(name, {k, n})) continue;
      EXPECT_TRUE(owner.emplace(name, k).second) << name << " in two shares";
      ++count;
    }
    // 3000/7 = 429 each, give or take a few standard deviations (~19).
    EXPECT_NEAR(static_cast<double>(count), 3000.0 / n, 100.0) << "share " << k;
  }
  EXPECT_EQ(owner.size(), names.size());
  // The share is the name's alone: FNV-1a's published value, not the list's order.
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_TRUE(InShard("anything", {1, 1}));
}

TEST(Shards, KeysAreTheNamesGivenOrThePathBelowTheFolderNamed) {
  const support::TempDir temp("shardkeys");
  const std::filesystem::path music = temp.Path() / "music";
  std::filesystem::create_directories(music / "A");
  // The folder is given with a trailing separator, which must not end up in the key or shift where
  // the relative part starts.
  const ShardKeys keys({(music / "").string(), "loose.wav"});
  EXPECT_EQ(keys.KeyOf(music / "A" / "1.wav"), "A/1.wav");  // the same wherever it is mounted
  // The file was given by a relative name but is looked up by its absolute path; the key is still
  // the name as given.
  EXPECT_EQ(keys.KeyOf(std::filesystem::current_path() / "loose.wav"), "loose.wav");
}

TEST(Shards, AutoReadsTheSchedulersVariables) {
  // A row with an empty problem expects success and compares the share; otherwise problem is a
  // piece of the message and share is ignored. A count of 0 stands for no --shard-count.
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    unsigned count;
    Share share;
    const char* problem;
  };
  // Shares count from 1, so K is the id less the array's minimum, plus 1: id 0 gives 1 of 4, and
  // id 4 with minimum 1 gives 4 of 4. Without that minimum id 4 would be share 5 of 4 and is
  // refused.
  const Row rows[] = {
      {"Slurm array from 0", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, {1, 4}, ""},
      {"Slurm array from 1", {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, 0, {4, 4}, ""},
      {"Slurm id past the count", {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, {}, "outside the array"},
      {"Slurm without a count", {{"SLURM_ARRAY_TASK_ID", "1"}}, 0, {}, "SLURM_ARRAY_TASK_COUNT"},
      {"Kubernetes indexed Job", {{"JOB_COMPLETION_INDEX", "2"}}, 3, {3, 3}, ""},
      {"Kubernetes without --shard-count", {{"JOB_COMPLETION_INDEX", "2"}}, 0, {}, "add --shard-count"},
      {"Kubernetes index too high", {{"JOB_COMPLETION_INDEX", "3"}}, 3, {}, "not below --shard-count 3"},
      {"not a number", {{"JOB_COMPLETION_INDEX", "x"}}, 3, {}, "not a number"},
      {"no scheduler", {}, 3, {}, "--shard auto needs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No row expects 9 of 9, so a success that leaves the share unset fails the comparison.
    Share share{9, 9};
    const std::string problem = ShardFromEnvironment(
        [&](const char* name) -> const char* {
          // Answers as getenv does, with null for an unset variable. The pointer stays good
          // because the row outlives the call.
          const auto it = row.env.find(name);
          return it == row.env.end() ? nullptr : it->second.c_str();
        },
        row.count, share);
    if (*row.problem == '\0') {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(share.K, row.share.K);
      EXPECT_EQ(share.N, row.share.N);
    } else {
      EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
    }
  }
}

TEST(Report, LinesAreJsonWhateverTheNamesHold) {
  const std::string line = ReportLine({"/m/\"quoted\" \\ back\nnew\x01.wav", "/o/\xC3\xA4.mp3", ReportStatus::Refused,
                                       "bad \xFF byte", 1.23456});
  EXPECT_EQ(line,
            "{\"source\":\"/m/\\\"quoted\\\" \\\\ back\\nnew\\u0001.wav\",\"target\":\"/o/\xC3\xA4.mp3\","
            "\"status\":\"refused\",\"reason\":\"bad \xEF\xBF\xBD byte\",\"seconds\":1.235}\n");
  // A third-party parser reads every field back.
  const support::TempDir temp("report");
  const auto file = temp.Path() / "r.jsonl";
  {
    ReportFile report;
    ASSERT_EQ(report.Open(file.string()), "");
    ASSERT_TRUE(report.Write({"a\tb.wav", "", ReportStatus::Skipped, "its MP3 already exists", 0}));
    // Closed before Python opens the file, so the parser sees the finished line.
    ASSERT_EQ(report.Close(), "");
  }
  const auto r = support::RunCommand("/usr/bin/python3 -c 'import json,sys; [print(json.loads(l)[\"source\"], json.loads(l)[\"status\"]) "
                                     "for l in open(sys.argv[1])]' " + support::Quote(file));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "a\tb.wav skipped\n");
}

}  // namespace
}  // namespace job
