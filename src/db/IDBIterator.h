#pragma once

#include "db/DbResult.h"

#include <memory>

// A search whose rows are handed out one record at a time, so that a caller walking many rows never
// holds them all. Calling order: search, first, then next until it gives null. Records returned by
// next are owned by the caller.
template <typename T>
class IDBIterator {
public:
    virtual ~IDBIterator() = default;

    // Takes a connection of the iterator's own, held until the iterator ends, and runs the
    // statement; a failure when it could not run (the iterator then has no rows).
    virtual DbStatus search() = 0;
    // The record of the current row, then advances; null before first, after a failed search and
    // past the last row.
    virtual std::unique_ptr<T> next() = 0;
    // Positions on the first row; whether there is one.
    virtual bool first() = 0;
    // Whether next would give a record.
    virtual bool hasRow() const = 0;
    // Done while the statement and the reading of its rows went well; their failure otherwise: the
    // rows given so far are then not all the matches.
    virtual const DbStatus& status() const = 0;
};
