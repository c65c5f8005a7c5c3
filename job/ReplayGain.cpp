#include "job/ReplayGain.h"

#include <ebur128.h>
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <thread>

#include "common/Ascii.h"
#include "common/ByteIO.h"
#include "common/FileIO.h"
#include "id3/FrameHeader.h"
#include "id3/ID3Engine.h"
#include "id3/UserTextFrame.h"
#include "job/Verify.h"

namespace job {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTrackGain = "REPLAYGAIN_TRACK_GAIN";
constexpr const char* kTrackPeak = "REPLAYGAIN_TRACK_PEAK";
constexpr const char* kAlbumGain = "REPLAYGAIN_ALBUM_GAIN";
constexpr const char* kAlbumPeak = "REPLAYGAIN_ALBUM_PEAK";

// The encoder's floats are in the 16-bit range; libebur128 takes +-1.0, and
// scales its 16-bit input by the same 1/32768.
constexpr float kFromS16 = 1.0f / 32768.0f;

std::optional<double> GainFor(double loudness) {
  // libebur128 gives -inf when every block lies below the -70 LUFS gate.
  if (!std::isfinite(loudness)) return std::nullopt;
  return kReplayGainReference - loudness;
}

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Opens an MP3's tag, lets `set` change it and writes it back. Padding 0
// makes the engine write in place whenever the frames fit the tag's room,
// the rest of that room staying padding; a tag without room is rebuilt
// (the whole file, through a side file and a rename).
// The tag keeps the version it was written in (the engine loads every tag
// as 2.4).
template <class Set>
void UpdateTag(const fs::path& mp3, int version, const Set& set) {
  id3::TID3Engine tag;
  tag.SetFileName(mp3);
  tag.SetActive(true);
  if (!tag.Active()) throw std::runtime_error("the file is gone");
  tag.Header.VersionNumber = static_cast<std::uint8_t>(version);
  set(tag);
  tag.SetPadding(0);
  tag.Commit();
  tag.SetActive(false);
}

}  // namespace

std::string FormatGain(double decibels) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", decibels);
  std::string s = text;
  if (s == "-0.00 dB") s = "0.00 dB";
  return s;
}

std::string FormatPeak(double peak) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", peak);
  return text;
}

// --- LoudnessMeter ------------------------------------------------------------

// One chunk on its way to the measuring thread: 16-bit samples as they
// came, or floats interleaved and scaled to +-1.0.
struct Block {
  std::vector<std::int16_t> pcm;
  std::vector<float> floats;
  std::size_t frames = 0;
};

// The encoder's thread fills blocks, the measuring thread empties them;
// emptied blocks are used again, so a run allocates a few and no more.
struct LoudnessMeter::State {
  static constexpr std::size_t kMaxQueued = 64;  // the encoder waits beyond this

  ebur128_state* st = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block> queued, spare;
  bool busy = false;     // the thread is measuring a block it took
  bool closing = false;
  std::string failure;   // what libebur128 refused, once
  std::thread thread;

  State(unsigned channels, std::uint32_t rate)
      : st(ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK)) {
    if (!st) throw std::runtime_error("cannot start measuring the loudness: out of memory");
    thread = std::thread([this] { Measure(); });
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    Close();
    ebur128_destroy(&st);
  }

  void Close() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
  }

  void Measure() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return closing || !queued.empty(); });
      if (queued.empty()) return;
      Block block = std::move(queued.front());
      queued.pop_front();
      busy = true;
      lock.unlock();
      const int result = block.pcm.empty() ? ebur128_add_frames_float(st, block.floats.data(), block.frames)
                                           : ebur128_add_frames_short(st, block.pcm.data(), block.frames);
      lock.lock();
      busy = false;
      if (result != EBUR128_SUCCESS && failure.empty())
        failure = "cannot measure the loudness: libebur128 error " + std::to_string(result);
      spare.push_back(std::move(block));
      changed.notify_all();
    }
  }

  Block Take();
  void Push(Block block);

  // Every block added so far has been measured, and the thread is gone: a
  // meter kept for its album holds no thread while it waits.
  void Finish() {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return queued.empty() && !busy; });
    }
    Close();
    if (!failure.empty()) throw std::runtime_error(failure);
  }
};

LoudnessMeter::LoudnessMeter() = default;
LoudnessMeter::~LoudnessMeter() = default;

// A block to fill: an emptied one when there is one. The encoder waits here
// while the measuring thread is far behind.
Block LoudnessMeter::State::Take() {
  std::unique_lock lock(mutex);
  if (closing) throw std::logic_error("samples added to a loudness meter that has been read");
  changed.wait(lock, [&] { return queued.size() < kMaxQueued; });
  Block block;
  if (!spare.empty()) {
    block = std::move(spare.front());
    spare.pop_front();
  }
  return block;
}

void LoudnessMeter::State::Push(Block block) {
  {
    std::lock_guard lock(mutex);
    queued.push_back(std::move(block));
  }
  changed.notify_all();
}

void LoudnessMeter::Add(const encoder::TSampleChunk& chunk) {
  if (chunk.Frames == 0) return;
  if (!state_) state_ = std::make_unique<State>(chunk.Channels, chunk.SampleRate);
  Block block = state_->Take();
  block.frames = chunk.Frames;
  if (chunk.Pcm16) {
    block.pcm.assign(chunk.Pcm16, chunk.Pcm16 + chunk.Frames * chunk.Channels);
  } else {
    block.pcm.clear();
    block.floats.resize(chunk.Frames * chunk.Channels);
    if (chunk.Channels == 1) {
      for (std::size_t i = 0; i < chunk.Frames; ++i) block.floats[i] = chunk.Left[i] * kFromS16;
    } else {
      for (std::size_t i = 0; i < chunk.Frames; ++i) {
        block.floats[2 * i] = chunk.Left[i] * kFromS16;
        block.floats[2 * i + 1] = chunk.Right[i] * kFromS16;
      }
    }
  }
  state_->Push(std::move(block));
}

void LoudnessMeter::AddFloats(const float* samples, std::size_t frames, unsigned channels, std::uint32_t rate) {
  if (frames == 0) return;
  if (!state_) state_ = std::make_unique<State>(channels, rate);
  Block block = state_->Take();
  block.frames = frames;
  block.pcm.clear();
  block.floats.assign(samples, samples + frames * channels);
  state_->Push(std::move(block));
}

std::function<void(const float*, std::size_t, long, int)> LoudnessMeter::Sink() {
  return [this](const float* samples, std::size_t frames, long rate, int channels) {
    AddFloats(samples, frames, static_cast<unsigned>(channels), static_cast<std::uint32_t>(rate));
  };
}

std::optional<double> LoudnessMeter::Gain() const {
  if (!state_) return std::nullopt;
  state_->Finish();
  double loudness = 0;
  if (ebur128_loudness_global(state_->st, &loudness) != EBUR128_SUCCESS) return std::nullopt;
  return GainFor(loudness);
}

double LoudnessMeter::Peak() const {
  if (!state_) return 0;
  state_->Finish();
  double peak = 0;
  for (unsigned c = 0; c < state_->st->channels; ++c) {
    double p = 0;
    if (ebur128_sample_peak(state_->st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  return peak;
}

std::optional<double> LoudnessMeter::AlbumGain(const std::vector<const LoudnessMeter*>& meters) {
  std::vector<ebur128_state*> states;
  for (const LoudnessMeter* m : meters) {
    if (!m || !m->state_) continue;
    m->state_->Finish();
    states.push_back(m->state_->st);
  }
  double loudness = 0;
  if (states.empty() || ebur128_loudness_global_multiple(states.data(), states.size(), &loudness) != EBUR128_SUCCESS)
    return std::nullopt;
  return GainFor(loudness);
}

double LoudnessMeter::AlbumPeak(const std::vector<const LoudnessMeter*>& meters) {
  double peak = 0;
  for (const LoudnessMeter* m : meters)
    if (m) peak = std::max(peak, m->Peak());
  return peak;
}

// --- Gain frames ----------------------------------------------------------------

std::vector<std::uint8_t> RenderGainFrames(const GainValues& values, std::uint8_t version) {
  std::vector<std::pair<const char*, std::string>> texts;
  if (values.TrackGain) texts.emplace_back(kTrackGain, FormatGain(*values.TrackGain));
  texts.emplace_back(kTrackPeak, FormatPeak(values.TrackPeak));
  if (values.Album) {
    if (values.AlbumGain) texts.emplace_back(kAlbumGain, FormatGain(*values.AlbumGain));
    texts.emplace_back(kAlbumPeak, FormatPeak(values.AlbumPeak));
  }
  std::vector<std::uint8_t> out;
  for (const auto& [name, text] : texts) {
    const id3::Bytes body = id3::RenderUserTextFrame("TXXX", {id3::kEncodingLatin1, name, text});
    id3::FrameHeader header;
    header.ID = "TXXX";
    header.Size = static_cast<std::uint32_t>(body.size());
    const id3::Bytes head = id3::RenderFrameHeader(header, version);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

std::optional<TagRoom> FindTagRoom(std::span<const std::uint8_t> tag) {
  constexpr std::size_t kHeader = 10;
  if (tag.size() < kHeader || tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3') return std::nullopt;
  const std::uint8_t version = tag[3], flags = tag[5];
  if (version != 3 && version != 4) return std::nullopt;
  // Unsynchronised as a whole (2.3), an extended header (whose CRC may
  // cover the padding) or a footer (2.4): no frame goes in without a
  // re-render.
  if (flags & (version == 3 ? 0xC0 : 0x50)) return std::nullopt;
  const std::uint64_t size = common::ReadSyncSafe32(tag.data() + 6);
  const std::uint64_t end = kHeader + size;
  if (end > tag.size()) return std::nullopt;
  std::uint64_t at = kHeader;
  while (at + kHeader <= end && tag[at] != 0) {
    const id3::FrameHeader frame = id3::ParseFrameHeader(tag.subspan(at, kHeader), version,
                                                         version == 4 ? id3::SizeForm::SyncSafe : id3::SizeForm::Plain);
    at += kHeader + frame.Size;
  }
  if (at > end) return std::nullopt;
  for (std::uint64_t i = at; i < end; ++i)
    if (tag[i] != 0) return std::nullopt;  // not padding after all
  return TagRoom{at, end - at, version};
}

bool IsReplayGainName(const std::string& description) {
  for (const char* name : {kTrackGain, kTrackPeak, kAlbumGain, kAlbumPeak})
    if (common::EqualNoCase(description, name)) return true;
  return false;
}

// --- ReplayGain ---------------------------------------------------------------

void SetUserText(id3::TID3Engine& tag, const std::string& description, const std::string& value) {
  id3::UserTextFields fields;
  fields.Encoding = id3::TextEncodingFor(description + value);
  fields.Description = description;
  fields.Value = value;
  bool set = false;
  for (int i = 0; i < tag.Frames.Count();) {
    id3::TID3Frames_Item& frame = tag.Frames.Items(i);
    if (frame.Name() == "TXXX") {
      const auto found = id3::ReadUserTextFrame(frame);
      if (found && common::EqualNoCase(found->Description, description)) {
        if (set) {
          tag.Frames.Delete(i);
          continue;
        }
        frame.Data.Assign(id3::RenderUserTextFrame("TXXX", fields));
        set = true;
      }
    }
    ++i;
  }
  if (set) return;
  id3::TID3Frames_Item& frame = tag.Frames.Add();
  frame.SetName("TXXX");
  frame.Data.Assign(id3::RenderUserTextFrame("TXXX", fields));
}

ReplayGain::ReplayGain(GainMode mode, std::vector<std::size_t> groups, std::vector<ExistingMp3> existing)
    : mode_(mode),
      groups_(std::move(groups)),
      existing_(std::move(existing)),
      meters_(groups_.size()),
      ended_(groups_.size(), false),
      settled_(groups_.size(), false),
      finished_(groups_.size()) {
  for (std::unique_ptr<LoudnessMeter>& m : meters_) m = std::make_unique<LoudnessMeter>();
}

ReplayGain::~ReplayGain() = default;

LoudnessMeter& ReplayGain::Meter(std::size_t index) { return *meters_.at(index); }

std::vector<std::size_t> ReplayGain::Members(std::size_t group) const {
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < groups_.size(); ++i)
    if (groups_[i] == group) members.push_back(i);
  return members;
}

bool ReplayGain::WaitsForAlbum(std::size_t index) const {
  if (mode_ != GainMode::Album) return false;
  const std::size_t group = groups_.at(index);
  if (Members(group).size() > 1) return true;
  return std::any_of(existing_.begin(), existing_.end(), [&](const ExistingMp3& e) { return e.AlbumGroup == group; });
}

GainValues ReplayGain::TrackValues(std::size_t index) const {
  const LoudnessMeter& m = *meters_.at(index);
  GainValues v;
  v.TrackGain = m.Gain();
  v.TrackPeak = m.Peak();
  // An album of one: its values are the track's.
  if (mode_ == GainMode::Album && !WaitsForAlbum(index)) {
    v.Album = true;
    v.AlbumGain = v.TrackGain;
    v.AlbumPeak = v.TrackPeak;
  }
  return v;
}

ReplayGain::Settled ReplayGain::FileEnded(std::size_t index, bool finished, const fs::path& mp3) {
  std::size_t group = 0;
  {
    std::lock_guard lock(mutex_);
    ended_.at(index) = true;
    if (finished) finished_[index] = mp3;
    if (!WaitsForAlbum(index)) {
      settled_[index] = true;
      meters_[index].reset();
      return {};
    }
    group = groups_[index];
    for (std::size_t i : Members(group))
      if (!ended_[i] || settled_[i]) return {};
    for (std::size_t i : Members(group)) settled_[i] = true;
  }
  // Every file of the group has ended: no other thread touches its meters.
  return Settle(group, true);
}

ReplayGain::Settled ReplayGain::Abandon() {
  Settled all;
  std::vector<std::size_t> groups;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      if (settled_[i] || !WaitsForAlbum(i)) continue;
      if (std::find(groups.begin(), groups.end(), groups_[i]) == groups.end()) groups.push_back(groups_[i]);
      settled_[i] = true;
    }
  }
  for (std::size_t group : groups) {
    Settled s = Settle(group, false);
    all.Files.insert(all.Files.end(), s.Files.begin(), s.Files.end());
  }
  return all;
}

ReplayGain::Settled ReplayGain::Settle(std::size_t group, bool whole) {
  Settled settled;
  const std::vector<std::size_t> members = Members(group);
  std::vector<std::size_t> done;
  std::vector<const LoudnessMeter*> meters;
  for (std::size_t i : members) {
    if (!finished_[i] || !meters_[i]) {
      whole = false;
      continue;
    }
    done.push_back(i);
    meters.push_back(meters_[i].get());
  }
  std::string album = "the album";
  if (!done.empty()) album = Quoted(finished_[done.front()]->parent_path());
  // The MP3s already there count only when the run's own files are whole.
  std::vector<std::unique_ptr<LoudnessMeter>> existing;
  std::vector<const ExistingMp3*> existingFiles;
  for (const ExistingMp3& e : existing_) {
    if (!whole || e.AlbumGroup != group) continue;
    auto meter = std::make_unique<LoudnessMeter>();
    try {
      const common::UniqueFd fd = common::OpenFile(e.Mp3, O_RDONLY);
      if (!fd.IsOpen()) throw std::runtime_error("cannot open it: " + common::ErrnoText());
      if (DecodeMp3(fd.Get(), meter->Sink()).Frames == 0) throw std::runtime_error("it holds no MP3 audio");
      meter->Peak();  // waits for the measuring, and throws what it threw
    } catch (const std::exception& error) {
      settled.Notes.push_back("no album gain for " + album + ": " + Quoted(e.Mp3) + " cannot be decoded (" +
                              error.what() + ")");
      whole = false;
      break;
    }
    meters.push_back(meter.get());
    existing.push_back(std::move(meter));
    existingFiles.push_back(&e);
  }
  GainValues albumValues;
  if (whole) {
    try {
      albumValues.Album = true;
      albumValues.AlbumGain = LoudnessMeter::AlbumGain(meters);
      albumValues.AlbumPeak = LoudnessMeter::AlbumPeak(meters);
    } catch (const std::exception& error) {
      settled.Notes.push_back("no album gain for " + album + ": " + error.what());
      whole = false;
    }
  }
  // The MP3s already there first, so every value is in place before any MP3
  // of the run takes its name.
  for (std::size_t k = 0; whole && k < existing.size(); ++k) {
    const std::string& mp3 = existingFiles[k]->Mp3;
    try {
      const std::optional<double> gain = existing[k]->Gain();
      const double peak = existing[k]->Peak();
      UpdateTag(mp3, TagVersion, [&](id3::TID3Engine& tag) {
        if (gain) SetUserText(tag, kTrackGain, FormatGain(*gain));
        SetUserText(tag, kTrackPeak, FormatPeak(peak));
        if (albumValues.AlbumGain) SetUserText(tag, kAlbumGain, FormatGain(*albumValues.AlbumGain));
        SetUserText(tag, kAlbumPeak, FormatPeak(albumValues.AlbumPeak));
      });
    } catch (const std::exception& error) {
      settled.Notes.push_back("Cannot write the album gain into " + Quoted(mp3) + ": " + error.what());
    }
  }
  for (std::size_t i : done) {
    GainValues v = albumValues;
    try {
      v.TrackGain = meters_[i]->Gain();
      v.TrackPeak = meters_[i]->Peak();
    } catch (const std::exception& error) {
      settled.Notes.push_back("Cannot measure " + Quoted(*finished_[i]) + ": " + error.what());
      continue;
    }
    if (!whole) v.Album = false;
    settled.Files.emplace_back(i, v);
  }
  for (std::size_t i : members) meters_[i].reset();
  return settled;
}

}  // namespace job
