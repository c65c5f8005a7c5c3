// Prints what TagLib reads from an MP3 file as one JSON document, for tests
// that check our tags with a third-party reader.
//
//   taglib_read FILE
//
// {"title":…, "artist":…, "album":…, "comment":…, "genre":…, "year":N,
//  "track":N, "properties":{"KEY":["value",…]}, "id3v2":{"version":N,
//  "frames":["TIT2",…]} or null, "pictures":[{"mime":…, "type":N,
//  "description":…, "size":N}], "comments":[{"language":…,
//  "description":…, "text":…}], "id3v1":true|false}
//
// The generic Tag view merges ID3v2 and ID3v1 the way players see it;
// "properties" is TagLib's property map (where TYER shows as DATE). Exit
// status 1 with a message on stderr when TagLib cannot open the file.
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string Quote(const TagLib::String& text) {
  const std::string utf8 = text.to8Bit(true);
  std::ostringstream out;
  out << '"';
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out << "\\\""; break;
      case '\\': out << "\\\\"; break;
      case '\n': out << "\\n"; break;
      case '\r': out << "\\r"; break;
      case '\t': out << "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out << buf;
        } else {
          out << c;
        }
    }
  }
  out << '"';
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: taglib_read FILE\n";
    return 2;
  }
  TagLib::MPEG::File file(argv[1], false);
  if (!file.isValid()) {
    std::cerr << "taglib_read: cannot read '" << argv[1] << "' as an MPEG file\n";
    return 1;
  }
  std::ostringstream out;
  const TagLib::Tag* tag = file.tag();
  out << "{\"title\":" << Quote(tag->title()) << ",\"artist\":" << Quote(tag->artist())
      << ",\"album\":" << Quote(tag->album()) << ",\"comment\":" << Quote(tag->comment())
      << ",\"genre\":" << Quote(tag->genre()) << ",\"year\":" << tag->year()
      << ",\"track\":" << tag->track();

  out << ",\"properties\":{";
  const TagLib::PropertyMap properties = file.properties();
  bool first = true;
  for (const auto& [key, values] : properties) {
    out << (first ? "" : ",") << Quote(key) << ":[";
    for (unsigned i = 0; i < values.size(); ++i) out << (i ? "," : "") << Quote(values[i]);
    out << "]";
    first = false;
  }
  out << "}";

  out << ",\"id3v2\":";
  TagLib::ID3v2::Tag* v2 = file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr;
  if (v2) {
    out << "{\"version\":" << v2->header()->majorVersion() << ",\"frames\":[";
    first = true;
    for (const TagLib::ID3v2::Frame* frame : v2->frameList()) {
      out << (first ? "" : ",") << Quote(TagLib::String(frame->frameID(), TagLib::String::Latin1));
      first = false;
    }
    out << "]}";
  } else {
    out << "null";
  }

  out << ",\"pictures\":[";
  first = true;
  if (v2) {
    for (const TagLib::ID3v2::Frame* frame : v2->frameListMap()["APIC"]) {
      const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
      if (!picture) continue;
      out << (first ? "" : ",") << "{\"mime\":" << Quote(picture->mimeType())
          << ",\"type\":" << static_cast<int>(picture->type())
          << ",\"description\":" << Quote(picture->description())
          << ",\"size\":" << picture->picture().size() << "}";
      first = false;
    }
  }
  out << "],\"comments\":[";
  first = true;
  if (v2) {
    for (const TagLib::ID3v2::Frame* frame : v2->frameListMap()["COMM"]) {
      const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame);
      if (!comment) continue;
      out << (first ? "" : ",") << "{\"language\":"
          << Quote(TagLib::String(comment->language(), TagLib::String::Latin1))
          << ",\"description\":" << Quote(comment->description())
          << ",\"text\":" << Quote(comment->text()) << "}";
      first = false;
    }
  }
  out << "],\"id3v1\":" << (file.hasID3v1Tag() ? "true" : "false") << "}\n";
  std::cout << out.str();
  return 0;
}
