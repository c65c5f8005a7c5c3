#include "job/StandardStreams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Ascii.h"
#include "common/FileIO.h"
#include "job/SourceTags.h"
#include "job/Verify.h"
#include "job/TagPolicy.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// The coder writes into a file this process holds open, by its name under
// /proc: a memory file, a file with no name, or a pipe's end.
void EncodeInto(const JobOrder& order, const FileTask& task, int fd, bool infoFrame) {
  encoder::TLameCoder coder;
  ConfigureCoder(coder, order.Encoder);
  coder.InfoFrame = infoFrame;
  coder.InputFiles() = {task.Wav};
  coder.OutputFiles = {"/proc/self/fd/" + std::to_string(fd)};
  coder.Encode();
}

}  // namespace

SpooledInput SpooledInput::FromDescriptor(int in, const fs::path& near) {
  // Its size is not known before the end: sized as a large file, so it
  // lands on a disk where one will take it.
  common::UniqueFd fd = common::AnonymousFileNear(near, std::numeric_limits<std::uint64_t>::max());
  if (!fd.IsOpen()) throw JobError("Cannot keep standard input: " + common::ErrnoText());
  fs::path path = "/proc/self/fd/" + std::to_string(fd.Get());
  SpooledInput spool(std::move(path), std::move(fd));
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JobError("Cannot read standard input: " + common::ErrnoText());
    }
    if (!common::WriteFull(spool.fd_.Get(), std::span(buffer.data(), static_cast<std::size_t>(n))))
      throw JobError("Cannot keep standard input: " + common::ErrnoText());
  }
  return spool;
}

std::vector<common::UserText> MeasureGainTexts(const JobOrder& order, const FileTask& task) {
  // The gain must stand before the audio, so the file is encoded once into
  // memory and that MP3 decoded, as the file route measures what is played.
  LoudnessMeter meter;
  try {
    const int fd = ::memfd_create("wav2mp3-measure", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error(common::ErrnoText());
    common::UniqueFd mp3(fd);
    EncodeInto(order, task, fd, true);
    DecodeMp3(fd, meter.Sink());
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
      TagCover cover;
      if (order.WriteTag) {
        BesideCovers beside;
        FileTagPlan plan = PlanFileTags(order, task, beside);
        if (order.Cover) cover = {imaging::EncodeCoverPicture(*order.Cover, CoverScan(order.Format)),
                                  CoverPictureType(order.Format), {}};
        try {
          CoverCache covers;
          if (!plan.Cover.Empty()) cover = covers.CoverFor(plan.Cover, plan.Planned.Tags, order.Format);
        } catch (const std::exception& error) {
          note = "no cover: " + plan.Cover.Where() + " cannot be used: " + error.what();
        }
        KeepOtherPictures(plan.Planned.Tags, plan.Cover, !cover.Jpeg.empty());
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

  // A file the shell opened for standard output gets the MP3 a file gets,
  // Info frame and gapless length included: the coder writes it whole into
  // a file with no name beside it, its Info frame last, and it is copied on
  // after the tag. Opening the descriptor's file by name instead would
  // truncate it or write over the tag from its start.
  struct stat out {};
  if (::fstat(fd, &out) == 0 && S_ISREG(out.st_mode)) {
    std::error_code ec;
    const fs::path where = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    const std::uint64_t expected = fs::file_size(task.Wav, ec) / 4;
    common::UniqueFd scratch = common::AnonymousFileNear(where, ec ? 0 : expected);
    if (!scratch.IsOpen()) throw JobError("Cannot write to standard output: " + common::ErrnoText());
    try {
      EncodeInto(order, task, scratch.Get(), true);
    } catch (const std::exception& error) {
      throw JobError("Cannot encode \"" + task.Wav + "\": " + error.what());
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    for (std::uint64_t at = 0;;) {
      const auto got = common::PreadFull(scratch.Get(), at, buffer);
      if (!got) throw JobError("Cannot write to standard output: " + common::ErrnoText());
      if (*got == 0) break;
      if (!common::WriteFull(fd, std::span(buffer.data(), *got)))
        throw JobError("Cannot write to standard output: " + common::ErrnoText());
      at += *got;
    }
    if (!common::WriteFull(fd, tag.Trailing)) throw JobError("Cannot write to standard output: " + common::ErrnoText());
    return note;
  }

  // Into a pipe the stream goes as it comes, without an Info frame, which
  // would have to go back before the audio. The coder writes into a pipe
  // of its own, opened by name, and a thread copies it on.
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
    EncodeInto(order, task, writeEnd.Get(), false);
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
