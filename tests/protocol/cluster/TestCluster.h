// The tests' three-node RabbitMQ cluster (scripts/test-cluster): its nodes' ports and processes, rabbitmqctl
// against one of them, a kill and a restart.
#pragma once

#include "LiveBroker.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/types.h>

namespace kez::test {

constexpr int ClusterNodes = 3;

inline int NodePort(int aNode) { return 26740 + aNode; }

inline std::string ClusterScript(const std::string& aAction, int aNode, const std::string& aArguments = {}) {
    return CommandOutput(std::string(KEZ_TEST_CLUSTER_SCRIPT " ")
                             .append(aAction)
                             .append(" " KEZ_TEST_CLUSTER_DIR " ")
                             .append(std::to_string(aNode))
                             .append(" ")
                             .append(aArguments));
}

inline std::string ClusterCtl(int aNode, const std::string& aArguments) {
    return ClusterScript("ctl", aNode, aArguments);
}

inline pid_t ClusterNodeProcess(int aNode) {
    std::ifstream file(
        std::string(KEZ_TEST_CLUSTER_DIR "/node").append(std::to_string(aNode)).append("/pid"));
    pid_t pid = 0;
    file >> pid;
    return pid;
}

inline bool NodeRunning(int aNode) {
    const pid_t pid = ClusterNodeProcess(aNode);
    return pid > 0 && kill(pid, 0) == 0;
}

// Starts again every node an earlier test killed, so that each test begins with three.
inline bool RestartDeadNodes() {
    bool all = true;
    for (int node = 1; node <= ClusterNodes; ++node)
        if (!NodeRunning(node)) {
            ClusterScript("restart", node);
            all = all && NodeRunning(node);
        }
    return all;
}

// The node that leads a quorum queue, or 0.
inline int QueueLeader(int aAskedNode, const std::string& aQueue) {
    std::istringstream lines(ClusterCtl(aAskedNode, "list_queues --quiet --no-table-headers name leader"));
    std::string name, leader;
    while (lines >> name >> leader)
        if (name == aQueue)
            for (int node = 1; node <= ClusterNodes; ++node)
                if (leader == std::string("kez-cluster-").append(std::to_string(node)).append("@localhost"))
                    return node;
    return 0;
}

// Every node's address, aFirst first and the others after it in their order.
inline void GiveAllAddresses(TLiveBroker& aBroker, int aFirst) {
    std::vector<TkezWSAddress> addresses{{"127.0.0.1", NodePort(aFirst)}};
    for (int node = 1; node <= ClusterNodes; ++node)
        if (node != aFirst) addresses.push_back({"127.0.0.1", NodePort(node)});
    aBroker.Client->SetAddresses(addresses);
}

} // namespace kez::test
