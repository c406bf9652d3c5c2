// The FTP listing parser: every line format the parser knows (with the servers' real variants),
// the folder/link/file decision of whole listings, line ends, blank listings and names that must
// never reach an FTP command.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "transfer/ftp_listing_parser.h"

namespace {

long long Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<long long>(timegm(&t));
}

std::string Name(const FtpParseResult& r) { return r.name ? std::string(r.name, r.namelen) : std::string(); }

// "name:kind" for each entry, e.g. "www:1 bin:3".
std::string Entries(const std::string& listing)
{
    std::vector<FtpListEntry> entries;
    EXPECT_TRUE(ParseListing(BytesToWx(listing), entries));
    std::string out;
    for (const FtpListEntry& e : entries)
        out += (out.empty() ? "" : " ") + WxToBytes(e.name) + ":" + std::to_string(e.kind);
    return out;
}

} // namespace

TEST(FtpListLine, EveryFormatAndVariant)
{
    struct Case {
        const char* line;
        int ok;
        const char* name;
        int cwd;
        int retr;
        char unixType;
        long long size;  // -1: not checked
    };
    const Case cases[] = {
        // UNIX "ls -l", with and without the group column.
        {"-rw-r--r--   1 root     other        531 Jan 29 03:26 README", 1, "README", 0, 1, '-', 531},
        {"dr-xr-xr-x   2 root     other        512 Apr  8  1994 etc", 1, "etc", 1, 0, 'd', 512},
        {"dr-xr-xr-x   2 root     512 Apr  8  1994 etc", 1, "etc", 1, 0, 'd', 512},
        {"lrwxrwxrwx   1 root     other          7 Jan 25 00:17 bin -> usr/bin", 1, "bin", 1, 1, 'l', 7},
        {"drwxr-xr-x   2 u g 4096 Mar  3 12:00 My Site", 1, "My Site", 1, 0, 'd', 4096},
        {"drwxr-xr-x   2 u g 4096 MAR  3 2001 upper", 1, "upper", 1, 0, 'd', 4096},
        // Windows servers in UNIX style, WFTPD.
        {"----------   1 owner    group         1803128 Jul 10 10:18 ls-lR.Z", 1, "ls-lR.Z", 0, 1, '-', 1803128},
        {"d---------   1 owner    group               0 May  9 19:45 Softlib", 1, "Softlib", 1, 0, 'd', 0},
        {"-rwxrwxrwx   1 noone    nogroup      322 Aug 19  1996 message.ftp", 1, "message.ftp", 0, 1, '-', 322},
        // NetWare: three extra blanks before the name are dropped.
        {"d [R----F--] supervisor            512       Jan 16 18:53    login", 1, "login", 1, 0, 'd', 512},
        {"- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe", 1, "cx.exe", 0, 1, '-', 214059},
        // NetPresenz for the Mac: no owner columns, or "folder" in their place.
        {"-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", 1, "MegaPhone.sit", 0, 1, '-',
         1392298},
        {"drwxrwxr-x               folder        2 May 10  1996 network", 1, "network", 1, 0, 'd', 2},
        // Other UNIX types parse but are neither folders nor files.
        {"brw-rw----   1 root disk 8, 0 Jan  1  2020 sda", 1, "sda", 0, 0, 0, 0},
        {"crw-rw-rw-   1 root root 1, 3 Jan  1  2020 null", 1, "null", 0, 0, 0, 3},
        {"prw-r--r--   1 u g 0 Jan  1  2020 fifo", 1, "fifo", 0, 0, 0, 0},
        {"srwxrwxrwx   1 u g 0 Jan  1  2020 sock", 1, "sock", 0, 0, 0, 0},
        // UNIX lines that say nothing.
        {"total 14786", 0, "", 0, 0, 0, -1},
        {"drwxr-xr-x   2 u g 4096 Mar  3", 0, "", 0, 0, 0, -1},
        {"drwxr-xr-x   2 u g 4096 Mar  3 1:2 short-time", 0, "", 0, 0, 0, -1},
        // MultiNet and VMS.
        {"00README.TXT;1      2 30-DEC-1996 17:44 [SYSTEM] (RWED,RWED,RE,RE)", 1, "00README.TXT", 0, 1, 0, -1},
        {"CORE.DIR;1          1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)", 1, "CORE", 1, 0, 0, -1},
        {"CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS]   (RWED,RWED,,)", 1,
         "CII-MANUAL.TEX", 0, 1, 0, -1},
        {"CORE.DIR;1", 0, "", 0, 0, 0, -1},
        {"CORE.DIR;1 1 8-XYZ-1996 16:09 x", 0, "", 0, 0, 0, -1},
        {"DISK$ANONFTP:[ANONYMOUS]", 0, "", 0, 0, 0, -1},
        {"Total of 11 Files, 10966 blocks.", 0, "", 0, 0, 0, -1},
        // MS-DOS and IIS.
        {"04-27-00  09:09PM       <DIR>          licensed", 1, "licensed", 1, 0, 0, -1},
        {"07-18-00  10:16AM       <DIR>          pub", 1, "pub", 1, 0, 0, -1},
        {"04-14-00  03:47PM                  589 readme.htm", 1, "readme.htm", 0, 1, 0, 589},
        {"01-02-2021  12:05PM  <DIR>  two words", 1, "two words", 1, 0, 0, -1},
        {"04-27-00  09:09PM       <DIR>", 0, "", 0, 0, 0, -1},
        // EPLF.
        {"+i8388621.29609,m824255902,/,\tdev", 1, "dev", 1, 0, 0, -1},
        {"+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", 1, "RFCEPLF", 0, 1, 0, 10376},
        {"+/,\t", 1, "", 1, 0, 0, -1},
        {"+m1,/", 0, "", 0, 0, 0, -1},
        // Too short for any format.
        {"d", 0, "", 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FtpParseResult r;
        r.unixType = 'x';  // every field is reset by the parser
        r.size = 99;
        ASSERT_EQ(ParseFtpListLine(r, c.line, static_cast<int>(strlen(c.line))), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.unixType, 0);
            continue;
        }
        EXPECT_EQ(Name(r), c.name);
        EXPECT_EQ(r.flagtrycwd, c.cwd);
        EXPECT_EQ(r.flagtryretr, c.retr);
        EXPECT_EQ(r.unixType, c.unixType);
        if (c.size >= 0) {
            EXPECT_EQ(r.size, c.size);
        }
    }
}

TEST(FtpListLine, TimesAndIdsOfEachFormat)
{
    struct Case {
        const char* line;
        int type;
        long long mtime;
    };
    const Case cases[] = {
        {"dr-xr-xr-x   2 root     other        512 Apr  8  1994 etc", kFtpTimeRemoteDay, Utc(1994, 4, 8)},
        {"00README.TXT;1      2 30-DEC-1996 17:44 [SYSTEM] (RWED,RWED,RE,RE)", kFtpTimeRemoteMinute,
         Utc(1996, 12, 30, 17, 44)},
        {"CII-MANUAL.TEX;1  213/216  29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS]   (RWED,RWED,,)",
         kFtpTimeRemoteMinute, Utc(1996, 1, 29, 3, 33)},
        {"04-27-00  09:09PM       <DIR>          licensed", kFtpTimeRemoteMinute, Utc(2000, 4, 27, 21, 9)},
        {"12-01-99  12:30AM       <DIR>          midnight", kFtpTimeRemoteMinute, Utc(1999, 12, 1, 0, 30)},
        {"01-02-2021  12:05PM  <DIR>  noon", kFtpTimeRemoteMinute, Utc(2021, 1, 2, 12, 5)},
        {"+i8388621.29609,m824255902,/,\tdev", kFtpTimeLocal, 824255902},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        FtpParseResult r;
        ASSERT_EQ(ParseFtpListLine(r, c.line, static_cast<int>(strlen(c.line))), 1);
        EXPECT_EQ(r.mtimetype, c.type);
        EXPECT_EQ(r.mtime, c.mtime);
    }
    FtpParseResult r;
    const char* eplf = "+i8388621.29609,m824255902,/,\tdev";
    ASSERT_EQ(ParseFtpListLine(r, eplf, static_cast<int>(strlen(eplf))), 1);
    EXPECT_EQ(r.idtype, kFtpIdFull);
    EXPECT_EQ(std::string(r.id, r.idlen), "8388621.29609");

    // A time of day without a year: the date falls in the last 350 days or just ahead.
    const char* recent = "-rw-r--r--   1 root     other        531 Jan 29 03:26 README";
    ASSERT_EQ(ParseFtpListLine(r, recent, static_cast<int>(strlen(recent))), 1);
    EXPECT_EQ(r.mtimetype, kFtpTimeRemoteMinute);
    const long long now = static_cast<long long>(time(nullptr));
    EXPECT_LT(now - r.mtime, 351 * 86400LL);
    EXPECT_GT(now - r.mtime, -20 * 86400LL);
    struct tm t {};
    const time_t stamp = static_cast<time_t>(r.mtime);
    gmtime_r(&stamp, &t);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 29);
    EXPECT_EQ(t.tm_hour * 60 + t.tm_min, 3 * 60 + 26);
}

TEST(FtpListDates, DayArithmeticMatchesTheCalendar)
{
    for (int year = 1890; year <= 2110; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day : {1, 15, 28, 29, 30, 31}) {
                struct tm t {};
                t.tm_year = year - 1900;
                t.tm_mon = month - 1;
                t.tm_mday = day;
                const long long expected = static_cast<long long>(timegm(&t));
                if (t.tm_mday != day)
                    continue;  // no such day in that month
                ASSERT_EQ(DateToTai(year, month - 1, day), expected) << year << "-" << month << "-" << day;
            }
        }
    }
    EXPECT_EQ(InitBaseTime(), 0);
    // Damaged lines give absurd dates; the arithmetic stays defined.
    DateToTai(999999999999LL, -77777777777LL, 1000000000000000LL);
}

TEST(FtpListDates, YearGuessForDatesWithoutAYear)
{
    const long long now = Utc(2025, 6, 1, 12);
    struct Case {
        int month;  // 0 = January
        int day;
        long long expected;
    };
    const Case cases[] = {
        {11, 1, Utc(2024, 12, 1)},   // half a year ago
        {6, 1, Utc(2024, 7, 1)},     // 335 days ago
        {5, 10, Utc(2025, 6, 10)},   // 356 days ago is too old: nine days ahead
        {5, 1, Utc(2025, 6, 1)},     // today
        {0, 1, Utc(2025, 1, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GuessYearTai(c.month, c.day, now, 2025), c.expected) << c.month << "/" << c.day;
    // No year from the (wrong) current year on comes close enough.
    EXPECT_EQ(GuessYearTai(0, 1, now, 1800), -1);
}

TEST(FtpListDates, MonthNamesInAnyCase)
{
    EXPECT_EQ(MonthFromName("jan", 3), 0);
    EXPECT_EQ(MonthFromName("DEC", 3), 11);
    EXPECT_EQ(MonthFromName("sEp", 3), 8);
    EXPECT_EQ(MonthFromName("june", 4), -1);
    EXPECT_EQ(MonthFromName("ja", 2), -1);
    EXPECT_EQ(MonthFromName("j@n", 3), -1);
    EXPECT_EQ(ParseDecimal("0042", 4), 42);
}

TEST(FtpListing, FoldersAndLinksOfEachFormat)
{
    struct Case {
        const char* what;
        std::string listing;
        std::string entries;
    };
    const Case cases[] = {
        {"unix",
         "total 12\n"
         "drwxr-xr-x   2 u g 4096 Mar  3 12:00 .\n"
         "drwxr-xr-x   2 u g 4096 Mar  3 12:00 ..\n"
         "drwxr-xr-x   2 u g 4096 Mar  3 12:00 public_html\n"
         "-rw-r--r--   1 u g  531 Jan 29 03:26 index.php\n"
         "lrwxrwxrwx   1 u g    7 Jan 25 00:17 www -> public_html\n"
         "lrwxrwxrwx   1 u g    7 Jan 25 00:17 passwd -> /etc/passwd\n"
         "prw-r--r--   1 u g    0 Jan  1  2020 fifo\n"
         "drwxr-xr-x   2 u g 4096 Mar  3 12:00 my site\n",
         ".:1 ..:1 public_html:1 www:3 passwd:3 my site:1"},
        {"dos",
         "04-27-00  09:09PM       <DIR>          licensed\r\n"
         "04-14-00  03:47PM                  589 readme.htm\r\n"
         "07-18-00  10:16AM       <DIR>          pub\r\n",
         "licensed:1 pub:1"},
        {"eplf",
         "+i8388621.29609,m824255902,/,\tdev\r\n"
         "+i8388621.44468,m839956783,r,s10376,\tRFCEPLF\r\n",
         "dev:1"},
        {"vms",
         "Directory DISK$PUB:[VMS.FTPDIR]\n"
         "CORE.DIR;1          1  8-SEP-1996 16:09 [SYSTEM] (RWE,RWE,RE,RE)\n"
         "00README.TXT;1      2 30-DEC-1996 17:44 [SYSTEM] (RWED,RWED,RE,RE)\n"
         "Total of 2 Files, 3 blocks.\n",
         "CORE:1"},
        {"netware",
         "d [R----F--] supervisor            512       Jan 16 18:53    login\n"
         "- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe\n",
         "login:1"},
        {"mixed, CRLF, no final line end",
         "drwxr-xr-x   2 u g 4096 Mar  3 12:00 a\r\n"
         "04-27-00  09:09PM       <DIR>          b\r\n"
         "+/,\tc\r\n"
         "D.DIR;1  1  8-SEP-1996 16:09 [S] (RWE)\r\n"
         "lrwxrwxrwx   1 u g    7 Jan 25 00:17 e -> a",
         "a:1 b:1 c:1 D:1 e:3"},
        {"blank lines and indentation",
         "\n\n   \r\n  drwxr-xr-x   2 u g 4096 Mar  3 12:00 a  \r\n\t\n",
         "a:1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Entries(c.listing), c.entries) << c.what;

    // Entries are appended to what the list already holds.
    std::vector<FtpListEntry> entries(1);
    ParseListing(BytesToWx("drwxr-xr-x   2 u g 4096 Mar  3 12:00 a\n"), entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "a");
}

TEST(FtpListing, BlankListingsGiveNothing)
{
    for (const std::string& listing : {std::string(), std::string("\n"), std::string("d"), std::string(" \r\n\t "),
                                       std::string("\r\n\r\n\r\n"), std::string("total 0\r\n")})
        EXPECT_EQ(Entries(listing), "") << "listing: [" << listing << "]";
}

TEST(FtpListing, NamesThatCannotBeOneFolderAreDropped)
{
    const std::string prefix = "drwxr-xr-x   2 u g 4096 Mar  3 12:00 ";
    struct Case {
        std::string name;
        std::string expected;  // "" when dropped
    };
    const Case cases[] = {
        {"a/b", ""},
        {"/", ""},
        {"..//etc", ""},
        {"x\rDELE y", ""},
        {std::string("nul\0here", 8), ""},
        {"tab\tinside", ""},
        {"esc\x1b[31m", ""},
        {"del\x7f", ""},
        {"   ", ""},
        {"\t padded \t", "padded"},
        {"caf\xe9 \xff", "caf\xe9 \xff"},
        {"semi;colon", "semi;colon"},
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) {
        std::vector<FtpListEntry> entries;
        ParseListingBytes(prefix + c.name + "\n", entries);
        if (c.expected.empty()) {
            EXPECT_TRUE(entries.empty()) << PrintableName(c.name);
        } else {
            ASSERT_EQ(entries.size(), 1u) << c.name;
            EXPECT_EQ(WxToBytes(entries[0].name), c.expected);
            EXPECT_EQ(entries[0].name, BytesToWx(c.expected));
        }
    }
    // A link is named by what comes before " -> ": its target may hold anything.
    EXPECT_EQ(Entries("lrwxrwxrwx   1 u g 7 Jan 25 00:17 up -> ../../..\n"), "up:3");
    EXPECT_EQ(Entries("lrwxrwxrwx   1 u g 7 Jan 25 00:17 a/b -> c\n"), "");
    // Names of the other formats pass the same check.
    EXPECT_EQ(Entries("+/,\tx/y\r\n04-27-00  09:09PM  <DIR>  p/q\r\n+/,\t\r\n"), "");
}

TEST(FtpListing, NextLineStripsAndReportsTheLineEnd)
{
    const wxString listing = BytesToWx(" first \r\nsecond\n\nlast\t");
    size_t end = 0;
    EXPECT_EQ(NextListingLine(listing, 0, end), "first");
    EXPECT_EQ(end, 8u);
    EXPECT_EQ(NextListingLine(listing, end + 1, end), "second");
    EXPECT_EQ(end, 15u);
    EXPECT_EQ(NextListingLine(listing, end + 1, end), "");
    EXPECT_EQ(end, 16u);
    EXPECT_EQ(NextListingLine(listing, end + 1, end), "last");
    EXPECT_EQ(end, listing.length());
    EXPECT_EQ(NextListingLine(listing, listing.length(), end), "");
    EXPECT_EQ(end, listing.length());
    // Bytes above 0x7F are never taken for white space.
    EXPECT_EQ(NextListingLine(BytesToWx("\xa0x\xa0"), 0, end), BytesToWx("\xa0x\xa0"));
}
