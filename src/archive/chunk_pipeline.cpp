// The read-ahead and parallel compression of file content (see chunk_pipeline.h).
#include "archive/chunk_pipeline.h"

#include "archive/box_codec.h"
#include "common/fd_io.h"
#include "platform/settings.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sb {

namespace {

// How many planned files the reader may have started beyond the one the writer takes next: enough to keep the
// encoders busy with small files, little enough that opening files stays close to storing them.
constexpr std::size_t kFilesAhead = 256;
// What a chunk costs the budget beyond its bytes: the bookkeeping of a tiny file is not free either.
constexpr std::size_t kChunkOverhead = 4096;

// Every budget charge and refund goes through this, so a charge taken for a chunk is always given
// back in the same units.
std::size_t chargeOf(std::size_t rawBytes) {
    return rawBytes + kChunkOverhead;
}

} // namespace

// The raw bytes live until an encoder has compressed them, then are freed; charge is what the
// chunk holds of the budget until the writer takes it or its file is dropped.
struct ChunkPipeline::Chunk {
    std::vector<std::uint8_t> raw;
    Box result;
    std::string error;
    std::size_t charge = 0;
    bool encoded = false;
    bool dropped = false;
};

// Shared by the reader thread, the encoders and the writer's Stream; every field is read and
// written under m_mutex, except the open results that Stream reads after waitOpened.
struct ChunkPipeline::FileState {
    std::string path;
    bool opened = false;
    bool openFailed = false;
    bool done = false;
    bool readFailed = false;
    bool dropped = false;
    std::int64_t size = 0;
    std::int64_t modSeconds = 0;
    ContentKind kind = ContentKind::Plain;
    std::string reason;
    std::deque<std::shared_ptr<Chunk>> chunks;
};

unsigned ChunkPipeline::workersFor(unsigned setting) {
    if (setting > 0)
        return setting;
    // Unset: the Threads setting, which itself defaults to one worker per processor.
    return static_cast<unsigned>(workerThreadCount());
}

namespace {

class PathVectorPlan : public ChunkPipeline::Plan {
public:
    explicit PathVectorPlan(std::vector<std::string> paths)
        : m_paths(std::move(paths)) {}
    std::size_t size() const override { return m_paths.size(); }
    std::string path(std::size_t index) const override { return m_paths[index]; }
    bool is(std::size_t index, const std::string& path) const override { return m_paths[index] == path; }

private:
    std::vector<std::string> m_paths;
};

} // namespace

ChunkPipeline::ChunkPipeline(std::vector<std::string> plan, unsigned workers)
    : ChunkPipeline(std::make_unique<PathVectorPlan>(std::move(plan)), workers) {}

ChunkPipeline::ChunkPipeline(std::unique_ptr<const Plan> plan, unsigned workers)
    : m_plan(std::move(plan))
    , m_budget(2 * std::max(1u, workers) * chargeOf(kChunkSize))
    , m_fullBudget(m_budget) {
    for (unsigned i = 0; i < std::max(1u, workers); ++i)
        m_encoders.emplace_back([this] { encode(); });
    m_reader = std::thread([this] { readAll(); });
}

// Encoders return as soon as they see m_stopping, leaving queued chunks unencoded; the joins make
// sure no thread touches the pipeline after this.
ChunkPipeline::~ChunkPipeline() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_readerWake.notify_all();
    m_encoderWake.notify_all();
    m_writerWake.notify_all();
    m_reader.join();
    for (std::thread& t : m_encoders)
        t.join();
}

std::size_t ChunkPipeline::resumeBudget() const {
    // Half the budget, but at least one full chunk: with one worker, half of 2,056,192 is
    // 1,028,096, exactly one chunk, so the reader can always resume.
    return std::max(chargeOf(kChunkSize), m_fullBudget / 2);
}

void ChunkPipeline::wakeReader() {
    if (m_readerWaiting)
        m_readerWake.notify_one();
}

// Callers hold m_mutex.
void ChunkPipeline::release(std::size_t bytes) {
    m_budget += bytes;
    // Waking the reader for less than it waits for only puts it back to sleep.
    if (m_budget >= resumeBudget())
        wakeReader();
}

void ChunkPipeline::wakeWriter() {
    if (m_writerWaiting)
        m_writerWake.notify_one();
}

// Called with m_mutex held. Chunks still in the encode queue stay there but are marked, so
// encoders skip them; their charge is returned here, not when they leave the queue.
void ChunkPipeline::drop(FileState& file) {
    file.dropped = true;
    for (const auto& chunk : file.chunks) {
        chunk->dropped = true;
        release(chunk->charge);
    }
    file.chunks.clear();
    // A reader busy with this file goes on to the next one.
    wakeReader();
}

// Files are queued in plan order, so m_files always matches the plan from the writer's next index
// on; at most kFilesAhead wait, and the reader resumes when half of them are taken.
void ChunkPipeline::readAll() {
    std::vector<std::uint8_t> scratch(kChunkSize);
    for (std::size_t index = 0; index < m_plan->size(); ++index) {
        auto file = std::make_shared<FileState>();
        file->path = m_plan->path(index);
        {
            std::unique_lock lock(m_mutex);
            if (m_files.size() >= kFilesAhead)
                waitOn(m_readerWake, m_readerWaiting, lock,
                       [&] { return m_stopping || m_files.size() <= kFilesAhead / 2; });
            if (m_stopping)
                return;
            m_files.push_back(file);
            wakeWriter();
        }
        // Opened as the writer's own reader opens a file: a pipe or device fails instead of blocking the run, and a
        // database is read from its snapshot.
        FileContent content = openContent(file->path);
        // Held as a const owner so the descriptor closes at the end of each file's iteration,
        // however the loop leaves it.
        const UniqueFd fd = std::move(content.fd);
        const bool ok = fd.valid();
        {
            std::lock_guard lock(m_mutex);
            file->opened = ok;
            file->openFailed = !ok;
            file->size = ok ? content.size : 0;
            file->modSeconds = ok ? content.modSeconds : 0;
            file->kind = content.kind;
            file->reason = std::move(content.reason);
            wakeWriter();
        }
        if (!ok)
            continue;
        bool atEnd = false;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // The size of the next chunk is unknown until it is read, so a full chunk is
                // reserved first and the unused part refunded afterwards.
                if (m_budget < chargeOf(kChunkSize))
                    waitOn(m_readerWake, m_readerWaiting, lock,
                           [&] { return m_stopping || file->dropped || m_budget >= resumeBudget(); });
                if (m_stopping || file->dropped)
                    break;
                m_budget -= chargeOf(kChunkSize);
            }
            std::size_t filled = 0;
            bool failed = false;
            // A chunk is full unless the file ends within it; a read that gives 0 has seen the end, so the file
            // needs no further read after it.
            while (!atEnd && filled < scratch.size()) {
                const ssize_t n = ::read(fd.get(), scratch.data() + filled, scratch.size() - filled);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    failed = true;
                    break;
                }
                if (n == 0)
                    atEnd = true;
                filled += static_cast<std::size_t>(n);
            }
            std::unique_lock lock(m_mutex);
            // filled is 0 when the file ends on a chunk boundary: a 2,048,000-byte file gives two
            // full chunks, and a third read returning 0 finishes it with no empty box. Chunks read
            // before a failure stay, so the writer stores them before it sees the error.
            if (failed || filled == 0 || file->dropped) {
                release(chargeOf(kChunkSize));
                file->readFailed = failed;
                file->done = true;
                wakeWriter();
                break;
            }
            auto chunk = std::make_shared<Chunk>();
            chunk->raw.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(filled));
            chunk->charge = chargeOf(filled);
            // A 10,000-byte last chunk keeps 14,096 of its reservation and refunds the remaining
            // 1,014,000.
            release(chargeOf(kChunkSize) - chunk->charge);
            file->chunks.push_back(chunk);
            file->done = atEnd;
            // One queue for all files, in read order.
            m_encodeQueue.push_back(std::move(chunk));
            m_encoderWake.notify_one();
            if (atEnd) {
                wakeWriter();
                break;
            }
        }
    }
}

// Each encoder compresses outside the lock; a failure is kept as text on the chunk so the thread
// survives and the writer throws it in order.
void ChunkPipeline::encode() {
    for (;;) {
        std::shared_ptr<Chunk> chunk;
        {
            std::unique_lock lock(m_mutex);
            m_encoderWake.wait(lock, [&] { return m_stopping || !m_encodeQueue.empty(); });
            if (m_stopping)
                return;
            chunk = std::move(m_encodeQueue.front());
            m_encodeQueue.pop_front();
            if (chunk->dropped)
                continue;
        }
        Box result;
        std::string error;
        try {
            result.box = encodeChunk(chunk->raw.data(), chunk->raw.size());
            result.rawSize = static_cast<std::uint32_t>(chunk->raw.size());
        } catch (const std::exception& e) {
            error = e.what();
        }
        std::lock_guard lock(m_mutex);
        chunk->result = std::move(result);
        chunk->error = std::move(error);
        // The raw bytes are no longer needed once the box exists.
        chunk->raw = {};
        chunk->encoded = true;
        wakeWriter();
    }
}

// The plan is searched from the writer's position on; files skipped on the way are dropped, and a
// path that is not ahead in the plan gives nullptr, leaving the caller to read it itself.
std::unique_ptr<ChunkPipeline::Stream> ChunkPipeline::take(const std::string& path) {
    std::size_t index = m_taken;
    while (index < m_plan->size() && !m_plan->is(index, path))
        ++index;
    if (index >= m_plan->size())
        return nullptr;
    std::unique_lock lock(m_mutex);
    for (; m_taken <= index; ++m_taken) {
        // The reader may not have queued this file yet.
        waitForWriter(lock, [&] { return m_stopping || !m_files.empty(); });
        if (m_stopping)
            return nullptr;
        std::shared_ptr<FileState> file = std::move(m_files.front());
        m_files.pop_front();
        if (m_files.size() <= kFilesAhead / 2)
            wakeReader();
        if (m_taken == index) {
            ++m_taken;
            return std::make_unique<Stream>(*this, std::move(file));
        }
        drop(*file);
    }
    return nullptr;
}

// A stream left before its end gives its chunks' budget back and lets the reader stop reading the
// file.
ChunkPipeline::Stream::~Stream() {
    std::lock_guard lock(m_pipeline.m_mutex);
    if (!m_file->done || !m_file->chunks.empty())
        m_pipeline.drop(*m_file);
}

void ChunkPipeline::Stream::waitOpened() {
    std::unique_lock lock(m_pipeline.m_mutex);
    // On stopping neither flag is set, so the throw below follows.
    m_pipeline.waitForWriter(lock, [&] { return m_pipeline.m_stopping || m_file->opened || m_file->openFailed; });
    if (!m_file->opened)
        throw std::runtime_error("Cannot open file for read!");
}

// Set once by the reader before opened; meaningful only after waitOpened.
std::int64_t ChunkPipeline::Stream::size() const {
    return m_file->size;
}

std::int64_t ChunkPipeline::Stream::modSeconds() const {
    return m_file->modSeconds;
}

ContentKind ChunkPipeline::Stream::kind() const {
    return m_file->kind;
}

const std::string& ChunkPipeline::Stream::reason() const {
    return m_file->reason;
}

std::optional<ChunkPipeline::Box> ChunkPipeline::Stream::next() {
    std::unique_lock lock(m_pipeline.m_mutex);
    // Only the front chunk counts, even when later ones are encoded first, so boxes come out in
    // file order.
    m_pipeline.waitForWriter(lock, [&] {
        return m_pipeline.m_stopping || (!m_file->chunks.empty() && m_file->chunks.front()->encoded) ||
               (m_file->chunks.empty() && m_file->done);
    });
    if (!m_file->chunks.empty() && m_file->chunks.front()->encoded) {
        const std::shared_ptr<Chunk> chunk = std::move(m_file->chunks.front());
        m_file->chunks.pop_front();
        m_pipeline.release(chunk->charge);
        lock.unlock();
        // Thrown after unlocking and after the charge is returned, so a failed chunk still frees
        // its budget.
        if (!chunk->error.empty())
            throw std::runtime_error(chunk->error);
        return std::move(chunk->result);
    }
    if (m_file->readFailed)
        throw std::runtime_error("Read failed!");
    // Empty without done happens only when the pipeline stops.
    if (!m_file->done)
        throw std::runtime_error("Read failed!"); // the pipeline is stopping
    return std::nullopt;
}

} // namespace sb
