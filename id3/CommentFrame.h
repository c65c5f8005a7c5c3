// The comment frame COMM (ID3v2.4 frames 4.10), parse and render side by
// side: encoding, language, short description, text. USLT (unsynchronised
// lyrics, 4.8) has the same layout.
//
//   frame.Data.Assign(id3::RenderCommentFrame({id3::kEncodingLatin1, "eng", "", "A comment"}));
//   id3::ReadCommentFrame(frame)->Text;     // "A comment"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "id3/FrameText.h"
#include "id3/Frames.h"

namespace id3 {

struct CommentFields {
  std::uint8_t Encoding = kEncodingLatin1;
  std::string Language;  // three characters
  std::string Description;
  std::string Text;
};

// Nothing when the payload is too short to hold the fields. Texts are
// decoded to UTF-8 like ReadFrameText's; the text is trimmed like it.
std::optional<CommentFields> ReadCommentFrame(const TID3Frames_Item& frame);
// The payload: the language cut or filled up ("X") to three characters,
// both texts in the encoding, each with its terminator.
Bytes RenderCommentFrame(const CommentFields& fields);

}  // namespace id3
