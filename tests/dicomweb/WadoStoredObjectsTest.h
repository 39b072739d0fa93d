#pragma once

#include "RunningWadoService.h"
#include "dimse/AETitlesCache.h"
#include "dimse/StoreServiceSetup.h"

#include "http/MultipartParser.h"
#include "support/HttpClient.h"
#include "support/SqlDialect.h"
#include "support/TestDatabase.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Tests over objects stored through the store service by storescu (SENDER calling PACS_TEST) and
// the DICOMweb service started after them; the client at 127.0.0.3 may search and retrieve.
class WadoStoredObjectsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores the test's objects with storeFile; called by SetUp before the web service starts.
    virtual void storeFixtures() = 0;

    // One association proposing the syntax named by the storescu option, so that the object is
    // stored as it is.
    void storeFile(const QString& path, const QString& proposal);
    // The stored file of an object, found below the storage root by its name's ending.
    QString storedFile(const QString& sopInstanceUid) const;
    QString url(const QString& path) const;
    // A GET request of the path from the client that may search and retrieve.
    HttpCall call(const QString& path, const QStringList& headers) const;
    HttpAnswer get(const QString& path, const QStringList& headers) const;
    // GET requests (path and header lines) as `get` sends each, in order through one curl run.
    std::vector<HttpAnswer> getEach(const std::vector<std::pair<QString, QStringList>>& requests) const;
    // getEach of a table of cases, each with a `path` and an `accept` header line.
    template <typename Cases>
    std::vector<HttpAnswer> getEachCase(const Cases& cases) const
    {
        std::vector<std::pair<QString, QStringList>> requests;
        for (const auto& c : cases)
            requests.push_back({c.path, {c.accept}});
        return getEach(requests);
    }
    // Asks every case as getEachCase does, then calls check(case, answer, label) for each, the label
    // made of the case's path and Accept line.
    template <typename Cases, typename Check>
    void checkEachCase(const Cases& cases, Check check) const
    {
        const std::vector<HttpAnswer> answers = getEachCase(cases);
        ASSERT_EQ(answers.size(), cases.size());
        for (std::size_t n = 0; n < cases.size(); ++n)
            check(cases[n], answers[n], cases[n].path.toStdString() + " " + cases[n].accept.toStdString());
    }
    static Http::MultipartParser::Result partsOf(const HttpAnswer& answer);
    // Asks each (path, Accept line) as is, with "Connection: close", over HTTP/1.0, as HEAD and
    // from a client that shuts down its sending side after the request: the closing answers must
    // equal the first (but for the multipart boundary), the HEAD answer carry its head without
    // the body.
    void expectWholeWhenClosing(const std::vector<std::pair<QString, QString>>& cases) const;
    // The answer to a client that shuts down its sending side after the request: whole, of its
    // Content-Length, and equal to the one kept (but for the multipart boundary).
    void expectWholeWhenInputEnds(const QString& path, const QString& accept, const HttpAnswer& kept) const;

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache peers;
    std::unique_ptr<RunningStoreService> storeService;
    std::unique_ptr<RunningWadoService> web;
    quint16 storePort = 0;
};
