// The row ids of a folder (see BdeRowIds.h for which one lives how long).
//
// A row id is worked out from its table object's serial and the table's row
// id, so pinned row ids cost nothing but the hold on their table. The kept
// ones are entries in a pool, found by two indexes of open addressing (by row
// id, and by table and record) that hold pool positions; a list through the
// entries keeps the order of their last use, oldest first, which is also the
// order of the stamps of the statements that used them, and the bound lets go
// from the oldest end.
#include "platform/bde/BdeRowIds.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/bde/PxIo.h"
#include "platform/bde/PxTable.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace bde {
namespace {

constexpr const char* STooManyRows = "More records were named in table \"%s\" than its row ids can number";
constexpr const char* STooManyTables = "More tables were opened in this process than their row ids can tell apart";
constexpr const char* STooLong = "A key of table \"%s\" is too long for a row id";

// A row id: the table object's serial, then the table's row id.
constexpr int kRowBits = 34;
constexpr std::uint64_t kRowMask = (std::uint64_t{1} << kRowBits) - 1;
constexpr std::uint64_t kMostSerials = (std::uint64_t{1} << (63 - kRowBits)) - 1;

std::atomic<std::uint64_t> gSerials{0};
std::atomic<std::size_t> gKept{TBdeRowIdBounds{}.Kept};
std::atomic<std::size_t> gKeyless{TBdeRowIdBounds{}.Keyless};

std::size_t Mix(std::uint64_t x) noexcept
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

// Keys are a few bytes (a Paradox key at most 255): eight at a time.
std::uint64_t HashBytes(std::string_view bytes) noexcept
{
    std::uint64_t h = bytes.size() * 0x9e3779b97f4a7c15ULL;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    if (at < bytes.size()) std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    return (h ^ tail) * 0xc4ceb9fe1a85ec53ULL;
}

std::uint32_t RecordHash(std::uint32_t table, bool keyed, std::string_view key, TBdeRowId row) noexcept
{
    const std::uint64_t of = keyed ? HashBytes(key) : row;
    return static_cast<std::uint32_t>(
        Mix(of ^ (static_cast<std::uint64_t>(table) << 44) ^ (keyed ? 0x9e3779b97f4a7c15ULL : 0)));
}

} // namespace

void BdeSetRowIdBounds(const TBdeRowIdBounds& bounds) noexcept
{
    gKept = bounds.Kept;
    gKeyless = bounds.Keyless;
}

TBdeRowIdBounds BdeRowIdBounds() noexcept { return {gKept.load(), gKeyless.load()}; }

bool BdeTablesReread(const std::exception_ptr& failure) noexcept
{
    try {
        std::rethrow_exception(failure);
    } catch (const EPxIoError&) {
        return true;
    } catch (const rtl::EAssertionFailed&) {
        return true;
    } catch (const rtl::Exception&) {
        return false;
    } catch (...) {
        return true;
    }
}

// Pool positions found by a hash of what they name: linear probing, at most
// half full, an entry taken out by moving the ones after it back.
class TBdeRowIds::TIndex {
public:
    template <class Match>
    std::uint32_t Find(std::size_t hash, Match&& match) const
    {
        if (cells_.empty()) return kNone;
        for (std::size_t p = hash & mask_;; p = (p + 1) & mask_) {
            const std::uint32_t e = cells_[p];
            if (e == kNone || match(e)) return e;
        }
    }
    template <class HashOf>
    void Insert(std::uint32_t entry, std::size_t hash, HashOf&& hashOf)
    {
        if ((count_ + 1) * 2 > cells_.size()) {
            Resize(std::max<std::size_t>(16, cells_.size() * 2), hashOf);
        }
        std::size_t p = hash & mask_;
        while (cells_[p] != kNone) p = (p + 1) & mask_;
        cells_[p] = entry;
        ++count_;
    }
    template <class HashOf>
    void Erase(std::uint32_t entry, std::size_t hash, HashOf&& hashOf) noexcept
    {
        if (cells_.empty()) return;
        std::size_t p = hash & mask_;
        for (; cells_[p] != entry; p = (p + 1) & mask_)
            if (cells_[p] == kNone) return;
        for (std::size_t q = (p + 1) & mask_; cells_[q] != kNone; q = (q + 1) & mask_) {
            const std::size_t home = hashOf(cells_[q]) & mask_;
            // It stays where it is when its home lies after the hole, up to it.
            const bool stays = p <= q ? (p < home && home <= q) : (p < home || home <= q);
            if (stays) continue;
            cells_[p] = cells_[q];
            p = q;
        }
        cells_[p] = kNone;
        --count_;
    }
    void Clear() noexcept
    {
        std::vector<std::uint32_t>().swap(cells_);
        mask_ = 0;
        count_ = 0;
    }
    template <class HashOf>
    void Rebuild(const std::vector<std::uint32_t>& entries, HashOf&& hashOf)
    {
        Clear();
        std::size_t size = 16;
        while (size < entries.size() * 2) size *= 2;
        cells_.assign(size, kNone);
        mask_ = size - 1;
        for (const std::uint32_t e : entries) {
            std::size_t p = hashOf(e) & mask_;
            while (cells_[p] != kNone) p = (p + 1) & mask_;
            cells_[p] = e;
        }
        count_ = entries.size();
    }

private:
    template <class HashOf>
    void Resize(std::size_t size, HashOf&& hashOf)
    {
        std::vector<std::uint32_t> old(size, kNone);
        old.swap(cells_);
        mask_ = size - 1;
        for (const std::uint32_t e : old) {
            if (e == kNone) continue;
            std::size_t p = hashOf(e) & mask_;
            while (cells_[p] != kNone) p = (p + 1) & mask_;
            cells_[p] = e;
        }
    }

    std::vector<std::uint32_t> cells_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

struct TBdeRowIds::TEntry {
    TBdeRowId id = 0;          // 0: free
    TBdeRowId row = 0;         // the table's row id when last used (without a key, its only name)
    std::uint64_t used = 0;    // the stamp of the statement that used it last
    std::uint32_t table = 0;
    std::uint32_t keyAt = 0;   // its key bytes in keys_ (a keyed table's)
    std::uint32_t newer = kNone; // a free entry: the next free one
    std::uint32_t older = kNone;
    std::uint32_t hash = 0;    // in byRecord_: of its table and record
    std::uint16_t keyLength = 0;
    bool keyed = false;
    bool deleted = false;      // out of byRecord_
};

struct TBdeRowIds::TTable {
    PxTable* table = nullptr;  // nullptr: the table object went
    std::size_t kept = 0;      // its entries
    std::string name;
    std::uint64_t serial = 0;  // the high bits of its row ids
    TBdeRowId rereadFrom = 0;  // its row ids below it were given before the tables were read again
    bool keeping = false;      // without a key: the table keeps the newest tags for its row ids
    bool held = false;         // the folder holds its rows for pinned row ids
    bool keyed = false;        // it has a primary key (once keyKnown)
    bool keyKnown = false;
    bool used = false;         // a use noted since the last Settle
    std::uint64_t pinnedTo = 0; // the stamp of the last use of one of its row ids
    std::uint64_t holdTo = 0;   // ... of one that no kept entry stands for: the hold must last
};

TBdeRowIds::TBdeRowIds()
    : bounds_(BdeRowIdBounds()), byId_(std::make_unique<TIndex>()), byRecord_(std::make_unique<TIndex>())
{
    if (bounds_.Kept < 1) bounds_.Kept = 1;
    recent_.resize(bounds_.Kept);
}

TBdeRowIds::~TBdeRowIds() = default;

std::uint32_t TBdeRowIds::AddTable(PxTable& table)
{
    TTable t;
    t.table = &table;
    t.name = table.Name();
    t.serial = ++gSerials;
    if (t.serial > kMostSerials) throw EPxError(STooManyTables);
    tables_.push_back(std::move(t));
    return static_cast<std::uint32_t>(tables_.size() - 1);
}

void TBdeRowIds::RemoveTable(std::uint32_t table) noexcept
{
    TTable& t = tables_[table];
    if (!t.table) return;
    lastTable_ = kNone;
    if (t.held) t.table->ReleaseRows();
    if (t.keeping) t.table->LetRowsGo();
    t.table = nullptr;
    t.held = t.keeping = false;
    ShareKeyless();
    // Its entries stay until they are let go, so that a statement that gives
    // one is told why it names nothing; no record is found through them.
    for (std::uint32_t i = 0; i < pool_.size(); ++i)
        if (pool_[i].id != 0 && pool_[i].table == table) Unindex(i);
}

// ---- the indexes -----------------------------------------------------------------------------

std::string_view TBdeRowIds::KeyOf(std::uint32_t i) const noexcept
{
    const TEntry& e = pool_[i];
    return std::string_view(keys_).substr(e.keyAt, e.keyLength);
}

std::size_t TBdeRowIds::HashOfId(std::uint32_t i) const noexcept { return Mix(pool_[i].id); }

std::size_t TBdeRowIds::HashOfRecord(std::uint32_t i) const noexcept { return pool_[i].hash; }

std::uint32_t TBdeRowIds::FindRecord(std::uint32_t table, bool keyed, std::string_view key, TBdeRowId row) const
{
    return byRecord_->Find(RecordHash(table, keyed, key, row), [&](std::uint32_t i) {
        const TEntry& e = pool_[i];
        return e.table == table && e.keyed == keyed && (keyed ? KeyOf(i) == key : e.row == row);
    });
}

std::uint32_t TBdeRowIds::FindId(TBdeRowId id) const
{
    return byId_->Find(Mix(id), [&](std::uint32_t i) { return pool_[i].id == id; });
}

void TBdeRowIds::Index(std::uint32_t i)
{
    TEntry& e = pool_[i];
    e.hash = RecordHash(e.table, e.keyed, e.keyed ? KeyOf(i) : std::string_view(), e.row);
    byRecord_->Insert(i, HashOfRecord(i), [this](std::uint32_t x) { return HashOfRecord(x); });
    pool_[i].deleted = false;
}

void TBdeRowIds::Unindex(std::uint32_t i) noexcept
{
    TEntry& e = pool_[i];
    if (e.deleted) return;
    byRecord_->Erase(i, HashOfRecord(i), [this](std::uint32_t x) { return HashOfRecord(x); });
    e.deleted = true;
}

// ---- entries ---------------------------------------------------------------------------------

bool TBdeRowIds::Pinned(std::uint32_t i) const noexcept { return pool_[i].used >= floor_; }

TBdeRowId TBdeRowIds::Derived(std::uint32_t table, TBdeRowId row) const noexcept
{
    return (tables_[table].serial << kRowBits) | row;
}

bool TBdeRowIds::Moved(std::uint32_t i) const noexcept { return pool_[i].id != Derived(pool_[i].table, pool_[i].row); }

void TBdeRowIds::Unlink(std::uint32_t i) noexcept
{
    TEntry& e = pool_[i];
    if (e.newer != kNone) pool_[e.newer].older = e.older;
    if (e.older != kNone) pool_[e.older].newer = e.newer;
    if (newest_ == i) newest_ = e.older;
    if (oldest_ == i) oldest_ = e.newer;
    e.newer = e.older = kNone;
}

// A table object's structure stays what it is while it lives.
bool TBdeRowIds::Keyed(TTable& t)
{
    if (!t.keyKnown) {
        t.keyed = t.table->KeyFieldCount() > 0;
        t.keyKnown = true;
    }
    return t.keyed;
}

void TBdeRowIds::Pin(std::uint32_t table)
{
    TTable& t = tables_[table];
    t.pinnedTo = runs_;
    if (!t.used && !t.held) active_.push_back(table);
    t.used = true;
    if (!t.held && t.table) {
        t.table->HoldRows();
        t.held = true;
    }
}

void TBdeRowIds::Touch(std::uint32_t i, std::uint64_t used)
{
    TEntry& e = pool_[i];
    e.used = std::max(e.used, used);
    if (used == runs_) Pin(e.table);
    if (newest_ == i) return;
    Unlink(i);
    e.older = newest_;
    if (newest_ != kNone) pool_[newest_].newer = i;
    newest_ = i;
    if (oldest_ == kNone) oldest_ = i;
}

std::uint32_t TBdeRowIds::NewEntry()
{
    if (free_ != kNone) {
        const std::uint32_t i = free_;
        free_ = pool_[i].newer;
        pool_[i] = TEntry();
        return i;
    }
    if (pool_.size() >= kNone - 1) throw std::bad_alloc();
    pool_.emplace_back();
    return static_cast<std::uint32_t>(pool_.size() - 1);
}

void TBdeRowIds::Erase(std::uint32_t i) noexcept
{
    Unindex(i);
    byId_->Erase(i, HashOfId(i), [this](std::uint32_t x) { return HashOfId(x); });
    Unlink(i);
    TEntry& e = pool_[i];
    keyGarbage_ += e.keyLength;
    --tables_[e.table].kept;
    e = TEntry();
    e.newer = free_;
    free_ = i;
    --count_;
}

void TBdeRowIds::StoreKey(std::uint32_t i, std::string_view key)
{
    if (key.size() > std::numeric_limits<std::uint16_t>::max())
        throw EPxError(rtl::Format(STooLong, tables_[pool_[i].table].name.c_str()));
    if (keyGarbage_ > keys_.size() / 2 && keyGarbage_ > 4096) CompactKeys();
    if (keys_.size() + key.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    TEntry& e = pool_[i];
    e.keyAt = static_cast<std::uint32_t>(keys_.size());
    e.keyLength = static_cast<std::uint16_t>(key.size());
    keys_.append(key);
}

void TBdeRowIds::CompactKeys()
{
    std::string keys;
    keys.reserve(keys_.size() - keyGarbage_);
    for (std::uint32_t i = 0; i < pool_.size(); ++i) {
        TEntry& e = pool_[i];
        if (e.id == 0 || !e.keyed) continue;
        const std::string_view key = KeyOf(i);
        e.keyAt = static_cast<std::uint32_t>(keys.size());
        keys.append(key);
    }
    keys_.swap(keys);
    keyGarbage_ = 0;
}

// The entries in use move to the front of a new pool, oldest first, with
// their keys; the indexes are made again.
void TBdeRowIds::Compact()
{
    std::vector<TEntry> pool;
    pool.reserve(count_ + count_ / 4);
    std::string keys;
    for (std::uint32_t i = oldest_; i != kNone; i = pool_[i].newer) {
        TEntry e = pool_[i];
        if (e.keyed) {
            const std::string_view key = KeyOf(i);
            e.keyAt = static_cast<std::uint32_t>(keys.size());
            keys.append(key);
        }
        const auto at = static_cast<std::uint32_t>(pool.size());
        e.older = at == 0 ? kNone : at - 1;
        e.newer = at + 1 == count_ ? kNone : at + 1;
        pool.push_back(e);
    }
    pool_.swap(pool);
    keys_.swap(keys);
    keyGarbage_ = 0;
    free_ = kNone;
    oldest_ = count_ == 0 ? kNone : 0;
    newest_ = count_ == 0 ? kNone : static_cast<std::uint32_t>(count_ - 1);
    std::vector<std::uint32_t> all, records;
    all.reserve(count_);
    for (std::uint32_t i = 0; i < pool_.size(); ++i) {
        all.push_back(i);
        if (!pool_[i].deleted) records.push_back(i);
    }
    byId_->Rebuild(all, [this](std::uint32_t x) { return HashOfId(x); });
    byRecord_->Rebuild(records, [this](std::uint32_t x) { return HashOfRecord(x); });
}

// ---- row ids ---------------------------------------------------------------------------------

void TBdeRowIds::Keep(std::uint32_t table, bool keyed, TBdeRowId id, TBdeRowId row, std::uint64_t used)
{
    const std::uint32_t i = NewEntry();
    TEntry& e = pool_[i];
    e.id = id;
    e.row = row;
    e.table = table;
    e.keyed = keyed;
    e.deleted = true; // not indexed yet
    ++count_;
    ++tables_[table].kept;
    try {
        if (keyed) StoreKey(i, scratch_);
        byId_->Insert(i, HashOfId(i), [this](std::uint32_t x) { return HashOfId(x); });
    } catch (...) {
        // Never in an index: out of the pool alone.
        pool_[i] = TEntry();
        pool_[i].newer = free_;
        free_ = i;
        --count_;
        --tables_[table].kept;
        throw;
    }
    try {
        Index(i);
        Touch(i, used);
    } catch (...) {
        Erase(i);
        throw;
    }
    // Past the bound the new entry itself may go at once, when its table is
    // held for its pin (the table's row id gives its row id again).
    TrimOver();
}

TBdeRowId TBdeRowIds::Give(std::uint32_t table, TBdeRowId row)
{
    if (table == lastTable_ && row == lastRow_) return lastId_;
    TTable& t = tables_[table];
    PxTable& px = *t.table;
    if (row > kRowMask) throw EPxError(rtl::Format(STooManyRows, t.name.c_str()));
    const bool keyed = Keyed(t);
    if (t.kept > 0) {
        // The record may be kept under a row id it had before, when the
        // table gave it another tag since.
        if (keyed) {
            scratch_.clear();
            px.AppendKeyBytes(row, scratch_);
        }
        if (const std::uint32_t i = FindRecord(table, keyed, scratch_, row); i != kNone) {
            pool_[i].row = row;
            UsedKept(i);
            return pool_[i].id;
        }
    }
    if (!keyed && !t.keeping) {
        // The table keeps the newest tags past their holds: its records are
        // found by nothing else.
        px.KeepRows();
        t.keeping = true;
        ShareKeyless();
    }
    const TBdeRowId id = Derived(table, row);
    Used(table, id, row);
    lastTable_ = table;
    lastRow_ = row;
    lastId_ = id;
    return id;
}

void TBdeRowIds::Used(std::uint32_t table, TBdeRowId id, TBdeRowId row)
{
    Pin(table);
    recent_[recentNext_] = {id, row, runs_, table};
    recentNext_ = (recentNext_ + 1) % recent_.size();
    recentNew_ = std::min(recentNew_ + 1, recent_.size());
    ++recentUses_;
}

void TBdeRowIds::UsedKept(std::uint32_t i)
{
    // Pinned at once (it may be one the table's row id does not give); its
    // place among the kept ones follows the order of the uses, at Settle.
    pool_[i].used = runs_;
    Used(pool_[i].table, pool_[i].id, pool_[i].row);
}

void TBdeRowIds::Settle() noexcept
{
    const std::size_t n = recent_.size();
    for (std::size_t k = recentNew_; k > 0; --k) {
        const TUse& use = recent_[(recentNext_ + n - k) % n];
        TTable& t = tables_[use.table];
        if (!t.table) continue;
        try {
            if (const std::uint32_t i = FindId(use.id); i != kNone) {
                Touch(i, use.used);
                continue;
            }
            if (t.table->StateOf(use.row) != PxTable::RowState::Exists) continue;
            const bool keyed = Keyed(t);
            // The key as it is now: the statement may have changed it since.
            if (keyed) {
                scratch_.clear();
                t.table->AppendKeyBytes(use.row, scratch_);
            }
            // No entry stands for the record under another row id: the use
            // would have found it, and no entry is made while statements run.
            Keep(use.table, keyed, use.id, use.row, use.used);
        } catch (...) {
            // Out of memory, or the table cannot be read: the row id is not
            // kept, and its table is held while it is pinned.
            tables_[use.table].holdTo = std::max(tables_[use.table].holdTo, use.used);
        }
    }
    // A keyed table's pinned row ids that all have entries need no hold:
    // the entries find their records by key. Otherwise (more uses than the
    // ring holds, or no key) the table is held while they are pinned.
    const bool whole = recentUses_ <= recent_.size();
    for (const std::uint32_t a : active_) {
        TTable& t = tables_[a];
        if (!t.used) continue;
        t.used = false;
        if (!whole || !t.keyed) t.holdTo = std::max(t.holdTo, t.pinnedTo);
    }
    recentNew_ = recentUses_ = 0;
}

TBdeRowState TBdeRowIds::Resolve(std::uint32_t table, TBdeRowId id, TBdeRowId& row)
{
    lastTable_ = kNone;
    const std::uint64_t serial = id >> kRowBits;
    const TBdeRowId tag = id & kRowMask;
    TTable& t = tables_[table];
    if (serial != t.serial) {
        for (const TTable& was : tables_) {
            if (was.serial != serial) continue;
            // A table object that went, of the same name: the table was
            // renamed or dropped since (and made again).
            return !was.table && was.name == t.name ? TBdeRowState::TableGone : TBdeRowState::NeverGiven;
        }
        return serial == 0 || serial > gSerials ? TBdeRowState::NeverGiven : TBdeRowState::OtherOpening;
    }
    PxTable& px = *t.table;
    const std::uint32_t i = FindId(id);
    if (i == kNone) {
        // Not kept: the table's row id names the record while the folder
        // holds the table for pinned row ids (not while it happens to keep
        // the tag for something else: the bound is the same for every table).
        const PxTable::RowState state = px.StateOf(tag);
        if (state == PxTable::RowState::Exists && !t.held)
            return tag < t.rereadFrom ? TBdeRowState::TablesReread : TBdeRowState::LetGo;
        switch (state) {
        case PxTable::RowState::Exists:
            // (A record kept under a row id of an older tag never had this
            // one handed out: Give found its entry since the tag changed.)
            Keyed(t);
            Used(table, id, tag);
            row = tag;
            return TBdeRowState::Exists;
        case PxTable::RowState::Deleted: return TBdeRowState::Deleted;
        case PxTable::RowState::Forgotten:
            return tag < t.rereadFrom ? TBdeRowState::TablesReread : TBdeRowState::LetGo;
        case PxTable::RowState::NeverGiven: break;
        }
        return TBdeRowState::NeverGiven;
    }
    TEntry& e = pool_[i];
    if (e.deleted) return TBdeRowState::Deleted;
    switch (px.StateOf(e.row)) {
    case PxTable::RowState::Exists:
        row = e.row;
        UsedKept(i);
        return TBdeRowState::Exists;
    case PxTable::RowState::Deleted: return TBdeRowState::Deleted;
    default: break;
    }
    if (!e.keyed) return TBdeRowState::KeylessLetGo;
    // The table forgot the tag: the key finds the record (the one whose
    // stored key is these very bytes).
    const auto found = px.SeekKeyBytes(KeyOf(i));
    if (!found) return TBdeRowState::Deleted;
    e.row = row = *found;
    UsedKept(i);
    return TBdeRowState::Exists;
}

void TBdeRowIds::KeyChanged(std::uint32_t table, std::string_view before, std::string_view after)
{
    lastTable_ = kNone;
    const std::uint32_t i = FindRecord(table, true, before, 0);
    if (i == kNone) return;
    Unindex(i);
    // None can be kept for a record that did not exist.
    if (const std::uint32_t other = FindRecord(table, true, after, 0); other != kNone) Unindex(other);
    keyGarbage_ += pool_[i].keyLength;
    pool_[i].keyLength = 0;
    StoreKey(i, after);
    Index(i);
}

void TBdeRowIds::Deleted(std::uint32_t table, std::string_view key)
{
    lastTable_ = kNone;
    if (const std::uint32_t i = FindRecord(table, true, key, 0); i != kNone) Unindex(i);
}

// ---- statements ------------------------------------------------------------------------------

std::uint64_t TBdeRowIds::BeginRun()
{
    lastTable_ = kNone;
    const std::uint64_t number = ++runs_;
    std::uint64_t floor = number;
    for (const TRun& r : running_) floor = std::min(floor, r.number);
    running_.push_back({number, floor});
    return number;
}

void TBdeRowIds::EndRun(std::uint64_t run) noexcept
{
    const auto it = std::find_if(running_.begin(), running_.end(), [&](const TRun& r) { return r.number == run; });
    if (it == running_.end()) return;
    // The row ids of the statements that had ended when this one started are
    // no longer pinned, unless a statement running then or now used them.
    std::uint64_t floor = it->floor;
    running_.erase(it);
    for (const TRun& r : running_) floor = std::min(floor, r.number);
    floor_ = std::max(floor_, floor);
    lastTable_ = kNone;
    Settle();
    Trim();
}

void TBdeRowIds::TrimOver() noexcept
{
    // A pinned entry stays, among the newest, unless its table's row id
    // gives its row id and the table is held for it.
    for (std::size_t turns = count_; count_ > bounds_.Kept && oldest_ != kNone && turns > 0; --turns) {
        const std::uint32_t i = oldest_;
        const TTable& t = tables_[pool_[i].table];
        if (!Pinned(i) || (!Moved(i) && t.held && t.holdTo >= pool_[i].used)) {
            Erase(i);
            continue;
        }
        if (i == newest_) break;
        Unlink(i);
        pool_[i].older = newest_;
        pool_[newest_].newer = i;
        newest_ = i;
    }
}

void TBdeRowIds::Trim() noexcept
{
    TrimOver();
    for (std::size_t k = active_.size(); k-- > 0;) {
        TTable& t = tables_[active_[k]];
        if (t.held && (t.holdTo < floor_ && !t.used)) {
            t.held = false;
            if (t.table) t.table->ReleaseRows();
        }
        if (!t.held && !t.used) {
            active_[k] = active_.back();
            active_.pop_back();
        }
    }
    if (pool_.size() > 4096 && count_ * 4 < pool_.size()) {
        try {
            Compact();
        } catch (...) {
            // Out of memory for the smaller pool: the larger one serves on.
        }
    }
}

void TBdeRowIds::LetAllGo() noexcept
{
    for (TTable& t : tables_)
        if (t.table) t.rereadFrom = t.table->NextRowId();
    std::vector<TEntry>().swap(pool_);
    std::string().swap(keys_);
    keyGarbage_ = 0;
    free_ = newest_ = oldest_ = kNone;
    count_ = 0;
    byId_->Clear();
    byRecord_->Clear();
    lastTable_ = kNone;
    recentNew_ = recentUses_ = 0;
    for (TTable& t : tables_) {
        if (t.held && t.table) t.table->ReleaseRows();
        t.held = t.used = false;
        t.kept = 0;
    }
    active_.clear();
}

void TBdeRowIds::SetKept(std::size_t most)
{
    Settle();
    bounds_.Kept = std::max<std::size_t>(1, most);
    recent_.assign(bounds_.Kept, TUse{});
    recentNext_ = recentNew_ = recentUses_ = 0;
    Trim();
}

void TBdeRowIds::ShareKeyless() noexcept
{
    std::size_t keeping = 0;
    for (const TTable& t : tables_) keeping += t.keeping ? 1 : 0;
    if (keeping == 0) return;
    for (TTable& t : tables_)
        if (t.keeping) t.table->SetKeptRowIds(bounds_.Keyless / keeping);
}

} // namespace bde
