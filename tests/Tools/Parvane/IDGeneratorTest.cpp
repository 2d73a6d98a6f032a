// Tests of the identifier generator on a Velmo database pair, over the SQLite
// test driver, the Paradox driver and PostgreSQL: attaching, block reservations
// written at once, identifiers in order, new identifier spaces (also as a
// unit that commits or goes back whole with its transaction), the write-back
// at detach, and the rule that a number once handed out is never handed out
// again, also after a rolled-back transaction and after the program was
// killed. The tests that make statements fail need the SQLite driver's fault
// injection and run on it alone.
//
// "Writes nothing" is shown on SQLite by making every statement on the system
// tables fail for the duration: an operation that touched them would raise.
// On Paradox every file of the database's folder must stay as it was; on
// PostgreSQL every row version (a write makes a new one, same values or not).
// Expected identifiers are written as (group << 32) | number by hand.
#include "Tools/Parvane/IDGenerators.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NumText.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/AdoTestSkip.h"
#include "tests/support/PdoxOpener.h"
#include "tests/support/SqliteUdb.h"
#include "tests/support/VelmoFixture.h"

namespace {

using namespace velmotest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The largest number a group can hold in these tests (2147483647): reservations stop at it instead
// of wrapping, and a reservation made once it is reached opens a new identifier space.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
// Every operation except Done and TransactionEnded must raise exactly this text on a detached
// generator, so a change to the generator's message has to be made here too.
const char* const kNotInitialized = "IDGenerator not initialized";

// Example: G(3, 5001) is 3 * 2^32 + 5001 = 12884906889. The number must fit in 32 bits or it would
// spill into the group bits; every caller here passes at most 2147483647.
constexpr BinID G(std::uint64_t group, std::uint64_t number) { return static_cast<BinID>((group << 32) | number); }
// The inverse of G's high half; ExpectNoReuse uses it to put each handed-out identifier with its
// group.
std::uint32_t GroupOf(BinID id) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(id) >> 32); }
// The inverse of G's low half, used to compare numbers only within one group.
std::uint32_t NumberOf(BinID id) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(id) & 0xFFFFFFFFu); }

// A reference dynamic_cast throws std::bad_cast on any other driver, so only GeneratorFaults and
// the cases flagged injectsFaults, which run on SQLite alone, may call this.
TSqliteUdb& Sqlite(IUdb& db) { return dynamic_cast<TSqliteUdb&>(db); }

// The counter row as text columns; tests compare it to a single row such as {"3", "5100"}, so an
// extra DBINFO row would also fail them.
TRows DbCounter(IUdb& db) { return ReadRows(db, "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}); }
// The identifier space rows; rows the generator inserts are expected with IDCLASS "0", the group
// as LOCALID and the new guid as GLOBALID.
TRows Spaces(IUdb& db) { return ReadRows(db, "VELMO_IDMAPER", {"IDCLASS", "LOCALID", "GLOBALID"}); }

// Every file of a folder with its bytes.
std::map<std::string, std::string> FolderBytes(const std::string& folder)
{
    // Keyed by file name and filled by a non-recursive walk, so comparing two maps catches files
    // added, removed or rewritten at the folder's top level only.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = rtl::ReadFileBytes(entry.path().string());
    return files;
}

// The folder of a Paradox database, from its engine database's PATH line.
std::string PdoxFolderOf(TBDEUdb& db)
{
    // The first PATH= line wins; without one the test is marked failed and an empty name comes
    // back.
    constexpr std::string_view kPath = "PATH=";
    for (const std::string& line : db.Database().Params())
        if (line.starts_with(kPath)) return line.substr(kPath.size());
    ADD_FAILURE() << "no PATH line";
    return {};
}

// f runs while every statement on the system tables fails (SQLite), leaves
// every row version as it was (PostgreSQL), or leaves every file of the
// database as it was (Paradox).
void ExpectNoStatements(IUdb& db, const std::function<void()>& f)
{
    // Every statement naming a system table fails, reads included, so f may neither write nor read
    // them. EXPECT_NO_THROW catches what f raises, so ClearFaults is always reached and the checks
    // after this call can read the tables again.
    if (auto* sqlite = dynamic_cast<TSqliteUdb*>(&db)) {
        sqlite->FailStatementsContaining("VELMO_");
        EXPECT_NO_THROW(f());
        sqlite->ClearFaults();
    } else if (IsPgTestDb(db)) {
        // PostgreSQL makes a new row version on each update even when the values are the same, so
        // an unchanged snapshot proves that no row was written.
        const std::string before = PgRowVersions(db);
        EXPECT_NO_THROW(f());
        EXPECT_EQ(PgRowVersions(db), before);
    } else {
        // Any driver that is neither SQLite nor PostgreSQL is taken to be Paradox; the reference
        // cast throws std::bad_cast if it is not a TBDEUdb.
        const std::string folder = PdoxFolderOf(dynamic_cast<TBDEUdb&>(db));
        const auto before = FolderBytes(folder);
        EXPECT_NO_THROW(f());
        EXPECT_TRUE(FolderBytes(folder) == before) << "files of " << folder << " changed";
    }
}

// Turning the outcome into text lets a single EXPECT tell apart the right error, an error of
// another type, and no error at all. A throw that matches neither handler leaves ErrorOf.
template <class E = rtl::Exception>
std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("unexpected exception: ") + e.what();
    }
    return "nothing raised";
}

// A driver the generator runs on; FaultInjection: statements can be made to fail.
struct TGeneratorDriver {
    const char* Name;
    // Called once for each database pair a test opens.
    TUdbOpener (*Opener)();
    // When false, the NoReuse cases flagged injectsFaults are skipped.
    bool FaultInjection;
};

// gtest prints the parameter with this in failure messages, instead of dumping the struct's bytes.
void PrintTo(const TGeneratorDriver& driver, std::ostream* os) { *os << driver.Name; }

const TGeneratorDriver kSqlite = {"Sqlite", &SqliteOpener, true};
const TGeneratorDriver kParadox = {"Paradox", &PdoxOpener, false};
const TGeneratorDriver kPostgres = {"PostgreSQL", &PgOpenerOrSkip, false};

// Gives the instances names such as Drivers/GeneratorInit.NullCounterColumnsReadAsZero/Sqlite.
std::string DriverName(const testing::TestParamInfo<TGeneratorDriver>& info) { return info.param.Name; }

// A pair with counter (3, 5000) and the spaces 1 and 3 on the driver under
// test, and a generator on it.
class GeneratorTest : public testing::TestWithParam<TGeneratorDriver> {
protected:
    // The default pair leaves group 2 free between spaces 1 and 3, so the tests expect a switch to
    // take group 2.
    explicit GeneratorTest(TVelmoDesc desc = TVelmoDesc().Counter(3, 5000).Space(1, "{S1}").Space(3, "{S3}"))
        : db(desc, Opener())
    {
    }
    // GetParam is static in gtest's parameter interface, so the constructor can call it while
    // building db.
    static TUdbOpener Opener() { return GetParam().Opener(); }
    IUdb& Db() { return db.Spatial(); }
    // The generator gets the database through db.SpatialDb().get(); block size 100 is the default
    // most expected bounds assume (5000 + 100 = 5100).
    void Attach(std::uint16_t blockSize = 100) { gen.Init(db.SpatialDb().get(), blockSize); }

    // Declared before gen, so gen is destroyed first, while the pair still exists.
    TVelmoDbPair db;
    TIDGenerator gen;
};

// The groups of behaviour, all on the same fixture; GeneratorFaults holds the
// tests that make statements or commits fail.
using GeneratorInit = GeneratorTest;
using GeneratorReserve = GeneratorTest;
using GeneratorSwitch = GeneratorTest;
using GeneratorDone = GeneratorTest;
using GeneratorNoReuse = GeneratorTest;
using GeneratorFaults = GeneratorTest;

// ---- attaching ----------------------------------------------------------------------------

TEST_P(GeneratorInit, InitReadsGroupNumberAndSpacesInCursorOrder)
{
    // Before Init the block size is already 1, the same value that 0 is raised to.
    EXPECT_EQ(gen.BlockSize(), 1);
    Attach(100);
    EXPECT_EQ(gen.Db(), db.SpatialDb().get());
    EXPECT_EQ(gen.IDGroup(), 3);
    EXPECT_EQ(gen.IDNumber(), 5000);
    // Attaching reserves nothing: the bound is still the counter that was read, and the first
    // NextID reserves.
    EXPECT_EQ(gen.Reserved(), 5000);
    EXPECT_EQ(gen.BlockSize(), 100);
    // The spaces are compared in the order their rows come back, not sorted by group.
    EXPECT_EQ(gen.IDSpaces(), (std::vector<TIDSpace>{{1, "{S1}"}, {3, "{S3}"}}));
    EXPECT_TRUE(gen.IsLocalIDUsed(1));
    EXPECT_TRUE(gen.IsLocalIDUsed(3));
    EXPECT_FALSE(gen.IsLocalIDUsed(2));
    EXPECT_FALSE(gen.RewritePending());
}

TEST_P(GeneratorInit, NullCounterColumnsReadAsZero)
{
    // The DBINFO row exists but has only DBID, so IDGROUP and IDNUMBER are null; the pair has no
    // space rows.
    TVelmoDbPair pair(TVelmoDesc().NoDbInfo().Row("VELMO_DBINFO", {{"DBID", rtl::Variant("{X}")}}), Opener());
    TIDGenerator g;
    g.Init(pair.SpatialDb().get(), 7);
    EXPECT_EQ(g.IDGroup(), 0);
    EXPECT_EQ(g.IDNumber(), 0);
    EXPECT_TRUE(g.IDSpaces().empty());
}

TEST_P(GeneratorInit, BlockSizeZeroBecomesOne)
{
    // 0 is raised to 1 both at Init and in SetBlockSize; 65535, the largest 16-bit value, is kept.
    Attach(0);
    EXPECT_EQ(gen.BlockSize(), 1);
    gen.SetBlockSize(0);
    EXPECT_EQ(gen.BlockSize(), 1);
    gen.SetBlockSize(65535);
    EXPECT_EQ(gen.BlockSize(), 65535);
}

TEST_P(GeneratorInit, InitWithoutDatabaseDoesNothingAtAll)
{
    // After one NextID the issued number is 5001. Init(nullptr, 5) must keep the database, the
    // block size 100 and that 5001.
    Attach(100);
    gen.NextID();
    gen.Init(nullptr, 5);
    EXPECT_EQ(gen.Db(), db.SpatialDb().get());
    EXPECT_EQ(gen.BlockSize(), 100);
    EXPECT_EQ(gen.IDNumber(), 5001);
}

TEST_P(GeneratorInit, AttachingAgainReplacesTheStateReadBefore)
{
    Attach();
    // The second Init comes without Done, so no write-back to the first pair is checked here; only
    // the state read from the other pair counts.
    TVelmoDbPair other(TVelmoDesc().Counter(8, 80).Space(8, "{S8}"), Opener());
    gen.Init(other.SpatialDb().get(), 10);
    EXPECT_EQ(gen.IDGroup(), 8);
    EXPECT_EQ(gen.IDNumber(), 80);
    EXPECT_EQ(gen.IDSpaces(), (std::vector<TIDSpace>{{8, "{S8}"}}));
}

// A failed attach leaves the generator detached: nothing is issued and Done
// writes neither the old database's counter nor anything else anywhere.
TEST_P(GeneratorFaults, FailedInitLeavesTheGeneratorDetached)
{
    const struct {
        const char* name;
        int failingStatement; // 1: the counter read, 2: the spaces read
    } kCases[] = {{"counter read fails", 1}, {"spaces read fails", 2}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TVelmoDbPair pair(TVelmoDesc().Counter(3, 5000).Space(3, "{S3}"), Opener());
        TIDGenerator g;
        // The first pair's generator has issued 5001 and written the bound 5100 before the other
        // attach is tried.
        g.Init(pair.SpatialDb().get(), 100);
        EXPECT_EQ(g.NextID(), G(3, 5001));

        TVelmoDbPair other(TVelmoDesc().Counter(7, 700).Space(7, "{S7}"), Opener());
        // Makes the first or second statement of the other pair's Init fail, which the test takes
        // to be the counter read and the spaces read.
        Sqlite(other.Spatial()).FailStatement(c.failingStatement);
        EXPECT_THROW(g.Init(other.SpatialDb().get(), 100), EUdbException);
        // Even the attachment to the first pair is lost after the failed Init.
        EXPECT_EQ(g.Db(), nullptr);
        EXPECT_TRUE(g.IDSpaces().empty());
        EXPECT_FALSE(g.RewritePending());
        EXPECT_EQ(ErrorOf([&] { g.NextID(); }), kNotInitialized);

        ExpectNoStatements(pair.Spatial(), [&] { g.Done(); });
        EXPECT_EQ(DbCounter(other.Spatial()), (TRows{{"7", "700"}}));
        EXPECT_EQ(DbCounter(pair.Spatial()), (TRows{{"3", "5100"}}));
    }
}

TEST_P(GeneratorInit, DbInfoWithoutItsRowFailsTheAttach)
{
    TVelmoDbPair pair(TVelmoDesc().NoDbInfo(), Opener());
    TIDGenerator g;
    EXPECT_THROW(g.Init(pair.SpatialDb().get(), 100), EUdbException);
    EXPECT_EQ(g.Db(), nullptr);
}

// ---- reserving and issuing ----------------------------------------------------------------

TEST_P(GeneratorReserve, FirstNextIdReservesABlockAndTheNextOnesOnlyCount)
{
    // Block 100 from 5000: the first NextID writes 5100 and issues 5001. The next 99 come from
    // memory, and 5101 passes the bound and writes 5200.
    Attach(100);
    EXPECT_EQ(gen.NextID(), G(3, 5001));
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5100"}}));
    ExpectNoStatements(Db(), [&] {
        // An ASSERT inside a void lambda returns only from the lambda, which ends the loop at the
        // first mismatch.
        for (std::uint64_t n = 5002; n <= 5100; ++n) ASSERT_EQ(gen.NextID(), G(3, n));
    });
    EXPECT_EQ(gen.NextID(), G(3, 5101));
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5200"}}));
    EXPECT_EQ(gen.Reserved(), 5200);
    EXPECT_EQ(gen.IDNumber(), 5101);
}

TEST_P(GeneratorReserve, ReserveWritesTheNewBoundAtOnce)
{
    // Reserve(50) writes 5050 at once. The 51st NextID passes it and reserves a block of 100 more,
    // to 5150.
    Attach(100);
    EXPECT_EQ(gen.Reserve(50), 50);
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5050"}}));
    ExpectNoStatements(Db(), [&] {
        for (int i = 0; i < 50; ++i) gen.NextID();
    });
    EXPECT_EQ(gen.NextID(), G(3, 5051));
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5150"}}));
}

// Many batches of a large count reach past the largest number: the bound
// stops there instead of overflowing.
TEST_P(GeneratorReserve, ReserveAheadOfManyBatchesStopsAtTheLargestNumber)
{
    Attach(100);
    // 1 << 20 times 4096 is 2^32, more than an int32 can hold; the result is what is left above
    // 5000 (2147478647), and the bound stops at 2147483647.
    EXPECT_EQ(gen.ReserveAhead(1 << 20, 4096), 2147483647 - 5000);
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "2147483647"}}));
}

TEST_P(GeneratorReserve, ReserveWithEnoughLeftWritesNothingAndTellsWhatIsLeft)
{
    Attach(100);
    // 5030 is written and 5001 issued, so 29 numbers (5002..5030) remain.
    gen.Reserve(30);
    gen.NextID();
    // With 29 left, asking for 29 or for 1 writes nothing and answers 29. Asking for 40 needs 11
    // more and writes 5001 + 40 = 5041.
    ExpectNoStatements(Db(), [&] { EXPECT_EQ(gen.Reserve(29), 29); });
    ExpectNoStatements(Db(), [&] { EXPECT_EQ(gen.Reserve(1), 29); });
    // Asking for more reserves only the missing part.
    EXPECT_EQ(gen.Reserve(40), 40);
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5041"}}));
}

TEST_P(GeneratorReserve, BoundStopsAtTheLargestNumber)
{
    const struct {
        const char* name;
        std::int32_t start;
        std::int32_t count;
        std::int32_t result;
        const char* bound;
    } kCases[] = {
        {"need carries past the largest number", kMax - 10, 50, 10, "2147483647"},
        {"need reaches it exactly", kMax - 10, 10, 10, "2147483647"},
        {"need stops one short", kMax - 10, 9, 9, "2147483646"},
        {"largest count from zero", 0, kMax, kMax, "2147483647"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TVelmoDbPair pair(TVelmoDesc().Counter(3, c.start).Space(3, "{S3}"), Opener());
        TIDGenerator g;
        g.Init(pair.SpatialDb().get(), 100);
        EXPECT_EQ(g.Reserve(c.count), c.result);
        EXPECT_EQ(DbCounter(pair.Spatial()), (TRows{{"3", c.bound}}));
        // Reaching the largest number by reserving leaves the group as it was; only a later
        // reservation switches.
        EXPECT_EQ(g.IDGroup(), 3);
    }
}

TEST_P(GeneratorReserve, NumbersRunOutIntoANewIdentifierSpace)
{
    TVelmoDbPair pair(TVelmoDesc().Counter(3, kMax - 1).Space(1, "{S1}").Space(3, "{S3}"), Opener());
    TIDGenerator g;
    g.Init(pair.SpatialDb().get(), 100);
    // The counter starts at kMax - 1, so the first block is capped at kMax and its only number is
    // issued.
    EXPECT_EQ(g.NextID(), G(3, 2147483647u)); // the last number of the group
    // Reserved is at the largest number: the next reservation opens space 2 first.
    EXPECT_EQ(g.Reserve(5), 5);
    // Group 2, the lowest free one, starts at 1000, and the 5 numbers requested give the bound
    // 1005; a third space row is inserted.
    EXPECT_EQ(g.IDGroup(), 2);
    EXPECT_EQ(g.IDNumber(), 1000);
    EXPECT_EQ(DbCounter(pair.Spatial()), (TRows{{"2", "1005"}}));
    EXPECT_EQ(Spaces(pair.Spatial()).size(), 3u);
    EXPECT_EQ(g.NextID(), G(2, 1001));
}

TEST_P(GeneratorReserve, CountBelowOneIsABrokenPrecondition)
{
    Attach();
    for (const std::int32_t count : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        EXPECT_THAT(ErrorOf<rtl::EAssertionFailed>([&] { gen.Reserve(count); }),
                    StartsWith("anIDCount = 0 (IDGenerators.cpp, line "))
            << count;
    }
    EXPECT_EQ(gen.Reserved(), 5000);
}

TEST_P(GeneratorReserve, DetachedOrClosedGeneratorIssuesNothing)
{
    const struct {
        const char* name;
        std::function<void(TIDGenerator&, TVelmoDbPair&)> prepare;
    } kCases[] = {
        {"never attached", [](TIDGenerator&, TVelmoDbPair&) {}},
        {"after Done",
         [](TIDGenerator& g, TVelmoDbPair& pair) {
             g.Init(pair.SpatialDb().get(), 100);
             g.NextID();
             g.Done();
         }},
        {"database closed with numbers left",
         [](TIDGenerator& g, TVelmoDbPair& pair) {
             g.Init(pair.SpatialDb().get(), 100);
             g.NextID();
             // Closing the database while numbers are left must count as detached, just like never
             // attaching.
             pair.Spatial().Close();
         }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TVelmoDbPair pair(TVelmoDesc().Counter(3, 5000).Space(3, "{S3}"), Opener());
        TIDGenerator g;
        c.prepare(g, pair);
        EXPECT_EQ(ErrorOf([&] { g.NextID(); }), kNotInitialized);
        EXPECT_EQ(ErrorOf([&] { g.Reserve(1); }), kNotInitialized);
        EXPECT_EQ(ErrorOf([&] { g.WriteCounter(3, 1); }), kNotInitialized);
        // SwitchIDSpace empties guid even when it raises, which the seed "untouched" shows.
        std::string guid = "untouched";
        EXPECT_EQ(ErrorOf([&] { g.SwitchIDSpace(true, guid); }), kNotInitialized);
        EXPECT_EQ(guid, "");
        // Done on a detached generator is a quiet no-op in all three cases.
        EXPECT_NO_THROW(g.Done());
    }
}

// ---- identifier spaces ----------------------------------------------------------------------

TEST_P(GeneratorSwitch, NewSpaceTakesTheLowestFreeGroupANewGuidAndStartsAtOneThousand)
{
    const struct {
        const char* name;
        std::vector<std::int32_t> groups;
        std::int32_t expected;
    } kCases[] = {
        {"gap in the middle", {1, 2, 4}, 3},
        {"no gap", {1, 2, 3}, 4},
        {"no space at all", {}, 1},
        {"first group free", {2, 3}, 1},
        {"unordered rows", {4, 1, 3}, 2},
        {"groups below one are not in the way", {0, -5, 1}, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The counter group is the first listed space, or 0 when there is none.
        TVelmoDesc desc = TVelmoDesc().Counter(c.groups.empty() ? 0 : c.groups.front(), 4000);
        for (const std::int32_t group : c.groups) desc.Space(group, "{G" + rtl::IntToStr(group) + "}");
        TVelmoDbPair pair(desc, Opener());
        TIDGenerator g;
        g.Init(pair.SpatialDb().get(), 100);

        std::string guid;
        g.SwitchIDSpace(false, guid);
        // 38 characters: 32 hex digits, 4 dashes and 2 braces.
        ASSERT_EQ(guid.size(), 38u);
        EXPECT_EQ(rtl::GuidToString(rtl::StringToGuid(guid)), guid); // braced, upper case
        EXPECT_EQ(g.IDGroup(), c.expected);
        EXPECT_EQ(g.IDNumber(), 1000);
        // The switch reserves nothing: the bound equals the starting number 1000 until the first
        // NextID.
        EXPECT_EQ(g.Reserved(), 1000);
        EXPECT_EQ(g.IDSpaces().back(), (TIDSpace{c.expected, guid}));
        EXPECT_EQ(DbCounter(pair.Spatial()), (TRows{{rtl::IntToStr(c.expected), "1000"}}));
        const TRows rows = ReadRows(pair.Spatial(), "VELMO_IDMAPER", {"IDCLASS", "LOCALID", "GLOBALID"});
        EXPECT_EQ(rows.size(), c.groups.size() + 1);
        EXPECT_THAT(rows, testing::Contains(TRow{"0", rtl::IntToStr(c.expected), guid}));

        // The first identifier of the new space is 1001, reserved by the block size.
        EXPECT_EQ(g.NextID(), G(static_cast<std::uint64_t>(c.expected), 1001));
        // 1000 plus the block of 100.
        EXPECT_EQ(DbCounter(pair.Spatial()), (TRows{{rtl::IntToStr(c.expected), "1100"}}));
    }
}

TEST_P(GeneratorSwitch, SwitchOnAnUnusedGroupDoesNothingUnlessForced)
{
    // Counter (3, 1000) is where a new space starts, so group 3 counts as unused and an unforced
    // switch writes nothing and empties guid.
    TVelmoDbPair fresh(TVelmoDesc().Counter(3, 1000).Space(3, "{S3}"), Opener());
    TIDGenerator g;
    g.Init(fresh.SpatialDb().get(), 100);
    std::string guid = "untouched";
    ExpectNoStatements(fresh.Spatial(), [&] { g.SwitchIDSpace(false, guid); });
    EXPECT_EQ(guid, "");
    EXPECT_EQ(g.IDGroup(), 3);

    // Forced, the lowest free group is 1, since only 3 is a space.
    g.SwitchIDSpace(true, guid);
    EXPECT_EQ(g.IDGroup(), 1);
    EXPECT_EQ(guid.size(), 38u);
}

TEST_P(GeneratorSwitch, EverySwitchOpensAnotherGroupWithAnotherGuid)
{
    Attach();
    std::set<std::string> guids = {"{S1}", "{S3}"};
    std::vector<std::int32_t> groups;
    for (int i = 0; i < 3; ++i) {
        std::string guid;
        gen.SwitchIDSpace(true, guid);
        EXPECT_TRUE(guids.insert(guid).second) << guid;
        groups.push_back(gen.IDGroup());
    }
    // 2 fills the gap, 3 is taken, so 4 and then 5 follow; with spaces 1 and 3 this makes 5 rows.
    EXPECT_EQ(groups, (std::vector<std::int32_t>{2, 4, 5}));
    EXPECT_EQ(Spaces(Db()).size(), 5u);
}

// A switch made as a unit: when its transaction goes back, the generator is
// back where the unit began and rewrites nothing (the next switch takes the
// same group again); when it commits, nothing waits for a rewrite.
TEST_P(GeneratorSwitch, ASwitchInAUnitGoesBackWholeOrStaysWithNothingToRewrite)
{
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "rolled back");
        TVelmoDbPair pair(TVelmoDesc().Counter(3, 5000).Space(1, "{S1}").Space(3, "{S3}"), Opener());
        TIDGenerator g;
        g.Init(pair.SpatialDb().get(), 100);
        g.Reserve(20);
        // BeginUnit comes before StartTransaction and EndUnit after the transaction's end, so the
        // unit covers the whole switch.
        g.BeginUnit();
        pair.Spatial().StartTransaction();
        std::string guid;
        g.SwitchIDSpace(false, guid);
        if (commit)
            pair.Spatial().Commit();
        else
            pair.Spatial().Rollback();
        g.EndUnit(commit);
        EXPECT_FALSE(g.RewritePending());
        // After EndUnit there is nothing left to rewrite either way, so TransactionEnded must not
        // touch the tables.
        ExpectNoStatements(pair.Spatial(), [&] { g.TransactionEnded(); });
        if (commit) {
            EXPECT_EQ(g.IDGroup(), 2);
            EXPECT_EQ(DbCounter(pair.Spatial()), (TRows{{"2", "1000"}}));
            EXPECT_THAT(Spaces(pair.Spatial()), testing::Contains(TRow{"0", "2", guid}));
        } else {
            EXPECT_EQ(g.IDGroup(), 3);
            EXPECT_EQ(g.IDNumber(), 5000);
            EXPECT_EQ(g.Reserved(), 5020);
            EXPECT_FALSE(g.IsLocalIDUsed(2));
            EXPECT_EQ(DbCounter(pair.Spatial()), (TRows{{"3", "5020"}}));
            EXPECT_EQ(Spaces(pair.Spatial()).size(), 2u);
            // The rolled-back switch left group 2 free, so the next switch takes it again.
            g.SwitchIDSpace(false, guid);
            EXPECT_EQ(g.IDGroup(), 2);
        }
        g.Done();
    }
}

TEST_P(GeneratorFaults, FailedCounterUpdateOfASwitchKeepsTheInsertedSpaceAndTheOldCounters)
{
    Attach();
    gen.NextID();
    // Only the counter update fails: the space row is already inserted (3 rows) while the
    // generator keeps group 3, 5001 and bound 5100.
    Sqlite(Db()).FailStatementsContaining("UPDATE");
    std::string guid;
    EXPECT_THROW(gen.SwitchIDSpace(false, guid), EUdbException);
    Sqlite(Db()).ClearFaults();
    EXPECT_EQ(gen.IDGroup(), 3);
    EXPECT_EQ(gen.IDNumber(), 5001);
    EXPECT_EQ(gen.Reserved(), 5100);
    EXPECT_TRUE(gen.IsLocalIDUsed(2));
    EXPECT_EQ(Spaces(Db()).size(), 3u);
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5100"}}));
    // The next switch does not take the group of the space left behind.
    gen.SwitchIDSpace(false, guid);
    EXPECT_EQ(gen.IDGroup(), 4);
}

TEST_P(GeneratorSwitch, GroupBeyondSixteenBitsIsRefused)
{
    const struct {
        const char* name;
        std::int32_t spaces; // groups 1..spaces in use
        bool refused;
    } kCases[] = {{"last free group is 65535", 65534, false}, {"every group is taken", 65535, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TVelmoDesc desc = TVelmoDesc().Counter(1, 5000);
        // Inserts up to 65535 space rows, one per group from 1.
        for (std::int32_t group = 1; group <= c.spaces; ++group) desc.Space(group, "{G" + rtl::IntToStr(group) + "}");
        TVelmoDbPair pair(desc, Opener());
        TIDGenerator g;
        g.Init(pair.SpatialDb().get(), 100);
        g.NextID();
        std::string guid;
        if (c.refused) {
            // With every group from 1 to 65535 taken, the switch is refused and the group, the
            // rows and the counter stay, and issuing goes on in group 1 with 5002.
            EXPECT_THAT(ErrorOf([&] { g.SwitchIDSpace(false, guid); }), HasSubstr("65535"));
            EXPECT_EQ(guid, "");
            EXPECT_EQ(g.IDGroup(), 1);
            EXPECT_EQ(CountRows(pair.Spatial(), "VELMO_IDMAPER"), c.spaces);
            EXPECT_EQ(DbCounter(pair.Spatial()), (TRows{{"1", "5100"}}));
            EXPECT_EQ(g.NextID(), G(1, 5002));
        } else {
            g.SwitchIDSpace(false, guid);
            // 65534 spaces leave 65535 as the last group allowed.
            EXPECT_EQ(g.IDGroup(), 65535);
            EXPECT_EQ(g.NextID(), G(65535, 1001));
        }
    }
}

// ---- detaching ------------------------------------------------------------------------------

TEST_P(GeneratorDone, DoneWritesBackGroupAndLastIssuedNumber)
{
    Attach(100);
    EXPECT_EQ(gen.NextID(), G(3, 5001));
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5100"}}));
    gen.Done();
    // Done replaces the bound 5100 with the last number issued, 5001.
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5001"}}));
    EXPECT_EQ(gen.Db(), nullptr);
    EXPECT_TRUE(gen.IDSpaces().empty());

    // The unissued numbers are free again.
    TIDGenerator next;
    next.Init(db.SpatialDb().get(), 100);
    EXPECT_EQ(next.NextID(), G(3, 5002));
}

TEST_P(GeneratorDone, DoneAfterASwitchWritesTheNewGroup)
{
    Attach(100);
    gen.NextID();
    std::string guid;
    gen.SwitchIDSpace(false, guid);
    gen.NextID();
    gen.NextID();
    gen.Done();
    // The switch started group 2 at 1000; two NextIDs issue 1001 and 1002, and Done writes that
    // last one.
    EXPECT_EQ(DbCounter(Db()), (TRows{{"2", "1002"}}));
}

TEST_P(GeneratorFaults, DoneNeverFailsAndDetachesAllTheSame)
{
    Attach();
    gen.NextID();
    // The first statement, Done's write-back, fails: Done still raises nothing and detaches, and
    // the bound written earlier stays.
    Sqlite(Db()).FailStatement(1);
    EXPECT_NO_THROW(gen.Done());
    EXPECT_EQ(gen.Db(), nullptr);
    EXPECT_EQ(DbCounter(Db()), (TRows{{"3", "5100"}})); // the bound written before stays
    // A second Done on the now-detached generator writes nothing.
    ExpectNoStatements(Db(), [&] { gen.Done(); });

    Attach();
    Db().Close();
    // Attaching again and closing the database before Done must not make Done raise.
    EXPECT_NO_THROW(gen.Done());
    EXPECT_EQ(gen.Db(), nullptr);
}

TEST_P(GeneratorDone, DoneOnAClosedDatabaseDetaches)
{
    Attach();
    gen.NextID();
    // The same close-then-Done path as in GeneratorFaults, here on every driver.
    Db().Close();
    EXPECT_NO_THROW(gen.Done());
    EXPECT_EQ(gen.Db(), nullptr);
    EXPECT_TRUE(gen.IDSpaces().empty());
}

// ---- no number is handed out twice ------------------------------------------------------------

// After the scenario, the generator is dropped without Done (the program is
// killed) and a fresh one is opened on the same files: its first identifier
// lies above every one handed out in the same group, and every group handed
// out from is a known space (so no later switch can take it again).
void ExpectNoReuse(TVelmoDbPair& db, const std::vector<BinID>& handedOut)
{
    // Reopening stands for a restart after a kill; the generator under test was dropped without
    // Done.
    db.Reopen();
    TIDGenerator fresh;
    fresh.Init(db.SpatialDb().get(), 100);
    const BinID next = fresh.NextID();
    for (const BinID id : handedOut) {
        // Each group handed out from must be a known space after the reopen, or a later switch
        // could take it again.
        EXPECT_TRUE(fresh.IsLocalIDUsed(static_cast<std::int32_t>(GroupOf(id)))) << "group " << GroupOf(id);
        if (GroupOf(id) == GroupOf(next)) {
            // Numbers are compared only within the fresh generator's own group.
            EXPECT_GT(NumberOf(next), NumberOf(id)) << "number " << NumberOf(id);
        }
    }
    fresh.Done();
}

TEST_P(GeneratorNoReuse, NumbersHandedOutAreNeverHandedOutAgain)
{
    struct Case {
        const char* name;
        // Runs on the attached generator (counter 3, 5000; block 10) and
        // returns the identifiers it handed out.
        std::function<std::vector<BinID>(TIDGenerator&, IUdb&)> run;
        // The case makes a statement or a commit fail.
        bool injectsFaults = false;
    };
    // Appends n identifiers from g to out, in the order they are issued.
    const auto issue = [](TIDGenerator& g, int n, std::vector<BinID>& out) {
        for (int i = 0; i < n; ++i) out.push_back(g.NextID());
    };
    const Case kCases[] = {
        {"reservation outside any transaction",
         [&](TIDGenerator& g, IUdb&) {
             std::vector<BinID> out;
             issue(g, 3, out);
             return out;
         }},
        {"reservation in a rolled-back transaction, rewritten at its end",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             spatial.StartTransaction();
             issue(g, 3, out);
             spatial.Rollback();
             // The rollback took back the reservation written inside the transaction.
             EXPECT_EQ(DbCounter(spatial), (TRows{{"3", "5000"}})); // what the rollback left
             g.TransactionEnded();
             EXPECT_EQ(DbCounter(spatial), (TRows{{"3", "5010"}}));
             EXPECT_FALSE(g.RewritePending());
             return out;
         }},
        {"reservation in a rolled-back transaction, rewritten by the next NextID",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             spatial.StartTransaction();
             issue(g, 3, out);
             spatial.Rollback();
             EXPECT_TRUE(g.RewritePending());
             // With a rewrite pending, this NextID first writes the bound back to 5010 and then
             // issues 5004.
             issue(g, 1, out);
             EXPECT_EQ(DbCounter(spatial), (TRows{{"3", "5010"}}));
             return out;
         }},
        {"nested transaction: rewritten only after the outermost end",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             spatial.StartTransaction();
             spatial.StartTransaction();
             // Block 10 means 5001..5010 and then 5011..5020: two writes, with bound 5020.
             issue(g, 12, out); // two reservations inside
             spatial.Commit();
             // Only the inner level ended, so TransactionEnded must not write yet, and the rewrite
             // stays pending.
             ExpectNoStatements(spatial, [&] { g.TransactionEnded(); });
             EXPECT_TRUE(g.RewritePending());
             spatial.Rollback();
             g.TransactionEnded();
             EXPECT_EQ(DbCounter(spatial), (TRows{{"3", "5020"}}));
             return out;
         }},
        {"commit that fails and is rolled back",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             spatial.StartTransaction();
             issue(g, 3, out);
             // The commit fails and the rollback undoes the reservation; TransactionEnded must
             // then restore the bound.
             Sqlite(spatial).FailNextCommit();
             EXPECT_THROW(spatial.Commit(), EUdbException);
             spatial.Rollback();
             g.TransactionEnded();
             return out;
         },
         true},
        {"committed transaction",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             spatial.StartTransaction();
             issue(g, 3, out);
             spatial.Commit();
             g.TransactionEnded();
             // A plain committed reservation adds no space row.
             EXPECT_EQ(Spaces(spatial).size(), 2u);
             return out;
         }},
        {"switch in a rolled-back transaction, rewritten at its end",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             // 5001 is issued outside the transaction, before the switch to group 2.
             issue(g, 1, out);
             spatial.StartTransaction();
             std::string guid;
             g.SwitchIDSpace(false, guid);
             issue(g, 3, out);
             spatial.Rollback();
             EXPECT_EQ(Spaces(spatial).size(), 2u); // the new space went with the rollback
             // The rewrite inserts the rolled-back space again with the same guid and writes (2,
             // 1010).
             g.TransactionEnded();
             EXPECT_THAT(Spaces(spatial), testing::Contains(TRow{"0", "2", guid}));
             EXPECT_EQ(DbCounter(spatial), (TRows{{"2", "1010"}}));
             return out;
         }},
        {"switch committed, then a reservation in a rolled-back transaction",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             spatial.StartTransaction();
             std::string guid;
             g.SwitchIDSpace(true, guid);
             spatial.Commit();
             g.TransactionEnded();
             // The switch committed, so TransactionEnded must not insert its row a second time.
             EXPECT_EQ(Spaces(spatial).size(), 3u); // present: not inserted twice
             spatial.StartTransaction();
             issue(g, 3, out);
             spatial.Rollback();
             g.TransactionEnded();
             return out;
         }},
        {"switch in a rolled-back transaction, then Done",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             spatial.StartTransaction();
             std::string guid;
             g.SwitchIDSpace(true, guid);
             issue(g, 2, out);
             spatial.Rollback();
             // Done without TransactionEnded: it must insert the lost space again and write its
             // last number, 1002.
             g.Done();
             EXPECT_THAT(Spaces(spatial), testing::Contains(TRow{"0", "2", guid}));
             EXPECT_EQ(DbCounter(spatial), (TRows{{"2", "1002"}}));
             return out;
         }},
        {"rewrite that fails is tried again",
         [&](TIDGenerator& g, IUdb& spatial) {
             std::vector<BinID> out;
             spatial.StartTransaction();
             issue(g, 3, out);
             spatial.Rollback();
             // The first statement of the rewrite fails: the bound stays at the rolled-back 5000
             // and the rewrite stays pending for a retry.
             Sqlite(spatial).FailStatement(1);
             EXPECT_THROW(g.TransactionEnded(), EUdbException);
             EXPECT_TRUE(g.RewritePending());
             EXPECT_EQ(DbCounter(spatial), (TRows{{"3", "5000"}}));
             g.TransactionEnded();
             EXPECT_FALSE(g.RewritePending());
             return out;
         },
         true},
    };
    for (const Case& c : kCases) {
        // Cases that call Sqlite() would throw std::bad_cast on the other drivers.
        if (c.injectsFaults && !GetParam().FaultInjection) continue;
        SCOPED_TRACE(c.name);
        TVelmoDbPair pair(TVelmoDesc().Counter(3, 5000).Space(1, "{S1}").Space(3, "{S3}"), Opener());
        std::vector<BinID> handedOut;
        {
            // Held in a unique_ptr inside a block so that it is destroyed, without Done, before
            // ExpectNoReuse reopens the pair.
            auto g = std::make_unique<TIDGenerator>();
            g->Init(pair.SpatialDb().get(), 10);
            handedOut = c.run(*g, pair.Spatial());
            // Dropped without Done.
        }
        ExpectNoReuse(pair, handedOut);
    }
}

TEST_P(GeneratorNoReuse, TransactionEndedWithNothingPendingWritesNothing)
{
    Attach();
    gen.NextID();
    // A NextID outside any transaction leaves nothing pending, so TransactionEnded writes nothing.
    ExpectNoStatements(Db(), [&] { gen.TransactionEnded(); });
    TIDGenerator detached;
    // TransactionEnded on a generator that was never attached raises nothing.
    EXPECT_NO_THROW(detached.TransactionEnded());
}

// Every behaviour group runs once for each of the three drivers.
INSTANTIATE_TEST_SUITE_P(Drivers, GeneratorInit, testing::Values(kSqlite, kParadox, kPostgres), DriverName);
INSTANTIATE_TEST_SUITE_P(Drivers, GeneratorReserve, testing::Values(kSqlite, kParadox, kPostgres), DriverName);
INSTANTIATE_TEST_SUITE_P(Drivers, GeneratorSwitch, testing::Values(kSqlite, kParadox, kPostgres), DriverName);
INSTANTIATE_TEST_SUITE_P(Drivers, GeneratorDone, testing::Values(kSqlite, kParadox, kPostgres), DriverName);
INSTANTIATE_TEST_SUITE_P(Drivers, GeneratorNoReuse, testing::Values(kSqlite, kParadox, kPostgres), DriverName);
// Faults run on SQLite alone, since their tests cast to TSqliteUdb to inject failures.
INSTANTIATE_TEST_SUITE_P(Drivers, GeneratorFaults, testing::Values(kSqlite), DriverName);

} // namespace
