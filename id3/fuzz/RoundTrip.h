// The fuzz target's check, shared with the unit test that replays the
// corpus: load a file as the engine would, read every view of every frame,
// commit, and read it back. Returns false when the committed tag does not
// hold the frames that were loaded (all but those without data, which a
// 2.4 tag cannot hold). Loading never throws on damage: a frame that does
// not decode is kept as it was stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "id3/ID3Engine.h"

namespace id3::fuzz {

// Bits of the option byte (the input's last byte).
inline constexpr std::uint8_t kSeek = 1;
inline constexpr std::uint8_t kWriteID3V1 = 2;
inline constexpr std::uint8_t kEraseFirst = 4;

struct FrameSnapshot {
  std::string name;
  Bytes data;
  bool compress, encrypted, grouping, dli, unsync, opaque;
  bool operator==(const FrameSnapshot&) const = default;
};

inline std::vector<FrameSnapshot> Snapshot(const TID3Engine& tag) {
  std::vector<FrameSnapshot> out;
  for (int i = 0; i < tag.Frames.Count(); ++i) {
    const TID3Frames_Item& f = tag.Frames.Items(i);
    if (f.DataSize() == 0) continue;
    out.push_back({f.Name(), f.Data.Content(), f.Compress(), f.Encrypted, f.Grouping, f.DataLengthIndicator,
                   f.UnSynchronisation, f.Opaque()});
  }
  return out;
}

inline bool RoundTrip(const std::filesystem::path& path, std::uint8_t options) {
  std::vector<FrameSnapshot> before;
  {
    TID3Engine tag;
    tag.FullID3TagSeek = options & kSeek;
    tag.WriteID3V1 = options & kWriteID3V1;
    tag.SetFileName(path);
    tag.SetActive(true);
    for (int i = 0; i < tag.Frames.Count(); ++i) {
      const TID3Frames_Item& f = tag.Frames.Items(i);
      (void)f.AsText();
      (void)f.DisplayName();
      (void)ReadCommentFrame(f);
      (void)ReadPictureFrame(f);
      (void)ReadUserTextFrame(f);
    }
    (void)tag.Title();
    (void)tag.Genre();
    before = Snapshot(tag);
    tag.Commit();
    if (options & kEraseFirst) {
      tag.EraseTag();
      tag.Commit();
    }
  }
  TID3Engine again;
  again.FullID3TagSeek = options & kSeek;
  again.SetFileName(path);
  again.SetActive(true);
  return Snapshot(again) == before;
}

}  // namespace id3::fuzz
