#pragma once

#include <QString>
#include <QStringList>

namespace hl7::types {

// A DICOM person name from its components (family, given, middle, prefix, suffix): joined with
// "^", without trailing empty components, which carry nothing and would keep an exact query from
// matching the stored name.
QString dicomNameText(const QStringList& components);

}
