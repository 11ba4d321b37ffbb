#pragma once

#include "platform/GlobalShortcut.h"

#include <memory>

// Chooses, once, how this session binds a global key.
class GlobalShortcutLoader {
public:
    static std::unique_ptr<GlobalShortcut> create();
};
