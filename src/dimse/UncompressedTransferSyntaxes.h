#pragma once

// The transfer syntaxes of the worklist and UPS services, in order of preference: Implicit VR
// Little Endian, Explicit VR Little Endian, Explicit VR Big Endian.
namespace UncompressedTransferSyntaxes {

inline const char* table[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};
constexpr int count = 3;

}
