// Result codes of calls across the object layer (the system's HRESULT numbers).
#pragma once

#include <cstdint>

namespace platform::com {

using HResult = int32_t;

inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001);
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kUnexpected = static_cast<HResult>(0x8000FFFF);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);
inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057);
inline constexpr HResult kModuleNotFound = static_cast<HResult>(0x8007007E);
inline constexpr HResult kMemberNotFound = static_cast<HResult>(0x80020003);
inline constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005);
inline constexpr HResult kUnknownName = static_cast<HResult>(0x80020006);
inline constexpr HResult kException = static_cast<HResult>(0x80020009);
inline constexpr HResult kBadParamCount = static_cast<HResult>(0x8002000E);
inline constexpr HResult kClassNotAvailable = static_cast<HResult>(0x80040111);
inline constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154);
inline constexpr HResult kErrorInDll = static_cast<HResult>(0x800401F9);
inline constexpr HResult kServerExecFailure = static_cast<HResult>(0x80080005);
inline constexpr HResult kServerStopping = static_cast<HResult>(0x80080008);  // the server is ending
inline constexpr HResult kAccessDenied = static_cast<HResult>(0x80070005);
inline constexpr HResult kAlreadyRunning = static_cast<HResult>(0x800700B7);
inline constexpr HResult kDisconnected = static_cast<HResult>(0x80010108);  // the object's server is gone
// A control's container: no such event connection (an unknown events interface or cookie).
inline constexpr HResult kNoConnection = static_cast<HResult>(0x80040200);
// A module's registration entry points: its type library, or one of its classes, could not be
// (un)registered.
inline constexpr HResult kSelfRegTypeLib = static_cast<HResult>(0x80040200);
inline constexpr HResult kSelfRegClass = static_cast<HResult>(0x80040201);
// A control's property that cannot be set.
inline constexpr HResult kSetNotSupported = static_cast<HResult>(0x800A017F);
// The server serves as many clients as it can (or has no descriptors to spare for another one).
inline constexpr HResult kServerTooBusy = static_cast<HResult>(0x800706BB);

constexpr bool succeeded(HResult hr) { return hr >= 0; }
constexpr bool failed(HResult hr) { return hr < 0; }

}  // namespace platform::com
