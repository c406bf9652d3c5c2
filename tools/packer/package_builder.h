// High-level builder of a whole installation executable: package fields,
// payload files under one top folder, localized files, catalogs, plug-ins.
//   PackageBuilder b; b.AddPayloadFile("app/index.php", "<?php ..."); b.Write(path);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/packer/installation_writer.h"
#include "tools/packer/item_file_writer.h"
#include "tools/packer/package_item_ids.h"

namespace packer {

struct PackagedText {      // a text pair: file name (or web address) and default-language content
    std::string name;
    std::string content;
};

struct PackagedScript {    // a named file carried in the item file
    std::string fileName;
    std::string bytes;
};

struct ConfigFileSpec {
    std::string path;                     // inside the package folder, e.g. "config.php"
    std::string permission;               // e.g. "666"; may be empty
    std::optional<std::string> digest;    // default: MD5 hex of the payload file <top>/<path>
};

struct PackageImageSpec {
    bool use = true;
    std::string png;
};

struct CatalogSpec {
    std::string language;   // e.g. "de"
    std::string moBytes;    // a compiled catalog (see mo_writer.h)
};

struct PluginSpec {
    std::string folder;
    std::vector<std::pair<std::string, std::string>> files;  // file name, bytes
};

struct PackageFields {
    std::string packageName = "Test Package";
    std::string productVersion = "1.0";
    std::string toolVersion = "1.0";
    std::string launchPage = "index.php";
    std::string helpAddress;
    std::string defaultFolderName = "app";
    PackagedText licence;      // empty name: no licence page
    PackagedText readme;
    PackagedText notes;
    bool notesAreWebPage = false;
    bool scriptAfterConfigSave = false;
    std::optional<PackagedScript> pingScript;
    std::optional<PackagedScript> encodedTestScript;
    std::optional<PackagedScript> configScript;
    std::optional<PackagedScript> loaderControllerScript;
    int32_t packageId = 1;
    std::optional<int32_t> payloadItemCount;  // default: entries of the payload archive
    std::optional<int32_t> payloadByteCount;  // default: sum of the payload file sizes
    bool hasEncodedFiles = false;
    bool encodedAllBinary = false;
    bool uploadAsArchive = false;
    bool useServerPerms = false;
    bool postInstallInteractive = false;
    bool permsWarning = false;
    bool mayChangeFolderName = true;
    bool noTextOnSideImage = true;
    bool offerLocalOrRemote = true;
    bool removeHtaccess = false;
    bool chmodInOnePass = false;
    std::string manufacturerEmail;
    std::string configPage;
    std::vector<ConfigFileSpec> configFiles;
    std::string defaultLanguage = "en";
    std::vector<std::pair<std::string, std::string>> permissionPairs;
    std::map<int, PackageImageSpec> images;     // key 1 side image, 2 header image
    std::vector<CatalogSpec> catalogs;
    std::vector<PluginSpec> plugins;
    std::map<uint32_t, std::string> keptBlobs;  // items 1028, 1029, 1030
    uint8_t blobMethod = kBlobZlib;             // method for every blob the builder writes
};

enum class PayloadFormat { Zip, TarGz };

class PackageBuilder {
public:
    PackageBuilder();

    PackageFields fields;
    PayloadFormat payloadFormat = PayloadFormat::Zip;
    size_t stubSize = 300 * 1024;   // pseudo-random bytes before section A
    bool addParentFolders = true;   // write folder entries for every parent of a payload file

    // Payload entries, names as written into the archive ("app/index.php").
    // A mode is used by tar.gz payloads and by zip entries as unix mode.
    void AddPayloadFile(const std::string& name, const std::string& data,
                        std::optional<uint32_t> mode = std::nullopt);
    void AddPayloadFolder(const std::string& name, std::optional<uint32_t> mode = std::nullopt);
    // Section C entry "locale-files/<language>/<fileName>" (folders added).
    void AddLocalizedFile(const std::string& language, const std::string& fileName,
                          const std::string& content);
    void AddConfigFile(const std::string& path, const std::string& permission = "");
    // A catalog "driver.mo" for the language, compiled from (original, translation) pairs.
    void AddCatalog(const std::string& language,
                    const std::vector<std::pair<std::string, std::string>>& translations);
    void AddPlugin(const std::string& folder,
                   const std::vector<std::pair<std::string, std::string>>& files);
    // Extra top-level nodes appended after the model's items.
    void AddItem(ItemFileNode node) { extraItems_.push_back(std::move(node)); }

    // Replace whole sections with raw bytes (damage tests).
    void SetRawPayload(std::string bytes) { rawPayload_ = std::move(bytes); }
    void SetRawLocaleArchive(std::string bytes) { rawLocale_ = std::move(bytes); }
    void SetRawItemFile(std::string bytes) { rawItemFile_ = std::move(bytes); }

    std::string BuildItemFile() const;
    std::string BuildPayload() const;
    std::string BuildLocaleArchive() const;
    // The writer with every section set; tests may override trailer words on it.
    InstallationWriter MakeWriter() const;
    std::string Build() const;
    bool Write(const std::string& path, std::string* error = nullptr) const;

    // MD5 hex of the payload file whose name is <top>/<path> (or exactly path); empty if none.
    std::string DigestOfPayloadFile(const std::string& path) const;

private:
    struct PayloadEntry {
        std::string name;
        std::string data;
        bool folder = false;
        std::optional<uint32_t> mode;
    };
    std::vector<PayloadEntry> PayloadEntries() const;  // with parent folders when asked

    std::vector<PayloadEntry> payload_;
    std::vector<std::pair<std::string, std::string>> localized_;  // entry name, content
    std::vector<ItemFileNode> extraItems_;
    std::optional<std::string> rawPayload_;
    std::optional<std::string> rawLocale_;
    std::optional<std::string> rawItemFile_;
};

}  // namespace packer
