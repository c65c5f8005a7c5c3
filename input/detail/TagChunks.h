// The readers of the single metadata blocks ReadSourceTags finds, each adding
// what it reads to a tag model without overwriting a field already given. The
// chunk walk uses two of them for the probe's title; the fuzz target drives
// them all on raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/TagModel.h"

namespace input::detail {

// Text that declares no encoding (RIFF INFO, bext, AIFF): UTF-8 when it is
// valid UTF-8 (what current writers produce), else Windows-1252 (the ANSI
// code page older Windows tools wrote). Ends at the first zero byte; blanks
// around it are trimmed.
std::string LegacyText(std::span<const std::uint8_t> bytes);

// The body of a RIFF LIST chunk; only the INFO form is read.
void ReadInfoList(std::span<const std::uint8_t> body, common::TagModel& tags);
// The body of a Broadcast WAV 'bext' chunk (EBU Tech 3285).
void ReadBext(std::span<const std::uint8_t> body, common::TagModel& tags);
// A whole ID3v2 tag, as an 'id3 ' chunk or the front of a FLAC file holds it.
void ReadId3Tag(std::span<const std::uint8_t> tag, common::TagModel& tags);
// The body of a FLAC VORBIS_COMMENT block (all lengths little-endian).
void ReadVorbisComment(std::span<const std::uint8_t> body, common::TagModel& tags);
// The body of a FLAC PICTURE block (all lengths big-endian).
void ReadFlacPicture(std::span<const std::uint8_t> body, common::TagModel& tags);

}  // namespace input::detail
