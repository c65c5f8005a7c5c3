// The attached picture frame APIC (ID3v2.4 frames 4.14), parse and render
// side by side: encoding, MIME type, picture type, description, picture
// data; and the PIC frame of 2.2 tags, which names the image format by three
// letters instead of a MIME type.
//
//   frame.Data.Assign(id3::RenderPictureFrame({id3::kEncodingLatin1, "image/jpeg", 3, "", jpeg}));
//   id3::ReadPictureFrame(frame)->Picture;   // the JPEG bytes
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "id3/FrameText.h"
#include "id3/Frames.h"

namespace id3 {

struct PictureFields {
  std::uint8_t Encoding = kEncodingLatin1;
  std::string MimeType;  // always ISO-8859-1
  std::uint8_t PictureType = 0;
  std::string Description;
  Bytes Picture;
};

// Nothing when the payload is too short to hold the fields.
std::optional<PictureFields> ReadPictureFrame(const TID3Frames_Item& frame);
Bytes RenderPictureFrame(const PictureFields& fields);

// A 2.2 PIC payload as the APIC payload of the same picture ("JPG" becomes
// "image/jpeg"); a payload too short to convert comes back as it is.
Bytes PictureBodyFrom22(std::span<const std::uint8_t> pic);

}  // namespace id3
