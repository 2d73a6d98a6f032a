// The undo journal of a folder of tables: before-images of everything a unit
// of work (one change, or a transaction of many) is about to overwrite.
//
// Protocol: before a file region is overwritten, Protect() it (the first time
// in the unit its old bytes are kept); before a file is created or renamed,
// note it. Sync() writes the kept records to the journal, makes them durable
// and then records in the journal's header how many there are; only then
// may the caller touch the files. When the caller has made its own writes
// durable, Commit() removes the journal. Rollback() writes the old bytes
// back, restores sizes, removes created files and undoes renames, in the
// reverse order of the records, then removes the journal. A journal left
// behind by a process that stopped half-way is rolled back by Recover(),
// which every open of the folder calls first.
//
// The journal file, little-endian:
//   0  8   "PXUNDO" 0 2
//   8  16  the count: records counted (u32), where they end (u64), CRC-32 of
//          those 12 bytes (u32)
//   24 16  a second copy of the count, written right after the first
//   40     records: type (u8), payload length (u32), payload, CRC-32 of type,
//          length and payload (u32). Types: 1 a file (name, existed u8, size
//          u64), 2 an image (name, offset u64, the old bytes), 3 a rename
//          (old name, new name), 4 undone (u32 index of an undone record),
//          5 the super-journal (its full path, the journal's own folder),
//          6 the folders of that transaction (u32 count, each a name);
//          a name is its length (u16) and its bytes.
// It is first written whole under one of its two put-aside names (PxFileNames.h:
// "PXUNDO.TMP", "PXUNDO.TM2"), made durable and then renamed to "PXUNDO.JNL";
// later Syncs of the unit append records, make them durable, then write both
// counts. So a file under a put-aside name is a journal that never counted
// its records (its change touched nothing), or one put aside after its group
// committed: it is dropped. Records after the counted ones are a torn tail
// (nothing they cover was touched: they are ignored). A .JNL whose counted
// records do not all read back (a bad checksum, a cut, a broken header) is
// refused and kept: the folder does not open, since its tables may be half
// changed. One broken copy of the count is a write the process did not
// finish, and the other copy is used; taking the larger count is always
// safe, as undoing what was never done changes nothing. Rollback records its
// progress (type 4) after every rename or removal, so a rollback that is
// itself interrupted can be run again.
//
// A journal is untrusted input: recovery touches only the table files of its
// folder, by plain names (no folder part, no links), and writes images only
// within the size the journal recorded for their file.
//
// One transaction over several folders commits through a super-journal
// (PxSuperJournal): a small file in the first folder that lists the folders
// of the transaction. It is made durable before any of their journals names
// it (record type 5, followed by the folders of the transaction, type 6) and
// before any of their tables is written. Renaming it from its .JNL name to
// its .CMT name is the commit of every folder at once: a positive record.
// Each side of the commit point is known only from the super-journal:
//   - the .JNL is there: not committed; the folder is rolled back, and the
//     last folder rolled back removes the super-journal;
//   - the .CMT is there: committed; its folder is synced (so the commit is
//     durable before anything rests on it) and the journal is only removed;
//   - neither is there (lost, deleted by hand): the journal is kept and the
//     folder does not open (EPxJournalDamaged), the message naming the
//     super-journal to put back. The journals of the other folders tell
//     nothing: a journal that does not name it may be a later unit's.
// The .CMT goes in one place, PxSuperJournal::Retire, and only once no
// journal of its folders can name it any more: each folder synced (a
// journal put aside without a sync could come back), then no journal there
// naming it.
// After the commit point the journals are put aside (renamed to the name
// they were written under) without a folder sync. A put-aside file is
// written over in place by a later unit only once a sync of its folder made
// that rename durable; until then the unit writes its journal under the
// other put-aside name. So a power loss never leaves a .JNL that is a mix of
// two units, or one naming a super-journal whose name was not yet durable.
// A super-journal that cannot be read, that does not list the folder, or
// whose folders are not all there, and a journal found in another folder
// than the one it was written in (a copy), are refused like a damaged
// journal: nothing is touched and the folder does not open. A path that
// cannot be looked up (no permission, an I/O error) is never taken for an
// absent file: the open fails with the cause.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bde/PxFileNames.h"
#include "platform/bde/PxIo.h"

namespace bde {

// A journal that cannot be trusted (damaged, cut, or naming what no journal
// of this engine names). The message names it and says the tables may need
// a restore.
class EPxJournalDamaged : public EPxError {
public:
    using EPxError::EPxError;
};

// The journal was removed (the unit committed) but the folder's sync that
// makes the removal durable failed; the message is the cause.
class EPxJournalUnconfirmed : public EPxError {
public:
    using EPxError::EPxError;
};

class PxJournal {
public:
    static constexpr const char* kFileName = pxnames::kJournal;

    PxJournal(PxFileSystem& fs, std::string folder);
    ~PxJournal();
    PxJournal(const PxJournal&) = delete;
    PxJournal& operator=(const PxJournal&) = delete;

    // Rolls back and removes a journal found in the folder; true if there was
    // one. EPxJournalDamaged when the journal cannot be trusted: it is kept.
    static bool Recover(PxFileSystem& fs, const std::string& folder);

    // A unit of work is open (Begin without Commit or Rollback).
    bool InUnit() const noexcept { return inUnit_; }
    void Begin();

    // `name` is a file of the folder. Regions beyond the size the file had when
    // the unit first touched it need no image (the rollback cuts them off).
    // `source`, when given, is the file already open, read instead of
    // opening it again.
    void Protect(const std::string& name, std::uint64_t offset, std::uint64_t size, PxFile* source = nullptr);
    // The same, with the file's bytes from offset at hand (imageSize of
    // them): what they cover is taken from there rather than read.
    void Protect(const std::string& name, std::uint64_t offset, std::uint64_t size, PxFile* source,
                 const std::uint8_t* image, std::size_t imageSize);
    // The whole current content of the file.
    void ProtectAll(const std::string& name);
    void NoteCreate(const std::string& name);
    void NoteRename(const std::string& from, const std::string& to);

    // Records in the unit's journal that the unit is part of the transaction
    // whose super-journal is at `superPath`, the folder's own name as the
    // super-journal lists it, and the folders of the transaction (written
    // with the next Sync).
    void NameSuper(const std::string& superPath, const std::string& folder, const std::vector<std::string>& group);
    // The journal file counts records already: a Sync appends to it rather
    // than creating it (and syncing the folder).
    bool Sealed() const noexcept { return sealed_; }

    // Writes and flushes the records kept so far.
    void Sync();
    // Ends the unit. `durable`: removes the journal and syncs the folder, so
    // that the removal, the unit's commit, outlives a power loss. Otherwise
    // (a journal that names a super-journal already committed: recovery
    // would only remove it) it is put aside without a sync, to be written
    // over by a later unit once a folder sync made that durable; the journal
    // object removes it when it goes.
    void Commit(bool durable = true);
    // Ends the unit and leaves its journal where it is, for recovery.
    void Abandon() noexcept;
    void Rollback();

private:
    struct Tracked {
        bool existed = false;
        std::uint64_t originalSize = 0;
        std::map<std::uint64_t, std::uint64_t> saved; // start -> end, disjoint
    };
    Tracked& Track(const std::string& name, PxFile* source);
    void Append(std::uint8_t type, const std::vector<std::uint8_t>& payload);
    void Discard() noexcept;
    // Ends the unit in memory; true when its journal counted records (a unit
    // that counted none touched nothing, and its file is removed here).
    bool EndUnit();
    PxFile& Reader(const std::string& name);
    void CloseFile() noexcept;
    // A sync of the folder made every rename to a put-aside name durable.
    void FolderSynced() noexcept;

    // What a put-aside name holds, as far as this object knows.
    enum class Aside : std::uint8_t {
        None,    // no file of this object's
        Pending, // a journal put aside, the rename not durable: its bytes are the .JNL's after a power loss
        Durable, // a journal put aside, the rename durable: free to write over
    };

    PxFileSystem& fs_;
    std::string folder_;
    std::string path_;            // the .JNL
    std::string asidePaths_[2];   // the put-aside names
    Aside aside_[2] = {Aside::None, Aside::None};
    int slot_ = -1;               // the put-aside name the unit's journal was written under, -1: none yet
    bool inUnit_ = false;
    std::unique_ptr<PxFile> file_;     // the journal, once created
    bool sealed_ = false;              // file_ is the .JNL that counts its records
    std::uint64_t fileSize_ = 0;       // bytes counted in it
    std::uint32_t count_ = 0;          // records counted in it
    std::vector<std::uint8_t> pending_;
    std::uint32_t pendingCount_ = 0;
    bool namedSuper_ = false;
    std::map<std::string, Tracked> tracked_;
    std::map<std::string, std::unique_ptr<PxFile>> readers_;
};

// The commit point of a transaction over several folders (see above). The
// file, little-endian: "PXSUPER" 1 (8 bytes), the number of folders (u32),
// each folder's full path (u16 length, bytes), and a CRC-32 of all that (u32).
// It is written whole as "PXSUPER-<16 hex digits>.TMP", synced and renamed
// to ".JNL": a .TMP is one that no journal names, dropped by recovery. Its
// commit renames it to ".CMT".
class PxSuperJournal {
public:
    // Writes a new super-journal in folders[0] listing `folders` (canonical
    // paths); returns its path. `spare`, when it names a file of the right
    // size (a super-journal renamed to pxnames::SpareName() at its commit), is written
    // over and renamed instead of making a new file, or only renamed when it
    // holds these bytes already (it was synced when written). The folder itself is not
    // synced: the caller syncs it before any table of the transaction is
    // written.
    static std::string Create(PxFileSystem& fs, const std::vector<std::string>& folders,
                              const std::string& spare = std::string());
    // Retires the committed super-journal at `committed`, listing `folders`:
    // once no journal of those folders can name it, it is renamed to `spare`
    // (when given and free) or removed; true when it is gone. The folders in
    // `namingOther` hold a durable journal that names another super-journal
    // (the caller's own units); every other one is synced, since a journal
    // put aside there may not be durably so, and its journal read: one that
    // names the super-journal, or cannot be read, keeps it. Errors of the
    // file system are raised.
    static bool Retire(PxFileSystem& fs, const std::string& committed, const std::vector<std::string>& folders,
                       const std::vector<std::string>& namingOther = {}, const std::string& spare = {});
    // The committed name of the super-journal at `path` (".JNL" -> ".CMT").
    static std::string CommittedName(const std::string& path);
    // The folders listed; EPxJournalDamaged naming the file when it does not
    // read back as written.
    static std::vector<std::string> Read(PxFileSystem& fs, const std::string& path);
    // "PXSUPER-" followed by 16 hexadecimal digits and ".JNL".
    static bool IsName(std::string_view name) noexcept;
    // The same with ".CMT".
    static bool IsCommittedName(std::string_view name) noexcept;
};

// CRC-32 (IEEE) of a byte range, for the journal records.
std::uint32_t PxCrc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) noexcept;

} // namespace bde
