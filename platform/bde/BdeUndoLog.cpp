// The packed log of a running statement's changes (see BdeUndoLog.h).
//
// A record: kind (1 byte), table (2), row (8), value count (2), the values,
// then the record's whole length (4), by which the log is read backwards.
// An update's value is preceded by its field (2). A value: its type (1),
// then 0 bytes (Empty, Null), 1 (Boolean), 2 (SmallInt), 4 (Integer), 8
// (Int64, Double, DateTime), a length (4) and the bytes (String, bytes), or
// an index (4) into the values kept whole (any other type).
#include "platform/bde/BdeUndoLog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/rtl/Exceptions.h"

namespace bde {
namespace {

// Every block holds 64 KB unless one record needs more. Room then makes a block of exactly that
// record's size, so one record never spans two blocks.
constexpr std::size_t kBlockBytes = 64 * 1024;
// The head of every record is the kind (1), the table index (2), the row (8) and the value count
// (2), which makes 13 bytes. With the 4-byte tail, an insert record is 17 bytes in all.
constexpr std::size_t kHead = 1 + 2 + 8 + 2;
// The record's whole length is written last, so Undo can step from a record's end back to its
// start without keeping a list of records.
constexpr std::size_t kTail = 4;

// The type byte written before each value. PutValue writes these numbers and TReader::Value reads
// them back, so the two switches must agree case by case.
enum ValueType : std::uint8_t {
    tEmpty,
    tNull,
    tBoolean,
    tSmallInt,
    tInteger,
    tInt64,
    tDouble,
    tDateTime,
    tString,
    tBytes,
    tOther,
};

// A type with no case of its own falls to tOther, and its value is kept whole in others_ rather
// than packed.
ValueType TypeOf(const rtl::Variant& v) noexcept
{
    switch (v.VarType()) {
    case rtl::varEmpty: return tEmpty;
    case rtl::varNull: return tNull;
    case rtl::varBoolean: return tBoolean;
    case rtl::varSmallint: return tSmallInt;
    case rtl::varInteger: return tInteger;
    case rtl::varInt64: return tInt64;
    case rtl::varDouble: return tDouble;
    case rtl::varDate: return tDateTime;
    case rtl::varString: return tString;
    case rtl::varByteArray: return tBytes;
    default: return tOther;
    }
}

// Reads what Put wrote, backwards from a record's end.
class TReader {
public:
    // at starts at a record's head, once Undo has stepped back by the record's length. Each Get
    // moves forward over what it read.
    explicit TReader(const std::uint8_t* at) : at_(at) {}
    template <class T>
    T Get()
    {
        // memcpy rather than a cast, because the packing has no alignment: a row id may start at
        // any byte.
        T value;
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // others is the log's others_. A tOther value holds only its 4-byte index into it.
    rtl::Variant Value(const std::vector<rtl::Variant>& others)
    {
        switch (static_cast<ValueType>(Get<std::uint8_t>())) {
        case tEmpty: return rtl::Variant();
        case tNull: return rtl::Variant::Null();
        case tBoolean: return rtl::Variant(Get<std::uint8_t>() != 0);
        case tSmallInt: return rtl::Variant::SmallInt(Get<std::int16_t>());
        case tInteger: return rtl::Variant(Get<std::int32_t>());
        case tInt64: return rtl::Variant(Get<std::int64_t>());
        case tDouble: return rtl::Variant(Get<double>());
        case tDateTime: return rtl::Variant::DateTime(Get<double>());
        // A length of 4 bytes, then that many bytes of text with no terminator.
        case tString: {
            const auto n = Get<std::uint32_t>();
            std::string s(reinterpret_cast<const char*>(at_), n);
            at_ += n;
            return rtl::Variant(std::move(s));
        }
        case tBytes: {
            const auto n = Get<std::uint32_t>();
            rtl::ByteArray b(at_, at_ + n);
            at_ += n;
            return rtl::Variant(std::move(b));
        }
        // at throws std::out_of_range for an index past others_.
        case tOther: return others.at(Get<std::uint32_t>());
        }
        // Reached only for a type byte that matches none of the enum's values.
        RTL_ASSERT(false, "An undo record of an unknown value type");
        return rtl::Variant();
    }

private:
    const std::uint8_t* at_;
};

} // namespace

// Searches from the newest table first. The first time a table appears, it gets the next 16-bit
// index and is held once, however many records later name it. Its row ids then stay valid until
// Clear releases it.
std::uint16_t TBdeUndoLog::TableIndex(IBdeStoreTable& table)
{
    for (std::size_t i = tables_.size(); i-- > 0;)
        if (tables_[i] == &table) return static_cast<std::uint16_t>(i);
    RTL_ASSERT(tables_.size() < 0xFFFF, "A statement changed too many tables");
    tables_.push_back(&table);
    table.HoldRows();
    return static_cast<std::uint16_t>(tables_.size() - 1);
}

// A new block starts when the last one has fewer than size bytes free. For example, with 65 530
// bytes used, a 17-byte insert record opens a fresh 64 KB block. A 100 000-byte record gets a
// block of exactly 100 000 bytes.
std::uint8_t* TBdeUndoLog::Room(std::size_t size)
{
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
        TBlock block;
        block.size = std::max(kBlockBytes, size);
        // The bytes are left uninitialised: Put writes every byte of a record before Undo can read
        // it.
        block.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block.size);
        blocks_.push_back(std::move(block));
    }
    TBlock& b = blocks_.back();
    std::uint8_t* at = b.bytes.get() + b.used;
    b.used += size;
    return at;
}

// Writes at at_ and moves it on. Begin pointed at_ at room already reserved for the whole record.
void TBdeUndoLog::Put(const void* bytes, std::size_t size)
{
    std::memcpy(at_, bytes, size);
    at_ += size;
}

// Returns a value's packed size, type byte included. An Integer takes 1+4 = 5 bytes; the String
// "abc" takes 1+4+3 = 8; a tOther value takes 5 (the type byte and its index).
std::size_t TBdeUndoLog::ValueSize(const rtl::Variant& v)
{
    switch (TypeOf(v)) {
    case tEmpty: case tNull: return 1;
    case tBoolean: return 2;
    case tSmallInt: return 3;
    case tInteger: case tOther: return 5;
    case tInt64: case tDouble: case tDateTime: return 9;
    case tString:
        // Taken once: PutValue writes the texts in the same order.
        if (texts_ == text_.size()) text_.emplace_back();
        // text_ entries are reused from record to record and keep their capacity; texts_ counts
        // the strings of the record being sized.
        text_[texts_] = v.AsString();
        return 5 + text_[texts_++].size();
    // Bytes are not stored aside: PutValue reads them from the value again.
    case tBytes: return 5 + v.AsBytes().size();
    }
    // Only reached for a type byte outside the enum; 5 is the tOther size.
    return 5;
}

// Must be called for the record's values in the same order ValueSize saw them. The tString case
// takes the next text_ entry instead of converting the value again.
void TBdeUndoLog::PutValue(const rtl::Variant& v)
{
    const ValueType type = TypeOf(v);
    Put(&type, 1);
    switch (type) {
    case tEmpty: case tNull: break;
    case tBoolean: {
        const std::uint8_t b = v.AsBoolean() ? 1 : 0;
        Put(&b, 1);
        break;
    }
    case tSmallInt: {
        // A SmallInt is stored in 2 bytes, taken from the value's integer.
        const auto n = static_cast<std::int16_t>(v.AsInteger());
        Put(&n, sizeof n);
        break;
    }
    case tInteger: {
        const std::int32_t n = v.AsInteger();
        Put(&n, sizeof n);
        break;
    }
    case tInt64: {
        const std::int64_t n = v.AsInt64();
        Put(&n, sizeof n);
        break;
    }
    case tDouble: {
        const double d = v.AsDouble();
        Put(&d, sizeof d);
        break;
    }
    case tDateTime: {
        const double d = v.AsDateTime();
        Put(&d, sizeof d);
        break;
    }
    case tString: {
        const std::string& s = text_[texts_++];
        const auto n = static_cast<std::uint32_t>(s.size());
        Put(&n, sizeof n);
        Put(s.data(), s.size());
        break;
    }
    case tBytes: {
        const rtl::ByteArray& b = v.AsBytes();
        const auto n = static_cast<std::uint32_t>(b.size());
        Put(&n, sizeof n);
        Put(b.data(), b.size());
        break;
    }
    // The value itself is kept in others_ until Clear; the log holds only its position there.
    case tOther: {
        const auto index = static_cast<std::uint32_t>(others_.size());
        others_.push_back(v);
        Put(&index, sizeof index);
        break;
    }
    }
}

// Reserves the whole record at once, so its values go into one run of bytes and End's length lands
// right after them. texts_ goes back to 0 so that PutValue starts from the first text ValueSize
// stored.
void TBdeUndoLog::Begin(Kind kind, std::uint16_t table, TBdeRowId row, std::size_t count, std::size_t size)
{
    at_ = Room(size);
    texts_ = 0; // PutValue takes the texts in turn
    const auto k = static_cast<std::uint8_t>(kind);
    const auto n = static_cast<std::uint16_t>(count);
    Put(&k, 1);
    Put(&table, sizeof table);
    Put(&row, sizeof row);
    Put(&n, sizeof n);
}

// size must be the record's full length, tail included, as given to Begin. Undo subtracts it from
// the record's end to find the head.
void TBdeUndoLog::End(std::size_t size)
{
    const auto length = static_cast<std::uint32_t>(size);
    Put(&length, sizeof length);
    ++records_;
}

// An insert needs no values, because undoing it deletes the row: 17 bytes in all.
void TBdeUndoLog::Inserted(IBdeStoreTable& table, TBdeRowId row)
{
    const std::uint16_t t = TableIndex(table);
    Begin(kInserted, t, row, 0, kHead + kTail);
    End(kHead + kTail);
}

// Sizes the record before writing it: each changed field takes 2 bytes for its number plus its
// packed value. For old = {(3, Integer 7), (5, "ab")} the record is 17 + (2+5) + (2+7) = 33 bytes.
void TBdeUndoLog::Updated(IBdeStoreTable& table, TBdeRowId row, const std::vector<std::pair<int, rtl::Variant>>& old)
{
    const std::uint16_t t = TableIndex(table);
    std::size_t size = kHead + kTail;
    // ValueSize stores each text at text_[texts_], so the count starts again for this record.
    texts_ = 0;
    for (const auto& [field, value] : old) size += 2 + ValueSize(value);
    // The count must fit the 2-byte count field and the length must fit the 4-byte tail.
    RTL_ASSERT(size <= 0xFFFFFFFFu && old.size() <= 0xFFFF, "An update too large to undo");
    Begin(kUpdated, t, row, old.size(), size);
    for (const auto& [field, value] : old) {
        const auto f = static_cast<std::uint16_t>(field);
        Put(&f, sizeof f);
        PutValue(value);
    }
    End(size);
}

void TBdeUndoLog::Deleted(IBdeStoreTable& table, const std::vector<rtl::Variant>& record)
{
    const std::uint16_t t = TableIndex(table);
    std::size_t size = kHead + kTail;
    texts_ = 0;
    for (const rtl::Variant& value : record) size += ValueSize(value);
    RTL_ASSERT(size <= 0xFFFFFFFFu && record.size() <= 0xFFFF, "A record too large to undo");
    // The row is written as 0: undoing a delete inserts the values again, and Insert gives the row
    // id it gets.
    Begin(kDeleted, t, 0, record.size(), size);
    for (const rtl::Variant& value : record) PutValue(value);
    End(size);
}

// Walks the blocks from last to first, and each block from its end back, each record's tail giving
// its start. Newest first matters. For a row inserted and then updated, the update is put back
// before the row is deleted.
void TBdeUndoLog::Undo()
{
    std::vector<std::pair<int, rtl::Variant>> old;
    std::vector<rtl::Variant> record;
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
        std::size_t end = block->used;
        while (end > 0) {
            std::uint32_t length = 0;
            // The 4 bytes before end are the length of the record that ends there.
            std::memcpy(&length, block->bytes.get() + end - kTail, kTail);
            end -= length;
            TReader r(block->bytes.get() + end);
            const auto kind = r.Get<std::uint8_t>();
            // The 2-byte index from the head names the table TableIndex held, so the row ids in
            // its records are still valid.
            IBdeStoreTable& table = *tables_[r.Get<std::uint16_t>()];
            const auto row = r.Get<TBdeRowId>();
            const auto count = r.Get<std::uint16_t>();
            switch (kind) {
            case kInserted: table.Delete(row); break;
            case kUpdated:
                old.clear();
                for (std::uint16_t i = 0; i < count; ++i) {
                    const auto field = r.Get<std::uint16_t>();
                    old.emplace_back(field, r.Value(others_));
                }
                // Only the fields the update changed are written back; the store leaves the
                // others' bytes as they are.
                table.Update(row, old);
                break;
            case kDeleted:
                record.clear();
                for (std::uint16_t i = 0; i < count; ++i) record.push_back(r.Value(others_));
                table.Insert(record);
                break;
            default: RTL_ASSERT(false, "An undo record of an unknown kind");
            }
        }
    }
}

// Each table was held once, by TableIndex, so each is released once here.
void TBdeUndoLog::Clear() noexcept
{
    for (IBdeStoreTable* t : tables_) t->ReleaseRows();
    tables_.clear();
    // The first block serves the next statement: most change a few rows.
    if (!blocks_.empty() && blocks_.front().size == kBlockBytes) {
        blocks_.resize(1);
        blocks_.front().used = 0;
    } else {
        blocks_.clear();
    }
    // Indexes into others_ mean nothing once the records are gone. text_ keeps its strings for
    // reuse.
    others_.clear();
    records_ = 0;
    at_ = nullptr;
}

// Sums the used bytes of every block, heads and tails of the records included.
std::size_t TBdeUndoLog::Bytes() const noexcept
{
    std::size_t n = 0;
    for (const TBlock& b : blocks_) n += b.used;
    return n;
}

} // namespace bde
