// The packed log of a statement's changes: every kind of change with every
// field type goes back as it was, values of their own types, a value larger
// than a block of the log too; and an update of one short text takes a few
// dozen bytes, whatever the number of rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BdeTestSupport.h"
#include "platform/bde/BdeUndoLog.h"
#include "platform/rtl/DateTime.h"

namespace bde::test {
namespace {

using rtl::Variant;

// Table V with a field of every type, keyed on ID.
void MakeEveryType(BdeFolder& f)
{
    f.CreateTable("V",
                  {{"ID", ftInteger, 0, true}, {"S", ftString, 30}, {"SM", ftSmallint}, {"I", ftInteger},
                   {"B", ftBoolean}, {"F", ftFloat}, {"C", ftCurrency}, {"D", ftDate}, {"T", ftTime},
                   {"DT", ftDateTime}, {"M", ftMemo, 10}, {"BL", ftBlob, 0}, {"BY", ftBytes, 4}},
                  {{"", "ID", ixPrimary | ixUnique}});
}

std::vector<Variant> Values(int id, int seed, std::size_t blobBytes)
{
    const double date = rtl::EncodeDate(2024, 2, 29) + seed;
    return {Variant(id),
            Variant("Текст " + std::to_string(seed)),
            Variant::SmallInt(static_cast<std::int16_t>(-100 - seed)),
            Variant(2000000000 - seed),
            Variant(seed % 2 == 0),
            Variant(3.25 + seed),
            Variant(1.5 * seed),
            Variant::DateTime(date),
            Variant::DateTime(rtl::EncodeTime(13, 45, seed % 60, 0)),
            Variant::DateTime(date + 0.25),
            Variant(std::string(50 + seed, 'm')),
            Variant(rtl::ByteArray(blobBytes, static_cast<std::uint8_t>(seed))),
            Variant(rtl::ByteArray{1, 2, 3, static_cast<std::uint8_t>(seed)})};
}

// Every record's values as the table gives them, in key order.
std::vector<std::vector<Variant>> Records(IBdeStoreTable& t)
{
    std::vector<std::vector<Variant>> out;
    for (const TBdeRowId row : t.Rows()) {
        std::vector<Variant> values;
        for (int i = 0; i < static_cast<int>(t.Fields().size()); ++i) values.push_back(t.Get(row, i));
        out.push_back(std::move(values));
    }
    return out;
}

void ExpectSameRecords(const std::vector<std::vector<Variant>>& was, const std::vector<std::vector<Variant>>& is)
{
    ASSERT_EQ(was.size(), is.size());
    for (std::size_t r = 0; r < was.size(); ++r)
        for (std::size_t i = 0; i < was[r].size(); ++i) {
            EXPECT_EQ(is[r][i], was[r][i]) << "record " << r << ", field " << i;
            EXPECT_EQ(is[r][i].VarType(), was[r][i].VarType()) << "record " << r << ", field " << i;
        }
}

TEST(UndoLog, PutsBackEveryKindOfChangeWithEveryFieldType)
{
    BdeFolder f;
    MakeEveryType(f);
    IBdeStoreTable& t = f.db.Store().Table("V");
    // A blob larger than a block of the log.
    for (int id = 1; id <= 3; ++id) t.Insert(Values(id, id, id == 2 ? 100000 : 10));
    t.Insert({Variant(4), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
              Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
              Variant::Null()});
    const auto before = Records(t);
    const TextRows textBefore = f.Rows(R"(SELECT * FROM "V")");

    TBdeUndoLog log;
    f.db.StartTransaction();
    const std::vector<TBdeRowId> rows = t.Rows();
    // Every field of record 1 and of the blank record 4 changes; record 2
    // (with the large blob) and record 3 go; a new one comes.
    for (const TBdeRowId row : {rows[0], rows[3]}) {
        std::vector<std::pair<int, Variant>> old, changes;
        const std::vector<Variant> next = Values(0, 40, 200000);
        for (int i = 1; i < static_cast<int>(next.size()); ++i) {
            old.emplace_back(i, t.Get(row, i));
            changes.emplace_back(i, next[static_cast<std::size_t>(i)]);
        }
        t.Update(row, changes);
        log.Updated(t, row, old);
    }
    for (const TBdeRowId row : {rows[1], rows[2]}) {
        std::vector<Variant> old;
        for (int i = 0; i < static_cast<int>(t.Fields().size()); ++i) old.push_back(t.Get(row, i));
        t.Delete(row);
        log.Deleted(t, old);
    }
    log.Inserted(t, t.Insert(Values(9, 9, 10)));
    // A key that changes goes back too.
    log.Updated(t, rows[0], {{0, t.Get(rows[0], 0)}});
    t.Update(rows[0], {{0, Variant(8)}});
    EXPECT_FALSE(log.Empty());
    EXPECT_NE(f.Rows(R"(SELECT * FROM "V")"), textBefore);

    log.Undo();
    log.Clear();
    EXPECT_TRUE(log.Empty());
    f.db.Commit();
    ExpectSameRecords(before, Records(t));
    EXPECT_EQ(f.Rows(R"(SELECT * FROM "V")"), textBefore);
}

// What a statement over a whole layer costs: the old value of one short
// text per row, packed.
TEST(UndoLog, AnUpdateOfOneShortTextTakesAFewDozenBytes)
{
    BdeFolder f;
    f.CreateKeyed();
    IBdeStoreTable& t = f.db.Store().Table("T");
    TBdeUndoLog log;
    constexpr int kRows = 20000;
    const std::vector<std::pair<int, Variant>> old{{1, Variant("000100000005")}};
    for (int i = 0; i < kRows; ++i) log.Updated(t, static_cast<TBdeRowId>(i + 1), old);
    EXPECT_LE(log.Bytes(), std::size_t{kRows} * 40);
    log.Clear();
    EXPECT_EQ(log.Bytes(), 0u);
}

} // namespace
} // namespace bde::test
