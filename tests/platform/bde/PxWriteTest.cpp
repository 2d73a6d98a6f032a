// Writing tables: what the engine writes reads back the same with pxlib, keyed
// tables stay in key order, duplicate keys are refused, untouched bytes stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "platform/bde/PxDatabase.h"
#include "platform/rtl/DateTime.h"
#include "tests/platform/bde/PxTestSupport.h"

namespace bde {
namespace {

using test::TempFolder;

// Builds a table with one field of each listed type, keyed on ID alone because keyFieldCount is 1;
// the third value of each field is its declared size, such as 30 characters for NAME or 10 for the
// NOTE memo.
PxTableSpec EveryTypeSpec()
{
    PxTableSpec s;
    s.fields = {
        {"ID", PxFieldType::Long, 0},      {"NAME", PxFieldType::Alpha, 30},   {"NUM", PxFieldType::Number, 0},
        {"CASH", PxFieldType::Money, 0},   {"SMALL", PxFieldType::Short, 0},   {"DAY", PxFieldType::Date, 0},
        {"CLOCK", PxFieldType::Time, 0},   {"STAMP", PxFieldType::Timestamp, 0}, {"FLAG", PxFieldType::Logical, 0},
        {"NOTE", PxFieldType::Memo, 10},   {"DATA", PxFieldType::Blob, 5},     {"PIC", PxFieldType::Graphic, 0},
        {"RAW", PxFieldType::Bytes, 4},    {"AUTO", PxFieldType::AutoInc, 0},
    };
    s.keyFieldCount = 1;
    return s;
}

// Every value is derived from `id` alone, so a reader can rebuild the row it expects for any
// record it reads back.
std::vector<rtl::Variant> EveryTypeRow(int id)
{
    // Ids divisible by 3 get a five-letter memo; the others get 100 × id letters, for example 400
    // for id 4, so memo lengths differ from row to row.
    const std::string note = id % 3 == 0 ? "short" : std::string(static_cast<std::size_t>(100 * id), 'n');
    // Odd ids get a 3-byte blob and even ids a 3000-byte one, each filled with the id as its byte
    // value.
    const rtl::ByteArray data(static_cast<std::size_t>(id % 2 ? 3 : 3000), static_cast<std::uint8_t>(id));
    // The AUTO field is passed as Null so that the engine assigns the number; PIC is Null for
    // every fourth id, so both null and non-null graphics get written.
    return {rtl::Variant(id),
            rtl::Variant("Запись " + rtl::IntToStr(id)),
            rtl::Variant(id * 1.25),
            rtl::Variant(-id * 0.5),
            rtl::Variant::SmallInt(static_cast<std::int16_t>(-id)),
            rtl::Variant::DateTime(rtl::EncodeDate(2000 + id, 1 + id % 12, 1 + id % 28)),
            rtl::Variant::DateTime(rtl::EncodeTime(id % 24, id % 60, 7, 0)),
            rtl::Variant::DateTime(rtl::EncodeDateTime(1999, 12, 31, 23, 59, id % 60, 0)),
            rtl::Variant(id % 2 == 0),
            rtl::Variant(note),
            rtl::Variant(data),
            id % 4 == 0 ? rtl::Variant::Null() : rtl::Variant(rtl::ByteArray(50, 0x42)),
            rtl::Variant(rtl::ByteArray{1, 2, 3, static_cast<std::uint8_t>(id)}),
            rtl::Variant::Null()};
}

TEST(PxWrite, EveryFieldTypeReadsBackWithPxlib)
{
    TempFolder dir;
    {
        PxDatabase db(dir.Path());
        auto t = db.CreateTable("EVERY", EveryTypeSpec());
        // The ids go in out of order, so key order (1..6) differs from insertion order; the
        // readback checks both.
        for (int id : {5, 1, 4, 2, 3, 6}) t->Insert(EveryTypeRow(id));
        // Read back through the engine, from a fresh table object.
    }
    // A new database object over the same folder, made after the first one closed at the end of
    // the block above, so the rows come from the files.
    PxDatabase db(dir.Path());
    auto t = db.OpenTable("EVERY");
    const auto rows = t->Rows();
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows() returns records in key order, so position i holds id i + 1.
        const int id = static_cast<int>(i + 1);
        SCOPED_TRACE(id);
        const auto want = EveryTypeRow(id);
        const auto got = t->GetRecord(rows[i]);
        EXPECT_EQ(got[0].AsInteger(), id) << "key order";
        EXPECT_EQ(got[1].AsString(), want[1].AsString());
        EXPECT_DOUBLE_EQ(got[2].AsDouble(), want[2].AsDouble());
        EXPECT_DOUBLE_EQ(got[3].AsDouble(), want[3].AsDouble());
        EXPECT_EQ(got[4].AsInteger(), -id);
        EXPECT_DOUBLE_EQ(got[5].AsDateTime(), want[5].AsDateTime());
        EXPECT_DOUBLE_EQ(got[6].AsDateTime(), want[6].AsDateTime());
        EXPECT_DOUBLE_EQ(got[7].AsDateTime(), want[7].AsDateTime());
        EXPECT_EQ(got[8].AsBoolean(), want[8].AsBoolean());
        EXPECT_EQ(got[9].AsString(), want[9].AsString());
        EXPECT_EQ(got[10].AsBytes(), want[10].AsBytes());
        // For the graphic, only whether the value is null is compared.
        EXPECT_EQ(got[11].IsNull(), want[11].IsNull());
        EXPECT_EQ(got[12].AsBytes(), want[12].AsBytes());
    }
    // Autoincrement numbers follow the order of insertion: 5 got 1, 1 got 2, ...
    EXPECT_EQ(t->Get(rows[4], 13).AsInteger(), 1);
    // rows[4] is id 5, inserted first, and rows[0] is id 1, inserted second.
    EXPECT_EQ(t->Get(rows[0], 13).AsInteger(), 2);

    // PxlibRead returns each field as text in px.rows and the blob contents in px.blobs, from the
    // table file and its memo file.
    const auto px = test::PxlibRead(dir.File("EVERY.DB"), dir.File("EVERY.MB"));
    ASSERT_TRUE(px.opened);
    ASSERT_EQ(px.rows.size(), 6u);
    for (std::size_t i = 0; i < px.rows.size(); ++i) {
        const auto& r = px.rows[i];
        // The id is read from field 0, not from the position, so the expected row is rebuilt from
        // the key that pxlib reports.
        const int id = rtl::StrToInt(r[0]);
        SCOPED_TRACE(id);
        const auto want = EveryTypeRow(id);
        EXPECT_EQ(r[1], want[1].AsString());
        // NumberText formats the double in the form pxlib prints it, so the two texts can be
        // compared exactly.
        EXPECT_EQ(r[2], test::NumberText(id * 1.25));
        EXPECT_EQ(r[3], test::NumberText(-id * 0.5));
        EXPECT_EQ(r[4], rtl::IntToStr(-id));
        EXPECT_EQ(r[5], rtl::IntToStr(static_cast<long>(want[5].AsDateTime()) + 693594));
        // pxlib prints logical values as "1" or "0"; even ids were stored as true.
        EXPECT_EQ(r[8], id % 2 == 0 ? "1" : "0");
        EXPECT_EQ(r[9], want[9].AsString());
        EXPECT_EQ(px.blobs[i][10], want[10].AsBytes());
        EXPECT_EQ(px.blobs[i][12], want[12].AsBytes());
    }
}

// A table without a key keeps records in insertion order, here 50 down to 1, which is the reverse
// of their numeric order.
TEST(PxWrite, TablesWithoutKeyAppendInOrder)
{
    TempFolder dir;
    PxDatabase db(dir.Path());
    PxTableSpec s;
    // The 200-character PAD makes each record wide, so fewer records fit in a block.
    s.fields = {{"N", PxFieldType::Long, 0}, {"PAD", PxFieldType::Alpha, 200}};
    auto t = db.CreateTable("HEAP", s);
    for (int i = 0; i < 50; ++i) t->Insert({rtl::Variant(50 - i), rtl::Variant("x")});
    std::vector<int> seen;
    for (auto r : t->Rows()) seen.push_back(t->Get(r, 0).AsInteger());
    std::vector<int> want;
    for (int i = 0; i < 50; ++i) want.push_back(50 - i);
    EXPECT_EQ(seen, want);
    const auto px = test::PxlibRead(dir.File("HEAP.DB"));
    ASSERT_EQ(px.rows.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(px.rows[static_cast<std::size_t>(i)][0], rtl::IntToStr(50 - i));
}

// A keyed table driven by random inserts, key changes and deletes, checked
// against a model after every step.
struct KeyedRun {
    TempFolder dir;
    std::unique_ptr<PxDatabase> db;
    rtl::RefPtr<PxTable> t;
    std::map<int, std::string> model;

    // `recordPad` sets the width of NAME, and with it the record size and how many records a block
    // holds.
    explicit KeyedRun(int recordPad)
    {
        db = std::make_unique<PxDatabase>(dir.Path());
        PxTableSpec s;
        s.fields = {{"ID", PxFieldType::Long, 0}, {"NAME", PxFieldType::Alpha, recordPad}, {"GRP", PxFieldType::Short, 0}};
        s.keyFieldCount = 1;
        // Two secondary indexes are declared: one with an empty name on GRP and "ByName" on NAME
        // and GRP. CheckOrder checks both through VerifyIndexes.
        s.secondaryIndexes = {{"", {"GRP"}}, {"ByName", {"NAME", "GRP"}}};
        t = db->CreateTable("KEYED", s);
    }

    // Compares the table's record order with the keys of `model`, which a std::map keeps sorted. A
    // failed ASSERT here returns only from this method, not from the test that called it.
    void CheckOrder()
    {
        std::vector<int> ids;
        for (auto r : t->Rows()) ids.push_back(t->Get(r, 0).AsInteger());
        std::vector<int> want;
        for (const auto& [k, v] : model) want.push_back(k);
        ASSERT_EQ(ids, want);
        ASSERT_EQ(t->VerifyIndexes(), "");
    }
};

TEST(PxWrite, KeyedTablesStayInKeyOrder)
{
    KeyedRun run(120);
    // The fixed seed makes every run take the same 1500 steps.
    std::mt19937 rng(7);
    for (int step = 0; step < 1500; ++step) {
        // op 0–4 inserts (half the steps), 5–7 changes a key, and 8–9 deletes; an empty model
        // always inserts, because the other branches need an existing record.
        const int op = static_cast<int>(rng() % 10);
        const int key = static_cast<int>(rng() % 400);
        if (op < 5 || run.model.empty()) {
            // A key already in the model is skipped, so this test never triggers a key violation.
            if (run.model.count(key)) continue;
            run.t->Insert({rtl::Variant(key), rtl::Variant("n" + rtl::IntToStr(key)), rtl::Variant::SmallInt(static_cast<std::int16_t>(key % 7))});
            run.model[key] = "n" + rtl::IntToStr(key);
        } else if (op < 8) {
            auto it = run.model.begin();
            // Picks a random existing record. The random number is drawn before the skip on the
            // next line, so the rest of the sequence does not depend on whether the step is
            // skipped.
            std::advance(it, static_cast<long>(rng() % run.model.size()));
            if (run.model.count(key)) continue;
            auto row = run.t->Seek({rtl::Variant(it->first)});
            ASSERT_TRUE(row.has_value());
            run.t->Update(*row, {{0, rtl::Variant(key)}});
            // The value is copied to the new key before the old entry is erased; inserting into a
            // std::map leaves `it` valid.
            run.model[key] = it->second;
            run.model.erase(it);
            // After the key change, the row id handed out by Seek still names the same record.
            EXPECT_EQ(run.t->Get(*row, 0).AsInteger(), key) << "the row id follows the moved record";
        } else {
            auto it = run.model.begin();
            std::advance(it, static_cast<long>(rng() % run.model.size()));
            run.t->Delete(*run.t->Seek({rtl::Variant(it->first)}));
            run.model.erase(it);
        }
        // Checks at step 0 and at every hundredth step, and once more after the loop.
        if (step % 100 == 0) run.CheckOrder();
    }
    run.CheckOrder();
    // An independent reader sees the same records.
    const auto px = test::PxlibRead(run.dir.File("KEYED.DB"));
    ASSERT_EQ(px.rows.size(), run.model.size());
    std::map<int, std::string> seen;
    for (const auto& r : px.rows) seen[rtl::StrToInt(r[0])] = r[1];
    EXPECT_EQ(seen, run.model);
    // Checks that pxlib can also read the primary index file.
    EXPECT_TRUE(test::PxlibReadsIndex(run.dir.File("KEYED.PX")));
    // And the files read the same after reopening.
    run.t = nullptr;
    // The table reference is dropped on the line before, and the old database object is destroyed
    // when this new one replaces it; the reopened files must still be in the same order.
    run.db = std::make_unique<PxDatabase>(run.dir.Path());
    run.t = run.db->OpenTable("KEYED");
    run.CheckOrder();
}

// Row ids name their records through inserts that split blocks, removals
// that empty them (the first block of the chain taking the next one's
// records) and key changes; a removed record's id names nothing, and
// letting go of the rows forgets every id.
TEST(PxWrite, RowIdsFollowTheirRecordsThroughSplitsAndRemovals)
{
    KeyedRun run(120);
    // While rows are held, the table remembers every id it hands out; RememberedRows counts them.
    run.t->HoldRows();
    // Maps each live row id to its current key. `gone` collects the ids of deleted records, which
    // must report that they no longer exist.
    std::map<PxTable::RowId, int> named; // row -> its key
    std::vector<PxTable::RowId> gone;
    std::mt19937 rng(11);
    const auto insert = [&](int key) {
        named[run.t->Insert({rtl::Variant(key), rtl::Variant("n" + rtl::IntToStr(key)), rtl::Variant::SmallInt(0)})] = key;
        run.model[key] = "n" + rtl::IntToStr(key);
    };
    const auto check = [&] {
        for (const auto& [row, key] : named) ASSERT_EQ(run.t->Get(row, 0).AsInteger(), key) << row;
        for (const auto row : gone) ASSERT_FALSE(run.t->Exists(row)) << row;
        ASSERT_EQ(run.t->RememberedRows(), named.size());
    };
    for (int step = 0; step < 1200; ++step) {
        const int key = static_cast<int>(rng() % 600);
        const int op = static_cast<int>(rng() % 10);
        // Six steps in ten insert, or any step when there is no record left to change or delete.
        if (op < 6 || named.empty()) {
            if (!run.model.count(key)) insert(key);
        } else {
            // The lowest keys go most often, so that the first block empties.
            auto it = op < 8 ? named.begin() : std::min_element(named.begin(), named.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            });
            if (op < 8) std::advance(it, static_cast<long>(rng() % named.size()));
            const auto [row, was] = *it;
            // Only op 7 with a free key changes the key; every other choice deletes the picked
            // row, including op 7 when the new key is taken.
            if (op == 7 && !run.model.count(key)) {
                run.t->Update(row, {{0, rtl::Variant(key)}});
                // The model's value moves from the old key to the new one before the old entry
                // goes.
                run.model[key] = run.model[was];
                run.model.erase(was);
                // The same row id stays in `named`, now mapped to the new key.
                it->second = key;
            } else {
                run.t->Delete(row);
                run.model.erase(was);
                named.erase(it);
                gone.push_back(row);
            }
        }
        // check runs at every fiftieth step, so ids are tested across many splits and removals.
        if (step % 50 == 0) check();
    }
    check();
    run.CheckOrder(); // names every record
    // Releasing the hold drops every remembered id, including those of records that still exist,
    // as the loop below shows.
    run.t->ReleaseRows();
    EXPECT_EQ(run.t->RememberedRows(), 0u);
    for (const auto& [row, key] : named) EXPECT_FALSE(run.t->Exists(row)) << row;
    // Names handed out afresh work as before.
    const auto again = run.t->Seek({rtl::Variant(run.model.begin()->first)});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(run.t->Get(*again, 0).AsInteger(), run.model.begin()->first);
    EXPECT_EQ(run.t->RememberedRows(), 1u);
}

// While a keeper keeps the rows, the ids handed out outlive the holds that
// named them, up to the bound: past it the oldest go first. Each id then
// tells what it names; once the table reads itself again (a rollback), no id
// handed out before names a record, and the last keeper letting go forgets
// them all.
TEST(PxWrite, KeptRowIdsOutliveTheirHoldsUpToTheBound)
{
    // 100 records with keys 0..99 are inserted before any ids are kept.
    KeyedRun run(120);
    for (int k = 0; k < 100; ++k)
        run.t->Insert({rtl::Variant(k), rtl::Variant("n" + rtl::IntToStr(k)), rtl::Variant::SmallInt(0)});
    // KeepRows keeps ids past the end of a hold, up to the 160 set by SetKeptRowIds.
    run.t->KeepRows();
    run.t->SetKeptRowIds(160);
    run.t->HoldRows();
    // All 100 records get ids under this hold.
    const std::vector<PxTable::RowId> first = run.t->Rows();
    run.t->ReleaseRows();
    // After the hold ends, all 100 ids stay remembered because the rows are kept.
    EXPECT_EQ(run.t->RememberedRows(), 100u);
    run.t->HoldRows();
    EXPECT_EQ(run.t->Rows(), first) << "the same ids at the next hold";
    run.t->Delete(first[10]);
    run.t->ReleaseRows();
    // A kept id of a deleted record reports Deleted, not Forgotten.
    EXPECT_EQ(run.t->StateOf(first[10]), PxTable::RowState::Deleted);
    // An id far past any handed out reports NeverGiven.
    EXPECT_EQ(run.t->StateOf(first.back() + 1000), PxTable::RowState::NeverGiven);

    // 100 more ids: the oldest go, down to three quarters of the bound.
    run.t->HoldRows();
    std::vector<PxTable::RowId> second;
    for (int k = 100; k < 200; ++k)
        second.push_back(run.t->Insert({rtl::Variant(k), rtl::Variant("n"), rtl::Variant::SmallInt(0)}));
    run.t->ReleaseRows();
    // 100 earlier ids and 100 new ones make 200, more than the bound of 160, so the oldest are
    // dropped down to at most 120, three quarters of 160.
    EXPECT_LE(run.t->RememberedRows(), 120u);
    EXPECT_EQ(run.t->StateOf(first[0]), PxTable::RowState::Forgotten);
    for (std::size_t i = 0; i < second.size(); ++i) ASSERT_EQ(run.t->Get(second[i], 0).AsInteger(), 100 + static_cast<int>(i));
    // Keeping the newest 120 of 200 leaves all 100 of `second` and the last 20 of `first`, so
    // first[99] still names key 99.
    EXPECT_EQ(run.t->Get(first[99], 0).AsInteger(), 99);

    // The rollback makes the table read itself again, after which every id handed out before is
    // Forgotten, old or new.
    run.db->StartTransaction();
    run.t->Delete(second[0]);
    run.db->Rollback();
    for (auto row : {first[99], second[0], second[99]}) EXPECT_EQ(run.t->StateOf(row), PxTable::RowState::Forgotten) << row;
    // Ids handed out after the rollback are all greater than the last one from before it.
    for (auto row : run.t->Rows()) ASSERT_GT(row, second.back()) << "an id of the table before it was read again";

    // LetRowsGo ends the keeping, so nothing stays remembered.
    run.t->LetRowsGo();
    EXPECT_EQ(run.t->RememberedRows(), 0u);
}

// Renumbering moves a run of records to new keys in order, between two
// others: the blocks they go to fill up instead of splitting in halves, so
// the file grows by what the records need.
TEST(PxWrite, KeysAddedInOrderBetweenFullBlocksFillWholeBlocks)
{
    KeyedRun run(120);
    // Counts data blocks as (file size − header size) / block size. The header size is read as a
    // little-endian 16-bit value at bytes 2–3, and the block size as byte 5 × 1024.
    const auto blocks = [&] {
        const auto file = test::ReadFileBytes(run.dir.File("KEYED.DB"));
        const std::size_t header = file[2] | static_cast<std::size_t>(file[3]) << 8;
        const std::size_t block = static_cast<std::size_t>(file[5]) * 1024;
        return (file.size() - header) / block;
    };
    const auto insert = [&](int key) {
        run.t->Insert({rtl::Variant(key), rtl::Variant("n" + rtl::IntToStr(key)), rtl::Variant::SmallInt(static_cast<std::int16_t>(key % 7))});
        run.model[key] = "n" + rtl::IntToStr(key);
    };
    // 64 records, keys 1000 to 64000 in steps of 1000, leaving gaps for the runs inserted later.
    for (int key = 1000; key <= 64000; key += 1000) insert(key);
    const std::size_t before = blocks();
    // At least four blocks, so the runs land between full blocks inside the chain.
    ASSERT_GE(before, 4u);
    // Records per block, rounded up: with 5 blocks, (64 + 4) / 5 = 13.
    const std::size_t perBlock = (64 + before - 1) / before;
    constexpr int kAdded = 200;
    // Keys 20001..20200 all fall between 20000 and 21000, inside a single transaction.
    run.db->StartTransaction();
    for (int key = 20001; key <= 20000 + kAdded; ++key) insert(key);
    run.db->Commit();
    run.CheckOrder();
    // One split where the run starts; the rest fills new blocks whole.
    EXPECT_LE(blocks() - before, kAdded / perBlock + 2);
    // A second run, 30001..30200 and outside a transaction, must fill blocks the same way; the
    // bound doubles to cover both runs.
    for (int key = 30001; key <= 30000 + kAdded; ++key) insert(key);
    run.CheckOrder();
    EXPECT_LE(blocks() - before, 2 * (kAdded / perBlock + 2));
}

// As mode 2 does: keys move one by one from the front of the table to its
// end, lookups go back and forth between the two places, and whole blocks
// come and go under them.
TEST(PxWrite, LookupsFindEveryKeyWhileKeysMoveFromOnePlaceToAnother)
{
    KeyedRun run(120);
    // The offset 100000 puts every moved key past all 300 original keys, so each move takes a
    // record from the front of the table to its end.
    constexpr int kKeys = 300, kMoved = 100000;
    // The 300 inserts share one transaction, so they commit together.
    run.db->StartTransaction();
    for (int key = 1; key <= kKeys; ++key) {
        run.t->Insert({rtl::Variant(key), rtl::Variant("n" + rtl::IntToStr(key)), rtl::Variant::SmallInt(static_cast<std::int16_t>(key % 7))});
        run.model[key] = "n" + rtl::IntToStr(key);
    }
    run.db->Commit();
    const auto found = [&](int key) { return run.t->Seek({rtl::Variant(key)}).has_value(); };
    const auto checkAll = [&] {
        for (int key = 1; key <= kKeys; ++key) {
            ASSERT_EQ(found(key), run.model.count(key) == 1) << key;
            ASSERT_EQ(found(kMoved + key), run.model.count(kMoved + key) == 1) << kMoved + key;
        }
        run.CheckOrder();
    };
    // After each move, the moved key must be gone from its old place and found at its new one, and
    // both the next unmoved key and the previously moved key must still be found.
    for (int key = 1; key <= kKeys; ++key) {
        const auto row = run.t->Seek({rtl::Variant(key)});
        ASSERT_TRUE(row.has_value()) << key;
        run.t->Update(*row, {{0, rtl::Variant(kMoved + key)}});
        run.model[kMoved + key] = run.model[key];
        run.model.erase(key);
        ASSERT_FALSE(found(key)) << key;
        ASSERT_TRUE(found(kMoved + key)) << key;
        if (key < kKeys) {
            ASSERT_TRUE(found(key + 1)) << key;
        }
        if (key > 1) {
            ASSERT_TRUE(found(kMoved + key - 1)) << key;
        }
        // Every 60 moves, checkAll looks up all 600 possible keys against the model.
        if (key % 60 == 0) checkAll();
    }
    checkAll();
    // The chain shrinks from its end and from its middle while lookups go on.
    const auto erase = [&](int from, int to) {
        for (int key = from; key >= to; --key) {
            run.t->Delete(*run.t->Seek({rtl::Variant(kMoved + key)}));
            run.model.erase(kMoved + key);
            ASSERT_FALSE(found(kMoved + key)) << key;
            ASSERT_TRUE(found(kMoved + to - 1)) << key;
            ASSERT_TRUE(found(kMoved + 1)) << key;
        }
    };
    // Removes moved keys 300..151, the end of the chain, leaving 1..150.
    erase(kKeys, 151);
    checkAll();
    // Removes moved keys 100..41 from the middle, leaving 1..40 and 101..150; keys 40 and 1 are
    // the lookups checked during the removal.
    erase(100, 41);
    checkAll();
}

TEST(PxWrite, DuplicateKeysAreRefusedAndNothingChanges)
{
    // A width of 10 for NAME keeps records small.
    KeyedRun run(10);
    for (int k : {1, 2, 3}) {
        run.t->Insert({rtl::Variant(k), rtl::Variant("v"), rtl::Variant::SmallInt(1)});
        run.model[k] = "v";
    }
    // A snapshot of the whole folder, so that each refusal can be shown to leave every file
    // byte-for-byte unchanged.
    const auto before = test::TakeSnapshot(run.dir.Path());
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"insert of an existing key", [&] { run.t->Insert({rtl::Variant(2), rtl::Variant("w"), rtl::Variant::SmallInt(1)}); }},
        {"key changed to an existing key", [&] { run.t->Update(*run.t->Seek({rtl::Variant(1)}), {{0, rtl::Variant(3)}}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.act();
            ADD_FAILURE() << "accepted";
        } catch (const EPxKeyViolation& e) {
            // The error message names the table in quotes.
            EXPECT_NE(std::string(e.what()).find("\"KEYED\""), std::string::npos) << e.what();
        }
        EXPECT_EQ(test::TakeSnapshot(run.dir.Path()), before);
        run.CheckOrder();
    }
    // A transaction survives a refused key.
    run.db->StartTransaction();
    // The transaction's own insert of key 4 is what the next insert collides with.
    run.t->Insert({rtl::Variant(4), rtl::Variant("t"), rtl::Variant::SmallInt(1)});
    EXPECT_THROW(run.t->Insert({rtl::Variant(4), rtl::Variant("t"), rtl::Variant::SmallInt(1)}), EPxKeyViolation);
    // The refused insert did not end the transaction, so Commit still keeps the first record with
    // key 4.
    run.db->Commit();
    run.model[4] = "t";
    run.CheckOrder();
}

TEST(PxWrite, UntouchedFieldsKeepTheirBytes)
{
    TempFolder dir;
    PxDatabase db(dir.Path());
    PxTableSpec s;
    // ID takes record bytes 0–11 and A takes bytes 12–19, as the ranges in the cases below assume.
    s.fields = {{"ID", PxFieldType::Alpha, 12}, {"A", PxFieldType::Alpha, 8}, {"B", PxFieldType::Number, 0},
                {"C", PxFieldType::Memo, 4}};
    s.keyFieldCount = 1;
    auto t = db.CreateTable("KEEP", s);
    // The 12-character ID fills its field exactly, and the 600-character memo is longer than its
    // 4-byte part in the record.
    const auto row = t->Insert({rtl::Variant("000100000001"), rtl::Variant("ab"), rtl::Variant(1.0),
                                rtl::Variant(std::string(600, 'm'))});
    // Bytes after the end of a text, as other engines may leave them.
    auto raw = t->RawRecord(row);
    // A starts at byte 12, and "ab" fills bytes 12 and 13, so byte 15 lies past the end of the
    // text.
    raw[12 + 3] = 0x5A;
    const std::string path = dir.File("KEEP.DB");
    auto file = test::ReadFileBytes(path);
    // The altered record is copied into the file at this offset, and a second database object then
    // reads it from disk.
    const std::size_t at = 0x800 + 6;
    std::copy(raw.begin(), raw.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    test::WriteFileBytes(path, file);
    PxDatabase db2(dir.Path());
    auto t2 = db2.OpenTable("KEEP");
    const auto r2 = t2->Rows().at(0);
    const auto mbBefore = test::ReadFileBytes(dir.File("KEEP.MB"));
    const struct {
        const char* what;
        std::vector<std::pair<int, rtl::Variant>> change;
        std::vector<int> unchangedBytes; // byte ranges [from, to) that must keep their bytes
    } cases[] = {
        {"changing B keeps A's stray byte", {{2, rtl::Variant(2.5)}}, {0, 12, 12, 20}},
        {"setting A and the memo to what they hold writes nothing", {{1, rtl::Variant("ab")}, {3, rtl::Variant(std::string(600, 'm'))}}, {0, 42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case compares against the record as the previous case left it.
        const auto before = t2->RawRecord(r2);
        t2->Update(r2, c.change);
        const auto after = t2->RawRecord(r2);
        // `unchangedBytes` holds [from, to) pairs, taken two at a time; case one checks 0–12 and
        // 12–20, which includes the stray byte at 15.
        for (std::size_t i = 0; i + 1 < c.unchangedBytes.size(); i += 2)
            for (int b = c.unchangedBytes[i]; b < c.unchangedBytes[i + 1]; ++b)
                EXPECT_EQ(before[static_cast<std::size_t>(b)], after[static_cast<std::size_t>(b)]) << "byte " << b;
    }
    // The memo file is compared after both cases, which shows that setting the memo to its own
    // value did not write it.
    EXPECT_EQ(test::ReadFileBytes(dir.File("KEEP.MB")), mbBefore) << "the memo was not rewritten";
    EXPECT_DOUBLE_EQ(t2->Get(r2, 2).AsDouble(), 2.5);
}

TEST(PxWrite, RequiredFlagsAreKeptInTheValidityFile)
{
    TempFolder dir;
    {
        PxDatabase db(dir.Path());
        PxTableSpec s;
        // The fourth value marks a field required; here ID and DATA are required and NAME is not.
        s.fields = {{"ID", PxFieldType::Alpha, 12, true}, {"NAME", PxFieldType::Alpha, 20}, {"DATA", PxFieldType::Blob, 0, true}};
        s.keyFieldCount = 1;
        db.CreateTable("REQ", s);
    }
    // The file as the description of validity checks has it: two checks of
    // 0x1D bytes after the 0x35-byte header, the footer right after them.
    const auto val = test::ReadFileBytes(dir.File("REQ.VAL"));
    // The file must hold at least the 0x35-byte header and two 0x1D-byte checks.
    ASSERT_GE(val.size(), 0x35u + 2 * 0x1D);
    EXPECT_EQ(val[1], kPxVersion70);
    // Byte 2 holds the number of checks: one for each required field.
    EXPECT_EQ(val[2], 2);
    // The 32-bit value at offset 9 is where the footer starts, right after the two checks.
    EXPECT_EQ(PxGetU32(val.data() + 9), 0x35u + 2 * 0x1D);
    // Field numbers count from 1, so ID is 1 and DATA is 3.
    EXPECT_EQ(val[0x35], 1) << "first check: field 1";
    EXPECT_EQ(val[0x35 + 0x1D], 3) << "second check: field 3";
    EXPECT_EQ(PxGetU16(val.data() + 0x35 + 2 * 0x1D), 3) << "footer: field count";
    PxDatabase db(dir.Path());
    auto t = db.OpenTable("REQ");
    std::vector<bool> flags;
    for (const auto& f : t->Fields()) flags.push_back(f.required);
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));
    const auto before = test::TakeSnapshot(dir.Path());
    // A Null blob in the required DATA field is refused, and on the next line a Null ID; neither
    // attempt writes anything.
    EXPECT_THROW(t->Insert({rtl::Variant("000100000001"), rtl::Variant("x"), rtl::Variant::Null()}), EPxError);
    EXPECT_THROW(t->Insert({rtl::Variant::Null(), rtl::Variant("x"), rtl::Variant(rtl::ByteArray{1})}), EPxError);
    EXPECT_EQ(test::TakeSnapshot(dir.Path()), before);
    // The optional NAME field takes Null.
    const auto row = t->Insert({rtl::Variant("000100000001"), rtl::Variant::Null(), rtl::Variant(rtl::ByteArray{1})});
    // An update that would clear a required field is refused as well.
    EXPECT_THROW(t->Update(row, {{2, rtl::Variant::Null()}}), EPxError);
}

TEST(PxWrite, ValueErrorsChangeNothing)
{
    TempFolder dir;
    PxDatabase db(dir.Path());
    PxTableSpec s;
    // NAME holds 4 characters, so "ok" fits and "toolong" does not.
    s.fields = {{"ID", PxFieldType::Long, 0}, {"NAME", PxFieldType::Alpha, 4}};
    auto t = db.CreateTable("VALS", s);
    t->Insert({rtl::Variant(1), rtl::Variant("ok")});
    const auto before = test::TakeSnapshot(dir.Path());
    const struct {
        const char* what;
        std::vector<rtl::Variant> values;
        // An empty message means only that some EPxError is thrown; its text is not checked.
        const char* message; // "" when not checked
    } cases[] = {
        {"text too long", {rtl::Variant(2), rtl::Variant("toolong")}, ""},
        {"text outside the code page", {rtl::Variant(2), rtl::Variant("\xe4\xb8\xad")},
         "The character U+4E2D of field \"NAME\" of table \"VALS\" cannot be stored in code page 1251"},
        {"text that is no UTF-8", {rtl::Variant(2), rtl::Variant("a\xff")}, ""},
        {"wrong number of values", {rtl::Variant(2)}, ""},
        {"number out of range", {rtl::Variant(static_cast<std::int64_t>(1) << 40), rtl::Variant("x")}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            t->Insert(c.values);
            ADD_FAILURE() << "no error";
        } catch (const EPxError& e) {
            // Compares the message only for cases that give one.
            if (*c.message) {
                EXPECT_EQ(e.Message(), c.message);
            }
        }
        EXPECT_EQ(test::TakeSnapshot(dir.Path()), before);
    }
    // None of the refused inserts added a record; only the first row remains.
    EXPECT_EQ(t->RecordCount(), 1);
}

} // namespace
} // namespace bde
