// The SQLite module over the table store, and the statement units.
//
// SQLite calls the module through C callbacks: every callback catches what
// the store throws, keeps the exception for the engine to raise again once
// sqlite3_step has returned, and gives SQLite the message. Virtual table and
// cursor objects are C++ objects handed to SQLite as raw pointers and taken
// back by the callback that ends them.
#include "platform/bde/BdeVirtualTables.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/bde/BdeRowIds.h"
#include "platform/bde/BdeSqlDialect.h"
#include "platform/bde/PxIo.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/NumText.h"
#include "platform/rtl/TextUtils.h"

namespace bde {
namespace {

// Messages are rtl::Format patterns whose %s are filled in order.
constexpr const char* SSqliteOpen = "Cannot open the SQL engine: %s";
constexpr const char* SSqlError = "%s in statement: %s";
constexpr const char* SNoTableInFolder = "Table \"%s\" does not exist in folder \"%s\" (statement: %s)";
constexpr const char* SOneStatement = "Only one statement can be run at a time: %s";
constexpr const char* STableInUse = "Table \"%s\" is in use by an open query";
constexpr const char* SDropFailed = "Cannot release table \"%s\" from the SQL engine: %s";
// Raised by xUpdate when an INSERT gives a row id, because the store hands out its own row ids.
constexpr const char* SRowIdGiven = "A row id cannot be given for a record of table \"%s\"";
constexpr const char* SRowIdChanged = "The row id of a record of table \"%s\" cannot change";
constexpr const char* SNotAllowed =
    "Only SELECT, INSERT, UPDATE and DELETE statements can be run on the tables of a folder: %s";
// Raised when a cursor's generation differs from the engine's: the row ids it holds were handed
// out before the tables were read again.
constexpr const char* SRolledBack = "Table \"%s\" was read again after a rollback; its open query can no longer go on";
constexpr const char* SRowDeleted = "Row id %s of table \"%s\" names a record that has been deleted";
// Each of these messages takes the row id first and the table name second (RowIdText). RowOf picks
// one for each state Resolve reports other than Exists.
constexpr const char* SRowLetGo =
    "Row id %s of table \"%s\" no longer names a record: it was let go, more row ids having been used in its "
    "folder than it keeps since the statement after the one that used it last ended; read the row again";
constexpr const char* SRowKeylessLetGo =
    "Row id %s of table \"%s\" no longer names a record: the table has no key, and it was let go with the records "
    "the table read longest ago, of which the folder keeps only those read last; read the row again";
constexpr const char* SRowTableGone =
    "Row id %s of table \"%s\" no longer names a record: the table was renamed or dropped since; read the row again";
constexpr const char* SRowTablesReread =
    "Row id %s of table \"%s\" no longer names a record: the tables of its folder were read again since, after a "
    "rollback or a change that failed; read the row again";
constexpr const char* SRowOtherOpening =
    "Row id %s of table \"%s\" no longer names a record: it was given before the folder was last opened, or in "
    "another folder; read the row again";
constexpr const char* SRowNeverGiven = "Row id %s was never given to a record of table \"%s\"";

// The module name that CREATE VIRTUAL TABLE ... USING names, in CreateVirtualTable.
constexpr const char* kModuleName = "bde_paradox";

// ---- declared types ----------------------------------------------------------------------

struct TDeclName {
    PxFieldType px;
    // word identifies the Paradox type again in DeclTypeToFieldType; affinity is the word SQLite
    // takes the column's affinity from.
    const char* word;     // first word of the declared type
    const char* affinity; // SQLite's part of it
    TFieldType type;
    bool sized;           // "(size)" follows
};

// One entry per Paradox field type. For example, an Alpha field of size 20 is declared ALPHA
// TEXT(20). SQLite gives the column TEXT affinity from it, and DeclTypeToFieldType reads it back
// as ftString of size 20.
constexpr TDeclName kDeclNames[] = {
    {PxFieldType::Alpha, "ALPHA", "TEXT", ftString, true},
    {PxFieldType::Short, "SHORT", "INTEGER", ftSmallint, false},
    {PxFieldType::Long, "LONG", "INTEGER", ftInteger, false},
    {PxFieldType::AutoInc, "AUTOINC", "INTEGER", ftAutoInc, false},
    {PxFieldType::Logical, "LOGICAL", "INTEGER", ftBoolean, false},
    {PxFieldType::Number, "NUMBER", "REAL", ftFloat, false},
    {PxFieldType::Money, "MONEY", "REAL", ftCurrency, false},
    {PxFieldType::Bcd, "BCD", "REAL", ftBCD, true},
    {PxFieldType::Date, "DATE", "REAL", ftDate, false},
    {PxFieldType::Time, "TIME", "REAL", ftTime, false},
    {PxFieldType::Timestamp, "TIMESTAMP", "REAL", ftDateTime, false},
    {PxFieldType::Memo, "MEMO", "TEXT", ftMemo, true},
    {PxFieldType::FmtMemo, "FMTMEMO", "BLOB", ftFmtMemo, true},
    {PxFieldType::Blob, "BINARY", "BLOB", ftBlob, true},
    {PxFieldType::Graphic, "GRAPHIC", "BLOB", ftGraphic, true},
    {PxFieldType::Ole, "OLE", "BLOB", ftParadoxOle, true},
    {PxFieldType::Bytes, "BYTES", "BLOB", ftBytes, true},
};

// A type missing from kDeclNames is declared as the Alpha entry.
const TDeclName& DeclOf(PxFieldType type) noexcept
{
    for (const TDeclName& d : kDeclNames)
        if (d.px == type) return d;
    return kDeclNames[0];
}

// Doubles any double quote inside the name, so a"b becomes "a""b".
std::string QuoteName(std::string_view name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// ---- values --------------------------------------------------------------------------------

bool IsIntegerField(PxFieldType t) noexcept
{
    // A Logical counts as an integer field because SQLite sees it as 0 or 1.
    return t == PxFieldType::Short || t == PxFieldType::Long || t == PxFieldType::AutoInc ||
           t == PxFieldType::Logical;
}
bool IsRealField(PxFieldType t) noexcept
{
    return t == PxFieldType::Number || t == PxFieldType::Money || t == PxFieldType::Bcd || t == PxFieldType::Date ||
           t == PxFieldType::Time || t == PxFieldType::Timestamp;
}
bool IsDateField(PxFieldType t) noexcept
{
    return t == PxFieldType::Date || t == PxFieldType::Time || t == PxFieldType::Timestamp;
}
// The field can be looked up through an index.
bool IsKeyableField(PxFieldType t) noexcept
{
    // Memo, blob and bytes fields are never used for lookups through an index in xBestIndex.
    return t == PxFieldType::Alpha || IsIntegerField(t) || IsRealField(t);
}

rtl::ByteArray BlobOf(sqlite3_value* v)
{
    // sqlite3_value_blob may give a null pointer for a zero-length blob; that case, like n == 0,
    // gives an empty array.
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
    const int n = sqlite3_value_bytes(v);
    return p && n > 0 ? rtl::ByteArray(p, p + n) : rtl::ByteArray();
}
std::string TextOf(sqlite3_value* v)
{
    // The text is taken before its size, so sqlite3_value_bytes reports the length of the UTF-8
    // text once any conversion has been done.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    const int n = sqlite3_value_bytes(v);
    return p && n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

// A value SQLite hands over for a field.
rtl::Variant ValueToVariant(PxFieldType field, sqlite3_value* v)
{
    // Turns a value into what the store takes for the field's type. For a Logical field the
    // integer 3 becomes true; for a Date field it becomes DateTime 3.0. Text given for a numeric
    // field passes through as text.
    const int kind = sqlite3_value_type(v);
    if (kind == SQLITE_NULL) return rtl::Variant::Null();
    if (field == PxFieldType::Memo || field == PxFieldType::Alpha) {
        if (kind == SQLITE_BLOB) {
            const rtl::ByteArray b = BlobOf(v);
            return rtl::Variant(std::string(b.begin(), b.end()));
        }
        return rtl::Variant(TextOf(v));
    }
    // Blob and bytes fields take text as its bytes, and anything else as a blob.
    if (PxIsBlobType(field) || field == PxFieldType::Bytes)
        return kind == SQLITE_TEXT ? rtl::Variant([&] { const std::string s = TextOf(v); return rtl::ByteArray(s.begin(), s.end()); }())
                                   : rtl::Variant(BlobOf(v));
    switch (kind) {
    case SQLITE_INTEGER:
        if (field == PxFieldType::Logical) return rtl::Variant(sqlite3_value_int64(v) != 0);
        if (IsDateField(field)) return rtl::Variant::DateTime(static_cast<double>(sqlite3_value_int64(v)));
        return rtl::Variant(static_cast<std::int64_t>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        if (IsDateField(field)) return rtl::Variant::DateTime(sqlite3_value_double(v));
        return rtl::Variant(sqlite3_value_double(v));
    case SQLITE_TEXT:
        return rtl::Variant(TextOf(v));
    default:
        return rtl::Variant(BlobOf(v));
    }
}

// A constraint value as the field's own value, taking it as SQLite's
// comparison would (the column's affinity first); nothing when no record
// can be equal to it.
bool ConstraintValue(PxFieldType field, sqlite3_value* v, rtl::Variant& out)
{
    // NULL equals nothing. A blob compares unequal to every number and text, so no keyable field
    // can match it.
    if (sqlite3_value_type(v) == SQLITE_NULL || sqlite3_value_type(v) == SQLITE_BLOB) return false;
    // The column has TEXT affinity, so SQLite compares a number given here as its text; TextOf
    // gives that same text.
    if (field == PxFieldType::Alpha) {
        out = rtl::Variant(TextOf(v));
        return true;
    }
    // Applies numeric affinity as a numeric column's comparison would, so the text '42' counts as
    // the integer 42.
    const int kind = sqlite3_value_numeric_type(v);
    if (IsIntegerField(field)) {
        std::int64_t n = 0;
        if (kind == SQLITE_INTEGER) {
            n = sqlite3_value_int64(v);
        } else if (kind == SQLITE_FLOAT) {
            const double d = sqlite3_value_double(v);
            // A real with a fraction can equal no integer, and 9e15 bounds the range in which a
            // double holds whole numbers exactly. 3.0 gives 3; 3.5 finds nothing.
            if (!(std::trunc(d) == d) || std::fabs(d) > 9.0e15) return false;
            n = static_cast<std::int64_t>(d);
        } else {
            return false;
        }
        if (field == PxFieldType::Logical) {
            // A Logical holds only 0 or 1, so the value 2 can match no record.
            if (n != 0 && n != 1) return false;
            out = rtl::Variant(n != 0);
        } else {
            // No record's integer field holds a value outside 32 bits, so such a value finds
            // nothing.
            if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
                return false;
            out = rtl::Variant(static_cast<std::int32_t>(n));
        }
        return true;
    }
    // A real or date field matches only a number; text that did not convert finds nothing.
    if (kind != SQLITE_INTEGER && kind != SQLITE_FLOAT) return false;
    const double d = sqlite3_value_double(v);
    out = IsDateField(field) ? rtl::Variant::DateTime(d) : rtl::Variant(d);
    return true;
}

// Hands a field's value to SQLite in the storage class its declared affinity expects. A clear
// value, such as the Null of a blank field, becomes NULL.
void ResultVariant(sqlite3_context* ctx, PxFieldType field, const rtl::Variant& v)
{
    if (v.IsClear()) {
        sqlite3_result_null(ctx);
        return;
    }
    if (field == PxFieldType::Alpha || field == PxFieldType::Memo) {
        const std::string s = v.IsByteArray() ? std::string(v.AsBytes().begin(), v.AsBytes().end()) : v.AsString();
        // SQLITE_TRANSIENT makes SQLite copy the text, because s is a local string.
        sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (PxIsBlobType(field) || field == PxFieldType::Bytes) {
        rtl::ByteArray b;
        if (v.IsByteArray()) b = v.AsBytes();
        else {
            const std::string s = v.AsString();
            b.assign(s.begin(), s.end());
        }
        // An empty byte array gives a zero-length blob, not NULL, so it stays apart from a blank
        // field.
        if (b.empty()) sqlite3_result_zeroblob(ctx, 0);
        else sqlite3_result_blob64(ctx, b.data(), b.size(), SQLITE_TRANSIENT);
    } else if (field == PxFieldType::Logical) {
        sqlite3_result_int(ctx, v.AsBoolean() ? 1 : 0);
    } else if (IsIntegerField(field)) {
        sqlite3_result_int64(ctx, v.AsInt64());
    } else if (IsDateField(field)) {
        sqlite3_result_double(ctx, v.AsDateTime());
    } else {
        sqlite3_result_double(ctx, v.AsDouble());
    }
}

} // namespace

// ---- virtual table and cursor objects ------------------------------------------------------

struct TBdeSqlEngine::TVtabInfo : sqlite3_vtab {
    TBdeSqlEngine* engine = nullptr;
    std::string name; // as the statement named it
    std::vector<PxFieldDef> fields;
    std::vector<std::vector<int>> indexFields; // field positions of each index of the store
    std::vector<bool> indexPrimary; // the primary key: an equality on all of it finds one record
    // Counted by xOpen and xClose. ForgetTable refuses to drop the table while any cursor is open.
    int openCursors = 0;
    // Room for an update's new and old values, used again by every row.
    std::vector<std::pair<int, rtl::Variant>> changes, old;

    // Looks the table up by name at every use: the store's reference lasts only until the table is
    // dropped or renamed.
    IBdeStoreTable& Table() const { return engine->store_.Table(name); }
};

namespace {

using TVtab = TBdeSqlEngine::TVtabInfo;

// The plan of a statement that gives the row id by equality (other plans
// hold an index number in the bits from 8 up, and the count of its fields).
constexpr int kByRowId = 1 << 30;

// rows are the row ids xFilter took, and pos is the current one. table is set only once xFilter
// has run and holds its rows. generation is the engine's generation at that filter.
struct TCursor : sqlite3_vtab_cursor {
    IBdeStoreTable* table = nullptr;
    std::vector<TBdeRowId> rows;
    std::size_t pos = 0;
    std::uint64_t generation = 0;
};

// The static_casts are valid because SQLite hands back the very pointers xConnect and xOpen gave
// it, and each object derives from SQLite's struct.
TVtab& VtabOf(sqlite3_vtab* p) noexcept { return *static_cast<TVtab*>(p); }
TCursor& CursorOf(sqlite3_vtab_cursor* p) noexcept { return *static_cast<TCursor*>(p); }

void SetError(sqlite3_vtab* vtab, const std::string& message) noexcept
{
    // SQLite frees zErrMsg with sqlite3_free, so the message must come from sqlite3_mprintf, and
    // any earlier one is freed first.
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

// Runs a callback body; a failure is kept for the engine and told to SQLite.
template <class F>
int Guard(TVtab& vtab, F&& body) noexcept
{
    // Every callback but xConnect, xDisconnect, xEof and xClose runs through here. engine is null
    // once the engine has gone (see its destructor). A key violation returns SQLITE_CONSTRAINT so
    // that SQLite reports a constraint failure rather than a plain error.
    try {
        return body();
    } catch (const std::exception& e) {
        if (vtab.engine) vtab.engine->SetPending(std::current_exception());
        SetError(&vtab, e.what());
        return dynamic_cast<const EPxKeyViolation*>(&e) ? SQLITE_CONSTRAINT : SQLITE_ERROR;
    } catch (...) {
        if (vtab.engine) vtab.engine->SetPending(std::current_exception());
        SetError(&vtab, "Unknown failure");
        return SQLITE_ERROR;
    }
}

// Serves both xCreate and xConnect. argv[2] is the table's name in the CREATE VIRTUAL TABLE
// statement. Index fields are matched to the table's fields by name, whatever the case; one not
// found stays -1, where xBestIndex stops counting that index's fields.
int xConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err)
{
    auto* engine = static_cast<TBdeSqlEngine*>(aux);
    try {
        RTL_ASSERT(argc >= 3, "Virtual table without a name");
        auto vtab = std::make_unique<TVtab>();
        // Clears SQLite's part of the struct so that zErrMsg starts null; SetError frees whatever
        // it holds.
        std::memset(static_cast<sqlite3_vtab*>(vtab.get()), 0, sizeof(sqlite3_vtab));
        vtab->engine = engine;
        vtab->name = argv[2];
        IBdeStoreTable& table = vtab->Table();
        vtab->fields = table.Fields();
        for (const TBdeStoreIndex& index : table.Indexes()) {
            std::vector<int> positions;
            for (const std::string& f : index.Fields) {
                int pos = -1;
                for (std::size_t i = 0; i < vtab->fields.size() && pos < 0; ++i)
                    if (rtl::SameText(vtab->fields[i].name, f)) pos = static_cast<int>(i);
                positions.push_back(pos);
            }
            vtab->indexFields.push_back(std::move(positions));
            vtab->indexPrimary.push_back(index.Primary);
        }
        // SQLite ignores the table name in the declared schema. Fields Name (Alpha 20) and Qty
        // (Long) give CREATE TABLE x("Name" ALPHA TEXT(20), "Qty" LONG INTEGER).
        std::string schema = "CREATE TABLE x(";
        for (std::size_t i = 0; i < vtab->fields.size(); ++i) {
            const PxFieldDef& f = vtab->fields[i];
            const TDeclName& d = DeclOf(f.type);
            if (i) schema += ", ";
            schema += QuoteName(f.name);
            schema += ' ';
            schema += d.word;
            schema += ' ';
            schema += d.affinity;
            if (d.sized) {
                schema += '(';
                schema += rtl::IntToStr(f.size);
                schema += ')';
            }
        }
        schema += ")";
        const int rc = sqlite3_declare_vtab(db, schema.c_str());
        if (rc != SQLITE_OK) throw EBdeError(rtl::Format(SSqlError, sqlite3_errmsg(db), schema.c_str()));
        // The table is registered only once it is fully set up, and then released to SQLite, which
        // owns it until xDisconnect.
        engine->VtabOpened(vtab.get());
        *out = vtab.release();
        return SQLITE_OK;
    } catch (const std::exception& e) {
        // The exception is kept for the engine, and SQLite gets the message, allocated with
        // sqlite3_mprintf because SQLite frees it.
        engine->SetPending(std::current_exception());
        *err = sqlite3_mprintf("%s", e.what());
        return SQLITE_ERROR;
    }
}

int xDisconnect(sqlite3_vtab* p)
{
    // Takes ownership back from SQLite, so the object is deleted as this returns.
    std::unique_ptr<TVtab> vtab(static_cast<TVtab*>(p));
    if (vtab->engine) vtab->engine->VtabClosed(vtab.get());
    sqlite3_free(vtab->zErrMsg);
    return SQLITE_OK;
}

// Picks a plan. An equality on the row id reads one row (kByRowId). Otherwise the index with the
// most leading fields under usable equalities is chosen, its number and field count packed into
// idxNum. idxNum 0 means a full scan.
int xBestIndex(sqlite3_vtab* p, sqlite3_index_info* info)
{
    TVtab& vtab = VtabOf(p);
    return Guard(vtab, [&] {
        // An equality on the row id reads that one row.
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto& c = info->aConstraint[i];
            // A column of -1 is the row id.
            if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ || c.iColumn != -1) continue;
            info->idxNum = kByRowId;
            info->estimatedCost = 1.0;
            info->estimatedRows = 1;
            info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 0; // SQLite checks again
            return SQLITE_OK;
        }
        // The cost of a full scan is the record count, at least 1.
        const double rows = std::max<double>(1.0, static_cast<double>(vtab.Table().RecordCount()));
        // The first usable equality on each field.
        std::vector<int> eq(vtab.fields.size(), -1);
        for (int i = 0; i < info->nConstraint; ++i) {
            const auto& c = info->aConstraint[i];
            if (!c.usable || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
            if (c.iColumn < 0 || c.iColumn >= static_cast<int>(eq.size())) continue;
            if (!IsKeyableField(vtab.fields[static_cast<std::size_t>(c.iColumn)].type)) continue;
            // Only BINARY comparisons are used: under another collation, the constraint could
            // match rows that the index's own comparison leaves out. Find may return more rows
            // than match, never fewer.
            const char* coll = sqlite3_vtab_collation(info, i);
            if (coll && !rtl::SameTextLatin(coll, "BINARY")) continue;
            if (eq[static_cast<std::size_t>(c.iColumn)] < 0) eq[static_cast<std::size_t>(c.iColumn)] = i;
        }
        int best = -1;
        int bestCount = 0;
        double bestCost = rows;
        bool bestUnique = false;
        // For each index, k counts its leading fields that have an equality. The count stops at a
        // field with none or one not among the table's fields.
        for (std::size_t x = 0; x < vtab.indexFields.size(); ++x) {
            const auto& fields = vtab.indexFields[x];
            int k = 0;
            while (k < static_cast<int>(fields.size()) && fields[static_cast<std::size_t>(k)] >= 0 &&
                   eq[static_cast<std::size_t>(fields[static_cast<std::size_t>(k)])] >= 0)
                ++k;
            if (k == 0) continue;
            const bool unique = vtab.indexPrimary[x] && k == static_cast<int>(fields.size());
            // With 10 000 rows and k = 2 the cost is 10 + 10000/100 = 110; a whole primary key
            // costs 1. On a table of 5 rows, one field gives 10.5, more than the scan's 5, so the
            // scan is kept.
            const double cost = unique ? 1.0 : 10.0 + rows / std::pow(10.0, k);
            if (cost < bestCost) {
                best = static_cast<int>(x);
                bestCount = k;
                bestCost = cost;
                bestUnique = unique;
            }
        }
        // The third index (x = 2) with 2 fields gives (3 << 8) | 2 = 770. xFilter takes the index
        // back as (770 >> 8) - 1 = 2.
        info->idxNum = best < 0 ? 0 : ((best + 1) << 8) | bestCount;
        info->estimatedCost = bestCost;
        info->estimatedRows = bestUnique ? 1 : static_cast<sqlite3_int64>(best < 0 ? rows : std::max(1.0, rows / std::pow(10.0, bestCount)));
        if (best >= 0) {
            const auto& fields = vtab.indexFields[static_cast<std::size_t>(best)];
            for (int k = 0; k < bestCount; ++k) {
                const int c = eq[static_cast<std::size_t>(fields[static_cast<std::size_t>(k)])];
                // argvIndex k + 1 puts each value in xFilter's argv in the index's field order.
                info->aConstraintUsage[c].argvIndex = k + 1;
                info->aConstraintUsage[c].omit = 0; // SQLite checks again
            }
            if (bestUnique) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
        }
        return SQLITE_OK;
    });
}

// The cursor reads nothing until xFilter has taken its rows.
int xOpen(sqlite3_vtab* p, sqlite3_vtab_cursor** out)
{
    TVtab& vtab = VtabOf(p);
    return Guard(vtab, [&] {
        auto cursor = std::make_unique<TCursor>();
        // SQLite sets pVtab itself once this returns.
        std::memset(static_cast<sqlite3_vtab_cursor*>(cursor.get()), 0, sizeof(sqlite3_vtab_cursor));
        ++vtab.openCursors;
        *out = cursor.release();
        return SQLITE_OK;
    });
}

int xClose(sqlite3_vtab_cursor* p)
{
    // Takes ownership back from SQLite; the cursor is deleted as this returns.
    std::unique_ptr<TCursor> cursor(static_cast<TCursor*>(p));
    TVtab& vtab = VtabOf(cursor->pVtab);
    --vtab.openCursors;
    // table is null when xFilter never ran, so there is no hold to release.
    if (cursor->table) {
        // A writing statement changes the rows it read after their cursor closed.
        if (vtab.engine && vtab.engine->Recording()) vtab.engine->ReleaseAtEnd(*cursor->table);
        else cursor->table->ReleaseRows();
    }
    return SQLITE_OK;
}

// Moves to the first existing row at or after pos.
void Settle(TVtab& vtab, TCursor& c)
{
    while (c.pos < c.rows.size() && !c.table->Exists(c.rows[c.pos])) ++c.pos;
    // A visit is counted only when the cursor stands on a row.
    if (c.pos < c.rows.size()) vtab.engine->CountVisit();
}

// The row id a value gives, as SQLite compares it with one; nothing when no
// row id equals it.
std::optional<TBdeRowId> RowIdValue(sqlite3_value* v)
{
    // Numeric affinity turns the text '5' into the row id 5, as SQLite's own row id comparison
    // would. Text that is not a number, a blob or NULL names no row.
    switch (sqlite3_value_numeric_type(v)) {
    case SQLITE_INTEGER:
        return static_cast<TBdeRowId>(sqlite3_value_int64(v));
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(v);
        if (!(std::trunc(d) == d) || std::fabs(d) > 9.0e15) return std::nullopt;
        return static_cast<TBdeRowId>(static_cast<std::int64_t>(d));
    }
    default:
        return std::nullopt;
    }
}

// The row id is shown as a signed 64-bit number, as SQL gave it.
std::string RowIdText(const char* format, TBdeRowId row, const TVtab& vtab)
{
    return rtl::Format(format, rtl::IntToStr(static_cast<std::int64_t>(row)).c_str(), vtab.name.c_str());
}

// The held row a lasting row id SQLite gives names; an error saying why
// when it names none.
TBdeRowId RowOf(const TVtab& vtab, IBdeStoreTable& table, TBdeRowId lasting)
{
    TBdeRowId row = 0;
    const char* why = SRowNeverGiven;
    switch (table.Resolve(lasting, row)) {
    case TBdeRowState::Exists: return row;
    case TBdeRowState::Deleted: why = SRowDeleted; break;
    case TBdeRowState::LetGo: why = SRowLetGo; break;
    case TBdeRowState::KeylessLetGo: why = SRowKeylessLetGo; break;
    case TBdeRowState::TableGone: why = SRowTableGone; break;
    case TBdeRowState::TablesReread: why = SRowTablesReread; break;
    case TBdeRowState::OtherOpening: why = SRowOtherOpening; break;
    case TBdeRowState::NeverGiven: break;
    }
    // A lasting row id that names no record fails the statement with its reason rather than
    // finding no rows.
    throw EBdeError(RowIdText(why, lasting, vtab));
}

// The engine's generation moves on when the tables are read again, after which the cursor's row
// ids mean nothing.
void CheckGeneration(TVtab& vtab, const TCursor& c)
{
    if (c.generation != vtab.engine->Generation()) throw EBdeError(rtl::Format(SRolledBack, vtab.name.c_str()));
}

// Holds the table's rows before it releases the cursor's previous hold. When SQLite filters the
// same cursor again on the same table, the hold count never reaches zero in between, and row ids
// stay valid.
int xFilter(sqlite3_vtab_cursor* p, int idxNum, const char*, int argc, sqlite3_value** argv)
{
    TCursor& c = CursorOf(p);
    TVtab& vtab = VtabOf(p->pVtab);
    return Guard(vtab, [&] {
        IBdeStoreTable& table = vtab.Table();
        table.HoldRows();
        if (c.table) c.table->ReleaseRows();
        c.table = &table;
        c.generation = vtab.engine->Generation();
        c.rows.clear();
        c.pos = 0;
        // For kByRowId this would read past any index; that plan is checked first.
        const int index = (idxNum >> 8) - 1;
        if (idxNum == kByRowId) {
            // A value that names no row id leaves the cursor empty.
            if (const auto lasting = RowIdValue(argv[0])) c.rows.push_back(RowOf(vtab, *c.table, *lasting));
        } else if (index < 0) {
            c.rows = c.table->Rows();
        } else {
            const auto& fields = vtab.indexFields[static_cast<std::size_t>(index)];
            std::vector<rtl::Variant> values;
            bool possible = true;
            // Converts the values in the index's field order; the first that no record can equal
            // stops the loop and leaves the cursor empty.
            for (int k = 0; k < argc && possible; ++k) {
                rtl::Variant v;
                possible = ConstraintValue(vtab.fields[static_cast<std::size_t>(fields[static_cast<std::size_t>(k)])].type,
                                           argv[k], v);
                values.push_back(std::move(v));
            }
            // Find may give extra rows under a case-insensitive index; SQLite checks each
            // constraint again because none was omitted.
            if (possible) c.rows = c.table->Find(index, values);
        }
        Settle(vtab, c);
        return SQLITE_OK;
    });
}

int xNext(sqlite3_vtab_cursor* p)
{
    TCursor& c = CursorOf(p);
    TVtab& vtab = VtabOf(p->pVtab);
    return Guard(vtab, [&] {
        // The generation is checked before moving, so a cursor over rows from before a reread
        // stops with an error.
        CheckGeneration(vtab, c);
        ++c.pos;
        Settle(vtab, c);
        return SQLITE_OK;
    });
}

int xEof(sqlite3_vtab_cursor* p)
{
    const TCursor& c = CursorOf(p);
    // pos at or past the end means done. Settle has already skipped rows deleted since the filter.
    return c.pos >= c.rows.size() ? 1 : 0;
}

int xColumn(sqlite3_vtab_cursor* p, sqlite3_context* ctx, int column)
{
    TCursor& c = CursorOf(p);
    TVtab& vtab = VtabOf(p->pVtab);
    return Guard(vtab, [&] {
        if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK; // an UPDATE that leaves the column as it is
        CheckGeneration(vtab, c);
        const PxFieldType type = vtab.fields[static_cast<std::size_t>(column)].type;
        // xEof was false, so pos names a row that Settle found existing.
        ResultVariant(ctx, type, c.table->Get(c.rows[c.pos], column));
        return SQLITE_OK;
    });
}

int xRowid(sqlite3_vtab_cursor* p, sqlite3_int64* rowid)
{
    TCursor& c = CursorOf(p);
    TVtab& vtab = VtabOf(p->pVtab);
    return Guard(vtab, [&] {
        CheckGeneration(vtab, c);
        *rowid = static_cast<sqlite3_int64>(c.table->LastingId(c.rows[c.pos]));
        return SQLITE_OK;
    });
}

// One argument deletes a row, a NULL first argument inserts one, and anything else updates. Old
// values are read before the change and noted only after it succeeds, so a refused change leaves
// nothing in the undo log.
int xUpdate(sqlite3_vtab* p, int argc, sqlite3_value** argv, sqlite3_int64* rowid)
{
    TVtab& vtab = VtabOf(p);
    return Guard(vtab, [&] {
        TBdeSqlEngine& engine = *vtab.engine;
        IBdeStoreTable& table = vtab.Table();
        const int n = static_cast<int>(vtab.fields.size());
        if (argc == 1) {
            // The row is resolved first, so a stale row id fails before anything is read or
            // deleted.
            const TBdeRowId row = RowOf(vtab, table, static_cast<TBdeRowId>(sqlite3_value_int64(argv[0])));
            std::vector<rtl::Variant> old;
            if (engine.Recording())
                for (int i = 0; i < n; ++i) old.push_back(table.Get(row, i));
            table.Delete(row);
            if (engine.Recording()) engine.NoteDelete(table, old);
        } else if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            // An INSERT that gives a row id is refused.
            if (sqlite3_value_type(argv[1]) != SQLITE_NULL) throw EBdeError(rtl::Format(SRowIdGiven, vtab.name.c_str()));
            std::vector<rtl::Variant> values;
            // argv[2 + i] is field i.
            for (int i = 0; i < n; ++i) values.push_back(ValueToVariant(vtab.fields[static_cast<std::size_t>(i)].type, argv[2 + i]));
            const TBdeRowId row = table.Insert(values);
            if (engine.Recording()) engine.NoteInsert(table, row);
            *rowid = static_cast<sqlite3_int64>(table.LastingId(row));
        } else {
            // argv[1] is the new row id; an UPDATE that changes it is refused.
            if (sqlite3_value_int64(argv[1]) != sqlite3_value_int64(argv[0]))
                throw EBdeError(rtl::Format(SRowIdChanged, vtab.name.c_str()));
            const TBdeRowId row = RowOf(vtab, table, static_cast<TBdeRowId>(sqlite3_value_int64(argv[0])));
            // The update's value buffers belong to the table and are reused for every row the
            // statement updates.
            std::vector<std::pair<int, rtl::Variant>>& changes = vtab.changes;
            std::vector<std::pair<int, rtl::Variant>>& old = vtab.old;
            changes.clear();
            old.clear();
            for (int i = 0; i < n; ++i) {
                // Columns the UPDATE does not set are left out, so the store changes only the
                // others and the undo record holds only those.
                if (sqlite3_value_nochange(argv[2 + i])) continue;
                changes.emplace_back(i, ValueToVariant(vtab.fields[static_cast<std::size_t>(i)].type, argv[2 + i]));
                if (engine.Recording()) old.emplace_back(i, table.Get(row, i));
            }
            table.Update(row, changes);
            if (engine.Recording()) engine.NoteUpdate(table, row, old);
        }
        // One change is counted for each row inserted, updated or deleted; RunWrite returns the
        // count.
        engine.CountChange();
        return SQLITE_OK;
    });
}

// xCreate and xDestroy are the same as xConnect and xDisconnect, so CREATE VIRTUAL TABLE only
// attaches a folder's existing table and DROP only lets it go. Without xBegin or xCommit, changes
// are undone by the engine's log and transactions are the store's.
const sqlite3_module kModule = {
    /* iVersion */ 2,
    /* xCreate */ xConnect,
    /* xConnect */ xConnect,
    /* xBestIndex */ xBestIndex,
    /* xDisconnect */ xDisconnect,
    /* xDestroy */ xDisconnect,
    /* xOpen */ xOpen,
    /* xClose */ xClose,
    /* xFilter */ xFilter,
    /* xNext */ xNext,
    /* xEof */ xEof,
    /* xColumn */ xColumn,
    /* xRowid */ xRowid,
    /* xUpdate */ xUpdate,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

// The name in "no such table: [schema.]NAME", or "" for another message.
std::string MissingTable(const char* message)
{
    // "no such table: main.Orders" gives "Orders"; any other message gives "".
    static constexpr std::string_view prefix = "no such table: ";
    const std::string_view m = message ? message : "";
    if (m.substr(0, prefix.size()) != prefix) return "";
    std::string_view name = m.substr(prefix.size());
    for (std::string_view schema : {"main.", "temp."})
        if (name.substr(0, schema.size()) == schema) name.remove_prefix(schema.size());
    return std::string(name);
}

// A failure that refused a change before the engine touched any file.
bool IsRefusal(const std::exception_ptr& failure) noexcept { return !BdeTablesReread(failure); }

} // namespace

// ---- the engine ------------------------------------------------------------------------------

void TSqliteStmtDeleter::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

// "ALPHA TEXT(20)" gives ftString with size 20, and "LONG INTEGER" gives ftInteger with size 0. A
// type whose first word is not in kDeclNames gives ftUnknown.
TFieldType DeclTypeToFieldType(const char* declType, int& size) noexcept
{
    size = 0;
    if (!declType) return ftUnknown;
    const std::string_view decl = declType;
    const std::size_t blank = decl.find(' ');
    const std::string_view word = decl.substr(0, blank);
    for (const TDeclName& d : kDeclNames) {
        if (word != d.word) continue;
        const std::size_t open = decl.find('(');
        if (d.sized && open != std::string_view::npos) {
            int n = 0;
            // The size stays 0 when no number follows the parenthesis.
            if (std::from_chars(decl.data() + open + 1, decl.data() + decl.size(), n).ec == std::errc()) size = n;
        }
        return d.type;
    }
    return ftUnknown;
}

TBdeSqlEngine::TBdeSqlEngine(IBdeTableStore& store) : store_(store)
{
    // SQLite keeps statistics of its memory under a lock of the whole
    // process at every allocation; nothing here reads them. Only possible
    // before SQLite's first use in the process: later it is refused, harmlessly.
    static const int noMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)noMemoryStatistics;
    // The engine's tables are used by one thread at a time, and so is its
    // connection: it takes no lock of its own at every call.
    const int rc = sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // sqlite3_open_v2 may make a connection even when it fails, so the message is taken from it
    // before it is closed; sqlite3_close accepts null.
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        throw EBdeError(rtl::Format(SSqliteOpen, message.c_str()));
    }
    // A double-quoted word is a name, never a string: a misspelt column fails.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    // The same for schema statements.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // The engine is the module's aux data, which xConnect receives.
    sqlite3_create_module_v2(db_, kModuleName, &kModule, this, nullptr);
    // SQLite asks the authorizer while it prepares each statement.
    sqlite3_set_authorizer(db_, &TBdeSqlEngine::Authorize, this);
}

// Statements may read and change the tables, nothing else: no schema of
// their own, no pragmas, attachments or transaction statements.
int TBdeSqlEngine::Authorize(void* engine, int action, const char*, const char*, const char*, const char*)
{
    // internal_ is set only by ExecInternal, so the engine's own CREATE VIRTUAL TABLE and DROP
    // TABLE pass.
    if (static_cast<TBdeSqlEngine*>(engine)->internal_) return SQLITE_OK;
    switch (action) {
    case SQLITE_SELECT: case SQLITE_READ: case SQLITE_INSERT: case SQLITE_UPDATE: case SQLITE_DELETE:
    case SQLITE_FUNCTION: case SQLITE_RECURSIVE:
        return SQLITE_OK;
    default:
        return SQLITE_DENY;
    }
}

// The pending failure is cleared first, so RaiseSqlite rethrows only one from this statement's
// callbacks.
void TBdeSqlEngine::ExecInternal(const std::string& sql)
{
    pending_ = nullptr;
    internal_ = true;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    internal_ = false;
    if (rc != SQLITE_OK) RaiseSqlite(sql, rc);
}

TBdeSqlEngine::~TBdeSqlEngine()
{
    // Ends the runs still open while the store can still be told.
    for (const auto& run : runs_) store_.EndRun(run.second);
    // Statements still prepared keep the connection as a zombie until they
    // are finalized; their virtual tables must not call back then.
    sqlite3_close_v2(db_);
    // Virtual tables still alive in a zombie connection see a null engine, which Guard and
    // xDisconnect check.
    for (TVtabInfo* v : vtabs_) v->engine = nullptr;
}

void TBdeSqlEngine::VtabOpened(TVtabInfo* vtab) { vtabs_.push_back(vtab); }

void TBdeSqlEngine::VtabClosed(TVtabInfo* vtab) noexcept
{
    vtabs_.erase(std::remove(vtabs_.begin(), vtabs_.end(), vtab), vtabs_.end());
}

void TBdeSqlEngine::SetPending(std::exception_ptr failure) noexcept
{
    // Only the first failure is kept until the engine rethrows it; later ones are dropped.
    if (!pending_) pending_ = std::move(failure);
}

void TBdeSqlEngine::NoteInsert(IBdeStoreTable& table, TBdeRowId row) { undo_.Inserted(table, row); }

void TBdeSqlEngine::NoteUpdate(IBdeStoreTable& table, TBdeRowId row, const std::vector<std::pair<int, rtl::Variant>>& old)
{
    undo_.Updated(table, row, old);
}

void TBdeSqlEngine::NoteDelete(IBdeStoreTable& table, const std::vector<rtl::Variant>& old) { undo_.Deleted(table, old); }

// Releases the undo log's holds and those that cursors closed during the writing statement left to
// the end.
void TBdeSqlEngine::ClearUndo() noexcept
{
    undo_.Clear();
    for (IBdeStoreTable* t : releaseAtEnd_) t->ReleaseRows();
    releaseAtEnd_.clear();
}

void TBdeSqlEngine::ReleaseAtEnd(IBdeStoreTable& table) { releaseAtEnd_.push_back(&table); }

// An undo stops at its first failure. The log is cleared either way, and false says it did not
// finish.
bool TBdeSqlEngine::UndoStatement() noexcept
{
    bool ok = true;
    try {
        undo_.Undo();
    } catch (...) {
        ok = false;
    }
    ClearUndo();
    return ok;
}

void TBdeSqlEngine::CreateVirtualTable(const std::string& name)
{
    ExecInternal("CREATE VIRTUAL TABLE main." + QuoteName(name) + " USING " + kModuleName);
}

// Each time preparing fails on a missing table that the folder has, that table is attached and the
// statement prepared again. A join of A and B may take three tries: A is attached, then B, then it
// succeeds. After 64 retries the error is raised.
TSqliteStmtPtr TBdeSqlEngine::Prepare(const std::string& sql)
{
    const std::string text = BdeTranslateToSqlite(sql);
    for (std::size_t attempt = 0;; ++attempt) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        pending_ = nullptr;
        const int rc = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                                          &raw, &tail);
        TSqliteStmtPtr stmt(raw);
        if (rc == SQLITE_OK) {
            // Anything but blanks and semicolons after the first statement is refused, a trailing
            // comment included.
            for (; tail && *tail; ++tail)
                if (static_cast<unsigned char>(*tail) > ' ' && *tail != ';')
                    throw EBdeError(rtl::Format(SOneStatement, sql.c_str()));
            // No statement was prepared: the text held only blanks or comments.
            if (!stmt) throw EBdeError(rtl::Format(SSqlError, "Empty statement", sql.c_str()));
            return stmt;
        }
        const std::string missing = MissingTable(sqlite3_errmsg(db_));
        // Any failure other than a missing table goes to RaiseSqlite.
        if (missing.empty() || attempt > 64) RaiseSqlite(sql, rc);
        if (!store_.TableExists(missing))
            throw EBdeError(rtl::Format(SNoTableInFolder, missing.c_str(), store_.Folder().c_str(), sql.c_str()));
        CreateVirtualTable(missing);
    }
}

void TBdeSqlEngine::RaiseSqlite(const std::string& sql, int rc)
{
    // A failure kept by a callback wins over SQLite's message, so the store's own exception
    // reaches the caller. Every path throws.
    if (pending_) {
        std::exception_ptr failure = std::move(pending_);
        pending_ = nullptr;
        std::rethrow_exception(failure);
    }
    // SQLITE_AUTH means the authorizer refused the statement.
    if (rc == SQLITE_AUTH || (db_ && sqlite3_errcode(db_) == SQLITE_AUTH))
        throw EBdeError(rtl::Format(SNotAllowed, sql.c_str()));
    const char* message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    throw EBdeError(rtl::Format(SSqlError, message, sql.c_str()));
}

bool TBdeSqlEngine::Step(sqlite3_stmt* stmt, const std::string& sql)
{
    // A statement that is not busy is at its first step since it was prepared or reset, so a run
    // starts.
    if (!sqlite3_stmt_busy(stmt)) StartRun(stmt);
    pending_ = nullptr;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    // The run ends with the statement: on SQLITE_DONE or on an error.
    EndRun(stmt);
    if (rc == SQLITE_DONE) return false;
    RaiseSqlite(sql, rc);
}

// A statement's run starts at its first step. Runs of statements that were
// reset or finalized since they last stepped end here, or when the engine goes.
void TBdeSqlEngine::StartRun(sqlite3_stmt* stmt)
{
    // Ends every run whose statement is no longer in the connection's list or is no longer busy.
    // The statement stepped now always gets a new run.
    for (std::size_t i = 0; i < runs_.size();) {
        sqlite3_stmt* s = runs_[i].first;
        bool running = s != stmt;
        if (running) {
            sqlite3_stmt* p = nullptr;
            while ((p = sqlite3_next_stmt(db_, p)) != nullptr && p != s) {
            }
            running = p == s && sqlite3_stmt_busy(s);
        }
        if (running) {
            ++i;
            continue;
        }
        store_.EndRun(runs_[i].second);
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    runs_.emplace_back(stmt, store_.BeginRun());
}

void TBdeSqlEngine::EndRun(sqlite3_stmt* stmt) noexcept
{
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (runs_[i].first != stmt) continue;
        store_.EndRun(runs_[i].second);
        runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

// Runs a writing statement to its end in a transaction, its own if none is open, logging each
// change. On failure the log puts the changes back. When a change cannot be undone or the
// transaction rolls back, the tables are read again.
int TBdeSqlEngine::RunWrite(sqlite3_stmt* stmt, const std::string& sql)
{
    // With no transaction open, the statement gets its own, which it commits or rolls back here.
    const bool own = !store_.InTransaction();
    if (own) store_.StartTransaction();
    ClearUndo();
    changes_ = 0;
    recording_ = true;
    try {
        while (Step(stmt, sql)) {
        }
    } catch (...) {
        // Recording stops first, so cursors that the reset closes release their holds at once; the
        // undo log still holds every table it names.
        recording_ = false;
        const std::exception_ptr failure = std::current_exception();
        sqlite3_reset(stmt);
        const bool undone = UndoStatement();
        if (own) {
            bool ended = false;
            // When every change was put back, committing leaves the tables as they were without
            // reading them again.
            if (undone) {
                try {
                    store_.Commit();
                    ended = true;
                } catch (...) {
                }
            }
            // A rollback reads the tables again, so the row ids handed out before mean nothing.
            if (!ended) {
                try {
                    store_.Rollback();
                } catch (...) {
                }
                InvalidateRows();
            }
        } else if (!undone || !IsRefusal(failure)) {
            // The engine rolled the transaction back (or the statement could
            // not be undone): the tables are read again.
            InvalidateRows();
        }
        // The caller gets the statement's own failure, not one from the undo or the rollback.
        std::rethrow_exception(failure);
    }
    recording_ = false;
    ClearUndo();
    // A failed commit rolls back, reads the tables again and passes the commit's failure on.
    if (own) {
        try {
            store_.Commit();
        } catch (...) {
            try {
                store_.Rollback();
            } catch (...) {
            }
            InvalidateRows();
            throw;
        }
    }
    return changes_;
}

// Only a failure after which the tables were read again invalidates the rows.
void TBdeSqlEngine::ChangeFailed(const std::exception_ptr& failure) noexcept
{
    if (!IsRefusal(failure)) InvalidateRows();
}

// Drops every virtual table of that name, whatever the case, so the next Prepare attaches the
// table as it is then. The names are gathered first because each DROP calls xDisconnect, which
// removes the table from vtabs_. A table with an open cursor is refused before anything is
// dropped.
void TBdeSqlEngine::ForgetTable(const std::string& name)
{
    std::vector<std::string> names;
    for (const TVtabInfo* v : vtabs_) {
        if (!rtl::SameText(v->name, name)) continue;
        if (v->openCursors > 0) throw EBdeError(rtl::Format(STableInUse, name.c_str()));
        names.push_back(v->name);
    }
    for (const std::string& n : names) {
        try {
            ExecInternal("DROP TABLE main." + QuoteName(n));
        } catch (const rtl::Exception& e) {
            throw EBdeError(rtl::Format(SDropFailed, n.c_str(), e.what()));
        }
    }
    // Counts each time tables are forgotten.
    ++schemaVersion_;
}

} // namespace bde
