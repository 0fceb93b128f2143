// A stand-in for the Control Object in framework tests: it records every callback a Service
// Object makes (with the calling thread), answers the error and direct-I/O events with scripted
// values, may lack any callback name, and can run test code from inside a callback (a re-entrant
// CloseService or ReleaseDevice, say).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "co/control_object.h"
#include "platform/com/automation.h"

namespace opos::co::testing {

class FakeControlObject final : public platform::com::AutomationObject {
 public:
  struct Call {
    std::string name;
    std::vector<int32_t> numbers;  // the integer arguments in order
    BStr text;                     // SODirectIO's string as it arrived
    std::thread::id thread;
  };

  // `missing` names the callbacks this Control Object lacks ("SOStatusUpdate", ...).
  static platform::com::Ref<FakeControlObject> create(std::vector<std::string> missing = {});

  std::vector<Call> calls() const;
  std::size_t count(std::string_view name) const;
  // The names looked up (GetIDsOfNames), in order, whether the object has them or not.
  std::vector<std::string> lookups() const;

  platform::com::HResult get_ids_of_names(std::string_view name, uint32_t locale, platform::com::DispId* id) override;

  // What the application's handlers answer.
  void set_error_response(int32_t response);
  void set_direct_io_reply(int32_t data, BStr text);
  // What ControlObjectVersion reads (kControlObjectVersion unless set).
  void set_version(int32_t version);
  // Runs inside every callback, after it is recorded.
  void set_on_call(std::function<void(const Call&)> hook);

  int32_t GetControlObjectVersion();
  void SOData(int32_t status);
  void SODirectIO(int32_t number, int32_t* data, BStr* text);
  void SOError(int32_t result_code, int32_t extended, int32_t locus, int32_t* response);
  void SOOutputComplete(int32_t output_id);
  void SOStatusUpdate(int32_t status);
  int32_t SOProcessID();

 protected:
  const platform::com::DispatchMap& dispatch_map() const override { return map_; }

 private:
  explicit FakeControlObject(const std::vector<std::string>& missing);
  void record(Call call);

  platform::com::DispatchMap map_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<std::string> lookups_;
  int32_t version_ = kControlObjectVersion;
  int32_t error_response_ = 0;
  bool reply_direct_io_ = false;
  int32_t direct_io_data_ = 0;
  BStr direct_io_text_;
  std::function<void(const Call&)> on_call_;
};

}  // namespace opos::co::testing
