// Every method's arguments read from the table's field lists, whichever way the method goes: the first octet
// picks the method, the rest are its arguments. Any input must read or end in a TkezAMQPException; what was
// read walks, and what it writes reads back as arguments that write the same octets again.
#include "kezAMQP_Classes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace kez;

namespace {

std::vector<TkezAMQPMethod> MethodsWithArguments() {
    std::vector<TkezAMQPMethod> methods;
    for (int m = 0; m < AMQPMethodCount; ++m)
        if (CreateMethodArguments(static_cast<TkezAMQPMethod>(m)))
            methods.push_back(static_cast<TkezAMQPMethod>(m));
    return methods;
}

TBytes Payload(TkezAMQPMethod aMethod, TBytesView aArguments) {
    TBytes payload;
    WriteShort(GetAMQPClassId(GetAMQPMethodClass(aMethod)), payload);
    WriteShort(GetAMQPMethodId(aMethod), payload);
    payload.insert(payload.end(), aArguments.begin(), aArguments.end());
    return payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    static const std::vector<TkezAMQPMethod> methods = MethodsWithArguments();
    if (aSize == 0) return 0;
    const TkezAMQPMethod method = methods[aData[0] % methods.size()];
    TBytes written;
    try {
        auto read = CreateMethodArguments(method);
        read->Read(Payload(method, TBytesView(aData + 1, aSize - 1)));
        read->WalkFields([](const TkezAMQPMethodField&) {});
        written = read->Write();
    } catch (const TkezAMQPException&) {
        return 0;
    }
    // Written once, the arguments are in the form the class keeps: reading and writing them changes nothing.
    auto again = CreateMethodArguments(method);
    again->Read(Payload(method, written));
    if (again->Write() != written) std::abort();
    return 0;
}
