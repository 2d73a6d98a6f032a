// Pages of table files held within a budget, dirty ones until written out.
#include "platform/bde/PxCache.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace bde {

// ---- the cache ---------------------------------------------------------------------

namespace {

// Filled with the file's name and a block number counted from 1: PendingRegions passes the page
// number plus one.
constexpr const char* SPastEnd = "File \"%s\" is damaged: a change to its block %u lies past the end of the file";
std::size_t defaultCacheBytes = kPxDefaultCacheBytes;

// [first, last) of the first n bytes: where `now` differs from `was`
// (first == last when nowhere); eight bytes at a time, then byte by byte.
std::pair<std::size_t, std::size_t> Differing(const std::uint8_t* now, const std::uint8_t* was, std::size_t n) noexcept
{
    // Reads eight bytes through memcpy, so neither pointer needs any alignment.
    const auto sameWord = [&](std::size_t at) {
        std::uint64_t a, b;
        std::memcpy(&a, now + at, sizeof a);
        std::memcpy(&b, was + at, sizeof b);
        return a == b;
    };
    // Example: n = 20 and only byte 10 differs. The word at 0 matches (first = 8), the word at 8
    // does not, and bytes 8 and 9 match (first = 10). Then the word at 12 matches (last = 12),
    // byte 11 matches (last = 11) and byte 10 stops it, giving {10, 11}.
    std::size_t first = 0, last = n;
    while (first + 8 <= last && sameWord(first)) first += 8;
    while (first < last && now[first] == was[first]) ++first;
    while (last >= first + 8 && sameWord(last - 8)) last -= 8;
    while (last > first && now[last - 1] == was[last - 1]) --last;
    // When nothing differs, first runs to n and the backward loops have no room, so both ends
    // equal n.
    return {first, last};
}
} // namespace

std::size_t PxDefaultCacheBytes() noexcept { return defaultCacheBytes; }
// Passing 0 restores kPxDefaultCacheBytes.
void PxSetDefaultCacheBytes(std::size_t bytes) noexcept { defaultCacheBytes = bytes ? bytes : kPxDefaultCacheBytes; }

// Reserving kSpareBuffers slots lets GiveBuffer keep a buffer without growing the vector.
PxPageCache::PxPageCache(std::size_t budgetBytes) : budget_(budgetBytes) { spare_.reserve(kSpareBuffers); }

PxPageCache::~PxPageCache() = default;

// A page not on the list (prev and next null, neither head nor tail) is left as it was, so this
// can be called for a page whatever its state.
void PxPageCache::Unlink(Page* p) noexcept
{
    if (p->prev) p->prev->next = p->next;
    else if (head_ == p) head_ = p->next;
    if (p->next) p->next->prev = p->prev;
    else if (tail_ == p) tail_ = p->prev;
    p->prev = p->next = nullptr;
}

// Appends at the most recent end; the page must not already be on the list.
void PxPageCache::PushBack(Page* p) noexcept
{
    p->prev = tail_;
    p->next = nullptr;
    if (tail_) tail_->next = p;
    else head_ = p;
    tail_ = p;
}

void PxPageCache::Evict() noexcept
{
    // Drop unlinks the head, so each pass takes the next least recent page. Dirty pages are never
    // on the list, so this stops with the list empty even while dirty pages keep the cache over
    // budget.
    while (used_ > budget_ && head_) {
        Page* p = head_;
        p->file->Drop(p);
    }
}

// A fixed estimate, added to every page's pageSize in used_.
std::size_t PxPageCache::PageBookkeeping() noexcept
{
    // The page's record, its node and bucket in its file's map, and the
    // allocator's headers of those and of its bytes.
    return sizeof(Page) + 64;
}

std::vector<std::uint8_t> PxPageCache::TakeBuffer(std::size_t size) noexcept
{
    // Only a buffer of the very size: a larger one (a blob file's page
    // handed to a smaller block) would hold memory the budget never counts.
    for (std::size_t i = spare_.size(); i-- > 0;)
        if (spare_[i].capacity() == size) {
            // The last spare takes the freed slot, so spares are not kept in order; the buffer has
            // the room but may hold no elements, and callers assign its contents.
            std::vector<std::uint8_t> buffer = std::move(spare_[i]);
            spare_[i] = std::move(spare_.back());
            spare_.pop_back();
            return buffer;
        }
    // With no exact match, the caller's assign allocates afresh.
    return {};
}

void PxPageCache::GiveBuffer(std::vector<std::uint8_t>&& buffer) noexcept
{
    // Bounded: a few buffers of at most a large block each, in room
    // reserved when the cache was made (so that keeping one never allocates).
    constexpr std::size_t kLargestKept = 64u << 10;
    // Freeing by swap with an empty vector releases the memory rather than keeping it as room.
    if (spare_.size() >= kSpareBuffers || buffer.capacity() == 0 || buffer.capacity() > kLargestKept) {
        std::vector<std::uint8_t>().swap(buffer);
        return;
    }
    // clear keeps the capacity that a later TakeBuffer matches on.
    buffer.clear();
    spare_.push_back(std::move(buffer));
}

void PxPageCache::Trim()
{
    if (used_ <= budget_) return;
    // Spills once dirty bytes pass half the budget (budget 8 MiB, dirty 5 MiB: spill). spilling_
    // stops a Trim reached from inside the callback from starting another spill.
    if (dirty_ > budget_ / 2 && spill_ && !spilling_) {
        spilling_ = true;
        try {
            spill_();
        } catch (...) {
            // Reset before rethrowing, or no later Trim could spill again.
            spilling_ = false;
            throw;
        }
        spilling_ = false;
    }
    // After a spill the written pages are clean and on the LRU list, so eviction can now drop
    // them.
    Evict();
}

std::size_t PxPageCache::HeldBytes() const noexcept
{
    std::size_t held = 0;
    for (const PxPagedFile* f : files_)
        for (const auto& [number, p] : f->pages_)
            held += p->bytes.capacity() + p->original.capacity() + PageBookkeeping();
    return held;
}

std::vector<PxPagedFile*> PxPageCache::DirtyFiles() const
{
    std::vector<PxPagedFile*> out;
    for (PxPagedFile* f : files_)
        if (f->Dirty()) out.push_back(f);
    return out;
}

// ---- one file ----------------------------------------------------------------------

PxPagedFile::PxPagedFile(PxPageCache& cache, std::string name, std::unique_ptr<PxFile> file, std::size_t headerSize,
                         std::size_t pageSize, bool isNew)
    : cache_(cache), name_(std::move(name)), file_(std::move(file)), headerSize_(headerSize), pageSize_(pageSize)
{
    RTL_ASSERT(pageSize_ > 0, "A page has bytes");
    if (!isNew) {
        // For a new file diskSize_ stays 0 and the header stays empty.
        diskSize_ = file_->Size();
        diskHeader_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(diskSize_, headerSize_)));
        // Shrinks to the bytes actually read, so a short file's header is only what it holds.
        if (!diskHeader_.empty()) diskHeader_.resize(file_->ReadAt(0, diskHeader_.data(), diskHeader_.size()));
    }
    // The pending header and size start equal to the disk's, so the file starts clean.
    header_ = diskHeader_;
    size_ = diskSize_;
    cache_.files_.push_back(this);
}

PxPagedFile::~PxPagedFile()
{
    // Dropping the pages first takes their bytes out of used_ while the cache still lists this
    // file.
    Discard();
    auto& files = cache_.files_;
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
}

void PxPagedFile::SetHeader(std::vector<std::uint8_t> header)
{
    header_ = std::move(header);
    // Setting the disk's header back makes the file's header clean again.
    headerDirty_ = header_ != diskHeader_;
}

PxPageCache::Page* PxPagedFile::Load(std::uint32_t page, bool read)
{
    // Slot by page modulo kRecent: page 13 uses slot 5, shared with page 5, which it displaces.
    PxPageCache::Page*& recent = recent_[page % kRecent];
    // The number check is needed because the slot may hold another page that shares it.
    PxPageCache::Page* p = recent && recent->number == page ? recent : nullptr;
    if (!p) {
        auto it = pages_.find(page);
        if (it != pages_.end()) p = recent = it->second.get();
    }
    if (p) {
        // Dirty pages are off the list and stay off; the tail is already most recent.
        if (!p->dirty && cache_.tail_ != p) {
            // Most recently used.
            cache_.Unlink(p);
            cache_.PushBack(p);
        }
        return p;
    }
    auto fresh = std::make_unique<PxPageCache::Page>();
    fresh->file = this;
    fresh->number = page;
    fresh->bytes = cache_.TakeBuffer(pageSize_);
    // Zero-filled first, so bytes past the file's end read as zeros.
    fresh->bytes.assign(pageSize_, 0);
    const std::uint64_t at = OffsetOf(page);
    // With read false (Fresh) or a page starting past the disk's end, nothing is read and asOnDisk
    // stays false.
    if (read && at < diskSize_) {
        file_->ReadAt(at, fresh->bytes.data(), fresh->bytes.size());
        // Unscrambled in the cache: the page bytes are always kept plain.
        if (codec_) codec_(fresh->bytes.data(), fresh->bytes.size(), page, false);
        // Lets KeepOriginal take these bytes as the file's.
        fresh->asOnDisk = true;
    }
    PxPageCache::Page* raw = fresh.get();
    pages_.emplace(page, std::move(fresh));
    recent = raw;
    cache_.used_ += pageSize_ + PxPageCache::PageBookkeeping();
    // Load never drops pages, so pointers handed out earlier stay valid.
    cache_.PushBack(raw);
    return raw;
}

const std::uint8_t* PxPagedFile::Read(std::uint32_t page)
{
    return Load(page, true)->bytes.data();
}

std::uint8_t* PxPagedFile::Write(std::uint32_t page)
{
    PxPageCache::Page* p = Load(page, true);
    // Only the first write of a page does this, so the original reflects the file, and the number
    // enters dirty_ only once.
    if (!p->dirty) {
        KeepOriginal(p);
        // Off the LRU list, Evict can never drop the page while it is dirty.
        cache_.Unlink(p);
        p->dirty = true;
        cache_.dirty_ += pageSize_;
        dirty_.push_back(page);
    }
    return p->bytes.data();
}

void PxPagedFile::KeepOriginal(PxPageCache::Page* p)
{
    // Scrambled files would need their pages scrambled again: the journal
    // reads those from the file.
    const std::uint64_t at = OffsetOf(p->number);
    // With nothing kept, ChangedSpan writes the whole page and the journal gets no old bytes from
    // the cache.
    if (!p->asOnDisk || codec_ || at >= diskSize_) return;
    // Only the part within the disk's size: a page starting 1000 bytes before the end keeps 1000
    // bytes.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(pageSize_, diskSize_ - at));
    p->original = cache_.TakeBuffer(pageSize_);
    p->original.assign(p->bytes.begin(), p->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    // Counted by capacity, the same amount ForgetOriginal subtracts.
    cache_.used_ += p->original.capacity();
}

void PxPagedFile::ForgetOriginal(PxPageCache::Page* p) noexcept
{
    cache_.used_ -= p->original.capacity();
    cache_.GiveBuffer(std::move(p->original));
    // Leaves original empty whatever the move left, so a later ChangedSpan sees no old bytes.
    p->original = {};
}

std::uint8_t* PxPagedFile::Fresh(std::uint32_t page)
{
    auto it = pages_.find(page);
    // A held page keeps its cached bytes as the original; a page not held is loaded without
    // reading, so the whole page is written out.
    std::uint8_t* bytes = it != pages_.end() ? Write(page) : nullptr;
    if (!bytes) {
        Load(page, false);
        bytes = Write(page);
    }
    // Zeroed after Write, so the original was taken from the bytes as they were.
    std::memset(bytes, 0, pageSize_);
    return bytes;
}

void PxPagedFile::Drop(PxPageCache::Page* p) noexcept
{
    if (p->dirty) {
        // Only Discard drops dirty pages, and it forgets the whole list.
        cache_.dirty_ -= pageSize_;
        ForgetOriginal(p);
    } else {
        cache_.Unlink(p);
    }
    // The same amount Load added.
    cache_.used_ -= pageSize_ + PxPageCache::PageBookkeeping();
    PxPageCache::Page*& recent = recent_[p->number % kRecent];
    // Clears the recent slot so it cannot point at the destroyed page.
    if (recent == p) recent = nullptr;
    // The buffer is taken before erase destroys the Page record.
    cache_.GiveBuffer(std::move(p->bytes));
    pages_.erase(p->number);
}

bool PxPagedFile::Dirty() const noexcept
{
    return !dirty_.empty() || headerDirty_ || size_ != diskSize_;
}

std::vector<PxPagedFile::Region> PxPagedFile::PendingRegions() const
{
    std::vector<Region> out;
    // The header region runs from offset 0 over the new header's length, with the disk's header as
    // its old bytes.
    if (headerDirty_) out.push_back({0, header_.size(), diskHeader_.data(), diskHeader_.size()});
    for (std::uint32_t number : dirty_) {
        const std::uint64_t at = OffsetOf(number);
        // Such a page writes nothing either: ChangedSpan gives it an empty span.
        if (at >= size_) continue; // cut off by the new size
        const PxPageCache::Page& p = *pages_.at(number);
        const Span span = ChangedSpan(p);
        // A page the file's end cuts through: what was changed past the end
        // would be reported written and never reach the file.
        if (at + pageSize_ > size_) {
            // Example: size_ = at + 100, so bytes 100 onward of the page must all be zero.
            const std::size_t extent = static_cast<std::size_t>(size_ - at);
            if (std::any_of(p.bytes.begin() + static_cast<std::ptrdiff_t>(extent), p.bytes.end(),
                            [](std::uint8_t b) { return b != 0; }))
                throw EPxError(rtl::Format(SPastEnd, name_.c_str(), static_cast<unsigned>(number) + 1));
        }
        if (span.from == span.to) continue;
        // Example: 1000 old bytes and span {900, 1200} give 100 known old bytes starting at 900;
        // the rest lay past the old end.
        const std::size_t known = std::min(span.to, p.original.size());
        out.push_back({at + span.from, span.to - span.from, known > span.from ? p.original.data() + span.from : nullptr,
                       known > span.from ? known - span.from : 0});
    }
    // Cutting the file loses the bytes past the new size.
    if (size_ < diskSize_) out.push_back({size_, diskSize_ - size_});
    // Sorted so the journal sees regions in file order, the header's first.
    std::sort(out.begin(), out.end(), [](const Region& a, const Region& b) { return a.offset < b.offset; });
    return out;
}

PxPagedFile::Span PxPagedFile::ChangedSpan(const PxPageCache::Page& p) const noexcept
{
    const std::uint64_t at = OffsetOf(p.number);
    // The page's bytes within the new size; 0 when the page starts past it.
    const std::size_t extent = at < size_ ? static_cast<std::size_t>(std::min<std::uint64_t>(pageSize_, size_ - at)) : 0;
    if (p.original.empty()) return {0, extent};
    const std::size_t known = std::min(p.original.size(), extent);
    auto [first, last] = Differing(p.bytes.data(), p.original.data(), known);
    if (extent > known) {
        // Past the file's end when the page was first changed.
        if (first == last) first = known;
        last = extent;
    }
    return {first, last};
}

void PxPagedFile::WriteOut()
{
    if (headerDirty_) {
        // Only the bytes that differ: most writes change a few counters.
        std::size_t first = 0, last = header_.size();
        // A header of another size is written whole.
        if (diskHeader_.size() == header_.size())
            std::tie(first, last) = Differing(header_.data(), diskHeader_.data(), header_.size());
        if (first < last) file_->WriteAt(first, header_.data() + first, last - first);
        diskHeader_ = header_;
        headerDirty_ = false;
        // Writing the header can make a new file's disk size grow past 0.
        diskSize_ = std::max<std::uint64_t>(diskSize_, header_.size());
    }
    std::vector<std::uint32_t> dirty;
    // dirty_ is emptied before the writes; Dirty() then rests only on the header and size.
    dirty.swap(dirty_);
    // Sorted so adjacent pages can join a run.
    std::sort(dirty.begin(), dirty.end());
    // Pages that follow each other go out in one write, up to a bound.
    constexpr std::size_t kMostPagesAWrite = 32;
    std::vector<std::uint8_t> run;
    std::uint64_t runAt = 0;
    const auto flush = [&] {
        if (run.empty()) return;
        file_->WriteAt(runAt, run.data(), run.size());
        diskSize_ = std::max<std::uint64_t>(diskSize_, runAt + run.size());
        run.clear();
    };
    for (std::uint32_t number : dirty) {
        PxPageCache::Page* p = pages_.at(number).get();
        const std::uint64_t at = OffsetOf(number);
        const Span span = ChangedSpan(*p);
        if (span.from < span.to) {
            const std::uint64_t start = at + span.from;
            // A new write starts at a gap or once the run holds 32 pages (128 KiB with 4 KiB
            // pages).
            if (!run.empty() && (runAt + run.size() != start || run.size() >= kMostPagesAWrite * pageSize_)) flush();
            if (run.empty()) runAt = start;
            const std::size_t was = run.size();
            if (codec_) {
                // A scrambled page goes out whole: its old bytes are not kept.
                RTL_ASSERT(span.from == 0, "A scrambled page is written whole");
                // The page is encoded in a copy, so the cached bytes stay plain.
                run.resize(was + pageSize_);
                std::memcpy(run.data() + was, p->bytes.data(), pageSize_);
                codec_(run.data() + was, pageSize_, number, true);
                // The encoded run is trimmed back to span.to when the new size ends inside the
                // page.
                run.resize(was + span.to);
            } else {
                run.insert(run.end(), p->bytes.begin() + static_cast<std::ptrdiff_t>(span.from),
                           p->bytes.begin() + static_cast<std::ptrdiff_t>(span.to));
            }
        }
        p->dirty = false;
        // A page cut off by the new size no longer holds file bytes.
        p->asOnDisk = at < size_;
        ForgetOriginal(p);
        cache_.dirty_ -= pageSize_;
        // Clean again, it is back on the LRU list as most recent.
        cache_.PushBack(p);
    }
    flush();
    // Taken before diskSize_ follows size_.
    const bool cut = size_ < diskSize_;
    if (size_ != diskSize_) {
        // Grows the file as well as cutting it.
        file_->Truncate(size_);
        diskSize_ = size_;
    }
    // Pages past the end hold nothing of the file any more.
    for (auto it = pages_.begin(); cut && it != pages_.end();) {
        PxPageCache::Page* p = it->second.get();
        // The iterator moves on before Drop erases this entry.
        ++it;
        if (OffsetOf(p->number) >= size_) Drop(p);
    }
}

void PxPagedFile::Discard() noexcept
{
    while (!pages_.empty()) Drop(pages_.begin()->second.get());
    // Drop leaves dirty_ alone, so it is cleared here once all pages are gone.
    dirty_.clear();
    header_ = diskHeader_;
    headerDirty_ = false;
    size_ = diskSize_;
}

} // namespace bde
