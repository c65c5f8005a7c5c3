#include "input/AudioProbe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/FileIO.h"
#include "input/AudioSource.h"

namespace input {

ReadAtFn ReadAtFd(int fd) {
  return [fd](std::uint64_t offset, std::span<std::uint8_t> dest) {
    return common::PreadFull(fd, offset, dest).value_or(0);
  };
}

AudioInfo ProbeAudio(const std::string& fileName, RawPcmShape raw) {
  const common::UniqueFd fd = common::OpenFile(fileName, O_RDONLY);
  if (!fd.IsOpen())
    throw InputError("cannot open '" + fileName + "' for reading: " + common::ErrnoText());
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    throw InputError("cannot read '" + fileName + "': " + common::ErrnoText());
  if (S_ISDIR(st.st_mode)) throw InputError("cannot encode '" + fileName + "': it is a folder");
  const AudioSource source(ReadAtFd(fd.Get()), static_cast<std::uint64_t>(st.st_size), raw);
  return source.Info();
}

std::string RefusalMessage(const std::string& fileName, const AudioInfo& info) {
  return "cannot encode '" + fileName + "': found " + info.found + ". " + info.reason;
}

}  // namespace input
