// The statistics' Interface field of a serial device: what kind of port it is attached to.
#pragma once

#include <string>
#include <string_view>

namespace opos::gen1 {

// "RS232" when `port_name` is listed under HARDWARE\DEVICEMAP\SERIALCOMM by a serial-port driver
// (a value name beginning "\Device\Ser"), "USB" for any other entry or when it is not listed, and
// "Unknown" when the key cannot be opened.
std::string GetSerialInterfaceName(std::string_view port_name);

}  // namespace opos::gen1
