// The frames of a 2.3 or 2.2 tag turned into their 2.4 form, as TagLib and
// mutagen turn them when they load such a tag (ID3v2.4 changes, section 4):
//
//   TYER + TDAT + TIME  ->  TDRC "yyyy-MM-ddTHH:mm" (as far as they go)
//   TORY                ->  TDOR
//   IPLS                ->  TIPL
//
// Frames 2.4 does not know (EQUA, RVAD, TRDA, TSIZ, a TYER that is no year)
// stay as they are: 2.4 keeps unknown frames. A TYER in a 2.4 tag stays
// beside the TDRC it gives, since TYER is the engine's own Year field; only
// a tag without TDRC gets one.
#pragma once

#include <cstdint>

#include "id3/Frames.h"

namespace id3 {

// fromVersion is the major version the frames were read from (2, 3 or 4).
void UpgradeTo24(TID3Frames& frames, std::uint8_t fromVersion);

}  // namespace id3
