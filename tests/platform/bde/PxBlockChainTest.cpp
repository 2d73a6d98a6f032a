// The chain of block numbers: the same order as a plain array under every mix
// of places, near the ends and in the middle, as the chain grows and shrinks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/bde/PxDataFile.h"

namespace bde {
namespace {

void ExpectSame(const PxBlockChain& chain, const std::vector<std::uint16_t>& model)
{
    ASSERT_EQ(chain.size(), model.size());
    ASSERT_EQ(chain.empty(), model.empty());
    EXPECT_EQ(std::vector<std::uint16_t>(chain.begin(), chain.end()), model);
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(chain[i], model[i]) << "place " << i;
    if (!model.empty()) {
        EXPECT_EQ(chain.front(), model.front());
        EXPECT_EQ(chain.back(), model.back());
    }
}

TEST(PxBlockChain, KeepsTheOrderOfAPlainArray)
{
    // Where each step puts or takes a block: how a keyed file's chain changes
    // when records move from the front to the end, split in the middle, or
    // come and go at random.
    enum Where { Front, Second, Middle, Back, Random };
    struct Case {
        const char* name;
        Where insertAt;
        Where eraseAt;
        int insertPercent;
    };
    const Case cases[] = {
        {"appended at the end, taken from the front", Back, Front, 55},
        {"appended at the end, taken from the second place", Back, Second, 55},
        {"put at the front, taken from the end", Front, Back, 55},
        {"in the middle", Middle, Middle, 60},
        {"anywhere", Random, Random, 50},
        {"growing, then shrinking to nothing", Random, Random, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        PxBlockChain chain;
        std::vector<std::uint16_t> model;
        std::uint16_t next = 1;
        const auto place = [&](Where where, std::size_t n) -> std::size_t {
            switch (where) {
            case Front: return 0;
            case Second: return n > 1 ? 1 : 0;
            case Middle: return n / 2;
            case Back: return n;
            case Random: return std::uniform_int_distribution<std::size_t>(0, n)(random);
            }
            return 0;
        };
        for (int step = 0; step < 4000; ++step) {
            const bool shrinking = c.insertPercent == 100 && step >= 2000;
            const bool insert = !shrinking && (model.empty() || static_cast<int>(random() % 100) < c.insertPercent);
            if (insert) {
                const std::size_t at = place(c.insertAt, model.size());
                chain.insert(at, next);
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), next);
                ++next;
            } else if (!model.empty()) {
                const std::size_t at = std::min(place(c.eraseAt, model.size()), model.size() - 1);
                chain.erase(at);
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            }
            if (step % 97 == 0) ExpectSame(chain, model);
        }
        ExpectSame(chain, model);
        chain.push_back(9);
        model.push_back(9);
        ExpectSame(chain, model);
    }
}

} // namespace
} // namespace bde
