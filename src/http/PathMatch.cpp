#include "http/PathMatch.h"

#include <functional>

namespace Http {

namespace {

using ParameterSink = std::function<void(const QString& name, const QString& value)>;

PathMatch match(const QString& pathTemplate, const QString& path, const ParameterSink& store)
{
    int t = 0;
    int p = 0;
    while (t < pathTemplate.size()) {
        const QChar c = pathTemplate.at(t);
        if (c == QLatin1Char('*'))
            return PathMatch::Wildcard;
        if (p >= path.size())
            return PathMatch::None;
        if (c != QLatin1Char('{')) {
            if (c != path.at(p))
                return PathMatch::None;
            ++t;
            ++p;
            continue;
        }
        const int close = pathTemplate.indexOf(QLatin1Char('}'), t + 1);
        if (close < 0)
            return PathMatch::None;
        int valueEnd = path.indexOf(QLatin1Char('/'), p);
        if (valueEnd < 0)
            valueEnd = path.size();
        store(pathTemplate.mid(t + 1, close - t - 1), path.mid(p, valueEnd - p));
        t = close + 1;
        p = valueEnd;
    }
    return p == path.size() ? PathMatch::Exact : PathMatch::None;
}

}  // namespace

PathMatch matchPath(const QString& pathTemplate, const QString& path, QMap<QString, QString>& parameters)
{
    return match(pathTemplate, path,
                 [&](const QString& name, const QString& value) { parameters.insert(name, value); });
}

PathMatch matchPath(const QString& pathTemplate, const QString& path, QStringList& parameters)
{
    return match(pathTemplate, path, [&](const QString&, const QString& value) { parameters << value; });
}

}
