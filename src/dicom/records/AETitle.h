#pragma once

#include <QByteArray>
#include <QString>

// What a known peer may ask of the archive: bits of AETitle::rights.
namespace AERights {
enum : int { Find = 1, Get = 2, Store = 4, Mwl = 8 };
}

// The kind of a known peer: a DICOM application entity found by its title, or a DICOMweb client
// found by its address.
enum class AETitleType { Dicom = 1, Wado = 2 };

// The text that stands for "no preferred transfer syntax: keep each object's own".
inline const QString asItIsTransferSyntax = QStringLiteral("As it is");

// A known remote peer of the archive (or the regional archive built from its settings).
class AETitle {
public:
    explicit AETitle(const QString& title = QString());
    // A preferred transfer syntax of "As it is" is stored as the empty text.
    AETitle(int id, const QString& title, const QString& address, int port, bool useTlsPort, int rights, int type,
            const QString& preferredTransferSyntax, const QString& description, const QString& certFile);

    QString title;
    QString description;
    // Empty: keep each object's own transfer syntax.
    QString preferredTransferSyntax;
    QString address;
    // File name of the peer's certificate in the folder of trusted certificates.
    QString certFile;
    int port = 0;
    int id = -1;
    // AERights bits.
    int rights = 0;
    bool useTlsPort = false;
    // AETitleType value.
    int type = static_cast<int>(AETitleType::Dicom);
    // Certificate bytes held in memory; only the regional archive's record carries them.
    QByteArray certificate;
};
