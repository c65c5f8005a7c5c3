#include "job/Album.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "common/Ascii.h"
#include "input/AudioProbe.h"
#include "job/OutputNames.h"
#include "job/SourceTags.h"

namespace job {
namespace {

namespace fs = std::filesystem;

fs::path Absolute(const fs::path& path) { return AbsoluteName(path); }

// The file's place below root, or nothing when it is not below it.
std::optional<fs::path> Below(const fs::path& file, const fs::path& root) {
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return rel;
}

// A folder's name without the trailing separator ("/music/Live/" is
// "/music/Live").
fs::path WithoutTrailingSlash(fs::path p) {
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// <0, 0, >0 as a sorts before, with or after b, case aside.
int NaturalCompare(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Without leading zeros, a longer run is a larger number.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      const int digits = a.compare(si, ei - si, b, sj, ej - sj);
      if (digits != 0) return digits;
      i = ei;
      j = ej;
      continue;
    }
    const auto ca = static_cast<unsigned char>(common::AsciiLower(a[i]));
    const auto cb = static_cast<unsigned char>(common::AsciiLower(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return 0;
}

// Names the task's MP3 from the pattern over its planned tags; false (and
// the file refused or skipped) when another source writes that name, case
// aside, or with SkipExisting when it exists.
bool NameByPattern(FileTask& task, const AlbumOptions& options, std::vector<SkippedFile>& skipped,
                   std::map<std::string, std::string>& writers) {
  const common::TagModel source = options.SourceTags ? SourceTagsOf(task.Wav) : common::TagModel{};
  const PlannedTags planned = PlanTags(source, task.Tags, task.Fallback);
  const fs::path base = options.OutputFolder.empty() ? fs::path(task.Wav).parent_path() : Absolute(options.OutputFolder);
  task.Mp3 = (base / NameFromPattern(options.NamePattern, planned.Tags, task.Wav)).lexically_normal().string();
  task.CreateFolder = true;
  const auto [first, fresh] = writers.emplace(common::AsciiLower(task.Mp3), task.Wav);
  if (!fresh) {
    skipped.push_back({task.Wav, "its MP3 " + task.Mp3 + " would be the one " + first->second + " writes (names that differ in case only are one name on many disks)",
                       SkippedFile::Why::Refused});
    return false;
  }
  std::error_code ec;
  if (options.SkipExisting && fs::exists(task.Mp3, ec)) {
    skipped.push_back({task.Wav, "its MP3 already exists", SkippedFile::Why::AlreadyDone});
    return false;
  }
  return true;
}

}  // namespace

fs::path AbsoluteName(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return (ec ? path : p).lexically_normal();
}

bool NaturalLess(const std::string& a, const std::string& b) {
  const int c = NaturalCompare(a, b);
  return c != 0 ? c < 0 : a < b;
}

bool NaturalPathLess(const fs::path& a, const fs::path& b) {
  const fs::path fa = a.parent_path(), fb = b.parent_path();
  auto ia = fa.begin(), ib = fb.begin();
  for (; ia != fa.end() && ib != fb.end(); ++ia, ++ib) {
    if (*ia == *ib) continue;
    return NaturalLess(ia->string(), ib->string());
  }
  // One folder holds the other: its own files come first.
  if (ia != fa.end()) return false;
  if (ib != fb.end()) return true;
  return NaturalLess(a.filename().string(), b.filename().string());
}

int DiscNumberOf(std::string_view name) {
  std::size_t i = 0;
  const auto word = [&](std::string_view w) {
    if (!common::EqualNoCase(name.substr(i, w.size()), w)) return false;
    i += w.size();
    return true;
  };
  if (!word("cd") && !word("disc") && !word("disk")) return 0;
  if (i < name.size() && (name[i] == ' ' || name[i] == '_' || name[i] == '-')) ++i;
  if (i == name.size() || name.size() - i > 3) return 0;
  int number = 0;
  for (; i < name.size(); ++i) {
    if (!IsDigit(name[i])) return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

std::string DiscOf(const fs::path& folder, const std::vector<fs::path>& folders) {
  const int k = DiscNumberOf(folder.filename().string());
  if (k == 0) return {};
  std::vector<fs::path> siblings;
  int highest = k;
  for (const fs::path& f : folders) {
    if (f.parent_path() != folder.parent_path()) continue;
    const int n = DiscNumberOf(f.filename().string());
    if (n == 0 || std::find(siblings.begin(), siblings.end(), f) != siblings.end()) continue;
    siblings.push_back(f);
    highest = std::max(highest, n);
  }
  if (std::find(siblings.begin(), siblings.end(), folder) == siblings.end()) siblings.push_back(folder);
  if (siblings.size() < 2) return {};
  return std::to_string(k) + "/" + std::to_string(std::max<std::size_t>(siblings.size(), static_cast<std::size_t>(highest)));
}

std::vector<std::string> AlbumPlaces(const std::vector<std::string>& albums) {
  std::vector<std::string> places(albums.size());
  if (albums.size() < 2) return places;
  std::map<std::string, std::size_t> sizes;
  for (const std::string& album : albums) ++sizes[album];
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < albums.size(); ++i)
    places[i] = std::to_string(++seen[albums[i]]) + "/" + std::to_string(sizes[albums[i]]);
  return places;
}

int AlbumPlan::Count(SkippedFile::Why why) const {
  return static_cast<int>(std::count_if(Skipped.begin(), Skipped.end(), [why](const SkippedFile& s) { return s.Kind == why; }));
}

ProbeResult ProbeAudioFile(const std::string& file, const EncoderSettings& settings) {
  const input::AudioInfo info = input::ProbeAudio(file, RawShapeFor(settings));
  ProbeResult r;
  r.Encodable = info.CanEncode();
  r.Seconds = info.Seconds();
  using input::AudioVerdict;
  if (info.format == "raw PCM") r.Kind = ProbeResult::Content::Raw;
  else if (info.verdict == AudioVerdict::Encodable || info.verdict == AudioVerdict::Unsupported ||
           (info.verdict == AudioVerdict::NoAudio && !info.format.empty()))
    r.Kind = ProbeResult::Content::Container;
  if (!r.Encodable) r.Reason = info.found.empty() ? info.reason : info.found + ". " + info.reason;
  return r;
}

std::string Mp3NameFor(const std::string& wav, const AlbumOptions& options) {
  fs::path mp3 = fs::path(wav).replace_extension(".mp3");
  if (options.OutputFolder.empty()) return mp3.string();
  const fs::path out = Absolute(options.OutputFolder);
  const fs::path file = Absolute(wav);
  // A dropped folder's own name stays in the tree ("Live/CD1/1.mp3"), as a
  // copy of the folder into the output folder would have it.
  for (const std::string& r : options.Roots) {
    const fs::path root = WithoutTrailingSlash(Absolute(r));
    if (file == root) break;  // a file named on its own
    if (Below(file, root))
      return (out / file.lexically_relative(root.parent_path())).replace_extension(".mp3").string();
  }
  return (out / file.filename()).replace_extension(".mp3").string();
}

fs::path SingleTarget(const fs::path& wav, const std::string& mp3, const fs::path& base) {
  fs::path target = fs::path(mp3).is_absolute() ? fs::path(mp3) : Absolute(base) / mp3;
  std::error_code ec;
  const bool folder = (!mp3.empty() && mp3.back() == '/') || fs::is_directory(target, ec);
  if (folder) target = WithoutTrailingSlash(target) / fs::path(wav).filename().replace_extension(".mp3");
  return target.lexically_normal();
}

AlbumPlan PlanAlbum(const std::vector<std::string>& files, const AlbumOptions& options, const TagFields& shared,
                    const Prober& probe, const std::vector<SkippedFile>& unreadable) {
  AlbumPlan plan;
  plan.Skipped = unreadable;
  std::vector<fs::path> folderRoots;
  for (const std::string& r : options.Roots) {
    std::error_code ec;
    if (fs::is_directory(r, ec)) folderRoots.push_back(WithoutTrailingSlash(Absolute(r)));
  }
  const auto walked = [&](const fs::path& file) {
    return std::any_of(folderRoots.begin(), folderRoots.end(), [&](const fs::path& root) { return Below(file, root).has_value(); });
  };

  // Named twice (or once by name and once by a walk) is one file.
  std::vector<fs::path> sources;
  for (const std::string& f : files) sources.push_back(Absolute(f));
  std::sort(sources.begin(), sources.end(), NaturalPathLess);
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  const bool alone = sources.size() == 1 && !walked(sources.front());

  struct Queued {
    FileTask task;
    std::string ownTrack;
  };
  std::vector<Queued> queued;
  std::map<fs::path, std::size_t> groups;  // a source folder is one album
  std::map<fs::path, fs::path> writers;  // MP3 -> the source that writes it
  for (const fs::path& file : sources) {
    const bool fromWalk = walked(file);
    ProbeResult r;
    try {
      r = probe(file.string());
    } catch (const std::exception& error) {
      plan.Skipped.push_back({file.string(), error.what(), SkippedFile::Why::Unreadable});
      continue;
    }
    if (fromWalk && r.Kind != ProbeResult::Content::Container) {
      plan.PassedOver.push_back(file.string());
      continue;
    }
    if (r.Encodable && r.Kind == ProbeResult::Content::Raw && !alone) {
      r.Encodable = false;
      r.Reason = "data without a header, which is taken as audio only when it is the one file named";
    }
    if (!r.Encodable) {
      plan.Skipped.push_back({file.string(), r.Reason, SkippedFile::Why::Refused});
      continue;
    }
    FileTask task;
    task.Wav = file.string();
    task.Group = file.parent_path().string();
    task.CreateFolder = !options.OutputFolder.empty();
    const bool named = !options.NamePattern.empty();  // named once its tags are planned, below
    if (!named) task.Mp3 = Absolute(Mp3NameFor(task.Wav, options)).string();
    const auto [first, fresh] = named ? std::pair{writers.end(), true} : writers.emplace(task.Mp3, file);
    if (!fresh) {
      plan.Skipped.push_back({file.string(), "its MP3 " + task.Mp3 + " would be the one " + first->second.string() + " writes",
                              SkippedFile::Why::Refused});
      continue;
    }
    task.AlbumGroup = groups.try_emplace(file.parent_path(), groups.size()).first->second;
    if (options.SkipExisting && !named) {
      std::error_code ec;
      if (fs::exists(task.Mp3, ec)) {
        plan.Skipped.push_back({file.string(), "its MP3 already exists", SkippedFile::Why::AlreadyDone});
        continue;
      }
    }
    task.Tags = shared;
    task.Tags.Title.clear();
    task.Fallback.Title = fs::path(file).stem().string();
    task.Weight = r.Seconds;
    queued.push_back({std::move(task), r.Track});
  }

  std::vector<std::string> albums;
  for (const Queued& q : queued) albums.push_back(q.task.Group);
  const std::vector<std::string> places = AlbumPlaces(albums);
  const std::set<std::string> distinct(albums.begin(), albums.end());
  const std::vector<fs::path> folders(distinct.begin(), distinct.end());
  std::map<std::string, std::string> patternWriters;  // the MP3, case aside -> its source
  for (std::size_t i = 0; i < queued.size(); ++i) {
    Queued& q = queued[i];
    q.task.Tags.Disc.clear();
    q.task.Fallback.Disc = DiscOf(q.task.Group, folders);
    q.task.Tags.Track.clear();
    q.task.Fallback.Track = q.ownTrack.empty() ? places[i] : q.ownTrack;
    if (!options.NamePattern.empty() && !NameByPattern(q.task, options, plan.Skipped, patternWriters)) continue;
    plan.Files.push_back(std::move(q.task));
  }
  return plan;
}

}  // namespace job
