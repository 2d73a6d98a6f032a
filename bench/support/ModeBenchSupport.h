// What the benchmarks of modes 1 and 2 share: the generated pairs, their
// drivers, a process of its own per measurement and the runs of the modes.
//
// Mode 2's pair: one layer of sectors of 100 objects, one semantic table
// keyed on ID with a row per object, an index row per object, and links
// between pairs of objects for a tenth of them.
//
// Mode 1's pair: four layers holding 40 %, 30 %, 20 % and 10 % of the
// objects in sectors of 100 objects, so its size is a multiple of 1,000
// objects; each layer has a style that its objects' shapes use, and each
// object its index row. It has no semantic table and no links: renumbering
// a layer rewrites neither.
#pragma once

#include <functional>
#include <string>

#include "tests/support/VelmoFixture.h"

namespace modebench {

inline constexpr int kObjectsPerSector = 100;
// Every 20th object is linked to the next one: a tenth of the objects are in links.
inline constexpr int kLinkEvery = 20;
inline constexpr const char* kSemTable = "SEM_DATA";

std::string LayerID();
std::string SectorID(int sector);
std::string ObjectID(int sector, int object);
// Mode 2 opens group 2 (the counter of group 1 is in use) and numbers from 1001 in sector and blob order.
std::string NewObjectID(int sector, int object);
inline bool Linked(int index) { return index % kLinkEvery == 0; }

velmotest::TVelmoDesc BenchDesc(int sectors);

// ---- mode 1's pair

inline constexpr int kMode1Layers = 4;
// Mode 1's pairs have a multiple of this many sectors: a tenth of them is a whole number.
inline constexpr int kMode1SectorUnit = 10;

// Layer 0 is the largest.
std::string Mode1LayerID(int layer);
std::string Mode1LayerName(int layer);
// The sectors of a layer in a pair of `sectors` sectors: 4, 3, 2 and 1 tenths of them.
int Mode1LayerSectors(int layer, int sectors);
// The layers' sectors follow each other: SectorID(s) and ObjectID(s, o) as in mode 2's pair.
// std::invalid_argument unless sectors is a positive multiple of kMode1SectorUnit.
velmotest::TVelmoDesc Mode1Desc(int sectors);

// ---- drivers

enum TDriver { dSqlite = 0, dParadox = 1 };

velmotest::TUdbOpener Opener(TDriver driver);
const char* DriverName(TDriver driver);

// Generates the pair (in the system's temporary folder, in one transaction
// per database) and moves its files to folder, which is missing or empty.
void Generate(TDriver driver, int sectors, const std::string& folder);
// The same for the pair desc describes (Mode1Desc, ...).
void Generate(TDriver driver, const velmotest::TVelmoDesc& desc, const std::string& folder);

// Where the halves of a pair lie: each in a folder of its own in the pair's
// folder ("spatial" and "semantic", as Generate leaves them), or both in the
// pair's folder itself (Paradox tables only).
enum TLayout { lTwoFolders = 0, lOneFolder = 1 };

// Copies the tables of the Paradox pair that Generate left in from into
// to, which is missing or empty: both halves in one folder. The journals'
// files stay behind.
void JoinHalves(const std::string& from, const std::string& to);

// ---- measurements in a process of their own

// What a measuring process sends back through a pipe (plain bytes).
struct TMeasure {
    double seconds = 0;         // wall time of the timed part
    double cpuSeconds = 0;      // user + system time of the timed part
    double systemSeconds = 0;   // the system time of it
    long peakBeforeKB = 0;      // ru_maxrss when the timed part starts
    long peakAfterKB = 0;       // ... and when it ends
    long syncs = 0;             // fsync and fdatasync calls during the timed part
    long long bytesWritten = 0; // bytes handed to write calls during it (wchar of /proc/self/io)
    char error[1000] = {};      // the text of an exception the measurement threw
};

// The timed part of a measurement: starts when made, fills m on Stop.
class TTimedPart {
public:
    explicit TTimedPart(TMeasure& m);
    void Stop();

private:
    TMeasure& m_;
    double wallStart_;
    double cpuStart_;
    double systemStart_;
    long syncsStart_;
    long long writtenStart_;
};

// Runs fn in a child process and returns what it measured; an exception
// thrown there comes back as a std::runtime_error with its text.
TMeasure InChild(const std::function<void(TMeasure&)>& fn);

// fsync and fdatasync calls of this process so far (the bench executables
// count them on their way to the C library).
long SyncCalls();

// Opens the pair in folder, laid out as layout says, runs mode 2 on its
// layer (the timed part) and checks that the first object got its new
// identifier.
void RunMode(TDriver driver, const std::string& folder, TMeasure& m, TLayout layout = lTwoFolders);

// Opens mode 1's pair of `sectors` sectors in folder, runs mode 1 on all its
// layers (the timed part) and checks that every layer got a new identifier
// and that VELMO_SECTORS and VELMO_OBJINFO hold each layer's rows under it
// and none under an old one (std::runtime_error otherwise).
void RunMode1(TDriver driver, int sectors, const std::string& folder, TMeasure& m, TLayout layout = lTwoFolders);

} // namespace modebench
