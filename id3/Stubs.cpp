// Placeholder bodies so callers can link while the engine is written.
#include "id3/ID3Engine.h"

namespace id3 {

// The position moves by what ReadAt reports, not by count, so a short read leaves it just after
// the last byte delivered.
std::size_t Stream::Read(std::uint8_t* buffer, std::size_t count) {
  std::size_t got = ReadAt(pos_, buffer, count);
  pos_ += got;
  return got;
}
void Stream::ReadBuffer(std::uint8_t* buffer, std::size_t count) {
  // Read has already moved the position when this throws, so a caller that catches the error and
  // wants to retry must set the position back itself.
  if (Read(buffer, count) != count) throw Error("unexpected end of stream");
}
void Stream::Write(const std::uint8_t* buffer, std::size_t count) {
  // WriteAt runs first: if it throws, the position still marks where the write was to begin.
  WriteAt(pos_, buffer, count);
  pos_ += count;
}
void MemoryStream::SetSize(std::uint64_t size) { bytes_.resize(size); }
// The old position belonged to the replaced content, hence the rewind.
void MemoryStream::Assign(Bytes bytes) { bytes_ = std::move(bytes); SetPosition(0); }
void MemoryStream::Clear() { bytes_.clear(); SetPosition(0); }
std::size_t MemoryStream::ReadAt(std::uint64_t, std::uint8_t*, std::size_t) { return 0; }
void MemoryStream::WriteAt(std::uint64_t, const std::uint8_t*, std::size_t) {}

// Empty braces value-initialise the array, so each of the 75 entries is an empty view and indexing
// below 75 stays valid.
const std::array<std::string_view, 75> FrameNames{};
const std::array<std::string_view, 80> ID3V1Genres{};

void TID3TagRestrictions::Clear() {}
void TID3ExtendedHeader::Clear() {}
TID3Header::TID3Header(TID3Engine* owner) : FOwner(owner) {}
bool TID3Header::ReadFromStream(Stream&) { return false; }
std::uint64_t TID3Header::WriteToStream(Stream&, bool) const { return 0; }
void TID3Header::Clear() {}
TID3Frames_Item::TID3Frames_Item(TID3Frames* collection) : FCollection(collection) {}
void TID3Frames_Item::Assign(const TID3Frames_Item&) {}
std::string TID3Frames_Item::DisplayName() const { return {}; }
TID3Frames::TID3Frames(TID3Engine* engine) : FEngine(engine) {}
// Both members keep this as a back pointer, and their constructors only store it, so it does not
// matter that the engine is still under construction here.
TID3Engine::TID3Engine() : Header(this), Frames(this) {}
TID3Engine::~TID3Engine() = default;
void TID3Engine::SetActive(bool) {}
void TID3Engine::SetFileName(const std::filesystem::path& value) { FFileName = value; }
void TID3Engine::Commit() {}
void TID3Engine::EraseTag() {}
void TID3Engine::Rollback() {}
std::string TID3Engine::GetTextFrame(std::string_view) const { return {}; }
void TID3Engine::SetTextFrame(std::string_view, std::string_view) {}
int TID3Engine::AddComment(std::string_view, std::string_view, std::string_view) { return -1; }
int TID3Engine::AddPicture(std::string_view, std::string_view, std::uint8_t, Stream&) { return -1; }
int TID3Engine::AddPicture(std::string_view, std::string_view, std::uint8_t, std::span<const std::uint8_t>) {
  return -1;
}

}  // namespace id3
