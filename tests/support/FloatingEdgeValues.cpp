/*
 * Keeps one table of floating-point edge cases and derives from it the values to store, the JSON
 * text to expect and the comparison after reading back. put() and values() both follow the table's
 * order within a VR, so a stored element can be compared index by index with values() of the same
 * VR.
 */
#include "support/FloatingEdgeValues.h"

#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dctag.h"

#include <cmath>
#include <limits>

namespace FloatingEdgeValues {

namespace {

const double infinity = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

const std::vector<Case>& cases()
{
    // Built at the first call and kept for the program's life, so the returned reference stays
    // valid. FL entries are widened to double, which loses nothing.
    static const std::vector<Case> all{
        {EVR_FD, std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {EVR_FD, std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {EVR_FD, std::numeric_limits<double>::denorm_min(), "5e-324"},
        {EVR_FD, 0.1, "0.1"},
        {EVR_FD, 1.0 / 3, "0.3333333333333333"},
        {EVR_FD, 1e-20, "1e-20"},
        {EVR_FD, -0.0, "-0"},
        {EVR_FD, 1e300, "1e+300"},
        // Laid out as the toolkit lays them out: plain digits up to its precision.
        {EVR_FD, 100000.0, "100000"},
        {EVR_FD, 1e16, "10000000000000000"},
        {EVR_FD, 1e17, "1e+17"},
        {EVR_FD, nan, "NaN"},
        {EVR_FD, infinity, "inf"},
        {EVR_FD, -infinity, "-inf"},
        {EVR_FL, std::numeric_limits<float>::max(), "3.4028235e+38"},
        {EVR_FL, std::numeric_limits<float>::min(), "1.1754944e-38"},
        {EVR_FL, std::numeric_limits<float>::denorm_min(), "1e-45"},
        {EVR_FL, 0.1f, "0.1"},
        {EVR_FL, 1.0f / 3, "0.33333334"},
        {EVR_FL, 1e-20f, "1e-20"},
        {EVR_FL, -0.0f, "-0"},
        {EVR_FL, 0.0001f, "0.0001"},
        {EVR_FL, nan, "NaN"},
        {EVR_FL, infinity, "inf"},
        {EVR_FL, -infinity, "-inf"},
    };
    return all;
}

std::string jsonToken(const Case& c)
{
    // JSON has no number for NaN or the infinities, so these become strings such as "inf" in
    // quotes.
    if (!std::isfinite(c.value))
        return "\"" + std::string(c.text) + "\"";
    return std::string(c.text) == "-0" ? "-0.0" : c.text;
}

std::vector<double> values(DcmEVR vr)
{
    std::vector<double> result;
    for (const Case& c : cases()) {
        if (c.vr == vr)
            result.push_back(c.value);
    }
    return result;
}

// Meant for EVR_FD and EVR_FL, the VRs the table has cases for.
bool put(DcmItem& item, const DcmTagKey& tag, DcmEVR vr)
{
    const std::vector<double> doubles = values(vr);
    if (vr == EVR_FD)
        return item.putAndInsertFloat64Array(DcmTag(tag, DcmVR(vr)), doubles.data(), doubles.size()).good();
    // Narrowing restores the exact floats, because each FL value began as one.
    const std::vector<Float32> floats(doubles.begin(), doubles.end());
    return item.putAndInsertFloat32Array(DcmTag(tag, DcmVR(vr)), floats.data(), floats.size()).good();
}

bool same(double stored, double read)
{
    // NaN is unequal even to itself, hence the separate test. Otherwise equality is exact: the FL
    // case 0.1f doesn't match 0.1 read as a double, so FL readings have to be narrowed to float
    // first.
    return std::isnan(stored) ? std::isnan(read) : stored == read;
}

}
