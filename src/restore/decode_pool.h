// Content boxes decoded by a fixed number of worker threads, results taken in the order they were handed in.
//
// With one worker (or fewer) boxes are decoded on the calling thread when they are submitted, so a restore with
// one worker runs exactly as a plain loop would. So is a box of at most kInlineDecodeBytes raw bytes with any
// number of workers: handing it to another thread and waking that costs more than decoding it. The pool itself holds no
// limit on what is in flight: its user keeps that bounded (see the restore drivers).
#pragma once

#include "archive/shared_bytes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace sb {

// The decoded chunk of a box handed to the pool: decoded already (then no thread was woken and nothing was
// shared), or a worker's result to come.
class DecodedBox {
public:
    bool ready() const {
        return !m_future.valid() || m_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // Waits for the chunk; throws the failure to decode it.
    SharedBytes get() {
        if (m_future.valid())
            return m_future.get();
        if (m_error)
            std::rethrow_exception(m_error);
        return std::move(m_chunk);
    }

private:
    friend class DecodePool;
    SharedBytes m_chunk;
    std::exception_ptr m_error;
    std::future<SharedBytes> m_future;
};

class DecodePool {
public:
    static constexpr std::size_t kInlineDecodeBytes = 1024;

    explicit DecodePool(int workers);
    // Lets every worker finish the box in hand and waits for them; boxes not yet started are dropped, their
    // results reporting a broken promise.
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // The decoded chunk of box (ArchiveReader::decodeBox), or its failure, when it is ready.
    DecodedBox submit(SharedBytes box);

    int workers() const { return static_cast<int>(m_threads.size()); }

private:
    struct Job {
        SharedBytes box;
        std::promise<SharedBytes> result;
    };
    void work(std::stop_token stop);
    static void run(Job& job);

    std::mutex m_mutex;
    std::condition_variable_any m_ready;
    std::deque<Job> m_jobs;
    std::vector<std::jthread> m_threads;
};

// The number of box workers for a request: requested when it is 1 or more, else the Threads setting.
int decodeWorkers(int requested);

} // namespace sb
