// The engine's 2.4 frames in the form a 2.3 tag holds them, the way TagLib
// and mutagen downgrade a tag they save as 2.3 (ID3v2.3 sections 3.3 and 4;
// ID3v2.4 changes, section 4, read backwards):
//
//   TDRC "yyyy-MM-ddTHH:mm"  ->  TYER yyyy + TDAT DDMM + TIME HHmm (as far
//                                as it goes; frames already there win)
//   TDOR                     ->  TORY (the year)
//   TIPL, TMCL               ->  IPLS (their pairs joined)
//   TDEN TDRL TDTG TMOO TPRO TSST  ->  TXXX with the 2.4 ID as description
//   ASPI EQU2 RVA2 SEEK SIGN ->  left out: binary frames 2.3 has no form for
//
// Texts in UTF-8 or UTF-16BE (encodings 3 and 2, which 2.3 does not have)
// are written again as ISO-8859-1 when every character fits, else as UTF-16
// with a byte order mark (text frames, TXXX, COMM, USLT, USER, APIC, GEOB,
// WXXX); values of a multi-value text frame are joined by "/", the 2.3
// convention. Frames that cannot be decoded (Opaque) and frames of other
// kinds are copied as they are.
//
//   for (auto& frame : id3::DowngradeTo23(engine.Frames)) out.Write(id3::RenderFrame(*frame, {}, 3));
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "id3/Frames.h"

namespace id3 {

// False for the 2.4 frames a 2.3 tag has no form for (left out above).
bool HasFormIn23(std::string_view id);

// Copies of the frames that have data, in their 2.3 form and order; the
// frames themselves are not changed.
std::vector<std::unique_ptr<TID3Frames_Item>> DowngradeTo23(const TID3Frames& frames);

}  // namespace id3
