// Run-time binding of the two encoder libraries: the MP3 one ("liblame_enc.so",
// over libmp3lame) and the MPEG Layer II one ("libmp2enc.so", over twolame).
//
//   encoder::LoadEncoderLibraries();      // at start-up, before any window
//   if (!encoder::LameDLLLoaded) ...      // the program cannot encode
//   ...
//   encoder::FreeEncoderLibraries();      // at exit, after the event loop
//
// Each library is looked up in "<program folder>/Plugins/" first, then in the
// program's own folder; a library is loaded and its entry points are looked up
// once until it is freed. The availability flags are set by start-up and may
// be cleared by a failed version read (TLameVersion); freeing a library leaves
// them alone. The stream calls themselves are made by TLameCoder only.
//
// Not thread-safe: the handles, entry points and flags are process-wide and
// written at start-up and by version reads, on the program's one thread.
#pragma once

#include <cstdint>
#include <filesystem>

namespace encoder {

// The library's quality preset code is the ordinal (see README, "Encoder").
enum class MPEG_QUALITY : std::uint8_t {
  NORMAL_QUALITY = 0,
  LOW_QUALITY = 1,
  HIGH_QUALITY = 2,
  VOICE_QUALITY = 3,
};

// The library's own version code is the reverse (1 for MPEG-1, 0 for MPEG-2);
// TLameCoder stores the library code.
enum class MPEG_VERSION {
  MPEG_I = 0,
  MPEG_II = 1,
};

inline constexpr const char* kLameLibraryFileName = "liblame_enc.so";
inline constexpr const char* kMP2LibraryFileName = "libmp2enc.so";
inline constexpr const char* kPluginsFolderName = "Plugins";

// Availability flags: false until start-up sets them.
extern bool LameDLLLoaded;
extern bool MP2DLLLoaded;

// Loads the library if none is loaded yet and looks up its entry points; true
// when a library is loaded. Without a folder the program's own folder (the one
// holding the running executable) is searched; with one, that folder is:
// "<folder>/Plugins/<file>" first, then "<folder>/<file>".
bool LoadLameDLL();
bool LoadLameDLL(const std::filesystem::path& folder);
bool LoadMP2DLL();
bool LoadMP2DLL(const std::filesystem::path& folder);

// Unload the library if it is loaded. The availability flags stay as they are.
void FreeLameDLL();
void FreeMP2DLL();

// Where the loaded library came from; empty while none is loaded.
std::filesystem::path LameDLLPath();
std::filesystem::path MP2DLLPath();

// Start-up: LameDLLLoaded = LoadLameDLL(), then MP2DLLLoaded = LoadMP2DLL(),
// searching the program's folder or the given one.
void LoadEncoderLibraries();
void LoadEncoderLibraries(const std::filesystem::path& folder);

// Program end: FreeLameDLL(), then FreeMP2DLL().
void FreeEncoderLibraries();

// The folder that holds the running executable.
std::filesystem::path ProgramFolder();

}  // namespace encoder
