// Reading and compressing files ahead of the archive writer: one reader thread reads the planned files in order,
// chunk by chunk, and N encoder threads compress the chunks into content boxes; the writer takes each file's
// boxes in order, so the archive is the same box for box as when one thread does everything. At most 2 x N chunks
// (raw or encoded, counted by their size) are in flight, whatever the file sizes.
//
// The plan is a prediction: a file the writer asks for that is not next in the plan is not served (the writer
// then reads it itself), and planned files the writer skips are dropped when a later one is asked for.
#pragma once

#include "archive/file_content.h"
#include "archive/shared_bytes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sb {

class ChunkPipeline {
public:
    // One compressed chunk of a file, or the end of its content.
    struct Box {
        SharedBytes box;
        std::uint32_t rawSize = 0;
    };
    struct FileState;

    // A file being handed over. Open failures and read failures carry the texts the writer reports.
    class Stream {
    public:
        Stream(ChunkPipeline& pipeline, std::shared_ptr<FileState> file)
            : m_pipeline(pipeline)
            , m_file(std::move(file)) {}
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // Waits until the file is opened; throws "Cannot open file for read!" when it could not be.
        void waitOpened();
        std::int64_t size() const;
        std::int64_t modSeconds() const;
        // How the content was taken (a database snapshot, see file_content.h), and why a database is as it is.
        ContentKind kind() const;
        const std::string& reason() const;
        // The next box in order; nullopt at the end of the content. Throws "Read failed!" where reading failed.
        std::optional<Box> next();

    private:
        ChunkPipeline& m_pipeline;
        std::shared_ptr<FileState> m_file;
    };

    // The files the reader goes through, in order. A plan is read by the reader thread and the writer's at once.
    class Plan {
    public:
        virtual ~Plan() = default;
        virtual std::size_t size() const = 0;
        virtual std::string path(std::size_t index) const = 0;
        virtual bool is(std::size_t index, const std::string& path) const { return this->path(index) == path; }
    };

    ChunkPipeline(std::vector<std::string> plan, unsigned workers);
    // A plan that lives as long as the pipeline (it may be a view of a list its owner keeps).
    ChunkPipeline(std::unique_ptr<const Plan> plan, unsigned workers);
    ~ChunkPipeline();
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // The stream of path when it is the next planned file (earlier planned ones are dropped), else null.
    std::unique_ptr<Stream> take(const std::string& path);

    // The number of encoders for a setting: 0 means one per processor, at least 1.
    static unsigned workersFor(unsigned setting);

private:
    struct Chunk;
    void readAll();
    void encode();
    // Under the lock:
    void drop(FileState& file);
    void release(std::size_t bytes);  // gives bytes back to the reader's budget
    std::size_t resumeBudget() const; // the budget a waiting reader goes on with
    void wakeReader();
    void wakeWriter();
    // A wait of the reader or the writer for ready, telling the other threads that it waits.
    template <typename Ready>
    static void waitOn(std::condition_variable& wake, bool& waiting, std::unique_lock<std::mutex>& lock, Ready ready) {
        waiting = true;
        wake.wait(lock, ready);
        waiting = false;
    }
    template <typename Ready> void waitForWriter(std::unique_lock<std::mutex>& lock, Ready ready) {
        waitOn(m_writerWake, m_writerWaiting, lock, ready);
    }

    std::unique_ptr<const Plan> m_plan;
    std::size_t m_taken = 0; // plan entries handed out or dropped

    // Each thread waits on its own condition and is woken only by what it waits for: with many small files a
    // wake-up for every change costs more than the work. The reader, once it has had to wait, goes on only when
    // half its room is free again, so that it works in runs instead of one file per wake-up.
    std::mutex m_mutex;
    std::condition_variable m_readerWake;
    std::condition_variable m_encoderWake;
    std::condition_variable m_writerWake;
    bool m_writerWaiting = false;
    bool m_readerWaiting = false;
    std::deque<std::shared_ptr<FileState>> m_files; // read or being read, not yet taken or dropped
    std::deque<std::shared_ptr<Chunk>> m_encodeQueue;
    // Bytes of chunks in flight the reader may still add: 2 x N full chunks. A small chunk counts its own size
    // (and a little more), so small files are read well ahead while memory stays bounded by the same amount.
    std::size_t m_budget = 0;
    std::size_t m_fullBudget = 0;
    bool m_stopping = false;

    std::vector<std::thread> m_encoders;
    std::thread m_reader;
};

} // namespace sb
