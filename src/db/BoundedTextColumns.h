#pragma once

// The widest text the index's bounded text columns hold (VARCHAR(768) in both schemas): the
// Patient ID and name, the accession number, the study and series dates and the modality. A
// longer value can never be indexed, however often it is sent.
constexpr int boundedTextColumnWidth = 768;

// The widths, in characters, of the other bounded text columns that requests fill (the same in
// both schemas): a longer text would fail the statement (or be cut), so requests are refused
// with it before.
namespace BoundedTextColumns {

constexpr int uid = 64;
constexpr int peerDescription = 1024;  // AE_TITLES.DESCRIPTION
constexpr int peerAddress = 255;  // AE_TITLES.IP
constexpr int certificateFileName = 1024;  // AE_TITLES.CERT_FILE_NAME
constexpr int storagePath = 1024;  // DICOM_STORAGE_DEVICES.STORAGE_PATH
constexpr int subscriber = 2048;  // NOTIFICATION_SUBSCRIPTIONS.SUBSCRIBER
// A TEXT column of MariaDB and MySQL holds this many bytes of UTF-8; PostgreSQL's has no limit.
constexpr int mysqlTextBytes = 65535;

}
