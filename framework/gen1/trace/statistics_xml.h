// BuildStatisticsXml: the UnifiedPOS statistics document that RetrieveStatistics of every
// first-generation device class answers with, and its copy under the device key's Stat subkey,
// where setup and test tools read the last retrieved values.
//
// Inputs are byte texts in the ANSI code page, read as C texts (up to a zero byte):
//   request            "" (everything), "U_" (UnifiedPOS statistics), "M_" (manufacturer-
//                      specific ones) or a comma list of statistic names, compared with case
//   unifiedPosPairs    name,value,name,value,... ; a list ends at its first name without a value
//   manufacturerPairs  the same for the manufacturer-specific statistics
//   equipment          nine comma-separated fields: UnifiedPOSVersion, DeviceCategory,
//                      ManufacturerName, ModelName, SerialNumber, ManufacturerDate,
//                      FirmwareRevision, Interface, InstallationDate; "N/A" leaves a field out
//   deviceKey          the device key below HKEY_LOCAL_MACHINE
//
// Every name and value is placed into the document through the shared StatisticsWriter
// (statistics_writer.h): escaped, and with U+FFFD for what XML cannot carry, so no statistic a
// device or the registry supplies can change the document's structure. Clean input gives
// exactly the text the tools expect. The registry gets the values unescaped.
//
// One call at a time per library: every call runs under one lock of the library that links this
// code, so the registry values of two calls never mix.
#pragma once

#include <string_view>

#include "platform/com/variant.h"

namespace opos::gen1 {

// The equipment fields, in the order of the equipment input; also their element and registry
// value names.
inline constexpr std::string_view kEquipmentFields[9] = {"UnifiedPOSVersion", "DeviceCategory", "ManufacturerName",
                                                         "ModelName",         "SerialNumber",   "ManufacturerDate",
                                                         "FirmwareRevision",  "Interface",      "InstallationDate"};

// Builds the document (a new wide string for the caller) and writes "_DateRetrieved" (local
// time, "MM/DD/YY hh:mm:ss"), every statistic placed into the document and every equipment field
// present into deviceKey\Stat, which is created when missing. When that key can be neither opened
// nor created, the document is built all the same and nothing is written.
platform::com::BStr BuildStatisticsXml(std::string_view request, std::string_view unifiedPosPairs,
                                       std::string_view manufacturerPairs, std::string_view equipment,
                                       std::string_view deviceKey);

}  // namespace opos::gen1
