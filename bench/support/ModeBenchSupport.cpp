/*
 * Builds the generated pairs of the benchmarks, moves them into folders of their own, and runs
 * modes 1 and 2 on them through TChangeEngine with a host that asks nothing. Every measurement
 * goes through a TMeasure: TTimedPart fills it around the timed part, and InChild runs that part
 * in a forked process and passes the filled struct back through a pipe as raw bytes. RunMode and
 * RunMode1 open the pair, time only engine.Run, then check the renumbered result, throwing on any
 * mismatch. InChild turns that throw into a runtime_error in the parent.
 */
#include "bench/support/ModeBenchSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "Tools/Parvane/ChangeEngine.h"
#include "platform/rtl/NumText.h"
#include "tests/support/PdoxOpener.h"

namespace modebench {

using namespace velmotest;
using rtl::Variant;

std::string LayerID() { return Id(1, 5); }
std::string SectorID(int sector) { return Id(1, static_cast<std::uint32_t>(10 + sector)); }
std::string ObjectID(int sector, int object)
{
    // Sector and object map to one number: with 100 objects a sector, sector 2 object 5 gives
    // Id(1, 100205).
    return Id(1, static_cast<std::uint32_t>(100000 + sector * kObjectsPerSector + object));
}
std::string NewObjectID(int sector, int object)
{
    // The identifier mode 2 is expected to give the object. RunMode checks sector 0 object 0
    // against Id(2, 1001).
    return Id(2, static_cast<std::uint32_t>(1001 + sector * kObjectsPerSector + object));
}

// One layer whose sectors each hold kObjectsPerSector objects, plus one semantic row per object
// keyed by the object's ID. Objects chosen by Linked get a link to the next object.
TVelmoDesc BenchDesc(int sectors)
{
    const std::string layer = LayerID();
    TVelmoDesc desc;
    desc.Counter(1, 5000).Space(1, "{11111111-1111-1111-1111-111111111111}").Layer(layer, "", "Слой");
    std::vector<std::vector<Variant>> rows;
    for (int s = 0; s < sectors; ++s) {
        std::vector<TObjectDesc> objects;
        for (int o = 0; o < kObjectsPerSector; ++o) {
            objects.push_back({ObjectID(s, o), {Id(1, 7)}});
            rows.push_back({Variant(ObjectID(s, o)), Variant("value " + rtl::IntToStr(o))});
            if (Linked(s * kObjectsPerSector + o)) desc.Link(ObjectID(s, o), ObjectID(s, o + 1));
        }
        desc.Sector(TSectorDesc(SectorID(s), layer, std::move(objects)));
    }
    desc.SemTable(TSemTableDesc(Id(1, 6), layer, "Данные", kSemTable)
                      .Columns({{"ID", udtString, 12, true}, {"VALUE", udtString, 50, false}}, {{"", "ID", true, true}})
                      .Rows(std::move(rows)));
    return desc;
}

// ---- mode 1's pair

std::string Mode1LayerID(int layer) { return Id(1, static_cast<std::uint32_t>(1 + layer)); }
std::string Mode1LayerName(int layer) { return "Слой " + rtl::IntToStr(layer + 1); }
// Layer l gets (kMode1Layers - l) units of sectors. With four layers and a unit of 10, 100 sectors
// split 40, 30, 20 and 10, which sum to all 100.
int Mode1LayerSectors(int layer, int sectors) { return sectors / kMode1SectorUnit * (kMode1Layers - layer); }

namespace {

// Numbered past the layer identifiers (1..kMode1Layers), so a style never shares an identifier
// with a layer.
std::string Mode1StyleID(int layer) { return Id(1, static_cast<std::uint32_t>(1 + kMode1Layers + layer)); }

} // namespace

TVelmoDesc Mode1Desc(int sectors)
{
    // The split above is exact only for whole units; any other count would leave sectors with no
    // layer.
    if (sectors <= 0 || sectors % kMode1SectorUnit != 0)
        throw std::invalid_argument("mode 1's pair needs a multiple of " + rtl::IntToStr(kMode1SectorUnit) +
                                    " sectors, not " + rtl::IntToStr(sectors));
    TVelmoDesc desc;
    desc.Counter(1, 5000).Space(1, "{11111111-1111-1111-1111-111111111111}");
    int s = 0;
    for (int l = 0; l < kMode1Layers; ++l) {
        const std::string layer = Mode1LayerID(l);
        desc.Layer(layer, "", Mode1LayerName(l)).Style(Mode1StyleID(l), layer, "Стиль " + rtl::IntToStr(l + 1));
        // s is not reset per layer, so sector identifiers run on from one layer to the next and no
        // two layers share one.
        for (const int end = s + Mode1LayerSectors(l, sectors); s < end; ++s) {
            std::vector<TObjectDesc> objects;
            for (int o = 0; o < kObjectsPerSector; ++o) objects.push_back({ObjectID(s, o), {Mode1StyleID(l)}});
            desc.Sector(TSectorDesc(SectorID(s), layer, std::move(objects)));
        }
    }
    return desc;
}

// ---- drivers

TUdbOpener Opener(TDriver driver) { return driver == dSqlite ? SqliteOpener() : PdoxOpener(); }
const char* DriverName(TDriver driver) { return driver == dSqlite ? "SQLite" : "Paradox"; }

void Generate(TDriver driver, int sectors, const std::string& folder) { Generate(driver, BenchDesc(sectors), folder); }

void Generate(TDriver driver, const TVelmoDesc& desc, const std::string& folder)
{
    // The pair is built in its own temporary folder. PxScaleBench points TMPDIR at the work folder
    // on the same disk, so the rename below is a move, not a copy.
    const TVelmoDbPair pair(desc, Opener(driver));
    // Both halves are closed before their files are moved.
    pair.Spatial().Close();
    pair.Semantic().Close();
    // The pair's folder goes away with it: its files move unless they are on another file system.
    std::error_code moved;
    std::filesystem::rename(pair.Folder(), folder, moved);
    // A rename across file systems fails; the copy keeps the files before the pair deletes its
    // folder.
    if (moved) std::filesystem::copy(pair.Folder(), folder, std::filesystem::copy_options::recursive);
}

void JoinHalves(const std::string& from, const std::string& to)
{
    std::filesystem::create_directories(to);
    for (const char* half : {"spatial", "semantic"})
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(from) / half)) {
            const std::string name = entry.path().filename().string();
            // Files with these prefixes are left behind. Every other file of both halves lands
            // side by side in `to`.
            if (name.starts_with("PXUNDO.") || name.starts_with("PXSUPER-")) continue;
            // Two tables of one name would be one table: copy_file fails on the second.
            std::filesystem::copy_file(entry.path(), std::filesystem::path(to) / name);
        }
}

// ---- measurements in a process of their own

namespace {

// A steady clock, so a change of the system time does not move a measured interval.
double WallNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

rusage Usage()
{
    // RUSAGE_SELF: in a child made by InChild, the figures are that process's own, not the
    // benchmark's.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double CpuNow()
{
    const rusage usage = Usage();
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}
double SystemNow() { return Seconds(Usage().ru_stime); }

// The "wchar" line of /proc/self/io; 0 when it cannot be read.
long long WrittenBytes()
{
    // wchar counts bytes handed to write calls, whether or not they reach the disk. A token that
    // is not a number stops the loop, which then gives 0.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

} // namespace

// The start values are taken in the constructor, so the timed part begins at construction.
TTimedPart::TTimedPart(TMeasure& m)
    : m_(m), wallStart_(WallNow()), cpuStart_(CpuNow()), systemStart_(SystemNow()), syncsStart_(SyncCalls()),
      writtenStart_(WrittenBytes())
{
    // ru_maxrss is a peak over the process's life, so it is recorded as is, before and after, not
    // as a difference.
    m_.peakBeforeKB = Usage().ru_maxrss;
}

void TTimedPart::Stop()
{
    m_.seconds = WallNow() - wallStart_;
    m_.cpuSeconds = CpuNow() - cpuStart_;
    m_.systemSeconds = SystemNow() - systemStart_;
    m_.syncs = SyncCalls() - syncsStart_;
    m_.bytesWritten = WrittenBytes() - writtenStart_;
    // The other fields are differences from the start; the peak after includes everything the
    // process did before the timed part.
    m_.peakAfterKB = Usage().ru_maxrss;
}

// Each run gets a fresh process, so its peak memory, rusage and write counters belong to that run
// alone.
TMeasure InChild(const std::function<void(TMeasure&)>& fn)
{
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Flushing first keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(fds[0]);
        TMeasure m;
        try {
            // A throw inside fn is carried back as text in m.error; TMeasure must stay plain bytes
            // for the raw write.
            fn(m);
        } catch (const std::exception& e) {
            std::snprintf(m.error, sizeof m.error, "%s", e.what());
        }
        // _exit skips the exit handlers and the flushing of the copied parent state in the child.
        const ssize_t written = ::write(fds[1], &m, sizeof m);
        ::_exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    ::close(fds[1]);
    TMeasure m;
    const ssize_t got = ::read(fds[0], &m, sizeof m);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash, a short write or a nonzero status all end up as this one error.
    if (got != static_cast<ssize_t>(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measuring process failed");
    // The child's own error is raised again in the parent, where PxScaleBench records it for the
    // run.
    if (m.error[0]) throw std::runtime_error(m.error);
    return m;
}

// ---- the runs of the modes

namespace {

// A host that shows nothing and chooses the given layers, in either dialog.
class TQuietHost : public IChangeHost {
public:
    // Identifier and name of each layer.
    explicit TQuietHost(std::vector<std::pair<std::string, std::string>> layers) : layers_(std::move(layers)) {}

    void WriteLog(const std::string&) override {}
    bool LogEnabled() override { return true; }
    void StartProgress(const std::string&, std::int32_t) override {}
    void StepProgress(const std::string&, std::int32_t) override {}
    void TickSpinner(bool) override {}
    void EndProgress() override {}
    bool AskBackup(const std::string&) override { return true; }
    void ShowMessage(const std::string&, const std::string&) override {}
    bool SelectSystemObjects(IUdb&, TVelmoSysObjectList& list) override { return Choose(list); }
    bool SelectLayers(IUdb&, TVelmoSysObjectList& list) override { return Choose(list); }
    void ShowReport(const std::string&) override {}

private:
    // Replaces whatever the engine offered with the fixed layers as sokLayer entries and always
    // accepts. Both dialogs use it, so either mode selects exactly these layers.
    bool Choose(TVelmoSysObjectList& list)
    {
        list.Clear();
        for (const auto& [id, name] : layers_) list.AddNew(id, name, sokLayer);
        return true;
    }

    std::vector<std::pair<std::string, std::string>> layers_;
};

rtl::RefPtr<IUdb> OpenHalf(TDriver driver, const std::string& folder, TLayout layout, const char* half)
{
    // In one folder, both halves open from the same folder and `half` is not used.
    if (layout == lOneFolder && driver != dParadox) throw std::invalid_argument("only Paradox pairs lie in one folder");
    return layout == lOneFolder ? OpenPdoxFolder(folder, nullptr) : Opener(driver)(folder, half);
}

// Opens the pair, runs the mode (the timed part) and detaches the pair; spatial is left open.
rtl::RefPtr<IUdb> TimedRun(TDriver driver, const std::string& folder, TLayout layout, TChangeMode mode,
                           IChangeHost& host, TMeasure& m)
{
    // Opening happens before the timed part, and closing after it, so only engine.Run is measured.
    const rtl::RefPtr<IUdb> spatial = OpenHalf(driver, folder, layout, "spatial");
    const rtl::RefPtr<IUdb> semantic = OpenHalf(driver, folder, layout, "semantic");
    TChangeEngine engine(host);
    engine.OpenDatabases(spatial, semantic);
    TTimedPart timed(m);
    engine.Run({mode, false, false});
    timed.Stop();
    engine.CloseDatabases();
    // The returned reference keeps the spatial half open for the checks after CloseDatabases.
    return spatial;
}

// The rows of a table of the spatial database by their LAYERID ("Null" for none).
std::map<std::string, int> RowsByLayer(IUdb& spatial, const std::string& table)
{
    // Column positions 0 and 1 of the query, as variants.
    const Variant id(std::int32_t{0});
    const Variant count(std::int32_t{1});
    std::map<std::string, int> rows;
    const auto cursor =
        PrepareSQL(spatial, "SELECT LAYERID, COUNT(*) FROM " + table + " GROUP BY LAYERID", {}, false)->Execute({});
    for (; cursor && !cursor->Eof(); cursor->Next())
        rows[cursor->IsNull(id) ? "Null" : cursor->AsString(id, std::string())] = cursor->AsInteger(count, -1);
    if (cursor) cursor->Close();
    return rows;
}

std::string LayerText(int layer) { return "layer " + rtl::IntToStr(layer + 1) + " of " + rtl::IntToStr(kMode1Layers); }

void CheckMode1(IUdb& spatial, int sectors)
{
    // The layers' identifiers now, found by their names.
    std::vector<std::string> newIDs(kMode1Layers);
    // The layers are found by name, because their identifiers are what mode 1 changed.
    for (const TRow& row : ReadRows(spatial, "VELMO_LAYERS", {"ID", "LAYERNAME"}))
        for (int l = 0; l < kMode1Layers; ++l)
            if (row[1] == Mode1LayerName(l)) newIDs[static_cast<std::size_t>(l)] = row[0];
    for (int l = 0; l < kMode1Layers; ++l) {
        const std::string& id = newIDs[static_cast<std::size_t>(l)];
        if (id.empty()) throw std::runtime_error("mode 1 left no row of " + LayerText(l) + " in VELMO_LAYERS");
        // A new identifier equal to the old one means the layer was not renumbered.
        if (id == Mode1LayerID(l))
            throw std::runtime_error("mode 1 did not renumber " + LayerText(l) + " (still " + id + ")");
    }
    for (const auto& [table, rowsPerSector] :
         {std::pair{"VELMO_SECTORS", 1}, std::pair{"VELMO_OBJINFO", kObjectsPerSector}}) {
        std::map<std::string, int> rows = RowsByLayer(spatial, table);
        for (int l = 0; l < kMode1Layers; ++l) {
            const std::string& id = newIDs[static_cast<std::size_t>(l)];
            // With 100 sectors, layer 2 (index 1) must have 30 VELMO_SECTORS rows and 3000
            // VELMO_OBJINFO rows under its new identifier.
            const int expected = Mode1LayerSectors(l, sectors) * rowsPerSector;
            const auto found = rows.find(id);
            const int got = found == rows.end() ? 0 : found->second;
            // Each matched layer is removed, so whatever remains is rows under some other LAYERID.
            if (found != rows.end()) rows.erase(found);
            if (got != expected)
                throw std::runtime_error(std::string(table) + " has " + rtl::IntToStr(got) + " rows of " +
                                         LayerText(l) + " under its new identifier " + id + ", not " +
                                         rtl::IntToStr(expected));
        }
        if (!rows.empty()) {
            // Only the first leftover is reported. It is named as a layer's old identifier when it
            // is one.
            const auto& [id, count] = *rows.begin();
            std::string whose = " (no layer's)";
            for (int l = 0; l < kMode1Layers; ++l)
                if (id == Mode1LayerID(l)) whose = " (the old identifier of " + LayerText(l) + ")";
            throw std::runtime_error("after mode 1, " + std::string(table) + " has " + rtl::IntToStr(count) +
                                     " rows with LAYERID " + id + whose);
        }
    }
}

} // namespace

void RunMode(TDriver driver, const std::string& folder, TMeasure& m, TLayout layout)
{
    TQuietHost host({{LayerID(), "Слой"}});
    const rtl::RefPtr<IUdb> spatial = TimedRun(driver, folder, layout, cmSpatialObjects, host, m);
    // Mode 2 is checked through a single object, the first of sector 0.
    if (ReadSectorObjects(*spatial, SectorID(0)).front().ID != NewObjectID(0, 0))
        throw std::runtime_error("mode 2 did not renumber");
}

void RunMode1(TDriver driver, int sectors, const std::string& folder, TMeasure& m, TLayout layout)
{
    std::vector<std::pair<std::string, std::string>> layers;
    // All kMode1Layers layers are chosen, so every layer and all of its sectors and objects are
    // renumbered in one run.
    for (int l = 0; l < kMode1Layers; ++l) layers.emplace_back(Mode1LayerID(l), Mode1LayerName(l));
    TQuietHost host(std::move(layers));
    const rtl::RefPtr<IUdb> spatial = TimedRun(driver, folder, layout, cmSystemObjects, host, m);
    // Checks per layer: renamed, the row counts that Mode1LayerSectors gives, and no rows left
    // under an old or unknown identifier.
    CheckMode1(*spatial, sectors);
}

} // namespace modebench
