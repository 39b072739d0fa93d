#pragma once

// The widest text the index's bounded text columns hold (VARCHAR(768) in both schemas): the
// Patient ID and name, the accession number, the study and series dates and the modality. A
// longer value can never be indexed, however often it is sent.
constexpr int boundedTextColumnWidth = 768;
