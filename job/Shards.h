// One worker's share of a batch on a cluster: every source belongs to exactly
// one of N shares, by a stable hash (FNV-1a, 64 bits) of its name as named
// (or, when a walk found it, of its path below the folder named), so N
// workers given the same sources in any order, on machines that mount them
// anywhere, split them disjointly and completely.
//
//   job::Share share;
//   std::string problem = job::ShardFromEnvironment(std::getenv, 0, share);  // --shard auto
//   job::ShardKeys keys(namedInputs);
//   if (job::InShard(keys.KeyOf(absolutePath), share)) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace job {

struct Share {
  unsigned K = 1;  // 1 to N
  unsigned N = 1;
};

std::uint64_t Fnv1a64(std::string_view text);

bool InShard(std::string_view key, const Share& share);

// --shard auto: SLURM_ARRAY_TASK_ID (less SLURM_ARRAY_TASK_MIN when set) of
// SLURM_ARRAY_TASK_COUNT, else JOB_COMPLETION_INDEX (from 0) of `count`
// (--shard-count). The message says what is missing or wrong, else "".
using Environment = std::function<const char*(const char*)>;
std::string ShardFromEnvironment(const Environment& env, unsigned count, Share& share);

// The key of each source: the name as the user gave it, or its path below
// the folder named when a walk found it.
class ShardKeys {
 public:
  explicit ShardKeys(const std::vector<std::string>& named);
  std::string KeyOf(const std::filesystem::path& absolute) const;

 private:
  std::map<std::filesystem::path, std::string> named_;  // absolute -> as given
  std::vector<std::filesystem::path> folders_;
};

}  // namespace job
