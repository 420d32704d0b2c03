#include "kezAMQP_Classes_Connection.h"

#include "kezAMQP_WireBuffer.h"

namespace kez {

namespace {
constexpr const char* ClientPlatform =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "macos";
#else
    "linux";
#endif
} // namespace

TkezStringList& TkezAMQPFramePayload_Method_ConnectionStart::ServerProperties() {
    if (!FServerProperties) FServerProperties = std::make_unique<TkezStringList>();
    return *FServerProperties;
}

void TkezAMQPFramePayload_Method_ConnectionStart::ReadField(TServerPropertiesField, TBytesView aBytes,
                                                            int32_t& aPos) {
    // The same octets twice: as lines for ServerProperties, then with their types.
    int32_t typed = aPos;
    ServerProperties().Clear();
    ReadFieldTable(aBytes, aPos, ServerProperties());
    FServerPropertyFields = ReadFieldTableTyped(aBytes, typed);
}

void TkezAMQPFramePayload_Method_ConnectionStart::WriteField(TServerPropertiesField, TBytes& aOut) const {
    WriteFieldTableTyped(FServerPropertyFields, aOut);
}

namespace {
void AddDefaultClientProperties(TkezStringList& aList) {
    aList.Add("product=Lumbrix");
    aList.Add("version=2023.5.0");
    aList.AddPair("platform", ClientPlatform);
    aList.Add("copyright=Copyright (c) 2023 Lumbrix. All rights reserved.");
    aList.Add("information=Built with Lumbrix 2023.5.0.");
}
} // namespace

TkezStringList& TkezAMQPFramePayload_Method_ConnectionStartOk::ClientProperties() {
    if (!FClientProperties) {
        FClientProperties = std::make_unique<TkezStringList>();
        AddDefaultClientProperties(*FClientProperties);
    }
    return *FClientProperties;
}

void TkezAMQPFramePayload_Method_ConnectionStartOk::ReadField(TClientPropertiesField, TBytesView aBytes,
                                                              int32_t& aPos) {
    TkezStringList& properties = ClientProperties();
    properties.Clear();
    ReadFieldTable(aBytes, aPos, properties);
    // Writing adds the capabilities and the connection name to the lines, so they are not kept as lines.
    FConnectionName.clear();
    for (int i = properties.Count() - 1; i >= 0; --i) {
        const std::string_view name = properties.Names(i);
        if (name == "capabilities") {
            properties.Delete(i);
        } else if (name == "connection_name") {
            FConnectionName = std::string(properties.ValueFromIndex(i));
            properties.Delete(i);
        }
    }
}

TkezAMQPFieldTable TkezAMQPFramePayload_Method_ConnectionStartOk::ClientPropertyFields() const {
    TBytes written;
    WriteField(TClientPropertiesField{}, written);
    int32_t at = 0;
    return ReadFieldTableTyped(written, at);
}

void TkezAMQPFramePayload_Method_ConnectionStartOk::WriteField(TClientPropertiesField, TBytes& aOut) const {
    TkezStringList defaults;
    if (!FClientProperties) AddDefaultClientProperties(defaults);
    const size_t properties = wire::BeginLength(aOut);
    WriteFieldTableEntries(FClientProperties ? *FClientProperties : defaults, aOut);
    WriteShortString("capabilities", aOut);
    aOut.push_back('F');
    const size_t capabilities = wire::BeginLength(aOut);
    for (const char* capability : ClientCapabilities) {
        WriteShortString(capability, aOut);
        aOut.push_back('t');
        aOut.push_back(1);
    }
    wire::PatchLength(aOut, capabilities);
    if (!ConnectionName().empty()) {
        WriteShortString("connection_name", aOut);
        aOut.push_back('S');
        WriteLongString(ConnectionName(), aOut);
    }
    wire::PatchLength(aOut, properties);
}

void TkezAMQPFramePayload_Method_ConnectionStartOk::ReadField(TResponseField, TBytesView aBytes,
                                                              int32_t& aPos) {
    const int32_t start = aPos;
    const std::string response = ReadLongString(aBytes, aPos);
    switch (MechanismType()) {
    case amqpAuthPlain: {
        // authorisation identity NUL user NUL password
        const size_t user = response.find('\0');
        const size_t password = user == std::string::npos ? user : response.find('\0', user + 1);
        if (password == std::string::npos) RaiseAMQPException(501, "a PLAIN response without its two NULs");
        SetUser(response.substr(user + 1, password - user - 1));
        SetPassword(response.substr(password + 1));
        break;
    }
    case amqpAuthAMQPlain: {
        int32_t table = start;
        TkezStringList login;
        ReadFieldTable(aBytes, table, login);
        SetUser(login.Values("LOGIN"));
        SetPassword(login.Values("PASSWORD"));
        break;
    }
    default: break;
    }
}

void TkezAMQPFramePayload_Method_ConnectionStartOk::WriteField(TResponseField, TBytes& aOut) const {
    switch (MechanismType()) {
    case amqpAuthPlain: {
        // SASL PLAIN with an empty authorisation identity: NUL user NUL password.
        std::string response;
        response.reserve(User().size() + Password().size() + 2);
        response.push_back('\0');
        response += User();
        response.push_back('\0');
        response += Password();
        WriteLongString(response, aOut);
        break;
    }
    case amqpAuthAMQPlain: {
        // A field table without its own tag is exactly a long string holding the entries.
        TkezStringList login;
        login.AddPair("LOGIN", User());
        login.AddPair("PASSWORD", Password());
        WriteFieldTable(login, aOut);
        break;
    }
    default: WriteLong(0, aOut); break;
    }
}

} // namespace kez
