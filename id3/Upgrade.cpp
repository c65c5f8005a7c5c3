#include "id3/Upgrade.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/Ascii.h"
#include "id3/FrameText.h"

namespace id3 {

namespace {

bool AllDigits(std::string_view text, std::size_t count) {
  return text.size() == count && common::IsDigits(text);
}

// The first frame with the ID that holds something readable: a frame
// without data is not written, and an opaque one has no text to go by.
int IndexOf(const TID3Frames& frames, std::string_view id) {
  for (int i = 0; i < frames.Count(); ++i) {
    const TID3Frames_Item& frame = frames.Items(i);
    if (frame.Name() == id && frame.DataSize() > 0 && !frame.Opaque()) return i;
  }
  return -1;
}

// TYER holds the year (yyyy), TDAT the day and month (DDMM), TIME the hour
// and minute (HHmm); TDRC holds all three as one timestamp, and each part
// counts only where the ones before it do.
void MergeDate(TID3Frames& frames, std::uint8_t fromVersion) {
  if (IndexOf(frames, "TDRC") >= 0) return;
  const int yearAt = IndexOf(frames, "TYER");
  if (yearAt < 0) return;
  const std::string year = frames.Items(yearAt).AsText();
  if (!AllDigits(year, 4)) return;  // no year: kept as it is, TDRC would be invalid
  std::string stamp = year;
  const int dateAt = IndexOf(frames, "TDAT");
  const int timeAt = IndexOf(frames, "TIME");
  bool dateUsed = false;
  bool timeUsed = false;
  if (dateAt >= 0) {
    const std::string date = frames.Items(dateAt).AsText();
    if (AllDigits(date, 4)) {
      stamp += "-" + date.substr(2, 2) + "-" + date.substr(0, 2);
      dateUsed = true;
      if (timeAt >= 0) {
        const std::string time = frames.Items(timeAt).AsText();
        if (AllDigits(time, 4)) {
          stamp += "T" + time.substr(0, 2) + ":" + time.substr(2, 2);
          timeUsed = true;
        }
      }
    }
  }

  if (fromVersion < 4) {
    // TDRC takes TYER's place in the tag.
    TID3Frames_Item& frame = frames.Items(yearAt);
    frame.SetName("TDRC");
    frame.SetAsText(stamp);
    // Later indexes first, so the earlier one stays where it is.
    const int used[] = {dateUsed ? dateAt : -1, timeUsed ? timeAt : -1};
    for (int index : {std::max(used[0], used[1]), std::min(used[0], used[1])})
      if (index >= 0) frames.Delete(index);
  } else {
    TID3Frames_Item& frame = frames.Add();
    frame.SetName("TDRC");
    frame.SetAsText(stamp);
  }
}

void Rename(TID3Frames& frames, std::string_view from, std::string_view to) {
  if (IndexOf(frames, to) >= 0) return;  // both there: neither is dropped
  for (int i = 0; i < frames.Count(); ++i)
    if (frames.Items(i).Name() == from) frames.Items(i).SetName(to);
}

}  // namespace

void UpgradeTo24(TID3Frames& frames, std::uint8_t fromVersion) {
  MergeDate(frames, fromVersion);
  if (fromVersion < 4) {
    // Same payload layout in both versions.
    Rename(frames, "TORY", "TDOR");
    Rename(frames, "IPLS", "TIPL");
  }
}

}  // namespace id3
