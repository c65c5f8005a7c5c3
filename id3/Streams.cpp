#include "id3/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace id3 {

namespace {

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Large blocks: a rebuild copies the whole audio, and a 100 MB file in 4 KB
// blocks costs fifty thousand system calls each way.
constexpr std::size_t kCopyBlock = 1 << 20;
// Steps between which a copy meant for the disk starts the writing.
constexpr std::uint64_t kFlushStep = 16 << 20;

}  // namespace

// ---- Stream -----------------------------------------------------------------

std::size_t Stream::Read(std::uint8_t* buffer, std::size_t count) {
  if (count == 0) return 0;
  const std::size_t got = ReadAt(pos_, buffer, count);
  pos_ += got;
  return got;
}

void Stream::ReadBuffer(std::uint8_t* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw Error("stream read error: unexpected end of data");
}

void Stream::Write(const std::uint8_t* buffer, std::size_t count) {
  if (count == 0) return;
  WriteAt(pos_, buffer, count);
  pos_ += count;
}

// ---- MemoryStream -----------------------------------------------------------

void MemoryStream::SetSize(std::uint64_t size) {
  if (size > bytes_.max_size()) throw Error("memory stream too large");
  bytes_.resize(static_cast<std::size_t>(size));
}

void MemoryStream::Assign(Bytes bytes) {
  bytes_ = std::move(bytes);
  SetPosition(0);
}

void MemoryStream::Clear() {
  bytes_.clear();
  SetPosition(0);
}

std::size_t MemoryStream::ReadAt(std::uint64_t pos, std::uint8_t* buffer, std::size_t count) {
  if (pos >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - pos);
  std::memcpy(buffer, bytes_.data() + pos, n);
  return n;
}

void MemoryStream::WriteAt(std::uint64_t pos, const std::uint8_t* buffer, std::size_t count) {
  if (pos + count > bytes_.size()) SetSize(pos + count);
  std::memcpy(bytes_.data() + pos, buffer, count);
}

// ---- FileStream -------------------------------------------------------------

FileStream::FileStream(const std::filesystem::path& path, Mode mode) : path_(path) {
  int flags = 0;
  const char* verb = "open";
  const char* purpose = "";
  switch (mode) {
    case Mode::ReadWrite:
      flags = O_RDWR;
      purpose = " for reading and writing";
      break;
    case Mode::Read:
      flags = O_RDONLY;
      purpose = " for reading";
      break;
    case Mode::CreateExclusive:
      flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      verb = "create";
      break;
  }
  fd_ = common::OpenFile(path, flags, 0600);
  if (!fd_.IsOpen()) Fail(verb, purpose);
}

FileStream::FileStream(std::filesystem::path path, common::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

void FileStream::Fail(const char* verb, const char* purpose) const {
  throw Error(std::string("cannot ") + verb + " " + Quoted(path_) + purpose + ": " + common::ErrnoText());
}

std::uint64_t FileStream::Size() const {
  struct stat st {};
  if (::fstat(fd_.Get(), &st) != 0) Fail("read the size of");
  return static_cast<std::uint64_t>(st.st_size);
}

void FileStream::SetSize(std::uint64_t size) {
  int rc;
  do {
    rc = ::ftruncate(fd_.Get(), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) Fail("set the length of");
}

void FileStream::Reserve(std::uint64_t size) {
  const std::uint64_t current = Size();
  if (size <= current) return;
  int rc;
  do {
    rc = ::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(current),
                     static_cast<off_t>(size - current));
  } while (rc != 0 && errno == EINTR);
  // A file system without preallocation gives no promise; the writes that
  // follow still report a full disk.
  if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) Fail("make room in");
}

std::size_t FileStream::ReadAt(std::uint64_t pos, std::uint8_t* buffer, std::size_t count) {
  const auto got = common::PreadFull(fd_.Get(), pos, {buffer, count});
  if (!got) Fail("read");
  return *got;
}

void FileStream::WriteAt(std::uint64_t pos, const std::uint8_t* buffer, std::size_t count) {
  if (!common::PwriteFull(fd_.Get(), pos, {buffer, count})) Fail("write");
}

// ---- Copying ----------------------------------------------------------------

namespace {

// File to file, the kernel copies page to page without passing the bytes
// through this process. Returns how much it copied; less than count when
// the file systems cannot do it, and the rest goes the ordinary way.
std::uint64_t CopyFileRange(FileStream& source, FileStream& dest, std::uint64_t count) {
  std::uint64_t total = 0;
  while (total < count) {
    loff_t in = static_cast<loff_t>(source.Position());
    loff_t out = static_cast<loff_t>(dest.Position());
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - total, 1u << 30));
    const ssize_t n = ::copy_file_range(source.Handle(), &in, dest.Handle(), &out, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EXDEV, EINVAL, ENOSYS, EOPNOTSUPP: not here; real errors (a full
      // disk) show again in the ordinary copy, with the file's name.
      break;
    }
    if (n == 0) break;
    source.SetPosition(static_cast<std::uint64_t>(in));
    dest.SetPosition(static_cast<std::uint64_t>(out));
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

}  // namespace

std::uint64_t CopyStreamRange(Stream& source, Stream& dest, std::uint64_t count) {
  const std::uint64_t size = source.Size();
  const std::uint64_t available = source.Position() < size ? size - source.Position() : 0;
  count = std::min(count, available);
  if (count == 0) return 0;
  std::uint64_t done = 0;
  auto* sourceFile = dynamic_cast<FileStream*>(&source);
  auto* destFile = dynamic_cast<FileStream*>(&dest);
  if (sourceFile && destFile) done = CopyFileRange(*sourceFile, *destFile, count);
  if (done == count) return done;
  count -= done;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyBlock)));
  std::uint64_t total = 0;
  while (total < count) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), count - total));
    const std::size_t got = source.Read(block.data(), want);
    if (got == 0) break;  // the source shrank under us
    dest.Write(block.data(), got);
    total += got;
  }
  return done + total;
}

std::uint64_t CopyStreamRange(Stream& source, Stream& dest) {
  source.SetPosition(0);
  return CopyStreamRange(source, dest, source.Size());
}

std::uint64_t CopyStreamRangeToDisk(FileStream& source, FileStream& dest, std::uint64_t count) {
  std::uint64_t total = 0;
  while (total < count) {
    const std::uint64_t start = dest.Position();
    const std::uint64_t done = CopyStreamRange(source, dest, std::min<std::uint64_t>(count - total, kFlushStep));
    if (done == 0) break;
    // Only starts the writing; a failure shows again in the flush.
    (void)::sync_file_range(dest.Handle(), static_cast<off64_t>(start), static_cast<off64_t>(done),
                            SYNC_FILE_RANGE_WRITE);
    total += done;
  }
  return total;
}

}  // namespace id3
