// The record of what a unit of work wrote, and the sync of its commit.
#include "platform/bde/PxUnitRecord.h"

#include <algorithm>

namespace bde {

class PxUnitRecord::File final : public PxFile {
public:
    File(PxUnitRecord* record, std::string name, std::unique_ptr<PxFile> file)
        : record_(record), name_(std::move(name)), file_(std::move(file))
    {
    }
    ~File() override
    {
        if (record_) record_->Closing(this);
    }

    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        return file_->ReadAt(offset, buffer, size);
    }
    void WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override
    {
        // Noted first: a write that fails half-way may have changed the file.
        Note();
        file_->WriteAt(offset, buffer, size);
    }
    std::uint64_t Size() override { return file_->Size(); }
    void Truncate(std::uint64_t size) override
    {
        Note();
        file_->Truncate(size);
    }
    void Sync() override
    {
        file_->Sync();
        if (written_ && record_) record_->open_.erase(this);
        written_ = false;
    }
    void StartSync() override { file_->StartSync(); }
    const std::string& Path() const override { return file_->Path(); }

    PxUnitRecord* record_;
    std::string name_;
    bool written_ = false;

private:
    void Note()
    {
        if (written_ || !record_) return;
        record_->Wrote(this);
        written_ = true;
    }
    std::unique_ptr<PxFile> file_;
};

PxUnitRecord::PxUnitRecord(PxFileSystem& fs, std::string folder) : fs_(fs), folder_(std::move(folder)) {}

PxUnitRecord::~PxUnitRecord()
{
    for (File* f : live_) f->record_ = nullptr;
}

std::unique_ptr<PxFile> PxUnitRecord::Track(const std::string& name, std::unique_ptr<PxFile> file)
{
    auto tracked = std::make_unique<File>(this, name, std::move(file));
    live_.insert(tracked.get());
    return tracked;
}

void PxUnitRecord::Wrote(File* f) { open_.insert(f); }

void PxUnitRecord::Closing(File* f) noexcept
{
    live_.erase(f);
    if (!f->written_) return;
    open_.erase(f);
    try {
        closed_.insert(f->name_);
    } catch (...) {
        // Out of memory: the folder's sync at the commit cannot reach this
        // file; the unit fails there instead of committing it unsynced.
        folderChanged_ = true;
        lost_ = true;
    }
}

void PxUnitRecord::Renamed(const std::string& from, const std::string& to)
{
    folderChanged_ = true;
    for (File* f : live_)
        if (f->name_ == from) f->name_ = to;
    if (closed_.erase(from)) closed_.insert(to);
}

void PxUnitRecord::Trashed(const std::string& name, const std::string& trash)
{
    folderChanged_ = true;
    for (File* f : live_) {
        if (f->name_ != name) continue;
        f->name_ = trash;
        if (f->written_) open_.erase(f);
        f->written_ = false;
    }
    closed_.erase(name);
    trash_.push_back(trash);
}

std::vector<std::string> PxUnitRecord::TakeTrash() noexcept
{
    std::vector<std::string> out;
    out.swap(trash_);
    return out;
}

void PxUnitRecord::Sync(const std::vector<PxUnitRecord*>& records)
{
    // Files closed since their writes are opened again by name; every sync
    // is started before the first is waited for.
    std::vector<std::unique_ptr<PxFile>> reopened;
    for (PxUnitRecord* r : records) {
        if (r->lost_) throw EPxIoError("Out of memory while recording the files of a change in \"" + r->folder_ + "\"");
        for (const std::string& name : r->closed_) {
            reopened.push_back(r->fs_.Open(PxJoinPath(r->folder_, name), PxOpenMode::ReadWrite));
            reopened.back()->StartSync();
        }
        for (File* f : r->open_) f->StartSync();
    }
    for (auto& f : reopened) f->Sync();
    for (PxUnitRecord* r : records) {
        r->closed_.clear();
        while (!r->open_.empty()) (*r->open_.begin())->Sync();
    }
    for (PxUnitRecord* r : records) {
        if (!r->folderChanged_) continue;
        r->fs_.SyncFolder(r->folder_);
        r->folderChanged_ = false;
    }
}

void PxUnitRecord::Clear() noexcept
{
    for (File* f : open_) f->written_ = false;
    open_.clear();
    closed_.clear();
    trash_.clear();
    folderChanged_ = false;
    lost_ = false;
}

} // namespace bde
