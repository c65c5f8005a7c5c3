/*
 * Turns cue sheets into encoding tasks, one per track, or into chapter marks for a whole image.
 * ExpandCueSheets reads the sheet files first, then the FLAC images not yet covered, whose
 * embedded sheet FlacSheet supplies. Both routes end in AddSheetTracks, which probes the images,
 * has CueParts cut the sheet into sample ranges and appends the tasks to the shared CueExpansion.
 * ReadSheetChapters takes the other path, through CueChapters. An unusable sheet raises
 * input::CueError, which ExpandCueSheets records as a skip for a sheet file and swallows for an
 * embedded one.
 */
#include "job/CueSplit.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "input/AudioProbe.h"
#include "job/Album.h"
#include "job/SourceTags.h"

namespace job {

namespace fs = std::filesystem;

namespace {

// A hidden track shorter than this is the start of track 1.
constexpr std::uint64_t kHiddenTrackFrames = 5 * input::kCdFramesPerSecond;

// Tried in this order, so a .flac beside a .wav of the same stem wins. The dot is part of the
// entry because CueImagePath appends it as plain text.
constexpr const char* kImageExtensions[] = {".flac", ".wav", ".wv", ".aiff", ".aif", ".ape"};

struct Point {
  std::size_t file = 0;
  std::uint64_t frame = 0;
};

Point At(const input::CueIndex& i) { return {i.File, i.Frame}; }

// Adding half the divisor rounds to the nearest sample: at 75 frames a second and 8000 Hz, frame 1
// is 106.67 samples and gives 107. A part's end and the next part's start go through the same
// rounding, so equal frames meet on the same sample.
std::uint64_t ToSamples(std::uint64_t frames, std::uint32_t rate) {
  return (frames * rate + input::kCdFramesPerSecond / 2) / input::kCdFramesPerSecond;
}

std::string FirstOf(std::initializer_list<const std::string*> values) {
  for (const std::string* v : values)
    if (!v->empty()) return *v;
  return {};
}

}  // namespace

// The sheet must hold at least one track, and each track an INDEX 01, since both are dereferenced
// unchecked. `rates` is indexed by the sheet's file number.
std::vector<CuePart> CueParts(const input::CueSheet& sheet, const std::vector<std::uint32_t>& rates, CueGaps gaps) {
  const std::vector<input::CueTrack>& tracks = sheet.Tracks;
  // Where each track starts, and where the track before it ends.
  std::vector<Point> starts, previousEnds;
  for (const input::CueTrack& t : tracks) {
    const input::CueIndex& one = *t.Index(1);
    const input::CueIndex* zero = t.Index(0);
    // A gap in another file than its track (FILE between INDEX 00 and 01)
    // cannot join that track's part: it stays with the track before.
    const bool gapWithTrack = zero && zero->File == one.File && zero->Frame < one.Frame;
    // With INDEX 00 at frame 1000 and INDEX 01 at 1150, Prepend starts the track at 1000 and ends
    // the one before there; Append uses 1150 for both; otherwise the track starts at 1150 and the
    // one before ends at 1000, leaving the 150 frames out of both.
    starts.push_back(gaps == CueGaps::Prepend && gapWithTrack ? At(*zero) : At(one));
    previousEnds.push_back(gaps == CueGaps::Append || !zero || (gaps == CueGaps::Prepend && !gapWithTrack)
                               ? At(one)
                               : At(*zero));
  }
  const std::string total = std::to_string(tracks.size());
  const std::string disc = sheet.DiscNumber.empty() || sheet.TotalDiscs.empty()
                               ? sheet.DiscNumber
                               : sheet.DiscNumber + "/" + sheet.TotalDiscs;
  std::vector<CuePart> parts;
  // Files without a rate in the list are taken to run at 44100 Hz.
  const auto rateOf = [&](std::size_t file) { return file < rates.size() ? rates[file] : 44100u; };

  // Audio before the first track: its own track when long enough.
  const Point first = At(*tracks.front().Index(1));
  if (first.frame > kHiddenTrackFrames) {
    CuePart hidden;
    hidden.File = first.file;
    hidden.SampleCount = ToSamples(first.frame, rateOf(first.file));
    hidden.Tags.Title = "Hidden track";
    parts.push_back(std::move(hidden));
  } else {
    // A short lead-in is not dropped: track 1 is pulled back to the beginning of its file.
    starts.front() = {first.file, 0};
  }

  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const input::CueTrack& t = tracks[k];
    CuePart part;
    part.File = starts[k].file;
    part.Number = t.Number;
    const std::uint32_t rate = rateOf(part.File);
    part.FirstSample = ToSamples(starts[k].frame, rate);
    // SampleCount stays unset when the track is the last one or the next boundary lies in another
    // file; AddSheetTracks reads 0 as "to the end of the file".
    if (k + 1 < tracks.size() && previousEnds[k + 1].file == part.File) {
      const std::uint64_t end = ToSamples(previousEnds[k + 1].frame, rate);
      // Equality is refused too, because a count of 0 would mean the rest of the file; a smaller
      // end would wrap the unsigned subtraction below.
      if (end <= part.FirstSample)
        throw input::CueError("track " + std::to_string(t.Number) + " of the cue sheet ends before it starts");
      part.SampleCount = end - part.FirstSample;
    }
    TagFields& tags = part.Tags;
    tags.Title = t.Title;
    tags.Artist = FirstOf({&t.Performer, &sheet.Performer});
    if (!t.Performer.empty() && !sheet.Performer.empty() && t.Performer != sheet.Performer)
      tags.AlbumArtist = sheet.Performer;
    tags.Composer = FirstOf({&t.Songwriter, &t.Composer, &sheet.Songwriter, &sheet.Composer});
    tags.Isrc = t.Isrc;
    parts.push_back(std::move(part));
  }
  // A second pass, so that the hidden track gets the album fields as well. It has number 0 and is
  // not counted in the total: before a sheet of 12 tracks it is "0/12".
  for (CuePart& p : parts) {
    TagFields& tags = p.Tags;
    tags.Album = sheet.Title;
    tags.Year = sheet.Date;
    tags.Genre = sheet.Genre;
    tags.Disc = disc;
    tags.Track = std::to_string(p.Number) + "/" + total;
    if (p.Number == 0) tags.Artist = sheet.Performer;
  }
  return parts;
}

// Looks in the sheet's own folder and ignores any folders in the FILE line: "D:\rips\Album.wav" is
// sought as Album.wav, then as Album with the known extensions, then under the sheet's own stem.
// Returns an empty path when nothing matches.
fs::path CueImagePath(const fs::path& sheet, const std::string& fileName) {
  const fs::path folder = sheet.parent_path();
  // Sheets written on Windows may name the file with backslashes.
  std::string name = fileName;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::error_code ec;
  const fs::path named = folder / fs::path(name).filename();
  if (fs::is_regular_file(named, ec)) return named;
  for (const fs::path& stem : {fs::path(name).filename().stem(), sheet.stem()})
    for (const char* ext : kImageExtensions) {
      fs::path candidate = folder / stem;
      // Appended rather than set with replace_extension, which would cut a stem such as "Vol. 1"
      // at its dot.
      candidate += ext;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  return {};
}

// Number 3 titled "AC/DC live." becomes "03 - AC_DC live.mp3". The cast to unsigned char in the
// loop keeps UTF-8 bytes above 0x7F, which are negative in a signed char, from being taken for
// control characters.
std::string CueTrackFileName(const CuePart& part) {
  std::string title = part.Tags.Title.empty() ? "Track " + std::to_string(part.Number) : part.Tags.Title;
  for (char& c : title)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  while (!title.empty() && (title.back() == ' ' || title.back() == '.')) title.pop_back();
  std::string number = std::to_string(part.Number);
  if (number.size() < 2) number.insert(0, 1, '0');
  return number + " - " + title + ".mp3";
}

std::vector<common::Chapter> CueChapters(const input::CueSheet& sheet, std::uint32_t lengthMs) {
  std::vector<common::Chapter> chapters;
  const auto ms = [](std::uint64_t frames) {
    // Multiplies in 64 bits and caps the result before narrowing, so a huge position cannot wrap;
    // 100 frames give 1333 ms.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(frames * 1000 / input::kCdFramesPerSecond, 0xFFFFFFFEu));
  };
  for (const input::CueTrack& t : sheet.Tracks) {
    const input::CueIndex& one = *t.Index(1);
    // Chapters describe a single file, so they stop at the first track that starts in another one.
    if (one.File != 0) break;
    if (!chapters.empty()) chapters.back().EndMs = std::max(chapters.back().StartMs, ms(one.Frame));
    const std::string title =
        !t.Performer.empty() && t.Performer != sheet.Performer && !t.Title.empty() ? t.Performer + " - " + t.Title
                                                                                   : t.Title;
    // Each chapter first runs to the end of the audio; the next track's pass then shortens it to
    // its own start.
    chapters.push_back({ms(one.Frame), std::max(ms(one.Frame), lengthMs), title});
  }
  // Chapters must begin at 0: if the first track starts at 2000 ms, a "Start" chapter covers 0 to
  // 2000.
  if (!chapters.empty() && chapters.front().StartMs > 0) chapters.insert(chapters.begin(), {0, chapters.front().StartMs, "Start"});
  return chapters;
}

void TypedOverSheet(TagFields& track, const TagFields& typed) {
  // Each track's own title and number stay.
  for (auto field : {&TagFields::Artist, &TagFields::Album, &TagFields::Year, &TagFields::Genre,
                     &TagFields::Composer, &TagFields::Comment, &TagFields::AlbumArtist, &TagFields::Disc})
    if (!(typed.*field).empty()) track.*field = typed.*field;
}

SheetChapters ReadSheetChapters(const fs::path& sheetPath, const std::string& charset) {
  const std::optional<std::string> bytes = common::ReadWholeFile(sheetPath);
  if (!bytes) throw input::CueError("cannot read " + sheetPath.string() + ": " + common::ErrnoText());
  const input::CueSheet sheet = input::ParseCueSheet(*bytes, charset);
  SheetChapters out;
  out.Image = CueImagePath(fs::absolute(sheetPath), sheet.Files.front().Name);
  if (out.Image.empty())
    throw input::CueError("the image \"" + sheet.Files.front().Name + "\" of " + sheetPath.string() + " is not beside it");
  const input::AudioInfo info = input::ProbeAudio(out.Image.string(), {});
  if (!info.CanEncode()) throw input::CueError(input::RefusalMessage(out.Image.string(), info));
  // Here `frames` counts audio samples, not CD frames: 7938000 at 44100 Hz is 180000 ms.
  out.Chapters = CueChapters(sheet, static_cast<std::uint32_t>(info.frames * 1000 / info.sampleRate));
  return out;
}

namespace {

// The tracks of one sheet over its images (one per sheet file; empty where
// none was found), named beside `place` (the sheet, or a FLAC image holding
// its own sheet). Throws input::CueError.
void AddSheetTracks(const fs::path& place, const input::CueSheet& sheet, const std::vector<fs::path>& images,
                    const AlbumOptions& options, const TagFields& shared, CueExpansion& out) {
  std::vector<std::uint32_t> rates;
  std::vector<std::uint64_t> lengths;
  // Placeholders are pushed before the empty check so that both lists stay aligned with the
  // sheet's file numbers. A missing image is an error only once a part needs it.
  for (const fs::path& image : images) {
    rates.push_back(44100);
    lengths.push_back(0);
    if (image.empty()) continue;
    const input::AudioInfo info = input::ProbeAudio(image.string(), {});
    if (!info.CanEncode()) throw input::CueError("its image " + image.string() + " cannot be encoded: " + info.reason);
    rates.back() = info.sampleRate;
    lengths.back() = info.frames;
  }
  const std::vector<CuePart> parts = CueParts(sheet, rates, options.Cue.Gaps);
  // Collected locally and handed to `out` after the last part has passed, so a throw midway leaves
  // no tasks from a half-processed sheet.
  std::vector<FileTask> tasks;
  for (const CuePart& p : parts) {
    if (images[p.File].empty())
      throw input::CueError("its image \"" + sheet.Files[p.File].Name + "\" is not beside it");
    FileTask task;
    task.Wav = images[p.File].string();
    // The track's name beside the sheet, placed as a file there would be.
    const fs::path stand = place.parent_path() / fs::path(CueTrackFileName(p)).replace_extension(".wav");
    task.Mp3 = fs::absolute(Mp3NameFor(stand.string(), options)).lexically_normal().string();
    task.CreateFolder = !options.OutputFolder.empty();
    task.Group = place.string();
    task.FirstSample = p.FirstSample;
    task.SampleCount = p.SampleCount;
    std::string number = std::to_string(p.Number);
    if (number.size() < 2) number.insert(0, 1, '0');
    task.Label = place.filename().string() + " #" + number;
    // The sheet's fields and the typed ones travel separately, in Sheet and in Tags.
    task.Sheet = p.Tags;
    // What the user typed wins over the sheet, but each track keeps its own title and number.
    TypedOverSheet(task.Tags, shared);
    const double rate = rates[p.File];
    // The min keeps a start beyond the image's end from wrapping: it yields 0 samples. The weight
    // is thus the track's length in seconds.
    const std::uint64_t count =
        p.SampleCount ? p.SampleCount : lengths[p.File] - std::min(lengths[p.File], p.FirstSample);
    task.Weight = static_cast<double>(count) / rate;
    if (options.SkipExisting) {
      std::error_code ec;
      if (fs::exists(task.Mp3, ec)) {
        out.Skipped.push_back({task.Label, "its MP3 already exists", SkippedFile::Why::AlreadyDone});
        continue;
      }
    }
    tasks.push_back(std::move(task));
  }
  // Images count as covered even if their tracks were all skipped; otherwise ExpandCueSheets would
  // take up a FLAC image again for its own sheet.
  for (const fs::path& image : images)
    if (!image.empty()) out.Covered.push_back(image);
  for (FileTask& t : tasks) out.Tasks.push_back(std::move(t));
}

// A FLAC image's own sheet: the CUESHEET comment rippers write (with
// titles), its ISRCs and catalogue number filled from the CUESHEET block
// where the comment lacks them; or the block alone. Its FILE lines name the
// WAV it was made from: every track is read from the FLAC itself.
std::optional<input::CueSheet> FlacSheet(const fs::path& flac, const std::string& charset) {
  std::optional<input::CueSheet> sheet;
  for (const common::UserText& e : SourceTagsOf(flac.string()).Extra)
    if (common::EqualNoCase(e.Name, "CUESHEET")) {
      // The text is cut at its first NUL; without one, find returns npos and substr keeps the
      // whole value.
      sheet = input::ParseCueSheet(e.Value.substr(0, e.Value.find('\0')), charset);
      if (sheet->Files.size() != 1) return std::nullopt;  // several files cannot be one FLAC
      break;
    }
  const std::optional<std::vector<std::uint8_t>> block = input::ReadFlacCueSheetBlock(flac.string());
  if (block) {
    const input::AudioInfo info = input::ProbeAudio(flac.string(), {});
    // The sample rate is needed because a FLAC cue sheet block gives its offsets in samples.
    input::CueSheet fromBlock = input::ParseFlacCueSheetBlock(*block, info.sampleRate, flac.filename().string());
    if (!sheet) return fromBlock;
    if (sheet->Catalog.empty()) sheet->Catalog = fromBlock.Catalog;
    for (input::CueTrack& t : sheet->Tracks)
      for (const input::CueTrack& b : fromBlock.Tracks)
        if (b.Number == t.Number && t.Isrc.empty()) t.Isrc = b.Isrc;
  }
  return sheet;
}

}  // namespace

CueExpansion ExpandCueSheets(const std::vector<fs::path>& sources, const AlbumOptions& options,
                             const TagFields& shared) {
  CueExpansion out;
  for (const fs::path& sheetPath : sources) {
    if (!common::HasExtension(sheetPath, ".cue")) continue;
    // Marked before reading, so a sheet that fails is still covered and shows up under Skipped.
    out.Covered.push_back(sheetPath);
    const std::optional<std::string> bytes = common::ReadWholeFile(sheetPath);
    if (!bytes) {
      out.Skipped.push_back({sheetPath.string(), common::ErrnoText(), SkippedFile::Why::Unreadable});
      continue;
    }
    try {
      const input::CueSheet sheet = input::ParseCueSheet(*bytes, options.Cue.Charset);
      std::vector<fs::path> images;
      for (const input::CueFile& f : sheet.Files) images.push_back(CueImagePath(sheetPath, f.Name));
      AddSheetTracks(sheetPath, sheet, images, options, shared, out);
    } catch (const input::CueError& error) {
      out.Skipped.push_back({sheetPath.string(), error.what(), SkippedFile::Why::Refused});
    }
  }
  // Must follow the .cue pass, which fills Covered: a sheet file beside the image takes precedence
  // over the one inside it.
  for (const fs::path& flac : sources) {
    if (!common::HasExtension(flac, ".flac") ||
        std::find(out.Covered.begin(), out.Covered.end(), flac) != out.Covered.end())
      continue;
    try {
      std::optional<input::CueSheet> sheet = FlacSheet(flac, options.Cue.Charset);
      if (!sheet) continue;
      // AddSheetTracks gets a list of one image here, so the indexes must all point to entry 0.
      for (input::CueTrack& t : sheet->Tracks)
        for (input::CueIndex& i : t.Indexes) i.File = 0;
      AddSheetTracks(flac, *sheet, {flac}, options, shared, out);
    } catch (const input::CueError&) {
      // A sheet inside the image that cannot be used leaves the image whole.
    }
  }
  return out;
}

// Parses the sheet rather than just looking for it, so an unusable one answers false, as does any
// other standard exception on the way.
bool HasOwnSheet(const fs::path& flac) {
  if (!common::HasExtension(flac, ".flac")) return false;
  try {
    return FlacSheet(flac, {}).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace job
