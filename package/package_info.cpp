/*
 * Copies the values of the package item file into plain fields in one pass, so that later readers
 * need no open file. LoadPackageConfig drives the small readers, which turn an item number into a
 * text, a flag, a list or an unpacked blob. They share the one open CItemFile and leave their
 * complaints in loadLog instead of stopping. The step that can end the load early is
 * InstallPlugins.
 */
#include "package/package_info.h"

#include <cstdio>
#include <cstdlib>

#include "package/item_file.h"
#include "package/localized_files.h"
#include "package/safe_name.h"

// The report script lives on the provider's server; deployments set the real address.
const char* const kDefaultErrorReportUrl = "https://reports.korvane.example/mailer.php";

std::string ErrorReportUrlSetting()
{
    // An empty variable counts as unset, so the result is never an empty text.
    const char* value = std::getenv("DRIVER_ERROR_REPORT_URL");
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(kDefaultErrorReportUrl);
}

CPackageInfo::CPackageInfo() = default;

std::string CPackageInfo::GetPackageId() const
{
    // The longest value, -2147483648, takes 11 characters and the NUL, so 16 are enough.
    char text[16];
    std::snprintf(text, sizeof text, "%i", static_cast<int>(packageId));
    return text;
}

const PackageImage& CPackageInfo::GetPackageImage(int key) const
{
    // Static, so that the reference handed out for an absent key stays valid after the call.
    static const PackageImage empty;
    auto found = images.find(key);
    return found != images.end() ? found->second : empty;
}

namespace {

std::string BlobBytes(CItemFile& file, const ItemValue& value, std::vector<std::string>& log, uint32_t id)
{
    // A size of 0 or less gives no bytes and no log line. Otherwise the bytes ReadBlob returns are
    // passed on even when it names a reason; the reason is only logged under the item number.
    ItemBlobRef ref = value.AsBlobRef();
    if (ref.unpackedSize <= 0)
        return std::string();
    std::string why;
    std::string bytes = file.ReadBlob(ref, &why);
    if (!why.empty())
        log.push_back("Package item " + std::to_string(id) + ": " + why + "\n");
    return bytes;
}

bool Flag(const CItemFile& file, uint32_t id)
{
    // Any integer other than 0 counts as set, not just 1.
    return file.get_value(id).AsInt() != 0;
}

std::vector<std::string> TextList(const CItemFile& file, uint32_t id)
{
    // The texts keep the order of the elements, which lets callers match two lists by position.
    std::vector<std::string> texts;
    for (const ItemNode* element : file.get_item(id).Elements())
        texts.push_back(element->value.AsText());
    return texts;
}

} // namespace

bool CPackageInfo::ReadImage(CItemFile& file, int key)
{
    // An image item has the picture's blob as child 1 and its use flag as child 2. When this
    // method returns false, images is left as it was.
    const ItemNode& image = file.get_item(kItemImages).get_item(static_cast<uint32_t>(key));
    if (!image.HasChildList())
        return false;
    ItemBlobRef ref = image.get_value(1).AsBlobRef();
    // A negative size makes no entry at all. Size 0 passes and is stored with empty bytes, so its
    // flag can still be looked up.
    if (ref.unpackedSize < 0)
        return false;
    PackageImage entry;
    entry.flag = image.get_value(2).AsInt() != 0 ? 1 : 0;
    entry.bytes = BlobBytes(file, image.get_value(1), loadLog, kItemImages);
    images[key] = std::move(entry);
    return true;
}

void CPackageInfo::ReadTextPair(CItemFile& file, uint32_t nameId, uint32_t contentId, PackageTextPair& pair)
{
    pair.content = BlobBytes(file, file.get_value(contentId), loadLog, contentId);
    pair.name = file.get_value(nameId).AsText();
}

void CPackageInfo::ReadNamedFile(CItemFile& file, uint32_t id, PackageScript& script)
{
    // Child 1 holds the bytes of the script and child 2 its file name.
    const ItemNode& node = file.get_item(id);
    script.fileBytes = BlobBytes(file, node.get_value(1), loadLog, id);
    script.fileName = node.get_value(2).AsText();
}

void CPackageInfo::ReadSettingPairs(CItemFile& file)
{
    std::vector<std::string> first = TextList(file, kItemPermPairFirst);
    std::vector<const ItemNode*> second = file.get_item(kItemPermPairSecond).Elements();
    permissionPairs.clear();
    // The first list decides the number of pairs: "a", "b" against "x" gives ("a", "x") and ("b",
    // ""), and surplus entries of the second list are dropped.
    for (size_t i = 0; i < first.size(); ++i)
        permissionPairs.emplace_back(first[i], i < second.size() ? second[i]->value.AsText() : std::string());
}

void CPackageInfo::ReadFileLists(CItemFile& file)
{
    // Cleared because the loop appends; the other two lists are assigned whole.
    configFiles.clear();
    for (std::string& path : TextList(file, kItemConfigFiles)) {
        ConfigItem item;
        item.path = std::move(path);
        configFiles.push_back(std::move(item));
    }
    // Both lists belong to configFiles by index, but each keeps its own length from the file, so
    // an index must be checked against the list it is used on.
    configDigests = TextList(file, kItemConfigDigests);
    configPermissions = TextList(file, kItemConfigPermissions);
}

bool CPackageInfo::LoadPackageConfig(CLocalizedFiles& localizedFiles)
{
    CItemFile file;
    // Neither a failed open nor damage returns here: both are logged and the reads below still
    // run.
    if (!file.Open(itemFilePath))
        loadLog.push_back("The package item file " + PrintableName(itemFilePath) + " cannot be opened\n");
    else if (!file.Damage().empty())
        loadLog.push_back("The package item file is damaged: " + file.Damage() + "\n");

    // The results can be ignored, since GetPackageImage answers an absent key with its empty
    // entry.
    ReadImage(file, kSideImage);
    ReadImage(file, kHeaderImage);

    packageName = file.get_value(kItemPackageName).AsText();
    productVersion = file.get_value(kItemProductVersion).AsText();
    toolVersion = file.get_value(kItemToolVersion).AsText();
    launchPage = file.get_value(kItemLaunchPage).AsText();
    helpAddress = file.get_value(kItemHelpAddress).AsText();
    defaultFolderName = file.get_value(kItemDefaultFolderName).AsText();

    ReadTextPair(file, kItemLicenceName, kItemLicenceText, licence);
    ReadTextPair(file, kItemReadmeName, kItemReadmeText, readme);
    ReadTextPair(file, kItemNotesName, kItemNotesText, notes);

    notesAreWebPage = notes.name.find("http://") != std::string::npos || Flag(file, kItemNotesAreWebPage);

    ReadNamedFile(file, kItemPingScript, pingScript);
    ReadNamedFile(file, kItemTestScript, testScript);
    ReadNamedFile(file, kItemConfigScript, configScript);
    ReadNamedFile(file, kItemLoaderScript, loaderScript);

    blob1028 = BlobBytes(file, file.get_value(kItemBlob1028), loadLog, kItemBlob1028);
    blob1029 = BlobBytes(file, file.get_value(kItemBlob1029), loadLog, kItemBlob1029);
    blob1030 = BlobBytes(file, file.get_value(kItemBlob1030), loadLog, kItemBlob1030);

    packageId = file.get_value(kItemPackageId).AsInt();
    payloadItemCount = file.get_value(kItemPayloadCount).AsInt();
    payloadByteCount = file.get_value(kItemPayloadBytes).AsInt();
    hasEncodedFiles = Flag(file, kItemEncodedFiles);
    allBinary = Flag(file, kItemAllBinary);
    uploadAsArchive = Flag(file, kItemUploadAsArchive);
    interactivePostInstall = Flag(file, kItemInteractivePostInstall);
    permsWarning = Flag(file, kItemPermsWarning);
    useServerPerms = Flag(file, kItemUseServerPerms);
    postInstallAfterConfig = Flag(file, kItemPostInstallAfterConfig);
    removeHtaccess = Flag(file, kItemRemoveHtaccess);
    folderNameChangeable = Flag(file, kItemFolderNameChangeable);
    offerLocalOrRemote = Flag(file, kItemOfferLocalOrRemote);
    plainSideImage = Flag(file, kItemPlainSideImage);

    errorReportUrl = ErrorReportUrlSetting();
    manufacturerEmail = file.get_value(kItemManufacturerEmail).AsText();
    configPage = file.get_value(kItemConfigPage).AsText();

    // Returning here skips the catalogs, the default language, the permission pairs and the file
    // lists, and localizedFiles is not told its language.
    if (!InstallPlugins(file))
        return false;
    ExtractCatalogs(file);

    defaultLanguage = file.get_value(kItemDefaultLanguage).AsText();
    localizedFiles.SetDefaultLanguage(defaultLanguage);

    ReadSettingPairs(file);
    permsOnePass = Flag(file, kItemPermsOnePass);
    ReadFileLists(file);

    file.Close();
    return true;
}
