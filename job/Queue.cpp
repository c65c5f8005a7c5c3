#include "job/Queue.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "input/Markers.h"
#include "job/Retag.h"
#include "job/SourceTags.h"

namespace job {
namespace {

namespace fs = std::filesystem;

template <class Tags>
auto* FieldOf(Tags& tags, QueueColumn column) {
  using Field = decltype(&tags.Title);
  switch (column) {
    case QueueColumn::Title: return &tags.Title;
    case QueueColumn::Artist: return &tags.Artist;
    case QueueColumn::Album: return &tags.Album;
    case QueueColumn::AlbumArtist: return &tags.AlbumArtist;
    case QueueColumn::Track: return &tags.Track;
    case QueueColumn::Disc: return &tags.Disc;
    case QueueColumn::Year: return &tags.Year;
    case QueueColumn::Genre: return &tags.Genre;
    case QueueColumn::Composer: return &tags.Composer;
    case QueueColumn::Comment: return &tags.Comment;
    default: return Field{};
  }
}

std::uint32_t Bit(QueueColumn column) { return 1u << static_cast<unsigned>(column); }

// The tag columns, and the tag field each shows.
struct TagColumn {
  QueueColumn Column;
  common::TagField Field;
};
constexpr TagColumn kTagColumns[] = {
    {QueueColumn::Title, common::TagField::Title},   {QueueColumn::Artist, common::TagField::Artist},
    {QueueColumn::Album, common::TagField::Album},   {QueueColumn::AlbumArtist, common::TagField::AlbumArtist},
    {QueueColumn::Track, common::TagField::Track},   {QueueColumn::Disc, common::TagField::Disc},
    {QueueColumn::Year, common::TagField::Date},     {QueueColumn::Genre, common::TagField::Genre},
    {QueueColumn::Composer, common::TagField::Composer}, {QueueColumn::Comment, common::TagField::Comment},
};

const TagColumn* TagColumnOf(QueueColumn column) {
  for (const TagColumn& t : kTagColumns)
    if (t.Column == column) return &t;
  return nullptr;
}

// What names a row in the queue: a cue track's label ("Album.cue #03"), else
// its file; a file or track is queued once.
const std::string& KeyOf(const QueueRow& row) { return row.Cue ? row.Cue->Label : row.Wav; }
std::string KeyOf(const FileTask& task) { return task.Label.empty() ? task.Wav : task.Label; }

// A row numbered by its place among its folder's files: not a cue track
// (its sheet numbers it) nor an MP3 to retag (its tag does).
bool NumberedByPlace(const QueueRow& row) { return row.State != RowState::Skipped && !row.Cue && !row.Retag; }

// A retagged file weighs next to nothing beside the audio of the others.
constexpr double kRetagWeight = 0.05;

std::string MarkerCount(std::size_t n) { return std::to_string(n) + (n == 1 ? " marker" : " markers"); }

std::string Clock(std::uint32_t ms) {
  const std::uint32_t s = ms / 1000;
  return std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60);
}

std::string AlbumOf(const QueueRow& row) {
  return row.Group.empty() ? fs::path(row.Wav).parent_path().string() : row.Group;
}

// What the plan decided for a row's file: where its MP3 goes, its share of
// the progress, its album.
void TakeTarget(QueueRow& row, const FileTask& task) {
  row.Mp3 = task.Mp3;
  row.Planned = task.Planned;
  row.Weight = task.Weight;
  row.CreateFolder = task.CreateFolder;
  row.Group = task.Group;
}

// Sorted, without repeats, inside [0, size).
std::vector<std::size_t> Normalised(std::vector<std::size_t> rows, std::size_t size) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](std::size_t r) { return r >= size; }), rows.end());
  return rows;
}

}  // namespace

const char* QueueColumnName(QueueColumn column) {
  static constexpr std::array<const char*, kQueueColumnCount> kNames = {
      "#", "File", "Title", "Artist", "Album", "Album artist", "Track", "Disc", "Year", "Genre", "Composer",
      "Comment", "Status"};
  return kNames[static_cast<std::size_t>(column)];
}

bool QueueColumnEditable(QueueColumn column) { return TagColumnOf(column) != nullptr; }

std::string CellRefusal(QueueColumn column, std::string_view value) {
  return column == QueueColumn::Year ? DateRule(value) : std::string();
}

bool QueueState::Edited() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const QueueRow& r) { return r.Edits != 0; });
}

std::size_t QueueState::QueuedCount() const {
  return static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const QueueRow& r) { return r.State != RowState::Skipped; }));
}

void QueueState::Add(const AlbumPlan& plan, const std::vector<std::string>& ownTracks,
                     const SourceReader& sourceTags) {
  placesKnown_ = false;
  const std::set<std::string> fixed(ownTracks.begin(), ownTracks.end());
  std::set<std::string> known;
  for (const QueueRow& r : rows_) known.insert(KeyOf(r));
  std::set<std::string> joined;  // albums that had rows before
  for (const FileTask& task : plan.Files) {
    if (!known.insert(KeyOf(task)).second) continue;
    QueueRow row;
    row.Wav = task.Wav;
    TakeTarget(row, task);
    if (!task.Label.empty()) {
      row.Cue = std::make_shared<const FileTask>(task);
      // The image's own tags, under the sheet's values.
      if (sourceTags) {
        row.Source = sourceTags(task.Wav);
        row.Source.Pictures.clear();
      }
      rows_.push_back(std::move(row));
      continue;
    }
    row.Own = task.Tags;
    row.Fallback = task.Fallback;
    row.Sheet = task.Sheet;
    if (task.Source) {
      row.Source = *task.Source;
      row.Source.Pictures.clear();
      row.SourceRead = true;
      row.Pictures = task.SourcePictures;
      row.Cover = task.Cover;
    } else if (sourceTags) {
      row.Source = sourceTags(task.Wav);
      row.Source.Pictures.clear();
    }
    // The plan's numbering is by its own list; here the place in the table
    // decides, unless the file has its own number.
    if (fixed.count(task.Wav)) row.Typed |= Bit(QueueColumn::Track);
    else row.Own.Track.clear();
    const std::string album = AlbumOf(row);
    if (std::any_of(rows_.begin(), rows_.end(), [&](const QueueRow& r) {
          return NumberedByPlace(r) && AlbumOf(r) == album;
        }))
      joined.insert(album);
    rows_.push_back(std::move(row));
  }
  // Files joining an album already queued take their places among its rows
  // in the folder's natural order, so each is numbered by where it stands
  // in the folder, not by when it came.
  for (const std::string& album : joined) {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (NumberedByPlace(rows_[i]) && AlbumOf(rows_[i]) == album) places.push_back(i);
    std::vector<QueueRow> members;
    for (std::size_t i : places) members.push_back(std::move(rows_[i]));
    std::stable_sort(members.begin(), members.end(),
                     [](const QueueRow& a, const QueueRow& b) { return NaturalPathLess(a.Wav, b.Wav); });
    for (std::size_t k = 0; k < places.size(); ++k) rows_[places[k]] = std::move(members[k]);
  }
  for (const SkippedFile& skipped : plan.Skipped) {
    if (!known.insert(skipped.File).second) continue;
    QueueRow row;
    row.Wav = skipped.File;
    row.State = RowState::Skipped;
    row.Reason = skipped.Reason;
    rows_.push_back(std::move(row));
  }
  FindFolder();
}

void QueueState::Add(const QueueAddition& addition) {
  const std::size_t before = rows_.size();
  Add(addition.Plan, addition.OwnTracks, [&](const std::string& file) {
    const auto it = addition.Sources.find(file);
    return it == addition.Sources.end() ? common::TagModel() : it->second;
  });
  for (std::size_t i = before; i < rows_.size(); ++i) {
    QueueRow& r = rows_[i];
    if (r.Cue || r.State == RowState::Skipped) continue;
    if (const auto m = addition.Markers.find(r.Wav); m != addition.Markers.end()) r.Markers = m->second;
  }
  std::set<std::string> known;
  for (const QueueRow& r : rows_) known.insert(KeyOf(r));
  for (const auto& [file, fields] : addition.Retag) {
    if (!known.insert(file).second) continue;
    QueueRow row;
    row.Wav = row.Mp3 = file;
    row.Planned = true;
    row.Retag = true;
    row.Weight = kRetagWeight;
    row.Group = fs::path(file).parent_path().string();
    row.Source = fields;
    rows_.push_back(std::move(row));
  }
  FindFolder();
}

QueueAddition PlanAddition(const std::vector<std::string>& files, const AlbumOptions& options,
                           const Prober& probe, const QueueState::SourceReader& sourceTags,
                           const std::function<bool()>& stopped) {
  const auto stop = [&] { return stopped && stopped(); };
  QueueAddition addition;
  // An MP3 a walk met is passed over with the other files that hold no
  // source; one named on its own is there to be retagged.
  std::vector<fs::path> folders;
  for (const std::string& r : options.Roots) {
    std::error_code ec;
    if (fs::is_directory(r, ec)) folders.push_back(AbsoluteName(r));
  }
  const auto walked = [&](const std::string& file) {
    const fs::path f = AbsoluteName(file);
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
      const fs::path below = f.lexically_relative(folder);
      return !below.empty() && *below.begin() != "..";
    });
  };
  std::vector<std::string> sources;
  std::vector<std::string> mp3s;
  for (const std::string& f : files) (IsMp3Name(f) && !walked(f) ? mp3s : sources).push_back(f);
  std::vector<SkippedFile> unreadable;
  for (const std::string& mp3 : mp3s) {
    if (stop()) break;
    const std::string file = AbsoluteName(mp3).string();
    try {
      addition.Retag.emplace_back(file, RetagFieldsOf(file));
    } catch (const std::exception& error) {
      unreadable.push_back({file, error.what(), SkippedFile::Why::Unreadable});
    }
  }
  addition.Plan = PlanAlbum(sources, options, TagLayers{}, [&](const std::string& file) {
    // A refusal costs nothing: the rest of a stopped plan goes by at once.
    if (stop()) {
      ProbeResult passed;
      passed.Reason = "not read: the planning stopped";
      return passed;
    }
    ProbeResult r = probe(file);
    if (!r.Track.empty()) addition.OwnTracks.push_back(file);
    return r;
  }, unreadable);
  for (const FileTask& task : addition.Plan.Files) {
    if (stop()) break;
    // Read with the probe when the prober reads tags; else read here.
    if (task.Source || !sourceTags) continue;
    if (addition.Sources.count(task.Wav)) continue;  // an image's tracks read it once
    common::TagModel source = sourceTags(task.Wav);
    source.Pictures.clear();
    addition.Sources.emplace(task.Wav, std::move(source));
  }
  // The chapters the run will write, for the table to count; a track of an
  // image gets none.
  for (const FileTask& task : addition.Plan.Files) {
    if (stop()) break;
    if (!task.Label.empty()) continue;
    std::vector<common::Chapter> chapters = task.Chapters;
    if (chapters.empty()) {
      try {
        chapters = input::ChaptersFromMarkers(input::ReadWavMarkers(task.Wav));
      } catch (const std::exception&) {
        // The run reports a file it cannot read.
      }
    }
    if (!chapters.empty()) addition.Markers.emplace(task.Wav, std::move(chapters));
  }
  return addition;
}

void QueueState::Remove(std::vector<std::size_t> rows) {
  placesKnown_ = false;
  rows = Normalised(std::move(rows), rows_.size());
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*it));
  FindFolder();
}

void QueueState::FindFolder() {
  std::vector<std::string> files;
  for (const QueueRow& r : rows_) files.push_back(r.Wav);
  folder_ = SharedFolder(files);
}

bool QueuedOnItsOwn(const std::string& file) {
  return IsMp3Name(file) || common::HasExtension(file, ".cue") || HasOwnSheet(file);
}

std::string SharedFolder(const std::vector<std::string>& files) {
  fs::path folder;
  bool first = true;
  for (const std::string& file : files) {
    const fs::path parent = fs::path(file).parent_path();
    if (first) {
      folder = parent;
      first = false;
      continue;
    }
    // The common leading part of the two folders.
    fs::path common;
    for (auto a = folder.begin(), b = parent.begin(); a != folder.end() && b != parent.end() && *a == *b; ++a, ++b)
      common /= *a;
    folder = common;
  }
  return folder.string();
}

void QueueState::Skip(std::size_t row, std::string reason) {
  placesKnown_ = false;
  if (row >= rows_.size()) return;
  rows_[row].State = RowState::Skipped;
  rows_[row].Reason = std::move(reason);
}

std::vector<std::size_t> QueueState::Move(std::vector<std::size_t> rows, int step) {
  placesKnown_ = false;
  rows = Normalised(std::move(rows), rows_.size());
  if (rows.empty() || step == 0) return rows;
  if (step < 0 && rows.front() == 0) return rows;
  if (step > 0 && rows.back() + 1 >= rows_.size()) return rows;
  // Each selected row swaps with its neighbour, walking against the move so
  // a block keeps its order.
  if (step < 0) {
    for (std::size_t r : rows) std::swap(rows_[r], rows_[r - 1]);
    for (std::size_t& r : rows) --r;
  } else {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) std::swap(rows_[*it], rows_[*it + 1]);
    for (std::size_t& r : rows) ++r;
  }
  return rows;
}

std::vector<std::size_t> QueueState::MoveTo(std::vector<std::size_t> rows, std::size_t destination) {
  placesKnown_ = false;
  rows = Normalised(std::move(rows), rows_.size());
  destination = std::min(destination, rows_.size());
  std::vector<QueueRow> moved, rest;
  std::size_t insertAt = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i == destination) insertAt = rest.size();
    if (next < rows.size() && rows[next] == i) {
      moved.push_back(std::move(rows_[i]));
      ++next;
    } else {
      rest.push_back(std::move(rows_[i]));
    }
  }
  if (destination == rows_.size()) insertAt = rest.size();
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(insertAt), std::make_move_iterator(moved.begin()),
              std::make_move_iterator(moved.end()));
  rows_ = std::move(rest);
  std::vector<std::size_t> now(moved.size());
  for (std::size_t i = 0; i < now.size(); ++i) now[i] = insertAt + i;
  return now;
}

std::string QueueState::TrackOf(std::size_t row) const {
  const QueueRow& r = rows_[row];
  if (r.State == RowState::Skipped) return {};
  if (r.IsTyped(QueueColumn::Track)) return r.Own.Track;
  if (!placesKnown_) {
    // Each folder is one album, counted in the table's order among the
    // queued rows.
    std::vector<std::string> albums;
    std::vector<std::size_t> queued;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!NumberedByPlace(rows_[i])) continue;
      albums.push_back(AlbumOf(rows_[i]));
      queued.push_back(i);
    }
    const std::vector<std::string> places = AlbumPlaces(albums);
    places_.assign(rows_.size(), std::string());
    for (std::size_t j = 0; j < queued.size(); ++j) places_[queued[j]] = places[j];
    placesKnown_ = true;
  }
  return places_[row];
}

std::string QueueState::DiscOf(std::size_t row) const {
  const QueueRow& r = rows_[row];
  if (r.State == RowState::Skipped) return {};
  // By the folder itself, whatever album the plan made of it.
  const fs::path folder = fs::path(r.Wav).parent_path();
  // Most folders name no disc: no need to look at the others.
  if (DiscNumberOf(folder.filename().string()) == 0) return {};
  // Each folder once (a folder's rows mostly sit together), by its name's
  // text: a large queue asks this for every row.
  const auto parentOf = [](const std::string& file) {
    return std::string_view(file).substr(0, std::min(file.size(), file.rfind('/')));
  };
  std::vector<std::string_view> seen;
  std::vector<fs::path> folders;
  for (const QueueRow& other : rows_) {
    if (!NumberedByPlace(other)) continue;
    const std::string_view parent = parentOf(other.Wav);
    if (std::find(seen.rbegin(), seen.rend(), parent) != seen.rend()) continue;
    seen.push_back(parent);
    folders.emplace_back(parent);
  }
  return job::DiscOf(folder, folders);
}

TagFields QueueState::BoxesOf(std::size_t row) const {
  const QueueRow& r = rows_[row];
  TagFields boxes = shared_;
  // The shared Title box names one file; a queue's files keep their own. So
  // do the Track and Disc boxes: the queue numbers its files by their place
  // and their folders.
  boxes.Title.clear();
  boxes.Track.clear();
  boxes.Disc.clear();
  for (const TagColumn& t : kTagColumns) {
    const std::string& own = *FieldOf(r.Own, t.Column);
    const bool numbering = t.Column == QueueColumn::Track || t.Column == QueueColumn::Disc;
    if (r.IsTyped(t.Column) || (!numbering && !own.empty())) *FieldOf(boxes, t.Column) = own;
  }
  return boxes;
}

TagFields QueueState::FallbackOf(std::size_t row) const {
  const QueueRow& r = rows_[row];
  TagFields fallback = r.Fallback;
  // A file's own number (typed, or the source's as the plan found it) stays;
  // the others follow the row's place.
  if (!r.IsTyped(QueueColumn::Track)) fallback.Track = TrackOf(row);
  fallback.Disc = DiscOf(row);
  return fallback;
}

FileTask QueueState::CueTaskOf(std::size_t row) const {
  const QueueRow& r = rows_[row];
  FileTask task = *r.Cue;
  // As wav2mp3's tag options over the sheet: typed boxes, then typed cells.
  TypedOverSheet(task.Tags, shared_);
  for (const TagColumn& t : kTagColumns)
    if (r.IsTyped(t.Column)) *FieldOf(task.Tags, t.Column) = *FieldOf(r.Own, t.Column);
  task.Remembered = remembered_;
  task.Defaults = defaults_;
  task.Mp3 = r.Mp3;
  task.Planned = r.Planned;
  task.CreateFolder = r.CreateFolder;
  return task;
}

std::vector<std::pair<common::TagField, std::string>> QueueState::RetagFieldsOf(std::size_t row) const {
  const QueueRow& r = rows_[row];
  std::vector<std::pair<common::TagField, std::string>> fields;
  for (const TagColumn& t : kTagColumns) {
    const bool ownToFile = t.Column == QueueColumn::Title || t.Column == QueueColumn::Track ||
                           t.Column == QueueColumn::Disc;
    const std::string* value = nullptr;
    // A cell typed empty clears the field; an empty box leaves it.
    if (r.IsTyped(t.Column)) value = FieldOf(r.Own, t.Column);
    else if (!ownToFile && !FieldOf(shared_, t.Column)->empty()) value = FieldOf(shared_, t.Column);
    if (value && *value != r.Source[t.Field]) fields.emplace_back(t.Field, *value);
  }
  return fields;
}

PlannedTags QueueState::PlanOf(std::size_t row) const {
  const QueueRow& r = rows_[row];
  if (r.Cue) return PlanTags(r.Source, LayersOf(CueTaskOf(row)));
  if (r.Retag) {
    PlannedTags planned;
    planned.Tags = r.Source;
    for (std::size_t f = 0; f < common::kTagFieldCount; ++f)
      planned.Origin[f] = planned.Tags.Fields[f].empty() ? TagOrigin::None : TagOrigin::Source;
    for (const auto& [field, value] : RetagFieldsOf(row)) {
      planned.Tags[field] = value;
      planned.Origin[static_cast<std::size_t>(field)] = value.empty() ? TagOrigin::None : TagOrigin::Box;
    }
    return planned;
  }
  return PlanTags(rows_[row].Source, TagLayers{.Typed = BoxesOf(row),
                                               .Sheet = rows_[row].Sheet,
                                               .Queue = FallbackOf(row),
                                               .Remembered = remembered_,
                                               .Defaults = defaults_});
}

TagFields QueueState::TagsOf(std::size_t row) const { return BoxFieldsOf(PlanOf(row).Tags); }

std::string QueueState::AlbumFolderOf(std::size_t row) const {
  const fs::path folder = fs::path(rows_[row].Wav).parent_path();
  return (DiscOf(row).empty() ? folder : folder.parent_path()).string();
}

std::string QueueState::Text(std::size_t row, QueueColumn column) const {
  const QueueRow& r = rows_[row];
  switch (column) {
    case QueueColumn::Number: return std::to_string(row + 1);
    case QueueColumn::File: {
      if (r.Cue) return r.Cue->Label;
      const fs::path below = folder_.empty() ? fs::path() : fs::path(r.Wav).lexically_relative(folder_);
      std::string name = below.empty() ? fs::path(r.Wav).filename().string() : below.string();
      if (!r.Markers.empty()) name += " [" + MarkerCount(r.Markers.size()) + "]";
      return name;
    }
    case QueueColumn::Status:
      switch (r.State) {
        case RowState::Queued: return r.Retag ? "retag" : "queued";
        case RowState::Running: return std::to_string(r.Percent) + "%";
        case RowState::Done: return "done";
        case RowState::Failed: return "failed: " + r.Reason;
        case RowState::Cancelled: return "cancelled";
        case RowState::NotStarted: return "not started";
        case RowState::Skipped: return "skipped: " + r.Reason;
      }
      return {};
    default: {
      if (r.State == RowState::Skipped) return {};
      TagFields tags = TagsOf(row);
      return *FieldOf(tags, column);
    }
  }
}

std::string QueueState::ToolTip(std::size_t row, QueueColumn column) const {
  const QueueRow& r = rows_[row];
  if (column == QueueColumn::File) {
    std::string tip = r.Cue ? r.Cue->Label + " of " + r.Cue->Group + ", from " + r.Wav : r.Wav;
    if (r.Retag) tip += "\nRetagged in place: the audio stays as it is";
    if (!r.Markers.empty()) {
      tip += "\n" + MarkerCount(r.Markers.size()) + ", written as chapters:";
      for (const common::Chapter& c : r.Markers) tip += "\n" + Clock(c.StartMs) + "  " + c.Title;
    }
    return tip;
  }
  if (column == QueueColumn::Status && !r.Reason.empty()) return r.Reason;
  const TagColumn* tag = TagColumnOf(column);
  if (!tag || r.State == RowState::Skipped) return {};
  const PlannedTags planned = PlanOf(row);
  const auto f = static_cast<std::size_t>(tag->Field);
  const std::string& value = planned.Tags.Fields[f];
  if (value.empty()) return {};
  std::string origin(OriginName(planned.Origin[f]));
  if (planned.Origin[f] == TagOrigin::Box && (r.Edits & Bit(column))) origin = "typed";
  // A file's own track number, kept where the row goes, is the source's.
  if (planned.Origin[f] == TagOrigin::Box && r.IsTyped(column) && !(r.Edits & Bit(column))) origin = "source";
  return std::string(QueueColumnName(column)) + ": " + value + " (" + origin + ")";
}

void QueueState::SetText(const std::vector<std::size_t>& rows, QueueColumn column, const std::string& value) {
  if (!QueueColumnEditable(column)) return;
  for (std::size_t row : Normalised(rows, rows_.size())) {
    QueueRow& r = rows_[row];
    if (r.State == RowState::Skipped) continue;
    *FieldOf(r.Own, column) = value;
    r.Typed |= Bit(column);
    r.Edits |= Bit(column);
  }
}

std::vector<FileTask> QueueState::Tasks() const {
  std::vector<FileTask> tasks;
  std::map<std::string, std::size_t> albums;
  BesideCovers covers;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const QueueRow& r = rows_[i];
    if (r.State == RowState::Skipped) continue;
    if (r.Cue) {
      FileTask task = CueTaskOf(i);
      // Each sheet's tracks are one album, as wav2mp3 has them.
      task.AlbumGroup = albums.try_emplace("sheet:" + task.Group, albums.size()).first->second;
      tasks.push_back(std::move(task));
      continue;
    }
    if (r.Retag) {
      FileTask task;
      task.Wav = task.Mp3 = r.Wav;
      task.Planned = true;
      task.Retag = true;
      task.RetagFields = RetagFieldsOf(i);
      task.Weight = r.Weight;
      task.Group = task.AlbumFolder = r.Group;
      task.AlbumGroup = albums.try_emplace("retag:" + r.Wav, albums.size()).first->second;
      tasks.push_back(std::move(task));
      continue;
    }
    FileTask task;
    task.Wav = r.Wav;
    task.Mp3 = r.Mp3;
    task.Tags = BoxesOf(i);
    task.Fallback = FallbackOf(i);
    task.Sheet = r.Sheet;
    task.Weight = r.Weight;
    task.CreateFolder = r.CreateFolder;
    task.Group = r.Group;
    task.Planned = r.Planned;
    task.Remembered = remembered_;
    task.Defaults = defaults_;
    // One ReplayGain album per album of the table, numbered in its order:
    // its folder, or the folder above sibling disc folders.
    task.AlbumFolder = AlbumFolderOf(i);
    task.AlbumGroup = albums.try_emplace(task.AlbumFolder, albums.size()).first->second;
    if (r.SourceRead) {
      // As read when the file was queued: the run reads no tag again.
      task.Source = std::make_shared<const common::TagModel>(r.Source);
      task.SourcePictures = r.Pictures;
      task.Cover = CoverOf(i, covers);
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

CoverChoice QueueState::CoverOf(std::size_t row, BesideCovers& covers) const {
  const QueueRow& r = rows_[row];
  if (!r.Cover.Empty()) return r.Cover;
  // Discs queued one by one learn only here that they are one album.
  return ChooseCover(r.Wav, {}, covers, AlbumFolderOf(row));
}

CoverChoice QueueState::CoverOf(std::size_t row) const {
  BesideCovers covers;
  return CoverOf(row, covers);
}

std::string QueueState::TargetOf(std::size_t row, const AlbumOptions& options) const {
  const QueueRow& r = rows_[row];
  if (r.State == RowState::Skipped) return {};
  // An MP3 to retag stays where it is; a sheet's track is named by its label.
  if (r.Retag || (r.Cue && options.NamePattern.empty())) return r.Mp3;
  if (options.NamePattern.empty()) return AbsoluteName(Mp3NameFor(r.Wav, options)).string();
  return PatternTarget(r.Wav, PlanOf(row).Tags, options);
}

std::vector<FileTask> QueueState::Settle(const AlbumOptions& asked, const Prober& probe) {
  placesKnown_ = false;
  std::vector<std::string> files;
  std::set<std::string> sheets;
  std::map<std::string, std::size_t> rowOf;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const QueueRow& r = rows_[i];
    if (r.State == RowState::Skipped || r.Retag) continue;
    rowOf.emplace(KeyOf(r), i);
    // A sheet is planned again whole: its tracks take their targets by label.
    if (r.Cue) {
      if (sheets.insert(r.Cue->Group).second) files.push_back(r.Cue->Group);
      continue;
    }
    files.push_back(r.Wav);
  }
  AlbumOptions options = asked;
  // The plan knows only the sources' tags; the name follows what the row
  // shows, which is what the run writes.
  if (!options.NamePattern.empty())
    options.NameTags = [&](const FileTask& task) {
      const auto row = rowOf.find(KeyOf(task));
      return row != rowOf.end() ? PlanOf(row->second).Tags
                                : PlanTags(task.Source ? *task.Source : common::TagModel(), LayersOf(task)).Tags;
    };
  const AlbumPlan plan = PlanAlbum(files, options, TagLayers{}, probe);
  std::map<std::string, const FileTask*> planned;
  for (const FileTask& t : plan.Files) planned[KeyOf(t)] = &t;
  std::map<std::string, const SkippedFile*> refused;
  for (const SkippedFile& s : plan.Skipped) refused[s.File] = &s;
  for (QueueRow& r : rows_) {
    if (r.State == RowState::Skipped || r.Retag) continue;
    if (const auto p = planned.find(KeyOf(r)); p != planned.end()) {
      TakeTarget(r, *p->second);
      if (r.Cue) r.Cue = std::make_shared<const FileTask>(*p->second);
      continue;
    }
    auto s = refused.find(KeyOf(r));
    if (s == refused.end() && r.Cue) s = refused.find(r.Cue->Group);
    r.State = RowState::Skipped;
    r.Reason = s != refused.end() ? s->second->Reason : "it cannot be encoded any more";
  }
  // An MP3 the run writes anew is not retagged beside it (at once, on
  // another core): the typed cells of its source's row give its tags.
  std::map<std::string, std::string> writers;
  for (const QueueRow& r : rows_)
    if (r.State != RowState::Skipped && !r.Retag) writers.emplace(r.Mp3, KeyOf(r));
  for (QueueRow& r : rows_) {
    if (r.State == RowState::Skipped || !r.Retag) continue;
    if (const auto w = writers.find(r.Wav); w != writers.end()) {
      r.State = RowState::Skipped;
      r.Reason = "the run writes it anew from " + w->second;
    }
  }
  return Tasks();
}

std::size_t QueueState::RowOfTask(std::size_t task) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].State == RowState::Skipped) continue;
    if (task-- == 0) return i;
  }
  return rows_.size();
}

void QueueState::RunBegun() {
  for (QueueRow& r : rows_) {
    if (r.State == RowState::Skipped) continue;
    r.State = RowState::Queued;
    r.Percent = 0;
    r.Reason.clear();
  }
}

void QueueState::FileBegun(std::size_t task) {
  const std::size_t row = RowOfTask(task);
  if (row < rows_.size()) rows_[row].State = RowState::Running;
}

void QueueState::FileProgress(std::size_t task, int percent) {
  const std::size_t row = RowOfTask(task);
  if (row < rows_.size() && rows_[row].State == RowState::Running) rows_[row].Percent = percent;
}

void QueueState::FileEnded(std::size_t task, const FileResult& result) {
  const std::size_t row = RowOfTask(task);
  if (row >= rows_.size()) return;
  QueueRow& r = rows_[row];
  switch (result.State) {
    case Outcome::Finished: r.State = RowState::Done; break;
    case Outcome::Failed:
      r.State = RowState::Failed;
      r.Reason = result.Error;
      break;
    case Outcome::Cancelled: r.State = result.Started ? RowState::Cancelled : RowState::NotStarted; break;
  }
}

void QueueState::RunEnded(const Summary& summary) {
  for (std::size_t task = 0; task < summary.Files.size(); ++task) {
    const std::size_t row = RowOfTask(task);
    if (row >= rows_.size()) continue;
    QueueRow& r = rows_[row];
    if (r.State == RowState::Queued || r.State == RowState::Running) FileEnded(task, summary.Files[task]);
    if (r.State == RowState::Queued) r.State = RowState::NotStarted;
  }
}

}  // namespace job
