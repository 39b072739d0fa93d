#include "dicom/io/StoredDicomFile.h"

#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicom/io/DcmQIODeviceInputStreamFactory.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <QFile>

#include <sstream>

namespace {

constexpr Uint32 storedDicomFileMaxReadLength = 4096;

QString textOf(const OFCondition& condition)
{
    return QString::fromLatin1(condition.text());
}

}  // namespace

StoredDicomFile::StoredDicomFile(const QString& path)
    : m_path(path), m_file(QSharedPointer<QFile>::create(path)), m_format(std::make_unique<DcmFileFormat>())
{
}

StoredDicomFile::~StoredDicomFile() = default;

bool StoredDicomFile::open(QString& error)
{
    if (m_file->open(QIODevice::ReadOnly))
        return true;
    error = m_file->errorString();
    return false;
}

bool StoredDicomFile::read(QString& error)
{
    DcmQIODeviceInputStream stream(m_file);
    m_format->transferInit();
    const OFCondition status = m_format->read(stream, EXS_Unknown, EGL_noChange, storedDicomFileMaxReadLength);
    m_format->transferEnd();
    if (status.good())
        return true;
    error = textOf(status);
    return false;
}

std::optional<QByteArray> StoredDicomFile::xmlListing(QString& error) const
{
    std::ostringstream out;
    const OFCondition status = m_format->writeXML(out, 0);
    if (status.bad()) {
        error = textOf(status);
        return std::nullopt;
    }
    const std::string text = out.str();
    return QByteArray(text.data(), int(text.size()));
}

QString StoredDicomFile::specificCharacterSet() const
{
    OFString value;
    if (m_format->getDataset()->findAndGetOFStringArray(DCM_SpecificCharacterSet, value).bad())
        return QString();
    return QString::fromLatin1(value.c_str());
}

std::optional<StoredValue> StoredDicomFile::encapsulatedDocument(QString& failure) const
{
    DcmElement* element = nullptr;
    const OFCondition found = m_format->getDataset()->findAndGetElement(DCM_EncapsulatedDocument, element);
    if (found.bad() || !element) {
        failure = QStringLiteral("failed to find document element: ") + textOf(found);
        return std::nullopt;
    }
    return valueOf(*element, failure, "failed to get content: ");
}

std::optional<StoredValue> StoredDicomFile::firstPixelFragment(QString& failure) const
{
    DcmDataset& dataset = *m_format->getDataset();
    DcmElement* element = nullptr;
    const OFCondition found = dataset.findAndGetElement(DCM_PixelData, element);
    auto* pixels = dynamic_cast<DcmPixelData*>(element);
    if (found.bad() || !pixels) {
        failure = QStringLiteral("failed to find pixeldata element: ") + textOf(found);
        return std::nullopt;
    }
    DcmPixelSequence* sequence = nullptr;
    const OFCondition encapsulated
        = pixels->getEncapsulatedRepresentation(dataset.getOriginalXfer(), nullptr, sequence);
    if (encapsulated.bad() || !sequence) {
        failure = QStringLiteral("failed to get pixeldata: ") + textOf(encapsulated);
        return std::nullopt;
    }
    // Item 0 is the basic offset table.
    DcmPixelItem* fragment = nullptr;
    if (sequence->getItem(fragment, 1).bad() || !fragment) {
        failure = QStringLiteral("failed to get pixel item");
        return std::nullopt;
    }
    if (fragment->getLength() == 0) {
        failure = QStringLiteral("pixeldata is empty");
        return std::nullopt;
    }
    return valueOf(*fragment, failure, "failed to get pixeldata: ");
}

std::optional<StoredValue> StoredDicomFile::valueOf(DcmElement& element, QString& failure,
                                                    const char* loadFailure) const
{
    StoredValue value;
    value.length = element.getLength();
    const auto* factory = dynamic_cast<const DcmQIODeviceInputStreamFactory*>(element.getInputStream());
    if (!element.valueLoaded() && factory) {
        value.fileOffset = factory->offset();
        return value;
    }
    Uint8* bytes = nullptr;
    const OFCondition loaded = element.getUint8Array(bytes);
    if (loaded.bad() || (!bytes && value.length > 0)) {
        failure = QString::fromLatin1(loadFailure) + textOf(loaded);
        return std::nullopt;
    }
    value.bytes = QByteArray(reinterpret_cast<const char*>(bytes), int(value.length));
    return value;
}
