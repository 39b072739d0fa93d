#pragma once

#include "db/DbResult.h"

class SqlConnection;

// The counts and modalities kept beside the study and series rows (STUDY_SUMMARIES,
// SERIES_SUMMARIES). The database's triggers keep them with every row written or deleted; this
// counts them again from the rows, for the index refresh.
class IndexSummaries {
public:
    // The summaries of the series' study and of every series of it, made when missing and counted
    // from the rows, in one transaction of its own, run again after a deadlock with a store. Done
    // also when the series has no row.
    static DbStatus recount(SqlConnection& connection, int seriesId);
};
