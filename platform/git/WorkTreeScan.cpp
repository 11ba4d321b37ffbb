/*
 * Splits the index entries into chunks that up to four threads claim from a shared counter. Each
 * thread looks its files up with fstatat below its own stack of open directory handles and
 * compares what it finds with the stat data the index recorded. Entries that are missing, that
 * differ, or that were modified in or after the index's own second become suspects. Each thread
 * passes them to the judge in growing batches, and the first verdict other than clean is kept in
 * an atomic that all threads share. When asked, each thread also fills the date slots of its
 * entries and gathers facts, which are merged into the result under a mutex once its chunks run
 * out.
 */
#include "platform/git/WorkTreeScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Entries handed out to a thread at a time: small enough to share the work evenly, large enough that
// each thread keeps its directories open across many files.
constexpr size_t kChunk = 512;
// Below this many entries a second thread costs more than it saves.
constexpr size_t kEntriesPerThread = 4096;
// Caps the thread count whatever the core count: 16 cores and 40000 entries still give 4 threads.
constexpr int kMaxThreads = 4;
// Suspects are judged at once at first (an early change answers quickly), then in growing batches
// (many suspects share the judge's setup cost).
constexpr size_t kMaxBatch = 4096;

// The directories of the current path, each opened (O_PATH, never through a symbolic link) below
// the one before, so that a file is looked up by its bare name.
class DirectoryStack {
public:
    // The root handle is borrowed: truncate closes only the handles of the levels, never m_root.
    explicit DirectoryStack(int root) : m_root(root) {}
    DirectoryStack(const DirectoryStack&) = delete;
    DirectoryStack& operator=(const DirectoryStack&) = delete;
    // Closes every level still open; levels that failed hold -1 and are skipped.
    ~DirectoryStack() { truncate(0); }

    // The handle of `dir` (relative to the root, no trailing slash, empty for the root itself), or
    // -1 when one of its components is not a directory.
    int enter(std::string_view dir) {
        size_t kept = 0;
        size_t start = 0;
        // Keeps the leading levels that are already open and still match `dir`. With "a/b" open
        // and "a/c" asked, level "a" (end 1, followed by '/') is kept, "b" differs, and only "b"
        // is closed.
        while (kept < m_levels.size()) {
            const size_t end = m_levels[kept].end;
            // A level matches only when it ends where `dir` ends or at a slash in `dir`, so an
            // open "ab" is not taken as a prefix of "abc/d".
            if (end > dir.size() || (end < dir.size() && dir[end] != '/') ||
                std::memcmp(m_path.data() + start, dir.data() + start, end - start) != 0)
                break;
            start = end + 1;
            ++kept;
        }
        truncate(kept);
        // m_path must always equal the path of the open levels, because the next call compares
        // against it.
        m_path.assign(dir.data(), kept ? m_levels[kept - 1].end : 0);
        // Opens each remaining component below the one before. For the root (empty `dir`) nothing
        // is opened and m_root comes back.
        while (m_path.size() < dir.size()) {
            const size_t from = m_path.empty() ? 0 : m_path.size() + 1;
            size_t end = dir.find('/', from);
            if (end == std::string_view::npos)
                end = dir.size();
            const int parent = top();
            m_component.assign(dir.data() + from, end - from);
            // Once a component fails, every deeper level is pushed with -1 and no system call, so
            // the caller gets -1 and the levels still line up on the next call.
            const int fd = parent < 0 ? -1
                                      : ::openat(parent, m_component.c_str(),
                                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            m_levels.push_back({end, fd});
            m_path.assign(dir.data(), end);
        }
        return top();
    }

private:
    struct Level {
        size_t end; // where this component ends in the path
        int fd;     // -1 when it could not be opened
    };

    // With no levels open the current directory is the root itself.
    int top() const { return m_levels.empty() ? m_root : m_levels.back().fd; }

    void truncate(size_t levels) {
        while (m_levels.size() > levels) {
            if (m_levels.back().fd >= 0)
                ::close(m_levels.back().fd);
            m_levels.pop_back();
        }
    }

    int m_root;
    std::string m_path;
    std::vector<Level> m_levels;
    std::string m_component;
};

// Whether the file's stat data could belong to the entry as recorded: the same kind of file (and
// executable bit), size, times, inode and owner, all truncated to 32 bits as the index keeps them.
bool statDiffers(const GitIndexFile::Entry& e, const struct stat& st,
                 const WorkTreeScan::Settings& settings) {
    // A symbolic-link entry needs a link on disk and skips the executable check; every other entry
    // that gets here needs a regular file.
    if (e.mode == 0120000) {
        if (!S_ISLNK(st.st_mode))
            return true;
    } else {
        if (!S_ISREG(st.st_mode))
            return true;
        // Only the owner's execute bit decides: a file with mode 0744 is expected as 0100755, one
        // with 0644 as 0100644.
        if (settings.trustExecutableBit && ((st.st_mode & S_IXUSR) ? 0100755u : 0100644u) != e.mode)
            return true;
    }
    // The casts keep the low 32 bits, so a size of 4294967297 compares as 1, just as the index's
    // 32-bit field holds it.
    if (uint32_t(st.st_size) != e.size || uint32_t(st.st_mtim.tv_sec) != e.mtimeSeconds ||
        uint32_t(st.st_mtim.tv_nsec) != e.mtimeNanoseconds)
        return true;
    if (settings.trustChangeTime &&
        (uint32_t(st.st_ctim.tv_sec) != e.ctimeSeconds || uint32_t(st.st_ctim.tv_nsec) != e.ctimeNanoseconds))
        return true;
    return uint32_t(st.st_ino) != e.inode || uint32_t(st.st_uid) != e.uid || uint32_t(st.st_gid) != e.gid;
}

// Unlike the index, a stamp keeps full 64-bit values; times become nanoseconds, so 2 s and 500 ns
// give 2000000500.
WorkTreeScan::Stamp stampOf(const struct stat& st) {
    constexpr int64_t kBillion = 1'000'000'000;
    return {int64_t(st.st_mtim.tv_sec) * kBillion + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * kBillion + st.st_ctim.tv_nsec,
            int64_t(st.st_size),
            uint64_t(st.st_ino),
            uint64_t(st.st_dev),
            uint32_t(st.st_mode)};
}

// Binary search, so `known` must be sorted by entry; the entry counts as known only when the stamp
// seen now equals the recorded one in every field.
bool isKnown(const std::vector<WorkTreeScan::Known>& known, uint32_t entry, const WorkTreeScan::Stamp& seen) {
    const auto found = std::lower_bound(known.begin(), known.end(), entry,
                                        [](const WorkTreeScan::Known& k, uint32_t e) { return k.entry < e; });
    return found != known.end() && found->entry == entry && found->stamp == seen;
}

// The references and plain fields are only read once run has filled them in. Threads write through
// nextChunk, verdict, facts (under factsMutex) and the date slots of the entries they claim.
struct Scan {
    const GitIndexFile& index;
    const WorkTreeScan::Settings& settings;
    const WorkTreeScan::Judge& judge;
    int root;
    int64_t racySeconds;
    std::vector<int64_t>* dates;
    dev_t rootDevice;
    size_t count;
    size_t chunks;
    std::atomic<size_t> nextChunk{0};
    std::atomic<WorkTreeScan::Verdict> verdict{WorkTreeScan::Verdict::clean};
    std::mutex factsMutex{};
    WorkTreeScan::Result* facts = nullptr;

    // A relaxed read is enough here: it only lets threads skip work once some verdict other than
    // clean has been stored.
    bool decided() const { return verdict.load(std::memory_order_relaxed) != WorkTreeScan::Verdict::clean; }

    // Once a verdict other than clean is in, further batches are dropped without judging; the
    // compare-exchange keeps whichever such verdict was stored first. pending is emptied either
    // way.
    void judgeBatch(int slot, std::vector<WorkTreeScan::Suspect>& pending) {
        if (!pending.empty() && !decided()) {
            const WorkTreeScan::Verdict found = judge(slot, pending);
            auto expected = WorkTreeScan::Verdict::clean;
            if (found != expected)
                verdict.compare_exchange_strong(expected, found);
        }
        pending.clear();
    }

    void work(int slot) {
        DirectoryStack directories(root);
        std::vector<WorkTreeScan::Suspect> pending;
        // Batch sizes grow 1, 2, 4 and so on up to kMaxBatch after each judged batch, so the first
        // suspect is judged alone.
        size_t batch = 1;
        const bool compare = settings.compare;
        const std::vector<uint32_t>* only = settings.only;
        bool racySeen = false;
        bool otherDevice = false;
        std::vector<uint32_t> linked;
        std::vector<uint32_t> suspects;
        // Each pass claims the next chunk number until all are handed out; chunk 2 covers
        // positions 1024 to 1535.
        for (size_t chunk; (chunk = nextChunk.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
            // Stops early only when the verdict alone is wanted. With dates or facts every chunk
            // is still visited, while judgeBatch skips the judging.
            if (compare && !dates && !facts && decided())
                break;
            const size_t end = std::min(count, (chunk + 1) * kChunk);
            for (size_t at = chunk * kChunk; at < end; ++at) {
                // With `only`, positions run over that list and i is the entry number it names;
                // dates and suspects are keyed by i.
                const size_t i = only ? (*only)[at] : at;
                const GitIndexFile::Entry& e = index.entry(i);
                const bool gitlink = e.mode == 0160000;
                // Gitlinks only ever get a date.
                if (gitlink && !dates)
                    continue;
                const std::string_view path = index.pathView(e);
                // nameOffset is where the file name starts: for "src/main.c" it is 4, so "src" is
                // entered and "main.c" looked up; 0 means the file lies in the root.
                const int directory = directories.enter(path.substr(0, e.nameOffset ? e.nameOffset - 1 : 0));
                struct stat st;
                const bool found = directory >= 0 && ::fstatat(directory, path.data() + e.nameOffset, &st,
                                                               AT_SYMLINK_NOFOLLOW) == 0;
                if (dates)
                    (*dates)[i] = found ? int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000
                                        : WorkTreeScan::kNoDate;
                if (!compare || gitlink)
                    continue;
                const size_t before = pending.size();
                if (!found) {
                    // A missing file, or one below a component that is not a directory, is a
                    // suspect with an empty stamp, whose mode 0 marks it as not looked up.
                    pending.push_back({uint32_t(i), false, {}});
                } else if (const bool racy = st.st_mtim.tv_sec >= racySeconds;
                           racy || statDiffers(e, st, settings)) {
                    const WorkTreeScan::Stamp seen = stampOf(st);
                    // A suspect is dropped when `known` records this entry as equal under exactly
                    // the stamp seen now; racy files included.
                    if (!settings.known || !isKnown(*settings.known, uint32_t(i), seen))
                        pending.push_back({uint32_t(i), racy, seen});
                }
                if (facts) {
                    // Recorded in the second the index was written, or later: its stat data cannot
                    // tell an edit made in that second.
                    racySeen = racySeen || int64_t(e.mtimeSeconds) >= racySeconds;
                    // Counted only when this entry was just added to pending, so entries passed
                    // over through `known` are not listed.
                    if (pending.size() > before)
                        suspects.push_back(uint32_t(i));
                    if (found) {
                        // Compared with the device of the working directory's root.
                        otherDevice = otherDevice || st.st_dev != rootDevice;
                        if (st.st_nlink > 1)
                            linked.push_back(uint32_t(i));
                    }
                }
                if (pending.size() >= batch) {
                    judgeBatch(slot, pending);
                    batch = std::min(batch * 2, kMaxBatch);
                }
            }
        }
        judgeBatch(slot, pending);
        if (facts) {
            // Each thread merges its local facts once, after its last chunk, so the mutex is taken
            // once per thread.
            std::lock_guard lock(factsMutex);
            facts->racy = facts->racy || racySeen;
            facts->otherDevice = facts->otherDevice || otherDevice;
            facts->linked.insert(facts->linked.end(), linked.begin(), linked.end());
            facts->suspects.insert(facts->suspects.end(), suspects.begin(), suspects.end());
            // The cap is checked on the merged list. A thread merging later can append again after
            // the clear, which run undoes through tooManySuspects.
            if (facts->suspects.size() > WorkTreeScan::kMaxFactSuspects) {
                facts->tooManySuspects = true;
                facts->suspects.clear();
            }
        }
    }
};

} // namespace

// 10000 entries on 8 cores give 10000/4096 = 2 threads; 1000 entries give 0, raised to 1.
int WorkTreeScan::threadsFor(size_t entries) {
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    return int(std::clamp<size_t>(entries / kEntriesPerThread, 1, size_t(std::min(cores, kMaxThreads))));
}

WorkTreeScan::Result WorkTreeScan::run(const GitIndexFile& index, const QByteArray& workdir,
                                       const Settings& settings, const Judge& judge) {
    Result result;
    // Dates start as kNoDate, so every slot has a value even when the root cannot be opened.
    if (settings.dates)
        result.dates.assign(index.size(), kNoDate);
    const int root = ::open(workdir.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat rootInfo {};
    if (root < 0 || ::fstat(root, &rootInfo) != 0) {
        if (root >= 0)
            ::close(root);
        // Without the root no file can be looked up: the verdict is unknown and every date stays
        // kNoDate.
        result.verdict = Verdict::unknown;
        return result;
    }
    const size_t count = settings.only ? settings.only->size() : index.size();
    // Chunks round up: 1025 entries make 3 chunks, the last holding one entry.
    Scan scan{index,
              settings,
              judge,
              root,
              index.identity().mtimeSeconds,
              settings.dates ? &result.dates : nullptr,
              rootInfo.st_dev,
              count,
              (count + kChunk - 1) / kChunk};
    // Facts are gathered only while comparing.
    if (settings.compare && settings.facts)
        scan.facts = &result;
    const int threads = threadsFor(count);
    std::vector<std::thread> helpers;
    // Helpers take slots 1 and up, and the caller works as slot 0. All are joined before the root
    // is closed, because every thread opens directories below it.
    for (int slot = 1; slot < threads; ++slot)
        helpers.emplace_back([&scan, slot] { scan.work(slot); });
    scan.work(0);
    for (std::thread& helper : helpers)
        helper.join();
    ::close(root);
    result.verdict = scan.verdict.load();
    // Clears the suspects again in case a thread appended to them after the cap was passed.
    if (result.tooManySuspects)
        result.suspects.clear();
    return result;
}
