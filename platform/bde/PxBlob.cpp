// Blob storage in .MB files: reading fields, allocation and reuse of space.
#include "platform/bde/PxBlob.h"

#include <algorithm>
#include <cstring>

#include "platform/bde/PxCrypt.h"
#include "platform/rtl/Format.h"

namespace bde {

namespace {

// SBadBlob takes the file's name, the reason Locate gave and the place the field names; the other
// messages take the name and, for SBlobTooLarge, a byte count.
constexpr const char* SBadBlob = "Blob file \"%s\" is damaged: %s (offset %u)";
constexpr const char* SNotWritable = "Blob file \"%s\" has blocks this engine does not know; it is not changed";
constexpr const char* SBlobTooLarge = "A blob of %u bytes does not fit in blob file \"%s\"";
constexpr const char* SPastEnd =
    "Blob file \"%s\" is damaged: records name places past its end (it is missing blocks); no blob is added to it";

// Small blobs take whole 16-byte chunks of a shared block. The head (12 bytes) and 64 five-byte
// slot entries fill 12 + 320 = 332 = 0x14C bytes, so the first chunk free for data is 0x150 / 16 =
// 21.
constexpr std::uint32_t kChunk = 16;
constexpr std::uint32_t kFirstChunk = 0x150 / kChunk; // after the 12-byte head and 64 slots
constexpr std::uint32_t kChunksPerUnit = PxBlobFile::kUnit / kChunk;
constexpr int kSlots = 64;
// A blob of up to 2048 bytes goes into a slot of a shared block (type 3); a longer one gets a
// block of type 2 of its own. The unit count of a block is kept in 16 bits, hence kMaxUnits.
constexpr std::uint32_t kSubThreshold = 2048; // larger blobs get a block of their own
constexpr std::uint32_t kMaxUnits = 0xFFFF;
// Scrambling works on 256-byte pieces; bytes after the last whole piece of a buffer are left as
// they are.
constexpr std::size_t kCryptChunk = 256;

// The start of a header in the clear: byte 0 zero, the header one unit long.
bool LooksLikeHeader(const std::uint8_t* h) noexcept { return h[0] == 0 && PxGetU16(h + 1) == 1; }

// Every chunk of a scrambled blob file is scrambled alike: as the chunk at
// place a + 1 of data block b (a, b: the first two bytes of the code). The
// place of a chunk only adds a mask to its scrambled bytes, so a chunk goes
// through as the first of block b and that mask is applied to it.
void MakeMask(std::uint32_t code, std::uint8_t* mask) noexcept
{
    // a and b are the two low bytes of the code: for a code of 0x0305, a is 5 and b is 3, so 7
    // pieces of zeros are scrambled and piece 6 is taken.
    const std::uint32_t a = code & 0xFF, b = (code >> 8) & 0xFF;
    std::vector<std::uint8_t> at((a + 2) * kCryptChunk, 0);
    PxEncryptBlock(at.data(), at.size(), code, b);
    std::uint8_t first[kCryptChunk] = {};
    PxEncryptBlock(first, kCryptChunk, code, b);
    // The mask is the difference between zeros scrambled at place a + 1 and zeros scrambled alone
    // as the first piece; Scramble adds it after scrambling a piece as the first one.
    for (std::size_t j = 0; j < kCryptChunk; ++j) mask[j] = at[(a + 1) * kCryptChunk + j] ^ first[j];
}

} // namespace

// Opens a file that is there. The mask must exist before Walk, which unscrambles block heads with
// it, and UseCodec must come after Walk, because it depends on what Walk found scrambled.
PxBlobFile::PxBlobFile(PxPageCache& cache, std::string name, std::unique_ptr<PxFile> file, std::uint32_t code)
    : name_(std::move(name)), code_(code)
{
    paged_ = std::make_unique<PxPagedFile>(cache, name_, std::move(file), 0, kUnit);
    if (code_ != 0) MakeMask(code_, mask_);
    Walk();
    UseCodec();
}

// Makes a new file, holding only a fresh header unit; with a code its blocks are scrambled from
// the start, so the codec is set up for them.
PxBlobFile::PxBlobFile(PxPageCache& cache, std::string name, std::unique_ptr<PxFile> file, bool, std::uint32_t code)
    : name_(std::move(name)), code_(code)
{
    paged_ = std::make_unique<PxPagedFile>(cache, name_, std::move(file), 0, kUnit, true);
    if (code_ != 0) MakeMask(code_, mask_);
    blocksScrambled_ = code_ != 0;
    end_ = kUnit;
    UseCodec();
    const std::vector<std::uint8_t> header = NewHeader();
    std::memcpy(paged_->Fresh(0), header.data(), header.size());
    paged_->SetSize(kUnit);
}

// The bytes at 0x10 to 0x13 hold the same values as kChunk, kSlots and kSubThreshold above.
std::vector<std::uint8_t> PxBlobFile::NewHeader()
{
    std::vector<std::uint8_t> h(kUnit, 0);
    PxPutU16(h.data() + 1, 1);      // the header is one unit
    PxPutU16(h.data() + 3, 1);      // modification count
    PxPutU16(h.data() + 0x0B, 0x1000);
    PxPutU16(h.data() + 0x0D, 0x1000);
    h[0x10] = 0x10;                 // chunk size
    PxPutU16(h.data() + 0x11, 0x0040); // slots per block
    PxPutU16(h.data() + 0x13, 0x0800); // threshold of small blobs
    return h;
}

void PxBlobFile::UseCodec()
{
    // Without a code, or when nothing in the file is scrambled, pages go through the cache
    // unchanged.
    if (code_ == 0 || (!headerScrambled_ && !blocksScrambled_)) return;
    // The cache calls this for each whole page it reads from or writes to the file; UnitScrambled
    // decides, by the page's offset, whether that page is coded.
    paged_->SetCodec([this](std::uint8_t* bytes, std::size_t size, std::uint32_t page, bool encode) {
        const std::uint64_t at = static_cast<std::uint64_t>(page) * kUnit;
        if (!UnitScrambled(at)) return;
        if (encode) {
            Scramble(bytes, size);
            return;
        }
        Unscramble(bytes, size);
        // What lies past the end of the file reads as zeros.
        const std::uint64_t disk = DiskSize();
        // Zeros past the end would come out of Unscramble as noise, so they are cleared again;
        // when the page starts past the end, all of it is cleared.
        if (at + size > disk) {
            const std::size_t from = disk > at ? static_cast<std::size_t>(disk - at) : 0;
            std::memset(bytes + from, 0, size - from);
        }
    });
}

// Each whole piece is scrambled as the first piece of block b and then masked; Unscramble undoes
// both steps in the reverse order.
void PxBlobFile::Scramble(std::uint8_t* chunks, std::size_t size) const noexcept
{
    const std::uint32_t b = (code_ >> 8) & 0xFF;
    for (std::size_t at = 0; at + kCryptChunk <= size; at += kCryptChunk) {
        PxEncryptBlock(chunks + at, kCryptChunk, code_, b);
        for (std::size_t j = 0; j < kCryptChunk; ++j) chunks[at + j] ^= mask_[j];
    }
}

void PxBlobFile::Unscramble(std::uint8_t* chunks, std::size_t size) const noexcept
{
    const std::uint32_t b = (code_ >> 8) & 0xFF;
    for (std::size_t at = 0; at + kCryptChunk <= size; at += kCryptChunk) {
        for (std::size_t j = 0; j < kCryptChunk; ++j) chunks[at + j] ^= mask_[j];
        PxDecryptBlock(chunks + at, kCryptChunk, code_, b);
    }
}

// Follows the chain of blocks from the unit after the header, each head giving a type and a unit
// count. A scrambled head needs a whole piece read before it can be unscrambled. The walk stops at
// the first short read or head that is not a free (4), shared (3, one unit only) or own (2) block;
// a count of zero would never move on. The blocks met until then stay in the map; end is where the
// walk stopped, and fits holds only when the chain ends exactly at the file's size.
bool PxBlobFile::WalkHeads(bool scrambled, std::map<std::uint64_t, Block>& blocks, std::uint64_t& end, bool& fits)
{
    bool ok = true;
    std::uint64_t pos = kUnit;
    const std::uint64_t diskSize = DiskSize();
    while (pos < diskSize) {
        std::uint8_t head[kCryptChunk] = {};
        const std::size_t need = scrambled ? kCryptChunk : 3;
        if (File().ReadAt(pos, head, need) < need) { ok = false; break; }
        if (scrambled) Unscramble(head, kCryptChunk);
        const std::uint8_t type = head[0];
        const std::uint32_t units = PxGetU16(head + 1);
        if ((type != 2 && type != 3 && type != 4) || units == 0 || (type == 3 && units != 1)) {
            ok = false;
            break;
        }
        blocks[pos] = {type, units};
        // A last block that reaches past the end of the file ends the loop with pos beyond
        // diskSize: the walk is ok but does not fit.
        pos += static_cast<std::uint64_t>(units) * kUnit;
    }
    end = std::max<std::uint64_t>(pos, kUnit);
    fits = ok && pos == diskSize;
    return ok;
}

void PxBlobFile::Walk()
{
    bool fits = false;
    // The blocks are walked as they stand first; with no code that walk is the only one.
    walkable_ = WalkHeads(false, blocks_, end_, fits);
    if (code_ == 0) {
        IndexBlocks();
        return;
    }
    std::uint8_t h[kCryptChunk] = {};
    File().ReadAt(0, h, kCryptChunk);
    const bool clearHeader = LooksLikeHeader(h);
    Unscramble(h, kCryptChunk);
    // The header is scrambled only when it does not already look like a header in the clear and
    // does once unscrambled; a short read leaves zeros, which look like neither.
    headerScrambled_ = !clearHeader && LooksLikeHeader(h);
    // The blocks are as they stand when their heads fill the file so, and
    // scrambled when only the unscrambled heads do; without a block to tell
    // by they are as the header is.
    std::map<std::uint64_t, Block> blocks;
    std::uint64_t end = kUnit;
    bool scrambledFits = false;
    const bool scrambledOk = WalkHeads(true, blocks, end, scrambledFits);
    // When neither walk fills the file, the blocks count as scrambled only if the clear walk
    // failed and the scrambled one did not.
    if (DiskSize() <= kUnit) blocksScrambled_ = headerScrambled_;
    else if (fits) blocksScrambled_ = false;
    else if (scrambledFits) blocksScrambled_ = true;
    else blocksScrambled_ = !walkable_ && scrambledOk;
    // Only then does the scrambled walk replace the map, the end and the writability that the
    // clear walk set.
    if (blocksScrambled_ && DiskSize() > kUnit) {
        blocks_ = std::move(blocks);
        end_ = end;
        walkable_ = scrambledOk;
    }
    IndexBlocks();
}

void PxBlobFile::IndexBlocks()
{
    // When the chain runs past the end of the file, lastCut_ is the start of the last block, the
    // one the end cuts; NoteReference checks only blobs from there on.
    lastCut_ = walkable_ && end_ > DiskSize() && !blocks_.empty() ? blocks_.rbegin()->first : kNoPlace;

    free_.clear();
    subs_.clear();
    rooms_.clear();
    for (auto& r : roomy_) r.clear();
    unsure_.clear();
    for (const auto& [at, b] : blocks_) {
        if (b.type == 4) free_.insert(free_.end(), at);
        else if (b.type == 3) subs_.insert(subs_.end(), at);
    }
    // Every shared block starts with its room unknown; SubAllocate measures these on demand.
    unsure_ = subs_;
}

void PxBlobFile::SetBlock(std::uint64_t at, Block block)
{
    // A block that is already known changes type: it leaves the set of its old type before it
    // joins that of its new one.
    auto [it, added] = blocks_.emplace(at, block);
    if (!added) {
        if (it->second.type == 4) free_.erase(at);
        else if (it->second.type == 3) subs_.erase(at);
        it->second = block;
    }
    // Any cached room goes; a shared block is then put among those to be measured again.
    ForgetRoom(at);
    if (block.type == 4) free_.insert(at);
    else if (block.type == 3) {
        subs_.insert(at);
        unsure_.insert(at);
    }
}

// Takes the block out of every index as well as the map, and returns the block after it.
std::map<std::uint64_t, PxBlobFile::Block>::iterator PxBlobFile::EraseBlock(std::map<std::uint64_t, Block>::iterator it)
{
    free_.erase(it->first);
    subs_.erase(it->first);
    ForgetRoom(it->first);
    return blocks_.erase(it);
}

void PxBlobFile::Know(std::uint64_t at, Room room)
{
    ForgetRoom(at);
    rooms_[at] = room;
    // Only a block with a free slot is filed by its longest free run of chunks; runs of kRuns - 1
    // or more share the last bucket.
    if (room.slot >= 0) roomy_[std::min(room.run, kRuns - 1)].insert(at);
}

// Called when a shared block's bytes or the references into it change: its room is measured again
// before it is used.
void PxBlobFile::Unsure(std::uint64_t at)
{
    if (!subs_.count(at)) return;
    ForgetRoom(at);
    unsure_.insert(at);
}

void PxBlobFile::ForgetRoom(std::uint64_t at) noexcept
{
    // Also takes the block out of unsure_; the callers that want it measured again put it back.
    unsure_.erase(at);
    const auto it = rooms_.find(at);
    if (it == rooms_.end()) return;
    if (it->second.slot >= 0) roomy_[std::min(it->second.run, kRuns - 1)].erase(at);
    rooms_.erase(it);
}

// Refuses any change when the block chain could not be walked, and, for store, when a record names
// a place at or past the walked end (Pinned from end_ up to 2^32 covers every place from there
// on).
void PxBlobFile::CheckWritable(bool store) const
{
    if (!walkable_) throw EPxError(rtl::Format(SNotWritable, name_.c_str()));
    if (store && Pinned(end_, 0x100000000ULL)) throw EPxError(rtl::Format(SPastEnd, name_.c_str()));
}

// Each record naming a place in the file adds one to refs_, so Free keeps a place that other
// records share, and allocation skips places still named.
void PxBlobFile::NoteReference(const std::uint8_t* field, int leader)
{
    if (!StoredInFile(field, leader)) return;
    const std::uint32_t place = PxGetU32(field + leader);
    ++refs_[place];
    Unsure(place & 0xFFFFFF00u);
    // Only a blob in the block the end cuts is checked, and only until a bound has been set: one
    // that cannot be located or runs past the end sets keepBelow_ to the file's size, and no
    // allocation may reach beyond it.
    if (place < lastCut_ || keepBelow_ != kNoPlace) return;
    // A blob in the block the file's end cuts: are its bytes all there?
    const std::uint32_t length = PxGetU32(field + leader + 4);
    std::uint64_t at = 0;
    const char* why = "";
    if (!Locate(place, length, at, why) || at + length > DiskSize()) keepBelow_ = DiskSize();
}

bool PxBlobFile::Pinned(std::uint64_t from, std::uint64_t to) const
{
    // Places are 32 bits, so no reference lies from 2^32 on.
    if (from > 0xFFFFFFFFu) return false;
    const auto it = refs_.lower_bound(static_cast<std::uint32_t>(from));
    return it != refs_.end() && it->first < to;
}

std::uint64_t PxBlobFile::Extent() const noexcept
{
    // The paged size counts units written but not yet in the file.
    return std::max(DiskSize(), paged_->Size());
}

bool PxBlobFile::Locate(std::uint32_t place, std::uint32_t length, std::uint64_t& data, const char*& why)
{
    // The low byte of a place is its slot; the rest is the block's offset. 0xFF names a block of
    // its own, whose data follows a 9-byte head (type, units, length, modification count).
    const std::uint32_t slot = place & 0xFF;
    const std::uint64_t base = place & 0xFFFFFF00u;
    if (base < kUnit) {
        why = "a blob points into the header";
        return false;
    }
    if (base >= Extent()) {
        why = "a blob points past the end of the file";
        return false;
    }
    std::uint8_t head[3] = {};
    ReadBytes(base, head, sizeof head);
    if (slot == 0xFF) {
        const std::uint32_t units = PxGetU16(head + 1);
        if (head[0] != 2 || units == 0) {
            why = "a blob points at a block that holds no single blob";
            return false;
        }
        // Adding 9 in 64 bits keeps a length near 2^32 from wrapping and passing the check.
        if (static_cast<std::uint64_t>(length) + 9 > static_cast<std::uint64_t>(units) * kUnit) {
            why = "a blob is longer than its block";
            return false;
        }
        if (base + 9 + length > Extent()) {
            why = "a blob lies past the end of the file";
            return false;
        }
        data = base + 9;
        return true;
    }
    if (head[0] != 3 || slot >= static_cast<std::uint32_t>(kSlots)) {
        why = "a blob points at a block that holds no small blobs";
        return false;
    }
    // A slot entry holds its first chunk, its chunk count, a 16-bit modification count and the
    // bytes used in its last chunk; a first chunk of 0 or a last count of 0 marks it deleted.
    std::uint8_t e[5] = {};
    ReadBytes(base + 12 + 5 * slot, e, 5);
    const std::uint32_t start = e[0];
    const std::uint32_t chunks = e[1];
    if (start == 0 || e[4] == 0) {
        why = "a blob points at a deleted slot";
        return false;
    }
    if (start < kFirstChunk || chunks == 0 || start + chunks > kChunksPerUnit) {
        why = "a slot claims room outside its block";
        return false;
    }
    if (length > chunks * kChunk) {
        why = "a blob is longer than its slot";
        return false;
    }
    data = base + static_cast<std::uint64_t>(start) * kChunk;
    return true;
}

void PxBlobFile::ReadBytes(std::uint64_t offset, std::uint8_t* out, std::size_t size)
{
    // A page the cache holds is copied from it, so changes not yet written are seen; other bytes
    // are read straight from the file, up to the next held page in one read.
    while (size > 0) {
        const std::uint64_t base = offset / kUnit * kUnit;
        const std::size_t in = static_cast<std::size_t>(offset - base);
        std::size_t n = std::min<std::size_t>(size, kUnit - in);
        const auto page = static_cast<std::uint32_t>(base / kUnit);
        if (paged_->Held(page)) {
            std::memcpy(out, paged_->Read(page) + in, n);
        } else {
            // Up to the next page the cache holds, in one read.
            std::uint64_t stop = base + kUnit;
            while (stop < offset + size && !paged_->Held(static_cast<std::uint32_t>(stop / kUnit))) stop += kUnit;
            n = static_cast<std::size_t>(std::min<std::uint64_t>(size, stop - offset));
            ReadClear(offset, out, n);
        }
        out += n;
        offset += n;
        size -= n;
    }
}

void PxBlobFile::ReadClear(std::uint64_t offset, std::uint8_t* out, std::size_t size)
{
    while (size > 0) {
        const std::uint64_t base = offset / kUnit * kUnit;
        std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(base + kUnit - offset));
        // Unit 0 and the units after it may differ in scrambling, so with scrambled blocks unit 0
        // is read alone and the next unit goes on to the scrambled branch.
        if (!UnitScrambled(base)) {
            // The units after the first are all scrambled or all not: when
            // they are not, the rest is read at once.
            if (base > 0 || !blocksScrambled_) n = size;
            const std::size_t got = offset < DiskSize() ? File().ReadAt(offset, out, n) : 0;
            if (got < n) std::memset(out + got, 0, n - got);
        } else {
            // Whole chunks, unscrambled; what lies past the end reads as zeros.
            const std::uint64_t from = offset / kCryptChunk * kCryptChunk;
            // Whole pieces covering the range are read: starting 10 bytes into a piece and reading
            // 300 bytes gives (10 + 300 + 255) / 256 * 256 = 512 bytes.
            const std::size_t span = (static_cast<std::size_t>(offset - from) + n + kCryptChunk - 1) / kCryptChunk * kCryptChunk;
            std::uint8_t chunks[kUnit];
            const std::size_t got = from < DiskSize() ? File().ReadAt(from, chunks, span) : 0;
            if (got < span) std::memset(chunks + got, 0, span - got);
            Unscramble(chunks, span);
            // Zeros past the end come out of Unscramble changed, so they are cleared again before
            // the copy.
            if (got < span) std::memset(chunks + got, 0, span - got);
            std::memcpy(out, chunks + (offset - from), n);
        }
        out += n;
        offset += n;
        size -= n;
    }
}

void PxBlobFile::WriteBytes(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    // A null data pointer writes zeros. Every unit touched becomes unsure, since a shared block's
    // room may have changed.
    while (size > 0) {
        const std::uint64_t base = offset / kUnit * kUnit;
        const std::size_t in = static_cast<std::size_t>(offset - base);
        const std::size_t n = std::min<std::size_t>(size, kUnit - in);
        const auto number = static_cast<std::uint32_t>(base / kUnit);
        // A page written whole needs none of its old bytes.
        std::uint8_t* page = n == kUnit ? paged_->Fresh(number) : paged_->Write(number);
        if (data) std::memcpy(page + in, data, n);
        else std::memset(page + in, 0, n);
        // The file keeps whole units of what is written (as far as the end).
        if (paged_->Size() < base + kUnit) paged_->SetSize(base + kUnit);
        Unsure(base);
        if (data) data += n;
        offset += n;
        size -= n;
    }
}

void PxBlobFile::WriteBlockHead(std::uint64_t offset, std::uint8_t type, std::uint32_t units)
{
    // Callers keep units within kMaxUnits, so the 16-bit count does not wrap.
    std::uint8_t head[3] = {type, 0, 0};
    PxPutU16(head + 1, static_cast<std::uint16_t>(units));
    WriteBytes(offset, head, 3);
}

// Each stored blob takes the header's next modification count, going from 0xFFFF to 1 rather than
// 0; the value goes into the blob's head or slot and into the field.
std::uint16_t PxBlobFile::NextMod()
{
    std::uint8_t* h = paged_->Write(0);
    std::uint16_t mod = static_cast<std::uint16_t>(PxGetU16(h + 3) + 1);
    if (mod == 0) mod = 1;
    PxPutU16(h + 3, mod);
    if (paged_->Size() < kUnit) paged_->SetSize(kUnit);
    return mod;
}

std::uint32_t PxBlobFile::LengthOf(const std::uint8_t* field, int leader) noexcept
{
    return PxGetU32(field + leader + 4);
}

// A field holds the leader's bytes inline, then the place (4 bytes), the length (4) and the
// modification count (2). A length of 0 is an empty blob whatever the place; a place of 0 is a
// blob held wholly in the leader.
std::vector<std::uint8_t> PxBlobFile::Read(const std::uint8_t* field, int leader)
{
    const std::uint32_t off = PxGetU32(field + leader);
    const std::uint32_t len = PxGetU32(field + leader + 4);
    const auto bad = [&](const char* why) { throw EPxError(rtl::Format(SBadBlob, name_.c_str(), why, off)); };
    if (len == 0) return {};
    if (off == 0) {
        if (len > static_cast<std::uint32_t>(leader)) bad("an inline blob is longer than its leader");
        return std::vector<std::uint8_t>(field, field + len);
    }
    // The length is checked against its block before anything is allocated for it.
    std::uint64_t at = 0;
    const char* why = "";
    if (!Locate(off, len, at, why)) bad(why);
    std::vector<std::uint8_t> data(len);
    ReadBytes(at, data.data(), len);
    return data;
}

void PxBlobFile::FreeBlock(std::uint64_t offset)
{
    // An offset that starts no known block is left alone.
    auto it = blocks_.find(offset);
    if (it == blocks_.end()) return;
    SetBlock(offset, {4, it->second.units});
    // Join free neighbours.
    auto next = std::next(it);
    // The following block, then the one before, are joined when free, adjacent and together within
    // the 16-bit unit count.
    if (next != blocks_.end() && next->second.type == 4 &&
        next->first == it->first + static_cast<std::uint64_t>(it->second.units) * kUnit &&
        it->second.units + next->second.units <= kMaxUnits) {
        it->second.units += next->second.units;
        EraseBlock(next);
    }
    if (it != blocks_.begin()) {
        auto prev = std::prev(it);
        if (prev->second.type == 4 && prev->first + static_cast<std::uint64_t>(prev->second.units) * kUnit == it->first &&
            prev->second.units + it->second.units <= kMaxUnits) {
            prev->second.units += it->second.units;
            EraseBlock(it);
            it = prev;
        }
    }
    const std::uint64_t stop = it->first + static_cast<std::uint64_t>(it->second.units) * kUnit;
    // A free block reaching the end shortens the file and leaves the map; otherwise its head is
    // written as free.
    if (stop >= end_) {
        // Free space at the end of the file is cut off.
        end_ = it->first;
        paged_->SetSize(end_);
        EraseBlock(it);
        return;
    }
    WriteBlockHead(it->first, 4, it->second.units);
}

std::uint64_t PxBlobFile::AllocateUnits(std::uint32_t units)
{
    // First fit, in the order of the file.
    for (const std::uint64_t freeAt : free_) {
        const auto it = blocks_.find(freeAt);
        if (it->second.units < units) continue;
        const std::uint64_t at = it->first;
        // Free space that a record still names (a damaged one) is not used.
        if (Pinned(at, at + static_cast<std::uint64_t>(units) * kUnit)) continue;
        // The whole free block, not only the units needed, must lie below keepBelow_.
        if (at + static_cast<std::uint64_t>(it->second.units) * kUnit > keepBelow_) continue;
        const std::uint32_t rest = it->second.units - units;
        // The units taken keep the free type in the map until the caller's SetBlock; the rest
        // becomes a free block with its own head.
        it->second.units = units;
        if (rest > 0) {
            const std::uint64_t restAt = at + static_cast<std::uint64_t>(units) * kUnit;
            SetBlock(restAt, {4, rest});
            WriteBlockHead(restAt, 4, rest);
        }
        return at;
    }
    const std::uint64_t at = end_;
    // Appending is refused when a record names a place at or past the end, or when the new block
    // would pass keepBelow_.
    if (Pinned(at, 0x100000000ULL) || at + static_cast<std::uint64_t>(units) * kUnit > keepBelow_)
        throw EPxError(rtl::Format(SPastEnd, name_.c_str()));
    // The low byte of a place holds the slot, so a block must start below 0xFFFFFF00.
    if (at + static_cast<std::uint64_t>(units) * kUnit > 0xFFFFFF00ULL)
        throw EPxError(rtl::Format(SBlobTooLarge, units * kUnit, name_.c_str()));
    end_ += static_cast<std::uint64_t>(units) * kUnit;
    paged_->SetSize(end_);
    // Entered as free; the caller's SetBlock gives it its type.
    SetBlock(at, {4, units});
    return at;
}

PxBlobFile::Room PxBlobFile::Measure(std::uint64_t at, std::uint32_t need, std::uint32_t& start)
{
    std::uint8_t table[kSlots * 5];
    ReadBytes(at + 12, table, sizeof table);
    Room room;
    std::vector<bool> used(kChunksPerUnit, false);
    // Slots are scanned from the last down, so the free slot chosen is the highest-numbered
    // deleted one that no record still names; live slots mark their chunks as used.
    for (int s = kSlots - 1; s >= 0; --s) {
        const std::uint8_t* e = table + 5 * s;
        if (e[0] == 0 || e[4] == 0) {
            // A deleted slot that a record still names is not used again.
            if (room.slot < 0 && !refs_.count(static_cast<std::uint32_t>(at) | static_cast<std::uint32_t>(s))) room.slot = s;
            continue;
        }
        for (std::uint32_t c = e[0]; c < std::min<std::uint32_t>(kChunksPerUnit, e[0] + e[1]); ++c) used[c] = true;
    }
    start = 0;
    std::uint32_t run = 0;
    // Longest run of unused chunks from chunk 21, and the start of the first run reaching need:
    // with need 3 and chunks 21 to 23 free, the run reaches 3 at chunk 23 and start is 21. Start
    // stays 0 when no run is long enough.
    for (std::uint32_t c = kFirstChunk; c < kChunksPerUnit; ++c) {
        run = used[c] ? 0 : run + 1;
        if (run == need && start == 0) start = c + 1 - need;
        room.run = std::max(room.run, run);
    }
    return room;
}

bool PxBlobFile::SubAllocate(std::uint32_t size, std::uint64_t& block, int& slot, std::uint32_t& chunkStart)
{
    // The first block, in the order of the file, with a free slot and room
    // for the blob: of those whose room is known, and of those measured now
    // that lie before it.
    const std::uint32_t need = (size + kChunk - 1) / kChunk;
    std::uint64_t first = kNoPlace;
    for (std::uint32_t r = need; r < kRuns; ++r)
        if (!roomy_[r].empty()) first = std::min(first, *roomy_[r].begin());
    // Only unsure blocks before the best known one are measured, each cached; one that fits
    // becomes the new best and ends the search past it.
    while (!unsure_.empty() && *unsure_.begin() < first) {
        const std::uint64_t at = *unsure_.begin();
        std::uint32_t start = 0;
        const Room room = Measure(at, need, start);
        Know(at, room);
        if (room.slot >= 0 && room.run >= need) first = at;
    }
    // Blocks that reach past the bound of writes are all after it.
    if (first == kNoPlace || first + kUnit > keepBelow_) return false;
    // Measured again to learn where the first long enough run starts.
    const Room room = Measure(first, need, chunkStart);
    block = first;
    slot = room.slot;
    return true;
}

void PxBlobFile::Free(const std::uint8_t* field, int leader)
{
    const std::uint32_t off = PxGetU32(field + leader);
    const std::uint32_t len = PxGetU32(field + leader + 4);
    // An inline or empty blob has nothing in the file to free.
    if (off == 0 || len == 0) return;
    CheckWritable(false);
    if (auto r = refs_.find(off); r != refs_.end()) {
        if (--r->second > 0) return; // another record names it too
        refs_.erase(r);
        Unsure(off & 0xFFFFFF00u);
    }
    // Only a blob that is there as the field describes it is freed; a place
    // that holds something else is left as it is.
    std::uint64_t at = 0;
    const char* why = "";
    if (!Locate(off, len, at, why)) return;
    const std::uint32_t slot = off & 0xFF;
    const std::uint64_t base = off & 0xFFFFFF00u;
    auto it = blocks_.find(base);
    if (it == blocks_.end()) return;
    if (slot == 0xFF) {
        std::uint8_t head[7] = {};
        ReadBytes(base, head, sizeof head);
        if (it->second.type == 2 && PxGetU32(head + 3) == len) FreeBlock(base);
        return;
    }
    // A shared block is changed only below keepBelow_, and its slot only when no other live slot
    // shares its chunks.
    if (it->second.type != 3 || base + kUnit > keepBelow_) return;
    std::uint8_t table[kSlots * 5];
    ReadBytes(base + 12, table, sizeof table);
    const std::uint32_t start = table[5 * slot];
    const std::uint32_t stop = start + table[5 * slot + 1];
    for (int s = 0; s < kSlots; ++s) {
        const std::uint8_t* e = table + 5 * s;
        if (static_cast<std::uint32_t>(s) == slot || e[0] == 0 || e[4] == 0) continue;
        if (e[0] < stop && start < static_cast<std::uint32_t>(e[0]) + e[1]) return; // the chunks are another blob's too
    }
    // The blob's chunks and its slot entry are zeroed; the table read before shows whether any
    // other slot is still live, and a block with none left is freed.
    WriteBytes(base + static_cast<std::uint64_t>(start) * kChunk, nullptr, static_cast<std::size_t>(stop - start) * kChunk);
    WriteBytes(base + 12 + 5 * slot, nullptr, 5);
    for (int s = 0; s < kSlots; ++s)
        if (static_cast<std::uint32_t>(s) != slot && table[5 * s] != 0 && table[5 * s + 4] != 0) return;
    FreeBlock(base);
}

bool PxBlobFile::StoreInline(std::uint8_t* field, int leader, const std::vector<std::uint8_t>& data)
{
    // The leader keeps the first bytes of the blob even when it goes into the file; the place
    // stays 0, which marks an inline blob.
    std::memset(field, 0, static_cast<std::size_t>(leader) + kPxBlobFieldExtra);
    if (data.empty()) return true;
    std::memcpy(field, data.data(), std::min<std::size_t>(data.size(), static_cast<std::size_t>(leader)));
    if (data.size() > static_cast<std::size_t>(leader)) return false;
    PxPutU32(field + leader + 4, static_cast<std::uint32_t>(data.size()));
    return true;
}

void PxBlobFile::Store(std::uint8_t* field, int leader, const std::vector<std::uint8_t>& data)
{
    // A blob that fits in the leader, or is empty, needs no space in the file.
    if (StoreInline(field, leader, data)) return;
    CheckWritable(false);
    const auto size = static_cast<std::uint32_t>(data.size());
    if (data.size() > 0x7FFFFFFFu) throw EPxError(rtl::Format(SBlobTooLarge, size, name_.c_str()));
    const std::uint16_t mod = NextMod();
    std::uint32_t ref;
    if (size <= kSubThreshold) {
        std::uint64_t block = 0;
        int slot = 0;
        std::uint32_t start = 0;
        // With no shared block to take it, a fresh one-unit shared block is made, zeroed, its head
        // written, the blob going into slot 63 from chunk 21.
        if (!SubAllocate(size, block, slot, start)) {
            block = AllocateUnits(1);
            SetBlock(block, {3, 1});
            WriteBytes(block, nullptr, kUnit);
            WriteBlockHead(block, 3, 1);
            slot = kSlots - 1;
            start = kFirstChunk;
        }
        const std::uint32_t chunks = (size + kChunk - 1) / kChunk;
        // The chunks are zeroed before the data goes in, so the end of the last chunk is zeros.
        WriteBytes(block + static_cast<std::uint64_t>(start) * kChunk, nullptr, chunks * kChunk);
        WriteBytes(block + static_cast<std::uint64_t>(start) * kChunk, data.data(), size);
        // For 40 bytes the entry holds 3 chunks and 40 - 2 * 16 = 8 bytes used in the last one.
        std::uint8_t e[5] = {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(chunks), 0, 0,
                             static_cast<std::uint8_t>(size - (chunks - 1) * kChunk)};
        PxPutU16(e + 2, mod);
        WriteBytes(block + 12 + 5 * static_cast<std::uint64_t>(slot), e, 5);
        ref = static_cast<std::uint32_t>(block) | static_cast<std::uint32_t>(slot);
    } else {
        // The 9-byte head shares the block with the data, so units are the size plus 9, rounded up
        // to whole units.
        const std::uint64_t units64 = (static_cast<std::uint64_t>(size) + 9 + kUnit - 1) / kUnit;
        if (units64 > kMaxUnits) throw EPxError(rtl::Format(SBlobTooLarge, size, name_.c_str()));
        const auto units = static_cast<std::uint32_t>(units64);
        const std::uint64_t at = AllocateUnits(units);
        SetBlock(at, {2, units});
        std::uint8_t head[9] = {2, 0, 0};
        PxPutU16(head + 1, static_cast<std::uint16_t>(units));
        PxPutU32(head + 3, size);
        PxPutU16(head + 7, mod);
        // The whole block is written: none of its old bytes are read.
        WriteBytes(at, nullptr, static_cast<std::size_t>(units64 * kUnit));
        WriteBytes(at, head, 9);
        WriteBytes(at + 9, data.data(), size);
        ref = static_cast<std::uint32_t>(at) | 0xFFu;
    }
    // The field gets place, length and modification count, and the new place counts one reference.
    PxPutU32(field + leader, ref);
    PxPutU32(field + leader + 4, size);
    PxPutU16(field + leader + 8, mod);
    ++refs_[ref];
}

} // namespace bde
