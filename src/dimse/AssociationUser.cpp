/*
 * Opens associations to known peers and runs C-ECHO over them. connect() turns a peer record and
 * the settings into one request with a context for each proposed SOP class, and remembers peer and
 * transfer syntax only once the association is open. Connections without a cancel of their own
 * share the process-wide stopCancel(), through which cancelAll() and resumeAll() act on them.
 * echo() takes a temporary AssociationUser through connect, request and close, and turns the
 * outcome into a text.
 */
#include "dimse/AssociationUser.h"

#include "core/logging/LogStream.h"
#include "dicom/records/AETitle.h"
#include "dimse/ConnectionCancel.h"
#include "settings/CertSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmnet/diutil.h"

namespace {

// Bigger PDUs than DCMTK's default: fewer round trips per object.
constexpr Uint32 maxReceivePdu = 131072;
constexpr int associationUserMaxAeTitleLength = 16;

// The order of this list decides the context ids, so an entry added in the middle shifts the ids
// after it. It holds 8 named classes, 107 storage classes and 3 implant templates, 118 in all; the
// last id is therefore 235. DICOM allows 128 contexts per association, as ids are odd numbers from
// 1 to 255, which limits how many classes can still be added.
std::vector<std::string> buildSopClasses()
{
    static const char* const storagePrefix = "1.2.840.10008.5.1.4.1.1";
    static const char* const storageSuffixes[] = {
        ".1",        ".1.1",    ".1.1.1",  ".1.2",      ".1.2.1",    ".1.3",      ".1.3.1",    ".2",        ".2.1",
        ".2.2",      ".3",      ".3.1",    ".4",        ".4.1",      ".4.2",      ".4.3",      ".5",        ".6",
        ".6.1",      ".6.2",    ".7",      ".7.1",      ".7.2",      ".7.3",      ".7.4",      ".8",        ".9",
        ".9.1.1",    ".9.1.2",  ".9.1.3",  ".9.2.1",    ".9.3.1",    ".9.4.1",    ".9.4.2",    ".9.5.1",    ".9.6.1",
        ".10",       ".11",     ".11.1",   ".11.2",     ".11.3",     ".11.4",     ".11.5",     ".12.1",     ".12.1.1",
        ".12.2",     ".12.2.1", ".13.1.1", ".13.1.2",   ".13.1.3",   ".12.3",     ".20",       ".66",       ".66.1",
        ".66.2",     ".66.3",   ".66.4",   ".66.5",     ".67",       ".77.1",     ".77.1.1",   ".77.1.1.1", ".77.1.2",
        ".77.1.2.1", ".77.1.3", ".77.1.4", ".77.1.4.1", ".77.1.5.1", ".77.1.5.2", ".77.1.5.3", ".77.1.5.4", ".77.1.6",
        ".78.1",     ".78.2",   ".78.3",   ".78.4",     ".78.5",     ".78.6",     ".78.7",     ".78.8",     ".79.1",
        ".80.1",     ".88.11",  ".88.22",  ".88.33",    ".88.40",    ".88.50",    ".88.59",    ".88.65",    ".88.67",
        ".88.69",    ".88.70",  ".104.1",  ".104.2",    ".128",      ".129",      ".130",      ".131",      ".481.1",
        ".481.2",    ".481.3",  ".481.4",  ".481.5",    ".481.6",    ".481.7",    ".481.8",    ".481.9",
    };
    std::vector<std::string> classes{
        "1.2.840.10008.1.1",  // Verification
        "1.2.840.10008.5.1.4.1.2.2.1",  // Study Root Query/Retrieve FIND
        "1.2.840.10008.5.1.4.1.2.2.2",  // Study Root Query/Retrieve MOVE
        "1.2.840.10008.5.1.4.1.2.2.3",  // Study Root Query/Retrieve GET
        "1.2.840.10008.1.20.1",  // Storage Commitment Push Model
        "1.2.840.10008.5.1.1.27",      "1.2.840.10008.5.1.1.29", "1.2.840.10008.5.1.1.30",
    };
    // The suffix carries its own leading dot: ".1.2" gives 1.2.840.10008.5.1.4.1.1.1.2.
    for (const char* suffix : storageSuffixes)
        classes.push_back(std::string(storagePrefix) + suffix);
    // The implant template storage classes.
    classes.insert(classes.end(), {"1.2.840.10008.5.1.4.43.1", "1.2.840.10008.5.1.4.44.1", "1.2.840.10008.5.1.4.45.1"});
    return classes;
}

std::optional<Dicom::OutgoingAssociation::Tls> tlsFor(const AETitle& peer)
{
    // No value means a plain connection; the certificate settings are then not read.
    if (!peer.useTlsPort)
        return std::nullopt;
    const CertSettings& certificates = *CertSettings::instance();
    return Dicom::OutgoingAssociation::Tls{certificates.scuPrivateKeyPath(), certificates.scuPublicCertPath(),
                                           certificates.trustedCertificateFiles()};
}

QString associationUserConditionText(const OFCondition& condition)
{
    return QString::fromLocal8Bit(condition.text());
}

}

const std::vector<std::string>& AssociationUser::proposedSopClasses()
{
    static const std::vector<std::string> classes = buildSopClasses();
    return classes;
}

Dicom::ConnectionCancel& AssociationUser::stopCancel()
{
    // One object for the whole process, built on first use. C++ makes that first construction safe
    // when several threads arrive together.
    static Dicom::ConnectionCancel cancel;
    return cancel;
}

void AssociationUser::cancelAll()
{
    stopCancel().cancel();
}

void AssociationUser::resumeAll()
{
    stopCancel().resume();
}

bool AssociationUser::allCancelled()
{
    return stopCancel().cancelled();
}

OFCondition AssociationUser::connect(const AETitle& peer, const std::string& transferSyntaxUid, int timeoutSeconds,
                                     Dicom::ConnectionCancel* cancel)
{
    // An open association is kept as it is: the arguments are ignored, even when they name another
    // peer or transfer syntax. Callers that reuse an object have to compare peer() and
    // transferSyntax() first, or call close().
    if (isConnected())
        return EC_Normal;
    Dicom::OutgoingAssociation::Request request;
    // DICOM limits an AE title to 16 characters; left() cuts longer ones and leaves shorter ones
    // unchanged.
    request.callingAeTitle = ServicesSettings::instance()->aeTitle().left(associationUserMaxAeTitleLength);
    request.calledAeTitle = peer.title.left(associationUserMaxAeTitleLength);
    request.host = peer.address;
    request.port = static_cast<quint16>(peer.port);
    request.tls = tlsFor(peer);
    request.maxReceivePdu = maxReceivePdu;
    const RegionalArchiveSettings& timeouts = *RegionalArchiveSettings::instance();
    // The settings are in milliseconds and the request takes seconds: 2500 becomes 3, and 1
    // becomes 1. Rounding down would turn a setting below one second into 0.
    request.timeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : secondsRoundedUp(timeouts.dcmConnectionTimeout());
    request.connectTimeoutSeconds = secondsRoundedUp(timeouts.tcpConnectionTimeout());
    request.cancel = cancel != nullptr ? cancel : &stopCancel();
    // Each context offers a single syntax, so the peer can accept it only with that one, and
    // transferSyntax() speaks for all contexts.
    for (const std::string& sopClass : proposedSopClasses())
        request.contexts.push_back({sopClass, {transferSyntaxUid}});

    // A failure is logged by the caller, which knows what it means.
    const OFCondition condition = m_association.open(request);
    // After a failure both members keep their earlier values, so they don't describe an
    // association that was never opened.
    if (condition.good()) {
        m_transferSyntax = transferSyntaxUid;
        m_peer = peer;
    }
    return condition;
}

void AssociationUser::close()
{
    // Only the syntax is cleared; peer() still returns the last peer connected to.
    m_association.release();
    m_transferSyntax.clear();
}

AssociationUser::EchoResult AssociationUser::echo(const AETitle& peer, int timeoutSeconds)
{
    logTrace(LogModuleTag::DicomCore) << " Performing C-ECHO for AE: " << peer.title << " IP: " << peer.address
                                      << " port: " << peer.port << (peer.useTlsPort ? " secure" : " not secure");
    AssociationUser user;
    EchoResult result;
    OFCondition condition = user.connect(peer, UID_LittleEndianExplicitTransferSyntax, timeoutSeconds);
    std::optional<Uint16> status;
    // The request's condition replaces that of the connect, so the one check below covers both
    // failures.
    if (condition.good()) {
        const Dicom::OutgoingAssociation::Outcome outcome = user.association().echo();
        condition = outcome.condition;
        status = outcome.status;
    }
    // Closed before the outcome is judged, so none of the returns below leaves the association
    // open.
    user.close();
    if (condition.bad()) {
        result.message = associationUserConditionText(condition);
        logTrace(LogModuleTag::DicomCore) << " C-ECHO failed: " << result.message;
        return result;
    }
    if (status != STATUS_Success) {
        logTrace(LogModuleTag::DicomCore) << " C-ECHO returns status: " << *status;
        result.message = QStringLiteral("C-Echo status code is %1").arg(*status);
        return result;
    }
    logTrace(LogModuleTag::DicomCore) << " C-ECHO successful";
    result.answered = true;
    result.message = QStringLiteral("Success");
    return result;
}
