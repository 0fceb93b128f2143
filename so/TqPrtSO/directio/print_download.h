// What the download command carries into the printer: user-defined characters of a thermal
// printer and the download font of a dot-impact printer, read from the application's binary
// files, and the packets that store them or clear them.
//
// User-defined character file (little-endian): the file's length (2 bytes), the number of records
// n (1 to 188), the character size (24 or 16 dots) twice, 11 bytes not used, then n records of a
// lead byte, a trail byte and the pattern (72 bytes of a 24 x 24 character, 32 of a 16 x 16 one).
// It is 50 to 13928 bytes long. The printer takes the codes lead 0x29 or 0x2A with trail 0x21 to
// 0x7E (Thermal) or lead 0xAD or 0xAE with trail 0xA1 to 0xFE (AsianThermal); records of other
// codes are left out of the packets.
//
// Download font file: exactly 2530 or 2194 bytes, a 512-byte header beginning 4D 5A E2 01 05 or
// 4D 5A 92 00 05 (the layout of a DOS executable header), the data length (2016 or 1680), then 56
// records of 36 or 30 bytes.
//
// Packets (N, a sequence byte, the command, its bytes, a check byte; the link fills in the
// sequence and the check byte):
// - user characters: 0xC2, the size byte (0x24 or 0x16), the count of data bytes, then up to 3
//   records of 74 bytes or 7 of 34; the last packet of a set is 0xC4.
// - download font: 0xE8, the count of data bytes (216, and 72 for the tenth packet), then 6 (or 2)
//   slots of 36 bytes, a 30-byte record followed by 6 zero bytes; each slot thinned for the print
//   head (every 16-bit word loses the bits of the word before it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace opos::tqprtso {

using DownloadPackets = std::vector<std::vector<uint8_t>>;

// Whether the application's file `path` may be read: 0 for a regular file of at most `largest`
// bytes; 109 when it or its path does not exist; 111 for anything else (a directory, a device, a
// pipe, a file too large), which is never opened: a device never ends and a pipe holds the open.
int32_t CheckDataFile(const std::string& path, std::uintmax_t largest);

// Reading a download file: 0, 109 (no such file or path, or an I/O error while opening), 111 (it
// cannot be opened otherwise, or reading it failed) or 207 (wrong size or format).
struct DownloadLoad {
  int32_t Code = 0;
  bool OpenFailed = false;  // a 109 or 111 of the opening rather than of the reading
};
// A thermal printer's file whole, or a dot-impact printer's data block (its length word and the
// records), into `data`. `printer_model` decides the sizes the file may have.
DownloadLoad LoadDownloadFile(const std::string& path, bool dot_impact, int32_t printer_model,
                              std::vector<uint8_t>& data);

// The packets of a checked user-defined character file, appended to `list`: 0; 207 when no record
// carries a code the printer takes; 111 when memory runs out (the list is then emptied).
int32_t BuildUserCharPackets(const std::vector<uint8_t>& file, int32_t printer_model, DownloadPackets& list);
// The ten packets of a download font's data block: 0, or 111 (the list emptied).
int32_t BuildDotFontPackets(const std::vector<uint8_t>& block, DownloadPackets& list);
// Clears the user-defined characters of both lead bytes: `which` 1 the 24-dot set, 2 the 16-dot
// set, 3 both (24 first). 0, or 111 (the list emptied).
int32_t BuildClearUserCharPackets(int32_t which, int32_t printer_model, DownloadPackets& list);
// Ten download-font packets of empty slots: 0, or 111 (the list emptied).
int32_t BuildClearDotFontPackets(DownloadPackets& list);

// The slot of a download-font record as the print head takes it: a 36-byte slot of which the
// record fills the first bytes, every word after the first losing the bits of the one before it.
std::vector<uint8_t> ThinFontSlot(const uint8_t* record, std::size_t size);

}  // namespace opos::tqprtso
