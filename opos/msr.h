// The MSR's own numbers. Its property indexes live in pidx::msr, because some of its names
// (DecodeData) are also another class's with another index.
#pragma once

#include <cstdint>

namespace opos {

namespace pidx::msr {
inline constexpr int32_t DecodeData = 7001;
inline constexpr int32_t ParseDecodeData = 7002;
inline constexpr int32_t TracksToRead = 7003;
inline constexpr int32_t ErrorReportingType = 7004;
inline constexpr int32_t TransmitSentinels = 7005;
inline constexpr int32_t EncodingMaxLength = 7006;
inline constexpr int32_t TracksToWrite = 7007;
inline constexpr int32_t CapISO = 7501;
inline constexpr int32_t CapJISOne = 7502;
inline constexpr int32_t CapJISTwo = 7503;
inline constexpr int32_t CapTransmitSentinels = 7504;
inline constexpr int32_t CapWritableTracks = 7505;
inline constexpr int32_t AccountNumber = 1007001;
inline constexpr int32_t ExpirationDate = 1007002;
inline constexpr int32_t FirstName = 1007003;
inline constexpr int32_t MiddleInitial = 1007004;
inline constexpr int32_t ServiceCode = 1007005;
inline constexpr int32_t Suffix = 1007006;
inline constexpr int32_t Surname = 1007007;
inline constexpr int32_t Title = 1007008;
inline constexpr int32_t Track1Data = 1007009;
inline constexpr int32_t Track1DiscretionaryData = 1007010;
inline constexpr int32_t Track2Data = 1007011;
inline constexpr int32_t Track2DiscretionaryData = 1007012;
inline constexpr int32_t Track3Data = 1007013;
inline constexpr int32_t Track4Data = 1007014;
}  // namespace pidx::msr

// TracksToRead: one bit a track.
inline constexpr int32_t kMsrTrack1 = 1;
inline constexpr int32_t kMsrTrack2 = 2;
inline constexpr int32_t kMsrTrack3 = 4;

// ErrorReportingType: an error tells of the card as a whole, or track by track.
inline constexpr int32_t kMsrErrorCard = 0;
inline constexpr int32_t kMsrErrorTrack = 1;

// The extended result of a track in error (one byte a track in ResultCodeExtended).
inline constexpr int32_t kExtendedMsrStart = 201;
inline constexpr int32_t kExtendedMsrEnd = 202;
inline constexpr int32_t kExtendedMsrParity = 203;
inline constexpr int32_t kExtendedMsrLrc = 204;

}  // namespace opos
