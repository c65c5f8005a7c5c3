// MP3 names made from a pattern over each file's tags, as a music library
// is laid out ("%albumartist%/%album%/%track% %title%"), safe on every
// common file system.
//
//   job::CheckNamePattern("%artist%/[%disc%-]%track% %title%");  // "" or what is wrong
//   job::NameFromPattern(pattern, planned.Tags, "/music/in/take 3.wav");
//       // "Artist/1-03 Title.mp3" (relative; the caller puts it below its folder)
//
// Fields: %artist% %albumartist% (the artist when empty) %album% %title%
// %track% (two digits: "3/12" is "03") %disc% (its number) %year% (the
// date's year) %genre% %filename% (the source's name without extension).
// A [...] section vanishes when a field inside it is empty; '/' in the
// pattern makes folders. Each value is made safe before it is joined: '/'
// and '\' become '-', < > : " | ? * and control characters '_'. Each folder
// or file name then loses its leading and trailing spaces and its trailing
// dots, gets a '_' after a name Windows reserves (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with any extension), is "_" when nothing is left, and is cut to 255
// bytes at a character boundary (the file's name keeping ".mp3").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/TagModel.h"

namespace job {

// What is wrong with a pattern (an unknown field, an unclosed '[' or '%',
// a name that would climb out of its folder), or "" when it is good.
std::string CheckNamePattern(std::string_view pattern);

// The MP3's relative path for one source; the pattern must pass
// CheckNamePattern.
std::string NameFromPattern(std::string_view pattern, const common::TagModel& tags,
                            const std::filesystem::path& source);

// One tag value made safe for a name (the replacements above).
std::string SafeValue(std::string_view value);

// One folder or file name made safe (the trimming, reserved names and the
// cut above); keep: an ending the cut keeps (".mp3").
std::string SafeComponent(std::string component, std::string_view keep = {});

}  // namespace job
