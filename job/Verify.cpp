#include "job/Verify.h"

#include <mpg123.h>

#include <memory>
#include <mutex>
#include <string>

#include "job/EncodeJob.h"

namespace job {
namespace {

namespace fs = std::filesystem;

std::function<void(const fs::path&)> beforeVerify;

struct HandleCloser {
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
  if (source.SampleRate == 0 || static_cast<std::uint32_t>(rate) == source.SampleRate) return decoded == source.Frames;
  const long double exact = static_cast<long double>(source.Frames) * rate / source.SampleRate;
  const long double off = static_cast<long double>(decoded) - exact;
  return off > -1.0L && off < 1.0L;
}

}  // namespace

void VerifyMp3(const fs::path& file, const fs::path& shown, const SourceLength& source) {
  if (beforeVerify) beforeVerify(file);
  InitOnce();
  const std::string failed = "Verify failed for " + Quoted(shown) + ": ";
  int error = MPG123_OK;
  Handle h(mpg123_new(nullptr, &error));
  if (!h) throw JobError(failed + "cannot start the decoder: " + mpg123_plain_strerror(error));
  // Quiet: the decoder would print its complaints to the terminal. The tag
  // is skipped, not parsed: only the audio is checked.
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0);
  if (mpg123_open(h.get(), file.c_str()) != MPG123_OK)
    throw JobError(failed + "cannot open it: " + mpg123_strerror(h.get()));

  long rate = 0;
  int channels = 0, encoding = 0;
  std::size_t frameBytes = 0;
  std::uint64_t decoded = 0;
  for (;;) {
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(h.get(), &frameNumber, &audio, &bytes);
    if (result == MPG123_NEW_FORMAT) {
      mpg123_getformat(h.get(), &rate, &channels, &encoding);
      frameBytes = static_cast<std::size_t>(channels) * static_cast<std::size_t>(mpg123_encsize(encoding));
    } else if (result == MPG123_DONE) {
      break;
    } else if (result != MPG123_OK) {
      throw JobError(failed + "it does not decode after " + std::to_string(decoded) +
                     " samples: " + mpg123_strerror(h.get()));
    }
    if (frameBytes > 0) decoded += bytes / frameBytes;
  }
  if (!LengthMatches(decoded, rate, source))
    throw JobError(failed + "it decodes to " + std::to_string(decoded) + " samples at " + std::to_string(rate) +
                   " Hz, where the source has " + std::to_string(source.Frames) + " at " +
                   std::to_string(source.SampleRate) + " Hz");
}

namespace testing {
void SetBeforeVerify(std::function<void(const fs::path&)> hook) { beforeVerify = std::move(hook); }
}  // namespace testing

}  // namespace job
