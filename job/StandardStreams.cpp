#include "job/StandardStreams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "job/SourceTags.h"
#include "job/TagPolicy.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// A new, empty, owner-only file in the temporary folder; empty when there
// is no temporary folder to make it in.
fs::path NewTemporaryFile(const char* tag, common::UniqueFd& fd) {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return {};
  std::string pattern = (folder / (std::string(tag) + "XXXXXX")).string();
  const int raw = ::mkstemp(pattern.data());
  if (raw < 0) return {};
  fd = common::UniqueFd(raw);
  return pattern;
}

}  // namespace

SpooledInput SpooledInput::FromDescriptor(int in) {
  common::UniqueFd out;
  fs::path path = NewTemporaryFile("wav2mp3in", out);
  common::UniqueFd memory;
  if (path.empty()) {
    memory = common::UniqueFd(::memfd_create("wav2mp3in", MFD_CLOEXEC));
    if (!memory.IsOpen()) throw JobError("Cannot keep standard input: no temporary folder, " + common::ErrnoText());
    path = "/proc/self/fd/" + std::to_string(memory.Get());
    out = common::UniqueFd(::dup(memory.Get()));
    if (!out.IsOpen()) throw JobError("Cannot keep standard input: " + common::ErrnoText());
  }
  SpooledInput spool(std::move(path), std::move(memory));
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JobError("Cannot read standard input: " + common::ErrnoText());
    }
    if (!common::WriteFull(out.Get(), std::span(buffer.data(), static_cast<std::size_t>(n))))
      throw JobError("Cannot keep standard input in " + spool.Path().string() + ": " + common::ErrnoText());
  }
  if (!out.Close()) throw JobError("Cannot keep standard input in " + spool.Path().string() + ": " + common::ErrnoText());
  return spool;
}

SpooledInput::~SpooledInput() {
  // A copy in memory goes with its descriptor; a file is removed, which may
  // fail only if someone else removed it first.
  if (!path_.empty() && !memory_.IsOpen()) ::unlink(path_.c_str());
}

std::vector<common::UserText> MeasureGainTexts(const JobOrder& order, const FileTask& task) {
  // The samples the encoder is fed, as the file route measures them.
  LoudnessMeter meter;
  try {
    encoder::TLameCoder coder;
    ConfigureCoder(coder, order.Encoder);
    coder.InfoFrame = false;
    coder.InputFiles() = {task.Wav};
    coder.OutputFiles = {"/dev/null"};
    coder.OnSamples = [&](encoder::TLameCoder&, const encoder::TSampleChunk& chunk) { meter.Add(chunk); };
    coder.Encode();
  } catch (const std::exception& error) {
    throw JobError("Cannot measure \"" + task.Wav + "\": " + error.what());
  }
  const std::optional<double> gain = meter.Gain();
  const std::string peak = FormatPeak(meter.Peak());
  std::vector<common::UserText> texts;
  for (const char* scope : {"TRACK", "ALBUM"}) {
    if (scope == std::string_view("ALBUM") && order.Encoder.ReplayGain != GainMode::Album) break;
    if (gain) texts.push_back({std::string("REPLAYGAIN_") + scope + "_GAIN", FormatGain(*gain)});
    texts.push_back({std::string("REPLAYGAIN_") + scope + "_PEAK", peak});
  }
  return texts;
}

std::string EncodeToDescriptor(const JobOrder& order, int fd) {
  if (order.Files.size() != 1) throw JobError("Standard output takes one file");
  const FileTask& task = order.Files.front();
  const bool gain = order.Encoder.ReplayGain != GainMode::Off;
  std::string note;
  RenderedTag tag;
  if (order.WriteTag || gain) {
    try {
      common::TagModel tags;
      std::vector<std::uint8_t> cover;
      if (order.WriteTag) {
        BesideCovers beside;
        FileTagPlan plan = PlanFileTags(order, task, beside);
        if (order.Cover) cover = imaging::EncodeCoverPicture(*order.Cover, CoverScan(order.Format));
        try {
          CoverCache covers;
          if (!plan.Cover.Empty()) cover = covers.JpegFor(plan.Cover, plan.Planned.Tags);
        } catch (const std::exception& error) {
          note = "no cover: " + plan.Cover.Where() + " cannot be used: " + error.what();
        }
        KeepOtherPictures(plan.Planned.Tags, plan.Cover, !cover.empty());
        tags = std::move(plan.Planned.Tags);
      }
      if (gain) {
        for (common::UserText& text : MeasureGainTexts(order, task)) {
          std::erase_if(tags.Extra, [&](const common::UserText& e) { return common::EqualNoCase(e.Name, text.Name); });
          tags.Extra.push_back(std::move(text));
        }
      }
      tag = RenderTag(tags, order.WriteTag ? order.EncodedBy : std::string(), cover, order.Format, 0);
    } catch (const JobError&) {
      throw;
    } catch (const std::exception& error) {
      throw JobError(std::string("Cannot make the tag: ") + error.what());
    }
    if (!common::WriteFull(fd, tag.Leading)) throw JobError("Cannot write to standard output: " + common::ErrnoText());
  }

  // The coder writes into a pipe of its own, opened by name, and a thread
  // copies it on: the descriptor may be a file the shell opened, which a
  // second opening by name would truncate or write over from its start.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw JobError("Cannot make a pipe: " + common::ErrnoText());
  common::UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  int copyError = 0;
  std::thread copier([&] {
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(readEnd.Get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        copyError = errno;
        break;
      }
      if (!copyError && !common::WriteFull(fd, std::span(buffer.data(), static_cast<std::size_t>(n))))
        copyError = errno;  // keep draining, so the coder never blocks
    }
  });
  std::string failure;
  try {
    encoder::TLameCoder coder;
    ConfigureCoder(coder, order.Encoder);
    coder.InfoFrame = false;
    coder.InputFiles() = {task.Wav};
    coder.OutputFiles = {"/proc/self/fd/" + std::to_string(writeEnd.Get())};
    coder.Encode();
  } catch (const std::exception& error) {
    failure = "Cannot encode \"" + task.Wav + "\": " + error.what();
  }
  writeEnd.Reset();
  copier.join();
  if (!failure.empty()) throw JobError(failure);
  if (copyError) throw JobError("Cannot write to standard output: " + common::ErrnoText(copyError));
  if (!common::WriteFull(fd, tag.Trailing)) throw JobError("Cannot write to standard output: " + common::ErrnoText());
  return note;
}

}  // namespace job
