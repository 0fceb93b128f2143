// The buzzer the remote-keyboard Port Object simulator plays for its ToneIndicator connections
// (kind 4), as a real Port Object keeps it for the ToneIndicator Service Object:
//   - an accepted Sound or SoundImmediate plays; while any tone of a port plays, the event
//     "RurIvuPO_BuzzerBusy_" + port is set;
//   - a tone that ends leaves its outcome for its connection (kind 2 for a synchronous Sound,
//     4 with the request's identifier for an asynchronous one, 8 for a SoundImmediate), and the
//     event "RurIvuPO_Buzzer_" + port + "_" + n stays set while outcomes wait, n being the
//     connection's number (the Port Object's answer to number 106); GetOutputResult hands them
//     out one at a time, oldest first;
//   - how a tone ends is scripted per member: after a time with a result, when the test says,
//     never (until ClearOutput, which cancels every tone and outcome of the connection), or at
//     once with the call held until its outcome has been fetched.
// The tones' timers run on the buzzer's own thread, in real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/variant.h"
#include "platform/sync/sync.h"
#include "sim/rkbdpo/rkbd_po.h"

namespace sim {

class RKbdPOBuzzers {
 public:
  RKbdPOBuzzers() = default;
  ~RKbdPOBuzzers();
  RKbdPOBuzzers(const RKbdPOBuzzers&) = delete;
  RKbdPOBuzzers& operator=(const RKbdPOBuzzers&) = delete;

  // --- The script, through the control.
  // Default script, no tones, no outcomes; the connections stay.
  void Reset();
  // How the tones `member` ("Sound" or "SoundImmediate") plays end (RKbdPOToneEnd).
  void SetToneEnd(std::string_view member, int32_t mode, int32_t result, int32_t extended, int32_t delay_ms);
  // Ends the oldest tone that waits for the test, of the newest connection; false when none.
  bool CompleteTone(int32_t result, int32_t extended);
  // One more outcome for the newest connection, whatever plays.
  void QueueOutputResult(int32_t kind, int32_t result, int32_t extended, int32_t output_id);
  // Tones playing, and outcomes not yet handed out, on every connection.
  int32_t TonesPlaying() const;
  int32_t OutputResultsWaiting() const;

  // --- The Port Object's side.
  // A new connection on `port`: its number, counted from 1 in the serving process.
  int32_t Open(const std::string& port);
  void Close(int32_t connection);
  // An accepted Sound (identifier 0: synchronous) or SoundImmediate starts to play.
  void Play(int32_t connection, bool immediate, int32_t output_id);
  // The oldest outcome waiting for the connection; false when none waits.
  bool TakeOutputResult(int32_t connection, int32_t* kind, int32_t* result, int32_t* extended, int32_t* output_id);
  // Cancels the connection's tones and outcomes.
  void ClearOutput(int32_t connection);

  // The Port value of the device key of `device_class` and `device_name`, as a real Port
  // Object finds its port; "COM7" when there is none.
  static std::string DevicePort(const platform::com::BStr& device_class, const platform::com::BStr& device_name);

 private:
  struct Outcome {
    int32_t kind, result, extended, output_id;
  };
  struct Connection {
    std::string port;
    std::unique_ptr<platform::sync::Event> result;  // set while outcomes wait
    std::deque<Outcome> outcomes;
    uint64_t pushed = 0, taken = 0;  // outcomes made and handed out so far
  };
  struct Script {
    int32_t mode = kRKbdPOToneEndsAfter;
    int32_t result = 0, extended = 0, delay_ms = 0;
  };
  struct Tone {
    int32_t connection, kind, output_id, mode, result, extended;
    std::chrono::steady_clock::time_point due;
  };

  // Under mu_.
  void EndLocked(std::size_t at, int32_t result, int32_t extended);
  void PushLocked(int32_t connection, const Outcome& outcome);
  void BusyLocked(const std::string& port);
  platform::sync::Event* BusyEventLocked(const std::string& port);
  void Run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Script, std::less<>> scripts_;
  std::map<int32_t, Connection> connections_;
  std::map<std::string, std::unique_ptr<platform::sync::Event>> busy_;
  std::vector<Tone> tones_;  // in the order they started
  int32_t next_connection_ = 1;
  bool stop_ = false;
  std::thread timer_;
};

// The buzzers of the serving process.
RKbdPOBuzzers& rkbd_po_buzzers();

}  // namespace sim
