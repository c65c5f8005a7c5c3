#include "job/TagFormat.h"

#include "id3/ID3Engine.h"

namespace job {

TagFormat TagFormatFromIndex(int index) { return index == 1 ? TagFormat::ID3v23 : TagFormat::ID3v24; }

int TagFormatIndex(TagFormat format) { return format == TagFormat::ID3v23 ? 1 : 0; }

// ID3v2 picture types (ID3v2.4 frames 4.14): 0 "Other", 3 "Cover (front)",
// the one players pick first.
std::uint8_t CoverPictureType(TagFormat format) { return format == TagFormat::ID3v23 ? 3 : 0; }

imaging::JpegScan CoverScan(TagFormat format) {
  return format == TagFormat::ID3v23 ? imaging::JpegScan::Baseline : imaging::JpegScan::Progressive;
}

void PrepareTag(id3::TID3Engine& tag, TagFormat format) {
  tag.Header.VersionNumber = format == TagFormat::ID3v23 ? 3 : 4;
  tag.WriteID3V1 = format == TagFormat::ID3v23;
}

}  // namespace job
