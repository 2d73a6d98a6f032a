// Sequences of units of work over two folders: group commits, units of one
// folder between them, and later groups that reuse what the first put
// aside. Stopped, failed or cut by a power loss at any operation, each
// folder opens, in either order, before or after its last unit, and the two
// folders of a group on the same side; or, where a file the protocol needs
// was lost, it is refused with a message that names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "platform/bde/PxDatabase.h"
#include "platform/bde/PxFileNames.h"
#include "platform/bde/PxJournal.h"
#include "tests/platform/bde/PxFaultyFileSystem.h"
#include "tests/platform/bde/PxPowerLoss.h"
#include "tests/platform/bde/PxTestSupport.h"

namespace bde {
namespace {

using test::FaultyFileSystem;
using test::PowerLossFileSystem;
using test::Snapshot;
using test::TempFolder;

constexpr int kRows = 16;

void MakeTable(const std::string& folder)
{
    PxDatabase db(folder);
    auto t = test::CreateMemoTable(db, test::MemoTableSpec());
    for (int id = 1; id <= kRows; ++id)
        t->Insert({rtl::Variant(id), rtl::Variant("row " + rtl::IntToStr(id)),
                   rtl::Variant::SmallInt(static_cast<std::int16_t>(id % 3)), rtl::Variant(std::string(40 * id, 'n'))});
}

rtl::RefPtr<PxTable> T(PxDatabase& db) { return db.OpenTable("T"); }

// Unit `u` changes a few rows of the folder and adds one.
void Touch(PxDatabase& db, int u)
{
    auto t = T(db);
    t->Update(*t->Seek({rtl::Variant(u)}), {{1, rtl::Variant("unit " + rtl::IntToStr(u))},
                                            {3, rtl::Variant(std::string(300 + 50 * u, 'u'))}});
    t->Update(*t->Seek({rtl::Variant(u + 5)}), {{2, rtl::Variant::SmallInt(static_cast<std::int16_t>(u))}});
    t->Insert({rtl::Variant(100 + u), rtl::Variant("new"), rtl::Variant::SmallInt(1), rtl::Variant(std::string(900, 'w'))});
}

// Unit `u` of a folder alone, outside a transaction: one change, its own unit.
void TouchOne(PxDatabase& db, int u)
{
    auto t = T(db);
    t->Update(*t->Seek({rtl::Variant(u)}), {{1, rtl::Variant("alone " + rtl::IntToStr(u))},
                                            {3, rtl::Variant(std::string(200 + 70 * u, 'a'))}});
}

void Group(PxDatabase& outer, PxDatabase& other, int u)
{
    outer.StartTransaction();
    other.JoinTransaction(outer);
    Touch(outer, u);
    Touch(other, u);
    outer.Commit();
}

struct Unit {
    const char* name;
    std::function<void(PxDatabase& a, PxDatabase& b)> run;
    // Instead of a run: A's folder object ends and A is opened again.
    bool reopenA = false;
};

// A group commit, A's folder object ended and made again, units of one
// folder, then groups that reuse the spare super-journal and the journals
// put aside, one led by the other folder.
const std::vector<Unit>& Units()
{
    static const std::vector<Unit> units = {
        {"group", [](PxDatabase& a, PxDatabase& b) { Group(a, b, 1); }},
        {"A closed and opened again", nullptr, true},
        {"a change of A", [](PxDatabase& a, PxDatabase&) { TouchOne(a, 2); }},
        {"a transaction of B", [](PxDatabase&, PxDatabase& b) {
             b.StartTransaction();
             Touch(b, 3);
             b.Commit();
         }},
        {"a second group", [](PxDatabase& a, PxDatabase& b) { Group(a, b, 4); }},
        {"a third group", [](PxDatabase& a, PxDatabase& b) { Group(a, b, 5); }},
        {"a group led by B", [](PxDatabase& a, PxDatabase& b) { Group(b, a, 6); }},
        {"a change of B", [](PxDatabase&, PxDatabase& b) { TouchOne(b, 7); }},
    };
    return units;
}

// The table files of a folder (its journals and the trash left out).
Snapshot Tables(const Snapshot& s)
{
    Snapshot out;
    for (const auto& [name, bytes] : s)
        if (PxIsTableFileName(name) && !name.ends_with(kPxTrashSuffix)) out.emplace(name, bytes);
    return out;
}

struct Both {
    Snapshot a, b;
    bool operator==(const Both&) const = default;
};

// "" when the folder opens; else the error.
std::string OpenError(const std::string& folder)
{
    try {
        PxDatabase db(folder);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

class PxUnitSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeTable(a);
        MakeTable(b);
        start = FilesNow();
    }

    Both FilesNow() const { return {test::TakeSnapshot(a), test::TakeSnapshot(b)}; }
    Both TablesNow() const { return {Tables(test::TakeSnapshot(a)), Tables(test::TakeSnapshot(b))}; }
    void Restore(const Both& s) const
    {
        test::RestoreSnapshot(a, s.a);
        test::RestoreSnapshot(b, s.b);
    }
    static std::unique_ptr<PxDatabase> Open(const std::string& folder, PxFileSystem& fs)
    {
        PxOpenOptions o;
        o.fileSystem = &fs;
        return std::make_unique<PxDatabase>(folder, o);
    }
    // Runs `u` on the folder objects; A's is made again by a unit that says so.
    void Run(const Unit& u, std::unique_ptr<PxDatabase>& da, PxDatabase& db, PxFileSystem& fs) const
    {
        if (!u.reopenA) {
            u.run(*da, db);
            return;
        }
        da.reset();
        da = Open(a, fs);
    }

    // The tables after each unit of a run without a failure (sides[0]: before
    // the first), and the number of counted operations of that run.
    long CleanRun()
    {
        Restore(start);
        FaultyFileSystem fs;
        sides = {TablesNow()};
        {
            auto da = Open(a, fs), db = Open(b, fs);
            fs.Reset(0, false, false);
            for (const Unit& u : Units()) {
                Run(u, da, *db, fs);
                sides.push_back(TablesNow());
            }
        }
        const long ops = fs.count;
        Restore(start);
        return ops;
    }

    // Opens the folders left as `left` in both orders; "" when each opens
    // with its tables as after unit `done` or, where `open` (a unit under
    // way), after the next, both folders after the same.
    std::string CheckOpens(const Both& left, std::size_t done, bool open) const
    {
        std::string faults;
        for (bool bFirst : {false, true}) {
            Restore(left);
            const std::string error = OpenError(bFirst ? b : a) + OpenError(bFirst ? a : b);
            const Both now = TablesNow();
            const bool before = now == sides[done];
            const bool after = open && done + 1 < sides.size() && now == sides[done + 1];
            if (!error.empty() || !(before || after))
                faults += std::string(bFirst ? " B then A: " : " A then B: ") +
                          (error.empty() ? "tables on no side of the unit (A as before: " +
                                               std::to_string(now.a == sides[done].a) +
                                               ", B as before: " + std::to_string(now.b == sides[done].b) + ")"
                                         : error);
        }
        return faults;
    }

    TempFolder root;
    std::string a = root.Sub("A"), b = root.Sub("B");
    Both start;
    std::vector<Both> sides;
};

// A power loss keeps only synced bytes and synced names; of the writes not
// synced yet none, the first half, or all reached the disk.
TEST_F(PxUnitSequence, APowerLossAnywhereLeavesEachFolderBeforeOrAfterItsLastUnit)
{
    CleanRun();
    Restore(start);
    PowerLossFileSystem fs;
    fs.Watch(std::filesystem::canonical(a).string());
    fs.Watch(std::filesystem::canonical(b).string());
    std::vector<std::size_t> ends; // states noted when each unit ended
    {
        auto da = Open(a, fs), db = Open(b, fs);
        fs.states.clear();
        for (const Unit& u : Units()) {
            Run(u, da, *db, fs);
            ends.push_back(fs.states.size());
        }
    }
    ASSERT_EQ(TablesNow(), sides.back());
    const std::string ca = std::filesystem::canonical(a).string(), cb = std::filesystem::canonical(b).string();
    std::set<std::map<std::string, Snapshot>> seen;
    std::vector<std::string> faults;
    for (std::size_t k = 0; k < fs.states.size(); ++k) {
        std::size_t done = 0;
        while (done < ends.size() && ends[done] <= k) ++done;
        for (auto kept : {PowerLossFileSystem::Kept::None, PowerLossFileSystem::Kept::FirstHalf,
                          PowerLossFileSystem::Kept::All}) {
            auto lost = PowerLossFileSystem::Lost(fs.states[k], kept);
            if (!seen.insert(lost).second) continue;
            const std::string fault = CheckOpens({lost[ca], lost[cb]}, done, true);
            if (!fault.empty())
                faults.push_back("power lost before operation " + std::to_string(k + 1) + " (" + fs.states[k].op +
                                 ") in " + (done < Units().size() ? Units()[done].name : "the close") + ", " +
                                 std::to_string(static_cast<int>(kept)) + " of the writes kept:" + fault);
        }
    }
    for (std::size_t i = 0; i < faults.size() && i < 5; ++i) ADD_FAILURE() << faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " states went wrong of " << seen.size();
}

// A stop (its write torn), a failure, or a path that fails from then on, at
// every operation of the sequence; the folder objects then close. A unit
// that reported its failure is undone, one that reported success is kept,
// one under way at a stop is either; the two folders of a group are on the
// same side.
TEST_F(PxUnitSequence, AFailureAnywhereLeavesEachFolderBeforeOrAfterItsLastUnit)
{
    const long ops = CleanRun();
    struct Mode {
        const char* name;
        bool dead, torn, sticky;
    };
    std::vector<std::string> faults;
    for (const Mode& m : {Mode{"I/O error", false, false, false}, Mode{"killed", true, true, false},
                          Mode{"failing path", false, false, true}}) {
        for (long n = 1; n <= ops; ++n) {
            Restore(start);
            std::size_t done = 0;
            bool failed = false;
            std::string op;
            {
                FaultyFileSystem fs;
                auto da = Open(a, fs), db = Open(b, fs);
                fs.Reset(n, m.dead, m.torn);
                fs.sticky = m.sticky;
                for (const Unit& u : Units()) {
                    try {
                        Run(u, da, *db, fs);
                    } catch (const EPxCommitUnconfirmed&) {
                        // Past the commit point: the unit is made.
                    } catch (const EPxError&) {
                        failed = true;
                        for (PxDatabase* d : {da.get(), db.get()}) {
                            try {
                                if (d && d->InTransaction()) d->Rollback();
                            } catch (const EPxError&) {
                            }
                        }
                    }
                    if (!failed) ++done;
                    if (fs.failed) break;
                }
                if (fs.log.size() >= static_cast<std::size_t>(n)) op = fs.log[static_cast<std::size_t>(n - 1)];
                da.reset();
                db.reset();
            }
            const std::string fault = CheckOpens(FilesNow(), done, m.dead && failed);
            if (!fault.empty())
                faults.push_back(std::string(m.name) + " at " + std::to_string(n) + " (" + op + ") in " +
                                 (done < Units().size() ? Units()[done].name : "the close") +
                                 (failed ? ", reported failed:" : ", reported done:") + fault);
        }
    }
    for (std::size_t i = 0; i < faults.size() && i < 5; ++i) ADD_FAILURE() << faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " runs went wrong";
}

} // namespace
} // namespace bde
