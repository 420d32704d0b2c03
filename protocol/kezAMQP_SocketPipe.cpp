/*
 * Carries the AMQP pipe over the component's socket client, with each call made through WithClient
 * on the client the component has now. End acts only on the client's current connection, so an end
 * request for an older connection does nothing. Scheduler falls back to one the pipe makes once
 * under FLock.
 */
#include "kezAMQP_SocketPipe.h"

namespace kez {

void TkezAMQPSocketPipe::Write(TBytesView aBytes) {
    // No stream around the block: the client writes the octets as they are.
    FComponent.WithClient([&](TkezWSClient& aClient) { aClient.WriteData(aBytes); });
}

void TkezAMQPSocketPipe::Write(TBytesPieces aPieces) {
    FComponent.WithClient([&](TkezWSClient& aClient) { aClient.WriteData(aPieces); });
}

void TkezAMQPSocketPipe::End(const std::shared_ptr<void>& aConnection, TkezAMQPPipeEnd aHow) {
    FComponent.WithClient([&](TkezWSClient& aClient) {
        const TkezWSConnectionPtr connection = aClient.Connection();
        // Matches by address: the pipe's handle is the client's connection object held as void.
        if (!connection || connection.get() != aConnection.get()) return;
        if (aHow == pipeLost)
            connection->DoErrorDisconnect();
        else
            aClient.DeactivateIfCurrent(connection);
    });
}

void TkezAMQPSocketPipe::SetKeepAlive(int aSeconds, bool aOn) {
    FComponent.WithClient([&](TkezWSClient& aClient) {
        TkezWSHeartBeat_Options heartBeat = aClient.HeartBeat();
        heartBeat.SetEnabled(aSeconds > 0);
        heartBeat.SetInterval(aSeconds);
        // A time-out of 0 leaves the heartbeat with no time-out of its own.
        heartBeat.SetTimeout(0);
        aClient.SetHeartBeat(heartBeat);
        if (aOn)
            aClient.StartHeartBeat();
        else
            aClient.StopHeartBeat();
    });
}

std::shared_ptr<TkezScheduler> TkezAMQPSocketPipe::Scheduler() {
    if (const TkezWSClient* client = FComponent.Client()) return client->Scheduler();
    std::lock_guard guard(FLock);
    if (!FOwnScheduler) FOwnScheduler = std::make_shared<TkezScheduler>("AMQP deadlines");
    return FOwnScheduler;
}

} // namespace kez
