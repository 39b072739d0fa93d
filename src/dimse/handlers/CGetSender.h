#pragma once

#include "dimse/handlers/RetrieveSender.h"

#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

// Sends the objects of one C-GET back to the requester as C-STORE sub-operations on the
// requesting association itself. Each object goes on a context the requester accepted for its
// SOP class in the SCP role, in that context's transfer syntax (converted when needed); an object
// without such a context, one that cannot be read or converted, and one the requester refuses
// count as failed and the retrieval goes on.
class CGetSender : public RetrieveSender {
public:
    // The association stays its owner's.
    explicit CGetSender(T_ASC_Association* association);

    bool prepareForId(int level, int id) override;
    bool prepareForRequest(int level, const QStringList& uids, DcmDataset* identifier) override;
    SendResult sendNext() override;

private:
    struct StoreContext {
        T_ASC_PresentationContextID id = 0;
        E_TransferSyntax transferSyntax = EXS_Unknown;
    };

    SendResult sendImage(const DicomObject& object);
    // The requester's context for C-STOREs of the SOP class, preferring one in the stored transfer
    // syntax; id 0 when there is none.
    StoreContext storeContextFor(const std::string& sopClassUid, E_TransferSyntax stored) const;
    SendResult failed(const DicomObject& object, const QString& reason);

    T_ASC_Association* m_association;
};
