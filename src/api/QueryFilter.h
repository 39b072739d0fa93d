#pragma once

#include "dicom/records/AttributeMap.h"

#include <QUrlQuery>

#include <vector>

// The search conditions that the administration lists read from their query items.
namespace QueryFilter {

// A query item and the attribute it filters; `typed` characters of its value stand for `meant`
// ones (a blank in a name, the DICOM value separator between modalities).
struct Item {
    const char* name;
    int key;
    char typed = 0;
    char meant = 0;
};

// Two query items that bound a date; either side may be left open.
struct DateRange {
    const char* after;
    const char* before;
    int key;
};

// The value of a query item, fully decoded; empty when absent.
QString value(const QUrlQuery& query, const char* name);

// The order of a list: by the field named by "sort-by-asc", or when that is empty by the one named
// by "sort-by-desc", descending. Which names count is the data-access object's.
struct Sort {
    QString key;
    bool ascending = false;
};
Sort sortOf(const QUrlQuery& query);

// One condition per item with a value, in item order; the date range, when either side has a
// value, takes the place of any condition on its key.
AttributeMap conditions(const QUrlQuery& query, const std::vector<Item>& items, const DateRange& range);

}
