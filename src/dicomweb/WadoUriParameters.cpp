#include "dicomweb/WadoUriParameters.h"

#include "dicomweb/DicomWebRequest.h"

#include <QRegularExpression>

#include <functional>

namespace {

QStringList wadoUriParametersListOf(QString value)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    value.remove(space);
    return value.split(QLatin1Char(','));
}

void readViewport(const QString& value, WadoUriParameters& parameters)
{
    const QStringList parts = wadoUriParametersListOf(value);
    if (parts.size() != 2 && parts.size() != 6)
        return;
    int numbers[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        bool ok = parts.at(i).isEmpty();
        if (!ok)
            numbers[i] = parts.at(i).toInt(&ok);
        if (!ok) {
            parameters.rows = parameters.columns = 0;
            return;
        }
    }
    parameters.rows = numbers[0];
    parameters.columns = numbers[1];
}

void readRegion(const QString& value, WadoUriParameters& parameters)
{
    const QStringList parts = wadoUriParametersListOf(value);
    if (parts.size() != 4)
        return;
    float numbers[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        bool ok = parts.at(i).isEmpty();
        if (!ok)
            numbers[i] = parts.at(i).toFloat(&ok);
        if (!ok || numbers[i] < 0.0f || numbers[i] > 1.0f)
            return;
    }
    if (numbers[0] > numbers[2] || numbers[1] > numbers[3])
        return;
    parameters.region = QRectF(QPointF(numbers[0], numbers[1]), QPointF(numbers[2], numbers[3]));
}

std::optional<double> wadoUriParametersNumberOf(const QString& value, bool& malformed)
{
    bool ok = false;
    const float number = value.toFloat(&ok);
    malformed = malformed || !ok;
    return ok ? std::optional<double>(number) : std::nullopt;
}

void readInt(const QString& value, int& field)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok)
        field = number;
}

using Reader = std::function<void(const QString&, WadoUriParameters&)>;

const std::vector<std::pair<QString, Reader>>& readers()
{
    using P = WadoUriParameters;
    static const std::vector<std::pair<QString, Reader>> table{
        {QStringLiteral("requestType"),
         [](const QString& v, P& p) { p.requestType = v == QLatin1String("WADO") ? v : QString(); }},
        {QStringLiteral("studyUID"), [](const QString& v, P& p) { p.studyUid = v; }},
        {QStringLiteral("seriesUID"), [](const QString& v, P& p) { p.seriesUid = v; }},
        {QStringLiteral("objectUID"), [](const QString& v, P& p) { p.objectUid = v; }},
        {QStringLiteral("accept"), [](const QString& v, P& p) { p.accept = v; }},
        {QStringLiteral("contentType"), [](const QString& v, P& p) { p.accept = v; }},
        {QStringLiteral("anonymize"), [](const QString&, P& p) { p.anonymize = true; }},
        {QStringLiteral("charset"), [](const QString&, P&) {}},
        {QStringLiteral("transferSyntax"), [](const QString&, P&) {}},
        {QStringLiteral("annotation"),
         [](const QString& v, P& p) {
             if (v == QLatin1String("patient"))
                 p.annotation = ImageAnnotation::Kind::Patient;
             else if (v == QLatin1String("technique"))
                 p.annotation = ImageAnnotation::Kind::Technique;
         }},
        {QStringLiteral("quality"),
         [](const QString& v, P& p) {
             bool ok = false;
             const uint quality = v.toUInt(&ok);
             p.quality = ok ? int(std::min(quality, 100u)) : 100;
         }},
        {QStringLiteral("columns"), [](const QString& v, P& p) { readInt(v, p.columns); }},
        {QStringLiteral("rows"), [](const QString& v, P& p) { readInt(v, p.rows); }},
        {QStringLiteral("viewport"), readViewport},
        {QStringLiteral("region"), readRegion},
        {QStringLiteral("windowCenter"),
         [](const QString& v, P& p) { p.windowCenter = wadoUriParametersNumberOf(v, p.malformed); }},
        {QStringLiteral("windowWidth"),
         [](const QString& v, P& p) { p.windowWidth = wadoUriParametersNumberOf(v, p.malformed); }},
        {QStringLiteral("frameNumber"),
         [](const QString& v, P& p) {
             bool ok = false;
             p.frameNumber = v.toInt(&ok);
             p.malformed = p.malformed || !ok;
         }},
    };
    return table;
}

}  // namespace

WadoUriParameters WadoUriParameters::parse(const Http::Request& request)
{
    WadoUriParameters parameters;
    for (const auto& [key, value] : DicomWebRequest::queryItems(request)) {
        for (const auto& [name, read] : readers()) {
            if (key.startsWith(name)) {
                read(value, parameters);
                break;
            }
        }
    }
    return parameters;
}
