#pragma once

#include "hl7/encoding/ErrorRecord.h"

#include <exception>
#include <optional>

namespace hl7 {

// An HL7 value that has no DICOM counterpart; whoever throws it has logged the value. When the
// value is known by its place (a code missing from a table), the record names it, so that the
// answer can tell the sender what to fix.
class ConvertToDicomError : public std::exception {
public:
    ConvertToDicomError() = default;
    explicit ConvertToDicomError(const ErrorRecord& fault) : m_fault(fault) { }

    const char* what() const noexcept override { return "HL7 value cannot be expressed in DICOM"; }
    const std::optional<ErrorRecord>& fault() const { return m_fault; }

private:
    std::optional<ErrorRecord> m_fault;
};

}
