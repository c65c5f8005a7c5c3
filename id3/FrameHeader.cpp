/*
 * Translates frame headers and the optional bytes behind them between their 2.2, 2.3 and 2.4
 * layouts and one FrameHeader whose flags use the 2.4 bits. On reading, ParseFrameHeader fills the
 * ID, size and flags first, and ParseOptionalFields then uses those flags to find where the
 * payload starts. On writing, the optional bytes come first, because the header's size has to
 * count them. Frame IDs from 2.2 are mapped through a fixed table to their four-character
 * successors.
 */
#include "id3/FrameHeader.h"

#include <algorithm>
#include <utility>

#include "common/ByteIO.h"

namespace id3 {

namespace {

// ID3v2.3 frame flags (structure 3.3.1 of 2.3).
constexpr std::uint8_t kFrame23TagAlterDiscard = 0x80;
constexpr std::uint8_t kFrame23FileAlterDiscard = 0x40;
constexpr std::uint8_t kFrame23ReadOnly = 0x20;
// These bits belong to the second flag byte and reuse the values of the first: 0x80 means
// tag-alter discard in p[8] but compression in p[9].
constexpr std::uint8_t kFrame23Compressed = 0x80;
constexpr std::uint8_t kFrame23Encrypted = 0x40;
constexpr std::uint8_t kFrame23Grouping = 0x20;

// ID3v2.2 frame IDs and the IDs their frames took in 2.3 (the list in
// ID3v2.3's appendix), plus those iTunes used in 2.2 tags for frames that
// came later (compilation, sort orders, grouping, movement). Frames of 2.3
// that 2.4 dropped (EQUA, RVAD, TDAT, TIME, TORY, TRDA, TSIZ, TYER, IPLS)
// are listed too: 2.4 keeps frames it does not know, and the tag upgrade
// turns the date frames into their 2.4 form. CRM (encrypted meta frame)
// has no later form.
constexpr std::pair<std::string_view, std::string_view> kFrames22[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"EQU", "EQUA"}, {"ETC", "ETCO"},
    {"GEO", "GEOB"}, {"GP1", "GRP1"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"},
    {"MVI", "MVIN"}, {"MVN", "MVNM"}, {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"},
    {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"},
    {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
    {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"},
    {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"},
    {"TRK", "TRCK"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSI", "TSIZ"}, {"TSP", "TSOP"},
    {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"},
    {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"},
    {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

}  // namespace

// Zero bytes and lower-case letters fail, which is how the frame walk notices padding and damaged
// IDs.
bool IsValidFrameID(std::string_view id) {
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

std::size_t FrameHeaderSize(std::uint8_t version) { return version <= 2 ? 6 : 10; }

// The caller must supply at least FrameHeaderSize(version) bytes; nothing is checked here. The ID
// is not validated either, because ReadFrameList needs the size of a damaged header to step over
// that frame.
FrameHeader ParseFrameHeader(std::span<const std::uint8_t> bytes, std::uint8_t version, SizeForm form) {
  FrameHeader h;
  const std::uint8_t* p = bytes.data();
  if (version <= 2) {
    h.ID.assign(reinterpret_cast<const char*>(p), 3);
    // Three bytes, high byte first: 00 01 02 is 258. A 2.2 header ends here, without flag bytes.
    h.Size = (std::uint32_t(p[3]) << 16) | (std::uint32_t(p[4]) << 8) | p[5];
    return h;
  }
  h.ID.assign(reinterpret_cast<const char*>(p), 4);
  if (version == 3) {
    // Sizes in 2.3 are plain 32-bit integers, so form has no say here.
    h.Size = common::ReadU32BE(p + 4);
    h.Status = static_cast<std::uint8_t>(((p[8] & kFrame23TagAlterDiscard) ? kFrameTagAlterDiscard : 0) |
                                         ((p[8] & kFrame23FileAlterDiscard) ? kFrameFileAlterDiscard : 0) |
                                         ((p[8] & kFrame23ReadOnly) ? kFrameReadOnly : 0));
    // 2.3 stores the decompressed size in front of compressed data: in 2.4
    // terms, compression with a data length indicator.
    h.Format = static_cast<std::uint8_t>(((p[9] & kFrame23Compressed) ? (kFrameCompressed | kFrameDataLength) : 0) |
                                         ((p[9] & kFrame23Encrypted) ? kFrameEncrypted : 0) |
                                         ((p[9] & kFrame23Grouping) ? kFrameGrouping : 0));
  } else {
    // The same bytes give different sizes: 00 00 01 00 is 128 sync-safe, with seven bits per byte,
    // but 256 as a plain integer.
    h.Size = form == SizeForm::SyncSafe ? common::ReadSyncSafe32(p + 4) : common::ReadU32BE(p + 4);
    h.Status = p[8];
    h.Format = p[9];
  }
  return h;
}

// At most 6 bytes: one for the group, one for the encryption method, four for the length.
// Compression alone adds none; it counts only through the data length flag.
std::size_t OptionalBytes(std::uint8_t format) {
  return ((format & kFrameGrouping) ? 1 : 0) + ((format & kFrameEncrypted) ? 1 : 0) +
         ((format & kFrameDataLength) ? 4 : 0);
}

// Returns the offset of the payload within body and stores the values in header. The body must
// already be resynchronised, as DecodeFrame does for 2.4, or inserted bytes would shift the
// fields.
std::optional<std::size_t> ParseOptionalFields(FrameHeader& header, std::span<const std::uint8_t> body,
                                               std::uint8_t version) {
  common::ByteReader in(body);
  try {
    if (version == 3) {
      // The order differs by version: 2.3 has length, encryption, group, while 2.4 has group,
      // encryption, length. The length is a plain integer in 2.3 and sync-safe in 2.4.
      if (header.Format & kFrameDataLength) header.DataLength = in.U32BE();
      if (header.Format & kFrameEncrypted) header.EncryptionID = in.U8();
      if (header.Format & kFrameGrouping) header.GroupID = in.U8();
    } else {
      if (header.Format & kFrameGrouping) header.GroupID = in.U8();
      if (header.Format & kFrameEncrypted) header.EncryptionID = in.U8();
      if (header.Format & kFrameDataLength) header.DataLength = in.SyncSafe32();
    }
  } catch (const common::ShortRead&) {
    // Fields read before the shortfall stay in header, so the caller has to drop the format flags,
    // as DecodeFrame does.
    return std::nullopt;
  }
  // With the group and length flags set in 2.4 this is 1 + 4 = 5.
  return in.Position();
}

// header.Size must already be the final body size, optional bytes included and after any
// unsynchronisation. The ID is written unchecked; RenderFrame validates it beforehand.
Bytes RenderFrameHeader(const FrameHeader& header, std::uint8_t version) {
  Bytes out;
  common::AppendText(out, header.ID);
  if (version == 3) {
    common::AppendU32BE(out, header.Size);
    common::AppendU8(out, static_cast<std::uint8_t>(((header.Status & kFrameTagAlterDiscard) ? kFrame23TagAlterDiscard : 0) |
                                                    ((header.Status & kFrameFileAlterDiscard) ? kFrame23FileAlterDiscard : 0) |
                                                    ((header.Status & kFrameReadOnly) ? kFrame23ReadOnly : 0)));
    // The data length and unsynchronisation flags have no bit here: in 2.3 the length goes with
    // compression, and unsynchronisation applies to the whole tag.
    common::AppendU8(out, static_cast<std::uint8_t>(((header.Format & kFrameCompressed) ? kFrame23Compressed : 0) |
                                                    ((header.Format & kFrameEncrypted) ? kFrame23Encrypted : 0) |
                                                    ((header.Format & kFrameGrouping) ? kFrame23Grouping : 0)));
    return out;
  }
  // A sync-safe size holds 28 bits; RenderFrame throws for larger bodies before it gets here.
  common::AppendSyncSafe32(out, header.Size);
  common::AppendU8(out, header.Status);
  common::AppendU8(out, header.Format);
  return out;
}

// Must write the fields in the order ParseOptionalFields reads them for the same version, or a
// reader takes one field for another.
Bytes RenderOptionalFields(const FrameHeader& header, std::uint8_t version) {
  Bytes out;
  if (version == 3) {
    // ID3v2.3 structure 3.3.1: compressed data is preceded by its size.
    if (header.Format & kFrameCompressed) common::AppendU32BE(out, header.DataLength);
    if (header.Format & kFrameEncrypted) common::AppendU8(out, header.EncryptionID);
    if (header.Format & kFrameGrouping) common::AppendU8(out, header.GroupID);
    return out;
  }
  if (header.Format & kFrameGrouping) common::AppendU8(out, header.GroupID);
  if (header.Format & kFrameEncrypted) common::AppendU8(out, header.EncryptionID);
  // Here the length depends on its own flag, not on compression as in 2.3.
  if (header.Format & kFrameDataLength) common::AppendSyncSafe32(out, header.DataLength);
  return out;
}

// The returned view points at a string literal, so it stays valid. An ID not in the table gives an
// empty view, on which DecodeFrame drops the frame; LinkFrom22 uses the same lookup for the ID a
// link names.
std::string_view FrameID22To24(std::string_view id) {
  for (const auto& [old, now] : kFrames22)
    if (old == id) return now;
  return {};
}

}  // namespace id3
