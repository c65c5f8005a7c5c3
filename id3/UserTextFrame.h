// The user-defined text and URL frames TXXX and WXXX (ID3v2.4 frames 4.2.6
// and 4.3.2), parse and render side by side: encoding, description, then the
// value (a text in the encoding, or a URL, always ISO-8859-1). An empty
// description is common (mutagen writes one for a bare value): the value is
// still the value.
//
//   id3::ReadUserTextFrame(frame)->Value;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "id3/FrameText.h"
#include "id3/Frames.h"

namespace id3 {

struct UserTextFields {
  std::uint8_t Encoding = kEncodingLatin1;
  std::string Description;
  // A TXXX text (values of a multi-value frame separated by a zero byte), or
  // a WXXX URL.
  std::string Value;
};

// Read by the frame's ID (WXXX: a URL); nothing when the payload is empty.
std::optional<UserTextFields> ReadUserTextFrame(const TID3Frames_Item& frame);
// The payload of a frame with that ID ("TXXX" or "WXXX").
Bytes RenderUserTextFrame(std::string_view id, const UserTextFields& fields);

}  // namespace id3
