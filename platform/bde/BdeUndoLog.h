// What puts back the rows a running statement changed, so that a statement
// that fails on the way leaves its tables as they were (BdeVirtualTables).
//
// A statement over a whole layer changes hundreds of thousands of rows, so
// the log is packed: each change is a record of a few bytes plus the old
// values it replaced (a kind, the table, the row, then each value as its
// type and bytes), in blocks of 64 KB that are filled one after the other
// and read back newest first. The log holds the rows of every table it names
// (HoldRows) until it is cleared, so that their row ids stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bde/BdeStore.h"
#include "platform/rtl/Variant.h"

namespace bde {

class TBdeUndoLog {
public:
    TBdeUndoLog() = default;
    ~TBdeUndoLog() = default;
    TBdeUndoLog(const TBdeUndoLog&) = delete;
    TBdeUndoLog& operator=(const TBdeUndoLog&) = delete;

    void Inserted(IBdeStoreTable& table, TBdeRowId row);
    // The fields an update changed, with their values before it.
    void Updated(IBdeStoreTable& table, TBdeRowId row, const std::vector<std::pair<int, rtl::Variant>>& old);
    // A deleted record, every field.
    void Deleted(IBdeStoreTable& table, const std::vector<rtl::Variant>& record);

    // Puts every change back, newest first (deletes what was inserted,
    // updates back, inserts what was deleted); the first failure passes on
    // and leaves the rest. The log stays as it was: Clear it after.
    void Undo();
    // Forgets every change and lets the tables' rows go; the first block
    // is kept for the next statement.
    void Clear() noexcept;
    bool Empty() const noexcept { return records_ == 0; }
    // Bytes of changes in the log now (for tests).
    std::size_t Bytes() const noexcept;

private:
    enum Kind : std::uint8_t { kInserted = 1, kUpdated = 2, kDeleted = 3 };

    std::uint16_t TableIndex(IBdeStoreTable& table);
    // Room for `size` bytes at the end of the last block (a new block when
    // they do not fit).
    std::uint8_t* Room(std::size_t size);
    // A record of `size` bytes in all: room for it and its head (kind,
    // table, row, value count); End writes its length last.
    void Begin(Kind kind, std::uint16_t table, TBdeRowId row, std::size_t count, std::size_t size);
    void End(std::size_t size);
    void Put(const void* bytes, std::size_t size);
    void PutValue(const rtl::Variant& value);
    std::size_t ValueSize(const rtl::Variant& value);

    struct TBlock {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0; // capacity
        std::size_t used = 0;
    };
    std::vector<TBlock> blocks_;
    std::vector<IBdeStoreTable*> tables_; // each held once while in the log
    std::vector<rtl::Variant> others_;    // values of types the packing does not know
    std::size_t records_ = 0;
    std::uint8_t* at_ = nullptr;          // where Put writes
    // The texts of the record being written, taken once by ValueSize.
    std::vector<std::string> text_;
    std::size_t texts_ = 0;
};

} // namespace bde
