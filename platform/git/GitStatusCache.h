#pragma once

#include "platform/git/GitIndexFile.h"
#include "platform/git/HeadIndexComparison.h"
#include "platform/git/WorkTreeScan.h"

#include <QByteArray>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What the status queries last learned about each repository, in memory only: its index as read
// (kept while the index file is the same file) and how that index compared with the last commit
// (kept while the index file and the commit are the same). Safe to use from several threads; the
// records handed out are immutable and shared. The least recently asked repositories are forgotten
// when the records together would take more than the given number of bytes; of a record larger than
// all of them only the kept answer stays.
class FileChangeJournal;

class GitStatusCache {
public:
    // A commit id, or none for a branch without commits.
    using Commit = std::optional<GitIndexFile::ObjectId>;

    // A committed answer that holds while the watched tree does not change: taken by a scan that
    // began with the watch complete at `sequence`, for `index`, the commit `head` and these settings.
    struct Trusted {
        std::weak_ptr<FileChangeJournal> journal;
        uint64_t sequence = 0;
        FileIdentity index;
        Commit head;
        bool trustExecutableBit = true;
        bool trustChangeTime = true;
        bool committed = false;
        // Entries whose files have several links: looked up again at every reuse.
        std::vector<uint32_t> linked;
        // Entries not known to equal the index (empty for a committed answer).
        std::vector<uint32_t> suspects;
    };

    // Files found equal to the index by content although its stat data says otherwise (a copied tree,
    // a restored backup, files rewritten with the same content): while a file shows the same stamp it
    // is not compared again. Holds for the index and the settings that decide how content compares
    // (the repository's, the user's and the system's settings and attributes files) as they were.
    struct Verified {
        static constexpr size_t kWitnesses = 7;
        std::array<FileIdentity, kWitnesses> witnesses;
        std::vector<WorkTreeScan::Known> known; // sorted by entry
    };

    struct Record {
        std::shared_ptr<const GitIndexFile> index;
        // Only for `index` and the commit `head`.
        Commit head;
        std::shared_ptr<const HeadIndexComparison> comparison;
        // For an index this program cannot read: whether libgit2 can (then the general path
        // answers), once asked.
        std::optional<bool> libgit2Reads;
        // Only for `index`.
        std::shared_ptr<const Trusted> trusted;
        // Only for `index`.
        std::shared_ptr<const Verified> verified;
    };

    explicit GitStatusCache(size_t byteLimit);

    // The record of the repository whose git directory is `key`; empty when there is none.
    Record find(const QByteArray& key);
    // Replaces the repository's record.
    void store(const QByteArray& key, const Record& record);

    size_t bytes() const;
    size_t repositories() const;

    // How many files were compared by content so far.
    void countJudged(size_t files) { m_judged.fetch_add(files, std::memory_order_relaxed); }
    size_t judged() const { return m_judged.load(std::memory_order_relaxed); }

private:
    struct Item {
        Record record;
        size_t bytes = 0;
        uint64_t lastUse = 0;
    };

    static size_t bytesOf(const QByteArray& key, const Record& record);
    void evictBeyondLimit();

    const size_t m_limit;
    mutable std::mutex m_mutex;
    std::map<QByteArray, Item> m_items;
    size_t m_bytes = 0;
    uint64_t m_uses = 0;
    std::atomic<size_t> m_judged = 0;
};
