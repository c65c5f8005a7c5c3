#include "job/ReplayGain.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <thread>

#include "common/Ascii.h"
#include "id3/ID3Engine.h"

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

void LoudnessMeter::Add(const encoder::TSampleChunk& chunk) {
  if (chunk.Frames == 0) return;
  if (!state_) state_ = std::make_unique<State>(chunk.Channels, chunk.SampleRate);
  State& s = *state_;
  Block block;
  {
    std::unique_lock lock(s.mutex);
    if (s.closing) throw std::logic_error("samples added to a loudness meter that has been read");
    s.changed.wait(lock, [&] { return s.queued.size() < State::kMaxQueued; });
    if (!s.spare.empty()) {
      block = std::move(s.spare.front());
      s.spare.pop_front();
    }
  }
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
  {
    std::lock_guard lock(s.mutex);
    s.queued.push_back(std::move(block));
  }
  s.changed.notify_all();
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

ReplayGain::ReplayGain(GainMode mode, std::vector<std::size_t> groups)
    : mode_(mode),
      groups_(std::move(groups)),
      meters_(groups_.size()),
      ended_(groups_.size(), false),
      finished_(groups_.size()) {}

ReplayGain::~ReplayGain() = default;

void ReplayGain::Add(std::size_t index, const encoder::TSampleChunk& chunk) {
  if (mode_ == GainMode::Off) return;
  std::unique_ptr<LoudnessMeter>& meter = meters_.at(index);
  if (!meter) meter = std::make_unique<LoudnessMeter>();
  meter->Add(chunk);
}

void ReplayGain::Restart(std::size_t index) { meters_.at(index).reset(); }

bool ReplayGain::Alone(std::size_t index) const {
  return std::count(groups_.begin(), groups_.end(), groups_[index]) == 1;
}

void ReplayGain::ApplyTrack(id3::TID3Engine& tag, std::size_t index) const {
  if (mode_ == GainMode::Off || !meters_.at(index)) return;
  const LoudnessMeter& m = *meters_[index];
  const std::optional<double> gain = m.Gain();
  const std::string peak = FormatPeak(m.Peak());
  if (gain) SetUserText(tag, kTrackGain, FormatGain(*gain));
  SetUserText(tag, kTrackPeak, peak);
  // An album of one: its values are the track's, and need no second write.
  if (mode_ == GainMode::Album && Alone(index)) {
    if (gain) SetUserText(tag, kAlbumGain, FormatGain(*gain));
    SetUserText(tag, kAlbumPeak, peak);
  }
}

void ReplayGain::WriteTrack(const fs::path& mp3, std::size_t index) const {
  if (mode_ == GainMode::Off || !meters_.at(index)) return;
  UpdateTag(mp3, TagVersion, [&](id3::TID3Engine& tag) { ApplyTrack(tag, index); });
}

std::vector<GainFailure> ReplayGain::FileEnded(std::size_t index, bool finished, const fs::path& mp3) {
  std::vector<GainFailure> failures;
  if (mode_ == GainMode::Off) return failures;
  std::vector<std::size_t> members;
  {
    std::lock_guard lock(mutex_);
    ended_.at(index) = true;
    if (finished) finished_[index] = mp3;
    const std::size_t group = groups_[index];
    bool complete = true;
    for (std::size_t i = 0; complete && i < groups_.size(); ++i) {
      if (groups_[i] != group) continue;
      complete = ended_[i];
      members.push_back(i);
    }
    if (!complete) members.clear();
    // Not the last of its group: keep the meter for the album, unless there
    // is no album to measure or the file did not finish.
    if (mode_ == GainMode::Track || !finished) meters_[index].reset();
    if (mode_ == GainMode::Track || members.empty()) return failures;
  }
  // Every file of the group has ended: no thread touches its meters now.
  std::vector<const LoudnessMeter*> meters;
  std::vector<std::size_t> written;
  for (std::size_t i : members) {
    if (!finished_[i] || !meters_[i]) continue;
    meters.push_back(meters_[i].get());
    written.push_back(i);
  }
  if (written.size() > 1 || (written.size() == 1 && !Alone(written.front()))) {
    std::optional<double> gain;
    std::string peak;
    try {
      gain = LoudnessMeter::AlbumGain(meters);
      peak = FormatPeak(LoudnessMeter::AlbumPeak(meters));
    } catch (const std::exception& error) {
      for (std::size_t i : written)
        failures.push_back({i, "Cannot measure the album of " + Quoted(*finished_[i]) + ": " + error.what()});
      written.clear();
    }
    for (std::size_t i : written) {
      try {
        UpdateTag(*finished_[i], TagVersion, [&](id3::TID3Engine& tag) {
          if (gain) SetUserText(tag, kAlbumGain, FormatGain(*gain));
          SetUserText(tag, kAlbumPeak, peak);
        });
      } catch (const std::exception& error) {
        failures.push_back({i, "Cannot write the album gain into " + Quoted(*finished_[i]) + ": " + error.what()});
      }
    }
  }
  for (std::size_t i : members) meters_[i].reset();
  return failures;
}

}  // namespace job
