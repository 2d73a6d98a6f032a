// The routines the modes of a change run share.
#include "Tools/Parvane/ChangeRoutines.h"

#include <exception>
#include <utility>
#include <vector>

#include "Tools/Parvane/RunContexts.h"
#include "gismodel/SectorData.h"
#include "gismodel/SemTableData.h"
#include "gismodel/VelmoTables.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Streams.h"

void CheckCondition(bool condition, const std::string& message)
{
    if (!condition) throw rtl::Exception(message);
}

std::int32_t RecordCount(IUdb& db, const std::string& table)
{
    // The name is checked before it is put between brackets in the SQL text.
    CheckSqlName(table);
    const auto cursor = PrepareSQL(db, "select count(*) from [" + table + "]", {}, true)->Execute(nullptr, 0);
    // A query that yields no cursor, or no row, counts as 0.
    if (!cursor) return 0;
    const std::int32_t count = cursor->Eof() ? 0 : cursor->AsInteger(rtl::Variant(0), 0);
    cursor->Close();
    return count;
}

// ---- blobs ---------------------------------------------------------------------------

std::string BlobToStr(const rtl::Variant& blob)
{
    // Null and empty variants both give an empty string; otherwise each byte of the blob becomes
    // one char.
    if (blob.IsNull() || blob.IsEmpty()) return std::string();
    const rtl::ByteArray& bytes = blob.AsBytes();
    return std::string(bytes.begin(), bytes.end());
}

rtl::Variant StrToBlob(const std::string& bytes) { return rtl::Variant(rtl::ByteArray(bytes.begin(), bytes.end())); }

void LoadSectorFromBlob(TSectorData& sector, const rtl::Variant& blob)
{
    rtl::TMemoryStream stream(BlobToStr(blob));
    sector.LoadFromStream(stream);
}

void SaveSectorToBlob(TSectorData& sector, rtl::Variant& blob)
{
    rtl::TMemoryStream stream;
    sector.SaveToStream(stream);
    // The variant is replaced by the stream's bytes, so any previous value of blob is lost.
    blob = rtl::Variant(stream.Bytes());
}

void LoadSemTableFromBlob(TSemTableData& table, IUdbTableDef* tableDef, const rtl::Variant& blob)
{
    // A null table definition fails the assertion before any stream is built.
    RTL_ASSERT(tableDef != nullptr, rtl::SAssertionFailed);
    rtl::TMemoryStream stream(BlobToStr(blob));
    table.LoadStructure(*tableDef, &stream);
}

void SaveSemTableToBlob(TSemTableData& table, rtl::Variant& blob)
{
    rtl::TMemoryStream stream;
    table.SaveAdditionalData(stream);
    blob = rtl::Variant(stream.Bytes());
}

// ---- the place of an error ------------------------------------------------------------

std::string SectorLoadPlace(const std::string& sectorID, const std::string& layerName, const std::string& layerID)
{
    // An empty layer name picks the shorter format, which names only the sector and the layer
    // identifier.
    if (layerName.empty()) return rtl::Format(RoutineText::SectorLoadFailedNoName, sectorID.c_str(), layerID.c_str());
    return rtl::Format(RoutineText::SectorLoadFailed, sectorID.c_str(), layerName.c_str(), layerID.c_str());
}

void RethrowWithPlace(TChangeLog& log, const std::string& place)
{
    const auto logged = [&](const std::string& message) {
        try {
            log.WriteLog(message);
        } catch (...) {
            // The error that stopped the run is the one to pass on.
        }
    };
    try {
        // Rethrows the exception being handled so the clauses below can sort it by type. A type
        // that neither clause takes leaves this function unchanged.
        throw;
    } catch (rtl::Exception& e) {
        // The message is extended in place, and the bare throw then passes on the same object, so
        // its class is kept.
        e.SetMessage(e.Message() + "\r\n" + place);
        logged(e.Message());
        throw;
    } catch (const std::exception& e) {
        const std::string message = e.what() + std::string("\r\n") + place;
        logged(message);
        // Converted to rtl::Exception, so the caller sees the message with the place added under
        // one type.
        throw rtl::Exception(message);
    }
}

// ---- damage inside the sector blob file -------------------------------------------------------

std::string LayerName(const TRunContext& run, const std::string& layerID)
{
    // A layer chosen for the run answers without a query. Otherwise the name comes from the layers
    // table, and a missing cursor or row gives an empty name.
    if (const TVelmoSysObject* layer = run.SysObjects.LookupID(layerID)) return layer->Name;
    std::string name;
    const rtl::RefPtr<IUdbCursor> cursor =
        PrepareSelect(run.Db, VelmoTable::Layers, {"LAYERNAME"}, {UdbStrParam("ID")}, true)
            ->Execute({rtl::Variant(layerID)});
    if (!cursor) return name;
    if (!cursor->Eof()) name = cursor->AsString(rtl::Variant(0), std::string());
    cursor->Close();
    return name;
}

void ThrowIfSectorsUnreadable(const TRunContext& run)
{
    std::exception_ptr firstError;
    std::string places;
    try {
        // All IDs are read and the cursor closed before any blob is read, so the scan and the blob
        // reads never share an open cursor.
        std::vector<std::pair<std::string, std::string>> sectors; // ID, LAYERID
        const rtl::RefPtr<IUdbCursor> cursor =
            PrepareSelect(run.Db, VelmoTable::Sectors, {"ID", "LAYERID"}, {}, false)->Execute(nullptr, 0);
        if (cursor) {
            for (; !cursor->Eof(); cursor->Next())
                sectors.emplace_back(cursor->AsString(rtl::Variant(0), std::string()),
                                     cursor->AsString(rtl::Variant(1), std::string()));
            cursor->Close();
        }
        const rtl::RefPtr<IUdbSQLCommand> select =
            PrepareSelect(run.Db, VelmoTable::Sectors, {"OBJECTS"}, {UdbStrParam("ID")}, true);
        for (const auto& [sectorID, layerID] : sectors) {
            try {
                const rtl::RefPtr<IUdbCursor> blob = select->Execute({rtl::Variant(sectorID)});
                // Reading the blob is the test: a damaged place in the blob file throws here.
                if (blob && !blob->Eof()) blob->AsBlob(rtl::Variant(0));
                if (blob) blob->Close();
            } catch (...) {
                // Only the first error is kept to be rethrown, while every failing sector is added
                // to the places, one per line.
                if (!firstError) firstError = std::current_exception();
                if (!places.empty()) places += "\r\n";
                places += SectorLoadPlace(sectorID, LayerName(run, layerID), layerID);
            }
            // Ticks once per sector, whether its blob could be read or not.
            run.Host.TickSpinner(true);
        }
    } catch (...) {
        // A search that cannot be made leaves the write's own error to pass on.
        return;
    }
    // With no unreadable sector it returns, so the caller's own write error passes on.
    if (!firstError) return;
    try {
        // The stored error is rethrown so that RethrowWithPlace, which needs an error being
        // handled, can add the places and log them.
        std::rethrow_exception(firstError);
    } catch (...) {
        RethrowWithPlace(run.Log, places);
    }
}
