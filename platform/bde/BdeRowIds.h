// The row ids of a folder: the numbers SQL names records by (a statement's
// `rowid`), and the one place that decides how long each names its record.
//
// Three numbers name a record of a folder's tables; only the last leaves the
// engine:
//
// - A data file's tag (PxDataFile): handed out when a record is first named
//   (a lookup, a walk, an insert) and followed when the record moves. A file
//   forgets tags only when its table tells it to: all of them (ForgetTags),
//   or all but the newest (KeepTags); a file read again starts past every tag
//   it gave before.
// - A table's row id (PxTable::RowId) is that tag. It names its record while
//   someone holds the table's rows (HoldRows): a cursor while it reads, a
//   writing statement until it ends, this folder's row ids while they need
//   it (below). When the last holder lets go, a table forgets them all; one
//   that is kept (KeepRows: a table without a key whose records have row ids
//   of the folder) keeps the newest, up to its KeptRowIds().
// - A row id of the folder (TBdeRowIds, this unit): what a statement's
//   `rowid` gives and takes. It is the table object's serial (high bits: a
//   number never given to another table object in the process, so that a
//   row id names nothing once its table object went, the folder was opened
//   again, or in another folder) and the table's row id of the record when
//   the row id was first handed out (low 34 bits). The same record gives the
//   same row id while its table keeps its tag or the folder keeps the row id.
//
// How long a row id of the folder names its record:
//
//   1. While the statement that handed it out runs, and after that until the
//      first statement on the folder that starts after it ended has ended,
//      whatever their number. A statement hands out every row id it reads or
//      is given (a `rowid = ?`); a statement runs from its first step until
//      it steps to its end, fails, or is reset or finalized (the SQL engine
//      tells the folder: BeginRun, EndRun). Meanwhile the row id is pinned:
//      while its statement runs, the folder holds its table's rows, so the
//      table keeps every tag; when a statement ends, the row ids it used
//      become entries of the folder that no bound lets go while pinned, or,
//      when it used more than the bound or the table has no key, the folder
//      goes on holding the table's rows until the pin ends.
//   2. Then, of those no longer pinned, the folder keeps the row ids used
//      last, the bound's Kept of them (4,096) in all its tables together, the
//      one used least recently going first; a kept row id of a keyed table
//      finds its record again by the key once the table has forgotten the
//      tag, and follows the key when a change gives the record another.
//   3. Past both, a row id still names its record while a statement on the
//      folder pins another row id of its table (the folder holds the table's
//      rows then). A caller may rely on 1 and 2 only.
//   4. Whatever the rules above say, a row id names nothing once its record
//      was deleted (refused as deleted), its table was dropped or renamed
//      (its table object goes), the folder's tables were read again (a
//      rollback, or a change that failed on the disk), or the opening ended.
//
// A kept row id of a table without a key finds its record by its tag alone:
// such a table keeps the newest tags past the holds, the bound's Keyless of them
// shared by the folder's tables without a key, and a kept row id whose tag it
// let go is refused, saying so.
//
// A row id that names nothing is refused with the reason (TBdeRowState),
// never taken as another record: a statement that gives one fails.
//
// What row ids cost: a statement's uses are noted in a ring of the bound's
// size (about 32 bytes each), and only the newest become entries (about 100
// bytes each, up to the bound and those pinned); a statement over more rows
// than that costs nothing more of its own, its table keeping the tags of the
// records it named (about 16 bytes each) until the pin ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/bde/BdeStore.h"

namespace bde {

class PxTable;

struct TBdeRowIdBounds {
    std::size_t Kept = 4096;     // row ids past their pin, in all the tables of a folder
    std::size_t Keyless = 65536; // tags the tables without a key keep for them, shared
};

// The bounds of folders opened from now on (tests lower them; the defaults
// above otherwise).
void BdeSetRowIdBounds(const TBdeRowIdBounds& bounds) noexcept;
TBdeRowIdBounds BdeRowIdBounds() noexcept;

// Whether the engine read its tables again after this failure (it undid a
// change that failed on the way); a refusal (a duplicate key, a value that
// does not fit, a change not allowed now) leaves them as they were.
bool BdeTablesReread(const std::exception_ptr& failure) noexcept;

class TBdeRowIds {
public:
    TBdeRowIds();
    ~TBdeRowIds();
    TBdeRowIds(const TBdeRowIds&) = delete;
    TBdeRowIds& operator=(const TBdeRowIds&) = delete;

    // ---- tables: a table object's place among the folder's, never given
    // again in this opening
    std::uint32_t AddTable(PxTable& table);
    // The table object goes (dropped, renamed, the store closing): its row
    // ids name nothing from now on.
    void RemoveTable(std::uint32_t table) noexcept;

    // ---- row ids
    // The row id of the record the table's row id names (the table holds its
    // rows now); the one it has when it is kept.
    TBdeRowId Give(std::uint32_t table, TBdeRowId row);
    // The table's row id of the record `id` names now, or why none; a row id
    // it names a record by is used by the running statement.
    TBdeRowState Resolve(std::uint32_t table, TBdeRowId id, TBdeRowId& row);
    // A record of a keyed table got the key stored as `after` (was `before`);
    // one was deleted.
    void KeyChanged(std::uint32_t table, std::string_view before, std::string_view after);
    void Deleted(std::uint32_t table, std::string_view key);

    // ---- statements (rule 1)
    std::uint64_t BeginRun();
    void EndRun(std::uint64_t run) noexcept;

    // ---- the tables read again: no row id names a record any more
    void LetAllGo() noexcept;
    // Runs a change; one that fails on the way has the engine read the
    // tables again, and then no row id names a record.
    template <class F>
    std::invoke_result_t<F> Changing(F&& change)
    {
        try {
            return change();
        } catch (...) {
            if (BdeTablesReread(std::current_exception())) LetAllGo();
            throw;
        }
    }

    void SetKept(std::size_t most);

private:
    struct TEntry;
    struct TTable;
    class TIndex;

    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    bool Pinned(std::uint32_t i) const noexcept;
    // The row id the table's row id gives while the table keeps it.
    TBdeRowId Derived(std::uint32_t table, TBdeRowId row) const noexcept;
    // A kept entry that must not go while it is pinned: its record got
    // another tag since, so its row id is not the one the tag gives.
    bool Moved(std::uint32_t i) const noexcept;
    // Keeps the row id `id` of a record the table holds now, last used by
    // the statement stamped `used`.
    void Keep(std::uint32_t table, bool keyed, TBdeRowId id, TBdeRowId row, std::uint64_t used);
    // A use of a row id the table's row id gives: noted among the recent
    // ones, and its table held while it is pinned.
    void Used(std::uint32_t table, TBdeRowId id, TBdeRowId row);
    void Pin(std::uint32_t table);
    bool Keyed(TTable& t);
    // A use of a kept row id.
    void UsedKept(std::uint32_t i);
    // The recent uses noted since the last time become kept entries (the
    // bound keeps the newest), while their tables still hold the rows.
    void Settle() noexcept;
    std::string_view KeyOf(std::uint32_t i) const noexcept;
    std::size_t HashOfId(std::uint32_t i) const noexcept;
    std::size_t HashOfRecord(std::uint32_t i) const noexcept;
    // The entry of a record (key bytes in a keyed table, else its tag); kNone when none.
    std::uint32_t FindRecord(std::uint32_t table, bool keyed, std::string_view key, TBdeRowId row) const;
    std::uint32_t FindId(TBdeRowId id) const;
    void Index(std::uint32_t i);
    void Unindex(std::uint32_t i) noexcept; // out of the index by record only
    // Now the entry used last, by the running statement; a keyless table
    // keeps its rows for it while it is pinned.
    void Touch(std::uint32_t i, std::uint64_t used);
    void Unlink(std::uint32_t i) noexcept;
    // Forgets an entry: out of both indexes and the order of use.
    void Erase(std::uint32_t i) noexcept;
    std::uint32_t NewEntry();
    void StoreKey(std::uint32_t i, std::string_view key);
    void CompactKeys();
    // Lets go of the row ids past the bound that are not pinned, and of the
    // holds on tables without a key whose row ids are no longer pinned.
    void Trim() noexcept;
    void TrimOver() noexcept;
    // Moves the entries together when most of the pool is free.
    void Compact();
    void ShareKeyless() noexcept;

    TBdeRowIdBounds bounds_;
    std::vector<TEntry> pool_;      // entries; the free ones in a list
    std::uint32_t free_ = kNone;    // the first free entry of the pool
    std::size_t count_ = 0;         // entries in use
    std::uint32_t newest_ = kNone, oldest_ = kNone;
    std::string keys_;              // the key bytes of the entries of keyed tables
    std::size_t keyGarbage_ = 0;    // bytes of keys_ no entry uses
    std::vector<TTable> tables_;
    std::vector<std::uint32_t> active_; // tables used since the last Settle, or held
    std::unique_ptr<TIndex> byId_;     // entries, by row id
    std::unique_ptr<TIndex> byRecord_; // entries of records not deleted, by table and key (or tag)
    std::string scratch_;           // a record's key, used again by every call

    // The recent uses of row ids the tables' row ids give, a ring of
    // the bound's Kept: only the newest can be among the kept ones, so a
    // statement over many rows costs no entry for each.
    struct TUse {
        TBdeRowId id;
        TBdeRowId row;
        std::uint64_t used;
        std::uint32_t table;
    };
    std::vector<TUse> recent_;
    std::size_t recentNext_ = 0;  // where the next use goes
    std::size_t recentNew_ = 0;   // uses noted since the last Settle, in the ring
    std::size_t recentUses_ = 0;  // ... in all
    // The row id Give handed out last: SQLite asks twice for each row.
    std::uint32_t lastTable_ = kNone;
    TBdeRowId lastRow_ = 0, lastId_ = 0;

    // Statements running now: their number and the floor when they started.
    struct TRun {
        std::uint64_t number;
        std::uint64_t floor;
    };
    std::vector<TRun> running_;
    std::uint64_t runs_ = 0;  // statements begun
    std::uint64_t floor_ = 0; // entries last used by a statement below it are not pinned
};

} // namespace bde
