// Base classes of the database access layer: the rules every driver shares
// (states, checks, transactions, detaching, virtual parameters, table
// definitions edited in memory, statement failures wrapped with their text).
// The messages themselves stand in UdbMessages.h.
#include "UdbProject/UdbUtils.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "CoreLib/SimpleXML.h"
#include "UdbProject/UdbDefs.h"
#include "platform/rtl/Cp1251.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/NumText.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TextUtils.h"

namespace {

// Names of the virtual parameters of an open database.
constexpr const char* kParamDriverName = "Udb\\DriverName";
// GetVirtualParam answers these four names; it gives false for any other name.
constexpr const char* kParamDriverCaption = "Udb\\DriverCaption";
constexpr const char* kParamOpenDatetime = "Udb\\OpenDatetime";
constexpr const char* kParamDriverLibrary = "Udb\\DriverLibrary";

// Words of the parameter lines of an execution failure.
constexpr const char* kEmptyValuesList = "(Empty Values list)";
// String parameter values in a failure message are cut to this many characters, with "..."
// appended.
constexpr int kDisplayStrLength = 100;

// Any object of this unit: its address tells the module the base classes live in.
const char kModuleMarker = 0;

// The first maxChars code points of a UTF-8 text.
std::string_view FirstChars(std::string_view text, std::size_t maxChars) noexcept
{
    // Only lead bytes are counted; continuation bytes (10xxxxxx) are skipped. For "héllo" with
    // maxChars 2, the lead bytes are at 0, 1 and 3, and the one at 3 finds chars already 2, so the
    // result is the first three bytes, "hé". With maxChars 0, any non-empty text gives "".
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == maxChars) return text.substr(0, i);
            ++chars;
        }
    }
    // A text with maxChars code points or fewer comes back whole.
    return text;
}

// The value's text, "" for a value that has none (Null, a byte array, ...):
// used while a failure message is composed, where a second failure must not
// replace the first.
std::string SafeText(const rtl::Variant& value) noexcept
{
    try {
        return rtl::VarToStr(value);
    } catch (...) {
        return std::string();
    }
}

// These kinds, Boolean included, make ResolveField take the value as a field position rather than
// a name.
bool IsIntegerKind(rtl::TVarType type) noexcept
{
    switch (type) {
    case rtl::varSmallint: case rtl::varInteger: case rtl::varShortInt: case rtl::varByte:
    case rtl::varWord: case rtl::varLongWord: case rtl::varInt64: case rtl::varBoolean:
        return true;
    default:
        return false;
    }
}

// The word names the base type without its modifiers; types outside the eight cases give
// "Unknown".
const char* BaseTypeWord(TUdbDataType type) noexcept
{
    switch (BaseDataType(type)) {
    case udtBoolean: return "Boolean";
    case udtInteger: return "Integer";
    case udtFloat: return "Float";
    case udtCurrency: return "Currency";
    case udtDateTime: return "DateTime";
    case udtString: return "String";
    case udtMemo: return "Memo";
    case udtBinary: return "BLOB";
    default: return "Unknown";
    }
}

} // namespace

// ---- TUdbObject -------------------------------------------------------------------

TUdbObject::TUdbObject(TUdb* db)
{
    RTL_ASSERT(db != nullptr, UdbMsg::ObjectNotInitialized);
    db_ = db;
    // Registration lets the database reach each child, so that Close and DetachChildren can cut it
    // loose and CloseChildCursors can close it.
    db->children_.push_back(this);
}

TUdbObject::~TUdbObject() { Detach(); }

void TUdbObject::CheckDb() const
{
    // A child fails both when it has been detached and when its database is no longer open.
    if (!db_ || !db_->IsOpen()) throw EUdbException(UdbMsg::DatabaseClosed);
}

void TUdbObject::Detach() noexcept
{
    // A second call does nothing, since db_ is already null.
    if (!db_) return;
    auto& list = db_->children_;
    const auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) list.erase(it);
    db_ = nullptr; // may free the database: nothing of it is touched afterwards
}

// ---- TUdb -------------------------------------------------------------------------

TUdb::TUdb() : params_(new TSimpleParams(true))
{
    // The parameter list asks the database for names it does not hold, which yields the four
    // virtual parameters.
    params_->OnGetValue = [this](TSimpleParams& sender, const std::string& name, rtl::Variant& value) {
        return GetVirtualParam(sender, name, value);
    };
}

TUdb::~TUdb()
{
    // The list may outlive the database through GetParams.
    params_->OnGetValue = nullptr;
    try {
        // A failure here is swallowed, since a destructor must not throw.
        params_->SetNode(nullptr);
    } catch (...) {
    }
    // Every child holds a reference, so none can be left once the count is
    // 0; forget any anyway without touching this dying object again.
    for (TUdbObject* child : children_) (void)child->db_.Detach();
    children_.clear();
}

void TUdb::CheckOpen()
{
    // Every public operation of TUdb except Close and IsOpen starts with this check.
    if (!IsOpen()) throw EUdbException(UdbMsg::DatabaseClosed);
}

void TUdb::Open(const std::string& params)
{
    // The XML is parsed before Close, so malformed parameters leave the open database untouched.
    const IXmlDocumentPtr doc = CreateXmlDocument({}, "1.0");
    doc->LoadXML(params);
    Close();
    try {
        const IXmlElementPtr root = doc->Get_DocumentElement();
        // The parameters are bound to the root element before DoOpen, so the driver reads its
        // settings through params_.
        RTL_ASSERT(root, UdbMsg::EmptyXmlDocument);
        params_->SetNode(root);
        DoOpen();
        // The open time is set only after DoOpen succeeds; GetVirtualParam reports it.
        openDateTime_ = rtl::Now();
    } catch (...) {
        // The first failure is the one the caller hears about.
        try {
            // The cleanup Close can throw too, and its exception is dropped in favour of the
            // first.
            Close();
        } catch (...) {
        }
        params_->SetNode(nullptr);
        throw;
    }
}

void TUdb::Close()
{
    // Detaching drops the children's references: keep this object alive to the end.
    const rtl::RefPtr<TUdb> self = children_.empty() ? nullptr : this;
    if (IsOpen()) DoClose();
    params_->SetNode(nullptr);
    // The nesting counter always restarts at 0 for the next open.
    transactionCount_ = 0;
    // Children are detached last, because that may drop the last reference that self holds back.
    DetachChildren();
}

void TUdb::DetachChildren() noexcept
{
    // The list is emptied before the children are touched, so nothing walks children_ while each
    // db_ is cleared. Clearing db_ can drop references; Close holds self so the object lives
    // through the loop.
    std::vector<TUdbObject*> children;
    children.swap(children_);
    for (TUdbObject* child : children) child->db_ = nullptr;
}

bool TUdb::IsOpen() { return GetConnected(); }

bool TUdb::InTransaction()
{
    CheckOpen();
    return GetInTransaction();
}

namespace {
void CheckTransactionMode(bool engineInTransaction, std::int32_t count)
{
    // The engine must be in a transaction exactly when the counter is above 0; any other pairing
    // fails the assertion.
    const bool consistent = engineInTransaction ? count > 0 : count == 0;
    RTL_ASSERT(consistent, UdbMsg::InvalidTransactionMode);
}
} // namespace

void TUdb::StartTransaction()
{
    CheckOpen();
    const bool engine = GetInTransaction();
    CheckTransactionMode(engine, transactionCount_);
    // Only the outermost level starts an engine transaction. From count 0 this call reaches
    // DoStartTransaction and leaves 1; a second call only raises it to 2.
    if (!engine) DoStartTransaction();
    ++transactionCount_;
}

void TUdb::Commit()
{
    CheckOpen();
    const bool engine = GetInTransaction();
    CheckTransactionMode(engine, transactionCount_);
    // A Commit without a matching StartTransaction is refused.
    if (!engine) throw EUdbException(UdbMsg::NotInTransaction);
    // Only the outermost level commits. From count 2 this leaves 1 and sends nothing; from 1 it
    // reaches 0 and calls DoCommit.
    if (--transactionCount_ == 0) {
        try {
            DoCommit();
        } catch (...) {
            // The engine's transaction is still open when its commit fails
            // (SQL engines keep it for a rollback), so the counter is too.
            if (GetConnected() && GetInTransaction()) transactionCount_ = 1;
            throw;
        }
        // Open cursors are closed only after a commit of the outermost level.
        CloseChildCursors();
    }
}

void TUdb::Rollback()
{
    CheckOpen();
    const bool engine = GetInTransaction();
    // With neither the engine nor the counter in a transaction, Rollback does nothing and does not
    // throw.
    if (!engine && transactionCount_ == 0) return;
    // Every level ends here, also when the engine dropped its transaction by
    // itself: the counter never stays out of step with the engine.
    transactionCount_ = 0;
    if (engine) DoRollback();
    // As after a commit, every child cursor is closed once the transaction has ended.
    CloseChildCursors();
}

void TUdb::CloseChildCursors()
{
    // A cursor's Close may free other children (a driver's cursor holding its
    // statement): each one is looked up again before it is used.
    const std::vector<TUdbObject*> snapshot = children_;
    for (TUdbObject* child : snapshot) {
        if (std::find(children_.begin(), children_.end(), child) == children_.end()) continue;
        // Only children that are cursors are closed; commands and table definitions stay attached.
        if (auto* cursor = dynamic_cast<TUdbCursor*>(child)) cursor->Close();
    }
}

rtl::RefPtr<IUdbSQLCommand> TUdb::CreateCommand(const std::string& sql, const TUdbDataType* paramTypes,
                                                std::int32_t paramCount, bool prepared)
{
    CheckOpen();
    // The driver supplies the concrete command object; Prepare then wraps any failure together
    // with the SQL text.
    const rtl::RefPtr<TUdbSQLCommand> command = CreateSQLCommand();
    RTL_ASSERT(command, UdbMsg::ObjectNotInitialized);
    command->Prepare(sql, paramTypes, paramCount, prepared);
    return command;
}

rtl::RefPtr<IUdbCursor> TUdb::GetSchemaInfo(TUdbSchemaKind kind)
{
    CheckOpen();
    // A null cursor means the driver has no support for that schema kind.
    rtl::RefPtr<IUdbCursor> cursor = CreateSchemaCursor(kind);
    if (!cursor) throw EUdbException(UdbMsg::CapabilityNotSupported);
    return cursor;
}

rtl::RefPtr<IUdbTableDef> TUdb::GetTableDef(const std::string& name)
{
    CheckOpen();
    // The definition is read as soon as it is created; a blank name gives an empty definition,
    // ready for a new table.
    const rtl::RefPtr<TUdbTableDef> def = CreateTableDef();
    RTL_ASSERT(def, UdbMsg::ObjectNotInitialized);
    def->Read(name);
    return def;
}

bool TUdb::TableExists(const std::string& name)
{
    CheckOpen();
    return DoTableExists(name);
}

void TUdb::DropTable(const std::string& name)
{
    CheckOpen();
    DoDropTable(name);
}

// The returned list is shared and can outlive this database, which is why the destructor detaches
// its callback.
rtl::RefPtr<ISimpleParams> TUdb::GetParams() { return params_; }

bool TUdb::GetVirtualParam(TSimpleParams& /*sender*/, const std::string& name, rtl::Variant& value)
{
    // Value is Null whenever the result is false, including for every name while the database is
    // closed.
    value = rtl::Variant::Null();
    if (!IsOpen()) return false;
    const IXmlNodePtr& root = params_->Node();
    if (name == kParamDriverName) {
        value = rtl::Variant(root ? root->GetAttr("name") : std::string());
    } else if (name == kParamDriverCaption) {
        // The caption attribute falls back to the name attribute when it is absent.
        value = rtl::Variant(root ? root->GetAttr("caption", root->GetAttr("name")) : std::string());
    } else if (name == kParamOpenDatetime) {
        value = rtl::Variant::DateTime(openDateTime_);
    } else if (name == kParamDriverLibrary) {
        // This is the file of the module that ModuleAddress points into.
        value = rtl::Variant(ModuleFileName(ModuleAddress()));
    } else {
        return false;
    }
    return true;
}

// The marker's address lies in the module that holds these base classes.
const void* TUdb::ModuleAddress() const noexcept { return &kModuleMarker; }

// ---- TUdbTableDef -----------------------------------------------------------------

TUdbTableDef::TUdbTableDef(TUdb* db)
    : TUdbObject(db), edited_(std::make_unique<TTableDef>()), asRead_(std::make_unique<TTableDef>())
{
}

TUdbTableDef::~TUdbTableDef() = default;

TUdbFieldDef TUdbTableDef::GetFieldDef(std::int32_t index)
{
    CheckDb();
    // The index goes to Fields.Get without a range check of its own.
    return FieldDefToUdb(edited_->Fields.Get(index));
}

void TUdbTableDef::SetFieldDef(std::int32_t index, const TUdbFieldDef& def, bool renameInIndexes)
{
    CheckDb();
    TFieldDef& field = edited_->Fields.Get(index);
    // The old name is copied before UdbToFieldDef overwrites the field.
    const std::string oldName = field.Name;
    UdbToFieldDef(field, def);
    // Index entries are matched without regard to case, and only the first match in each index is
    // renamed.
    if (!renameInIndexes || oldName == def.Name) return;
    for (int i = 0; i < edited_->Indexes.Count(); ++i) {
        auto& names = edited_->Indexes.Get(i).Fields;
        const auto it = std::find_if(names.begin(), names.end(),
                                     [&](const std::string& n) { return rtl::SameText(n, oldName); });
        if (it != names.end()) *it = def.Name;
    }
}

void TUdbTableDef::AddField(const TUdbFieldDef& def)
{
    CheckDb();
    auto field = std::make_unique<TFieldDef>(-1);
    UdbToFieldDef(*field, def);
    edited_->Fields.Add(std::move(field));
}

void TUdbTableDef::DeleteField(std::int32_t index, bool fromIndexes)
{
    CheckDb();
    const std::string name = edited_->Fields.Get(index).Name;
    if (fromIndexes) {
        // Indexes are walked from the end, so deleting one does not shift those still to be
        // visited. An index left with no fields is deleted.
        for (int i = edited_->Indexes.Count() - 1; i >= 0; --i) {
            auto& names = edited_->Indexes.Get(i).Fields;
            const auto it = std::find_if(names.begin(), names.end(),
                                         [&](const std::string& n) { return rtl::SameText(n, name); });
            if (it == names.end()) continue;
            names.erase(it);
            if (names.empty()) edited_->Indexes.Delete(i);
        }
    }
    // The name was taken before the field goes, because the index loop needs it.
    edited_->Fields.Delete(index);
}

std::int32_t TUdbTableDef::FieldIndex(const std::string& name)
{
    CheckDb();
    return edited_->Fields.Find(name, false);
}

void TUdbTableDef::MoveField(std::int32_t curIndex, std::int32_t newIndex)
{
    CheckDb();
    if (curIndex == newIndex) return;
    edited_->Fields.Move(curIndex, newIndex);
}

std::int32_t TUdbTableDef::FieldCount()
{
    CheckDb();
    return edited_->Fields.Count();
}

TUdbIndexDef TUdbTableDef::GetIndexDef(std::int32_t index)
{
    CheckDb();
    return IndexDefToUdb(edited_->Indexes.Get(index));
}

void TUdbTableDef::SetIndexDef(std::int32_t index, const TUdbIndexDef& def)
{
    CheckDb();
    UdbToIndexDef(edited_->Indexes.Get(index), def);
}

void TUdbTableDef::AddIndex(const TUdbIndexDef& def)
{
    CheckDb();
    auto index = std::make_unique<TIndexDef>(-1);
    UdbToIndexDef(*index, def);
    edited_->Indexes.Add(std::move(index));
}

void TUdbTableDef::DeleteIndex(std::int32_t index)
{
    CheckDb();
    edited_->Indexes.Delete(index);
}

std::int32_t TUdbTableDef::FindIndex(const std::string& fields)
{
    CheckDb();
    std::vector<std::string> names;
    // The field list is separated by semicolons: "A;B" looks for an index on A and B, and an empty
    // list gives -1.
    SplitString(names, fields, ';');
    if (names.empty()) return -1;
    return edited_->Indexes.FindForFields(names, true, false);
}

std::int32_t TUdbTableDef::IndexCount()
{
    CheckDb();
    return edited_->Indexes.Count();
}

std::string TUdbTableDef::GetTableName()
{
    CheckDb();
    return edited_->Name;
}

void TUdbTableDef::SetTableName(const std::string& name)
{
    CheckDb();
    edited_->Name = name;
}

bool TUdbTableDef::IsModified()
{
    CheckDb();
    // The definition is modified when the comparison reports any difference from the state as
    // read.
    return !CompareTableDefs(*edited_, *asRead_, true).empty();
}

void TUdbTableDef::Read(const std::string& name)
{
    CheckDb();
    // Both copies are cleared first, so a blank name (after Trim) leaves an empty definition with
    // no name as read.
    edited_->Clear();
    asRead_->Clear();
    if (rtl::Trim(name).empty()) return;
    DoReadTableDef(name, *edited_);
    // asRead_ is the snapshot that IsModified compares against and that Apply hands to
    // DoAlterTable.
    asRead_->Assign(*edited_);
}

void TUdbTableDef::Apply()
{
    CheckDb();
    TUdb& db = *Db();
    // Table changes are refused inside a transaction, before anything is compared.
    if (db.InTransaction()) throw EUdbException(UdbMsg::DdlInTransaction);
    if (!IsModified()) return;
    // A definition for a new table has no name as read: nothing to ask the engine.
    if (!rtl::Trim(asRead_->Name).empty() && db.TableExists(asRead_->Name))
        DoAlterTable(*asRead_, *edited_);
    else
        DoCreateTable(edited_->Name, *edited_, true);
    // The name is copied because Read clears edited_ before it uses the name it was passed.
    const std::string name = edited_->Name;
    // After the change the definition is read back, so both copies match the engine again.
    Read(name);
}

void TUdbTableDef::Refresh()
{
    CheckDb();
    // This is copied for the same reason as in Apply, since Read clears asRead_ first.
    const std::string name = asRead_->Name;
    Read(name);
}

// ---- TUdbSQLCommand ---------------------------------------------------------------

TUdbSQLCommand::TUdbSQLCommand(TUdb* db) : TUdbObject(db) {}

void TUdbSQLCommand::Prepare(const std::string& sql, const TUdbDataType* paramTypes, std::int32_t count,
                             bool prepared)
{
    CheckDb();
    // The SQL is stored first, so a failure message can quote it.
    sql_ = sql;
    RTL_ASSERT(count >= 0 && (count == 0 || paramTypes != nullptr), rtl::SAssertionFailed);
    try {
        prepared_ = prepared;
        paramTypes_.assign(paramTypes, paramTypes + count);
        // Failures of DoPrepare, and of copying the types, come out as PrepareFailed, carrying the
        // SQL and the original message.
        DoPrepare();
    } catch (const std::exception& e) {
        throw EUdbException(rtl::Format(UdbMsg::PrepareFailed, sql_.c_str(), e.what()));
    }
}

rtl::RefPtr<IUdbCursor> TUdbSQLCommand::Execute(const rtl::Variant* values, std::int32_t count)
{
    CheckDb();
    // The values are checked before the driver sees them.
    CheckParams(values, count);
    try {
        std::int32_t rows = 0;
        rtl::RefPtr<IUdbCursor> cursor = DoExecute(values, count, rows);
        // rowsAffected_ changes only when execution succeeds.
        rowsAffected_ = rows;
        return cursor;
    } catch (const rtl::ECommitUnconfirmed&) {
        // The statement committed: no failure of the query, and the caller
        // tells it by its type.
        throw;
    } catch (const std::exception& e) {
        // Any other failure is wrapped with the SQL, one line per parameter value, and the
        // original message.
        throw EUdbException(rtl::Format(UdbMsg::ExecuteFailed, sql_.c_str(),
                                        FormatParamValues(paramTypes_, values).c_str(),
                                        e.what()));
    }
}

std::int32_t TUdbSQLCommand::RowsAffected()
{
    CheckDb();
    return rowsAffected_;
}

void TUdbSQLCommand::CheckParams(const rtl::Variant* values, std::int32_t count) const
{
    // No pointer check is possible here: a missing list with values promised
    // is the broken precondition.
    RTL_ASSERT(count >= 0 && (count == 0 || values != nullptr), rtl::SAssertionFailed);
    // The count must equal the number of prepared parameter types exactly; fewer or more are both
    // refused.
    if (paramTypes_.size() != static_cast<std::size_t>(count)) throw EUdbException(UdbMsg::ParamCountMismatch);
    for (std::int32_t i = 0; i < count; ++i) {
        const rtl::Variant& value = values[i];
        // An Empty value counts as not given, while Null is accepted. The message numbers
        // parameters from 1, so values[0] is reported as parameter 1.
        if (value.IsEmpty())
            throw EUdbException(std::string(UdbMsg::ParamNotGivenPrefix) + rtl::IntToStr(i + 1) +
                                UdbMsg::ParamNotGivenSuffix);
        // A binary parameter takes only a byte array, unless the value is Null.
        if (!value.IsNull() && BaseDataType(paramTypes_[i]) == udtBinary && !value.IsByteArray())
            throw EUdbException(UdbMsg::BadBlobValue);
    }
}

std::string VarToDisplayStr(const rtl::Variant& value, int maxLen)
{
    // A maxLen of 0 or below means no limit. With maxLen 100, a 150-character text gives its first
    // 100 characters followed by "...".
    const std::string text = SafeText(value);
    if (maxLen > 0 && rtl::Utf8CharCount(text) > static_cast<std::size_t>(maxLen))
        return std::string(FirstChars(text, static_cast<std::size_t>(maxLen))) + "...";
    return text;
}

std::string FormatParamValues(const TUdbDataTypeArray& paramTypes, const rtl::Variant* values)
{
    if (values == nullptr) return kEmptyValuesList;
    std::string out;
    // Each parameter adds one line, and every line starts with CRLF, so the text begins with a
    // line break. A string parameter holding abc shows its type words, then [3]="abc". Memo values
    // show only their length, and binary values only their byte count.
    for (std::size_t i = 0; i < paramTypes.size(); ++i) {
        const rtl::Variant& value = values[i];
        const TUdbDataType base = BaseDataType(paramTypes[i]);
        out += "\r\n";
        out += BaseTypeWord(base);
        out += "(" + rtl::Variant::TypeName(value.VarType()) + ")";
        if (value.IsNull()) {
            out += "=Null";
        } else if (value.IsEmpty()) {
            out += "=Empty";
        } else if (base == udtString) {
            out += "[" + rtl::IntToStr(static_cast<std::int64_t>(rtl::Utf8CharCount(SafeText(value)))) + "]=\"" +
                   VarToDisplayStr(value, kDisplayStrLength) + "\"";
        } else if (base == udtMemo) {
            out += "[" + rtl::IntToStr(static_cast<std::int64_t>(rtl::Utf8CharCount(SafeText(value)))) + "]";
        } else if (base == udtBinary) {
            // A binary value that is not a byte array is shown with size 0.
            const std::size_t size = value.IsByteArray() ? value.AsBytes().size() : 0;
            out += "[" + rtl::IntToStr(static_cast<std::int64_t>(size)) + "]";
        } else {
            out += "=" + SafeText(value);
        }
    }
    return out;
}

// ---- TUdbCursor -------------------------------------------------------------------

TUdbCursor::TUdbCursor(TUdb* db) : TUdbObject(db) {}

void TUdbCursor::CheckNotEof()
{
    // A cursor past its last row refuses to read values.
    if (GetEof()) throw EUdbException(UdbMsg::CursorClosed);
}

std::int32_t TUdbCursor::ResolveField(const rtl::Variant& field)
{
    if (field.IsClear()) throw EUdbException(UdbMsg::BadParameter);
    std::int32_t position = -1;
    // A whole number outside the int32 range keeps position -1 and ends as FieldNotFound.
    if (IsIntegerKind(field.VarType())) {
        const std::int64_t v = field.AsInt64();
        if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max())
            position = static_cast<std::int32_t>(v);
    } else if (field.IsString()) {
        // A string is taken as a field name and looked up through FieldIndex.
        position = FieldIndex(field.AsString());
    }
    // Any other kind, such as a float, also keeps -1. The message quotes the value's text, which
    // is empty when the value has none.
    if (position < 0 || position >= GetFieldCount())
        throw EUdbException(rtl::Format(UdbMsg::FieldNotFound, SafeText(field).c_str()));
    return position;
}

bool TUdbCursor::IsNull(const rtl::Variant& field)
{
    CheckDb();
    CheckNotEof();
    return GetIsNull(ResolveField(field));
}

bool TUdbCursor::AsBoolean(const rtl::Variant& field, bool defaultValue)
{
    CheckDb();
    CheckNotEof();
    const std::int32_t index = ResolveField(field);
    // A Null field gives defaultValue without calling the driver's getter; the other As methods
    // below follow the same rule.
    return GetIsNull(index) ? defaultValue : GetBoolean(index);
}

std::int32_t TUdbCursor::AsInteger(const rtl::Variant& field, std::int32_t defaultValue)
{
    CheckDb();
    CheckNotEof();
    const std::int32_t index = ResolveField(field);
    return GetIsNull(index) ? defaultValue : GetInteger(index);
}

double TUdbCursor::AsFloat(const rtl::Variant& field, double defaultValue)
{
    CheckDb();
    CheckNotEof();
    const std::int32_t index = ResolveField(field);
    return GetIsNull(index) ? defaultValue : GetFloat(index);
}

rtl::Currency TUdbCursor::AsCurrency(const rtl::Variant& field, rtl::Currency defaultValue)
{
    CheckDb();
    CheckNotEof();
    const std::int32_t index = ResolveField(field);
    return GetIsNull(index) ? defaultValue : GetCurrency(index);
}

double TUdbCursor::AsDateTime(const rtl::Variant& field, double defaultValue)
{
    CheckDb();
    CheckNotEof();
    const std::int32_t index = ResolveField(field);
    return GetIsNull(index) ? defaultValue : GetDateTime(index);
}

std::string TUdbCursor::AsString(const rtl::Variant& field, const std::string& defaultValue)
{
    CheckDb();
    CheckNotEof();
    const std::int32_t index = ResolveField(field);
    return GetIsNull(index) ? defaultValue : GetString(index);
}

rtl::Variant TUdbCursor::AsBlob(const rtl::Variant& field)
{
    CheckDb();
    CheckNotEof();
    rtl::Variant value = GetBlob(ResolveField(field));
    // Drivers must return blobs as Null or as byte arrays.
    RTL_ASSERT(value.IsNull() || value.IsByteArray(), UdbMsg::BlobMustBeByteArray);
    return value;
}

rtl::Variant TUdbCursor::GetValue(const rtl::Variant& field)
{
    CheckDb();
    CheckNotEof();
    const std::int32_t index = ResolveField(field);
    if (GetIsNull(index)) return rtl::Variant::Null();
    rtl::Variant value;
    // The base type chooses the getter; String and Memo both come back as OleStr variants, and
    // unknown types go to GetVariant.
    switch (BaseDataType(GetFieldType(index))) {
    case udtBoolean: value = rtl::Variant(GetBoolean(index)); break;
    case udtInteger: value = rtl::Variant(GetInteger(index)); break;
    case udtFloat: value = rtl::Variant(GetFloat(index)); break;
    case udtCurrency: value = rtl::Variant(GetCurrency(index)); break;
    case udtDateTime: value = rtl::Variant::DateTime(GetDateTime(index)); break;
    case udtString:
    case udtMemo: value = rtl::Variant::OleStr(GetString(index)); break;
    case udtBinary: value = GetBlob(index); break;
    default: value = GetVariant(index); break;
    }
    RTL_ASSERT(!value.IsEmpty(), UdbMsg::UnassignedCursorValue);
    return value;
}

std::string TUdbCursor::FieldName(std::int32_t index)
{
    CheckDb();
    // The driver is handed checked positions only.
    if (index < 0 || index >= GetFieldCount())
        throw EUdbException(rtl::Format(UdbMsg::FieldNotFound, rtl::IntToStr(index).c_str()));
    return GetFieldName(index);
}

TUdbDataType TUdbCursor::FieldType(const rtl::Variant& field)
{
    CheckDb();
    // The type needs no current row, so there is no Eof check here, unlike the value readers.
    return GetFieldType(ResolveField(field));
}

std::int32_t TUdbCursor::DataSize(const rtl::Variant& field)
{
    CheckDb();
    CheckNotEof();
    return GetDataSize(ResolveField(field));
}

std::int32_t TUdbCursor::FieldIndex(const std::string& name)
{
    CheckDb();
    return GetFieldIndex(name);
}

std::int32_t TUdbCursor::FieldCount()
{
    CheckDb();
    return GetFieldCount();
}

void TUdbCursor::Next()
{
    CheckDb();
    DoNext();
}

// Eof and Close skip CheckDb, so they still work on a detached cursor; CloseChildCursors relies on
// this when it calls Close.
bool TUdbCursor::Eof() { return GetEof(); }

void TUdbCursor::Close() { DoClose(); }

// ---- helpers ----------------------------------------------------------------------

std::string ModuleFileName(const void* addressInModule)
{
    // A null address means this unit's own module.
    return rtl::ModuleFileName(addressInModule ? addressInModule : &kModuleMarker);
}

std::string ReplaceCharsOutsideQuotes(std::string_view s, std::u32string_view chars,
                                      const std::vector<std::string>& replacements)
{
    // Each character in chars is replaced by the entry at the same position in replacements.
    RTL_ASSERT(chars.size() == replacements.size(), UdbMsg::InvalidParameters);
    std::string out;
    out.reserve(s.size());
    char32_t quote = 0; // the character that opened the literal we are in, 0 outside
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        // NextUtf8 moves pos past one whole code point, and raw holds its bytes.
        const char32_t ch = rtl::NextUtf8(s, pos);
        const std::string_view raw = s.substr(start, pos - start);
        // An opening quote is copied unchanged and never replaced.
        if (quote == 0 && (ch == U'\'' || ch == U'"')) {
            quote = ch;
            out += raw;
            continue;
        }
        // Inside a literal, every character other than its own quote is copied as it is.
        if (quote != 0 && ch != quote) {
            out += raw;
            continue;
        }
        if (quote != 0) quote = 0; // the closing quote is looked up like any character outside
        // For s = a;'b;c';d with chars ";" and replacements {"|"}, the result is a|'b;c'|d.
        const std::size_t k = chars.find(ch);
        if (k == std::u32string_view::npos) out += raw;
        else out += replacements[k];
    }
    return out;
}
