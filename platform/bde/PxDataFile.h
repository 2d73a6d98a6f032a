// A file of the data layout (.DB data files and .X secondary index files):
// the header, then blocks of records linked in a chain, with a list of free
// blocks. Blocks are read through the folder's block cache when needed; in
// memory the file keeps only what grows with its blocks (never with its
// records): the chain, each block's record count and, in a keyed file, its
// first key. A Paradox file holds at most 65535 blocks, which bounds them.
//
// In a keyed file the first `keyLength` bytes of a record are its key; the
// chain runs in ascending key order and the records of a block are sorted, so
// that the primary index (.PX/.Y) holds the first key of every block. Keys
// compare as bytes: the field codec makes byte order value order (and text
// order under a binary sort order). An unkeyed file appends at the end.
//
// Records are named by tags, numbers handed out when a record is first named
// (by a lookup, a walk or an insert) and followed when it moves to another
// place (a split, a key change, a record removed before it in its block).
// A tag stays valid until the record is erased or ForgetTags() (or
// KeepTags(), for the oldest) forgets it, and is never reused while the file
// is open; only named records cost memory. Every change relinks, counts and
// rewrites only the blocks it touches; the owner writes the dirty pages out
// through its folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bde/PxCache.h"
#include "platform/bde/PxFormat.h"
#include "platform/bde/PxIo.h"

namespace bde {

// One region to write into a file.
struct PxWrite {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// The write of `now`'s bytes from the first to the last that differs from
// `was` (both `size` bytes from offset 0, differing somewhere).
PxWrite PxChangedRange(const std::uint8_t* was, const std::uint8_t* now, std::size_t size);

// The changes of one file: regions to write, then the size it must have.
struct PxFileChanges {
    std::vector<PxWrite> writes;
    std::uint64_t newSize = 0;
    bool resize = false;
};

// One file's part of a change written outside the block cache.
struct PxPendingChanges {
    std::string name;
    PxFile* file = nullptr;
    PxFileChanges changes;
};

// The block numbers of a chain, in order, in one array with room kept at
// both ends: a block joins or leaves at the nearer end of its place, so a
// change near either end of a long chain moves a few numbers, not the chain.
class PxBlockChain {
public:
    std::size_t size() const noexcept { return end_ - begin_; }
    bool empty() const noexcept { return end_ == begin_; }
    std::uint16_t operator[](std::size_t i) const noexcept { return store_[begin_ + i]; }
    std::uint16_t front() const noexcept { return store_[begin_]; }
    std::uint16_t back() const noexcept { return store_[end_ - 1]; }
    const std::uint16_t* begin() const noexcept { return store_.data() + begin_; }
    const std::uint16_t* end() const noexcept { return store_.data() + end_; }

    void push_back(std::uint16_t block) { insert(size(), block); }
    // Puts `block` at place `at` (0 to size()).
    void insert(std::size_t at, std::uint16_t block);
    // Takes out the block at place `at`.
    void erase(std::size_t at) noexcept;

private:
    // Lays the numbers out again with room for as many more at each end.
    void Spread();

    std::vector<std::uint16_t> store_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

class PxDataFile {
public:
    using Tag = std::uint64_t;

    // visit(block, slot, record) for every record as the file is read.
    using RecordVisitor = std::function<void(std::uint16_t block, int slot, const std::uint8_t* record)>;

    // Reads an existing file; `keyLength` is 0 for an unkeyed file. EPxError
    // names the file when its blocks are broken. `visit`, when given, sees
    // every record of the chain in order during the same reading (it keeps
    // no pointer).
    PxDataFile(PxPageCache& cache, std::string name, std::unique_ptr<PxFile> file, PxHeader header, int keyLength,
               const RecordVisitor* visit = nullptr);
    // A new, empty file with the given header (nothing is written yet; the
    // header goes out with the first write-out).
    PxDataFile(PxPageCache& cache, std::string name, std::unique_ptr<PxFile> file, PxHeader header, int keyLength,
               bool isNew);

    const std::string& Name() const noexcept { return name_; }
    PxPagedFile& Paged() noexcept { return *file_; }
    PxFile& File() noexcept { return file_->File(); }
    PxHeader& Header() noexcept { return header_; }
    const PxHeader& Header() const noexcept { return header_; }
    int RecordSize() const noexcept { return recordSize_; }
    int KeyLength() const noexcept { return keyLength_; }
    int BlockSize() const noexcept { return blockSize_; }
    int Capacity() const noexcept { return capacity_; }
    std::int64_t RecordCount() const noexcept { return recordCount_; }
    // Keys ascend strictly along the chain (checked when the file was read and
    // kept by every change). False for an unkeyed file.
    bool Ordered() const noexcept { return ordered_; }

    // Block numbers of the chain, in order, and the records of one block.
    const PxBlockChain& Chain() const noexcept { return chain_; }
    int CountOf(std::uint16_t block) const { return counts_[block]; }
    // The highest block number of the file.
    std::uint16_t BlockCount() const noexcept { return fileBlocks_; }
    // Where a block is in the chain (kNotInChain when it is not): found by
    // its first key in an ordered file, else by a walk of the chain.
    static constexpr std::size_t kNotInChain = static_cast<std::size_t>(-1);
    std::size_t ChainIndexOf(std::uint16_t block) const;
    // When a block last joined the chain, on a clock shared by every file of
    // the process (0: in the chain since the file was read). A block whose
    // stamp is above JoinClock() as it was at some moment left the chain and
    // came back, or is new, since that moment.
    std::uint64_t JoinedAt(std::uint16_t block) const noexcept { return block < joined_.size() ? joined_[block] : 0; }
    static std::uint64_t JoinClock() noexcept;
    // A record's bytes: valid until the next change or Trim of the cache.
    const std::uint8_t* RecordAt(std::uint16_t block, int slot);
    // The key of the first record of a block that holds records (keyLength bytes).
    const std::uint8_t* FirstKey(std::uint16_t block) const
    {
        return firstKeys_.data() + static_cast<std::size_t>(block) * static_cast<std::size_t>(keyLength_);
    }
    // The tag of the record at a place (named now if it was not).
    Tag TagAt(std::uint16_t block, int slot);

    // Every record tag in chain order (names every record).
    std::vector<Tag> Tags();
    bool Contains(Tag tag) const noexcept { return PlaceOfTag(tag) != nullptr; }
    const std::uint8_t* Record(Tag tag);
    std::uint16_t BlockOf(Tag tag) const;
    // Block and slot of a named record.
    std::pair<std::uint16_t, int> PlaceOf(Tag tag) const;
    // The record whose key equals `key`, without naming it (nullptr when none).
    const std::uint8_t* Lookup(const std::uint8_t* key);
    // Forgets every tag handed out (they name nothing from now on).
    void ForgetTags() noexcept;
    std::size_t TagCount() const noexcept { return liveTags_; }
    // Keeps at most `most` of the tags handed out since the last ForgetTags:
    // when there are more, the oldest are forgotten, down to three quarters
    // of `most`.
    void KeepTags(std::size_t most) noexcept;
    // What a tag names now.
    enum class TagState { Named, Erased, Forgotten, NeverGiven };
    TagState StateOf(Tag tag) const noexcept
    {
        if (tag == 0 || tag >= nextTag_) return TagState::NeverGiven;
        if (tag < firstTag_) return TagState::Forgotten;
        return PlaceOfTag(tag) ? TagState::Named : TagState::Erased;
    }
    // The tag the next record named gets; a file read again goes on from
    // where the one before stopped, so that the tags of that one name nothing.
    Tag NextTag() const noexcept { return nextTag_; }
    void StartTagsAt(Tag next) noexcept;

    // Visits every record in chain order without naming it: f(block, slot,
    // record). The cache is trimmed between blocks, so f keeps no pointer.
    template <class F> void ForEach(F&& f)
    {
        for (std::size_t ci = 0; ci < chain_.size(); ++ci) {
            const std::uint16_t b = chain_[ci];
            for (int s = 0; s < counts_[b]; ++s) f(b, s, RecordAt(b, s));
            cache_.Trim();
        }
    }

    // Keyed files with Ordered(): the record whose key equals `key`
    // (keyLength bytes), and the tags of the records whose keys begin with
    // `prefix` (the first `size` bytes of a key).
    std::optional<Tag> Find(const std::uint8_t* key);
    bool Holds(const std::uint8_t* key);
    // Both visit the file's blocks in turn and trim the cache between them,
    // so that a long run of records costs no more cache than a short one;
    // ForEachPrefix names no record itself: f(block, slot, record) keeps no
    // pointer.
    std::vector<Tag> FindPrefix(const std::uint8_t* prefix, std::size_t size);
    template <class F> void ForEachPrefix(const std::uint8_t* prefix, std::size_t size, F&& f)
    {
        std::size_t ci = 0;
        int slot = 0;
        if (!StartPrefix(prefix, size, ci, slot)) return;
        for (; ci < chain_.size(); ++ci, slot = 0) {
            const std::uint16_t b = chain_[ci];
            for (; slot < counts_[b]; ++slot) {
                const std::uint8_t* record = RecordAt(b, slot);
                if (size > 0 && std::memcmp(record, prefix, size) != 0) return;
                f(b, slot, record);
            }
            cache_.Trim();
        }
    }
    // The block that holds (or would hold) a key, from the first keys alone.
    std::uint16_t BlockForKey(const std::uint8_t* key) const;

    // Whether the place of `record`'s key (between the keys before and after
    // it in byte order, leaving out record `moving`) is its place under the
    // file's sort order too. Always so in an unkeyed file, under a sort order
    // that compares bytes, or for keys without text; otherwise text keys are
    // compared where they first differ, and the place is known only when
    // that is between digits, letters of one case, or a digit or letter and
    // the end of a text (which every sort order puts as bytes do).
    // When it is not, `trouble` (if given) tells where the keys differ: the
    // byte offset in the key and the byte there that decides: `record`'s
    // when it is not a digit or a letter (or a small letter facing a
    // capital), else the neighbour's (one that is not a digit or a letter, a
    // small letter facing a digit or capital, or any when `record`'s text
    // ends there), with that neighbour's key then (valid until the next call).
    struct PlaceTrouble {
        std::size_t offset = 0;
        std::uint8_t byte = 0;
        const std::uint8_t* neighbour = nullptr;
    };
    bool PlaceKnown(const std::uint8_t* record, std::optional<Tag> moving = std::nullopt,
                    PlaceTrouble* trouble = nullptr);
    // Every key's place is known without a look at its neighbours
    // (PlaceKnown and PlaceKnownLeavingOut then say so whatever they are given).
    bool PlaceAlwaysKnown() const noexcept { return keyLength_ == 0 || binarySort_ || textInKey_.empty() || chain_.empty(); }
    // The same as PlaceKnown, leaving out the record whose key is
    // `movingKey` (when there is one), found without naming it.
    bool PlaceKnownLeavingOut(const std::uint8_t* record, const std::uint8_t* movingKey, PlaceTrouble* trouble = nullptr);

    // Inserts a record (recordSize bytes). A keyed file refuses a key that is
    // there already (returns nullopt). Needs Ordered() for a keyed file.
    std::optional<Tag> Insert(const std::uint8_t* record);
    // Overwrites a record whose key does not change.
    void Overwrite(Tag tag, const std::uint8_t* record);
    // Moves a record to the place of its new key (keyed files); false when
    // the new key is there already (nothing changes then). `keyFree`: the
    // caller has found no record with the new key since the last change.
    bool Rekey(Tag tag, const std::uint8_t* record, bool keyFree = false);
    void Erase(Tag tag);

    // Blocks whose first key, record count or place in the chain changed
    // since the last call (for the index of the file).
    std::vector<std::uint16_t> TakeEntryChanges();
    // Blocks that records already in the file moved into since the last call
    // (their hints); a record inserted or rekeyed is not counted, since its
    // caller writes its entries once it is placed.
    std::vector<std::uint16_t> TakeMovedBlocks();

    // Puts the counters into the header, links the free blocks and gives a
    // file cut inside its last block the whole block, ready for the folder
    // to write the dirty pages out.
    // Nothing happens for a file no change touched since the last Finish.
    void Finish();
    // A change of the header alone (the autoincrement counter).
    void MarkChanged() noexcept { touched_ = true; }
    bool Dirty() const noexcept { return file_->Dirty(); }

private:
    struct Pos {
        std::uint16_t block = 0;
        int slot = 0;
    };
    const std::uint8_t* Page(std::uint16_t block) { return file_->Read(block - 1u); }
    std::uint8_t* Mut(std::uint16_t block) { return file_->Write(block - 1u); }
    std::uint8_t* SlotIn(std::uint8_t* page, int slot) const
    {
        return page + 6 + static_cast<std::size_t>(slot) * static_cast<std::size_t>(recordSize_);
    }
    const std::uint8_t* SlotIn(const std::uint8_t* page, int slot) const
    {
        return page + 6 + static_cast<std::size_t>(slot) * static_cast<std::size_t>(recordSize_);
    }
    int Compare(const std::uint8_t* a, const std::uint8_t* b) const;
    bool SameOrder(const std::uint8_t* a, const std::uint8_t* b, std::size_t* at = nullptr) const;
    void LearnSortOrder();
    void Setup();
    // Position for a key: chain index and slot of the first record not below it.
    void Locate(const std::uint8_t* key, std::size_t size, std::size_t& chainIndex, int& slot);
    // Where the records that begin with a prefix start; false in an empty file.
    bool StartPrefix(const std::uint8_t* prefix, std::size_t size, std::size_t& chainIndex, int& slot);
    // Where the record of a key is; false when there is none.
    bool PlaceOfKey(const std::uint8_t* key, std::uint16_t& block, int& slot);
    bool PlaceKnownSkipping(const std::uint8_t* record, std::optional<Pos> skip, PlaceTrouble* trouble);
    void PreferPrevious(std::size_t& chainIndex, int& slot) const;
    void InsertAt(std::size_t chainIndex, int slot, const std::uint8_t* record, Tag tag);
    void Append(const std::uint8_t* record, Tag tag);
    // Removes the record at a place; its tag (if any) is forgotten.
    void RemoveAt(std::uint16_t block, int slot);
    std::uint16_t Allocate();
    void Release(std::uint16_t block);
    void LinkAt(std::size_t chainIndex);
    void SetCount(std::uint16_t block, std::uint8_t* page, int count);
    void NoteFirstKey(std::uint16_t block, const std::uint8_t* page);
    void SetFreeNext(std::uint16_t block, std::uint16_t next);
    void Load(const RecordVisitor* visit);

    // Tags of named records.
    const Pos* PlaceOfTag(Tag tag) const noexcept
    {
        if (tag < firstTag_ || tag - firstTag_ >= places_.size()) return nullptr;
        const Pos& p = places_[static_cast<std::size_t>(tag - firstTag_)];
        return p.block != 0 ? &p : nullptr;
    }
    const Pos& NamedPlace(Tag tag) const;
    // The tag slot of a place (a block's slots are made on first use).
    Tag& SlotTag(std::uint16_t block, int slot);
    struct NamedSlots;
    NamedSlots* SlotsOf(std::uint16_t block) noexcept;
    void Register(Tag tag, std::uint16_t block, int slot);
    void Unregister(std::uint16_t block, int slot) noexcept;
    // Named records of `block` at slots >= from shift by `delta`.
    void ShiftSlots(std::uint16_t block, int from, int delta);
    // Named records of `from` at slots >= fromSlot move to `to`, fromSlot going to toSlot.
    void MoveSlots(std::uint16_t from, int fromSlot, std::uint16_t to, int toSlot);

    PxPageCache& cache_;
    std::string name_;
    std::unique_ptr<PxPagedFile> file_;
    PxHeader header_;
    int keyLength_ = 0;
    int recordSize_ = 0;
    int blockSize_ = 0;
    int capacity_ = 0;
    std::int64_t recordCount_ = 0;
    bool ordered_ = false;
    bool binarySort_ = true;
    std::vector<std::pair<int, int>> textInKey_; // offset and length of the text fields of the key
    std::uint16_t fileBlocks_ = 0;
    PxBlockChain chain_;
    std::vector<std::uint16_t> counts_;    // by block number (0 unused)
    std::vector<bool> used_;               // by block number: in the chain
    std::vector<std::uint8_t> firstKeys_;  // by block number, keyLength bytes each
    std::vector<std::uint64_t> joined_;    // by block number: see JoinedAt
    std::vector<std::uint16_t> free_;      // the free list, in order
    bool freeLinked_ = false;              // the free blocks on disk are linked as free_ says
    bool touched_ = false;                 // changed since the last Finish
    // Named records: places_ holds the place of each tag handed out since
    // the last ForgetTags (by tag - firstTag_; block 0 for a tag whose record
    // was erased), and slotTags_ the tag at each slot of a block (0 for
    // none). A block's room, once made, is kept until ForgetTags finds much
    // room held, so that naming and moving records allocates nothing.
    struct NamedSlots {
        std::vector<Tag> tags;
        std::size_t named = 0;
    };
    std::vector<Pos> places_;
    Tag firstTag_ = 1;
    std::size_t liveTags_ = 0;
    std::unordered_map<std::uint16_t, NamedSlots> slotTags_; // blocks that have room for names
    std::size_t slotsHeld_ = 0;                               // the room of them all
    Tag nextTag_ = 1;
    std::set<std::uint16_t> entryChanges_;
    std::set<std::uint16_t> movedInto_;
    std::vector<std::uint8_t> lastKey_; // the key of the record inserted last, empty before the first
    std::vector<std::uint8_t> neighbours_[2]; // room for the keys next to a place
    // Where the last Locates found their keys' blocks in the chain, the latest first.
    static constexpr std::size_t kLocateHints = 2;
    std::size_t locateHints_[kLocateHints] = {};
};

} // namespace bde
