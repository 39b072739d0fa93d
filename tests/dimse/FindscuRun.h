#pragma once

#include "DcmtkTool.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What findscu received: the response identifiers in order and the status of the final response.
struct FindAnswer {
    ToolResult tool;
    std::vector<std::unique_ptr<DcmFileFormat>> responses;

    DcmDataset& response(size_t index) const { return *responses.at(index)->getDataset(); }
    // The value of the element, at the top level or, with `inside`, the first one in a sequence.
    QString value(size_t index, const DcmTagKey& tag, bool inside = false) const;
    QSet<QString> values(const DcmTagKey& tag, bool inside = false) const;
    bool finalStatusIs(const char* text) const;
};

// Runs findscu from the peer's AE title to the called one on the loopback port with the options
// (the model: -S, -P, -W) and the -k keys, keeping the responses.
FindAnswer runFindscu(const QString& callingAe, const QString& calledAe, quint16 port, const QStringList& options,
                      const QStringList& keys);
