// Message catalogs and plug-in libraries carried in the package item file, written below the
// driver folder while the package model loads.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/installation_file.h"
#include "package/item_file.h"
#include "package/localized_files.h"
#include "package/package_info.h"
#include "package/path_functions.h"
#include "package/safe_name.h"
#include "platform/library_loader.h"

namespace {

// Creates (or truncates) the file without following a symlink in its place and writes every byte.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& why)
{
    // opened tells a file that could not be created from one that failed while being written;
    // error carries the errno value for the text.
    int error = 0;
    bool opened = false;
    if (WriteLocalFile(path, bytes, &error, &opened))
        return true;
    why = std::string(opened ? "cannot write it: " : "cannot create it: ") + std::strerror(error);
    return false;
}

// An existing entry counts only when it is a real folder: a file or a symlink in its place
// would send the writes elsewhere.
bool MakeFolder(const std::string& path, std::string& why)
{
    // mkdir makes one level only, so the parent folder must exist already. Callers therefore
    // create nested folders from the outside in.
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    if (errno != EEXIST) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    why = "something other than a folder is in its place";
    return false;
}

// Windows packages name their libraries ".dll"; on this system a plug-in library is a ".so".
bool IsPluginLibrary(const std::string& relativePath)
{
    // A versioned name such as "libx.so.1" matches through ".so.", while a bare ".so" counts only
    // at the very end, so "notes.sort" is not taken for a library. Lower-casing first lets
    // "TOOL.DLL" match as well.
    std::string lower = ToLowerCopy(relativePath);
    if (lower.find(".dll") != std::string::npos || lower.find(".so.") != std::string::npos)
        return true;
    return lower.size() >= 3 && lower.compare(lower.size() - 3, 3, ".so") == 0;
}

// Makes the folder absolute by joining it to the working directory: with "/srv" current,
// "./driver/" becomes "/srv/driver". Trailing slashes go first, except that a lone "/" stays.
// Parts such as ".." are not resolved, and when getcwd fails the relative path is returned as it
// is.
std::string AbsoluteFolder(const std::string& folder)
{
    std::string result = folder;
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    if (!result.empty() && result[0] == '/')
        return result;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return result;
    if (result.empty() || result == ".")
        return cwd;
    if (result.compare(0, 2, "./") == 0)
        result.erase(0, 2);
    return std::string(cwd) + "/" + result;
}

} // namespace

static std::string ModelDriverFolder(const std::string& configured)
{
    return AbsoluteFolder(configured.empty() ? DriverFolder() : configured);
}

// Returns false only when the common plug-in folder cannot be had. A plug-in that fails is
// described in loadLog and the loop goes on with the next one, so true does not mean that all of
// them were installed.
bool CPackageInfo::InstallPlugins(CItemFile& file)
{
    std::string pluginsFolder = ModelDriverFolder(driverFolder) + "/Plugins";
    std::string why;
    if (!MakeFolder(pluginsFolder, why)) {
        loadLog.push_back("Cannot create the plug-in folder " + PrintableName(pluginsFolder) + ": " + why + "\n");
        return false;
    }
    for (const ItemNode* plugin : file.get_item(kItemPlugins).Elements())
        InstallPlugin(file, pluginsFolder, *plugin);
    return true;
}

// Writes the files of one plug-in in list order and stops at the first refused name, damaged blob
// or failed write. Files written before that point stay on disk, and libraries loaded by then stay
// loaded.
bool CPackageInfo::InstallPlugin(CItemFile& file, const std::string& pluginsFolder, const ItemNode& pluginNode)
{
    std::string name = pluginNode.get_value(1).AsText();
    std::string why;
    // The name comes from the package and becomes part of a path, so it is checked before it is
    // joined to the folder. File names below get the same check.
    if (!IsSafeComponent(name, &why)) {
        loadLog.push_back("Refused the plug-in folder name \"" + PrintableName(name) + "\": " + why + "\n");
        return false;
    }
    std::string folder = pluginsFolder + "/" + name;
    if (!MakeFolder(folder, why)) {
        loadLog.push_back("Cannot create the plug-in folder " + PrintableName(folder) + ": " + why + "\n");
        return false;
    }
    for (const ItemNode* fileNode : pluginNode.get_item(2).Elements()) {
        std::string fileName = fileNode->get_value(0).AsText();
        if (!IsSafeComponent(fileName, &why)) {
            loadLog.push_back("Refused the plug-in file name \"" + PrintableName(fileName) + "\" of " + PrintableName(name) + ": " + why + "\n");
            return false;
        }
        std::string path = folder + "/" + fileName;
        std::string bytes;
        ItemBlobRef ref = fileNode->value.AsBlobRef();
        // A file of size zero has no blob to read; bytes stays empty and an empty file is still
        // created.
        if (ref.unpackedSize > 0) {
            bytes = file.ReadBlob(ref, &why);
            if (!why.empty()) {
                loadLog.push_back("The plug-in file " + PrintableName(path) + " is damaged in the package: " + why + "\n");
                return false;
            }
        }
        if (!WriteNewFile(path, bytes, why)) {
            loadLog.push_back("The plug-in file " + PrintableName(path) + " was not written: " + why + "\n");
            return false;
        }
        if (IsPluginLibrary(name + "/" + fileName)) {
            std::string error;
            // The library is loaded as soon as it is written, before later files of the list
            // exist, so the list order matters when one needs another. A failed load is only
            // logged and the remaining files are still written.
            if (!LoadPluginLibrary(path, &error))
                loadLog.push_back("The plug-in library " + PrintableName(path) + " did not load: " + PrintableName(error) + "\n");
        }
    }
    return true;
}

// Writes each catalog to a path such as locale/de/LC_MESSAGES/driver.mo. A problem with one
// catalog is logged and costs only that one; the caller gets no result and has to look in loadLog.
// Two entries with the same language share one path, so the later one replaces the earlier.
void CPackageInfo::ExtractCatalogs(CItemFile& file)
{
    std::string localeFolder = ModelDriverFolder(driverFolder) + "/locale/";
    std::string why;
    if (!MakeFolder(localeFolder, why))
        loadLog.push_back("Cannot create the catalog folder " + PrintableName(localeFolder) + ": " + why + "\n");
    for (const ItemNode* catalog : file.get_item(kItemCatalogs).Elements()) {
        const ItemValue& blob = catalog->get_value(1);
        if (blob.AsBlobRef().unpackedSize <= 0)
            continue;
        std::string language = catalog->get_value(2).AsText();
        // The language becomes a folder name, so anything but a locale name is refused before a
        // path is built from it.
        if (!language.empty() && !IsLocaleName(language)) {
            loadLog.push_back("Refused the catalog language \"" + PrintableName(language) + "\": not a locale name\n");
            continue;
        }
        std::string bytes = file.ReadBlob(blob.AsBlobRef(), &why);
        if (!why.empty()) {
            loadLog.push_back("The catalog for \"" + PrintableName(language) + "\" is damaged in the package: " + why + "\n");
            continue;
        }
        // An empty language puts the catalog straight into locale/LC_MESSAGES.
        std::string languageFolder = language.empty() ? localeFolder : localeFolder + language + "/";
        // The language folder has to come first, because LC_MESSAGES is created inside it.
        if (!MakeFolder(languageFolder, why) || !MakeFolder(languageFolder + "LC_MESSAGES", why)) {
            loadLog.push_back("Cannot create the catalog folder for \"" + PrintableName(language) + "\": " + why + "\n");
            continue;
        }
        std::string path = languageFolder + "LC_MESSAGES/driver.mo";
        if (!WriteNewFile(path, bytes, why))
            loadLog.push_back("The catalog " + PrintableName(path) + " was not written: " + why + "\n");
    }
}
