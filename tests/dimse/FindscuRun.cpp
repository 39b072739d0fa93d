/*
 * Runs the findscu tool and turns what it leaves behind into something a test can query.
 * runFindscu has the tool write the responses to a temporary folder, loads those files into a
 * FindAnswer and keeps the tool's output beside them. The value lookups read the loaded datasets,
 * while finalStatusIs searches the text output.
 */
#include "FindscuRun.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

QString FindAnswer::value(size_t index, const DcmTagKey& tag, bool inside) const
{
    OFString text;
    response(index).findAndGetOFStringArray(tag, text, inside);
    return QString::fromUtf8(text.c_str());
}

QSet<QString> FindAnswer::values(const DcmTagKey& tag, bool inside) const
{
    // A set drops repeats, so it can be smaller than the number of responses; a response without
    // the element adds an empty string.
    QSet<QString> result;
    for (size_t i = 0; i < responses.size(); ++i)
        result << value(i, tag, inside);
    return result;
}

bool FindAnswer::finalStatusIs(const char* text) const
{
    return tool.output.contains(QStringLiteral("Received Final Find Response (%1)").arg(QLatin1String(text)));
}

FindAnswer runFindscu(const QString& callingAe, const QString& calledAe, quint16 port, const QStringList& options,
                      const QStringList& keys)
{
    QTemporaryDir folder;
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("-aet"), callingAe,    QStringLiteral("-aec"), calledAe,
                          QStringLiteral("-X"), QStringLiteral("-od"),  folder.path()};
    arguments << options;
    for (const QString& key : keys)
        arguments << QStringLiteral("-k") << key;
    arguments << QStringLiteral("127.0.0.1") << QString::number(port);
    FindAnswer answer;
    answer.tool = runTool(QStringLiteral("findscu"), arguments, 120000);
    // Sorting by name gives the responses a fixed order. They are loaded before returning because
    // the folder is deleted with its QTemporaryDir.
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("rsp*.dcm")}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        auto response = std::make_unique<DcmFileFormat>();
        EXPECT_TRUE(response->loadFile(QDir(folder.path()).filePath(file).toLocal8Bit().constData()).good());
        answer.responses.push_back(std::move(response));
    }
    return answer;
}
