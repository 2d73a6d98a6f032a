// Row ids through SQL: a rowid one statement reads names its record in the
// later statements of the connection, in and out of a transaction, while
// other records come and go around it; one that names no record any more is
// an error, never a change of no rows. Row ids are the folder's: never handed
// out twice while the folder is open, never another table's record, and kept
// for those used last in the whole folder.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "BdeTestSupport.h"
#include "platform/bde/BdeRowIds.h"

namespace bde::test {
namespace {

using rtl::Variant;

constexpr int kRecords = 400;

// Table L (or another name: ID Integer, NAME String(20), N Integer) with
// records "r0".."r399" (ID ten times the number), keyed on ID or without a key.
void MakeTable(BdeFolder& f, bool keyed, const std::string& name = "L")
{
    std::vector<IndexSpec> indexes;
    if (keyed) indexes.push_back({"", "ID", ixPrimary | ixUnique});
    f.CreateTable(name, {{"ID", ftInteger, 0, keyed}, {"NAME", ftString, 20, false}, {"N", ftInteger, 0, false}}, indexes);
    f.db.StartTransaction();
    for (int i = 0; i < kRecords; ++i)
        f.Exec("INSERT INTO \"" + name + R"(" ("ID", "NAME", "N") VALUES (:ID, :NAME, 0))",
               {Variant(i * 10), Variant("r" + rtl::IntToStr(i))});
    f.db.Commit();
}

// NAME -> rowid, as a SELECT reads them.
std::map<std::string, std::int64_t> RowIds(BdeFolder& f, const std::string& table = "L")
{
    std::map<std::string, std::int64_t> out;
    for (const auto& row : f.Rows("SELECT rowid, \"NAME\" FROM \"" + table + "\"")) out[row[1]] = rtl::StrToInt64(row[0]);
    return out;
}

int UpdateByRowId(BdeFolder& f, std::int64_t row, int n, const std::string& table = "L")
{
    return f.Exec("UPDATE \"" + table + R"(" SET "N" = :N WHERE rowid = :R)", {Variant(n), Variant(row)});
}

// The one rowid a SELECT of the record named `name` reads (a scan: NAME has no index).
std::int64_t RowIdOf(BdeFolder& f, const std::string& name, const std::string& table = "L")
{
    const TextRows rows = f.Rows("SELECT rowid FROM \"" + table + R"(" WHERE "NAME" = :S)", {Variant(name)});
    return rows.size() == 1 ? rtl::StrToInt64(rows[0][0]) : -1;
}

// The message of the EBdeError a statement fails with ("" when it does not fail).
template <class F>
std::string Failure(F&& statement)
{
    try {
        statement();
    } catch (const EBdeError& e) {
        return e.what();
    }
    return "";
}

struct RowIdCase {
    const char* name;
    bool keyed;
    bool transaction;
};

constexpr RowIdCase kRowIdCases[] = {
    {"keyless, each statement its own unit", false, false},
    {"keyless, in a transaction", false, true},
    {"keyed, each statement its own unit", true, false},
    {"keyed, in a transaction", true, true},
};

TEST(RowIds, NameTheirRecordsInLaterStatements)
{
    for (const RowIdCase& c : kRowIdCases) {
        SCOPED_TRACE(c.name);
        BdeFolder f;
        MakeTable(f, c.keyed);
        const auto ids = RowIds(f);
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRecords));
        if (c.transaction) f.db.StartTransaction();

        // Records move: those before them in their blocks go, whole blocks
        // empty, new records come (between the keys of a keyed table, which
        // splits its blocks).
        EXPECT_EQ(f.Exec(R"(DELETE FROM "L" WHERE "ID" < 500 AND "ID" % 20 = 0)"), 25);
        EXPECT_EQ(f.Exec(R"(DELETE FROM "L" WHERE "ID" >= 1500 AND "ID" < 2500)"), 100);
        for (int i = 0; i < 200; ++i)
            f.Exec(R"(INSERT INTO "L" ("ID", "NAME", "N") VALUES (:ID, :NAME, 0))",
                   {Variant(i * 10 + 5), Variant("n" + rtl::IntToStr(i))});

        const char* targets[] = {"r1", "r49", "r149", "r250", "r399"};
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(targets[k]);
            EXPECT_EQ(UpdateByRowId(f, ids.at(targets[k]), k + 1), 1);
            EXPECT_EQ(f.Rows(R"(SELECT "N" FROM "L" WHERE "NAME" = :S)", {Variant(targets[k])}),
                      TextRows{{rtl::IntToStr(k + 1)}});
        }
        // The same ids again, one statement later.
        EXPECT_EQ(f.Exec(R"(DELETE FROM "L" WHERE rowid = :R)", {Variant(ids.at("r1"))}), 1);
        EXPECT_EQ(f.Exec(R"(DELETE FROM "L" WHERE rowid = :R)", {Variant(ids.at("r250"))}), 1);
        EXPECT_EQ(f.Rows(R"(SELECT "NAME" FROM "L" WHERE "NAME" IN ('r1', 'r250'))"), TextRows{});
        // A record whose key changed keeps its id; a record with the key of
        // a deleted one is another record.
        EXPECT_EQ(f.Exec(R"(UPDATE "L" SET "ID" = "ID" + 1 WHERE "NAME" = 'r300')"), 1);
        EXPECT_EQ(UpdateByRowId(f, ids.at("r300"), 6), 1);
        EXPECT_EQ(f.Rows(R"(SELECT "ID", "N" FROM "L" WHERE "NAME" = 'r300')"), (TextRows{{"3001", "6"}}));
        EXPECT_EQ(f.Exec(R"(DELETE FROM "L" WHERE "NAME" = 'r301')"), 1);
        f.Exec(R"(INSERT INTO "L" ("ID", "NAME", "N") VALUES (3010, 'n301', 0))");

        // Row ids of deleted records: an error that says so, nothing changed.
        const TextRows before = f.Rows(R"(SELECT * FROM "L")");
        for (const char* gone : {"r1", "r200", "r0", "r301"}) {
            SCOPED_TRACE(gone);
            EXPECT_NE(Failure([&] { UpdateByRowId(f, ids.at(gone), 99); }).find("deleted"), std::string::npos);
            EXPECT_NE(Failure([&] { f.Exec(R"(DELETE FROM "L" WHERE rowid = :R)", {Variant(ids.at(gone))}); })
                          .find("deleted"),
                      std::string::npos);
        }
        EXPECT_NE(Failure([&] { UpdateByRowId(f, 1000000000, 99); }).find("never given"), std::string::npos);
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "L")"), before);
        if (c.transaction) {
            EXPECT_TRUE(f.db.InTransaction());
            f.db.Commit();
        }
        EXPECT_EQ(f.Rows(R"(SELECT COUNT(*), SUM("N") FROM "L")"), (TextRows{{rtl::IntToStr(kRecords - 127 + 200), "16"}}));
        EXPECT_EQ(PxlibRows(f.folder.File("L.DB")), f.Rows(R"(SELECT * FROM "L")"));
    }
}

// A rollback reads the table again: the row ids read before name nothing,
// never another record; those read afterwards work.
TEST(RowIds, ReadBeforeARollbackNameNothingAfterIt)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        BdeFolder f;
        MakeTable(f, keyed);
        const auto ids = RowIds(f);
        f.db.StartTransaction();
        EXPECT_EQ(f.Exec(R"(DELETE FROM "L" WHERE "ID" < 1000)"), 100);
        f.db.Rollback();
        const TextRows before = f.Rows(R"(SELECT * FROM "L")");
        for (const char* name : {"r0", "r120", "r399"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(Failure([&] { UpdateByRowId(f, ids.at(name), 7); }).find("no longer names a record"),
                      std::string::npos);
        }
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "L")"), before);
        const auto again = RowIds(f);
        EXPECT_EQ(UpdateByRowId(f, again.at("r120"), 7), 1);
        EXPECT_EQ(f.Rows(R"(SELECT "NAME" FROM "L" WHERE "N" = 7)"), TextRows{{"r120"}});
    }
}

// Renaming a table away and back (as a table rebuild does) makes a new table
// object; the row ids read before name nothing then, never the record the
// new object reads first under that number, and the ids read afterwards are
// new ones. A row id of one table names no record of another.
TEST(RowIds, NameNoRecordOfAnotherTableObject)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        BdeFolder f;
        MakeTable(f, keyed);
        MakeTable(f, keyed, "M");
        // Records named in another order than they are read: the ids a new
        // table object gives in reading order differ from these.
        EXPECT_EQ(f.Exec(R"(DELETE FROM "L" WHERE "NAME" = 'r0')"), 1);
        const auto ids = RowIds(f);
        const auto otherIds = RowIds(f, "M");

        f.db.RenameTable("L", "L_REBUILT");
        f.db.RenameTable("L_REBUILT", "L");
        const TextRows before = f.Rows(R"(SELECT * FROM "L")");
        const auto again = RowIds(f);
        for (const char* name : {"r1", "r5", "r200", "r399"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(Failure([&] { UpdateByRowId(f, ids.at(name), 7); }).find("no longer names a record"),
                      std::string::npos);
        }
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "L")"), before);
        std::set<std::int64_t> given;
        for (const auto& [name, id] : ids) given.insert(id);
        for (const auto& [name, id] : again) EXPECT_EQ(given.count(id), 0u) << name << " has an id handed out before";
        EXPECT_EQ(UpdateByRowId(f, again.at("r5"), 7), 1);
        EXPECT_EQ(f.Rows(R"(SELECT "NAME" FROM "L" WHERE "N" = 7)"), TextRows{{"r5"}});

        // M's row ids in a statement on L, and L's on M.
        const TextRows otherBefore = f.Rows(R"(SELECT * FROM "M")");
        for (const char* name : {"r1", "r5", "r399"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(Failure([&] { UpdateByRowId(f, otherIds.at(name), 8); }), "");
            EXPECT_NE(Failure([&] { UpdateByRowId(f, again.at(name), 8, "M"); }), "");
        }
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "M")"), otherBefore);
        EXPECT_EQ(f.Rows(R"(SELECT "NAME" FROM "L" WHERE "N" <> 0)"), TextRows{{"r5"}});
    }
}

// Past the folder's bound the row ids used least recently go: an id a
// statement has just read works in the next one, however many the table
// has, and so does one used again since it was read; those of neither are
// an error that says so and change nothing.
TEST(RowIds, TheFolderKeepsThoseUsedLast)
{
    constexpr std::size_t kKept = 64;
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        BdeFolder f;
        f.db.Store().SetKeptRowIds(kKept);
        MakeTable(f, keyed);
        const auto ids = RowIds(f);
        // r390 used again, then 56 ids read: with it, short of the bound;
        // with them, the seven read last before it stay, the others go.
        EXPECT_EQ(UpdateByRowId(f, ids.at("r390"), 1), 1);
        for (int i = 0; i < static_cast<int>(kKept) - 8; ++i) {
            const std::string name = "r" + rtl::IntToStr(i);
            ASSERT_GT(RowIdOf(f, name), 0) << name;
        }
        const TextRows before = f.Rows(R"(SELECT * FROM "L")");
        for (const char* name : {"r100", "r391", "r392"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(Failure([&] { UpdateByRowId(f, ids.at(name), 9); }).find("no longer names a record"),
                      std::string::npos);
        }
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "L")"), before);
        EXPECT_EQ(UpdateByRowId(f, ids.at("r390"), 2), 1);

        // The one row a scan of every record reads, then an UPDATE by it.
        for (const char* name : {"r250", "r3", "r399"}) {
            SCOPED_TRACE(name);
            const std::int64_t id = RowIdOf(f, name);
            EXPECT_EQ(UpdateByRowId(f, id, 3), 1);
            EXPECT_EQ(f.Rows(R"(SELECT "N" FROM "L" WHERE "NAME" = :S)", {Variant(name)}), TextRows{{"3"}});
        }
        EXPECT_EQ(PxlibRows(f.folder.File("L.DB")), f.Rows(R"(SELECT * FROM "L")"));
    }
}

// The bound is the folder's, not each table's: the ids read on one table
// push out those read before on another.
TEST(RowIds, TablesOfAFolderShareTheBound)
{
    constexpr std::size_t kKept = 64;
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        BdeFolder f;
        f.db.Store().SetKeptRowIds(kKept);
        MakeTable(f, keyed);
        MakeTable(f, keyed, "M");
        const std::int64_t first = RowIdOf(f, "r7");
        const std::int64_t second = RowIdOf(f, "r8");
        for (int i = 0; i < static_cast<int>(kKept); ++i) ASSERT_GT(RowIdOf(f, "r" + rtl::IntToStr(i), "M"), 0);
        EXPECT_NE(Failure([&] { UpdateByRowId(f, first, 1); }).find("no longer names a record"), std::string::npos);
        EXPECT_NE(Failure([&] { UpdateByRowId(f, second, 1); }).find("no longer names a record"), std::string::npos);
        EXPECT_EQ(f.Rows(R"(SELECT COUNT(*) FROM "L" WHERE "N" <> 0)"), TextRows{{"0"}});
        EXPECT_EQ(UpdateByRowId(f, RowIdOf(f, "r7"), 1), 1);
        EXPECT_EQ(f.Rows(R"(SELECT "NAME" FROM "L" WHERE "N" <> 0)"), TextRows{{"r7"}});
    }
}

// ---- past the bounds -------------------------------------------------------------------------

// The row-id bounds of the folders opened while it lives (tests lower them).
class RowIdBounds {
public:
    RowIdBounds(std::size_t kept, std::size_t keyless) : was_(BdeRowIdBounds())
    {
        BdeSetRowIdBounds({kept, keyless});
    }
    ~RowIdBounds() { BdeSetRowIdBounds(was_); }
    RowIdBounds(const RowIdBounds&) = delete;
    RowIdBounds& operator=(const RowIdBounds&) = delete;

private:
    TBdeRowIdBounds was_;
};

// A hundred times the bounds: a statement hands out a row id for every row it
// matches, and SQLite reads them all before it changes the first.
constexpr std::size_t kSmallBound = kRecords / 100;

struct WholeStatementCase {
    const char* name;
    bool keyed;
    bool transaction;
    const char* sql;
    int rows;          // the statement changes
    const char* after; // COUNT(*), SUM("ID"), SUM("N") then
};

constexpr WholeStatementCase kWholeStatements[] = {
    {"keyless, update of every row", false, false, R"(UPDATE "L" SET "N" = "ID" + 1 WHERE "N" = 0)", kRecords,
     "400 798000 798400"},
    {"keyed, update of every row", true, false, R"(UPDATE "L" SET "N" = "ID" + 1 WHERE "N" = 0)", kRecords,
     "400 798000 798400"},
    {"keyed, update of every row, in a transaction", true, true, R"(UPDATE "L" SET "N" = 1)", kRecords,
     "400 798000 400"},
    {"keyless, update in a transaction", false, true, R"(UPDATE "L" SET "NAME" = 'x' WHERE "ID" >= 100)", 390,
     "400 798000 0"},
    {"keyed, every key changes", true, false, R"(UPDATE "L" SET "ID" = "ID" + 5)", kRecords, "400 800000 0"},
    {"keyed, every key changes, in a transaction", true, true, R"(UPDATE "L" SET "ID" = -1 - "ID")", kRecords,
     "400 -798400 0"},
    {"keyless, delete of most rows", false, false, R"(DELETE FROM "L" WHERE "ID" % 40 <> 0)", 300, "100 198000 0"},
    {"keyed, delete of most rows", true, false, R"(DELETE FROM "L" WHERE "ID" % 40 <> 0)", 300, "100 198000 0"},
    {"keyed, delete of every row, in a transaction", true, true, R"(DELETE FROM "L")", kRecords, "0 NULL NULL"},
};

// One statement changes every row it matches, however many more than the
// folder keeps row ids for, in keyed and keyless tables and where the key
// itself changes.
TEST(RowIdsPastTheBounds, AStatementChangesEveryRowItMatches)
{
    for (const WholeStatementCase& c : kWholeStatements) {
        SCOPED_TRACE(c.name);
        const RowIdBounds bounds(kSmallBound, kSmallBound);
        BdeFolder f;
        MakeTable(f, c.keyed);
        if (c.transaction) f.db.StartTransaction();
        EXPECT_EQ(f.Exec(c.sql), c.rows);
        if (c.transaction) f.db.Commit();
        const TextRows totals = f.Rows(R"(SELECT COUNT(*), SUM("ID"), SUM("N") FROM "L")");
        ASSERT_EQ(totals.size(), 1u);
        EXPECT_EQ(totals[0][0] + " " + totals[0][1] + " " + totals[0][2], c.after);
        EXPECT_EQ(PxlibRows(f.folder.File("L.DB")), f.Rows(R"(SELECT * FROM "L")"));
        // The bound is the lowered one: an id a statement read in the middle
        // of many is let go once a statement that pins none of the table's
        // has ended, and the refusal says why.
        const TextRows ids = f.Rows(R"(SELECT rowid FROM "L")");
        if (ids.size() < kSmallBound * 4) continue;
        f.Rows(R"(SELECT COUNT(*) FROM "L")");
        const std::string failure = Failure([&] { UpdateByRowId(f, rtl::StrToInt64(ids[ids.size() / 2][0]), 7); });
        EXPECT_NE(failure.find("was let go"), std::string::npos) << failure;
    }
}

// The row ids one statement reads are good in the next one whatever their
// number, and while a query that read them is still open; once the
// statement after the one that used an id last has ended, the bound may let
// it go, and a statement that gives it is told so.
TEST(RowIdsPastTheBounds, TheNextStatementUsesTheRowIdsOfTheOneBefore)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        const RowIdBounds bounds(kSmallBound, kSmallBound);
        BdeFolder f;
        MakeTable(f, keyed);
        std::vector<std::int64_t> read; // in the order of the scan
        for (const auto& row : f.Rows(R"(SELECT rowid FROM "L")")) read.push_back(rtl::StrToInt64(row[0]));
        ASSERT_EQ(read.size(), static_cast<std::size_t>(kRecords));
        EXPECT_EQ(UpdateByRowId(f, read.front(), 1), 1);
        // Once a statement that pins none of the table's row ids has ended,
        // r1's, read two statements before, is let go. Those read last are
        // kept; so is r0's, used again, but a table without a key keeps only
        // the records it read last, and it read r0 first.
        EXPECT_EQ(f.Rows(R"(SELECT COUNT(*) FROM "L")"), TextRows{{"400"}});
        EXPECT_NE(Failure([&] { UpdateByRowId(f, read[1], 2); }).find("was let go"), std::string::npos);
        if (keyed)
            EXPECT_EQ(UpdateByRowId(f, read.front(), 3), 1);
        else
            EXPECT_NE(Failure([&] { UpdateByRowId(f, read.front(), 3); }).find("the table has no key"),
                      std::string::npos);
        EXPECT_EQ(UpdateByRowId(f, read.back(), 4), 1);

        // A query still reading: the ids it handed out stay good while
        // other statements come and go.
        auto q = f.Query(R"(SELECT rowid, "NAME" FROM "L")");
        q->Open();
        std::map<std::string, std::int64_t> open;
        const auto take = [&] { open[q->Field(1).AsString()] = rtl::StrToInt64(q->Field(0).AsString()); };
        for (int i = 0; i < kRecords / 2; ++i, q->Next()) take();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.Exec(R"(UPDATE "L" SET "N" = "N" + 1 WHERE "NAME" = :S)", {Variant("r300")}), 1);
        for (const char* name : {"r2", "r3", "r150"}) EXPECT_EQ(UpdateByRowId(f, open.at(name), 5), 1) << name;
        for (; !q->Eof(); q->Next()) take();
        q->Close();
        EXPECT_EQ(open.size(), static_cast<std::size_t>(kRecords));
        EXPECT_EQ(UpdateByRowId(f, open.at("r399"), 6), 1);
        EXPECT_EQ(f.Rows(R"(SELECT "NAME", "N" FROM "L" WHERE "N" <> 0 ORDER BY "ID")"),
                  (TextRows{{"r0", keyed ? "3" : "1"}, {"r2", "5"}, {"r3", "5"}, {"r150", "5"}, {"r300", "3"},
                            {"r399", "6"}}));
    }
}

// A statement that uses fewer row ids than the bound leaves an entry for
// each: a keyed table need not keep its records' tags for them, and the next
// statement finds the records by their keys.
TEST(RowIdsPastTheBounds, ASmallStatementsRowIdsNeedNoHoldOnTheirTable)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        const RowIdBounds bounds(kSmallBound, kSmallBound);
        BdeFolder f;
        MakeTable(f, keyed);
        for (int round = 0; round < 3; ++round) {
            const TextRows ids = f.Rows(R"(SELECT rowid FROM "L" WHERE "NAME" IN ('r7', 'r250', 'r399'))");
            ASSERT_EQ(ids.size(), 3u);
            EXPECT_EQ(f.Exec(R"(UPDATE "L" SET "N" = "N" + 1 WHERE rowid IN (:A, :B, :C))",
                             {Variant(rtl::StrToInt64(ids[0][0])), Variant(rtl::StrToInt64(ids[1][0])),
                              Variant(rtl::StrToInt64(ids[2][0]))}),
                      3);
            // The same records give the same row ids again.
            EXPECT_EQ(f.Rows(R"(SELECT rowid FROM "L" WHERE "NAME" IN ('r7', 'r250', 'r399'))"), ids);
        }
        EXPECT_EQ(f.Rows(R"(SELECT "NAME", "N" FROM "L" WHERE "N" <> 0 ORDER BY "ID")"),
                  (TextRows{{"r7", "3"}, {"r250", "3"}, {"r399", "3"}}));
        // A statement changes the key of a record after reading its row id:
        // the row id follows the record, and a new record with the old key
        // is another record.
        EXPECT_EQ(f.Exec(R"(UPDATE "L" SET "ID" = "ID" + 1 WHERE "NAME" = 'r8')"), 1);
        const std::int64_t r8 = RowIdOf(f, "r8");
        f.Exec(R"(INSERT INTO "L" ("ID", "NAME", "N") VALUES (80, 'n80', 0))");
        EXPECT_NE(RowIdOf(f, "n80"), r8);
        EXPECT_EQ(UpdateByRowId(f, r8, 9), 1);
        EXPECT_EQ(f.Rows(R"(SELECT "NAME", "ID", "N" FROM "L" WHERE "ID" IN (80, 81) ORDER BY "ID")"),
                  (TextRows{{"n80", "80", "0"}, {"r8", "81", "9"}}));
    }
}

// An id from an earlier opening of the folder names nothing in a later one,
// never the record the later one named first under that number.
TEST(RowIds, FromAnEarlierOpeningNameNothing)
{
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "keyless");
        BdeFolder f;
        MakeTable(f, keyed);
        const auto ids = RowIds(f);
        f.db.Close();
        f.Connect(f.db, f.folder.Path());
        // The new opening names a few records, in another order.
        for (const char* name : {"r5", "r399", "r0", "r7"}) ASSERT_GT(RowIdOf(f, name), 0) << name;
        const TextRows before = f.Rows(R"(SELECT * FROM "L")");
        for (const char* name : {"r0", "r1", "r2", "r3", "r399"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(Failure([&] { UpdateByRowId(f, ids.at(name), 9); }).find("before the folder was last opened"),
                      std::string::npos);
            EXPECT_NE(Failure([&] { f.Exec(R"(DELETE FROM "L" WHERE rowid = :R)", {Variant(ids.at(name))}); }),
                      "");
        }
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "L")"), before);
        EXPECT_EQ(UpdateByRowId(f, RowIdOf(f, "r1"), 9), 1);
    }
}

} // namespace
} // namespace bde::test
