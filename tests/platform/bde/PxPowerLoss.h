// A file system for power-loss tests: it forwards to the real one and keeps,
// beside it, what a power loss would leave of the folders it watches: each
// file's bytes as of its last sync, and each folder's names as of its last
// folder sync. Before every operation that changes something it notes that
// state, so that one run yields the state of a power loss at every point.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/bde/PxFolderSnapshot.h"
#include "tests/platform/bde/PxRecorder.h"

namespace bde::test {

class PowerLossFileSystem final : public ForwardingFileSystem {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Write {
        std::uint64_t offset;
        Bytes bytes;
        bool cut = false; // a truncation to `offset`
    };
    struct Inode {
        std::shared_ptr<const Bytes> synced;
        std::vector<std::shared_ptr<const Write>> unsynced;
    };
    // What a power loss at one point leaves to be read: each folder's synced
    // names, each file's synced bytes and the writes not synced yet.
    struct State {
        std::string op; // the operation it came before
        std::map<std::string, std::map<std::string, long>> names; // folder -> name -> inode
        std::map<long, Inode> inodes;
    };
    // How much of the writes not synced reached the disk.
    enum class Kept { None, FirstHalf, All };

    std::vector<State> states;

    // Takes the folder's files as they are as durable.
    void Watch(const std::string& folder)
    {
        for (const auto& [name, bytes] : TakeSnapshot(folder)) {
            const long id = next_++;
            inodes_[id].synced = std::make_shared<const Bytes>(bytes);
            live_[folder][name] = id;
        }
        synced_[folder] = live_[folder];
    }

    // The folders' files after a power loss at state `s`.
    static std::map<std::string, Snapshot> Lost(const State& s, Kept kept)
    {
        std::map<std::string, Snapshot> out;
        for (const auto& [folder, names] : s.names) {
            Snapshot& snap = out[folder];
            for (const auto& [name, id] : names) {
                const Inode& in = s.inodes.at(id);
                Bytes b = *in.synced;
                std::size_t n = kept == Kept::All ? in.unsynced.size()
                                : kept == Kept::FirstHalf ? (in.unsynced.size() + 1) / 2 : 0;
                for (std::size_t i = 0; i < n; ++i) Apply(b, *in.unsynced[i]);
                snap[name] = std::move(b);
            }
        }
        return out;
    }

    std::unique_ptr<PxFile> Open(const std::string& path, PxOpenMode mode) override
    {
        auto real = ForwardingFileSystem::Open(path, mode);
        const auto [folder, name] = Split(path);
        long id = -1;
        if (live_.count(folder)) {
            if (mode == PxOpenMode::Create) {
                Note("create " + name);
                id = next_++;
                inodes_[id].synced = std::make_shared<const Bytes>();
                live_[folder][name] = id;
            } else {
                const auto it = live_[folder].find(name);
                if (it != live_[folder].end()) id = it->second;
            }
        }
        return std::make_unique<File>(*this, std::move(real), id);
    }
    void Remove(const std::string& path) override
    {
        const auto [folder, name] = Split(path);
        Note("remove " + name);
        ForwardingFileSystem::Remove(path);
        if (live_.count(folder)) live_[folder].erase(name);
    }
    void Rename(const std::string& from, const std::string& to) override
    {
        const auto [folder, name] = Split(from);
        const auto [toFolder, toName] = Split(to);
        Note("rename " + name + " to " + toName);
        ForwardingFileSystem::Rename(from, to);
        if (!live_.count(folder)) return;
        const auto it = live_[folder].find(name);
        if (it == live_[folder].end()) return;
        const long id = it->second;
        live_[folder].erase(it);
        if (live_.count(toFolder)) live_[toFolder][toName] = id;
    }
    void SyncFolder(const std::string& folder) override
    {
        Note("sync folder " + folder);
        ForwardingFileSystem::SyncFolder(folder);
        if (live_.count(folder)) synced_[folder] = live_[folder];
    }

private:
    class File final : public PxFile {
    public:
        File(PowerLossFileSystem& fs, std::unique_ptr<PxFile> f, long id) : fs_(fs), f_(std::move(f)), id_(id) {}
        std::size_t ReadAt(std::uint64_t at, void* to, std::size_t size) override { return f_->ReadAt(at, to, size); }
        void WriteAt(std::uint64_t at, const void* from, std::size_t size) override
        {
            fs_.Note("write " + NameOfPath(Path()));
            f_->WriteAt(at, from, size);
            const auto* p = static_cast<const std::uint8_t*>(from);
            if (id_ >= 0) fs_.inodes_[id_].unsynced.push_back(std::make_shared<const Write>(Write{at, Bytes(p, p + size)}));
        }
        std::uint64_t Size() override { return f_->Size(); }
        void Truncate(std::uint64_t size) override
        {
            fs_.Note("cut " + NameOfPath(Path()));
            f_->Truncate(size);
            if (id_ >= 0) fs_.inodes_[id_].unsynced.push_back(std::make_shared<const Write>(Write{size, {}, true}));
        }
        void Sync() override
        {
            fs_.Note("sync " + NameOfPath(Path()));
            f_->Sync();
            if (id_ < 0) return;
            Inode& in = fs_.inodes_[id_];
            Bytes b = *in.synced;
            for (const auto& w : in.unsynced) Apply(b, *w);
            in.synced = std::make_shared<const Bytes>(std::move(b));
            in.unsynced.clear();
        }
        const std::string& Path() const override { return f_->Path(); }

    private:
        PowerLossFileSystem& fs_;
        std::unique_ptr<PxFile> f_;
        long id_;
    };

    static void Apply(Bytes& b, const Write& w)
    {
        if (w.cut) {
            b.resize(w.offset);
            return;
        }
        if (b.size() < w.offset + w.bytes.size()) b.resize(w.offset + w.bytes.size());
        std::copy(w.bytes.begin(), w.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(w.offset));
    }
    static std::pair<std::string, std::string> Split(const std::string& path)
    {
        return {FolderOfPath(path), NameOfPath(path)};
    }
    // The state a power loss just before this operation leaves.
    void Note(const std::string& op)
    {
        State s;
        s.op = op;
        for (const auto& [folder, names] : synced_) {
            s.names[folder] = names;
            for (const auto& [name, id] : names) s.inodes.emplace(id, inodes_.at(id));
        }
        states.push_back(std::move(s));
    }

    long next_ = 0;
    std::map<long, Inode> inodes_;
    std::map<std::string, std::map<std::string, long>> live_, synced_;
};

} // namespace bde::test
