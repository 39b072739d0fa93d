/*
 * Parses the body of a UPS request, binary or JSON, into a DcmFileFormat the object owns, so
 * callers handle both encodings alike. The readers return nothing and set a reason when they fail;
 * the constructor is reached only with a parsed file, which is why the accessors use the dataset
 * without a test.
 */
#include "dicom/web/UpsRequestDataset.h"

#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicom/io/DicomFileStructure.h"
#include "dicom/web/DicomJsonReader.h"
#include "dicom/datasets/UpsDataset.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QBuffer>

std::optional<UpsRequestDataset> UpsRequestDataset::read(const QByteArray& body, uint64_t parsedLimit, QString& error)
{
    // Before DCMTK parses a byte: a structure its parser can't bear would take the process down.
    error = DicomFileStructure::check(body, parsedLimit, DicomFileStructure::everyValue).refusal;
    // An empty refusal means the structure was accepted; the assignment has then also cleared any
    // older text in the caller's error.
    if (!error.isEmpty())
        return std::nullopt;
    auto device = QSharedPointer<QBuffer>::create();
    device->setData(body);
    if (!device->open(QIODevice::ReadOnly)) {
        error = device->errorString();
        return std::nullopt;
    }
    auto file = std::make_unique<DcmFileFormat>();
    DcmQIODeviceInputStream stream(device);
    // DCMTK wants a read enclosed by transferInit and transferEnd. The end comes before the
    // condition is tested, so a failed read is closed as well.
    file->transferInit();
    // Every value is loaded: the dataset outlives the stream.
    const OFCondition condition = file->read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file->transferEnd();
    if (condition.bad()) {
        error = QString::fromLocal8Bit(condition.text());
        return std::nullopt;
    }
    if (file->loadAllDataIntoMemory().bad() || !file->getDataset()) {
        error = QStringLiteral("no dataset");
        return std::nullopt;
    }
    return UpsRequestDataset(std::move(file));
}

std::optional<UpsRequestDataset> UpsRequestDataset::readJson(const QByteArray& body, QString& error)
{
    std::unique_ptr<DcmDataset> dataset = DicomJsonReader::read(body, error);
    if (!dataset)
        return std::nullopt;
    // This DcmFileFormat constructor copies the dataset, so the reader's own one is freed on
    // return.
    return UpsRequestDataset(std::make_unique<DcmFileFormat>(dataset.get()));
}

UpsRequestDataset::UpsRequestDataset(std::unique_ptr<DcmFileFormat> file) : m_file(std::move(file))
{
}
// A moved-from object holds no file; its accessors must not be called.
UpsRequestDataset::UpsRequestDataset(UpsRequestDataset&&) noexcept = default;
UpsRequestDataset& UpsRequestDataset::operator=(UpsRequestDataset&&) noexcept = default;
UpsRequestDataset::~UpsRequestDataset() = default;

QString UpsRequestDataset::sopInstanceUid() const
{
    return UpsDataset(*m_file->getDataset()).text(DCM_SOPInstanceUID);
}

QString UpsRequestDataset::transactionUid() const
{
    return UpsDataset(*m_file->getDataset()).text(DCM_TransactionUID);
}

QString UpsRequestDataset::procedureStepState() const
{
    return UpsDataset(*m_file->getDataset()).text(DCM_ProcedureStepState);
}

DcmDataset& UpsRequestDataset::dataset() const
{
    // The file keeps ownership. The reference survives a move of this object, since only the
    // pointer to the file changes hands.
    return *m_file->getDataset();
}
