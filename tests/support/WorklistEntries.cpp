/*
 * Builds worklist procedures in memory and stores a fixed pair of them in the database.
 * worklistEntry only fills a record, combining the caller's values with constants shared by all
 * entries. storeTwoPatientsWorklist calls it twice, changes one station and inserts both over one
 * connection, leaving the records with the caller to compare against query results.
 */
#include "support/WorklistEntries.h"

#include "db/MWLDAO.h"
#include "db/SqlConnection.h"

#include <gtest/gtest.h>

ScheduledProceduresWorklist worklistEntry(const QString& patientId, const QString& patientName, const QString& studyUid,
                                          const QString& accessionNumber, const QStringList& modalities,
                                          const QString& startDate)
{
    ScheduledProceduresWorklist procedure;
    procedure.patientId = patientId;
    procedure.patientName = patientName;
    procedure.patientSex = QStringLiteral("F");
    procedure.patientDob = QStringLiteral("19700101");
    procedure.weight = QStringLiteral("61.5");
    procedure.height = QStringLiteral("1.68");
    procedure.pregnancyStatus = 4;
    procedure.studyUid = studyUid;
    procedure.setAccessionNumber(accessionNumber);
    // Derived from the patient, so P1 gets ADM-P1, while the procedure codes and physicians are
    // the same in every entry.
    procedure.setAdmissionId(QStringLiteral("ADM-") + patientId);
    procedure.procDescription = QStringLiteral("Chest imaging");
    procedure.rpcsCodeValue = QStringLiteral("RP1");
    procedure.rpcsCodingSchemeDesignator = QStringLiteral("LOCAL");
    procedure.rpcsCodeMeaning = QStringLiteral("Chest");
    procedure.referringPhysician = QStringLiteral("WHO^REFERS");
    procedure.requestingPhysician = QStringLiteral("WHO^ASKS");
    // Steps follow the order of the list, and a repeated modality gets a step each time. An empty
    // list gives a procedure without steps.
    for (const QString& modality : modalities) {
        ScheduledProcedureStep step;
        step.modality = modality;
        step.stationAeTitle = QStringLiteral("CT_ROOM");
        step.startDate = startDate;
        step.startTime = QStringLiteral("0930");
        step.stepDescription = modality + QStringLiteral(" step");
        step.physicianName = QStringLiteral("WHO^PERFORMS");
        step.spcsCodeValue = QStringLiteral("SP1");
        step.spcsCodingSchemeDesignator = QStringLiteral("LOCAL");
        step.spcsCodeMeaning = QStringLiteral("Protocol");
        procedure.steps.push_back(step);
    }
    return procedure;
}

void storeTwoPatientsWorklist(TwoPatientsWorklist& worklist)
{
    worklist.jane = worklistEntry(QStringLiteral("P1"), QStringLiteral("DOE^JANE"), QStringLiteral("1.2.1"),
                                  QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")});
    worklist.john = worklistEntry(QStringLiteral("P2"), QStringLiteral("ROE^JOHN"), QStringLiteral("1.2.2"),
                                  QStringLiteral("ACC2"), {QStringLiteral("CT")}, QStringLiteral("20240210"));
    // Index 0 exists because john was built with exactly one modality. The change must come before
    // the insert to reach the database.
    worklist.john.steps[0].stationAeTitle = QStringLiteral("MR_ROOM");
    SqlConnection connection;
    // A failed ASSERT_TRUE returns from this function at once, which is why it returns void and
    // fills a reference. If the first insert fails, the second is not tried.
    ASSERT_TRUE(MWLDAO::insert(connection, worklist.jane));
    ASSERT_TRUE(MWLDAO::insert(connection, worklist.john));
}
