// What the window and wav2mp3 share beyond the plan: the program's name as
// the encoded-by text, the cover's side copy, the number of files encoded at
// once, the encoder library's state, and the MP3 Settings page's lists by
// position with what each position means to the encoder. The window shows
// these; nothing here knows a widget.
//
//   job::PagePositions page{.Version = 0, .Bitrate = "192"};   // MPEG_I, 192 kbit/s
//   job::EncoderSettings settings = job::SettingsAt(page);
//   for (std::uint32_t kbps : job::BitratesAt(page.Version)) list.add(kbps);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/EncodeJob.h"

namespace job {

// The window's caption, and what every tag names as its encoder.
inline constexpr char kProgramCaption[] = "Morvell's MP3 Encoder";
// Where the window also writes the cover's JPEG, in the current folder.
inline constexpr char kCoverCopyFile[] = "APIC.jpg";

// One file encoded per core, when nothing else is asked for.
unsigned JobsPerCore();

// The encoder libraries, loaded from Plugins/ or the program's folder (or
// `folder`), and freed after the event loop.
void LoadEncoderLibraries();
void LoadEncoderLibraries(const std::string& folder);
void FreeEncoderLibraries();
// Whether the MP3 encoder library is there, and its version as
// "1.32 - engine 3.100".
bool EncoderLoaded();
std::string EncoderVersion();

// The MP3 Settings page by its lists' positions (-1: nothing selected).
struct PagePositions {
  int Version = -1;  // "MPEG_I", "MPEG_II"
  int Channel = -1;  // "Stereo", "Joint Stereo", "Dual Channel", "Mono"
  int Quality = -1;  // "High", "Normal", "Low", "Voice"
  // The bit-rate list's shown text, read as a number: the list is filled
  // from BitratesAt(Version) when the user picks a version, so between two
  // picks it may still show the other version's rates.
  std::string Bitrate;
  bool Private = false;
  bool CRC = false;
  bool Copyright = false;
  bool Original = false;
  int RateControl = 0;  // job::RateControl
  int VbrLevel = -1;    // in kVbrLevels
  int Gain = 0;         // "Off", "Track", "Album"
  bool Verify = false;
  int Loudness = 0;     // in kLoudnessChoices; 0 is off
};

// The version's bit rates: MPEG-1's at position 0, MPEG-2's otherwise (no
// selection included).
std::vector<std::uint32_t> BitratesAt(int version);

// What the encoder is given for the page. A list with nothing selected
// gives the encoder's own default (MPEG_II, Stereo, the Normal preset), and
// a bit rate that is no number 192 kbit/s; the quality list is in the page's order, High first, and maps by
// name, not by the presets' ordinals.
EncoderSettings SettingsAt(const PagePositions& page);

// Why the one file named in the window cannot be encoded, as the error box
// says it ("This is not a valid WAV file!", the file, what was found, why);
// empty when it can. Throws what the probe throws for a file that cannot
// be read.
std::string RefusalOfOneFile(const std::string& file, const EncoderSettings& settings);

// File dialog filters (Qt's "Name (patterns);;..." form): WAV first, for
// the WAV box; every audio type first, for adding files to a queue.
const char* WavFileFilter();
const char* AudioFileFilter();

}  // namespace job
