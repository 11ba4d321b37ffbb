#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

// Finds the git working trees below a folder, by walking the file tree alone (no git library): a
// working tree is a directory holding a `.git` directory with a HEAD, or a `.git` file that points
// elsewhere (a linked worktree, a submodule's gitlink).
//
// The walk stops at each working tree it finds: what lies inside (submodules, nested clones, build
// trees) belongs to that repository. It never follows a symbolic link, so it neither leaves the folder
// nor loops; a directory reached twice (a bind mount) is walked once. It skips what cannot hold a
// user's clone (package and build caches, virtual environments, the trash, and any directory tagged
// with CACHEDIR.TAG), goes at most maxDepth levels down, and passes over directories it may not read.
//
// find() blocks: run it on a worker. It can be cancelled from any thread.
class RepositoryDiscovery {
public:
    // Levels below the folder where a working tree is looked for. A layout by host and owner taken
    // from the home folder (~/go/src/github.com/owner/repo) is five deep; one more leaves room for a
    // grouping folder, and a folder that holds no repository costs no more than these levels.
    static constexpr int maxDepth = 6;

    struct Progress {
        int directories = 0; // looked into so far
        int found = 0;
        QString current; // the directory being looked into
    };
    using ProgressCallback = std::function<void(const Progress&)>;

    struct Result {
        // Absolute paths, spelled from the folder as given, in a stable (sorted) order. The folder
        // itself when it is a working tree.
        QStringList repositories;
        // Directories that could not be read (permissions, vanished meanwhile).
        QStringList unreadable;
        int directories = 0;
        bool cancelled = false;
    };

    // `progress` (optional) runs on the calling thread, at most once per `progressInterval` and once
    // at the end.
    static Result find(const QString& folder, const std::atomic<bool>& cancel = std::atomic<bool>(false),
                       const ProgressCallback& progress = {},
                       std::chrono::milliseconds progressInterval = std::chrono::milliseconds(250));

    // Whether `directory` is itself a working tree (as the walk decides it).
    static bool isWorkingTree(const QString& directory);
};
