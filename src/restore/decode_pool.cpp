/*
 * Decodes archive boxes either on the caller's thread or on worker jthreads: submit returns a
 * DecodedBox holding a finished chunk or error, or a future fed by a queued Job's promise, which
 * workers pop from the shared deque under m_mutex.
 */
#include "restore/decode_pool.h"

#include "archive/archive_reader.h"
#include "platform/settings.h"

namespace sb {

DecodePool::DecodePool(int workers) {
    // With one requested worker or fewer no thread starts, so m_threads stays empty and every
    // submit decodes inline.
    for (int i = 0; workers > 1 && i < workers; ++i)
        m_threads.emplace_back([this](std::stop_token stop) { work(stop); });
}

DecodePool::~DecodePool() {
    for (std::jthread& t : m_threads)
        t.request_stop();
    m_ready.notify_all();
    // Clearing joins each jthread; the stop requests and notify_all above wake idle workers so the
    // joins return.
    m_threads.clear();
}

DecodedBox DecodePool::submit(SharedBytes box) {
    DecodedBox decoded;
    if (m_threads.empty() || decodedSize(box) <= kInlineDecodeBytes) {
        try {
            decoded.m_chunk = ArchiveReader::decodeBox(box);
        } catch (...) {
            decoded.m_error = std::current_exception();
        }
        return decoded;
    }
    Job job{std::move(box), {}};
    decoded.m_future = job.result.get_future();
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
    return decoded;
}

void DecodePool::work(std::stop_token stop) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // The wait returns false once stop is requested, so a worker exits even with jobs
            // still queued.
            if (!m_ready.wait(lock, stop, [this] { return !m_jobs.empty(); }))
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        run(job);
    }
}

void DecodePool::run(Job& job) {
    try {
        job.result.set_value(ArchiveReader::decodeBox(job.box));
    } catch (...) {
        job.result.set_exception(std::current_exception());
    }
}

int decodeWorkers(int requested) {
    return requested >= 1 ? requested : workerThreadCount();
}

} // namespace sb
