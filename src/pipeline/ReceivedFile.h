#pragma once

#include <QString>

// A file that a peer sent, waiting in the temporary folder, and what the peer said about it.
struct ReceivedFile {
    QString path;
    // The sending peer's AE title, named when its object is refused; empty when the file came
    // another way.
    QString callingAeTitle;
    // The SOP class and instance that the sender announced for the data set (as a C-STORE request
    // does); the data set must name the same. Empty when nothing was announced.
    QString announcedSopClassUid;
    QString announcedSopInstanceUid;
    // The study the sender filed the data set under (a DICOMweb store into one study); the data set
    // must name the same. Empty when nothing was announced.
    QString announcedStudyInstanceUid;
    // The address it came from; empty when it came another way.
    QString senderAddress;
};
