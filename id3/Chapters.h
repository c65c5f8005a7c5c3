// Chapters as ID3 frames (the ID3v2 Chapter Frame Addendum): a CHAP frame
// per chapter (its element ID, start and end in milliseconds, byte offsets
// left unset as 0xFFFFFFFF so players use the times, and a TIT2 subframe with
// its title), and one top-level, ordered CTOC listing them, which players
// need before they show any. A CTOC counts its entries in one byte, so more
// than 255 chapters go into ordered CTOCs of up to 255 each, listed by the
// top-level one.
//
//   for (const id3::ChapterFrame& f : id3::ChapterFrames(tags.Chapters, 4)) ...   // CTOC first
//
// The subframes follow the tag's version: 2.4 headers and texts in
// ISO-8859-1 or UTF-8; 2.3 headers and texts in ISO-8859-1 or UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/TagModel.h"
#include "id3/Streams.h"

namespace id3 {

class TID3Engine;

inline constexpr std::uint8_t kTocTopLevel = 0x02;
inline constexpr std::uint8_t kTocOrdered = 0x01;
inline constexpr std::size_t kTocMaxEntries = 255;

struct ChapterFrame {
  std::string Id;  // "CTOC" or "CHAP"
  Bytes Body;
};

// The frames for these chapters in a tag of that major version (3 or 4):
// the top-level CTOC, any CTOCs below it, then the CHAPs in order. None for
// no chapters.
std::vector<ChapterFrame> ChapterFrames(const std::vector<common::Chapter>& chapters, std::uint8_t version);

// Adds them to an active tag, in its Header.VersionNumber's form.
void AddChapters(TID3Engine& tag, const std::vector<common::Chapter>& chapters);

}  // namespace id3
