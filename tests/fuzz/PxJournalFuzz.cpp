// libFuzzer target of the recovery of undo journals.
//
// One folder: the journal of a change killed half-way (insert, key change,
// delete, a transaction over two tables, a table created and one dropped),
// edited by the fuzzer's bytes. Input: which journal (one byte), whether to
// seal the edited journal again (its checksums and count made to fit, so
// that crafted contents reach the rollback), then edits of the journal's
// bytes (PxFuzzSupport's EditFolder). What recovery promises:
//  - it touches only the table files of the folder, by plain names (the
//    memory file system stops the run at any other path), and no other file
//    of the folder;
//  - refused (EPxJournalDamaged), it leaves the folder as it was, journal
//    and all; stopped by a failing write, it keeps the journal;
//  - done, no journal is left; and a journal that was not sealed again,
//    so one whose records are this engine's, restores the folder as it was
//    before the change.
// The folder is then opened and read: it never breaks the engine.
//
// Two folders: a transaction over both, committed through a super-journal
// and killed at any operation, or failing from any operation on, on that
// operation's path (a journal that cannot be put aside, a folder that no
// longer syncs); or committed, then a later unit of the same folder objects
// (a change of one folder, a transaction of the other, a second group that
// reuses what the first put aside) killed at any operation. Then the
// super-journal lost, cut, damaged,
// rewritten or unreadable, the journals' records of the transaction (the
// super-journal they name, the folders) edited; the folders recovered in
// either order (see FuzzGroup for the input). What recovery promises:
//  - recovering a folder touches only its table files and its journal, and
//    removes at most a super-journal of either folder;
//  - refused (EPxJournalDamaged, or another error, as for a path that
//    cannot be looked up), it leaves both folders as they were;
//  - done, the folder's tables are as before the last unit or as after it,
//    on the side of the commit point the unit was stopped on; so two
//    folders done are on the same side;
//  - with nothing lost or damaged, both are done and nothing of the
//    transaction is left.
// Where journal records were crafted and sealed again, only the first two
// hold, and an error other than EPxJournalDamaged (a write the disk
// refused) only keeps the journal.
//
// The first byte chooses between the two.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/bde/PxFileNames.h"
#include "platform/bde/PxJournal.h"
#include "tests/fuzz/PxFuzzSupport.h"

namespace {

using pxfuzz::Bytes;
using pxfuzz::Files;

const char* const kJournal = bde::PxJournal::kFileName;

struct Seed {
    Files before; // the folder before the change
    Files killed; // as the killed change left it, journal and all
};

using Change = void (*)(bde::PxDatabase&);

void Insert(bde::PxDatabase& db)
{
    db.OpenTable("KEYED")->Insert({rtl::Variant(15), rtl::Variant("NEW"), rtl::Variant::SmallInt(1),
                                   pxfuzz::Memo(15, 300), rtl::Variant(rtl::ByteArray(5000, 1))});
}
void KeyChange(bde::PxDatabase& db)
{
    auto t = db.OpenTable("KEYED");
    t->Update(*t->Seek({rtl::Variant(20)}), {{0, rtl::Variant(115)}, {3, pxfuzz::Memo(1, 2500)}});
}
void Delete(bde::PxDatabase& db)
{
    auto t = db.OpenTable("KEYED");
    t->Delete(*t->Seek({rtl::Variant(30)}));
}
void Transaction(bde::PxDatabase& db)
{
    db.StartTransaction();
    Insert(db);
    Delete(db);
    db.OpenTable("HEAP")->Insert({rtl::Variant::Null(), rtl::Variant("more"), rtl::Variant::Null()});
    db.RenameTable("HEAP", "HEAP2");
    db.Commit();
}
void CreateAndDrop(bde::PxDatabase& db)
{
    db.StartTransaction();
    bde::PxTableSpec s;
    s.fields = {{"K", bde::PxFieldType::Alpha, 10}, {"V", bde::PxFieldType::Long, 0}};
    s.keyFieldCount = 1;
    s.secondaryIndexes = {{"", {"V"}}};
    db.CreateTable("NEW", s)->Insert({rtl::Variant("A"), rtl::Variant(1)});
    db.DropTable("HEAP");
    db.Commit();
}

// The folder after `change` was killed at operation `n` (0: never), and how
// many operations it took.
Files Killed(const Files& start, Change change, long n, long* steps = nullptr)
{
    pxfuzz::MemoryFileSystem fs;
    fs.SetFolder(start);
    bde::PxOpenOptions o;
    o.fileSystem = &fs;
    {
        bde::PxDatabase db(pxfuzz::kFolder, o);
        fs.count = 0;
        fs.failAt = n;
        fs.dead = true;
        try {
            change(db);
        } catch (const bde::EPxError&) {
        }
        if (steps) *steps = fs.count;
    }
    return fs.Folder();
}

// For every change, the first and the last kill that leave a journal and
// half-changed tables.
std::vector<Seed> Seeds()
{
    const Files start = pxfuzz::SeedFolder();
    std::vector<Seed> out;
    for (Change c : {Insert, KeyChange, Delete, Transaction, CreateAndDrop}) {
        long steps = 0;
        Killed(start, c, 0, &steps);
        std::vector<Files> mixed;
        for (long n = 1; n <= steps; ++n) {
            Files f = Killed(start, c, n);
            if (!f.count(kJournal)) continue;
            Files tables = f;
            tables.erase(kJournal);
            if (tables != start) mixed.push_back(std::move(f));
        }
        FUZZ_CHECK(!mixed.empty());
        out.push_back({start, mixed.front()});
        out.push_back({start, mixed.back()});
    }
    return out;
}

std::uint32_t GetU32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void PutN(Bytes& b, std::size_t at, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Makes the checksums of the records that frame, and both counts, fit them
// (the layout PxJournal.h describes).
void Seal(Bytes& j)
{
    constexpr std::size_t header = 40;
    if (j.size() < header) return;
    std::size_t pos = header;
    std::uint32_t count = 0;
    while (pos + 9 <= j.size()) {
        const std::uint32_t len = GetU32(j, pos + 1);
        if (j.size() - pos - 9 < len) break;
        PutN(j, pos + 5 + len, bde::PxCrc32(j.data() + pos, 5 + static_cast<std::size_t>(len)), 4);
        pos += 9 + len;
        ++count;
    }
    for (std::size_t copy = 0; copy < 2; ++copy) {
        const std::size_t at = 8 + 16 * copy;
        PutN(j, at, count, 4);
        PutN(j, at + 4, pos, 8);
        PutN(j, at + 12, bde::PxCrc32(j.data() + at, 12), 4);
    }
}

// ---- a transaction over two folders -------------------------------------------

const char* const kFolders[2] = {pxfuzz::kFolder, pxfuzz::kFolder2};

bool IsSuperFile(const std::string& name) { return name.compare(0, 8, "PXSUPER-") == 0; }
bool IsJournalFile(const std::string& name) { return name == kJournal || bde::pxnames::IsJournalAside(name); }
bool IsTrash(const std::string& name)
{
    const std::string trash = bde::kPxTrashSuffix;
    return name.size() > trash.size() && name.compare(name.size() - trash.size(), trash.size(), trash) == 0;
}

// The table files of a folder, without the files of dropped tables that a
// change left to be removed (the open of the folder removes them).
Files Tables(const Files& f)
{
    Files out;
    for (const auto& [name, bytes] : f)
        if (bde::PxIsTableFileName(name) && !IsTrash(name)) out.emplace(name, bytes);
    return out;
}

// A change of both folders, made in one transaction, with a cache of
// `cacheBytes` (0: the default); with `later`, a unit run after it by the
// same folder objects, where the faults then fall.
struct GroupChange {
    void (*run)(bde::PxDatabase& a, bde::PxDatabase& b);
    std::size_t cacheBytes;
    void (*later)(bde::PxDatabase& a, bde::PxDatabase& b) = nullptr;
};

void Group(bde::PxDatabase& a, bde::PxDatabase& b, void (*run)(bde::PxDatabase& a, bde::PxDatabase& b))
{
    a.StartTransaction();
    b.JoinTransaction(a);
    run(a, b);
    a.Commit();
}

// Every record of KEYED renamed, and one more: larger than a cache of four
// blocks, so that the journals are sealed by early write-outs.
void Wide(bde::PxDatabase& db, const std::string& tag)
{
    auto t = db.OpenTable("KEYED");
    for (int id = 10; id <= 120; id += 10)
        if (auto row = t->Seek({rtl::Variant(id)}))
            t->Update(*row, {{1, rtl::Variant("WIDE" + tag + std::to_string(id))}, {2, rtl::Variant::SmallInt(7)}});
    t->Insert({rtl::Variant(1000), rtl::Variant(tag), rtl::Variant::SmallInt(2), pxfuzz::Memo(3, 2000),
               rtl::Variant::Null()});
}

const GroupChange kGroupChanges[] = {
    {[](bde::PxDatabase& a, bde::PxDatabase& b) {
         Insert(a);
         Delete(a);
         KeyChange(b);
         b.OpenTable("HEAP")->Insert({rtl::Variant::Null(), rtl::Variant("b"), rtl::Variant::Null()});
     },
     0},
    {[](bde::PxDatabase& a, bde::PxDatabase& b) {
         Wide(a, "A");
         Wide(b, "B");
     },
     4096},
    {[](bde::PxDatabase& a, bde::PxDatabase& b) {
         Insert(a);
         bde::PxTableSpec s;
         s.fields = {{"K", bde::PxFieldType::Alpha, 10}, {"V", bde::PxFieldType::Memo, 5}};
         s.keyFieldCount = 1;
         a.CreateTable("NEW", s)->Insert({rtl::Variant("A"), pxfuzz::Memo(1, 900)});
         a.DropTable("HEAP");
         KeyChange(b);
         b.RenameTable("HEAP", "HEAP2");
     },
     0},
    // Later units: a change of the first folder alone, a transaction of the
    // second, and a second group, which reuses the spare super-journal.
    {[](bde::PxDatabase& a, bde::PxDatabase& b) {
         Insert(a);
         KeyChange(b);
     },
     0,
     [](bde::PxDatabase& a, bde::PxDatabase&) {
         a.OpenTable("HEAP")->Insert({rtl::Variant::Null(), rtl::Variant("later"), rtl::Variant::Null()});
     }},
    {[](bde::PxDatabase& a, bde::PxDatabase& b) {
         Wide(a, "A");
         Wide(b, "B");
     },
     4096,
     [](bde::PxDatabase&, bde::PxDatabase& b) {
         b.StartTransaction();
         Delete(b);
         KeyChange(b);
         b.Commit();
     }},
    {[](bde::PxDatabase& a, bde::PxDatabase& b) {
         Insert(a);
         KeyChange(b);
     },
     0,
     [](bde::PxDatabase& a, bde::PxDatabase& b) {
         Group(a, b, [](bde::PxDatabase& a, bde::PxDatabase& b) {
             Delete(a);
             b.OpenTable("HEAP")->Insert({rtl::Variant::Null(), rtl::Variant("again"), rtl::Variant::Null()});
         });
     }},
};

struct GroupRun {
    Files folders[2];
    Files first[2]; // with a later unit: as the group left them
    bool committed = false; // the last unit passed its commit point
    bool failed = false;    // it raised an error
    long steps = 0;
    long done = 0; // the operations done, that changed something
};

// Both folders after the group change (and its later unit), the operation
// `n` of the last unit failing (0: never): the process killed there, or
// with `sticky` that operation's path failing from then on; the folder
// objects gone.
GroupRun RunGroup(const Files (&start)[2], const GroupChange& change, long n, bool sticky = false)
{
    GroupRun run;
    pxfuzz::MemoryFileSystem fs;
    fs.folders = {kFolders[0], kFolders[1]};
    for (int i = 0; i < 2; ++i) fs.SetFolder(start[i], kFolders[i]);
    bool last = false;
    // The commit point: a super-journal renamed to its committed name, or a
    // folder's journal removed by a unit of its own (before the process was
    // killed, nothing is rolled back).
    fs.renamed = [&](const std::string&, const std::string& to) {
        if (last && to.size() > 4 && to.compare(to.size() - 4, 4, ".CMT") == 0) run.committed = true;
    };
    fs.removed = [&](const std::string& path) {
        const std::string tail = std::string("/") + kJournal;
        if (last && !sticky && path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
            run.committed = true;
    };
    {
        bde::PxOpenOptions o;
        o.fileSystem = &fs;
        o.cacheBytes = change.cacheBytes;
        bde::PxDatabase a(kFolders[0], o), b(kFolders[1], o);
        try {
            if (change.later) {
                Group(a, b, change.run);
                for (int i = 0; i < 2; ++i) run.first[i] = fs.Folder(kFolders[i]);
            }
            last = true;
            fs.count = 0;
            fs.failAt = n;
            fs.dead = !sticky;
            fs.sticky = sticky;
            if (change.later) change.later(a, b);
            else Group(a, b, change.run);
        } catch (const bde::EPxError&) {
            run.failed = true;
        }
        // What the folder objects do as they go is no commit.
        last = false;
    }
    fs.renamed = nullptr;
    fs.removed = nullptr;
    run.steps = fs.count;
    run.done = fs.done;
    for (int i = 0; i < 2; ++i) run.folders[i] = fs.Folder(kFolders[i]);
    return run;
}

struct Sides {
    Files before[2], after[2];
};
struct GroupSeed {
    std::size_t change; // into kGroupChanges, and its Sides
    Files folders[2];   // as the killed change left them
    bool committed;
};
struct GroupSeeds {
    std::vector<Sides> sides;
    std::vector<GroupSeed> seeds;
};

bool LeavesJournals(const Files& f)
{
    return std::any_of(f.begin(), f.end(), [](const auto& file) { return IsJournalFile(file.first) || IsSuperFile(file.first); });
}

// Each group change killed, or failing on a path, at every operation, the
// states that leave a journal or a super-journal in either folder, each
// once (the same number of operations done: the same state, but for the
// random name of the super-journal).
GroupSeeds MakeGroupSeeds()
{
    Files start[2] = {pxfuzz::SeedFolder(), {}};
    {
        // The second folder's tables differ from the first's.
        pxfuzz::MemoryFileSystem fs;
        fs.SetFolder(start[0]);
        bde::PxOpenOptions o;
        o.fileSystem = &fs;
        {
            bde::PxDatabase db(pxfuzz::kFolder, o);
            Insert(db);
        }
        start[1] = fs.Folder();
    }
    GroupSeeds out;
    for (std::size_t c = 0; c < std::size(kGroupChanges); ++c) {
        const GroupChange& change = kGroupChanges[c];
        const GroupRun clean = RunGroup(start, change, 0);
        FUZZ_CHECK(clean.committed && !clean.failed);
        const Files(&first)[2] = change.later ? clean.first : start;
        out.sides.push_back({{first[0], first[1]}, {clean.folders[0], clean.folders[1]}});
        FUZZ_CHECK(Tables(first[0]) != Tables(clean.folders[0]) || Tables(first[1]) != Tables(clean.folders[1]));
        for (bool sticky : {false, true}) {
            if (sticky && change.later) continue;
            std::set<long> seen;
            for (long n = 1; n <= clean.steps; ++n) {
                GroupRun run = RunGroup(start, change, n, sticky);
                if (!LeavesJournals(run.folders[0]) && !LeavesJournals(run.folders[1])) continue;
                if (!seen.insert(run.done).second) continue;
                out.seeds.push_back({c, {std::move(run.folders[0]), std::move(run.folders[1])}, run.committed});
            }
        }
    }
    return out;
}

// ---- a journal's records, to edit them

struct Frame {
    std::uint8_t type;
    Bytes payload;
    std::uint32_t crc; // as stored
};
struct Framed {
    Bytes header;
    std::vector<Frame> frames;
    Bytes rest; // what does not frame
};

Framed Split(const Bytes& j)
{
    constexpr std::size_t header = 40;
    Framed f;
    if (j.size() < header) {
        f.rest = j;
        return f;
    }
    f.header.assign(j.begin(), j.begin() + header);
    std::size_t pos = header;
    while (pos + 9 <= j.size()) {
        const std::uint32_t len = GetU32(j, pos + 1);
        if (j.size() - pos - 9 < len) break;
        const auto at = j.begin() + static_cast<std::ptrdiff_t>(pos);
        f.frames.push_back({j[pos], Bytes(at + 5, at + 5 + len), GetU32(j, pos + 5 + len)});
        pos += 9 + len;
    }
    f.rest.assign(j.begin() + static_cast<std::ptrdiff_t>(pos), j.end());
    return f;
}

// The journal again, each record with the checksum it had (Seal makes
// them fit).
Bytes Join(const Framed& f)
{
    Bytes j = f.header;
    for (const Frame& fr : f.frames) {
        const std::size_t at = j.size();
        j.resize(at + 5);
        j[at] = fr.type;
        PutN(j, at + 1, fr.payload.size(), 4);
        j.insert(j.end(), fr.payload.begin(), fr.payload.end());
        j.resize(j.size() + 4);
        PutN(j, j.size() - 4, fr.crc, 4);
    }
    j.insert(j.end(), f.rest.begin(), f.rest.end());
    return j;
}

void PutName(Bytes& b, const std::string& name)
{
    b.push_back(static_cast<std::uint8_t>(name.size()));
    b.push_back(static_cast<std::uint8_t>(name.size() >> 8));
    b.insert(b.end(), name.begin(), name.end());
}

std::string FolderCandidate(std::uint8_t k)
{
    static const char* const folders[] = {"/db", "/db2", "/db2", "/db", "/nowhere", "", "db", "/db/"};
    return folders[k % std::size(folders)];
}

// The super-journal record (type 5) naming `super` and `own` (no checksum).
Frame SuperFrame(const std::string& super, const std::string& own)
{
    Frame f{5, {}, 0};
    PutName(f.payload, super);
    PutName(f.payload, own);
    return f;
}

// The folders record (type 6), counting `count` of them (no checksum).
Frame GroupFrame(const std::vector<std::string>& folders, std::uint32_t count)
{
    Frame f{6, {}, 0};
    for (int i = 0; i < 4; ++i) f.payload.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
    for (const std::string& folder : folders) PutName(f.payload, folder);
    return f;
}

// Edits the records of the transaction (types 5 and 6) of the journal of
// folder `own`: the super-journal they name (`super`: the one of the seed),
// the folder, the folders of the transaction; removed, added or moved.
void EditGroupRecords(Bytes& j, pxfuzz::Input& in, const std::string& own, const std::string& super)
{
    Framed f = Split(j);
    const int edits = 1 + in.Byte() % 3;
    for (int e = 0; e < edits; ++e) {
        const std::uint8_t kind = in.Byte();
        const auto find = [&](std::uint8_t type) {
            return std::find_if(f.frames.begin(), f.frames.end(), [&](const Frame& fr) { return fr.type == type; });
        };
        switch (kind % 6) {
        case 0: // the super-journal named
            if (auto it = find(5); it != f.frames.end()) {
                const std::string base = super.substr(super.rfind('/') + 1);
                const std::string names[] = {super.substr(0, super.size() - 4) + ".CMT",
                                             std::string(pxfuzz::kFolder2) + "/" + base,
                                             std::string(pxfuzz::kFolder) + "/PXSUPER-0123456789ABCDEF.JNL",
                                             "/nowhere/" + base,
                                             std::string(pxfuzz::kFolder) + "/./" + base,
                                             base,
                                             "",
                                             super};
                Bytes payload;
                PutName(payload, names[kind / 8 % std::size(names)]);
                // The folder's name, as it was.
                const std::size_t first = 2 + static_cast<std::size_t>(it->payload.size() >= 2 ? it->payload[0] | it->payload[1] << 8 : 0);
                if (first <= it->payload.size()) payload.insert(payload.end(), it->payload.begin() + static_cast<std::ptrdiff_t>(first), it->payload.end());
                it->payload = std::move(payload);
            }
            break;
        case 1: // the folder's own name
            if (auto it = find(5); it != f.frames.end()) {
                const std::size_t first = 2 + static_cast<std::size_t>(it->payload.size() >= 2 ? it->payload[0] | it->payload[1] << 8 : 0);
                if (first <= it->payload.size()) {
                    it->payload.resize(first);
                    PutName(it->payload, FolderCandidate(kind / 8));
                }
            }
            break;
        case 2: // the folders of the transaction
            if (auto it = find(6); it != f.frames.end()) {
                std::vector<std::string> folders(kind / 8 % 4);
                for (auto& folder : folders) folder = FolderCandidate(in.Byte());
                const std::uint32_t count = static_cast<std::uint32_t>(folders.size()) + (kind & 0x80 ? 1 : 0);
                *it = GroupFrame(folders, count);
            }
            break;
        case 3: // both removed
            f.frames.erase(std::remove_if(f.frames.begin(), f.frames.end(), [](const Frame& fr) { return fr.type == 5 || fr.type == 6; }),
                           f.frames.end());
            break;
        case 4: { // a pair added
            const std::size_t at = in.Byte() % (f.frames.size() + 1);
            const Frame pair[] = {SuperFrame(super, own), GroupFrame({pxfuzz::kFolder, pxfuzz::kFolder2}, 2)};
            f.frames.insert(f.frames.begin() + static_cast<std::ptrdiff_t>(at), std::begin(pair), std::end(pair));
            break;
        }
        default: { // both moved
            std::vector<Frame> moved;
            for (auto it = f.frames.begin(); it != f.frames.end();) {
                if (it->type == 5 || it->type == 6) {
                    moved.push_back(std::move(*it));
                    it = f.frames.erase(it);
                } else {
                    ++it;
                }
            }
            const std::size_t at = in.Byte() % (f.frames.size() + 1);
            f.frames.insert(f.frames.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
            break;
        }
        }
    }
    j = Join(f);
}

// A super-journal, well formed, listing `folders`.
Bytes SuperBytes(const std::vector<std::string>& folders)
{
    Bytes b = {'P', 'X', 'S', 'U', 'P', 'E', 'R', 0x01};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(folders.size() >> (8 * i)));
    for (const std::string& f : folders) PutName(b, f);
    const std::uint32_t crc = bde::PxCrc32(b.data(), b.size());
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return b;
}

enum class Outcome { Done, Refused, Failed };
constexpr int kEitherSide = 2;

// What a group input checks: the sides of its change, which side its kill
// was on, and how much of that may be checked.
struct GroupCheck {
    const Sides& sides;
    bool committed;
    bool crafted; // journal records changed and sealed again: weak promises only
};

// Recovers folder `i` (PxJournal::Recover, or the open of the folder) and
// checks what it did; its side (0 before, 1 after) when it is done.
Outcome RecoverFolder(pxfuzz::MemoryFileSystem& fs, int i, bool open, const GroupCheck& c, int& side)
{
    const Files was[2] = {fs.Folder(kFolders[0]), fs.Folder(kFolders[1])};
    Outcome out = Outcome::Done;
    try {
        if (open) {
            bde::PxOpenOptions o;
            o.fileSystem = &fs;
            bde::PxDatabase db(kFolders[i], o);
        } else {
            bde::PxJournal::Recover(fs, kFolders[i]);
        }
    } catch (const bde::EPxJournalDamaged&) {
        out = Outcome::Refused;
    } catch (const bde::EPxError&) {
        out = Outcome::Failed;
    }
    const Files now[2] = {fs.Folder(kFolders[0]), fs.Folder(kFolders[1])};
    // Only the table files and the journal of the folder change; a
    // super-journal of either folder may only go; nothing else comes.
    for (int f = 0; f < 2; ++f) {
        for (const auto& [name, bytes] : was[f]) {
            if (f == i && (bde::PxIsTableFileName(name) || IsJournalFile(name))) continue;
            const auto it = now[f].find(name);
            FUZZ_CHECK(it == now[f].end() ? IsSuperFile(name) : it->second == bytes);
        }
        for (const auto& [name, bytes] : now[f]) FUZZ_CHECK(was[f].count(name) || (f == i && bde::PxIsTableFileName(name)));
    }
    if (out == Outcome::Done) {
        for (const auto& [name, bytes] : now[i]) FUZZ_CHECK(!IsJournalFile(name));
        const Files tables = Tables(now[i]);
        side = tables == Tables(c.sides.before[i]) ? 0 : tables == Tables(c.sides.after[i]) ? 1 : -1;
        // A folder the last unit did not change is on either side.
        if (side == 0 && Tables(c.sides.before[i]) == Tables(c.sides.after[i])) side = kEitherSide;
        if (!c.crafted) {
            FUZZ_CHECK(side != -1);                  // before or after, never between
            FUZZ_CHECK(side == kEitherSide || side == (c.committed ? 1 : 0)); // and the side the commit was on
        }
    } else if (out == Outcome::Refused || !c.crafted) {
        // Refused: nothing of either folder touched (a journal that counts
        // nothing, under a put-aside name, may have gone first).
        Files kept = was[i];
        for (const char* aside : bde::pxnames::kJournalAside)
            if (!now[i].count(aside)) kept.erase(aside);
        FUZZ_CHECK(now[i] == kept);
        FUZZ_CHECK(now[1 - i] == was[1 - i]);
    } else {
        // A crafted image far into a file, refused by the disk: the journal
        // is kept for the next try.
        FUZZ_CHECK(!was[i].count(kJournal) || now[i].count(kJournal));
    }
    return out;
}

// Input: the seed (two bytes); what happens to the super-journal (left
// alone, lost, cut, bytes edited, unreadable, rewritten well formed
// listing other folders) and its details; whether the folders' journals
// cannot be looked up either; for each journal, whether the records of
// the transaction are edited, its bytes edited (EditFolder), and whether
// it is sealed again; then the order of the recoveries and, for each
// folder, whether it is recovered by PxJournal::Recover or by opening it.
// Both folders are recovered, then, with every path readable again, both
// once more.
void FuzzGroup(pxfuzz::Input& in)
{
    static const GroupSeeds all = MakeGroupSeeds();
    const GroupSeed& seed = all.seeds[in.Int(2) % all.seeds.size()];
    Files folder[2] = {seed.folders[0], seed.folders[1]};
    std::set<std::string> unreadable;

    // The super-journal of the first folder the seed left (pending first,
    // then committed, then any other).
    std::string superName;
    for (const char* ext : {".JNL", ".CMT", ""})
        for (const auto& [name, bytes] : folder[0])
            if (superName.empty() && IsSuperFile(name) && name.ends_with(ext)) superName = name;
    const std::string superPath = std::string(pxfuzz::kFolder) + "/" + superName;
    const std::string named = superName.empty() ? std::string(pxfuzz::kFolder) + "/PXSUPER-00000000000000AB.JNL"
                                                : superPath.substr(0, superPath.size() - 4) + ".JNL";
    const std::uint8_t fate = in.Byte() % 6;
    bool superChanged = false;
    if (!superName.empty()) {
        Bytes& s = folder[0][superName];
        const Bytes was = s;
        switch (fate) {
        case 1: // lost
            folder[0].erase(superName);
            break;
        case 2: // cut
            s.resize(in.Byte() % (s.size() + 1));
            break;
        case 3: { // bytes edited
            Files one = {{superName, s}};
            pxfuzz::EditFolder(one, in);
            s = one.begin()->second;
            break;
        }
        case 4:
            unreadable.insert(superPath);
            break;
        case 5: { // well formed, listing other folders
            std::vector<std::string> folders(in.Byte() % 4);
            for (auto& f : folders) f = FolderCandidate(in.Byte());
            s = SuperBytes(folders);
            break;
        }
        default:
            break;
        }
        superChanged = !folder[0].count(superName) || folder[0].at(superName) != was;
    }
    const std::uint8_t lookups = in.Byte();
    if (lookups % 8 == 0)
        for (int i = 0; i < 2; ++i)
            if (lookups & (8 << i)) unreadable.insert(std::string(kFolders[i]) + "/" + kJournal);

    bool journalsChanged = false, crafted = false;
    for (int i = 0; i < 2; ++i) {
        const std::uint8_t how = in.Byte();
        auto it = folder[i].find(kJournal);
        if (it == folder[i].end() || how % 8 == 0) continue;
        const Bytes was = it->second;
        if (how & 1) EditGroupRecords(it->second, in, kFolders[i], named);
        if (how & 2) {
            Files one = {{kJournal, it->second}};
            pxfuzz::EditFolder(one, in);
            it->second = one.begin()->second;
        }
        const bool seal = (how & 4) != 0;
        if (seal) Seal(it->second);
        if (it->second != was) {
            journalsChanged = true;
            crafted = crafted || seal;
        }
    }
    const std::uint8_t order = in.Byte();
    const int first = order & 1;
    const bool open[2] = {(order & 2) != 0, (order & 4) != 0};

    pxfuzz::MemoryFileSystem fs;
    fs.folders = {kFolders[0], kFolders[1]};
    for (int i = 0; i < 2; ++i) {
        folder[i]["notes.txt"] = {'n', 'o', 't', 'e', static_cast<std::uint8_t>('0' + i)};
        fs.SetFolder(folder[i], kFolders[i]);
    }
    fs.unreadable = unreadable;
    const GroupCheck check{all.sides[seed.change], seed.committed, crafted};
    int side[2] = {-1, -1};
    bool done[2] = {false, false};
    for (int round = 0; round < 2; ++round) {
        if (round == 1) fs.unreadable.clear();
        for (int k = 0; k < 2; ++k) {
            const int i = k ^ first;
            int now = -1;
            if (RecoverFolder(fs, i, open[i], check, now) != Outcome::Done) continue;
            if (!crafted) {
                // Done again, it stays where it was; both on the same side.
                if (done[i]) FUZZ_CHECK(now == side[i]);
                if (done[1 - i] && now != kEitherSide && side[1 - i] != kEitherSide) FUZZ_CHECK(now == side[1 - i]);
            }
            done[i] = true;
            side[i] = now;
        }
    }
    if (!superChanged && !journalsChanged) {
        // Nothing lost or damaged: both folders recover, and nothing of
        // the transaction is left.
        FUZZ_CHECK(done[0] && done[1]);
        for (int i = 0; i < 2; ++i)
            for (const auto& [name, bytes] : fs.Folder(kFolders[i])) FUZZ_CHECK(!IsSuperFile(name) && !IsJournalFile(name));
    }
}

// The input after its first byte: see the top of the file.
void FuzzOne(pxfuzz::Input& in)
{
    static const std::vector<Seed> seeds = Seeds();
    const Seed& seed = seeds[in.Byte() % seeds.size()];
    const bool seal = (in.Byte() & 1) != 0;
    Files journalOnly = {{kJournal, seed.killed.at(kJournal)}};
    pxfuzz::EditFolder(journalOnly, in);
    Files folder = seed.killed;
    folder[kJournal] = journalOnly.begin()->second;
    if (seal) Seal(folder[kJournal]);
    folder["notes.txt"] = {'n', 'o', 't', 'e'};

    pxfuzz::MemoryFileSystem fs;
    fs.SetFolder(folder);
    bool recovered = false;
    try {
        recovered = bde::PxJournal::Recover(fs, pxfuzz::kFolder);
    } catch (const bde::EPxJournalDamaged&) {
        FUZZ_CHECK(fs.Folder() == folder); // refused: nothing touched, the journal kept
    } catch (const bde::EPxError&) {
        // A write the disk refused (a crafted image far into a file): the
        // rollback stopped, and its journal is kept for the next try.
        FUZZ_CHECK(seal && fs.Folder().count(kJournal) != 0);
    }
    const Files now = fs.Folder();
    FUZZ_CHECK(now.at("notes.txt") == folder.at("notes.txt"));
    if (recovered) {
        FUZZ_CHECK(!now.count(kJournal));
        if (!seal || folder.at(kJournal) == seed.killed.at(kJournal)) {
            Files tables = now;
            tables.erase("notes.txt");
            FUZZ_CHECK(tables == seed.before);
        }
    }
    // Whatever is left opens and reads, or is refused by the engine.
    bde::PxOpenOptions o;
    o.fileSystem = &fs;
    try {
        bde::PxDatabase db(pxfuzz::kFolder, o);
        for (const auto& name : db.TableNames()) {
            try {
                auto t = db.OpenTable(name);
                pxfuzz::ReadAll(*t);
            } catch (const bde::EPxError&) {
            }
        }
    } catch (const bde::EPxError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    pxfuzz::Input in(data, size);
    if (in.Byte() % 2 == 0) FuzzOne(in);
    else FuzzGroup(in);
    return 0;
}
