#pragma once

#include "core/SharedRoom.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

// The memory of decoded pixels the process may hold at once (decoded frames, pictures drawn from
// them, objects converted to another transfer syntax), shared by every request: one takes the bytes
// it will hold before it allocates them and gives them back when it lets them go. A SharedRoom:
// each grant is charged to the address of the peer its thread works for (PeerOnThread), and
// requests waiting for room get it in turn, the address holding least first. Also the bound of
// one decoded frame, which no real image comes near. Thread-safe.
class PixelMemory {
public:
    // The largest decoded frame: a mammogram of 4,096 x 5,120 x 16 bits is 40 MiB, a tomosynthesis
    // frame some 10 MiB, an RGB ultrasound frame 1-3 MiB.
    static constexpr std::uint64_t defaultFrameBytes = 256ull << 20;
    // Decoded pixels of the whole process: a 2,000-frame CT converted whole is 1 GiB.
    static constexpr std::uint64_t defaultTotalBytes = 2048ull << 20;
    // How long a request waits for room before the route refuses it.
    static constexpr std::chrono::seconds roomWait{30};
    // The most one request may hold, in frame bounds: grants are predictions, and a decoder, renderer
    // or encoder needing more than predicted takes it as it allocates, up to this. No real frame
    // comes near it (a mammogram's decoding takes some 200 MiB, 0.8 of the default bound).
    static constexpr std::uint64_t ceilingFrames = 4;

    // Bytes taken; given back when it ends. Move-only.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        // The bytes first granted (the prediction).
        std::uint64_t bytes() const { return m_bytes; }
        // Takes `more` bytes for the holding, waiting for them as take() does (up to the memory's
        // growth wait): true once taken (given back with the rest). The lease itself, a handle, does
        // not change.
        bool grow(std::uint64_t more) const;
        // The most the holding may grow to: the grant, or ceilingFrames frame bounds if more.
        std::uint64_t ceiling() const;

    private:
        friend class PixelMemory;
        Lease(PixelMemory* memory, std::uint64_t bytes, std::uint64_t id) : m_memory(memory), m_bytes(bytes), m_id(id)
        {
        }
        void giveBack();

        PixelMemory* m_memory = nullptr;
        std::uint64_t m_bytes = 0;
        std::uint64_t m_id = 0;
    };

    // A lease growing past its grant waits up to `growthWait` for room.
    explicit PixelMemory(std::uint64_t totalBytes = defaultTotalBytes, std::uint64_t frameBytes = defaultFrameBytes,
                         std::chrono::milliseconds growthWait = roomWait);
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    // The process's bound, which every route that decodes pixels shares.
    static PixelMemory& process();

    void setBounds(std::uint64_t totalBytes, std::uint64_t frameBytes);
    std::uint64_t totalBytes() const;
    std::uint64_t frameBytes() const;

    // Takes `bytes` once the process holds little enough and its turn came, waiting up to `wait` for
    // others to give theirs back; nothing when they don't come free in time, at once when `bytes`
    // pass the total.
    std::optional<Lease> take(std::uint64_t bytes, std::chrono::milliseconds wait = roomWait);
    // Bytes held now.
    std::uint64_t held() const;

private:
    void giveBack(std::uint64_t id);

    SharedRoom m_room;
    std::atomic<std::uint64_t> m_frame;
    const std::chrono::milliseconds m_growthWait;
};
