#pragma once

#include <memory>
#include <vector>

// Index records handed out by a search, each owned by the list: the DAOs append to one, and what
// the caller keeps it moves out.
template <typename Record>
using RecordList = std::vector<std::unique_ptr<Record>>;
