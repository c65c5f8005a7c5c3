/*
 * Reads, writes and copies files through Linux descriptors, and replaces a target file in one step
 * by way of a side file next to it. SideFile::Create makes and locks a hidden file in the target's
 * folder, the caller fills it, and Commit renames it over the target or Discard deletes it. The
 * lock marks a writer as alive: the sweeps delete only files with a side file's name whose lock
 * they can take. Failure comes back as an empty or false result with errno for the reason, so
 * cleanup code keeps errno intact around its own calls.
 */
#include "common/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
#include <algorithm>

#include "common/Ascii.h"

namespace common {

bool HasExtension(const std::filesystem::path& file, std::string_view extension) {
  // The path's extension includes its dot, so the argument needs one too: ".mp3" matches
  // "Song.MP3", while "mp3" matches nothing.
  return EqualNoCase(file.extension().string(), extension);
}
namespace {

constexpr const char* kSideSuffix = ".part";
constexpr std::size_t kRandomDigits = 8;

std::string SidePrefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".";
}

// The exact length is tested first, which keeps the later indexing in range. For the target
// "song.mp3" the prefix ".song.mp3." has 10 characters, so a match has 10 + 8 + 5 = 23.
bool IsSideFileName(const std::string& name, const std::string& prefix) {
  const std::size_t suffix = std::strlen(kSideSuffix);
  if (name.size() != prefix.size() + kRandomDigits + suffix) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix, suffix, kSideSuffix) != 0) return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + kRandomDigits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::string RandomDigits() {
  std::uint32_t value = 0;
  // Without random bytes the process number and the clock are mixed instead. The digits need not
  // be unique, because Create opens with O_EXCL and tries another name on a clash.
  if (::getrandom(&value, sizeof value, 0) != sizeof value)
    value = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^ static_cast<std::uint32_t>(::time(nullptr));
  char text[kRandomDigits + 1];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

int Flock(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

bool UniqueFd::Close() {
  // Closing twice is harmless: the first call sets the member to -1, and the next one returns true
  // here.
  if (fd_ < 0) return true;
  // A close interrupted by a signal has still closed the descriptor on Linux;
  // retrying could close another thread's new descriptor.
  return ::close(std::exchange(fd_, -1)) == 0 || errno == EINTR;
}

UniqueFd OpenFile(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is added for every caller, so that no descriptor leaks into a program started
    // later.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

namespace {

// Repeats a transfer until every byte has moved, the file ends (reads), or it
// fails; `step` moves bytes at an offset into the span and returns what
// read(2) or write(2) would.
template <class Step>
std::optional<std::size_t> Transfer(std::size_t total, bool writing, Step step) {
  std::size_t done = 0;
  while (done < total) {
    const ssize_t r = step(done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) {
      if (!writing) break;
      // A write that moves nothing would repeat forever, so it is reported as a full disk.
      errno = ENOSPC;
      return std::nullopt;
    }
    done += static_cast<std::size_t>(r);
  }
  return done;
}

}  // namespace

// A count smaller than the span means the file ended there; an empty result means the read failed.
std::optional<std::size_t> ReadFull(int fd, std::span<std::uint8_t> dest) {
  return Transfer(dest.size(), false,
                  [&](std::size_t done) { return ::read(fd, dest.data() + done, dest.size() - done); });
}

std::optional<std::size_t> PreadFull(int fd, std::uint64_t offset, std::span<std::uint8_t> dest) {
  return Transfer(dest.size(), false, [&](std::size_t done) {
    return ::pread(fd, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
  });
}

bool WriteFull(int fd, std::span<const std::uint8_t> data) {
  return Transfer(data.size(), true,
                  [&](std::size_t done) { return ::write(fd, data.data() + done, data.size() - done); })
      .has_value();
}

bool PwriteFull(int fd, std::uint64_t offset, std::span<const std::uint8_t> data) {
  return Transfer(data.size(), true, [&](std::size_t done) {
           return ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
         })
      .has_value();
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  UniqueFd fd = OpenFile(path, O_RDONLY);
  if (!fd.IsOpen()) return std::nullopt;
  std::string content;
  std::uint8_t buffer[65536];
  for (;;) {
    auto got = ReadFull(fd.Get(), buffer);
    if (!got) return std::nullopt;
    content.append(reinterpret_cast<const char*>(buffer), *got);
    // A short block marks the end. A file of exactly 65536 bytes takes a second pass, which reads
    // 0 bytes and returns.
    if (*got < sizeof buffer) return content;
  }
}

std::string ErrnoText(int err) { return std::strerror(err); }
std::string ErrnoText() { return ErrnoText(errno); }

namespace {

// Deletes the side files in `folder` whose names `matches` takes and whose
// writers have died (their lock is free); the count deleted.
template <class Matches>
int SweepFolder(const std::filesystem::path& folder, const Matches& matches) {
  // Sweeping is a side job, so the caller's errno is put back on each way out.
  const int saved = errno;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) {
    errno = saved;
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!matches(name)) continue;
    const std::filesystem::path path = folder / name;
    // O_NOFOLLOW refuses a symbolic link under a matching name, and O_NONBLOCK keeps a named pipe
    // from blocking the sweep.
    UniqueFd fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd.IsOpen()) continue;
    struct stat opened {}, named {};
    // A live writer holds the lock; a file swapped under its name since the
    // open is someone else's.
    if (Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::fstat(fd.Get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0) continue;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || !S_ISREG(opened.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  errno = saved;
  return removed;
}

// ".<any name>.<8 hex digits>.part"
bool IsAnySideFileName(const std::string& name) {
  const std::size_t suffix = std::strlen(kSideSuffix);
  // The shortest match has two dots, one character of name, 8 digits and ".part", 16 in all. In
  // ".a.0123abcd.part" the dot before the digits is at 16 - 5 - 8 - 1 = 2, which makes ".a." the
  // prefix.
  if (name.size() < 2 + 1 + kRandomDigits + suffix || name[0] != '.') return false;
  const std::size_t dot = name.size() - suffix - kRandomDigits - 1;
  return name[dot] == '.' && IsSideFileName(name, name.substr(0, dot + 1));
}

}  // namespace

int RemoveStaleSideFiles(const std::filesystem::path& target) {
  const std::string prefix = SidePrefix(target);
  return SweepFolder(target.parent_path(), [&](const std::string& name) { return IsSideFileName(name, prefix); });
}

int RemoveStaleSideFilesIn(const std::filesystem::path& folder) { return SweepFolder(folder, IsAnySideFileName); }

bool SyncFolder(const std::filesystem::path& folder) {
  // A target given as a bare file name has an empty parent path, which stands for the current
  // folder.
  UniqueFd dir = OpenFile(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  if (!dir.IsOpen()) return false;
  // Some file systems cannot sync a folder; the rename itself has happened.
  return ::fsync(dir.Get()) == 0 || errno == EINVAL || errno == EROFS;
}

bool SyncFile(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Gives scratch space that has no name and vanishes when its last descriptor closes. Below 64 MiB
// it lives in memory; from there up it goes on the target's own file system if a folder there
// allows it, and in memory otherwise.
UniqueFd AnonymousFileNear(const std::filesystem::path& target, std::uint64_t expectedSize) {
  constexpr std::uint64_t kInMemory = 64u << 20;
  const auto inMemory = [] { return UniqueFd(::memfd_create("mp3", MFD_CLOEXEC)); };
  if (expectedSize < kInMemory) return inMemory();
  struct stat home {};
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  if (::stat(folder.c_str(), &home) == 0) {
    std::error_code ec;
    std::filesystem::path above = std::filesystem::absolute(folder, ec);
    while (!ec) {
      struct stat st {};
      // The climb towards the root stops where another file system begins. A parent is tried
      // because the target's own folder may refuse new files.
      if (::stat(above.c_str(), &st) != 0 || st.st_dev != home.st_dev) break;
      UniqueFd fd = OpenFile(above, O_TMPFILE | O_RDWR, 0600);
      if (fd.IsOpen()) return fd;
      if (!above.has_relative_path()) break;
      above = above.parent_path();
    }
  }
  return inMemory();
}

bool CopyOver(int source, const std::filesystem::path& target) {
  // Opened without O_CREAT or O_TRUNC: the target must exist already, and its old bytes stay until
  // they are overwritten.
  UniqueFd out = OpenFile(target, O_WRONLY);
  if (!out.IsOpen()) return false;
  return CopyOver(source, out.Get()) && out.Close();
}

bool CopyOver(int source, int target) {
  struct stat st {};
  if (::fstat(source, &st) != 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  int rc;
  do {
    // Space is reserved before the first byte is overwritten, so a full disk is noticed while the
    // target's old content is still whole. File systems that cannot reserve go on without it.
    rc = ::fallocate(target, 0, 0, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  std::uint64_t done = 0;
  // The kernel copies page to page where it can; the ordinary way else.
  while (done < size) {
    // Explicit offsets leave both descriptors' own positions alone, so the source need not be
    // rewound first.
    loff_t in = static_cast<loff_t>(done), at = static_cast<loff_t>(done);
    const ssize_t n = ::copy_file_range(source, &in, target, &at, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  std::vector<std::uint8_t> buffer(1 << 16);
  // Carries on from where the kernel copy stopped: if that moved 1 MB of 3, this loop copies the
  // last 2.
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    const auto got = PreadFull(source, done, std::span(buffer.data(), want));
    if (!got) return false;
    if (*got == 0) {
      errno = EIO;  // the source shrank under us
      return false;
    }
    if (!PwriteFull(target, done, std::span(buffer.data(), *got))) return false;
    done += *got;
  }
  do {
    // Cuts off the tail of a target that was longer than the source; 10 MB copied over 12 MB must
    // end at 10.
    rc = ::ftruncate(target, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 && SyncFile(target);
}

std::optional<SideFile> SideFile::Create(const std::filesystem::path& requested, Mode mode, Sweep sweep) {
  std::filesystem::path target = requested;
  struct stat link {};
  // A link is resolved first, because the rename in Commit would otherwise replace the link itself
  // and leave the file it points to unchanged.
  if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat original {};
  const bool exists = ::stat(target.c_str(), &original) == 0;
  if (mode == Mode::KeepTarget && !exists) return std::nullopt;

  // The sweep runs before this call makes its own side file, so it meets only those of other
  // writers.
  if (sweep == Sweep::Target) RemoveStaleSideFiles(target);
  const std::filesystem::path folder = target.parent_path();
  const std::string prefix = SidePrefix(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path = folder / (prefix + RandomDigits() + kSideSuffix);
    // When the target's owner and mode are to be kept, the file starts private to this user until
    // they are copied below; otherwise the umask narrows 0666 as for any new file.
    const mode_t bits = mode == Mode::KeepTarget ? 0600 : 0666;
    UniqueFd fd = OpenFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, bits);
    if (!fd.IsOpen()) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    struct stat created {};
    // This lock waits rather than fails, since a sweeper may hold it for a moment; the link count
    // below then tells whether that sweeper deleted the file.
    if (Flock(fd.Get(), LOCK_EX) != 0 || ::fstat(fd.Get(), &created) != 0) {
      const int err = errno;
      // Nothing more to be done about one that will not go: the next run's
      // sweep takes it, as no one holds its lock.
      (void)::unlink(path.c_str());
      errno = err;
      return std::nullopt;
    }
    // A sweeper may have taken the file for a dead writer's between the
    // open and the lock; start again under a new name.
    if (created.st_nlink == 0) continue;
    if (mode == Mode::KeepTarget) {
      // Owner first: changing it clears the set-id bits that fchmod restores.
      if (created.st_uid != original.st_uid || created.st_gid != original.st_gid)
        (void)::fchown(fd.Get(), original.st_uid, original.st_gid);
      (void)::fchmod(fd.Get(), original.st_mode & 07777);
    }
    return SideFile(std::move(path), std::move(target), std::move(fd));
  }
  errno = EEXIST;
  return std::nullopt;
}

SideFile::SideFile(SideFile&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)), fd_(std::move(other.fd_)),
      done_(std::exchange(other.done_, true)) {}

SideFile::~SideFile() { (void)Discard(); }

bool SideFile::Commit(FolderSync folder, DataSync data) {
  if (done_) {
    errno = EBADF;
    return false;
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content. After a failure here or in the rename the object is not done, so the
  // caller can retry or let the destructor delete the file.
  if (data == DataSync::Now && !SyncFile(fd_.Get())) return false;
  if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
  done_ = true;
  // The lock is given up only after the rename, when the side name no longer exists for a sweep to
  // find.
  fd_.Close();
  // The rename has happened; a folder that cannot be synced changes nothing
  // the caller could act on.
  if (folder == FolderSync::Now) SyncFolder(target_.parent_path());
  return true;
}

bool SideFile::Discard() {
  if (done_) return true;
  done_ = true;
  const int saved = errno;
  // A file that is already gone counts as removed. The name goes before the descriptor closes, so
  // the lock covers the file for as long as it can be found.
  const bool removed = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  const int err = errno;
  fd_.Close();
  // On success the caller sees its earlier errno, which matters when the destructor runs after
  // some other failure; if the deletion failed, its own reason is left instead.
  errno = removed ? saved : err;
  return removed;
}

}  // namespace common
