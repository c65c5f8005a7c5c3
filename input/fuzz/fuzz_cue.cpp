// Feeds arbitrary bytes to the cue-sheet reader, detected and under a named
// set. Whatever the bytes, it must answer with a sheet or a CueError, and a
// sheet must hold only valid UTF-8 and tracks whose INDEX lines name one of
// its files.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/Utf8.h"
#include "input/CueSheet.h"

namespace {

void Check(const input::CueSheet& sheet) {
  if (sheet.Tracks.empty()) std::abort();
  for (const std::string* s : {&sheet.Title, &sheet.Performer, &sheet.Songwriter, &sheet.Date, &sheet.Genre,
                               &sheet.Comment, &sheet.Composer, &sheet.Catalog})
    if (!common::IsValidUtf8(*s)) std::abort();
  for (const input::CueFile& f : sheet.Files)
    if (f.Name.empty() || !common::IsValidUtf8(f.Name)) std::abort();
  for (const input::CueTrack& t : sheet.Tracks) {
    if (!t.Index(1) || !common::IsValidUtf8(t.Title) || !common::IsValidUtf8(t.Performer)) std::abort();
    for (const input::CueIndex& i : t.Indexes)
      if (i.File >= sheet.Files.size() || i.Number > 99) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view set : {std::string_view(), std::string_view("SHIFT_JIS")}) {
    try {
      Check(input::ParseCueSheet(bytes, set));
    } catch (const input::CueError&) {
    }
  }
  return 0;
}
