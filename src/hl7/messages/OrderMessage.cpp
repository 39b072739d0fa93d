/*
 * Turns the segments of an incoming order into patient, procedure and step records in DICOM form,
 * and reads or changes the control code, status and ids the order carries. The static converters
 * work on segments their caller has already collected, while the ORC accessors fetch theirs
 * through the virtual orderOrc(). A missing required segment, an invalid start time or a refused
 * field is logged first and then thrown as ConvertToDicomError, so no partly filled record is
 * returned.
 */
#include "hl7/messages/OrderMessage.h"

#include "dicom/records/DicomUid.h"
#include "hl7/encoding/ConvertToDicomError.h"
#include "hl7/encoding/ParserLog.h"

namespace hl7 {

OrderControl OrderMessage::orderControl() const
{
    const std::shared_ptr<ORC> orc = orderOrc();
    return orc ? orc->orderControl : OrderControl::None;
}

void OrderMessage::setOrderControl(OrderControl control)
{
    // Without an ORC nothing is changed and the caller is not told.
    if (const std::shared_ptr<ORC> orc = orderOrc())
        orc->orderControl = control;
}

void OrderMessage::setOrderStatus(OrderStatus status)
{
    if (const std::shared_ptr<ORC> orc = orderOrc())
        orc->orderStatus = status;
}

quint64 OrderMessage::orcFillerOrderId() const
{
    const std::shared_ptr<ORC> orc = orderOrc();
    if (!orc)
        return 0;
    bool ok = false;
    const quint64 id = orc->fillerOrderNumber.entityIdentifier.toULongLong(&ok, 10);
    // A number given as 0 and text that is no number both come back as 0, so callers cannot tell
    // them apart: "42" gives 42, "42A" gives 0.
    return ok ? id : 0;
}

quint64 OrderMessage::numberOf(const QString& text)
{
    bool ok = false;
    const quint64 id = text.toULongLong(&ok, 10);
    return ok ? id : 0;
}

QString OrderMessage::checkedStudyUid(const QString& uid, const QByteArray& segmentId, int field)
{
    // An order without a UID passes; the caller then gets the empty text back.
    if (uid.isEmpty() || DicomUid::isValid(uid))
        return uid;
    parserError() << "Study instance UID '" << uid << "' in " << QString::fromLatin1(segmentId) << "-" << field
                  << " is no valid UID";
    throw ConvertToDicomError(errorAt(segmentId, field, ErrorCode::DataTypeError));
}

QString OrderMessage::indexedText(const QString& text, const QByteArray& segmentId, int field)
{
    if (!text.contains(QChar::Null))
        return text;
    parserError() << QString::fromLatin1(segmentId) << "-" << field << " holds a NUL character";
    throw ConvertToDicomError(errorAt(segmentId, field, ErrorCode::DataTypeError));
}

void OrderMessage::failConversion(const char* text)
{
    parserError() << text;
    // The text goes to the log only; the exception carries no segment or field, unlike those of
    // checkedStudyUid and indexedText.
    throw ConvertToDicomError();
}

PatientInfo OrderMessage::convertPatient(const PatientParts& parts)
{
    if (!parts.pid)
        failConversion("Cannot convert message patient info to DICOM");
    try {
        PatientInfo info;
        const PID& pid = *parts.pid;
        // Comparing pointers, not values, tells which field supplied the id, so an error names
        // PID-2 for the external id and PID-3 otherwise. Without an id, patientId stays empty.
        if (const std::shared_ptr<types::CX> id = pid.patientId())
            info.patientId = indexedText(id->idNumber, "PID", id == pid.externalPatientId ? 2 : 3);
        info.birthDate = pid.dateTimeOfBirth;
        info.patientName = indexedText(pid.dicomPersonName(), "PID", 5);
        info.patientSex = qint32(pid.sex);
        info.weight = bodyWeight(parts.observations);
        info.height = bodyHeight(parts.observations);
        // B6 marks pregnancy. When it or the PV1 is absent the default 4, unknown, stays, as
        // absence does not prove the opposite.
        if (parts.pv1 && parts.pv1->ambulatoryStatus.contains(QStringLiteral("B6")))
            info.pregnancyStatus = 3;
        if (pid.veteransMilitaryStatus) {
            const types::CE& rank = *pid.veteransMilitaryStatus;
            // The main text wins here and the alternate one only fills in, the reverse of
            // applyCode.
            info.militaryRank = rank.text.isEmpty() ? rank.alternateText : rank.text;
        }
        if (parts.obr)
            info.medicalAlerts = parts.obr->relevantClinicalInfo;
        return info;
    } catch (const ConvertToDicomError&) {
        // Passed on unchanged so that the field named by indexedText reaches the caller; the
        // handler below throws an error without a location.
        throw;
    } catch (const std::exception& e) {
        parserError() << "Unknown exception where get patient info. " << e.what();
        throw ConvertToDicomError();
    }
}

ProcedureInfo OrderMessage::convertProcedure(const std::shared_ptr<OBR>& obr, const std::shared_ptr<PV1>& pv1)
{
    if (!obr)
        failConversion("Cannot convert message procedure info to DICOM");
    ProcedureInfo info;
    if (obr->procedureCode) {
        const types::CE& code = *obr->procedureCode;
        // Only the description prefers the alternate text; value, scheme and meaning stay with the
        // main code. With text "CT HEAD" and alternate text "Head scan", the description is "Head
        // scan" and the meaning "CT HEAD".
        info.description = code.alternateText.isEmpty() ? code.text : code.alternateText;
        info.codeValue = code.identifier;
        info.codingSchemeDesignator = code.codingSystem;
        info.codeMeaning = code.text;
    }
    if (obr->orderingProvider)
        info.requestingPhysician = obr->orderingProvider->dicomPersonName();
    info.requestedProcedureId = obr->fillerOrderNumber.entityIdentifier;
    if (pv1) {
        // Takes the first doctor with a usable name; null entries and empty names are passed over.
        // If none has one, the physician stays empty.
        for (const auto& doctor : pv1->referringDoctors) {
            info.referringPhysician = doctor ? doctor->dicomPersonName() : QString();
            if (!info.referringPhysician.isEmpty())
                break;
        }
        if (pv1->visitNumber)
            info.admissionId = indexedText(pv1->visitNumber->idNumber, "PV1", 19);
    }
    return info;
}

StepInfo OrderMessage::convertStep(const QDateTime& start, const std::shared_ptr<OBR>& obr)
{
    if (!start.isValid())
        failConversion("Message field start datetime is missing");
    if (!obr)
        failConversion("Cannot convert message step info to DICOM");
    StepInfo step;
    step.startDateTime = start;
    step.physicianName = obr->technicianDicomName();
    return step;
}

void OrderMessage::fillStepFromObr(StepInfo& step, const OBR& obr)
{
    step.modality = toDicomModality(obr.diagnosticServiceSection);
    // Without a service id the description and code fields keep what the caller had in them,
    // whereas modality and step id are overwritten either way.
    if (obr.universalServiceId)
        applyCode(*obr.universalServiceId, step.description, step.codeMeaning, step.codeValue,
                  step.codingSchemeDesignator);
    step.stepId = obr.fillerField1;
}

void OrderMessage::applyCode(const types::CE& code, QString& description, QString& meaning, QString& value,
                             QString& designator)
{
    // The alternate text alone decides, and the whole code switches together so that a value is
    // never paired with the other code's scheme. An alternate text without an alternate identifier
    // therefore gives an empty value.
    const bool alternate = !code.alternateText.isEmpty();
    description = alternate ? code.alternateText : code.text;
    meaning = description;
    value = alternate ? code.alternateIdentifier : code.identifier;
    designator = alternate ? code.alternateCodingSystem : code.codingSystem;
}

}
