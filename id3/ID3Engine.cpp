// The engine: opening and closing the file, finding and loading the tag,
// the named fields, writing the tag back in place or by rebuilding the
// file, and erasing it.
#include "id3/ID3Engine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/Ascii.h"
#include "common/ByteIO.h"
#include "common/FileIO.h"
#include "id3/detail/CommitSeam.h"
#include "id3/detail/Text.h"

namespace id3 {

namespace detail {
void (*BeforeRenameHook)() = nullptr;
void (*AfterInsertHook)() = nullptr;
bool (*MayInsertRoom)() = nullptr;
}  // namespace detail

namespace {

constexpr std::uint64_t kHeaderSize = 10;
constexpr std::uint64_t kFooterSize = 10;
constexpr std::uint64_t kMaxTagSize = 0x0FFFFFFF;  // 28 bits of sync-safe size
constexpr std::size_t kSeekBlock = 4096;
constexpr std::uint64_t kGrownTagAlign = 4096;

bool IsTagStart(const std::uint8_t* p) { return p[0] == 'I' && p[1] == 'D' && p[2] == '3' && p[3] <= 4; }

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Four digits: what a TDRC timestamp starts with.
bool IsYear(std::string_view text) {
  return text.size() == 4 && common::IsDigits(text);
}

}  // namespace

TID3Engine::TID3Engine() : Header(this), Frames(this) {}

TID3Engine::~TID3Engine() = default;

void TID3Engine::SetFileName(const std::filesystem::path& value) {
  if (!FActive) FFileName = value;
}

void TID3Engine::SetPadding(int value) { FPadding = (value < 0 || Header.FooterPresent) ? 0 : value; }

void TID3Engine::SetActive(bool value) {
  if (value == FActive) return;
  if (value) {
    std::error_code ec;
    if (FFileName.empty() || !std::filesystem::exists(FFileName, ec)) return;
    FFile = std::make_unique<FileStream>(FFileName,
                                         OpenReadOnly ? FileStream::Mode::Read : FileStream::Mode::ReadWrite);
    FActive = true;
    LoadTag();
    if (FActive && OnFileOpen) OnFileOpen(*this);
  } else {
    FFile.reset();
    FActive = false;
    ClearTag();
    if (OnFileClose) OnFileClose(*this);
  }
}

void TID3Engine::ClearTag() {
  Header.Clear();
  Frames.Clear();
  FPadding = 0;
  FTagOffset = 0;
  FTagLength = 0;
}

void TID3Engine::Rollback() {
  if (!FActive) return;
  CheckFile();
  LoadTag();
}

// ---- Loading ------------------------------------------------------------------

void TID3Engine::LocateTag() {
  FTagOffset = 0;
  std::uint8_t head[4] = {};
  FFile->SetPosition(0);
  if (FFile->Read(head, 4) == 4 && IsTagStart(head)) return;
  if (!FullID3TagSeek) return;
  // Blocks overlap by three bytes so a signature across a block edge is found.
  std::vector<std::uint8_t> block(kSeekBlock + 3);
  std::uint64_t base = 0;
  for (;;) {
    FFile->SetPosition(base);
    const std::size_t got = FFile->Read(block.data(), block.size());
    if (got < 4) return;
    for (std::size_t i = 0; i + 4 <= got; ++i) {
      if (IsTagStart(block.data() + i)) {
        FTagOffset = base + i;
        return;
      }
    }
    if (got < block.size()) return;
    base += kSeekBlock;
  }
}

void TID3Engine::LoadTag() {
  ClearTag();
  LocateTag();
  const std::uint64_t fileSize = FFile->Size();

  // The whole tag is read at once and parsed from memory.
  std::uint8_t head[kHeaderSize] = {};
  FFile->SetPosition(FTagOffset);
  const std::size_t got = FFile->Read(head, kHeaderSize);
  Bytes tag(head, head + got);
  if (got == kHeaderSize && IsTagStart(head)) {
    const std::uint64_t size = common::ReadSyncSafe32(head + 6);
    const bool footer = head[3] == 4 && (head[5] & 0x10) != 0;
    // A tag that claims more than the file holds ends with the file.
    FTagLength = std::min(kHeaderSize + size + (footer ? kFooterSize : 0), fileSize - FTagOffset);
    tag.resize(static_cast<std::size_t>(FTagLength));
    FFile->ReadBuffer(tag.data() + kHeaderSize, tag.size() - kHeaderSize);
  } else {
    FTagOffset = 0;
  }

  if (!ParseTag(std::move(tag))) {
    FTagLength = 0;
    ReadID3V1Tag();
  }
  if (OnReadTag) OnReadTag(*this);
}

bool TID3Engine::ParseTag(Bytes tag) {
  if (tag.size() >= kHeaderSize && IsTagStart(tag.data()) && tag[3] < 4 && (tag[5] & 0x80)) {
    // 2.3 and 2.2 unsynchronise the whole tag after the header. Held as
    // 2.4 without unsynchronisation: the frames' bytes are the plain ones
    // from here on.
    Bytes body = Resynchronise(std::span(tag).subspan(kHeaderSize));
    tag.resize(kHeaderSize);
    tag[5] &= 0x7F;
    tag.insert(tag.end(), body.begin(), body.end());
  }
  MemoryStream stream(std::move(tag));
  if (!Header.ReadFromStream(stream)) return false;
  Frames.ReadFrames(stream);
  if (Header.FooterPresent) SetPadding(0);
  return true;
}

void TID3Engine::LoadFromBytes(std::span<const std::uint8_t> bytes) {
  if (FActive) SetActive(false);
  FActive = true;
  Bytes tag;
  if (bytes.size() >= kHeaderSize && IsTagStart(bytes.data())) {
    const std::uint64_t size = common::ReadSyncSafe32(bytes.data() + 6);
    const bool footer = bytes[3] == 4 && (bytes[5] & 0x10) != 0;
    FTagLength = std::min<std::uint64_t>(kHeaderSize + size + (footer ? kFooterSize : 0), bytes.size());
    tag.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(FTagLength));
  }
  if (!ParseTag(std::move(tag))) FTagLength = 0;
  if (OnReadTag) OnReadTag(*this);
}

// ---- Named fields, comment and picture ----------------------------------------

std::string TID3Engine::GetTextFrame(std::string_view id) const {
  if (!FActive) return {};
  const TID3Frames_Item* frame = Frames.FindFrame(id);
  return frame ? frame->AsText() : std::string();
}

void TID3Engine::SetTextFrame(std::string_view id, std::string_view value) {
  if (!FActive) return;
  TID3Frames_Item* frame = Frames.FindFrame(id);
  if (!frame) {
    frame = &Frames.Add();
    frame->SetName(id);
  }
  frame->SetAsText(value);
  for (int i = Frames.Count() - 1; i >= 0; --i)
    if (&Frames.Items(i) != frame && Frames.Items(i).Name() == id) Frames.Delete(i);
}

std::string TID3Engine::Year() const {
  if (!FActive) return {};
  if (Frames.FindFrame("TYER")) return GetTextFrame("TYER");
  // A timestamp, yyyy-MM-ddTHH:mm:ss as far as it goes (ID3v2.4 frames 4.2.5).
  return GetTextFrame("TDRC").substr(0, 4);
}

void TID3Engine::SetYear(std::string_view value) {
  if (!FActive) return;
  SetTextFrame("TYER", value);
  if (!Frames.FindFrame("TDRC") && IsYear(value)) SetTextFrame("TDRC", value);
}

int TID3Engine::FrameCount(std::string_view id) const {
  int count = 0;
  for (int i = 0; i < Frames.Count(); ++i)
    if (Frames.Items(i).Name() == id) ++count;
  return count;
}

int TID3Engine::AddComment(std::string_view description, std::string_view text, std::string_view language) {
  if (!FActive) return -1;
  const int before = FrameCount("COMM");
  CommentFields fields;
  // One encoding byte covers both texts.
  fields.Encoding = detail::FitsLatin1(description) && detail::FitsLatin1(text) ? kEncodingLatin1 : kEncodingUtf8;
  // The language is three ISO-639-2 letters; "XXX" marks it unknown.
  fields.Language = language.size() >= 3 ? std::string(language.substr(0, 3)) : std::string("XXX");
  fields.Description = description;
  fields.Text = text;
  TID3Frames_Item& frame = Frames.Add();
  frame.SetName("COMM");
  frame.Data.Assign(RenderCommentFrame(fields));
  return before;
}

int TID3Engine::AddPicture(std::string_view mimeType, std::string_view description, std::uint8_t pictureType,
                           Stream& picture) {
  if (!FActive) return -1;
  picture.SetPosition(0);
  Bytes bytes(static_cast<std::size_t>(picture.Size()));
  bytes.resize(picture.Read(bytes.data(), bytes.size()));
  return AddPicture(mimeType, description, pictureType, bytes);
}

int TID3Engine::AddPicture(std::string_view mimeType, std::string_view description, std::uint8_t pictureType,
                           std::span<const std::uint8_t> picture) {
  if (!FActive) return -1;
  const int before = FrameCount("APIC");
  PictureFields fields;
  fields.Encoding = TextEncodingFor(description);
  fields.MimeType = mimeType;
  fields.PictureType = pictureType;
  fields.Description = description;
  fields.Picture.assign(picture.begin(), picture.end());
  TID3Frames_Item& frame = Frames.Add();
  frame.SetName("APIC");
  frame.Data.Assign(RenderPictureFrame(fields));
  return before;
}

// ---- Writing ------------------------------------------------------------------

void TID3Engine::Commit() {
  if (!FActive) return;
  CheckFile();
  SaveTag();
  if (OnWriteTag) OnWriteTag(*this);
}

void TID3Engine::EraseTag() {
  if (!FActive) return;
  CheckFile();
  RemoveTag();
  Header.SetSize(-1);
  FTagLength = 0;
  FTagOffset = 0;
  if (OnEraseTag) OnEraseTag(*this);
}

std::string TID3Engine::TagName() const {
  return FFile ? "the tag of " + Quoted(FFileName) : std::string("the tag");
}

void TID3Engine::CheckFile() const {
  if (!FFile) throw Error("the tag is held in memory, without a file to write it to");
}

void TID3Engine::CheckWritable() const {
  if (OpenReadOnly) throw Error("cannot write '" + FFileName.string() + "': it was opened for reading only");
}

std::uint32_t NewTagPadding(std::uint64_t audioBytes) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kNewTagPaddingMin + audioBytes / 1000, kNewTagPaddingMax));
}

// A grown tag ends on a 4 KiB boundary, a multiple of the block size of the
// usual file systems: the next growth can then open room in place, and the
// bytes written do not depend on which way this one goes.
std::uint64_t GrownTagPadding(std::uint64_t bareTagBytes, std::uint64_t audioBytes, std::uint64_t asked) {
  const std::uint64_t least = std::max<std::uint64_t>(NewTagPadding(audioBytes), asked);
  if (bareTagBytes + least >= kMaxTagSize) return least;
  const std::uint64_t end = (bareTagBytes + least + kGrownTagAlign - 1) / kGrownTagAlign * kGrownTagAlign;
  return std::min(end, kMaxTagSize) - bareTagBytes;
}

Bytes TID3Engine::AssembleTag(const Bytes& frames, std::uint64_t padding) {
  const std::uint8_t version = Header.VersionNumber;
  const bool footer = Header.FooterPresent && version == 4;
  MemoryStream tag;
  const std::uint64_t sizePosition = Header.WriteToStream(tag, false);
  const std::uint64_t framesStart = tag.Position();
  tag.Write(frames);
  std::uint64_t footerSizePosition = 0;
  if (footer) {
    footerSizePosition = Header.WriteToStream(tag, true);
  } else {
    tag.SetSize(tag.Size() + padding);
  }
  Bytes out = tag.Content();

  if (version == 3) {
    // 2.3 unsynchronises the whole tag after its header (section 5), and has
    // no flag for one frame: a frame that asks for it gets the whole tag.
    bool unsync = Header.Unsynchronisation;
    for (int i = 0; i < Frames.Count(); ++i) unsync = unsync || Frames.Items(i).UnSynchronisation;
    out[5] = static_cast<std::uint8_t>(unsync ? (out[5] | 0x80) : (out[5] & 0x7F));
    if (unsync) {
      Bytes body = Unsynchronise(std::span(out).subspan(kHeaderSize));
      out.resize(kHeaderSize);
      out.insert(out.end(), body.begin(), body.end());
    }
  }

  const std::uint64_t newSize = out.size() - kHeaderSize - (footer ? kFooterSize : 0);
  if (newSize > kMaxTagSize)
    throw Error("cannot write " + TagName() + ": " + std::to_string(newSize) +
                " bytes is more than an ID3v2 tag can hold");
  const Bytes sizeBytes = EncodeSyncSafe(newSize, 4);
  std::copy(sizeBytes.begin(), sizeBytes.end(), out.begin() + static_cast<std::ptrdiff_t>(sizePosition));
  if (footer)
    std::copy(sizeBytes.begin(), sizeBytes.end(), out.begin() + static_cast<std::ptrdiff_t>(footerSizePosition));
  if (version == 4 && Header.ExtendedHeaderPresent && Header.ExtendedHeader.CRCDataPresent) {
    // ID3v2.4 structure 3.2: the CRC covers everything between the extended
    // header and the footer, padding included, so it is taken last.
    const std::uint64_t end = out.size() - (footer ? kFooterSize : 0);
    Header.ExtendedHeader.SetCRCData(Crc32(std::span(out).subspan(framesStart, end - framesStart)));
    const Bytes crc = EncodeSyncSafe(Header.ExtendedHeader.CRCData(), 5);
    std::copy(crc.begin(), crc.end(),
              out.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + Header.ExtendedHeader.RenderedCRCOffset()));
  }
  return out;
}

Bytes TID3Engine::RenderFrames() {
  // The frames are held as 2.4; 2.3 gets them downgraded (Downgrade.h).
  // Another version byte over them would make a tag no reader parses.
  const std::uint8_t version = Header.VersionNumber;
  if (version != 4 && version != 3)
    throw Error("cannot write " + TagName() + ": the tag is version 2." + std::to_string(version) +
                ", and only versions 2.3 and 2.4 can be written");
  // In 2.4 the header's flag says every frame is unsynchronised; frames
  // written plain (all loaded ones, and every one set since) must not be
  // claimed, or readers undo a scheme that was never applied and damage
  // their bytes. Each frame's own flag says it.
  if (version == 4 && Header.Unsynchronisation)
    for (int i = 0; i < Frames.Count(); ++i)
      if (!Frames.Items(i).UnSynchronisation) Header.Unsynchronisation = false;
  MemoryStream frames;
  Frames.WriteFrames(frames);
  return frames.Content();
}

Bytes TID3Engine::RenderToBytes() {
  if (!FActive) return {};
  const std::int32_t size = Header.Size();
  Bytes tag;
  try {
    const Bytes frames = RenderFrames();
    const bool footer = Header.FooterPresent && Header.VersionNumber == 4;
    tag = AssembleTag(frames, footer ? 0 : static_cast<std::uint64_t>(FPadding));
  } catch (...) {
    Header.SetSize(size);
    throw;
  }
  Header.SetSize(static_cast<std::int32_t>(tag.size() - kHeaderSize -
                                           (Header.FooterPresent && Header.VersionNumber == 4 ? kFooterSize : 0)));
  return tag;
}

void TID3Engine::SaveTag() {
  CheckWritable();
  const std::uint8_t version = Header.VersionNumber;
  const bool footer = Header.FooterPresent && version == 4;
  // WriteFrames sets the header's size on the way; a commit that fails after
  // it must leave the size of the tag that is still in the file.
  struct RestoreSize {
    TID3Header& header;
    std::int32_t size;
    bool done = false;
    ~RestoreSize() {
      if (!done) header.SetSize(size);
    }
  } restore{Header, Header.Size()};

  MemoryStream frames;
  frames.Assign(RenderFrames());

  // In place whenever the frames fit the old tag's room, the padding taking
  // up the rest, so no stale byte of the old tag stays in front of the
  // audio. A tag with a footer cannot be widened (the footer must follow
  // the last frame), so it goes in place only at the very same size.
  std::uint64_t padding = 0;
  Bytes tag = AssembleTag(frames.Content(), padding);
  const std::uint64_t bare = tag.size();
  bool inPlace = FTagLength > 0 && tag.size() <= FTagLength && (!footer || tag.size() == FTagLength);
  if (inPlace && tag.size() < FTagLength) {
    padding = FTagLength - tag.size();
    tag = AssembleTag(frames.Content(), padding);
    inPlace = tag.size() == FTagLength;
  }
  // A tag that outgrows its room gets the padding asked for, and at least
  // room for later edits, by this program or any tagger, to be written in
  // place.
  if (!inPlace) {
    const std::uint64_t size = FFile->Size();
    padding = footer ? 0 : GrownTagPadding(bare, size - std::min(size, FTagLength), static_cast<std::uint64_t>(FPadding));
    tag = AssembleTag(frames.Content(), padding);
  }

  if (inPlace) {
    FFile->SetPosition(FTagOffset);
    FFile->Write(tag);
  } else if (footer || !GrowInPlace(tag)) {
    RewriteFile(tag);
    FTagOffset = 0;
  }
  FTagLength = tag.size();
  Header.SetSize(static_cast<std::int32_t>(tag.size() - kHeaderSize - (footer ? kFooterSize : 0)));
  restore.done = true;
  FPadding = footer ? 0 : static_cast<int>(padding);

  if (WriteID3V1) WriteID3V1Tag();
}

void TID3Engine::RemoveTag() {
  CheckWritable();
  if (FTagLength == 0) return;
  RewriteFile({});
}

// Where the file system can open room inside a file (ext4, XFS), the room
// for a larger tag is made in front of the audio without moving or copying
// a byte of it: growing the tag of a long file costs what an in-place edit
// costs. The room goes in at the end of the old tag, which must end on a
// block boundary (no tag does; every grown tag does), so until the new tag
// is written the file is its old tag, zeros, then its audio, which players
// read as they read the original. The new tag's bytes past the old tag go
// in first: should that fail, the room is taken out again and the file is
// the original. Writing over the old tag then carries the risk of any
// in-place edit, to the tag alone. Anywhere else the file is rebuilt
// beside the original, with the same bytes.
bool TID3Engine::GrowInPlace(const Bytes& tag) {
  if (FTagOffset != 0) return false;
  if (detail::MayInsertRoom && !detail::MayInsertRoom()) return false;
  const int fd = FFile->Handle();
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0 || fs.f_bsize <= 0) return false;
  const auto block = static_cast<std::uint64_t>(fs.f_bsize);
  // The room must go in before the file's last byte.
  if (tag.size() <= FTagLength || FTagLength >= FFile->Size()) return false;
  const std::uint64_t room = tag.size() - FTagLength;
  if (FTagLength % block != 0 || room % block != 0) return false;

  int rc;
  do {
    rc = ::fallocate(fd, FALLOC_FL_INSERT_RANGE, static_cast<off_t>(FTagLength), static_cast<off_t>(room));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;  // not this file system, or not this file: rebuilt instead
  if (detail::AfterInsertHook) detail::AfterInsertHook();

  const auto flush = [&] {
    do {
      rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  };
  const std::span<const std::uint8_t> bytes(tag);
  if (!common::PwriteFull(fd, FTagLength, bytes.subspan(FTagLength)) || !flush()) {
    const int err = errno;
    do {
      rc = ::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, static_cast<off_t>(FTagLength), static_cast<off_t>(room));
    } while (rc != 0 && errno == EINTR);
    errno = err;
    throw Error("cannot write " + Quoted(FFileName) + ": " + common::ErrnoText());
  }
  if (!common::PwriteFull(fd, 0, bytes.first(FTagLength)) || !flush())
    throw Error("cannot write " + Quoted(FFileName) + ": " + common::ErrnoText());
  return true;
}

void TID3Engine::RewriteFile(const Bytes& tag) {
  if (!RewriteBySideFile(tag)) RewriteByScratchFile(tag);
}

// The new file is written whole beside the original and renamed over it:
// until the rename the original is untouched, after it the new file is
// complete and on disk. One copy of the audio, made by the kernel.
bool TID3Engine::RewriteBySideFile(const Bytes& tag) {
  // A rename would give this name a new file and leave the other names
  // with the old one.
  struct stat st {};
  if (::fstat(FFile->Handle(), &st) != 0 || st.st_nlink > 1) return false;
  std::optional<common::SideFile> side = common::SideFile::Create(FFileName, common::SideFile::Mode::KeepTarget);
  if (!side) return false;  // the folder takes no new file (permissions, a read-only mount)

  // A descriptor of our own that stays open on the file once it has become
  // the original, so the engine goes on with it. A duplicate, not a second
  // open: the side file already has the original's permission bits, which
  // may not let its writer open it again (a file writable through its group).
  common::UniqueFd fd(::fcntl(side->Fd(), F_DUPFD_CLOEXEC, 0));
  if (!fd.IsOpen()) throw Error("cannot write " + Quoted(side->Path()) + ": " + common::ErrnoText());
  auto rebuilt = std::make_unique<FileStream>(side->Path(), std::move(fd));
  rebuilt->Write(tag);
  FFile->SetPosition(0);
  CopyStreamRangeToDisk(*FFile, *rebuilt, FTagOffset);
  FFile->SetPosition(FTagOffset + FTagLength);
  CopyStreamRangeToDisk(*FFile, *rebuilt, FFile->Size());

  if (detail::BeforeRenameHook) detail::BeforeRenameHook();
  if (side->Commit()) {
    // The duplicate shares the side file's lock, which marked a writer at
    // work; the file is the original now.
    ::flock(rebuilt->Handle(), LOCK_UN);
    rebuilt->Renamed(FFileName);
    FFile = std::move(rebuilt);
    return true;
  }
  // The rename was refused (a file system or a folder that does not allow
  // it); the new content is complete, so it goes over the original the old
  // way.
  CopyOverFile(*rebuilt);
  return true;
}

// The new content is complete in a file with no name on the original's own
// device (or in memory) before the first byte of the original changes, then
// copied over it: a crash during that copy damages the file, so this is only
// for files a rename cannot replace. Never the temporary folder: it may be
// missing, small, or on another device than the music.
void TID3Engine::RewriteByScratchFile(const Bytes& tag) {
  const std::uint64_t size = FFile->Size();
  const std::uint64_t kept = size - std::min(size, FTagOffset + FTagLength) + FTagOffset;
  common::UniqueFd fd = common::AnonymousFileNear(FFileName, tag.size() + kept);
  if (!fd.IsOpen())
    throw Error("cannot write " + Quoted(FFileName) + ": no room to build its new content: " + common::ErrnoText());
  FileStream scratch(FFileName.string() + " (its new content)", std::move(fd));
  scratch.Write(tag);
  FFile->SetPosition(0);
  CopyStreamRange(*FFile, scratch, FTagOffset);
  FFile->SetPosition(FTagOffset + FTagLength);
  CopyStreamRange(*FFile, scratch, FFile->Size());
  CopyOverFile(scratch);
}

void TID3Engine::CopyOverFile(FileStream& content) {
  // common::CopyOver claims the room first, so a full disk shows before a
  // byte is overwritten, and runs to its end: nothing between here and the
  // caller checks for a stop.
  if (!common::CopyOver(content.Handle(), FFile->Handle()))
    throw Error("cannot write " + Quoted(FFileName) + ": " + common::ErrnoText());
}

}  // namespace id3
