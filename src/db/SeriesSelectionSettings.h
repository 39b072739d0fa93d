#pragma once

// The settings the maintenance selections of SeriesDAO depend on, read by the caller (the data
// layer reads no settings); the defaults are those of the settings groups.
struct SeriesSelectionSettings {
    // Only series already uploaded are removed by age or compressed while the regional archive is on.
    bool regionalArchiveEnabled = false;
    // Removal by storage takes series not yet uploaded too.
    bool removeNotUploaded = false;
    // Days a series is kept; below 1 nothing is removed by age and compression has no upper bound.
    int storeDays = 0;
    // Days a series stays as it was stored before it is compressed.
    int compressAfter = 365;
    int uploadLimit = 30;
    int removeLimit = 30;
    int removeByStorageLimit = 100;
    int compressionLimit = 30;
};
