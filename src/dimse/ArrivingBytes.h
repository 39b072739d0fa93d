#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcerror.h"
#include "dcmtk/dcmdata/dcostrma.h"

#include "core/RoomHolding.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Dicom {

// Where the bytes of a data set go as they come, before anything reads them: memory up to
// `inMemoryBytes`, then a file of its own in the temporary folder, one of the files its sender's
// address may hold (SpillCharges): while it holds them all, the write waits (its peer held back by
// TCP) up to LargeDataSetPlaces::longestWait(), or until `abandoned` says so. The file's bytes are
// charged to the address in the room of bytes kept for peers (PeerBytes), in turn: until the data
// set has arrived whole, they give way to an address holding less when `giveWay` (its peer stalled,
// see PeerPace) ends its peer's sending. A file it could not get, room that did not come, or a write the disk refuses,
// leaves it not kept for good: the file goes at once, and the rest of the bytes are taken and
// dropped, so that DCMTK reads the data set to its last PDV (and not into the next message, as its
// own reader of a refused data set would when the refused PDV was the last) and the request is
// answered. The file is removed, and given back, when it goes.
class ArrivingBytes : public DcmConsumer {
public:
    static constexpr std::uint64_t inMemoryBytes = 256 * 1024;

    ArrivingBytes(QString folder, std::string address, std::function<bool()> abandoned,
                  SharedRoom::GiveWay giveWay = {});
    ~ArrivingBytes() override;
    ArrivingBytes(const ArrivingBytes&) = delete;
    ArrivingBytes& operator=(const ArrivingBytes&) = delete;

    // Always good: bytes that can't be kept are dropped, see kept().
    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override;
    offile_off_t write(const void* buffer, offile_off_t length) override;
    void flush() override;

    // Whether every byte so far was kept.
    bool kept() const { return m_fault.isEmpty(); }
    std::uint64_t size() const { return m_size; }
    // The bytes, when they stayed in memory.
    const std::string& inMemory() const { return m_memory; }
    // The file that holds them, when they did not; empty otherwise.
    QString filePath() const;
    // Why its bytes were not kept (the disk's own words, or the address's files in use); empty
    // while kept.
    const QString& fault() const { return m_fault; }
    // The data set came whole: the server works for it now, and its bytes no longer give way.
    void arrived() { *m_arrived = true; }

private:
    bool spill();
    bool writeWhole(const char* bytes, qint64 length);
    bool charge(std::uint64_t bytes);
    void fail(const QString& fault);
    void letFileGo();

    const QString m_folder;
    const std::string m_address;
    const std::function<bool()> m_abandoned;
    const SharedRoom::GiveWay m_giveWay;
    const std::shared_ptr<std::atomic<bool>> m_arrived = std::make_shared<std::atomic<bool>>(false);
    RoomHolding m_room;
    std::string m_memory;
    std::unique_ptr<QFile> m_file;
    std::uint64_t m_size = 0;
    bool m_charged = false;
    QString m_fault;
};

}
