/*
 * Holds the category texts as inline constants, so that the source files including them share one
 * object for each. They are built during start-up, so code run by another file's static
 * initialisation may come before them.
 */
#pragma once

#include <QString>

// The category written into every log line, one per area of the program.
namespace LogModuleTag {

// The default of logTrace() and its siblings, and the category given to Qt's own messages.
inline const QString Main = QStringLiteral("Main");
inline const QString Storage = QStringLiteral("Storage Module");
inline const QString DicomCore = QStringLiteral("DICOMCore Module");
inline const QString StoreService = QStringLiteral("StoreService Module");
inline const QString MwlService = QStringLiteral("MWLService Module");
inline const QString UwlService = QStringLiteral("UWLService Module");
inline const QString Resource = QStringLiteral("Resource Module");
inline const QString ServerCore = QStringLiteral("ServerCore Module");
// Each text enters the line as it stands, so changing one also changes what a search of the logs
// must look for.
inline const QString Http = QStringLiteral("HTTP Module");
inline const QString Wado = QStringLiteral("WADO Module");
inline const QString Notifications = QStringLiteral("Notifications Module");
inline const QString Exchange = QStringLiteral("Exchange Module");
inline const QString Hl7 = QStringLiteral("HL7v2");
inline const QString Hl7Parser = QStringLiteral("HL7_Parser");

}
