#pragma once
// Stand-in for the registry keys under HKEY_CURRENT_USER\Software (read and write) and
// HKEY_LOCAL_MACHINE\Software (read only, the fallback), kept in two wxFileConfig files:
//   user:    $DRIVER_CONFIG_HOME, else $XDG_CONFIG_HOME, else ~/.config  + "/korvane/registry.ini"
//   machine: $DRIVER_MACHINE_CONFIG, else /etc/xdg                       + "/korvane/registry.ini"
// (SetRegistryFiles overrides both, for tests.) One shared user config object per process,
// guarded by one lock, re-read when another process changed the file, flushed after every
// write. The machine file is never written.
//
// Key paths are registry-style: segments joined with "\" (a "\" inside a name therefore makes a
// deeper key, as in the registry). Each segment is escaped before it becomes a wxFileConfig
// group, so a "/" or ".." in a name never makes another path, and no name ever becomes a
// file-system path. Values are not expanded ("$HOME" stays "$HOME").
#include <functional>
#include <string>
#include <vector>
#include <wx/string.h>

class wxConfigBase;

struct RegistryFiles {
    std::string userFile;     // empty when no home folder is known (writes then fail)
    std::string machineFile;
};

// The files in use now (from the override or the environment).
RegistryFiles GetRegistryFiles();

// Makes the missing folders above `file`, each 0700 (the store's files and those kept beside
// them are private). True when they all exist.
bool MakePrivateFoldersFor(const std::string& file);
// Overrides both files (full paths); two empty texts return to the environment's choice.
// The shared object is dropped, so the next use reads the file afresh.
void SetRegistryFiles(const std::string& userFile, const std::string& machineFile);

// The wxFileConfig group name of one key-name segment, and back.
wxString EscapeRegistryName(const wxString& name);
wxString UnescapeRegistryName(const wxString& escaped);

class RegistryStore {
public:
    // keyPath: the key below Software, e.g. "Korvane\\Package Wendrel\\12\\Blog".
    explicit RegistryStore(const wxString& keyPath);
    virtual ~RegistryStore() = default;

    // Names of the subkeys (groups) below the key: the user's first, in the file's order, then
    // those found only in the machine file. False (list unchanged) when there is none.
    bool ListGroups(std::vector<wxString>& names) const;
    bool HasGroups() const;
    // True when the group exists in the user's or the machine's file.
    bool HasGroup(const wxString& group) const;
    // True when the group exists in the user's file (the only one that can be changed).
    bool HasUserGroup(const wxString& group) const;

    // Calls read with a snapshot of the group: every value of the user's group, and for a
    // value the user's group lacks, the machine group's value. The config's path is the
    // group. Returns false (read not called) when neither file has the group.
    bool ReadGroup(const wxString& group, const std::function<void(const wxConfigBase&)>& read) const;

    // Calls write with the shared user config positioned at the group (created when missing),
    // under the store's lock, then flushes. write must not call back into any RegistryStore.
    // False when write returns false or the file cannot be written.
    bool WriteGroup(const wxString& group, const std::function<bool(wxConfigBase&)>& write);

    // Deletes the group and everything in it from the user's file, and the keys above it that are
    // left empty; false when the user's file does not have it (a machine-only group cannot be
    // deleted).
    bool DeleteGroup(const wxString& group);

    // The wxFileConfig path of the key ("/" + escaped segments) and of one of its groups.
    wxString KeyPath() const { return keyPath_; }
    wxString GroupPath(const wxString& group) const;

private:
    wxString keyPath_;
};
