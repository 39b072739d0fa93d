#pragma once

#include <QString>

namespace TemporaryFolder {

// Empties the temporary folder at start-up: every file (and symbolic link) directly inside it is
// deleted and every empty folder directly inside it is removed. Folders that still hold something
// are left as they are; the folder itself and everything above it stay.
void purge(const QString& folder);

}
