#include "dicomweb/RenderedParameters.h"

#include "dicomweb/DicomWebRequest.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

constexpr int defaultSide = 150;

QStringList renderedParametersListOf(QString value)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    value.remove(space);
    return value.split(QLatin1Char(','));
}

std::optional<std::array<int, 6>> viewportOf(const QString& value)
{
    const QStringList parts = renderedParametersListOf(value);
    if (parts.size() != 2 && parts.size() != 6)
        return std::nullopt;
    std::array<int, 6> numbers{};
    for (int i = 0; i < parts.size(); ++i) {
        bool ok = parts.at(i).isEmpty();
        if (!ok)
            numbers[size_t(i)] = parts.at(i).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    return numbers;
}

void readWindow(const QString& value, RenderedParameters& parameters)
{
    using Function = RenderedParameters::WindowFunction;
    static const QMap<QString, Function> functions{{QStringLiteral("linear"), Function::Linear},
                                                   {QStringLiteral("linear-exact"), Function::LinearExact},
                                                   {QStringLiteral("sigmoid"), Function::Sigmoid}};
    const QStringList parts = renderedParametersListOf(value);
    if (parts.size() != 3 || !functions.contains(parts.at(2)))
        return;
    // Decimal numbers, fractions included: parameter maps and PET values are windowed in fractions.
    bool centerOk = false;
    bool widthOk = false;
    const double center = parts.at(0).toDouble(&centerOk);
    const double width = parts.at(1).toDouble(&widthOk);
    if (!centerOk || !widthOk || !std::isfinite(center) || !std::isfinite(width))
        return;
    parameters.windowCenter = center;
    parameters.windowWidth = width;
    parameters.windowFunction = functions.value(parts.at(2));
}

}  // namespace

RenderedParameters RenderedParameters::parse(const Http::Request& request)
{
    RenderedParameters parameters;
    for (const auto& [key, value] : DicomWebRequest::queryItems(request)) {
        if (key == QLatin1String("accept")) {
            parameters.accept = value;
        } else if (key == QLatin1String("annotation")) {
            if (value == QLatin1String("patient"))
                parameters.annotation = ImageAnnotation::Kind::Patient;
            else if (value == QLatin1String("technique"))
                parameters.annotation = ImageAnnotation::Kind::Technique;
        } else if (key == QLatin1String("quality")) {
            bool ok = false;
            const uint quality = value.toUInt(&ok);
            parameters.quality = ok ? int(std::min(quality, 100u)) : 100;
        } else if (key == QLatin1String("viewport")) {
            parameters.viewport = viewportOf(value).value_or(parameters.viewport);
        } else if (key == QLatin1String("window")) {
            readWindow(value, parameters);
        }
    }
    return parameters;
}

std::optional<QSize> RenderedParameters::canvasSize() const
{
    if (std::all_of(viewport.cbegin(), viewport.cend(), [](int n) { return n == 0; }))
        return QSize(defaultSide, defaultSide);
    const int height = viewport[0];
    const int width = viewport[1];
    if (height < 0 || width < 0 || height > maxSide || width > maxSide)
        return std::nullopt;
    return QSize(width, height);
}

RenderRequest RenderedParameters::renderRequest(const QSize& size, const QByteArray& format) const
{
    RenderRequest render;
    render.size = size;
    render.annotation = annotation;
    render.window = RenderWindow::of(windowCenter, windowWidth);
    render.palette = windowFunction == WindowFunction::Sigmoid ? Palette::greySigmoid() : Palette::greyLevel();
    render.format = format;
    render.quality = quality;
    return render;
}
