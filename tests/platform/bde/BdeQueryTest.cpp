// Query objects: the statements the application sends, keyed access that
// does not scan, parameters of every type, cursors, failures and the unit a
// statement is.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <type_traits>

#include "BdeTestSupport.h"
#include "platform/bde/BdeVirtualTables.h"
#include "platform/rtl/DateTime.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count (its header comes with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace bde::test {
namespace {

using rtl::Variant;

// A few Velmo system tables as the driver creates them, with rows.
void MakeVelmoTables(BdeFolder& f)
{
    // Each field entry gives name, type, size and a flag that marks the field as one that must
    // have a value (the "required field" failure case relies on it). Each index entry gives an
    // index name, its fields separated by ';' and its flags; the empty name together with
    // ixPrimary makes the primary key.
    f.CreateTable("VELMO_DBINFO",
                  {{"DBID", ftString, 64, true}, {"IDGROUP", ftInteger}, {"IDNUMBER", ftInteger}, {"VERSION", ftInteger}},
                  {{"", "DBID", ixPrimary | ixUnique}});
    f.CreateTable("VELMO_IDMAPER", {{"LOCALID", ftInteger, 0, true}, {"GLOBALID", ftString, 38, true}, {"IDCLASS", ftInteger}},
                  {{"", "LOCALID", ixPrimary | ixUnique}});
    f.CreateTable("VELMO_PREFS",
                  {{"USERID", ftString, 12, true}, {"PROJECTID", ftString, 12, true}, {"OBJECTID", ftString, 12, true},
                   {"KEYNAME", ftString, 100, true}, {"DATA", ftString, 100}},
                  {{"", "USERID;PROJECTID;OBJECTID;KEYNAME", ixPrimary | ixUnique}});
    // VELMO_LINKS gets a second index, named OBJECT2ID, besides its two-field primary key, so a
    // lookup on OBJECT2ID alone has an index to use.
    f.CreateTable("VELMO_LINKS", {{"OBJECT1ID", ftString, 12, true}, {"OBJECT2ID", ftString, 12, true}},
                  {{"", "OBJECT1ID;OBJECT2ID", ixPrimary | ixUnique}, {"OBJECT2ID", "OBJECT2ID", 0}});
    // The LAYERID index is the secondary field that the "select by a secondary field" and "delete
    // by a secondary field" cases filter on.
    f.CreateTable("VELMO_SECTORS", {{"ID", ftString, 12, true}, {"LAYERID", ftString, 12}, {"OBJECTS", ftBlob, 0}},
                  {{"", "ID", ixPrimary | ixUnique}, {"LAYERID", "LAYERID", 0}});
    f.CreateTable("VELMO_MAPS", {{"ID", ftString, 12, true}, {"MAPNAME", ftString, 65}, {"MAPTYPE", ftInteger}},
                  {{"", "ID", ixPrimary | ixUnique}});

    // Rows go in through the same qualified-column, :PARAMn statements that the application sends,
    // so building the fixture already exercises that statement form.
    f.Exec(R"(INSERT INTO "VELMO_DBINFO" ("VELMO_DBINFO"."DBID","VELMO_DBINFO"."IDGROUP","VELMO_DBINFO"."IDNUMBER","VELMO_DBINFO"."VERSION") VALUES(:PARAM0,:PARAM1,:PARAM2,:PARAM3))",
           {Variant("{DB}"), Variant(1), Variant(5000), Variant(265)});
    // IDCLASS is never given here, so both rows read back with "NULL" in that column in the
    // qualified-insert case.
    for (auto [local, global] : {std::pair{1, "{G1}"}, std::pair{2, "{G2}"}})
        f.Exec(R"(INSERT INTO "VELMO_IDMAPER" ("VELMO_IDMAPER"."LOCALID","VELMO_IDMAPER"."GLOBALID") VALUES(:PARAM0,:PARAM1))",
               {Variant(local), Variant(global)});
    // The two rows differ only in KEYNAME, so the four-field delete of SERVERID must leave exactly
    // the OTHER row.
    for (const char* key : {"SERVERID", "OTHER"})
        f.Exec(R"(INSERT INTO "VELMO_PREFS" ("VELMO_PREFS"."USERID","VELMO_PREFS"."PROJECTID","VELMO_PREFS"."OBJECTID","VELMO_PREFS"."KEYNAME","VELMO_PREFS"."DATA") VALUES(:PARAM0,:PARAM1,:PARAM2,:PARAM3,:PARAM4))",
               {Variant("NOID"), Variant("NOID"), Variant("NOID"), Variant(key), Variant("x")});
    // Two rows share OBJECT1ID 000100000001. That gives the key-change case its two affected
    // records and leaves DISTINCT with two values.
    for (auto [a, b] : {std::pair{"000100000001", "000100000002"}, std::pair{"000100000001", "000100000003"},
                        std::pair{"000100000004", "000100000001"}})
        f.Exec(R"(INSERT INTO "VELMO_LINKS" ("VELMO_LINKS"."OBJECT1ID","VELMO_LINKS"."OBJECT2ID") VALUES(:PARAM0,:PARAM1))",
               {Variant(a), Variant(b)});
    // Two sectors share layer 000100000020 and one is on 000100000021, so the secondary select and
    // delete match two rows. Every sector holds the blob {1, 2, 3}, which the pxlib test reads
    // back.
    for (auto [id, layer] : {std::pair{"000100000010", "000100000020"}, std::pair{"000100000011", "000100000020"},
                             std::pair{"000100000012", "000100000021"}})
        f.Exec(R"(INSERT INTO "VELMO_SECTORS" ("VELMO_SECTORS"."ID","VELMO_SECTORS"."LAYERID","VELMO_SECTORS"."OBJECTS") VALUES(:PARAM0,:PARAM1,:PARAM2))",
               {Variant(id), Variant(layer), Variant(rtl::ByteArray{1, 2, 3})});
    // Two maps have MAPTYPE 2, and those two are what the literal-text select returns.
    for (auto [id, name, type] : {std::tuple{"000100000030", "Raster", 2}, std::tuple{"000100000031", "Vector", 3},
                                  std::tuple{"000100000032", "Raster 2", 2}})
        f.Exec(R"(INSERT INTO "VELMO_MAPS" ("VELMO_MAPS"."ID","VELMO_MAPS"."MAPNAME","VELMO_MAPS"."MAPTYPE") VALUES(:PARAM0,:PARAM1,:PARAM2))",
               {Variant(id), Variant(name), Variant(type)});
}

// One statement as the application sends it, together with what the folder must hold or return
// afterwards.
struct StatementCase {
    const char* name;
    const char* sql;
    std::vector<Variant> params;
    // A negative count means the statement returns rows, and those rows are compared with expected
    // directly.
    int affected;          // -1: a statement with rows
    // Null for statements that return rows. Otherwise this is the read that shows the change.
    const char* checkSql;  // read afterwards (the statement itself when it has rows)
    // The text of each field, one row per entry, with a null field written as "NULL".
    TextRows expected;
};

// Every case runs on a folder of its own, so the cases never see each other's changes. The
// expected rows of SELECT * follow primary key order: after 000100000001 becomes 000100000009, the
// row keyed 000100000004 comes first. Likewise 000100000032 renamed to 000100000000 moves to the
// front of the map IDs.
const StatementCase kStatements[] = {
    {"select star", R"(SELECT * FROM "VELMO_DBINFO")", {}, -1, nullptr, {{"{DB}", "1", "5000", "265"}}},
    {"update of every row", R"(UPDATE "VELMO_DBINFO" SET "VELMO_DBINFO"."IDGROUP"=:PARAM0,"VELMO_DBINFO"."IDNUMBER"=:PARAM1)",
     {Variant(3), Variant(1000)}, 1, R"(SELECT "IDGROUP", "IDNUMBER" FROM "VELMO_DBINFO")", {{"3", "1000"}}},
    {"insert with qualified columns",
     R"(INSERT INTO "VELMO_IDMAPER" ("VELMO_IDMAPER"."IDCLASS","VELMO_IDMAPER"."LOCALID","VELMO_IDMAPER"."GLOBALID") VALUES(:PARAM0,:PARAM1,:PARAM2))",
     {Variant(0), Variant(3), Variant("{G3}")}, 1, R"(SELECT * FROM "VELMO_IDMAPER")",
     {{"1", "{G1}", "NULL"}, {"2", "{G2}", "NULL"}, {"3", "{G3}", "0"}}},
    {"delete on a four-field key",
     R"(DELETE FROM "VELMO_PREFS" WHERE ("VELMO_PREFS"."USERID"=:PARAM0) AND ("VELMO_PREFS"."PROJECTID"=:PARAM1) AND ("VELMO_PREFS"."OBJECTID"=:PARAM2) AND ("VELMO_PREFS"."KEYNAME"=:PARAM3))",
     {Variant("NOID"), Variant("NOID"), Variant("NOID"), Variant("SERVERID")}, 1, R"(SELECT "KEYNAME" FROM "VELMO_PREFS")",
     {{"OTHER"}}},
    {"row count in lower case", R"(select count(*) from "VELMO_LINKS")", {}, -1, nullptr, {{"3"}}},
    {"distinct with plain names", "SELECT DISTINCT OBJECT1ID FROM VELMO_LINKS ORDER BY 1", {}, -1, nullptr,
     {{"000100000001"}, {"000100000004"}}},
    {"literal text statement",
     R"(select "VELMO_MAPS"."ID", "VELMO_MAPS"."MAPNAME", "VELMO_MAPS"."MAPTYPE" from "VELMO_MAPS" where "VELMO_MAPS"."MAPTYPE" = 2)",
     {}, -1, nullptr, {{"000100000030", "Raster", "2"}, {"000100000032", "Raster 2", "2"}}},
    {"select by a secondary field",
     R"(SELECT "VELMO_SECTORS"."ID" FROM "VELMO_SECTORS" WHERE ("VELMO_SECTORS"."LAYERID"=:PARAM0))",
     {Variant("000100000020")}, -1, nullptr, {{"000100000010"}, {"000100000011"}}},
    {"key change moves the records",
     R"(UPDATE "VELMO_LINKS" SET "VELMO_LINKS"."OBJECT1ID"=:PARAM0 WHERE ("VELMO_LINKS"."OBJECT1ID"=:PARAM1))",
     {Variant("000100000009"), Variant("000100000001")}, 2, R"(SELECT * FROM "VELMO_LINKS")",
     {{"000100000004", "000100000001"}, {"000100000009", "000100000002"}, {"000100000009", "000100000003"}}},
    {"key change of a one-field key",
     R"(UPDATE "VELMO_MAPS" SET "VELMO_MAPS"."ID"=:PARAM0 WHERE ("VELMO_MAPS"."ID"=:PARAM1))",
     {Variant("000100000000"), Variant("000100000032")}, 1, R"(SELECT "ID" FROM "VELMO_MAPS")",
     {{"000100000000"}, {"000100000030"}, {"000100000031"}}},
    {"update of a column by its own value", R"(UPDATE "VELMO_IDMAPER" SET "VELMO_IDMAPER"."GLOBALID"=:PARAM0 WHERE ("VELMO_IDMAPER"."GLOBALID"=:PARAM1))",
     {Variant("{NEW}"), Variant("{G2}")}, 1, R"(SELECT "GLOBALID" FROM "VELMO_IDMAPER")", {{"{G1}"}, {"{NEW}"}}},
    {"update of a blob by key",
     R"(UPDATE "VELMO_SECTORS" SET "VELMO_SECTORS"."OBJECTS"=:PARAM0 WHERE ("VELMO_SECTORS"."ID"=:PARAM1))",
     {Variant(rtl::ByteArray{'a', 'b'}), Variant("000100000011")}, 1,
     R"(SELECT "VELMO_SECTORS"."OBJECTS" FROM "VELMO_SECTORS" WHERE ("VELMO_SECTORS"."ID"=:PARAM0))", {{"ab"}}},
    {"delete by a secondary field", R"(DELETE FROM "VELMO_SECTORS" WHERE ("VELMO_SECTORS"."LAYERID"=:PARAM0))",
     {Variant("000100000020")}, 2, R"(SELECT "ID" FROM "VELMO_SECTORS")", {{"000100000012"}}},
    {"update that matches nothing", R"(UPDATE "VELMO_MAPS" SET "VELMO_MAPS"."MAPNAME"=:PARAM0 WHERE ("VELMO_MAPS"."ID"=:PARAM1))",
     {Variant("x"), Variant("999999999999")}, 0, R"(SELECT count(*) FROM "VELMO_MAPS" WHERE "MAPNAME" = 'x')", {{"0"}}},
};

// One test instance per entry of kStatements.
class StatementTest : public testing::TestWithParam<StatementCase> {};

TEST_P(StatementTest, RunsAsTheApplicationSendsIt)
{
    // GetParam returns the case that this instance was made for.
    const StatementCase& c = GetParam();
    BdeFolder f;
    MakeVelmoTables(f);
    // Statements that return rows are checked by their own rows, and checkSql is not used.
    if (c.affected < 0) {
        EXPECT_EQ(f.Rows(c.sql, c.params), c.expected);
        return;
    }
    // Exec returns the number of records the statement changed, which must match the count the
    // case gives.
    EXPECT_EQ(f.Exec(c.sql, c.params), c.affected);
    // The check statement of the blob case takes the key as its parameter.
    const std::vector<Variant> checkParams = c.params.size() == 2 && c.params[0].IsByteArray()
                                                 ? std::vector<Variant>{c.params[1]}
                                                 : std::vector<Variant>{};
    // checkParams is empty except in the blob case, where its one value is the key 000100000011
    // taken from the statement's second parameter.
    EXPECT_EQ(f.Rows(c.checkSql, checkParams), c.expected);
}

// gtest accepts only letters, digits and underscores in test names, so the generator turns every
// space and hyphen into an underscore; "key change of a one-field key" becomes
// key_change_of_a_one_field_key.
INSTANTIATE_TEST_SUITE_P(Application, StatementTest, testing::ValuesIn(kStatements),
                         [](const testing::TestParamInfo<StatementCase>& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p) n += *p == ' ' || *p == '-' ? '_' : *p;
                             return n;
                         });

// The tables keep their Paradox form after the statements: pxlib reads the
// rows the engine wrote, in key order.
TEST(Statements, TablesStayReadableByPxlib)
{
    // The same key change as in the statement cases, checked this time in the table file rather
    // than through the engine.
    BdeFolder f;
    MakeVelmoTables(f);
    f.Exec(R"(UPDATE "VELMO_LINKS" SET "VELMO_LINKS"."OBJECT1ID"=:PARAM0 WHERE ("VELMO_LINKS"."OBJECT1ID"=:PARAM1))",
           {Variant("000100000009"), Variant("000100000001")});
    // PxlibRows reads the .DB file on its own, so the engine must have written the moved records
    // back in primary key order.
    EXPECT_EQ(PxlibRows(f.folder.File("VELMO_LINKS.DB")), (TextRows{{"000100000004", "000100000001"},
                                    {"000100000009", "000100000002"},
                                    {"000100000009", "000100000003"}}));
    // Blob values live in the .MB file, so both files are passed. In blobs, the first index is the
    // row and the second is the field, so [0][2] is OBJECTS of the first row.
    const PxlibTable sectors = PxlibRead(f.folder.File("VELMO_SECTORS.DB"), f.folder.File("VELMO_SECTORS.MB"));
    // ASSERT stops the test here, so blobs[0] is never read from an empty table.
    ASSERT_EQ(sectors.rows.size(), 3u);
    EXPECT_EQ(sectors.blobs[0][2], (std::vector<std::uint8_t>{1, 2, 3}));
}

// ---- keyed access -------------------------------------------------------------------------------

struct VisitCase {
    const char* name;
    const char* sql;
    std::vector<Variant> params;
    // How far RowsVisited must advance while the statement runs, that is, how many records it
    // reads.
    std::uint64_t visits;
};

// The cases below share one table and run in order, so each change they make is visible to the
// cases after it.
TEST(KeyedAccess, KeyedStatementsReadOnlyTheirRecords)
{
    BdeFolder f;
    f.CreateTable("K", {{"A", ftInteger, 0, true}, {"B", ftInteger, 0, true}, {"S", ftString, 10}, {"N", ftInteger}},
                  {{"", "A;B", ixPrimary | ixUnique}, {"S", "S", 0}});
    // Row i gets A = i / 4 and B = i % 4, so (A, B) is unique with A from 0 to 99. S cycles
    // through "s0" to "s9" and N = i.
    constexpr int kRows = 400;
    {
        // One prepared insert inside one transaction writes all 400 rows. Its parameters are set
        // again before every ExecSQL.
        auto q = f.Query(R"(INSERT INTO "K" ("K"."A","K"."B","K"."S","K"."N") VALUES(:PARAM0,:PARAM1,:PARAM2,:PARAM3))");
        q->Prepare();
        f.db.StartTransaction();
        for (int i = 0; i < kRows; ++i) {
            q->Params()[0].SetValue(Variant(i / 4));
            q->Params()[1].SetValue(Variant(i % 4));
            q->Params()[2].SetValue(Variant("s" + rtl::IntToStr(i % 10)));
            q->Params()[3].SetValue(Variant(i));
            q->ExecSQL();
        }
        f.db.Commit();
    }
    // Worked counts: A=10 alone matches i 40 to 43, giving 4 visits, and S='s3' matches every
    // tenth row, giving 40. The unindexed N scan visits 399 records because the earlier delete of
    // (60, 0) has already removed one row. The text '70' must still seek on the integer key, and
    // an absent key visits nothing.
    const VisitCase cases[] = {
        {"select on the whole key", R"(SELECT "K"."N" FROM "K" WHERE ("K"."A"=:PARAM0) AND ("K"."B"=:PARAM1))",
         {Variant(50), Variant(2)}, 1},
        {"update on the whole key", R"(UPDATE "K" SET "K"."N"=:PARAM0 WHERE ("K"."A"=:PARAM1) AND ("K"."B"=:PARAM2))",
         {Variant(-1), Variant(50), Variant(2)}, 1},
        {"key change on the whole key", R"(UPDATE "K" SET "K"."A"=:PARAM0 WHERE ("K"."A"=:PARAM1) AND ("K"."B"=:PARAM2))",
         {Variant(1000), Variant(50), Variant(2)}, 1},
        {"delete on the whole key", R"(DELETE FROM "K" WHERE ("K"."A"=:PARAM0) AND ("K"."B"=:PARAM1))",
         {Variant(60), Variant(0)}, 1},
        {"key given as text", R"(SELECT "K"."N" FROM "K" WHERE "K"."A"='70' AND "K"."B"=1)", {}, 1},
        {"key that is not there", R"(SELECT "K"."N" FROM "K" WHERE "K"."A"=:PARAM0 AND "K"."B"=:PARAM1)",
         {Variant(5000), Variant(1)}, 0},
        {"first key field only", R"(SELECT "K"."N" FROM "K" WHERE "K"."A"=:PARAM0)", {Variant(10)}, 4},
        {"secondary index", R"(SELECT "K"."N" FROM "K" WHERE "K"."S"=:PARAM0)", {Variant("s3")}, kRows / 10},
        {"no index", R"(SELECT "K"."N" FROM "K" WHERE "K"."N"=:PARAM0)", {Variant(7)}, kRows - 1},
    };
    for (const VisitCase& c : cases) {
        const std::uint64_t before = f.db.RowsVisited();
        auto q = f.Query(c.sql, c.params);
        // The statement kind is taken from the start of the text. rfind at position 0 tests for a
        // prefix, and the test matches case, so every select here is written in capitals.
        if (q->SQL().rfind("SELECT", 0) == 0) {
            q->Open();
            BdeFolder::ReadAll(*q);
        } else {
            q->ExecSQL();
        }
        // The difference in RowsVisited isolates the records this one statement read from
        // everything read before it.
        EXPECT_EQ(f.db.RowsVisited() - before, c.visits) << c.name;
    }
    // The keyed changes above took effect.
    EXPECT_EQ(f.Rows(R"(SELECT "N" FROM "K" WHERE "A"=1000 AND "B"=2)"), (TextRows{{"-1"}}));
    // Of A=50's four records, one moved to A=1000, which leaves 3.
    EXPECT_EQ(f.Rows(R"(SELECT count(*) FROM "K" WHERE "A"=50)"), (TextRows{{"3"}}));
    // Of A=60's four records, the whole-key delete removed (60, 0), which leaves 3.
    EXPECT_EQ(f.Rows(R"(SELECT count(*) FROM "K" WHERE "A"=60)"), (TextRows{{"3"}}));
}

// A seek must not miss a record that SQLite's comparison finds.
TEST(KeyedAccess, SeekAgreesWithSqlComparison)
{
    // A text key and an integer key. Each case expects exactly the rows that SQLite's own
    // comparison gives.
    BdeFolder f;
    f.CreateTable("S", {{"ID", ftString, 12, true}, {"N", ftInteger}}, {{"", "ID", ixPrimary | ixUnique}});
    f.CreateTable("I", {{"ID", ftInteger, 0, true}}, {{"", "ID", ixPrimary | ixUnique}});
    f.Exec(R"(INSERT INTO "S" ("ID","N") VALUES('5', 1))");
    f.Exec(R"(INSERT INTO "S" ("ID","N") VALUES('abc', 2))");
    f.Exec(R"(INSERT INTO "I" ("ID") VALUES(5))");
    // A number matches the text '5' and the text '5' matches the integer 5, as SQLite's column
    // affinity converts them. 'ABC' matches 'abc' only under NOCASE, and = NULL matches nothing.
    // 5.0 equals 5, while 5.5 and 'five' match nothing.
    const struct {
        const char* sql;
        TextRows rows;
    } cases[] = {
        {R"(SELECT "N" FROM "S" WHERE "ID" = 5)", {{"1"}}},
        {R"(SELECT "N" FROM "S" WHERE "ID" = '5')", {{"1"}}},
        {R"(SELECT "N" FROM "S" WHERE "ID" = 'ABC')", {}},
        {R"(SELECT "N" FROM "S" WHERE "ID" = 'abc' COLLATE NOCASE)", {{"2"}}},
        {R"(SELECT "N" FROM "S" WHERE "ID" = 'ABC' COLLATE NOCASE)", {{"2"}}},
        {R"(SELECT "N" FROM "S" WHERE "ID" = NULL)", {}},
        {R"(SELECT "ID" FROM "I" WHERE "ID" = '5')", {{"5"}}},
        {R"(SELECT "ID" FROM "I" WHERE "ID" = 5.0)", {{"5"}}},
        {R"(SELECT "ID" FROM "I" WHERE "ID" = 5.5)", {}},
        {R"(SELECT "ID" FROM "I" WHERE "ID" = 'five')", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(f.Rows(c.sql), c.rows) << c.sql;
}

// ---- parameters and field values ------------------------------------------------------------------

struct ParamCase {
    const char* name;
    const char* column;
    // The type given to the parameter with SetDataType before its value is set.
    TFieldType paramType;
    Variant value;
    // The DataType that the field read back must report, which can differ from the parameter's
    // type.
    TFieldType fieldType;
    Variant expected; // Value() of the field read back
};

// Each case writes one column of its own row and reads it back. Both the value and its variant
// type must match.
TEST(Parameters, EveryTypeGoesInAndComesBack)
{
    BdeFolder f;
    f.CreateTable("V",
                  {{"ID", ftInteger, 0, true}, {"S", ftString, 30}, {"SM", ftSmallint}, {"I", ftInteger},
                   {"B", ftBoolean}, {"F", ftFloat}, {"C", ftCurrency}, {"D", ftDate}, {"T", ftTime},
                   {"DT", ftDateTime}, {"M", ftMemo, 10}, {"BL", ftBlob, 0}, {"G", ftGraphic, 0}, {"BY", ftBytes, 4},
                   {"AI", ftAutoInc}},
                  {{"", "ID", ixPrimary | ixUnique}});
    const double date = rtl::EncodeDate(2024, 2, 29);
    const double time = rtl::EncodeTime(13, 45, 30, 500);
    // The memo column is declared with size 10, so a 5000-character value must come back whole and
    // not cut to that size.
    const std::string longMemo(5000, 'm');
    const rtl::ByteArray bigBlob(10000, 0xAB);
    // Currency appears to be scaled by 10000: the Fields test reads the integer 1 as
    // Currency{10000}, so 123456 here stands for 12.3456. In the date-time case, adding 0.5 adds
    // half a day, and only the day may survive in a date field.
    const ParamCase cases[] = {
        {"string", "S", ftString, Variant("Текст"), ftString, Variant("Текст")},
        {"string from an integer", "S", ftString, Variant(42), ftString, Variant("42")},
        {"smallint", "SM", ftSmallint, Variant(-123), ftSmallint, Variant::SmallInt(-123)},
        {"integer", "I", ftInteger, Variant(2000000000), ftInteger, Variant(2000000000)},
        {"integer from text", "I", ftInteger, Variant("17"), ftInteger, Variant(17)},
        {"boolean true", "B", ftBoolean, Variant(true), ftBoolean, Variant(true)},
        {"boolean false", "B", ftBoolean, Variant(false), ftBoolean, Variant(false)},
        {"float", "F", ftFloat, Variant(3.25), ftFloat, Variant(3.25)},
        {"currency", "C", ftCurrency, Variant(rtl::Currency{123456}), ftCurrency, Variant(rtl::Currency{123456})},
        {"date", "D", ftDate, Variant::DateTime(date), ftDate, Variant::DateTime(date)},
        {"date from a date-time keeps the day", "D", ftDateTime, Variant::DateTime(date + 0.5), ftDate,
         Variant::DateTime(date)},
        {"time", "T", ftTime, Variant::DateTime(time), ftTime, Variant::DateTime(time)},
        {"timestamp", "DT", ftDateTime, Variant::DateTime(date + time), ftDateTime, Variant::DateTime(date + time)},
        {"memo beyond its leader", "M", ftMemo, Variant(longMemo), ftMemo, Variant(longMemo)},
        {"blob", "BL", ftBlob, Variant(bigBlob), ftBlob, Variant(bigBlob)},
        {"graphic", "G", ftBlob, Variant(rtl::ByteArray{0x89, 'P', 'N', 'G'}), ftGraphic,
         Variant(rtl::ByteArray{0x89, 'P', 'N', 'G'})},
        {"bytes", "BY", ftBytes, Variant(rtl::ByteArray{1, 2, 3, 4}), ftBytes, Variant(rtl::ByteArray{1, 2, 3, 4})},
        {"auto-increment given", "AI", ftInteger, Variant(77), ftAutoInc, Variant(77)},
        {"value without a type", "F", ftUnknown, Variant(1.5), ftFloat, Variant(1.5)},
    };
    // Each case uses its own ID, so the select at the end reads only that case's row.
    int id = 0;
    for (const ParamCase& c : cases) {
        ++id;
        const std::string col = c.column;
        auto ins = f.Query(R"(INSERT INTO "V" ("V"."ID","V"."S","V"."SM","V"."I","V"."B","V"."F","V"."C","V"."D","V"."T","V"."DT","V"."M","V"."BL","V"."G","V"."BY","V"."AI") VALUES(:PARAM0,:PARAM1,:PARAM2,:PARAM3,:PARAM4,:PARAM5,:PARAM6,:PARAM7,:PARAM8,:PARAM9,:PARAM10,:PARAM11,:PARAM12,:PARAM13,:PARAM14))");
        const char* columns[] = {"ID", "S", "SM", "I", "B", "F", "C", "D", "T", "DT", "M", "BL", "G", "BY", "AI"};
        // Parameter 0 is always the ID. The parameter of the column under test gets the case's
        // type and value, and every other parameter is cleared to null.
        for (int i = 0; i < 15; ++i) {
            TBdeParam& p = ins->Params()[i];
            if (i == 0) p.SetValue(Variant(id));
            else if (col == columns[i]) {
                p.SetDataType(c.paramType);
                p.SetValue(c.value);
            } else {
                p.Clear();
            }
        }
        ins->ExecSQL();
        // Only the column under test is selected, so Field(0) is the value this case wrote.
        auto sel = f.Query("SELECT \"V\".\"" + col + "\" FROM \"V\" WHERE (\"V\".\"ID\"=:PARAM0)", {Variant(id)});
        sel->Open();
        // ASSERT ends the whole test, because with no row there is no field to read.
        ASSERT_FALSE(sel->Eof()) << c.name;
        const TBdeField& field = sel->Field(0);
        EXPECT_EQ(field.DataType(), c.fieldType) << c.name;
        EXPECT_EQ(field.Value(), c.expected) << c.name;
        // Value() comparing equal is not enough on its own: a SmallInt read back as a plain
        // integer would fail here.
        EXPECT_EQ(field.Value().VarType(), c.expected.VarType()) << c.name;
    }
}

// Text values are bound once per run and read by the statement as it goes:
// a cursor keeps reading the values of its own run, whatever the parameters
// become meanwhile, and runs with longer and shorter texts each see theirs.
TEST(Parameters, TextBoundForARunStaysThatRunsValue)
{
    BdeFolder f;
    // CreateKeyed makes table T with the fields ID, NAME and N, which the later tests use.
    f.CreateKeyed();
    const std::string longName(200, 'x');
    // IDs 1 and 3 get NAME "odd", and IDs 2 and 4 get "even".
    for (int i = 1; i <= 4; ++i)
        f.Exec(R"(INSERT INTO "T" ("ID","NAME","N") VALUES(:PARAM0,:PARAM1,:PARAM2))",
               {Variant(i), Variant(i % 2 ? "odd" : "even"), Variant(i)});
    // P and Q each appear twice, in a result column and in the WHERE clause, and both appearances
    // take the one value of their name.
    auto sel = f.Query(R"(SELECT "ID", :P || '/' || "NAME", :Q FROM "T" WHERE "NAME" = :P OR "NAME" = :Q ORDER BY "ID")");
    TBdeParam& p = sel->Params().ParamByName("P");
    TBdeParam& q = sel->Params().ParamByName("Q");
    p.SetValue(Variant("odd"));
    // With P "odd" and Q a 200-character text, the first run matches IDs 1 and 3.
    q.SetValue(Variant(longName));
    sel->Open();
    ASSERT_FALSE(sel->Eof());
    EXPECT_EQ(sel->Field(0).AsInteger(), 1);
    EXPECT_EQ(sel->Field(1).AsString(), "odd/odd");
    // New values (one long enough to need a buffer of its own) while the cursor is open.
    p.SetValue(Variant(std::string(300, 'y')));
    q.SetValue(Variant("even"));
    sel->Next();
    EXPECT_EQ(sel->Field(0).AsInteger(), 3);
    // The second row still shows the first run's P and Q, which proves the cursor reads the values
    // it bound when it opened.
    EXPECT_EQ(sel->Field(1).AsString(), "odd/odd");
    EXPECT_EQ(sel->Field(2).AsString(), longName);
    sel->Next();
    // Only IDs 1 and 3 matched, so the third step is past the end.
    EXPECT_TRUE(sel->Eof());
    sel->Close();

    // Runs again: a short text, a long one, a short one again, a number.
    const std::pair<Variant, std::vector<int>> runs[] = {
        {Variant("even"), {2, 4}}, {Variant(longName), {}}, {Variant("odd"), {1, 3}}, {Variant(3), {}}};
    // Each run binds afresh: "even" gives 2 and 4, and "odd" gives 1 and 3. The 200-character text
    // and the number 3 match no NAME. Field 2 always echoes the run's Q value as text.
    for (const auto& [value, ids] : runs) {
        p.SetValue(value);
        q.SetValue(value);
        sel->Open();
        std::vector<int> seen;
        for (; !sel->Eof(); sel->Next()) {
            seen.push_back(sel->Field(0).AsInteger());
            EXPECT_EQ(sel->Field(2).AsString(), value.AsString());
        }
        sel->Close();
        EXPECT_EQ(seen, ids) << value.AsString();
    }
}

// Values are found by name on every run: a name used twice takes the value
// of the first of its parameters that has one, and a list of parameters
// made again between runs (other names, another order) is followed.
TEST(Parameters, ValuesFoundByNameOnEveryRun)
{
    BdeFolder f;
    f.CreateKeyed();
    for (int i = 1; i <= 3; ++i)
        f.Exec(R"(INSERT INTO "T" ("ID","NAME","N") VALUES(:PARAM0,:PARAM1,:PARAM2))", {Variant(i), Variant("n"), Variant(i * 10)});
    // The statement spells one name in capitals and the other in lower case. The parameter list
    // below is matched against these spellings without regard to case.
    auto q = f.Query(R"(SELECT "N" FROM "T" WHERE "ID" = :A OR "ID" = :b ORDER BY "N")");
    ASSERT_EQ(q->Params().Count(), 2);
    // The statement is prepared once, so every run below binds by name on the same plan.
    q->Prepare(); // one statement for every run below
    const auto run = [&] {
        q->Open();
        return BdeFolder::ReadAll(*q);
    };
    // In statement order, [0] is A and [1] is b, so the IDs are 1 and 3 and the rows are N 10 and
    // 30.
    q->Params()[0].SetValue(Variant(1));
    q->Params()[1].SetValue(Variant(3));
    EXPECT_EQ(run(), (TextRows{{"10"}, {"30"}}));
    q->Close();

    // Made again: "B" in capitals first, then "a" twice, the first without a value.
    q->Params().Clear();
    q->Params().Add("B").SetValue(Variant(2));
    q->Params().Add("a");
    q->Params().Add("A").SetValue(Variant(1));
    EXPECT_EQ(run(), (TextRows{{"10"}, {"20"}}));
    q->Close();
    // Now "a", at index 1, has the value 3 and comes before "A", so A becomes 3. With B still 2
    // the result is N 20 and 30.
    q->Params()[1].SetValue(Variant(3));
    EXPECT_EQ(run(), (TextRows{{"20"}, {"30"}}));
    q->Close();

    // Another query's list, in its order; then one that lacks "B".
    TBdeQuery other;
    f.Bind(other, f.db);
    other.SetSQL(R"(SELECT "N" FROM "T" WHERE "ID" = :B OR "ID" = :A)");
    other.Params()[0].SetValue(Variant(1));
    other.Params()[1].SetValue(Variant(2));
    q->Params().Assign(other.Params());
    EXPECT_EQ(run(), (TextRows{{"10"}, {"20"}}));
    q->Close();
    // A list with only A leaves b without a value. The message names the parameter as the
    // statement spells it, "b".
    q->Params().Clear();
    q->Params().Add("A").SetValue(Variant(1));
    try {
        q->Open();
        FAIL() << "opened without a value for B";
    } catch (const EBdeError& e) {
        EXPECT_NE(std::string(e.what()).find("No value for parameter \"b\""), std::string::npos) << e.what();
    }
}

// A parameter's name is fixed when it is made: names and order change only
// through the list. A statement prepared again with its parameters in
// another order, given back a list copied before, binds each value by name.
TEST(Parameters, NamesAndOrderChangeOnlyThroughTheList)
{
    // Params cannot be assigned or swapped, so a parameter's name cannot change after it is made.
    // Only the list can add, clear or copy parameters.
    EXPECT_FALSE(std::is_copy_assignable_v<TBdeParam>);
    EXPECT_FALSE(std::is_move_assignable_v<TBdeParam>);
    EXPECT_FALSE(std::is_swappable_v<TBdeParam>);

    BdeFolder f;
    f.CreateKeyed();
    f.Exec(R"(INSERT INTO "T" ("ID") VALUES(1))");
    auto q = f.Query(R"(SELECT :A || '/' || :B FROM "T")");
    q->Params().ParamByName("A").SetValue(Variant("a"));
    q->Params().ParamByName("B").SetValue(Variant("b"));
    const auto run = [&] {
        q->Open();
        TextRows rows = BdeFolder::ReadAll(*q);
        q->Close();
        return rows;
    };
    EXPECT_EQ(run(), (TextRows{{"a/b"}}));
    // The list can be copied even though single parameters cannot be, and this copy holds A="a"
    // and B="b".
    const TBdeParams aside = q->Params();

    // The other order, prepared; the list copied before given back.
    q->SetSQL(R"(SELECT :B || '/' || :A FROM "T")");
    q->Prepare();
    q->Params() = aside;
    EXPECT_EQ(run(), (TextRows{{"b/a"}}));
    // Run again on the plan just made, then with the list copied over itself.
    EXPECT_EQ(run(), (TextRows{{"b/a"}}));
    // Assigning the list to itself must leave every value in place.
    q->Params() = q->Params();
    EXPECT_EQ(run(), (TextRows{{"b/a"}}));

    // The same, the statement prepared for each run only.
    q->UnPrepare();
    q->SetSQL(R"(SELECT :A || '/' || :B FROM "T")");
    q->Params().Assign(aside);
    EXPECT_EQ(run(), (TextRows{{"a/b"}}));
    q->SetSQL(R"(SELECT :B || '/' || :A FROM "T")");
    q->Params().Assign(aside);
    EXPECT_EQ(run(), (TextRows{{"b/a"}}));
}

// The bytes the heap holds now.
std::size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the sanitizer keeps its own allocation count, and that count is used
    // instead of mallinfo2.
    return __sanitizer_get_current_allocated_bytes();
#else
    // uordblks counts bytes in allocated heap chunks and hblkhd counts bytes in mmapped blocks. A
    // single 32 MiB block is counted in the second.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// A text bound for a run is held while the run lasts, and let go when it
// ends, whether the query is prepared or not.
TEST(Parameters, TheTextsOfARunGoWhenItEnds)
{
    BdeFolder f;
    f.CreateKeyed();
    f.Exec(R"(INSERT INTO "T" ("ID") VALUES(1))");
    // 32 MiB, large enough that a copy kept by the run stands out from any other heap growth.
    const std::size_t size = 32u << 20;
    // All four pairings of prepared or not with opened or executed.
    for (const bool prepared : {false, true}) {
        for (const bool open : {false, true}) {
            SCOPED_TRACE(std::string(prepared ? "prepared" : "not prepared") + (open ? ", opened" : ", executed"));
            auto q = f.Query(R"(SELECT length(:P) FROM "T")");
            // The parameter's own copy is made before `before` is measured, so only the run's
            // extra copy shows up afterwards.
            q->Params()[0].SetValue(Variant(std::string(size, 'x')));
            if (prepared) q->Prepare();
            const std::size_t before = HeapInUse();
            if (open) {
                q->Open();
                EXPECT_EQ(q->Field(0).AsInteger(), static_cast<int>(size));
                // While the cursor is open, the run holds a second full copy of the text.
                EXPECT_GE(HeapInUse(), before + size); // the run's own copy
                q->Close();
            } else {
                q->ExecSQL();
            }
            // After the run, less than a quarter of the text's size may remain above the baseline,
            // so the run's copy has been released.
            EXPECT_LT(HeapInUse(), before + size / 4);
            // The next run binds again.
            q->Open();
            EXPECT_EQ(q->Field(0).AsInteger(), static_cast<int>(size));
            q->Close();
        }
    }
}

TEST(Parameters, NullBlanksEveryFieldType)
{
    BdeFolder f;
    f.CreateTable("V", {{"ID", ftInteger, 0, true}, {"S", ftString, 5}, {"I", ftInteger}, {"D", ftDateTime},
                        {"M", ftMemo, 5}, {"BL", ftBlob, 0}},
                  {{"", "ID", ixPrimary | ixUnique}});
    // Every column starts with a value, so a null read later can only come from the update.
    f.Exec(R"(INSERT INTO "V" ("ID","S","I","D","M","BL") VALUES(1,'a',1,1.5,'m',x'01'))");
    auto q = f.Query(R"(UPDATE "V" SET "V"."S"=:PARAM0,"V"."I"=:PARAM1,"V"."D"=:PARAM2,"V"."M"=:PARAM3,"V"."BL"=:PARAM4 WHERE ("V"."ID"=:PARAM5))");
    const TFieldType types[] = {ftString, ftInteger, ftDateTime, ftMemo, ftBlob};
    // Each parameter gets a type and is then cleared, so it carries a typed null for every kind of
    // field.
    for (int i = 0; i < 5; ++i) {
        q->Params()[i].SetDataType(types[i]);
        q->Params()[i].Clear();
    }
    q->Params()[5].SetValue(Variant(1));
    q->ExecSQL();
    EXPECT_EQ(q->RowsAffected(), 1);
    auto sel = f.Query(R"(SELECT * FROM "V")");
    sel->Open();
    // The loop starts at 1 to skip ID, the key the update matched on.
    for (int i = 1; i < sel->FieldCount(); ++i) {
        const TBdeField& field = sel->Field(i);
        EXPECT_TRUE(field.IsNull()) << field.FieldName();
        // A null field reads as 0, as the empty text and as a blob of size 0.
        EXPECT_EQ(field.AsInteger(), 0);
        EXPECT_EQ(field.AsString(), "");
        EXPECT_EQ(field.BlobSize(), 0);
    }
}

TEST(Parameters, BlobDataFromMemoryAndReadStream)
{
    BdeFolder f;
    // BL is declared with size 8 and M with size 4. Both values below are longer, so they must
    // still come back whole.
    f.CreateTable("B", {{"ID", ftInteger, 0, true}, {"BL", ftBlob, 8}, {"M", ftMemo, 4}}, {{"", "ID", ixPrimary | ixUnique}});
    // The zero bytes and 0xFF check that the blob is kept as bytes, not read as text ending at the
    // first zero.
    const std::uint8_t bytes[] = {0, 1, 2, 0xFF, 0, 5, 6, 7, 8, 9, 10};
    auto ins = f.Query(R"(INSERT INTO "B" ("B"."ID","B"."BL","B"."M") VALUES(:PARAM0,:PARAM1,:PARAM2))");
    ins->Params()[0].SetValue(Variant(1));
    // SetBlobData with no SetDataType call leaves the parameter typed as ftBlob, as the check on
    // the next line after ExecSQL shows.
    ins->Params()[1].SetBlobData(bytes, sizeof bytes);
    ins->Params()[2].SetDataType(ftMemo);
    ins->Params()[2].SetValue(Variant("Записка"));
    ins->ExecSQL();
    EXPECT_EQ(ins->Params()[1].DataType(), ftBlob);

    auto sel = f.Query(R"(SELECT "BL", "M", "ID" FROM "B")");
    sel->Open();
    const TBdeField& blob = sel->Field(0);
    ASSERT_TRUE(blob.IsBlob());
    EXPECT_EQ(blob.BlobSize(), static_cast<std::int64_t>(sizeof bytes));
    auto stream = blob.CreateBlobStream();
    // The buffer is sized from the stream and then read in one call. The bytes must match the
    // input exactly.
    std::vector<std::uint8_t> read(static_cast<std::size_t>(stream->Size()));
    stream->ReadBuffer(read.data(), read.size());
    EXPECT_EQ(read, std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
    const TBdeField& memo = sel->Field(1);
    EXPECT_TRUE(memo.IsBlob());
    EXPECT_EQ(memo.DataType(), ftMemo);
    EXPECT_EQ(memo.AsString(), "Записка");
    // BlobSize counts the memo's bytes as std::string holds them, not its letters.
    EXPECT_EQ(memo.BlobSize(), static_cast<std::int64_t>(std::string("Записка").size()));
    EXPECT_FALSE(sel->Field(2).IsBlob());
    // A non-blob field refuses to make a blob stream.
    EXPECT_THROW(sel->Field(2).CreateBlobStream(), EBdeError);
    // pxlib finds the blob in the .MB file.
    const PxlibTable t = PxlibRead(f.folder.File("B.DB"), f.folder.File("B.MB"));
    ASSERT_EQ(t.rows.size(), 1u);
    // In blobs, [0][1] is BL of the only row, as pxlib reads it from B.MB.
    EXPECT_EQ(t.blobs[0][1], std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
}

TEST(Fields, NamesTypesSizesAndPositions)
{
    BdeFolder f;
    f.CreateKeyed();
    f.Exec(R"(INSERT INTO "T" ("ID","NAME","N") VALUES(1,'one',10))");
    // The result mixes a table column, the key, an aggregate with an alias and an expression with
    // an alias.
    auto q = f.Query(R"(SELECT "T"."NAME", "T"."ID", count(*) AS "CNT", 'x' || "T"."NAME" AS "E" FROM "T")");
    q->Open();
    ASSERT_EQ(q->FieldCount(), 4);
    const struct {
        const char* name;
        TFieldType type;
        int size;
        int dataSize;
    } expected[] = {{"NAME", ftString, 20, 21}, {"ID", ftInteger, 0, 4}, {"CNT", ftInteger, 0, 4}, {"E", ftString, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        const TBdeField& field = q->Field(i);
        EXPECT_EQ(field.FieldName(), expected[i].name);
        // Index counts from 0 and FieldNo counts from 1.
        EXPECT_EQ(field.Index(), i);
        EXPECT_EQ(field.FieldNo(), i + 1);
        EXPECT_EQ(field.DataType(), expected[i].type) << expected[i].name;
        EXPECT_EQ(field.Size(), expected[i].size) << expected[i].name;
        EXPECT_EQ(field.DataSize(), expected[i].dataSize) << expected[i].name;
    }
    // The lookup ignores case and returns the very field object, not a copy.
    EXPECT_EQ(&q->FieldByName("cnt"), &q->Field(2));
    // FindField reports a missing name with nullptr, while FieldByName throws for it.
    EXPECT_EQ(q->FindField("missing"), nullptr);
    EXPECT_THROW(q->FieldByName("missing"), EBdeError);
    EXPECT_EQ(q->FieldByName("E").AsString(), "xone");
    // ID 1 read in other types gives 1.0, Currency{10000} and true.
    EXPECT_EQ(q->Field(1).AsFloat(), 1.0);
    EXPECT_EQ(q->Field(1).AsCurrency(), rtl::Currency{10000});
    EXPECT_TRUE(q->Field(1).AsBoolean());
}

// ---- cursors ---------------------------------------------------------------------------------------

TEST(Cursors, TwoQueriesOnOneStatementReadTheirOwnRows)
{
    BdeFolder f;
    f.CreateKeyed();
    for (int i = 1; i <= 6; ++i) f.Exec(R"(INSERT INTO "T" ("ID","N") VALUES(:PARAM0,:PARAM1))", {Variant(i), Variant(i * 10)});
    const char* sql = R"(SELECT "T"."ID" FROM "T" WHERE "T"."N" > :PARAM0)";
    // N > 30 matches IDs 4, 5 and 6, so the first cursor starts at 4.
    auto first = f.Query(sql, {Variant(30)});
    first->Open();
    EXPECT_EQ(first->Field(0).AsInteger(), 4);
    // The same statement again (the driver takes a new query object for it)
    // while the first cursor is open, and a change in between.
    TBdeQuery second;
    f.Bind(second, f.db);
    // The second query copies the first one's statement and parameters and then changes its limit
    // to 50, so it matches only ID 6.
    second.Assign(*first);
    second.Params()[0].SetValue(Variant(50));
    second.Open();
    // The delete runs while both cursors are open. Neither may return the deleted record
    // afterwards.
    f.Exec(R"(DELETE FROM "T" WHERE "ID" = 5)");
    first->Next();
    EXPECT_EQ(first->Field(0).AsInteger(), 6); // 5 is gone
    EXPECT_EQ(second.Field(0).AsInteger(), 6);
    first->Next();
    second.Next();
    EXPECT_TRUE(first->Eof());
    EXPECT_TRUE(second.Eof());
    // Past the end, a field reads as null.
    EXPECT_TRUE(first->Field(0).IsNull());
}

TEST(Cursors, PrepareExecuteAgainAndUnprepare)
{
    BdeFolder f;
    f.CreateKeyed();
    auto q = f.Query(R"(INSERT INTO "T" ("T"."ID","T"."N") VALUES(:PARAM0,:PARAM1))");
    EXPECT_FALSE(q->Prepared());
    q->Prepare();
    EXPECT_TRUE(q->Prepared());
    for (int i = 1; i <= 3; ++i) {
        q->Params()[0].SetValue(Variant(i));
        q->Params()[1].SetValue(Variant(i));
        // The same prepared insert runs three times, with new values each time.
        q->ExecSQL();
        EXPECT_EQ(q->RowsAffected(), 1);
    }
    q->UnPrepare();
    EXPECT_FALSE(q->Prepared());
    q->Params()[0].SetValue(Variant(4));
    q->Params()[1].SetValue(Variant(4));
    // An unprepared ExecSQL prepares for the run and lets go afterwards, so Prepared stays false.
    q->ExecSQL(); // prepares for this run only
    EXPECT_FALSE(q->Prepared());
    EXPECT_EQ(f.Rows(R"(SELECT count(*) FROM "T")"), (TextRows{{"4"}}));

    // A prepared select runs again with new values after Close.
    auto sel = f.Query(R"(SELECT "N" FROM "T" WHERE "ID" = :PARAM0)");
    sel->Prepare();
    for (int i = 1; i <= 4; ++i) {
        sel->Params()[0].SetValue(Variant(i));
        sel->Open();
        EXPECT_EQ(sel->Field(0).AsInteger(), i);
        sel->Close();
        // Close ends the run and leaves no fields, even though the statement stays prepared for
        // the next Open.
        EXPECT_FALSE(sel->Active());
        EXPECT_EQ(sel->FieldCount(), 0);
    }
}

// A statement prepared before its table was dropped and made again is
// prepared again against the new table.
TEST(Cursors, PreparedStatementFollowsARecreatedTable)
{
    BdeFolder f;
    f.CreateKeyed();
    auto sel = f.Query(R"(SELECT * FROM "T")");
    sel->Prepare();
    TBdeTable t;
    f.Bind(t, f.db);
    t.SetTableName("T");
    // The table that the prepared select was made against is deleted and made again with four
    // fields instead of three.
    t.DeleteTable();
    f.CreateTable("T", {{"X", ftString, 5}, {"Y", ftString, 5}, {"Z", ftString, 5}, {"W", ftString, 5}});
    f.Exec(R"(INSERT INTO "T" ("X") VALUES('new'))");
    sel->Open();
    // Four fields, with X holding "new", shows the select was prepared again against the new
    // table.
    EXPECT_EQ(sel->FieldCount(), 4);
    EXPECT_EQ(sel->Field(0).AsString(), "new");
}

// Prepare() on an open query keeps its run, even after a table of the
// folder was made: the rows go on where they were, and the next run is
// prepared against the tables as they are then.
TEST(Cursors, PrepareKeepsTheRunOfAnOpenQuery)
{
    BdeFolder f;
    f.CreateKeyed();
    for (int i = 1; i <= 3; ++i)
        f.Exec(R"(INSERT INTO "T" ("ID","N") VALUES(:PARAM0,:PARAM1))", {Variant(i), Variant(i * 10)});
    // The test runs twice, once with the query prepared before Open and once without.
    for (const bool preparedBefore : {false, true}) {
        SCOPED_TRACE(preparedBefore ? "prepared before it opened" : "opened unprepared");
        auto q = f.Query(R"(SELECT "N" FROM "T" WHERE "ID" >= :P ORDER BY "ID")", {Variant(1)});
        if (preparedBefore) q->Prepare();
        q->Open();
        ASSERT_EQ(q->Field(0).AsInteger(), 10);
        // Each pass makes a table with a fresh name, because both passes share one folder.
        f.CreateTable(preparedBefore ? "U2" : "U1", {{"X", ftInteger}});
        // Prepare while the query is open must keep the current run, and the next Next continues
        // from row 20.
        q->Prepare();
        EXPECT_TRUE(q->Prepared());
        EXPECT_TRUE(q->Active());
        q->Next();
        ASSERT_FALSE(q->Eof());
        EXPECT_EQ(q->Field(0).AsInteger(), 20);
        q->Next();
        EXPECT_EQ(q->Field(0).AsInteger(), 30);
        q->Next();
        EXPECT_TRUE(q->Eof());
        q->Close();
        // The next run is planned against the folder as it is now, and P=3 leaves only N 30.
        q->Params()[0].SetValue(Variant(3));
        q->Open();
        EXPECT_EQ(BdeFolder::ReadAll(*q), (TextRows{{"30"}}));
        q->Close();
        EXPECT_TRUE(q->Prepared());
    }
}

// ---- failures --------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    const char* sql;
    std::vector<Variant> params;
    // Whether the case runs through Open or through ExecSQL.
    bool open;
    const char* message; // part of the message
};

// Only exceptions of type E are caught. Any other type leaves the function and fails the test, and
// no exception at all is reported by ADD_FAILURE, after which the loop goes on.
template <class E>
void ExpectFailure(BdeFolder& f, const FailureCase& c)
{
    auto q = f.Query(c.sql, c.params);
    try {
        if (c.open) q->Open();
        else q->ExecSQL();
        ADD_FAILURE() << c.name << ": no failure";
    } catch (const E& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
}

TEST(Failures, ClearErrorsNamingTheStatementOrTable)
{
    BdeFolder f;
    f.CreateKeyed();
    f.Exec(R"(INSERT INTO "T" ("ID","NAME") VALUES(1,'one'))");
    f.Exec(R"(INSERT INTO "T" ("ID","NAME") VALUES(2,'two'))");
    // These failures are expected as EBdeError. Each message must name the statement or table, or
    // state what is allowed.
    const FailureCase bde[] = {
        {"syntax", R"(SELEKT * FROM "T")", {}, true, "SELEKT * FROM"},
        {"missing table", R"(SELECT * FROM "NOPE")", {}, true, "Table \"NOPE\" does not exist in folder"},
        {"missing column", R"(SELECT "ZZZ" FROM "T")", {}, true, "no such column: ZZZ"},
        {"schema statement", R"(CREATE TABLE "X" ("A" INTEGER))", {}, false, "Only SELECT, INSERT, UPDATE and DELETE"},
        {"drop statement", R"(DROP TABLE "T")", {}, false, "Only SELECT, INSERT, UPDATE and DELETE"},
        {"pragma", "PRAGMA table_info(\"T\")", {}, false, "Only SELECT, INSERT, UPDATE and DELETE"},
        {"two statements", R"(DELETE FROM "T"; DELETE FROM "T")", {}, false, "Only one statement"},
        {"parameter without a value", R"(SELECT * FROM "T" WHERE "ID" = :PARAM0)", {}, true,
         "No value for parameter \"PARAM0\""},
        {"open of an update", R"(UPDATE "T" SET "N" = 1)", {}, true, "returns no rows"},
    };
    for (const FailureCase& c : bde) ExpectFailure<EBdeError>(f, c);
    // These failures are expected as EPxError. The 21-character text exceeds NAME's size of 20,
    // and the missing ID is a required field.
    const FailureCase engine[] = {
        {"duplicate key on insert", R"(INSERT INTO "T" ("T"."ID") VALUES(:PARAM0))", {Variant(1)}, false,
         "Key violation in table \"T\""},
        {"key change onto another record", R"(UPDATE "T" SET "T"."ID"=:PARAM0 WHERE ("T"."ID"=:PARAM1))",
         {Variant(1), Variant(2)}, false, "Key violation in table \"T\""},
        {"text too long", R"(UPDATE "T" SET "T"."NAME"=:PARAM0 WHERE ("T"."ID"=:PARAM1))",
         {Variant(std::string(21, 'x')), Variant(1)}, false, "NAME"},
        {"required field", R"(INSERT INTO "T" ("T"."NAME") VALUES('x'))", {}, false, "must have a value"},
    };
    for (const FailureCase& c : engine) ExpectFailure<EPxError>(f, c);
    // A duplicate key raises the more specific EPxKeyViolation.
    EXPECT_THROW(
        {
            auto q = f.Query(R"(INSERT INTO "T" ("ID") VALUES(:PARAM0))", {Variant(2)});
            q->ExecSQL();
        },
        EPxKeyViolation);
    // Nothing of the failed statements stayed.
    EXPECT_EQ(f.Rows(R"(SELECT * FROM "T")"), (TextRows{{"1", "one", "NULL"}, {"2", "two", "NULL"}}));
}

TEST(Failures, QueryWithoutConnectedDatabase)
{
    BdeFolder f;
    TBdeQuery q;
    // The session exists, but no database of that name does, so Open throws.
    q.SetSessionName(f.session.SessionName());
    q.SetDatabaseName("NoSuchDb");
    q.SetSQL("SELECT 1");
    EXPECT_THROW(q.Open(), EBdeError);
    f.CreateKeyed();
    auto open = f.Query(R"(SELECT * FROM "T")");
    open->Open();
    // Closing the database ends the open query, and the query cannot open again while the database
    // is closed.
    f.db.Close();
    EXPECT_FALSE(open->Active());
    EXPECT_THROW(open->Open(), EBdeError);
}

// ---- a statement is one unit ------------------------------------------------------------------------

// Each statement fails on its second record, after changing the first.
const FailureCase kHalfWay[] = {
    {"key changes that collide", R"(UPDATE "T" SET "ID" = "ID" + 1)", {}, false, "Key violation"},
    {"text that grows too long", R"(UPDATE "T" SET "NAME" = "NAME" || 'xxxxxxxxxxxxxxxx')", {}, false, "NAME"},
    {"insert of copies", R"(INSERT INTO "T" ("ID", "NAME") SELECT "ID" + 100, "NAME" || 'xxxxxxxxxxxxxxxx' FROM "T")",
     {}, false, "NAME"},
};

// Rows 1 'a', 3 with ten b's, and 4 'c'. ID+1 turns 3 into 4, which collides on the second record.
// Adding 16 x's gives 'a' 17 characters but the ten b's 26, which exceeds NAME's 20. The copy
// insert fails on its second record for the same reason.
void FillHalfWay(BdeFolder& f)
{
    f.CreateKeyed();
    f.Exec(R"(INSERT INTO "T" ("ID","NAME") VALUES(1,'a'))");
    f.Exec(R"(INSERT INTO "T" ("ID","NAME") VALUES(3,'bbbbbbbbbb'))");
    f.Exec(R"(INSERT INTO "T" ("ID","NAME") VALUES(4,'c'))");
}

// Each case starts from a fresh folder.
TEST(StatementUnit, FailingHalfWayChangesNothing)
{
    for (const FailureCase& c : kHalfWay) {
        BdeFolder f;
        FillHalfWay(f);
        const TextRows before = f.Rows(R"(SELECT * FROM "T")");
        ExpectFailure<EPxError>(f, c);
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "T")"), before) << c.name;
        // No transaction remains open after the failing statement.
        EXPECT_FALSE(f.db.InTransaction()) << c.name;
        // The table file also shows the rows as they were before the statement.
        EXPECT_EQ(PxlibRows(f.folder.File("T.DB")), before) << c.name;
    }
}

TEST(StatementUnit, FailingHalfWayInsideATransactionKeepsTheEarlierStatements)
{
    for (const FailureCase& c : kHalfWay) {
        BdeFolder f;
        FillHalfWay(f);
        // A statement run inside an open transaction, before the failing one. Its change must
        // survive the failure.
        f.db.StartTransaction();
        f.Exec(R"(UPDATE "T" SET "N" = 5 WHERE "ID" = 4)");
        const TextRows before = f.Rows(R"(SELECT * FROM "T")");
        ExpectFailure<EPxError>(f, c);
        // The failure takes back only its own statement and leaves the transaction open.
        EXPECT_TRUE(f.db.InTransaction()) << c.name;
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "T")"), before) << c.name;
        f.db.Commit();
        // After Commit, the file holds the earlier update, and nothing of the failed statement.
        EXPECT_EQ(PxlibRows(f.folder.File("T.DB")), before) << c.name;
    }
}

// A write that fails on disk takes the whole statement back through the
// folder's journal; a cursor that was open then cannot go on with row ids of
// the tables as they were.
TEST(StatementUnit, DiskFailureRollsTheStatementBack)
{
    FaultyFileSystem fs;
    BdeFolder f(&fs);
    FillHalfWay(f);
    const TextRows original = f.Rows(R"(SELECT * FROM "T")");
    auto cursor = f.Query(R"(SELECT "ID" FROM "T")");
    cursor->Open();
    int failures = 0;
    // Each pass moves the failing write one further along, until the statement gets through. After
    // 200 passes the test gives up.
    for (long at = 1;; ++at) {
        ASSERT_LT(at, 200) << "the statement never succeeds";
        // The failure is set at write number `at`, before the statement runs.
        fs.Reset(at, false, true);
        try {
            f.Exec(R"(UPDATE "T" SET "N" = 9)");
            break; // no write left to fail
        } catch (const EPxCommitUnconfirmed&) {
            break; // past the commit point: the last sync failed
        } catch (const EPxIoError&) {
            ++failures;
        }
        // Failures are switched off before the checks, so reading the table cannot fail as well.
        fs.Reset(0, false, false);
        EXPECT_EQ(f.Rows(R"(SELECT * FROM "T")"), original) << "failure at write " << at;
        EXPECT_EQ(PxlibRows(f.folder.File("T.DB")), original) << "failure at write " << at;
        // The open cursor is checked on the first failure only: it must refuse to go on after a
        // rollback.
        if (failures == 1) {
            EXPECT_THROW(cursor->Next(), EBdeError);
        }
    }
    fs.Reset(0, false, false);
    EXPECT_GT(failures, 0);
    // Once a pass succeeded, all three rows carry N = 9.
    EXPECT_EQ(f.Rows(R"(SELECT "N" FROM "T")"), (TextRows{{"9"}, {"9"}, {"9"}}));
}

} // namespace
} // namespace bde::test
