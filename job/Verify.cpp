/*
 * Decodes a finished MP3 with libmpg123 and judges it by the number of samples per channel that
 * come out. VerifyMp3 opens the file and hands the descriptor to CheckMp3, which has DecodeMp3
 * read it through, turns a decoding error into a JobError and lets LengthMatches compare the count
 * with the source's. With no source length, CheckMp3 checks no length and words a failure as one
 * of the loudness measurement. Either way one decode serves both uses, since the blocks go to the
 * caller's callback as they are counted.
 */
#include "job/Verify.h"

#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileIO.h"
#include "job/EncodeJob.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// CheckMp3 reads this without a lock, which is why it may change only between runs.
std::function<void(const fs::path&)> beforeVerify;

struct HandleCloser {
  // Runs too when DecodeMp3 leaves by an exception. The descriptor given to mpg123_open_fd is not
  // closed here; it stays its owner's.
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};
using Handle = std::unique_ptr<mpg123_handle, HandleCloser>;

// Older libmpg123 needs one mpg123_init before any handle; newer ones make
// it a no-op.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The source's length at the MP3's rate. The encoder's resampler gives the
// nearest whole count; either neighbour of a ratio that does not divide is
// taken as exact.
bool LengthMatches(std::uint64_t decoded, long rate, const SourceLength& source) {
  // No audio frame at all: no rate to scale by, and nothing played.
  if (rate <= 0) return decoded == 0 && source.Frames == 0;
  // Without resampling there is no rounding to allow for, so one sample more or less fails. A
  // source rate of 0 also ends here, before the division below.
  if (source.SampleRate == 0 || static_cast<std::uint32_t>(rate) == source.SampleRate) return decoded == source.Frames;
  // For 1000 frames at 44100 Hz and an MP3 at 48000 Hz, exact is about 1088.44: 1088 and 1089
  // pass, 1087 and 1090 fail. Where the ratio gives a whole number only that number passes,
  // because both bounds are strict.
  const long double exact = static_cast<long double>(source.Frames) * rate / source.SampleRate;
  const long double off = static_cast<long double>(decoded) - exact;
  return off > -1.0L && off < 1.0L;
}

}  // namespace

DecodedAudio DecodeMp3(int fd, const DecodedSamples& samples) {
  InitOnce();
  int error = MPG123_OK;
  Handle h(mpg123_new(nullptr, &error));
  if (!h) throw std::runtime_error(std::string("cannot start the decoder: ") + mpg123_plain_strerror(error));
  // Quiet: the decoder would print its complaints to the terminal. The tag
  // is skipped, not parsed: only the audio counts. Floats, so a peak above
  // full scale shows as it will play.
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2 | MPG123_FORCE_FLOAT, 0);
  // The decoder reads from the descriptor's current offset, which is at the end after a write.
  if (::lseek(fd, 0, SEEK_SET) < 0) throw std::runtime_error("cannot read it: " + common::ErrnoText());
  if (mpg123_open_fd(h.get(), fd) != MPG123_OK)
    throw std::runtime_error(std::string("cannot open it: ") + mpg123_strerror(h.get()));

  DecodedAudio audio;
  int encoding = 0;
  std::size_t frameBytes = 0;
  std::vector<float> converted;
  for (;;) {
    off_t frameNumber = 0;
    unsigned char* data = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(h.get(), &frameNumber, &data, &bytes);
    // The format is announced before the first samples in it, so frameBytes is set in time: stereo
    // floats take 2 * 4 = 8 bytes.
    if (result == MPG123_NEW_FORMAT) {
      mpg123_getformat(h.get(), &audio.Rate, &audio.Channels, &encoding);
      frameBytes = static_cast<std::size_t>(audio.Channels) * static_cast<std::size_t>(mpg123_encsize(encoding));
      if (encoding != MPG123_ENC_FLOAT_32 && encoding != MPG123_ENC_SIGNED_16)
        throw std::runtime_error("the decoder gives samples of an unknown form (" + std::to_string(encoding) + ")");
    } else if (result == MPG123_DONE) {
      break;
    } else if (result != MPG123_OK) {
      throw std::runtime_error("it does not decode after " + std::to_string(audio.Frames) +
                               " samples: " + mpg123_strerror(h.get()));
    }
    // Guards the division: until a format is known frameBytes is 0.
    if (frameBytes == 0 || bytes == 0) continue;
    const std::size_t frames = bytes / frameBytes;
    audio.Frames += frames;
    if (!samples) continue;
    if (encoding == MPG123_ENC_FLOAT_32) {
      samples(reinterpret_cast<const float*>(data), frames, audio.Rate, audio.Channels);
    } else {
      const auto* pcm = reinterpret_cast<const std::int16_t*>(data);
      // The buffer is reused for the next block, so the callback must copy what it wants to keep.
      converted.resize(frames * static_cast<std::size_t>(audio.Channels));
      for (std::size_t i = 0; i < converted.size(); ++i) converted[i] = pcm[i] / 32768.0f;
      samples(converted.data(), frames, audio.Rate, audio.Channels);
    }
  }
  return audio;
}

DecodedAudio CheckMp3(int fd, const fs::path& file, const fs::path& shown, const SourceLength* source,
                      const DecodedSamples& samples) {
  if (source && beforeVerify) beforeVerify(file);
  DecodedAudio audio;
  try {
    audio = DecodeMp3(fd, samples);
  } catch (const JobError&) {
    throw;
  } catch (const std::exception& error) {
    throw JobError((source ? "Verify failed for " : "Cannot measure the loudness of ") + Quoted(shown) + ": " +
                   error.what());
  }
  if (source && !LengthMatches(audio.Frames, audio.Rate, *source))
    throw JobError("Verify failed for " + Quoted(shown) + ": it decodes to " + std::to_string(audio.Frames) +
                   " samples at " + std::to_string(audio.Rate) + " Hz, where the source has " +
                   std::to_string(source->Frames) + " at " + std::to_string(source->SampleRate) + " Hz");
  return audio;
}

void VerifyMp3(const fs::path& file, const fs::path& shown, const SourceLength& source) {
  const common::UniqueFd fd = common::OpenFile(file, O_RDONLY);
  if (!fd.IsOpen()) throw JobError("Verify failed for " + Quoted(shown) + ": cannot open it: " + common::ErrnoText());
  CheckMp3(fd.Get(), file, shown, &source, {});
}

namespace testing {
void SetBeforeVerify(std::function<void(const fs::path&)> hook) { beforeVerify = std::move(hook); }
}  // namespace testing

}  // namespace job
