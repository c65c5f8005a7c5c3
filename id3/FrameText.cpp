// Text frame payloads, a frame's text view, and the frame-name table behind
// display names.
#include "id3/FrameText.h"

#include <algorithm>

#include "common/Ascii.h"
#include "common/ByteIO.h"
#include "common/Paths.h"
#include "id3/Frames.h"
#include "id3/detail/Text.h"

namespace id3 {

// Converts text frame payloads to UTF-8 text and back, and finds the description shown for a frame
// ID. Reading goes through DecodeFrameText, whether the bytes come from a stream or from an item's
// Data; writing goes through WriteFrameText, which builds a whole new payload. The only shared
// data is the constant table below, which DisplayName scans from the top, splitting each line at
// its first "=". A new line must keep that form, and the array's size must grow with it.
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

// An empty payload gives empty text and the default ISO-8859-1 encoding, so payload[0] is read
// only when it exists. The bytes 03 48 69 give Encoding 3 and Text "Hi".
FrameText DecodeFrameText(const Bytes& payload) {
  FrameText result;
  if (payload.empty()) return result;
  result.Encoding = payload[0];
  // Trimming has to follow decoding: in UTF-16 a zero byte can be half of a character, as in 00 41
  // for a big-endian "A".
  result.Text = common::Trim(detail::DecodeStrings(result.Encoding, std::span(payload).subspan(1)));
  return result;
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

// An opaque frame's bytes may still be compressed or encrypted, and decoding them as text would
// give garbage.
std::string TID3Frames_Item::AsText() const { return Opaque() ? std::string() : DecodeFrameText(Data.Content()).Text; }

// Replaces the payload but leaves the compression, encryption and grouping flags set, so they
// still apply when the frame is next written.
void TID3Frames_Item::SetAsText(std::string_view value) {
  WriteFrameText(TextEncodingFor(value), value, Data);
  UnSynchronisation = false;
}

std::string TID3Frames_Item::DisplayName() const {
  const std::string id = Name();
  if (id.empty()) return "TID3Frames_Item";
  for (std::string_view line : FrameNames) {
    // For "TIT2=Title" eq is 4: the first four characters are compared with the ID and "Title",
    // from position 5, is returned.
    const std::size_t eq = line.find('=');
    if (common::EqualNoCase(line.substr(0, eq), id)) return std::string(line.substr(eq + 1));
  }
  return id;
}

}  // namespace id3
