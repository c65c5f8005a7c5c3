// Markers of a WAV file (a 'cue ' chunk of points, named by 'labl', 'note'
// and 'ltxt' entries of a LIST 'adtl' chunk), as audio editors save them for
// podcasts, lectures and mixes, and the chapters they make.
//
//   input::WavMarkers m = input::ReadWavMarkers("/rec/show.wav");
//   std::vector<common::Chapter> chapters = input::ChaptersFromMarkers(m);
//
// The chunks may come in any order (the list of names before the points, an
// 'ltxt' before the 'labl' of the same point), in RIFF or RF64 files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/TagModel.h"
#include "input/AudioProbe.h"

namespace input {

struct Marker {
  std::uint32_t Id = 0;
  std::uint64_t Position = 0;  // in sample frames
  std::uint64_t Length = 0;    // a region's length ('ltxt'); 0 for a point
  std::string Label;           // 'labl', UTF-8
  std::string Note;            // 'note'
  std::string Text;            // 'ltxt'

  bool operator==(const Marker&) const = default;
};

struct WavMarkers {
  std::uint32_t SampleRate = 0;
  std::uint64_t Frames = 0;  // the audio's length, 0 when unknown
  std::vector<Marker> Markers;  // in position order
};

// Nothing for a file that is not RIFF/RF64 WAVE or has no 'cue ' chunk.
WavMarkers ReadWavMarkers(const ReadAtFn& readAt, std::uint64_t fileSize);
WavMarkers ReadWavMarkers(const std::string& path);

// A chapter per marker, from its position to the end of its region, or else
// to the next marker (the last to the audio's end), titled by its label (or
// its region's text, or its note). When the first marker is after the start,
// a chapter "Start" comes first, as podcast directories expect one at 0.
std::vector<common::Chapter> ChaptersFromMarkers(const WavMarkers& markers);

}  // namespace input
