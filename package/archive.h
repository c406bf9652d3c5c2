#pragma once
// The reader interface of the payload archive and of every tar.gz archive the driver reads
// (localized files, the loader package). Readers walk an archive in place: they are opened on a
// file plus a window [offset, offset + length) and never copy the section out.
//
// Calling order: OpenSection, then NextEntry until it returns false (read each file entry through
// CurrentEntryStream, or pass over it with SkipEntry), then Close. A reader can be opened again
// after Close. NextEntry returning false means either the end or damage: Status() tells which.
#include <cstdint>
#include <memory>
#include <string>

// What kind of item an entry is. Callers write only File and Folder entries; the rest (links,
// devices, fifos) are reported so that callers can skip them with a log line.
enum class ArchiveEntryType { File, Folder, Symlink, HardLink, Device, Other };

struct ArchiveEntry {
    // Path inside the archive as raw bytes, "/" as separator; folder entries end with "/".
    // Not checked here: callers pass it through IsSafeRelativeName before using it.
    std::string name;
    // `ls` form of the mode bits ("-rwxr-xr-t "), empty when the archive carries no mode.
    // The tenth character is "t" or "T" when the sticky bit is set.
    std::string modeText;
    // Octal digits of mode & 0777 ("644"), empty when the archive carries no mode.
    std::string permissionText;
    // Uncompressed bytes of the entry's data (0 for folders and links).
    std::int64_t size = 0;
    ArchiveEntryType type = ArchiveEntryType::File;
    // Target of a symbolic or hard link (tar only), for log lines.
    std::string linkTarget;

    bool IsFile() const { return type == ArchiveEntryType::File; }
    bool IsFolder() const { return type == ArchiveEntryType::Folder; }
    void Clear() { *this = ArchiveEntry(); }
};

// Reader of the current entry's data. Owned by the reader; replaced at every NextEntry.
class ArchiveEntryStream {
public:
    virtual ~ArchiveEntryStream() = default;
    // Bytes placed in buffer (possibly fewer than asked: tar hands out one 512-byte block at a
    // time); 0 once the entry is finished; -1 when the data is damaged or cut short (a short
    // entry is never reported as its end).
    virtual int Read(void* buffer, int length) = 0;
    // True once every byte of the entry has been delivered (and, for zip, its CRC checked).
    virtual bool Finished() const = 0;
};

// Outcome of the last operation of a reader.
enum class ArchiveStatus {
    Ok,        // open, or the last NextEntry delivered an entry
    Closed,    // never opened or closed
    End,       // NextEntry found the regular end of the archive
    Damaged,   // the archive (or the entry data last read) is damaged or truncated
    OpenFailed // OpenSection failed (busy, missing file, not an archive)
};

class archive {
public:
    // Pass over the data of the entry NextEntry just delivered, when it is not read through the
    // stream. False when the data is damaged or cut short.
    virtual bool SkipEntry(ArchiveEntry& entry) = 0;
    // Open the archive lying at [offset, offset + length) of the file at path.
    virtual bool OpenSection(const std::string& path, std::int64_t offset, std::int64_t length) = 0;
    // Always true.
    virtual bool Close() = 0;
    // Next entry; false at the end or on a damaged archive (see Status()).
    virtual bool NextEntry(ArchiveEntry& entry) = 0;
    // Stream of the entry last delivered, or nullptr (a zip folder entry that cannot be opened).
    virtual ArchiveEntryStream* CurrentEntryStream() = 0;
    virtual ~archive() = default;

    // True when NextEntry and SkipEntry pass over the entries without inflating their data (zip
    // reads its central directory), so that a walk over the names alone costs little.
    virtual bool WalksCheaply() const { return false; }
    // Whether the whole archive is checked before the first byte of entry data is handed out
    // (the default, where a reader can). A caller that undoes what it wrote when damage shows
    // later turns it off, and the archive is inflated once instead of twice.
    virtual void SetCheckBeforeData(bool check) { (void)check; }

    ArchiveStatus Status() const { return status_; }
    // True when the last NextEntry returned false because of damage, not the end.
    bool Failed() const { return status_ == ArchiveStatus::Damaged || status_ == ArchiveStatus::OpenFailed; }
    // Plain-English reason for the last failure (for the log), empty when none. A failed Read of
    // an entry stream sets it too (and the status to Damaged), so the walk ends as damage.
    const std::string& ErrorText() const { return errorText_; }

protected:
    void SetStatus(ArchiveStatus status, const std::string& text = std::string()) {
        status_ = status;
        errorText_ = text;
    }

private:
    ArchiveStatus status_ = ArchiveStatus::Closed;
    std::string errorText_;
};

// Payload archive kinds as the context detects them from the first two bytes of the payload
// (bytes 1F 8B: gzip, "PK": zip). The factory choosing the reader lives in engine/archive/archive_factory.h.
enum ArchiveKindValue { ArchiveKindNone = 0, ArchiveKindGzip = 1, ArchiveKindZip = 2 };
