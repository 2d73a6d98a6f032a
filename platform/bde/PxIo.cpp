// POSIX implementation of the engine's file system.
#include "platform/bde/PxIo.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace bde {

namespace {

constexpr const char* SIoFailed = "%s of \"%s\" failed: %s";
constexpr const char* STruncated = "File \"%s\" is truncated";

// Throws EPxIoError with the operation, the path and the system's text for `error`. The error
// number is an argument rather than read from errno, so a caller can pass one it saved before
// another call (SyncFolder) or one it chose (EIO, EEXIST).
[[noreturn]] void Fail(const char* what, const std::string& path, int error)
{
    throw EPxIoError(rtl::Format(SIoFailed, what, path.c_str(), rtl::SysErrorMessage(error).c_str()));
}

// Type and size only, never the times: where the kernel keeps fine-grained
// change times, reading a file's times makes its next write stamp new ones,
// and the fdatasync after it then writes the inode too, one more write and
// wait per file synced. A file system that does not give the field asked
// for is asked the old way.
bool StatxOf(int dirFd, const char* path, int flags, unsigned mask, struct statx& out)
{
    // On failure errno is left as statx set it, and Exists and IsLink read it to tell absence from
    // other errors.
    if (::statx(dirFd, path, flags, mask, &out) != 0) return false;
    // Every field asked for came back, so no second call is needed.
    if ((out.stx_mask & mask) == mask) return true;
    // Only mode and size are filled in from fstatat; the other statx fields keep what the caller
    // set, which is zero in every caller here.
    struct stat st {};
    if (::fstatat(dirFd, path, &st, flags) != 0) return false;
    out.stx_mode = static_cast<std::uint16_t>(st.st_mode);
    out.stx_size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Owns one open descriptor and closes it in the destructor; copying is deleted so the descriptor
// is closed exactly once.
class PosixFile final : public PxFile {
public:
    PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFile() override { ::close(fd_); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    // pread may return fewer bytes than asked, so it loops. EINTR is retried, other errors throw,
    // and a zero return (end of file) ends the loop. A read past the end therefore returns a short
    // count rather than failing.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        auto* p = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t r = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                Fail("Reading", path_, errno);
            }
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

    // The loop over short writes and EINTR is PxWriteAll's; the lambda only adapts pwrite to its
    // signature.
    void WriteAt(std::uint64_t offset, const void* buffer, std::size_t size) override
    {
        PxWriteAll(path_, offset, buffer, size, [this](const void* p, std::size_t n, std::uint64_t at) {
            return static_cast<long>(::pwrite(fd_, p, n, static_cast<off_t>(at)));
        });
    }

    std::uint64_t Size() override
    {
        struct statx sx {};
        // An empty path with AT_EMPTY_PATH makes statx describe the open descriptor itself.
        if (!StatxOf(fd_, "", AT_EMPTY_PATH, STATX_SIZE, sx)) Fail("Reading the size", path_, errno);
        return static_cast<std::uint64_t>(sx.stx_size);
    }

    void Truncate(std::uint64_t size) override
    {
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail("Truncating", path_, errno);
    }

    void Sync() override
    {
        // The bytes and what reading them back needs (the size), not the
        // times: a change that keeps the file's size costs no inode write.
        if (::fdatasync(fd_) != 0) Fail("Flushing", path_, errno);
    }

    // A failure here shows again at the Sync that follows.
    void StartSync() override { (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

    const std::string& Path() const override { return path_; }

private:
    int fd_;
    std::string path_;
};

class PosixFileSystem final : public PxFileSystem {
public:
    std::unique_ptr<PxFile> Open(const std::string& path, PxOpenMode mode) override
    {
        int flags = O_CLOEXEC;
        switch (mode) {
        case PxOpenMode::Read: flags |= O_RDONLY; break;
        case PxOpenMode::ReadWrite: flags |= O_RDWR; break;
        // O_EXCL makes Create fail with EEXIST on an existing file, so a create never overwrites
        // one. The 0644 mode is further reduced by the process umask.
        case PxOpenMode::Create: flags |= O_RDWR | O_CREAT | O_EXCL; break;
        }
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) Fail(mode == PxOpenMode::Create ? "Creating" : "Opening", path, errno);
        return std::make_unique<PosixFile>(fd, path);
    }

    // Only "no such file" is an answer of absence: a file that cannot be
    // looked up (no permission, an I/O error) may well be there.
    bool Exists(const std::string& path) override
    {
        struct statx sx {};
        // Only a regular file counts as existing; a directory of that name gives false.
        if (StatxOf(AT_FDCWD, path.c_str(), 0, STATX_TYPE, sx)) return S_ISREG(sx.stx_mode);
        if (errno == ENOENT) return false;
        Fail("Looking up", path, errno);
    }

    bool IsLink(const std::string& path) override
    {
        struct statx sx {};
        // AT_SYMLINK_NOFOLLOW examines the link itself, not the file it points to.
        if (StatxOf(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, sx)) return S_ISLNK(sx.stx_mode);
        if (errno == ENOENT) return false;
        Fail("Looking up", path, errno);
    }

    void Remove(const std::string& path) override
    {
        // A file that is already gone is not an error, so removing twice does no harm.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("Removing", path, errno);
    }

    void Rename(const std::string& from, const std::string& to) override
    {
        // Never over an existing name; the kernel checks that in the same
        // step where the file system can, else it is checked first.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
        // EINVAL or ENOSYS mean the file system or kernel lacks RENAME_NOREPLACE; any other error
        // is a real failure of the rename.
        if (errno != EINVAL && errno != ENOSYS) Fail("Renaming", from, errno);
        // An existing target is reported as EEXIST, the same error renameat2 gives.
        if (Exists(to)) Fail("Renaming", from, EEXIST);
        if (::rename(from.c_str(), to.c_str()) != 0) Fail("Renaming", from, errno);
    }

    // Returns only names that Exists reports as regular files, in the order readdir yields them.
    // Subdirectories, "." and ".." are left out.
    std::vector<std::string> List(const std::string& folder) override
    {
        std::vector<std::string> names;
        DIR* d = ::opendir(folder.c_str());
        if (!d) Fail("Listing", folder, errno);
        // Exists can throw, so the directory is closed on that path too.
        try {
            while (dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                if (Exists(PxJoinPath(folder, name))) names.push_back(name);
            }
        } catch (...) {
            ::closedir(d);
            throw;
        }
        ::closedir(d);
        return names;
    }

    void SyncFolder(const std::string& folder) override
    {
        // Syncing the folder makes creations, renames and removals of its entries durable.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) Fail("Opening", folder, errno);
        const int r = ::fsync(fd);
        // errno is saved before close, which may change it.
        const int e = errno;
        ::close(fd);
        // EINVAL is tolerated because some file systems do not support syncing a directory.
        if (r != 0 && e != EINVAL) Fail("Flushing", folder, e);
    }

    bool FolderExists(const std::string& folder) override { return rtl::DirectoryExists(folder); }

    std::string CanonicalFolder(const std::string& folder) override
    {
        // Resolves links, "." and ".." to an absolute path. When that fails, for example because
        // the folder is missing, the input is returned unchanged.
        char* resolved = ::realpath(folder.c_str(), nullptr);
        if (!resolved) return folder;
        std::string result(resolved);
        std::free(resolved);
        return result;
    }
};

} // namespace

// The callback returns the bytes it wrote, or a negative value with errno set. For example, with
// size 4096 and a first call that writes 1000 bytes, the next call is for 3096 bytes at offset +
// 1000.
void PxWriteAll(const std::string& path, std::uint64_t offset, const void* buffer, std::size_t size,
                const std::function<long(const void*, std::size_t, std::uint64_t)>& write)
{
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const long r = write(p + done, size - done, offset + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            Fail("Writing", path, errno);
        }
        // Nothing written where something should be: trying again would
        // only spin.
        if (r == 0) Fail("Writing", path, EIO);
        done += static_cast<std::size_t>(r);
    }
}

void PxFile::ReadExact(std::uint64_t offset, void* buffer, std::size_t size)
{
    // A short count means the file ended before `size` bytes.
    if (ReadAt(offset, buffer, size) != size) throw EPxIoError(rtl::Format(STruncated, Path().c_str()));
}

std::vector<std::uint8_t> PxFile::ReadAll()
{
    // The vector is sized from the file's current size and then cut to what was actually read, in
    // case the file shrank in between.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Size()));
    bytes.resize(ReadAt(0, bytes.data(), bytes.size()));
    return bytes;
}

PxFileSystem& PxDefaultFileSystem()
{
    // One shared instance, built on the first call; it holds no state.
    static PosixFileSystem fs;
    return fs;
}

bool PxIsFamilyExtension(std::string_view ext) noexcept
{
    // Only upper-case hex digits count. Callers such as PxIsTableFileName upper-case the extension
    // first.
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (ext == "DB" || ext == "PX" || ext == "MB" || ext == "VAL" || ext == "TV" || ext == "FAM") return true;
    if (ext.size() != 3 || (ext[0] != 'X' && ext[0] != 'Y')) return false;
    // After X or Y, a G accepts any third character ("XG0"); otherwise two hex digits are needed
    // ("X0A", "Y1F").
    return ext[1] == 'G' || (hex(ext[1]) && hex(ext[2]));
}

bool PxIsTableFileName(std::string_view name) noexcept
{
    const std::string_view trash = kPxTrashSuffix;
    // A name carrying the trash suffix is judged by the rest, so a trashed table file still counts
    // as a table file.
    if (name.size() > trash.size() && name.substr(name.size() - trash.size()) == trash)
        name.remove_suffix(trash.size());
    if (name.empty() || name.size() > 255) return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    const std::size_t dot = name.rfind('.');
    // Rejects a name with no dot, with only an extension (".DB"), or with a trailing dot.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    std::string ext(name.substr(dot + 1));
    // Only ASCII letters are upper-cased, so "a.db" is checked as "DB".
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return PxIsFamilyExtension(ext);
}

std::string PxJoinPath(const std::string& folder, const std::string& name)
{
    // With an empty folder the name stands alone. A folder ending in '/' gets no second slash.
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

} // namespace bde
