// Feeds arbitrary bytes to the input reader behind ProbeAudio and the run:
// the chunk reader, the signatures, the headerless-audio judgement, and
// libsndfile over the view the reader builds. Whatever the bytes, the probe
// must answer, an encodable answer must be consistent, and reading the
// samples must stay inside the buffers it is given. The same bytes go to the
// source-tag reader (INFO, bext, id3 chunks, AIFF text, FLAC blocks), which
// must keep every text it returns valid UTF-8 whatever the bytes claim, and
// to the marker reader, whose chapters must stay in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/Utf8.h"
#include "input/AudioSource.h"
#include "input/Markers.h"
#include "input/SourceTags.h"
#include "input/detail/WavLayout.h"

namespace {

// The ReadSourceTags contract the tag writer relies on.
void CheckTags(const common::TagModel& tags) {
  for (const std::string& f : tags.Fields)
    if (!common::IsValidUtf8(f)) std::abort();
  for (const common::UserText& e : tags.Extra)
    if (e.Name.empty() || e.Value.empty() || !common::IsValidUtf8(e.Name) || !common::IsValidUtf8(e.Value))
      std::abort();
  for (const common::TagPicture& p : tags.Pictures)
    if (p.Data.empty() || !common::IsValidUtf8(p.Mime) || !common::IsValidUtf8(p.Description)) std::abort();
  // Frames carried as they are: a standard ID, something to carry.
  for (const common::RawFrame& f : tags.Frames) {
    if (f.Id.size() != 4 || f.Body.empty()) std::abort();
    for (char c : f.Id)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace input;
  // The input as a file the readers reach through their ReadAtFn; dest may
  // be empty and null.
  const ReadAtFn readAt = [data, size](std::uint64_t offset, std::span<std::uint8_t> dest) -> std::size_t {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(dest.size(), size - offset);
    if (n != 0) std::memcpy(dest.data(), data + offset, n);
    return n;
  };
  CheckTags(ReadSourceTags(readAt, size));
  // Markers: chapters in order, each ending where it starts or later, in
  // valid UTF-8.
  const std::vector<common::Chapter> chapters = ChaptersFromMarkers(ReadWavMarkers(readAt, size));
  for (std::size_t i = 0; i < chapters.size(); ++i)
    if (chapters[i].EndMs < chapters[i].StartMs || !common::IsValidUtf8(chapters[i].Title) ||
        (i > 0 && chapters[i].StartMs < chapters[i - 1].StartMs))
      std::abort();
  const detail::WavLayout layout = detail::ReadWavLayout(readAt, size);
  if (layout.isWave && layout.defect.empty()) {
    if (!layout.haveData || layout.dataOffset > size || layout.dataSize > size - layout.dataOffset) std::abort();
  }

  AudioSource source(readAt, size, RawPcmShape{});
  const AudioInfo& info = source.Info();
  if (info.found.empty()) std::abort();
  if (!info.CanEncode()) {
    if (info.reason.empty() || source.Kind() != AudioSource::Samples::None) std::abort();
    return 0;
  }
  if (info.channels == 0 || info.sampleRate < 8000 || info.sampleRate > 192000 || info.frames == 0) std::abort();
  if (source.Kind() == AudioSource::Samples::RawBytes) return 0;
  const std::size_t chunk = 1152;
  std::vector<float> samples(chunk * info.channels);
  std::vector<std::int16_t> pcm(chunk * info.channels);
  // Enough to run the decoders over what a small input can hold.
  for (int i = 0; i < 64; ++i) {
    const std::size_t got = source.Kind() == AudioSource::Samples::Pcm16
                                ? source.ReadPcm16(pcm.data(), chunk)
                                : source.ReadFloat(samples.data(), chunk);
    if (got > chunk) std::abort();
    if (got < chunk) break;
  }
  return 0;
}
