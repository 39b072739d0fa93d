#pragma once

#include "core/PixelMemory.h"
#include "dimse/AssociationUser.h"
#include "dimse/handlers/RetrieveSender.h"

#include "dicom/records/AETitle.h"

#include "dcmtk/dcmnet/dimse.h"

#include <memory>
#include <set>
#include <string>

// Sends the objects of one C-MOVE (or of an administration move) to the destination as C-STORE
// sub-operations over an association of its own. Each object goes in its stored transfer syntax,
// or in the destination's preferred one when it names one and the conversion succeeds; a change of
// syntax between objects reopens the association with the new one. A sub-operation the
// destination refuses, or an object that cannot be read or sent, counts as failed and the move
// goes on; a destination that ends the association fails what is left. While the destination
// stores one object, the next one is read (and converted), so that it goes out as soon as the
// answer is in; the responses and counts come in the order of the objects all the same.
class CMoveSender : public RetrieveSender {
public:
    // The move originator names the C-MOVE request; an empty title sends none (administration
    // moves).
    struct Originator {
        QString aeTitle;
        DIC_US messageId = 0;
    };

    CMoveSender(const AETitle& destination, const Originator& originator);

    bool prepareForId(int level, int id) override;
    bool prepareForRequest(int level, const QStringList& uids, DcmDataset* identifier) override;
    SendResult sendNext() override;

private:
    // What became of one image.
    enum class Delivery { Completed, Warning, Failed, DestinationGone };

    // An object read from its file and converted as it will be sent.
    struct PreparedImage {
        const DicomObject* object = nullptr;
        LoadedImage image;
        bool loaded = false;
        E_TransferSyntax transferSyntax = EXS_Unknown;
        // The process's pixel memory its conversion holds until it is sent.
        PixelMemory::Lease pixelLease;
    };

    bool prepared(bool found);
    Delivery sendImage(const DicomObject& object);
    std::unique_ptr<PreparedImage> prepare(const DicomObject& object, const QString& path) const;
    // Reads the object after the current one.
    void readAhead();
    // The object read ahead when it is this one; else it is read now.
    std::unique_ptr<PreparedImage> takePrepared(const DicomObject& object);
    // The destination's preferred transfer syntax when the data set could be converted to it (as
    // every route decides, ObjectTranscoding::pathOf: written as read, converted while it is sent,
    // frame by frame into a temporary file, or whole), else the
    // stored one (also when its pixels were refused for decoding); EXS_Unknown when the object was
    // lost on the way (its decoded file could not be read back).
    E_TransferSyntax transferSyntaxFor(PreparedImage& prepared, const DicomObject& object) const;
    // The preferred syntax once the object is made ready to be converted a frame at a time while it
    // is sent; else as convertedWholeSyntax, or the stored one when its pixels were refused.
    E_TransferSyntax streamedSyntax(PreparedImage& prepared, const DicomObject& object) const;
    // The preferred syntax once the object is converted whole (and written into a temporary file),
    // else the stored one; EXS_Unknown when it was lost on the way.
    E_TransferSyntax convertedWholeSyntax(PreparedImage& prepared, const DicomObject& object) const;
    // The object converted whole, written into a temporary file and read back from it, its decoded
    // pixels given back (kept in memory, holding them, where no file can be written); false when it
    // was lost on the way.
    static bool sentFromFile(PreparedImage& prepared, const DicomObject& object);
    Delivery store(const Dicom::OutgoingAssociation::StoreItem& item, const std::string& transferSyntax);
    bool openFor(const std::string& transferSyntax);

    AETitle m_destination;
    // The destination's preferred transfer syntax; EXS_Unknown when it names none (or none known).
    E_TransferSyntax m_preferredSyntax;
    Originator m_originator;
    AssociationUser m_association;
    // False once the destination could not be reached: what is left fails.
    bool m_reachable = true;
    // Transfer syntaxes with which the destination rejected the association: objects that must
    // go in one of them fail.
    std::set<std::string> m_rejectedSyntaxes;
    // Dropped unsent when the move ends early (cancel, destination gone).
    std::unique_ptr<PreparedImage> m_readAhead;
};
