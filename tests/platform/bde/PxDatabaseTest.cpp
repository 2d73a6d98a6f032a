// The folder: creating tables within the format's limits, listing, dropping,
// renaming, and the undo journal on its own.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bde/PxDatabase.h"
#include "platform/bde/PxJournal.h"
#include "tests/platform/bde/PxTestSupport.h"

namespace bde {
namespace {

using test::TempFolder;

// Builds a table spec from its field list; keyFieldCount 0 means no primary key, which the cases
// below show a secondary index needs.
PxTableSpec Spec(std::vector<PxFieldDef> fields, int keys = 0, std::vector<PxIndexDef> idx = {})
{
    PxTableSpec s;
    s.fields = std::move(fields);
    s.keyFieldCount = keys;
    s.secondaryIndexes = std::move(idx);
    return s;
}

// Makes n Alpha fields of the largest size, named A0, A1 and so on. With n = 200 the record needs
// 200 × 255 = 51000 bytes, which the "does not fit" case expects no block size to hold.
std::vector<PxFieldDef> Alphas(int n)
{
    std::vector<PxFieldDef> f;
    for (int i = 0; i < n; ++i) f.push_back({"A" + rtl::IntToStr(i), PxFieldType::Alpha, 255});
    return f;
}

TEST(PxCreate, DefinitionsOutsideTheLimitsAreRefusedWithTheReason)
{
    std::vector<PxFieldDef> distinct;
    // 256 distinct Long fields, one more than the field limit. Its first 17 fields also serve the
    // case of a 17-field key.
    for (int i = 0; i < 256; ++i) distinct.push_back({"F" + rtl::IntToStr(i), PxFieldType::Long, 0});
    const struct {
        const char* what;
        std::string table;
        PxTableSpec spec;
        PxCreateOptions options;
        const char* mentions;
    } cases[] = {
        {"alpha of 256", "T", Spec({{"A", PxFieldType::Alpha, 256}}), {}, "1 to 255"},
        {"alpha of 0", "T", Spec({{"A", PxFieldType::Alpha, 0}}), {}, "1 to 255"},
        {"memo leader 0", "T", Spec({{"M", PxFieldType::Memo, 0}}), {}, "1 to 240"},
        {"blob leader 250", "T", Spec({{"B", PxFieldType::Blob, 250}}), {}, "0 to 240"},
        {"bcd with 33 decimals", "T", Spec({{"D", PxFieldType::Bcd, 33}}), {}, "0 to 32"},
        {"size given to a long", "T", Spec({{"L", PxFieldType::Long, 7}}), {}, "no size"},
        {"field name of 26 characters", "T", Spec({{std::string(26, 'n'), PxFieldType::Long, 0}}), {}, "25"},
        {"field name twice, in any case", "T", Spec({{"Name", PxFieldType::Long, 0}, {"NAME", PxFieldType::Long, 0}}), {}, "twice"},
        {"field name outside the code page", "T", Spec({{"\xe4\xb8\xad", PxFieldType::Long, 0}}), {}, "code page"},
        {"no fields", "T", Spec({}), {}, "1 to 255"},
        {"256 fields", "T", Spec(distinct), {}, "1 to 255"},
        {"record larger than any block", "T", Spec(Alphas(200)), {}, "does not fit"},
        {"key on a memo", "T", Spec({{"M", PxFieldType::Memo, 10}}, 1), {}, "key"},
        {"key of 17 fields", "T", Spec(std::vector<PxFieldDef>(distinct.begin(), distinct.begin() + 17), 17), {}, "16"},
        {"logical in a 4.0 table", "T", Spec({{"L", PxFieldType::Logical, 0}}), {kPxVersion40, 0, 0}, "5.0"},
        {"secondary index without a key", "T", Spec({{"A", PxFieldType::Long, 0}}, 0, {{"", {"A"}}}), {}, "primary key"},
        {"secondary index on a missing field", "T",
         Spec({{"A", PxFieldType::Long, 0}, {"B", PxFieldType::Long, 0}}, 1, {{"", {"C"}}}), {}, "\"C\""},
        {"unique secondary index", "T",
         Spec({{"A", PxFieldType::Long, 0}, {"B", PxFieldType::Long, 0}}, 1, {{"", {"B"}, false, true}}), {}, "unique"},
        {"unnamed index of two fields", "T",
         Spec({{"A", PxFieldType::Long, 0}, {"B", PxFieldType::Long, 0}}, 1, {{"", {"A", "B"}}}), {}, "name"},
        {"table name with a slash", "A/B", Spec({{"A", PxFieldType::Long, 0}}), {}, "table name"},
        {"empty table name", "", Spec({{"A", PxFieldType::Long, 0}}), {}, "table name"},
    };
    // Each case gets a fresh folder, so the emptiness check below sees only what that one refused
    // create left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        PxDatabase db(dir.Path());
        try {
            db.CreateTable(c.table, c.spec, c.options);
            // Reaching this line means CreateTable accepted a definition it must refuse. The catch
            // then checks that the message names the broken limit by looking for a substring.
            ADD_FAILURE() << "created";
        } catch (const EPxError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
        // A refused definition must write no file at all, not even a partial .DB, so the checks
        // come before anything reaches the disk.
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "nothing is left behind";
    }
}

TEST(PxCreate, ChoosesABlockSizeThatHoldsTheRecord)
{
    const struct {
        int alpha;
        int fields;
        int blockSize;
    } cases[] = {{10, 1, 2048}, {255, 10, 4096}, {255, 40, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        TempFolder dir;
        PxDatabase db(dir.Path());
        std::vector<PxFieldDef> f;
        for (int i = 0; i < c.fields; ++i) f.push_back({"F" + rtl::IntToStr(i), PxFieldType::Alpha, c.alpha});
        auto t = db.CreateTable("T", Spec(f));
        // The header is read back from the file's bytes, so the test checks the block size written
        // to disk, not one the engine keeps in memory.
        const auto h = PxParseHeader(test::ReadFileBytes(dir.File("T.DB")), "T.DB");
        EXPECT_EQ(h.BlockSize(), c.blockSize);
        // One row with "v" in every field is read back through test::PxlibRead. This confirms a
        // file with the chosen block size holds a record that reader accepts.
        t->Insert(std::vector<rtl::Variant>(static_cast<std::size_t>(c.fields), rtl::Variant("v")));
        EXPECT_EQ(test::PxlibRead(dir.File("T.DB")).rows.size(), 1u);
    }
}

TEST(PxCreate, NewTablesAreParadoxFilesOfTheFolder)
{
    TempFolder dir;
    PxDatabase db(dir.Path());
    // Five fields with keyFieldCount 1, so DBID alone is the primary key.
    auto t = db.CreateTable("VELMO_DBINFO", Spec({{"DBID", PxFieldType::Alpha, 64}, {"DBCAPTION", PxFieldType::Alpha, 200},
                                                 {"IDGROUP", PxFieldType::Long, 0}, {"IDNUMBER", PxFieldType::Long, 0},
                                                 {"VERSION", PxFieldType::Long, 0}}, 1));
    // The caption is non-ASCII text, checked below to come back unchanged through the table's code
    // page.
    t->Insert({rtl::Variant("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"), rtl::Variant("База"), rtl::Variant(1),
               rtl::Variant(1000), rtl::Variant(265)});
    const auto h = PxParseHeader(test::ReadFileBytes(dir.File("VELMO_DBINFO.DB")), "x");
    // The defaults of a new table: version 7.0, code page 1251, the "ancyrr" sort order and file
    // type 0.
    EXPECT_EQ(h.version, kPxVersion70);
    EXPECT_EQ(h.codePage, 1251);
    EXPECT_EQ(h.sortOrderId, "ancyrr");
    EXPECT_EQ(h.fileType, 0);
    const auto px = test::PxlibRead(dir.File("VELMO_DBINFO.DB"));
    ASSERT_EQ(px.rows.size(), 1u);
    EXPECT_EQ(px.rows[0][1], "База");
    EXPECT_EQ(px.rows[0][4], "265");
    // Table names match without regard to case, both for lookup and for the "already exists"
    // refusal on the next line.
    EXPECT_TRUE(db.TableExists("velmo_dbinfo"));
    EXPECT_THROW(db.CreateTable("Velmo_DbInfo", Spec({{"A", PxFieldType::Long, 0}})), EPxError) << "exists in another case";
}

TEST(PxFolder, ListsDropsAndRenamesTables)
{
    TempFolder dir;
    PxDatabase db(dir.Path());
    // A memo field and one secondary index on G give each table the five files listed below: .DB,
    // .PX, .MB, .X02 and .Y02.
    const auto spec = Spec({{"ID", PxFieldType::Long, 0}, {"G", PxFieldType::Long, 0}, {"M", PxFieldType::Memo, 1}}, 1,
                           {{"", {"G"}}});
    // The tables are created in this order, yet TableNames returns them sorted without regard to
    // case.
    for (const char* n : {"beta", "Alpha", "GAMMA"}) db.CreateTable(n, spec)->Insert({rtl::Variant(1), rtl::Variant(2), rtl::Variant("memo text")});
    // A file that is not a table must neither be listed nor be touched by drop or rename.
    test::WriteFileBytes(dir.File("notes.txt"), {1, 2, 3});
    EXPECT_EQ(db.TableNames(), (std::vector<std::string>{"Alpha", "beta", "GAMMA"}));

    // The rename moves every file of the table, as the loop after it checks, including the index
    // and memo files.
    db.RenameTable("beta", "Delta");
    EXPECT_FALSE(db.TableExists("beta"));
    for (const char* f : {"Delta.DB", "Delta.PX", "Delta.MB", "Delta.X02", "Delta.Y02"})
        EXPECT_TRUE(std::filesystem::exists(dir.File(f))) << f;
    auto d = db.OpenTable("delta");
    // The memo text read through the renamed table shows that the .MB file moved along with the
    // .DB file.
    EXPECT_EQ(d->Get(d->Rows().at(0), 2).AsString(), "memo text");
    // VerifyIndexes returns an empty string when the indexes match the data.
    EXPECT_EQ(d->VerifyIndexes(), "");
    EXPECT_THROW(db.RenameTable("Delta", "GAMMA"), EPxError) << "the target exists";
    EXPECT_THROW(db.RenameTable("nothing", "other"), EPxError);

    db.DropTable("GAMMA");
    EXPECT_EQ(db.TableNames(), (std::vector<std::string>{"Alpha", "Delta"}));
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename().string().find("GAMMA"), std::string::npos) << e.path();
    // The throwing OpenTable leaves d unchanged, so d still holds Delta.
    EXPECT_THROW(d = db.OpenTable("GAMMA"), EPxError);
    EXPECT_THROW(db.DropTable("GAMMA"), EPxError);
    EXPECT_TRUE(std::filesystem::exists(dir.File("notes.txt"))) << "other files stay";

    // Drop and rename inside a transaction are undone by its rollback.
    db.StartTransaction();
    // Both the drop and the rename are made inside the transaction. Only Epsilon is listed until
    // the rollback brings back both tables under their old names.
    db.DropTable("Alpha");
    db.RenameTable("Delta", "Epsilon");
    EXPECT_EQ(db.TableNames(), std::vector<std::string>{"Epsilon"});
    db.Rollback();
    EXPECT_EQ(db.TableNames(), (std::vector<std::string>{"Alpha", "Delta"}));
    // Alpha's one row is back, so the rollback restored the dropped files' contents as well as the
    // table's name.
    EXPECT_EQ(db.OpenTable("Alpha")->RecordCount(), 1);
}

TEST(PxFolder, AMissingFolderIsAnError)
{
    // Constructing the database alone throws when the folder is missing; no table call is needed.
    EXPECT_THROW(PxDatabase("/nonexistent/folder/of/tables"), EPxError);
}

TEST(PxFolder, AReleasedFolderClosesItsTables)
{
    TempFolder dir;
    rtl::RefPtr<PxTable> t;
    {
        PxDatabase db(dir.Path());
        // The table's RefPtr outlives the database, which is destroyed at the closing brace.
        t = db.CreateTable("T", Spec({{"A", PxFieldType::Long, 0}}));
    }
    try {
        // Every use of a table whose database is gone must throw an error saying "closed".
        t->RecordCount();
        ADD_FAILURE() << "a table outlived its folder";
    } catch (const EPxError& e) {
        EXPECT_NE(std::string(e.what()).find("closed"), std::string::npos);
    }
}

// ---- the file system -----------------------------------------------------------

// A rename never replaces what has the new name: a file, or a link that
// leads nowhere; both names keep what they had.
TEST(PxFiles, RenameRefusesANameThatIsTaken)
{
    TempFolder dir;
    PxFileSystem& fs = PxDefaultFileSystem();
    test::WriteFileBytes(dir.File("A.DB"), {1});
    test::WriteFileBytes(dir.File("B.DB"), {2});
    // L.DB is a link to GONE.DB, which does not exist. A check that follows links would take L.DB
    // for a free name.
    std::filesystem::create_symlink(dir.File("GONE.DB"), dir.File("L.DB"));
    for (const char* taken : {"B.DB", "L.DB"}) {
        SCOPED_TRACE(taken);
        EXPECT_THROW(fs.Rename(dir.File("A.DB"), dir.File(taken)), EPxIoError);
        // After each refused rename, A.DB still holds its one byte.
        EXPECT_EQ(test::ReadFileBytes(dir.File("A.DB")), std::vector<std::uint8_t>{1});
    }
    EXPECT_EQ(test::ReadFileBytes(dir.File("B.DB")), std::vector<std::uint8_t>{2});
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("L.DB")));
    // A free target name is renamed normally, and the old name is gone afterwards.
    fs.Rename(dir.File("A.DB"), dir.File("C.DB"));
    EXPECT_EQ(test::ReadFileBytes(dir.File("C.DB")), std::vector<std::uint8_t>{1});
    EXPECT_FALSE(std::filesystem::exists(dir.File("A.DB")));
}

// ---- the journal alone ---------------------------------------------------------

TEST(PxJournal, RollbackRestoresBytesSizesNamesAndRemovesNewFiles)
{
    TempFolder dir;
    test::WriteFileBytes(dir.File("A.DB"), {1, 2, 3, 4, 5, 6, 7, 8});
    test::WriteFileBytes(dir.File("B.DB"), {9, 9});
    // The snapshot of the folder taken before the journal starts is what the rollback must
    // reproduce exactly.
    const auto before = test::TakeSnapshot(dir.Path());
    PxFileSystem& fs = PxDefaultFileSystem();
    PxJournal j(fs, dir.Path());
    j.Begin();
    j.Protect("A.DB", 2, 3);
    j.Protect("A.DB", 0, 8); // overlaps: only the rest is kept
    // The rename and the create are noted before they are made. Sync then writes the journal to
    // disk before any change below happens.
    j.NoteRename("B.DB", "C.DB");
    j.NoteCreate("N.DB");
    j.Sync();
    {
        auto a = fs.Open(dir.File("A.DB"), PxOpenMode::ReadWrite);
        // Twelve bytes go over an eight-byte file, so the rollback must also cut A.DB back to its
        // old size.
        a->WriteAt(0, "XXXXXXXXXXXX", 12);
        fs.Rename(dir.File("B.DB"), dir.File("C.DB"));
        fs.Open(dir.File("N.DB"), PxOpenMode::Create)->WriteAt(0, "new", 3);
    }
    // The journal file stays in the folder while the transaction is open.
    EXPECT_TRUE(std::filesystem::exists(dir.File(PxJournal::kFileName)));
    j.Rollback();
    // One equal snapshot covers everything: A.DB's bytes and size, B.DB back under its name, and
    // N.DB removed.
    EXPECT_EQ(test::TakeSnapshot(dir.Path()), before);
}

TEST(PxJournal, ALeftoverJournalIsRolledBackAndATornTailIgnored)
{
    // The process stops while the second Sync appends its records: they are
    // a torn tail the count does not take in, and nothing they cover was
    // touched.
    const struct {
        const char* what;
        bool tornSecondSync;
    } cases[] = {{"whole journal", false}, {"torn last record", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        test::WriteFileBytes(dir.File("A.DB"), {1, 2, 3, 4});
        PxFileSystem& fs = PxDefaultFileSystem();
        test::FaultyFileSystem faulty;
        {
            PxJournal j(faulty, dir.Path());
            j.Begin();
            j.Protect("A.DB", 0, 2);
            // The first Sync goes through the faulty file system without a fault, because failAt
            // starts at 0.
            j.Sync();
            j.Protect("A.DB", 2, 2);
            // The first counted operation of the second Sync fails after writing half its bytes,
            // and every operation after it fails as well.
            if (c.tornSecondSync) faulty.Reset(1, true, true);
            try {
                j.Sync();
            } catch (const EPxIoError&) {
            }
            // The data file is changed through the real file system, so these writes do not depend
            // on the injected faults.
            auto a = fs.Open(dir.File("A.DB"), PxOpenMode::ReadWrite);
            // In the whole-journal case all four bytes are overwritten, since both saved images
            // cover them.
            if (!c.tornSecondSync) a->WriteAt(0, "\xff\xff\xff\xff", 4);
            else a->WriteAt(0, "\xff\xff", 2); // the second image never reached the disk whole
            // Growing the file from 4 to 10 bytes checks that recovery restores the size as well
            // as the bytes.
            a->Truncate(10);
            // The process stops here: no commit, no rollback.
        }
        const std::string jp = dir.File(PxJournal::kFileName);
        // Recover returns true when it found a journal and rolled it back. The second call returns
        // false because no journal is left.
        EXPECT_TRUE(PxJournal::Recover(fs, dir.Path()));
        EXPECT_EQ(test::ReadFileBytes(dir.File("A.DB")), (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_FALSE(std::filesystem::exists(jp));
        EXPECT_FALSE(PxJournal::Recover(fs, dir.Path()));
    }
}

TEST(PxJournal, AnInterruptedRollbackCanRunAgain)
{
    // A table file renamed away and a new file created under its name: a
    // rollback stopped at any step and run again must leave the original.
    for (long n = 1;; ++n) {
        SCOPED_TRACE("rollback stopped at step " + rtl::IntToStr(n));
        TempFolder dir;
        test::WriteFileBytes(dir.File("T.DB"), {7, 7, 7});
        PxFileSystem& fs = PxDefaultFileSystem();
        {
            PxJournal j(fs, dir.Path());
            j.Begin();
            j.NoteRename("T.DB", "OLD.DB");
            j.NoteCreate("T.DB");
            j.Sync();
            // These steps make the changes the journal noted. T.DB now holds "n" and OLD.DB holds
            // the original bytes.
            fs.Rename(dir.File("T.DB"), dir.File("OLD.DB"));
            fs.Open(dir.File("T.DB"), PxOpenMode::Create)->WriteAt(0, "n", 1);
        }
        test::FaultyFileSystem faulty;
        // Recovery's nth changing operation fails, along with every one after it. Each pass tries
        // the next later stopping point.
        faulty.Reset(n, true, false);
        bool stopped = false;
        try {
            PxJournal::Recover(faulty, dir.Path());
        } catch (const EPxIoError&) {
            stopped = true;
        }
        if (stopped) PxJournal::Recover(fs, dir.Path()); // the journal may be gone already
        EXPECT_EQ(test::ReadFileBytes(dir.File("T.DB")), (std::vector<std::uint8_t>{7, 7, 7}));
        EXPECT_FALSE(std::filesystem::exists(dir.File("OLD.DB")));
        EXPECT_FALSE(std::filesystem::exists(dir.File(PxJournal::kFileName)));
        // Once n passes the number of operations recovery makes, nothing fails and the loop ends.
        // By then every stopping point has been tried.
        if (!stopped) break;
    }
}

} // namespace
// A table renamed inside a transaction keeps the work the commit would have
// done for it: its indexes equal a rebuild after the commit.
TEST(PxFolder, TableRenamedInATransactionIsCompleteAfterTheCommit)
{
    TempFolder dir;
    {
        PxDatabase db(dir.Path());
        auto t = db.CreateTable("A", Spec({{"ID", PxFieldType::Long, 0}, {"G", PxFieldType::Long, 0}}, 1, {{"", {"G"}}}));
        db.StartTransaction();
        // 500 rows go in inside the transaction, with G cycling through 0 to 6, so the secondary
        // index has many repeated keys.
        for (int i = 0; i < 500; ++i) t->Insert({rtl::Variant(std::int32_t(i)), rtl::Variant(std::int32_t(i % 7))});
        // The rename happens between the inserts and the commit, so the commit's work has to
        // follow the table to its new name.
        db.RenameTable("A", "B");
        db.Commit();
    }
    // A new database object reads everything back from disk only.
    PxDatabase again(dir.Path());
    auto b = again.OpenTable("B");
    EXPECT_EQ(b->RecordCount(), 500);
    EXPECT_EQ(b->VerifyIndexes(), "");
}

// A header whose field sizes add up to the record size but do not fit their
// types (an Alpha field grown by what a Long field lost) is refused when the
// table is opened, before any record is read or written with it.
TEST(PxFolder, FieldSizesThatDoNotFitTheirTypesAreRefused)
{
    TempFolder dir;
    {
        PxDatabase db(dir.Path());
        db.CreateTable("T", Spec({{"A", PxFieldType::Alpha, 13}, {"L", PxFieldType::Long, 0}}, 0))
            ->Insert({rtl::Variant("abc"), rtl::Variant(std::int32_t(7))});
    }
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(dir.File("T.DB"));
    // This is the header bytes holding the two fields' sizes, 13 and 4. std::search finds their
    // first occurrence.
    const std::vector<std::uint8_t> fields = {0x01, 13, 0x04, 4};
    const auto at = std::search(bytes.begin(), bytes.end(), fields.begin(), fields.end());
    ASSERT_NE(at, bytes.end());
    // The sizes become 16 and 1. Their total stays 17, so only a check of each size against its
    // type can refuse the header.
    at[1] = 16;
    at[3] = 1;
    test::WriteFileBytes(dir.File("T.DB"), bytes);
    PxDatabase db(dir.Path());
    // The refusal comes at open time, before any record is read.
    EXPECT_THROW(db.OpenTable("T"), EPxError);
}

// A secondary index file of a kind this engine cannot read keeps the table
// readable, and refuses changes that would leave that index behind.
TEST(PxFolder, UnreadableSecondaryIndexRefusesChanges)
{
    TempFolder dir;
    {
        PxDatabase db(dir.Path());
        db.CreateTable("T", Spec({{"ID", PxFieldType::Long, 0}, {"G", PxFieldType::Long, 0}}, 1, {{"", {"G"}}}))
            ->Insert({rtl::Variant(std::int32_t(1)), rtl::Variant(std::int32_t(2))});
    }
    std::vector<std::uint8_t> x = test::ReadFileBytes(dir.File("T.X02"));
    // Byte 4 must exist before it is overwritten.
    ASSERT_GT(x.size(), 4u);
    x[4] = 0x02; // a data file under an index name: no index this engine knows
    test::WriteFileBytes(dir.File("T.X02"), x);
    PxDatabase db(dir.Path());
    auto t = db.OpenTable("T");
    // Reading still works with the index file unreadable.
    EXPECT_EQ(t->RecordCount(), 1);
    // The insert is refused, and the unchanged count afterwards shows that no row was written
    // before the refusal.
    EXPECT_THROW(t->Insert({rtl::Variant(std::int32_t(2)), rtl::Variant(std::int32_t(3))}), EPxError);
    EXPECT_EQ(t->RecordCount(), 1);
}

} // namespace bde
