#pragma once
// The package model: everything the driver knows about the packaged application, copied once
// at start-up from the package item file into plain fields. Written only while
// LoadPackageConfig runs (main thread), read from any thread afterwards.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CItemFile;
class ItemNode;
class CLocalizedFiles;

// Item numbers of the package item file.
enum PackageItemId : uint32_t {
    kItemPackageName = 1000,            // text
    kItemLicenceText = 1002,            // bytes, default language
    kItemPingScript = 1004,             // script: the first utility script
    kItemTestScript = 1005,             // script: encoded test script ("?cmd=version")
    kItemConfigScript = 1009,           // script: the second utility script
    kItemEncodedFiles = 1011,           // flag "Encoded files:"
    kItemAllBinary = 1012,              // flag "All binary:"
    kItemLoaderScript = 1013,           // script: loader controller
    kItemReadmeText = 1015,             // bytes, default language
    kItemConfigPage = 1016,             // text
    kItemUnusedScript = 1017,           // script, not used by the driver
    kItemProductVersion = 1018,         // text
    kItemToolVersion = 1019,            // text: packaging tool version
    kItemInteractivePostInstall = 1023, // flag
    kItemLaunchPage = 1024,             // text
    kItemManufacturerEmail = 1026,      // text
    kItemUnused1027 = 1027,             // text, not used by the driver
    kItemBlob1028 = 1028,               // bytes, kept only
    kItemBlob1029 = 1029,               // bytes, kept only
    kItemBlob1030 = 1030,               // bytes, kept only
    kItemConfigFiles = 1031,            // list of texts: configuration file paths
    kItemConfigDigests = 1032,          // list of texts: lower-case hex MD5, order of 1031
    kItemPackageId = 1033,              // integer
    kItemConfigPermissions = 1034,      // list of texts, order of 1031
    kItemUnused1050 = 1050,             // text, not used by the driver
    kItemPermsWarning = 1051,           // flag "Enable perms warning:"
    kItemPermPairFirst = 1052,          // list of texts
    kItemPermPairSecond = 1053,         // list of texts
    kItemPayloadBytes = 1054,           // integer
    kItemPayloadCount = 1055,           // integer
    kItemUploadAsArchive = 1056,        // flag "Upload as archive:"
    kItemUseServerPerms = 1057,         // flag "Use server perms:"
    kItemPermsOnePass = 1060,           // flag
    kItemCatalogs = 1061,               // message catalogs by language
    kItemNotesText = 1062,              // bytes, default language
    kItemNotesName = 1063,              // text: notes file name or a web address
    kItemNotesAreWebPage = 1064,        // flag
    kItemFolderNameChangeable = 1065,   // flag
    kItemPlainSideImage = 1066,         // flag: when false the name and version are drawn on the side image
    kItemPlugins = 1067,                // plug-in libraries
    kItemDefaultLanguage = 1070,        // text
    kItemReadmeName = 1080,             // text
    kItemLicenceName = 1081,            // text; empty means no licence page
    kItemOfferLocalOrRemote = 1090,     // flag
    kItemPostInstallAfterConfig = 1091, // flag
    kItemHelpAddress = 1092,            // text; empty means the built-in help address
    kItemDefaultFolderName = 1093,      // text
    kItemRemoveHtaccess = 1094,         // flag
    kItemImages = 1280,                 // images by key (1 side image, 2 header image)
};

struct PackageTextPair {
    std::string name;     // localized file name, or a web address
    std::string content;  // packaged text in the default language (bytes)
};

struct PackageScript {
    std::string fileName;
    std::string fileBytes;
};

struct ConfigItem {
    std::string path;
    std::string text;  // empty here; filled by the configuration jobs
};

struct PackageImage {
    int flag = 0;        // 1 when the image is to be used
    std::string bytes;   // PNG data
};

// Image keys of item 1280.
enum PackageImageKey : int {
    kSideImage = 1,
    kHeaderImage = 2,
};

// Built-in error report endpoint; the environment variable DRIVER_ERROR_REPORT_URL overrides it.
extern const char* const kDefaultErrorReportUrl;
std::string ErrorReportUrlSetting();

class CPackageInfo {
public:
    CPackageInfo();

    // Loads everything from the item file at itemFilePath; the default language is handed to
    // localizedFiles. Catalogs and plug-ins are written below driverFolder (the member; when it
    // is empty, the process-wide driver folder). False when the "Plugins" folder cannot be made:
    // the fields read before that step stay loaded.
    bool LoadPackageConfig(CLocalizedFiles& localizedFiles);

    std::string GetPackageName() const { return packageName; }
    std::string GetProductVersion() const { return productVersion; }
    std::string GetToolVersion() const { return toolVersion; }
    std::string GetLaunchPage() const { return launchPage; }
    std::string GetConfigPage() const { return configPage; }
    std::string GetDefaultFolderName() const { return defaultFolderName; }
    std::string GetDefaultLanguage() const { return defaultLanguage; }
    std::string GetPackageId() const;  // "%i" of packageId
    // The image of that key, or a shared empty entry (flag 0, no bytes).
    const PackageImage& GetPackageImage(int key) const;

    // Steps of the load, public for the tests and for callers that need one of them.
    bool InstallPlugins(CItemFile& file);
    bool InstallPlugin(CItemFile& file, const std::string& pluginsFolder, const ItemNode& pluginNode);
    void ExtractCatalogs(CItemFile& file);
    bool ReadImage(CItemFile& file, int key);
    void ReadTextPair(CItemFile& file, uint32_t nameId, uint32_t contentId, PackageTextPair& pair);
    void ReadNamedFile(CItemFile& file, uint32_t id, PackageScript& script);
    void ReadSettingPairs(CItemFile& file);
    void ReadFileLists(CItemFile& file);

    // 1. item file
    std::string itemFilePath;
    // 2. texts
    std::string packageName;        // 1000
    std::string productVersion;     // 1018
    std::string toolVersion;        // 1019
    std::string launchPage;         // 1024
    std::string helpAddress;        // 1092
    std::string defaultFolderName;  // 1093
    // 3. text pairs
    PackageTextPair licence;        // 1081, 1002
    PackageTextPair readme;         // 1080, 1015
    PackageTextPair notes;          // 1063, 1062
    // 4. flags
    bool notesAreWebPage = false;          // 1064, or a notes name holding "http://"
    bool postInstallAfterConfig = false;   // 1091
    // 5. scripts
    PackageScript pingScript;       // 1004
    PackageScript testScript;       // 1005
    PackageScript configScript;     // 1009
    PackageScript loaderScript;     // 1013
    // 6. integers
    int32_t packageId = 0;          // 1033
    int32_t payloadItemCount = 0;   // 1055
    int32_t payloadByteCount = 0;   // 1054
    // 7. flags
    bool hasEncodedFiles = false;         // 1011
    bool allBinary = false;               // 1012
    bool uploadAsArchive = false;         // 1056
    bool interactivePostInstall = false;  // 1023
    bool permsWarning = false;            // 1051
    bool useServerPerms = false;          // 1057
    bool folderNameChangeable = false;    // 1065
    bool offerLocalOrRemote = true;       // 1090
    bool plainSideImage = false;          // 1066
    bool removeHtaccess = false;          // 1094
    // 8. texts
    std::string errorReportUrl;     // a setting, not an item
    std::string manufacturerEmail;  // 1026
    std::string configPage;         // 1016
    // 9. lists
    std::vector<ConfigItem> configFiles;         // 1031
    std::vector<std::string> configPermissions;  // 1034
    std::vector<std::string> configDigests;      // 1032
    // 10.
    std::string defaultLanguage;    // 1070
    // 11.
    bool permsOnePass = false;      // 1060
    std::vector<std::pair<std::string, std::string>> permissionPairs;  // 1052, 1053
    // 12.
    std::map<int, PackageImage> images;  // 1280
    // 13.
    std::string blob1028;
    std::string blob1029;
    std::string blob1030;

    // Where catalogs and plug-ins go; empty means the process-wide driver folder.
    std::string driverFolder;
    // Lines for the installer log collected while loading (refused names, plug-ins that did
    // not load, folders that could not be made), each ending with "\n".
    std::vector<std::string> loadLog;
};
