// The throw-away RabbitMQ node of the tests that kill it: its process, and its start after a kill.
#pragma once

#include "LiveBroker.h"

#include <fstream>
#include <sys/types.h>

namespace kez::test {

// The operating-system process of the throw-away node.
inline pid_t NodeProcess() {
    std::ifstream file(KEZ_TEST_BROKER_DIR "/pid");
    pid_t pid = 0;
    file >> pid;
    return pid;
}

inline bool StartNode() {
    const std::string command = std::string(KEZ_TEST_BROKER_SCRIPT " start " KEZ_TEST_BROKER_DIR " ") +
                                std::to_string(TestBrokerPort()) + " >/dev/null";
    return std::system(command.c_str()) == 0;
}

} // namespace kez::test
