// What the second-generation test device (test_device_so.cpp, a module of its own) and its tests
// share: its identity, its direct-I/O commands and its statistics tables.
#pragma once

#include <cstdint>

#include "framework/gen2/stat/dev_stat.h"

namespace opos::gen2::test {

inline constexpr const char* kProgId = "OPOS.Test.Gen2Device.1";
inline constexpr const char* kClsid = "{5A3C0202-1111-2222-3333-444455556699}";
inline constexpr const char* kEventSource = "TqGen2TestSO";
inline constexpr const char* kDeviceClass = "CashDrawer";

// The test device's callback sink for a Port Object.
inline constexpr const char* kSinkProgId = "OPOS.ServiceObject.TqGen2TestSO.POIF.1";
inline constexpr const char* kSinkClsid = "{5A3C0202-1111-2222-3333-44445555669A}";

// Device key values beside the framework's own: Port (text), RasCounters (boolean, true when
// missing: FALSE opens the event log without counters), EventMask (number, 0x7F when missing:
// what the device's CDllToCO opens with), PortObject (text: the ProgID of a Port Object that
// OpenService opens as connection kind PortObjectKind (number, 3 when missing); none when missing).

// Direct-I/O commands of the test device; `data` names a statistic as group * 100 + index.
inline constexpr int32_t kRaiseStatistic = 1;  // IncrementCounter
inline constexpr int32_t kReadCounter = 2;     // GetCounter, the value as decimal text in the string
inline constexpr int32_t kReadString = 3;      // GetString into the string
inline constexpr int32_t kWriteString = 4;     // SetString with the string
inline constexpr int32_t kSaveTrace = 5;       // *data := the trace's FileSave
inline constexpr int32_t kReport = 6;          // an event-log entry of level *data, the string as %3
inline constexpr int32_t kTraceEvent = 7;      // an event-delivery record "ESup" with *data
// A producer thread queues the records the string lists, in order, separated by blanks:
// "1:<status>" data, "2:<number>:<data>" direct I/O with the text "dio", "3:<result>:<response>"
// error (locus input), "4:<output id>" output complete, "5:<status>" status update (queued only
// while enabled). Anything else gives 106 and queues nothing.
inline constexpr int32_t kQueueEvents = 8;
// *data := the delivery's EventMask; the string := "<ControlObjectVersion> <its major> <DataCount>
// <the last error response the application gave>".
inline constexpr int32_t kReadDelivery = 9;
// The Port Object's DirectIO(*data, string) through the device's client; its result, then
// *data := the client's ExceptionKind and the string := its ExceptionCode in decimal.
inline constexpr int32_t kPortObjectDirectIO = 10;

// Event-log messages.
inline constexpr uint32_t MSG_TEST_NOTICE = 0x400003E8;
inline constexpr uint32_t MSG_TEST_FAILED = 0xC000006F;

// The RAS counters, 28 characters each.
inline constexpr const char* kCounterNames[] = {"GoodOperationCount          ", "FailedOperationCount        "};

// The statistics: the equipment and UnifiedPOS groups of a printer drawer, and a few
// manufacturer-specific ones with and without a unit, one of them not supported.
inline constexpr int32_t kBoth = kStatResettable | kStatUpdatable;
inline constexpr StatDefinition kEquipment[] = {
    {"UnifiedPOSVersion", kStatString, kStatByService, 0, "1.9", ""},
    {"DeviceCategory", kStatString, kStatByService, 0, "CashDrawer", ""},
    {"ManufacturerName", kStatString, kStatByService, 0, "Talmaro", ""},
    {"ModelName", kStatString, kStatByService, kBoth, "", ""},
    {"SerialNumber", kStatString, kStatByService, kBoth, "", ""},
    {"ManufactureDate", kStatString, kStatByService, kBoth, "", ""},
    {"MechanicalRevision", kStatString, kStatByService, kBoth, "", ""},
    {"FirmwareRevision", kStatString, kStatByService, kBoth, "", ""},
    {"Interface", kStatString, kStatByService, 0, "USB", ""},
    {"InstallationDate", kStatString, kStatByService, kBoth, "", ""},
};
inline constexpr StatDefinition kStatistics[] = {
    {"HoursPoweredCount", kStatCounter, kStatByService, kBoth, "0", ""},
    {"CommunicationErrorCount", kStatCounter, kStatByService, kBoth, "0", ""},
    {"DrawerGoodOpenCount", kStatCounter, kStatByService, kBoth, "0", ""},
    {"DrawerFailedOpenCount", kStatCounter, kStatByService, kBoth, "0", ""},
};
inline constexpr StatDefinition kManufacturer[] = {
    {"DrawerOpenTime", kStatCounter, kStatByService, kBoth, "0", "second"},
    {"LastOperator", kStatString, kStatByService, kBoth, "", ""},
    {"FactoryCounter", kStatCounter, kStatNotSupported, 0, "7", ""},
};

}  // namespace opos::gen2::test
