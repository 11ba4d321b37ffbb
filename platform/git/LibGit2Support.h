#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <git2.h>

#include <cstring>

// Owns one libgit2 object and frees it with the library's own function.
template <typename T, void (*Free)(T*)> class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For libgit2's out-parameters; whatever was held before is freed first.
    T** out() {
        reset();
        return &m_object;
    }
    void reset() {
        if (m_object)
            Free(m_object);
        m_object = nullptr;
    }

private:
    T* m_object = nullptr;
};

using GitRepositoryHandle = Handle<git_repository, git_repository_free>;
using GitIndexHandle = Handle<git_index, git_index_free>;
using GitDiffHandle = Handle<git_diff, git_diff_free>;
using GitReferenceHandle = Handle<git_reference, git_reference_free>;
using GitObjectHandle = Handle<git_object, git_object_free>;
using GitTreeHandle = Handle<git_tree, git_tree_free>;
using GitConfigHandle = Handle<git_config, git_config_free>;

// The states that leave a tracked file as committed.
inline bool countsAsChange(git_delta_t status) {
    return status != GIT_DELTA_UNMODIFIED && status != GIT_DELTA_IGNORED;
}

// Diff callback: aborts the diff at the first delta that counts as a change, noting it in the bool
// the payload points to.
inline int stopAtFirstChange(const git_diff*, const git_diff_delta* delta, const char*, void* payload) {
    if (!countsAsChange(delta->status))
        return 1; // leave it out, keep going
    *static_cast<bool*>(payload) = true;
    return GIT_EUSER;
}

// The failure line of the last-modification scan for a file whose date cannot be read.
inline QString modificationDateFailure(const QByteArray& file, int error) {
    char buffer[256];
    // GNU strerror_r: returns the message, which may or may not live in the buffer.
    return QStringLiteral("Cannot read the modification date of %1: %2")
        .arg(QFile::decodeName(file), QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer)));
}
