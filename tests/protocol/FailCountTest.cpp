// Every socket operation of a connect made to fail in turn (the fail_count idea of Boost.Beast's tests): the
// Nth operation of name resolution, the TCP connect, the proxy's negotiation, the TLS handshake and each AMQP
// handshake step, for every N until the whole sequence opens the AMQP connection untouched. Each failure must
// end the attempt with one clear error and leave no socket or thread behind.
#include "SecureBroker.h"

#include "../transport/ClientFixture.h"
#include "kezSocket_Faults.h"

#include <dirent.h>

using namespace kez;
using namespace kez::test;

namespace {

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* descriptors = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(descriptors))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(descriptors);
    }
    return count - 1; // the listing's own
}

struct TRouteCase {
    const char* Name;
    bool TLS;
    TwsProxy Proxy;
    int ProxyPort;
    const char* User;
    const char* Password;
};
void PrintTo(const TRouteCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

class FailCount : public testing::TestWithParam<TRouteCase> {};

TEST_P(FailCount, EachFailedOperationEndsTheConnectWithOneClearErrorAndNoLeak) {
    const TRouteCase& c = GetParam();
    const auto route = [&c](TSecureBroker& aBroker) {
        if (c.TLS) aBroker.UseTLS();
        if (c.ProxyPort != 0) aBroker.UseProxy(c.Proxy, c.ProxyPort, c.User, c.Password);
    };
    {
        // Once untouched first: the route works, and whatever the process starts once (a sanitizer's own
        // thread, say) is there before the counting begins.
        TSecureBroker broker;
        route(broker);
        ASSERT_TRUE(broker.ConnectAMQP()) << broker.ClientException();
    }
    int passedAt = 0;
    for (int n = 1; n <= 1000 && passedAt == 0; ++n) {
        SCOPED_TRACE("operation " + std::to_string(n));
        const int descriptors = OpenDescriptorCount();
        const int threads = ThreadCount();
        {
            TSecureBroker broker;
            // Errors of writes come through the error event, those of reads and connects through the
            // exception event; both are logged alike.
            const auto error = [&broker](const TkezWSConnectionPtr&, const std::string& aError) {
                broker.Log.Add("client-exception:" + aError);
            };
            broker.Client->OnError = error;
            broker.AMQP->OnError = error;
            route(broker);
            TkezSocketFaults::FailNth(n);
            const bool opened = broker.ConnectAMQP();
            TkezSocketFaults::Disarm();
            if (!TkezSocketFaults::Failed()) {
                EXPECT_TRUE(opened);
                EXPECT_EQ(broker.Log.CountPrefix("client-exception:"), 0u);
                passedAt = n;
            } else {
                EXPECT_TRUE(WaitUntil([&] { return !broker.Client->Active(); }, 5000));
                broker.Client->SetActive(
                    false); // every thread of the attempt has ended: nothing reports later
                const auto errors = broker.Log.Events("client-exception:");
                EXPECT_THAT(errors, testing::ElementsAre(testing::MatchesRegex(
                                        "client-exception:(Socket Error # [0-9]+\n.+|Cannot resolve .+)")))
                    << testing::PrintToString(broker.Log.Events());
            }
        }
        EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() <= descriptors; }, 5000))
            << OpenDescriptorCount() << " descriptors open, " << descriptors << " before";
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }, 5000)) << ThreadNames();
        if (HasFailure()) break;
    }
    EXPECT_GT(passedAt, 1) << "the sequence never ran untouched";
}

INSTANTIATE_TEST_SUITE_P(, FailCount,
                         testing::Values(TRouteCase{"Plain", false, pxyHTTP, 0, "", ""},
                                         TRouteCase{"TLS", true, pxyHTTP, 0, "", ""},
                                         TRouteCase{"HttpProxy", false, pxyHTTP, HttpProxyPort, "kez", "juq"},
                                         TRouteCase{"Socks5Proxy", false, pxySocks5, Socks5AuthProxyPort,
                                                    "kez", "juq"}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

} // namespace
