// Frame bodies: text frames, COMM and APIC as short runs of field codecs
// (encoding byte, language, terminated text, binary rest), the named text
// fields, and the frame-name table behind display names.
#include <algorithm>

#include "common/ByteIO.h"
#include "common/Paths.h"
#include "id3/ID3Engine.h"
#include "id3/detail/Text.h"

namespace id3 {

const std::array<std::string_view, 75> FrameNames = {
    "COMM=Comments",
    "EQU2=Equalisation (2)",
    "ETCO=Event timing codes",
    "GEOB=General encapsulated object",
    "LINK=Linked information",
    "MCDI=Music CD identifier",
    "MLLT=MPEG location lookup table",
    "PCNT=Play counter",
    "POPM=Popularimeter",
    "PRIV=Private frame",
    "RBUF=Recommended buffer size",
    "RVA2=Relative volume adjustment (2)",
    "RVRB=Reverb",
    "SIGN=Signature frame",
    "SYLT=Synchronised lyric/text",
    "SYTC=Synchronised tempo codes",
    "TALB=Album",
    "TBPM=BPM (beats per minute)",
    "TCOM=Composer",
    "TCON=Content type",
    "TCOP=Copyright message",
    "TDEN=Encoding time",
    "TDLY=Playlist delay",
    "TDOR=Original release time",
    "TDRC=Recording time",
    "TDRL=Release time",
    "TDTG=Tagging time",
    "TENC=Encoded by",
    "TEXT=Lyricist/Text writer",
    "TFLT=File type",
    "TIPL=Involved people list",
    "TIT1=Content group description",
    "TIT2=Title",
    "TIT3=Subtitle",
    "TKEY=Initial key",
    "TLAN=Language(s)",
    "TLEN=Length",
    "TMCL=Musician credits list",
    "TMED=Media type",
    "TMOO=Mood",
    "TOAL=Original album",
    "TOFN=Original filename",
    "TOLY=Original lyricist(s)/text writer(s)",
    "TOPE=Original artist(s)/performer(s)",
    "TOWN=File owner/licensee",
    "TPE1=Lead performer(s)/Soloist(s)",
    "TPE2=Band",
    "TPE3=Conductor/performer refinement",
    "TPE4=Interpreted, remixed, or otherwise modified by",
    "TPOS=Part of a set",
    "TPRO=Produced notice",
    "TPUB=Publisher",
    "TRCK=Track number/Position in set",
    "TRSN=Internet radio station name",
    "TRSO=Internet radio station owner",
    "TSOA=Album sort order",
    "TSOP=Performer sort order",
    "TSOT=Title sort order",
    "TSRC=ISRC (international standard recording code)",
    "TSSE=Software/Hardware and settings used for encoding",
    "TSST=Set subtitle",
    "TXXX=User defined text information frame",
    "TYER=Year",
    "UFID=Unique file identifier",
    "USER=Terms of use",
    "USLT=Unsynchronised lyric/text transcription",
    "WCOM=Commercial information",
    "WCOP=Copyright/Legal information",
    "WOAF=Official audio file webpage",
    "WOAR=Official artist/performer webpage",
    "WOAS=Official audio source webpage",
    "WORS=Official Internet radio station homepage",
    "WPAY=Payment",
    "WPUB=Publishers official webpage",
    "WXXX=User defined URL link frame",
};

namespace {

FrameText DecodeFrameText(const Bytes& payload) {
  FrameText result;
  if (payload.empty()) return result;
  result.Encoding = payload[0];
  result.Text = common::Trim(detail::DecodeStrings(result.Encoding, std::span(payload).subspan(1)));
  return result;
}

// A terminated string field: its decoded text, and the offset after its
// terminator (the end of the data when it has none).
std::string TerminatedText(std::span<const std::uint8_t> bytes, std::uint8_t encoding, std::size_t& pos) {
  const std::size_t end = detail::FindTerminator(bytes, encoding, pos);
  std::string text = detail::DecodeString(encoding, bytes.subspan(pos, end - pos));
  pos = std::min(bytes.size(), end + detail::TerminatorWidth(encoding));
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::uint8_t TextEncodingFor(std::string_view text) {
  return detail::FitsLatin1(text) ? kEncodingLatin1 : kEncodingUtf8;
}

FrameText ReadFrameText(MemoryStream& stream) {
  stream.SetPosition(0);
  return DecodeFrameText(stream.Content());
}

void WriteFrameText(std::uint8_t encoding, std::string_view text, MemoryStream& stream) {
  Bytes payload;
  common::AppendU8(payload, encoding);
  common::AppendBytes(payload, detail::EncodeString(encoding, text));
  stream.Assign(std::move(payload));
}

std::string TID3Frames_Item::AsText() const { return DecodeFrameText(Data.Content()).Text; }

void TID3Frames_Item::SetAsText(std::string_view value) { WriteFrameText(TextEncodingFor(value), value, Data); }

std::string TID3Frames_Item::DisplayName() const {
  const std::string id = Name();
  if (id.empty()) return "TID3Frames_Item";
  for (std::string_view line : FrameNames) {
    const std::size_t eq = line.find('=');
    if (EqualNoCase(line.substr(0, eq), id)) return std::string(line.substr(eq + 1));
  }
  return id;
}

// COMM (ID3v2.4 frames 4.10): encoding, language, description, text.
std::optional<CommentFields> ReadCommentFrame(const TID3Frames_Item& frame) {
  const Bytes& data = frame.Data.Content();
  if (data.size() < 4) return std::nullopt;
  CommentFields fields;
  fields.Encoding = data[0];
  fields.Language = detail::Latin1ToUtf8(std::span(data).subspan(1, 3));
  std::size_t pos = 4;
  fields.Description = TerminatedText(data, fields.Encoding, pos);
  fields.Text = common::Trim(detail::DecodeStrings(fields.Encoding, std::span(data).subspan(pos)));
  return fields;
}

// APIC (ID3v2.4 frames 4.14): encoding, MIME type (always ISO-8859-1),
// picture type, description, picture data.
std::optional<PictureFields> ReadPictureFrame(const TID3Frames_Item& frame) {
  const Bytes& data = frame.Data.Content();
  if (data.size() < 2) return std::nullopt;
  PictureFields fields;
  fields.Encoding = data[0];
  std::size_t pos = 1;
  fields.MimeType = TerminatedText(data, kEncodingLatin1, pos);
  if (pos >= data.size()) return std::nullopt;
  fields.PictureType = data[pos++];
  fields.Description = TerminatedText(data, fields.Encoding, pos);
  fields.Picture.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
  return fields;
}

// ---- Engine: named fields, comment and picture ------------------------------

std::string TID3Engine::GetTextFrame(std::string_view id) const {
  if (!FActive) return {};
  const TID3Frames_Item* frame = Frames.FindFrame(id);
  return frame ? frame->AsText() : std::string();
}

void TID3Engine::SetTextFrame(std::string_view id, std::string_view value) {
  if (!FActive) return;
  TID3Frames_Item* frame = Frames.FindFrame(id);
  if (!frame) {
    frame = &Frames.Add();
    frame->SetName(id);
  }
  frame->SetAsText(value);
}

int TID3Engine::FrameCount(std::string_view id) const {
  int count = 0;
  for (int i = 0; i < Frames.Count(); ++i)
    if (Frames.Items(i).Name() == id) ++count;
  return count;
}

int TID3Engine::AddComment(std::string_view description, std::string_view text, std::string_view language) {
  if (!FActive) return -1;
  const int before = FrameCount("COMM");
  TID3Frames_Item& frame = Frames.Add();
  frame.SetName("COMM");
  // One encoding byte covers both texts.
  const std::uint8_t encoding =
      detail::FitsLatin1(description) && detail::FitsLatin1(text) ? kEncodingLatin1 : kEncodingUtf8;
  // The language is three ISO-639-2 letters; "XXX" marks it unknown.
  std::string lang = language.size() >= 3 ? std::string(language.substr(0, 3)) : std::string("XXX");
  Bytes payload;
  common::AppendU8(payload, encoding);
  common::AppendText(payload, lang);
  common::AppendBytes(payload, detail::EncodeString(encoding, description));
  common::AppendU8(payload, 0);
  common::AppendBytes(payload, detail::EncodeString(encoding, text));
  common::AppendU8(payload, 0);
  frame.Data.Assign(std::move(payload));
  return before;
}

int TID3Engine::AddPicture(std::string_view mimeType, std::string_view description, std::uint8_t pictureType,
                           Stream& picture) {
  if (!FActive) return -1;
  picture.SetPosition(0);
  Bytes bytes(static_cast<std::size_t>(picture.Size()));
  bytes.resize(picture.Read(bytes.data(), bytes.size()));
  return AddPicture(mimeType, description, pictureType, bytes);
}

int TID3Engine::AddPicture(std::string_view mimeType, std::string_view description, std::uint8_t pictureType,
                           std::span<const std::uint8_t> picture) {
  if (!FActive) return -1;
  const int before = FrameCount("APIC");
  TID3Frames_Item& frame = Frames.Add();
  frame.SetName("APIC");
  const std::uint8_t encoding = TextEncodingFor(description);
  Bytes payload;
  common::AppendU8(payload, encoding);
  common::AppendBytes(payload, detail::Utf8ToLatin1(mimeType));
  common::AppendU8(payload, 0);
  common::AppendU8(payload, pictureType);
  common::AppendBytes(payload, detail::EncodeString(encoding, description));
  common::AppendU8(payload, 0);
  common::AppendBytes(payload, picture);
  frame.Data.Assign(std::move(payload));
  return before;
}

}  // namespace id3
