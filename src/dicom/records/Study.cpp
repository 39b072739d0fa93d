#include "dicom/records/Study.h"

#include "core/logging/LogStream.h"
#include "core/FileUtils.h"
#include "dicom/records/StoragePathRules.h"

#include <atomic>

namespace {

std::atomic<bool> cutToStandardLengths{false};

// Keeps the first `limit` characters of an over-long value when the site asks for standard lengths.
void storeCut(QString& field, const QString& value, int limit, const char* warning)
{
    field = value;
    if (field.size() <= limit || !cutToStandardLengths.load())
        return;
    logWarn() << warning << value;
    field.truncate(limit);
}

// The first character, both halves when it lies outside the basic plane.
QString firstCharacter(const QString& text)
{
    return text.left(text.at(0).isHighSurrogate() ? 2 : 1);
}

}  // namespace

void Study::setCutToStandardLengths(bool cut)
{
    cutToStandardLengths.store(cut);
}

bool Study::cutsToStandardLengths()
{
    return cutToStandardLengths.load();
}

void Study::setAccessionNumber(const QString& value)
{
    storeCut(m_accessionNumber, value, maxAccessionNumberLength,
             "Accession number has big len (>16). Cut here. accession_number: ");
}

void Study::setStudyId(const QString& value)
{
    storeCut(m_studyId, value, maxStudyIdLength, "Study ID has big len (>16). Cut here. studyId: ");
}

QString Study::studyFolder() const
{
    using StoragePathRules::folderSegment;
    using StoragePathRules::valueSegment;
    QString datePart;
    if (!studyDate.isEmpty()) {
        datePart = QStringLiteral("%1/%2/%3")
                       .arg(valueSegment(studyDate.left(4)), valueSegment(studyDate.mid(4, 2)),
                            valueSegment(studyDate.mid(6, 2)));
    }
    QString patientPart;
    if (!patientId.isEmpty())
        patientPart
            = QStringLiteral("%1/%2").arg(folderSegment(firstCharacter(patientId).toUpper()), folderSegment(patientId));
    return sanitizeFileName(QStringLiteral("%1/%2/%3").arg(datePart, patientPart, valueSegment(studyInstanceUid)));
}
