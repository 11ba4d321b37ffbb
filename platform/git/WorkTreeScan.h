#pragma once

#include "platform/git/GitIndexFile.h"

#include <QByteArray>

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

// One pass over the tracked files of a working tree: each file is looked up once (fstatat below an
// open handle of its directory, on several threads) and compared with the stat data the index
// recorded for it. Files whose stat data differs, and files modified in the second the index was
// written or later (whose equal stat data proves nothing), are "suspects" that a judge must decide
// by content. Directories are never followed through symbolic links.
class WorkTreeScan {
public:
    // What a lookup showed of a file, as far as its content could change without it showing: an edit
    // moves the inode change time, whatever the modification time is set back to afterwards.
    struct Stamp {
        int64_t mtime = 0; // nanoseconds since the epoch
        int64_t ctime = 0;
        int64_t size = 0;
        uint64_t inode = 0;
        uint64_t device = 0;
        uint32_t mode = 0; // 0: the file could not be looked up
        bool operator==(const Stamp&) const = default;
    };
    // An entry found equal to the index by content while its file showed `stamp`.
    struct Known {
        Stamp stamp;
        uint32_t entry;
    };

    struct Settings {
        // Look for suspects and let the judge decide them. Gitlinks are left out: submodules are
        // asked separately.
        bool compare = false;
        // Record every entry's modification time (gitlinks included).
        bool dates = false;
        // core.fileMode: whether the executable bit counts.
        bool trustExecutableBit = true;
        // core.trustctime: whether the inode change time counts.
        bool trustChangeTime = true;
        // With `compare`: look at every entry even once a change is known, and gather the facts an
        // answer kept for reuse depends on (see Result).
        bool facts = false;
        // Look only at these entries (in index order) instead of all.
        const std::vector<uint32_t>* only = nullptr;
        // With `compare`: entries known equal to the index (sorted by entry). A file that shows the
        // stamp it had then is no suspect, whatever the index's stat data says.
        const std::vector<Known>* known = nullptr;
    };

    struct Suspect {
        uint32_t entry;
        // Modified at or after the index file itself: the judge must look at the content even when
        // the stat data is equal.
        bool racy;
        Stamp seen;
    };

    enum class Verdict { clean, changed, unknown };
    // Decides a batch of suspects (in index order) on the scanning thread numbered `slot`, 0 being
    // the caller's own thread; called by several threads at once, each with its own slot.
    using Judge = std::function<Verdict(int slot, const std::vector<Suspect>&)>;

    static constexpr int64_t kNoDate = INT64_MIN;

    struct Result {
        // With `compare`: clean when every suspect was judged clean, otherwise the first other
        // verdict; the scan stops early then (unless dates are wanted).
        Verdict verdict = Verdict::clean;
        // With `dates`: the modification time of every entry in milliseconds since the epoch, or
        // kNoDate where the file could not be looked up this way.
        std::vector<int64_t> dates;
        // With `facts`: an entry looked at was recorded at or after the index's own second; a file lies on
        // another file system than the root; the entries whose files have several links (an edit through
        // another name is seen by no watch of the tree); every suspect, judged or not (in no particular
        // order), unless there were more than kMaxFactSuspects.
        bool racy = false;
        bool otherDevice = false;
        std::vector<uint32_t> linked;
        std::vector<uint32_t> suspects;
        bool tooManySuspects = false;
    };
    static constexpr size_t kMaxFactSuspects = 4096;

    // `workdir` ends with a slash. The index must be plain.
    static Result run(const GitIndexFile& index, const QByteArray& workdir, const Settings& settings,
                      const Judge& judge);

    // How many threads scan an index of `entries` entries.
    static int threadsFor(size_t entries);
};
