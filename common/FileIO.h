// File I/O over an owned descriptor, and a file built beside its target and
// swapped in whole.
//
//   auto side = common::SideFile::Create(mp3Path, common::SideFile::Mode::NewFile);
//   if (!side) ...                              // errno says why (EACCES: folder refuses)
//   if (!common::WriteFull(side->Fd(), bytes)) ...
//   if (!side->Commit()) ...                    // fsync, rename over the target
//   // a SideFile that goes out of scope uncommitted deletes its file
//
// Nothing here throws: every call reports failure through its result and
// leaves errno set, so each library wraps it in its own error type with the
// file's name. Every loop retries on EINTR.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// An open descriptor; closes on every way out. Close() reports whether the
// kernel accepted everything written, which the destructor cannot.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Close(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  bool Close();
  void Reset(int fd = -1) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// open(2) retried on EINTR; always O_CLOEXEC. Not open on failure.
UniqueFd OpenFile(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Whether a file's name ends in this extension (".mp3"), case aside.
bool HasExtension(const std::filesystem::path& file, std::string_view extension);

// Reads until the span is full or the file ends: the count read (short only
// at the end), or nothing on a read error.
std::optional<std::size_t> ReadFull(int fd, std::span<std::uint8_t> dest);
std::optional<std::size_t> PreadFull(int fd, std::uint64_t offset, std::span<std::uint8_t> dest);
// Writes every byte or fails; a write that makes no progress counts as a
// full disk (ENOSPC).
bool WriteFull(int fd, std::span<const std::uint8_t> data);
bool PwriteFull(int fd, std::uint64_t offset, std::span<const std::uint8_t> data);
// A whole file's content; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// fsync(2) retried on EINTR.
bool SyncFile(int fd);
// Flushes a folder's entries (a rename into it) to disk; true where the file
// system cannot sync a folder.
bool SyncFolder(const std::filesystem::path& folder);

// A file with no name that holds a whole file's bytes until they are copied
// over their target: in memory (memfd) when `expectedSize` is small, else
// on the target's own device in its folder or the nearest one above that
// takes new files (O_TMPFILE), so a large file costs no memory; memory again
// when no such folder is found. Never the temporary folder. Nothing of it
// stays after a crash. Not open on failure, errno set.
UniqueFd AnonymousFileNear(const std::filesystem::path& target, std::uint64_t expectedSize);

// Writes the whole of `source` (from its first byte) over the file at
// `target`, which keeps its inode, owner and permissions: room for the new
// size is claimed first, so a full disk shows before a byte of the target
// changes; then the bytes, the new length and an fsync. For a target whose
// folder takes no new file, where a rename cannot replace it. Runs to its
// end whatever the caller's cancel says. False with errno set on failure.
bool CopyOver(int source, const std::filesystem::path& target);
// The same over a file already open for writing (the descriptor stays open).
bool CopyOver(int source, int target);

// strerror(err) as a std::string.
std::string ErrnoText(int err);
std::string ErrnoText();

// A new file in the target's folder that replaces the target only when
// committed, so a crash, a full disk or a cancel leaves the target as it was.
//
// The file is hidden (".<name>.<random>.part"), created exclusively, and
// locked for as long as it is open: Create() first deletes side files of the
// same target whose writer has died (they are no longer locked), so a killed
// run leaves nothing behind after the next one. A target that is a symbolic
// link is replaced at the link's destination, so the link stays.
class SideFile {
 public:
  enum class Mode {
    NewFile,     // permission bits a newly created file gets (0666 less the umask)
    KeepTarget,  // the target's permission bits, and its owner and group where allowed
  };

  // Whether Create first sweeps the folder for the target's side files left
  // by dead writers; a run that sweeps each folder once itself
  // (RemoveStaleSideFilesIn) asks for none.
  enum class Sweep { Target, None };

  // Nothing when the file cannot be created, with errno set (EACCES, EPERM,
  // EROFS: the folder refuses new files). KeepTarget needs an existing target.
  static std::optional<SideFile> Create(const std::filesystem::path& target, Mode mode, Sweep sweep = Sweep::Target);

  SideFile(SideFile&& other) noexcept;
  SideFile& operator=(SideFile&&) = delete;
  SideFile(const SideFile&) = delete;
  ~SideFile();

  int Fd() const { return fd_.Get(); }
  const std::filesystem::path& Path() const { return path_; }
  const std::filesystem::path& Target() const { return target_; }

  // Flushes the file to disk (unless the caller has: syncfs(2) for several
  // files at once), renames it over the target and flushes the folder
  // (unless the caller flushes it once for several files, with SyncFolder).
  // After success the file is the target and is no longer deleted; after
  // failure (errno set) it is still the side file.
  enum class FolderSync { Now, ByCaller };
  enum class DataSync { Now, Done };
  bool Commit(FolderSync folder = FolderSync::Now, DataSync data = DataSync::Now);
  // Deletes the side file now; the destructor would, without a word. False,
  // errno set, when it could not be deleted.
  bool Discard();

 private:
  SideFile(std::filesystem::path path, std::filesystem::path target, UniqueFd fd)
      : path_(std::move(path)), target_(std::move(target)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  std::filesystem::path target_;
  UniqueFd fd_;
  bool done_ = false;
};

// The side files of a target whose writers have died, deleted; the count
// deleted. Create() calls this; exposed for tests and for tools that sweep.
int RemoveStaleSideFiles(const std::filesystem::path& target);
// The same for every target in a folder: one read of the folder.
int RemoveStaleSideFilesIn(const std::filesystem::path& folder);

}  // namespace common
