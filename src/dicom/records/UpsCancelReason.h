#pragma once

#include <QString>

// Why a cancel request asks for a workitem's end: its Reason For Cancellation and its
// discontinuation reason code, each empty when the request names none.
struct UpsCancelReason {
    QString text;
    QString codeValue;
    QString codingSchemeVersion;
    QString codingSchemeDesignator;
    QString codeMeaning;

    // A code that names a reason: value, scheme and meaning (the version is optional).
    bool hasCode() const { return !codeValue.isEmpty() && !codingSchemeDesignator.isEmpty() && !codeMeaning.isEmpty(); }
};
