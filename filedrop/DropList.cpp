#include "filedrop/DropList.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace filedrop {
namespace {

namespace fs = std::filesystem;

// A folder's identity whatever path reached it: links and bind mounts give
// one folder many names, but one device and inode.
using FolderId = std::pair<dev_t, ino_t>;

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

}  // namespace

bool ExpandFolder(const std::string& folder, std::vector<std::string>& files,
                  const FileFound& fileFound, std::vector<Unreadable>* unreadable) {
  std::set<FolderId> entered;
  // Folders still to walk, the next one last. Sub-folders are pushed in
  // reverse, so popping gives the same depth-first order as recursion, with no
  // recursion depth to overflow on a deep tree.
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();

    struct stat info {};
    if (::stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (!entered.insert({info.st_dev, info.st_ino}).second) continue;

    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) {
      if (unreadable) unreadable->push_back({current, ec.message()});
      continue;
    }
    std::vector<std::string> subFolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        if (unreadable) unreadable->push_back({current, ec.message()});
        break;
      }
      const std::string name = it->path().filename().string();
      std::error_code typeError;
      // Follows links: a link to a folder is a folder, a link to a file a file.
      const fs::file_status status = it->status(typeError);
      if (typeError || !fs::exists(status)) continue;  // a dangling link names nothing
      if (fs::is_directory(status)) {
        // Dot folders are this platform's hidden folders, which are not entered.
        if (!name.starts_with('.')) subFolders.push_back(Join(current, name));
        continue;
      }
      if (fileFound && !fileFound()) return false;
      files.push_back(Join(current, name));
    }
    // Whatever an error cut short, the sub-folders found so far are walked.
    for (auto sub = subFolders.rbegin(); sub != subFolders.rend(); ++sub) {
      pending.push_back(std::move(*sub));
    }
  }
  return true;
}

bool ListDroppedItems(const std::vector<std::string>& items, bool mapFolders,
                      std::vector<std::string>& files, const FileFound& fileFound,
                      std::vector<Unreadable>* unreadable) {
  for (const std::string& item : items) {
    std::error_code ec;
    const fs::file_status status = fs::status(item, ec);
    // An item that cannot be looked at is skipped, whether or not folder
    // drops are on.
    if (ec || !fs::exists(status)) {
      if (unreadable) unreadable->push_back({item, ec ? ec.message() : "No such file or directory"});
      continue;
    }
    if (!fs::is_directory(status)) {
      files.push_back(item);
      continue;
    }
    if (mapFolders && !ExpandFolder(item, files, fileFound, unreadable)) return false;
  }
  return true;
}

}  // namespace filedrop
