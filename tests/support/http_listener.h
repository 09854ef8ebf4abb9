#pragma once
// Starts an httplib server bound beforehand on a thread of its own and returns once it
// accepts: httplib's stop() does nothing to a server that is not listening yet, so a
// stop that came first would leave the thread listening for ever.

#include <httplib.h>

#include <chrono>
#include <thread>

namespace talverin::test {

inline std::thread listenInBackground(httplib::Server& server) {
    std::thread thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread;
}

}  // namespace talverin::test
