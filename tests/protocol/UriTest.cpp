#include "kezAMQP_Uri.h"
#include "kezWebSocket_Protocol_AMQP_Uris.h"

#include <gtest/gtest.h>

using namespace kez;

namespace {

// Every field a URI sets, in one line: what a case expects.
std::string Fields(const TkezAMQPUri& aUri) {
    const auto text = [](const auto& aValue) -> std::string {
        if (!aValue) return "-";
        if constexpr (std::is_same_v<std::decay_t<decltype(*aValue)>, std::string>)
            return "'" + *aValue + "'";
        else
            return std::to_string(*aValue);
    };
    std::string fields = std::string(aUri.Secure ? "amqps" : "amqp") + " host=" + aUri.Host +
                         " port=" + std::to_string(aUri.Port) + " user=" + text(aUri.User) +
                         " password=" + text(aUri.Password) + " vhost=" + text(aUri.VirtualHost);
    const std::pair<const char*, std::string> options[] = {
        {"heartbeat", text(aUri.HeartBeat)},
        {"frame_max", text(aUri.FrameMax)},
        {"channel_max", text(aUri.ChannelMax)},
        {"connection_timeout", text(aUri.ConnectionTimeout)},
        {"connection_name", text(aUri.ConnectionName)},
        {"sni", text(aUri.ServerName)},
        {"cacertfile", text(aUri.CACertFile)},
        {"certfile", text(aUri.CertFile)},
        {"keyfile", text(aUri.KeyFile)}};
    for (const auto& [name, value] : options)
        if (value != "-") fields += std::string(" ") + name + "=" + value;
    if (aUri.VerifyPeer) fields += " verify";
    return fields;
}

struct TUriCase {
    const char* Uri;
    const char* Expected; // the fields, or the error's text
};

TEST(AMQPUri, EachCaseGivesItsFieldsOrAnErrorThatNamesWhatIsWrong) {
    const TUriCase cases[] = {
        {"amqp://user:pass@host:10000/vhost",
         "amqp host=host port=10000 user='user' password='pass' vhost='vhost'"},
        {"amqp://user%61:%61pass@ho%61st:10000/v%2fhost",
         "amqp host=hoast port=10000 user='usera' password='apass' vhost='v/host'"},
        {"AMQP://host", "amqp host=host port=5672 user=- password=- vhost=-"},
        {"amqp://", "amqp host=localhost port=5672 user=- password=- vhost=-"},
        {"amqp://host/", "amqp host=host port=5672 user=- password=- vhost=''"},
        {"amqp://host/%2F", "amqp host=host port=5672 user=- password=- vhost='/'"},
        {"amqp://:@/", "amqp host=localhost port=5672 user='' password='' vhost=''"},
        {"amqp://user@host", "amqp host=host port=5672 user='user' password=- vhost=-"},
        {"amqp://u:p@ss@host", "amqp host=host port=5672 user='u' password='p@ss' vhost=-"},
        {"amqp://host:", "amqp host=host port=5672 user=- password=- vhost=-"},
        {"amqp://[::1]", "amqp host=::1 port=5672 user=- password=- vhost=-"},
        {"amqp://[::1]:5673/v", "amqp host=::1 port=5673 user=- password=- vhost='v'"},
        {"amqps://host", "amqps host=host port=5671 user=- password=- vhost=- verify"},
        {"amqps://host?verify=verify_none", "amqps host=host port=5671 user=- password=- vhost=-"},
        {"amqps://h:5000/"
         "?cacertfile=%2Fetc%2Fca.pem&certfile=c.pem&keyfile=k.pem&server_name_indication=broker",
         "amqps host=h port=5000 user=- password=- vhost='' sni='broker' cacertfile='/etc/ca.pem' "
         "certfile='c.pem' "
         "keyfile='k.pem' verify"},
        {"amqp://"
         "host?heartbeat=10&frame_max=8192&channel_max=32&connection_timeout=2500&connection_name=my%20app",
         "amqp host=host port=5672 user=- password=- vhost=- heartbeat=10 frame_max=8192 channel_max=32 "
         "connection_timeout=2500 connection_name='my app'"},
        // Errors.
        {"host:5672", "Invalid AMQP URI: \"host:5672\" does not start with amqp:// or amqps://."},
        {"http://host", "Invalid AMQP URI: unknown scheme \"http\" (amqp or amqps)."},
        {"amqp://host:56x2", "Invalid AMQP URI: the port \"56x2\" is not a number from 1 to 65535."},
        {"amqp://host:65536", "Invalid AMQP URI: the port \"65536\" is not a number from 1 to 65535."},
        {"amqp://host:0", "Invalid AMQP URI: the port \"0\" is not a number from 1 to 65535."},
        {"amqp://host/v%2", "Invalid AMQP URI: the virtual host has a bad percent encoding (\"%2\")."},
        {"amqp://us%zzer@host", "Invalid AMQP URI: the user name has a bad percent encoding (\"%zz\")."},
        {"amqp://host/a/b", "Invalid AMQP URI: the virtual host \"a/b\" holds a \"/\": write it as %2F."},
        {"amqp://[::1", "Invalid AMQP URI: the IPv6 address \"[::1\" lacks its \"]\"."},
        {"amqp://[::1]x",
         "Invalid AMQP URI: \"x\" follows the IPv6 address where a port or nothing belongs."},
        {"amqp://host?heartbeat=-1",
         "Invalid AMQP URI: the heartbeat \"-1\" is not a number from 0 to 65535."},
        {"amqp://host?frame_max=100",
         "Invalid AMQP URI: the frame_max \"100\" is not a number from 4096 to 4294967295."},
        {"amqp://host?hartbeat=5", "Invalid AMQP URI: unknown query option \"hartbeat\"."},
        {"amqps://host?verify=maybe",
         "Invalid AMQP URI: verify is \"maybe\", not verify_peer or verify_none."},
        {"amqp://host?cacertfile=ca.pem",
         "Invalid AMQP URI: the TLS option \"cacertfile\" needs an amqps URI."},
    };
    for (const TUriCase& c : cases) {
        std::string got;
        try {
            got = Fields(ParseAMQPUri(c.Uri));
        } catch (const EkezAMQPUriError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.Expected) << c.Uri;
    }
}

TEST(AMQPUris, SetTheClientsAddressesAndTheFirstUrisSettingsOrChangeNothing) {
    TkezWebSocketClient client;
    TkezWSPClient_AMQP amqp;
    ApplyAMQPUris(
        {"amqps://ann:s%40cret@node1:6000/%2F?heartbeat=0&frame_max=8192&channel_max=9&"
         "connection_timeout=2500&connection_name=app&server_name_indication=rabbit&cacertfile=ca.pem",
         "amqps://node2", "amqps://other:pw@node3:6002/elsewhere"},
        client, amqp);
    EXPECT_EQ(client.Host(), "node1");
    EXPECT_EQ(client.Port(), 6000);
    std::string addresses;
    for (const TkezWSAddress& a : client.Addresses())
        addresses += a.Host + ":" + std::to_string(a.Port) + " ";
    EXPECT_EQ(addresses, "node1:6000 node2:5671 node3:6002 ");
    EXPECT_TRUE(client.TLS());
    EXPECT_TRUE(client.TLSOptions().VerifyCertificate());
    EXPECT_EQ(client.TLSOptions().ServerName(), "rabbit");
    EXPECT_EQ(client.TLSOptions().RootCertFile(), "ca.pem");
    EXPECT_EQ(client.ConnectTimeout(), 2500);
    EXPECT_TRUE(amqp.Authentication().Enabled());
    EXPECT_EQ(amqp.Authentication().UserName(), "ann");
    EXPECT_EQ(amqp.Authentication().Password(), "s@cret");
    EXPECT_EQ(amqp.AMQPOptions().VirtualHost(), "/");
    EXPECT_EQ(amqp.AMQPOptions().MaxFrameSize(), 8192u);
    EXPECT_EQ(amqp.AMQPOptions().MaxChannels(), 9);
    EXPECT_EQ(amqp.AMQPOptions().ConnectionName(), "app");
    EXPECT_FALSE(amqp.HeartBeat().Enabled());

    // One URI: Host and Port alone; an invalid list changes nothing.
    ApplyAMQPUris({"amqp://[::1]:6001"}, client, amqp);
    EXPECT_EQ(client.Host(), "::1");
    EXPECT_EQ(client.IPVersion(), ipv6);
    EXPECT_TRUE(client.Addresses().empty());
    EXPECT_FALSE(client.TLS());
    const std::pair<std::vector<std::string>, const char*> invalid[] = {
        {{}, "Invalid AMQP URI: no URI given."},
        {{"amqp://a", "amqps://b"},
         "Invalid AMQP URI: the list mixes amqp and amqps; one connection uses TLS to every address or to "
         "none."},
        {{"amqp://[::1]", "amqp://127.0.0.1"},
         "Invalid AMQP URI: the list mixes IPv4 and IPv6 literals; one connection uses one of them."},
        {{"amqp://a", "http://b"}, "Invalid AMQP URI: unknown scheme \"http\" (amqp or amqps)."},
    };
    for (const auto& [uris, error] : invalid) {
        try {
            ApplyAMQPUris(uris, client, amqp);
            ADD_FAILURE() << "no error for " << testing::PrintToString(uris);
        } catch (const EkezAMQPUriError& e) {
            EXPECT_STREQ(e.what(), error);
        }
        EXPECT_EQ(client.Host(), "::1");
        EXPECT_EQ(client.Port(), 6001);
    }
}

} // namespace
