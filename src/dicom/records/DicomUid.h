#pragma once

#include <QString>

// The one check of the UIDs that the index keeps or that a storage path is built from.
namespace DicomUid {

// A UID as DICOM writes it: at most 64 characters of digit groups joined by single dots, no empty
// group, nothing but digits, and no leading zero in a group of more than one digit. Every UID that
// comes in (stored objects, orders) is held to it, so an order's study takes its images.
bool isValid(const QString& uid);

// What a storage path may be built from: as above, but groups with leading zeros pass, since
// objects that have them were stored before they were refused.
bool isPathSafe(const QString& uid);

// A new UID under the root (DCMTK's generator: root, host, process and time parts).
QString generate(const QString& root);
// A new study instance UID under DCMTK's study UID root.
QString generateStudyUid();
// A new UID under DCMTK's root for instances this server makes.
QString generateInstanceUid();

}
