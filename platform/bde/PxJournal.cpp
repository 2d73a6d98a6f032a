// Undo journal: record format, writing, and the rollback shared by an
// in-process rollback and the recovery of a leftover journal.
#include "platform/bde/PxJournal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>

#include "platform/bde/PxFileNames.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/NumText.h"

namespace bde {

namespace {

constexpr const char* SJournalExists = "An undo journal \"%s\" exists already";
constexpr const char* SJournalDamaged =
    "The undo journal \"%s\" cannot be used: %s. It is kept and the folder is not opened; "
    "the tables of the folder may be half changed and may need a restore from a backup";

constexpr const char* SSuperDamaged =
    "The super-journal \"%s\" named by the undo journal \"%s\" cannot be used: %s. Both are kept and the folder "
    "is not opened, since whether the change was committed in every folder of the transaction cannot be told; "
    "bring back the folders it lists, or restore them all from a backup";

constexpr const char* SSuperLost =
    "The super-journal \"%s\" named by the undo journal \"%s\" cannot be used: %s. The journal is kept and the "
    "folder is not opened, since its tables may be half changed. Put the super-journal back where it was (from "
    "wherever it was moved, or from a backup) and open the folder again, or restore every folder of the "
    "transaction from a backup%s";

constexpr std::array<std::uint8_t, 8> kMagic = {'P', 'X', 'U', 'N', 'D', 'O', 0, 2};
constexpr std::array<std::uint8_t, 8> kSuperMagic = {'P', 'X', 'S', 'U', 'P', 'E', 'R', 1};
constexpr std::uint64_t kMostSuperBytes = 1 << 20;
constexpr std::size_t kCountAt = 8;      // two copies of the count, 16 bytes each
constexpr std::size_t kCountSize = 16;
constexpr std::size_t kHeaderSize = kCountAt + 2 * kCountSize;
constexpr std::size_t kFrame = 9;        // type, length, checksum

enum : std::uint8_t { kRecFile = 1, kRecImage = 2, kRecRename = 3, kRecUndone = 4, kRecSuper = 5, kRecGroup = 6 };
constexpr std::uint32_t kMostGroupFolders = 64;

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutName(std::vector<std::uint8_t>& out, const std::string& name)
{
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.push_back(static_cast<std::uint8_t>(name.size() >> 8));
    out.insert(out.end(), name.begin(), name.end());
}
std::uint64_t GetU64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Both copies of the count: `count` records ending at `end`.
std::vector<std::uint8_t> Counts(std::uint32_t count, std::uint64_t end)
{
    std::vector<std::uint8_t> one;
    PutU32(one, count);
    PutU64(one, end);
    PutU32(one, PxCrc32(one.data(), one.size()));
    std::vector<std::uint8_t> both = one;
    both.insert(both.end(), one.begin(), one.end());
    return both;
}

// A full path that a journal or super-journal may name.
bool IsFullPath(const std::string& path)
{
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

struct Reader {
    const std::vector<std::uint8_t>& b;
    std::size_t pos;
    std::size_t end;
    bool ok = true;
    std::uint64_t Int(int bytes)
    {
        if (end - pos < static_cast<std::size_t>(bytes)) { ok = false; return 0; }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[pos + static_cast<std::size_t>(i)]) << (8 * i);
        pos += static_cast<std::size_t>(bytes);
        return v;
    }
    std::string Name()
    {
        const auto n = static_cast<std::size_t>(Int(2));
        if (!ok || end - pos < n) { ok = false; return {}; }
        std::string s(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        return s;
    }
};

struct Record {
    std::uint8_t type = 0;
    std::string name, name2;
    bool existed = false;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> data;
};

// A journal read and checked: the records to undo (progress records left
// out), the index below which they are still to be undone, and where the
// counted records end.
struct Parsed {
    std::vector<Record> records;
    std::string super;       // the super-journal named, "" for none
    std::string superFolder; // the journal's own folder as the super-journal lists it
    std::vector<std::string> group; // the folders of the transaction, when the journal lists them
    std::size_t resumeAt = 0;
    std::uint32_t count = 0;
    std::uint64_t end = 0;
};

[[noreturn]] void Damaged(const std::string& path, const std::string& why)
{
    throw EPxJournalDamaged(rtl::Format(SJournalDamaged, path.c_str(), why.c_str()));
}

// Reads a journal that claims to count its records; anything that does not
// read back exactly as the protocol writes it is damage.
Parsed Parse(const std::vector<std::uint8_t>& b, const std::string& path)
{
    const auto bad = [&](const std::string& why) { Damaged(path, why); };
    if (b.size() < kHeaderSize) bad("its header is cut short");
    if (!std::equal(kMagic.begin(), kMagic.end(), b.begin())) bad("its header is broken");
    Parsed p;
    bool any = false;
    for (int copy = 0; copy < 2; ++copy) {
        const std::uint8_t* c = b.data() + kCountAt + kCountSize * static_cast<std::size_t>(copy);
        if (PxCrc32(c, 12) != PxGetU32(c + 12)) continue;
        const std::uint32_t count = PxGetU32(c);
        const std::uint64_t end = GetU64(c + 4);
        if (any && count == p.count && end != p.end) bad("its two counts disagree");
        if (!any || count > p.count) {
            p.count = count;
            p.end = end;
        }
        any = true;
    }
    if (!any) bad("the count of its records is broken");
    if (p.end < kHeaderSize || p.end > b.size()) bad("its counted records are cut short");

    std::size_t pos = kHeaderSize;
    std::uint32_t seen = 0;
    std::size_t resumeAt = std::numeric_limits<std::size_t>::max();
    std::vector<std::uint32_t> undone;
    while (pos < p.end) {
        if (p.end - pos < kFrame) bad("its counted records are cut short");
        const std::uint8_t type = b[pos];
        const std::uint32_t len = PxGetU32(b.data() + pos + 1);
        if (p.end - pos - kFrame < len) bad("its counted records are cut short");
        const std::size_t payloadEnd = pos + 5 + len;
        if (PxCrc32(b.data() + pos, 5 + static_cast<std::size_t>(len)) != PxGetU32(b.data() + payloadEnd))
            bad("a counted record has a bad checksum");
        Reader r{b, pos + 5, payloadEnd};
        Record rec;
        rec.type = type;
        switch (type) {
        case kRecFile:
            rec.name = r.Name();
            rec.existed = r.Int(1) != 0;
            rec.size = r.Int(8);
            break;
        case kRecImage:
            rec.name = r.Name();
            rec.offset = r.Int(8);
            if (r.ok) {
                rec.data.assign(b.begin() + static_cast<std::ptrdiff_t>(r.pos), b.begin() + static_cast<std::ptrdiff_t>(payloadEnd));
                r.pos = payloadEnd;
            }
            break;
        case kRecRename:
            rec.name = r.Name();
            rec.name2 = r.Name();
            break;
        case kRecUndone:
            undone.push_back(static_cast<std::uint32_t>(r.Int(4)));
            break;
        case kRecSuper:
            rec.name = r.Name();
            rec.name2 = r.Name();
            break;
        case kRecGroup: {
            if (!p.group.empty()) bad("it lists the folders of its transaction twice");
            const std::uint64_t n = r.Int(4);
            if (n == 0 || n > kMostGroupFolders) bad("it lists another number of folders than a transaction has");
            for (std::uint64_t i = 0; r.ok && i < n; ++i) {
                std::string f = r.Name();
                if (r.ok && !IsFullPath(f)) bad("it lists a folder by no full path");
                p.group.push_back(std::move(f));
            }
            break;
        }
        default:
            bad("a record is of an unknown kind");
        }
        if (!r.ok || r.pos != payloadEnd) bad("a record does not hold what its kind holds");
        if (type == kRecUndone) {
            // Progress of a rollback comes after every record it undoes.
            if (undone.back() >= p.records.size()) bad("a rollback step names no record");
            resumeAt = std::min<std::size_t>(resumeAt, undone.back());
        } else if (type == kRecGroup) {
            if (!undone.empty()) bad("a record follows the steps of its rollback");
            if (p.super.empty()) bad("it lists the folders of a transaction before naming its super-journal");
        } else if (type == kRecSuper) {
            if (!undone.empty()) bad("a record follows the steps of its rollback");
            if (!p.super.empty()) bad("it names two super-journals");
            const std::size_t slash = rec.name.rfind('/');
            if (!IsFullPath(rec.name) || !PxSuperJournal::IsName(std::string_view(rec.name).substr(slash + 1)))
                bad("it names a super-journal by a path that no super-journal has");
            if (!IsFullPath(rec.name2)) bad("it names its own folder by no full path");
            p.super = std::move(rec.name);
            p.superFolder = std::move(rec.name2);
        } else {
            if (!undone.empty()) bad("a record follows the steps of its rollback");
            p.records.push_back(std::move(rec));
        }
        ++seen;
        pos = payloadEnd + 4;
    }
    if (seen != p.count) bad("it holds another number of records than it counts");
    p.resumeAt = std::min(resumeAt, p.records.size());

    // Only the table files of the folder, and images only within the size
    // the journal recorded for their file before it was changed.
    std::map<std::string, Record*> known; // name -> its file record
    for (Record& r : p.records) {
        for (const std::string* n : {&r.name, &r.name2}) {
            if (n == &r.name2 && r.type != kRecRename) continue;
            if (!PxIsTableFileName(*n)) bad("it names \"" + *n + "\", which is no table file of the folder");
        }
        switch (r.type) {
        case kRecFile:
            if (!r.existed && r.size != 0) bad("a new file has a size");
            known[r.name] = &r;
            break;
        case kRecImage: {
            const auto it = known.find(r.name);
            if (it == known.end() || !it->second->existed) bad("an image belongs to no file it recorded");
            const std::uint64_t size = it->second->size;
            if (r.data.size() > size || r.offset > size - r.data.size())
                bad("an image of \"" + r.name + "\" lies beyond the size the file had");
            break;
        }
        case kRecRename:
            known.erase(r.name);
            known.erase(r.name2);
            break;
        default:
            break;
        }
    }
    // Undone steps are renames and removals of new files.
    for (std::uint32_t i : undone) {
        const Record& r = p.records[i];
        if (r.type != kRecRename && !(r.type == kRecFile && !r.existed)) bad("a rollback step names a record it does not undo so");
    }
    return p;
}

// A record is framed where it is kept: StartFrame puts its type and room
// for its length at the end of `out`, the payload follows, and EndFrame
// fills in the length and adds the checksum.
std::size_t StartFrame(std::vector<std::uint8_t>& out, std::uint8_t type)
{
    const std::size_t at = out.size();
    out.resize(at + 5);
    out[at] = type;
    return at;
}

void EndFrame(std::vector<std::uint8_t>& out, std::size_t at)
{
    PxPutU32(out.data() + at + 1, static_cast<std::uint32_t>(out.size() - at - 5));
    PutU32(out, PxCrc32(out.data() + at, out.size() - at));
}

std::vector<std::uint8_t> Frame(std::uint8_t type, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> rec;
    rec.reserve(payload.size() + kFrame);
    const std::size_t at = StartFrame(rec, type);
    rec.insert(rec.end(), payload.begin(), payload.end());
    EndFrame(rec, at);
    return rec;
}

// The journal at `path`, read and checked.
Parsed ReadJournal(PxFileSystem& fs, const std::string& path)
{
    if (fs.IsLink(path)) Damaged(path, "it is a link");
    std::vector<std::uint8_t> bytes;
    {
        auto j = fs.Open(path, PxOpenMode::Read);
        bytes = j->ReadAll();
    }
    return Parse(bytes, path);
}

// Undoes the journal at `path`, read as `parsed`, and removes it.
void UndoParsed(PxFileSystem& fs, const std::string& folder, const std::string& path, const Parsed& parsed)
{
    const std::vector<Record>& records = parsed.records;
    for (const Record& r : records)
        for (const std::string* n : {&r.name, &r.name2})
            if (!n->empty() && fs.IsLink(PxJoinPath(folder, *n))) Damaged(path, "\"" + *n + "\" is a link");

    std::unique_ptr<PxFile> journal;
    std::uint64_t journalEnd = parsed.end;
    std::uint32_t count = parsed.count;
    std::map<std::string, std::unique_ptr<PxFile>> open;
    const auto fileOf = [&](const std::string& name) -> PxFile* {
        auto it = open.find(name);
        if (it != open.end()) return it->second.get();
        const std::string p = PxJoinPath(folder, name);
        if (!fs.Exists(p)) return nullptr;
        return open.emplace(name, fs.Open(p, PxOpenMode::ReadWrite)).first->second.get();
    };
    const auto closeFile = [&](const std::string& name) {
        auto it = open.find(name);
        if (it == open.end()) return;
        it->second->Sync();
        open.erase(it);
    };
    // Rename and remove cannot be repeated blindly: their progress is
    // recorded, and counted, as the records themselves were.
    const auto markUndone = [&](std::size_t index) {
        if (!journal) {
            journal = fs.Open(path, PxOpenMode::ReadWrite);
            journal->Truncate(journalEnd);
        }
        std::vector<std::uint8_t> payload;
        PutU32(payload, static_cast<std::uint32_t>(index));
        const auto rec = Frame(kRecUndone, payload);
        journal->WriteAt(journalEnd, rec.data(), rec.size());
        journal->Sync();
        journalEnd += rec.size();
        ++count;
        const auto counts = Counts(count, journalEnd);
        journal->WriteAt(kCountAt, counts.data(), counts.size());
        journal->Sync();
    };
    for (std::size_t i = parsed.resumeAt; i-- > 0;) {
        const Record& r = records[i];
        switch (r.type) {
        case kRecImage:
            if (PxFile* f = fileOf(r.name)) f->WriteAt(r.offset, r.data.data(), r.data.size());
            break;
        case kRecFile:
            if (r.existed) {
                if (PxFile* f = fileOf(r.name); f && f->Size() > r.size) f->Truncate(r.size);
            } else if (fs.Exists(PxJoinPath(folder, r.name))) {
                open.erase(r.name);
                fs.Remove(PxJoinPath(folder, r.name));
                fs.SyncFolder(folder);
                markUndone(i);
            }
            break;
        case kRecRename: {
            const std::string from = PxJoinPath(folder, r.name);
            const std::string to = PxJoinPath(folder, r.name2);
            if (fs.Exists(to) && !fs.Exists(from)) {
                closeFile(r.name2);
                closeFile(r.name);
                fs.Rename(to, from);
                fs.SyncFolder(folder);
                markUndone(i);
            }
            break;
        }
        default:
            break;
        }
    }
    for (auto& [name, f] : open) f->Sync();
    open.clear();
    journal.reset();
    fs.Remove(path);
    fs.SyncFolder(folder);
}

void Undo(PxFileSystem& fs, const std::string& folder, const std::string& path)
{
    UndoParsed(fs, folder, path, ReadJournal(fs, path));
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether the journal of `folder` names `super`; a journal that cannot be
// read is taken to name it, so that the super-journal is kept for it.
bool JournalNames(PxFileSystem& fs, const std::string& folder, const std::string& super)
{
    const std::string path = PxJoinPath(folder, PxJournal::kFileName);
    try {
        if (!fs.Exists(path) && !fs.IsLink(path)) return false;
        return ReadJournal(fs, path).super == super;
    } catch (const EPxError&) {
        return true;
    }
}

// Removes the pending super-journal at `super` (its .JNL) once no journal
// of its folders names it any more: each was rolled back, and its removal
// synced, by UndoParsed.
void DropPendingIfDone(PxFileSystem& fs, const std::string& super, const std::vector<std::string>& folders)
{
    for (const std::string& f : folders)
        if (JournalNames(fs, f, super)) return;
    fs.Remove(super);
    fs.SyncFolder(FolderOf(super));
}

// A journal naming a super-journal that is neither pending nor committed:
// it was lost. Nothing tells which side of the commit point the transaction
// is on (a partner's journal that does not name it may be a later unit's),
// so the journal is kept and the folder is refused.
[[noreturn]] void RefuseLost(const std::string& path, const Parsed& parsed)
{
    const std::string why = "it is missing, and so is its committed name \"" +
                            pxnames::CommittedName(parsed.super) +
                            "\"; nothing else tells whether its transaction was committed";
    // The folders as the journal lists them (a journal that names its
    // super-journal lists them too).
    std::string folders;
    for (const std::string& f : parsed.group) folders += (folders.empty() ? ": \"" : ", \"") + f + "\"";
    throw EPxJournalDamaged(
        rtl::Format(SSuperLost, parsed.super.c_str(), path.c_str(), why.c_str(), folders.c_str()));
}

// A journal that a stopped process left: rolled back, or, where it names a
// super-journal that committed, removed.
void Resolve(PxFileSystem& fs, const std::string& folder, const std::string& path)
{
    const Parsed parsed = ReadJournal(fs, path);
    const std::string& super = parsed.super;
    if (super.empty()) {
        UndoParsed(fs, folder, path, parsed);
        return;
    }
    const auto bad = [&](const std::string& why) {
        throw EPxJournalDamaged(rtl::Format(SSuperDamaged, super.c_str(), path.c_str(), why.c_str()));
    };
    // A journal moved or copied with its folder would take the fate of
    // another folder's transaction for its own.
    if (parsed.superFolder != fs.CanonicalFolder(folder))
        bad("the journal was written in the folder \"" + parsed.superFolder + "\", not in this one");
    const std::string superFolder = FolderOf(super);
    if (!fs.FolderExists(superFolder)) bad("its folder \"" + superFolder + "\" does not exist");
    const std::string committed = PxSuperJournal::CommittedName(super);
    if (fs.IsLink(super) || fs.IsLink(committed)) bad("it is a link");
    const bool pending = fs.Exists(super);
    const bool done = !pending && fs.Exists(committed);
    if (!pending && !done) RefuseLost(path, parsed);
    const std::string file = pending ? super : committed;
    std::vector<std::string> folders;
    try {
        folders = PxSuperJournal::Read(fs, file);
    } catch (const EPxJournalDamaged& e) {
        bad(e.what());
    }
    const auto listed = [&](const std::string& f) {
        return std::find(folders.begin(), folders.end(), fs.CanonicalFolder(f)) != folders.end();
    };
    if (!listed(folder)) bad("it does not list the folder \"" + folder + "\"");
    if (!listed(superFolder)) bad("it lies outside the folders it lists");
    for (const std::string& f : folders)
        if (!fs.FolderExists(f)) bad("it lists the folder \"" + f + "\", which does not exist");
    if (pending) {
        UndoParsed(fs, folder, path, parsed);
        DropPendingIfDone(fs, super, folders);
        return;
    }
    // Committed: what the journal would undo is the change itself. The
    // commit's rename is made durable before the journal goes: a process
    // that stopped before syncing it left only its name in memory.
    fs.SyncFolder(superFolder);
    fs.Remove(path);
    fs.SyncFolder(folder);
    PxSuperJournal::Retire(fs, committed, folders);
}

// Super-journals in the folder that no journal names any more: a .TMP (no
// journal named it yet), or one whose every folder has no journal naming it
// (a crash after all its folders were recovered, or before any named it; a
// committed one whose journals are all gone). One that cannot be read, or
// whose folders are not all there, is left.
void DropOrphanSupers(PxFileSystem& fs, const std::string& folder)
{
    // Journals name a super-journal by its folder's one name.
    const std::string canonical = fs.CanonicalFolder(folder);
    for (const std::string& name : fs.List(folder)) {
        if (!name.starts_with(pxnames::kSuperPrefix)) continue;
        const std::string path = PxJoinPath(canonical, name);
        // Only clean-up: no journal of this folder names the file, so one
        // that cannot be looked up, read or removed stays for a later open.
        try {
            if (pxnames::IsNewSuperName(name)) {
                fs.Remove(path);
                fs.SyncFolder(folder);
                continue;
            }
            const bool committed = pxnames::IsCommittedSuperName(name);
            if ((!committed && !pxnames::IsSuperName(name)) || fs.IsLink(path)) continue;
            const std::vector<std::string> folders = PxSuperJournal::Read(fs, path);
            if (!std::all_of(folders.begin(), folders.end(), [&](const std::string& f) { return fs.FolderExists(f); }))
                continue;
            if (committed) PxSuperJournal::Retire(fs, path, folders);
            else DropPendingIfDone(fs, path, folders);
        } catch (const EPxError&) {
            continue;
        }
    }
}

} // namespace

std::string PxSuperJournal::Create(PxFileSystem& fs, const std::vector<std::string>& folders, const std::string& spare)
{
    RTL_ASSERT(!folders.empty(), "A super-journal lists its folders");
    std::vector<std::uint8_t> bytes(kSuperMagic.begin(), kSuperMagic.end());
    PutU32(bytes, static_cast<std::uint32_t>(folders.size()));
    for (const std::string& f : folders) PutName(bytes, f);
    PutU32(bytes, PxCrc32(bytes.data(), bytes.size()));
    static std::mt19937_64 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    for (;;) {
        const std::uint64_t n = random();
        if (n == 0) continue; // the spare's number
        const std::string path = PxJoinPath(folders.front(), pxnames::SuperName(n));
        const std::string fresh = PxJoinPath(folders.front(), pxnames::SuperNewName(n));
        if (fs.Exists(path) || fs.Exists(fresh)) continue;
        // A spare of the same size is written over in place: a new file's
        // blocks cost far more to make durable. One that holds these very
        // bytes (the same folders) was made durable by the transaction that
        // wrote it, and is only renamed.
        std::string from = fresh;
        std::unique_ptr<PxFile> f;
        bool same = false;
        if (!spare.empty() && fs.Exists(spare) && !fs.IsLink(spare)) {
            f = fs.Open(spare, PxOpenMode::ReadWrite);
            if (f->Size() == bytes.size()) {
                from = spare;
                std::vector<std::uint8_t> held(bytes.size());
                same = f->ReadAt(0, held.data(), held.size()) == held.size() && held == bytes;
            } else {
                f.reset();
            }
        }
        if (!f) f = fs.Open(fresh, PxOpenMode::Create);
        try {
            if (!same) {
                f->WriteAt(0, bytes.data(), bytes.size());
                f->Sync();
            }
            f.reset();
            fs.Rename(from, path);
        } catch (...) {
            f.reset();
            try {
                fs.Remove(from);
            } catch (...) {
                // Named by no journal: the folder's next open removes it.
            }
            throw;
        }
        return path;
    }
}

std::vector<std::string> PxSuperJournal::Read(PxFileSystem& fs, const std::string& path)
{
    const auto bad = [&](const std::string& why) { Damaged(path, why); };
    std::vector<std::uint8_t> b;
    {
        auto f = fs.Open(path, PxOpenMode::Read);
        if (f->Size() > kMostSuperBytes) bad("it is larger than any super-journal");
        b = f->ReadAll();
    }
    if (b.size() < kSuperMagic.size() + 8) bad("it is cut short");
    if (!std::equal(kSuperMagic.begin(), kSuperMagic.end(), b.begin())) bad("its header is broken");
    if (PxCrc32(b.data(), b.size() - 4) != PxGetU32(b.data() + b.size() - 4)) bad("its checksum is bad");
    Reader r{b, kSuperMagic.size(), b.size() - 4};
    const std::uint64_t count = r.Int(4);
    std::vector<std::string> folders;
    for (std::uint64_t i = 0; r.ok && i < count; ++i) {
        std::string f = r.Name();
        if (!r.ok) break;
        if (!IsFullPath(f)) bad("it lists a folder by no full path");
        folders.push_back(std::move(f));
    }
    if (!r.ok || r.pos != r.end || folders.empty()) bad("it does not hold what a super-journal holds");
    return folders;
}

std::string PxSuperJournal::CommittedName(const std::string& path) { return pxnames::CommittedName(path); }
bool PxSuperJournal::IsCommittedName(std::string_view name) noexcept { return pxnames::IsCommittedSuperName(name); }
bool PxSuperJournal::IsName(std::string_view name) noexcept { return pxnames::IsSuperName(name); }

bool PxSuperJournal::Retire(PxFileSystem& fs, const std::string& committed, const std::vector<std::string>& folders,
                            const std::vector<std::string>& namingOther, const std::string& spare)
{
    RTL_ASSERT(pxnames::IsCommittedSuperName(std::string_view(committed).substr(committed.rfind('/') + 1)),
               "Only a committed super-journal is retired");
    if (!fs.Exists(committed) || fs.IsLink(committed)) return !fs.IsLink(committed);
    // The invariant the removal rests on: no journal of its folders names
    // it, durably. A journal put aside without a sync could come back after
    // a power loss, so each folder is synced before its journal is read.
    const std::string super = pxnames::PendingName(committed);
    for (const std::string& f : folders) {
        if (std::find(namingOther.begin(), namingOther.end(), f) != namingOther.end()) continue;
        fs.SyncFolder(f);
        if (JournalNames(fs, f, super)) return false;
    }
    if (!spare.empty() && !fs.Exists(spare)) fs.Rename(committed, spare);
    else fs.Remove(committed);
    return true;
}

std::uint32_t PxCrc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) noexcept
{
    // Eight bytes a step: t[k][b] is the CRC of byte b followed by k zero bytes.
    static const auto t = [] {
        std::array<std::array<std::uint32_t, 256>, 8> tables{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            tables[0][i] = c;
        }
        for (std::size_t k = 1; k < 8; ++k)
            for (std::uint32_t i = 0; i < 256; ++i)
                tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
        return tables;
    }();
    const auto word = [](const std::uint8_t* p) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    };
    crc = ~crc;
    for (; size >= 8; data += 8, size -= 8) {
        const std::uint32_t one = crc ^ word(data);
        const std::uint32_t two = word(data + 4);
        crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    for (; size > 0; ++data, --size) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

PxJournal::PxJournal(PxFileSystem& fs, std::string folder)
    : fs_(fs), folder_(std::move(folder)), path_(PxJoinPath(folder_, kFileName)),
      asidePaths_{PxJoinPath(folder_, pxnames::kJournalAside[0]), PxJoinPath(folder_, pxnames::kJournalAside[1])}
{
}

PxJournal::~PxJournal()
{
    CloseFile();
    if (inUnit_) return;
    for (int i = 0; i < 2; ++i) {
        if (aside_[i] == Aside::None) continue;
        try {
            if (fs_.Exists(asidePaths_[i]) && !fs_.IsLink(asidePaths_[i])) fs_.Remove(asidePaths_[i]);
        } catch (...) {
            // Dropped by the folder's next open.
        }
    }
}

void PxJournal::FolderSynced() noexcept
{
    for (Aside& a : aside_)
        if (a == Aside::Pending) a = Aside::Durable;
}

void PxJournal::CloseFile() noexcept
{
    file_.reset();
    readers_.clear();
}

bool PxJournal::Recover(PxFileSystem& fs, const std::string& folder)
{
    // A journal that never counted its records belongs to a change that
    // touched nothing; one put aside, to a group that committed.
    bool hadFresh = false;
    for (const char* name : pxnames::kJournalAside) {
        const std::string fresh = PxJoinPath(folder, name);
        if (!fs.Exists(fresh) && !fs.IsLink(fresh)) continue;
        fs.Remove(fresh);
        hadFresh = true;
    }
    if (hadFresh) fs.SyncFolder(folder);
    const std::string path = PxJoinPath(folder, kFileName);
    const bool had = fs.Exists(path) || fs.IsLink(path);
    if (had) Resolve(fs, folder, path);
    DropOrphanSupers(fs, folder);
    return had || hadFresh;
}

void PxJournal::Begin()
{
    RTL_ASSERT(!inUnit_, "A unit of work is open already");
    inUnit_ = true;
    tracked_.clear();
    pending_.clear();
    pendingCount_ = 0;
    fileSize_ = 0;
    count_ = 0;
    sealed_ = false;
    namedSuper_ = false;
    slot_ = -1;
}

PxJournal::Tracked& PxJournal::Track(const std::string& name, PxFile* source)
{
    RTL_ASSERT(inUnit_, "No unit of work is open");
    RTL_ASSERT(PxIsTableFileName(name), "The journal keeps table files only");
    auto it = tracked_.find(name);
    if (it != tracked_.end()) return it->second;
    Tracked t;
    t.existed = source || fs_.Exists(PxJoinPath(folder_, name));
    if (t.existed) t.originalSize = source ? source->Size() : Reader(name).Size();
    std::vector<std::uint8_t> payload;
    PutName(payload, name);
    payload.push_back(t.existed ? 1 : 0);
    PutU64(payload, t.originalSize);
    Append(kRecFile, payload);
    return tracked_.emplace(name, std::move(t)).first->second;
}

PxFile& PxJournal::Reader(const std::string& name)
{
    auto it = readers_.find(name);
    if (it == readers_.end())
        it = readers_.emplace(name, fs_.Open(PxJoinPath(folder_, name), PxOpenMode::Read)).first;
    return *it->second;
}

void PxJournal::Protect(const std::string& name, std::uint64_t offset, std::uint64_t size, PxFile* source)
{
    Protect(name, offset, size, source, nullptr, 0);
}

void PxJournal::Protect(const std::string& name, std::uint64_t offset, std::uint64_t size, PxFile* source,
                        const std::uint8_t* image, std::size_t imageSize)
{
    Tracked& t = Track(name, source);
    const std::uint64_t end = size > t.originalSize || offset > t.originalSize - size ? t.originalSize : offset + size;
    if (offset >= end) return;
    // The parts of [offset, end) not saved yet.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    std::uint64_t cur = offset;
    auto it = t.saved.upper_bound(offset);
    if (it != t.saved.begin()) {
        auto prev = std::prev(it);
        if (prev->second > cur) cur = prev->second;
    }
    for (; cur < end && it != t.saved.end() && it->first < end; ++it) {
        if (it->first > cur) gaps.emplace_back(cur, it->first);
        cur = std::max(cur, it->second);
    }
    if (cur < end) gaps.emplace_back(cur, end);
    for (const auto& [a, b] : gaps) {
        // Framed where it is kept: the old bytes are copied once.
        const std::size_t at = StartFrame(pending_, kRecImage);
        PutName(pending_, name);
        PutU64(pending_, a);
        const std::size_t head = pending_.size();
        pending_.resize(head + static_cast<std::size_t>(b - a));
        try {
            if (image && b - offset <= imageSize)
                std::memcpy(pending_.data() + head, image + (a - offset), static_cast<std::size_t>(b - a));
            else
                (source ? *source : Reader(name)).ReadExact(a, pending_.data() + head, static_cast<std::size_t>(b - a));
        } catch (...) {
            pending_.resize(at);
            throw;
        }
        EndFrame(pending_, at);
        ++pendingCount_;
        // Merge [a, b) into the saved set.
        std::uint64_t lo = a, hi = b;
        auto j = t.saved.lower_bound(lo);
        if (j != t.saved.begin() && std::prev(j)->second >= lo) j = std::prev(j);
        while (j != t.saved.end() && j->first <= hi) {
            lo = std::min(lo, j->first);
            hi = std::max(hi, j->second);
            j = t.saved.erase(j);
        }
        t.saved.emplace(lo, hi);
    }
}

void PxJournal::ProtectAll(const std::string& name)
{
    Protect(name, 0, std::numeric_limits<std::uint64_t>::max() / 2);
}

void PxJournal::NoteCreate(const std::string& name)
{
    RTL_ASSERT(inUnit_, "No unit of work is open");
    RTL_ASSERT(PxIsTableFileName(name), "The journal keeps table files only");
    readers_.erase(name);
    Tracked t;
    std::vector<std::uint8_t> payload;
    PutName(payload, name);
    payload.push_back(0);
    PutU64(payload, 0);
    Append(kRecFile, payload);
    tracked_[name] = std::move(t);
}

void PxJournal::NoteRename(const std::string& from, const std::string& to)
{
    RTL_ASSERT(inUnit_, "No unit of work is open");
    RTL_ASSERT(PxIsTableFileName(from) && PxIsTableFileName(to), "The journal keeps table files only");
    std::vector<std::uint8_t> payload;
    PutName(payload, from);
    PutName(payload, to);
    Append(kRecRename, payload);
    tracked_.erase(from);
    tracked_.erase(to);
    readers_.erase(from);
    readers_.erase(to);
}

void PxJournal::NameSuper(const std::string& superPath, const std::string& folder,
                          const std::vector<std::string>& group)
{
    RTL_ASSERT(inUnit_, "No unit of work is open");
    RTL_ASSERT(!namedSuper_, "The unit names its super-journal already");
    RTL_ASSERT(!group.empty() && group.size() <= kMostGroupFolders, "A transaction has 1 to 64 folders");
    std::vector<std::uint8_t> payload;
    PutName(payload, superPath);
    PutName(payload, folder);
    Append(kRecSuper, payload);
    payload.clear();
    PutU32(payload, static_cast<std::uint32_t>(group.size()));
    for (const std::string& f : group) PutName(payload, f);
    Append(kRecGroup, payload);
    namedSuper_ = true;
}

void PxJournal::Append(std::uint8_t type, const std::vector<std::uint8_t>& payload)
{
    const std::size_t at = StartFrame(pending_, type);
    pending_.insert(pending_.end(), payload.begin(), payload.end());
    EndFrame(pending_, at);
    ++pendingCount_;
}

void PxJournal::Sync()
{
    RTL_ASSERT(inUnit_, "No unit of work is open");
    if (pending_.empty()) return;
    const std::uint32_t count = count_ + pendingCount_;
    if (!sealed_) {
        // Written whole under the new name, then renamed: a .JNL always
        // counts records that are all there.
        file_.reset();
        if (fs_.Exists(path_)) throw EPxIoError(rtl::Format(SJournalExists, path_.c_str()));
        std::vector<std::uint8_t> header(kMagic.begin(), kMagic.end());
        const auto counts = Counts(count, kHeaderSize + pending_.size());
        header.insert(header.end(), counts.begin(), counts.end());
        // A journal put aside by a commit (Commit without durable) is
        // written over in place, once the rename that put it aside is
        // durable: a new file's blocks cost far more to make durable. Until
        // then its bytes are still those of the .JNL after a power loss, and
        // the journal is written under the other name. What lies beyond the
        // new records is ignored, as a torn tail is.
        if (aside_[0] == Aside::Pending && aside_[1] == Aside::Pending) {
            fs_.SyncFolder(folder_);
            FolderSynced();
        }
        int slot = aside_[0] == Aside::Durable ? 0 : aside_[1] == Aside::Durable ? 1 : -1;
        if (slot < 0) slot = aside_[0] == Aside::None ? 0 : 1;
        const std::string& from = asidePaths_[slot];
        RTL_ASSERT(aside_[slot] != Aside::Pending, "A journal put aside is written over only once that is durable");
        if (fs_.Exists(from) && (aside_[slot] == Aside::None || fs_.IsLink(from))) fs_.Remove(from);
        aside_[slot] = Aside::None;
        slot_ = slot;
        file_ = fs_.Exists(from) ? fs_.Open(from, PxOpenMode::ReadWrite) : fs_.Open(from, PxOpenMode::Create);
        file_->WriteAt(0, header.data(), header.size());
        file_->WriteAt(header.size(), pending_.data(), pending_.size());
        file_->Sync();
        file_.reset();
        fs_.Rename(from, path_);
        sealed_ = true;
        file_ = fs_.Open(path_, PxOpenMode::ReadWrite);
        fs_.SyncFolder(folder_);
        FolderSynced();
        fileSize_ = header.size() + pending_.size();
    } else {
        // The records first, then the counts that take them in.
        file_->WriteAt(fileSize_, pending_.data(), pending_.size());
        file_->Sync();
        const auto counts = Counts(count, fileSize_ + pending_.size());
        file_->WriteAt(kCountAt, counts.data(), counts.size());
        file_->Sync();
        fileSize_ += pending_.size();
    }
    count_ = count;
    pending_.clear();
    pendingCount_ = 0;
}

void PxJournal::Discard() noexcept
{
    CloseFile();
    pending_.clear();
    pendingCount_ = 0;
    tracked_.clear();
    inUnit_ = false;
}

bool PxJournal::EndUnit()
{
    RTL_ASSERT(inUnit_, "No unit of work is open");
    const bool sealed = sealed_;
    Discard();
    sealed_ = false;
    if (!sealed) {
        // Nothing was counted, so nothing was touched.
        if (slot_ >= 0 && fs_.Exists(asidePaths_[slot_])) fs_.Remove(asidePaths_[slot_]);
    }
    return sealed;
}

void PxJournal::Commit(bool durable)
{
    if (!EndUnit()) return;
    RTL_ASSERT(slot_ >= 0, "A counted journal was written under a put-aside name");
    if (!durable) {
        // Back under the name it was written under, for a later unit.
        fs_.Rename(path_, asidePaths_[slot_]);
        aside_[slot_] = Aside::Pending;
        return;
    }
    fs_.Remove(path_);
    // The removal is what commits: it must survive a power loss, or the
    // next open would roll back a change reported as done. The change is
    // committed once the journal is gone, so a failing sync is not a
    // failure of the change, but it is not confirmed either.
    try {
        fs_.SyncFolder(folder_);
    } catch (const std::exception& e) {
        throw EPxJournalUnconfirmed(e.what());
    }
    FolderSynced();
}

void PxJournal::Abandon() noexcept
{
    Discard();
    sealed_ = false;
}

void PxJournal::Rollback()
{
    if (!EndUnit()) return;
    if (fs_.Exists(path_)) {
        Undo(fs_, folder_, path_);
        FolderSynced();
    }
}

} // namespace bde
