#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// DCMTK built over the C library's iconv has no converter for JIS X 0208 and JIS X 0212
// ("ISO 2022 IR 87", "ISO 2022 IR 159"), the sets of Japanese names. This decoder reads values of
// the Japanese code-extension sets ("", "ISO 2022 IR 6", "ISO 2022 IR 13", "ISO 2022 IR 87",
// "ISO 2022 IR 159") by recoding them into EUC-JP for Qt. Nothing for any other character set, an
// unknown escape sequence or bytes that are not valid in the active set.
std::optional<QString> decodeIso2022Japanese(const QByteArray& value, const QStringList& characterSetValues);
