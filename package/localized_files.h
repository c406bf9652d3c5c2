#pragma once
// Localized content files (translated licence, readme and notes texts) written beside the
// driver from section C of the installation executable, and the look-up of the best
// translation for a language.
#include <cstdint>
#include <string>
#include <vector>

class archive;

class CLocalizedFiles {
public:
    // Folder of the localized files: driver folder + "locale-files/" (empty until extracted).
    std::string root;
    std::string defaultLanguage;
    std::vector<std::string> languagesFound;  // archive order

    void SetDefaultLanguage(const std::string& language) { defaultLanguage = language; }
    // The path of the best existing translation of file for language.
    bool FindLocalizedFile(const std::string& file, const std::string& language, std::string& path) const;
    // The content (up to its first NUL) of the best translation, in the language or else in the
    // default language.
    bool LoadLocalizedFile(const std::string& language, const std::string& file, std::string& content) const;
};

// A locale name: letters, digits, "_", "-", "@", "."; not empty, not "." or "..", no separator.
bool IsLocaleName(const std::string& language);

// Extracts the localized content files of section C (a tar.gz at [offset, offset + length) of
// installationPath) below driverFolder ("/"-terminated or not) through reader. Only names under
// "locale-files/" that pass the shared name check are written; links and devices are skipped.
// Sets root and collects the languages of the folder entries "locale-files/<language>/". False when the archive cannot be opened
// or a file cannot be created; log (when given) receives one line per refusal or failure.
bool ExtractLocaleFiles(CLocalizedFiles& files, archive& reader, const std::string& installationPath,
                        std::int64_t offset, std::int64_t length, const std::string& driverFolder,
                        std::vector<std::string>* log = nullptr);
