#pragma once

#include <QProcess>

// Qt starts child processes with vfork() unless a child-process modifier is set. ThreadSanitizer
// cannot follow a vfork child, which runs its interceptors on the parent's thread state and leaves
// that thread's later locking unseen (false races). A no-op modifier makes Qt use a plain fork(),
// which ThreadSanitizer handles. Test processes start their children through this.
inline void startWithFork(QProcess& process) {
    process.setChildProcessModifier([] {});
}
