// The zip and tar.gz readers against archives written by Python's zipfile/tarfile/gzip
// (tests/rig/make_archive.py), lying inside larger files.
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <cstdio>
#include <malloc.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/archive/archive_factory.h"
#include "engine/archive/gzip_window_stream.h"
#include "engine/archive/mode_text.h"
#include "engine/archive/tar_gz_archive.h"
#include "engine/archive/zip_archive.h"
#include "tests/rig/process.h"

#include <zlib.h>

namespace {

// Has archives written by the Python script or built by hand, walks them with the readers and
// compares names, modes, statuses and data with what was asked for. Entry data is described by a
// size and a seed only: the script fills it in and PatternBytes computes the same bytes here, so
// the two formulas must stay equal. Make returns the archive's window, WalkArchive collects a
// whole walk into a Walk, and the tests check that result. Tests about the order of single calls
// drive the reader directly.
std::string PatternBytes(std::size_t size, int seed) {
    std::string out(size, '\0');
    // i * 131 alone repeats every 256 bytes, which would make all 512-byte blocks alike; i >> 9
    // adds one per block, so that a lost or swapped neighbouring block shows. With seed 1 the data
    // starts with 7, 138.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return out;
}

// The window of an archive within a file, counted in bytes from the file's start. What lies around
// it may be junk or even another archive, and must not influence the reader.
struct Section {
    std::string path;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

// Gives each test a temporary folder of its own, so the path in a Section is good only until
// TearDown.
class ArchiveFiles : public ::testing::Test {
protected:
    void SetUp() override { dir_ = rig::MakeTempDir("archives"); }
    void TearDown() override { rig::RemoveTree(dir_); }

    // Runs the Python writer on a JSON description; the archive lies at the printed window.
    Section Make(const std::string& json) {
        // The counter keeps the files of several Make calls in one test apart.
        std::string base = dir_ + "/a" + std::to_string(count_++);
        rig::WriteFile(base + ".json", json);
        int rc = rig::RunCommand({SYSTEM_PYTHON, std::string(RIG_DIR) + "/make_archive.py", base + ".json", base + ".bin"},
                                 60000, base + ".log");
        // The log doubles as the failure message, since it holds what the script printed.
        EXPECT_EQ(rc, 0) << rig::ReadFile(base + ".log");
        Section s;
        s.path = base + ".bin";
        // The script's output must start with the two numbers, offset first. If they cannot be
        // parsed, length stays 0 and the next check fails.
        std::istringstream(rig::ReadFile(base + ".log")) >> s.offset >> s.length;
        EXPECT_GT(s.length, 0);
        return s;
    }
    // A copy of a file with `edit` applied to its bytes.
    std::string Edited(const Section& s, const std::function<void(std::string&)>& edit) {
        std::string bytes = rig::ReadFile(s.path);
        edit(bytes);
        std::string path = dir_ + "/edited" + std::to_string(count_++) + ".bin";
        rig::WriteFile(path, bytes);
        return path;
    }

    std::string dir_;
    // Raised at each use and shared by all code that numbers files in dir_, so that no test
    // overwrites a file it still needs.
    int count_ = 0;
};

// One entry as the walk met it. If the reader offers no stream, data stays empty and dataOk stays
// true, so dataOk alone does not prove that anything was read.
struct Got {
    ArchiveEntry entry;
    std::string data;
    bool dataOk = true; // every Read ended with 0, never -1
};

// The outcome of one walk. The entries are those met before the end or the failure, and status
// tells which of the two stopped it.
struct Walk {
    std::vector<Got> entries;
    ArchiveStatus status = ArchiveStatus::Closed;
    std::string error;
    bool anyReadFailed = false;
};

// Opens the window, reads each entry to its end and closes the reader, which can then be passed in
// again for another walk. A refused open returns early with no entries, only the reader's status
// and error. A small bufferSize forces more reads per entry.
Walk WalkArchive(archive& reader, const std::string& path, std::int64_t offset, std::int64_t length,
                 int bufferSize = 8192) {
    Walk walk;
    if (!reader.OpenSection(path, offset, length)) {
        walk.status = reader.Status();
        walk.error = reader.ErrorText();
        return walk;
    }
    ArchiveEntry entry;
    std::vector<char> buffer(bufferSize);
    while (reader.NextEntry(entry)) {
        Got got;
        got.entry = entry;
        if (ArchiveEntryStream* stream = reader.CurrentEntryStream()) {
            int n;
            // The value that ends the loop counts: 0 with a finished stream means the data is
            // complete, a negative one means that reading failed. What was read before a failure
            // is kept.
            while ((n = stream->Read(buffer.data(), bufferSize)) > 0)
                got.data.append(buffer.data(), n);
            got.dataOk = n == 0 && stream->Finished();
            walk.anyReadFailed = walk.anyReadFailed || !got.dataOk;
        }
        // Entries whose data failed are recorded too, so that the damage tests can look at what
        // was handed out.
        walk.entries.push_back(got);
    }
    // Taken before Close, so that they describe the walk and not the closed reader.
    walk.status = reader.Status();
    walk.error = reader.ErrorText();
    reader.Close();
    return walk;
}

// Returns the first entry of that name, or nullptr. The pointer leads into walk.entries, so the
// Walk must outlive it.
const Got* Find(const Walk& walk, const std::string& name) {
    for (const Got& g : walk.entries)
        if (g.entry.name == name)
            return &g;
    return nullptr;
}

// Gives two digits per byte, high half first: 0x1F becomes "1f". The loop variable is unsigned
// because a negative char would index before the digits.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Entries shared by the zip and tar.gz cases: name, size, mode, seed.
struct FileCase {
    const char* name;
    std::size_t size;
    // Permission and special bits only; ExpectFileCases adds the file type bit.
    int mode;
    // Asks for storing without compression, which only the zip description passes on.
    bool stored;
};
// The sizes surround tar's 512-byte block: nothing, one byte, exactly one block and one byte over,
// while 300000 bytes need many reads. The modes cover the setuid, setgid and sticky bits. A row's
// position gives its seed, 1 to 7, and tests that count entries rely on there being seven rows.
const FileCase kFiles[] = {
    {"app/index.php", 1200, 0644, false},
    {"app/bin/run.sh", 513, 0755, true},
    {"app/data/big.bin", 300000, 01755, false},
    {"app/empty.txt", 0, 0600, false},
    {"app/suid", 512, 04755, true},
    {"app/sgid", 1, 02750, false},
    {"app/sticky-noexec", 10, 01644, false},
};

// Returns the entries joined by commas but without the brackets, so that a test can append its own
// before closing the list. The folder comes first, then kFiles in order.
std::string FileEntriesJson(bool zip) {
    // JSON has no octal numbers, so modes are written in decimal: 0755 becomes 493.
    std::string json = "{\"name\":\"app/\",\"type\":\"dir\",\"mode\":" + std::to_string(0755) + "}";
    int seed = 1;
    for (const FileCase& f : kFiles) {
        json += ",{\"name\":\"" + std::string(f.name) + "\",\"size\":" + std::to_string(f.size) +
                ",\"seed\":" + std::to_string(seed++) + ",\"mode\":" + std::to_string(f.mode);
        if (zip && f.stored)
            json += ",\"stored\":true";
        json += "}";
    }
    return json;
}

// Checks the entries that FileEntriesJson described, looking them up by name so that additional
// ones do not matter. A failed ASSERT here leaves only this helper, and the calling test goes on.
void ExpectFileCases(const Walk& walk) {
    // Must count as FileEntriesJson does, from 1 and one per row, or the expected bytes belong to
    // another file.
    int seed = 1;
    for (const FileCase& f : kFiles) {
        const Got* g = Find(walk, f.name);
        ASSERT_NE(g, nullptr) << f.name;
        EXPECT_TRUE(g->entry.IsFile()) << f.name;
        EXPECT_EQ(g->entry.size, static_cast<std::int64_t>(f.size)) << f.name;
        EXPECT_TRUE(g->dataOk) << f.name;
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 300000 bytes.
        EXPECT_TRUE(g->data == PatternBytes(f.size, seed++)) << f.name;
        char octal[8];
        // The permission text leaves out the special bits: 04755 is expected as "755". They show
        // up in the mode text alone.
        std::snprintf(octal, sizeof octal, "%o", f.mode & 0777);
        EXPECT_EQ(g->entry.permissionText, octal) << f.name;
        // 0100000 marks a regular file, so 01755 is looked up as 0101755.
        EXPECT_EQ(g->entry.modeText, ModeText(0100000 | f.mode)) << f.name;
    }
    const Got* top = Find(walk, "app/");
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->entry.IsFolder());
    EXPECT_EQ(top->entry.modeText, "drwxr-xr-x ");
}

// Each special bit is tried with and without the execute bit it shares a letter with: 0104755
// gives a small s, 0104644 a capital S. The text ends in a blank, which is part of the expected
// result.
TEST(ModeTextTest, LsFormOfModes) {
    struct { unsigned mode; const char* text; } cases[] = {
        {0100644, "-rw-r--r-- "}, {040755, "drwxr-xr-x "}, {0101755, "-rwxr-xr-t "},
        {0101644, "-rw-r--r-T "}, {0104755, "-rwsr-xr-x "}, {0104644, "-rwSr--r-- "},
        {0102750, "-rwxr-s--- "}, {0102740, "-rwxr-S--- "}, {0120777, "lrwxrwxrwx "},
        {010600, "prw------- "}, {020666, "crw-rw-rw- "}, {0100000, "---------- "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModeText(c.mode), c.text) << std::oct << c.mode;
    // Index 9 is the last of the nine permission letters, after the type letter at 0, and the
    // place where the sticky bit shows.
    EXPECT_EQ(ModeText(0101755)[9], 't');
    EXPECT_NE(ModeText(0100644)[9], 't');
}

TEST_F(ArchiveFiles, ZipInsideLargerFileReadsEveryEntry) {
    // Two entries join the shared ones: a file for which no mode is recorded, and a symlink with
    // mode 511, which is 0777.
    std::string entries = FileEntriesJson(true) +
                          ",{\"name\":\"app/nomode.txt\",\"size\":33,\"seed\":40,\"no_mode\":true}"
                          ",{\"name\":\"app/link\",\"type\":\"symlink\",\"link\":\"index.php\",\"mode\":511}";
    Section s = Make("{\"format\":\"zip\",\"junk_before\":300000,\"junk_after\":200000,\"entries\":[" + entries + "]}");
    ZipPackageReader reader;
    Walk walk = WalkArchive(reader, s.path, s.offset, s.length);
    EXPECT_EQ(walk.status, ArchiveStatus::End) << walk.error;
    // One folder, seven files and the two added here.
    ASSERT_EQ(walk.entries.size(), 10u);
    EXPECT_EQ(walk.entries[0].entry.name, "app/");
    EXPECT_EQ(walk.entries[1].entry.name, "app/index.php");
    ExpectFileCases(walk);

    const Got* nomode = Find(walk, "app/nomode.txt");
    ASSERT_NE(nomode, nullptr);
    // Without a recorded mode both texts stay empty instead of showing an invented default.
    EXPECT_EQ(nomode->entry.modeText, "");
    EXPECT_EQ(nomode->entry.permissionText, "");
    EXPECT_EQ(nomode->data, PatternBytes(33, 40));
    const Got* link = Find(walk, "app/link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->entry.type, ArchiveEntryType::Symlink);

    // The same archive alone in its own file gives the same entries.
    std::string alone = dir_ + "/alone.zip";
    // Cuts out exactly the window, so that offset 0 of the new file is the archive's first byte.
    // The walk below reuses the reader closed by the first one.
    rig::WriteFile(alone, rig::ReadFile(s.path).substr(s.offset, s.length));
    Walk again = WalkArchive(reader, alone, 0, s.length);
    EXPECT_EQ(again.status, ArchiveStatus::End) << again.error;
    ASSERT_EQ(again.entries.size(), walk.entries.size());
    for (std::size_t i = 0; i < walk.entries.size(); ++i) {
        EXPECT_EQ(again.entries[i].entry.name, walk.entries[i].entry.name);
        EXPECT_EQ(again.entries[i].entry.modeText, walk.entries[i].entry.modeText);
        EXPECT_TRUE(again.entries[i].data == walk.entries[i].data);
    }
}

TEST_F(ArchiveFiles, ZipOfManyEntriesIsWalkedWhole) {
    Section s = Make("{\"format\":\"zip\",\"junk_before\":1000,\"count\":5000}");
    ZipPackageReader reader;
    Walk walk = WalkArchive(reader, s.path, s.offset, s.length, 1024);
    EXPECT_EQ(walk.status, ArchiveStatus::End) << walk.error;
    // Has to stop the test on failure, because the samples below index up to 4999.
    ASSERT_EQ(walk.entries.size(), 5000u);
    for (int i : {0, 1, 2500, 4999}) {
        char name[32];
        // Five digits with leading zeros, so entry 2500 is many/f02500.txt.
        std::snprintf(name, sizeof name, "many/f%05d.txt", i);
        EXPECT_EQ(walk.entries[i].entry.name, name);
        EXPECT_EQ(walk.entries[i].data, "entry " + std::to_string(i) + "\n");
        EXPECT_EQ(walk.entries[i].entry.permissionText, "644");
    }
    EXPECT_FALSE(walk.anyReadFailed);
}

TEST_F(ArchiveFiles, TarGzInsideLargerFileReadsEveryEntry) {
    // The three formats write their headers differently but must lead to the same entries.
    for (const char* format : {"gnu", "ustar", "pax"}) {
        SCOPED_TRACE(format);
        std::string entries = FileEntriesJson(false) +
                              ",{\"name\":\"app/link\",\"type\":\"symlink\",\"link\":\"index.php\"}"
                              ",{\"name\":\"app/hard\",\"type\":\"hardlink\",\"link\":\"app/index.php\"}"
                              ",{\"name\":\"app/fifo\",\"type\":\"fifo\"}"
                              ",{\"name\":\"app/after\",\"size\":700,\"seed\":50}";
        Section s = Make(std::string("{\"format\":\"tar.gz\",\"tar_format\":\"") + format +
                         "\",\"junk_before\":300000,\"junk_after\":300000,\"entries\":[" + entries + "]}");
        TarGzPackageReader reader;
        Walk walk = WalkArchive(reader, s.path, s.offset, s.length);
        EXPECT_EQ(walk.status, ArchiveStatus::End) << walk.error;
        // The folder and seven files, then the four entries added above.
        ASSERT_EQ(walk.entries.size(), 12u);
        ExpectFileCases(walk);
        const Got* link = Find(walk, "app/link");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->entry.type, ArchiveEntryType::Symlink);
        EXPECT_EQ(link->entry.linkTarget, "index.php");
        EXPECT_EQ(link->entry.modeText[0], 'l');
        const Got* hard = Find(walk, "app/hard");
        ASSERT_NE(hard, nullptr);
        EXPECT_EQ(hard->entry.type, ArchiveEntryType::HardLink);
        // A hard link carries no data of its own; its bytes are stored under the entry it points
        // to.
        EXPECT_EQ(hard->entry.size, 0);
        const Got* fifo = Find(walk, "app/fifo");
        ASSERT_NE(fifo, nullptr);
        EXPECT_EQ(fifo->entry.type, ArchiveEntryType::Other);
        // This entry follows three that have no data. If one of them made the walk skip too much
        // or too little, its header or its bytes would come out wrong.
        const Got* after = Find(walk, "app/after");
        ASSERT_NE(after, nullptr);
        EXPECT_TRUE(after->data == PatternBytes(700, 50));
    }
}

TEST_F(ArchiveFiles, TarEntryReadsStopAtBlocksAndSkipsKeepTheWalkOnHeaders) {
    // The sizes are picked for the block arithmetic: 513 bytes fill two blocks, of which the
    // second holds a single byte, and the empty entry has no data blocks at all.
    Section s = Make("{\"format\":\"tar.gz\",\"entries\":[{\"name\":\"a\",\"size\":513,\"seed\":3},"
                     "{\"name\":\"zero\",\"size\":0},{\"name\":\"b\",\"size\":5000,\"seed\":4},"
                     "{\"name\":\"c\",\"size\":2000,\"seed\":5},{\"name\":\"d\",\"size\":3,\"seed\":6}]}");
    TarGzPackageReader reader;
    ASSERT_TRUE(reader.OpenSection(s.path, s.offset, s.length)) << reader.ErrorText();
    ArchiveEntry e;
    char buffer[8192];
    ASSERT_TRUE(reader.NextEntry(e));
    EXPECT_EQ(e.name, "a");
    ArchiveEntryStream* stream = reader.CurrentEntryStream();
    ASSERT_NE(stream, nullptr);
    // A read stops at the block's end however large the buffer is, so 513 bytes arrive as 512,
    // then 1, and then 0 for the end.
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 512);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 1);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(stream->Finished());

    ASSERT_TRUE(reader.NextEntry(e));
    EXPECT_EQ(e.name, "zero");
    EXPECT_EQ(reader.CurrentEntryStream()->Read(buffer, sizeof buffer), 0);
    // Skipping an entry that is already used up must succeed and must not move past the next
    // header.
    EXPECT_TRUE(reader.SkipEntry(e));

    ASSERT_TRUE(reader.NextEntry(e)); // skipped whole
    EXPECT_EQ(e.name, "b");
    EXPECT_TRUE(reader.SkipEntry(e));

    ASSERT_TRUE(reader.NextEntry(e)); // read in part only: the rest is passed over
    EXPECT_EQ(e.name, "c");
    // Stops in the middle of a block, with 1900 of the 2000 bytes unread. The next header is only
    // found if NextEntry passes over these and the padding behind them.
    EXPECT_EQ(reader.CurrentEntryStream()->Read(buffer, 100), 100);

    ASSERT_TRUE(reader.NextEntry(e));
    EXPECT_EQ(e.name, "d");
    EXPECT_EQ(reader.CurrentEntryStream()->Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), PatternBytes(3, 6));
    // NextEntry returns false at the end as well as on damage, so the status has to be asked which
    // it was.
    EXPECT_FALSE(reader.NextEntry(e));
    EXPECT_EQ(reader.Status(), ArchiveStatus::End);
    EXPECT_FALSE(reader.Failed());
    reader.Close();
}

TEST_F(ArchiveFiles, TarLongNamesAndPrefixes) {
    // 300 characters fit neither the 100-byte name field nor the ustar split into prefix and name,
    // so gnu and pax need additional records for them.
    std::string longName = "app/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(54, 'f');
    ASSERT_EQ(longName.size(), 300u);
    // 144 characters, too long for the name field alone. In ustar it splits at a slash into a
    // 94-byte prefix and the 49-byte rest, which the reader has to join again.
    std::string prefixed = "app/" + std::string(90, 'p') + "/" + std::string(40, 'q') + "/file.txt";
    // Longer than the 100-byte link field, which ustar cannot extend; that format therefore gets
    // no such entry below.
    std::string longLink = std::string(150, 'l');
    struct { const char* format; std::string name; } cases[] = {
        {"gnu", longName}, {"pax", longName}, {"ustar", prefixed}, {"gnu", prefixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.name);
        std::string json = std::string("{\"format\":\"tar.gz\",\"tar_format\":\"") + c.format + "\",\"entries\":[" +
                           "{\"name\":\"" + c.name + "\",\"size\":600,\"seed\":7},"
                           "{\"name\":\"app/short\",\"size\":5,\"seed\":8}" +
                           (std::string(c.format) != "ustar"
                                ? ",{\"name\":\"app/ln\",\"type\":\"symlink\",\"link\":\"" + longLink + "\"}"
                                : std::string()) +
                           "]}";
        Section s = Make(json);
        TarGzPackageReader reader;
        Walk walk = WalkArchive(reader, s.path, s.offset, s.length);
        EXPECT_EQ(walk.status, ArchiveStatus::End) << walk.error;
        ASSERT_GE(walk.entries.size(), 2u);
        EXPECT_EQ(walk.entries[0].entry.name, c.name);
        EXPECT_TRUE(walk.entries[0].data == PatternBytes(600, 7));
        // The long name belongs to one entry only and must not stick to the one after it.
        EXPECT_EQ(walk.entries[1].entry.name, "app/short");
        // Only gnu and pax have the third entry.
        if (walk.entries.size() > 2) {
            EXPECT_EQ(walk.entries[2].entry.linkTarget, longLink);
        }
    }
}

TEST_F(ArchiveFiles, ConcatenatedGzipMembersAndWindowEnd) {
    // A second archive right after the window must not be seen.
    Section other = Make("{\"format\":\"tar.gz\",\"entries\":[{\"name\":\"outside\",\"size\":10}]}");
    // The whole file of the other archive is placed directly behind the window through after_hex,
    // so that a reader running past the end would find valid gzip data there.
    std::string otherBytes = rig::ReadFile(other.path);
    // Four gzip members make up one tar stream, and the reader must carry on from one to the next
    // without taking the end of a member for the end of the archive.
    Section s = Make("{\"format\":\"tar.gz\",\"gzip_members\":4,\"junk_before\":5000,\"after_hex\":\"" +
                     Hex(otherBytes) + "\",\"entries\":[{\"name\":\"x/a\",\"size\":20000,\"seed\":9},"
                     "{\"name\":\"x/b\",\"size\":7000,\"seed\":10},{\"name\":\"x/c\",\"size\":1,\"seed\":11}]}");
    TarGzPackageReader reader;
    Walk walk = WalkArchive(reader, s.path, s.offset, s.length);
    EXPECT_EQ(walk.status, ArchiveStatus::End) << walk.error;
    ASSERT_EQ(walk.entries.size(), 3u);
    EXPECT_TRUE(walk.entries[0].data == PatternBytes(20000, 9));
    EXPECT_TRUE(walk.entries[1].data == PatternBytes(7000, 10));
    EXPECT_TRUE(walk.entries[2].data == PatternBytes(1, 11));

    // The gzip layer alone: its bytes stop at the window's end.
    GzipWindowStream gz;
    ASSERT_TRUE(gz.Open(s.path, s.offset, s.length));
    std::string all;
    char buffer[3000];
    long n;
    while ((n = gz.Read(buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    // 0 is the clean end; a negative value would mean an error.
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(gz.AtEnd());
    // A tar stream consists of whole 512-byte blocks, so any remainder would mean lost or surplus
    // bytes.
    EXPECT_EQ(all.size() % 512, 0u);
    EXPECT_EQ(all.find("outside"), std::string::npos);
}

TEST_F(ArchiveFiles, DamagedArchivesAreErrorsNotTheEnd) {
    const std::string tarEntries = "\"entries\":[{\"name\":\"a\",\"size\":40000,\"seed\":12},"
                                   "{\"name\":\"b\",\"size\":100,\"seed\":13},{\"name\":\"c\",\"size\":100,\"seed\":14}]";
    const std::string zipEntries = "\"entries\":[{\"name\":\"s.bin\",\"size\":4000,\"seed\":15,\"stored\":true},"
                                   "{\"name\":\"d.bin\",\"size\":40000,\"seed\":16}]";
    // One kind of damage per row. The gzip trailer has 8 bytes, the CRC before the length, so a
    // flip at -8 hits the CRC, one at -2 the length, and cutting 4 bytes removes the length.
    struct Case {
        const char* what;
        std::string json;
        bool zip;
        // zip: the archive cannot be opened at all. tar.gz: the gzip layer is damaged, which is
        // found before any entry data is handed out (at open, or at the first data read).
        bool failsAtOpen;
    } cases[] = {
        // Second header's name (40000 bytes of data: header 2 at 512 + 40448).
        {"bad tar checksum", "{\"format\":\"tar.gz\",\"tar_flip\":40964," + tarEntries + "}", false, false},
        {"gzip cut in the middle", "{\"format\":\"tar.gz\",\"body_truncate\":300," + tarEntries + "}", false, true},
        {"gzip trailer cut", "{\"format\":\"tar.gz\",\"body_truncate\":4," + tarEntries + "}", false, true},
        {"gzip CRC flipped", "{\"format\":\"tar.gz\",\"body_flip\":-8," + tarEntries + "}", false, true},
        {"gzip length flipped", "{\"format\":\"tar.gz\",\"body_flip\":-2," + tarEntries + "}", false, true},
        {"compressed byte flipped", "{\"format\":\"tar.gz\",\"body_flip\":200," + tarEntries + "}", false, true},
        {"second gzip member cut", "{\"format\":\"tar.gz\",\"gzip_members\":2,\"body_truncate\":30," + tarEntries + "}",
         false, true},
        {"not gzip at all", "{\"format\":\"tar.gz\",\"body_flip\":0," + tarEntries + "}", false, true},
        {"zip stored data flipped (CRC)", "{\"format\":\"zip\",\"body_flip\":100," + zipEntries + "}", true, false},
        {"zip central directory broken", "{\"format\":\"zip\",\"zip_break_cd\":true," + zipEntries + "}", true, true},
        {"zip end record cut", "{\"format\":\"zip\",\"body_truncate\":10," + zipEntries + "}", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Section s = Make(c.json);
        // The reader is made and used through the base class, so both kinds have to report damage
        // in the same way.
        std::unique_ptr<archive> reader = MakeArchiveReader(c.zip ? ArchiveKindZip : ArchiveKindGzip);
        ASSERT_TRUE(reader);
        Walk walk = WalkArchive(*reader, s.path, s.offset, s.length);
        if (c.failsAtOpen && c.zip) {
            // A zip's entries are listed in the directory at its end, so damage there has to be
            // noticed at open.
            EXPECT_EQ(walk.status, ArchiveStatus::OpenFailed);
        } else if (c.failsAtOpen) {
            // The damage may be reported at open or at the first read. In the second case entries
            // may already be listed, but none may have given out a byte.
            EXPECT_TRUE(walk.status == ArchiveStatus::OpenFailed || walk.status == ArchiveStatus::Damaged);
            for (const Got& g : walk.entries) {
                EXPECT_FALSE(g.dataOk) << g.entry.name;
                EXPECT_TRUE(g.data.empty()) << g.entry.name;
            }
        } else {
            // This damage lies inside an archive that opens well: it comes up when the walk
            // reaches the second tar header, or when the CRC of the stored zip data is checked.
            EXPECT_EQ(walk.status, ArchiveStatus::Damaged) << walk.entries.size() << " entries";
        }
        EXPECT_FALSE(walk.error.empty());
        if (walk.anyReadFailed) {
            // A failed read must not be forgotten by the end of the walk, or a caller looking only
            // at the status would take the archive as complete.
            EXPECT_EQ(walk.status, ArchiveStatus::Damaged);
        }
        // The zip description has 2 entries and the tar one 3, so damage must not make additional
        // entries appear.
        EXPECT_LT(walk.entries.size(), c.zip ? 3u : 4u);
        // Every entry handed out whole and without error carries the right bytes.
        for (const Got& g : walk.entries)
            if (g.dataOk && g.entry.name == "a") {
                // Only the tar cases have an entry "a". With the bad second header it comes before
                // the damage and must still be whole.
                EXPECT_TRUE(g.data == PatternBytes(40000, 12));
            }
    }
}

TEST_F(ArchiveFiles, SectionChangedBetweenTwoWalksIsCheckedAgain) {
    // A clean walk to the end stands for the whole-stream check of the next walk of the same
    // section; once the file changes, the next walk checks again before handing out data.
    Section s = Make("{\"format\":\"tar.gz\",\"entries\":[{\"name\":\"a\",\"size\":40000,\"seed\":21}]}");
    std::unique_ptr<archive> reader = MakeArchiveReader(ArchiveKindGzip);
    Walk first = WalkArchive(*reader, s.path, s.offset, s.length);
    ASSERT_EQ(first.status, ArchiveStatus::End);
    // The same reader object walks the unchanged file again and must still deliver its data.
    Walk again = WalkArchive(*reader, s.path, s.offset, s.length);
    ASSERT_EQ(again.status, ArchiveStatus::End);
    ASSERT_EQ(again.entries.size(), 1u);
    EXPECT_TRUE(again.entries[0].dataOk);

    // Flip the gzip CRC in place (the last 8 bytes of the section are CRC and length).
    std::string bytes = rig::ReadFile(s.path);
    // XOR with a nonzero value always changes the byte, and the section keeps its length, so the
    // size does not give the change away.
    bytes[static_cast<std::size_t>(s.offset + s.length - 8)] ^= 0x5a;
    // Lets time pass between the last walk and the rewrite, so that the file's time stamps can
    // differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rig::WriteFile(s.path, bytes);
    Walk damaged = WalkArchive(*reader, s.path, s.offset, s.length);
    // Either status will do, as long as none of the entries listed so far has handed out data.
    EXPECT_TRUE(damaged.status == ArchiveStatus::Damaged || damaged.status == ArchiveStatus::OpenFailed);
    for (const Got& g : damaged.entries)
        EXPECT_TRUE(g.data.empty());
}

// Hand-made tar headers for what no ordinary writer produces.
std::string TarHeader(const std::string& name, char type, const std::string& sizeField, unsigned mode = 0644) {
    // The header is one block of zeros over which the fields are laid at their fixed offsets. Each
    // replace must put in as many bytes as it takes out, or all later fields shift.
    std::string h(512, '\0');
    h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
    char field[16];
    std::snprintf(field, sizeof field, "%07o", mode);
    // Seven octal digits and the closing NUL that snprintf wrote, so 0644 fills the field as
    // "0000644" plus NUL.
    h.replace(100, 8, std::string(field, 8));
    h.replace(108, 8, std::string("0000000\0", 8));
    h.replace(116, 8, std::string("0000000\0", 8));
    // Taken as raw bytes so that a test can pass a binary or broken size. It must have at least 12
    // bytes, since a shorter text would shrink the header.
    h.replace(124, 12, sizeField.substr(0, 12));
    h.replace(136, 12, std::string("00000000000\0", 12));
    h[156] = type;
    h.replace(257, 8, std::string("ustar  \0", 8));
    // The checksum is defined over the header with its own field filled with blanks. So this comes
    // after all other fields, and a field changed later would make the sum wrong.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    // Summed as unsigned bytes; a signed char would subtract for values from 0x80 up, as in the
    // base-256 size.
    for (unsigned char c : h)
        sum += c;
    std::snprintf(field, sizeof field, "%06o", sum);
    // Six digits, a NUL and a blank. Six are enough: 512 bytes of 255 add up to 130560, octal
    // 377000.
    h.replace(148, 8, std::string(field, 6) + std::string("\0 ", 2));
    return h;
}
// Makes a size field of eleven octal digits and a NUL: 5000 becomes "00000011610". Values from 8
// GiB up need more digits and would be cut.
std::string Octal12(std::uint64_t v) {
    char f[16];
    std::snprintf(f, sizeof f, "%011llo", static_cast<unsigned long long>(v));
    return std::string(f, 11) + std::string(1, '\0');
}
// Fills up with zeros to whole blocks: 3 bytes become 512, 700 become 1024, and empty data stays
// empty.
std::string Padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}
std::string GzipBytes(const std::string& raw) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, which lets a single deflate call with Z_FINISH
    // do the whole job. total_out then gives the real length.
    std::string out(deflateBound(&zs, raw.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST_F(ArchiveFiles, HostileTarHeaders) {
    // Two blocks of zeros, the regular end mark of a tar stream.
    const std::string end(1024, '\0');
    std::string unterminated(700, 'n'); // long name data without a NUL
    std::string base256(12, '\0');
    // The high bit of the first byte says that the size is a binary number, highest byte first,
    // instead of octal digits.
    base256[0] = static_cast<char>(0x80);
    base256[11] = static_cast<char>(0x03); // 3 bytes
    // The rows pair up what is refused with what is tolerated. A stream that stops after a
    // complete entry ends normally even without end blocks, while one that declares 5000 bytes and
    // holds a single block is damaged. A 10 MiB long name is refused; one of 700 bytes without a
    // closing NUL is taken by its length.
    struct Case {
        const char* what;
        std::string tar;
        ArchiveStatus status;
        // Left empty when the walk is not expected to give a first entry to check.
        std::string firstName;
    } cases[] = {
        {"huge long name", TarHeader("././@LongLink", 'L', Octal12(10u << 20)) + Padded("x") + end,
         ArchiveStatus::Damaged, ""},
        {"long name without NUL",
         TarHeader("././@LongLink", 'L', Octal12(unterminated.size())) + Padded(unterminated) +
             TarHeader("short", '0', Octal12(2)) + Padded("ok") + end,
         ArchiveStatus::End, unterminated},
        {"long link then long name",
         TarHeader("././@LongLink", 'K', Octal12(4)) + Padded(std::string("tgt\0", 4)) +
             TarHeader("././@LongLink", 'L', Octal12(9)) + Padded(std::string("longname\0", 9)) +
             TarHeader("short", '2', Octal12(0)) + end,
         ArchiveStatus::End, "longname"},
        {"base-256 size", TarHeader("b256", '0', base256) + Padded("abc") + end, ArchiveStatus::End, "b256"},
        {"size field not a number", TarHeader("bad", '0', std::string("12x4567\0\0\0\0\0", 12)) + end,
         ArchiveStatus::Damaged, ""},
        {"entry cut short", TarHeader("cut", '0', Octal12(5000)) + Padded("abc"), ArchiveStatus::Damaged, "cut"},
        {"no end blocks", TarHeader("one", '0', Octal12(1)) + Padded("1"), ArchiveStatus::End, "one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir_ + "/hostile" + std::to_string(count_++) + ".bin";
        std::string gz = GzipBytes(c.tar);
        rig::WriteFile(path, std::string(3000, 'j') + gz + std::string(3000, 'j'));
        TarGzPackageReader reader;
        // The window starts behind the 3000 junk bytes and covers just the gzip data, so the junk
        // after it stays outside.
        Walk walk = WalkArchive(reader, path, 3000, gz.size());
        EXPECT_EQ(walk.status, c.status) << walk.error;
        if (!c.firstName.empty()) {
            ASSERT_FALSE(walk.entries.empty());
            EXPECT_EQ(walk.entries[0].entry.name, c.firstName);
        }
    }
}

TEST_F(ArchiveFiles, ReadersReopenAndRunSideBySide) {
    Section tgz = Make("{\"format\":\"tar.gz\",\"junk_before\":777,\"entries\":[{\"name\":\"t/one\",\"size\":900}]}");
    Section zip = Make("{\"format\":\"zip\",\"junk_before\":999,\"entries\":[{\"name\":\"z/one\",\"size\":900}]}");
    // Two readers of each kind, so that state shared between objects would show as mixed-up
    // archives.
    TarGzPackageReader first, second;
    ZipPackageReader zipFirst, zipSecond;
    ASSERT_TRUE(first.OpenSection(tgz.path, tgz.offset, tgz.length));
    // The refusal must also leave the open walk alone, which goes on below with NextEntry.
    EXPECT_FALSE(first.OpenSection(tgz.path, tgz.offset, tgz.length)); // already open
    ASSERT_TRUE(zipFirst.OpenSection(zip.path, zip.offset, zip.length));
    // Each reader keeps its own window, so a second one of the same kind reads its own archive.
    Walk other = WalkArchive(second, tgz.path, tgz.offset, tgz.length);
    EXPECT_EQ(other.status, ArchiveStatus::End);
    ASSERT_EQ(other.entries.size(), 1u);
    Walk otherZip = WalkArchive(zipSecond, zip.path, zip.offset, zip.length);
    EXPECT_EQ(otherZip.status, ArchiveStatus::End);
    ASSERT_EQ(otherZip.entries.size(), 1u);
    ArchiveEntry e;
    // Still the first entry, although the second reader has meanwhile walked the same file to its
    // end.
    ASSERT_TRUE(first.NextEntry(e));
    EXPECT_EQ(e.name, "t/one");
    ASSERT_TRUE(zipFirst.NextEntry(e));
    EXPECT_EQ(e.name, "z/one");
    // Needed before the rounds below, because an open reader refuses another OpenSection.
    first.Close();
    zipFirst.Close();
    // The upload walks the archive twice.
    for (int round = 0; round < 2; ++round) {
        Walk w = WalkArchive(first, tgz.path, tgz.offset, tgz.length);
        EXPECT_EQ(w.status, ArchiveStatus::End);
        ASSERT_EQ(w.entries.size(), 1u);
        // The description names no seed, and the data is expected to be that of seed 1.
        EXPECT_TRUE(w.entries[0].data == PatternBytes(900, 1));
    }
    // Windows outside the file and missing files are refused at open.
    EXPECT_FALSE(first.OpenSection(tgz.path, tgz.offset, tgz.length + 10000000));
    EXPECT_EQ(first.Status(), ArchiveStatus::OpenFailed);
    // A negative offset is refused too, even though the length by itself would fit.
    EXPECT_FALSE(zipFirst.OpenSection(zip.path, -5, zip.length));
    EXPECT_FALSE(zipFirst.OpenSection(dir_ + "/missing", 0, 100));
    EXPECT_FALSE(first.OpenSection(dir_ + "/missing", 0, 100));
}

// A refused open leaves nothing behind: the locale extraction and every upload attempt open the
// readers again and again. (Under the address sanitizer a leak also fails the run at exit.)
TEST_F(ArchiveFiles, RefusedOpensLeaveNoMemoryBehind) {
    Section tgz = Make("{\"format\":\"tar.gz\",\"entries\":[{\"name\":\"t/one\",\"size\":10}]}");
    // Counts the bytes in allocated heap blocks, so memory that was freed but kept by the
    // allocator does not show up.
    auto heapInUse = [] { return mallinfo2().uordblks; };
    // Each pass makes 6000 refused opens, half for a missing file and half for a window beyond the
    // file's end. Every round has a new reader, so what its destructor fails to free adds up.
    auto refuseMany = [&] {
        for (int i = 0; i < 3000; ++i) {
            TarGzPackageReader reader;
            EXPECT_FALSE(reader.OpenSection(dir_ + "/missing", 0, 100));
            EXPECT_FALSE(reader.OpenSection(tgz.path, tgz.offset, tgz.length + 10000000));
        }
    };
    refuseMany();  // whatever the first calls set up once is not a leak
    const size_t before = heapInUse();
    refuseMany();
    const size_t after = heapInUse();
    // Each refused open used to keep libtar's path table (about 2 KB): 12 MB for these 6000.
    EXPECT_LT(after, before + 256 * 1024) << (after - before) << " bytes more in use";
}

TEST_F(ArchiveFiles, FactoryChoosesTheReaderByKind) {
    Section tgz = Make("{\"format\":\"tar.gz\",\"junk_before\":100,\"entries\":[{\"name\":\"a\",\"size\":1}]}");
    Section zip = Make("{\"format\":\"zip\",\"junk_before\":100,\"entries\":[{\"name\":\"a\",\"size\":1}]}");
    EXPECT_EQ(DetectArchiveKindOfSection(tgz.path, tgz.offset, tgz.length), ArchiveKindGzip);
    EXPECT_EQ(DetectArchiveKindOfSection(zip.path, zip.offset, zip.length), ArchiveKindZip);
    // These 100 bytes are the junk before the archive: readable, but of no known kind.
    EXPECT_EQ(DetectArchiveKindOfSection(zip.path, 0, 100), ArchiveKindNone);
    // One byte is too little to recognize a kind by, so the fallback given as the last argument
    // comes back; the missing file below is treated the same way.
    EXPECT_EQ(DetectArchiveKindOfSection(zip.path, zip.offset, 1, 7), 7);
    EXPECT_EQ(DetectArchiveKindOfSection(dir_ + "/missing", 0, 100, 5), 5);
    auto z = MakeArchiveReader(ArchiveKindZip);
    auto t = MakeArchiveReader(ArchiveKindGzip);
    // The factory returns the base class, so the cast is what shows which reader was made.
    EXPECT_NE(dynamic_cast<ZipPackageReader*>(z.get()), nullptr);
    EXPECT_NE(dynamic_cast<TarGzPackageReader*>(t.get()), nullptr);
    // No kind means no reader, so callers have to test the pointer before using it.
    EXPECT_EQ(MakeArchiveReader(ArchiveKindNone), nullptr);
}

} // namespace
