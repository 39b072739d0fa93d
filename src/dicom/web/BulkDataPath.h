#pragma once

#include "dicom/records/AttributeTag.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

class DcmElement;
class DcmItem;

// Where a bulk data value sits in a data set: the sequences and the items of them that lead to it,
// then its own tag. Its text ends the value's URL: each sequence's tag and its item's index from 0,
// then the element's tag, joined by dots, tags as eight hexadecimal digits (written in lower case):
// "00880200.0.7fe00010" for the Pixel Data of the first Icon Image Sequence item, "7fe00010" for
// the top-level one.
class BulkDataPath {
public:
    struct Step {
        AttributeTag sequence;
        unsigned long item = 0;
    };

    // A top-level element.
    BulkDataPath(AttributeTag tag) : m_tag(tag) { }  // NOLINT(google-explicit-constructor): a tag is a path
    BulkDataPath(std::vector<Step> steps, AttributeTag tag) : m_steps(std::move(steps)), m_tag(tag) { }

    // Nothing when the text is no path.
    static std::optional<BulkDataPath> parse(const QString& text);
    QString text() const;

    AttributeTag tag() const { return m_tag; }
    // The element the path names in the data set; null when there is none.
    DcmElement* find(DcmItem& dataset) const;

private:
    std::vector<Step> m_steps;
    AttributeTag m_tag;
};
