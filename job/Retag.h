// Changing the tags of MP3s that exist, without encoding them again: wav2mp3
// --retag. Each field given is set, or cleared when its value is empty; a
// cover given replaces the front cover. Every other frame stays as it was,
// and so does the audio, byte for byte. The tag keeps its version (an
// ID3v2.3 tag stays 2.3), and an ID3v1 trailer the file has is written
// again from the new fields.
//
//   job::RetagOrder order;
//   order.Fields.push_back({common::TagField::Artist, "New artist"});
//   order.Files = {"/music/a.mp3"};
//   job::RetagFile(order, "/music/a.mp3");   // throws JobError
//
// The tag engine writes in place when the new tag fits the old one's room;
// a larger one gets room opened in front of the audio where the file system
// can (ext4, XFS), and otherwise the file is rebuilt beside itself and
// renamed over. Either way the audio is never moved in place, so a crash
// leaves it whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/TagModel.h"

namespace job {

struct RetagOrder {
  // The fields in the order given; an empty value clears the field.
  std::vector<std::pair<common::TagField, std::string>> Fields;
  std::optional<std::string> Cover;  // a picture file: the new front cover
  // Or the cover already made a JPEG of each scan, as a run that also
  // encodes has it: baseline for an ID3v2.3 tag, progressive for 2.4.
  const std::vector<std::uint8_t>* CoverBaseline = nullptr;
  const std::vector<std::uint8_t>* CoverProgressive = nullptr;
  bool PreserveTime = false;         // keep each file's modification time
  std::vector<std::string> Files;
};

// wav2mp3's arguments after --retag (or with it among them): the tag
// options, --cover, --preserve-time and the MP3s. "" when they make an
// order, else the problem, for the usage message.
std::string ParseRetagArguments(const std::vector<std::string>& args, RetagOrder& order);
// The options --retag takes, for the help text.
std::string RetagHelp();

// Retags one file; throws JobError naming it.
void RetagFile(const RetagOrder& order, const std::string& file);

// The fields an MP3's tag holds, as --retag sees them: the frames the tag
// options set, the comment without description, the date (TDRC, or an
// ID3v2.3 TYER). Empty fields where the file has no tag; throws JobError
// when the file cannot be read.
common::TagModel RetagFieldsOf(const std::string& file);

// Whether a name is an MP3's (".mp3", case aside): such a file named on its
// own is one to retag, not a source to encode.
bool IsMp3Name(const std::string& file);

// Retags every file of the order, each line of the outcome to report:
// "retagged: a.mp3" or the error. Returns 0 when every file was done, 1
// otherwise (as a conversion run does). Once `stop` says so, the file at
// work is finished (a rebuild half copied over would damage it) and the
// rest are not started: "stopped: 2 not retagged".
int RunRetag(const RetagOrder& order, const std::function<void(const std::string&)>& report,
             const std::function<bool()>& stop = {});

}  // namespace job
