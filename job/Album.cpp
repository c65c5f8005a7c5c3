/*
 * Decides a batch's or a single conversion's whole plan before anything is encoded: sources go in,
 * and queued tasks come out beside the files left out and why. PlanAlbum works in two passes,
 * because a file's track and disc numbers depend on what else is queued. The first makes names
 * absolute, sorts and de-duplicates them, probes the files and drops the unusable ones; the second
 * numbers, groups, tags and, with a pattern, names what remains. Cue sheet tracks join last. The
 * natural order defined here fixes both the queue and which of two clashing files wins, and
 * PlanSingle runs a shorter form of the same steps.
 */
#include "job/Album.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "input/AudioProbe.h"
#include "input/AudioSource.h"
#include "input/SourceTags.h"
#include "job/CommandLine.h"
#include "job/OutputNames.h"
#include "job/SourceTags.h"

namespace job {
namespace {

namespace fs = std::filesystem;

fs::path Absolute(const fs::path& path) { return AbsoluteName(path); }

// The file's place below root, or nothing when it is not below it.
std::optional<fs::path> Below(const fs::path& file, const fs::path& root) {
  // The comparison is by name alone, so both paths must already be absolute and normal.
  // "/m/a/1.wav" against "/m" gives "a/1.wav"; against "/m/b" it gives "../a/1.wav", whose first
  // element rules it out. The root itself gives "." and does not count as below.
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return rel;
}

// A folder's name without the trailing separator ("/music/Live/" is
// "/music/Live").
fs::path WithoutTrailingSlash(fs::path p) {
  // A path that ends in a separator has an empty filename, and its parent is the same folder
  // without it. The root "/" has no filename either and must stay as it is.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// <0, 0, >0 as a sorts before, with or after b, case aside.
int NaturalCompare(const std::string& a, const std::string& b) {
  // The two indexes move separately because equal numbers may have different lengths: "a01b" and
  // "a1b" match up to their ends.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      // Leading zeros are skipped, but the last digit of a run stays, so "0" and "000" still
      // compare as the number zero. Runs are compared as text and not converted, so a run of forty
      // digits cannot overflow.
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      // Without leading zeros, a longer run is a larger number.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      // Both runs now have the same length, so byte order is numeric order: "12" before "15".
      const int digits = a.compare(si, ei - si, b, sj, ej - sj);
      if (digits != 0) return digits;
      i = ei;
      j = ej;
      continue;
    }
    // Compared as unsigned, so bytes above 127 sort after ASCII whether or not the platform's char
    // is signed.
    const auto ca = static_cast<unsigned char>(common::AsciiLower(a[i]));
    const auto cb = static_cast<unsigned char>(common::AsciiLower(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One name is the beginning of the other, and the shorter sorts first: "Live" before "Live 2".
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return 0;
}

// Each sheet's tracks are one album, in the queue where its image's name
// falls.
void AddCueTracks(AlbumPlan& plan, CueExpansion cues, std::size_t groups, const TagLayers& tags) {
  // Numbers the sheets from 0 in the order their tracks arrive; the number is added to `groups`
  // below.
  std::map<std::string, std::size_t> sheetGroups;
  std::map<std::string, std::string> writers;  // MP3 -> the file or track that writes it
  // The files already planned claim their MP3 names first, so a cue track that meets one of them
  // is the one refused.
  for (const FileTask& t : plan.Files) writers.emplace(t.Mp3, t.Wav);
  for (FileTask& t : cues.Tasks) {
    const auto [first, fresh] = writers.emplace(t.Mp3, t.Label);
    if (!fresh) {
      plan.Skipped.push_back({t.Label, "its MP3 " + t.Mp3 + " would be the one " + first->second + " writes",
                              SkippedFile::Why::Refused});
      continue;
    }
    // Sheet albums are numbered after the folder albums. With three folder albums (0 to 2), the
    // first sheet's tracks get 3 and the second's get 4, so no sheet shares a ReplayGain group
    // with a folder.
    t.AlbumGroup = groups + sheetGroups.try_emplace(t.Group, sheetGroups.size()).first->second;
    // What was typed stands over the sheet's values (Sheet); the remembered
    // and default boxes fill what the sheet and the image leave.
    t.TypedAs = tags.TypedAs;
    t.Remembered = tags.Remembered;
    t.Defaults = tags.Defaults;
    t.Planned = true;
    t.AlbumFolder = fs::path(t.Group).parent_path().string();
    plan.Files.push_back(std::move(t));
  }
  // Tracks cut from one image carry the same Wav and compare equal here, so the sort must be
  // stable to keep them in the sheet's order.
  std::stable_sort(plan.Files.begin(), plan.Files.end(),
                   [](const FileTask& a, const FileTask& b) { return NaturalPathLess(a.Wav, b.Wav); });
  for (SkippedFile& s : cues.Skipped) plan.Skipped.push_back(std::move(s));
}

}  // namespace

fs::path AbsoluteName(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return (ec ? path : p).lexically_normal();
}

bool NaturalLess(const std::string& a, const std::string& b) {
  // NaturalCompare calls "01" and "1", or "A" and "a", equal. The byte comparison then gives
  // unequal names a fixed order, so sorting does not depend on the order the files came in.
  const int c = NaturalCompare(a, b);
  return c != 0 ? c < 0 : a < b;
}

bool NaturalPathLess(const fs::path& a, const fs::path& b) {
  // Folders are compared element by element and the first difference decides; file names count
  // only within the same folder. So "/m/9.wav" comes before "/m/CD1/1.wav", and "/m/CD2/1.wav"
  // before "/m/CD10/1.wav".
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
  // Steps past w when the name goes on with it at i, and otherwise leaves i alone, so the three
  // words can be tried in turn from the start.
  const auto word = [&](std::string_view w) {
    if (!common::EqualNoCase(name.substr(i, w.size()), w)) return false;
    i += w.size();
    return true;
  };
  if (!word("cd") && !word("disc") && !word("disk")) return 0;
  if (i < name.size() && (name[i] == ' ' || name[i] == '_' || name[i] == '-')) ++i;
  // One to three digits must remain, which keeps the number at 999 or less and turns away a bare
  // "CD". "Disc 12" has two left after the space and gives 12; "CD1 bonus" has too many and gives
  // 0.
  if (i == name.size() || name.size() - i > 3) return 0;
  int number = 0;
  for (; i < name.size(); ++i) {
    // One character that is not a digit makes the whole name no disc name, as in "CD1a".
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
    // Neighbours that are not disc folders are ignored, and a repeated folder counts once, so a
    // caller may pass one entry per file.
    if (n == 0 || std::find(siblings.begin(), siblings.end(), f) != siblings.end()) continue;
    siblings.push_back(f);
    highest = std::max(highest, n);
  }
  // The folder counts as its own sibling even when the caller's list lacks it.
  if (std::find(siblings.begin(), siblings.end(), folder) == siblings.end()) siblings.push_back(folder);
  if (siblings.size() < 2) return {};
  // CD1 and CD3 are two siblings with highest number 3, giving "1/3" and "3/3". "CD1" beside "Disc
  // 1" is two siblings with highest number 1, so both get "1/2".
  return std::to_string(k) + "/" + std::to_string(std::max<std::size_t>(siblings.size(), static_cast<std::size_t>(highest)));
}

std::vector<std::string> AlbumPlaces(const std::vector<std::string>& albums) {
  std::vector<std::string> places(albums.size());
  if (albums.size() < 2) return places;
  // The totals need a pass of their own before the first "k/n" can be written. Albums A, A, B give
  // "1/2", "2/2", "1/1"; the files of an album need not stand together.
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

ProbeResult ProbeAudioFile(const std::string& file, const EncoderSettings& settings, bool withTags) {
  // One opening of the file for the probe and the tags.
  const common::UniqueFd fd = common::OpenFile(file, O_RDONLY | O_CLOEXEC);
  if (!fd.IsOpen()) throw input::InputError("cannot open '" + file + "' for reading: " + common::ErrnoText());
  // A folder can be opened for reading on POSIX systems, so it has to be told apart here. Asking
  // the open descriptor and not the name ties the size to the file that is read below.
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) throw input::InputError("cannot read '" + file + "': " + common::ErrnoText());
  if (S_ISDIR(st.st_mode)) throw input::InputError("cannot encode '" + file + "': it is a folder");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const input::AudioInfo info = input::AudioSource(input::ReadAtFd(fd.Get()), size, RawShapeFor(settings)).Info();
  ProbeResult r;
  r.Encodable = info.CanEncode();
  r.Seconds = info.Seconds();
  using input::AudioVerdict;
  // Kind is set apart from Encodable because PlanAlbum passes over a walked file by its content,
  // not by whether it can be encoded. Raw is tested first: encodable raw PCM would otherwise match
  // the container branch. What matches neither keeps the default, Other.
  if (info.format == "raw PCM") r.Kind = ProbeResult::Content::Raw;
  else if (info.verdict == AudioVerdict::Encodable || info.verdict == AudioVerdict::Unsupported ||
           (info.verdict == AudioVerdict::NoAudio && !info.format.empty()))
    r.Kind = ProbeResult::Content::Container;
  if (!r.Encodable) r.Reason = info.found.empty() ? info.reason : info.found + ". " + info.reason;
  if (withTags && r.Encodable) {
    // What cannot be parsed is left out; a read that fails reads nothing.
    auto tags = std::make_shared<common::TagModel>(input::ReadSourceTags(input::ReadAtFd(fd.Get()), size));
    // Copied out before the model's pointer is moved away on the next line.
    r.Track = (*tags)[common::TagField::Track];
    r.Tags = std::move(tags);
  }
  return r;
}

std::string Mp3NameFor(const std::string& wav, const AlbumOptions& options) {
  // The last extension alone is replaced: "a.b.wav" becomes "a.b.mp3".
  fs::path mp3 = fs::path(wav).replace_extension(".mp3");
  if (options.OutputFolder.empty()) return mp3.string();
  const fs::path out = Absolute(options.OutputFolder);
  const fs::path file = Absolute(wav);
  // A dropped folder's own name stays in the tree ("Live/CD1/1.mp3"), as a
  // copy of the folder into the output folder would have it.
  for (const std::string& r : options.Roots) {
    const fs::path root = WithoutTrailingSlash(Absolute(r));
    // Leaving the loop puts the file at the output folder's top, and no later root is tried for
    // it.
    if (file == root) break;  // a file named on its own
    // With root "/music/Live" and output "/out", "/music/Live/CD1/1.wav" is taken relative to
    // "/music" and becomes "/out/Live/CD1/1.mp3". When roots lie inside one another, the first one
    // listed that holds the file decides.
    if (Below(file, root))
      return (out / file.lexically_relative(root.parent_path())).replace_extension(".mp3").string();
  }
  return (out / file.filename()).replace_extension(".mp3").string();
}

fs::path SingleTarget(const fs::path& wav, const std::string& mp3, const fs::path& base) {
  fs::path target = fs::path(mp3).is_absolute() ? fs::path(mp3) : Absolute(base) / mp3;
  std::error_code ec;
  // A trailing '/' means a folder even when none exists yet; without it the disk is asked, and an
  // error there counts as no folder. "out/" against base "/m" turns a.wav into "/m/out/a.mp3".
  const bool folder = (!mp3.empty() && mp3.back() == '/') || fs::is_directory(target, ec);
  if (folder) target = WithoutTrailingSlash(target) / fs::path(wav).filename().replace_extension(".mp3");
  return target.lexically_normal();
}

namespace {

// A plan's files that share equal pictures (an album's embedded cover) share
// one copy of them: a thousand files need not hold a thousand covers.
class PictureShelf {
 public:
  std::shared_ptr<const std::vector<common::TagPicture>> Keep(std::vector<common::TagPicture> pictures) {
    if (pictures.empty()) return nullptr;
    // Sets are matched by their content, so equal covers read from different files end up as one
    // copy.
    for (const auto& kept : kept_)
      if (*kept == pictures) return kept;
    auto made = std::make_shared<const std::vector<common::TagPicture>>(std::move(pictures));
    // The last few distinct sets: an album's files come together.
    if (kept_.size() == 4) kept_.erase(kept_.begin());
    kept_.push_back(made);
    return made;
  }

 private:
  // Oldest first, at most four. A set that drops out lives on for as long as a task still points
  // to it.
  std::vector<std::shared_ptr<const std::vector<common::TagPicture>>> kept_;
};

bool IsFolder(const fs::path& path) {
  // A path that cannot be examined counts as no folder, and nothing is thrown.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string FolderRefusal(const fs::path& mp3) {
  return "its MP3 " + mp3.string() + " is a folder, which is not written into";
}

}  // namespace

std::string PatternTarget(const std::string& wav, const common::TagModel& tags, const AlbumOptions& options) {
  // Without an output folder the result is absolute just when wav is; the planner passes the
  // task's absolute source name.
  const fs::path base = options.OutputFolder.empty() ? fs::path(wav).parent_path() : Absolute(options.OutputFolder);
  return (base / NameFromPattern(options.NamePattern, tags, wav)).lexically_normal().string();
}

namespace {

// Names the task's MP3 from the pattern over its planned tags; false (and
// the file refused or skipped) when another source writes that name, case
// aside, or with SkipExisting when it exists.
bool NameByPattern(FileTask& task, const AlbumOptions& options, std::vector<SkippedFile>& skipped,
                   std::map<std::string, std::string>& writers) {
  // The name is made from the tags as they stand now, so the task's layers, fallback title and
  // numbers, and source tags must be filled in first.
  if (options.NameTags) {
    task.Mp3 = PatternTarget(task.Wav, options.NameTags(task), options);
  } else {
    common::TagModel source;
    // Tags the probe already read are reused; when it read none, the source is opened here for
    // them. With SourceTags off, the model stays empty and the name rests on the other layers.
    if (options.SourceTags) source = task.Source ? *task.Source : SourceTagsOf(task.Wav);
    task.Mp3 = PatternTarget(task.Wav, PlanTags(source, LayersOf(task)).Tags, options);
  }
  // A pattern may contain '/', so the target can lie in a folder that does not exist yet.
  task.CreateFolder = true;
  task.Planned = true;
  if (IsFolder(task.Mp3)) {
    skipped.push_back({task.Wav, FolderRefusal(task.Mp3), SkippedFile::Why::Refused});
    return false;
  }
  // The name is claimed before the check for an existing MP3. A later source that meets it is
  // therefore refused, even when this file turns out to be done already.
  const auto [first, fresh] = writers.emplace(common::AsciiLower(task.Mp3), task.Wav);
  if (!fresh) {
    skipped.push_back({task.Wav, "its MP3 " + task.Mp3 + " would be the one " + first->second + " writes (names that differ in case only are one name on many disks)",
                       SkippedFile::Why::Refused});
    return false;
  }
  std::error_code ec;
  if (options.SkipExisting && fs::exists(task.Mp3, ec)) {
    skipped.push_back({task.Wav, "its MP3 already exists", SkippedFile::Why::AlreadyDone, task.Mp3, task.AlbumGroup});
    return false;
  }
  return true;
}

// The parts of a settled task that follow from the probe's reading of the
// source: its tags (pictures apart) and the cover they give.
void TakeSource(FileTask& task, const ProbeResult& r, PictureShelf& shelf, BesideCovers& beside) {
  if (!r.Tags) return;
  common::TagModel tags = *r.Tags;
  // The cover is chosen while the model still holds its pictures, and it looks at AlbumFolder, so
  // that must be set earlier. The pictures then move to the shelf and the rest becomes the shared
  // Source.
  task.Cover = ChooseCover(task.Wav, tags, beside, task.AlbumFolder);
  task.SourcePictures = shelf.Keep(std::move(tags.Pictures));
  tags.Pictures.clear();
  task.Source = std::make_shared<const common::TagModel>(std::move(tags));
}

// The tag layers every file of a plan shares.
void TakeLayers(FileTask& task, const TagLayers& tags) {
  // The Queue layer is left out because the two planners fill Fallback differently: PlanAlbum from
  // names and places, PlanSingle from what it is given.
  task.Tags = tags.Typed;
  task.TypedAs = tags.TypedAs;
  task.Remembered = tags.Remembered;
  task.Defaults = tags.Defaults;
}

}  // namespace

AlbumPlan PlanAlbum(const std::vector<std::string>& files, const AlbumOptions& options, const TagLayers& tags,
                    const Prober& probe, const std::vector<SkippedFile>& unreadable) {
  AlbumPlan plan;
  plan.Skipped = unreadable;
  std::vector<fs::path> folderRoots;
  for (const std::string& r : options.Roots) {
    std::error_code ec;
    // Roots that are plain files are dropped, so a file named on its own does not pass for one a
    // walk found.
    if (fs::is_directory(r, ec)) folderRoots.push_back(WithoutTrailingSlash(Absolute(r)));
  }
  const auto walked = [&](const fs::path& file) {
    return std::any_of(folderRoots.begin(), folderRoots.end(), [&](const fs::path& root) { return Below(file, root).has_value(); });
  };

  // Named twice (or once by name and once by a walk) is one file.
  std::vector<fs::path> sources;
  for (const std::string& f : files) sources.push_back(Absolute(f));
  // Sorting brings equal paths together, which unique needs, and settles which of two clashing
  // sources comes first.
  std::sort(sources.begin(), sources.end(), NaturalPathLess);
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  // Cue sheets and the images they split are queued track by track.
  CueExpansion cues = ExpandCueSheets(sources, options, tags.Typed);
  std::erase_if(sources, [&](const fs::path& f) {
    return std::find(cues.Covered.begin(), cues.Covered.end(), f) != cues.Covered.end();
  });
  // Headerless data is accepted just in this case: a single source, named directly, with no cue
  // sheet involved.
  const bool alone = sources.size() == 1 && !walked(sources.front()) && cues.Covered.empty();

  // What the first pass keeps of a file for the second, which can start only when the whole list
  // is known.
  struct Queued {
    FileTask task;
    ProbeResult probed;
    // Already done (SkipExisting): its place in Skipped, where it stays,
    // though it counts in its album.
    std::optional<std::size_t> done;
  };
  std::vector<Queued> queued;
  std::map<fs::path, fs::path> writers;  // MP3 -> the source that writes it
  for (const fs::path& file : sources) {
    const bool fromWalk = walked(file);
    ProbeResult r;
    // A file that cannot be probed costs its own place and no more; the plan goes on with the
    // next.
    try {
      r = probe(file.string());
    } catch (const std::exception& error) {
      plan.Skipped.push_back({file.string(), error.what(), SkippedFile::Why::Unreadable});
      continue;
    }
    // A walked container that cannot be encoded is not passed over here: it goes on to be refused
    // with its reason.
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
    if (!named) {
      task.Mp3 = Absolute(Mp3NameFor(task.Wav, options)).string();
      task.Planned = true;
      if (IsFolder(task.Mp3)) {
        plan.Skipped.push_back({file.string(), FolderRefusal(task.Mp3), SkippedFile::Why::Refused});
        continue;
      }
    }
    // With a pattern the name is not known yet, so the clash check is left to NameByPattern. The
    // end iterator is a placeholder that is not read, since fresh is true.
    const auto [first, fresh] = named ? std::pair{writers.end(), true} : writers.emplace(task.Mp3, file);
    if (!fresh) {
      plan.Skipped.push_back({file.string(), "its MP3 " + task.Mp3 + " would be the one " + first->second.string() + " writes",
                              SkippedFile::Why::Refused});
      continue;
    }
    Queued q{std::move(task), std::move(r), std::nullopt};
    if (options.SkipExisting && !named) {
      std::error_code ec;
      if (fs::exists(q.task.Mp3, ec)) {
        // An index and not a pointer, because Skipped can still grow and move its elements. The
        // second pass uses it to fill in the album group.
        q.done = plan.Skipped.size();
        plan.Skipped.push_back({file.string(), "its MP3 already exists", SkippedFile::Why::AlreadyDone, q.task.Mp3});
      }
    }
    queued.push_back(std::move(q));
  }

  // The album's shape counts every file of it, done or to do.
  std::vector<std::string> numbering;
  // Numbering goes by folder, not by album, so that two discs of one album each start again at 1.
  for (const Queued& q : queued) numbering.push_back(q.task.Group);
  const std::vector<std::string> places = AlbumPlaces(numbering);
  const std::set<std::string> distinct(numbering.begin(), numbering.end());
  const std::vector<fs::path> folders(distinct.begin(), distinct.end());
  std::map<fs::path, std::size_t> albums;
  std::map<std::string, std::string> patternWriters;  // the MP3, case aside -> its source
  PictureShelf shelf;
  BesideCovers beside;
  for (std::size_t i = 0; i < queued.size(); ++i) {
    Queued& q = queued[i];
    FileTask& task = q.task;
    const fs::path folder = task.Group;
    const std::string disc = DiscOf(folder, folders);
    // A disc folder hands its album up to its parent: "/m/Live/CD1" and "/m/Live/CD2" both get
    // "/m/Live", and so the same group number.
    task.AlbumFolder = (disc.empty() ? folder : folder.parent_path()).string();
    task.AlbumGroup = albums.try_emplace(task.AlbumFolder, albums.size()).first->second;
    // A finished file has used up its place in the numbering and now has its group; it needs no
    // tags.
    if (q.done) {
      plan.Skipped[*q.done].AlbumGroup = task.AlbumGroup;
      continue;
    }
    TakeLayers(task, tags);
    task.Tags.Title.clear();
    task.Tags.Track.clear();
    task.Tags.Disc.clear();
    task.Fallback.Title = fs::path(task.Wav).stem().string();
    // places[i] is empty when a single file is queued, so a lone file without a track number of
    // its own gets none.
    task.Fallback.Track = q.probed.Track.empty() ? places[i] : q.probed.Track;
    task.Fallback.Disc = disc;
    task.Weight = q.probed.Seconds;
    TakeSource(task, q.probed, shelf, beside);
    if (!options.NamePattern.empty() && !NameByPattern(task, options, plan.Skipped, patternWriters)) continue;
    plan.Files.push_back(std::move(task));
  }
  // albums.size() is the first free group number, so this has to follow the loop.
  AddCueTracks(plan, std::move(cues), albums.size(), tags);
  return plan;
}

AlbumPlan PlanSingle(const std::string& wav, const std::string& mp3, const fs::path& base, bool skipExisting,
                     const TagLayers& tags, const Prober& probe) {
  AlbumPlan plan;
  const std::string source = Absolute(wav).string();
  ProbeResult r;
  try {
    r = probe(source);
  } catch (const std::exception& error) {
    plan.Skipped.push_back({source, error.what(), SkippedFile::Why::Unreadable});
    return plan;
  }
  if (!r.Encodable) {
    plan.Skipped.push_back({source, r.Reason, SkippedFile::Why::Refused});
    return plan;
  }
  FileTask task;
  task.Wav = source;
  task.Planned = true;
  // Standard output is no path, so the folder and existence checks below are passed by and the
  // name is kept as given.
  const bool toStream = mp3 == kStandardStream;
  task.Mp3 = toStream ? mp3 : SingleTarget(wav, mp3, base).string();
  // SingleTarget has already turned a folder into a name inside it, so this catches a folder that
  // stands at that inner name.
  if (!toStream && IsFolder(task.Mp3)) {
    plan.Skipped.push_back({source, FolderRefusal(task.Mp3), SkippedFile::Why::Refused});
    return plan;
  }
  task.Group = task.AlbumFolder = fs::path(source).parent_path().string();
  std::error_code ec;
  if (!toStream && skipExisting && fs::exists(task.Mp3, ec)) {
    plan.Skipped.push_back({source, "its MP3 already exists", SkippedFile::Why::AlreadyDone, task.Mp3});
    return plan;
  }
  TakeLayers(task, tags);
  // The caller's fallback is used as given, since one file has no place in an album from which to
  // make a number.
  task.Fallback = tags.Queue;
  task.Weight = r.Seconds;
  PictureShelf shelf;
  BesideCovers beside;
  TakeSource(task, r, shelf, beside);
  plan.Files.push_back(std::move(task));
  return plan;
}

}  // namespace job
