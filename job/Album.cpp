#include "job/Album.h"

#include "encoder/AudioProbe.h"

#include <filesystem>
#include <map>
#include <system_error>

namespace job {
namespace {

namespace fs = std::filesystem;

fs::path Absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return (ec ? fs::path(path) : p).lexically_normal();
}

// The file's place below root, or nothing when it is not below it.
std::optional<fs::path> Below(const fs::path& file, const fs::path& root) {
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

}  // namespace

ProbeResult ProbeAudioFile(const std::string& file, const EncoderSettings& settings) {
  const encoder::AudioInfo info = encoder::ProbeAudio(file, RawShapeFor(settings));
  ProbeResult r;
  r.Encodable = info.CanEncode();
  r.Title = info.title;
  r.Seconds = info.Seconds();
  if (!r.Encodable) r.Reason = info.found.empty() ? info.reason : info.found + ". " + info.reason;
  return r;
}

std::string Mp3NameFor(const std::string& wav, const AlbumOptions& options) {
  fs::path mp3 = fs::path(wav).replace_extension(".mp3");
  if (options.OutputFolder.empty()) return mp3.string();
  // Absolute, since a relative MP3 name would be taken against each WAV's
  // folder.
  const fs::path out = Absolute(options.OutputFolder);
  const fs::path file = Absolute(wav);
  // A dropped folder's own name stays in the tree ("Live/CD1/1.mp3"), as a
  // copy of the folder into the output folder would have it.
  for (const std::string& r : options.Roots) {
    fs::path root = Absolute(r);
    if (!root.has_filename()) root = root.parent_path();
    if (file == root) break;  // a file named on its own
    if (Below(file, root))
      return (out / file.lexically_relative(root.parent_path()))
          .replace_extension(".mp3")
          .string();
  }
  return (out / file.filename()).replace_extension(".mp3").string();
}

AlbumPlan PlanAlbum(const std::vector<std::string>& files, const AlbumOptions& options,
                    const TagFields& shared, const Prober& probe) {
  AlbumPlan plan;
  std::vector<ProbeResult> found;
  std::map<fs::path, std::size_t> groups;  // a source folder is one album
  for (const std::string& file : files) {
    ProbeResult r;
    try {
      r = probe(file);
    } catch (const std::exception& error) {
      r.Encodable = false;
      r.Reason = error.what();
    }
    if (!r.Encodable) {
      plan.Skipped.push_back({file, r.Reason});
      continue;
    }
    FileTask task;
    task.Wav = file;
    task.Mp3 = Mp3NameFor(file, options);
    task.CreateFolder = !options.OutputFolder.empty();
    task.AlbumGroup = groups.try_emplace(Absolute(file).parent_path(), groups.size()).first->second;
    if (options.SkipExisting) {
      std::error_code ec;
      if (fs::exists(task.Mp3, ec)) {
        plan.Skipped.push_back({file, "its MP3 already exists", true});
        continue;
      }
    }
    task.Tags = shared;
    task.Tags.Title = r.Title.empty() ? fs::path(file).stem().string() : r.Title;
    task.Weight = r.Seconds;
    plan.Files.push_back(std::move(task));
  }
  // A file on its own is no album: it gets no track number.
  const std::size_t total = plan.Files.size();
  for (std::size_t i = 0; total > 1 && i < total; ++i)
    plan.Files[i].Tags.Track = std::to_string(i + 1) + "/" + std::to_string(total);
  return plan;
}

}  // namespace job
