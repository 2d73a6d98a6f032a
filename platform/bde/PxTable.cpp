// Reading a table's family, and changes kept in step across its files.
#include "platform/bde/PxTable.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/bde/PxCrypt.h"
#include "platform/bde/PxDatabase.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/NumText.h"
#include "platform/rtl/TextUtils.h"

namespace bde {

namespace {

// A 64-bit hash of an index entry, eight bytes a step with a final mix.
std::uint64_t EntryHash(const std::uint8_t* p, std::size_t size) noexcept
{
    // Each 8-byte step multiplies by this constant, and so does the final mix. The start state
    // folds in the length, so inputs of different sizes start from different states.
    constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
    std::uint64_t h = 0x8445d61a4e774912ULL ^ (size * kMul);
    // One step: the word is scrambled on its own (multiply, shift-xor, multiply), then xored into
    // the state, and the state is multiplied again.
    const auto mix = [&](std::uint64_t k) {
        k *= kMul;
        k ^= k >> 47;
        k *= kMul;
        h ^= k;
        h *= kMul;
    };
    // Whole 8-byte words are taken through memcpy, so an unaligned entry is still read. The bytes
    // are in host order, so a sum is only compared with another sum made by this same process.
    for (; size >= 8; p += 8, size -= 8) {
        std::uint64_t k;
        std::memcpy(&k, p, 8);
        mix(k);
    }
    // The 1 to 7 bytes left over are zero-filled into one word, with their count xored into the
    // top byte. For example, a 26-byte entry takes three full words, then 2 bytes xored with
    // 2<<56.
    if (size > 0) {
        std::uint64_t k = 0;
        std::memcpy(&k, p, size);
        mix(k ^ (static_cast<std::uint64_t>(size) << 56));
    }
    // Final shift-xor and multiply, so that every input bit reaches every output bit before the
    // hashes are summed.
    h ^= h >> 47;
    h *= kMul;
    h ^= h >> 47;
    return h;
}

// Templates for rtl::Format: each %s gets a C string and each %d an int, in the order the callers
// pass them.
constexpr const char* SNoTable = "Table \"%s\" does not exist in folder \"%s\"";
constexpr const char* SNotDataFile = "File \"%s\" is not a Paradox data file";
constexpr const char* SEncrypted = "Table \"%s\" is encrypted: it needs a password, and none was given";
constexpr const char* SEncryptedPassword = "Table \"%s\" is encrypted: none of the passwords given opens it";
constexpr const char* SKeyViolation = "Key violation in table \"%s\": a record with this key exists already";
constexpr const char* SRequired = "Field \"%s\" of table \"%s\" must have a value";
constexpr const char* SUnordered =
    "Table \"%s\" cannot take this change: its records are not in the key order this engine keeps";
constexpr const char* SIndexBlocked = "Table \"%s\" cannot take this change (%s): index \"%s\" cannot be kept: %s";
constexpr const char* SNoRow = "Record %s of table \"%s\" does not exist";
constexpr const char* SNoField = "Table \"%s\" has no field number %d";
constexpr const char* SNoKey = "Table \"%s\" has no primary key";
constexpr const char* SValueCount = "Table \"%s\" has %d fields; %d values were given";
constexpr const char* SClosed = "Table \"%s\" is closed";
constexpr const char* SNoBlobFile = "The blob file of table \"%s\" is missing";
constexpr const char* SNoIndex = "Table \"%s\" has no index number %d";
constexpr const char* SBlobValue = "Value of field \"%s\" of table \"%s\" is not a blob: %s";
constexpr const char* SBlobInKey = "File \"%s\" is damaged: its key takes in blob field \"%s\"";
constexpr const char* SBadInline = "File \"%s\" is damaged: field \"%s\" of a record holds %u bytes in a leader of %d";
constexpr const char* SCounterExhausted =
    "The autoincrement counter of table \"%s\" is exhausted: it has given its largest number";
constexpr const char* SBlobFileLost =
    "The blob file of table \"%s\" is missing, and records point into it: no new blob file is made";
constexpr const char* SCharsetUnknown =
    "Table \"%s\" uses the sort order \"%s\", whose character set this engine does not know: no text is written into it";
constexpr const char* SPlaceUnknown =
    "Table \"%s\" cannot take this change: where its key goes under the table's sort order \"%s\" is not known to this "
    "engine, for the character \"%s\" of field \"%s\"; keys of digits, capital Latin letters and identifiers made of "
    "them go in among stored keys like them";
constexpr const char* SPlaceUnknownNext =
    "Table \"%s\" cannot take this change: where its key goes under the table's sort order \"%s\" is not known to this "
    "engine, for the character \"%s\" of field \"%s\" of the stored key next to it (\"%s\"), where the two first "
    "differ; a key goes in where, at the first byte it differs from each neighbour, both hold digits, capital Latin "
    "letters or the end of a text";
constexpr const char* SIndexPlaceUnknownNext =
    "Table \"%s\" cannot take this change: where its entry goes in index \"%s\" under the sort order \"%s\" is not "
    "known to this engine, for the character \"%s\" of field \"%s\" of the stored entry next to it (\"%s\"), where "
    "the two first differ; an entry goes in where, at the first byte it differs from each neighbour, both hold "
    "digits, capital Latin letters or the end of a text";
constexpr const char* SIndexPlaceUnknown =
    "Table \"%s\" cannot take this change: where its entry goes in index \"%s\" under the sort order \"%s\" is not "
    "known to this engine, for the character \"%s\" of field \"%s\"; entries of digits, capital Latin letters and "
    "identifiers made of them go in among stored entries like them";
constexpr const char* SFieldsUnknown =
    "its fields are not known (neither its header nor its file name names them): rebuild the index with another "
    "program to change the table";

// The sort order of a file for messages: its name, or its number when the header has no name.
std::string SortOrderName(const PxHeader& h)
{
    // A header with no sort-order name is reported by its number as "0x" and two hex digits.
    if (!h.sortOrderId.empty()) return h.sortOrderId;
    return "0x" + rtl::IntToHex(h.sortOrder, 2);
}

// Whether one of the passwords (in the table's character set) gives the
// table's code.
bool Opens(const std::vector<std::string>& passwords, std::uint32_t code, const PxCodePage& codePage)
{
    // A password is tried in the table's code page, not as UTF-8. A password that is empty, or
    // longer than 256 bytes after conversion, is never tried.
    for (const std::string& password : passwords) {
        std::string bytes;
        try {
            bytes = codePage.FromUtf8(password, "a password");
        } catch (const EPxError&) {
            continue; // a character the table's character set lacks: not this table's password
        }
        // A match of PxPasswordCode with the header's encryption field opens the table. The first
        // password that matches ends the search.
        if (!bytes.empty() && bytes.size() <= 256 && PxPasswordCode(bytes) == code) return true;
    }
    return false;
}

// The companion's name follows the data file's base and the case of its extension: "ORDERS.DB"
// with "PX" gives "ORDERS.PX", "orders.db" gives "orders.px", and "ORDERS" with no dot gives
// "ORDERS.PX".
std::string DefaultCompanion(const std::string& dbName, const char* ext)
{
    const std::size_t dot = dbName.rfind('.');
    const std::string base = dot == std::string::npos ? dbName : dbName.substr(0, dot);
    const std::string dbExt = dot == std::string::npos ? "" : dbName.substr(dot + 1);
    // Only the first letter of the data file's extension decides the case. A lower-case first
    // letter lowers the whole new extension.
    const bool lower = !dbExt.empty() && dbExt[0] >= 'a' && dbExt[0] <= 'z';
    std::string e = ext;
    if (lower) e = rtl::LowerCase(e);
    return base + "." + e;
}

} // namespace

PxTable::PxTable(PxDatabase* db, std::string name) : db_(db), name_(std::move(name)) {}

PxTable::~PxTable() = default;

// A table whose db_ has been cleared is closed: every operation that reaches the database through
// here throws SClosed.
PxDatabase& PxTable::Db()
{
    if (!db_) throw EPxError(rtl::Format(SClosed, name_.c_str()));
    return *db_;
}

// Every public operation starts here. It repairs a database left broken by a failed change, trims
// the cache, then loads the family once. A failed Load is undone by Unload, so the next call tries
// again from scratch.
void PxTable::Ensure()
{
    PxDatabase& db = Db();
    // Recovery comes before anything is read, so no table reads files that a failed change left
    // half written.
    if (db.broken_) db.Recover();
    // Between operations no page is in use: the cache may drop and spill.
    db.cache_.Trim();
    // The trim above runs even on tables already loaded: every operation is a point where no page
    // is held.
    if (loaded_) return;
    try {
        Load();
    } catch (...) {
        Unload();
        throw;
    }
}

// The next row id is saved before data_ goes, and Load hands it back through StartTagsAt. This way
// row ids given before a reload are not given again after it.
void PxTable::Unload() noexcept
{
    if (data_) nextRowId_ = data_->NextTag();
    loaded_ = false;
    secondaries_.clear();
    mb_.reset();
    px_.reset();
    data_.reset();
    fields_.clear();
    defs_.clear();
}

// Reads the data file's header, builds the field layouts, then opens the primary index, blob file,
// validity checks and secondary indexes. ScanRecords comes last and may mark indexes. loaded_ is
// set only once all of this has succeeded.
void PxTable::Load()
{
    Unload();
    PxDatabase& db = Db();
    const PxFamily fam = db.Family(name_);
    if (fam.db.empty()) throw EPxError(rtl::Format(SNoTable, name_.c_str(), db.Folder().c_str()));
    dbName_ = fam.db;
    auto file = db.OpenFile(dbName_);
    // The first four bytes tell PxHeaderSizeOf how long the whole header is, before the header
    // itself is read.
    std::uint8_t first[4] = {};
    file->ReadExact(0, first, 4);
    std::vector<std::uint8_t> head(PxHeaderSizeOf(first));
    // A header of fewer than 0x58 bytes is refused as not a data file.
    if (head.size() < 0x58) throw EPxError(rtl::Format(SNotDataFile, dbName_.c_str()));
    file->ReadExact(0, head.data(), head.size());
    PxHeader h = PxParseHeader(head, dbName_);
    // Only file types 0 and 2 are data files here. Type 0 alone is keyed, because keyFields_ stays
    // 0 for any other type.
    if (h.fileType != 0 && h.fileType != 2) throw EPxError(rtl::Format(SNotDataFile, dbName_.c_str()));
    // A header that names no code page: the character set of its sort order.
    int codePage = h.codePage;
    // textUnknown_ is set when the sort order maps to a negative code page. Reading then goes
    // through the database's default code page, while EncodeInto and BlobBytes refuse to write any
    // non-empty text.
    textUnknown_ = false;
    sortOrderName_ = SortOrderName(h);
    if (codePage == 0) {
        codePage = PxSortOrderCodePage(h.sortOrderId);
        textUnknown_ = codePage < 0;
        if (codePage <= 0) codePage = db.DefaultCodePage();
    }
    codePage_ = std::make_unique<PxCodePage>(codePage);
    // An encrypted table needs one of the database's passwords. The message depends on whether no
    // passwords were given or none of them fit.
    if (h.encryption != 0 && !Opens(db.Passwords(), h.encryption, *codePage_))
        throw EPxEncrypted(rtl::Format(db.Passwords().empty() ? SEncrypted : SEncryptedPassword, name_.c_str()));

    // Fields lie one after another in the record: with lengths 4 and 10, the first is at offset 0
    // and the second at 4. Each record length comes from PxRecordBytes of the header size.
    int offset = 0;
    for (const auto& hf : h.fields) {
        Field f;
        f.def.type = static_cast<PxFieldType>(hf.type);
        f.def.size = PxUserSize(f.def.type, hf.size);
        f.def.name = codePage_->ToUtf8(hf.name);
        f.layout.type = f.def.type;
        f.layout.headerSize = hf.size;
        f.layout.offset = offset;
        f.layout.length = PxRecordBytes(f.def.type, hf.size);
        f.layout.name = f.def.name;
        offset += f.layout.length;
        fields_.push_back(std::move(f));
    }
    // The key fields are the first keyFields_ fields, never more than the table has. The key is
    // therefore a prefix of every record, keyLength_ bytes long, and XRecordInto and
    // AppendKeyBytes rely on this.
    keyFields_ = h.fileType == 0 ? std::min<int>(h.keyFields, static_cast<int>(fields_.size())) : 0;
    keyLength_ = 0;
    for (int i = 0; i < keyFields_; ++i) {
        // No engine keys a table on a blob: its place in the record changes with every write.
        if (PxIsBlobType(fields_[static_cast<std::size_t>(i)].def.type))
            throw EPxError(rtl::Format(SBlobInKey, dbName_.c_str(), fields_[static_cast<std::size_t>(i)].def.name.c_str()));
        keyLength_ += fields_[static_cast<std::size_t>(i)].layout.length;
    }
    // Version and sort order are copied out before h is moved into data_, because the index
    // headers built below need them.
    const std::uint8_t version = h.version;
    const std::uint8_t sortOrder = h.sortOrder;
    data_ = std::make_unique<PxDataFile>(db.cache_, dbName_, std::move(file), std::move(h), keyLength_);
    // Row ids continue from where the last load of this table stopped.
    data_->StartTagsAt(nextRowId_);
    for (const auto& f : fields_) defs_.push_back(f.def);

    // The default names are kept for files made later by EnsurePrimaryIndexFile and
    // EnsureBlobFile, when the family has none.
    pxName_ = fam.px.empty() ? DefaultCompanion(dbName_, "PX") : fam.px;
    mbName_ = fam.mb.empty() ? DefaultCompanion(dbName_, "MB") : fam.mb;
    // A .PX is opened only for a keyed table that has one. Up to 0x800 bytes are read, and the
    // buffer is cut to what was actually there.
    if (keyFields_ > 0 && !fam.px.empty()) {
        auto pf = db.OpenFile(fam.px);
        std::vector<std::uint8_t> ph(0x800);
        ph.resize(pf->ReadAt(0, ph.data(), ph.size()));
        bool fits = false;
        PxHeader pxh;
        try {
            pxh = PxParseHeader(ph, fam.px);
            // An index header fits when it has type 1 and each entry is the key plus 6 bytes. A
            // header that does not parse also counts as not fitting.
            fits = pxh.fileType == 1 && pxh.recordSize == keyLength_ + 6;
        } catch (const EPxError&) {
        }
        if (!fits) {
            // A primary index that does not match is laid out afresh on the next change.
            std::vector<PxHeaderField> kf;
            for (int i = 0; i < keyFields_; ++i) kf.push_back(data_->Header().fields[static_cast<std::size_t>(i)]);
            for (auto& k : kf) k.name.clear();
            pxh = PxBuildIndexHeader(1, version, data_->BlockSize(), sortOrder, kf, fam.px);
        }
        px_ = std::make_unique<PxIndexFile>(db.cache_, fam.px, std::move(pf), std::move(pxh));
        // The index takes the table's encryption code.
        px_->SetTableCode(data_->Header().encryption);
        px_->Open(*data_);
    }
    if (!fam.mb.empty())
        mb_ = std::make_unique<PxBlobFile>(db.cache_, fam.mb, db.OpenFile(fam.mb), data_->Header().encryption);
    // The secondary indexes are read before ScanRecords, which needs each index's entry sum to
    // check it against the records.
    if (!fam.val.empty()) ReadValidity(fam.val);
    for (const auto& [x, y] : fam.secondaries) LoadSecondary(x, y);
    ScanRecords();
    loaded_ = true;
}

// Required flags come from the .VAL file only when the whole file follows the layout checked here.
// Any doubt (a read error, a mismatch, or more than 1 MiB) returns early and leaves every field
// not required.
void PxTable::ReadValidity(const std::string& valName)
{
    // The layout of validity checks is only partly known; required flags are
    // taken only when the whole file reads consistently.
    std::vector<std::uint8_t> b;
    try {
        auto file = Db().OpenFile(valName);
        if (file->Size() > (1u << 20)) return; // far more than the checks of 255 fields take
        b = file->ReadAll();
    } catch (const EPxError&) {
        return;
    }
    if (b.size() < 0x35) return;
    // The byte at 2 is the count of check entries, the word at 9 is where the footer starts, and
    // the word at 0x0D is where references start.
    const std::size_t count = b[2];
    const std::size_t footer = PxGetU32(b.data() + 9);
    const std::size_t refs = PxGetU32(b.data() + 0x0D);
    if (footer < 0x35 || footer + 6 > b.size()) return;
    const std::size_t n = PxGetU16(b.data() + footer);
    // The footer must list exactly as many fields as the table has.
    if (n != fields_.size()) return;
    std::size_t pos = footer + 6;
    // The footer holds 2 bytes of order number per field, then 2 bytes per field whose first byte
    // must equal that field's type.
    if (pos + 4 * n > b.size()) return;
    std::vector<std::uint16_t> orders(n);
    for (std::size_t i = 0; i < n; ++i) orders[i] = PxGetU16(b.data() + pos + 2 * i);
    pos += 2 * n;
    for (std::size_t i = 0; i < n; ++i) {
        if (b[pos + 2 * i] != static_cast<std::uint8_t>(fields_[i].def.type)) return;
    }
    // The check entries run from 0x35 up to the references when those start after 0x35 and before
    // the footer, and up to the footer otherwise.
    const std::size_t end = refs > 0x35 && refs < footer ? refs : footer;
    std::vector<bool> required(n, false);
    pos = 0x35;
    // Each entry is 0x1D bytes plus one field length for each non-zero word at 0x0C, 0x10 and
    // 0x14, plus r[1] bytes when the word at 0x18 is set. For example, a 4-byte field with two of
    // those words set takes 0x1D + 8 = 0x25 bytes.
    for (std::size_t e = 0; e < count; ++e) {
        if (pos + 0x1D > end) return;
        const std::uint8_t* r = b.data() + pos;
        // The entry's field is the one whose footer order number equals the entry's first byte.
        // When several match, the last one wins, and an entry that matches none ends the read.
        std::size_t field = n;
        for (std::size_t i = 0; i < n; ++i)
            if (orders[i] == r[0]) field = i;
        if (field == n) return;
        if (PxGetU32(r + 4) != 0) return; // lookups: layout unknown
        const std::size_t fs = static_cast<std::size_t>(fields_[field].layout.length);
        std::size_t size = 0x1D;
        if (PxGetU32(r + 0x0C)) size += fs;
        if (PxGetU32(r + 0x10)) size += fs;
        if (PxGetU32(r + 0x14)) size += fs;
        if (PxGetU32(r + 0x18)) size += r[1];
        // The flag at 0x1C must be 0 or 1. Any other value abandons the read.
        if (r[0x1C] > 1) return;
        required[field] = r[0x1C] == 1;
        pos += size;
    }
    // The entries must end exactly where the computed end is. Only then are the flags applied, to
    // both fields_ and the copy in defs_.
    if (pos != end) return;
    for (std::size_t i = 0; i < n; ++i) {
        fields_[i].def.required = required[i];
        defs_[i].required = required[i];
    }
}

// Makes one pass over the records that serves two purposes: it tells the blob file which blobs
// records point to, and it sums the entry hashes of each index read cleanly. The pass is skipped
// when neither is needed.
void PxTable::ScanRecords()
{
    // The entries are a set (their primary keys differ) of as many as there
    // are records, so equal sums of good hashes mean equal sets, short of a
    // file made to collide; an entry that names no record, or that differs
    // from its record, or two for one record, change the sum.
    std::vector<std::pair<Secondary*, std::uint64_t>> sums;
    for (auto& s : secondaries_)
        if (s.checkEntries) sums.emplace_back(&s, 0);
    bool blobs = false;
    // Blob references are noted only when a blob file is open and the table has a blob field.
    if (mb_)
        for (const auto& f : fields_) blobs = blobs || PxIsBlobType(f.def.type);
    if (!sums.empty() || blobs) {
        data_->ForEach([&](std::uint16_t, int, const std::uint8_t* rec) {
            if (blobs)
                for (const auto& f : fields_)
                    if (PxIsBlobType(f.def.type))
                        mb_->NoteReference(rec + f.layout.offset, f.layout.length - kPxBlobFieldExtra);
            for (auto& [s, sum] : sums) {
                // The entry is built with block 0 and hashed without its last 2 bytes, the block
                // hint. The hint can lag behind the record, so it is left out. LoadSecondaryFile
                // likewise hashed only xKey bytes of each stored entry.
                XRecordInto(*s, rec, 0, entry_);
                sum += EntryHash(entry_.data(), entry_.size() - 2);
            }
        });
    }
    // A sum that does not match marks the index, and only when it has no problem yet, so the first
    // reason found is kept.
    for (auto& [s, sum] : sums)
        if (sum != s->entrySum && s->problem.empty()) s->problem = "an entry does not match its record";
    // The check runs once per load. Clearing the flags and sums keeps a later ScanRecords from
    // judging an index against a sum made by an earlier read.
    for (auto& s : secondaries_) {
        s.checkEntries = false;
        s.entrySum = 0;
    }
}

// Reading a secondary index never fails the table. An index whose file throws is kept as a
// stand-alone entry with a problem and no fields, so Indexes and FindByIndex leave it out and
// every change is blocked.
void PxTable::LoadSecondary(const std::string& xName, const std::string& yName)
{
    // An index file this engine cannot read is still the table's: it is kept
    // with its problem, so that no change lets it drift from the data, and
    // the table still reads.
    const std::size_t count = secondaries_.size();
    try {
        LoadSecondaryFile(xName, yName);
    } catch (const EPxError&) {
        // Anything LoadSecondaryFile pushed before it threw is dropped, so the index appears only
        // once.
        secondaries_.erase(secondaries_.begin() + static_cast<std::ptrdiff_t>(count), secondaries_.end());
        Secondary s;
        s.def.name = xName;
        s.yName = yName;
        s.problem = "its file cannot be read by this engine";
        secondaries_.push_back(std::move(s));
    }
}

// Reads an .Xnn index, works out which table fields it covers, and checks its layout against the
// table. Every check records only the first problem it meets. Only an index with no problem gets
// its entry sum and its .Ynn.
void PxTable::LoadSecondaryFile(const std::string& xName, const std::string& yName)
{
    PxDatabase& db = Db();
    Secondary s;
    auto file = db.OpenFile(xName);
    std::uint8_t first[4] = {};
    file->ReadExact(0, first, 4);
    std::vector<std::uint8_t> head(PxHeaderSizeOf(first));
    const auto unreadable = [&] {
        s.def.name = xName;
        s.yName = yName;
        s.problem = "its file cannot be read by this engine";
        secondaries_.push_back(std::move(s));
    };
    // A header shorter than 0x58 bytes, or of a type other than 3, 5, 6 or 8, is kept as
    // unreadable without parsing further.
    if (head.size() < 0x58) return unreadable();
    file->ReadExact(0, head.data(), head.size());
    PxHeader h = PxParseHeader(head, xName);
    if (h.fileType != 3 && h.fileType != 5 && h.fileType != 6 && h.fileType != 8) return unreadable();
    const int n = static_cast<int>(fields_.size());
    // The index's own fields are the header's fields minus the final hint field and the table's
    // key fields. With 4 header fields and a 2-field key, m is 1.
    const int m = static_cast<int>(h.numFields) - 1 - keyFields_;
    const auto problem = [&](const std::string& why) {
        if (s.problem.empty()) s.problem = why;
    };
    // The table fields of the index: the header's field numbers, or the .Xnn extension.
    std::vector<int> numbers;
    // The header's field numbers are used only when there is one for every header field; the first
    // m of them are the index's fields.
    if (m >= 1 && h.fieldNumbers.size() == h.numFields) {
        for (int i = 0; i < m; ++i) numbers.push_back(h.fieldNumbers[static_cast<std::size_t>(i)]);
    }
    const std::size_t dot = xName.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : rtl::UpperCaseLatin(xName.substr(dot + 1));
    const bool composite = ext.size() == 3 && ext[1] == 'G';
    // With no field numbers, a single-field index takes its field number from the two characters
    // after 'X' in its extension, parsed after a '$'. A second extension letter of 'G' marks a
    // composite name, which carries no number.
    if (numbers.empty() && !composite && m == 1 && ext.size() == 3) {
        std::int32_t v = 0;
        if (rtl::TryStrToInt("$" + ext.substr(1), v)) numbers.push_back(v);
    }
    // One field number outside 1..n discards them all, so an index is never half known.
    for (int v : numbers)
        if (v < 1 || v > n) numbers.clear();
    for (int v : numbers) s.fields.push_back(v - 1);
    // An index whose fields are unknown gets SFieldsUnknown. Its empty field list keeps it out of
    // Indexes, yet Update still treats it as touched by any changed field.
    if (s.fields.empty()) {
        s.problem = SFieldsUnknown;
    } else {
        // The index's fields must match the table's in type and header size, in order. secLength
        // sums their record lengths.
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
            const Field& f = fields_[static_cast<std::size_t>(s.fields[i])];
            const PxHeaderField& xf = h.fields[i];
            if (xf.type != static_cast<std::uint8_t>(f.def.type) || xf.size != f.layout.headerSize)
                problem("its fields do not match the table");
            s.secLength += f.layout.length;
        }
        // After the index's own fields come the table's key fields, which must match the data
        // file's key in type and size.
        for (int k = 0; k < keyFields_; ++k) {
            const PxHeaderField& xf = h.fields[s.fields.size() + static_cast<std::size_t>(k)];
            if (xf.type != data_->Header().fields[static_cast<std::size_t>(k)].type ||
                xf.size != data_->Header().fields[static_cast<std::size_t>(k)].size)
                problem("its key fields do not match the table");
        }
        if (h.fields.back().type != static_cast<std::uint8_t>(PxFieldType::Short)) problem("it has no hint field");
    }
    if (keyFields_ == 0) problem("the table has no primary key");
    if (h.version >= kPxVersion70 && h.direction == 0x11) problem("it is descending");
    if (h.keyFields != h.numFields - 1) problem("its key does not cover its fields");
    // The index's name is the header's index name when present, else the name of its single field,
    // else the file name.
    if (!h.indexName.empty()) s.def.name = codePage_->ToUtf8(h.indexName);
    else if (!s.fields.empty() && !composite) s.def.name = fields_[static_cast<std::size_t>(s.fields[0])].def.name;
    else s.def.name = xName;
    for (int f : s.fields) s.def.fields.push_back(fields_[static_cast<std::size_t>(f)].def.name);
    // An entry is the index fields, then the primary key, then a 2-byte hint. So the record size
    // must be xKey + 2.
    const int xKey = s.secLength + keyLength_;
    if (s.problem.empty() && xKey + 2 != h.recordSize) problem("its record size does not match the table");
    // An index with a problem is kept without an open file (x stays null), so no read or change
    // goes through it.
    if (!s.problem.empty()) {
        secondaries_.push_back(std::move(s));
        return;
    }
    // These are copied before h is moved into the index file, for building a fresh .Ynn header
    // below.
    const std::uint8_t version = h.version;
    const std::uint8_t sortOrder = h.sortOrder;
    const bool isComposite = h.fileType >= 6;
    // Every header field except the hint, which is the layout of the .Ynn's keys.
    std::vector<PxHeaderField> keyHeaderFields(h.fields.begin(), h.fields.end() - 1);
    // While the entries are read: the sum of their hashes, matched against
    // the records by ScanRecords once every index is read, and whether each
    // names its record's block.
    const auto size = static_cast<std::size_t>(xKey);
    const std::size_t rs = static_cast<std::size_t>(keyLength_);
    // Hints can only be checked against an ordered, non-empty data file, where BlockForKey can
    // answer. Otherwise every index is treated as needing its hints rewritten.
    const bool lookable = data_->Ordered() && !data_->Chain().empty();
    std::uint64_t sum = 0;
    bool hintsRight = true;
    // Passed to the index file while it reads its entries. For each entry it adds the hash of the
    // first xKey bytes and checks that the hint names the block holding its key.
    const PxDataFile::RecordVisitor visit = [&](std::uint16_t, int, const std::uint8_t* xr) {
        sum += EntryHash(xr, size);
        const std::uint8_t* key = xr + s.secLength;
        // One wrong hint is enough: FixHints then rewrites the hints of the whole index on the
        // next change.
        if (hintsRight && (!lookable || PxGetIndexWord(key + rs) != data_->BlockForKey(key))) hintsRight = false;
    };
    s.x = std::make_unique<PxDataFile>(db.cache_, xName, std::move(file), std::move(h), xKey, &visit);
    if (!s.x->Ordered()) problem("its entries are not in the order this engine keeps");
    if (s.x->RecordCount() != data_->RecordCount()) problem("it does not hold one entry per record");
    if (!data_->Ordered()) problem("the table's records are not in key order");
    // The sum and the hint result are kept only for an index with no problem; ScanRecords compares
    // that sum with the records.
    if (s.problem.empty()) {
        s.entrySum = sum;
        s.checkEntries = true;
        s.hintsChecked = hintsRight;
    }
    s.yName = yName;
    // A .Ynn fits when it has type 4 or 7 and entries of xKey + 6 bytes. Otherwise a fresh header
    // is built, type 7 for a composite index (file type 6 and up) and 4 otherwise.
    if (!yName.empty()) {
        auto yf = db.OpenFile(yName);
        std::vector<std::uint8_t> yh(0x800);
        yh.resize(yf->ReadAt(0, yh.data(), yh.size()));
        bool fits = false;
        PxHeader yhead;
        try {
            yhead = PxParseHeader(yh, yName);
            fits = (yhead.fileType == 4 || yhead.fileType == 7) && yhead.recordSize == xKey + 6;
        } catch (const EPxError&) {
        }
        if (!fits) {
            for (auto& k : keyHeaderFields) k.name.clear();
            yhead = PxBuildIndexHeader(isComposite ? 7 : 4, version, s.x->BlockSize(), sortOrder, keyHeaderFields, yName);
        }
        s.y = std::make_unique<PxIndexFile>(db.cache_, yName, std::move(yf), std::move(yhead));
        s.y->SetTableCode(s.x->Header().encryption);
        s.y->Open(*s.x);
    } else {
        // With no .Ynn, its future name is the .X name with the extension's first letter made 'y'
        // if it was 'x' and 'Y' otherwise: "T.X02" becomes "T.Y02". PrepareWriteOut creates the
        // file on the first change.
        std::string yn = xName;
        if (dot != std::string::npos && dot + 1 < yn.size()) yn[dot + 1] = yn[dot + 1] == 'x' ? 'y' : 'Y';
        s.yName = yn;
    }
    secondaries_.push_back(std::move(s));
}

// ---- structure ---------------------------------------------------------------------

const std::vector<PxFieldDef>& PxTable::Fields()
{
    // The list returned is the table's own defs_, which Unload clears and Load fills again.
    Ensure();
    return defs_;
}

// The match ignores case, the first match wins, and -1 means no such field.
int PxTable::FieldIndex(std::string_view name)
{
    Ensure();
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (rtl::SameText(defs_[i].name, name)) return static_cast<int>(i);
    return -1;
}

int PxTable::KeyFieldCount()
{
    Ensure();
    return keyFields_;
}

// Index 0 is the primary key (when the table has one), followed by the secondary indexes whose
// fields are known, in the order FindByIndex counts them.
std::vector<PxIndexDef> PxTable::Indexes()
{
    Ensure();
    std::vector<PxIndexDef> out;
    if (keyFields_ > 0) {
        PxIndexDef p;
        p.primary = p.unique = true;
        for (int i = 0; i < keyFields_; ++i) p.fields.push_back(defs_[static_cast<std::size_t>(i)].name);
        out.push_back(std::move(p));
    }
    for (const auto& s : secondaries_)
        if (!s.fields.empty()) out.push_back(s.def);
    return out;
}

std::uint8_t PxTable::Version()
{
    Ensure();
    return data_->Header().version;
}

int PxTable::CodePage()
{
    Ensure();
    return codePage_->Number();
}

std::string PxTable::SortOrder()
{
    Ensure();
    return data_->Header().sortOrderId;
}

std::int64_t PxTable::RecordCount()
{
    Ensure();
    return data_->RecordCount();
}

std::vector<std::string> PxTable::IndexProblems()
{
    Ensure();
    std::vector<std::string> out;
    for (const auto& s : secondaries_)
        if (!s.problem.empty()) out.push_back(s.def.name + ": " + s.problem);
    return out;
}

// ---- reading -----------------------------------------------------------------------

std::vector<PxTable::RowId> PxTable::Rows()
{
    Ensure();
    return data_->Tags();
}

bool PxTable::Exists(RowId row)
{
    Ensure();
    return data_->Contains(row);
}

// Without a field list, value i encodes into field i (a key prefix); with one, into (*fields)[i].
// The encodings are laid end to end, as in a record or an index entry.
bool PxTable::EncodeKey(const std::vector<rtl::Variant>& values, const std::vector<int>* fields,
                        std::vector<std::uint8_t>& out)
{
    out.clear();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& l = fields_[fields ? static_cast<std::size_t>((*fields)[i]) : i].layout;
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(l.length), 0);
        try {
            PxEncodeValue(l, out.data() + at, values[i], *codePage_, name_);
        } catch (const EPxError&) {
            // The output is left partly filled, so callers act only on a true result.
            return false; // a value no field can hold matches no record
        }
    }
    return true;
}

std::optional<PxTable::RowId> PxTable::Seek(const std::vector<rtl::Variant>& key)
{
    Ensure();
    // A seek needs exactly one value per key field; any other count finds nothing rather than a
    // partial match.
    if (keyFields_ == 0 || static_cast<int>(key.size()) != keyFields_) return std::nullopt;
    std::vector<std::uint8_t>& bytes = keyBytes_;
    if (!EncodeKey(key, nullptr, bytes)) return std::nullopt;
    return FindKey(bytes.data(), bytes.size());
}

// The key bytes are the record's prefix as stored, the same form SeekKeyBytes takes back.
void PxTable::AppendKeyBytes(RowId row, std::string& out)
{
    Ensure();
    if (keyFields_ == 0) throw EPxError(rtl::Format(SNoKey, name_.c_str()));
    out.append(reinterpret_cast<const char*>(RecordOf(row)), static_cast<std::size_t>(data_->KeyLength()));
}

std::optional<PxTable::RowId> PxTable::SeekKeyBytes(std::string_view key)
{
    Ensure();
    // Only a key exactly KeyLength bytes long can match.
    if (keyFields_ == 0 || key.size() != static_cast<std::size_t>(data_->KeyLength())) return std::nullopt;
    return FindKey(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

// An erased or never-given row throws SNoRow. Otherwise the pointer is into the data file's copy
// of the record.
const std::uint8_t* PxTable::RecordOf(RowId row)
{
    if (!data_->Contains(row)) throw EPxError(rtl::Format(SNoRow, rtl::IntToStr(static_cast<std::int64_t>(row)).c_str(), name_.c_str()));
    return data_->Record(row);
}

// An ordered file is searched by key. Otherwise every record is compared and the first one met in
// ForEach order wins.
std::optional<PxTable::RowId> PxTable::FindKey(const std::uint8_t* key, std::size_t size)
{
    if (data_->Ordered()) return data_->Find(key);
    // Records in another order: compared one by one.
    std::optional<RowId> found;
    data_->ForEach([&](std::uint16_t b, int s, const std::uint8_t* rec) {
        if (!found && std::memcmp(rec, key, size) == 0) found = data_->TagAt(b, s);
    });
    return found;
}

// index 0 is the primary key, and n counts the secondary indexes with known fields, as in Indexes.
// The values may cover only the first fields of the index, which makes a prefix search.
std::vector<PxTable::RowId> PxTable::FindByIndex(int index, const std::vector<rtl::Variant>& values)
{
    Ensure();
    std::vector<int> fields;
    const Secondary* sec = nullptr;
    if (index == 0) {
        for (int i = 0; i < keyFields_; ++i) fields.push_back(i);
    } else {
        int seen = 0;
        for (const auto& s : secondaries_) {
            if (s.fields.empty()) continue;
            if (++seen == index) sec = &s;
        }
        if (!sec) throw EPxError(rtl::Format(SNoIndex, name_.c_str(), index));
        fields = sec->fields;
    }
    // An index with no fields, or more values than it has fields, is reported as no such index.
    if (fields.empty() || values.size() > fields.size()) throw EPxError(rtl::Format(SNoIndex, name_.c_str(), index));
    fields.resize(values.size());
    std::vector<std::uint8_t> prefix;
    std::vector<RowId> out;
    if (!EncodeKey(values, &fields, prefix)) return out;
    // Only an ordered data file answers a primary prefix search directly.
    if (index == 0 && data_->Ordered()) return data_->FindPrefix(prefix.data(), prefix.size());
    // An index read without problems is scanned over its entries with this prefix. Each entry's
    // primary key, found after secLength bytes, leads back to its row.
    if (sec && sec->x && sec->problem.empty()) {
        // Each entry ends with its record's key. The entries are not named,
        // and the cache is trimmed between the index's blocks.
        std::vector<std::uint8_t> key(static_cast<std::size_t>(keyLength_));
        sec->x->ForEachPrefix(prefix.data(), prefix.size(), [&](std::uint16_t, int, const std::uint8_t* entry) {
            std::memcpy(key.data(), entry + sec->secLength, key.size());
            if (auto row = data_->Find(key.data())) out.push_back(*row);
        });
        return out;
    }
    // No usable order: compare every record.
    data_->ForEach([&](std::uint16_t b, int s, const std::uint8_t* rec) {
        std::size_t at = 0;
        bool same = true;
        for (int f : fields) {
            const auto& l = fields_[static_cast<std::size_t>(f)].layout;
            same = same && std::memcmp(rec + l.offset, prefix.data() + at, static_cast<std::size_t>(l.length)) == 0;
            at += static_cast<std::size_t>(l.length);
        }
        if (same) out.push_back(data_->TagAt(b, s));
    });
    return out;
}

// A blob field is a leader of inline bytes followed by a word: when that word is zero, the blob
// lies in the leader; otherwise it is read from the blob file. Length 0 is Null.
rtl::Variant PxTable::Decode(const std::uint8_t* record, int field)
{
    const Field& f = fields_[static_cast<std::size_t>(field)];
    const std::uint8_t* p = record + f.layout.offset;
    if (!PxIsBlobType(f.def.type)) return PxDecodeValue(f.layout, p, *codePage_);
    const int leader = f.layout.length - kPxBlobFieldExtra;
    if (PxBlobFile::LengthOf(p, leader) == 0) return rtl::Variant::Null();
    std::vector<std::uint8_t> bytes;
    if (PxGetU32(p + leader) == 0) {
        const std::uint32_t len = PxBlobFile::LengthOf(p, leader);
        // An inline length longer than the leader means a damaged record and is refused, not read
        // past the field.
        if (len > static_cast<std::uint32_t>(leader))
            throw EPxError(rtl::Format(SBadInline, dbName_.c_str(), f.def.name.c_str(), len, leader));
        bytes.assign(p, p + len);
    } else {
        if (!mb_) throw EPxError(rtl::Format(SNoBlobFile, name_.c_str()));
        bytes = mb_->Read(p, leader);
    }
    // Only Memo is turned into text through the code page; every other blob type comes back as
    // bytes.
    if (f.def.type == PxFieldType::Memo)
        return rtl::Variant(codePage_->ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return rtl::Variant(rtl::ByteArray(bytes.begin(), bytes.end()));
}

rtl::Variant PxTable::Get(RowId row, int field)
{
    Ensure();
    const std::uint8_t* rec = RecordOf(row);
    // The row is checked before the field number, so a missing row is reported first.
    if (field < 0 || field >= static_cast<int>(fields_.size())) throw EPxError(rtl::Format(SNoField, name_.c_str(), field));
    return Decode(rec, field);
}

std::vector<rtl::Variant> PxTable::GetRecord(RowId row)
{
    Ensure();
    const std::uint8_t* rec = RecordOf(row);
    std::vector<rtl::Variant> out;
    for (int i = 0; i < static_cast<int>(fields_.size()); ++i) out.push_back(Decode(rec, i));
    return out;
}

std::vector<std::uint8_t> PxTable::RawRecord(RowId row)
{
    Ensure();
    const std::uint8_t* rec = RecordOf(row);
    return std::vector<std::uint8_t>(rec, rec + data_->RecordSize());
}

// ---- preparing changes -------------------------------------------------------------

void PxTable::EncodeInto(std::vector<std::uint8_t>& record, int field, const rtl::Variant& value)
{
    // After encoding, a non-empty Alpha (first byte not zero) in a table whose character set is
    // unknown is refused. An empty Alpha can still be written.
    const Field& f = fields_[static_cast<std::size_t>(field)];
    PxEncodeValue(f.layout, record.data() + f.layout.offset, value, *codePage_, name_);
    if (f.def.type == PxFieldType::Alpha && textUnknown_ && record[static_cast<std::size_t>(f.layout.offset)] != 0)
        throw EPxError(rtl::Format(SCharsetUnknown, name_.c_str(), sortOrderName_.c_str()));
}

// A cleared value means no blob and an empty vector. Bytes are taken as they are. Text in a Memo
// or FmtMemo goes through the code page, and text for other blob types keeps its UTF-8 bytes.
std::vector<std::uint8_t> PxTable::BlobBytes(int field, const rtl::Variant& value)
{
    const Field& f = fields_[static_cast<std::size_t>(field)];
    if (value.IsClear()) return {};
    if (value.IsByteArray()) return std::vector<std::uint8_t>(value.AsBytes().begin(), value.AsBytes().end());
    try {
        const std::string text = value.AsString();
        if (f.def.type == PxFieldType::Memo || f.def.type == PxFieldType::FmtMemo) {
            if (textUnknown_ && !text.empty())
                throw EPxError(rtl::Format(SCharsetUnknown, name_.c_str(), sortOrderName_.c_str()));
            const std::string bytes =
                codePage_->FieldFromUtf8(text, f.def.name, name_);
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        return std::vector<std::uint8_t>(text.begin(), text.end());
    } catch (const EPxError&) {
        throw;
    } catch (const rtl::Exception& e) {
        throw EPxError(rtl::Format(SBlobValue, f.def.name.c_str(), name_.c_str(), e.Message().c_str()));
    }
}

// A blob is blank when its length is 0, an Alpha when its first byte is 0, and any other type when
// PxIsBlank says so.
bool PxTable::FieldBlank(const std::uint8_t* record, int field) const
{
    const auto& l = fields_[static_cast<std::size_t>(field)].layout;
    if (PxIsBlobType(l.type)) return PxBlobFile::LengthOf(record + l.offset, l.length - kPxBlobFieldExtra) == 0;
    if (l.type == PxFieldType::Alpha) return record[l.offset] == 0;
    return PxIsBlank(record + l.offset, l.length);
}

// Blob leaders are filled only inside the change, so for blob fields the caller says through
// blobGiven whether a non-empty blob is coming.
void PxTable::CheckRequired(const std::vector<std::uint8_t>& record, const std::vector<bool>& blobGiven)
{
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!fields_[i].def.required) continue;
        const bool blank = PxIsBlobType(fields_[i].def.type) && i < blobGiven.size()
                               ? !blobGiven[i]
                               : FieldBlank(record.data(), static_cast<int>(i));
        if (blank) throw EPxError(rtl::Format(SRequired, fields_[i].def.name.c_str(), name_.c_str()));
    }
}

// Any secondary index with a problem blocks the change: updating the other indexes while it stays
// behind would let it drift from the data. `what` names the change in the message.
void PxTable::CheckIndexesWritable(const char* what)
{
    for (const auto& s : secondaries_)
        if (!s.problem.empty())
            throw EPxError(rtl::Format(SIndexBlocked, name_.c_str(), what, s.def.name.c_str(), s.problem.c_str()));
}

// With a blob file open, the file decides. Without one, only storing matters: if some record other
// than `except` still points into a blob file, a new file would place blobs where those records
// point.
void PxTable::CheckBlobsWritable(bool store, RowId except)
{
    if (mb_) {
        mb_->CheckWritable(store);
        return;
    }
    if (!store) return;
    // A new blob file would put its blobs where records of the lost one point.
    std::optional<std::pair<std::uint16_t, int>> skip;
    // The row being updated is skipped, since its blobs are about to be replaced.
    if (except != 0 && data_->Contains(except)) skip = data_->PlaceOf(except);
    bool lost = false;
    data_->ForEach([&](std::uint16_t b, int s, const std::uint8_t* rec) {
        if (lost || (skip && skip->first == b && skip->second == s)) return;
        for (const auto& f : fields_) {
            if (!PxIsBlobType(f.def.type)) continue;
            const int leader = f.layout.length - kPxBlobFieldExtra;
            lost = lost || PxBlobFile::StoredInFile(rec + f.layout.offset, leader);
        }
    });
    if (lost) throw EPxError(rtl::Format(SBlobFileLost, name_.c_str()));
}

// A byte the code page cannot show is written as '#' and its hex digits.
std::string PxTable::CharacterText(std::uint8_t byte) const
{
    try {
        return codePage_->ToUtf8(std::string(1, static_cast<char>(byte)));
    } catch (const EPxError&) {
        return "#" + rtl::IntToHex(byte, 2);
    }
}

// A value that cannot be decoded appears as "?" in the message, so building the message never
// fails.
std::string PxTable::FieldText(int field, const std::uint8_t* bytes) const
{
    try {
        return PxDecodeValue(fields_[static_cast<std::size_t>(field)].layout, bytes, *codePage_).AsString();
    } catch (const rtl::Exception&) {
        return "?";
    }
}

// Keyless tables take records anywhere. Otherwise the data file says whether the new key's place
// under the sort order is known. When it is not, the message names the key field holding the
// troublesome byte.
void PxTable::CheckPlace(const std::vector<std::uint8_t>& record, std::optional<RowId> moving)
{
    PxDataFile::PlaceTrouble trouble;
    if (keyFields_ == 0 || data_->PlaceKnown(record.data(), moving, &trouble)) return;
    int field = 0;
    // The field is the last key field starting at or before the byte. With key fields at offsets 0
    // and 10, a byte at offset 12 falls in the second.
    for (int i = 0; i < keyFields_; ++i)
        if (trouble.offset >= static_cast<std::size_t>(fields_[static_cast<std::size_t>(i)].layout.offset)) field = i;
    const Field& f = fields_[static_cast<std::size_t>(field)];
    const std::string character = CharacterText(trouble.byte);
    if (trouble.neighbour)
        throw EPxError(rtl::Format(SPlaceUnknownNext, name_.c_str(), sortOrderName_.c_str(), character.c_str(),
                                   f.def.name.c_str(), FieldText(field, trouble.neighbour + f.layout.offset).c_str()));
    throw EPxError(rtl::Format(SPlaceUnknown, name_.c_str(), sortOrderName_.c_str(), character.c_str(), f.def.name.c_str()));
}

// Checks that a new entry's place in the index is known. For an update, the old entry is built
// first so the index can leave it out when judging the neighbours.
void PxTable::CheckEntryPlace(const Secondary& s, const std::vector<std::uint8_t>& record,
                              const std::vector<std::uint8_t>* old, std::uint16_t oldBlock)
{
    // The entries are built only where their neighbours must be looked at.
    if (!s.x || s.x->PlaceAlwaysKnown()) return;
    if (old) XRecordInto(s, old->data(), oldBlock, otherEntry_);
    XRecordInto(s, record.data(), 0, entry_);
    PxDataFile::PlaceTrouble trouble;
    if (s.x->PlaceKnownLeavingOut(entry_.data(), old ? otherEntry_.data() : nullptr, &trouble)) return;
    // The entry is the index's fields, then the primary key.
    int field = 0;
    std::size_t fieldAt = 0; // where it begins in the entry
    std::size_t at = 0;
    // Fields are walked in entry order: the index's fields, then the key fields. With a 20-byte
    // index field and a 4-byte key, offset 21 falls in key field 0, with fieldAt 20.
    std::vector<int> order = s.fields;
    for (int i = 0; i < keyFields_; ++i) order.push_back(i);
    for (int f : order) {
        if (trouble.offset >= at) {
            field = f;
            fieldAt = at;
        }
        at += static_cast<std::size_t>(fields_[static_cast<std::size_t>(f)].layout.length);
    }
    const std::string& name = fields_[static_cast<std::size_t>(field)].def.name;
    const std::string character = CharacterText(trouble.byte);
    const std::string sortOrder = SortOrderName(s.x->Header());
    if (trouble.neighbour)
        throw EPxError(rtl::Format(SIndexPlaceUnknownNext, name_.c_str(), s.def.name.c_str(), sortOrder.c_str(),
                                   character.c_str(), name.c_str(), FieldText(field, trouble.neighbour + fieldAt).c_str()));
    throw EPxError(rtl::Format(SIndexPlaceUnknown, name_.c_str(), s.def.name.c_str(), sortOrder.c_str(), character.c_str(),
                               name.c_str()));
}

// ---- applying changes --------------------------------------------------------------

std::vector<std::uint8_t> PxTable::XRecord(const Secondary& s, const std::uint8_t* record, std::uint16_t block) const
{
    std::vector<std::uint8_t> x;
    XRecordInto(s, record, block, x);
    return x;
}

// The entry is the index fields' bytes in index order, then the record's first keyLength_ bytes,
// then `block` as a 2-byte hint. A 20-byte index field with a 4-byte key gives 26 bytes.
void PxTable::XRecordInto(const Secondary& s, const std::uint8_t* record, std::uint16_t block, std::vector<std::uint8_t>& x) const
{
    x.clear();
    x.reserve(static_cast<std::size_t>(s.secLength + keyLength_ + 2));
    for (int f : s.fields) {
        const auto& l = fields_[static_cast<std::size_t>(f)].layout;
        x.insert(x.end(), record + l.offset, record + l.offset + l.length);
    }
    x.insert(x.end(), record, record + keyLength_);
    x.resize(x.size() + 2);
    PxPutIndexWord(x.data() + x.size() - 2, block);
}

// Brings the block hints of secondary entries back in line with where records sit, after a change
// moved records between blocks. It runs inside every Change, after the change is applied.
void PxTable::FixHints()
{
    // Moved blocks are taken even when there is no index, so the data file's list does not keep
    // growing.
    const auto moved = data_->TakeMovedBlocks();
    if (secondaries_.empty()) return;
    const std::size_t rs = static_cast<std::size_t>(keyLength_);
    for (auto& s : secondaries_) {
        if (!s.x || !s.problem.empty()) continue;
        // A wrong hint found at load starts a full pass: every entry whose hint differs from
        // BlockForKey of its key is rewritten. The pass runs once.
        if (!s.hintsChecked) {
            // Once after reading, when some entry did not name the block of
            // its record: every entry names it.
            std::vector<std::uint8_t> fixed;
            s.x->ForEach([&](std::uint16_t xb, int xs, const std::uint8_t* xr) {
                const std::uint8_t* key = xr + s.secLength;
                const std::uint16_t want = data_->BlockForKey(key);
                if (PxGetIndexWord(key + rs) == want) return;
                fixed.assign(xr, xr + s.x->RecordSize());
                PxPutIndexWord(fixed.data() + s.secLength + rs, want);
                s.x->Overwrite(s.x->TagAt(xb, xs), fixed.data());
            });
            s.hintsChecked = true;
        } else {
            // Otherwise only the records in moved blocks are rebuilt with their new block. A
            // stored entry found by key that differs from the rebuilt one is overwritten, which
            // updates its hint.
            for (std::uint16_t b : moved) {
                for (int slot = 0; slot < data_->CountOf(b); ++slot) {
                    std::vector<std::uint8_t>& want = entry_;
                    XRecordInto(s, data_->RecordAt(b, slot), b, want);
                    auto t = s.x->Find(want.data());
                    if (!t) continue;
                    if (std::memcmp(s.x->Record(*t), want.data(), want.size()) != 0) s.x->Overwrite(*t, want.data());
                }
            }
        }
    }
}

// Row holders and keepers are counted. Only when the last holder lets go does the data file keep
// the ids in keptRowIds_ (while keepers remain) or forget its ids. A call with no holders does
// nothing.
void PxTable::ReleaseRows() noexcept
{
    if (rowHolders_ == 0 || --rowHolders_ > 0 || !data_) return;
    if (rowKeepers_ > 0) data_->KeepTags(keptRowIds_);
    else data_->ForgetTags();
}

void PxTable::LetRowsGo() noexcept
{
    // The last keeper to go forgets the ids only when no holder is left; otherwise ReleaseRows
    // decides later.
    if (rowKeepers_ > 0 && --rowKeepers_ == 0 && rowHolders_ == 0 && data_) data_->ForgetTags();
}

PxTable::RowState PxTable::StateOf(RowId row)
{
    Ensure();
    switch (data_->StateOf(row)) {
    case PxDataFile::TagState::Named: return RowState::Exists;
    case PxDataFile::TagState::Erased: return RowState::Deleted;
    case PxDataFile::TagState::Forgotten: return RowState::Forgotten;
    case PxDataFile::TagState::NeverGiven: break;
    }
    return RowState::NeverGiven;
}

// A keyed table with no .PX gets one on its first change that moves entries. Its header is built
// from the key fields without names, under the file name in upper case.
void PxTable::EnsurePrimaryIndexFile()
{
    if (px_) return;
    std::vector<PxHeaderField> kf;
    for (int i = 0; i < keyFields_; ++i) {
        PxHeaderField f = data_->Header().fields[static_cast<std::size_t>(i)];
        f.name.clear();
        kf.push_back(f);
    }
    auto file = Db().CreateFile(pxName_);
    PxHeader h = PxBuildIndexHeader(1, data_->Header().version, data_->BlockSize(), data_->Header().sortOrder, kf,
                                    rtl::UpperCaseLatin(pxName_));
    px_ = std::make_unique<PxIndexFile>(Db().cache_, pxName_, std::move(file), std::move(h), true);
}

void PxTable::EnsureBlobFile()
{
    if (mb_) return;
    auto file = Db().CreateFile(mbName_);
    mb_ = std::make_unique<PxBlobFile>(Db().cache_, mbName_, std::move(file), true, data_->Header().encryption);
}

// Brings the index files in line with the data before they are written out. The data file's entry
// changes go to the .PX, and each .Xnn's changes go to its .Ynn, which is created when missing. An
// unloaded table has nothing pending.
void PxTable::PrepareWriteOut()
{
    if (!loaded_) return;
    data_->Finish();
    const auto entries = data_->TakeEntryChanges();
    if (keyFields_ > 0 && !entries.empty()) {
        EnsurePrimaryIndexFile();
        px_->Sync(*data_, &entries);
    }
    for (auto& s : secondaries_) {
        if (!s.x) continue;
        s.x->Finish();
        const auto changed = s.x->TakeEntryChanges();
        // Block moves inside an index file need no hint fixes, so they are dropped here to keep
        // them from piling up.
        s.x->TakeMovedBlocks(); // no hints point into an index file
        if (changed.empty()) continue;
        if (!s.y) {
            std::vector<PxHeaderField> kf(s.x->Header().fields.begin(), s.x->Header().fields.end() - 1);
            for (auto& k : kf) k.name.clear();
            auto file = Db().CreateFile(s.yName);
            PxHeader h = PxBuildIndexHeader(s.x->Header().fileType >= 6 ? 7 : 4, s.x->Header().version,
                                            s.x->BlockSize(), s.x->Header().sortOrder, kf, rtl::UpperCaseLatin(s.yName));
            s.y = std::make_unique<PxIndexFile>(Db().cache_, s.yName, std::move(file), std::move(h), true);
        }
        s.y->Sync(*s.x, &changed);
    }
}

// Runs `apply` as one change of the database: BeginChange first, then the hints, the cache trim
// and the forgetting of index entry ids. Any exception calls FailChange and rethrows. EndChange
// runs only after all of these have succeeded.
template <class F>
void PxTable::Change(F&& apply)
{
    PxDatabase& db = Db();
    db.CheckWritable(name_);
    db.BeginChange();
    try {
        apply();
        FixHints();
        // Entries of the secondary indexes are never named outside a change.
        for (auto& s : secondaries_)
            if (s.x) s.x->ForgetTags();
        // Changes that outgrow the cache go out now, as part of this change.
        db.cache_.Trim();
    } catch (...) {
        db.FailChange();
        throw;
    }
    db.EndChange();
}

// Every check (value count, required fields, duplicate key, blocked indexes, places, blob file)
// runs before Change, so a refused insert changes nothing. Blobs and the counter are written only
// inside the change.
PxTable::RowId PxTable::Insert(const std::vector<rtl::Variant>& values)
{
    Ensure();
    const int n = static_cast<int>(fields_.size());
    if (static_cast<int>(values.size()) != n)
        throw EPxError(rtl::Format(SValueCount, name_.c_str(), n, static_cast<int>(values.size())));
    std::vector<std::uint8_t> record(static_cast<std::size_t>(data_->RecordSize()), 0);
    std::vector<std::vector<std::uint8_t>> blobs(static_cast<std::size_t>(n));
    std::vector<bool> blobGiven(static_cast<std::size_t>(n), false);
    std::int32_t autoInc = data_->Header().autoInc;
    bool needsBlobFile = false;
    for (int i = 0; i < n; ++i) {
        const Field& f = fields_[static_cast<std::size_t>(i)];
        const rtl::Variant& v = values[static_cast<std::size_t>(i)];
        if (PxIsBlobType(f.def.type)) {
            blobs[static_cast<std::size_t>(i)] = BlobBytes(i, v);
            blobGiven[static_cast<std::size_t>(i)] = !blobs[static_cast<std::size_t>(i)].empty();
            // A blob longer than the leader cannot be inline, so the blob file must be writable.
            needsBlobFile = needsBlobFile || blobs[static_cast<std::size_t>(i)].size() >
                                                 static_cast<std::size_t>(f.layout.length - kPxBlobFieldExtra);
        } else if (f.def.type == PxFieldType::AutoInc && v.IsClear()) {
            // A cleared AutoInc takes the counter plus one: a counter of 41 gives the record 42. A
            // given value raises the counter to itself when larger.
            if (autoInc == std::numeric_limits<std::int32_t>::max())
                throw EPxError(rtl::Format(SCounterExhausted, name_.c_str()));
            ++autoInc;
            EncodeInto(record, i, rtl::Variant(autoInc));
        } else {
            EncodeInto(record, i, v);
            if (f.def.type == PxFieldType::AutoInc) autoInc = std::max(autoInc, v.AsInteger());
        }
    }
    CheckRequired(record, blobGiven);
    if (keyFields_ > 0) {
        // A keyed insert needs records in key order to find the new key's place, and Holds refuses
        // a key already stored.
        if (!data_->Ordered()) throw EPxError(rtl::Format(SUnordered, name_.c_str()));
        if (data_->Holds(record.data())) throw EPxKeyViolation(rtl::Format(SKeyViolation, name_.c_str()));
    }
    CheckIndexesWritable("insert");
    CheckPlace(record, std::nullopt);
    for (const auto& s : secondaries_) CheckEntryPlace(s, record, nullptr, 0);
    if (needsBlobFile) CheckBlobsWritable(true, 0);
    RowId row = 0;
    Change([&] {
        for (int i = 0; i < n; ++i) {
            const auto& data = blobs[static_cast<std::size_t>(i)];
            if (data.empty()) continue;
            const auto& l = fields_[static_cast<std::size_t>(i)].layout;
            const int leader = l.length - kPxBlobFieldExtra;
            // A blob that fits the leader stays inline. A larger one goes to the blob file, which
            // is created on the first such blob.
            if (!PxBlobFile::StoreInline(record.data() + l.offset, leader, data)) {
                EnsureBlobFile();
                mb_->Store(record.data() + l.offset, leader, data);
            }
        }
        // The counter reaches the header only inside the change, together with the record that
        // used it.
        data_->Header().autoInc = autoInc;
        auto tag = data_->Insert(record.data());
        RTL_ASSERT(tag.has_value(), "Key violation found late");
        row = *tag;
        for (auto& s : secondaries_) {
            if (!s.x) continue;
            // Each secondary entry is built after the insert, so its hint names the block the new
            // row landed in.
            XRecordInto(s, record.data(), data_->BlockOf(row), entry_);
            s.x->Insert(entry_.data());
        }
    });
    return row;
}

// Applies field changes to one row. A value that leaves a field's meaning as it was is no change
// at all, and an update that changes nothing returns without starting a change. The checks then
// mirror Insert, limited to what the changed fields touch.
void PxTable::Update(RowId row, const std::vector<std::pair<int, rtl::Variant>>& changes)
{
    Ensure();
    const std::uint8_t* stored = RecordOf(row);
    const int n = static_cast<int>(fields_.size());
    // The record before and after, and the rest below, in room used again
    // by every update.
    std::vector<std::uint8_t>& old = updateOld_;
    std::vector<std::uint8_t>& rec = updateNew_;
    old.assign(stored, stored + data_->RecordSize());
    rec = old;
    std::vector<std::pair<int, std::vector<std::uint8_t>>> newBlobs;
    std::vector<bool>& blobGiven = updateBlobGiven_;
    blobGiven.assign(static_cast<std::size_t>(n), false);
    // Blob fields that already hold a blob count as given, so an update that leaves them alone
    // passes CheckRequired.
    for (int i = 0; i < n; ++i)
        blobGiven[static_cast<std::size_t>(i)] = PxIsBlobType(fields_[static_cast<std::size_t>(i)].def.type) && !FieldBlank(old.data(), i);
    bool storesBlob = false, freesBlob = false;
    std::int32_t autoInc = data_->Header().autoInc;
    std::vector<std::uint8_t>& tmp = updateField_;
    for (const auto& [field, value] : changes) {
        if (field < 0 || field >= n) throw EPxError(rtl::Format(SNoField, name_.c_str(), field));
        const Field& f = fields_[static_cast<std::size_t>(field)];
        if (PxIsBlobType(f.def.type)) {
            auto bytes = BlobBytes(field, value);
            const int leader = f.layout.length - kPxBlobFieldExtra;
            const std::uint8_t* cur = old.data() + f.layout.offset;
            const std::uint32_t curLen = PxBlobFile::LengthOf(cur, leader);
            bool same = curLen == bytes.size();
            // A blob of the same length is read and compared. A field that cannot be read counts
            // as different, so writing a value replaces it.
            if (same && curLen > 0) {
                // A field that does not read (damaged, its blob file lost) is replaced.
                std::vector<std::uint8_t> now;
                if (PxGetU32(cur + leader) == 0) {
                    if (curLen <= static_cast<std::uint32_t>(leader)) now.assign(cur, cur + curLen);
                } else if (mb_) {
                    try {
                        now = mb_->Read(cur, leader);
                    } catch (const EPxError&) {
                        now.clear();
                    }
                }
                same = now == bytes;
            }
            if (same) continue;
            if (bytes.size() > static_cast<std::size_t>(leader)) storesBlob = true;
            if (PxBlobFile::StoredInFile(cur, leader)) freesBlob = true;
            blobGiven[static_cast<std::size_t>(field)] = !bytes.empty();
            newBlobs.emplace_back(field, std::move(bytes));
            continue;
        }
        // The new value is encoded into a copy, and the copy's bytes are compared with the old
        // record's. Two changes to one field leave the later value, because `rec` carries the
        // earlier one.
        tmp = rec;
        EncodeInto(tmp, field, value);
        const std::uint8_t* a = old.data() + f.layout.offset;
        const std::uint8_t* b = tmp.data() + f.layout.offset;
        const bool sameBytes = std::memcmp(a, b, static_cast<std::size_t>(f.layout.length)) == 0;
        // Bytes that differ but decode to an equal value keep the stored bytes, so such a field
        // neither changes the record nor touches an index.
        if (!sameBytes && PxDecodeValue(f.layout, a, *codePage_).Equals(PxDecodeValue(f.layout, b, *codePage_))) {
            std::memcpy(rec.data() + f.layout.offset, a, static_cast<std::size_t>(f.layout.length));
            continue;
        }
        std::memcpy(rec.data() + f.layout.offset, b, static_cast<std::size_t>(f.layout.length));
        if (f.def.type == PxFieldType::AutoInc && !value.IsClear()) autoInc = std::max(autoInc, value.AsInteger());
    }
    // When nothing differs, neither the record nor any file is touched.
    if (rec == old && newBlobs.empty()) return;
    CheckRequired(rec, blobGiven);
    // The key changed when the first keyLength_ bytes differ, since the key is the record's
    // prefix.
    const bool keyChanged = keyFields_ > 0 && std::memcmp(rec.data(), old.data(), static_cast<std::size_t>(keyLength_)) != 0;
    if (keyChanged) {
        if (!data_->Ordered()) throw EPxError(rtl::Format(SUnordered, name_.c_str()));
        if (data_->Holds(rec.data())) throw EPxKeyViolation(rtl::Format(SKeyViolation, name_.c_str()));
        CheckIndexesWritable("update of the key");
        CheckPlace(rec, row);
    }
    // Whether a field an index may cover changed (blobs are in no index).
    bool fieldChanged = false;
    for (const auto& f : fields_) {
        if (PxIsBlobType(f.def.type)) continue;
        const auto& l = f.layout;
        fieldChanged = fieldChanged || std::memcmp(rec.data() + l.offset, old.data() + l.offset, static_cast<std::size_t>(l.length)) != 0;
    }
    std::vector<Secondary*>& changed = updateIndexes_;
    changed.clear();
    for (auto& s : secondaries_) {
        // An index whose fields are not known may cover any field.
        bool touches = keyChanged || (s.fields.empty() && fieldChanged);
        for (int f : s.fields) {
            const auto& l = fields_[static_cast<std::size_t>(f)].layout;
            touches = touches || std::memcmp(rec.data() + l.offset, old.data() + l.offset, static_cast<std::size_t>(l.length)) != 0;
        }
        if (!touches) continue;
        // Only indexes the update touches can block it.
        if (!s.problem.empty())
            throw EPxError(rtl::Format(SIndexBlocked, name_.c_str(), "update", s.def.name.c_str(), s.problem.c_str()));
        CheckEntryPlace(s, rec, &old, data_->BlockOf(row));
        changed.push_back(&s);
    }
    // The row itself is excluded from the lost-blob-file check, since its old blobs are being
    // replaced.
    if (storesBlob || freesBlob) CheckBlobsWritable(storesBlob, row);
    Change([&] {
        for (auto& [field, bytes] : newBlobs) {
            const auto& l = fields_[static_cast<std::size_t>(field)].layout;
            const int leader = l.length - kPxBlobFieldExtra;
            // The old blob is freed before the new one is stored, so its room can be used again.
            if (mb_) mb_->Free(old.data() + l.offset, leader);
            if (!PxBlobFile::StoreInline(rec.data() + l.offset, leader, bytes)) {
                EnsureBlobFile();
                mb_->Store(rec.data() + l.offset, leader, bytes);
            }
        }
        // Old entries are found with the row's block from before the update, because Rekey can
        // move the record.
        const std::uint16_t oldBlock = data_->BlockOf(row);
        for (Secondary* s : changed) {
            XRecordInto(*s, old.data(), oldBlock, entry_);
            if (auto t = s->x->Find(entry_.data())) s->x->Erase(*t);
        }
        data_->Header().autoInc = autoInc;
        if (keyChanged) {
            // Rekey moves the record to the new key's place; Holds already refused a key that
            // exists.
            const bool moved = data_->Rekey(row, rec.data(), true); // Holds said so above
            RTL_ASSERT(moved, "Key violation found late");
        } else {
            data_->Overwrite(row, rec.data());
        }
        for (Secondary* s : changed) {
            // The new entries name the row's block after the move.
            XRecordInto(*s, rec.data(), data_->BlockOf(row), entry_);
            s->x->Insert(entry_.data());
        }
    });
}

// Any index problem blocks a delete, since every index holds an entry for each record. Inside the
// change, blobs are freed and entries erased first, then the record, whose block the entries are
// found by.
void PxTable::Delete(RowId row)
{
    Ensure();
    const std::uint8_t* stored = RecordOf(row);
    const std::vector<std::uint8_t> old(stored, stored + data_->RecordSize());
    CheckIndexesWritable("delete");
    bool outOfLine = false;
    for (const auto& f : fields_) {
        if (!PxIsBlobType(f.def.type)) continue;
        const int leader = f.layout.length - kPxBlobFieldExtra;
        outOfLine = outOfLine || PxBlobFile::StoredInFile(old.data() + f.layout.offset, leader);
    }
    if (outOfLine) CheckBlobsWritable(false, row);
    Change([&] {
        for (const auto& f : fields_) {
            if (!PxIsBlobType(f.def.type) || !mb_) continue;
            mb_->Free(old.data() + f.layout.offset, f.layout.length - kPxBlobFieldExtra);
        }
        const std::uint16_t block = data_->BlockOf(row);
        for (auto& s : secondaries_) {
            if (!s.x) continue;
            XRecordInto(s, old.data(), block, entry_);
            if (auto t = s.x->Find(entry_.data())) s.x->Erase(*t);
        }
        data_->Erase(row);
    });
}

// ---- checks ------------------------------------------------------------------------

std::string PxTable::VerifyIndexes()
{
    Ensure();
    std::string out;
    const auto note = [&](const std::string& s) {
        if (!out.empty()) out += "; ";
        out += s;
    };
    if (keyFields_ > 0) {
        if (!px_) {
            // A keyed table with records and no .PX is reported. An empty table without one is
            // not.
            if (data_->RecordCount() > 0) note("the primary index file is missing");
        } else if (const std::string v = px_->Verify(*data_); !v.empty()) {
            note(px_->Name() + ": " + v);
        }
    }
    for (auto& s : secondaries_) {
        if (!s.x) continue;
        std::vector<std::vector<std::uint8_t>> want;
        // Each secondary is rebuilt from the records with the blocks as hints, sorted by key, and
        // compared byte for byte with the stored entries. Keys include the primary key, so no two
        // compare equal and the sort order is fixed.
        data_->ForEach([&](std::uint16_t b, int, const std::uint8_t* rec) { want.push_back(XRecord(s, rec, b)); });
        const std::size_t keyLen = static_cast<std::size_t>(s.x->KeyLength());
        std::sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
            return std::memcmp(a.data(), b.data(), keyLen) < 0;
        });
        std::vector<std::vector<std::uint8_t>> have;
        s.x->ForEach([&](std::uint16_t, int, const std::uint8_t* r) { have.emplace_back(r, r + s.x->RecordSize()); });
        if (want != have) note(s.x->Name() + " differs from a rebuild");
        // A missing .Ynn is reported only when its .Xnn holds entries.
        if (!s.y) {
            if (s.x->RecordCount() > 0) note("the index file of " + s.x->Name() + " is missing");
        } else if (const std::string v = s.y->Verify(*s.x); !v.empty()) {
            note(s.y->Name() + ": " + v);
        }
    }
    return out;
}

} // namespace bde
