// Turns the items of one drop into the list of files the drop stands for.
//
//   std::vector<std::string> files;
//   filedrop::ListDroppedItems({"/music/a.wav", "/music/live"}, true, files,
//                              [] { PumpEvents(); return true; });
//
// A dropped file is listed as given. A dropped folder, when folder drops are
// on, is walked: its own files first, in the order the file system returns
// them (hidden ones included), then its sub-folders depth first, leaving out
// those whose names begin with a dot. Nothing is filtered by extension or
// sorted, and names begin with the dropped path as it was given. Items that do
// not exist or cannot be read are skipped; a caller that wants to say so
// passes an Unreadable list, which gets each such folder (or item) and why.
//
// It knows nothing of windows: the caller's FileFound runs once for every file
// a walk finds, before that file is listed, so a window can keep repainting
// during a long walk. It uses no Qt.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace filedrop {

// Runs once for each file found while walking a folder, before the file is
// listed. Returning false ends the walk at once: the caller has given up on
// this drop (a newer one replaced it, or the window went away).
using FileFound = std::function<bool()>;

// A folder (or dropped item) the walk could not read, and the system's reason.
struct Unreadable {
  std::string Path;
  std::string Reason;
};

// Appends the files that the dropped items stand for to files, in the items'
// order. Folders are walked only when mapFolders is true; otherwise they add
// nothing. Returns false when fileFound ended the walk early.
bool ListDroppedItems(const std::vector<std::string>& items, bool mapFolders,
                      std::vector<std::string>& files, const FileFound& fileFound = {},
                      std::vector<Unreadable>* unreadable = nullptr);

// Appends the files of one folder and of its sub-folders to files (the walk
// above). A folder is entered at most once per call, even when links lead to it
// again, so a link back into the tree cannot make the walk endless. Returns
// false when fileFound ended the walk early.
bool ExpandFolder(const std::string& folder, std::vector<std::string>& files,
                  const FileFound& fileFound = {}, std::vector<Unreadable>* unreadable = nullptr);

}  // namespace filedrop
