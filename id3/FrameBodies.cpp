// Frame bodies as short runs of field codecs (encoding byte, language,
// terminated text, binary rest): COMM, APIC (with 2.2's PIC) and the
// user-defined TXXX and WXXX.
#include <algorithm>

#include "common/ByteIO.h"
#include "common/Paths.h"
#include "id3/CommentFrame.h"
#include "id3/PictureFrame.h"
#include "id3/UserTextFrame.h"
#include "id3/detail/Text.h"

namespace id3 {

namespace {

using detail::AppendTerminated;
using detail::TerminatedText;

// Values of a multi-value text without the terminator a writer may have put
// after the last one.
std::string WithoutTrailingTerminators(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

// ---- COMM -----------------------------------------------------------------------

std::optional<CommentFields> ReadCommentFrame(const TID3Frames_Item& frame) {
  // An opaque frame still holds its stored form, compressed or encrypted, so offsets into it would
  // pick out meaningless fields.
  if (frame.Opaque()) return std::nullopt;
  const Bytes& data = frame.Data.Content();
  if (data.size() < 4) return std::nullopt;
  CommentFields fields;
  fields.Encoding = data[0];
  fields.Language = detail::Latin1ToUtf8(std::span(data).subspan(1, 3));
  std::size_t pos = 4;
  // TerminatedText moves pos past the description and its terminator, so the text begins where pos
  // then stands.
  fields.Description = TerminatedText(data, fields.Encoding, pos);
  fields.Text = common::Trim(detail::DecodeStrings(fields.Encoding, std::span(data).subspan(pos)));
  return fields;
}

Bytes RenderCommentFrame(const CommentFields& fields) {
  Bytes out;
  common::AppendU8(out, fields.Encoding);
  // The language field has no terminator and must fill exactly three bytes, because the reader
  // takes the description from offset 4. "en" becomes "enX", "english" becomes "eng" and an empty
  // language "XXX".
  std::string language = fields.Language.substr(0, 3);
  language.resize(3, 'X');
  common::AppendText(out, language);
  AppendTerminated(out, fields.Encoding, fields.Description);
  AppendTerminated(out, fields.Encoding, fields.Text);
  return out;
}

// ---- APIC -----------------------------------------------------------------------

std::optional<PictureFields> ReadPictureFrame(const TID3Frames_Item& frame) {
  if (frame.Opaque()) return std::nullopt;
  const Bytes& data = frame.Data.Content();
  if (data.size() < 2) return std::nullopt;
  PictureFields fields;
  fields.Encoding = data[0];
  std::size_t pos = 1;
  // The MIME type is Latin-1 whatever the encoding byte says; only the description further on
  // follows that byte.
  fields.MimeType = TerminatedText(data, kEncodingLatin1, pos);
  // A MIME type that runs to the end of the body leaves no picture type, and reading data[pos]
  // would go past the buffer.
  if (pos >= data.size()) return std::nullopt;
  fields.PictureType = data[pos++];
  fields.Description = TerminatedText(data, fields.Encoding, pos);
  fields.Picture.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
  return fields;
}

Bytes RenderPictureFrame(const PictureFields& fields) {
  Bytes out;
  common::AppendU8(out, fields.Encoding);
  AppendTerminated(out, kEncodingLatin1, fields.MimeType);
  common::AppendU8(out, fields.PictureType);
  AppendTerminated(out, fields.Encoding, fields.Description);
  common::AppendBytes(out, fields.Picture);
  return out;
}

// Rewrites a 2.2 body so that ReadPictureFrame can parse it: the fixed three-character format
// becomes a terminated MIME type. The bytes 00 "JPG" 03 become 00 "image/jpeg" 00 03. A body too
// short for encoding, format and picture type comes back unchanged.
Bytes PictureBodyFrom22(std::span<const std::uint8_t> pic) {
  if (pic.size() < 5) return Bytes(pic.begin(), pic.end());
  std::string format(pic.begin() + 1, pic.begin() + 4);
  std::string mime;
  if (format == "JPG") {
    mime = "image/jpeg";
  } else if (format == "PNG") {
    mime = "image/png";
  } else if (format == "-->") {
    mime = "-->";  // a link, in both versions
  } else {
    // Other formats are lower-cased by ASCII range, independent of the locale, so "GIF" gives
    // "image/gif".
    std::transform(format.begin(), format.end(), format.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    mime = "image/" + format;
  }
  Bytes out;
  out.push_back(pic[0]);
  AppendTerminated(out, kEncodingLatin1, mime);
  // Picture type, description and image data are copied untouched; the description stays readable
  // because the encoding byte was kept.
  out.insert(out.end(), pic.begin() + 4, pic.end());
  return out;
}

// ---- TXXX and WXXX --------------------------------------------------------------

std::optional<UserTextFields> ReadUserTextFrame(const TID3Frames_Item& frame) {
  if (frame.Opaque()) return std::nullopt;
  const Bytes& data = frame.Data.Content();
  if (data.empty()) return std::nullopt;
  UserTextFields fields;
  fields.Encoding = data[0];
  std::size_t pos = 1;
  fields.Description = TerminatedText(data, fields.Encoding, pos);
  const auto rest = std::span(data).subspan(pos);
  // A WXXX value is a Latin-1 URL even when its description is UTF-16. Only zeros at the end are
  // dropped: "a\0b\0" becomes "a\0b", which keeps the separator between values.
  fields.Value = WithoutTrailingTerminators(frame.Name() == "WXXX" ? detail::Latin1ToUtf8(rest)
                                                                   : detail::DecodeStrings(fields.Encoding, rest));
  return fields;
}

Bytes RenderUserTextFrame(std::string_view id, const UserTextFields& fields) {
  Bytes out;
  common::AppendU8(out, fields.Encoding);
  AppendTerminated(out, fields.Encoding, fields.Description);
  // The value gets no terminator, since it ends with the frame; the id must match the frame's name
  // or the value is encoded the wrong way.
  common::AppendBytes(out, id == "WXXX" ? detail::Utf8ToLatin1(fields.Value)
                                        : detail::EncodeString(fields.Encoding, fields.Value));
  return out;
}

}  // namespace id3
