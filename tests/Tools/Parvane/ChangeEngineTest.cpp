// Tests of the change engine driven through a host without a display: the
// frame of a run, modes 0 and 3 end to end on the SQLite test driver and on
// the Paradox driver (the pair in two folders and in one), the backup
// question, the new-identifier rule, the transaction wrappers, the result
// texts and the log helpers; the start of a run as one unit (stopped at any
// statement, commit or file operation, or refused by a VELMO_DBINFO that
// cannot be written, it leaves every byte of the pair as it was), and the
// stop after a commit the disk did not confirm.
#include "Tools/Parvane/ChangeEngine.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Tools/Parvane/ChangeLogs.h"
#include "Tools/Parvane/SysObjectChanges.h"
#include "Tools/Parvane/ChangeRoutines.h"
#include "Tools/Parvane/ItemTransactions.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "tests/Tools/Parvane/EngineTestSupport.h"
#include "tests/platform/bde/PxFaultyFileSystem.h"
#include "tests/support/FaultyUdb.h"
#include "tests/support/PdoxOpener.h"
#include "tests/support/SqliteUdb.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/VelmoFixture.h"

namespace {

using namespace velmotest;
using testing_support::RaisedMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr BinID G(std::uint64_t group, std::uint64_t number) { return static_cast<BinID>((group << 32) | number); }

// Records what the engine asks of the window.
class TTestHost : public IChangeHost {
public:
    std::vector<std::string> log;
    bool logEnabled = true;
    std::vector<std::string> calls;
    bool backupAnswer = true;
    std::function<bool(IUdb&, TVelmoSysObjectList&)> select = [](IUdb&, TVelmoSysObjectList&) { return false; };
    std::function<void()> onAskBackup;
    std::function<void(const std::string&)> onLog;

    void WriteLog(const std::string& entry) override
    {
        if (onLog) onLog(entry);
        if (logEnabled) log.push_back(entry);
    }
    bool LogEnabled() override { return logEnabled; }
    void StartProgress(const std::string& text, std::int32_t maximum) override
    {
        calls.push_back("StartProgress " + text + " " + std::to_string(maximum));
    }
    void StepProgress(const std::string& text, std::int32_t delta) override
    {
        calls.push_back("StepProgress " + text + " " + std::to_string(delta));
    }
    void TickSpinner(bool) override {}
    void EndProgress() override { calls.push_back("EndProgress"); }
    bool AskBackup(const std::string& text) override
    {
        calls.push_back("AskBackup " + text);
        if (onAskBackup) onAskBackup();
        return backupAnswer;
    }
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        calls.push_back("Message [" + caption + "] " + text);
    }
    bool SelectSystemObjects(IUdb& db, TVelmoSysObjectList& list) override
    {
        calls.push_back("SelectSystemObjects");
        return select(db, list);
    }
    bool SelectLayers(IUdb& db, TVelmoSysObjectList& list) override
    {
        calls.push_back("SelectLayers");
        return select(db, list);
    }
    void ShowReport(const std::string& html) override { calls.push_back("Report " + html); }
};

const char* const kGuid1 = "{11111111-1111-1111-1111-111111111111}";
const char* const kGuid3 = "{33333333-3333-3333-3333-333333333333}";
const char* const kGuid4 = "{44444444-4444-4444-4444-444444444444}";

TVelmoDesc BaseDesc(std::int32_t number)
{
    return TVelmoDesc()
        .Counter(1, number)
        .Space(1, kGuid1)
        .Space(3, kGuid3)
        .Space(4, kGuid4)
        .Pref("NOID", "NOID", "NOID", "SERVERID", "server")
        .Pref("NOID", "NOID", "NOID", "OTHER", "kept")
        .Pref(Id(1, 5), "NOID", "NOID", "SERVERID", "user's own");
}

TRows Prefs(IUdb& db) { return ReadRows(db, "VELMO_PREFS", {"USERID", "KEYNAME"}); }
const TRows kPrefsAfterReset = {{"000100000005", "SERVERID"}, {"NOID", "OTHER"}};

// The log of a run without its start line's time.
std::vector<std::string> LogShape(const std::vector<std::string>& log)
{
    std::vector<std::string> shape;
    const std::regex start("^Начало процесса: \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}$");
    for (const std::string& entry : log) shape.push_back(std::regex_match(entry, start) ? "<start>" : entry);
    return shape;
}

bool IsGuid(const std::string& text)
{
    return std::regex_match(text, std::regex("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
}

// ---- mode 0 ----------------------------------------------------------------------------

TEST(ChangeEngineMode0, CurrentGroupUnusedOpensNoSpaceButResetsThePreference)
{
    for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const auto pair = layout.make(BaseDesc(1000));
        TTestHost host;
        TChangeEngine engine(host);
        engine.OpenDatabases(pair->Spatial(), pair->Semantic());
        engine.Run({cmChangeGenerator, false, false});
        engine.CloseDatabases();

        EXPECT_THAT(LogShape(host.log), ElementsAre("", "<start>", "Процесс завершен"));
        EXPECT_THAT(host.calls, ElementsAre("Message [] Генератор изменен"));
        EXPECT_EQ(ReadRows(*pair->Spatial(), "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}), (TRows{{"1", "1000"}}));
        EXPECT_EQ(CountRows(*pair->Spatial(), "VELMO_IDMAPER"), 3);
        EXPECT_EQ(Prefs(*pair->Spatial()), kPrefsAfterReset);
    }
}

TEST(ChangeEngineMode0, UsedGroupOpensTheSmallestFreeSpace)
{
    for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const auto pair = layout.make(BaseDesc(5000));
        TTestHost host;
        TChangeEngine engine(host);
        engine.OpenDatabases(pair->Spatial(), pair->Semantic());
        engine.Run({cmChangeGenerator, false, false});
        engine.CloseDatabases();

        const TRows spaces = ReadRows(*pair->Spatial(), "VELMO_IDMAPER", {"LOCALID", "GLOBALID"});
        ASSERT_EQ(spaces.size(), 4u);
        EXPECT_EQ(spaces[1][0], "2");
        EXPECT_TRUE(IsGuid(spaces[1][1])) << spaces[1][1];
        EXPECT_EQ(ReadRows(*pair->Spatial(), "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}), (TRows{{"2", "1000"}}));
        EXPECT_THAT(LogShape(host.log),
                    ElementsAre("", "<start>", "Изменен текущий генератор идентификаторов на: 2  " + spaces[1][1],
                                "Процесс завершен"));
        EXPECT_EQ(Prefs(*pair->Spatial()), kPrefsAfterReset);
    }
}

TEST(ChangeEngineMode0, NewDatabaseIdComesFirstAndIsLogged)
{
    TVelmoDbPair pair(BaseDesc(1000));
    TTestHost host;
    TChangeEngine engine(host);
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    engine.Run({cmChangeGenerator, true, false});

    const std::string dbid = ReadRows(pair.Spatial(), "VELMO_DBINFO", {"DBID"})[0][0];
    EXPECT_TRUE(IsGuid(dbid)) << dbid;
    EXPECT_NE(dbid, TVelmoDesc().DbInfo->DbID);
    EXPECT_THAT(LogShape(host.log),
                ElementsAre("", "<start>", "Идентификатор базы сменен на \"" + dbid + "\"", "Процесс завершен"));
}

// ---- mode 3 ----------------------------------------------------------------------------

TEST(ChangeEngineMode3, EverySpaceGetsANewGuidInOneTransaction)
{
    for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const auto pair = layout.make(BaseDesc(5000));
        TTestHost host;
        TChangeEngine engine(host);
        engine.OpenDatabases(pair->Spatial(), pair->Semantic());
        engine.Run({cmGlobalIDs, false, false});

        const TRows spaces = ReadRows(*pair->Spatial(), "VELMO_IDMAPER", {"LOCALID", "GLOBALID"});
        ASSERT_EQ(spaces.size(), 3u);
        std::set<std::string> guids;
        for (const TRow& row : spaces) {
            EXPECT_TRUE(IsGuid(row[1])) << row[1];
            guids.insert(row[1]);
        }
        EXPECT_EQ(guids.size(), 3u);
        EXPECT_EQ(guids.count(kGuid1) + guids.count(kGuid3) + guids.count(kGuid4), 0u);
        EXPECT_THAT(LogShape(host.log),
                    ElementsAre("", "<start>", "Изменение глобальных идентификаторов",
                                std::string("\"") + kGuid1 + "\" -> \"" + spaces[0][1] + "\"",
                                std::string("\"") + kGuid3 + "\" -> \"" + spaces[1][1] + "\"",
                                std::string("\"") + kGuid4 + "\" -> \"" + spaces[2][1] + "\"", "Процесс завершен"));
        // No backup question, no progress, no identifier counted.
        EXPECT_THAT(host.calls, ElementsAre("Message [Операция завершена] Идентификаторы изменены"));
        EXPECT_EQ(engine.ChangedCount(), 0);
        EXPECT_EQ(Prefs(*pair->Spatial()), kPrefsAfterReset);
        // The counter is not touched.
        EXPECT_EQ(ReadRows(*pair->Spatial(), "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}), (TRows{{"1", "5000"}}));
    }
}

TEST(ChangeEngineMode3, SpacesWithoutOrWithRepeatedGuidsAreUpdatedByGroup)
{
    TVelmoDbPair pair(TVelmoDesc().Counter(1, 1000).Space(1, "").Space(2, kGuid1).Space(3, kGuid1));
    TTestHost host;
    TChangeEngine engine(host);
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    engine.Run({cmGlobalIDs, false, false});

    const TRows spaces = ReadRows(pair.Spatial(), "VELMO_IDMAPER", {"LOCALID", "GLOBALID"});
    ASSERT_EQ(spaces.size(), 3u);
    for (const TRow& row : spaces) EXPECT_TRUE(IsGuid(row[1])) << row[1];
    EXPECT_NE(spaces[1][1], spaces[2][1]);
}

// A failure at any statement of the mode, or at its commit, leaves every old
// GUID in place and logs no pair line; a failure of the preference deletion
// alone does not fail the run. Faults are injected by a wrapper, so the same
// run fails the same way on every driver.
TEST(ChangeEngineMode3, AFailureAnywhereLeavesEveryOldGuid)
{
    const TRows oldSpaces = {{"1", kGuid1}, {"3", kGuid3}, {"4", kGuid4}};
    for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        bool succeeded = false;
        int failures = 0;
        for (int n = 1; !succeeded && n < 20; ++n) {
            SCOPED_TRACE("statement " + std::to_string(n));
            const auto pair = layout.make(BaseDesc(1000));
            const auto faulty = WrapFaulty(pair->Spatial());
            TTestHost host;
            TChangeEngine engine(host);
            engine.OpenDatabases(faulty, pair->Semantic());
            faulty->FailStatement(n);
            try {
                engine.Run({cmGlobalIDs, false, false});
                succeeded = true;
            } catch (const std::exception&) {
                ++failures;
                EXPECT_EQ(ReadRows(*pair->Spatial(), "VELMO_IDMAPER", {"LOCALID", "GLOBALID"}), oldSpaces);
                EXPECT_THAT(LogShape(host.log),
                            ElementsAre("", "<start>", "Изменение глобальных идентификаторов", "Процесс завершен"));
                EXPECT_FALSE(pair->Spatial()->InTransaction());
            }
            if (succeeded) {
                // The last statement is the preference deletion: its failure is ignored.
                EXPECT_EQ(CountRows(*pair->Spatial(), "VELMO_PREFS"), 3);
                EXPECT_NE(ReadRows(*pair->Spatial(), "VELMO_IDMAPER", {"LOCALID", "GLOBALID"}), oldSpaces);
            }
        }
        EXPECT_TRUE(succeeded);
        EXPECT_EQ(failures, 4); // the read and the three updates

        const auto pair = layout.make(BaseDesc(1000));
        const auto faulty = WrapFaulty(pair->Spatial());
        TTestHost host;
        TChangeEngine engine(host);
        engine.OpenDatabases(faulty, pair->Semantic());
        faulty->FailCommit(1);
        EXPECT_ANY_THROW(engine.Run({cmGlobalIDs, false, false}));
        EXPECT_EQ(ReadRows(*pair->Spatial(), "VELMO_IDMAPER", {"LOCALID", "GLOBALID"}), oldSpaces);
        EXPECT_FALSE(pair->Spatial()->InTransaction());
    }
}

// ---- the frame of a run -----------------------------------------------------------------

TEST(ChangeEngineRun, BackupQuestionIsAskedUntilAnsweredYesForThePair)
{
    TVelmoDbPair pair(BaseDesc(1000));
    TTestHost host;
    TChangeEngine engine(host);
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    const std::string question = std::string("AskBackup ") + EngineText::BackupQuestion;

    struct Step {
        const char* name;
        int mode;
        bool answer;
        std::vector<std::string> calls;
    };
    const Step steps[] = {
        {"No ends the run quietly", cmSpatialObjects, false, {question}},
        {"asked again after No", cmSystemObjects, true, {question, "SelectSystemObjects"}},
        {"not asked after Yes", cmSpatialObjects, false, {"SelectLayers"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        host.calls.clear();
        host.log.clear();
        host.backupAnswer = step.answer;
        engine.Run({step.mode, false, false});
        EXPECT_EQ(host.calls, step.calls);
        EXPECT_THAT(LogShape(host.log), ElementsAre("", "<start>", "Процесс завершен"));
    }
    EXPECT_EQ(ReadRows(pair.Spatial(), "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}), (TRows{{"1", "1000"}}));
    EXPECT_EQ(CountRows(pair.Spatial(), "VELMO_PREFS"), 3);

    // Another pair: asked again.
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    host.calls.clear();
    host.backupAnswer = true;
    engine.Run({cmSpatialObjects, false, false});
    EXPECT_EQ(host.calls, (std::vector<std::string>{question, "SelectLayers"}));
}

TEST(ChangeEngineRun, DatabaseIdChangesEvenWhenTheSelectionIsCancelled)
{
    TVelmoDbPair pair(BaseDesc(1000));
    TTestHost host;
    TChangeEngine engine(host);
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    engine.Run({cmSpatialObjects, true, false});
    const std::string dbid = ReadRows(pair.Spatial(), "VELMO_DBINFO", {"DBID"})[0][0];
    EXPECT_NE(dbid, TVelmoDesc().DbInfo->DbID);
    EXPECT_THAT(LogShape(host.log),
                ElementsAre("", "<start>", "Идентификатор базы сменен на \"" + dbid + "\"", "Процесс завершен"));
}

TEST(ChangeEngineRun, AnErrorEndsTheRunAndLeavesTheBusyState)
{
    TVelmoDbPair pair(BaseDesc(1000)); // the chosen area has no row
    TTestHost host;
    host.select = [](IUdb&, TVelmoSysObjectList& list) {
        list.AddNew(Id(1, 10), "Area", sokArea);
        return true;
    };
    TChangeEngine engine(host);
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    EXPECT_EQ(RaisedMessage<rtl::Exception>([&] { engine.Run({cmSystemObjects, false, false}); }),
              SysObjectText::OwnRowNotFound);
    EXPECT_EQ(host.calls.back(), "EndProgress");
    EXPECT_EQ(host.log.back(), "Процесс завершен");
    EXPECT_FALSE(engine.Running());

    EXPECT_THAT(RaisedMessage<rtl::Exception>([&] { engine.Run({7, false, false}); }),
                HasSubstr("Not implemented functionality"));
}

TEST(ChangeEngineRun, ARunIsNeverReenteredAndThePairStaysDuringIt)
{
    TVelmoDbPair pair(BaseDesc(1000));
    TTestHost host;
    TChangeEngine engine(host);
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    std::vector<std::string> refusals;
    host.onAskBackup = [&] {
        EXPECT_TRUE(engine.Running());
        refusals.push_back(RaisedMessage<rtl::Exception>([&] { engine.Run({cmGlobalIDs, false, false}); }));
        refusals.push_back(
            RaisedMessage<rtl::Exception>([&] { engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb()); }));
    };
    host.backupAnswer = false;
    engine.Run({cmSystemObjects, false, false});
    EXPECT_THAT(refusals, ElementsAre(EngineText::RunUnderWay, EngineText::RunUnderWay));
    EXPECT_TRUE(engine.IsOpen());
    EXPECT_FALSE(engine.Running());
}

TEST(ChangeEngineRun, ARunNeedsAnOpenPair)
{
    TTestHost host;
    TChangeEngine engine(host);
    EXPECT_EQ(RaisedMessage<rtl::Exception>([&] { engine.Run({cmChangeGenerator, false, false}); }),
              "База данных не открыта");
    EXPECT_TRUE(host.log.empty());
}

// ---- attaching ---------------------------------------------------------------------------

TEST(ChangeEngineOpen, AttachReadsCaptionAndActiveGroupAndWritesTheCounterBackOnReopen)
{
    TVelmoDbPair pair(TVelmoDesc().Database("{DB}", "Карта города").Counter(5, 2000).Space(5, kGuid1));
    TTestHost host;
    TChangeEngine engine(host);
    EXPECT_EQ(engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb()), "Карта города");
    EXPECT_EQ(engine.ActiveIDGroup(), 5);
    EXPECT_TRUE(engine.IsOpen());
    bool changed = false;
    engine.NewIDs().NewIDFor(G(5, 1), changed); // reserves a block of 100
    EXPECT_EQ(ReadRows(pair.Spatial(), "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}), (TRows{{"5", "2100"}}));
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    EXPECT_EQ(ReadRows(pair.Spatial(), "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}), (TRows{{"5", "2001"}}));
    engine.CloseDatabases();
    EXPECT_FALSE(engine.IsOpen());
}

TEST(ChangeEngineOpen, AFailedAttachKeepsNothing)
{
    TVelmoDbPair pair(TVelmoDesc().NoDbInfo());
    TTestHost host;
    TChangeEngine engine(host);
    dynamic_cast<TSqliteUdb&>(pair.Spatial()).FailStatementsContaining("VELMO_DBINFO");
    EXPECT_ANY_THROW(engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb()));
    EXPECT_FALSE(engine.IsOpen());
    EXPECT_EQ(engine.IDGenerator().Db(), nullptr);
}

// ---- the new-identifier rule ----------------------------------------------------------------

TEST(ChangeEngineNewID, OnlyTheActiveGroupAndNeverAMissingIdentifier)
{
    TVelmoDbPair pair(TVelmoDesc().Counter(5, 2000).Space(5, kGuid1));
    TTestHost host;
    TChangeEngine engine(host);
    engine.OpenDatabases(pair.SpatialDb(), pair.SemanticDb());
    engine.Run({cmChangeGenerator, false, true}); // the lowest free group 1 is current now; options kept
    ASSERT_EQ(engine.IDGenerator().IDGroup(), 1);
    ASSERT_EQ(engine.ActiveIDGroup(), 5);

    struct Case {
        const char* name;
        BinID old;
        bool changed;
        BinID result;
    };
    const Case cases[] = {
        {"active group: the next identifier of the current group", G(5, 7), true, G(1, 1001)},
        {"other group: kept", G(7, 7), false, G(7, 7)},
        {"active group again", G(5, 8), true, G(1, 1002)},
        {"no identifier: kept", 0, false, 0},
    };
    for (const Case& c : cases) {
        bool changed = false;
        EXPECT_EQ(engine.NewIDs().NewIDFor(c.old, changed), c.result) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
    }
    EXPECT_EQ(engine.ChangedCount(), 2);

    std::string text;
    bool changed = false;
    engine.NewIDs().NewIDStrFor("not an id", changed, text);
    EXPECT_FALSE(changed);
    EXPECT_EQ(text, "not an id");
    engine.NewIDs().NewIDStrFor("000500000009", changed, text);
    EXPECT_TRUE(changed);
    EXPECT_EQ(text, "0001000003EB");
}

// ---- transactions ----------------------------------------------------------------------------

TEST(ChangeEngineTransactions, RealOnEveryDriverAndTheCauseOfARollbackPassesOn)
{
    for (const TLayout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const auto pair = layout.make(BaseDesc(1000));
        IUdb& db = *pair->Spatial();
        TIDGenerator generator;
        generator.Init(&db, 100);
        TItemTransactions transactions(db, *pair->Semantic(), generator);
        const auto insert = [&](const char* key) {
            InsertRow(db, "VELMO_PREFS",
                      {{"USERID", rtl::Variant("NOID")}, {"PROJECTID", rtl::Variant("NOID")},
                       {"OBJECTID", rtl::Variant("NOID")}, {"KEYNAME", rtl::Variant(key)}});
        };
        EXPECT_EQ(RaisedMessage<rtl::Exception>([&] {
                      transactions.InDbTransaction(db, [&] {
                          insert("GONE");
                          throw rtl::Exception("the cause");
                      });
                  }),
                  "the cause");
        EXPECT_FALSE(db.InTransaction());
        transactions.InDbTransaction(db, [&] { insert("KEPT"); });
        EXPECT_EQ(ReadValue(db, "VELMO_PREFS", "KEYNAME", "KEYNAME", "GONE").IsEmpty(), true);
        EXPECT_EQ(ReadValue(db, "VELMO_PREFS", "KEYNAME", "KEYNAME", "KEPT").IsEmpty(), false);
    }
}

TEST(ChangeEngineTransactions, TheGeneratorRewritesItsBoundAfterARollback)
{
    TVelmoDbPair pair(TVelmoDesc().Counter(1, 1000).Space(1, kGuid1));
    TIDGenerator generator;
    generator.Init(&pair.Spatial(), 100);
    TItemTransactions transactions(pair.Spatial(), pair.Semantic(), generator);
    EXPECT_ANY_THROW(transactions.InDbTransaction(pair.Spatial(), [&] {
        generator.Reserve(50);
        throw rtl::Exception("fail");
    }));
    EXPECT_FALSE(generator.RewritePending());
    EXPECT_EQ(ReadRows(pair.Spatial(), "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}), (TRows{{"1", "1050"}}));
}

// An item whose Committed raises after the commit: the error passes on, and
// the generator still rewrites the bound it wrote inside the transaction.
TEST(ChangeEngineTransactions, TheGeneratorIsToldEvenWhenCommittedRaises)
{
    TVelmoDbPair pair(TVelmoDesc().Counter(1, 1000).Space(1, kGuid1));
    TIDGenerator generator;
    generator.Init(&pair.Spatial(), 100);
    TItemTransactions transactions(pair.Spatial(), pair.Semantic(), generator);
    TItemChange item;
    item.Change = [&] { generator.Reserve(50); };
    item.Committed = [] { throw rtl::Exception("the log failed"); };
    EXPECT_EQ(RaisedMessage<rtl::Exception>([&] { transactions.ChangeItem(item); }), "the log failed");
    EXPECT_FALSE(pair.Spatial().InTransaction());
    EXPECT_FALSE(generator.RewritePending());
    EXPECT_EQ(ReadRows(pair.Spatial(), "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}), (TRows{{"1", "1050"}}));
}

TEST(ChangeEngineTransactions, ParadoxDriverIsRecognisedByName)
{
    TVelmoDbPair sqlite(TVelmoDesc{});
    TVelmoDbPair pdox(TVelmoDesc{}, PdoxOpener());
    EXPECT_FALSE(TItemTransactions::IsParadoxDb(sqlite.Spatial()));
    EXPECT_TRUE(TItemTransactions::IsParadoxDb(pdox.Spatial()));
}

// ---- the start of a run as one unit -------------------------------------------------------------

// Every file under a folder with its bytes, by path relative to it.
using TFolderBytes = std::map<std::string, std::string>;

TFolderBytes FolderBytes(const std::string& folder)
{
    TFolderBytes files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = rtl::ReadFileBytes(entry.path().string());
    return files;
}

// The files that differ ("" when none), named rather than dumped.
std::string Differences(const TFolderBytes& was, const TFolderBytes& now)
{
    std::string out;
    for (const auto& [name, bytes] : was) {
        const auto it = now.find(name);
        if (it == now.end()) out += name + " is gone; ";
        else if (it->second != bytes) out += name + " changed; ";
    }
    for (const auto& [name, bytes] : now)
        if (!was.count(name)) out += name + " is new; ";
    return out;
}

enum class TDiskKind { Sqlite, PdoxTwoFolders, PdoxOneFolder };

struct TDiskLayout {
    const char* name;
    TDiskKind kind;
};

const TDiskLayout kDiskLayouts[] = {{"SQLite", TDiskKind::Sqlite},
                                    {"Paradox, two folders", TDiskKind::PdoxTwoFolders},
                                    {"Paradox, one folder", TDiskKind::PdoxOneFolder}};
const TDiskLayout kPdoxDiskLayouts[] = {kDiskLayouts[1], kDiskLayouts[2]};

// The files of a pair in a folder of their own, opened and closed at will:
// on the real file system or, for the Paradox layouts, through a test one.
class TDiskPair {
public:
    TDiskPair(const TVelmoDesc& desc, TDiskKind kind) : kind_(kind)
    {
        const auto copy = [&](const std::string& from) {
            std::filesystem::copy(from, folder_.Path(), std::filesystem::copy_options::recursive);
        };
        if (kind == TDiskKind::PdoxOneFolder) {
            const TOneFolderPdoxPair pair(desc);
            pair.Spatial().Close();
            pair.Semantic().Close();
            copy(pair.Folder());
        } else {
            const TVelmoDbPair pair(desc, kind == TDiskKind::Sqlite ? SqliteOpener() : PdoxOpener());
            pair.Spatial().Close();
            pair.Semantic().Close();
            copy(pair.Folder());
        }
    }
    // The pair of files, in a folder of its own.
    TDiskPair(const TFolderBytes& files, TDiskKind kind) : kind_(kind)
    {
        // A half without tables is a folder without files.
        if (kind == TDiskKind::PdoxTwoFolders)
            for (const char* half : {"spatial", "semantic"}) folder_.Sub(half);
        for (const auto& [name, bytes] : files) {
            const std::filesystem::path path = std::filesystem::path(folder_.Path()) / name;
            std::filesystem::create_directories(path.parent_path());
            rtl::WriteFileBytes(path.string(), bytes);
        }
    }
    ~TDiskPair() { Close(); }
    TDiskPair(const TDiskPair&) = delete;
    TDiskPair& operator=(const TDiskPair&) = delete;

    void Open(bde::PxFileSystem* fs = nullptr)
    {
        const std::string& f = folder_.Path();
        switch (kind_) {
        case TDiskKind::Sqlite:
            spatial_ = SqliteOpener()(f, "spatial");
            semantic_ = SqliteOpener()(f, "semantic");
            break;
        case TDiskKind::PdoxTwoFolders: OpenPdoxPair(f, fs, false, spatial_, semantic_); break;
        case TDiskKind::PdoxOneFolder:
            spatial_ = OpenPdoxFolder(f, fs);
            semantic_ = OpenPdoxFolder(f, fs);
            break;
        }
    }
    void Close() noexcept { ClosePair(spatial_, semantic_); }

    const rtl::RefPtr<IUdb>& Spatial() const { return spatial_; }
    const rtl::RefPtr<IUdb>& Semantic() const { return semantic_; }
    const std::string& Folder() const { return folder_.Path(); }
    // The file that holds the spatial database's table (SQLite: every table).
    std::string SpatialFile(const std::string& table) const
    {
        switch (kind_) {
        case TDiskKind::Sqlite: return Folder() + "/spatial.sqlite";
        case TDiskKind::PdoxTwoFolders: return Folder() + "/spatial/" + table + ".DB";
        case TDiskKind::PdoxOneFolder: break;
        }
        return Folder() + "/" + table + ".DB";
    }

private:
    TDiskKind kind_;
    testing_support::TempFolder folder_;
    rtl::RefPtr<IUdb> spatial_;
    rtl::RefPtr<IUdb> semantic_;
};

// The SQLite test driver keeps every table in one file, so no file mode can
// protect one table: triggers refuse every change of it instead.
void RefuseChangesOfSqliteTable(const std::string& file, const std::string& table)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const char* change : {"INSERT", "UPDATE", "DELETE"}) {
        const std::string sql = std::string("CREATE TRIGGER refuse_") + change + " BEFORE " + change + " ON " + table +
                                " BEGIN SELECT RAISE(ABORT, '" + table + " cannot be written'); END";
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    }
    sqlite3_close(db);
}

// Runs f where file modes hold: as this process when it is not root, else
// (root writes any file whatever its mode) in a child process as the user
// "nobody", to whom folder and everything in it are given first. f returns
// "" when everything went as expected, else what did not; so does this.
std::string RunObeyingFileModes(const std::string& folder, const std::function<std::string()>& f)
{
    const auto guarded = [&]() -> std::string {
        try {
            return f();
        } catch (const std::exception& e) {
            return std::string("unexpected exception: ") + e.what();
        }
    };
    if (::geteuid() != 0) return guarded();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return "no user \"nobody\" to run as";
    std::vector<std::string> paths{folder};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) paths.push_back(entry.path().string());
    for (const std::string& path : paths)
        if (::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "cannot give " + path + " away";
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string result = "cannot become \"nobody\"";
        if (::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) result = guarded();
        const ssize_t written = ::write(pipeEnds[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child process failed: " + result;
    return result;
}

const TRows kSpacesAfterStart = {{"1"}, {"2"}, {"3"}, {"4"}};
TRows Counter(IUdb& db) { return ReadRows(db, "VELMO_DBINFO", {"IDGROUP", "IDNUMBER"}); }

// VELMO_DBINFO cannot be written: the start is refused naming the table, and
// not a byte of the pair changed, also once the pair is closed (the new
// space's row went back with the refused counter).
TEST(ChangeEngineStart, ACounterTableThatCannotBeWrittenRefusesTheStartLeavingEveryByte)
{
    for (const TDiskLayout& layout : kDiskLayouts) {
        SCOPED_TRACE(layout.name);
        TDiskPair pair(BaseDesc(5000), layout.kind);
        const std::string file = pair.SpatialFile("VELMO_DBINFO");
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
        if (layout.kind == TDiskKind::Sqlite)
            RefuseChangesOfSqliteTable(file, "VELMO_DBINFO");
        else
            ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        const TFolderBytes before = FolderBytes(pair.Folder());

        const std::string outcome = RunObeyingFileModes(pair.Folder(), [&]() -> std::string {
            pair.Open();
            TTestHost host;
            TChangeEngine engine(host);
            engine.OpenDatabases(pair.Spatial(), pair.Semantic());
            std::string error = "nothing raised";
            try {
                engine.Run({cmChangeGenerator, false, false});
            } catch (const std::exception& e) {
                error = e.what();
            }
            engine.CloseDatabases();
            pair.Close();
            if (error.find("VELMO_DBINFO") == std::string::npos || error.find("cannot be written") == std::string::npos)
                return "the start was not refused for VELMO_DBINFO: " + error;
            return "";
        });
        EXPECT_EQ(outcome, "");
        EXPECT_EQ(Differences(before, FolderBytes(pair.Folder())), "");
    }
}

// The start stopped at any of its statements or at its commit: the run is
// refused and not a byte of the pair changed, and the same engine's next run
// opens the lowest free space, and only that one. The one failure the start
// survives is that of the preference deletion: the rest of it is whole.
TEST(ChangeEngineStart, AStartStoppedAtAnyStatementOrItsCommitLeavesEveryByte)
{
    for (const TDiskLayout& layout : kDiskLayouts) {
        SCOPED_TRACE(layout.name);
        const TFolderBytes files = FolderBytes(TDiskPair(BaseDesc(5000), layout.kind).Folder());
        // Mode 0 with the fault armed after the pair was opened; whether the run succeeded.
        const auto run = [&](const std::function<void(TFaultyUdb&)>& arm, std::int64_t* statements) {
            TDiskPair pair(files, layout.kind);
            pair.Open();
            const auto spatial = WrapFaulty(pair.Spatial());
            TTestHost host;
            TChangeEngine engine(host);
            engine.OpenDatabases(spatial, pair.Semantic());
            const TFolderBytes before = FolderBytes(pair.Folder());
            const std::int64_t statementsBefore = spatial->Executions();
            arm(*spatial);
            bool succeeded = true;
            try {
                engine.Run({cmChangeGenerator, false, false});
            } catch (const std::exception&) {
                succeeded = false;
            }
            if (statements) *statements = spatial->Executions() - statementsBefore;
            EXPECT_FALSE(pair.Spatial()->InTransaction());
            if (succeeded) {
                EXPECT_EQ(ReadRows(*pair.Spatial(), "VELMO_IDMAPER", {"LOCALID"}), kSpacesAfterStart);
                EXPECT_EQ(Counter(*pair.Spatial()), (TRows{{"2", "1000"}}));
                return true;
            }
            EXPECT_EQ(Differences(before, FolderBytes(pair.Folder())), "");
            EXPECT_THAT(LogShape(host.log), ElementsAre("", "<start>", "Процесс завершен"));
            spatial->ClearFaults();
            engine.Run({cmChangeGenerator, false, false});
            EXPECT_EQ(ReadRows(*pair.Spatial(), "VELMO_IDMAPER", {"LOCALID"}), kSpacesAfterStart);
            EXPECT_EQ(Counter(*pair.Spatial()), (TRows{{"2", "1000"}}));
            EXPECT_EQ(Prefs(*pair.Spatial()), kPrefsAfterReset);
            return false;
        };
        std::int64_t statements = 0;
        ASSERT_TRUE(run([](TFaultyUdb&) {}, &statements));
        // The new space's row, the counter, the preference deletion.
        EXPECT_EQ(statements, 3);
        std::vector<std::string> survived;
        for (std::int64_t n = 1; n <= statements; ++n) {
            SCOPED_TRACE("statement " + std::to_string(n));
            if (run([n](TFaultyUdb& db) { db.FailStatement(static_cast<int>(n)); }, nullptr))
                survived.push_back("statement " + std::to_string(n));
        }
        {
            SCOPED_TRACE("commit");
            EXPECT_FALSE(run([](TFaultyUdb& db) { db.FailCommit(1); }, nullptr));
        }
        EXPECT_EQ(survived, (std::vector<std::string>{"statement 3"}));
    }
}

// The process killed at any file operation from the start of a run to the
// close of the pair: opened again, the pair holds the whole start (the new
// space, the counter in it, the preference gone) or every byte as it was.
TEST(ChangeEngineStart, KilledAtAnyFileOperationTheStartIsWholeOrEveryByteAsItWas)
{
    for (const TDiskLayout& layout : kPdoxDiskLayouts) {
        SCOPED_TRACE(layout.name);
        const TFolderBytes files = FolderBytes(TDiskPair(BaseDesc(5000), layout.kind).Folder());
        bde::test::FaultyFileSystem fs;
        // Mode 0 with operation failAt and every later one failing (0: none);
        // the pair is closed as the kill left it and opened again.
        const auto run = [&](TDiskPair& pair, long failAt) {
            fs.Reset(0, false, false);
            pair.Open(&fs);
            {
                TTestHost host;
                TChangeEngine engine(host);
                engine.OpenDatabases(pair.Spatial(), pair.Semantic());
                fs.Reset(failAt, true, false);
                try {
                    engine.Run({cmChangeGenerator, false, false});
                } catch (const std::exception&) {
                }
                engine.CloseDatabases();
            }
            pair.Close();
            pair.Open();
        };
        std::vector<std::string> ops;
        {
            TDiskPair pair(files, layout.kind);
            run(pair, 0);
            ops = fs.log;
            ASSERT_EQ(Counter(*pair.Spatial()), (TRows{{"2", "1000"}})) << "the counting run did not start";
        }
        std::set<bool> outcomes;
        for (long n = 1; n <= static_cast<long>(ops.size()); ++n) {
            SCOPED_TRACE("killed at operation " + std::to_string(n) + ": " + ops[static_cast<std::size_t>(n - 1)]);
            TDiskPair pair(files, layout.kind);
            run(pair, n);
            ASSERT_TRUE(fs.failed);
            const bool started = Counter(*pair.Spatial()) == TRows{{"2", "1000"}};
            outcomes.insert(started);
            if (started) {
                EXPECT_EQ(ReadRows(*pair.Spatial(), "VELMO_IDMAPER", {"LOCALID"}), kSpacesAfterStart);
                EXPECT_EQ(Prefs(*pair.Spatial()), kPrefsAfterReset);
            } else {
                pair.Close();
                EXPECT_EQ(Differences(files, FolderBytes(pair.Folder())), "");
            }
            if (::testing::Test::HasFailure()) return;
        }
        // The kills fell before and after the commit point.
        EXPECT_EQ(outcomes, (std::set<bool>{false, true}));
    }
}

// ---- a commit the disk did not confirm -----------------------------------------------------------

// The log without its start line's time and with every GUID as "{guid}".
std::vector<std::string> LogWithoutGuids(const std::vector<std::string>& log)
{
    std::vector<std::string> shape = LogShape(log);
    const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    for (std::string& entry : shape) entry = std::regex_replace(entry, guid, "{guid}");
    return shape;
}

// A commit past its commit point whose folder sync then fails, on the real
// engine: the item's log line is written, and the run stops with the
// engine's message at the next item, or at the end of the mode after the
// last one, with no result shown. Mode 1 on two areas: the start, then one
// transaction per area.
TEST(ChangeEngineUnconfirmed, TheItemIsLoggedAndTheRunStopsAtTheNextItemOrAtTheEndOfTheMode)
{
    const std::string area1 = Id(1, 10), area2 = Id(1, 11);
    TVelmoDesc desc = BaseDesc(5000);
    desc.Area(area1, "Север").Area(area2, "Юг");
    for (const TDiskLayout& layout : kPdoxDiskLayouts) {
        SCOPED_TRACE(layout.name);
        const TFolderBytes files = FolderBytes(TDiskPair(desc, layout.kind).Folder());
        bde::test::FaultyFileSystem fs;
        struct TRun {
            std::vector<std::string> log;
            std::vector<std::size_t> marks; // file operations made when each entry was logged
            std::vector<std::string> ops;
            std::vector<std::string> calls;
            std::string error;
            bool unconfirmed = false;
            int renamedAreas = 0;
        };
        // Mode 1 on both areas with file operation failAt failing alone (0: none).
        const auto run = [&](long failAt) {
            TRun r;
            TDiskPair pair(files, layout.kind);
            fs.Reset(0, false, false);
            pair.Open(&fs);
            TTestHost host;
            host.select = [&](IUdb&, TVelmoSysObjectList& list) {
                list.AddNew(area1, "Север", sokArea);
                list.AddNew(area2, "Юг", sokArea);
                return true;
            };
            host.onLog = [&](const std::string&) { r.marks.push_back(fs.log.size()); };
            TChangeEngine engine(host);
            engine.OpenDatabases(pair.Spatial(), pair.Semantic());
            fs.Reset(failAt, false, false);
            try {
                engine.Run({cmSystemObjects, false, false});
            } catch (const std::exception& e) {
                r.error = e.what();
                r.unconfirmed = dynamic_cast<const rtl::ECommitUnconfirmed*>(&e) != nullptr;
            }
            r.ops = fs.log;
            r.log = LogWithoutGuids(host.log);
            r.calls = host.calls;
            for (const TRow& row : ReadRows(*pair.Spatial(), "VELMO_AREAS", {"ID"}))
                if (row[0].starts_with("0002")) ++r.renamedAreas;
            engine.CloseDatabases();
            return r;
        };
        const TRun counting = run(0);
        ASSERT_EQ(counting.error, "");
        ASSERT_EQ(counting.renamedAreas, 2);
        // The entry logged after the start, and the pair lines of the areas.
        std::vector<std::size_t> entries;
        for (std::size_t i = 0; i < counting.log.size(); ++i)
            if (counting.log[i].starts_with("Изменен текущий генератор") || counting.log[i].starts_with("\""))
                entries.push_back(i);
        ASSERT_EQ(entries.size(), 3u);
        // The sync of the folder after the commit point last passed before entry was logged.
        const auto syncBefore = [&](std::size_t entry) -> long {
            for (std::size_t op = counting.marks[entry]; op-- > 1;)
                if (counting.ops[op].starts_with("sync folder") && counting.ops[op - 1] == "remove PXUNDO.JNL")
                    return static_cast<long>(op) + 1;
            return 0;
        };
        struct Case {
            const char* name;
            std::size_t entry;
            int renamedAreas;
        };
        const Case cases[] = {
            {"the start: stops before the first area", entries[0], 0},
            {"the first area: stops at the second", entries[1], 1},
            {"the last area: stops at the end of the mode", entries[2], 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const long failAt = syncBefore(c.entry);
            ASSERT_GT(failAt, 0);
            const TRun r = run(failAt);
            ASSERT_TRUE(fs.failed);
            ASSERT_EQ(r.ops.at(static_cast<std::size_t>(failAt - 1)), counting.ops[static_cast<std::size_t>(failAt - 1)]);
            EXPECT_TRUE(r.unconfirmed) << r.error;
            EXPECT_THAT(r.error, HasSubstr("but the disk did not confirm it"));
            std::vector<std::string> expected(counting.log.begin(),
                                              counting.log.begin() + static_cast<std::ptrdiff_t>(c.entry) + 1);
            expected.push_back("Процесс завершен");
            EXPECT_EQ(r.log, expected);
            EXPECT_EQ(r.renamedAreas, c.renamedAreas);
            EXPECT_THAT(r.calls, ::testing::Not(::testing::Contains(::testing::StartsWith("Message"))));
            EXPECT_EQ(r.calls.back(), "EndProgress");
        }
    }
}

// The counter's reservation is a write of its own, outside the items'
// transactions: a commit of it that the disk did not confirm stops mode 1
// and mode 2 before their first item with the engine's plain sentence, as
// any other such commit does, not as a failed query.
TEST(ChangeEngineUnconfirmed, AtTheReservationTheRunStopsWithTheEnginesSentence)
{
    const std::string area = Id(1, 10), layer = Id(1, 20);
    TVelmoDesc desc = BaseDesc(5000);
    desc.Area(area, "Север")
        .Layer(layer, "", "Дороги")
        .Sector(TSectorDesc(Id(1, 30), layer, {{Id(1, 31), {}}, {Id(1, 32), {}}}));
    const auto chooseArea = [&](IUdb&, TVelmoSysObjectList& list) {
        list.AddNew(area, "Север", sokArea);
        return true;
    };
    const auto chooseLayer = [&](IUdb&, TVelmoSysObjectList& list) {
        list.AddNew(layer, "Дороги", sokLayer);
        return true;
    };
    // A test file system gives each opening a folder object of its own: the
    // two databases of one folder could not share a sector's transaction.
    const struct {
        const char* name;
        TChangeMode mode;
        std::function<bool(IUdb&, TVelmoSysObjectList&)> select;
        TDiskLayout layout;
    } cases[] = {
        {"system objects", cmSystemObjects, chooseArea, kPdoxDiskLayouts[0]},
        {"system objects", cmSystemObjects, chooseArea, kPdoxDiskLayouts[1]},
        {"map objects", cmSpatialObjects, chooseLayer, kPdoxDiskLayouts[0]},
    };
    for (const auto& m : cases) {
        SCOPED_TRACE(std::string(m.layout.name) + ", " + m.name);
        const TFolderBytes files = FolderBytes(TDiskPair(desc, m.layout.kind).Folder());
        bde::test::FaultyFileSystem fs;
        // The run with file operation failAt failing alone (0: none):
        // the error, whether it is the engine's, and the log.
        std::vector<std::size_t> marks;
        const auto run = [&](long failAt, std::string& error, bool& unconfirmed) {
            TDiskPair pair(files, m.layout.kind);
            fs.Reset(0, false, false);
            pair.Open(&fs);
            TTestHost host;
            host.select = m.select;
            host.onLog = [&](const std::string&) { marks.push_back(fs.log.size()); };
            TChangeEngine engine(host);
            engine.OpenDatabases(pair.Spatial(), pair.Semantic());
            marks.clear();
            fs.Reset(failAt, false, false);
            try {
                engine.Run({m.mode, false, false});
            } catch (const std::exception& e) {
                error = e.what();
                unconfirmed = dynamic_cast<const rtl::ECommitUnconfirmed*>(&e) != nullptr;
            }
            engine.CloseDatabases();
            return LogWithoutGuids(host.log);
        };
        std::string error;
        bool unconfirmed = false;
        const std::vector<std::string> counting = run(0, error, unconfirmed);
        ASSERT_EQ(error, "");
        const std::vector<std::string> ops = fs.log;
        const std::vector<std::size_t> logged = marks;
        // The first commit after the start was logged is the reservation's.
        std::size_t start = 0;
        while (start < counting.size() && !counting[start].starts_with("Изменен текущий генератор")) ++start;
        ASSERT_LT(start, counting.size());
        long failAt = 0;
        for (std::size_t op = logged.at(start) + 1; op < ops.size() && !failAt; ++op)
            if (ops[op].starts_with("sync folder") && ops[op - 1] == "remove PXUNDO.JNL")
                failAt = static_cast<long>(op) + 1;
        ASSERT_GT(failAt, 0);

        const std::vector<std::string> log = run(failAt, error, unconfirmed);
        ASSERT_TRUE(fs.failed);
        EXPECT_TRUE(unconfirmed) << error;
        EXPECT_THAT(error, HasSubstr("but the disk did not confirm it"));
        EXPECT_THAT(error, ::testing::Not(HasSubstr("VELMO_DBINFO")));
        // What was logged before that commit, then the end.
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < counting.size() && logged.at(i) < static_cast<std::size_t>(failAt); ++i)
            expected.push_back(counting[i]);
        expected.push_back("Процесс завершен");
        EXPECT_EQ(log, expected);
    }
}

// ---- results and log helpers -------------------------------------------------------------------

TEST(ChangeEngineResult, TextsAndElapsedTime)
{
    using std::chrono::seconds;
    EXPECT_EQ(TChangeEngine::ResultText(false, 5, seconds(7)),
              "Операция завершена\r\nИзменено: 5\r\nПрошло времени: 0:00:07");
    EXPECT_EQ(TChangeEngine::ResultText(true, 0, seconds(3 * 3600 + 61)),
              "Операция прервана пользователем\r\nИзменено: 0\r\nПрошло времени: 3:01:01");
    EXPECT_EQ(TChangeEngine::FormatElapsed(seconds(25 * 3600)), "25:00:00");
    EXPECT_EQ(TChangeEngine::FormatElapsed(seconds(-5)), "0:00:00");
}

TEST(ChangeEngineLog, IdMapIsOneEntryInMapOrder)
{
    TTestHost host;
    TChangeLog log(host);
    TIDMapList map;
    log.LogIDMap(map);
    EXPECT_TRUE(host.log.empty());

    map.BeginUpdate(3, 1);
    map.AddMapping(G(1, 3), G(2, 1003), false);
    map.AddMapping(G(1, 1), G(2, 1001), false);
    map.AddMapping(G(1, 2), G(2, 1002), false);
    map.EndUpdate();
    log.LogIDMap(map);
    EXPECT_THAT(host.log, ElementsAre("\"000100000001\" -> \"0002000003E9\"\r\n"
                                      "\"000100000002\" -> \"0002000003EA\"\r\n"
                                      "\"000100000003\" -> \"0002000003EB\""));
    host.logEnabled = false;
    log.LogIDMap(map);
    log.LogIDChange("a", "b");
    EXPECT_EQ(host.log.size(), 1u);
}

TEST(ChangeEngineHelpers, RecordCountAndBlobs)
{
    TVelmoDbPair pair(BaseDesc(1000));
    EXPECT_EQ(RecordCount(pair.Spatial(), "VELMO_PREFS"), 3);
    EXPECT_EQ(RecordCount(pair.Spatial(), "VELMO_AREAS"), 0);
    EXPECT_ANY_THROW(RecordCount(pair.Spatial(), "X]; drop table [Y"));

    EXPECT_EQ(BlobToStr(rtl::Variant::Null()), "");
    const std::string bytes("\x00\x01\xFF", 3);
    const rtl::Variant blob = StrToBlob(bytes);
    ASSERT_TRUE(blob.IsByteArray());
    EXPECT_EQ(blob.AsBytes(), (rtl::ByteArray{0x00, 0x01, 0xFF}));
    EXPECT_EQ(BlobToStr(blob), bytes);
}

} // namespace
