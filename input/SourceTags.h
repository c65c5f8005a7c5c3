// The tags a source file carries, whatever its container: one tag model for
// the job to merge with what the user typed.
//
//   const common::TagModel tags = input::ReadSourceTags("/music/take1.wav");
//   tags[common::TagField::Artist];   // IART, an id3 chunk's TPE1, ARTIST=...
//
// Read are a WAV's LIST/INFO list, its Broadcast WAV 'bext' chunk and an
// 'id3 ' chunk (every frame, through the program's tag engine); AIFF's NAME,
// AUTH, "(c) " and ANNO chunks and its 'ID3 ' chunk; FLAC's Vorbis comment
// and PICTURE blocks, and an ID3v2 tag in front of a FLAC stream. Where one
// file says a field twice (INFO and an id3 chunk), the id3 chunk wins, then
// INFO, then bext. A value with no field of its own is kept in Extra under
// the name its source gave it.
//
// Only the metadata is read, never the audio. Nothing here throws for what a
// file holds: what cannot be parsed is left out.
#pragma once

#include <cstdint>
#include <string>

#include "common/TagModel.h"
#include "input/AudioProbe.h"

namespace input {

// Throws InputError when the file cannot be opened or read.
common::TagModel ReadSourceTags(const std::string& fileName);
common::TagModel ReadSourceTags(const ReadAtFn& readAt, std::uint64_t fileSize);

}  // namespace input
