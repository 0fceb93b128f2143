// CSerialLink: the line display's serial port, a small class around the communications calls of
// platform/serial. Every operation answers the system's error number (0 success) and keeps it as
// the object's last error; the getters answer -1 (the event character 0) when they fail.
//
// A port opened without overlapped I/O takes only calls without an Overlapped and with an infinite
// time-out (others: 1, invalid function); an overlapped port without the caller's Overlapped uses
// one of its own with the object's event. A time-out ends a pending operation (a comm-event wait
// by a mask change, a read or write by a purge) and answers 1460.
//
// Every member may be called from any thread; the caller keeps one thread's operations apart from
// another's where their order matters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/serial/serial.h"
#include "platform/sync/sync.h"

namespace dkloposld {

namespace ps = platform::serial;

inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorAlreadyInitialized = 1247;
inline constexpr uint32_t kErrorTimeout = 1460;
inline constexpr uint32_t kEInvalidArg = 0x80070057u;
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// SetFlowControl's modes and SetReadMode's.
inline constexpr int kFlowNone = 0, kFlowHardware = 1, kFlowSoftware = 2;
inline constexpr int kReadNonBlocking = 0, kReadBlocking = 1;

class CSerialLink {
 public:
  CSerialLink();
  virtual ~CSerialLink();  // closes the port
  CSerialLink(const CSerialLink&) = delete;
  CSerialLink& operator=(const CSerialLink&) = delete;

  // `device` is a port name ("com3"). Queue sizes of 0 leave the queues as they are.
  virtual uint32_t OpenPort(std::string_view device, uint32_t input_queue, uint32_t output_queue, bool overlapped);
  virtual uint32_t ClosePort();
  // Parity ps::kNoParity..kSpaceParity, stop bits ps::kOneStopBit..kTwoStopBits.
  virtual uint32_t ConfigurePort(uint32_t baud_rate, uint8_t data_bits, uint8_t parity, uint8_t stop_bits);
  virtual uint32_t SetEventCharacter(char character, bool adjust_mask);
  virtual uint32_t SetEventMask(uint32_t mask);
  // `events`, when given, receives the events that ended the wait.
  virtual uint32_t WaitForEvent(ps::Overlapped* overlapped, uint32_t timeout_ms, uint32_t* events = nullptr);
  virtual uint32_t SetFlowControl(int mode);
  virtual uint32_t SetReadMode(int mode);
  virtual int32_t QueryBaudRate();
  virtual int32_t QueryDataBits();
  virtual int32_t QueryParity();
  virtual int32_t QueryStopBits();
  virtual int32_t QueryFlowControl();
  virtual uint32_t QueryEventMask();
  virtual char QueryEventCharacter();
  // The text's bytes up to its terminating zero.
  virtual uint32_t WriteText(const char* text, ps::Overlapped* overlapped, uint32_t timeout_ms);
  virtual uint32_t WriteBytes(const void* data, uint32_t size, uint32_t* written, ps::Overlapped* overlapped,
                              uint32_t timeout_ms);
  virtual uint32_t ReadBytes(void* buffer, uint32_t size, uint32_t* read, ps::Overlapped* overlapped,
                             uint32_t timeout_ms);

  uint32_t LastError() const { return last_error_; }
  bool IsOpen() const;

 private:
  uint32_t Keep(uint32_t error) {
    last_error_ = error;
    return error;
  }
  // The port and the Overlapped an operation uses; 0, or the error that refuses the call.
  uint32_t Prepare(ps::Overlapped*& overlapped, uint32_t timeout_ms, std::shared_ptr<ps::Port>& port);
  // Finishes an operation that answered pending: waits for its event up to the time-out.
  uint32_t Finish(ps::Port& port, ps::Overlapped& overlapped, uint32_t timeout_ms, uint32_t cancel_purge,
                  ps::IoResult& result);
  uint32_t ChangeState(const std::function<void(ps::Dcb&)>& change);

  std::atomic<uint32_t> last_error_{0};
  mutable std::mutex mu_;
  std::shared_ptr<ps::Port> port_;
  std::unique_ptr<platform::sync::Event> event_;  // overlapped ports only
  std::unique_ptr<ps::Overlapped> internal_;
  std::atomic<uint32_t> event_mask_{0};
};

}  // namespace dkloposld
