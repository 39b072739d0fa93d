#pragma once

#include "hl7/messages/Message.h"
#include "hl7/segments/OBR.h"
#include "hl7/segments/OBX.h"
#include "hl7/segments/ORC.h"
#include "hl7/segments/PID.h"
#include "hl7/segments/PV1.h"
#include "hl7/messages/PatientInfo.h"
#include "hl7/messages/ProcedureInfo.h"
#include "hl7/messages/StepInfo.h"

namespace hl7 {

// An incoming order of any type: what to do with it, its records in DICOM form, and the ids that
// lead back to a stored order. The conversions log and throw ConvertToDicomError when the message
// cannot supply their part.
class OrderMessage : public Message {
public:
    using Message::Message;

    virtual PatientInfo patientInfo() const = 0;
    virtual ProcedureInfo procedureInfo() const = 0;
    virtual StepInfo stepInfo() const = 0;
    // None without an ORC.
    OrderControl orderControl() const;
    void setOrderControl(OrderControl control);
    void setOrderStatus(OrderStatus status);
    // ORC-3 as a number, 0 when it is none.
    quint64 orcFillerOrderId() const;
    // The requested procedure id and the scheduled step id as numbers, 0 when they are none.
    virtual quint64 obrFillerOrderId() const = 0;
    virtual quint64 obrFillerField1Id() const = 0;

    // The order's ORC, none before one is read.
    virtual std::shared_ptr<ORC> orderOrc() const = 0;

protected:
    struct PatientParts {
        std::shared_ptr<PID> pid;
        std::shared_ptr<PV1> pv1;
        std::shared_ptr<OBR> obr;
        std::vector<std::shared_ptr<OBX>> observations;
    };
    static PatientInfo convertPatient(const PatientParts& parts);
    // The parts of the procedure that OBR and PV1 give, but the accession number, whose field
    // differs by message; throws without OBR.
    static ProcedureInfo convertProcedure(const std::shared_ptr<OBR>& obr, const std::shared_ptr<PV1>& pv1);
    // Start and technician; throws without a valid start or without OBR.
    static StepInfo convertStep(const QDateTime& start, const std::shared_ptr<OBR>& obr);
    // Modality, code and step id from the OBR, as ORM and OMG carry them.
    static void fillStepFromObr(StepInfo& step, const OBR& obr);
    // The code rule: the alternate code when the alternate text is given.
    static void applyCode(const types::CE& code, QString& description, QString& meaning, QString& value,
                          QString& designator);
    // The study instance UID the order gives; an order whose UID is no valid UID could never have
    // its images stored, so it is refused with a fault that names the field.
    static QString checkedStudyUid(const QString& uid, const QByteArray& segmentId, int field);
    // A text the worklist finds its entries by (patient ID and name, accession number, admission
    // ID). One holding a NUL character would be refused by one database and kept cut by the
    // other, so it is refused with a fault that names the field; padding never reaches here.
    static QString indexedText(const QString& text, const QByteArray& segmentId, int field);
    [[noreturn]] static void failConversion(const char* text);
    static quint64 numberOf(const QString& text);
};

}
