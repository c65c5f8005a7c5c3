// The tag format a run writes: ID3v2.4 as the program always has, or a
// compatibility format for players that read only ID3v2.3 (Windows Explorer
// before Windows 10, many car stereos and portable players).
//
//   job::TagFormat format = job::TagFormatFromIndex(ini.ReadInteger("Encoder", "TagFormat", 0));
//   job::PrepareTag(tag, format);        // before Commit
//
// ID3v2.4: UTF-8 text where ISO-8859-1 does not suffice, TYER and TDRC, a
// progressive cover of picture type 0, no ID3v1 trailer.
// ID3v2.3: UTF-16 text where ISO-8859-1 does not suffice, TYER (+TDAT) for
// the date, a baseline cover of picture type 3 (front cover), and an ID3v1
// trailer.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/Picture.h"

namespace id3 {
class TID3Engine;
}

namespace job {

enum class TagFormat { ID3v24, ID3v23 };

// The MP3 Settings page's choice, in list order; the settings file keeps the
// position under Encoder/TagFormat, and a missing key (every settings file
// written before the choice existed) means ID3v2.4.
inline constexpr char kTagFormatLabel[] = "Tag format";
inline constexpr std::array<const char*, 2> kTagFormatNames = {"ID3v2.4", "ID3v2.3 (older players)"};
inline constexpr char kTagFormatSection[] = "Encoder";
inline constexpr char kTagFormatKey[] = "TagFormat";

// A position outside the list is ID3v2.4.
TagFormat TagFormatFromIndex(int index);
int TagFormatIndex(TagFormat format);

// What the format asks of the cover picture.
std::uint8_t CoverPictureType(TagFormat format);
imaging::JpegScan CoverScan(TagFormat format);

// Sets the engine to write the format at its next Commit: the tag's version,
// and the ID3v1 trailer.
void PrepareTag(id3::TID3Engine& tag, TagFormat format);

}  // namespace job
