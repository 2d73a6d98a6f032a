// Modes 1 and 2 at scale: generated pairs on the Paradox driver and on the
// SQLite test driver, at 10,000 and 100,000 objects (--million adds
// 1,000,000; --sizes=N,N,... gives others, each a multiple of 100, and of
// 1,000 when mode 1 runs). Mode 2 renumbers the map objects of the one layer
// of its pair; mode 1 renumbers the four layers of a pair of its own (40 %,
// 30 %, 20 % and 10 % of the objects), rewriting with each layer the
// VELMO_OBJINFO rows of its objects (the pairs: ModeBenchSupport.h).
// --modes=1 or --modes=2 runs one mode only.
//
// Each pair is generated once per driver in a folder on disk (under $TMPDIR,
// else beside this program, or --dir=FOLDER) and synced to the disk. The
// modes then run in --repeat=N rounds (default 3) on a fresh copy of it, each
// run in a process of its own, every round running every mode at every size
// on every driver in turn so that a slow spell of the machine falls on all
// of them. A round runs a size of a tenth of the largest or less three times:
// a short run is moved more by the machine's noise, and three runs of it cost
// less than one of the largest. Each mode has a table of its own, showing
// each driver's median run (by wall time) and the spread of the wall times.
// A run reports its wall and CPU time (user + system, and the system part),
// the peak resident memory of its process (ru_maxrss), the fsync and
// fdatasync calls and the bytes handed to write calls (wchar of
// /proc/self/io) during the mode. The table gives the Paradox/SQLite ratio of
// the wall times per size, the growth of the time per 10x the objects per
// driver, and the calls and kilobytes per sector of 100 objects.
// --cache-mb=N sets the Paradox block cache per folder. A run that fails is
// reported and not run again; its row in the table says so, and the program
// ends with status 1.
//
// --one-folder adds the Paradox pairs with both halves in one folder (their
// tables copied from the generated pairs, which keep each half in a folder
// of its own), run in turn with the others; the tables give them rows of
// their own and the ratio of the wall times of the two layouts, two folders
// over one.
#include <sys/vfs.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/support/ModeBenchSupport.h"
#include "platform/bde/PxCache.h"

namespace {

using namespace modebench;

constexpr long kTmpfsMagic = 0x01021994;

struct TOptions {
    std::vector<int> modes{1, 2};
    std::vector<int> objects{10000, 100000};
    std::string root;
    std::size_t cacheMB = 0; // 0: the engine's default
    int repeat = 3;
    bool oneFolder = false;
};

void Usage()
{
    std::fputs("usage: PxScaleBench [--modes=1,2] [--million] [--sizes=N,N,...] [--dir=FOLDER] [--cache-mb=N]\n"
               "                    [--repeat=N] [--one-folder]\n"
               "  --modes runs mode 1 (renumbering the layers of its pair), mode 2 (the map objects\n"
               "  of a layer) or both (the default);\n"
               "  sizes are numbers of objects, multiples of 100, and of 1000 when mode 1 runs\n"
               "  (default 10000,100000);\n"
               "  --million adds 1000000 (some minutes a run); pairs are generated under FOLDER\n"
               "  (default $TMPDIR, else the folder of this program), never on tmpfs;\n"
               "  --cache-mb sets the Paradox block cache (default: the engine's);\n"
               "  --repeat runs the modes in N rounds (default 3) and shows the median run per mode,\n"
               "  driver and size; a round runs sizes of a tenth of the largest or less three times;\n"
               "  --one-folder also runs the Paradox pairs with both halves in one folder\n",
               stderr);
}

std::vector<int> ParseSizes(const std::string& text)
{
    std::vector<int> sizes;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        char* end = nullptr;
        const long n = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end || n <= 0 || n % kObjectsPerSector != 0 || n > 100000000)
            throw std::invalid_argument("not a number of objects (a multiple of 100): " + item);
        sizes.push_back(static_cast<int>(n));
        from = comma + 1;
    }
    return sizes;
}

// The modes of --modes=1,2, in order.
std::vector<int> ParseModes(const std::string& text)
{
    std::vector<int> modes;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        if (item != "1" && item != "2") throw std::invalid_argument("not a mode (1 or 2): " + item);
        modes.push_back(item[0] - '0');
        from = comma + 1;
    }
    std::sort(modes.begin(), modes.end());
    modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
    return modes;
}

TOptions ParseOptions(int argc, char** argv)
{
    TOptions options;
    bool million = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--million")
            million = true;
        else if (arg == "--one-folder")
            options.oneFolder = true;
        else if (arg.rfind("--modes=", 0) == 0)
            options.modes = ParseModes(arg.substr(8));
        else if (arg.rfind("--sizes=", 0) == 0)
            options.objects = ParseSizes(arg.substr(8));
        else if (arg.rfind("--dir=", 0) == 0)
            options.root = arg.substr(6);
        else if (arg.rfind("--cache-mb=", 0) == 0) {
            const std::string value = arg.substr(11);
            char* end = nullptr;
            const long mb = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || mb <= 0 || mb > 65536) throw std::invalid_argument("not a cache size in MB: " + value);
            options.cacheMB = static_cast<std::size_t>(mb);
        }
        else if (arg.rfind("--repeat=", 0) == 0) {
            const std::string value = arg.substr(9);
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || n <= 0 || n > 99) throw std::invalid_argument("not a number of runs: " + value);
            options.repeat = static_cast<int>(n);
        }
        else
            throw std::invalid_argument("unknown option " + arg);
    }
    if (million) options.objects.push_back(1000000);
    std::sort(options.objects.begin(), options.objects.end());
    options.objects.erase(std::unique(options.objects.begin(), options.objects.end()), options.objects.end());
    if (std::find(options.modes.begin(), options.modes.end(), 1) != options.modes.end())
        for (const int objects : options.objects)
            if (objects % (kObjectsPerSector * kMode1SectorUnit) != 0)
                throw std::invalid_argument("mode 1 needs a multiple of 1000 objects: " + std::to_string(objects));
    return options;
}

// How many times a round runs a mode on a pair of `objects` objects.
int RunsPerRound(int objects, int largest)
{
    constexpr int kShortRuns = 3;
    return objects * 10 <= largest ? kShortRuns : 1;
}

std::string DefaultRoot()
{
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

bool OnTmpfs(const std::string& folder)
{
    struct statfs fs{};
    return ::statfs(folder.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic;
}

// A commit of the SQLite library in its default durable mode: the counter must see its syncs.
long SqliteCommitSyncs(const std::string& folder)
{
    const TMeasure m = InChild([&](TMeasure& m) {
        sqlite3* db = nullptr;
        const std::string file = folder + "/sync-check.sqlite";
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
        sqlite3_exec(db, "CREATE TABLE T(X INTEGER)", nullptr, nullptr, nullptr);
        TTimedPart timed(m);
        const int rc = sqlite3_exec(db, "BEGIN; INSERT INTO T VALUES (1); COMMIT", nullptr, nullptr, nullptr);
        timed.Stop();
        sqlite3_close(db);
        std::filesystem::remove(file);
        if (rc != SQLITE_OK) throw std::runtime_error("the SQLite commit failed");
    });
    return m.syncs;
}

struct TRun {
    int mode;
    TDriver driver;
    TLayout layout;
    int objects;
    TMeasure generation;
    TMeasure median;          // the median run
    double fastest = 0;       // wall seconds of the fastest and slowest runs
    double slowest = 0;
    std::string error{};      // why a run failed; no more runs then
};

const char* ModeTitle(int mode)
{
    return mode == 1 ? "Mode 1, the system objects: the four layers of its pair"
                     : "Mode 2, the map objects of a layer";
}

// The run of median wall time (the slower middle one of an even count).
TMeasure Median(std::vector<TMeasure> runs)
{
    std::sort(runs.begin(), runs.end(), [](const TMeasure& a, const TMeasure& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

// A copy of the pair's folder, on the disk before it is measured.
void CopyPair(const std::string& from, const std::string& to)
{
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    ::sync();
}

// The name of a driver and layout in the table.
const char* RunName(TDriver driver, TLayout layout) { return layout == lOneFolder ? "Px 1dir" : DriverName(driver); }

// ... and in the lines of the runs.
std::string RunTitle(const TRun& run)
{
    return "Mode " + std::to_string(run.mode) + " on " + DriverName(run.driver) +
           (run.layout == lOneFolder ? " (one folder)" : "");
}

// The run of a mode, driver, layout and size; one that failed too unless measuredOnly.
const TRun* Find(const std::vector<TRun>& runs, int mode, TDriver driver, TLayout layout, int objects,
                 bool measuredOnly = true)
{
    for (const TRun& r : runs)
        if (r.mode == mode && r.driver == driver && r.layout == layout && r.objects == objects)
            return measuredOnly && !r.error.empty() ? nullptr : &r;
    return nullptr;
}

// The growth of the time per 10x the objects from the run before (of the same driver).
double GrowthPer10x(const TRun& before, const TRun& after)
{
    const double decades = std::log10(static_cast<double>(after.objects) / before.objects);
    return std::pow(after.median.seconds / before.median.seconds, 1.0 / decades);
}

double MB(long kb) { return static_cast<double>(kb) / 1024.0; }

// The lines of a text on one line, runs of spaces made one.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') c = ' ';
        if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The table of a mode; with runs of a pair in one folder it has their rows
// and the column of the ratio of the layouts, on the rows of the pair in two
// folders.
void PrintTable(const std::vector<TRun>& runs, int mode, const std::vector<int>& sizes)
{
    const bool layouts = std::any_of(runs.begin(), runs.end(), [](const TRun& r) { return r.layout == lOneFolder; });
    std::printf("\n%s\n%-8s %9s %9s %13s %9s %10s %11s %8s %13s %13s", ModeTitle(mode), "driver", "objects", "wall s",
                "wall range", "cpu s", "Px/SQLite", "growth/10x", "peak MB", "fsyncs/sector", "KB wr/sector");
    std::printf(layouts ? " %8s\n" : "\n", "two/one");
    for (const int objects : sizes)
        for (const auto& [driver, layout] : {std::pair{dSqlite, lTwoFolders}, std::pair{dParadox, lTwoFolders},
                                             std::pair{dParadox, lOneFolder}}) {
            const TRun* run = Find(runs, mode, driver, layout, objects, false);
            if (!run) continue;
            if (!run->error.empty()) {
                std::printf("%-8s %9d   failed: %s\n", RunName(driver, layout), objects, OneLine(run->error).c_str());
                continue;
            }
            const double sectors = static_cast<double>(objects) / kObjectsPerSector;
            char ratio[32] = "";
            if (driver == dParadox)
                if (const TRun* sqlite = Find(runs, mode, dSqlite, lTwoFolders, objects))
                    std::snprintf(ratio, sizeof ratio, "%.2f", run->median.seconds / sqlite->median.seconds);
            char growth[32] = "";
            const TRun* before = nullptr;
            for (const TRun& r : runs)
                if (r.mode == mode && r.driver == driver && r.layout == layout && r.error.empty() &&
                    r.objects < objects && (!before || r.objects > before->objects))
                    before = &r;
            if (before) std::snprintf(growth, sizeof growth, "%.2f", GrowthPer10x(*before, *run));
            char range[32];
            std::snprintf(range, sizeof range, "%.2f-%.2f", run->fastest, run->slowest);
            std::printf("%-8s %9d %9.2f %13s %9.2f %10s %11s %8.1f %13.2f %13.1f", RunName(driver, layout), objects,
                        run->median.seconds, range, run->median.cpuSeconds, ratio, growth,
                        MB(run->median.peakAfterKB), static_cast<double>(run->median.syncs) / sectors,
                        static_cast<double>(run->median.bytesWritten) / 1024.0 / sectors);
            char twoOverOne[32] = "";
            if (driver == dParadox && layout == lTwoFolders)
                if (const TRun* one = Find(runs, mode, dParadox, lOneFolder, objects))
                    std::snprintf(twoOverOne, sizeof twoOverOne, "%.2f", run->median.seconds / one->median.seconds);
            std::printf(layouts ? " %8s\n" : "\n", twoOverOne);
        }
}

struct TRemoveOnExit {
    std::string folder;
    ~TRemoveOnExit()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

int Main(int argc, char** argv)
{
    const TOptions options = ParseOptions(argc, argv);
    const std::string root = options.root.empty() ? DefaultRoot() : options.root;
    if (options.cacheMB) bde::PxSetDefaultCacheBytes(options.cacheMB << 20);
    std::printf("Paradox block cache: %.0f MB per folder\n", static_cast<double>(bde::PxDefaultCacheBytes()) / (1 << 20));
    std::filesystem::create_directories(root);
    if (OnTmpfs(root)) throw std::runtime_error(root + " is on tmpfs: give a folder on disk with --dir");
    const std::string work = velmotest::MakeTempFolder("pxscale-", std::filesystem::absolute(root).string());
    const TRemoveOnExit removeWork{work};
    // The fixture makes its pairs in the temporary folder: the same disk, so that they move without a copy.
    ::setenv("TMPDIR", work.c_str(), 1);
    std::printf("Pairs are generated in %s (on disk)\n", work.c_str());

    const long commitSyncs = SqliteCommitSyncs(work);
    if (commitSyncs == 0) throw std::runtime_error("an SQLite commit was seen making no fsync: the counter misses calls");
    std::printf("Counter check: one SQLite commit made %ld fsync/fdatasync calls\n", commitSyncs);
    std::printf("A measuring process starts at %.1f MB (ru_maxrss)\n",
                MB(InChild([](TMeasure& m) { TTimedPart(m).Stop(); }).peakAfterKB));
    std::fflush(stdout);

    // Every pair is generated first; then each round runs every mode at
    // every size on every driver in turn, so that a slow spell of the
    // machine, or one that grows over the minutes a run takes, falls on the
    // ratios and the growth alike rather than on one size or one driver.
    const auto pristine = [&](const TRun& run) {
        return work + "/" + (run.mode == 1 ? "mode1-" : "") + DriverName(run.driver) +
               (run.layout == lOneFolder ? "-one-" : "-") + std::to_string(run.objects);
    };
    std::vector<TRun> runs;
    for (const int objects : options.objects)
        for (const int mode : options.modes)
            for (const TDriver driver : {dSqlite, dParadox}) {
                TRun run{mode, driver, lTwoFolders, objects, {}, {}};
                const std::string folder = pristine(run);
                const int sectors = objects / kObjectsPerSector;
                run.generation = InChild([&](TMeasure& m) {
                    TTimedPart timed(m);
                    Generate(driver, mode == 1 ? Mode1Desc(sectors) : BenchDesc(sectors), folder);
                    timed.Stop();
                });
                std::printf("Generated the pair of mode %d on %s, %d objects: %.2f s (peak %.1f MB)\n", mode,
                            DriverName(driver), objects, run.generation.seconds, MB(run.generation.peakAfterKB));
                std::fflush(stdout);
                runs.push_back(run);
                if (driver == dParadox && options.oneFolder) {
                    // The same tables, so that the layouts differ in nothing else.
                    TRun joined{mode, driver, lOneFolder, objects, run.generation, {}};
                    JoinHalves(folder, pristine(joined));
                    std::printf("Copied the tables of the pair of mode %d on Paradox, %d objects, into one folder\n",
                                mode, objects);
                    runs.push_back(joined);
                }
            }
    std::vector<std::vector<TMeasure>> measured(runs.size());
    // A round: every mode and size on every driver, then the short sizes again.
    const int largest = options.objects.back();
    const int passes = RunsPerRound(options.objects.front(), largest);
    std::vector<std::size_t> round;
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (pass < RunsPerRound(runs[i].objects, largest)) round.push_back(i);
    for (int r = 0; r < options.repeat; ++r)
        for (const std::size_t i : round) {
            TRun& run = runs[i];
            if (!run.error.empty()) continue;
            const std::string folder = pristine(run) + "-run";
            // The pair's files go to the disk now, not while the mode syncs its own.
            CopyPair(pristine(run), folder);
            const int number = static_cast<int>(measured[i].size()) + 1;
            try {
                const TMeasure m = InChild([&](TMeasure& m) {
                    if (run.mode == 1)
                        RunMode1(run.driver, run.objects / kObjectsPerSector, folder, m, run.layout);
                    else
                        RunMode(run.driver, folder, m, run.layout);
                });
                std::printf("%s, %d objects, run %d: %.2f s (cpu %.2f s, of which system %.2f s)\n",
                            RunTitle(run).c_str(), run.objects, number, m.seconds, m.cpuSeconds, m.systemSeconds);
                measured[i].push_back(m);
            } catch (const std::runtime_error& e) {
                run.error = e.what();
                std::printf("%s, %d objects, run %d failed: %s\n", RunTitle(run).c_str(), run.objects, number,
                            e.what());
            }
            std::filesystem::remove_all(folder);
            std::fflush(stdout);
        }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        TRun& run = runs[i];
        if (!run.error.empty()) continue;
        run.median = Median(measured[i]);
        run.fastest = run.slowest = measured[i].front().seconds;
        for (const TMeasure& m : measured[i]) {
            run.fastest = std::min(run.fastest, m.seconds);
            run.slowest = std::max(run.slowest, m.seconds);
        }
    }
    std::printf("\nMedians of %d runs per driver at %d objects", options.repeat, largest);
    if (passes > 1) std::printf(", of %d at a tenth of that or less", options.repeat * passes);
    std::printf(":\n");
    for (const int mode : options.modes) PrintTable(runs, mode, options.objects);
    if (options.oneFolder)
        std::printf("\nPx 1dir: the Paradox pair with both halves in one folder; two/one: the wall time of the pair\n"
                    "in two folders over that of the pair in one\n");
    std::printf("\nGeneration (not timed above):\n");
    for (const TRun& r : runs)
        if (r.layout == lTwoFolders)
            std::printf("  mode %d %-8s %9d objects: %.2f s, peak %.1f MB\n", r.mode, DriverName(r.driver), r.objects,
                        r.generation.seconds, MB(r.generation.peakAfterKB));
    const bool failed = std::any_of(runs.begin(), runs.end(), [](const TRun& r) { return !r.error.empty(); });
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Main(argc, argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "PxScaleBench: %s\n", e.what());
        Usage();
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PxScaleBench: %s\n", e.what());
        return 1;
    }
}
