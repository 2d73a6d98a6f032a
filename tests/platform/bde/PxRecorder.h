// A file system that forwards to the real one and notes every operation
// that changes something, and a check of such a log: whether every file and
// folder a unit of work changed was synced before the unit's commit point.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bde/PxIo.h"
#include "platform/bde/PxJournal.h"

namespace bde::test {

// The real file system, every operation passed on: a base for test file
// systems that watch or refuse some of them.
class ForwardingFileSystem : public PxFileSystem {
public:
    std::unique_ptr<PxFile> Open(const std::string& path, PxOpenMode mode) override { return real_.Open(path, mode); }
    bool Exists(const std::string& path) override { return real_.Exists(path); }
    bool IsLink(const std::string& path) override { return real_.IsLink(path); }
    void Remove(const std::string& path) override { real_.Remove(path); }
    void Rename(const std::string& from, const std::string& to) override { real_.Rename(from, to); }
    std::vector<std::string> List(const std::string& folder) override { return real_.List(folder); }
    void SyncFolder(const std::string& folder) override { real_.SyncFolder(folder); }
    bool FolderExists(const std::string& folder) override { return real_.FolderExists(folder); }
    std::string CanonicalFolder(const std::string& folder) override { return real_.CanonicalFolder(folder); }

private:
    PxFileSystem& real_ = PxDefaultFileSystem();
};

// Forwards to the real file system and notes every operation that changes
// something, with its full path (a truncation counts as a write).
class Recorder final : public ForwardingFileSystem {
public:
    struct Op {
        std::string what, path;
    };
    std::vector<Op> ops;

    std::unique_ptr<PxFile> Open(const std::string& path, PxOpenMode mode) override
    {
        if (mode == PxOpenMode::Create) ops.push_back({"create", path});
        return std::make_unique<File>(*this, ForwardingFileSystem::Open(path, mode));
    }
    void Remove(const std::string& path) override
    {
        ops.push_back({"remove", path});
        ForwardingFileSystem::Remove(path);
    }
    void Rename(const std::string& from, const std::string& to) override
    {
        ops.push_back({"rename", from});
        ops.push_back({"rename to", to});
        ForwardingFileSystem::Rename(from, to);
    }
    void SyncFolder(const std::string& folder) override
    {
        ops.push_back({"sync folder", folder});
        ForwardingFileSystem::SyncFolder(folder);
    }

private:
    class File final : public PxFile {
    public:
        File(Recorder& r, std::unique_ptr<PxFile> f) : r_(r), f_(std::move(f)) {}
        std::size_t ReadAt(std::uint64_t at, void* to, std::size_t size) override { return f_->ReadAt(at, to, size); }
        void WriteAt(std::uint64_t at, const void* from, std::size_t size) override
        {
            r_.ops.push_back({"write", Path()});
            f_->WriteAt(at, from, size);
        }
        std::uint64_t Size() override { return f_->Size(); }
        void Truncate(std::uint64_t size) override { r_.ops.push_back({"write", Path()}); f_->Truncate(size); }
        void Sync() override { r_.ops.push_back({"sync", Path()}); f_->Sync(); }
        const std::string& Path() const override { return f_->Path(); }

    private:
        Recorder& r_;
        std::unique_ptr<PxFile> f_;
    };
};

inline std::string FolderOfPath(const std::string& path) { return path.substr(0, path.rfind('/')); }
inline std::string NameOfPath(const std::string& path) { return path.substr(path.rfind('/') + 1); }
inline bool IsJournalPath(const std::string& path)
{
    const std::string name = NameOfPath(path);
    return name.starts_with("PXUNDO.") || name.starts_with("PXSUPER-");
}

// What the log shows changed and not synced at a commit point ("path at
// commit point N"), and how many commit points it holds: a folder's journal
// removed, or a super-journal renamed to its committed name. A file's
// unsynced bytes follow it through a rename; creating, renaming or removing
// a table file changes its folder, which a folder sync makes durable.
struct CommitSyncs {
    int commits = 0;
    std::vector<std::string> unsynced;
};
inline CommitSyncs CheckCommitSyncs(const std::vector<Recorder::Op>& ops)
{
    CommitSyncs out;
    std::set<std::string> pending;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Recorder::Op& op = ops[i];
        const bool point =
            (op.what == "remove" && NameOfPath(op.path) == PxJournal::kFileName) ||
            (op.what == "rename" && PxSuperJournal::IsName(NameOfPath(op.path)) && i + 1 < ops.size() &&
             PxSuperJournal::IsCommittedName(NameOfPath(ops[i + 1].path)));
        if (point) {
            ++out.commits;
            for (const std::string& p : pending)
                out.unsynced.push_back(p + " at commit point " + std::to_string(out.commits));
            pending.clear();
            continue;
        }
        if (op.what == "sync folder") {
            pending.erase(op.path);
            continue;
        }
        if (IsJournalPath(op.path) || op.what == "rename to") continue;
        if (op.what == "sync") pending.erase(op.path);
        if (op.what == "write") pending.insert(op.path);
        if (op.what == "rename") {
            if (pending.erase(op.path) && i + 1 < ops.size()) pending.insert(ops[i + 1].path);
            pending.insert(FolderOfPath(op.path));
        }
        // The trash goes after the commit: its removal needs no sync.
        if (op.what == "create" || (op.what == "remove" && !op.path.ends_with(kPxTrashSuffix)))
            pending.insert(FolderOfPath(op.path));
    }
    return out;
}

} // namespace bde::test
