/*
 * Builds the TLS layer for a DCMTK network and makes the connections that run over it.
 * createTlsTransportLayer() loads the trusted certificates and our own key and certificate into a
 * new layer, sets the profile and the peer check, and only then hands the layer to the network.
 * From then on the layer's createConnection() turns each socket into a connection and sends it
 * through the preparation the plain layer uses. Setting up layers is serialised by one mutex,
 * which also guards the flag for OpenSSL's initialisation.
 */
#include "dimse/TlsTransportLayer.h"

#include "dimse/NoDelayTransportLayer.h"
#include "dimse/SocketHandOver.h"
#include "dimse/TlsConnection.h"
#include "dimse/transport/TlsSession.h"

#include "core/logging/LogStream.h"

#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmtls/tlslayer.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace {

// DCMTK's TLS layer, doing with every connection it makes what the plain layer does.
class NoDelayTlsTransportLayer : public DcmTLSTransportLayer {
public:
    NoDelayTlsTransportLayer(T_ASC_NetworkRole role, bool initializeOpenSsl, Dicom::ConnectionHook hook)
        : DcmTLSTransportLayer(role, nullptr, initializeOpenSsl), m_hook(std::move(hook))
    {
    }

    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override
    {
        Dicom::SocketHandOver::taken(openSocket);
        // Plain and TLS connections share this path. TlsConnection::of() can yield null, so
        // prepare() has to cope with no connection.
        return Dicom::NoDelayTransportLayer::prepare(makeConnection(openSocket, useSecureLayer), openSocket, m_hook);
    }

private:
    DcmTransportConnection* makeConnection(DcmNativeSocketType openSocket, bool useSecureLayer)
    {
        if (!useSecureLayer)
            return DcmTLSTransportLayer::createConnection(openSocket, OFFalse);
        // A session offered together with this socket has its handshake behind it and is used as
        // it is; without one, a new connection starts on the layer's own context with the
        // handshake still to come.
        DcmTransportConnection* handshaken = Dicom::TlsSession::connectionFor(openSocket);
        return handshaken != nullptr ? handshaken : Dicom::TlsConnection::of(getNativeHandle(), openSocket);
    }

    Dicom::ConnectionHook m_hook;
};

QMutex& layerMutex()
{
    // Constructed at the first call, which C++ makes thread-safe, so it is ready however early a
    // layer is wanted.
    static QMutex mutex;
    return mutex;
}

// OpenSSL is initialised by the first layer of the process only; guarded by layerMutex().
bool openSslNeedsInitialisation = true;

bool loadOwnKeyAndCertificate(DcmTLSTransportLayer& layer, const QString& privateKeyPath,
                              const QString& certificatePath)
{
    // An encrypted key must fail to load rather than make OpenSSL ask for a password on the terminal.
    layer.setPrivateKeyPasswd("");
    // Made absolute so that the warning names the place really tried when a relative path was
    // configured.
    const QString keyPath = QFileInfo(privateKeyPath).absoluteFilePath();
    if (layer.setPrivateKeyFile(keyPath.toLocal8Bit().constData(), DCF_Filetype_PEM).bad()) {
        logWarn() << "unable to load private TLS key from '" << keyPath << "'";
        return false;
    }
    const QString certPath = QFileInfo(certificatePath).absoluteFilePath();
    if (layer.setCertificateFile(certPath.toLocal8Bit().constData(), DCF_Filetype_PEM).bad()) {
        logWarn() << "unable to load certificate from '" << certPath << "'";
        return false;
    }
    if (!layer.checkPrivateKeyMatchesCertificate()) {
        logWarn() << "private key '" << privateKeyPath << "' and certificate '" << certificatePath << "' do not match";
        return false;
    }
    return true;
}

}

SSL_CTX* createTlsTransportLayer(T_ASC_Network* network, const QString& privateKeyPath, const QString& certificatePath,
                                 const QStringList& trustedCertificateFiles, Dicom::ConnectionHook hook)
{
    if (network == nullptr)
        return nullptr;
    QMutexLocker locker(&layerMutex());

    auto layer = std::make_unique<NoDelayTlsTransportLayer>(network->role, openSslNeedsInitialisation, std::move(hook));
    // Cleared even if a later step fails, because the constructor above has already done the
    // initialisation.
    openSslNeedsInitialisation = false;

    for (const QString& file : trustedCertificateFiles) {
        if (layer->addTrustedCertificateFile(file.toLocal8Bit().constData(), DCF_Filetype_PEM).bad())
            logWarn() << "unable to load certificate file '" << file << "', ignoring";
    }
    if (!loadOwnKeyAndCertificate(*layer, privateKeyPath, certificatePath))
        return nullptr;
    if (layer->setTLSProfile(TSP_Profile_AES).bad()) {
        logWarn() << "unable to set selected security profile";
        return nullptr;
    }
    layer->setCertificateVerification(DCV_requireCertificate);

    // The 1 passes ownership to the network. The unique_ptr lets go only after success, so each
    // earlier return frees the layer.
    const OFCondition condition = ASC_setTransportLayer(network, layer.get(), 1);
    if (condition.bad()) {
        OFString text;
        logWarn() << DimseCondition::dump(text, condition).c_str();
        return nullptr;
    }
    // The network owns the layer now and frees it when it is dropped.
    return layer.release()->getNativeHandle();
}
