// id3dump: shows the ID3v2 tag and the ID3v1 trailer of an audio file, as
// the tag engine reads them.
//
//   id3dump [--json] FILE
//
// Exit status 0 when the file was read, 1 when it could not be read (the
// message names the file and the reason), 2 for wrong arguments. A frame
// whose data does not decode is listed with the flag "undecodable" and its
// stored size only.
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "id3/ID3Engine.h"
#include "common/Json.h"
#include "id3/detail/Text.h"

namespace {

using id3::TID3Engine;
using id3::TID3Frames_Item;

// ---- What is shown, gathered once for both output forms ----------------------

struct FrameView {
  std::string id, name;
  std::vector<std::string> flags;
  // Both sizes are filled in before ViewFrame looks at the contents, so they are shown for
  // undecodable frames too.
  std::uint32_t storedSize = 0;
  std::size_t dataSize = 0;
  // From here on, an empty optional means the frame has no such field or its reader gave nothing,
  // and both printers leave it out. A field that was read as an empty string is still shown.
  std::optional<std::string> text;  // text frames
  std::optional<std::string> language, description;
  std::optional<std::string> url;
  std::optional<std::string> mimeType;
  // An int prints as a number, where a byte type would go to the stream as a character.
  std::optional<int> pictureType;
  std::optional<std::size_t> pictureSize;
};

// Turns the frame's flags into the words that both output forms print, in the order tested here.
// Grouping and encryption carry their ID, as in "group=5", and the IDs are asked for only when the
// flag is set.
std::vector<std::string> FrameFlags(const TID3Frames_Item& f) {
  std::vector<std::string> flags;
  if (f.TagAlterDiscardable) flags.push_back("tag-alter-discard");
  if (f.FileAlterDiscardable) flags.push_back("file-alter-discard");
  if (f.ReadOnly) flags.push_back("read-only");
  if (f.Grouping) flags.push_back("group=" + std::to_string(f.GroupID()));
  if (f.Compress()) flags.push_back("compressed");
  if (f.Encrypted) flags.push_back("encrypted=" + std::to_string(f.EncryptionID()));
  if (f.UnSynchronisation) flags.push_back("unsynchronised");
  if (f.DataLengthIndicator) flags.push_back("data-length");
  if (f.Opaque()) flags.push_back("undecodable");
  return flags;
}

// Gathers what the printers need, so neither has to know how a frame is laid out. The common part
// comes first, then the ID decides which fields are read. Exact IDs are tested before first
// letters: TXXX and WXXX would otherwise be caught by the plain 'T' and 'W' cases and lose their
// description.
FrameView ViewFrame(const TID3Frames_Item& f) {
  FrameView v;
  v.id = f.Name();
  v.name = f.DisplayName();
  v.flags = FrameFlags(f);
  v.storedSize = f.StoredSize();
  v.dataSize = f.DataSize();
  if (f.Opaque()) return v;  // the bytes are not the frame's fields
  const id3::Bytes& data = f.Data.Content();
  if (v.id == "COMM" || v.id == "USLT") {
    // When the reader returns nothing, the frame keeps only its common part and is still listed.
    if (auto c = id3::ReadCommentFrame(f)) {
      v.language = c->Language;
      v.description = c->Description;
      v.text = c->Text;
    }
  } else if (v.id == "APIC") {
    if (auto p = id3::ReadPictureFrame(f)) {
      v.mimeType = p->MimeType;
      v.pictureType = p->PictureType;
      v.description = p->Description;
      // Only the size of the picture is kept; its bytes are not shown in either form.
      v.pictureSize = p->Picture.size();
    }
  } else if (v.id == "TXXX" || v.id == "WXXX") {
    // One reader serves both IDs; the ID then decides whether Value is shown as text or as a URL.
    if (auto u = id3::ReadUserTextFrame(f)) {
      v.description = u->Description;
      (v.id == "TXXX" ? v.text : v.url) = u->Value;
    }
  } else if (v.id[0] == 'T') {
    v.text = f.AsText();
  } else if (v.id[0] == 'W') {
    // The whole payload is the URL: no encoding byte is skipped, and the bytes are converted so
    // the output stays UTF-8.
    v.url = id3::detail::Latin1ToUtf8(data);
  }
  // A frame with another ID arrives here with its ID, name, flags and sizes alone.
  return v;
}

// ---- JSON -------------------------------------------------------------------

std::string Json(std::string_view text) { return common::JsonString(text); }

// A stream would print a bool as 1 or 0, which JSON does not read as a boolean.
const char* Bool(bool b) { return b ? "true" : "false"; }

// Numbers past the end of the table give an empty name: PrintJson writes it as "", PrintText
// leaves it out and shows only the number.
std::string GenreName(std::uint8_t genre) {
  return genre < id3::ID3V1Genres.size() ? std::string(id3::ID3V1Genres[genre]) : std::string();
}

// Writes one JSON object on a single line. Members after the first bring their own leading comma,
// so optional ones can be left out without leaving a stray comma. Strings from the file pass
// through Json for quoting; numbers and booleans are written bare. The keys "id3v2" and "id3v1"
// are present even when their value is null.
void PrintJson(std::ostream& out, const std::string& file, const TID3Engine& tag, bool hasTag,
               const std::vector<FrameView>& frames, const std::optional<id3::ID3V1Fields>& v1) {
  out << "{\"file\":" << Json(file) << ",\"id3v2\":";
  if (!hasTag) {
    out << "null";
  } else {
    const id3::TID3Header& h = tag.Header;
    // Major version 4 with revision 0 becomes the string "2.4.0".
    out << "{\"version\":" << Json("2." + std::to_string(h.FileVersionNumber()) + "." +
                                   std::to_string(h.FileVersionRevision()))
        << ",\"offset\":" << tag.TagOffset() << ",\"length\":" << tag.TagLength() << ",\"size\":" << h.Size()
        << ",\"flags\":{\"unsynchronisation\":" << Bool(h.Unsynchronisation)
        << ",\"extendedHeader\":" << Bool(h.ExtendedHeaderPresent) << ",\"experimental\":" << Bool(h.Experimental)
        << ",\"footer\":" << Bool(h.FooterPresent) << "}";
    out << ",\"extendedHeader\":";
    if (h.ExtendedHeaderPresent) {
      const id3::TID3ExtendedHeader& e = h.ExtendedHeader;
      out << "{\"size\":" << h.ExtendedHeaderSize() << ",\"update\":" << Bool(e.TagIsAnUpdate) << ",\"crc\":";
      // null keeps a missing checksum apart from one whose value is 0.
      if (e.CRCDataPresent) out << e.CRCData(); else out << "null";
      out << ",\"restrictions\":";
      // The cast makes the stream print the byte as a number, not as a character.
      if (e.TagRestricted) out << static_cast<int>(e.TagRestrictions.ToByte()); else out << "null";
      out << "}";
    } else {
      out << "null";
    }
    out << ",\"padding\":" << tag.Padding() << ",\"frames\":[";
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const FrameView& f = frames[i];
      // The comma goes before each element but the first, so an empty list stays a plain [].
      out << (i ? "," : "") << "{\"id\":" << Json(f.id) << ",\"name\":" << Json(f.name) << ",\"flags\":[";
      for (std::size_t k = 0; k < f.flags.size(); ++k) out << (k ? "," : "") << Json(f.flags[k]);
      out << "],\"storedSize\":" << f.storedSize << ",\"dataSize\":" << f.dataSize;
      // Unlike the header's members, these keys are missing, not null, when the frame has no such
      // field.
      if (f.language) out << ",\"language\":" << Json(*f.language);
      if (f.description) out << ",\"description\":" << Json(*f.description);
      if (f.text) out << ",\"text\":" << Json(*f.text);
      if (f.url) out << ",\"url\":" << Json(*f.url);
      if (f.mimeType) out << ",\"mimeType\":" << Json(*f.mimeType);
      if (f.pictureType) out << ",\"pictureType\":" << *f.pictureType;
      if (f.pictureSize) out << ",\"pictureSize\":" << *f.pictureSize;
      out << "}";
    }
    out << "]}";
  }
  out << ",\"id3v1\":";
  // The trailer is independent of hasTag: a file may have both tags, one of them or neither.
  if (v1) {
    out << "{\"title\":" << Json(v1->Title) << ",\"artist\":" << Json(v1->Artist) << ",\"album\":" << Json(v1->Album)
        << ",\"year\":" << Json(v1->Year) << ",\"comment\":" << Json(v1->Comment) << ",\"track\":";
    if (v1->Track) out << static_cast<int>(*v1->Track); else out << "null";
    out << ",\"genre\":" << static_cast<int>(v1->Genre) << ",\"genreName\":" << Json(GenreName(v1->Genre)) << "}";
  } else {
    out << "null";
  }
  out << "}\n";
}

// Prints the same data as PrintJson in lines for people to read. Absent values are mostly left out
// here, where the JSON form often writes null.
void PrintText(std::ostream& out, const std::string& file, const TID3Engine& tag, bool hasTag,
               const std::vector<FrameView>& frames, const std::optional<id3::ID3V1Fields>& v1) {
  out << file << "\n";
  if (!hasTag) {
    out << "ID3v2: none\n";
  } else {
    const id3::TID3Header& h = tag.Header;
    out << "ID3v2." << int(h.FileVersionNumber()) << "." << int(h.FileVersionRevision()) << " at offset "
        << tag.TagOffset() << ", " << tag.TagLength() << " bytes (size " << h.Size() << "), padding "
        << tag.Padding() << "\n";
    out << "  flags:";
    if (h.Unsynchronisation) out << " unsynchronisation";
    if (h.ExtendedHeaderPresent) out << " extended-header";
    if (h.Experimental) out << " experimental";
    if (h.FooterPresent) out << " footer";
    // Must repeat the flags tested above; a flag added there and not here would be printed next to
    // "none".
    if (!h.Unsynchronisation && !h.ExtendedHeaderPresent && !h.Experimental && !h.FooterPresent) out << " none";
    out << "\n";
    if (h.ExtendedHeaderPresent) {
      const id3::TID3ExtendedHeader& e = h.ExtendedHeader;
      out << "  extended header: " << h.ExtendedHeaderSize() << " bytes";
      if (e.TagIsAnUpdate) out << ", update";
      if (e.CRCDataPresent) out << ", CRC " << e.CRCData();
      // std::hex stays in force on the stream, so std::dec has to follow; without it the frame
      // count and sizes below would come out in hex, 26 as 1a.
      if (e.TagRestricted) out << ", restrictions 0x" << std::hex << int(e.TagRestrictions.ToByte()) << std::dec;
      out << "\n";
    }
    out << "  frames: " << frames.size() << "\n";
    for (const FrameView& f : frames) {
      out << "  " << f.id << "  " << f.name << "  [";
      for (std::size_t k = 0; k < f.flags.size(); ++k) out << (k ? " " : "") << f.flags[k];
      out << "]  stored " << f.storedSize << ", data " << f.dataSize << "\n";
      auto line = [&](const char* label, const std::string& value) {
        // Needed because DecodeString passes UTF-8 bytes on unchecked, so a value may hold invalid
        // ones. The result is also a copy, leaving the gathered value unchanged when zero bytes
        // are replaced: "A", zero, "B" shows as "A/B".
        std::string shown = id3::detail::SanitizeUtf8(value);
        for (char& c : shown)
          if (c == '\0') c = '/';  // value separator of multi-value frames
        out << "      " << label << ": \"" << shown << "\"\n";
      };
      if (f.language) line("language", *f.language);
      if (f.description) line("description", *f.description);
      if (f.text) line("text", *f.text);
      if (f.url) line("url", *f.url);
      if (f.mimeType) line("MIME type", *f.mimeType);
      if (f.pictureType) out << "      picture type: " << *f.pictureType << "\n";
      if (f.pictureSize) out << "      picture: " << *f.pictureSize << " bytes\n";
    }
  }
  if (v1) {
    out << "ID3v1:\n";
    out << "  title: \"" << v1->Title << "\"\n  artist: \"" << v1->Artist << "\"\n  album: \"" << v1->Album
        << "\"\n  year: \"" << v1->Year << "\"\n  comment: \"" << v1->Comment << "\"\n";
    // A trailer without a track number gets no line, which differs from a stored number.
    if (v1->Track) out << "  track: " << int(*v1->Track) << "\n";
    out << "  genre: " << int(v1->Genre);
    if (!GenreName(v1->Genre).empty()) out << " " << GenreName(v1->Genre);
    out << "\n";
  } else {
    out << "ID3v1: none\n";
  }
}

}  // namespace

// Works in four steps: read the arguments, open the file, gather the frames into views, print them
// in one of two forms.
int main(int argc, char** argv) {
  bool json = false;
  std::string file;
  // Options may stand before or after the file name. Arguments are handled in order, so --help
  // ends the program as soon as it is met, unless a wrong argument came before it.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << "usage: id3dump [--json] FILE\n";
      return 0;
    } else if (file.empty() && (arg.empty() || arg[0] != '-' || arg == "-")) {
      // A lone "-" is taken as a file name, not an option. An empty argument is let through but
      // leaves file empty, so a later name can still fill it; a second name after a real one is
      // refused.
      file = arg;
    } else {
      std::cerr << "usage: id3dump [--json] FILE\n";
      return 2;
    }
  }
  // Catches a missing name as well as one that was given as an empty string.
  if (file.empty()) {
    std::cerr << "usage: id3dump [--json] FILE\n";
    return 2;
  }

  TID3Engine tag;
  std::optional<id3::ID3V1Fields> v1;
  try {
    // Opening read-only first also gives the system's reason when the file
    // is missing, which the engine itself treats as nothing to do.
    id3::FileStream probe(file, id3::FileStream::Mode::Read);
    // Read straight from the file, apart from the engine, so the trailer is shown as stored and
    // not as frames made from it.
    v1 = id3::ReadID3V1Trailer(probe);
    // The mode and the name are set before SetActive(true), so that they already apply when the
    // engine opens the file.
    tag.OpenReadOnly = true;
    tag.SetFileName(file);
    tag.SetActive(true);
  } catch (const std::exception& e) {
    std::cerr << "id3dump: " << e.what() << "\n";
    return 1;
  }

  // The engine turns an ID3v1 trailer into frames when there is no ID3v2
  // tag; those are not shown as a tag.
  const bool hasTag = tag.Header.Size() >= 0;
  // Stays empty when there is no ID3v2 tag. A header size of 0 still counts as a tag; only a
  // negative one means none.
  std::vector<FrameView> frames;
  if (hasTag)
    for (int i = 0; i < tag.Frames.Count(); ++i) frames.push_back(ViewFrame(tag.Frames.Items(i)));

  // The report is built in memory and sent out whole, so an exception while building it leaves no
  // half-written JSON on standard output.
  std::ostringstream out;
  if (json) PrintJson(out, file, tag, hasTag, frames, v1);
  else PrintText(out, file, tag, hasTag, frames, v1);
  std::cout << out.str();
  return 0;
}
