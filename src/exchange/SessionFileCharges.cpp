/*
 * Keeps account, per file and uploading address, of the bytes a session holds on disk. written()
 * adds what a request made a file grow by, removed() gives a file's share back, and m_files
 * records just the amounts obtained, so that no more is returned than was taken.
 */
#include "exchange/SessionFileCharges.h"

#include "core/PeerBytes.h"
#include "http/Request.h"

#include <QFileInfo>

#include <chrono>
#include <utility>

SessionFileCharges::SessionFileCharges(QString folder) : m_folder(std::move(folder))
{
}

// Never waits: the request's thread serves others.
void SessionFileCharges::written(const QString& path, qint64 kept, const Http::Request& request)
{
    // Nothing kept means the file was begun anew, so its earlier charges go first.
    if (kept == 0)
        removed(path);
    const std::string address = request.remoteAddress.toStdString();
    // A file of 1000 bytes of which 400 were kept has grown by 600. If the body hands over 450 of
    // these, the remaining 150 are taken without waiting, or left out when refused.
    const qint64 grown = QFileInfo(path).size() - kept;
    if (address.empty() || grown <= 0)
        return;
    RoomHolding& holding = holdingOf(address);
    const std::uint64_t handed = request.body.handChargeTo(holding, std::uint64_t(grown));
    const std::uint64_t rest = std::uint64_t(grown) - handed;
    const std::uint64_t taken = rest > 0 && holding.take(rest, std::chrono::milliseconds(0)) ? rest : 0;
    if (handed + taken > 0)
        m_files[path][address] += handed + taken;
}

void SessionFileCharges::removed(const QString& path)
{
    const auto file = m_files.find(path);
    if (file == m_files.end())
        return;
    // at() finds each address, since written() creates the holding before it records bytes.
    for (const auto& [address, bytes] : *file)
        m_holdings.at(address).giveBack(bytes);
    m_files.erase(file);
}

RoomHolding& SessionFileCharges::holdingOf(const std::string& address)
{
    const auto found = m_holdings.find(address);
    if (found != m_holdings.end())
        return found->second;
    RoomHolding holding(PeerBytes::fittedTo(m_folder), address, [](const std::string&) { return false; });
    return m_holdings.emplace(address, std::move(holding)).first->second;
}
