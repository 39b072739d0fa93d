#include "db/IndexSummaries.h"

#include "db/DatabaseSettings.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/TransactionRetry.h"

#include <QStringList>

namespace {

// The distinct modalities of the study's series in ascending order, joined by one backslash: what
// the triggers write.
QString recountedModalities()
{
    if (DatabaseSettings::instance()->isMySql())
        return QStringLiteral("SELECT GROUP_CONCAT(DISTINCT m.SERIES_MODALITY ORDER BY m.SERIES_MODALITY ASC SEPARATOR "
                              "'\\\\') FROM DICOM_SERIES m WHERE m.STUDY_ID = STUDY_SUMMARIES.STUDY_ID");
    return QStringLiteral("SELECT STRING_AGG(DISTINCT m.SERIES_MODALITY, E'\\\\' ORDER BY m.SERIES_MODALITY) "
                          "FROM DICOM_SERIES m WHERE m.STUDY_ID = STUDY_SUMMARIES.STUDY_ID");
}

// Each statement takes the series row id as ":id" and counts its whole study: the summaries of its
// series first, then the study's, which adds them up.
QStringList recountStatements()
{
    const QString studyOfSeries = QStringLiteral("(SELECT one.STUDY_ID FROM DICOM_SERIES one WHERE one.ID = :id)");
    return {
        QStringLiteral(
            "INSERT INTO STUDY_SUMMARIES (STUDY_ID) SELECT ser.STUDY_ID FROM DICOM_SERIES ser WHERE ser.ID = "
            ":id AND NOT EXISTS (SELECT 1 FROM STUDY_SUMMARIES known WHERE known.STUDY_ID = ser.STUDY_ID)"),
        QStringLiteral(
            "INSERT INTO SERIES_SUMMARIES (SERIES_ID, STUDY_ID) SELECT ser.ID, ser.STUDY_ID FROM DICOM_SERIES "
            "ser WHERE ser.STUDY_ID = %1 AND NOT EXISTS (SELECT 1 FROM SERIES_SUMMARIES known WHERE "
            "known.SERIES_ID = ser.ID)")
            .arg(studyOfSeries),
        QStringLiteral("UPDATE SERIES_SUMMARIES SET NUMBER_OF_OBJECTS = (SELECT COUNT(*) FROM DICOM_OBJECTS obj WHERE "
                       "obj.SERIES_ID = SERIES_SUMMARIES.SERIES_ID) WHERE STUDY_ID = %1")
            .arg(studyOfSeries),
        QStringLiteral("UPDATE STUDY_SUMMARIES SET NUMBER_OF_SERIES = (SELECT COUNT(*) FROM DICOM_SERIES ser WHERE "
                       "ser.STUDY_ID = STUDY_SUMMARIES.STUDY_ID), NUMBER_OF_OBJECTS = (SELECT "
                       "COALESCE(SUM(ss.NUMBER_OF_OBJECTS), 0) FROM SERIES_SUMMARIES ss WHERE ss.STUDY_ID = "
                       "STUDY_SUMMARIES.STUDY_ID), MODALITIES_IN_STUDY = (%1) WHERE STUDY_ID = %2")
            .arg(recountedModalities(), studyOfSeries),
    };
}

}  // namespace

DbStatus IndexSummaries::recount(SqlConnection& connection, int seriesId)
{
    return TransactionRetry::run(connection, [seriesId](SqlConnection& c) {
        for (const QString& sql : recountStatements()) {
            const DbStatus counted
                = SqlStatement::execute(c, sql, SqlStatement::named({{QStringLiteral(":id"), seriesId}}),
                                        QStringLiteral("counting the index summaries again"));
            if (!counted)
                return counted;
        }
        return DbStatus();
    });
}
