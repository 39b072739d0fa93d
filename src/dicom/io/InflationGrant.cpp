#include "dicom/io/InflationGrant.h"

#include "core/ThrottledCount.h"
#include "core/logging/LogStream.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr int preambleBytes = 128;
const QByteArray deflatedSyntax = QByteArrayLiteral("1.2.840.10008.1.2.1.99");

// The toolkit's elements and its inflating stream beside the values.
constexpr quint64 elementsBytes = 16ull << 20;

// Explicit VR little endian value representations with a 4-byte length after 2 reserved bytes.
bool hasLongLength(const QByteArray& vr)
{
    static const QList<QByteArray> longOnes{"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                            "SV", "UC", "UN", "UR", "UT", "UV"};
    return longOnes.contains(vr);
}

quint32 littleEndian(const QByteArray& bytes)
{
    quint32 value = 0;
    for (int i = bytes.size() - 1; i >= 0; --i)
        value = value << 8 | quint8(bytes.at(i));
    return value;
}

// Walks the file's meta information (group 0002, explicit VR little endian) and leaves the file at
// the data set's first byte: whether its transfer syntax is the deflated one.
bool isDeflatedAtDataSet(QFile& file)
{
    if (!file.seek(preambleBytes) || file.read(4) != "DICM")
        return false;
    QByteArray syntax;
    for (;;) {
        const qint64 start = file.pos();
        const QByteArray head = file.read(8);
        if (head.size() < 8 || littleEndian(head.left(2)) != 0x0002) {
            file.seek(start);
            break;
        }
        const QByteArray vr = head.mid(4, 2);
        quint32 length = littleEndian(head.mid(6, 2));
        if (hasLongLength(vr))
            length = littleEndian(file.read(4));
        const QByteArray value = file.read(qint64(std::min<quint32>(length, 1u << 16)));
        if (littleEndian(head.mid(2, 2)) == 0x0010)
            syntax = value;
        if (length > (1u << 16) && !file.seek(start + 8 + 4 + length))
            return false;
    }
    while (syntax.endsWith('\0') || syntax.endsWith(' '))
        syntax.chop(1);
    return syntax == deflatedSyntax;
}

// The bytes the rest of the file inflates to (raw deflate, as the deflated syntax stores it),
// counted up to `most`; a stream that ends or breaks early counts what came out before.
quint64 inflatedRest(QFile& file, quint64 most)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return 0;
    std::vector<unsigned char> out(1 << 18);
    quint64 total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= most) {
        QByteArray in = file.read(1 << 16);
        if (in.isEmpty())
            break;
        stream.next_in = reinterpret_cast<Bytef*>(in.data());
        stream.avail_in = uInt(in.size());
        while (stream.avail_in > 0 && status == Z_OK && total <= most) {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            const uInt before = stream.avail_in;
            status = inflate(&stream, Z_NO_FLUSH);
            const quint64 produced = out.size() - stream.avail_out;
            total += produced;
            // Nothing could be done for want of room or input: go on while anything moved.
            if (status == Z_BUF_ERROR && (produced > 0 || stream.avail_in < before))
                status = Z_OK;
        }
    }
    inflateEnd(&stream);
    return total;
}

// One deflated file read at a time: the turn holding the gate (0 when free).
class Gate {
public:
    static Gate& process()
    {
        static Gate gate;
        return gate;
    }

    // A turn, once the gate is free within the wait; 0 when it isn't.
    quint64 enter(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_free.wait_for(lock, wait, [this] { return m_holder == 0; }))
            return 0;
        m_holder = ++m_turns;
        return m_holder;
    }

    void leave(quint64 turn)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (turn == 0 || m_holder != turn)
                return;
            m_holder = 0;
        }
        m_free.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    quint64 m_holder = 0;
    quint64 m_turns = 0;
};

// The turn the request on this thread holds.
thread_local quint64 t_turn = 0;

}  // namespace

InflationGrant::Hold::Hold(Hold&& other) noexcept
    : m_lease(std::move(other.m_lease)), m_turn(std::exchange(other.m_turn, 0))
{
}

InflationGrant::Hold& InflationGrant::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        Gate::process().leave(m_turn);
        m_lease = std::move(other.m_lease);
        m_turn = std::exchange(other.m_turn, 0);
    }
    return *this;
}

InflationGrant::Hold::~Hold()
{
    Gate::process().leave(m_turn);
}

void InflationGrant::passGate()
{
    Gate::process().leave(std::exchange(t_turn, 0));
}

quint64 InflationGrant::inflatedBytes(const QString& path, quint64 most)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !isDeflatedAtDataSet(file))
        return 0;
    return inflatedRest(file, most);
}

std::optional<InflationGrant::Hold> InflationGrant::take(const QString& path, const QString& objectName)
{
    PixelMemory& memory = PixelMemory::process();
    const quint64 inflated = inflatedBytes(path, memory.totalBytes());
    if (inflated == 0)
        return Hold();
    const quint64 bytes = std::min<quint64>(inflated + elementsBytes, memory.totalBytes());
    Hold hold;
    hold.m_turn = Gate::process().enter(PixelMemory::roomWait);
    std::optional<PixelMemory::Lease> lease = hold.m_turn == 0 ? std::nullopt : memory.take(bytes);
    if (lease) {
        hold.m_lease = std::move(*lease);
        t_turn = hold.m_turn;
        return hold;
    }
    static ThrottledCount lines;
    lines.log([objectName, bytes](long count) {
        logWarn(LogModuleTag::ServerCore) << "The deflated object " << objectName << " is not read: its " << bytes
                                          << " bytes inflated found no room within " << PixelMemory::roomWait.count()
                                          << " s in the process's pixel memory" << ThrottledCount::heldBack(count);
    });
    return std::nullopt;
}
