#pragma once

#include "dicom/records/UnifiedProceduresWorklist.h"
#include "dicom/records/UpsCancelReason.h"

#include <QString>

#include <optional>

// Whether the texts of a workitem fit the columns that keep them in the database in use: the
// VARCHAR columns (UIDs, Patient ID, accession number, admission ID) hold their width in
// characters on both servers, a TEXT column any length on PostgreSQL but 65,535 bytes of UTF-8 on
// MariaDB and MySQL. A text that does not fit would fail the statement (or be cut), so callers
// refuse it before, naming the attribute it came from.
class UpsTextColumns {
public:
    struct Overlong {
        QString attribute;  // the attribute's keyword, by the sequence that holds it where it is nested
        QString room;  // what its column holds ("64 characters")
    };

    // The first text of the workitem longer than its column; none when all fit. Dates and times
    // are left out: the reader keeps only valid ones.
    static std::optional<Overlong> firstOverlong(const UnifiedProceduresWorklist& workitem);
    // The same for the texts of a cancel request's reason that columns keep (its code).
    static std::optional<Overlong> firstOverlong(const UpsCancelReason& reason);
};
