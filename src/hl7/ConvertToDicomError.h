#pragma once

#include <exception>

namespace hl7 {

// An HL7 value that has no DICOM counterpart; whoever throws it has logged the value.
class ConvertToDicomError : public std::exception {
public:
    const char* what() const noexcept override { return "HL7 value cannot be expressed in DICOM"; }
};

}
