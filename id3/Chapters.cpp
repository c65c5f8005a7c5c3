/*
 * Turns a list of chapters into the bodies of CTOC and CHAP frames and appends them to a tag.
 * ChapterFrames first makes up an element id per chapter, writes the tables that name these ids,
 * then the chapters under the same ids. The ids are the sole link between a table and its
 * chapters, so both take them from one vector. AddChapters chooses the version and moves the
 * finished bodies into new frames.
 */
#include "id3/Chapters.h"

#include "common/ByteIO.h"
#include "id3/FrameHeader.h"
#include "id3/FrameText.h"
#include "id3/ID3Engine.h"

namespace id3 {

namespace {

constexpr std::uint32_t kNoOffset = 0xFFFFFFFF;

// The zero byte ends the id for a reader, so an id must not contain one itself.
void AppendId(Bytes& out, const std::string& id) {
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0);
}

// A TIT2 frame, header included, as a subframe of the given version.
Bytes TitleSubframe(const std::string& title, std::uint8_t version) {
  std::uint8_t encoding = TextEncodingFor(title);
  if (version == 3 && encoding != kEncodingLatin1) encoding = kEncodingUtf16;
  MemoryStream text;
  WriteFrameText(encoding, title, text);
  FrameHeader header;
  header.ID = "TIT2";
  // The header states the payload's size, so the text has to be rendered before it.
  header.Size = static_cast<std::uint32_t>(text.Content().size());
  Bytes out = RenderFrameHeader(header, version);
  out.insert(out.end(), text.Content().begin(), text.Content().end());
  return out;
}

Bytes TocBody(const std::string& id, std::uint8_t flags, const std::vector<std::string>& children) {
  Bytes body;
  AppendId(body, id);
  common::AppendU8(body, flags);
  // The count is one byte: 256 children would be written as 0. ChapterFrames keeps its lists to
  // 255.
  common::AppendU8(body, static_cast<std::uint8_t>(children.size()));
  for (const std::string& child : children) AppendId(body, child);
  return body;
}

}  // namespace

std::vector<ChapterFrame> ChapterFrames(const std::vector<common::Chapter>& chapters, std::uint8_t version) {
  std::vector<ChapterFrame> frames;
  if (chapters.empty()) return frames;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < chapters.size(); ++i) ids.push_back("chp" + std::to_string(i));
  if (ids.size() <= kTocMaxEntries) {
    frames.push_back({"CTOC", TocBody("toc", kTocTopLevel | kTocOrdered, ids)});
  } else {
    std::vector<std::string> tables;
    std::vector<ChapterFrame> below;
    // With 600 chapters, toc1 lists chp0 to chp254, toc2 chp255 to chp509 and toc3 the remaining
    // 90.
    for (std::size_t first = 0; first < ids.size(); first += kTocMaxEntries) {
      const std::size_t last = std::min(ids.size(), first + kTocMaxEntries);
      tables.push_back("toc" + std::to_string(tables.size() + 1));
      below.push_back({"CTOC", TocBody(tables.back(), kTocOrdered,
                                       std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                                                ids.begin() + static_cast<std::ptrdiff_t>(last)))});
    }
    // 255 tables of 255 chapters each are more than any recording has.
    if (tables.size() > kTocMaxEntries) tables.resize(kTocMaxEntries);
    // The top-level table needs the names of the others yet goes out before them, which is why
    // those wait in below.
    frames.push_back({"CTOC", TocBody("toc", kTocTopLevel | kTocOrdered, tables)});
    for (ChapterFrame& f : below) frames.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const common::Chapter& c = chapters[i];
    Bytes body;
    AppendId(body, ids[i]);
    common::AppendU32BE(body, c.StartMs);
    common::AppendU32BE(body, c.EndMs);
    common::AppendU32BE(body, kNoOffset);
    common::AppendU32BE(body, kNoOffset);
    // Without a title there is no subframe, and the body ends after the two offsets.
    if (!c.Title.empty()) {
      const Bytes title = TitleSubframe(c.Title, version);
      body.insert(body.end(), title.begin(), title.end());
    }
    frames.push_back({"CHAP", std::move(body)});
  }
  return frames;
}

void AddChapters(TID3Engine& tag, const std::vector<common::Chapter>& chapters) {
  if (!tag.Active()) return;
  // Frames are appended without a look at chapter frames the tag already holds, so replacing
  // chapters means removing the old ones first.
  for (ChapterFrame& f : ChapterFrames(chapters, tag.Header.VersionNumber == 3 ? 3 : 4)) {
    TID3Frames_Item& frame = tag.Frames.Add();
    frame.SetName(f.Id);
    frame.Data.Assign(std::move(f.Body));
  }
}

}  // namespace id3
