#pragma once

#include "dicom/StorageDevice.h"

#include <memory>

// The first enabled storage whose stored free space exceeds the object's size plus the free space
// to keep ("dicom/free_disk_space_limit"); the returned record's free space has that reserve taken
// off. Null when no storage has room.
std::unique_ptr<StorageDevice> chooseStorageDevice(int sizeInMegabytes);
