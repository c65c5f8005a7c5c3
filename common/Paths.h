// Path and text helpers shared by every library.
//
// They work on plain UTF-8 texts, not on std::filesystem paths, because the
// window and the settings file store exactly these texts. The separator is
// '/'; there are no drive letters on this platform.
#pragma once

#include <string>
#include <string_view>

namespace common {

inline constexpr char kPathSeparator = '/';

// The text up to its last separator; the separator itself is dropped unless it
// is the first character or follows another separator ("/dir/a.wav" gives
// "/dir", "/a.wav" gives "/", "a.wav" gives "").
std::string FolderPart(std::string_view path);

// The text after the last separator, or all of it when there is none.
std::string FileNamePart(std::string_view path);

// Replaces the extension: when the last dot or separator is a dot, the text
// before it followed by ext; otherwise path followed by ext
// ("a.tar.wav", ".mp3" gives "a.tar.mp3"; "dir.x/a" gives "dir.x/a.mp3").
std::string ChangeExt(std::string_view path, std::string_view ext);

// path followed by a separator unless it already ends with one; "" gives "/".
std::string WithTrailingBackslash(std::string_view path);

// Removes every character whose code is 32 or less from both ends. Bytes of
// multi-byte UTF-8 sequences are all above 127, so they are never cut.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Whether the text names an existing file (a regular one) or folder; false
// for "" and for whatever cannot be looked at.
bool IsExistingFile(std::string_view path);
bool IsExistingFolder(std::string_view path);

}  // namespace common
