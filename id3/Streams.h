// Byte streams the tag engine reads and writes: one interface with a
// position, and two kinds behind it (memory, an open file).
//
//   id3::MemoryStream data;
//   data.Write(bytes);                  // grows as needed
//   data.SetPosition(0);
//   std::size_t got = data.Read(buf, n); // fewer than n only at the end
//
// Reads return what is there; writes either write everything or throw
// id3::Error with the file's name and the system's reason. Nothing here knows
// about tags.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FileIO.h"

namespace id3 {

using Bytes = std::vector<std::uint8_t>;

// The engine's error: a file that cannot be opened, read or written, a scratch
// file that cannot be created.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to count bytes at the position and moves past them; fewer only
  // when the end comes first.
  std::size_t Read(std::uint8_t* buffer, std::size_t count);
  // Reads exactly count bytes or throws Error ("unexpected end").
  void ReadBuffer(std::uint8_t* buffer, std::size_t count);
  // Writes all bytes at the position, growing the stream, and moves past them.
  void Write(const std::uint8_t* buffer, std::size_t count);
  void Write(std::span<const std::uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

  std::uint64_t Position() const { return pos_; }
  // Any position is allowed; reading past the end gives nothing, writing
  // there fills the gap with zeros.
  void SetPosition(std::uint64_t pos) { pos_ = pos; }

  virtual std::uint64_t Size() const = 0;
  // Cuts or extends (with zeros); the position stays where it was.
  virtual void SetSize(std::uint64_t size) = 0;

 protected:
  virtual std::size_t ReadAt(std::uint64_t pos, std::uint8_t* buffer, std::size_t count) = 0;
  virtual void WriteAt(std::uint64_t pos, const std::uint8_t* buffer, std::size_t count) = 0;

 private:
  std::uint64_t pos_ = 0;
};

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(Bytes bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  void SetSize(std::uint64_t size) override;

  // The whole content, whatever the position.
  const Bytes& Content() const { return bytes_; }
  // Replaces the content and rewinds.
  void Assign(Bytes bytes);
  // Empties the stream and rewinds.
  void Clear();

 protected:
  std::size_t ReadAt(std::uint64_t pos, std::uint8_t* buffer, std::size_t count) override;
  void WriteAt(std::uint64_t pos, const std::uint8_t* buffer, std::size_t count) override;

 private:
  Bytes bytes_;
};

// An open file, read and written at explicit offsets. Move-only; closes on
// destruction and never deletes.
class FileStream : public Stream {
 public:
  enum class Mode {
    ReadWrite,        // an existing file, for reading and writing
    Read,             // an existing file, read only
    CreateExclusive,  // a new file readable by its owner only; never an existing name or link
  };

  FileStream(const std::filesystem::path& path, Mode mode);
  // Takes over an open descriptor; path names the file in messages.
  FileStream(std::filesystem::path path, common::UniqueFd fd);
  FileStream(FileStream&& other) noexcept = default;
  FileStream& operator=(FileStream&&) = delete;
  FileStream(const FileStream&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // The name messages use from now on, after the file was renamed.
  void Renamed(std::filesystem::path path) { path_ = std::move(path); }
  std::uint64_t Size() const override;
  void SetSize(std::uint64_t size) override;
  // Makes sure the file can grow to size without running out of room, where
  // the file system can promise that; nothing is written.
  void Reserve(std::uint64_t size);
  int Handle() const { return fd_.Get(); }

 protected:
  std::size_t ReadAt(std::uint64_t pos, std::uint8_t* buffer, std::size_t count) override;
  void WriteAt(std::uint64_t pos, const std::uint8_t* buffer, std::size_t count) override;

 private:
  [[noreturn]] void Fail(const char* verb, const char* purpose = "") const;

  std::filesystem::path path_;
  common::UniqueFd fd_;
};

// Copies count bytes from the source's position to the destination's
// position; count is cut to what the source still holds. Returns the number
// copied.
std::uint64_t CopyStreamRange(Stream& source, Stream& dest, std::uint64_t count);
// Copies the whole source, from its start.
std::uint64_t CopyStreamRange(Stream& source, Stream& dest);
// The same copy between files, each step's written pages sent to the disk
// behind it, so a flush that follows (fsync) finds most of them there: the
// disk writes while the next step copies.
std::uint64_t CopyStreamRangeToDisk(FileStream& source, FileStream& dest, std::uint64_t count);

}  // namespace id3
