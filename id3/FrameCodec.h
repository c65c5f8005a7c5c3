// Whole frames as a tag stores them, read and rendered side by side: the
// header, the optional bytes, and the payload's stored form (compressed,
// encrypted, unsynchronised; ID3v2.4 structure 4.1.2).
//
//   id3::TID3Header header;
//   header.ReadFromStream(stream);
//   id3::FrameList list = id3::ReadFrameList(stream, header.Layout());
//   for (auto& frame : list.Frames) out.Write(id3::RenderFrame(*frame));
//
// Reading takes frames of 2.2, 2.3 and 2.4 tags and gives 2.4 frames; a
// damaged frame costs that frame at most. Rendering gives 2.4 or 2.3.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "id3/Frames.h"
#include "id3/TagHeader.h"

namespace id3 {

struct FrameList {
  std::vector<std::unique_ptr<TID3Frames_Item>> Frames;
  // The tag's bytes left after the last frame: its padding. Negative when the
  // layout claimed fewer bytes than the frames took.
  std::int64_t Padding = 0;
  // The stream position where the frames ended.
  std::uint64_t End = 0;
};

// The frames at the stream's position, within layout.FrameBytes and the
// stream's end. The walk ends at the padding (a zero byte where a frame ID
// belongs), at a frame that would run past the tag, or at bytes that are no
// frame; it walks on over a frame whose header is damaged where the sizes
// land it on the next frame. A frame whose flags claim optional bytes it
// cannot hold keeps its bytes as plain data, the format flags cleared; one
// whose data does not decode is kept as stored (TID3Frames_Item::Opaque).
// 2.2 frames without a later form are left out. Encrypted frames pass
// decrypt when there is one.
FrameList ReadFrameList(Stream& stream, const TagLayout& layout, const TID3EngineFrameNotify& decrypt = {});

// A frame in its stored form for a tag of the version (4 or 3): compressed,
// passed to encrypt and, in 2.4, unsynchronised as its flags ask (2.3
// unsynchronises the whole tag instead). The payload is taken as it is: a
// 2.3 tag wants its frames downgraded first (Downgrade.h). Empty for a frame
// without data: frames hold at least one byte. Throws Error for an invalid
// ID or a frame too large for a sync-safe size, CompressionError when zlib
// fails. Records the stored size in the frame.
Bytes RenderFrame(TID3Frames_Item& frame, const TID3EngineFrameNotify& encrypt = {}, std::uint8_t version = 4);

}  // namespace id3
