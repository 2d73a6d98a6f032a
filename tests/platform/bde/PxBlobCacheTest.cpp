// Blob files seen through the folder's block cache: their pages are counted
// by it and go out early when a transaction outgrows it, and storing a blob
// costs the same whatever the size of the file.
#include <gtest/gtest.h>

#include <map>

#include "platform/bde/PxBlob.h"
#include "platform/bde/PxCrypt.h"
#include "platform/bde/PxDatabase.h"
#include "tests/platform/bde/PxRecorder.h"
#include "tests/platform/bde/PxTestSupport.h"

namespace bde {
namespace {

using test::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// Forwards to the real file system and counts, per file name, the reads and
// the bytes written.
class Counting final : public test::ForwardingFileSystem {
public:
    std::map<std::string, int> reads;
    std::map<std::string, std::uint64_t> written;

    int AllReads() const
    {
        int n = 0;
        for (const auto& [name, count] : reads) n += count;
        return n;
    }
    std::uint64_t WrittenTo(const std::string& name) const
    {
        const auto it = written.find(name);
        return it == written.end() ? 0 : it->second;
    }

    std::unique_ptr<PxFile> Open(const std::string& path, PxOpenMode mode) override
    {
        return std::make_unique<File>(*this, ForwardingFileSystem::Open(path, mode));
    }

private:
    class File final : public PxFile {
    public:
        File(Counting& c, std::unique_ptr<PxFile> f) : c_(c), f_(std::move(f)), name_(test::NameOfPath(f_->Path())) {}
        std::size_t ReadAt(std::uint64_t at, void* to, std::size_t size) override
        {
            ++c_.reads[name_];
            return f_->ReadAt(at, to, size);
        }
        void WriteAt(std::uint64_t at, const void* from, std::size_t size) override
        {
            c_.written[name_] += size;
            f_->WriteAt(at, from, size);
        }
        std::uint64_t Size() override { return f_->Size(); }
        void Truncate(std::uint64_t size) override { f_->Truncate(size); }
        void Sync() override { f_->Sync(); }
        const std::string& Path() const override { return f_->Path(); }

    private:
        Counting& c_;
        std::unique_ptr<PxFile> f_;
        std::string name_;
    };
};

rtl::RefPtr<PxTable> MakeMemoTable(PxDatabase& db, bool keyed)
{
    PxTableSpec s;
    s.fields = {{"ID", PxFieldType::Long, 0}, {"NOTE", PxFieldType::Memo, 10}};
    s.keyFieldCount = keyed ? 1 : 0;
    return db.CreateTable("NOTES", s);
}

std::string Memo(int id, std::size_t length)
{
    std::string m = "memo " + std::to_string(id) + " ";
    while (m.size() < length) m += static_cast<char>('a' + (m.size() * 7 + static_cast<std::size_t>(id)) % 26);
    m.resize(length);
    return m;
}

// The cache counts the pages of a blob file with the others, and the
// folder writes them out when they outgrow it.
TEST(PxBlobCache, BlobPagesAreCountedAndSpilledByTheCache)
{
    TempFolder dir;
    const std::string path = dir.File("B.MB");
    for (const std::uint32_t code : {0u, PxPasswordCode("letmein")}) {
        SCOPED_TRACE(code);
        std::remove(path.c_str());
        PxPageCache cache(64 * 1024);
        int spills = 0;
        PxBlobFile mb(cache, "B.MB", PxDefaultFileSystem().Open(path, PxOpenMode::Create), true, code);
        cache.SetSpill([&] {
            ++spills;
            for (PxPagedFile* f : cache.DirtyFiles()) f->WriteOut();
        });
        const std::size_t before = cache.DirtyBytes();
        std::vector<Bytes> fields;
        const int leader = 10;
        for (int i = 0; i < 40; ++i) {
            fields.emplace_back(leader + kPxBlobFieldExtra);
            const std::string m = Memo(i, 16 * 1024);
            mb.Store(fields.back().data(), leader, Bytes(m.begin(), m.end()));
            if (i == 0) {
                EXPECT_GE(cache.DirtyBytes(), before + 16 * 1024) << "the blob's pages are dirty in the cache";
            }
            EXPECT_LE(cache.Used(), cache.Budget() + 2 * 20 * 1024);
            cache.Trim();
            EXPECT_LE(cache.Used(), cache.Budget());
        }
        EXPECT_GT(spills, 0);
        for (PxPagedFile* f : cache.DirtyFiles()) f->WriteOut();
        for (int i = 0; i < 40; i += 7) {
            const std::string m = Memo(i, 16 * 1024);
            EXPECT_EQ(mb.Read(fields[static_cast<std::size_t>(i)].data(), leader), Bytes(m.begin(), m.end()));
        }
        PxBlobFile again(cache, "B.MB", PxDefaultFileSystem().Open(path, PxOpenMode::Read), code);
        EXPECT_EQ(again.BlocksScrambled(), code != 0);
        const std::string m = Memo(39, 16 * 1024);
        EXPECT_EQ(again.Read(fields.back().data(), leader), Bytes(m.begin(), m.end()));
    }
}

// A transaction that stores more blobs than the cache holds writes them out
// (after their undo images) before its commit, so that what it holds in
// memory stays within the cache; it commits or rolls back as any other.
TEST(PxBlobCache, ATransactionLargerThanTheCacheWritesBlobsBeforeItsCommit)
{
    constexpr std::size_t kCache = 64 * 1024;
    constexpr std::size_t kMemo = 24 * 1024;
    constexpr int kRows = 40;
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        TempFolder dir;
        {
            PxDatabase db(dir.Path());
            auto t = MakeMemoTable(db, true);
            t->Insert({rtl::Variant(0), rtl::Variant(Memo(0, kMemo))});
        }
        const test::Snapshot was = test::TakeSnapshot(dir.Path());
        Counting fs;
        PxOpenOptions o;
        o.fileSystem = &fs;
        o.cacheBytes = kCache;
        {
            PxDatabase db(dir.Path(), o);
            auto t = db.OpenTable("NOTES");
            db.StartTransaction();
            // What is not written yet is held in memory: at most the cache
            // and the last change.
            std::uint64_t held = 0;
            for (int i = 1; i <= kRows; ++i) {
                t->Insert({rtl::Variant(i), rtl::Variant(Memo(i, kMemo))});
                const std::uint64_t stored = static_cast<std::uint64_t>(i) * kMemo;
                held = std::max(held, stored - std::min(stored, fs.WrittenTo("NOTES.MB")));
            }
            EXPECT_LE(held, kCache + 2 * kMemo);
            EXPECT_GT(fs.WrittenTo("NOTES.MB"), kRows * kMemo / 2) << "blob pages go out before the commit";
            if (commit) db.Commit();
            else db.Rollback();
        }
        if (!commit) {
            EXPECT_EQ(test::Differences(was, test::TakeSnapshot(dir.Path())), "");
            continue;
        }
        PxDatabase db(dir.Path());
        auto t = db.OpenTable("NOTES");
        EXPECT_EQ(t->RecordCount(), kRows + 1);
        for (int i = 0; i <= kRows; i += 5) EXPECT_EQ(t->Get(*t->Seek({rtl::Variant(i)}), 1).AsString(), Memo(i, kMemo));
        const auto px = test::PxlibRead(dir.File("NOTES.DB"), dir.File("NOTES.MB"));
        ASSERT_EQ(px.rows.size(), static_cast<std::size_t>(kRows + 1));
        EXPECT_EQ(px.rows[kRows][1], Memo(kRows, kMemo));
    }
}

// Storing a small blob reads a bounded number of blocks, however many
// blocks of small blobs the file holds already.
TEST(PxBlobCache, AnInsertReadsAsMuchAtAnySize)
{
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "heap");
        std::map<int, double> perInsert; // reads per insert, by rows
        for (const int size : {1500, 6000}) {
            TempFolder dir;
            {
                PxDatabase db(dir.Path());
                auto t = MakeMemoTable(db, keyed);
                db.StartTransaction();
                for (int i = 0; i < size; ++i)
                    t->Insert({rtl::Variant(i), rtl::Variant(Memo(i, 100 + static_cast<std::size_t>(i % 5) * 40))});
                db.Commit();
            }
            Counting fs;
            PxOpenOptions o;
            o.fileSystem = &fs;
            PxDatabase db(dir.Path(), o);
            auto t = db.OpenTable("NOTES");
            constexpr int kInserts = 40;
            // The first store may read what it needs once.
            t->Insert({rtl::Variant(size), rtl::Variant(Memo(size, 150))});
            fs.reads.clear();
            for (int i = 1; i <= kInserts; ++i)
                t->Insert({rtl::Variant(size + i), rtl::Variant(Memo(size + i, 100 + static_cast<std::size_t>(i % 5) * 40))});
            perInsert[size] = static_cast<double>(fs.AllReads()) / kInserts;
        }
        // A few blocks at most, the same at either size (what the cache
        // dropped of the table's last blocks).
        EXPECT_LE(perInsert[1500], 2.0);
        EXPECT_LE(perInsert[6000], 2.0);
        EXPECT_LE(perInsert[6000], perInsert[1500] + 0.5) << "reads per insert grow with the table";
    }
}

} // namespace
} // namespace bde
