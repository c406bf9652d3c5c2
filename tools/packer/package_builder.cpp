/*
 * Turns package fields and added files into a complete installation file. The Add methods mostly
 * just store their input; the sections are generated when a Build method, MakeWriter or Write is
 * called. MakeWriter builds the item file, payload and locale archive separately and hands them to
 * an InstallationWriter, which joins them. The item file and payload both draw on PayloadEntries,
 * so the recorded counts match the generated archive by default. Raw sections bypass generation of
 * their own section only.
 */
#include "tools/packer/package_builder.h"

#include <set>

#include "tools/packer/md5.h"
#include "tools/packer/mo_writer.h"
#include "tools/packer/tar_gz_writer.h"
#include "tools/packer/zip_writer.h"

namespace packer {

namespace {

bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Parent folders are only made up for ordinary names; hostile names stay
// exactly as the test wrote them.
bool IsPlainPrefix(const std::string& prefix) {
    // The prefix must end in '/', as those from PayloadEntries do: the loop moves on by stepping
    // past each slash. "app/inc/" passes, while "app/../" fails at its second segment and "/app/"
    // at its empty first one.
    size_t start = 0;
    while (start < prefix.size()) {
        const size_t slash = prefix.find('/', start);
        const std::string segment = prefix.substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\\') != std::string::npos)
            return false;
        start = slash + 1;
    }
    return true;
}

ItemFileNode Flag(uint32_t id, bool value) { return ItemFileNode::Int8(id, value ? 1 : 0); }

std::string Replace(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

}  // namespace

PackageBuilder::PackageBuilder() = default;

void PackageBuilder::AddPayloadFile(const std::string& name, const std::string& data,
                                    std::optional<uint32_t> mode) {
    // The name is stored untouched, with no cleaning or duplicate check.
    payload_.push_back({name, data, false, mode});
}

void PackageBuilder::AddPayloadFolder(const std::string& name, std::optional<uint32_t> mode) {
    // The trailing slash is added if absent, so that the name compares equal to the parent
    // prefixes made in PayloadEntries.
    payload_.push_back({IsFolderName(name) ? name : name + "/", "", true, mode});
}

void PackageBuilder::AddLocalizedFile(const std::string& language, const std::string& fileName,
                                      const std::string& content) {
    localized_.emplace_back("locale-files/" + language + "/" + fileName, content);
}

void PackageBuilder::AddConfigFile(const std::string& path, const std::string& permission) {
    // The digest stays unset and is looked up when the item file is built, so the payload file may
    // be added before or after this call.
    fields.configFiles.push_back({path, permission, std::nullopt});
}

void PackageBuilder::AddCatalog(const std::string& language,
                                const std::vector<std::pair<std::string, std::string>>& translations) {
    // Compiled at once, unlike the other additions, so later changes to the caller's pairs have no
    // effect. The standard header goes in first and, the sort being stable, stays ahead of a
    // caller's pair with an empty original.
    MoWriter mo;
    mo.AddStandardHeader();
    for (const auto& pair : translations) mo.Add(pair.first, pair.second);
    fields.catalogs.push_back({language, mo.Build()});
}

void PackageBuilder::AddPlugin(const std::string& folder,
                               const std::vector<std::pair<std::string, std::string>>& files) {
    fields.plugins.push_back({folder, files});
}

std::vector<PackageBuilder::PayloadEntry> PackageBuilder::PayloadEntries() const {
    if (!addParentFolders) return payload_;
    // Explicit folders are collected before anything is output, so none is made up a second time,
    // even when the folder was added after its files. Such a folder keeps its own place and mode.
    std::set<std::string> folders;
    for (const PayloadEntry& e : payload_)
        if (e.folder) folders.insert(e.name);
    std::vector<PayloadEntry> out;
    for (const PayloadEntry& e : payload_) {
        // Visits each slash that has text after it. "app/inc/a.php" yields "app/" and then
        // "app/inc/", parents first. The size check stops a folder entry from producing its own
        // name, and starting at 1 skips a leading slash.
        for (size_t slash = e.name.find('/', 1); slash != std::string::npos && slash + 1 < e.name.size();
             slash = e.name.find('/', slash + 1)) {
            const std::string prefix = e.name.substr(0, slash + 1);
            // The plain check runs first, so rejected prefixes never enter the set; insert then
            // reports whether the folder is new.
            if (!IsPlainPrefix(prefix) || !folders.insert(prefix).second) continue;
            out.push_back({prefix, "", true, std::nullopt});
        }
        out.push_back(e);
    }
    return out;
}

std::string PackageBuilder::BuildPayload() const {
    // Raw bytes win over all entries and over payloadFormat.
    if (rawPayload_) return *rawPayload_;
    const std::vector<PayloadEntry> entries = PayloadEntries();
    if (payloadFormat == PayloadFormat::Zip) {
        ZipWriter zip;
        for (const PayloadEntry& e : entries) {
            // Zip entries receive the mode as given, set or unset, whereas the tar branch below
            // fills in 0755 for folders and 0644 for files.
            if (e.folder)
                zip.AddFolder(e.name, e.mode);
            else
                zip.AddFile(e.name, e.data, e.mode);
        }
        return zip.Build();
    }
    TarWriter tar;
    for (const PayloadEntry& e : entries) {
        if (e.folder)
            tar.AddFolder(e.name, e.mode ? *e.mode : 0755);
        else
            tar.AddFile(e.name, e.data, e.mode ? *e.mode : 0644);
    }
    return tar.BuildTarGz();
}

std::string PackageBuilder::BuildLocaleArchive() const {
    if (rawLocale_) return *rawLocale_;
    TarWriter tar;
    std::set<std::string> folders;
    // The root folder is written even without localized files, so the archive is never without an
    // entry.
    tar.AddFolder("locale-files/");
    folders.insert("locale-files/");
    for (const auto& file : localized_) {
        // The search starts just past the root folder, so the slash found is the one ending the
        // language. "locale-files/de/a.txt" gives "locale-files/de/", which is added once, ahead
        // of its first file.
        const size_t slash = file.first.find('/', std::string("locale-files/").size());
        if (slash != std::string::npos) {
            const std::string language = file.first.substr(0, slash + 1);
            if (folders.insert(language).second) tar.AddFolder(language);
        }
        tar.AddFile(file.first, file.second);
    }
    return tar.BuildTarGz();
}

// Searches the added files in order and hashes the first match. Backslashes in the path count as
// slashes, so "inc\config.php" finds "app/inc/config.php"; the name before its first slash may be
// anything. It reads the stored entries, so a raw payload does not influence the result.
std::string PackageBuilder::DigestOfPayloadFile(const std::string& path) const {
    const std::string wanted = Replace(path, '\\', '/');
    for (const PayloadEntry& e : payload_) {
        if (e.folder) continue;
        const size_t slash = e.name.find('/');
        if (e.name == wanted || (slash != std::string::npos && e.name.substr(slash + 1) == wanted))
            return Md5Hex(e.data);
    }
    return "";
}

// Items are added in a fixed order, which also decides the order of the blob data. Plain fields
// and flags are written even when empty or false, while scripts, plug-ins, catalogs and images are
// left out when there are none.
std::string PackageBuilder::BuildItemFile() const {
    if (rawItemFile_) return *rawItemFile_;
    const PackageFields& f = fields;
    const uint8_t method = f.blobMethod;
    ItemFileWriter w;

    w.Add(ItemFileNode::Text(kItemPackageName, f.packageName));
    w.Add(ItemFileNode::Text(kItemProductVersion, f.productVersion));
    w.Add(ItemFileNode::Text(kItemToolVersion, f.toolVersion));
    w.Add(ItemFileNode::Text(kItemLaunchPage, f.launchPage));
    w.Add(ItemFileNode::Text(kItemHelpAddress, f.helpAddress));
    w.Add(ItemFileNode::Text(kItemDefaultFolderName, f.defaultFolderName));

    // The name is written even when empty, but empty content produces no item at all, so a reader
    // sees it as absent and not as a zero-length blob.
    auto addTextPair = [&](uint32_t nameId, uint32_t contentId, const PackagedText& pair) {
        w.Add(ItemFileNode::Text(nameId, pair.name));
        if (!pair.content.empty()) w.Add(ItemFileNode::Blob(contentId, method, pair.content));
    };
    addTextPair(kItemLicenceName, kItemLicenceText, f.licence);
    addTextPair(kItemReadmeName, kItemReadmeText, f.readme);
    addTextPair(kItemNotesName, kItemNotesText, f.notes);
    w.Add(Flag(kItemNotesAreWebPage, f.notesAreWebPage));
    w.Add(Flag(kItemScriptAfterConfigSave, f.scriptAfterConfigSave));

    // An unset script adds nothing; a set one becomes a list node holding its bytes and file name,
    // even if both are empty.
    auto addScript = [&](uint32_t id, const std::optional<PackagedScript>& script) {
        if (!script) return;
        ItemFileNode node = ItemFileNode::List(id);
        node.Add(ItemFileNode::Blob(kScriptChildBytes, method, script->bytes));
        node.Add(ItemFileNode::Text(kScriptChildName, script->fileName));
        w.Add(std::move(node));
    };
    addScript(kItemPingScript, f.pingScript);
    addScript(kItemEncodedTestScript, f.encodedTestScript);
    addScript(kItemConfigScript, f.configScript);
    addScript(kItemLoaderControllerScript, f.loaderControllerScript);

    // The map yields ascending ids, so the output does not depend on insertion order.
    for (const auto& blob : f.keptBlobs) w.Add(ItemFileNode::Blob(blob.first, method, blob.second));

    int32_t itemCount = 0;
    int32_t byteCount = 0;
    // Counts generated parent folders as well. One 10-byte "app/index.php" gives 2 items and 10
    // bytes, or 1 item when addParentFolders is off. A raw payload is not examined, so its counts
    // have to be set through the fields.
    for (const PayloadEntry& e : PayloadEntries()) {
        ++itemCount;
        byteCount += static_cast<int32_t>(e.data.size());
    }
    w.Add(ItemFileNode::Int32(kItemPackageId, f.packageId));
    w.Add(ItemFileNode::Int32(kItemPayloadItemCount, f.payloadItemCount ? *f.payloadItemCount : itemCount));
    w.Add(ItemFileNode::Int32(kItemPayloadByteCount, f.payloadByteCount ? *f.payloadByteCount : byteCount));

    w.Add(Flag(kItemHasEncodedFiles, f.hasEncodedFiles));
    w.Add(Flag(kItemEncodedAllBinary, f.encodedAllBinary));
    w.Add(Flag(kItemUploadAsArchive, f.uploadAsArchive));
    w.Add(Flag(kItemPostInstallInteractive, f.postInstallInteractive));
    w.Add(Flag(kItemPermsWarning, f.permsWarning));
    w.Add(Flag(kItemUseServerPerms, f.useServerPerms));
    w.Add(Flag(kItemMayChangeFolderName, f.mayChangeFolderName));
    w.Add(Flag(kItemOfferLocalOrRemote, f.offerLocalOrRemote));
    w.Add(Flag(kItemNoTextOnSideImage, f.noTextOnSideImage));
    w.Add(Flag(kItemRemoveHtaccess, f.removeHtaccess));
    w.Add(Flag(kItemChmodInOnePass, f.chmodInOnePass));

    w.Add(ItemFileNode::Text(kItemManufacturerEmail, f.manufacturerEmail));
    w.Add(ItemFileNode::Text(kItemConfigPage, f.configPage));

    if (!f.plugins.empty()) {
        ItemFileNode plugins = ItemFileNode::List(kItemPlugins);
        for (size_t i = 0; i < f.plugins.size(); ++i) {
            // Plug-ins, and the files within each, use their list position as id.
            ItemFileNode plugin = ItemFileNode::List(static_cast<uint32_t>(i));
            plugin.Add(ItemFileNode::Text(kPluginChildFolder, f.plugins[i].folder));
            ItemFileNode files = ItemFileNode::List(kPluginChildFiles);
            for (size_t j = 0; j < f.plugins[i].files.size(); ++j) {
                // This node carries a value and children at once: the file's bytes are the blob,
                // and its name is a child text.
                ItemFileNode file = ItemFileNode::Blob(static_cast<uint32_t>(j), method, f.plugins[i].files[j].second);
                file.Add(ItemFileNode::Text(kPluginFileChildName, f.plugins[i].files[j].first));
                files.Add(std::move(file));
            }
            plugin.Add(std::move(files));
            plugins.Add(std::move(plugin));
        }
        w.Add(std::move(plugins));
    }
    if (!f.catalogs.empty()) {
        ItemFileNode catalogs = ItemFileNode::List(kItemCatalogs);
        for (size_t i = 0; i < f.catalogs.size(); ++i) {
            ItemFileNode catalog = ItemFileNode::List(static_cast<uint32_t>(i));
            catalog.Add(ItemFileNode::Blob(kCatalogChildBytes, method, f.catalogs[i].moBytes));
            catalog.Add(ItemFileNode::Text(kCatalogChildLanguage, f.catalogs[i].language));
            catalogs.Add(std::move(catalog));
        }
        w.Add(std::move(catalogs));
    }
    w.Add(ItemFileNode::Text(kItemDefaultLanguage, f.defaultLanguage));

    // The pairs are split into two parallel lists; the same id in both belongs to one pair, so the
    // lists must be filled together.
    std::vector<std::string> firsts, seconds;
    for (const auto& pair : f.permissionPairs) {
        firsts.push_back(pair.first);
        seconds.push_back(pair.second);
    }
    w.Add(ItemFileNode::TextList(kItemPermissionPairFirst, firsts));
    w.Add(ItemFileNode::TextList(kItemPermissionPairSecond, seconds));

    std::vector<std::string> paths, digests, permissions;
    for (const ConfigFileSpec& c : f.configFiles) {
        paths.push_back(c.path);
        // A digest that is set wins, even an empty one. Otherwise it is computed from the payload,
        // and a path that matches no file gets an empty text, which keeps the three lists equally
        // long.
        digests.push_back(c.digest ? *c.digest : DigestOfPayloadFile(c.path));
        permissions.push_back(c.permission);
    }
    w.Add(ItemFileNode::TextList(kItemConfigFilePaths, paths));
    w.Add(ItemFileNode::TextList(kItemConfigFileDigests, digests));
    w.Add(ItemFileNode::TextList(kItemConfigFilePermissions, permissions));

    if (!f.images.empty()) {
        ItemFileNode images = ItemFileNode::List(kItemImages);
        for (const auto& image : f.images) {
            // The node id is the map key itself, not a position, so image 2 keeps id 2 when image
            // 1 is missing.
            ItemFileNode node = ItemFileNode::List(static_cast<uint32_t>(image.first));
            node.Add(ItemFileNode::Blob(kImageChildBytes, method, image.second.png));
            // Written as a 32-bit value, unlike the one-byte flags above.
            node.Add(ItemFileNode::Int32(kImageChildUse, image.second.use ? 1 : 0));
            images.Add(std::move(node));
        }
        w.Add(std::move(images));
    }

    // Ids are not compared with those already written, so an extra item may repeat one and both
    // will appear in the file.
    for (const ItemFileNode& extra : extraItems_) w.Add(extra);
    return w.Build();
}

// Builds all sections anew on each call and returns an independent writer, so overrides made on it
// do not reach this builder.
InstallationWriter PackageBuilder::MakeWriter() const {
    InstallationWriter writer;
    // A size of 0 leaves the stub empty and section A starts at offset 0. The default seed gives
    // the same stub bytes for the same size on each build.
    if (stubSize > 0) writer.SetPseudoRandomStub(stubSize);
    writer.SetItemFile(BuildItemFile());
    writer.SetPayload(BuildPayload());
    writer.SetLocaleArchive(BuildLocaleArchive());
    return writer;
}

std::string PackageBuilder::Build() const { return MakeWriter().Build(); }

bool PackageBuilder::Write(const std::string& path, std::string* error) const {
    return MakeWriter().Write(path, error);
}

}  // namespace packer
