// Mode 1: the changers of the system objects, the style step and the
// reference-book pass over the semantic-table descriptions.
//
// Beyond the columns each kind's own table names, a layer's themes refer to
// it (VELMO_THEMES.LAYERID), and styles and rasters, like every other kind,
// have preference and access rows keyed by their identifier; all of these
// are rewritten with the object. Reference-book references are rewritten
// record by record, so a description keeps every record it stores.
#include "Tools/Parvane/SysObjectChanges.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Tools/Parvane/ChangeEngine.h"
#include "Tools/Parvane/ChangeRoutines.h"
#include "Tools/Parvane/SpatialChanges.h"
#include "gismodel/SectorData.h"
#include "gismodel/SemTableData.h"
#include "gismodel/VelmoTables.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/TextUtils.h"
#include "platform/rtl/Variant.h"

namespace {

// The rasters of a raster map; the map's identifier is a parameter.
const std::string kRastersOfMapSql = std::string("SELECT ID FROM ") + VelmoTable::Rasters + " WHERE PLANEID = ?";

// Wraps a text as the parameter value that the prepared statements and cursor lookups below take.
rtl::Variant Str(const std::string& text) { return rtl::Variant(text); }

// Column index 0, used for cursors that select a single column (sector identifiers, raster
// identifiers, sector blobs).
const rtl::Variant kFirstColumn(std::int32_t{0});

// The first column of every row as text (empty texts left out).
std::vector<std::string> FirstColumnTexts(const rtl::RefPtr<IUdbCursor>& cursor)
{
    // A null cursor yields an empty list, and the callers then have nothing to change.
    std::vector<std::string> texts;
    if (!cursor) return texts;
    for (; !cursor->Eof(); cursor->Next()) {
        std::string text = cursor->AsString(kFirstColumn, std::string());
        if (!text.empty()) texts.push_back(std::move(text));
    }
    // The cursor is closed only after the loop has read every row.
    cursor->Close();
    return texts;
}

// What a referencing column refers to: the kinds by their bits, and the
// rasters of a raster map, which are no kind of their own.
constexpr std::uint32_t Of(TSysObjectKind kind) { return std::uint32_t{1} << kind; }
// A bit of its own, used by no system-object kind. It appears only inside kEveryObject, so
// ReplaceReferences(kRasters, ...) rewrites just a raster's Prefs.OBJECTID and
// AccessRights.OBJECTID rows.
constexpr std::uint32_t kRasters = std::uint32_t{1} << 9;
// Every object has preference and access rows; a raster map has them as a
// vector map, since its changer does all a vector map's changer does.
constexpr std::uint32_t kEveryObject = Of(sokArea) | Of(sokRefBook) | Of(sokProject) | Of(sokVectorMap) | Of(sokLayer) |
                                       Of(sokStyle) | Of(sokSemTable) | Of(sokRelation) | kRasters;

// One line of the reference table: the bit set of what the column refers to, and the table and
// column to rewrite.
struct TReference {
    std::uint32_t RefersTo;
    const char* Table;
    const char* Column;
};

// The columns that hold another object's identifier, in the order they are
// rewritten. A new referencing column is one more line.
const TReference kReferences[] = {
    {Of(sokArea), VelmoTable::Maps, "GPID"},
    {Of(sokArea), VelmoTable::Projects, "GPID"},
    {Of(sokProject), VelmoTable::ProjectContents, "PROJECTID"},
    {Of(sokProject), VelmoTable::Prefs, "PROJECTID"},
    {Of(sokVectorMap), VelmoTable::Layers, "PLANEID"},
    {Of(sokVectorMap), VelmoTable::ProjectContents, "PLANEID"},
    {Of(sokRasterMap), VelmoTable::Rasters, "PLANEID"},
    {Of(sokLayer), VelmoTable::Sectors, "LAYERID"},
    {Of(sokLayer), VelmoTable::ObjInfo, "LAYERID"},
    {Of(sokLayer), VelmoTable::Styles, "LAYERID"},
    {Of(sokLayer), VelmoTable::SemTables, "LAYERID"},
    {Of(sokLayer), VelmoTable::Relations, "LAYER1ID"},
    {Of(sokLayer), VelmoTable::Relations, "LAYER2ID"},
    {Of(sokLayer), VelmoTable::Themes, "LAYERID"},
    {kEveryObject, VelmoTable::Prefs, "OBJECTID"},
    {Of(sokProject), VelmoTable::Prefs, "DATA"},
    {Of(sokProject), VelmoTable::Modules, "OWNEROBJECTID"},
    {kEveryObject, VelmoTable::AccessRights, "OBJECTID"},
};

} // namespace

// Keeps references to the run's context, host and both databases, so the context must outlive the
// changer.
TSysObjectChanges::TSysObjectChanges(const TRunContext& run)
    : run_(run), host_(run.Host), db_(run.Db), semDb_(run.SemDb)
{
}

// The order matters: a parent's new identifier is in the chosen list before its children's step
// runs. Styles follow layers, and ChangeStyleIDs groups them by their parent (layer) identifier.
// Semantic tables and relations also come after layers.
void TSysObjectChanges::ChangeSystemObjects()
{
    CheckSelection();
    ChangeObjectsOfKind(sokArea, &TSysObjectChanges::ChangeAreaID);
    ChangeObjectsOfKind(sokProject, &TSysObjectChanges::ChangeProjectID);
    ChangeObjectsOfKind(sokRefBook, &TSysObjectChanges::ChangeRefBookID);
    ChangeObjectsOfKind(sokRasterMap, &TSysObjectChanges::ChangeRasterMapID);
    ChangeObjectsOfKind(sokVectorMap, &TSysObjectChanges::ChangeVectorMapID);
    ChangeObjectsOfKind(sokLayer, &TSysObjectChanges::ChangeLayerID);
    ChangeStyleIDs();
    ChangeObjectsOfKind(sokSemTable, &TSysObjectChanges::ChangeSemTableID);
    ChangeObjectsOfKind(sokRelation, &TSysObjectChanges::ChangeRelationID);
}

// Runs before any kind is changed, so a style without a layer stops the run while nothing has been
// written. Only styles are checked here.
void TSysObjectChanges::CheckSelection()
{
    // A style's layer is its parent identifier: the layer's identifier now,
    // and its new one once the layer step renumbered it. Without one, its
    // sectors cannot be found.
    const TVelmoSysObjectList& objects = run_.SysObjects;
    for (int i = 0; i < objects.Count(); ++i) {
        const TVelmoSysObject* obj = objects.GetItem(i);
        if (obj && obj->Kind == sokStyle)
            RTL_ASSERT(!obj->ParentID.empty(),
                       rtl::Format(SysObjectText::NoLayerForStyle, obj->Name.c_str(), obj->ID.c_str()));
    }
}

// ---- one kind ---------------------------------------------------------------------------

void TSysObjectChanges::ChangeObjectsOfKind(TSysObjectKind kind, TChanger changer)
{
    // A cancel before this kind skips it without a log title; a kind with no chosen objects is
    // skipped the same way.
    if (run_.Cancelled) return;
    TVelmoSysObjectList objects;
    TVelmoSysObjectList::SelectByKind(objects, run_.SysObjects, kind);
    if (objects.Count() == 0) return;

    const TSysObjectKindInfo& info = SysObjectKindInfo(kind);
    run_.Log.WriteLog(info.ChangeTitle);
    // One progress step per chosen object of the kind, whether or not it gets a new identifier.
    WithProgress(host_, info.ChangeTitle, objects.Count(), [&] {
        for (int i = 0; i < objects.Count() && !run_.Cancelled; ++i) {
            TVelmoSysObject* obj = objects.GetItem(i);
            host_.StepProgress(std::string(info.Name) + ": " + obj->Name, 1);
            // Copied apart from obj->ID, because SetID below replaces that field while the
            // changer's transaction and the log still need the old value.
            const std::string oldID = obj->ID;
            bool changed = false;
            std::string newID;
            // The run's identifier map decides. When changed comes back false, the object keeps
            // its identifier and nothing is written or logged for it.
            run_.NewIDs.NewIDStrFor(oldID, changed, newID);
            if (!changed) continue;
            // Each object is one transaction. An exception here leaves the loop before the log
            // line and the SetID, so an object whose change was undone keeps its old identifier in
            // the chosen list.
            run_.Transactions.ChangeItem([&] { (this->*changer)(oldID, newID); });
            // Reached only after the commit, so the log names only pairs that reached the
            // database.
            run_.Log.LogIDChange(oldID, newID);
            TVelmoSysObjectList& chosen = run_.SysObjects;
            chosen.SetID(chosen.IndexOf(obj), newID);
        }
    });
}

std::int32_t TSysObjectChanges::ReplaceIDInColumn(const std::string& table, const std::string& column,
                                                  const std::string& oldID, const std::string& newID)
{
    // The same column is both the SET and the WHERE parameter. That is why the values go in the
    // order new, then old.
    const auto command = PrepareUpdate(db_, table, {UdbStrParam(column)}, {UdbStrParam(column)}, false);
    command->Execute({Str(newID), Str(oldID)});
    // The count is returned for ReplaceKey's check. ReplaceReferences ignores it, because a
    // referencing column may hold any number of rows, including none.
    const std::int32_t rows = command->RowsAffected();
    host_.TickSpinner(true);
    return rows;
}

void TSysObjectChanges::ReplaceKey(const TColumn& key, const std::string& oldID, const std::string& newID)
{
    // Exactly one row must change. Zero means the object's own row is missing; more than one means
    // its key is duplicated. Either way the transaction fails.
    CheckCondition(ReplaceIDInColumn(key.Table, key.Column, oldID, newID) == 1, SysObjectText::OwnRowNotFound);
}

void TSysObjectChanges::ReplaceReferences(std::uint32_t what, const std::string& oldID, const std::string& newID)
{
    // Every line whose bit set shares a bit with what is rewritten, in table order. For example,
    // Of(sokProject) reaches ProjectContents.PROJECTID, Prefs.PROJECTID, Prefs.OBJECTID,
    // Prefs.DATA, Modules.OWNEROBJECTID and AccessRights.OBJECTID, the two OBJECTID lines through
    // kEveryObject.
    for (const TReference& r : kReferences)
        if (r.RefersTo & what) ReplaceIDInColumn(r.Table, r.Column, oldID, newID);
}

// ---- the changers ---------------------------------------------------------------------------

void TSysObjectChanges::ChangeAreaID(const std::string& oldID, const std::string& newID)
{
    ReplaceKey({VelmoTable::Areas, "ID"}, oldID, newID);
    ReplaceReferences(Of(sokArea), oldID, newID);
}

void TSysObjectChanges::ChangeProjectID(const std::string& oldID, const std::string& newID)
{
    ReplaceKey({VelmoTable::Projects, "ID"}, oldID, newID);
    ReplaceReferences(Of(sokProject), oldID, newID);
}

void TSysObjectChanges::ChangeRefBookID(const std::string& oldID, const std::string& newID)
{
    ReplaceKey({VelmoTable::RefBooks, "ID"}, oldID, newID);
    ReplaceReferences(Of(sokRefBook), oldID, newID);
    UpdateRefBookFields(oldID, newID);
}

void TSysObjectChanges::ChangeVectorMapID(const std::string& oldID, const std::string& newID)
{
    ReplaceKey({VelmoTable::Maps, "ID"}, oldID, newID);
    ReplaceReferences(Of(sokVectorMap), oldID, newID);
}

void TSysObjectChanges::ChangeRasterMapID(const std::string& oldID, const std::string& newID)
{
    // The vector-map part comes first: the map's row in the maps table, its layers and project
    // contents, and its preference and access rows under the vector-map bit.
    ChangeVectorMapID(oldID, newID);
    ReplaceKey({VelmoTable::RasterMaps, "ID"}, oldID, newID);
    // This rewrites Rasters.PLANEID to the new identifier. It must run before ChangeRasterIDs,
    // which selects the rasters by the map's new identifier.
    ReplaceReferences(Of(sokRasterMap), oldID, newID);
    ChangeRasterIDs(newID);
}

void TSysObjectChanges::ChangeRasterIDs(const std::string& mapID)
{
    // The raster identifiers are read into memory first, so the cursor is closed before any raster
    // row is updated.
    const std::vector<std::string> rasters =
        FirstColumnTexts(PrepareSQL(db_, kRastersOfMapSql, {udtString}, false)->Execute({Str(mapID)}));
    const auto update = PrepareUpdate(db_, VelmoTable::Rasters, {UdbStrParam("ID")}, {UdbStrParam("ID")}, true);
    for (const std::string& oldID : rasters) {
        // Cancel stops between rasters. The rasters already renumbered stay part of the map's
        // transaction.
        if (run_.Cancelled) break;
        if (StrToBinID(oldID) == 0) continue; // not an identifier: never mapped
        // A raster's new identifier comes straight from the generator, not from the run's
        // identifier map, so every raster with a valid identifier changes.
        const std::string newID = BinIDToStr(run_.Generator.NextID());
        update->Execute({Str(newID), Str(oldID)});
        CheckCondition(update->RowsAffected() == 1, SysObjectText::WrittenRowNotFound);
        // Only the raster's preference and access rows refer to it, through kEveryObject's raster
        // bit.
        ReplaceReferences(kRasters, oldID, newID);
    }
}

void TSysObjectChanges::ChangeLayerID(const std::string& oldID, const std::string& newID)
{
    ReplaceKey({VelmoTable::Layers, "ID"}, oldID, newID);
    ReplaceReferences(Of(sokLayer), oldID, newID);
}

void TSysObjectChanges::ChangeSemTableID(const std::string& oldID, const std::string& newID)
{
    ReplaceKey({VelmoTable::SemTables, "ID"}, oldID, newID);
    ReplaceReferences(Of(sokSemTable), oldID, newID);
}

void TSysObjectChanges::ChangeRelationID(const std::string& oldID, const std::string& newID)
{
    ReplaceKey({VelmoTable::Relations, "ID"}, oldID, newID);
    ReplaceReferences(Of(sokRelation), oldID, newID);
}

// ---- styles ---------------------------------------------------------------------------------

void TSysObjectChanges::ChangeStyleIDs()
{
    // Styles are selected from the chosen list as it stands after the layer step, so their parent
    // identifiers already name the layers' new identifiers.
    TVelmoSysObjectList styles;
    TVelmoSysObjectList::SelectByKind(styles, run_.SysObjects, sokStyle);
    if (run_.Cancelled || styles.Count() == 0) return;

    const char* const title = SysObjectKindInfo(sokStyle).ChangeTitle;
    run_.Log.WriteLog(title);
    WithProgress(host_, title, styles.Count(), [&] {
        std::vector<std::string> layers;
        // Collects each distinct layer once, in the order its first style appears. The linear
        // search is enough for a list of layer identifiers.
        for (int i = 0; i < styles.Count(); ++i) {
            const std::string& layer = styles.GetItem(i)->ParentID;
            if (std::find(layers.begin(), layers.end(), layer) == layers.end()) layers.push_back(layer);
        }
        for (const std::string& layer : layers) {
            if (run_.Cancelled) break;
            TVelmoSysObjectList layerStyles;
            // The styles of one layer come from the full chosen list, not from the selection
            // above, so each layer gets all its chosen styles in one call.
            TVelmoSysObjectList::SelectByParent(layerStyles, run_.SysObjects, sokStyle, layer);
            ChangeLayerStyleIDs(layer, layerStyles);
        }
    });
}

void TSysObjectChanges::ChangeLayerStyleIDs(const std::string& layerID, const TVelmoSysObjectList& styles)
{
    // A layer with no styles gets no transaction.
    if (styles.Count() == 0) return;
    struct TChanged {
        TVelmoSysObject* Style;
        std::string OldID;
        std::string NewID;
    };
    std::vector<TChanged> changed;
    TIDMapList map;
    // Everything in this lambda runs inside the layer's single transaction: the style rows, their
    // references and the sector blobs.
    const auto change = [&] {
        const auto update = PrepareUpdate(db_, VelmoTable::Styles, {UdbStrParam("ID")}, {UdbStrParam("ID")}, true);
        map.BeginUpdate(styles.Count(), 100);
        try {
            for (int i = 0; i < styles.Count() && !run_.Cancelled; ++i) {
                TVelmoSysObject* style = styles.GetItem(i);
                host_.StepProgress(SysObjectText::StyleStep + style->Name, 1);
                bool isNew = false;
                std::string newID;
                run_.NewIDs.NewIDStrFor(style->ID, isNew, newID);
                // Every style goes into the map, changed or not. An unchanged style therefore maps
                // to itself and leaves its shapes untouched.
                map.AddMappingStr(style->ID, newID, true);
                if (!isNew) continue;
                update->Execute({Str(newID), Str(style->ID)});
                CheckCondition(update->RowsAffected() == 1, SysObjectText::WrittenRowNotFound);
                ReplaceReferences(Of(sokStyle), style->ID, newID);
                changed.push_back({style, style->ID, newID});
            }
        } catch (...) {
            // EndUpdate runs on both paths, so the map is never left mid-update when an error
            // escapes.
            map.EndUpdate();
            throw;
        }
        map.EndUpdate();
        host_.StepProgress(SysObjectText::UpdatingSectors, 0);
        // Runs only once every style row of the layer has been rewritten, so the sectors use the
        // same map that the rows followed.
        UpdateLayerSectorStyles(layerID, map);
    };
    // Cleared before the transaction, so a flag left over from a previous layer cannot steer this
    // layer's error handling.
    writingSector_ = false;
    try {
        run_.Transactions.ChangeItem(change);
    } catch (...) {
        // The blob file refuses every write while any block of it is
        // damaged: the sectors it cannot give back are the ones to name.
        if (std::exchange(writingSector_, false)) ThrowIfSectorsUnreadable(run_);
        throw;
    }
    // Only what committed is logged and followed by the chosen list.
    TVelmoSysObjectList& chosen = run_.SysObjects;
    // Reached only after the layer's transaction committed. On failure none of the layer's styles
    // are logged or renamed in the chosen list.
    for (const TChanged& c : changed) {
        run_.Log.LogIDChange(c.OldID, c.NewID);
        chosen.SetID(chosen.IndexOf(c.Style), c.NewID);
    }
}

void TSysObjectChanges::UpdateLayerSectorStyles(const std::string& layerID, const TIDMapList& map)
{
    // An empty map means no style of the layer was chosen for this pass, so no sector is read.
    if (map.Count() == 0) return;
    const std::vector<std::string> sectors = FirstColumnTexts(
        PrepareSelect(db_, VelmoTable::Sectors, {"ID"}, {UdbStrParam("LAYERID")}, false)->Execute({Str(layerID)}));
    if (sectors.empty()) return;

    // The two statements are kept in members so that UpdateSectorStyles, called once per sector,
    // reuses them. Both are released on every exit path.
    sectorRead_ = PrepareSelect(db_, VelmoTable::Sectors, {"OBJECTS"}, {UdbStrParam("ID")}, true);
    sectorWrite_ = PrepareUpdate(db_, VelmoTable::Sectors, {UdbBlobParam("OBJECTS")}, {UdbStrParam("ID")}, true);
    try {
        const int count = static_cast<int>(sectors.size());
        for (int i = 0; i < count; ++i) {
            const std::string& sector = sectors[static_cast<std::size_t>(i)];
            // The position shown is the loop index i, counted from zero.
            host_.StepProgress(rtl::Format(SysObjectText::UpdatingSector, sector.c_str(), i, count), 0);
            UpdateSectorStyles(layerID, sector, map);
        }
    } catch (...) {
        sectorRead_ = nullptr;
        sectorWrite_ = nullptr;
        throw;
    }
    sectorRead_ = nullptr;
    sectorWrite_ = nullptr;
}

void TSysObjectChanges::UpdateSectorStyles(const std::string& layerID, const std::string& sectorID,
                                           const TIDMapList& map)
{
    // Guards the rule that this method runs only from UpdateLayerSectorStyles, while the
    // statements exist.
    RTL_ASSERT(sectorRead_ && sectorWrite_, rtl::SAssertionFailed);
    const rtl::RefPtr<TSectorData> sector(new TSectorData);
    try {
        const auto cursor = sectorRead_->Execute({Str(sectorID)});
        // A sector whose row cannot be found is skipped, and nothing is written for it.
        if (!cursor) return;
        if (cursor->Eof()) {
            cursor->Close();
            return;
        }
        LoadSectorFromBlob(*sector, cursor->AsBlob(kFirstColumn));
        cursor->Close();
    } catch (...) {
        // The layer's name is known when the layer was chosen too.
        const TVelmoSysObject* layer = run_.SysObjects.LookupID(layerID);
        // Both the cursor and the blob decoding are covered. The layer's name is empty when the
        // layer is not in the chosen list.
        RethrowWithPlace(run_.Log, SectorLoadPlace(sectorID, layer ? layer->Name : std::string(), layerID));
    }
    bool changed = false;
    for (int i = 0; i < sector->Objects.Count(); ++i) {
        const TMapObjectData* object = sector->Objects.GetItem(i);
        for (int j = 0; j < object->Shapes.Count(); ++j) {
            TShapeData* shape = object->Shapes.GetItem(j);
            const BinID styleID = map.MapID(shape->StyleID);
            // A style identifier equal to what MapID returns is left alone. A sector is written
            // only if at least one shape's style changed.
            if (styleID == shape->StyleID) continue;
            shape->StyleID = styleID;
            changed = true;
        }
    }
    if (!changed) return;
    rtl::Variant blob;
    SaveSectorToBlob(*sector, blob);
    // The flag is set only around the write itself. A failed Execute leaves it set for
    // ChangeLayerStyleIDs' catch, while the RowsAffected assertion below runs with it cleared and
    // does not trigger the blob check.
    writingSector_ = true;
    sectorWrite_->Execute({blob, Str(sectorID)});
    writingSector_ = false;
    RTL_ASSERT(sectorWrite_->RowsAffected() == 1, SysObjectText::WrittenRowNotFound);
}

// ---- reference books ------------------------------------------------------------------------

void TSysObjectChanges::UpdateRefBookFields(const std::string& oldID, const std::string& newID)
{
    const BinID oldBook = StrToBinID(oldID);
    const BinID newBook = StrToBinID(newID);
    // Text that gives no identifier (zero), or an old and new value that are the same, means there
    // is nothing to rewrite.
    if (oldBook == 0 || newBook == 0 || oldBook == newBook) return;
    // The new identifier is written back in the form BinIDToStr gives, not as the text passed in.
    const std::string newText = BinIDToStr(newBook);

    const std::int32_t rows = RecordCount(db_, VelmoTable::SemTables);
    // One step per semantic-table row, plus one for the saving step below.
    WithProgress(host_, SysObjectText::RefBookFieldsProgress, rows + 1, [&] {
        // The descriptions to write back: row identifier and records. The pass
        // is not cancelled half way: a book and its descriptions change together.
        std::vector<std::pair<std::string, std::vector<TAdditionalDataRecord>>> kept;
        {
            const auto cursor = SelectAll(db_, VelmoTable::SemTables);
            // All matching descriptions are gathered before any is written, so the updates run
            // only after the cursor over the same table is closed.
            for (; cursor && !cursor->Eof(); cursor->Next()) {
                const std::string rowID = cursor->AsString(Str("ID"), std::string());
                const std::string tableName = rtl::Trim(cursor->AsString(Str("TABLENAME"), std::string()));
                const std::string semName = rtl::Trim(cursor->AsString(Str("SEMTABLENAME"), std::string()));
                try {
                    // A name that cannot go into SQL names no table the database could hold.
                    if (UsableTableName(tableName)) {
                        if (semDb_.TableExists(tableName)) {
                            rtl::TMemoryStream stream(BlobToStr(cursor->AsBlob(Str("REFBOOKFIELD"))));
                            TAdditionalData data = ReadAdditionalDataRecords(stream);
                            bool matched = false;
                            for (TAdditionalDataRecord& record : data.Records) {
                                // Only records that name the old book are changed; every other
                                // record is kept as stored. A description is kept for writing only
                                // if at least one record matched.
                                if (record.RefBookID() != oldBook) continue;
                                record.RefBookIDText = newText;
                                matched = true;
                            }
                            if (matched) kept.emplace_back(rowID, std::move(data.Records));
                        }
                    }
                } catch (const std::exception& e) {
                    // A std::exception from decoding or from the semantic database is rethrown
                    // with the description's semantic name and row identifier in front of its
                    // text. Other exceptions pass through unchanged.
                    throw rtl::Exception(
                        rtl::Format(SysObjectText::SemTableLoadError, semName.c_str(), rowID.c_str(), e.what()));
                }
                host_.TickSpinner(true);
            }
            if (cursor) cursor->Close();
        }
        if (kept.empty()) return;

        host_.StepProgress(SysObjectText::SavingChanges, 1);
        const auto update =
            PrepareUpdate(db_, VelmoTable::SemTables, {UdbBlobParam("REFBOOKFIELD")}, {UdbStrParam("ID")}, false);
        for (const auto& [rowID, records] : kept) {
            rtl::TMemoryStream stream;
            WriteAdditionalDataRecords(stream, records);
            update->Execute({rtl::Variant(stream.Bytes()), Str(rowID)});
            // Each kept description must update exactly one row, or the book's whole transaction
            // fails.
            RTL_ASSERT(update->RowsAffected() == 1, SysObjectText::CantUpdateSemTable);
        }
    });
}
