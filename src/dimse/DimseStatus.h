#pragma once

#include <cstdint>

// The DIMSE statuses this server answers with, in one place.
namespace DimseStatus {

constexpr std::uint16_t Success = 0x0000;
// The peer's rights do not cover the command.
constexpr std::uint16_t RefusedNotAuthorized = 0x0124;
// The service has no handler for the command.
constexpr std::uint16_t UnrecognizedOperation = 0x0211;
constexpr std::uint16_t RefusedOutOfResources = 0xA700;
constexpr std::uint16_t UnableToProcess = 0xC000;

}
