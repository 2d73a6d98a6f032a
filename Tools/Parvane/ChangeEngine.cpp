// The change engine: the frame of a run, its dispatch and modes 0 and 3.
#include "Tools/Parvane/ChangeEngine.h"

#include <vector>

#include "CoreLib/SimpleXML.h"
#include "Tools/Parvane/ChangeRoutines.h"
#include "Tools/Parvane/ItemTransactions.h"
#include "Tools/Parvane/RunContexts.h"
#include "Tools/Parvane/SpatialChanges.h"
#include "Tools/Parvane/SysObjectChanges.h"
#include "gismodel/VelmoTables.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// These three texts are the errors the engine raises itself; the others come from EngineText.
constexpr const char* kNotOpen = "База данных не открыта";
constexpr const char* kNotImplemented = "Not implemented functionality";
constexpr const char* kDontChangeGuid = "Don't change GUID";

// Sets a flag for the lifetime of the object.
class TFlagScope {
public:
    // The scope keeps a reference, so the flag must outlive it. The destructor also runs when an
    // exception leaves the scope, so a run that fails still clears the flag.
    explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
};

// Whole seconds on the steady clock, truncated toward zero, so a change of the wall clock during a
// run does not alter the elapsed time shown.
std::chrono::seconds SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
}

} // namespace

TChangeEngine::TChangeEngine(IChangeHost& host) : host_(host) {}

// Goes through CloseDatabases, so the generator writes its counter back before the engine is gone.
TChangeEngine::~TChangeEngine() { CloseDatabases(); }

// ---- the pair ------------------------------------------------------------------------

std::string TChangeEngine::OpenDatabases(rtl::RefPtr<IUdb> db, rtl::RefPtr<IUdb> semDb)
{
    // Checked before anything is closed, so an open attempted during a run leaves the attached
    // pair untouched.
    CheckCondition(!running_, EngineText::RunUnderWay);
    // The previous pair is detached first, so its generator writes its counter back even when the
    // new pair then fails to open.
    CloseDatabases();
    CheckCondition(db && semDb, kNotOpen);
    try {
        // The generator reads the counter and spaces of db and takes blocks of 100. The members
        // take the pair only after every read below has succeeded.
        FIDGenerator.Init(db.get(), 100);
        std::string caption;
        {
            // The cursor lives in its own block, so it is closed and released before the pair is
            // stored. A missing cursor or an empty table leaves the caption empty.
            const auto cursor = PrepareSelect(*db, VelmoTable::DbInfo, {}, {}, true)->Execute(nullptr, 0);
            if (cursor && !cursor->Eof()) caption = cursor->AsString(rtl::Variant("DBCAPTION"), std::string());
            if (cursor) cursor->Close();
        }
        FDb = std::move(db);
        FSemDb = std::move(semDb);
        FNewIDs.SetActiveIDGroup(FIDGenerator.IDGroup());
        // A new pair asks for a backup again at its first run of mode 1 or 2.
        FBackupConfirmed = false;
        return caption;
    } catch (...) {
        // This also resets the generator that Init may have attached, so a failed open leaves no
        // pair open.
        CloseDatabases();
        throw;
    }
}

void TChangeEngine::CloseDatabases() noexcept
{
    FIDGenerator.Done();
    FDb = nullptr;
    FSemDb = nullptr;
    FSysObjects.Clear();
}

// ---- the run -------------------------------------------------------------------------

void TChangeEngine::Run(const TRunOptions& options)
{
    // Both checks come before the flag is set, so a refused run changes no state.
    CheckCondition(!running_, EngineText::RunUnderWay);
    CheckCondition(IsOpen(), kNotOpen);
    const TFlagScope running(running_);
    FNewIDs.StartRun(options.OnlyCurrentIDs);
    // Each run starts with an empty report and clears a Cancel left from the previous run, which
    // would otherwise stop this run's loops at once.
    FReport.clear();
    FCancelled = false;
    // Built for this run only. The TRunContext below holds references to it and to the engine's
    // members, so the context must not outlive Run.
    TItemTransactions transactions(*FDb, *FSemDb, FIDGenerator);
    const TRunContext run{*FDb,    *FSemDb,      host_,       FLog,       transactions,
                          FNewIDs, FIDGenerator, FSysObjects, FCancelled, FReport};

    // An empty entry separates this run from the previous one in the log.
    FLog.WriteLog(std::string());
    FLog.WriteLog(rtl::Format(EngineText::ProcessStart, DateTimeToXmlStr(rtl::Now()).c_str()));
    try {
        // The database identifier changes before any mode, and an unconfirmed commit of it stops
        // the run before the mode starts.
        if (options.ChangeDBID) ChangeDatabaseID();
        transactions.ThrowIfUnconfirmed();
        switch (options.Mode) {
        // Mode 0 changes only the generator and asks no backup question.
        case cmChangeGenerator:
            ChangeGenerator(transactions);
            host_.ShowMessage(EngineText::GeneratorChanged, std::string());
            break;
        case cmSystemObjects:
            // The backup question comes before the selection. Refusing either ends the mode
            // without an error, and the process end is still logged.
            if (ConfirmBackup() && host_.SelectSystemObjects(*FDb, FSysObjects)) {
                const auto start = std::chrono::steady_clock::now();
                WithProgress(host_, EngineText::SystemObjectsProgress, 0, [&] {
                    ChangeGenerator(transactions);
                    // Reserves as many identifiers as system objects were chosen, after the
                    // switch, so they come from the current space.
                    FIDGenerator.Reserve(FSysObjects.Count());
                    TSysObjectChanges(run).ChangeSystemObjects();
                });
                // Checked once the whole mode has finished, so a commit the disk did not confirm
                // fails the run before the result is shown.
                transactions.ThrowIfUnconfirmed();
                ShowResult(SecondsSince(start));
            }
            break;
        case cmSpatialObjects:
            if (ConfirmBackup() && host_.SelectLayers(*FDb, FSysObjects)) {
                const auto start = std::chrono::steady_clock::now();
                ChangeGenerator(transactions);
                TSpatialChanger(run).ChangeSpatialObjectIDs();
                transactions.ThrowIfUnconfirmed();
                ShowResult(SecondsSince(start));
            }
            break;
        case cmGlobalIDs:
            // Mode 3 neither asks for a backup nor switches the generator.
            ChangeGlobalIDs(run);
            transactions.ThrowIfUnconfirmed();
            ShowFinishMessage(EngineText::IDsChanged);
            break;
        default:
            // Any other index fails the assertion, which passes through the catch below, so the
            // process end is still logged.
            RTL_ASSERT(false, kNotImplemented);
        }
    } catch (...) {
        // The end of the process is logged on failure as well, and then the original error is
        // rethrown unchanged.
        try {
            FLog.WriteLog(EngineText::ProcessEnd);
        } catch (...) {
            // The run's own error is the one to show.
        }
        throw;
    }
    FLog.WriteLog(EngineText::ProcessEnd);
}

bool TChangeEngine::ConfirmBackup()
{
    // Only a yes is remembered for the pair; after a no, the question is asked again at the next
    // run.
    if (FBackupConfirmed) return true;
    FBackupConfirmed = host_.AskBackup(EngineText::BackupQuestion);
    return FBackupConfirmed;
}

void TChangeEngine::ChangeDatabaseID()
{
    const std::string guid = rtl::CreateGuidString();
    PrepareUpdate(*FDb, VelmoTable::DbInfo, {UdbStrParam("DBID")}, {}, true)->Execute({rtl::Variant(guid)});
    // Logged only after the update has run, so a failed update leaves no entry naming the new
    // GUID.
    FLog.WriteLog(EngineText::DbIdChanged + TChangeLog::Quoted(guid));
}

void TChangeEngine::ChangeGenerator(TItemTransactions& transactions)
{
    // The new space, the counter and the preference commit as one: a start
    // that is refused or stopped leaves the pair as it was.
    std::string guid;
    // SwitchIDSpace leaves guid empty when the current space is still unused. Then nothing is
    // switched and nothing is logged below, but the preference is still deleted.
    transactions.ChangeGeneratorUnit([&] {
        FIDGenerator.SwitchIDSpace(false, guid);
        ResetServerPrefs();
    });
    // Logged once committed: the log never names a space that went back.
    if (!guid.empty()) FLog.WriteLog(rtl::Format(EngineText::GeneratorSwitched, FIDGenerator.IDGroup(), guid.c_str()));
    // A commit the disk did not confirm stops the run here.
    transactions.ThrowIfUnconfirmed();
}

void TChangeEngine::ResetServerPrefs() noexcept
{
    try {
        // Deletes the row whose user, project and object are all NOID and whose key is SERVERID.
        PrepareDelete(
            *FDb, VelmoTable::Prefs,
            {UdbStrParam("USERID"), UdbStrParam("PROJECTID"), UdbStrParam("OBJECTID"), UdbStrParam("KEYNAME")}, true)
            ->Execute({rtl::Variant("NOID"), rtl::Variant("NOID"), rtl::Variant("NOID"), rtl::Variant("SERVERID")});
    } catch (...) {
        // The stored preference is only a cache of the server's name.
    }
}

void TChangeEngine::ChangeGlobalIDs(const TRunContext& run)
{
    FLog.WriteLog(EngineText::GlobalIDsTitle);

    // Each space is updated by its group, so a missing or repeated GUID text
    // cannot stop the mode or change two spaces at once.
    struct TSpace {
        std::int32_t LocalID;
        std::string OldGuid;
        std::string NewGuid;
    };
    std::vector<TSpace> spaces;
    {
        // Read, and the cursor closed, before the unit starts. A null cursor leaves the list
        // empty, and the mode then changes no GUID.
        const auto cursor = SelectAll(*FDb, VelmoTable::IdMaper);
        if (cursor) {
            for (; !cursor->Eof(); cursor->Next())
                spaces.push_back({cursor->AsInteger(rtl::Variant("LOCALID"), 0),
                                  cursor->AsString(rtl::Variant("GLOBALID"), std::string()), std::string()});
            cursor->Close();
        }
    }

    run.Transactions.ChangeItem([&] {
        const auto update =
            PrepareUpdate(*FDb, VelmoTable::IdMaper, {UdbStrParam("GLOBALID")}, {UdbIntParam("LOCALID")}, true);
        for (TSpace& space : spaces) {
            // A fresh GUID for each space, kept in the list so the log below can pair it with the
            // old one.
            space.NewGuid = rtl::CreateGuidString();
            update->Execute({rtl::Variant(space.NewGuid), rtl::Variant(space.LocalID)});
            // Exactly one row must match each LOCALID. Any other count raises the assertion inside
            // the unit, and the remaining spaces are not updated.
            RTL_ASSERT(update->RowsAffected() == 1, kDontChangeGuid);
        }
    });
    // Logged once they are committed: the log never names a GUID that went back.
    for (const TSpace& space : spaces) FLog.LogIDChange(space.OldGuid, space.NewGuid);
    // Runs after the unit, outside it, and its own failure is dropped.
    ResetServerPrefs();
}

// ---- results -------------------------------------------------------------------------

std::string TChangeEngine::FormatElapsed(std::chrono::seconds elapsed)
{
    // Negative durations count as zero. For example, 3725 s gives 1:02:05, and 90000 s gives
    // 25:00:00 because the hours do not wrap.
    const long long total = elapsed.count() < 0 ? 0 : static_cast<long long>(elapsed.count());
    return rtl::Format("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
}

std::string TChangeEngine::ResultText(bool cancelled, std::int32_t changedCount, std::chrono::seconds elapsed)
{
    // Example: not cancelled, 12 changed and 65 s give the Finished text, then ChangedCount
    // followed by 12, then Elapsed followed by 0:01:05, joined by CR LF.
    return std::string(cancelled ? EngineText::Cancelled : EngineText::Finished) + "\r\n" +
           EngineText::ChangedCount + std::to_string(changedCount) + "\r\n" + EngineText::Elapsed +
           FormatElapsed(elapsed);
}

void TChangeEngine::ShowResult(std::chrono::seconds elapsed)
{
    // The count comes from FNewIDs and the cancelled state from FCancelled, as they stand when the
    // mode ends.
    ShowFinishMessage(ResultText(FCancelled, FNewIDs.ChangedCount(), elapsed));
}

void TChangeEngine::ShowFinishMessage(const std::string& text)
{
    // The caption tells a cancelled run from a finished one, while the text is the caller's.
    host_.ShowMessage(text, FCancelled ? EngineText::Cancelled : EngineText::Finished);
}
