// Query objects over the database's SQL engine.
#include "platform/bde/BdeQuery.h"

#include <sqlite3.h>

#include <limits>

#include "platform/bde/BdeDatabase.h"
#include "platform/bde/BdeSqlDialect.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TextUtils.h"

namespace bde {
namespace {

constexpr const char* SNoRows = "The statement returns no rows; run it with ExecSQL: %s";
constexpr const char* SChangesData = "The statement changes data; run it with ExecSQL: %s";
constexpr const char* SNoValue = "No value for parameter \"%s\" in statement: %s";
constexpr const char* SBadValue = "Parameter \"%s\" (%s) cannot take the value %s: %s";

// Bound by reference: `keep`, where the text goes, is the query's and stays
// until the run ends (SQLite then has no copy of its own to make).
void BindText(sqlite3_stmt* stmt, int index, std::string text, std::string& keep)
{
    // SQLITE_STATIC makes SQLite read the string in `keep` directly, so that slot of boundText_
    // must stay unchanged until the statement is reset and its bindings cleared (Bind and EndRun
    // do both before the slots are reused or freed).
    keep = std::move(text);
    sqlite3_bind_text64(stmt, index, keep.data(), keep.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void BindBytes(sqlite3_stmt* stmt, int index, const rtl::Variant& v)
{
    // An empty byte array goes through sqlite3_bind_zeroblob, so it binds a zero-length blob
    // rather than a possibly null data pointer, which SQLite would bind as NULL. Other values are
    // bound as the bytes of their string form, copied by SQLite (SQLITE_TRANSIENT) because `s`
    // dies at the end of the block.
    if (v.IsByteArray()) {
        const rtl::ByteArray& b = v.AsBytes();
        if (b.empty()) sqlite3_bind_zeroblob(stmt, index, 0);
        else sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
    } else {
        const std::string s = v.AsString();
        sqlite3_bind_blob64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT);
    }
}

// A value without a field type: by its own type.
void BindNatural(sqlite3_stmt* stmt, int index, const rtl::Variant& v, std::string& keep)
{
    // Whole-number variant types bind as 64-bit integers, floating, currency and date types as
    // doubles, byte arrays as blobs, and anything else as text.
    switch (v.VarType()) {
    case rtl::varBoolean: sqlite3_bind_int(stmt, index, v.AsBoolean() ? 1 : 0); break;
    case rtl::varSmallint: case rtl::varInteger: case rtl::varShortInt: case rtl::varByte: case rtl::varWord:
    case rtl::varLongWord: case rtl::varInt64:
        sqlite3_bind_int64(stmt, index, v.AsInt64());
        break;
    case rtl::varSingle: case rtl::varDouble: case rtl::varCurrency: case rtl::varDate:
        sqlite3_bind_double(stmt, index, v.AsDouble());
        break;
    case rtl::varByteArray: BindBytes(stmt, index, v); break;
    default: BindText(stmt, index, v.AsString(), keep); break;
    }
}

void BindParam(sqlite3_stmt* stmt, int index, const TBdeParam& p, std::string& keep)
{
    const rtl::Variant& v = p.Value();
    // A null value binds SQL NULL whatever the parameter's declared type.
    if (v.IsNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    // The declared field type, not the variant's own type, picks the storage class; a conversion
    // that throws rtl::Exception here is reported by Bind with the parameter's name.
    switch (p.DataType()) {
    case ftString: case ftFixedChar: case ftWideString: case ftMemo:
        // Text types take a byte array byte for byte as the text.
        if (v.IsByteArray()) BindText(stmt, index, std::string(v.AsBytes().begin(), v.AsBytes().end()), keep);
        else BindText(stmt, index, v.AsString(), keep);
        break;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        sqlite3_bind_int64(stmt, index, v.AsInt64());
        break;
    case ftBoolean: sqlite3_bind_int(stmt, index, v.AsBoolean() ? 1 : 0); break;
    case ftFloat: case ftBCD: case ftFMTBcd: sqlite3_bind_double(stmt, index, v.AsDouble()); break;
    case ftCurrency:
        // The scaled value is divided by 10000: scaled 125000 binds 12.5.
        sqlite3_bind_double(stmt, index, static_cast<double>(v.AsCurrency().scaled) / 10000.0);
        break;
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        sqlite3_bind_double(stmt, index, v.AsDateTime());
        break;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftFmtMemo: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob:
        BindBytes(stmt, index, v);
        break;
    // Field types not listed fall back to the value's own type.
    default: BindNatural(stmt, index, v, keep); break;
    }
}

// The field type of an expression column, from its value on the first row.
TFieldType TypeOfValue(sqlite3_stmt* stmt, int column, bool onRow)
{
    // With no first row there is no value to judge, so the type stays unknown; a NULL on the first
    // row gives ftUnknown too.
    if (!onRow) return ftUnknown;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
        const sqlite3_int64 n = sqlite3_column_int64(stmt, column);
        // 2147483647 gives ftInteger; 3000000000 gives ftLargeint.
        return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()
                   ? ftInteger
                   : ftLargeint;
    }
    case SQLITE_FLOAT: return ftFloat;
    case SQLITE_TEXT: return ftString;
    case SQLITE_BLOB: return ftBlob;
    default: return ftUnknown;
    }
}

} // namespace

TBdeQuery::~TBdeQuery()
{
    // Close runs first because a prepared query's EndRun keeps the statement; the reset then frees
    // it.
    Close();
    stmt_.reset();
}

void TBdeQuery::SetSQL(std::string sql)
{
    // The old run and statement go before the text changes. With ParamCheck off no parameters are
    // made, so each ":NAME" must get a parameter added by hand or Bind fails.
    Close();
    UnPrepare();
    sql_ = std::move(sql);
    params_.Clear();
    if (paramCheck_)
        for (std::string& name : BdeParseParamNames(sql_)) params_.Add(std::move(name));
}

void TBdeQuery::Assign(const TBdeQuery& other)
{
    // SetSQL first makes the parameters from the text; Assign then replaces them with those of
    // `other`.
    SetSQL(other.sql_);
    params_.Assign(other.params_);
}

sqlite3_stmt* TBdeQuery::Statement()
{
    TBdeSqlEngine& engine = AttachDatabase().Sql();
    RTL_ASSERT(!active_, "The statement of an open query is not replaced");
    // Prepared again when the engine's schema version has moved on since the last prepare; the old
    // statement is freed first, so a failing Prepare leaves stmt_ empty.
    if (!stmt_ || schemaVersion_ != engine.SchemaVersion()) {
        stmt_.reset();
        const std::uint64_t version = engine.SchemaVersion();
        stmt_ = engine.Prepare(sql_);
        schemaVersion_ = version;
        // 0 matches no layout of params_, so Bind makes its plan again for the new statement.
        bindPlanLayout_ = 0;
    }
    return stmt_.get();
}

void TBdeQuery::Prepare()
{
    // An open query keeps its run: the statement it steps is the one kept.
    // (Prepared again, were the folder's tables changed meanwhile, when the
    // next run starts.)
    if (!active_) {
        try {
            Statement();
        } catch (...) {
            // For a query not prepared before, EndRun also detaches it from the database.
            EndRun();
            throw;
        }
    }
    prepared_ = true;
}

void TBdeQuery::UnPrepare() noexcept
{
    // Close runs while prepared_ is still set, so its EndRun keeps the statement that is then
    // freed here along with the attachment.
    Close();
    prepared_ = false;
    stmt_.reset();
    Detach();
}

void TBdeQuery::Bind(sqlite3_stmt* stmt)
{
    // SQLite lets bindings change only on a reset statement; clearing them also drops every
    // reference into boundText_ before it is resized.
    sqlite3_reset(stmt);
    // No binding refers to boundText_ from here on.
    sqlite3_clear_bindings(stmt);
    const int count = sqlite3_bind_parameter_count(stmt);
    boundText_.resize(static_cast<std::size_t>(count));
    const auto nameOf = [stmt](int i) {
        const char* marker = sqlite3_bind_parameter_name(stmt, i);
        // The marker character is dropped, so ":ID" gives "ID"; a nameless "?" gives "".
        return std::string_view(marker && *marker ? marker + 1 : "");
    };
    // SQLite gives one index to all occurrences of a name, so ":A ... :A" with two parsed
    // parameters A yields the plan {0, 1} for that index.
    if (bindPlanLayout_ != params_.Layout()) {
        bindPlan_.assign(static_cast<std::size_t>(count), {});
        for (int i = 1; i <= count; ++i) {
            const std::string_view name = nameOf(i);
            for (int k = 0; k < params_.Count(); ++k)
                if (rtl::SameTextLatin(params_[k].Name(), name)) bindPlan_[static_cast<std::size_t>(i - 1)].push_back(k);
        }
        bindPlanLayout_ = params_.Layout();
    }
    for (int i = 1; i <= count; ++i) {
        // The first parameter of the name that has a value gives it.
        const TBdeParam* param = nullptr;
        for (const int k : bindPlan_[static_cast<std::size_t>(i - 1)]) {
            param = &params_[k];
            if (param->Bound()) break;
        }
        // No parameter of the name gives SNoValue, as does a name whose parameters all lack a
        // value.
        if (!param || !param->Bound())
            throw EBdeError(rtl::Format(SNoValue, std::string(nameOf(i)).c_str(), sql_.c_str()));
        try {
            BindParam(stmt, i, *param, boundText_[static_cast<std::size_t>(i - 1)]);
        } catch (const rtl::Exception& e) {
            throw EBdeError(rtl::Format(SBadValue, std::string(nameOf(i)).c_str(), FieldTypeName(param->DataType()),
                                        rtl::VarToStr(param->Value()).c_str(), e.what()));
        }
    }
}

void TBdeQuery::MakeFields(sqlite3_stmt* stmt)
{
    fields_.clear();
    // Called after the first step, so that TypeOfValue can look at the first row's values.
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
        int size = 0;
        TFieldType type = DeclTypeToFieldType(sqlite3_column_decltype(stmt, i), size);
        // A declared column type wins; only columns without one (expressions) are typed from the
        // first row.
        if (type == ftUnknown) type = TypeOfValue(stmt, i, !eof_);
        const char* name = sqlite3_column_name(stmt, i);
        fields_.push_back(std::make_unique<TBdeField>(*this, i, name ? name : "", type, size, false));
    }
}

void TBdeQuery::Open()
{
    if (active_) return;
    try {
        TBdeSqlEngine& engine = AttachDatabase().Sql();
        sqlite3_stmt* stmt = Statement();
        // Both checks come before binding, so a statement without result columns or one that
        // changes data fails without running.
        if (sqlite3_column_count(stmt) == 0) throw EBdeError(rtl::Format(SNoRows, sql_.c_str()));
        if (!sqlite3_stmt_readonly(stmt)) throw EBdeError(rtl::Format(SChangesData, sql_.c_str()));
        Bind(stmt);
        eof_ = !engine.Step(stmt, sql_);
        MakeFields(stmt);
    } catch (...) {
        // On failure the run ends at its end with active_ still false, so Eof() is true.
        if (stmt_) sqlite3_reset(stmt_.get());
        eof_ = true;
        EndRun();
        throw;
    }
    active_ = true;
    rowsAffected_ = 0;
}

void TBdeQuery::ExecSQL()
{
    Close();
    try {
        TBdeSqlEngine& engine = AttachDatabase().Sql();
        sqlite3_stmt* stmt = Statement();
        Bind(stmt);
        // A read-only statement is stepped once and its rows are dropped; only RunWrite reports a
        // count of changed rows.
        if (sqlite3_stmt_readonly(stmt)) {
            engine.Step(stmt, sql_);
            rowsAffected_ = 0;
        } else {
            rowsAffected_ = engine.RunWrite(stmt, sql_);
        }
    } catch (...) {
        if (stmt_) sqlite3_reset(stmt_.get());
        EndRun();
        throw;
    }
    // Reset before EndRun, so that clearing the bindings releases the texts of this run.
    sqlite3_reset(stmt_.get());
    EndRun();
}

void TBdeQuery::Next()
{
    if (Eof()) return;
    try {
        eof_ = !Attached()->Sql().Step(stmt_.get(), sql_);
    } catch (...) {
        // A failed step leaves the query at its end, while it stays open until Close.
        eof_ = true;
        throw;
    }
}

void TBdeQuery::Close()
{
    if (!active_) return;
    active_ = false;
    eof_ = true;
    fields_.clear();
    if (stmt_) sqlite3_reset(stmt_.get());
    EndRun();
}

void TBdeQuery::EndRun() noexcept
{
    // The texts of the run that ended go (the statement, reset, refers to
    // them no more).
    if (stmt_) sqlite3_clear_bindings(stmt_.get());
    boundText_.clear();
    // A prepared query keeps its statement and attachment between runs; otherwise both go.
    if (prepared_) return;
    stmt_.reset();
    Detach();
}

void TBdeQuery::DatabaseClosing() noexcept
{
    active_ = false;
    eof_ = true;
    fields_.clear();
    // Everything tied to the closing database is dropped without stepping, and prepared_ is
    // cleared so the next run prepares again.
    prepared_ = false;
    stmt_.reset();
    boundText_.clear();
    Detach();
}

std::string TBdeQuery::Describe() const { return "Query \"" + sql_ + "\""; }

rtl::Variant TBdeQuery::FieldValue(int index) const
{
    if (!active_ || eof_) return rtl::Variant::Null();
    sqlite3_stmt* stmt = stmt_.get();
    switch (sqlite3_column_type(stmt, index)) {
    // Integers always come back as 64-bit variants, whatever the field's type.
    case SQLITE_INTEGER: return rtl::Variant(static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT: return rtl::Variant(sqlite3_column_double(stmt, index));
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        // The byte count is passed explicitly, so text with embedded zero bytes is kept whole.
        return rtl::Variant(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index))));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, index));
        const int n = sqlite3_column_bytes(stmt, index);
        // A blob with no bytes gives an empty ByteArray, not Null.
        return rtl::Variant(p && n > 0 ? rtl::ByteArray(p, p + n) : rtl::ByteArray());
    }
    default: return rtl::Variant::Null();
    }
}

} // namespace bde
