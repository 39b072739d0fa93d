/*
 * Checks, without a server or a database, how the query string of a worklist request is turned
 * into the attribute map that filters the list.
 */
#include "api/MWLRequestProcessor.h"

#include "dicom/records/AttributeKey.h"
#include "dicom/records/AttributeMap.h"

#include <gtest/gtest.h>

TEST(WorklistFilterTest, QueryItemsBecomeConditionsAndADateRangeWins)
{
    using namespace AttributeKey;
    // A plus sign is a space and %2B a real plus. Empty values give no condition at all. Date
    // bounds become a DICOM range that may be open on one side: after 20240105 gives "20240105-",
    // before it gives "-20240105". A bound also displaces start-date, so 20240101 is gone from the
    // fifth row.
    const struct {
        const char* query;
        QMap<int, QString> expected;
    } cases[] = {
        {"patient-name=John+Smith&patient-id=A%2BB", {{WorklistPatientName, "John Smith"}, {WorklistPid, "A+B"}}},
        {"step-description=Chest+CT&physician-name=WHO+X",
         {{SpsDescription, "Chest CT"}, {ScheduledPerformingPhysicianName, "WHO X"}}},
        {"modality=CT%7CMR&station-ae-title=ROOM&status=SCHEDULED",
         {{SpsModality, "CT|MR"}, {ScheduledStationAeTitle, "ROOM"}, {SpsStatus, "SCHEDULED"}}},
        {"start-date=20240101", {{SpsStartDate, "20240101"}}},
        {"start-date=20240101&start-date-after=20240105", {{SpsStartDate, "20240105-"}}},
        {"start-date-before=20240105", {{SpsStartDate, "-20240105"}}},
        {"start-date-after=20240101&start-date-before=20240105", {{SpsStartDate, "20240101-20240105"}}},
        {"patient-id=&accession-number=&admission-id=ADM", {{AdmissionId, "ADM"}}},
        {"patient-sex=F&patient-dob=19700101&accession-number=A1",
         {{WorklistPatientSex, "F"}, {WorklistPatientBirthDate, "19700101"}, {WorklistAccessionNumber, "A1"}}},
    };
    for (const auto& row : cases) {
        const AttributeMap filter
            = MWLRequestProcessor::worklistFilterFromQuery(QUrlQuery(QString::fromLatin1(row.query)));
        // The whole filter is copied, so a condition too many fails the comparison just as a
        // missing one does.
        QMap<int, QString> found;
        for (auto it = filter.cbegin(); it != filter.cend(); ++it)
            found.insert(it.key(), it.value().toString());
        EXPECT_EQ(found, row.expected) << row.query;
    }
}
