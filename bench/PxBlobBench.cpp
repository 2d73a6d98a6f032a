// Blob fields of Paradox tables: the memory of a transaction that stores far
// more memos than the folder's cache holds, and the time of inserting a row
// with a memo into a small and a large table.
//
// BM_MemoTransactionMemory: one transaction stores 400 memos of 256 KiB
// (100 MB) into a table of a folder opened with a 1 MB cache, then commits.
// Counters: the process's peak resident memory over what it held when the
// run began (grown_MB), the cache (cache_MB) and the bound the two allow
// (grown_MB should stay within cache_MB + 16).
//
// BM_InsertRowWithMemo: tables of 10,000 and 100,000 rows with memos of 100
// to 260 bytes (blocks of small blobs); then, in a folder opened afresh,
// 2,000 rows with such memos are inserted one by one into each, every insert
// a durable change of its own. Counters: microseconds per insert at each
// size and their ratio (large / small; it should stay within 1.2).
//
// The folders are made under the system's temporary folder, or under
// PXBENCH_FOLDER when it is set.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/bde/PxDatabase.h"
#include "platform/rtl/NumText.h"

namespace {

class TempFolder {
public:
    TempFolder()
    {
        std::random_device rd;
        const char* base = std::getenv("PXBENCH_FOLDER");
        const std::filesystem::path root = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
        path_ = (root / ("pxblobbench-" + rtl::IntToStr(static_cast<std::int64_t>(rd())))).string();
        std::filesystem::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when not there.
long StatusKiB(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

// Starts the peak anew at what the process holds now (false when the
// system does not allow it: the peak then counts from the process's start).
bool ResetPeak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

rtl::RefPtr<bde::PxTable> MakeMemoTable(bde::PxDatabase& db)
{
    bde::PxTableSpec spec;
    spec.fields = {{"ID", bde::PxFieldType::Long, 0}, {"NOTE", bde::PxFieldType::Memo, 10}};
    spec.keyFieldCount = 1;
    return db.CreateTable("NOTES", spec);
}

std::string Memo(int id, std::size_t length)
{
    std::string m = "memo " + rtl::IntToStr(id) + " ";
    while (m.size() < length) m += static_cast<char>('a' + (m.size() * 7 + static_cast<std::size_t>(id)) % 26);
    m.resize(length);
    return m;
}

std::size_t SmallMemoLength(int id) { return 100 + static_cast<std::size_t>(id % 5) * 40; }

void BM_MemoTransactionMemory(benchmark::State& state)
{
    constexpr std::size_t kCache = 1u << 20;
    constexpr std::size_t kMemo = 256u << 10;
    constexpr int kMemos = 400;
    for (auto _ : state) {
        TempFolder folder;
        {
            bde::PxDatabase db(folder.Path());
            MakeMemoTable(db);
        }
        const bool reset = ResetPeak();
        const long start = reset ? StatusKiB("VmRSS") : StatusKiB("VmHWM");
        bde::PxOpenOptions o;
        o.cacheBytes = kCache;
        bde::PxDatabase db(folder.Path(), o);
        auto t = db.OpenTable("NOTES");
        const auto began = std::chrono::steady_clock::now();
        db.StartTransaction();
        for (int i = 0; i < kMemos; ++i) t->Insert({rtl::Variant(i), rtl::Variant(Memo(i, kMemo))});
        db.Commit();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const long peak = StatusKiB("VmHWM");
        state.counters["grown_MB"] = static_cast<double>(peak - start) / 1024.0;
        state.counters["cache_MB"] = static_cast<double>(kCache) / (1u << 20);
        state.counters["bound_MB"] = static_cast<double>(kCache) / (1u << 20) + 16.0;
        state.counters["written_MB"] = static_cast<double>(kMemo) * kMemos / (1u << 20);
        state.counters["seconds"] = seconds;
    }
}

// Microseconds per insert of `inserts` rows with small memos into a table
// of `rows` rows, each insert a change of its own, in a folder opened afresh.
double MicrosPerInsert(int rows, int inserts)
{
    TempFolder folder;
    {
        bde::PxDatabase db(folder.Path());
        auto t = MakeMemoTable(db);
        db.StartTransaction();
        for (int i = 0; i < rows; ++i) t->Insert({rtl::Variant(i), rtl::Variant(Memo(i, SmallMemoLength(i)))});
        db.Commit();
    }
    bde::PxDatabase db(folder.Path());
    auto t = db.OpenTable("NOTES");
    // The first store reads what it needs of the file once.
    t->Insert({rtl::Variant(rows), rtl::Variant(Memo(rows, SmallMemoLength(rows)))});
    const auto began = std::chrono::steady_clock::now();
    for (int i = 1; i <= inserts; ++i) {
        const int id = rows + i;
        t->Insert({rtl::Variant(id), rtl::Variant(Memo(id, SmallMemoLength(id)))});
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return seconds * 1e6 / inserts;
}

void BM_InsertRowWithMemo(benchmark::State& state)
{
    constexpr int kInserts = 2000;
    for (auto _ : state) {
        const double small = MicrosPerInsert(10000, kInserts);
        const double large = MicrosPerInsert(100000, kInserts);
        state.counters["us_10k"] = small;
        state.counters["us_100k"] = large;
        state.counters["ratio"] = large / small;
    }
}

BENCHMARK(BM_MemoTransactionMemory)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InsertRowWithMemo)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
