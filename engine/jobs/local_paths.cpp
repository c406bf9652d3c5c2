/*
 * Works below a chosen root through open folder descriptors instead of whole paths. A relative
 * path is split into its folder part and last name, the folder is reached component by component,
 * and the final step is an "at" call on the descriptor of that folder, so renaming a folder on the
 * way meanwhile cannot redirect it. Failures come back as errno values in an error parameter or in
 * errno itself. ReplaceFile and RemoveOrNameBack form a pair: the first can leave the old file
 * under a kept name, and the second, given that path later, puts it back.
 */
#include "engine/jobs/local_paths.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/served_temp_name.h"

namespace localpath {

namespace {

// Splits "a/b/c" (a trailing "/" ignored) into its folder part "a/b/" and its last name "c".
void SplitLast(const std::string& rel, std::string& parent, std::string& name)
{
    // "a/b/c/" gives the parent "a/b/" and the name "c"; a bare "c" gives the parent "" (the root
    // itself) and "c". The parent keeps its "/" so that parent + name is again a path below root.
    std::string path = rel;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A close may overwrite errno, and callers here read errno only after the descriptors are closed.
void CloseKeepingErrno(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
}

// A descriptor of root/rel (a folder path, "" for root itself); -1 with errno.
int OpenFolder(const std::string& root, const std::string& rel)
{
    // An empty root means the current directory. O_NOFOLLOW is left out here on purpose of the
    // rule that only the components below root must not be links.
    const int rootFd = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return -1;
    const int fd = OpenFolderBelow(rootFd, rel);
    CloseKeepingErrno(rootFd);
    return fd;
}

// The folder that holds root/rel, and rel's last name; -1 with error set when rel is refused or
// the folder cannot be reached.
int OpenParent(const std::string& root, const std::string& rel, std::string& name, int& error)
{
    error = 0;
    // The check comes before any open, so a refused name leads to no file system access at all.
    if (!IsSafeRelativeName(rel)) {
        error = EINVAL;
        return -1;
    }
    std::string parent;
    SplitLast(rel, parent, name);
    const int fd = OpenFolder(root, parent);
    if (fd < 0)
        error = errno;
    return fd;
}

// FindUnknownItem inside the open folder fd (closed here), whose path below root is rel.
bool FindUnknownIn(int fd, const std::string& rel, const std::function<bool(const std::string&)>& known,
                   std::string& found)
{
    // From here the stream owns fd and closedir closes it; only when fdopendir fails must fd be
    // closed by hand.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    // Subfolders are set aside and entered after the listing, so the files of a folder are tested
    // before anything deeper. known is asked about items that are not folders only.
    std::vector<std::string> folders;
    bool hit = false;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // An item that vanished between the listing and this call is passed over.
        struct stat info;
        if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            folders.push_back(name);
        } else if (!known(rel + name)) {
            found = rel + name;
            hit = true;
            break;
        }
    }
    // The stream stays open during the recursion because dirfd(dir) is the base of each openat, so
    // one descriptor is held per level of depth.
    for (size_t i = 0; !hit && i < folders.size(); ++i) {
        const int sub = openat(dirfd(dir), folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            hit = FindUnknownIn(sub, rel + folders[i] + "/", known, found);
    }
    closedir(dir);
    return hit;
}

// Whether root/a and root/b, b in a's folder (a kept name and its original), are names of one
// regular file.
bool SameFile(const std::string& root, const std::string& a, const std::string& b)
{
    // Two names belong to one file when device and inode both agree. b is looked up by its last
    // name in a's folder, and checking the type of a alone is enough, since equal inodes have one
    // type.
    std::string nameA, folderB, nameB;
    int error = 0;
    const int parentFd = OpenParent(root, a, nameA, error);
    if (parentFd < 0)
        return false;
    SplitLast(b, folderB, nameB);
    struct stat infoA, infoB;
    const bool same = fstatat(parentFd, nameA.c_str(), &infoA, AT_SYMLINK_NOFOLLOW) == 0 &&
                      fstatat(parentFd, nameB.c_str(), &infoB, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(infoA.st_mode) &&
                      infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    close(parentFd);
    return same;
}

}  // namespace

int OpenFolderBelow(int rootFd, const std::string& rel)
{
    // Opening "." gives a descriptor of its own, so the loop can close each current in turn while
    // rootFd stays open for the caller, and an empty rel still returns a new descriptor.
    int current = openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    // For "a/b/" the parts are "a" (start 0, slash 1) and "b" (start 2, slash 3); start is then 4,
    // the size, and the loop ends. A failed open makes current -1, which also ends it with errno
    // intact.
    while (current >= 0 && start < rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos)
            slash = rel.size();
        const std::string part = rel.substr(start, slash - start);
        const int next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        CloseKeepingErrno(current);
        current = next;
        start = slash + 1;
    }
    return current;
}

std::string Destination(const std::string& folder)
{
    // One "/" between names, so that a folder typed "a//b" names its files as "a/b" does: the
    // journal compares names as they are.
    std::string destination;
    // "a\b//c" becomes "a/b/c/". Separators are compared after the "\" is turned, so a mixed "\/"
    // also collapses to one.
    for (char c : folder) {
        if (c == '\\')
            c = '/';
        if (c != '/' || destination.empty() || destination.back() != '/')
            destination += c;
    }
    if (destination.empty() || destination.back() != '/')
        destination += '/';
    return destination;
}

bool FindUnknownItem(const std::string& root, const std::string& rel,
                     const std::function<bool(const std::string&)>& known, std::string& found, int& error)
{
    error = 0;
    // rel is put in front of names as it is, so it must be "" or end in "/": "a/b/" reports
    // "a/b/x", where "a/b" would report "a/bx".
    const int fd = OpenFolder(root, rel);
    if (fd < 0) {
        error = errno;
        return false;
    }
    return FindUnknownIn(fd, rel, known, found);
}

Removal Remove(const std::string& root, const std::string& rel, bool folder, int& error)
{
    std::string name;
    const int parentFd = OpenParent(root, rel, name, error);
    if (parentFd < 0)
        return error == ENOENT ? Removal::Gone : Removal::Failed;
    Removal result = Removal::Removed;
    struct stat info;
    // The type is looked at without following a link, so a link is seen as a link and falls to the
    // Failed branch below.
    if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        result = error == ENOENT ? Removal::Gone : Removal::Failed;
    } else if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        error = folder ? ENOTDIR : EISDIR;
        result = Removal::Failed;
    } else if (unlinkat(parentFd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
        // A folder that still holds something is refused by unlinkat itself and ends as Failed,
        // with its contents untouched.
        error = errno;
        result = error == ENOENT ? Removal::Gone : Removal::Failed;
    }
    close(parentFd);
    return result;
}

bool MakeFolders(const std::string& root, const std::string& rel, std::vector<std::string>& made, int& error)
{
    error = 0;
    if (!IsSafeRelativeName(rel)) {
        error = EINVAL;
        return false;
    }
    // With the closing "/" in place, find below always succeeds. "a/b" becomes "a/b/": the first
    // pass makes "a" and records "a/", the second makes "b" and records "a/b/".
    std::string path = rel;
    if (path.back() != '/')
        path += '/';
    int current = OpenFolder(root, std::string());
    if (current < 0) {
        error = errno;
        return false;
    }
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash - start);
        // Only a successful mkdirat is recorded; a folder that was already there gives EEXIST and
        // stays out of made. After a later failure made still lists what was created, so the
        // caller can undo it.
        if (mkdirat(current, part.c_str(), 0777) == 0)
            made.push_back(path.substr(0, slash + 1));
        else if (errno != EEXIST) {
            error = errno;
            close(current);
            return false;
        }
        // EEXIST does not say what stands there, so this open is what refuses a link or a file.
        const int next = openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        error = errno;
        close(current);
        if (next < 0)
            return false;  // ELOOP for a link, ENOTDIR for a file standing there
        current = next;
        start = slash + 1;
    }
    close(current);
    error = 0;
    return true;
}

bool ReadFile(const std::string& root, const std::string& rel, std::string& bytes, int& error)
{
    bytes.clear();
    std::string name;
    const int parentFd = OpenParent(root, rel, name, error);
    if (parentFd < 0)
        return false;
    // O_NONBLOCK keeps the open from waiting on a named pipe with no writer; the type check on the
    // open descriptor then turns such an item away.
    const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    error = errno;
    close(parentFd);
    if (fd < 0)
        return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // bytes may hold the part read so far, so it is to be used only when the result is
            // true.
            error = errno;
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    error = 0;
    return true;
}

bool ReplaceFile(const std::string& root, const std::string& rel, const std::string& bytes, bool& existed,
                 int& error, std::string* kept)
{
    existed = false;
    if (kept)
        kept->clear();
    // SplitLast would drop the "/" and the bytes would land in a file named like the folder. The
    // kept path built at the end also counts on name being the exact tail of rel.
    if (!rel.empty() && rel.back() == '/') {
        error = EINVAL;
        return false;
    }
    std::string name;
    const int parentFd = OpenParent(root, rel, name, error);
    if (parentFd < 0)
        return false;
    mode_t mode = 0;
    struct stat info;
    if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode)) {
            error = S_ISDIR(info.st_mode) ? EISDIR : ELOOP;
            close(parentFd);
            return false;
        }
        existed = true;
        mode = info.st_mode & 07777;
    }
    // A fresh name beside the file; O_EXCL makes sure it is ours. It replaces an existing file
    // readable by its owner only until it has that file's mode; a new file gets 0666 less the
    // umask from the start.
    std::string temporary;
    int fd = -1;
    // Only a name already taken is worth another try; other errors would come back the same for a
    // new name.
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = ServedTempName(name, ServedTag());
        fd = openat(parentFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    existed ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = errno;
        close(parentFd);
        return false;
    }
    bool ok = WriteAllBytes(fd, bytes);
    if (!ok)
        error = errno;
    // The mode is set explicitly because the umask does not apply to fchmod, and after the writing
    // because a write may clear set-user-ID and set-group-ID bits.
    if (ok && existed && fchmod(fd, mode) != 0) {
        error = errno;
        ok = false;
    }
    // The data is flushed before the rename, so that after a crash the file's name does not lead
    // to content that never reached the disk.
    if (ok && fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    // close can report a late write error, which counts as a failure; an earlier error is not
    // overwritten.
    if (close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    // The old file keeps its data under the kept name (a second name of it, so that the file's
    // own name never goes missing), to be named back by a roll-back.
    std::string keptName;
    // This must come before the rename, which takes the old file's own name away and, without a
    // second name, its data too.
    if (ok && existed && kept && !LinkKeptName(parentFd, name, keptName, error))
        ok = false;
    if (ok && renameat(parentFd, temporary.c_str(), parentFd, name.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    // The rename is the last step that can fail, so on this path the old file still has its own
    // name and both extra names can go.
    if (!ok) {
        unlinkat(parentFd, temporary.c_str(), 0);
        if (!keptName.empty())
            unlinkat(parentFd, keptName.c_str(), 0);
    } else if (kept && !keptName.empty()) {
        *kept = rel.substr(0, rel.size() - name.size()) + keptName;
    }
    close(parentFd);
    return ok;
}

bool LinkKeptName(int folderFd, const std::string& name, std::string& kept, int& error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        kept = ServedKeptName(name, ServedTag());
        // An empty name is tested first, so linkat is never called with it; a name already in use
        // gives EEXIST and another is tried.
        if (kept.empty() || linkat(folderFd, name.c_str(), folderFd, kept.c_str(), 0) == 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    error = errno;
    kept.clear();
    return false;
}

Removal RemoveOrNameBack(const std::string& root, const std::string& rel, bool folder, int& error)
{
    std::string original;
    // Folders and files whose name is not a kept one take the ordinary removal.
    if (folder || !KeptOriginalName(rel, original))
        return Remove(root, rel, folder, error);
    // Still a second name of the file under its own name (the file was never replaced): the
    // rename would do nothing, so the spare name goes instead.
    if (SameFile(root, rel, original))
        return Remove(root, rel, false, error);
    // The rename puts the user's file over the replacement in one step, so the original name is
    // never missing in between.
    if (RenameInFolder(root, rel, original, error))
        return Removal::Removed;
    return error == ENOENT ? Removal::Gone : Removal::Failed;
}

bool RenameInFolder(const std::string& root, const std::string& from, const std::string& to, int& error)
{
    std::string fromName;
    const int parentFd = OpenParent(root, from, fromName, error);
    if (parentFd < 0)
        return false;
    // For "a/k" to "a/f" cut is 2 and the folder part of from is also 2 long, and both read "a/".
    // Any other folder, or an unsafe last name, fails with EINVAL before the rename.
    const size_t cut = to.rfind('/') + 1;  // 0 when there is no "/"
    const std::string toName = to.substr(cut);
    bool ok = to.compare(0, cut, from, 0, from.size() - fromName.size()) == 0 &&
              cut == from.size() - fromName.size() && IsSafeComponent(toName);
    if (!ok)
        error = EINVAL;
    if (ok && renameat(parentFd, fromName.c_str(), parentFd, toName.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    close(parentFd);
    return ok;
}

int RemoveStrayTemporaries(int folderFd)
{
    // closedir closes the descriptor it was given, so a duplicate is listed and folderFd stays
    // open for the caller. Both share one reading position, so the listing starts where folderFd
    // stands and moves it.
    const int listFd = dup(folderFd);
    DIR* folder = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!folder) {
        if (listFd >= 0)
            close(listFd);
        return 0;
    }
    // Names are gathered first and removed after the listing, because removing entries during
    // readdir leaves open what it returns next.
    std::vector<std::string> stray;
    std::string ignored;
    while (const dirent* item = readdir(folder)) {
        const std::string name = item->d_name;
        if (IsServedTempName(name) && !KeptOriginalName(name, ignored))
            stray.push_back(name);
    }
    closedir(folder);
    int removed = 0;
    for (const std::string& name : stray) {
        struct stat info;
        // The name alone is not enough: a folder or link that bears such a name stays and is not
        // counted.
        if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            unlinkat(folderFd, name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

int RemoveStrayTemporaries(const std::string& root, const std::string& rel)
{
    // "" stands for root itself and skips the name check.
    if (!rel.empty() && !IsSafeRelativeName(rel))
        return 0;
    const int fd = OpenFolder(root, rel);
    if (fd < 0)
        return 0;
    const int removed = RemoveStrayTemporaries(fd);
    close(fd);
    return removed;
}

}  // namespace localpath
