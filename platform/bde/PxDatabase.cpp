// The folder of tables: table files by name, creation within the format's
// limits, drop and rename, transactions and the atomic writing of changes.
#include "platform/bde/PxDatabase.h"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/bde/PxFileNames.h"
#include "platform/rtl/Cp1251.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/NumText.h"
#include "platform/rtl/TextUtils.h"

namespace bde {

namespace {

// Message formats filled in by rtl::Format: each %s takes, in order, the names passed where the
// message is thrown, such as a table's name and then its folder's.
constexpr const char* SNoFolder = "Folder \"%s\" does not exist";
constexpr const char* SNoTable = "Table \"%s\" does not exist in folder \"%s\"";
constexpr const char* STableExists = "Table \"%s\" exists already in folder \"%s\"";
constexpr const char* SAmbiguous = "Folder \"%s\" holds files \"%s\" and \"%s\" that differ only in case";
constexpr const char* SInTransaction = "A transaction is active already";
constexpr const char* SFileExists = "The file \"%s\" exists already in the folder \"%s\"";
constexpr const char* SNoTransaction = "No transaction is active";
// Set once a failure has rolled back the unit of an open transaction. Every later change is
// refused with this until Rollback returns the folder to idle.
constexpr const char* SDoomed = "The transaction was rolled back after a failure; end it with Rollback";
// Thrown by BeginChange and StartTransaction while broken_ is set. OpenTable and CreateTable clear
// it by running recovery again first.
constexpr const char* SBroken =
    "Folder \"%s\" holds a change that could not be rolled back; open the folder again to recover it";
constexpr const char* SJoined =
    "The transaction of folder \"%s\" is part of the transaction of folder \"%s\" and is committed with it";
constexpr const char* SNoOuter = "Folder \"%s\" has no transaction of its own that another folder could join";
constexpr const char* SJoinSelf = "A folder cannot join its own transaction";
// The first %s is the folder and the second is the disk's own error text. Thrown only after the
// change has been written and the journal ended, so the tables already hold it.
constexpr const char* SUnconfirmed =
    "The change is written to the tables of folder \"%s\", but the disk did not confirm it (%s): "
    "after a power loss it may be undone";
constexpr const char* SReadOnlyFile =
    "Table \"%s\" cannot be changed: its file \"%s\" cannot be written (%s)";
constexpr const char* SBadTableName = "\"%s\" is not a valid table name: %s";
constexpr const char* SBadSpec = "Table \"%s\" cannot be created: %s";
constexpr const char* SBadField = "Table \"%s\" cannot be created: field \"%s\": %s";
constexpr const char* SBadIndex = "Table \"%s\" cannot be created: index \"%s\": %s";

// Splits at the last dot. The part before it goes to `base`, and the part after it comes back in
// capital Latin letters. For example, "Orders.db" gives base "Orders" and returns "DB"; "a.b.px"
// gives "a.b" and "PX"; "README" gives the whole name as base and returns "".
std::string UpperExt(const std::string& file, std::string& base)
{
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos) {
        base = file;
        return "";
    }
    base = file.substr(0, dot);
    return rtl::UpperCaseLatin(file.substr(dot + 1));
}

// The size test comes first, so compare is never asked for a position before the start of `s`.
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The checks run in order, and the first that fails throws with its reason. The length limit goes
// through Utf8Length, which is reached only once the name is known to be valid UTF-8.
void CheckTableName(const std::string& name)
{
    const auto bad = [&](const char* why) { throw EPxError(rtl::Format(SBadTableName, name.c_str(), why)); };
    if (name.empty()) bad("it is empty");
    if (!rtl::IsValidUtf8(name)) bad("it is not valid text");
    if (rtl::Utf8Length(name) > 64) bad("it is longer than 64 characters");
    // Walks bytes, not characters. Every byte of a multi-byte UTF-8 character is 0x80 or above, so
    // only ASCII control characters and the listed punctuation can match here.
    for (unsigned char c : name) {
        if (c < 0x20 || std::string_view("/\\:*?\"<>|.").find(static_cast<char>(c)) != std::string_view::npos)
            bad("it holds a character that a table name cannot hold");
    }
    if (name.front() == ' ' || name.back() == ' ') bad("it begins or ends with a blank");
}

// The byte size of a fixed-width type, or 0 for any type not listed. CheckSpec accepts a given
// size of 0 or exactly this value; for example, a Long field with size 4 passes and one with size
// 8 is refused.
int NaturalSize(PxFieldType t)
{
    switch (t) {
    case PxFieldType::Date: case PxFieldType::Long: case PxFieldType::Time: case PxFieldType::AutoInc: return 4;
    case PxFieldType::Short: return 2;
    case PxFieldType::Money: case PxFieldType::Number: case PxFieldType::Timestamp: return 8;
    case PxFieldType::Logical: return 1;
    default: return 0;
    }
}

// From version 5.0 every type is allowed. Before it, only the ten types listed here are, so a Long
// or Logical field needs version 5.0 or later.
bool TypeInVersion(PxFieldType t, std::uint8_t version)
{
    if (version >= kPxVersion50) return true;
    switch (t) {
    case PxFieldType::Alpha: case PxFieldType::Date: case PxFieldType::Short: case PxFieldType::Money:
    case PxFieldType::Number: case PxFieldType::Memo: case PxFieldType::Blob: case PxFieldType::FmtMemo:
    case PxFieldType::Ole: case PxFieldType::Graphic:
        return true;
    default:
        return false;
    }
}

// Blob types and Bytes fields can be neither key fields nor indexed fields.
bool Keyable(PxFieldType t) { return !PxIsBlobType(t) && t != PxFieldType::Bytes; }

// An explicit block size wins without a check here; CheckSpec checks its range. Otherwise the
// sizes double from 2048 up to the version's limit. The first size is chosen that holds the record
// after the block's 6-byte header and, in a keyed table, at least three index entries of key plus
// 6 bytes. Example: a 700-byte key gives (2048-6)/706 = 2 at 2048, so 4096 is chosen. The result
// is 0 when nothing fits.
int BlockSizeFor(int recordSize, int keyLength, const PxCreateOptions& o)
{
    if (o.blockSize) return o.blockSize;
    const int maxBlock = o.version >= kPxVersion70 ? 32768 : 4096;
    for (int bs = 2048; bs <= maxBlock; bs *= 2) {
        if (recordSize + 6 > bs) continue;
        if (keyLength > 0 && (bs - 6) / (keyLength + 6) < 3) continue;
        return bs;
    }
    return 0;
}

// Maps each field named by the index to its position in the table, comparing names without regard
// to case. The order follows idx.fields. Throws, naming the index, when a name matches no field.
std::vector<int> IndexFields(const PxTableSpec& spec, const PxIndexDef& idx, const std::string& table)
{
    std::vector<int> out;
    for (const auto& fname : idx.fields) {
        int found = -1;
        for (std::size_t i = 0; i < spec.fields.size(); ++i)
            if (rtl::SameText(spec.fields[i].name, fname)) found = static_cast<int>(i);
        if (found < 0)
            throw EPxError(rtl::Format(SBadIndex, table.c_str(), idx.name.c_str(), ("there is no field \"" + fname + "\"").c_str()));
        out.push_back(found);
    }
    return out;
}

// A single-field index uses the letter and then its 1-based field number in two hex digits: field
// 3 gives "X03" and field 26 gives "X1A". A composite index uses the letter, "G" and one character
// chosen by its number, so 0 gives "XG0" and 10 gives "XGA". The number must stay below 36, which
// CheckSpec's limit of 36 composites keeps.
std::string SecondaryExt(bool single, int fieldNumber, int compositeNumber, char letter)
{
    static const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (single) return std::string(1, letter) + rtl::IntToHex(static_cast<std::uint32_t>(fieldNumber), 2);
    return std::string(1, letter) + "G" + digits[compositeNumber];
}

// The validity checks of a new table: one check per required field, nothing
// else. Header: table change count (0, as in the new data file), version,
// number of checks, the footer's position; a check: the field's number, then
// zeros, the required flag in the byte before the values; the footer: field
// count, field numbers, types and sizes, the table's name, the field names.
std::vector<std::uint8_t> ValidityFile(std::uint8_t version, const std::vector<PxHeaderField>& hf,
                                       const std::vector<PxFieldDef>& fields, const std::string& tableName)
{
    // A header of 0x35 zero bytes: byte 1 holds the version, byte 2 the number of checks, and the
    // 32-bit value at offset 9 the footer's position.
    std::vector<std::uint8_t> b(0x35, 0);
    b[1] = version;
    std::uint8_t checks = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].required) continue;
        // Each required field adds one 0x1D-byte check: its 1-based field number in the first
        // byte, and the required flag at offset 0x1C. At most 255 fields exist, so the count fits
        // its byte.
        std::vector<std::uint8_t> e(0x1D, 0);
        e[0] = static_cast<std::uint8_t>(i + 1);
        e[0x1C] = 1;
        b.insert(b.end(), e.begin(), e.end());
        ++checks;
    }
    b[2] = checks;
    // The footer starts right after the checks. With two required fields it starts at 0x35 +
    // 2*0x1D = 0x6F.
    PxPutU32(b.data() + 9, static_cast<std::uint32_t>(b.size()));
    const std::size_t n = hf.size();
    // The footer lays out its parts as follows: the field count, then 2-byte field numbers from
    // offset 6, then type and size pairs from 6+2n, then a 0x4F-byte name area from 6+4n. The
    // table name is cut to 0x4E bytes, so a zero always follows it, and the zero-terminated field
    // names are appended after.
    std::vector<std::uint8_t> f(6 + 4 * n + 0x4F, 0);
    PxPutU16(f.data(), static_cast<std::uint16_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        PxPutU16(f.data() + 6 + 2 * i, static_cast<std::uint16_t>(i + 1));
        f[6 + 2 * n + 2 * i] = hf[i].type;
        f[6 + 2 * n + 2 * i + 1] = hf[i].size;
    }
    std::copy_n(tableName.begin(), std::min<std::size_t>(tableName.size(), 0x4E), f.begin() + static_cast<std::ptrdiff_t>(6 + 4 * n));
    for (const auto& h : hf) {
        f.insert(f.end(), h.name.begin(), h.name.end());
        f.push_back(0);
    }
    b.insert(b.end(), f.begin(), f.end());
    return b;
}

} // namespace

// A zero cacheBytes selects PxDefaultCacheBytes, and a null file system selects the default one.
// The journal and the unit record work on that same file system and folder.
PxDatabase::PxDatabase(std::string folder, PxOpenOptions options)
    : options_(std::move(options)),
      cache_(options_.cacheBytes ? options_.cacheBytes : PxDefaultCacheBytes()),
      fs_(options_.fileSystem ? options_.fileSystem : &PxDefaultFileSystem()),
      folder_(std::move(folder)),
      journal_(*fs_, folder_),
      unit_(*fs_, folder_)
{
    // Dirty pages beyond the cache go out early, their undo images first.
    cache_.SetSpill([this] {
        // Writes happen only inside an open unit of a folder that is not doomed; otherwise the
        // spill returns without writing. When a write fails, the change of every folder in the
        // group is failed before the exception reaches the cache's caller.
        if (!journal_.InUnit() || state_ == State::Doomed) return;
        try {
            WriteOut();
        } catch (...) {
            FailChange();
            throw;
        }
    });
    // The canonical folder is what JoinTransaction compares, so one folder reached by two paths is
    // caught, and it is what the group commit lists in its super-journal.
    if (!fs_->FolderExists(folder_)) throw EPxError(rtl::Format(SNoFolder, folder_.c_str()));
    canonicalFolder_ = fs_->CanonicalFolder(folder_);
    // Any journal left by an earlier process is dealt with here, before a table of the folder can
    // be read.
    PxJournal::Recover(*fs_, folder_);
    // Dropped tables whose files outlived the change that dropped them.
    for (const auto& f : fs_->List(folder_))
        if (EndsWith(f, kPxTrashSuffix)) fs_->Remove(PathOf(f));
}

PxDatabase::~PxDatabase()
{
    // A transaction still open is rolled back for the whole group this folder belongs to, not just
    // for this folder.
    if (InTransaction()) {
        try {
            RollbackGroup();
        } catch (...) {
            // The journal stays; the next open of the folder rolls it back.
        }
    }
    // Every table this object handed out is detached, including those still referenced elsewhere.
    for (auto& [key, t] : tables_) t->Detach();
    if (!InTransaction()) {
        // Retires the super-journal of this folder's last group commit, if one is held, with no
        // other folders to consider and no spare file.
        RetireCommitted({}, std::string());
        try {
            const std::string spare = PathOf(pxnames::SpareName());
            // A spare file that is a link is left in place; only a plain file is removed.
            if (fs_->Exists(spare) && !fs_->IsLink(spare)) fs_->Remove(spare);
        } catch (...) {
            // Named by no journal: the folder's next open removes it.
        }
    }
}

// ---- tables by name ------------------------------------------------------------------

PxFamily PxDatabase::Family(const std::string& name)
{
    // A name that is not valid UTF-8 returns an empty family, so TableExists reports false for it.
    PxFamily fam;
    if (!rtl::IsValidUtf8(name)) return fam;
    std::map<std::string, std::string> byExt;
    for (const auto& f : fs_->List(folder_)) {
        // A name that is not text is no table's file (tables are named in text).
        if (!rtl::IsValidUtf8(f)) continue;
        std::string base;
        const std::string ext = UpperExt(f, base);
        if (!PxIsFamilyExtension(ext) || !rtl::SameText(base, name)) continue;
        // The map is keyed by upper-case extension. A second file with the same base and
        // extension, differing only in letter case, throws rather than picking one of the two.
        auto [it, fresh] = byExt.emplace(ext, f);
        if (!fresh) throw EPxError(rtl::Format(SAmbiguous, folder_.c_str(), it->second.c_str(), f.c_str()));
        fam.all.push_back(f);
    }
    const auto get = [&](const char* ext) {
        auto it = byExt.find(ext);
        return it == byExt.end() ? std::string() : it->second;
    };
    fam.db = get("DB");
    fam.px = get("PX");
    fam.mb = get("MB");
    fam.val = get("VAL");
    // Each two-character X extension after the X, such as "X03" or "XG0", is paired with the Y
    // file of the same suffix; the Y name is empty when that file is absent. The map keeps the
    // pairs in ascending extension order.
    for (const auto& [ext, file] : byExt) {
        if (!(ext.size() == 3 && ext[0] == 'X')) continue;
        std::string yExt = ext;
        yExt[0] = 'Y';
        fam.secondaries.emplace_back(file, get(yExt.c_str()));
    }
    std::sort(fam.all.begin(), fam.all.end());
    return fam;
}

std::vector<std::string> PxDatabase::TableNames()
{
    // A table is any file with a DB extension and a non-empty base. The names come back sorted by
    // CompareText.
    std::vector<std::string> names;
    for (const auto& f : fs_->List(folder_)) {
        std::string base;
        if (rtl::IsValidUtf8(f) && UpperExt(f, base) == "DB" && !base.empty()) names.push_back(base);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return rtl::CompareText(a, b) < 0;
    });
    return names;
}

// Only the .DB file decides existence. Family can still throw when two files of the name differ
// only in case.
bool PxDatabase::TableExists(const std::string& name) { return !Family(name).db.empty(); }

rtl::RefPtr<PxTable> PxDatabase::OpenTable(const std::string& name)
{
    // A folder marked broken is recovered first, so nothing is read over a half-undone change.
    if (broken_) Recover();
    const PxFamily fam = Family(name);
    if (fam.db.empty()) throw EPxError(rtl::Format(SNoTable, name.c_str(), folder_.c_str()));
    // Tables are cached under the upper-cased name, so "orders" and "ORDERS" return the same
    // object; Ensure is called on it again before it is handed back.
    const std::string key = rtl::UpperCase(name);
    auto it = tables_.find(key);
    if (it != tables_.end()) {
        it->second->Ensure();
        return it->second;
    }
    std::string base;
    // The table object takes its base name from the .DB file actually found, so it keeps that
    // file's letter case.
    UpperExt(fam.db, base);
    rtl::RefPtr<PxTable> t(new PxTable(this, base));
    t->Ensure();
    tables_.emplace(key, t);
    return t;
}

// An unknown name does nothing. A known one is detached before it is dropped from the map.
void PxDatabase::Forget(const std::string& table) noexcept
{
    auto it = tables_.find(rtl::UpperCase(table));
    if (it == tables_.end()) return;
    it->second->Detach();
    tables_.erase(it);
}

void PxDatabase::MarkAllStale() noexcept
{
    for (auto& [key, t] : tables_) t->MarkStale();
}

// ---- files and changes ---------------------------------------------------------------

std::unique_ptr<PxFile> PxDatabase::OpenFile(const std::string& name)
{
    // The file is opened for writing first. If that throws EPxIoError, it is opened read-only and
    // the reason is kept in readOnly_ for CheckWritable. A later successful open for writing
    // clears that reason.
    std::unique_ptr<PxFile> file;
    try {
        file = fs_->Open(PathOf(name), PxOpenMode::ReadWrite);
        readOnly_.erase(name);
    } catch (const EPxIoError& e) {
        // Readable still: the table reads, and refuses changes up front.
        file = fs_->Open(PathOf(name), PxOpenMode::Read);
        readOnly_[name] = e.what();
    }
    return unit_.Track(name, std::move(file));
}

void PxDatabase::CheckWritable(const std::string& table) const
{
    // Any read-only file of the table's family blocks changes to the whole table. Files are
    // matched by base name without regard to case, so a read-only "Orders.MB" refuses changes to
    // table "orders".
    for (const auto& [file, why] : readOnly_) {
        std::string base;
        UpperExt(file, base);
        if (rtl::SameText(base, table))
            throw EPxIoError(rtl::Format(SReadOnlyFile, table.c_str(), PathOf(file).c_str(), why.c_str()));
    }
}

std::unique_ptr<PxFile> PxDatabase::CreateFile(const std::string& name)
{
    RTL_ASSERT(journal_.InUnit(), "No change is open");
    // The journal notes the file as one this change makes, which its undo
    // removes: a file that is there already is never noted so.
    if (fs_->Exists(PathOf(name))) throw EPxError(rtl::Format(SFileExists, name.c_str(), folder_.c_str()));
    journal_.NoteCreate(name);
    // The note of the new file is made durable before the file appears on disk.
    journal_.Sync();
    unit_.FolderChanged();
    return unit_.Track(name, fs_->Open(PathOf(name), PxOpenMode::Create));
}

void PxDatabase::Recover()
{
    // A rollback that failed earlier is tried again before anything is read.
    PxJournal::Recover(*fs_, folder_);
    broken_ = false;
    MarkAllStale();
}

// Refused while the folder is broken or doomed. Inside a transaction or an open change, the call
// returns at once, so the work joins that unit. From idle, it opens a unit of its own that
// EndChange commits.
void PxDatabase::BeginChange()
{
    if (broken_) throw EPxError(rtl::Format(SBroken, folder_.c_str()));
    if (state_ == State::Doomed) throw EPxError(SDoomed);
    if (state_ != State::Idle) return;
    journal_.Begin();
    state_ = State::Change;
    CheckState();
}

void PxDatabase::Protect(const std::vector<Pending>& files)
{
    for (const auto& f : files) {
        // Each written region's current bytes are recorded in the journal. A resize records
        // everything from the new size onward, so any bytes the truncation drops can be restored.
        for (const auto& w : f.changes.writes) journal_.Protect(f.name, w.offset, w.bytes.size(), f.file);
        if (f.changes.resize)
            journal_.Protect(f.name, f.changes.newSize, std::numeric_limits<std::uint64_t>::max() / 4, f.file);
    }
}

void PxDatabase::Write(const std::vector<Pending>& files)
{
    for (const auto& f : files) {
        for (const auto& w : f.changes.writes) f.file->WriteAt(w.offset, w.bytes.data(), w.bytes.size());
        if (f.changes.resize) f.file->Truncate(f.changes.newSize);
    }
}

// The old bytes are protected and made durable in the journal before any region of the file is
// overwritten.
void PxDatabase::Apply(std::vector<Pending>& files)
{
    // Made durable with the rest of the unit, at its commit.
    Protect(files);
    journal_.Sync();
    Write(files);
}

void PxDatabase::WriteOut()
{
    // The tables prepare first, since that can dirty more pages. Only then are the dirty files
    // collected. When none are dirty, no journal sync is made.
    for (auto& [key, t] : tables_) t->PrepareWriteOut();
    const std::vector<PxPagedFile*> paged = cache_.DirtyFiles();
    if (paged.empty()) return;
    // Each pending region's original bytes go into the journal, and the journal is synced before
    // any page is written.
    for (PxPagedFile* f : paged)
        for (const auto& r : f->PendingRegions())
            journal_.Protect(f->Name(), r.offset, r.size, &f->File(), r.original, r.originalSize);
    journal_.Sync();
    for (PxPagedFile* f : paged) f->WriteOut();
}

void PxDatabase::EndChange()
{
    // Only a change of the folder's own commits here. Inside a transaction this does nothing, and
    // the work waits for Commit.
    if (state_ != State::Change) return;
    CommitUnit();
}

void PxDatabase::CommitUnit()
{
    // A group is the first folder plus every folder that joined it. A single folder takes the
    // CommitOne path and never creates a super-journal.
    const std::vector<PxDatabase*> all = Group();
    const bool group = all.size() > 1;
    std::vector<std::string> folders;
    std::string spare, super;
    try {
        if (group) {
            for (PxDatabase* d : all) folders.push_back(d->canonicalFolder_);
            spare = PathOf(pxnames::SpareName());
            // Durable before any journal names it: its folder is synced by
            // this folder's journal when that is made, or here.
            const bool sealed = journal_.Sealed();
            // The super-journal lists the canonical folder of every member and names the spare
            // file.
            super = PxSuperJournal::Create(Fs(), folders, spare);
            if (sealed) Fs().SyncFolder(folder_);
        }
        // Each member names the super-journal in its own journal, writes its dirty pages through
        // that journal, then syncs the journal.
        for (PxDatabase* d : all) {
            if (group) d->journal_.NameSuper(super, d->canonicalFolder_, folders);
            d->WriteOut();
            d->journal_.Sync();
        }
        // Each folder's journal of this unit names the new super-journal
        // and was made durable (its folder synced) after the journals of an
        // earlier group commit were put aside.
        if (group) {
            for (PxDatabase* d : all) RTL_ASSERT(d->journal_.Sealed(), "Each folder of a group holds its journal");
            // The super-journal left by the previous group commit is retired only now, once every
            // member's journal names the new one.
            RetireCommitted(folders, spare);
        }
        std::vector<PxUnitRecord*> units;
        for (PxDatabase* d : all) units.push_back(&d->unit_);
        // The unit records of all members are synced together. Any failure up to this point rolls
        // back every folder and removes the new super-journal.
        PxUnitRecord::Sync(units);
    } catch (...) {
        FailChange(super);
        throw;
    }
    if (group) CommitGroup(super, folders);
    else CommitOne();
}

void PxDatabase::CommitOne()
{
    // The folder goes idle before the journal is ended, so a failure below never leaves it marked
    // inside the change.
    state_ = State::Idle;
    std::string unconfirmed;
    try {
        journal_.Commit();
    } catch (const EPxJournalUnconfirmed& e) {
        unconfirmed = e.what();
    } catch (...) {
        // The journal could not be removed: undo the change now rather than at the next open.
        unit_.Clear();
        try {
            PxJournal::Recover(*fs_, folder_);
        } catch (...) {
            broken_ = true;
        }
        MarkAllStale();
        throw;
    }
    RemoveTrash();
    CheckState();
    if (!unconfirmed.empty()) throw EPxCommitUnconfirmed(rtl::Format(SUnconfirmed, folder_.c_str(), unconfirmed.c_str()));
}

// The rename of the super-journal to its committed name is the commit of
// every folder at once. The journals are put aside after it without a sync:
// the committed super-journal tells recovery to remove any that comes back,
// and it stays until they are durably gone. Where the sync of that rename
// failed, no journal is put aside: recovery removes them, syncing the
// rename first, and retires the super-journal.
void PxDatabase::CommitGroup(const std::string& super, const std::vector<std::string>& folders)
{
    const std::vector<PxDatabase*> all = Group();
    const std::string committed = PxSuperJournal::CommittedName(super);
    try {
        // A failed rename leaves the super-journal uncommitted, so the whole group is rolled back.
        Fs().Rename(super, committed);
    } catch (...) {
        FailChange(super);
        throw;
    }
    std::string unconfirmed;
    try {
        Fs().SyncFolder(folder_);
    } catch (const std::exception& e) {
        unconfirmed = e.what();
    }
    // The committed super-journal is kept for a later retire only when its rename was confirmed
    // durable.
    if (unconfirmed.empty()) {
        committedSuper_ = committed;
        committedFolders_ = folders;
    }
    // The group is dissolved before each folder's journal is ended, so every folder comes out idle
    // and ungrouped whatever follows.
    Ungroup();
    for (PxDatabase* d : all) {
        d->state_ = State::Idle;
        try {
            // When the rename was unconfirmed, each folder abandons its journal and runs recovery,
            // which the comment above describes.
            if (!unconfirmed.empty()) {
                d->journal_.Abandon();
                PxJournal::Recover(d->Fs(), d->folder_);
            } else {
                d->journal_.Commit(false);
            }
        } catch (...) {
            // The super-journal is committed and stays while the journal
            // names it: recovery, retried before the folder is read again,
            // only removes the journal.
            d->journal_.Abandon();
            try {
                PxJournal::Recover(d->Fs(), d->folder_);
            } catch (...) {
                d->broken_ = true;
            }
            d->MarkAllStale();
        }
        // Each folder removes the files its unit trashed, whether its own journal ended normally
        // or through recovery.
        d->RemoveTrash();
    }
    for (PxDatabase* d : all) d->CheckState();
    if (!unconfirmed.empty()) throw EPxCommitUnconfirmed(rtl::Format(SUnconfirmed, folder_.c_str(), unconfirmed.c_str()));
}

void PxDatabase::RetireCommitted(const std::vector<std::string>& namingOther, const std::string& spare) noexcept
{
    // Nothing to do when no committed super-journal is held. The fields are cleared even when
    // Retire fails, so each one is tried only once from here.
    if (committedSuper_.empty()) return;
    try {
        PxSuperJournal::Retire(Fs(), committedSuper_, committedFolders_, namingOther, spare);
    } catch (...) {
        // Left committed: recovery retires it once no journal names it.
    }
    committedSuper_.clear();
    committedFolders_.clear();
}

// These checks run only in debug builds. They assert how the state, the journal's open unit and
// the group links fit together: an idle folder or a plain change belongs to no group; a joined
// folder is in a transaction of a first folder that is not joined itself; and a held super-journal
// carries its committed name and its folder list.
void PxDatabase::CheckState() const noexcept
{
#ifndef NDEBUG
    const bool grouped = outer_ || !members_.empty();
    const auto inTransaction = [](const PxDatabase* d) {
        return d->state_ == State::Transaction || d->state_ == State::Doomed;
    };
    switch (state_) {
    case State::Idle:
        RTL_ASSERT(!journal_.InUnit(), "Idle: no unit is open in the journal");
        RTL_ASSERT(!grouped, "Idle: the folder is in no group");
        break;
    case State::Change:
        RTL_ASSERT(journal_.InUnit(), "Change: its unit is open in the journal");
        RTL_ASSERT(!grouped, "Change: a change of its own is in no group");
        break;
    case State::Transaction:
        RTL_ASSERT(journal_.InUnit(), "Transaction: its unit is open in the journal");
        break;
    case State::Doomed:
        RTL_ASSERT(!journal_.InUnit(), "Doomed: the unit was rolled back");
        break;
    }
    if (outer_) {
        RTL_ASSERT(inTransaction(this) && inTransaction(outer_) && !outer_->outer_ && members_.empty(),
                   "A joined folder is in a transaction of a group's first folder");
        RTL_ASSERT(std::find(outer_->members_.begin(), outer_->members_.end(), this) != outer_->members_.end(),
                   "A joined folder is a member of its group");
    }
    for (const PxDatabase* m : members_)
        RTL_ASSERT(m->outer_ == this && inTransaction(m), "The members of a group are joined to it");
    RTL_ASSERT(committedSuper_.empty() ||
                   pxnames::IsCommittedSuperName(committedSuper_.substr(committedSuper_.rfind('/') + 1)),
               "The super-journal left to retire is a committed one");
    RTL_ASSERT(committedSuper_.empty() == committedFolders_.empty(), "A committed super-journal lists its folders");
#endif
}

void PxDatabase::FailOne() noexcept
{
    try {
        // Only an open unit is rolled back. A rollback that throws marks the folder broken, so
        // later changes are refused until recovery succeeds.
        if (journal_.InUnit()) journal_.Rollback();
    } catch (...) {
        broken_ = true;
    }
    // Inside a transaction the folder becomes doomed, so later changes are refused until Rollback.
    // Outside one it simply returns to idle.
    state_ = InTransaction() ? State::Doomed : State::Idle;
    unit_.Clear();
    MarkAllStale();
    CheckState();
}

void PxDatabase::RemoveTrash() noexcept
{
    // Trash files that cannot be removed are left behind. The constructor deletes every file with
    // the trash suffix on the folder's next open.
    for (const auto& t : unit_.TakeTrash()) {
        try {
            fs_->Remove(PathOf(t));
        } catch (...) {
            // Left for the next open of the folder.
        }
    }
}

// ---- transactions ----------------------------------------------------------------------

void PxDatabase::StartTransaction()
{
    // Nested transactions are refused, and so is a broken folder. The journal unit opened here
    // stays open until Commit or Rollback.
    if (InTransaction()) throw EPxError(SInTransaction);
    if (broken_) throw EPxError(rtl::Format(SBroken, folder_.c_str()));
    journal_.Begin();
    state_ = State::Transaction;
    CheckState();
}

void PxDatabase::Commit()
{
    if (!InTransaction()) throw EPxError(SNoTransaction);
    // Only the group's first folder commits, and it does so for every member. A doomed transaction
    // must be ended with Rollback.
    if (outer_) throw EPxError(rtl::Format(SJoined, folder_.c_str(), outer_->folder_.c_str()));
    if (state_ == State::Doomed) throw EPxError(SDoomed);
    CommitUnit();
}

void PxDatabase::Rollback()
{
    if (!InTransaction()) throw EPxError(SNoTransaction);
    // Rolls back the whole group, whichever member calls it.
    RollbackGroup();
}

// ---- transactions over several folders --------------------------------------------

void PxDatabase::JoinTransaction(PxDatabase& outer)
{
    // The outer folder must hold a transaction of its own that is not doomed and has not itself
    // joined another, so a group is only one level deep. A folder reached through another path
    // counts as itself.
    if (&outer == this) throw EPxError(SJoinSelf);
    if (!outer.InTransaction() || outer.outer_) throw EPxError(rtl::Format(SNoOuter, outer.folder_.c_str()));
    if (outer.state_ == State::Doomed) throw EPxError(SDoomed);
    if (canonicalFolder_ == outer.canonicalFolder_) throw EPxError(SJoinSelf);
    // Throws if this folder is already in a transaction. In that case no group link has been made
    // yet.
    StartTransaction();
    outer_ = &outer;
    outer.members_.push_back(this);
    CheckState();
    outer.CheckState();
}

std::vector<PxDatabase*> PxDatabase::Group() noexcept
{
    // Called from any member, this returns the first folder and then its members in the order they
    // joined.
    if (outer_) return outer_->Group();
    std::vector<PxDatabase*> all{this};
    all.insert(all.end(), members_.begin(), members_.end());
    return all;
}

void PxDatabase::Ungroup() noexcept
{
    for (PxDatabase* d : Group()) {
        d->outer_ = nullptr;
        d->members_.clear();
    }
}

// Tells a listener, when one is set, that another folder of the group ended this transaction.
void PxDatabase::EndedElsewhere() noexcept
{
    if (!onEndedElsewhere_) return;
    try {
        onEndedElsewhere_();
    } catch (...) {
        // A listener's failure changes nothing of the transaction's end.
    }
}

void PxDatabase::FailChange(const std::string& super) noexcept
{
    const std::vector<PxDatabase*> all = Group();
    bool undone = true;
    for (PxDatabase* d : all) {
        d->FailOne();
        // The super-journal may be removed only when every folder undid its change; one broken
        // folder keeps it.
        undone = undone && !d->broken_;
    }
    // A folder whose rollback failed still names the super-journal: it must
    // stay, so that the folder's next open rolls it back too.
    if (!super.empty() && undone) {
        try {
            if (Fs().Exists(super)) {
                Fs().Remove(super);
                Fs().SyncFolder(folder_);
            }
        } catch (...) {
            // Named by no journal now: the folder's next open removes it.
        }
    }
    // Every member except the caller is told its transaction ended.
    for (PxDatabase* d : all)
        if (d != this) d->EndedElsewhere();
}

void PxDatabase::RollbackGroup()
{
    const std::vector<PxDatabase*> all = Group();
    // The group is dissolved first. Each folder is then reset to idle, its unit cleared and its
    // tables marked stale before its journal is rolled back.
    Ungroup();
    std::exception_ptr error;
    for (PxDatabase* d : all) {
        const bool doomed = d->state_ == State::Doomed;
        d->state_ = State::Idle;
        d->unit_.Clear();
        d->MarkAllStale();
        // A doomed folder was already rolled back when it failed, and a folder with no open unit
        // has nothing to undo.
        if (doomed || !d->journal_.InUnit()) continue;
        try {
            d->journal_.Rollback();
        } catch (...) {
            d->broken_ = true;
            if (!error) error = std::current_exception();
        }
    }
    for (PxDatabase* d : all) {
        d->CheckState();
        if (d != this) d->EndedElsewhere();
    }
    if (error) std::rethrow_exception(error);
}

// ---- drop and rename -------------------------------------------------------------------

void PxDatabase::DropTable(const std::string& name)
{
    // The family is read before the change begins, so a missing table opens no unit.
    const PxFamily fam = Family(name);
    if (fam.db.empty()) throw EPxError(rtl::Format(SNoTable, name.c_str(), folder_.c_str()));
    BeginChange();
    try {
        for (const auto& f : fam.all) {
            // Files are renamed to a trash name rather than deleted, so a rollback can rename them
            // back. For example, "Orders.DB" becomes "Orders.DB" plus kPxTrashSuffix. A stale
            // trash file of that name is removed first, so the rename cannot collide with it.
            const std::string trash = f + kPxTrashSuffix;
            if (fs_->Exists(PathOf(trash))) fs_->Remove(PathOf(trash));
            journal_.NoteRename(f, trash);
        }
        // Every rename is noted and synced in the journal before the first file is moved.
        journal_.Sync();
        for (const auto& f : fam.all) {
            fs_->Rename(PathOf(f), PathOf(f + kPxTrashSuffix));
            unit_.Trashed(f, f + kPxTrashSuffix);
        }
    } catch (...) {
        FailChange();
        throw;
    }
    Forget(name);
    // Outside a transaction this commits, and the trash is deleted then. Inside one, the deletion
    // waits for the transaction's commit.
    EndChange();
}

void PxDatabase::RenameTable(const std::string& from, const std::string& to)
{
    CheckTableName(to);
    const PxFamily fam = Family(from);
    if (fam.db.empty()) throw EPxError(rtl::Format(SNoTable, from.c_str(), folder_.c_str()));
    // A rename that changes only letter case skips this test, since Family(to) would find the
    // table's own files.
    if (!rtl::SameText(from, to) && !Family(to).all.empty())
        throw EPxError(rtl::Format(STableExists, to.c_str(), folder_.c_str()));
    // Inside a transaction the table's index upkeep and writes wait for the
    // commit, which reaches only the tables it still knows: a renamed table
    // writes them out now, under its old name (the unit's record syncs them
    // under the new one).
    if (InTransaction()) {
        const auto it = tables_.find(rtl::UpperCase(from));
        if (it != tables_.end()) {
            try {
                WriteOut();
            } catch (...) {
                FailChange();
                throw;
            }
        }
    }
    BeginChange();
    try {
        std::vector<std::pair<std::string, std::string>> names;
        for (const auto& f : fam.all) {
            const std::size_t dot = f.rfind('.');
            // Each file keeps its extension exactly as found, from the last dot on. For example,
            // renaming to "Clients" turns "orders.Px" into "Clients.Px".
            names.emplace_back(f, to + f.substr(dot));
        }
        for (const auto& [a, b] : names) journal_.NoteRename(a, b);
        journal_.Sync();
        for (const auto& [a, b] : names) {
            fs_->Rename(PathOf(a), PathOf(b));
            unit_.Renamed(a, b);
        }
    } catch (...) {
        FailChange();
        throw;
    }
    // Both names are forgotten, so the next OpenTable under either name reads the files again.
    Forget(from);
    Forget(to);
    EndChange();
}

// ---- creation --------------------------------------------------------------------------

void PxDatabase::CheckSpec(const std::string& name, const PxTableSpec& spec, const PxCreateOptions& options,
                           int defaultCodePage)
{
    CheckTableName(name);
    const char* table = name.c_str();
    const auto badSpec = [&](const std::string& why) { throw EPxError(rtl::Format(SBadSpec, table, why.c_str())); };
    if (options.version != kPxVersion40 && options.version != kPxVersion50 && options.version != kPxVersion70)
        badSpec("the format version must be 4.0, 5.0 or 7.0");
    // A code page of 0 in the options means the folder's default code page.
    const PxCodePage cp(options.codePage ? options.codePage : defaultCodePage);
    const int n = static_cast<int>(spec.fields.size());
    if (n < 1 || n > kPxMaxFields) badSpec("a table has 1 to 255 fields");
    int recordSize = 0;
    for (int i = 0; i < n; ++i) {
        const PxFieldDef& f = spec.fields[static_cast<std::size_t>(i)];
        const auto bad = [&](const std::string& why) {
            throw EPxError(rtl::Format(SBadField, table, f.name.c_str(), why.c_str()));
        };
        if (f.name.empty() || !rtl::IsValidUtf8(f.name)) bad("the name is empty or not valid text");
        if (rtl::Utf8Length(f.name) > static_cast<std::size_t>(kPxMaxFieldNameLength)) bad("the name is longer than 25 characters");
        if (f.name.front() == ' ') bad("the name begins with a blank");
        for (unsigned char c : f.name)
            if (c < 0x20) bad("the name holds a control character");
        // The field name is converted into the table's code page; the description passed along
        // names both the field and the table.
        cp.FromUtf8(f.name, "the name of field \"" + f.name + "\" of table \"" + name + "\"");
        // Names are compared case-insensitively against every earlier field, so "ID" and "id" in
        // one table are refused.
        for (int j = 0; j < i; ++j)
            if (rtl::SameText(spec.fields[static_cast<std::size_t>(j)].name, f.name)) bad("the name is used twice");
        if (!PxIsKnownFieldType(static_cast<std::uint8_t>(f.type))) bad("unknown field type");
        if (!TypeInVersion(f.type, options.version))
            bad(std::string(PxFieldTypeName(f.type)) + " fields need format 5.0 or later");
        const int size = f.size;
        switch (f.type) {
        case PxFieldType::Alpha:
            if (size < 1 || size > kPxMaxAlphaSize) bad("an Alpha field has a size of 1 to 255, not " + rtl::IntToStr(size));
            break;
        case PxFieldType::Bytes:
            if (size < 1 || size > kPxMaxBytesSize) bad("a Bytes field has a size of 1 to 255, not " + rtl::IntToStr(size));
            break;
        case PxFieldType::Memo: case PxFieldType::FmtMemo:
            if (size < 1 || size > kPxMaxLeaderSize)
                bad("a memo field keeps 1 to 240 bytes in the record, not " + rtl::IntToStr(size));
            break;
        case PxFieldType::Blob: case PxFieldType::Ole: case PxFieldType::Graphic:
            if (size < 0 || size > kPxMaxLeaderSize)
                bad("a blob field keeps 0 to 240 bytes in the record, not " + rtl::IntToStr(size));
            break;
        case PxFieldType::Bcd:
            if (size < 0 || size > kPxMaxBcdDecimals) bad("a BCD field has 0 to 32 decimals, not " + rtl::IntToStr(size));
            break;
        default:
            // A fixed-width type accepts size 0 or its natural size, and nothing else.
            if (size != 0 && size != NaturalSize(f.type))
                bad(std::string("a ") + PxFieldTypeName(f.type) + " field has no size to choose");
        }
        recordSize += PxRecordBytes(f.type, PxHeaderSize(f.type, size));
    }
    // The key is made of the first keyFieldCount fields, at most 16 of them.
    if (spec.keyFieldCount < 0 || spec.keyFieldCount > std::min(n, kPxMaxKeyFields))
        badSpec("a primary key has at most 16 fields, the first fields of the table");
    int keyLength = 0;
    for (int i = 0; i < spec.keyFieldCount; ++i) {
        const PxFieldDef& f = spec.fields[static_cast<std::size_t>(i)];
        if (!Keyable(f.type))
            throw EPxError(rtl::Format(SBadField, table, f.name.c_str(), "a field of this type cannot be part of a key"));
        keyLength += PxRecordBytes(f.type, PxHeaderSize(f.type, f.size));
    }
    const int bs = BlockSizeFor(recordSize, keyLength, options);
    const int maxBlock = options.version >= kPxVersion70 ? 32768 : 4096;
    // An explicit block size must be a multiple of 1024 between 1024 and the version's limit: 4096
    // before 7.0, 32768 in 7.0.
    if (options.blockSize && (options.blockSize < 1024 || options.blockSize > maxBlock || options.blockSize % 1024))
        badSpec("the block size must be a multiple of 1024 up to " + rtl::IntToStr(maxBlock));
    if (bs == 0 || recordSize + 6 > bs)
        badSpec("a record of " + rtl::IntToStr(recordSize) + " bytes does not fit in a block of at most " +
                rtl::IntToStr(maxBlock) + " bytes");
    if (keyLength > 0 && (bs - 6) / (keyLength + 6) < 3) badSpec("the primary key is too long for the blocks");
    std::set<std::string> files;
    int composite = 0;
    for (const auto& idx : spec.secondaryIndexes) {
        const auto bad = [&](const std::string& why) {
            throw EPxError(rtl::Format(SBadIndex, table, idx.name.c_str(), why.c_str()));
        };
        if (spec.keyFieldCount == 0) bad("secondary indexes need a primary key");
        if (idx.primary) bad("the primary key is given by the key fields");
        if (idx.unique) bad("unique secondary indexes are not supported");
        if (idx.fields.empty() || idx.fields.size() > static_cast<std::size_t>(kPxMaxKeyFields)) bad("an index has 1 to 16 fields");
        const auto fields = IndexFields(spec, idx, name);
        // An index entry holds the primary key, the indexed fields and a 2-byte hint. The
        // three-entries-per-block test uses the length without the hint plus 6 bytes.
        int length = keyLength + 2;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const PxFieldDef& f = spec.fields[static_cast<std::size_t>(fields[k])];
            if (!Keyable(f.type)) bad("field \"" + f.name + "\" cannot be indexed");
            for (std::size_t j = 0; j < k; ++j)
                if (fields[j] == fields[k]) bad("field \"" + f.name + "\" is named twice");
            length += PxRecordBytes(f.type, PxHeaderSize(f.type, f.size));
        }
        if (length + 6 > bs || (bs - 6) / (length - 2 + 6) < 3) bad("the index entries are too long for the blocks");
        const bool single = fields.size() == 1;
        if (!single && idx.name.empty()) bad("an index of several fields needs a name");
        if (!single && ++composite > 36) bad("a table has at most 36 indexes of several fields");
        if (!single) cp.FromUtf8(idx.name, "the name of index \"" + idx.name + "\"");
        // Two single-field indexes on the same field both map to one extension, such as "X03", and
        // that duplicate is what is refused here. Composite extensions stay distinct through their
        // counter.
        const std::string ext = SecondaryExt(single, fields[0] + 1, composite - 1, 'X');
        if (!files.insert(ext).second) bad("the field has an index already");
    }
}

void PxDatabase::AddPasswords(const std::vector<std::string>& passwords)
{
    // Passwords already known are skipped; new ones are appended in the order given.
    for (const std::string& p : passwords)
        if (std::find(options_.passwords.begin(), options_.passwords.end(), p) == options_.passwords.end())
            options_.passwords.push_back(p);
}

rtl::RefPtr<PxTable> PxDatabase::CreateTable(const std::string& name, const PxTableSpec& spec,
                                             const PxCreateOptions& options)
{
    // Recovery runs first. The spec is checked and every header built in memory before any file is
    // touched.
    if (broken_) Recover();
    CheckSpec(name, spec, options, options_.defaultCodePage);
    if (!Family(name).all.empty()) throw EPxError(rtl::Format(STableExists, name.c_str(), folder_.c_str()));
    const int codePage = options.codePage ? options.codePage : options_.defaultCodePage;
    const PxCodePage cp(codePage);
    const auto bytes = [&](const std::string& text) { return cp.FromUtf8(text, "table \"" + name + "\""); };
    const int n = static_cast<int>(spec.fields.size());
    std::vector<PxHeaderField> hf;
    int recordSize = 0, keyLength = 0;
    for (int i = 0; i < n; ++i) {
        const PxFieldDef& f = spec.fields[static_cast<std::size_t>(i)];
        PxHeaderField h;
        h.type = static_cast<std::uint8_t>(f.type);
        h.size = static_cast<std::uint8_t>(PxHeaderSize(f.type, f.size));
        h.name = bytes(f.name);
        const int len = PxRecordBytes(f.type, h.size);
        recordSize += len;
        if (i < spec.keyFieldCount) keyLength += len;
        hf.push_back(std::move(h));
    }
    const int blockSize = BlockSizeFor(recordSize, keyLength, options);
    std::uint8_t sortOrder = 0;
    std::string sortOrderId;
    PxDefaultSortOrder(codePage, sortOrder, sortOrderId);

    struct NewFile {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<NewFile> files;
    const std::string dbName = name + ".DB";
    PxNewDataHeader dh;
    // Keyed and unkeyed data files get different type codes. The names stored inside headers are
    // the upper-case file names, converted to the code page.
    dh.fileType = spec.keyFieldCount > 0 ? 0 : 2;
    dh.version = options.version;
    dh.blockSize = blockSize;
    dh.codePage = codePage;
    dh.sortOrder = sortOrder;
    dh.sortOrderId = sortOrderId;
    dh.tableName = bytes(rtl::UpperCase(dbName));
    dh.fields = hf;
    dh.keyFields = spec.keyFieldCount;
    files.push_back({dbName, PxBuildDataHeader(dh).raw});
    // The primary index header repeats the key fields' types and sizes, without their names.
    std::vector<PxHeaderField> keyHeader(hf.begin(), hf.begin() + spec.keyFieldCount);
    for (auto& k : keyHeader) k.name.clear();
    if (spec.keyFieldCount > 0) {
        const std::string pxName = name + ".PX";
        files.push_back({pxName, PxBuildIndexHeader(1, options.version, blockSize, sortOrder, keyHeader,
                                                    bytes(rtl::UpperCase(pxName))).raw});
    }
    int composite = 0;
    for (const auto& idx : spec.secondaryIndexes) {
        const auto fields = IndexFields(spec, idx, name);
        const bool single = fields.size() == 1;
        // A single-field index is numbered by its 1-based field; composite indexes are numbered 0,
        // 1, 2 and so on in the order the spec gives them.
        const int number = single ? fields[0] + 1 : composite++;
        const std::string xName = name + "." + SecondaryExt(single, fields[0] + 1, number, 'X');
        const std::string yName = name + "." + SecondaryExt(single, fields[0] + 1, number, 'Y');
        PxNewDataHeader xh;
        xh.fileType = single ? 5 : 8;
        xh.version = options.version;
        xh.blockSize = blockSize;
        xh.codePage = codePage;
        xh.sortOrder = sortOrder;
        xh.sortOrderId = sortOrderId;
        xh.tableName = bytes(rtl::UpperCase(xName));
        // The .X record is laid out as the indexed fields first, then the primary key fields, then
        // a Short "Hint" with field number 0, and every field but the hint forms its key. Example:
        // an index on field 3 of a table keyed by fields 1 and 2 has fields 3, 1, 2 and Hint, with
        // keyFields 3.
        for (std::size_t k = 0; k < fields.size(); ++k) {
            PxHeaderField f = hf[static_cast<std::size_t>(fields[k])];
            if (single) f.name = "Sec Key";
            xh.fields.push_back(f);
            xh.fieldNumbers.push_back(static_cast<std::uint16_t>(fields[k] + 1));
        }
        for (int k = 0; k < spec.keyFieldCount; ++k) {
            xh.fields.push_back(hf[static_cast<std::size_t>(k)]);
            xh.fieldNumbers.push_back(static_cast<std::uint16_t>(k + 1));
        }
        PxHeaderField hint;
        hint.type = static_cast<std::uint8_t>(PxFieldType::Short);
        hint.size = 2;
        hint.name = "Hint";
        xh.fields.push_back(hint);
        xh.fieldNumbers.push_back(0);
        xh.keyFields = static_cast<int>(xh.fields.size()) - 1;
        xh.indexFieldNumber = single ? static_cast<std::uint8_t>(fields[0] + 1) : 0;
        xh.indexName = bytes(single ? spec.fields[static_cast<std::size_t>(fields[0])].name : idx.name);
        const PxHeader x = PxBuildDataHeader(xh);
        files.push_back({xName, x.raw});
        // The .Y key is the .X fields without the hint, their names cleared.
        std::vector<PxHeaderField> yKey(x.fields.begin(), x.fields.end() - 1);
        for (auto& k : yKey) k.name.clear();
        files.push_back({yName, PxBuildIndexHeader(single ? 4 : 7, options.version, blockSize, sortOrder, yKey,
                                                   bytes(rtl::UpperCase(yName))).raw});
    }
    // A .VAL file is written only when some field is required, and a .MB file only when some field
    // is a blob type.
    bool required = false;
    for (const auto& f : spec.fields) required = required || f.required;
    if (required) files.push_back({name + ".VAL", ValidityFile(options.version, hf, spec.fields, bytes(rtl::UpperCase(dbName)))});
    bool blobs = false;
    for (const auto& f : spec.fields) blobs = blobs || PxIsBlobType(f.type);
    if (blobs) files.push_back({name + ".MB", PxBlobFile::NewHeader()});

    BeginChange();
    try {
        std::vector<std::unique_ptr<PxFile>> handles;
        std::vector<Pending> pending;
        // Each file is created through CreateFile, so the journal can remove it on failure. The
        // handles are kept alive until Apply has written every header.
        for (auto& f : files) {
            handles.push_back(CreateFile(f.name));
            Pending p;
            p.name = f.name;
            p.file = handles.back().get();
            p.changes.writes.push_back({0, std::move(f.bytes)});
            pending.push_back(std::move(p));
        }
        Apply(pending);
    } catch (...) {
        FailChange();
        throw;
    }
    // Any cached object under this name is dropped, so OpenTable reads the new files. Inside a
    // transaction, EndChange leaves the commit to Commit.
    Forget(name);
    EndChange();
    return OpenTable(name);
}

} // namespace bde
