// The MICR's own numbers. Its property indexes live in pidx::micr beside the other classes'.
#pragma once

#include <cstdint>

namespace opos::pidx::micr {
inline constexpr int32_t CheckType = 6001;
inline constexpr int32_t CountryCode = 6002;
inline constexpr int32_t CapValidationDevice = 6501;
inline constexpr int32_t AccountNumber = 1006001;
inline constexpr int32_t Amount = 1006002;
inline constexpr int32_t BankNumber = 1006003;
inline constexpr int32_t EPC = 1006004;
inline constexpr int32_t RawData = 1006005;
inline constexpr int32_t SerialNumber = 1006006;
inline constexpr int32_t TransitNumber = 1006007;
}  // namespace opos::pidx::micr
