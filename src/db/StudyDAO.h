#pragma once

#include "db/DbResult.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/RecordList.h"
#include "dicom/records/Study.h"

#include <QSharedPointer>
#include <QString>

#include <memory>

class SqlConnection;

// The study rows of the index (DICOM_STUDIES) and the study searches. The calls taking a connection
// join the caller's transaction; the others take a pooled connection of their own. Each returns true
// when its statements ran, rows or not; records are handed out owned (StudyRows reads them).
class StudyDAO {
public:
    // Inserts the study, or finds the row another association stored first; the study's row id is
    // set either way.
    // Inserts the study or finds the row another association stored first; `inserted`, when given,
    // tells which.
    static bool insert(Study& study, QSharedPointer<SqlConnection> connection, bool* inserted = nullptr);
    static bool _insert(Study& study, QSharedPointer<SqlConnection> connection);
    // The row id of a study: -1 without a row, 0 when the statement failed.
    static int selectStudyId(const QString& studyUid, QSharedPointer<SqlConnection> connection);

    // `study` becomes a new record when the study has a row with at least one series, and stays as
    // it was otherwise.
    static bool selectByUid(const QString& studyUid, std::unique_ptr<Study>& study);
    static bool selectStudyIdBySeriesUid(const QString& seriesUid, int& studyId);
    static bool findIdByUid(const QString& studyUid, int& studyId);

    // The administration's paged search over the study keys of the conditions, ordered by the sort
    // key (then by row id, so that pages never overlap). The total of matches without paging is
    // stored when `total` is given.
    // The studies are appended to the list.
    static bool search(const AttributeMap& conditions, RecordList<Study>& studies, int* total, int limit, int offset,
                       const QString& sortKey, bool ascending);
    // The DICOMweb search over study, series and object keys, in row id order.
    static bool searchPage(const AttributeMap& conditions, RecordList<Study>& studies, bool fuzzy, uint limit,
                           uint offset);
    // The number of studies matching the study keys.
    static bool countStudies(const AttributeMap& conditions, int& count);

    // The study's series, status rows and objects go with it.
    static bool removeById(int studyId);
    // Removes series without objects, then studies without series.
    static DbStatus removeEmpty(SqlConnection& connection);
    static bool update(const Study& study);

    // The study select of the C-FIND and UID lookups: every study attribute with the series count,
    // the object count and the modalities of the studies that have series and match `where` (a
    // WHERE text over the alias "stud"; the series are joined as "ser"). Rows are read by
    // StudyRows.
    static QString foundStudiesStatement(const QString& where);
};
