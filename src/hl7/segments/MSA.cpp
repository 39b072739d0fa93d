#include "hl7/segments/MSA.h"

#include "hl7/encoding/ParserLog.h"
#include "hl7/segments/SegmentFields.h"
#include "hl7/encoding/TextCodec.h"

namespace hl7 {

using namespace fieldreading;

namespace {

constexpr int textPosition = 3;
constexpr int conditionPosition = 6;

const QByteArrayList& ackCodeTexts()
{
    static const QByteArrayList texts = {"AA", "AE", "AR", "CA", "CE", "CR"};
    return texts;
}

}

std::shared_ptr<MSA> makeMsa(AckCode code, const QByteArray& controlId, int errorCondition, const QString& text)
{
    auto msa = std::make_shared<MSA>();
    msa->ackCode = code;
    msa->controlId = controlId;
    msa->errorCondition = errorCondition;
    msa->text = text;
    return msa;
}

bool MSA::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    const int count = int(fields.size());
    if (count < 2) {
        parserError() << "Cannot parse MSA segment";
        error.fieldPosition = count;
        error.errorCode = ErrorCode::RequiredFieldMissing;
        return false;
    }
    const int code = ackCodeTexts().indexOf(fields[0].firstValue());
    if (code < 0) {
        error.fieldPosition = 1;
        error.errorCode = ErrorCode::TableValueNotFound;
        return false;
    }
    ackCode = AckCode(code);
    controlId = fields[1].firstValue();
    if (count > conditionPosition) {
        parserError() << "Unsupported fields count " << count << " in MSA segment";
        return false;
    }
    if (count == conditionPosition) {
        const Field& condition = fields[conditionPosition - 1];
        QByteArray value;
        if (!condition.repetitions.isEmpty()) {
            const Repetition& first = condition.repetitions.first();
            value = first.components.isEmpty() ? first.value : first.components.first().value;
        }
        bool ok = false;
        errorCondition = QString::fromUtf8(value).toInt(&ok, 10);
        if (!ok) {
            error.fieldPosition = conditionPosition;
            error.errorCode = ErrorCode::TableValueNotFound;
            return false;
        }
    }
    if (count >= textPosition)
        text = firstText(fields[textPosition - 1], codec);
    return true;
}

FieldList MSA::serialise(QTextCodec* codec) const
{
    FieldList fields{textField(ackCodeText(ackCode), codec), Field{{Repetition{controlId, {}}}}};
    if (!text.isEmpty() || errorCondition != noErrorCondition)
        fields.push_back(textField(text, codec));
    if (errorCondition == noErrorCondition)
        return fields;
    fields.resize(conditionPosition - 1);
    Repetition condition;
    condition.components = {Component{encodeText(codec, QString::number(errorCondition)), {}},
                            Component{encodeText(codec, errorCodeText(errorCondition)), {}}};
    fields.push_back(repetitionField(condition));
    return fields;
}

}
