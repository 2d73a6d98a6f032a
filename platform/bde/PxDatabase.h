// A folder of Paradox tables: the engine's entry point.
//
// The folder object lists, creates, drops and renames tables, hands out the
// table objects (one per table, shared) and owns the undo journal that makes
// every change atomic. Outside a transaction each change of a table is a unit
// of its own; StartTransaction() opens one unit that spans every change of
// every table of the folder until Commit() or Rollback().
//
// Table files are found whatever the case of their names (".db", ".DB",
// ".Db", ...); files whose names are not text are no table's. Opening the
// folder first rolls back a journal that a process left behind when it
// stopped in the middle of a change; a journal that cannot be trusted
// (damaged, cut, crafted, or naming a super-journal that is lost) is kept
// and the folder does not open (EPxJournalDamaged), since its tables may be
// half changed.
//
// Blocks of the tables' files are read through one block cache of a fixed
// size (PxOpenOptions::cacheBytes); changes stay in it until their unit of
// work commits, or are written out earlier, after their undo images are
// durable, when they outgrow it. Every table file is opened through the
// unit's record (PxUnitRecord.h), which notes what the unit wrote, created,
// renamed and dropped; the commit syncs from that record alone.
//
// The transaction of one folder can be joined to that of another folder
// (JoinTransaction): the group then commits as one, through a super-journal
// (PxJournal.h), and rolls back as one.
//
// A unit of work, in the states of State:
//
//   Idle         No unit, and the folder in no group. No journal in the
//                folder (a journal a group commit put aside may be there
//                under a put-aside name; recovery drops it).
//   Change       A change of its own (a table's insert, a drop, ...), opened
//                by BeginChange() and ended by EndChange(), which commits it.
//                Its unit is open in the journal; the folder is in no group.
//   Transaction  From StartTransaction() (or JoinTransaction()) to Commit()
//                or Rollback(). Its unit is open in the journal; joined, the
//                folder and the group's first folder are both in one.
//   Doomed       A transaction whose change failed on disk: it was rolled
//                back at once (no unit in the journal); it refuses changes
//                and Commit(), and ends with Rollback(). Failing a Change
//                goes back to Idle.
// CheckState() asserts these in debug builds at every change of state.
//
// In Change and Transaction, the same holds on disk: the journal (when a
// file was touched) holds the images of everything written so far and was
// durable before any of it was written, and nothing else of the folder
// changed. The one commit sequence, CommitUnit(), for a Change, a
// Transaction and a group alike:
//
//   1. (group) the super-journal is made and durable, listing the folders;
//   2. each folder writes its journal (naming the super-journal and the
//      group's folders) and what its cache still holds, journal first;
//   3. every file the units wrote or created is synced, then each folder
//      whose entries changed;
//   4. the commit point: a folder's journal removed, or a group's
//      super-journal renamed to its committed name; then that folder
//      synced. Everything after this point reports the commit done; a
//      failing sync of the folder here is EPxCommitUnconfirmed;
//   5. (group) the journals put aside (PxJournal::Commit without durable),
//      or, where the sync of 4 failed, removed by recovery, which syncs
//      the rename first. A journal that cannot be put aside is left to
//      recovery (retried before the folder is read again): the commit is
//      still reported done. The committed super-journal is retired by
//      PxSuperJournal::Retire alone, at the group's next commit (once the
//      folders' next journals are durable), when the folder object goes,
//      or at the next open, and only while no journal names it.
//
// A failure in 1-3 (or of the rename in 4) rolls back every folder of the
// unit (FailChange): Change -> Idle, Transaction -> Doomed. Rollback() of a
// Transaction or a Doomed unit -> Idle. A rollback that fails leaves the
// folder broken (broken_): nothing is read until recovery succeeds.
//
// One folder object per folder and process: the tables' structure and
// changes are kept in memory, so nothing else may change the folder's tables
// while it is open.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bde/PxCache.h"
#include "platform/bde/PxJournal.h"
#include "platform/bde/PxTable.h"
#include "platform/bde/PxUnitRecord.h"

namespace bde {

// A commit that passed its commit point, but whose last folder sync failed:
// the change is written, yet a power loss could still undo it.
class EPxCommitUnconfirmed : public EPxError, public rtl::ECommitUnconfirmed {
public:
    using EPxError::EPxError;
};

struct PxOpenOptions {
    PxFileSystem* fileSystem = nullptr; // nullptr: the real one
    int defaultCodePage = 1251;         // for tables whose header names none
    std::vector<std::string> passwords; // for encrypted tables
    std::size_t cacheBytes = 0;         // the block cache; 0: PxDefaultCacheBytes()
};

// The files of one table, by kind (names as found in the folder; "" when absent).
struct PxFamily {
    std::string db, px, mb, val;
    std::vector<std::pair<std::string, std::string>> secondaries; // .X file, matching .Y file ("" if none)
    std::vector<std::string> all; // every file of the table's name with a Paradox extension
};

class PxDatabase {
public:
    // EPxError when the folder does not exist, EPxJournalDamaged when the
    // journal it holds cannot be trusted.
    explicit PxDatabase(std::string folder, PxOpenOptions options = {});
    ~PxDatabase();
    PxDatabase(const PxDatabase&) = delete;
    PxDatabase& operator=(const PxDatabase&) = delete;

    const std::string& Folder() const noexcept { return folder_; }
    int DefaultCodePage() const noexcept { return options_.defaultCodePage; }
    const std::vector<std::string>& Passwords() const noexcept { return options_.passwords; }
    // Adds passwords tried on encrypted tables opened from now on.
    void AddPasswords(const std::vector<std::string>& passwords);

    // Names of the tables (the .DB files, without extension), sorted.
    std::vector<std::string> TableNames();
    bool TableExists(const std::string& name);
    PxFamily Family(const std::string& name);

    // The table object of an existing table (EPxError when there is none).
    rtl::RefPtr<PxTable> OpenTable(const std::string& name);
    // Creates the table's files; EPxError for a definition outside the limits
    // of the format (the message names the field and the limit) or when a
    // table of that name exists.
    rtl::RefPtr<PxTable> CreateTable(const std::string& name, const PxTableSpec& spec,
                                     const PxCreateOptions& options = {});
    void DropTable(const std::string& name);
    void RenameTable(const std::string& from, const std::string& to);

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const noexcept { return state_ == State::Transaction || state_ == State::Doomed; }

    // Starts a transaction on this folder as part of the one open on `outer`
    // (another folder): outer's Commit() then commits both at once, and a
    // Rollback() of either, a change of either failing on disk or either
    // going away rolls back both. This folder's own Commit() is refused while
    // it is part of outer's. EPxError when outer is not in a transaction of
    // its own, is this folder, or this folder is in a transaction.
    void JoinTransaction(PxDatabase& outer);
    // This folder's transaction is part of another folder's.
    bool Joined() const noexcept { return outer_ != nullptr; }
    // Called when this folder's transaction was rolled back, or doomed by a
    // failure, through another folder of its group.
    void SetOnEndedElsewhere(std::function<void()> handler) { onEndedElsewhere_ = std::move(handler); }

    // Checks a definition against the limits of the format without creating
    // anything (the same errors CreateTable raises).
    static void CheckSpec(const std::string& name, const PxTableSpec& spec, const PxCreateOptions& options,
                          int defaultCodePage);

private:
    friend class PxTable;

    // One file's part of a change.
    using Pending = PxPendingChanges;

    PxFileSystem& Fs() noexcept { return *fs_; }
    std::string PathOf(const std::string& name) const { return PxJoinPath(folder_, name); }
    // Opens a table file for reading and writing, or for reading only when
    // it cannot be written (noted for CheckWritable).
    std::unique_ptr<PxFile> OpenFile(const std::string& name);
    // EPxIoError naming the file and the cause when a file of `table` could
    // only be opened for reading.
    void CheckWritable(const std::string& table) const;
    // Creates a file as part of the open change (journaled first).
    std::unique_ptr<PxFile> CreateFile(const std::string& name);
    void BeginChange();
    void Apply(std::vector<Pending>& files);
    // The two halves of writing changes: their undo images, then the bytes.
    void Protect(const std::vector<Pending>& files);
    static void Write(const std::vector<Pending>& files);
    // Writes every change held in memory out to the files, journal first
    // (they are not synced yet).
    void WriteOut();
    // Commits the open Change of its own.
    void EndChange();
    // The commit sequence (see above), of the unit of every folder of Group().
    void CommitUnit();
    // The commit point of one folder, and what follows it.
    void CommitOne();
    // The commit point of a group whose super-journal is `super`, and what follows it.
    void CommitGroup(const std::string& super, const std::vector<std::string>& folders);
    // The super-journal a group commit of this folder left committed,
    // retired (PxSuperJournal::Retire) and forgotten: renamed to `spare` or
    // removed once no journal names it. `namingOther`: the folders whose
    // journal of the open unit names another super-journal, durably.
    void RetireCommitted(const std::vector<std::string>& namingOther, const std::string& spare) noexcept;
    // The invariants of the unit's state (see above), asserted in debug builds.
    void CheckState() const noexcept;
    // A change failed on disk: every folder of the unit (its group, or this
    // one alone) is rolled back; the super-journal of a group commit, when
    // given, goes once all are.
    void FailChange(const std::string& super = std::string()) noexcept;
    void MarkAllStale() noexcept;
    void RemoveTrash() noexcept;
    void Recover();
    void Forget(const std::string& table) noexcept;

    // ---- transactions over several folders
    // The folders of this one's unit: its group, the outer one first, or
    // this one alone.
    std::vector<PxDatabase*> Group() noexcept;
    void Ungroup() noexcept;
    // Ends the transaction of every folder of Group(), rolling back what a
    // failure has not rolled back already.
    void RollbackGroup();
    // This folder's part of a failure: its journal rolled back.
    void FailOne() noexcept;
    void EndedElsewhere() noexcept;

    enum class State { Idle, Change, Transaction, Doomed };

    PxOpenOptions options_;
    PxPageCache cache_;
    PxFileSystem* fs_;
    std::string folder_;
    std::string canonicalFolder_; // the folder's one name (PxFileSystem::CanonicalFolder)
    PxJournal journal_;
    PxUnitRecord unit_;
    State state_ = State::Idle;
    bool broken_ = false; // a rollback failed: nothing is read until it succeeds
    // The super-journal a group commit of this folder left committed, and its folders.
    std::string committedSuper_;
    std::vector<std::string> committedFolders_;
    std::map<std::string, rtl::RefPtr<PxTable>> tables_;
    std::map<std::string, std::string> readOnly_; // file name -> why it cannot be written // by upper-case name
    PxDatabase* outer_ = nullptr;     // the group's first folder, when this one joined it
    std::vector<PxDatabase*> members_; // the folders that joined this one's transaction
    std::function<void()> onEndedElsewhere_;
};

} // namespace bde
