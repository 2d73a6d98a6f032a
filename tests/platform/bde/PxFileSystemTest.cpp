// The real file system as the engine sees it: only "no such file" is taken
// for absence, a write that makes no progress is an error, and a folder
// whose journal cannot be resolved for lack of permission stays closed; a
// commit whose last folder sync fails says so.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/bde/PxDatabase.h"
#include "platform/bde/PxIo.h"
#include "tests/platform/bde/PxRecorder.h"
#include "tests/platform/bde/PxTestSupport.h"

namespace bde {
namespace {

using test::TempFolder;

TEST(PxFileSystem, OnlyNoSuchFileIsAbsence)
{
    TempFolder dir;
    PxFileSystem& fs = PxDefaultFileSystem();
    test::WriteFileBytes(dir.File("T.DB"), {1, 2, 3});
    std::filesystem::create_directory(dir.File("SUB"));
    std::filesystem::create_symlink("LOOP", dir.File("LOOP"));
    EXPECT_TRUE(fs.Exists(dir.File("T.DB")));
    EXPECT_FALSE(fs.Exists(dir.File("NONE.DB")));
    EXPECT_FALSE(fs.Exists(dir.File("SUB"))) << "a folder is no file";
    EXPECT_FALSE(fs.IsLink(dir.File("NONE.DB")));
    EXPECT_TRUE(fs.IsLink(dir.File("LOOP")));
    // A path through a link that leads nowhere cannot be looked up.
    const std::string unresolvable = dir.File("LOOP/T.DB");
    for (const auto& lookUp : {+[](PxFileSystem& f, const std::string& p) { return f.Exists(p); },
                               +[](PxFileSystem& f, const std::string& p) { return f.IsLink(p); }}) {
        try {
            lookUp(fs, unresolvable);
            ADD_FAILURE() << "a path that cannot be looked up was taken for an answer";
        } catch (const EPxIoError& e) {
            EXPECT_NE(std::string(e.what()).find(unresolvable), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::strerror(ELOOP)), std::string::npos) << e.what();
        }
    }
}

TEST(PxFileSystem, AWriteThatMakesNoProgressIsAnError)
{
    struct Case {
        const char* name;
        std::vector<long> results; // what each call returns, in turn (the last one repeats)
        bool fails;
    };
    const Case cases[] = {
        {"nothing written", {0}, true},
        {"part, then nothing", {3, 0}, true},
        {"a byte at a time", {1}, false},
        {"interrupted, then all", {-1, 10}, false},
        {"an error", {-2}, true},
    };
    // Past this many calls the write stops the test, so a loop that spins
    // fails at once instead of hanging.
    constexpr int kCallLimit = 1000;
    struct Spinning {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t call = 0;
        int calls = 0;
        const auto write = [&](const void*, std::size_t n, std::uint64_t) -> long {
            if (++calls > kCallLimit) throw Spinning{};
            const long r = c.results[std::min(call++, c.results.size() - 1)];
            if (r == -1) errno = EINTR;
            if (r == -2) {
                errno = ENOSPC;
                return -1;
            }
            return r < 0 ? -1 : std::min<long>(r, static_cast<long>(n));
        };
        const char bytes[10] = {};
        bool failed = false;
        try {
            PxWriteAll("/x/T.DB", 0, bytes, sizeof bytes, write);
        } catch (const EPxIoError& e) {
            failed = true;
            EXPECT_NE(std::string(e.what()).find("/x/T.DB"), std::string::npos) << e.what();
        } catch (const Spinning&) {
            ADD_FAILURE() << "the write was tried " << kCallLimit << " times and kept being tried again";
            continue;
        }
        EXPECT_EQ(failed, c.fails);
        EXPECT_LT(calls, 20) << "it does not spin";
    }
}

// A commit of one folder whose folder sync after the journal's removal
// fails reports that, and the change stays made.
TEST(PxFileSystem, AFailedFolderSyncPastTheCommitIsReported)
{
    TempFolder dir;
    PxTableSpec s;
    s.fields = {{"K", PxFieldType::Long, 0}, {"V", PxFieldType::Alpha, 10}};
    s.keyFieldCount = 1;
    {
        PxDatabase db(dir.Path());
        db.CreateTable("T", s)->Insert({rtl::Variant(1), rtl::Variant("one")});
    }
    // The last operation of a commit is the sync of the folder after the
    // journal's removal.
    test::FaultyFileSystem fs;
    PxOpenOptions o;
    o.fileSystem = &fs;
    long commitOps = 0;
    {
        PxDatabase db(dir.Path(), o);
        db.StartTransaction();
        db.OpenTable("T")->Insert({rtl::Variant(2), rtl::Variant("two")});
        fs.Reset(0, false, false);
        db.Commit();
        commitOps = fs.count;
        ASSERT_EQ(fs.log.back().rfind("sync folder", 0), 0u) << fs.log.back();
        ASSERT_EQ(fs.log[fs.log.size() - 2], std::string("remove ") + PxJournal::kFileName);

        db.StartTransaction();
        db.OpenTable("T")->Insert({rtl::Variant(3), rtl::Variant("three")});
        fs.Reset(commitOps, false, false);
        try {
            db.Commit();
            ADD_FAILURE() << "the commit reported no error";
        } catch (const EPxCommitUnconfirmed& e) {
            EXPECT_NE(std::string(e.what()).find("did not confirm"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(db.InTransaction());
        fs.Reset(0, false, false);
        EXPECT_EQ(db.OpenTable("T")->RecordCount(), 3);
    }
    PxDatabase db(dir.Path());
    EXPECT_EQ(db.OpenTable("T")->RecordCount(), 3);
}

// A table file the user may not write: the table reads, and a change is
// refused before anything is touched, naming the file and the cause.
TEST(PxFileSystem, ATableFileThatCannotBeWrittenRefusesChangesUpFront)
{
    class ReadOnlyFile final : public test::ForwardingFileSystem {
    public:
        std::string refused;
        std::unique_ptr<PxFile> Open(const std::string& path, PxOpenMode mode) override
        {
            if (mode != PxOpenMode::Read && path.ends_with("/" + refused))
                throw EPxIoError("Opening of \"" + path + "\" failed: Permission denied");
            return ForwardingFileSystem::Open(path, mode);
        }
    };
    for (const char* file : {"T.DB", "T.PX", "T.MB"}) {
        SCOPED_TRACE(file);
        TempFolder dir;
        PxTableSpec s;
        s.fields = {{"K", PxFieldType::Long, 0}, {"V", PxFieldType::Memo, 5}};
        s.keyFieldCount = 1;
        {
            PxDatabase db(dir.Path());
            db.CreateTable("T", s)->Insert({rtl::Variant(1), rtl::Variant(std::string(300, 'v'))});
        }
        const test::Snapshot before = test::TakeSnapshot(dir.Path());
        ReadOnlyFile fs;
        fs.refused = file;
        PxOpenOptions o;
        o.fileSystem = &fs;
        PxDatabase db(dir.Path(), o);
        auto t = db.OpenTable("T");
        EXPECT_EQ(t->RecordCount(), 1);
        try {
            t->Insert({rtl::Variant(2), rtl::Variant(std::string(300, 'w'))});
            ADD_FAILURE() << "the change was taken";
        } catch (const EPxError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("cannot be written"), std::string::npos) << m;
            EXPECT_NE(m.find(dir.File(file)), std::string::npos) << m;
            EXPECT_NE(m.find("Permission denied"), std::string::npos) << m;
        }
        EXPECT_EQ(test::TakeSnapshot(dir.Path()), before);
        EXPECT_EQ(t->RecordCount(), 1);
    }
}

// A group commit killed before its commit point, then the folder holding
// the super-journal made unsearchable to the user who opens the other
// folder: the super-journal cannot be looked up, so the other folder does
// not open, and its journal is kept. (As root, the open is made by the
// unprivileged user "nobody" in a child process, since root may search any
// folder.)
TEST(PxFileSystem, ASuperJournalThatCannotBeLookedUpKeepsThePartnerClosed)
{
    TempFolder root;
    ::chmod(root.Path().c_str(), 0755);
    const std::string a = root.Sub("A"), b = root.Sub("B");
    PxTableSpec s;
    s.fields = {{"K", PxFieldType::Long, 0}, {"V", PxFieldType::Alpha, 10}};
    s.keyFieldCount = 1;
    for (const std::string& f : {a, b}) {
        PxDatabase db(f);
        db.CreateTable("T", s)->Insert({rtl::Variant(1), rtl::Variant("one")});
    }
    const test::Snapshot beforeA = test::TakeSnapshot(a), beforeB = test::TakeSnapshot(b);
    const auto run = [&](long killAt) {
        test::FaultyFileSystem fs;
        PxOpenOptions o;
        o.fileSystem = &fs;
        PxDatabase da(a, o), db(b, o);
        fs.Reset(killAt, true, false);
        try {
            da.StartTransaction();
            db.JoinTransaction(da);
            da.OpenTable("T")->Insert({rtl::Variant(2), rtl::Variant("two")});
            db.OpenTable("T")->Insert({rtl::Variant(2), rtl::Variant("two")});
            da.Commit();
        } catch (const EPxError&) {
        }
        return fs.log;
    };
    const std::vector<std::string> log = run(0);
    long commit = 0;
    for (std::size_t i = 0; i < log.size() && !commit; ++i)
        if (log[i].starts_with("rename PXSUPER-") && log[i].ends_with(".JNL")) commit = static_cast<long>(i) + 1;
    ASSERT_GT(commit, 0);
    test::RestoreSnapshot(a, beforeA);
    test::RestoreSnapshot(b, beforeB);
    run(commit);
    const test::Snapshot killedB = test::TakeSnapshot(b);
    ASSERT_TRUE(killedB.count(PxJournal::kFileName));

    const bool asRoot = ::geteuid() == 0;
    const passwd* nobody = asRoot ? ::getpwnam("nobody") : nullptr;
    if (asRoot && !nobody) GTEST_SKIP() << "no user \"nobody\" to open the folder as";
    if (asRoot) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(b))
            ASSERT_EQ(::chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chown(b.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(::chmod(a.c_str(), asRoot ? 0700 : 0600), 0);
    // 0 opened, 1 refused naming the cause, 2 refused for another reason.
    const auto openB = [&]() -> int {
        try {
            PxDatabase db(b);
            return 0;
        } catch (const EPxError& e) {
            const std::string m = e.what();
            if (m.find(std::strerror(EACCES)) != std::string::npos && m.find(a) != std::string::npos) return 1;
            std::fprintf(stderr, "refused: %s\n", m.c_str());
            return 2;
        }
    };
    int result = -1;
    if (asRoot) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(9);
            ::_exit(openB());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        result = WEXITSTATUS(status);
    } else {
        result = openB();
    }
    ::chmod(a.c_str(), 0755);
    EXPECT_EQ(result, 1) << "0: opened, 2: refused for another cause";
    EXPECT_EQ(test::TakeSnapshot(b), killedB) << "B's journal is kept";
    // With the folder searchable again, the group rolls back as one.
    { PxDatabase da(a), db(b); }
    EXPECT_EQ(test::Differences(beforeA, test::TakeSnapshot(a)), "");
    EXPECT_EQ(test::Differences(beforeB, test::TakeSnapshot(b)), "");
}

} // namespace
} // namespace bde
