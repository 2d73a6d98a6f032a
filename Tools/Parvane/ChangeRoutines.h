// The small routines every mode of a change run shares: the condition check,
// the row count of a table, the conversions between blobs and the sector and
// semantic-table data they hold, the place of a sector added to an error,
// and the search for the sectors damage inside the blob file hits.
#pragma once

#include <cstdint>
#include <string>

#include "Tools/Parvane/ChangeLogs.h"
#include "UdbProject/Udbs.h"
#include "platform/rtl/Variant.h"

class TSectorData;
class TSemTableData;
struct TRunContext;

namespace RoutineText {
inline constexpr const char* SectorLoadFailed = "Ошибка загрузки сектора %s слоя %s (ID: %s)";
inline constexpr const char* SectorLoadFailedNoName = "Ошибка загрузки сектора %s слоя %s";
} // namespace RoutineText

// rtl::Exception with message when condition is false.
void CheckCondition(bool condition, const std::string& message);
// select count(*) of table; 0 for null.
std::int32_t RecordCount(IUdb& db, const std::string& table);

std::string BlobToStr(const rtl::Variant& blob);
rtl::Variant StrToBlob(const std::string& bytes);
void LoadSectorFromBlob(TSectorData& sector, const rtl::Variant& blob);
void SaveSectorToBlob(TSectorData& sector, rtl::Variant& blob);
void LoadSemTableFromBlob(TSemTableData& table, IUdbTableDef* tableDef, const rtl::Variant& blob);
void SaveSemTableToBlob(TSemTableData& table, rtl::Variant& blob);

// The sector and its layer, as said after an error's own text: the layer's
// name with its identifier, or the identifier alone when the name is empty.
std::string SectorLoadPlace(const std::string& sectorID, const std::string& layerName, const std::string& layerID);
// Call only inside a catch block. The error being handled gets place on a
// line after its own text (an rtl::Exception keeps its class; another
// standard exception passes on as an rtl::Exception; anything else passes
// on unchanged), the whole text is logged, and the error passes on. A log
// that cannot be written does not hide the error.
[[noreturn]] void RethrowWithPlace(TChangeLog& log, const std::string& place);

// A sector's layer by name: a chosen layer's, else the one VELMO_LAYERS
// holds (empty: none).
std::string LayerName(const TRunContext& run, const std::string& layerID);
// After a sector's blob could not be written. Damage inside the sector blob
// file makes the file refuse every write, whichever sector is written: when
// some sector's blob cannot be read, the first one's read error is raised
// with every such sector and its layer named after it, as a sector that
// cannot be loaded is, in the log too. Returns when there is none or the
// search itself fails, so that the write's own error passes on.
void ThrowIfSectorsUnreadable(const TRunContext& run);
