#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcitem.h"

// The keys of a UPS query that a workitem's rows can't answer, matched against the data set the
// workitem answers with: the Worklist Label, the scheduled workitem and station code sequences, and
// the Requested Procedure ID of the Referenced Request. A key matches as C-FIND keys do: empty or
// "*" matches everything, "*" and "?" are wildcards, a list of values matches any of them, and the
// keys of a sequence's item must all match one item of the workitem's sequence.
class UpsQueryMatch {
public:
    static bool matches(DcmItem& identifier, DcmItem& answer);
    // Adds each top-level key of the identifier that the answer lacks, empty: a C-FIND answer
    // carries every key it was asked for.
    static void addAskedKeys(DcmItem& identifier, DcmItem& answer);
};
