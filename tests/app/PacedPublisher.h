// A publisher beside the window, for its load tests and benchmark: messages "m0", "m1", ... to a queue at a
// steady rate, from a thread of its own, through a connection of its own (user kez/juq).
#pragma once

#include "kezWebSocket_Protocol_AMQP_Client.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kez::test {

class TPacedPublisher {
public:
    explicit TPacedPublisher(int aPort) {
        FClient.SetNotifyEvents(neNoSync);
        FClient.Specifications().SetRFC6455(false);
        FClient.SetHost("127.0.0.1");
        FClient.SetPort(aPort);
        FAMQP.OnAMQPAuthentication = [](TObject*, TkezAMQPAuthentications, TkezAMQPAuthentication&,
                                        std::string& User, std::string& Password) {
            User = "kez";
            Password = "juq";
        };
        FAMQP.OnAMQPConnect = [this](TObject*) { FConnected = true; };
        FAMQP.SetClient(&FClient);
    }
    ~TPacedPublisher() {
        if (FThread.joinable()) FThread.join();
        FClient.SetActive(false);
    }
    bool Connect() {
        FClient.SetActive(true);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!FConnected.load() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return FConnected.load() && FAMQP.OpenChannelEx("pub", 5000);
    }
    void Start(const std::string& aQueue, int aPerSecond, int aSeconds) {
        FThread = std::thread([this, aQueue, aPerSecond, aSeconds] {
            const auto start = std::chrono::steady_clock::now();
            const int total = aPerSecond * aSeconds;
            for (int i = 0; i < total; ++i) {
                // Paced in steps of a millisecond's worth.
                if (i % (aPerSecond / 1000) == 0)
                    std::this_thread::sleep_until(
                        start + std::chrono::microseconds(int64_t{i} * 1000000 / aPerSecond));
                FAMQP.PublishMessage("pub", "", aQueue, std::string("m").append(std::to_string(i)), false,
                                     false);
            }
            FDone = true;
        });
    }
    bool Done() const { return FDone.load(); }

private:
    TkezWebSocketClient FClient;
    TkezWSPClient_AMQP FAMQP;
    std::atomic<bool> FConnected{false};
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

} // namespace kez::test
