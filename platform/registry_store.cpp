#include "platform/registry_store.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/wfstream.h>

namespace {

const char kRegistryFile[] = "/korvane/registry.ini";

// Tells whether a file changed without reading it. Device and inode show a replaced file, size and
// time one rewritten in place. A missing file keeps the defaults, so two looks at it compare
// equal.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;

    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtimeNs == o.mtimeNs;
    }
};

FileStamp StampOf(const std::string& path)
{
    FileStamp stamp;
    struct stat st;
    if (!path.empty() && stat(path.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return stamp;
}

// Everything shared by the stores of this process.
struct Shared {
    std::mutex lock;
    std::string overrideUser, overrideMachine;
    std::unique_ptr<wxFileConfig> user;
    std::string userPath;  // the file `user` was read from
    FileStamp userStamp;   // as of the last read or flush
};

Shared& State()
{
    static Shared* shared = new Shared;  // never destroyed: stores may live in static objects
    return *shared;
}

std::string FromEnv(const char* name)
{
    const char* value = getenv(name);
    // A relative value counts as unset: XDG_CONFIG_HOME=conf is passed over and HOME is tried
    // next.
    return value && value[0] == '/' ? std::string(value) : std::string();
}

RegistryFiles FilesLocked(const Shared& s)
{
    RegistryFiles files;
    // One override switches the environment off for both files: with a user file set and the
    // machine file empty, there is no machine file, not the /etc/xdg one.
    if (!s.overrideUser.empty() || !s.overrideMachine.empty()) {
        files.userFile = s.overrideUser;
        files.machineFile = s.overrideMachine;
        return files;
    }
    std::string home = FromEnv("DRIVER_CONFIG_HOME");
    if (home.empty())
        home = FromEnv("XDG_CONFIG_HOME");
    if (home.empty()) {
        std::string userHome = FromEnv("HOME");
        if (!userHome.empty())
            home = userHome + "/.config";
    }
    if (!home.empty())
        files.userFile = home + kRegistryFile;
    std::string machine = FromEnv("DRIVER_MACHINE_CONFIG");
    files.machineFile = (machine.empty() ? std::string("/etc/xdg") : machine) + kRegistryFile;
    return files;
}

wxString PathText(const std::string& path)
{
    return wxString::FromUTF8(path.data(), path.size());
}

std::unique_ptr<wxFileConfig> OpenUserConfig(const std::string& path)
{
    wxLogNull quiet;
    std::unique_ptr<wxFileConfig> config(new wxFileConfig(wxEmptyString, wxEmptyString, PathText(path),
                                                          wxEmptyString, wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH,
                                                          wxConvUTF8));
    config->SetUmask(0077);
    config->SetExpandEnvVars(false);
    return config;
}

// The shared user config, read again when the file changed since we last saw it.
// Null when no user file is known.
wxFileConfig* UserConfigLocked(Shared& s)
{
    RegistryFiles files = FilesLocked(s);
    if (files.userFile.empty())
        return nullptr;
    // The stamp is taken before the file is read. If another process saves in between, the newer
    // content is kept with the older stamp, so the next call reads again; the other order could
    // miss that save.
    FileStamp now = StampOf(files.userFile);
    if (!s.user || s.userPath != files.userFile || !(now == s.userStamp)) {
        // Destroys the previous object, so a pointer from an earlier call must not be kept once
        // the lock is released.
        s.user = OpenUserConfig(files.userFile);
        s.userPath = files.userFile;
        s.userStamp = now;
    }
    return s.user.get();
}

std::unique_ptr<wxFileConfig> OpenMachineConfigLocked(const Shared& s)
{
    RegistryFiles files = FilesLocked(s);
    if (files.machineFile.empty() || !StampOf(files.machineFile).exists)
        return nullptr;
    wxLogNull quiet;
    wxFileInputStream in(PathText(files.machineFile));
    if (!in.IsOk())
        return nullptr;
    std::unique_ptr<wxFileConfig> config(new wxFileConfig(in, wxConvUTF8));
    config->SetExpandEnvVars(false);
    return config;
}


// Serialises writers of the same file across processes.
class FileLock {
public:
    explicit FileLock(const std::string& file)
    {
        if (file.empty() || !MakePrivateFoldersFor(file))
            return;
        // wxFileConfig saves by putting a new file in place of the old one, so a lock on the file
        // itself would stay with the old inode. A separate file stays in place.
        std::string path = file + ".lock";
        // O_CLOEXEC matters: a started program that inherited the descriptor would keep the flock
        // held after the destructor closes ours.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }

private:
    int fd_ = -1;
};

// The user config for a change, with the file locked against other processes for as long as
// `across` lives (the file is read again under the lock when it changed). Null when no user
// file is known.
wxFileConfig* UserConfigForChangeLocked(Shared& s, std::unique_ptr<FileLock>& across)
{
    RegistryFiles files = FilesLocked(s);
    if (files.userFile.empty())
        return nullptr;
    // Lock first, then look at the stamp. Reading first would let another process save in between,
    // and our flush would then overwrite its change.
    across.reset(new FileLock(files.userFile));
    return UserConfigLocked(s);
}

bool FlushLocked(Shared& s, wxFileConfig& config)
{
    if (!MakePrivateFoldersFor(s.userPath))
        return false;
    wxLogNull quiet;
    bool ok = config.Flush();
    // Without this our own save would look like a foreign change and the next use would parse the
    // file again.
    s.userStamp = StampOf(s.userPath);
    return ok;
}

void CollectGroups(wxFileConfig& config, const wxString& path, std::vector<wxString>& out)
{
    // SetPath creates missing groups in wxFileConfig, so without this check a mere lookup would
    // add an empty group to the shared config.
    if (!config.HasGroup(path))
        return;
    config.SetPath(path);
    wxString name;
    long index = 0;
    for (bool more = config.GetFirstGroup(name, index); more; more = config.GetNextGroup(name, index))
        out.push_back(name);
    config.SetPath("/");
}

// Copies the group's direct entries as text, not its subgroups. Names are written relative, so the
// caller must have set the path of `to`; an entry already there is overwritten, which ReadGroup
// relies on.
void CopyEntries(wxFileConfig& from, const wxString& path, wxConfigBase& to)
{
    if (!from.HasGroup(path))
        return;
    from.SetPath(path);
    wxString name;
    long index = 0;
    std::vector<std::pair<wxString, wxString>> values;
    for (bool more = from.GetFirstEntry(name, index); more; more = from.GetNextEntry(name, index)) {
        wxString value;
        from.Read(name, &value);
        values.emplace_back(name, value);
    }
    from.SetPath("/");
    for (const auto& value : values)
        to.Write(value.first, value.second);
}

bool IsPlainNameChar(wxUniChar c)
{
    // '%' is left out, so a literal one is escaped as %25 and cannot be mistaken for the start of
    // an escape on the way back.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '-' || c == '.';
}

int HexValue(wxUniChar c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c.GetValue() - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c.GetValue() - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c.GetValue() - 'a' + 10);
    return -1;
}

} // namespace

bool MakePrivateFoldersFor(const std::string& file)
{
    size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    std::string folder = file.substr(0, slash);
    // For "/a/b/f.ini" the folder is "/a/b": mkdir runs for "/a" at pos 2 and for "/a/b" at pos 4,
    // the end. Starting at 1 skips the root slash. A folder that exists keeps its mode.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            std::string part = folder.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

RegistryFiles GetRegistryFiles()
{
    Shared& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return FilesLocked(s);
}

void SetRegistryFiles(const std::string& userFile, const std::string& machineFile)
{
    Shared& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.overrideUser = userFile;
    s.overrideMachine = machineFile;
    s.user.reset();  // the next use reads the file afresh
    s.userPath.clear();
}

wxString EscapeRegistryName(const wxString& name)
{
    wxString out;
    size_t length = name.length();
    size_t position = 0;
    for (wxString::const_iterator it = name.begin(); it != name.end(); ++it, ++position) {
        wxUniChar c = *it;
        bool edgeBlank = c == ' ' && (position == 0 || position + 1 == length);
        // wxConfig paths give "." and ".." a meaning of their own. Escaping the first dot is
        // enough: ".." becomes "%2E.", while "v1.2" stays as it is.
        bool leadingDot = c == '.' && position == 0;
        if (IsPlainNameChar(c) && !edgeBlank && !leadingDot) {
            out.append(1, c);
        } else if (c.GetValue() <= 0xFF) {
            out += wxString::Format("%%%02X", static_cast<unsigned>(c.GetValue()));
        } else {
            // Six digits hold the highest code point, 10FFFF, and the fixed width tells the reader
            // where the escape ends: U+20AC becomes "%u0020AC".
            out += wxString::Format("%%u%06X", static_cast<unsigned>(c.GetValue()));
        }
    }
    return out;
}

wxString UnescapeRegistryName(const wxString& escaped)
{
    wxString out;
    size_t i = 0, n = escaped.length();
    while (i < n) {
        wxUniChar c = escaped[i];
        if (c == '%' && i + 3 <= n) {
            // 'u' is no hex digit, so this form cannot be confused with %XX. When its digits are
            // bad, the two-digit try below fails too and the '%' is copied literally.
            if (escaped[i + 1] == 'u' && i + 8 <= n) {
                unsigned value = 0;
                bool ok = true;
                for (size_t k = 0; k < 6 && ok; ++k) {
                    int h = HexValue(escaped[i + 2 + k]);
                    ok = h >= 0;
                    value = value * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
                }
                if (ok) {
                    out.append(1, wxUniChar(value));
                    i += 8;
                    continue;
                }
            }
            int high = HexValue(escaped[i + 1]);
            int low = HexValue(escaped[i + 2]);
            if (high >= 0 && low >= 0) {
                out.append(1, wxUniChar(static_cast<unsigned>(high * 16 + low)));
                i += 3;
                continue;
            }
        }
        out.append(1, c);
        ++i;
    }
    return out;
}

RegistryStore::RegistryStore(const wxString& keyPath)
{
    wxString segment;
    for (size_t i = 0; i <= keyPath.length(); ++i) {
        // The extra round at i == length closes the last segment, and testing it first keeps
        // keyPath[i] within the text. "A\B/C\" gives "/A/B%2FC"; the backslash at the end adds no
        // segment.
        if (i == keyPath.length() || keyPath[i] == '\\') {
            if (!segment.empty())  // the registry has no empty key names
                keyPath_ += "/" + EscapeRegistryName(segment);
            segment.clear();
        } else {
            segment.append(1, keyPath[i]);
        }
    }
    if (keyPath_.empty())
        keyPath_ = "/";
}

wxString RegistryStore::GroupPath(const wxString& group) const
{
    if (group.empty())
        return wxString();
    // A root key adds nothing here, otherwise "Blog" would become "//Blog". The group is taken as
    // one segment: a backslash in it is escaped to %5C, not split as in the constructor.
    return (keyPath_ == "/" ? wxString() : keyPath_) + "/" + EscapeRegistryName(group);
}

bool RegistryStore::ListGroups(std::vector<wxString>& names) const
{
    Shared& s = State();
    std::vector<wxString> user, machine;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (wxFileConfig* config = UserConfigLocked(s))
            CollectGroups(*config, keyPath_, user);
        if (std::unique_ptr<wxFileConfig> config = OpenMachineConfigLocked(s))
            CollectGroups(*config, keyPath_, machine);
    }
    std::vector<wxString> found;
    for (const wxString& name : user)
        found.push_back(UnescapeRegistryName(name));
    // Names are compared in their unescaped form. With b, a in the user's file and a, c in the
    // machine's, the result is b, a, c.
    for (const wxString& name : machine) {
        wxString plain = UnescapeRegistryName(name);
        bool seen = false;
        for (const wxString& known : found)
            seen = seen || known == plain;
        if (!seen)
            found.push_back(plain);
    }
    if (found.empty())
        return false;
    names.insert(names.end(), found.begin(), found.end());
    return true;
}

bool RegistryStore::HasGroups() const
{
    std::vector<wxString> names;
    return ListGroups(names);
}

bool RegistryStore::HasGroup(const wxString& group) const
{
    // HasUserGroup takes the same non-recursive mutex, so it has to finish before the lock below
    // is taken.
    if (HasUserGroup(group))
        return true;
    wxString path = GroupPath(group);
    if (path.empty())
        return false;
    Shared& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    std::unique_ptr<wxFileConfig> machine = OpenMachineConfigLocked(s);
    return machine && machine->HasGroup(path);
}

bool RegistryStore::HasUserGroup(const wxString& group) const
{
    wxString path = GroupPath(group);
    if (path.empty())
        return false;
    Shared& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    wxFileConfig* config = UserConfigLocked(s);
    return config && config->HasGroup(path);
}

bool RegistryStore::ReadGroup(const wxString& group,
                              const std::function<void(const wxConfigBase&)>& read) const
{
    wxString path = GroupPath(group);
    if (path.empty())
        return false;
    // A private snapshot: no file behind it, so nothing is ever written from it.
    wxFileConfig snapshot(wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, 0);
    snapshot.SetExpandEnvVars(false);
    snapshot.SetPath(path);
    bool found = false;
    {
        Shared& s = State();
        std::lock_guard<std::mutex> hold(s.lock);
        // The machine's values go in first so that the user's can overwrite them: host=a and
        // port=21 here, then host=b from the user, give host=b and port=21.
        if (std::unique_ptr<wxFileConfig> machine = OpenMachineConfigLocked(s)) {
            found = machine->HasGroup(path) || found;
            CopyEntries(*machine, path, snapshot);
        }
        if (wxFileConfig* user = UserConfigLocked(s)) {
            found = user->HasGroup(path) || found;
            CopyEntries(*user, path, snapshot);  // the user's values win
        }
    }
    if (!found)
        return false;
    snapshot.SetPath(path);
    // The lock is already released, so read, unlike write in WriteGroup, may use a RegistryStore.
    read(snapshot);
    return true;
}

bool RegistryStore::WriteGroup(const wxString& group, const std::function<bool(wxConfigBase&)>& write)
{
    wxString path = GroupPath(group);
    if (path.empty())
        return false;
    Shared& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    std::unique_ptr<FileLock> across;
    wxFileConfig* config = UserConfigForChangeLocked(s, across);
    if (!config)
        return false;
    config->SetPath(path);
    // The mutex is held here and is not recursive, so a RegistryStore call from write would
    // deadlock. When write returns false, what it had already set is still flushed.
    bool ok = write(*config);
    config->SetPath("/");
    bool flushed = FlushLocked(s, *config);
    return ok && flushed;
}

bool RegistryStore::DeleteGroup(const wxString& group)
{
    wxString path = GroupPath(group);
    if (path.empty())
        return false;
    Shared& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    std::unique_ptr<FileLock> across;
    wxFileConfig* config = UserConfigForChangeLocked(s, across);
    if (!config || !config->HasGroup(path))
        return false;
    config->SetPath("/");
    bool ok = config->DeleteGroup(path);
    // The keys above it that held nothing else go too: the file keeps no empty sections.
    for (wxString parent = path.BeforeLast('/'); ok && !parent.empty(); parent = parent.BeforeLast('/')) {
        config->SetPath(parent);
        const bool empty = config->GetNumberOfEntries() == 0 && config->GetNumberOfGroups() == 0;
        config->SetPath("/");
        if (!empty)
            break;
        config->DeleteGroup(parent);
    }
    bool flushed = FlushLocked(s, *config);
    return ok && flushed;
}
