// What one unit of work (a change of its own, or a transaction) did to the
// files of a folder, as its commit needs it: every file written or cut in
// the unit is made durable before the commit point, and the folder itself
// when the unit created, renamed or removed a file in it. Files a unit drops
// are put in the trash (renamed), and removed once the unit has committed.
//
// Writers never report on their own, so none can be forgotten: every table
// file the engine writes is opened through Track(), and the file it hands
// back notes each write and cut here. A file closed before the commit is
// synced by its name then (a sync reaches every write to the file, through
// whatever handle); a rename in the unit moves the name along.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bde/PxIo.h"

namespace bde {

class PxUnitRecord {
public:
    PxUnitRecord(PxFileSystem& fs, std::string folder);
    ~PxUnitRecord();
    PxUnitRecord(const PxUnitRecord&) = delete;
    PxUnitRecord& operator=(const PxUnitRecord&) = delete;

    // `file`, a file of the folder called `name`, with its writes noted here.
    std::unique_ptr<PxFile> Track(const std::string& name, std::unique_ptr<PxFile> file);

    // The unit created or removed a file of the folder.
    void FolderChanged() noexcept { folderChanged_ = true; }
    // The unit renamed a file (the folder is synced at the commit).
    void Renamed(const std::string& from, const std::string& to);
    // The unit put a file in the trash under the name `trash`: it needs no
    // sync, and is removed after the commit.
    void Trashed(const std::string& name, const std::string& trash);
    // What the trash holds, taken: the unit has committed.
    std::vector<std::string> TakeTrash() noexcept;

    // Something of the unit is not durable yet.
    bool Pending() const noexcept { return !open_.empty() || !closed_.empty() || folderChanged_ || lost_; }

    // Makes durable every file written in the units of `records` (their
    // syncs overlap), then each folder whose entries changed.
    static void Sync(const std::vector<PxUnitRecord*>& records);

    // The unit ended without a commit (rolled back): nothing is to be synced
    // and the trash is forgotten.
    void Clear() noexcept;

private:
    class File;
    void Wrote(File* f);
    void Closing(File* f) noexcept;

    PxFileSystem& fs_;
    std::string folder_;
    std::set<File*> live_;           // every tracked file still open
    std::set<File*> open_;           // written in the unit, still open
    std::set<std::string> closed_;   // written in the unit, closed since
    std::vector<std::string> trash_;
    bool folderChanged_ = false;
    bool lost_ = false; // a closed file's name could not be kept
};

} // namespace bde
