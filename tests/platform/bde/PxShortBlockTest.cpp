// Data files that end inside a counted block, as other programs leave them:
// the file is read when every record it claims is there, and a change writes
// the blocks whole, so that nothing changed lies past the file's end. A file
// that lost a record it claims is damage naming the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/bde/PxDatabase.h"
#include "platform/bde/PxFormat.h"
#include "tests/platform/bde/PxTestSupport.h"

namespace bde {
namespace {

using test::TempFolder;

constexpr std::size_t kHeader = 0x800;
constexpr std::size_t kBlock = 2048;
constexpr int kNameSize = 29;                       // records of 33 bytes, 61 a block
constexpr std::size_t kRecord = 4 + kNameSize;
constexpr std::size_t kInLastBlock = 30;
constexpr std::size_t kLastRecordsEnd = 6 + kInLastBlock * kRecord; // 996: a 31st record crosses 1024

// A name whose bytes run on past the 1,024th byte of block 3 as its 31st record.
constexpr const char* kNew = "a new row running past a cut";

std::string NameOf(int id) { return "name " + std::to_string(id); }

std::vector<std::uint8_t> Record(int id)
{
    std::vector<std::uint8_t> r(kRecord, 0);
    PxEncodeInt(r.data(), 4, id);
    const std::string n = NameOf(id);
    std::copy(n.begin(), n.end(), r.begin() + 4);
    return r;
}

using Rows = std::vector<std::pair<int, std::string>>;

// Two full blocks and a last one of 30 records, written by hand, then cut
// `keep` bytes into block 3. With `freeLast` block 3 is counted but free
// (the chain is blocks 1 and 2).
Rows WriteShortTable(const std::string& path, bool keyed, std::size_t keep, bool freeLast = false)
{
    std::vector<std::vector<std::vector<std::uint8_t>>> blocks(3);
    Rows rows;
    int id = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t n = b + 1 < blocks.size() ? (kBlock - 6) / kRecord : kInLastBlock;
        for (std::size_t i = 0; i < n; ++i) {
            blocks[b].push_back(Record(++id));
            if (!freeLast || b + 1 < blocks.size()) rows.emplace_back(id, NameOf(id));
        }
    }
    auto file = test::HandDataFile(0x0C, keyed ? 0 : 2, keyed ? 1 : 0, 2, 1251,
                                   {{0x04, 4, "ID"}, {0x01, kNameSize, "NAME"}}, blocks);
    if (freeLast) {
        test::Put32(file, 0x06, static_cast<std::uint32_t>(rows.size()));
        test::Put16(file, 0x0A, 2);             // blocks in use
        test::Put16(file, 0x10, 2);             // last block of the chain
        test::Put16(file, 0x4D, 3);             // first free block
        test::Put16(file, kHeader + kBlock, 0); // block 2 ends the chain
    }
    file.resize(kHeader + 2 * kBlock + keep);
    test::WriteFileBytes(path, file);
    return rows;
}

Rows EngineRows(PxTable& t)
{
    Rows out;
    for (auto r : t.Rows()) out.emplace_back(t.Get(r, 0).AsInteger(), t.Get(r, 1).AsString());
    return out;
}

Rows PxlibRows(const std::string& path)
{
    const auto px = test::PxlibRead(path);
    EXPECT_TRUE(px.opened) << path;
    Rows out;
    for (const auto& r : px.rows) {
        if (r.size() != 2) {
            ADD_FAILURE() << "pxlib read a row of " << r.size() << " values";
            continue;
        }
        out.emplace_back(std::stoi(r[0]), r[1]);
    }
    return out;
}

// The file of the sample that was refused: 2 KiB blocks, 1 KiB of the last
// one missing, its 30 records all there. It opens and reads as pxlib reads
// it; a change in that block (one that crosses the old end among them) is
// written, the file gets whole blocks, and the change reads back after
// reopening, with pxlib too. A free last block cut short is room as well: a
// block placed there is written whole.
TEST(PxShortLastBlock, OpensAndAChangeWritesTheBlocksWhole)
{
    struct Case {
        const char* what;
        bool keyed;
        bool freeLast;
        std::size_t keep; // bytes of block 3 in the file
        bool update;      // else insert
    };
    const Case cases[] = {
        {"keyless, an insert past the old end", false, false, 1024, false},
        {"keyed, an insert past the old end", true, false, 1024, false},
        {"keyed, an update in the last block", true, false, 1024, true},
        {"keyless, cut right after the last record", false, false, kLastRecordsEnd, false},
        {"keyless, a free last block half there", false, true, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            TempFolder dir;
            const std::string path = dir.File("SHORT.DB");
            Rows rows = WriteShortTable(path, c.keyed, c.keep, c.freeLast);
            ASSERT_EQ(std::filesystem::file_size(path), kHeader + 2 * kBlock + c.keep);
            EXPECT_EQ(PxlibRows(path), rows) << "the fixture is a table another reader reads";
            {
                PxDatabase db(dir.Path());
                auto t = db.OpenTable("SHORT");
                ASSERT_EQ(EngineRows(*t), rows);
                if (c.update) {
                    auto last = t->Seek({rtl::Variant(rows.back().first)});
                    ASSERT_TRUE(last.has_value());
                    t->Update(*last, {{1, rtl::Variant("changed")}});
                    rows.back().second = "changed";
                } else {
                    // Into block 3: after the last key, or after the full block 2.
                    t->Insert({rtl::Variant(1000), rtl::Variant(kNew)});
                    rows.emplace_back(1000, kNew);
                }
            }
            EXPECT_EQ(std::filesystem::file_size(path), kHeader + 3 * kBlock) << "the blocks are whole";
            PxDatabase db(dir.Path());
            EXPECT_EQ(EngineRows(*db.OpenTable("SHORT")), rows);
            EXPECT_EQ(PxlibRows(path), rows);
        } catch (const EPxError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// A change written out before its transaction ends (the cache is too small
// to hold it) has made the file whole; a rollback gives back the short file
// byte for byte.
TEST(PxShortLastBlock, ARollbackAfterTheBlocksWentOutWholeGivesBackTheShortFile)
{
    test::SmallCache cache(1);
    TempFolder dir;
    const std::string path = dir.File("SHORT.DB");
    const Rows rows = WriteShortTable(path, false, 1024);
    const auto before = test::TakeSnapshot(dir.Path());
    PxDatabase db(dir.Path());
    auto t = db.OpenTable("SHORT");
    db.StartTransaction();
    t->Insert({rtl::Variant(1000), rtl::Variant(kNew)});
    ASSERT_EQ(std::filesystem::file_size(path), kHeader + 3 * kBlock) << "the change went out early";
    db.Rollback();
    EXPECT_EQ(test::Differences(before, test::TakeSnapshot(dir.Path())), "");
    EXPECT_EQ(EngineRows(*t), rows);
}

// A block of the chain whose records the file does not hold is refused,
// naming the file and the block; so is one whose head is missing, and a
// counted block the file does not reach, free or not.
TEST(PxShortLastBlock, ACutThatLosesAClaimedRecordIsRefused)
{
    struct Case {
        const char* what;
        std::size_t keep; // bytes from block 2 on
        const char* says;
        bool freeLast = false;
    };
    const Case cases[] = {
        {"inside the last record", kBlock + kLastRecordsEnd - 1, "cut short inside block 3 of the 3"},
        {"inside the first record", kBlock + 6 + 1, "cut short inside block 3 of the 3"},
        {"inside the block's head", kBlock + 3, "cut short inside block 3 of the 3"},
        {"before the last block", kBlock, "ends before block 3 of the 3"},
        {"before a middle block", 0, "ends before block 2 of the 3"},
        {"before a free last block", kBlock, "ends before block 3 of the 3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string path = dir.File("SHORT.DB");
        WriteShortTable(path, false, kBlock, c.freeLast);
        std::filesystem::resize_file(path, kHeader + kBlock + c.keep);
        const auto before = test::ReadFileBytes(path);
        PxDatabase db(dir.Path());
        try {
            db.OpenTable("SHORT");
            ADD_FAILURE() << "a table that lost a record was opened";
        } catch (const EPxError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find("SHORT.DB"), std::string::npos) << m;
            EXPECT_NE(m.find(c.says), std::string::npos) << m;
        }
        EXPECT_EQ(test::ReadFileBytes(path), before);
    }
}

} // namespace
} // namespace bde
