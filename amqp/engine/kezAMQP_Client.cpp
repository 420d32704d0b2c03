// The client engine: creation, the connection handshake and the dispatch of received methods.
#include "kezAMQP_Client.h"

#include "kezBase_Text.h"

#include <algorithm>

namespace kez {

namespace {
// The empty subclass lets std::make_shared reach the protected constructor of TkezAMQP_Client, so
// Create is the one way to get an engine.
struct TSharedClient : TkezAMQP_Client {};
} // namespace

TkezAMQP_Client::TkezAMQP_Client() = default;

// The workers may be handling frames that raise this class's events, so they stop before its members go.
TkezAMQP_Client::~TkezAMQP_Client() { ShutdownChannels(); }

// The shared_ptr to TSharedClient converts to one of the base class; callers never see the
// subclass.
std::shared_ptr<TkezAMQP_Client> TkezAMQP_Client::Create() { return std::make_shared<TSharedClient>(); }

void TkezAMQP_Client::Connect() {
    // The handshake flags are cleared before the header goes out, so the Tuned, Opened and Blocked
    // states of an earlier connection never carry over into this one.
    FTuned.store(false, std::memory_order_release);
    FOpened.store(false, std::memory_order_release);
    FBlocked.store(false, std::memory_order_release);
    FConnected.store(true, std::memory_order_release);
    // The AMQP 0-9-1 protocol header: the four letters, then protocol id 0 and version 0, 9, 1.
    // The broker answers it with Connection.Start, handled by DoConnectionStart.
    DoWriteBytes(TBytes{'A', 'M', 'Q', 'P', 0, 0, 9, 1});
}

void TkezAMQP_Client::Disconnect() {
    // FConnected drops first, so a wait woken below sees the connection gone instead of waiting on
    // (WaitForConfirms hands FConnected to its wait).
    FConnected.store(false, std::memory_order_release);
    FTuned.store(false, std::memory_order_release);
    FOpened.store(false, std::memory_order_release);
    FBlocked.store(false, std::memory_order_release);
    for (const TEntryPtr& entry : Channels().Items()) {
        entry->Requests().WakeAll();
        entry->Confirms().Wake();
    }
    // This comes after the wake-ups; it waits up to a second per confirm channel for confirmations
    // already received.
    ReportUnconfirmedOnDrop();
}

// --- handshake ---

void TkezAMQP_Client::DoConnectionStart(TkezAMQPFrame& /*aFrame*/,
                                        TkezAMQPFramePayload_Method_ConnectionStart& aStart) {
    // Only versions up to 0-9 pass: 0-9 and 0-8 go on, while 1-0 or 0-10 throw and end the
    // handshake.
    if (aStart.VersionMajor() > 0 || aStart.VersionMinor() > 9) throw TkezAMQPException(-1, "");

    // AMQPLAIN wins over PLAIN; any other offer leaves anonymous.
    TkezAMQPAuthentication mechanism = amqpAuthAnnonymous;
    // Stays empty when the broker lists no mechanism; then the mechanism stays anonymous and the
    // event below is not raised.
    TkezAMQPAuthentications offered;
    if (!aStart.Mechanisms().empty()) {
        offered = GetAMQPAuthentications(aStart.Mechanisms());
        if (offered.Contains(amqpAuthAMQPlain))
            mechanism = amqpAuthAMQPlain;
        else if (offered.Contains(amqpAuthPlain))
            mechanism = amqpAuthPlain;
    }
    std::string user;
    std::string password;
    // For anonymous the user and password go out empty.
    if (mechanism != amqpAuthAnnonymous) OnAMQPAuthentication.Fire(this, offered, mechanism, user, password);

    std::string locale = "en_US";
    const std::string& wanted = AMQPOptions().Locale();
    const std::string_view locales = aStart.Locales();
    // Walks the space-separated list of locales. For example, "de_DE en_GB" with "en_gb" wanted
    // matches the second token, ignoring case, and the locale is then spelled as the options spell
    // it. With no match it stays "en_US".
    for (size_t start = locales.find_first_not_of(' '); start != std::string_view::npos;) {
        const size_t end = locales.find(' ', start);
        if (SameTextIgnoringCase(locales.substr(start, end - start), wanted)) {
            locale = wanted;
            break;
        }
        // The last token has no space after it, so end is npos and the loop stops.
        start = end == std::string_view::npos ? end : locales.find_first_not_of(' ', end);
    }
    AMQPNegotiatedValues().SetLocale(locale);

    WriteMethod<TkezAMQPFramePayload_Method_ConnectionStartOk>(0, [&](auto& aStartOk) {
        aStartOk.SetMechanism(GetAMQPAuthenticationName(mechanism));
        aStartOk.SetUser(user);
        aStartOk.SetPassword(password);
        aStartOk.SetLocale(locale);
        aStartOk.SetConnectionName(AMQPOptions().ConnectionName());
    });
}

void TkezAMQP_Client::DoConnectionSecure(TkezAMQPFrame& /*aFrame*/,
                                         TkezAMQPFramePayload_Method_ConnectionSecure& aSecure) {
    std::string response;
    // The response stays empty when no handler fills it.
    OnAMQPChallenge.Fire(this, aSecure.Challenge(), response);
    WriteMethod<TkezAMQPFramePayload_Method_ConnectionSecureOk>(
        0, [&](auto& aSecureOk) { aSecureOk.SetChallenge(response); });
}

void TkezAMQP_Client::DoConnectionTune(TkezAMQPFrame& /*aFrame*/,
                                       TkezAMQPFramePayload_Method_ConnectionTune& aTune) {
    uint16_t heartBeat = 0;
    if (HeartBeat().Enabled()) {
        // A negative interval counts as 0. The smaller of ours and the broker's wins: ours 60 and
        // the broker's 30 give 30, and ours 0 gives 0.
        const int32_t interval = std::max(HeartBeat().Interval(), 0);
        heartBeat = interval < aTune.HeartBeat() ? static_cast<uint16_t>(interval) : aTune.HeartBeat();
    }
    // A broker's 0 means "no limit" for channels and frame size: ours applies then. (For the heartbeat, 0 is
    // "none", and so it stays.)
    const uint16_t maxChannels = aTune.ChannelMax() == 0
                                     ? AMQPOptions().MaxChannels()
                                     : std::min(AMQPOptions().MaxChannels(), aTune.ChannelMax());
    // For example, our 131072 with the broker's 0 stays 131072, while the broker's 4096 gives
    // 4096.
    const uint32_t maxFrameSize = aTune.FrameMax() == 0
                                      ? AMQPOptions().MaxFrameSize()
                                      : std::min(AMQPOptions().MaxFrameSize(), aTune.FrameMax());
    TkezAMQPNegotiatedValues& values = AMQPNegotiatedValues();
    values.SetHeartBeat(heartBeat);
    values.SetMaxChannels(maxChannels);
    values.SetMaxFrameSize(maxFrameSize);

    WriteMethod<TkezAMQPFramePayload_Method_ConnectionTuneOk>(0, [&](auto& aTuneOk) {
        aTuneOk.SetChannelMax(maxChannels);
        aTuneOk.SetFrameMax(maxFrameSize);
        aTuneOk.SetHeartBeat(heartBeat);
    });
    // Set once Tune-Ok is written and before Connection.Open, which goes on channel 0 right after.
    FTuned.store(true, std::memory_order_release);
    WriteMethod<TkezAMQPFramePayload_Method_ConnectionOpen>(
        0, [&](auto& aOpen) { aOpen.SetVirtualHost(AMQPOptions().VirtualHost()); });
}

void TkezAMQP_Client::DoConnectionOpenOk(TkezAMQPFrame& /*aFrame*/,
                                         TkezAMQPFramePayload_Method_ConnectionOpenOk& /*aOpenOk*/) {
    // Set before the event, so its handlers already see Opened true and may start operations.
    FOpened.store(true, std::memory_order_release);
    OnAMQPConnect.Fire(this);
}

void TkezAMQP_Client::DoConnectionBlocked(TkezAMQPFrame& /*aFrame*/,
                                          TkezAMQPFramePayload_Method_ConnectionBlocked& aBlocked) {
    FBlocked.store(true, std::memory_order_release);
    OnAMQPConnectionBlocked.Fire(this, aBlocked.Reason());
}

void TkezAMQP_Client::DoConnectionUnblocked(TkezAMQPFrame& /*aFrame*/,
                                            TkezAMQPFramePayload_Method_ConnectionUnblocked& /*aUnblocked*/) {
    FBlocked.store(false, std::memory_order_release);
    OnAMQPConnectionUnblocked.Fire(this);
}

void TkezAMQP_Client::UpdateSecret(const std::string& aNewSecret, const std::string& aReason) {
    // Only writes; the broker's reply raises OnAMQPUpdateSecretOk through
    // DoConnectionUpdateSecretOk.
    WriteMethod<TkezAMQPFramePayload_Method_ConnectionUpdateSecret>(0, [&](auto& aUpdate) {
        aUpdate.SetNewSecret(aNewSecret);
        aUpdate.SetReason(aReason);
    });
}

bool TkezAMQP_Client::UpdateSecretEx(const std::string& aNewSecret, const std::string& aReason,
                                     int32_t aTimeout) {
    // Channel 0's entry is the unnamed one that the first received frame created.
    if (!Channels().GetChannel(uint16_t{0})) return false;
    return Synchronous(aTimeout, [&] { UpdateSecret(aNewSecret, aReason); });
}

void TkezAMQP_Client::DoConnectionUpdateSecretOk(TkezAMQPFrame& /*aFrame*/,
                                                 TkezAMQPFramePayload_Method_ConnectionUpdateSecretOk&) {
    OnAMQPUpdateSecretOk.Fire(this);
}

// --- dispatch ---

void TkezAMQP_Client::DoReadFrameMethod(TkezAMQPFrame& aFrame, TkezAMQPFramePayloadType_Method& aMethod) {
    // The base class handles the method first; only then does the client's handler run.
    TkezAMQP::DoReadFrameMethod(aFrame, aMethod);
    TkezAMQPFramePayload_Method* arguments = aMethod.Payload();
    // A method that carries no argument object is not passed on.
    if (!arguments) return;
    // Each received method has its own argument class, so the casts follow from the method id.
    switch (aMethod.MethodId()) {
// Each entry of the method table becomes a case only when its Receiver marks it as the client's.
#define KEZ_AMQP_DISPATCH(Method, Class, WireId, Name, Arguments, Receiver)                                  \
    KEZ_AMQP_IF_CLIENT(Receiver, KEZ_AMQP_DISPATCH_CASE(Method, Arguments))
        KEZ_AMQP_METHODS(KEZ_AMQP_DISPATCH)
#undef KEZ_AMQP_DISPATCH
    default: break;
    }
}

} // namespace kez
