/*
 * Makes temporary folders, records each one under a lock, and empties and removes the recorded
 * ones on request or at destruction. Removal errors are ignored, so a folder that still holds
 * something stays on disk.
 */
#include "package/private_temp_folders.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string TempRoot()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] == '/' ? std::string(dir) : std::string("/tmp");
}

// The folder's own entries, then the folder; nothing below it is followed.
void RemoveFolder(const std::string& folder)
{
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd >= 0) {
        if (DIR* dir = ::fdopendir(dirFd)) {
            // The names are gathered first, so the listing is finished before the folder changes.
            std::vector<std::string> names;
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            // Flag 0 removes a link itself, not its target, and fails on a subfolder, which then
            // makes rmdir fail too.
            for (const std::string& name : names)
                ::unlinkat(::dirfd(dir), name.c_str(), 0);
            ::closedir(dir);  // closes dirFd too
        } else {
            ::close(dirFd);
        }
    }
    ::rmdir(folder.c_str());
}

} // namespace

PrivateTempFolders::~PrivateTempFolders()
{
    RemoveAll();
}

bool PrivateTempFolders::Make(const std::string& tag, std::string& folder)
{
    std::string pattern = TempRoot() + "/" + tag + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so pattern is the real path
    // afterwards.
    if (::mkdtemp(&pattern[0]) == nullptr)
        return false;
    folder = pattern;
    std::lock_guard<std::mutex> hold(lock_);
    folders_.push_back(folder);
    return true;
}

void PrivateTempFolders::RemoveAll()
{
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Emptying the list under the lock keeps two calls from removing the same folder, and Make
        // need not wait for the disk work.
        folders.swap(folders_);
    }
    for (const std::string& folder : folders)
        RemoveFolder(folder);
}
