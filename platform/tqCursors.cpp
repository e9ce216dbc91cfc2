/*
 * Gives both cursor hooks a default that answers 0, so they can be called before being replaced.
 */
#include "platform/tqCursors.h"

std::function<int32_t(const String&)> LoadCursorHook = [](const String&) { return 0; };
std::function<int32_t(const std::vector<uint32_t>&, int32_t, int32_t, int32_t, int32_t)> CreateCursorHook =
    [](const std::vector<uint32_t>&, int32_t, int32_t, int32_t, int32_t) { return 0; };
