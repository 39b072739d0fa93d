#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QByteArray>

#include <initializer_list>
#include <memory>

// A data set as it is kept beside its rows: the attributes peers sent, in UTF-8, as Little Endian
// Explicit bytes. `owner` names whose attributes they are in the log lines of a failure.
class StoredDataset {
public:
    // The attributes of a request to keep, without the `leftOut` ones; empty when nothing is left
    // or it can't be written.
    static QByteArray encode(DcmItem& request, const char* owner, std::initializer_list<DcmTagKey> leftOut = {});
    // Null for empty or unreadable bytes. Texts too long for their VR's length field, which the
    // bytes hold as UN, come back in their own VR.
    static std::unique_ptr<DcmDataset> decode(const QByteArray& bytes, const char* owner);
    // The stored attributes with each top-level attribute of the modifications in place of its
    // stored value, as an N-SET replaces them; sequences are replaced whole.
    static QByteArray merge(const QByteArray& stored, const QByteArray& modifications, const char* owner);

    // Puts a copy of the element into the item: over the item's own element of its tag, or (not
    // `over`) only where the item has none.
    static void putCopy(DcmItem& item, DcmElement& element, bool over = true);

private:
    static QByteArray write(DcmDataset& dataset, const char* owner);
};
