#pragma once
// Files and folders below a folder the user chose, reached one component at a time without
// following a symbolic link, so that no recorded path, package name or archive entry can lead
// outside that folder through a link planted on the way. The chosen folder itself may be a link
// (it is the user's choice). Relative paths use "/" and must pass IsSafeRelativeName; a path that
// does not is refused with EINVAL before anything is touched.
#include <functional>
#include <string>
#include <vector>

namespace localpath {

// A new descriptor of the folder rel ("" or "a/b/") below the open folder rootFd, each component
// opened without following a link; -1 with errno on failure. rel is not checked here.
int OpenFolderBelow(int rootFd, const std::string& rel);

// Removal of one item.
enum class Removal { Removed, Gone, Failed };

// Removes the regular file (folder false) or the empty folder (folder true) root/rel. Gone when
// nothing stands there any more (the item, or a folder on the way, is missing). Something other
// than the expected kind (a link, a file where a folder was recorded) is left alone: Failed.
// error receives errno on failure.
Removal Remove(const std::string& root, const std::string& rel, bool folder, int& error);

// Remove, or for a file that is a user's file kept aside (served_temp_name.h), its rename back
// over the file that replaced it. A kept name that is still a second name of the file it was
// kept for (the file was never replaced) is removed: the file is already under its own name.
Removal RemoveOrNameBack(const std::string& root, const std::string& rel, bool folder, int& error);

// Makes every missing folder of rel ("a/b" or "a/b/" makes a, then a/b) below root. made
// receives the folders it created, in order ("a/", "a/b/"). A link or a file where a folder
// should be fails with ELOOP or ENOTDIR.
bool MakeFolders(const std::string& root, const std::string& rel, std::vector<std::string>& made, int& error);

// The whole content of the regular file root/rel. False with errno (ENOENT when it is missing).
bool ReadFile(const std::string& root, const std::string& rel, std::string& bytes, int& error);

// Puts bytes into root/rel: written to a private temporary file in the same folder, flushed,
// then renamed over the old file, so that a failed or short write leaves the old file whole.
// An existing file keeps its permission bits; a new one gets 0666 less the umask. existed tells
// whether a file stood there before. The folder must exist. The temporary file has a name of
// served_temp_name.h. With `kept`, a file that stood there stays under a kept name beside the new
// one (its path below root in *kept; "" when there was none).
bool ReplaceFile(const std::string& root, const std::string& rel, const std::string& bytes, bool& existed,
                 int& error, std::string* kept = nullptr);

// Gives the file `name` in the open folder folderFd a second name, a kept name of
// served_temp_name.h (in *kept), so that its data outlives a rename over its own name. True with
// kept "" when the name is too long to lead back (nothing linked); false with error otherwise.
bool LinkKeptName(int folderFd, const std::string& name, std::string& kept, int& error);

// Renames root/from to root/to, both in one folder, never through a link on the way.
bool RenameInFolder(const std::string& root, const std::string& from, const std::string& to, int& error);

// Removes the replacements in flight (served_temp_name.h's temporary names, regular files) that
// a run killed before its rename left in the open folder folderFd. Kept files stay: they are a
// user's. The number removed.
int RemoveStrayTemporaries(int folderFd);
// The same in the folder root/rel ("" or "a/b/"); 0 when it cannot be opened.
int RemoveStrayTemporaries(const std::string& root, const std::string& rel);

// The local folder as a destination: "\" made "/", no "//", one "/" at the end.
std::string Destination(const std::string& folder);

// The first item below root/rel ("" or "a/b/") that is not a folder (a file, a link, anything
// else) and for which known (its path below root) is false: true with its path in found. Folders
// are gone into, never through a link. False when every such item is known, or when root/rel
// cannot be opened (error receives errno; ENOENT when it does not exist).
bool FindUnknownItem(const std::string& root, const std::string& rel,
                     const std::function<bool(const std::string&)>& known, std::string& found, int& error);

}  // namespace localpath
