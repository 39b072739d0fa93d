#pragma once

#include "dimse/OutgoingAssociation.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A DICOM peer written with DCMTK for the cases the command-line tools cannot play: an
// association held open, chosen presentation contexts, any request on the same association.
class TestScu {
public:
    using Context = Dicom::OutgoingAssociation::PresentationContext;

    // Over TLS with `tls` given.
    OFCondition connect(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle,
                        const std::vector<Context>& contexts,
                        const std::optional<Dicom::OutgoingAssociation::Tls>& tls = std::nullopt);

    // The transfer syntax the server accepted for the abstract syntax; empty when it refused it.
    std::string acceptedTransferSyntax(const std::string& abstractSyntax) const;

    // Sends the request (message id filled in) on the context of its SOP class, with the data
    // set when one is given, and reads the response command.
    OFCondition request(const std::string& abstractSyntax, T_DIMSE_Message& request, DcmDataset* dataset,
                        T_DIMSE_Message& response);
    // The same, also reading the data set that follows the response when it announces one.
    OFCondition request(const std::string& abstractSyntax, T_DIMSE_Message& request, DcmDataset* dataset,
                        T_DIMSE_Message& response, std::unique_ptr<DcmDataset>& responseDataset);

    // N-CREATE of an instance of the SOP class with the attributes; a null UID leaves the choice to
    // the server. The response names the UID either way.
    OFCondition create(const std::string& sopClass, const char* sopInstanceUid, DcmDataset& attributes,
                       T_DIMSE_Message& response);

    // N-ACTION of the type on the instance; the information goes as the data set when it has any
    // element, otherwise the request announces none.
    OFCondition action(const std::string& sopClass, const QString& sopInstanceUid, Uint16 actionType,
                       DcmDataset& information, T_DIMSE_Message& response);
    // N-GET of every attribute of the instance, and the data set the response carries.
    OFCondition get(const std::string& sopClass, const QString& sopInstanceUid, T_DIMSE_Message& response,
                    std::unique_ptr<DcmDataset>& dataset);

    // A C-FIND with the identifier: the identifiers of the pending responses and the final status.
    struct FindAnswer {
        std::vector<std::unique_ptr<DcmDataset>> matches;
        Uint16 status = 0xFFFF;
        std::string errorComment;  // of the final response
    };
    OFCondition find(const std::string& abstractSyntax, DcmDataset& identifier, FindAnswer& answer);
    // The same with `count` empty private keys added to the identifier, as no real query names.
    OFCondition findWithEmptyKeys(const std::string& abstractSyntax, const DcmDataset& identifier, int count,
                                  FindAnswer& answer);

    // Waits until the server ends the association; the condition of the read that saw it end.
    OFCondition waitForServerEnd(int timeoutSeconds);

    OFCondition release() { return m_association.release(); }

    // The Error Comment of the last response read; empty when it had none.
    const std::string& errorComment() const { return m_errorComment; }

    T_ASC_Association* association() const { return m_association.get(); }
    Dicom::OutgoingAssociation& outgoing() { return m_association; }

private:
    // Reads a response command, keeping its Error Comment.
    OFCondition receiveCommand(T_DIMSE_Message& response);
    OFCondition receiveResponse(T_DIMSE_Message& response, std::unique_ptr<DcmDataset>& responseDataset);
    OFCondition receiveDataSet(std::unique_ptr<DcmDataset>& dataset);
    static bool responseHasDataSet(const T_DIMSE_Message& response);

    Dicom::OutgoingAssociation m_association;
    std::string m_errorComment;  // of the last response read
};

// The status of a response message, whatever its command.
Uint16 responseStatus(const T_DIMSE_Message& response);

// A C-ECHO on the association is answered with success.
void expectEchoAnswered(Dicom::OutgoingAssociation& association);
void expectEchoAnswered(TestScu& scu);
