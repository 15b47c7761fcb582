#pragma once
// Work handed to a worker thread, where the platform has threads.
#include <future>

namespace engine {

/// How `std::async` runs work the frames need not wait for (parsing a scene, freeing a document):
/// on a thread of its own; in a build without threads (the browser's, where an asynchronous task
/// could never start and its future would wait forever) when its result is asked for, or never
/// when nobody asks (the work's captured values are freed with the future all the same).
inline constexpr std::launch kWorkerLaunch =
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    std::launch::deferred;
#else
    std::launch::async;
#endif

}  // namespace engine
