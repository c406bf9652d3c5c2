// The fixture packer's archives cross-checked with Python's zipfile, tarfile
// and gettext, and its installation executables taken apart by trailer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/rig/process.h"
#include "tools/packer/installation_writer.h"
#include "tools/packer/md5.h"
#include "tools/packer/mo_writer.h"
#include "tools/packer/package_builder.h"
#include "tools/packer/tar_gz_writer.h"
#include "tools/packer/zip_writer.h"

namespace {

// Prints one tab-separated line per archive entry. Line() builds the same text for the expected
// side, so a change to the lister's columns must be made there too.
const std::string kLister = std::string(RIG_DIR) + "/list_archive.py";

// gtest makes a new fixture object for each test, so the folder and the run counter are not shared
// between tests. Everything a test writes lies below dir_ and goes with it in TearDown.
class PackerArchives : public ::testing::Test {
protected:
    void SetUp() override { dir_ = rig::MakeTempDir("packer"); }
    void TearDown() override { rig::RemoveTree(dir_); }

    // Runs the lister on bytes written to a file (optionally inside a window);
    // returns its output, or "exit <n>" when it failed.
    std::string List(const std::string& kind, const std::string& bytes, const std::string& window = "") {
        const std::string path = dir_ + "/archive.bin";
        rig::WriteFile(path, bytes);
        return ListFile(kind, path, window);
    }
    std::string ListFile(const std::string& kind, const std::string& path, const std::string& window = "") {
        std::vector<std::string> argv = {SYSTEM_PYTHON, kLister, "--md5", kind, path};
        if (!window.empty()) {
            // "100000 512" becomes the two arguments "100000" and "512", offset then length. The
            // blank is required: without it, npos + 1 wraps to 0 and both arguments would be the
            // whole string.
            const size_t space = window.find(' ');
            argv.push_back(window.substr(0, space));
            argv.push_back(window.substr(space + 1));
        }
        // A test may list several archives; the counter gives list1.log, list2.log and so on, so a
        // later run does not overwrite an earlier log.
        const std::string log = dir_ + "/list" + std::to_string(++runs_) + ".log";
        const int rc = rig::RunCommand(argv, 60000, log);
        // The failure travels in the returned text, so a comparison with an expected listing shows
        // the exit code, and Failed() can recognise it.
        if (rc != 0) return "exit " + std::to_string(rc);
        return rig::ReadFile(log);
    }

    std::string dir_;
    int runs_ = 0;
};

// rfind with start 0 can match at position 0 alone, which makes this a prefix test. An empty
// listing counts as success.
bool Failed(const std::string& listing) { return listing.rfind("exit ", 0) == 0; }

// The caller states the size separately from the data, and mode is text so that "-" can stand for
// an entry without one. The digest comes from the packer's own MD5 code and is thereby checked
// against the lister's.
std::string Line(const std::string& name, size_t size, const std::string& mode, const std::string& type,
                 const std::string& extra, const std::string& data) {
    return name + "\t" + std::to_string(size) + "\t" + mode + "\t" + type + "\t" + extra + "\t" +
           packer::Md5Hex(data) + "\n";
}

// Gives the same bytes on every call, so expected values can be computed from them. The first term
// alone would repeat every 256 bytes; i / 13 breaks that period. For i = 13 the sum is 102947 + 1,
// whose low byte is 0x24.
std::string Binary(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7919 + i / 13) & 0xFF);
    return out;
}

// Reads a little-endian word, highest byte first: 78 56 34 12 gives 0x12345678. The cast keeps
// bytes from 0x80 up from being sign-extended. The caller must make sure that four bytes exist at
// this position.
uint32_t Word(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The 64 spare bytes let a slightly longer result come back whole, so the comparison can show the
// difference. Output beyond that room fails like damaged input and returns the marker text.
std::string Inflate(const std::string& stream, size_t expected) {
    std::string out(expected + 64, '\0');
    // Holds the buffer's capacity on entry and the real output length after uncompress; the resize
    // below depends on the second value.
    uLongf length = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &length,
                   reinterpret_cast<const Bytef*>(stream.data()), stream.size()) != Z_OK)
        return "<not a zlib stream>";
    out.resize(length);
    return out;
}

TEST_F(PackerArchives, ZipEntriesMatchPythonZipfile) {
    const std::string big = Binary(70000);
    packer::ZipWriter zip;
    // Folder names may be given with or without the closing slash: "top" and "top/sub/" both end
    // in exactly one. The listed mode includes the file type bits, so 0755 reads 40755 for a
    // folder.
    zip.AddFolder("top", 0755);
    zip.AddFile("top/a.txt", "hello\r\nworld\n", 0644);
    // The same bytes go in stored and deflated, so both entries must list the same size and
    // digest. Mode 01755 also shows that the sticky bit is kept.
    zip.AddFile("top/big.bin", big, 01755, /*deflate=*/false);
    zip.AddFile("top/deflated.bin", big, 0600, /*deflate=*/true);
    // Without a mode the entry is marked as made on MS-DOS (sys=0) instead of Unix (sys=3), and
    // the lister prints "-" for the mode.
    zip.AddFile("top/dos.txt", "no mode");
    zip.AddFolder("top/sub/");
    // Names that climb out of the folder, start at the root or contain a backslash must be written
    // unchanged, so that other tests can build such archives.
    zip.AddFile("../evil.txt", "e");
    zip.AddFile("/abs.txt", "");
    zip.AddFile("top\\win.txt", "w");
    const std::string expected =
        Line("top/", 0, "40755", "dir", "sys=3", "") +
        Line("top/a.txt", 13, "100644", "file", "sys=3", "hello\r\nworld\n") +
        Line("top/big.bin", big.size(), "101755", "file", "sys=3", big) +
        Line("top/deflated.bin", big.size(), "100600", "file", "sys=3", big) +
        Line("top/dos.txt", 7, "-", "file", "sys=0", "no mode") +
        Line("top/sub/", 0, "-", "dir", "sys=0", "") +
        Line("../evil.txt", 1, "-", "file", "sys=0", "e") +
        Line("/abs.txt", 0, "-", "file", "sys=0", "") +
        Line("top\\win.txt", 1, "-", "file", "sys=0", "w");
    const std::string bytes = zip.Build();
    EXPECT_EQ(expected, List("zip", bytes));

    // The same archive inside a window of a larger file.
    const std::string framed = Binary(100000) + bytes + "TAIL";
    EXPECT_EQ(expected, List("zip", framed, "100000 " + std::to_string(bytes.size())));

    // A wrong CRC is caught by the reader.
    packer::ZipEntrySpec bad;
    bad.name = "top/bad.txt";
    bad.data = "checked";
    bad.badCrc = true;
    packer::ZipWriter damaged;
    damaged.AddEntry(bad);
    EXPECT_TRUE(Failed(List("zip", damaged.Build())));
}

TEST_F(PackerArchives, TarGzEntriesMatchPythonTarfile) {
    // 125 characters, more than the 100 of the ustar name field. With "f.txt" added, the path can
    // still be split at a slash into prefix and name; gnuName cannot, because its last part alone
    // has 304 characters.
    const std::string longFolder = "top/" + std::string(120, 'p') + "/";
    const std::string prefixName = longFolder + "f.txt";                      // ustar prefix split
    const std::string gnuName = "top/" + std::string(300, 'g') + ".txt";      // GNU long name
    // One byte more than a 512-byte tar block, so the data needs a second block that is almost all
    // padding.
    const std::string data513 = Binary(513);

    packer::TarWriter tar;
    tar.AddFolder("top", 0755);
    tar.AddFile("top/a.txt", "hello", 0644);
    tar.AddFile("top/sticky.sh", "#!/bin/sh\n", 01755);
    tar.AddFile("top/setuid", data513, 04755);
    tar.AddFile("top/empty", "", 0600);
    tar.AddFile(prefixName, "prefix");
    tar.AddFile(gnuName, "gnu");
    packer::TarEntrySpec forcedLong;
    forcedLong.name = "top/short-but-long.txt";
    forcedLong.data = "L";
    // This name has 22 characters and would fit the plain header; the long form is forced to show
    // that it reads back the same.
    forcedLong.nameForm = packer::TarNameForm::GnuLong;
    tar.AddEntry(forcedLong);
    tar.AddSymlink("top/link", "../../etc/passwd");
    tar.AddHardLink("top/hard", "top/a.txt");
    tar.AddDevice("top/chr", false, 1, 3);
    tar.AddDevice("top/blk", true, 8, 1);
    tar.AddFifo("top/fifo");
    tar.AddFile("../up.txt", "u");
    tar.AddFile("/abs.txt", "a");

    // Modes carry no type bits here, unlike in the zip listing. The fifth column holds a link's
    // target or a device's major and minor number. Entries added without a mode show the writer's
    // defaults, such as 644 for files and 777 for symlinks.
    const std::string expected =
        Line("top/", 0, "755", "dir", "-", "") +
        Line("top/a.txt", 5, "644", "file", "-", "hello") +
        Line("top/sticky.sh", 10, "1755", "file", "-", "#!/bin/sh\n") +
        Line("top/setuid", 513, "4755", "file", "-", data513) +
        Line("top/empty", 0, "600", "file", "-", "") +
        Line(prefixName, 6, "644", "file", "-", "prefix") +
        Line(gnuName, 3, "644", "file", "-", "gnu") +
        Line("top/short-but-long.txt", 1, "644", "file", "-", "L") +
        Line("top/link", 0, "777", "symlink", "../../etc/passwd", "") +
        Line("top/hard", 0, "644", "hardlink", "top/a.txt", "") +
        Line("top/chr", 0, "660", "chr", "1,3", "") +
        Line("top/blk", 0, "660", "blk", "8,1", "") +
        Line("top/fifo", 0, "644", "fifo", "-", "") +
        Line("../up.txt", 1, "644", "file", "-", "u") +
        Line("/abs.txt", 1, "644", "file", "-", "a");
    EXPECT_EQ(expected, List("tar", tar.BuildTarGz()));

    // Several gzip members read as one stream.
    packer::TarGzOptions members;
    members.members = 3;
    const std::string multi = tar.BuildTarGz(members);
    EXPECT_EQ(expected, List("tar", multi));
    // A gzip member starts with 0x1f, but compressed data can contain that byte too, so the count
    // is a lower bound.
    EXPECT_GE(std::count(multi.begin(), multi.end(), '\x1f'), 3);

    // A header with a bad checksum and a truncated stream are rejected.
    packer::TarWriter badSum;
    packer::TarEntrySpec bad;
    bad.name = "top/bad.txt";
    bad.data = "x";
    // tarfile raises an error for a bad header at the start of an archive but takes a later one as
    // its end, so the damaged entry has to come first.
    bad.badChecksum = true;
    badSum.AddEntry(bad);
    EXPECT_TRUE(Failed(List("tar", badSum.BuildTarGz())));
    packer::TarGzOptions cut;
    cut.truncateTo = multi.size() / 2;
    EXPECT_TRUE(Failed(List("tar", tar.BuildTarGz(cut))));
}

TEST_F(PackerArchives, MoCatalogReadsBackWithPythonGettext) {
    packer::MoWriter mo;
    mo.Add("Next", "Weiter");
    mo.Add("Cancel", "Abbrechen");
    // The header names the character set. Python falls back to ASCII without it and could not
    // decode the "Bär" entry.
    mo.AddStandardHeader();
    mo.Add("B\xc3\xa4r", "Bear");
    const std::string path = dir_ + "/driver.mo";
    rig::WriteFile(path, mo.Build());
    const std::string script =
        "import gettext,sys\n"
        "t=gettext.GNUTranslations(open(sys.argv[1],'rb'))\n"
        "print(t.gettext('Next'),t.gettext('Cancel'),t.gettext('B\\u00e4r'),t.gettext('Other'))\n";
    const std::string log = dir_ + "/mo.log";
    ASSERT_EQ(0, rig::RunCommand({SYSTEM_PYTHON, "-c", script, path}, 60000, log)) << rig::ReadFile(log);
    EXPECT_EQ("Weiter Abbrechen Bear Other\n", rig::ReadFile(log));
}

TEST_F(PackerArchives, InstallationSectionsAndTrailer) {
    packer::PackageBuilder b;
    b.payloadFormat = packer::PayloadFormat::TarGz;
    b.fields.packageName = "Trailer Test";
    b.AddPayloadFile("app/index.php", "<?php echo 1;", 0644);
    b.AddPayloadFile("app/conf/config.php", "<?php $a = 1;\n", 0666);
    b.AddConfigFile("conf/config.php", "666");
    b.AddLocalizedFile("de", "readme.txt", "Liesmich");
    const std::string path = dir_ + "/setup.bin";
    std::string error;
    ASSERT_TRUE(b.Write(path, &error)) << error;
    const std::string file = rig::ReadFile(path);
    // Guards the unsigned subtractions below, which would wrap around for a file shorter than the
    // trailer.
    ASSERT_GT(file.size(), 16u);

    const size_t size = file.size();
    // The trailer is four words: the first two both give the end of the stub, where the packed
    // item file starts, then come the starts of the payload and of the localized files.
    const uint32_t t0 = Word(file, size - 16), t1 = Word(file, size - 12), t2 = Word(file, size - 8),
                   t3 = Word(file, size - 4);
    EXPECT_EQ(b.stubSize, t1);
    EXPECT_EQ(t1, t0);
    // The order must hold before the sections are cut out, since t2 - t1 and t3 - t2 are unsigned
    // and would wrap.
    ASSERT_LT(t1, t2);
    ASSERT_LT(t2, t3);
    ASSERT_LT(t3, size - 16);

    const std::string itemFile = b.BuildItemFile();
    EXPECT_EQ(itemFile, Inflate(file.substr(t1, t2 - t1), itemFile.size()));
    // The configuration file's digest is the MD5 of its packaged bytes.
    EXPECT_NE(std::string::npos, itemFile.find(packer::Md5Hex("<?php $a = 1;\n")));

    // No folder was added to the package; the builder must supply each parent once, ahead of the
    // first file inside it.
    EXPECT_EQ(Line("app/", 0, "755", "dir", "-", "") +
                  Line("app/index.php", 13, "644", "file", "-", "<?php echo 1;") +
                  Line("app/conf/", 0, "755", "dir", "-", "") +
                  Line("app/conf/config.php", 14, "666", "file", "-", "<?php $a = 1;\n"),
              ListFile("tar", path, std::to_string(t2) + " " + std::to_string(t3 - t2)));
    // The last section has no end word of its own: it runs up to the trailer, hence size - 16 -
    // t3.
    EXPECT_EQ(Line("locale-files/", 0, "755", "dir", "-", "") +
                  Line("locale-files/de/", 0, "755", "dir", "-", "") +
                  Line("locale-files/de/readme.txt", 8, "644", "file", "-", "Liesmich"),
              ListFile("tar", path, std::to_string(t3) + " " + std::to_string(size - 16 - t3)));

    // Damage knobs: a trailer word of the test's choice, a file without a trailer.
    packer::InstallationWriter w = b.MakeWriter();
    // Word 0 now points one byte past the end of the file, while the other three words, the last
    // 12 bytes, must stay as they were.
    w.OverrideTrailerWord(0, static_cast<uint32_t>(size + 1));
    const std::string overridden = w.Build();
    EXPECT_EQ(size + 1, Word(overridden, size - 16));
    EXPECT_EQ(file.substr(size - 12), overridden.substr(size - 12));
    // Ten bytes cannot hold the 16-byte trailer.
    w.SetTruncateTo(10);
    EXPECT_EQ(10u, w.Build().size());
}

TEST_F(PackerArchives, SampleCommandWritesAZipPackage) {
    const std::string path = dir_ + "/sample.bin";
    const std::string usageLog = dir_ + "/usage.log";
    EXPECT_NE(0, rig::RunCommand({PACKER_BIN}, 60000, usageLog));
    EXPECT_NE(std::string::npos, rig::ReadFile(usageLog).find("usage"));
    const std::string log = dir_ + "/packer.log";
    ASSERT_EQ(0, rig::RunCommand({PACKER_BIN, "sample", path}, 60000, log)) << rig::ReadFile(log);
    const std::string file = rig::ReadFile(path);
    ASSERT_GT(file.size(), 16u);
    const size_t size = file.size();
    const uint32_t t2 = Word(file, size - 8), t3 = Word(file, size - 4);
    const std::string listing = ListFile("zip", path, std::to_string(t2) + " " + std::to_string(t3 - t2));
    // The tab closes the name column, so a longer name such as "config.php.bak" would not match.
    EXPECT_NE(std::string::npos, listing.find("sample-app/config.php\t"));
    EXPECT_NE(std::string::npos, listing.find("sample-app/index.php\t"));
    // The item file's size is not known here, so 1 MiB serves as an upper bound and Inflate trims
    // the result. If unpacking fails, the marker text makes the search below fail.
    const std::string itemFile = Inflate(file.substr(Word(file, size - 12), t2 - Word(file, size - 12)), 1 << 20);
    EXPECT_NE(std::string::npos, itemFile.find("Sample Application"));
}

}  // namespace
