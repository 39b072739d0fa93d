#pragma once

#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"
#include "http/ResourceHandler.h"

#include <optional>

// The stored objects a WADO-RS path names: a study, a series of it or one instance of that series.
class WadoObjects {
public:
    enum class Level { Study, Series, Instance };

    // The objects whose study, series and SOP Instance UIDs equal those of the path, as far as the
    // level reads them, in series and instance order; an empty list when a UID of the path is no
    // UID (digits and dots). Nothing when the index can't be searched.
    static std::optional<RecordList<DicomObject>> find(Level level, const Http::ResourceHandler::Parameters& path);
};
