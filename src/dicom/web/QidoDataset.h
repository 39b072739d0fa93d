#pragma once

#include "dicom/records/AttributeTag.h"
#include "dicom/records/DicomObject.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class DcmDataset;

// One result of a DICOMweb search, built from an index record: the attributes every result of its
// level carries, plus the requested include fields (filled when the record or its owners know
// them, empty elements otherwise). Texts are UTF-8; no Specific Character Set is declared.
class QidoDataset {
public:
    // `baseUrl` is the scheme and authority the Retrieve URL starts with.
    static QidoDataset ofStudy(const Study& study, const QString& baseUrl, const QVector<AttributeTag>& includeTags);
    // The series' study must know its Study Instance UID for the Retrieve URL.
    static QidoDataset ofSeries(const Series& series, const QString& baseUrl, const QVector<AttributeTag>& includeTags);
    static QidoDataset ofInstance(const DicomObject& object, const QString& baseUrl,
                                  const QVector<AttributeTag>& includeTags);

    QidoDataset(QidoDataset&&) noexcept;
    QidoDataset& operator=(QidoDataset&&) noexcept;
    ~QidoDataset();

    // The DICOM JSON array of the results.
    static QByteArray jsonArray(const std::vector<QidoDataset>& results);
    // Appends the result as one DICOM JSON object.
    void appendJson(QByteArray& json) const;
    // The result in the Native DICOM Model, without XML declaration.
    QByteArray toXml() const;
    const DcmDataset& dataset() const { return *m_dataset; }

private:
    QidoDataset();

    std::unique_ptr<DcmDataset> m_dataset;
};
