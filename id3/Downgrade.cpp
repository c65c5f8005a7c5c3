/*
 * Builds a new list of frames in ID3v2.3 form from the frames of a 2.4 tag and leaves the source
 * frames as they are. DowngradeTo23 walks the source once and chooses by id: a frame is left out,
 * split into date frames, merged into one IPLS, turned into a TXXX, or handed to Payload23, which
 * rewrites it if its encoding or its list of values does not fit. New frames come from NewFrame,
 * and rewritten texts take Latin-1 where they fit and UTF-16 otherwise.
 */
#include "id3/Downgrade.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/Ascii.h"
#include "common/ByteIO.h"
#include "id3/FrameText.h"
#include "id3/UserTextFrame.h"
#include "id3/detail/Text.h"

namespace id3 {

namespace {

using Item = TID3Frames_Item;
using ItemList = std::vector<std::unique_ptr<Item>>;
using common::IsDigits;
using detail::AppendTerminated;
using detail::TerminatedText;

// DowngradeTo23 leaves these out unless the frame is opaque.
constexpr std::string_view kBinaryOnly24[] = {"ASPI", "EQU2", "RVA2", "SEEK", "SIGN"};
// The text of these survives as a TXXX described by the old id: TMOO with "Calm" becomes
// description "TMOO", value "Calm".
constexpr std::string_view kTextOnly24[] = {"TDEN", "TDRL", "TDTG", "TMOO", "TPRO", "TSST"};

bool OneOf(std::string_view id, std::span<const std::string_view> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The other two encodings, UTF-16BE and UTF-8, came with 2.4.
bool Fits23(std::uint8_t encoding) { return encoding == kEncodingLatin1 || encoding == kEncodingUtf16; }

// One encoding byte covers all the texts passed in, so a single one outside Latin-1 moves them all
// to UTF-16.
std::uint8_t EncodingFor23(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts)
    if (!detail::FitsLatin1(text)) return kEncodingUtf16;
  return kEncodingLatin1;
}

// 2.3 has no list of values in one frame; "/" is what its readers split on.
std::string JoinValues(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Zeros at the end are gone by now and leave no stray slash: "Rock\0Pop\0" becomes "Rock/Pop".
  std::replace(text.begin(), text.end(), '\0', '/');
  return text;
}

std::unique_ptr<Item> NewFrame(std::string_view id, const Item* flagsFrom, Bytes data) {
  auto frame = std::make_unique<Item>();
  // Assign comes first so that the id and data set after it win over whatever it brings along.
  if (flagsFrom) frame->Assign(*flagsFrom);
  frame->SetName(id);
  frame->Data.Assign(std::move(data));
  return frame;
}

Bytes TextPayload(std::string_view text) {
  const std::uint8_t encoding = EncodingFor23({text});
  Bytes out{encoding};
  common::AppendBytes(out, detail::EncodeString(encoding, text));
  return out;
}

Bytes UserTextPayload(std::string_view description, std::string_view value) {
  return RenderUserTextFrame(
      "TXXX", {EncodingFor23({description, value}), std::string(description), std::string(value)});
}

// The frame's values as one text, "/" between them.
std::string TextOf(const Item& frame) {
  const Bytes& data = frame.Data.Content();
  // An empty payload has no encoding byte to read.
  if (data.empty()) return {};
  return JoinValues(detail::DecodeStrings(data[0], std::span(data).subspan(1)));
}

// An empty frame does not count as present, so an empty TYER does not keep the year of TDRC from
// being written.
bool HasFrame(const TID3Frames& frames, std::string_view id) {
  for (int i = 0; i < frames.Count(); ++i)
    if (frames.Items(i).Name() == id && frames.Items(i).DataSize() > 0) return true;
  return false;
}

// TDRC, yyyy[-MM[-dd[THH[:mm[:ss]]]]] (ID3v2.4 frames 4.2.5), as the 2.3
// frames that are not there yet.
void SplitDate(const TID3Frames& frames, const Item& tdrc, ItemList& out) {
  const std::string stamp = TextOf(tdrc);
  // A stamp that does not start with a four-digit year is kept whole as a TXXX instead of being
  // lost.
  if (stamp.size() < 4 || !IsDigits(stamp.substr(0, 4))) {
    out.push_back(NewFrame("TXXX", &tdrc, UserTextPayload("TDRC", stamp)));
    return;
  }
  // Frames the source already has win over TDRC. "2004-05-17T09:30:12" gives TYER 2004, TDAT 1705
  // and TIME 0930; the seconds have no place.
  if (!HasFrame(frames, "TYER")) out.push_back(NewFrame("TYER", &tdrc, TextPayload(stamp.substr(0, 4))));
  // TDAT needs both day and month, so "2004-05" yields just the year.
  if (stamp.size() < 10 || stamp[4] != '-' || stamp[7] != '-') return;
  const std::string month = stamp.substr(5, 2), day = stamp.substr(8, 2);
  if (!IsDigits(month) || !IsDigits(day)) return;
  if (!HasFrame(frames, "TDAT")) out.push_back(NewFrame("TDAT", &tdrc, TextPayload(day + month)));
  if (stamp.size() < 16 || stamp[10] != 'T' || stamp[13] != ':') return;
  const std::string hour = stamp.substr(11, 2), minute = stamp.substr(14, 2);
  if (!IsDigits(hour) || !IsDigits(minute)) return;
  if (!HasFrame(frames, "TIME")) out.push_back(NewFrame("TIME", &tdrc, TextPayload(hour + minute)));
}

// A frame's payload in 2.3 form; nothing when it already is.
std::optional<Bytes> Payload23(const Item& frame) {
  const std::string id = frame.Name();
  const Bytes& data = frame.Data.Content();
  // Relies on a payload that is not empty, which DowngradeTo23 checks first. Offsets into rest are
  // one less than those into the payload.
  const std::uint8_t encoding = data[0];
  const auto rest = std::span(data).subspan(1);
  if (id == "TXXX") {
    std::size_t pos = 0;
    const std::string description = TerminatedText(rest, encoding, pos);
    std::string value = detail::DecodeStrings(encoding, rest.subspan(pos));
    if (Fits23(encoding) && value.find('\0') == std::string::npos) return std::nullopt;
    return UserTextPayload(description, JoinValues(std::move(value)));
  }
  if (id[0] == 'T') {
    const std::string text = detail::DecodeStrings(encoding, rest);
    if (Fits23(encoding) && text.find('\0') == std::string::npos) return std::nullopt;
    return TextPayload(JoinValues(text));
  }
  // Past this point no value lists are joined to decide, so a fitting encoding is enough. For ids
  // without a branch below, the first byte need not be an encoding at all; they end in nullopt
  // whatever it holds.
  if (Fits23(encoding)) return std::nullopt;
  // Four bytes are the encoding and the language, so copying three bytes from rest stays within
  // it. A shorter frame is passed on unchanged.
  if ((id == "COMM" || id == "USLT") && data.size() >= 4) {
    std::size_t pos = 3;
    const std::string description = TerminatedText(rest, encoding, pos);
    const std::string text = JoinValues(detail::DecodeStrings(encoding, rest.subspan(pos)));
    const std::uint8_t to = EncodingFor23({description, text});
    Bytes out{to};
    out.insert(out.end(), rest.begin(), rest.begin() + 3);  // the language
    AppendTerminated(out, to, description);
    common::AppendBytes(out, detail::EncodeString(to, text));
    return out;
  }
  if (id == "USER" && data.size() >= 4) {
    // Terms of use: language, then the text.
    const std::string text = detail::DecodeStrings(encoding, rest.subspan(3));
    const std::uint8_t to = EncodingFor23({text});
    Bytes out{to};
    out.insert(out.end(), rest.begin(), rest.begin() + 3);
    common::AppendBytes(out, detail::EncodeString(to, text));
    return out;
  }
  if (id == "GEOB") {
    // MIME type, file name, description, then the object.
    std::size_t pos = 0;
    // The MIME type is Latin-1 whatever the encoding byte says, so it is read and written back as
    // such.
    const std::string mime = TerminatedText(rest, kEncodingLatin1, pos);
    const std::string name = TerminatedText(rest, encoding, pos);
    const std::string description = TerminatedText(rest, encoding, pos);
    const std::uint8_t to = EncodingFor23({name, description});
    Bytes out{to};
    AppendTerminated(out, kEncodingLatin1, mime);
    AppendTerminated(out, to, name);
    AppendTerminated(out, to, description);
    // pos now stands behind the third text; the object's bytes are copied untouched.
    out.insert(out.end(), rest.begin() + static_cast<std::ptrdiff_t>(pos), rest.end());
    return out;
  }
  if (id == "APIC") {
    std::size_t pos = 0;
    const std::string mime = TerminatedText(rest, kEncodingLatin1, pos);
    // The payload ends before the picture type, so there is nothing to rewrite and the frame is
    // copied as it is.
    if (pos >= rest.size()) return std::nullopt;
    const std::uint8_t type = rest[pos++];
    const std::string description = TerminatedText(rest, encoding, pos);
    const std::uint8_t to = EncodingFor23({description});
    Bytes out{to};
    AppendTerminated(out, kEncodingLatin1, mime);
    out.push_back(type);
    AppendTerminated(out, to, description);
    out.insert(out.end(), rest.begin() + static_cast<std::ptrdiff_t>(pos), rest.end());
    return out;
  }
  if (id == "WXXX") {
    std::size_t pos = 0;
    const std::string description = TerminatedText(rest, encoding, pos);
    const std::uint8_t to = EncodingFor23({description});
    Bytes out{to};
    AppendTerminated(out, to, description);
    // The rest is the URL, which the encoding byte does not cover, so its bytes stay as they are.
    out.insert(out.end(), rest.begin() + static_cast<std::ptrdiff_t>(pos), rest.end());
    return out;
  }
  return std::nullopt;
}

}  // namespace

// Also true for ids that change their name on the way, such as TMOO or TDRC.
bool HasFormIn23(std::string_view id) { return !OneOf(id, kBinaryOnly24); }

ItemList DowngradeTo23(const TID3Frames& frames) {
  ItemList out;
  // Points at the frame itself, not at its slot in out, so it stays valid when the vector grows.
  Item* people = nullptr;  // the IPLS that TIPL and TMCL go into
  std::string peopleText;
  for (int i = 0; i < frames.Count(); ++i) {
    const Item& frame = frames.Items(i);
    if (frame.DataSize() == 0) continue;
    const std::string id = frame.Name();
    // Comes before anything reads the first byte as an encoding; the bytes of an opaque frame are
    // copied without being interpreted.
    if (frame.Opaque()) {
      out.push_back(NewFrame(id, &frame, frame.Data.Content()));
      continue;
    }
    if (OneOf(id, kBinaryOnly24)) continue;
    if (id == "TDRC") {
      SplitDate(frames, frame, out);
    } else if (id == "TDOR") {
      const std::string date = TextOf(frame);
      // "1999-03-01" becomes TORY 1999. If TORY is already there or the year cannot be read, the
      // full date goes into a TXXX instead.
      if (date.size() >= 4 && IsDigits(date.substr(0, 4)) && !HasFrame(frames, "TORY"))
        out.push_back(NewFrame("TORY", &frame, TextPayload(date.substr(0, 4))));
      else
        out.push_back(NewFrame("TXXX", &frame, UserTextPayload(id, date)));
    } else if (id == "TIPL" || id == "TMCL") {
      // Pairs of involved role and name, one list in 2.3 (structure 4.4).
      std::string pairs = detail::DecodeStrings(frame.Data.Content()[0], std::span(frame.Data.Content()).subspan(1));
      while (!pairs.empty() && pairs.back() == '\0') pairs.pop_back();
      peopleText += (peopleText.empty() ? "" : std::string(1, '\0')) + pairs;
      // Rendered again from the whole list, because a later name outside Latin-1 changes the
      // encoding of the earlier ones too. The frame made for the first list is then refilled, so
      // there is one IPLS.
      Bytes payload = TextPayload(peopleText);
      if (people) {
        people->Data.Assign(std::move(payload));
      } else {
        out.push_back(NewFrame("IPLS", &frame, std::move(payload)));
        people = out.back().get();
      }
    } else if (OneOf(id, kTextOnly24)) {
      out.push_back(NewFrame("TXXX", &frame, UserTextPayload(id, TextOf(frame))));
    } else if (std::optional<Bytes> payload = Payload23(frame)) {
      out.push_back(NewFrame(id, &frame, std::move(*payload)));
    } else {
      out.push_back(NewFrame(id, &frame, frame.Data.Content()));
    }
  }
  return out;
}

}  // namespace id3
