/*
 * Unpacks translated files from an archive section into a folder below the driver folder, and
 * later finds the best match for a language there. The lookups find nothing until root is set,
 * which ExtractLocaleFiles does; it also fills languagesFound, the last resort when neither the
 * full nor the two-letter language name has the file. LoadLocalizedFile searches for the wanted
 * language first and then for the default one. Entry and language names are checked before they
 * become part of a path.
 */
#include "package/localized_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/archive.h"
#include "package/path_functions.h"
#include "package/safe_name.h"

namespace {

// Both the folder on disk and the prefix that entry names must have. The slash at its end keeps a
// name such as locale-files2/x from matching.
const char* const kLocaleFilesFolder = "locale-files/";

std::string WithoutTrailingSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

void Note(std::vector<std::string>* log, const std::string& line)
{
    if (log != nullptr)
        log->push_back(line + "\n");
}

int CountSlashes(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '/';
    return n;
}

// Writes the entry's data to a new file at path; false (with a reason) when it cannot be made
// or the data is damaged.
bool WriteEntry(archive& reader, const std::string& path, std::string& why)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symlink, so nothing is
    // written through it. An existing plain file is emptied and rewritten.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::string("cannot create it: ") + std::strerror(errno);
        return false;
    }
    bool ok = true;
    if (ArchiveEntryStream* stream = reader.CurrentEntryStream()) {
        char buffer[8192];
        while (ok) {
            int n = stream->Read(buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                why = "the archive data is damaged";
                ok = false;
                break;
            }
            // write may take fewer bytes than asked, so the rest is sent from done onwards. A
            // break in here leaves this loop only; ok then ends the outer one.
            for (int done = 0; done < n;) {
                ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    why = std::string("cannot write it: ") + std::strerror(errno);
                    ok = false;
                    break;
                }
                done += static_cast<int>(w);
            }
        }
    }
    if (close(fd) != 0 && ok) {
        why = std::string("cannot write it: ") + std::strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace

bool IsLocaleName(const std::string& language)
{
    // Dots are allowed below, for names such as en_US.UTF-8, so these two are ruled out here. A
    // slash is not allowed, which keeps the name a single path component.
    if (language.empty() || language == "." || language == "..")
        return false;
    for (unsigned char c : language) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '@' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

bool CLocalizedFiles::FindLocalizedFile(const std::string& file, const std::string& language, std::string& path) const
{
    if (root.empty() || !IsLocaleName(language) || !IsSafeRelativeName(file) || file.back() == '/')
        return false;
    auto tryLanguage = [&](const std::string& candidate) {
        std::string full = root + candidate + "/" + file;
        if (!FileExists(full))
            return false;
        path = full;
        return true;
    };
    if (tryLanguage(language))
        return true;
    // For de_AT the order is de_AT, de, then the first entry of languagesFound that starts with de
    // and has the file, such as de_CH. The prefix needs its own check: a name like ..de passes as
    // a whole, but its prefix would lead out of root.
    std::string prefix = language.substr(0, 2);
    if (prefix != language && IsLocaleName(prefix) && tryLanguage(prefix))
        return true;
    for (const std::string& found : languagesFound)
        if (found.substr(0, 2) == prefix && found != language && tryLanguage(found))
            return true;
    return false;
}

bool CLocalizedFiles::LoadLocalizedFile(const std::string& language, const std::string& file,
                                        std::string& content) const
{
    std::string path;
    // A file found for the wanted language decides the result: when reading it fails, the default
    // language is not tried.
    if (!language.empty() && FindLocalizedFile(file, language, path))
        return ReadWholeFile(path, content);
    if (defaultLanguage.empty() || !FindLocalizedFile(file, defaultLanguage, path))
        return false;
    return ReadWholeFile(path, content);
}

bool ExtractLocaleFiles(CLocalizedFiles& files, archive& reader, const std::string& installationPath,
                        std::int64_t offset, std::int64_t length, const std::string& driverFolder,
                        std::vector<std::string>* log)
{
    if (!reader.OpenSection(installationPath, offset, length)) {
        Note(log, "The localized files cannot be read: " +
                      (reader.ErrorText().empty() ? std::string("the archive cannot be opened") : reader.ErrorText()));
        return false;
    }
    const std::string base = WithoutTrailingSlash(driverFolder);
    files.root = base + "/" + kLocaleFilesFolder;
    if (mkdir(files.root.c_str(), 0755) != 0 && errno != EEXIST)
        Note(log, "Cannot create the folder " + PrintableName(files.root) + ": " + std::strerror(errno));

    const std::string prefix = kLocaleFilesFolder;
    ArchiveEntry entry;
    bool ok = true;
    // Refused and skipped entries are noted and leave ok true; a failed write ends the walk.
    while (ok && reader.NextEntry(entry)) {
        std::string name = entry.name;
        std::string why;
        // A file entry whose name ends in a slash is handled as a folder, yet passOver still skips
        // its data because it tests the entry's own type.
        bool folder = entry.IsFolder() || (!name.empty() && name.back() == '/');
        // Data that is not written is passed over, so the walk stays on the next header.
        auto passOver = [&]() {
            if (!entry.IsFolder())
                reader.SkipEntry(entry);
        };
        if (entry.type != ArchiveEntryType::File && entry.type != ArchiveEntryType::Folder) {
            Note(log, "Skipped the localized entry " + PrintableName(name) + ": not a file or folder");
            passOver();
            continue;
        }
        if (folder && name.back() != '/')
            name += '/';
        if (!IsSafeRelativeName(name, &why) || name.compare(0, prefix.size(), prefix) != 0) {
            Note(log, "Refused the localized entry name " + PrintableName(name) + ": " +
                          (why.empty() ? std::string("not below ") + prefix : why));
            passOver();
            continue;
        }
        MakeFoldersAlongPath(base + "/" + name, base);
        if (folder) {
            // Two slashes mean a folder directly below the prefix: locale-files/de/ is 16
            // characters long, and without the 13 of the prefix and the last slash it leaves de.
            // Deeper folders and file entries add no language.
            if (CountSlashes(name) == 2) {
                std::string language = name.substr(prefix.size(), name.size() - prefix.size() - 1);
                if (IsLocaleName(language))
                    files.languagesFound.push_back(language);
                else
                    Note(log, "Ignored the localized folder " + PrintableName(name) + ": not a language name");
            }
            passOver();
            continue;
        }
        if (!WriteEntry(reader, base + "/" + name, why)) {
            Note(log, "The localized file " + PrintableName(name) + " was not written: " + why);
            ok = false;
        }
    }
    // The loop also ends when the reader fails, so this tells a damaged archive from a finished
    // one. After a failed write the reason is already in the log.
    if (ok && reader.Failed()) {
        Note(log, "The localized files archive is damaged: " + reader.ErrorText());
        ok = false;
    }
    reader.Close();
    return ok;
}
