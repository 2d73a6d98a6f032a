// Every file a unit of work writes or creates, and every folder whose
// entries it changes, is durable before the unit's commit point: for each
// kind of unit the engine has, in one folder and in a group of two.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/bde/PxDatabase.h"
#include "tests/platform/bde/PxRecorder.h"
#include "tests/platform/bde/PxTestSupport.h"

namespace bde {
namespace {

using test::Recorder;
using test::TempFolder;

// Sixty rows, ids 1 to kRows: UpdateAll and the restructuring unit walk the same ids, so each one
// must exist in the table MakeTable builds.
constexpr int kRows = 60;

// The memo table's spec with its second field made required, which gives the table a .VAL file to
// sync as well; extraField adds a Long field MORE, so the restructured copy's spec differs from
// T's.
PxTableSpec TableSpec(bool extraField = false)
{
    PxTableSpec s = test::MemoTableSpec();
    s.fields[1].required = true; // a .VAL file
    if (extraField) s.fields.push_back({"MORE", PxFieldType::Long, 0});
    return s;
}

// Values in field order: id, name, id % 4 as a small integer, and a memo of `note` 'n' characters;
// Row(3, 111) gives {3, "name 3", 3, 111 n's}.
std::vector<rtl::Variant> Row(int id, std::size_t note)
{
    return {rtl::Variant(id), rtl::Variant("name " + rtl::IntToStr(id)), rtl::Variant::SmallInt(static_cast<std::int16_t>(id % 4)),
            rtl::Variant(std::string(note, 'n'))};
}

// Builds T through a database opened without the recorder, so the writes that create it are not
// among the ops checked later. Memo lengths are id * 37 % 900: id 25 gives 925 % 900 = 25
// characters.
void MakeTable(const std::string& folder)
{
    PxDatabase db(folder);
    auto t = test::CreateMemoTable(db, TableSpec());
    for (int id = 1; id <= kRows; ++id) t->Insert(Row(id, static_cast<std::size_t>(id * 37 % 900)));
}

// Seeks every id by its key and dereferences the result, so ids 1 to kRows must all be present;
// each record gets a new name and group 9.
void UpdateAll(PxDatabase& db)
{
    auto t = db.OpenTable("T");
    for (int id = 1; id <= kRows; ++id)
        t->Update(*t->Seek({rtl::Variant(id)}), {{1, rtl::Variant("changed " + rtl::IntToStr(id))}, {2, rtl::Variant::SmallInt(9)}});
}

// Commit is reached only if fn returns; if fn throws, the transaction is left open.
void InTransaction(PxDatabase& db, const std::function<void()>& fn)
{
    db.StartTransaction();
    fn();
    db.Commit();
}

// One kind of unit of work; a cacheBytes of 4096 is small enough that the unit's changes go out to
// the files before its commit point.
struct Unit {
    const char* name;
    std::size_t cacheBytes; // 0: the default
    std::function<void(PxDatabase&)> run;
};

// Indexed by the test parameter; each name also becomes a test name.
const Unit kUnits[] = {
    {"an update of its own, in the cache", 0,
     [](PxDatabase& db) {
         auto t = db.OpenTable("T");
         t->Update(*t->Seek({rtl::Variant(7)}), {{1, rtl::Variant("seven")}});
     }},
    {"a transaction beyond the cache", 4096, [](PxDatabase& db) { InTransaction(db, [&] { UpdateAll(db); }); }},
    {"blobs inserted and rewritten", 0,
     [](PxDatabase& db) {
         InTransaction(db, [&] {
             auto t = db.OpenTable("T");
             t->Insert(Row(500, 7000));
             t->Update(*t->Seek({rtl::Variant(3)}), {{3, rtl::Variant(std::string(5000, 'r'))}});
         });
     }},
    {"a table created as a change of its own, then a row", 0,
     [](PxDatabase& db) { db.CreateTable("N", TableSpec())->Insert(Row(1, 3000)); }},
    {"a table created in a transaction, with a row", 0,
     [](PxDatabase& db) { InTransaction(db, [&] { db.CreateTable("N", TableSpec())->Insert(Row(1, 3000)); }); }},
    {"a table created in a transaction beyond the cache", 4096,
     [](PxDatabase& db) {
         InTransaction(db, [&] {
             auto n = db.CreateTable("N", TableSpec());
             for (int id = 1; id <= 40; ++id) n->Insert(Row(id, 700));
         });
     }},
    {"a table changed, then dropped", 0,
     [](PxDatabase& db) {
         InTransaction(db, [&] {
             UpdateAll(db);
             db.DropTable("T");
         });
     }},
    {"a table changed, then renamed", 0,
     [](PxDatabase& db) {
         InTransaction(db, [&] {
             UpdateAll(db);
             db.RenameTable("T", "R");
         });
     }},
    {"a table restructured: copied into a new one that takes its name", 0,
     [](PxDatabase& db) {
         InTransaction(db, [&] {
             auto t = db.OpenTable("T");
             auto n = db.CreateTable("T_NEW", TableSpec(true));
             for (int id = 1; id <= kRows; ++id) {
                 std::vector<rtl::Variant> v = Row(id, static_cast<std::size_t>(id * 11 % 500));
                 v.push_back(rtl::Variant(id * 2));
                 n->Insert(v);
             }
             // Both handles are let go before T is dropped and T_NEW takes its name, so no handle
             // to either table is held while their files change.
             n = nullptr;
             t = nullptr;
             db.DropTable("T");
             db.RenameTable("T_NEW", "T");
         });
     }},
};

class PxCommitSync : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PxCommitSync, EveryFileTheUnitWroteIsSyncedBeforeItsCommitPoint)
{
    const Unit& u = kUnits[GetParam()];
    TempFolder dir;
    MakeTable(dir.Path());
    // Every file operation of the unit goes through this recorder, and the database is closed at
    // the end of the block, so writes made on close are recorded too.
    Recorder fs;
    {
        PxOpenOptions o;
        o.fileSystem = &fs;
        o.cacheBytes = u.cacheBytes;
        PxDatabase db(dir.Path(), o);
        u.run(db);
    }
    // The recorded ops are checked for files and folders changed but not synced before a commit
    // point; at least one commit is required, so an empty unsynced list cannot come from a unit
    // that never committed.
    const test::CommitSyncs c = test::CheckCommitSyncs(fs.ops);
    EXPECT_GT(c.commits, 0);
    for (const std::string& s : c.unsynced) ADD_FAILURE() << "not synced: " << s;
}

// One test per unit; characters that are not letters or digits become '_', since test names allow
// only those.
INSTANTIATE_TEST_SUITE_P(Units, PxCommitSync, ::testing::Range<std::size_t>(0, std::size(kUnits)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string n = kUnits[info.param].name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(PxCommitSyncGroup, EveryFileOfEitherFolderIsSyncedBeforeTheGroupCommits)
{
    for (const std::size_t cache : {std::size_t{0}, std::size_t{4096}}) {
        SCOPED_TRACE(cache);
        TempFolder root;
        const std::string a = root.Sub("A"), b = root.Sub("B");
        MakeTable(a);
        MakeTable(b);
        Recorder fs;
        {
            PxOpenOptions o;
            o.fileSystem = &fs;
            o.cacheBytes = cache;
            PxDatabase da(a, o), db(b, o);
            for (int round = 0; round < 2; ++round) {
                da.StartTransaction();
                // db joins da's transaction, so da.Commit commits the changes of both folders at
                // once. Two rounds, each creating its own table (N0, then N1), give exactly two
                // commits.
                db.JoinTransaction(da);
                UpdateAll(da);
                db.CreateTable(round == 0 ? "N0" : "N1", TableSpec())->Insert(Row(1, 2500));
                UpdateAll(db);
                da.Commit();
            }
        }
        const test::CommitSyncs c = test::CheckCommitSyncs(fs.ops);
        EXPECT_EQ(c.commits, 2);
        for (const std::string& s : c.unsynced) ADD_FAILURE() << "not synced: " << s;
    }
}

// A protected table (scrambled blocks and blob file), changed in a transaction.
TEST(PxCommitSyncProtected, AProtectedTablesFilesAreSyncedBeforeTheCommitPoint)
{
    TempFolder dir;
    std::vector<std::vector<test::Cell>> rows;
    for (int i = 1; i <= 120; ++i)
        rows.push_back({test::Cell::Text(std::to_string(1000 + i).insert(0, "K")), test::Cell::Long(i),
                        test::Cell::Text(std::string(static_cast<std::size_t>(i * 9), 'm'))});
    // One key field (CODE), a password and a primary index file, so the table has scrambled
    // blocks, a scrambled blob file and a .PX to sync. Codes run "K1001" to "K1120", with memos of
    // 9 * i characters.
    test::PxlibWrite(dir.File("SECRET.DB"), {{"CODE", pxfAlpha, 8}, {"N", pxfLong, 4}, {"NOTE", pxfMemoBLOb, 10}}, 1,
                     rows, dir.File("SECRET.MB"), "letmein", dir.File("SECRET.PX"));
    Recorder fs;
    {
        PxOpenOptions o;
        o.fileSystem = &fs;
        o.passwords = {"letmein"};
        PxDatabase db(dir.Path(), o);
        InTransaction(db, [&] {
            auto t = db.OpenTable("SECRET");
            t->Insert({rtl::Variant("K9999"), rtl::Variant(5), rtl::Variant(std::string(4000, 'z'))});
            // Field 2 is NOTE: an existing record's memo is replaced by a 3000-character one.
            t->Update(*t->Seek({rtl::Variant("K1010")}), {{2, rtl::Variant(std::string(3000, 'q'))}});
        });
    }
    const test::CommitSyncs c = test::CheckCommitSyncs(fs.ops);
    // The single transaction must give exactly one commit point.
    EXPECT_EQ(c.commits, 1);
    for (const std::string& s : c.unsynced) ADD_FAILURE() << "not synced: " << s;
}

} // namespace
} // namespace bde
