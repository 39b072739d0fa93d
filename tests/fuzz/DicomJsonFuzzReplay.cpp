// Replays the DICOM JSON reader's fuzz target over seed bodies and mutations of them made from a
// fixed seed, so that every build runs the same bodies. `--write-seeds <folder>` writes the seeds
// as files instead, the starting corpus of a coverage-guided fuzzer.

#include "FuzzReplay.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Bodies as clients and vendors send them, right and wrong.
const char* const seeds[] = {
    R"([{"00080005": {"vr": "CS", "Value": ["ISO_IR 192"]},
         "00100010": {"vr": "PN", "Value": [{"Alphabetic": "WEB^WALTER", "Ideographic": "", "Phonetic": "x"}]},
         "00100020": {"vr": "LO", "Value": ["P88"]}, "00380010": {"vr": "LO"},
         "00741000": {"vr": "CS", "Value": ["SCHEDULED"]}, "00741200": {"vr": "CS", "Value": ["MEDIUM"]},
         "00404005": {"vr": "DT", "Value": ["20250203140000"]}, "00081195": {"vr": "UI"},
         "00404021": {"vr": "SQ", "Value": [{"0020000D": {"vr": "UI", "Value": ["1.2.826.0.1.88.9"]}}]},
         "00404018": {"vr": "SQ", "Value": [{"00080100": {"vr": "SH", "Value": ["121726"]},
                                             "00080102": {"vr": "SH", "Value": ["DCM"]}}]}}])",
    R"({"00741238": {"vr": "SQ", "Value": [{}]}})",
    R"({"00100010": {"vr": "SQ", "Value": [{"00080100": {"vr": "SH", "Value": ["X"]}}]}})",
    R"({"00741200": {"vr": "SQ", "Value": [{}, {}]}})",
    R"({"00090010": {"vr": "LO", "Value": ["ACME 1.0"]},
        "00091010": {"vr": "SQ", "Value": [{"00080100": {"vr": "SH", "Value": ["121726"]}}]},
        "00091011": {"vr": "OB", "InlineBinary": "AQIDBA=="}, "00091012": {"vr": "UN", "InlineBinary": "AQID"}})",
    R"({"00404018": {"vr": "LO", "Value": ["121726"]}, "00280010": {"vr": "US", "Value": [512, 1.5, "x"]}})",
    R"({"00280009": {"vr": "AT", "Value": ["00100010"]}, "00081163": {"vr": "FD", "Value": [1e308, -0.5]},
        "00660022": {"vr": "OD", "InlineBinary": "AAAAAAAA8D8="}, "00181638": {"vr": "OF", "InlineBinary": "AACAPw=="},
        "00660040": {"vr": "OL", "InlineBinary": "AQAAAA=="}, "00720081": {"vr": "OV", "InlineBinary": "AQ=="},
        "00720083": {"vr": "UV", "Value": [18446744073709551615]}, "00720082": {"vr": "SV", "Value": [-9]}})",
    R"({"7FE00010": {"vr": "OW", "InlineBinary": "AAECAw=="}, "00020010": {"vr": "UI", "Value": ["1.2"]},
        "FFFEE000": {"vr": "SQ", "Value": [{}]}, "00100000": {"vr": "UL", "Value": [4]}})",
    R"([{"00091010": {"vr": "pixelSQ", "Value": [{}]}, "00091011": {"vr": "xs", "Value": [1]},
        "00091012": {"vr": "??", "Value": ["a"]}, "00091013": {"Value": [{"00091010": {"vr": "SQ"}}]}}])",
};

const char* const vrNames[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",      "LT", "OB",
                               "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST",      "SV", "TM",
                               "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV", "xs", "ox", "pixelSQ", "??", ""};

const char* const values[] = {"[{}]",
                              "[]",
                              "[1]",
                              "[\"x\"]",
                              "[{\"Alphabetic\": \"A^B\"}]",
                              "[[]]",
                              "null",
                              "[{\"00100010\": {\"vr\": \"SQ\", \"Value\": [{}]}}]",
                              "[-1e400]",
                              "[\"\\u0000\"]"};

// "0009101G" has the length of a tag but is not hexadecimal, so once placed in a body the tag
// pattern in mutate no longer finds it.
const char* const tags[] = {"00100010", "00404018", "00741238", "00091010", "00090010", "7FE00010",
                            "00080005", "FFFEE00D", "00000000", "0009101G", "0040A370"};

using Random = std::mt19937;

// Taking the array by reference lets the compiler deduce n; a plain pointer would not compile
// here.
template <std::size_t n>
const char* pick(const char* const (&choices)[n], Random& random)
{
    return choices[std::uniform_int_distribution<std::size_t>(0, n - 1)(random)];
}

// Replaces one match of the pattern, picked at random, with the text.
QByteArray replaceOne(const QByteArray& body, const QRegularExpression& pattern, const QByteArray& text, Random& random)
{
    // Match offsets count UTF-16 units, not bytes, so the search and the replacement both work on
    // the QString. Bytes that are not valid UTF-8, as a byte mutation may leave, come back as
    // replacement characters once a match is replaced.
    const QString whole = QString::fromUtf8(body);
    QList<QRegularExpressionMatch> matches;
    for (auto it = pattern.globalMatch(whole); it.hasNext();)
        matches << it.next();
    // With no match the upper bound below would be -1, which the distribution does not allow; the
    // body goes back with its bytes untouched.
    if (matches.isEmpty())
        return body;
    const QRegularExpressionMatch match = matches[std::uniform_int_distribution<int>(0, matches.size() - 1)(random)];
    // Only the first capture group is replaced, so a pattern passed here needs one: "vr": "CS"
    // with the text SQ becomes "vr": "SQ", key and quotes kept.
    return QString(whole).replace(match.capturedStart(1), match.capturedLength(1), QString::fromUtf8(text)).toUtf8();
}

QByteArray mutate(QByteArray body, Random& random)
{
    // The raw string needs its own delimiter, re, because the pattern itself contains a
    // parenthesis followed by a quote.
    static const QRegularExpression vr(QStringLiteral(R"re("vr": *"([^"]*)")re"));
    // Matches only arrays with no bracket inside, so of nested sequences the innermost array is
    // replaced and the outer one stays.
    static const QRegularExpression value(QStringLiteral(R"re("Value": *(\[[^\[\]]*\]))re"));
    // Finds eight quoted hex digits wherever they stand, so a value such as ["00100010"] under an
    // AT can change as well as a key.
    static const QRegularExpression tag(QStringLiteral(R"re("([0-9A-Fa-f]{8})")re"));
    std::uniform_int_distribution<int> kind(0, 5);
    switch (kind(random)) {
    case 0:
        return replaceOne(body, vr, pick(vrNames, random), random);
    case 1:
        return replaceOne(body, value, pick(values, random), random);
    case 2:
        return replaceOne(body, tag, pick(tags, random), random);
    case 3:
        if (!body.isEmpty())
            body[std::uniform_int_distribution<int>(0, body.size() - 1)(random)] = char(random());
        return body;
    case 4:
        // Removes one to eight bytes, fewer at the end: from position 98 of 100, a count of 5
        // takes the last two.
        if (!body.isEmpty())
            body.remove(std::uniform_int_distribution<int>(0, body.size() - 1)(random), 1 + int(random() % 8));
        return body;
    default:
        // The bound includes the size itself, so the cut may keep the whole body or leave it
        // empty; hence the checks for an empty body above.
        return body.left(std::uniform_int_distribution<int>(0, body.size())(random));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<FuzzReplay::Seed> all;
    // The size is read before the seed is added, so names start at seed1.json and follow the
    // array's order; a seed inserted midway renames those after it.
    for (const char* seed : seeds)
        all.push_back({QStringLiteral("seed%1.json").arg(all.size() + 1), QByteArray(seed)});
    return FuzzReplay::main(argc, argv, all, mutate, 20250203, "every body answered");
}
