// Opens associations to a DICOM peer, sends one C-ECHO on each and releases it: N associations over
// T threads at once, one after another in each thread, calling as BENCH; prints associations per
// second and how long one took (median and slowest), from the connect to the release. What a
// command-line client's start would cost is left out. Any peer can be measured the same way; with
// a key, its certificate and the peer's certificate, over TLS (each association its own handshake):
//
//     association-rate HOST PORT CALLED_AE_TITLE N T [KEY CERTIFICATE PEER_CERTIFICATE]
//     association-rate 127.0.0.1 3000 PACS_Marvessa 2000 8

#include "dimse/TlsTransportLayer.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Peer {
    std::string address;  // host:port
    std::string calledAeTitle;
    std::string callingAeTitle;
    // Over TLS when a key is given.
    QString key;
    QString certificate;
    QString peerCertificate;
};

// What one thread saw.
struct ThreadResult {
    int failed = 0;
    std::vector<qint64> durationsMs;
};

bool echoOnce(T_ASC_Network* network, const Peer& peer)
{
    T_ASC_Parameters* parameters = nullptr;
    if (ASC_createAssociationParameters(&parameters, ASC_DEFAULTMAXPDU).bad())
        return false;
    const char* syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
    ASC_setAPTitles(parameters, peer.callingAeTitle.c_str(), peer.calledAeTitle.c_str(), nullptr);
    ASC_setPresentationAddresses(parameters, "localhost", peer.address.c_str());
    ASC_addPresentationContext(parameters, 1, UID_VerificationSOPClass, syntaxes, 1);
    ASC_setTransportLayerType(parameters, peer.key.isEmpty() ? OFFalse : OFTrue);
    T_ASC_Association* association = nullptr;
    if (ASC_requestAssociation(network, parameters, &association).bad()) {
        if (association == nullptr)
            ASC_destroyAssociationParameters(&parameters);
        ASC_destroyAssociation(&association);
        return false;
    }
    DIC_US status = 0;
    DcmDataset* detail = nullptr;
    const bool echoed = DIMSE_echoUser(association, 1, DIMSE_BLOCKING, 0, &status, &detail).good() && status == 0;
    delete detail;
    const bool released = ASC_releaseAssociation(association).good();
    ASC_destroyAssociation(&association);
    return echoed && released;
}

ThreadResult runThread(const Peer& peer, int associations)
{
    ThreadResult result;
    T_ASC_Network* network = nullptr;
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network).bad()
        || (!peer.key.isEmpty()
            && !createTlsTransportLayer(network, peer.key, peer.certificate, {peer.peerCertificate}))) {
        result.failed = associations;
        return result;
    }
    for (int done = 0; done < associations; ++done) {
        QElapsedTimer timer;
        timer.start();
        if (!echoOnce(network, peer))
            ++result.failed;
        result.durationsMs.push_back(timer.elapsed());
    }
    ASC_dropNetwork(&network);
    return result;
}

// One run: `threads` threads of `each` associations at once; the threads' results summed.
ThreadResult measure(const Peer& peer, int threads, int each)
{
    std::vector<ThreadResult> results(static_cast<size_t>(threads));
    std::vector<std::thread> running;
    for (size_t thread = 0; thread < results.size(); ++thread)
        running.emplace_back([&peer, each, &result = results[thread]] { result = runThread(peer, each); });
    ThreadResult all;
    for (size_t thread = 0; thread < results.size(); ++thread) {
        running[thread].join();
        all.failed += results[thread].failed;
        all.durationsMs.insert(all.durationsMs.end(), results[thread].durationsMs.begin(),
                               results[thread].durationsMs.end());
    }
    std::sort(all.durationsMs.begin(), all.durationsMs.end());
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QTextStream out(stdout);
    if (arguments.size() != 6 && arguments.size() != 9) {
        out << "usage: association-rate HOST PORT CALLED_AE_TITLE N T [KEY CERTIFICATE PEER_CERTIFICATE]\n";
        return 2;
    }
    Peer peer{QStringLiteral("%1:%2").arg(arguments[1], arguments[2]).toStdString(), arguments[3].toStdString(),
              "BENCH"};
    if (arguments.size() == 9) {
        peer.key = arguments[6];
        peer.certificate = arguments[7];
        peer.peerCertificate = arguments[8];
    }
    const int threads = std::max(1, arguments[5].toInt());
    const int each = std::max(1, arguments[4].toInt() / threads);
    QElapsedTimer timer;
    timer.start();
    const ThreadResult run = measure(peer, threads, each);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    out << "T=" << threads << "  N=" << threads * each << "  " << QString::number(seconds, 'f', 2) << " s  "
        << QString::number(threads * each / seconds, 'f', 0) << " associations/s  median "
        << run.durationsMs[run.durationsMs.size() / 2] << " ms  slowest " << run.durationsMs.back() << " ms  failed "
        << run.failed << "\n";
    return run.failed == 0 ? 0 : 1;
}
