#pragma once
// FTP folder listings (the body of a LIST) turned into the sub-folders and links they name, for
// the folder browser and the FTP check.
//
// One line is read by ParseFtpListLine, D. J. Bernstein's public-domain ftpparse algorithm: EPLF
// lines, UNIX "ls -l" lines (with the NetWare, NetPresenz and Windows-server variants, and the
// " -> " target of a link cut off), MultiNet/VMS lines (a name ending in ".DIR" is a folder) and
// MS-DOS lines (a "<DIR>" field marks a folder). It also keeps the first character of a UNIX line,
// so that a link ("l") is told apart from a folder ("d") and a file ("-").
//
// Text: a listing is its bytes (a wxString only through BytesToWx, one byte a code point); names
// come back the same way. A name that could not be one folder name (it holds "/" or a control
// character, or nothing is left after trimming) is dropped, so no entry can carry a path or a
// command line break into a later FTP command. "." and ".." are returned like other folders.
// Parsing never depends on the process locale, and every function may run on any thread.
#include <string>
#include <vector>
#include <wx/string.h>

// One listing entry: a folder or a link (which may lead to a file; the browser tries it).
enum FtpListKind { kFtpListFolder = 1, kFtpListLink = 3 };

struct FtpListEntry {
    wxString name;
    int kind = 0;  // kFtpListFolder or kFtpListLink
};

// What ParseFtpListLine found in one line, in ftpparse's terms.
enum FtpSizeType { kFtpSizeUnknown = 0, kFtpSizeBinary = 1, kFtpSizeAscii = 2 };
enum FtpTimeType {
    kFtpTimeUnknown = 0,
    kFtpTimeLocal = 1,         // exact (EPLF)
    kFtpTimeRemoteMinute = 2,  // the server's wall clock, to the minute; time zone unknown
    kFtpTimeRemoteDay = 3      // the day only
};
enum FtpIdType { kFtpIdUnknown = 0, kFtpIdFull = 1 };

struct FtpParseResult {
    const char* name = nullptr;  // points into the line; not zero-terminated
    int namelen = 0;
    int flagtrycwd = 0;          // 0 when changing into the item is pointless
    int flagtryretr = 0;         // 0 when retrieving it is pointless
    int sizetype = kFtpSizeUnknown;
    long long size = 0;
    int mtimetype = kFtpTimeUnknown;
    long long mtime = 0;         // seconds since 1970-01-01 00:00:00 UTC
    int idtype = kFtpIdUnknown;
    const char* id = nullptr;    // points into the line; not zero-terminated
    int idlen = 0;
    char unixType = 0;           // 'd', '-' or 'l' for those UNIX lines, else 0
};

// Appends the folders and links of the listing (its bytes through BytesToWx). Always true.
bool ParseListing(const wxString& listing, std::vector<FtpListEntry>& entries);
// The same for the listing's bytes as received.
bool ParseListingBytes(const std::string& listing, std::vector<FtpListEntry>& entries);

// The text from `start` up to (not including) the next "\n", or to the end, with white space
// stripped at both ends; `end` is the position of that "\n", or the listing's length.
wxString NextListingLine(const wxString& listing, size_t start, size_t& end);

// Parses one line (without its line end); 1 when the line was understood, else 0. Every field of
// `result` is reset first.
int ParseFtpListLine(FtpParseResult& result, const char* line, int length);

// The algorithm's date arithmetic, exposed for tests.
// Seconds from 1970-01-01 to the start of the given day; month 0 is January, and days or months
// beyond their range count on into the following ones.
long long DateToTai(long long year, long long month, long long mday);
// The system clock's value at 1970-01-01 00:00:00 UTC (0 where time_t counts from then).
long long InitBaseTime();
// The current time on DateToTai's scale; `currentYear` (when given) gets the year it fell in when
// first asked, as the algorithm keeps it for the whole run.
long long InitNowTime(long long* currentYear = nullptr);
// The day of a date listed without a year (UNIX lines with a time of day): that date in the first
// year from currentYear - 1 on, up to 100 years later, that lies less than 350 days before `now`;
// -1 when none does.
long long GuessYearTai(long long month, long long mday, long long now, long long currentYear);
long long GuessYearTai(long long month, long long mday);
// 0 to 11 for "jan" to "dec" in any letter case (exactly three letters), else -1.
int MonthFromName(const char* text, int length);
// True when the three characters equal the three lower-case letters, each in either case.
bool MatchLower3(const char* text, const char* lower);
// The digits of the text as a number (ftpparse reads any character as a digit; the value is
// held within +-10^15 so that no later arithmetic overflows).
long long ParseDecimal(const char* text, int length);
