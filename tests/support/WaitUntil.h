#pragma once

#include <chrono>
#include <functional>

// Runs the event loop until `condition` holds or `timeout` passes; true when it held. For GoogleTest
// tests: Qt Test's QTRY_ macros report to Qt Test, not to GoogleTest, so a failure there would pass.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
