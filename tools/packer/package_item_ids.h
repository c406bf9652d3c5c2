// Item ids of the package model, as stored in the package item file.
#pragma once

#include <cstdint>

namespace packer {

enum PackageItem : uint32_t {
    kItemPackageName = 1000,
    kItemLicenceText = 1002,
    kItemPingScript = 1004,
    kItemEncodedTestScript = 1005,
    kItemConfigScript = 1009,
    kItemHasEncodedFiles = 1011,
    kItemEncodedAllBinary = 1012,
    kItemLoaderControllerScript = 1013,
    kItemReadmeText = 1015,
    kItemConfigPage = 1016,
    kItemUnusedScript = 1017,
    kItemProductVersion = 1018,
    kItemToolVersion = 1019,
    kItemPostInstallInteractive = 1023,
    kItemLaunchPage = 1024,
    kItemManufacturerEmail = 1026,
    kItemUnusedText1027 = 1027,
    kItemKeptBlob1028 = 1028,
    kItemKeptBlob1029 = 1029,
    kItemKeptBlob1030 = 1030,
    kItemConfigFilePaths = 1031,
    kItemConfigFileDigests = 1032,
    kItemPackageId = 1033,
    kItemConfigFilePermissions = 1034,
    kItemUnusedText1050 = 1050,
    kItemPermsWarning = 1051,
    kItemPermissionPairFirst = 1052,
    kItemPermissionPairSecond = 1053,
    kItemPayloadByteCount = 1054,
    kItemPayloadItemCount = 1055,
    kItemUploadAsArchive = 1056,
    kItemUseServerPerms = 1057,
    kItemChmodInOnePass = 1060,
    kItemCatalogs = 1061,
    kItemNotesText = 1062,
    kItemNotesName = 1063,
    kItemNotesAreWebPage = 1064,
    kItemMayChangeFolderName = 1065,
    kItemNoTextOnSideImage = 1066,
    kItemPlugins = 1067,
    kItemDefaultLanguage = 1070,
    kItemReadmeName = 1080,
    kItemLicenceName = 1081,
    kItemOfferLocalOrRemote = 1090,
    kItemScriptAfterConfigSave = 1091,
    kItemHelpAddress = 1092,
    kItemDefaultFolderName = 1093,
    kItemRemoveHtaccess = 1094,
    kItemImages = 1280,
};

// Child ids inside structured items.
enum PackageItemChild : uint32_t {
    kScriptChildBytes = 1,     // scripts: file bytes (blob)
    kScriptChildName = 2,      // scripts: file name (text)
    kImageKeySide = 1,         // images: side image of the wizard
    kImageKeyHeader = 2,       // images: header image
    kImageChildBytes = 1,      // image node: PNG bytes (blob)
    kImageChildUse = 2,        // image node: non-zero to use the image
    kCatalogChildBytes = 1,    // catalog node: .mo bytes (blob)
    kCatalogChildLanguage = 2, // catalog node: language (text)
    kPluginChildFolder = 1,    // plug-in node: folder name (text)
    kPluginChildFiles = 2,     // plug-in node: list of file nodes
    kPluginFileChildName = 0,  // plug-in file node (value = blob): file name (text)
};

}  // namespace packer
