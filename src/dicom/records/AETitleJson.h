#pragma once

#include "dicom/records/AETitle.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>

// The JSON form in which the administration interface shows and accepts known peers.

// Every member but the certificate bytes; the preferred transfer syntax by its name.
QJsonObject aeTitleToJson(const AETitle& title);
// The record of a request body; none when the body has no address or no "dicom"/"wado" type.
// A body "id" of 0, or none, gives the default id.
std::optional<AETitle> aeTitleFromJson(const QJsonObject& object, int defaultId);
// The keys every request body must hold.
QStringList aeTitleRequiredKeys();
