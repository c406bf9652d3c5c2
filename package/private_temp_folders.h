#pragma once
// Private temporary folders for the copies the driver hands to the desktop (the log copy, the
// installation notes, the readme): each made with mkdtemp (0700) under $TMPDIR (when absolute)
// or /tmp, so no other user can see, plant or replace what goes in them.
//
// The owner remembers every folder it made and removes them, with the files in them, when it
// goes (the driver's end) or when RemoveAll is called. Only the folder's own entries are removed,
// never followed: a viewer's lock file beside the copy goes too, a subfolder stays.
//
// Threads: one owner may be used from several threads.
#include <mutex>
#include <string>
#include <vector>

class PrivateTempFolders {
public:
    PrivateTempFolders() = default;
    ~PrivateTempFolders();
    PrivateTempFolders(const PrivateTempFolders&) = delete;
    PrivateTempFolders& operator=(const PrivateTempFolders&) = delete;

    // A new folder "<tmp>/<tag>-XXXXXX" (no trailing "/"); false when it cannot be made.
    bool Make(const std::string& tag, std::string& folder);
    // Removes every folder made so far.
    void RemoveAll();

private:
    std::mutex lock_;
    std::vector<std::string> folders_;
};
