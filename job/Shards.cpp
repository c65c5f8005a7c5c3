/*
 * Turns a source's path into a key that doesn't depend on where the inputs are mounted, and hashes
 * it to pick the one share that takes it. ShardKeys remembers the inputs as named, KeyOf looks a
 * path up among them, and InShard compares the hash with a Share, which ShardFromEnvironment can
 * fill from the cluster's variables. Workers split a batch cleanly only if they agree on the named
 * inputs and on N.
 */
#include "job/Shards.h"

#include <algorithm>
#include <system_error>

#include "common/Ascii.h"
#include "job/Album.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// As the plan names its files; a folder without its trailing separator.
fs::path Absolute(const fs::path& path) {
  fs::path p = AbsoluteName(path);
  return !p.has_filename() && p.has_parent_path() && p != p.root_path() ? p.parent_path() : p;
}

bool Number(const char* text, unsigned long& value) {
  // Nine digits at most keep std::stoul from overflowing and let the value fit a 32-bit unsigned.
  if (!text || !common::IsDigits(text) || std::string_view(text).size() > 9) return false;
  value = std::stoul(text);
  return true;
}

}  // namespace

std::uint64_t Fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

bool InShard(std::string_view key, const Share& share) {
  // K counts from 1 and the remainder from 0: with N = 4, remainder 2 belongs to K = 3. N of 0 or
  // 1 takes everything and never reaches the division.
  return share.N <= 1 || Fnv1a64(key) % share.N == share.K - 1;
}

std::string ShardFromEnvironment(const Environment& env, unsigned count, Share& share) {
  unsigned long index = 0, total = 0, min = 0;
  if (const char* id = env("SLURM_ARRAY_TASK_ID")) {
    if (!Number(id, index)) return std::string("SLURM_ARRAY_TASK_ID is '") + id + "', not a number";
    if (!Number(env("SLURM_ARRAY_TASK_COUNT"), total) || total == 0)
      return "SLURM_ARRAY_TASK_ID is set but SLURM_ARRAY_TASK_COUNT is not a number of tasks";
    if (env("SLURM_ARRAY_TASK_MIN") && !Number(env("SLURM_ARRAY_TASK_MIN"), min))
      return "SLURM_ARRAY_TASK_MIN is not a number";
    // index < min comes first, as the unsigned subtraction would wrap. With MIN 1, COUNT 4 and ID
    // 3, the share is 3 of 4.
    if (index < min || index - min >= total)
      return "SLURM_ARRAY_TASK_ID " + std::to_string(index) + " is outside the array's " + std::to_string(total) +
             " tasks from " + std::to_string(min) + " (give --array=0-" + std::to_string(total - 1) + ")";
    share = {static_cast<unsigned>(index - min + 1), static_cast<unsigned>(total)};
    return "";
  }
  if (const char* id = env("JOB_COMPLETION_INDEX")) {
    if (!Number(id, index)) return std::string("JOB_COMPLETION_INDEX is '") + id + "', not a number";
    if (count == 0) return "JOB_COMPLETION_INDEX gives no number of shares: add --shard-count N (the Job's completions)";
    if (index >= count)
      return "JOB_COMPLETION_INDEX " + std::to_string(index) + " is not below --shard-count " + std::to_string(count);
    share = {static_cast<unsigned>(index + 1), count};
    return "";
  }
  return "--shard auto needs SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT (a Slurm array) or "
         "JOB_COMPLETION_INDEX with --shard-count (a Kubernetes indexed Job)";
}

ShardKeys::ShardKeys(const std::vector<std::string>& named) {
  for (const std::string& n : named) {
    const fs::path absolute = Absolute(n);
    named_.emplace(absolute, n);
    std::error_code ec;
    if (fs::is_directory(absolute, ec)) folders_.push_back(absolute);
  }
}

std::string ShardKeys::KeyOf(const fs::path& absolute) const {
  // A path named outright keeps the user's spelling, even if it also lies below a named folder.
  if (const auto it = named_.find(absolute); it != named_.end()) return it->second;
  for (const fs::path& folder : folders_) {
    const fs::path rel = absolute.lexically_relative(folder);
    // A relative path starting with ".." lies outside the folder. Below /data/in, /data/in/a/b.wav
    // gets the key a/b.wav.
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
  }
  return absolute.string();
}

}  // namespace job
