#pragma once

#include <QString>

// The one check of the UIDs that the index keeps or that a storage path is built from.
namespace DicomUid {

// A UID as it may come in: at most 64 characters of digit groups joined by single dots, no empty
// group, nothing but digits. Groups with leading zeros pass: devices and generators pad counters
// with zeros, and other archives store such objects. Every UID that comes in (stored objects,
// orders) and every storage path is held to it, so an order's study takes its images.
bool isValid(const QString& uid);

// A new UID under the root (DCMTK's generator: root, host, process and time parts).
QString generate(const QString& root);
// A new study instance UID under DCMTK's study UID root.
QString generateStudyUid();
// A new UID under DCMTK's root for instances this server makes.
QString generateInstanceUid();

}
