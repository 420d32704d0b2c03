// A field table from the network, read into a name=value list, into table text and into typed values; typed
// values written again read back equal.
#include "kezAMQP_FieldValue.h"
#include "kezAMQP_Helpers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kez;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    const TBytesView bytes(aData, aSize);
    try {
        TkezStringList list;
        int32_t pos = 0;
        ReadFieldTable(bytes, pos, list);
    } catch (const TkezAMQPException&) {}
    try {
        int32_t pos = 0;
        ReadFieldTableText(bytes, pos);
    } catch (const TkezAMQPException&) {}
    try {
        int32_t pos = 0;
        ReadFieldArrayText(bytes, pos);
    } catch (const TkezAMQPException&) {}
    try {
        int32_t pos = 0;
        const TkezAMQPFieldTable table = ReadFieldTableTyped(bytes, pos);
        for (const TkezAMQPField& field : table)
            (void)AMQPFieldValueText(field.Value);
        TBytes written;
        WriteFieldTableTyped(table, written);
        int32_t again = 0;
        if (!(ReadFieldTableTyped(written, again) == table)) std::abort();
    } catch (const TkezAMQPException&) {}
    return 0;
}
