// What the PnP serial port's tests share: a small owner of a CTqPnPComm (its configuration as the
// LineDisplay gives it, a trace through the fake trace library, an event log of the test), the
// device end of its virtual port, and ways to read what the port traced and reported.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/gen1/ras/tq_ras.h"
#include "framework/gen1/trace/tests/trace_test_support.h"
#include "framework/gen2/pnp/tq_pnp_comm.h"
#include "framework/gen2/trace/tq_trace.h"
#include "opos/opos.h"
#include "platform/eventlog/eventlog_reader.h"
#include "platform/registry/registry.h"
#include "platform/registry/temp_registry.h"
#include "platform/serial/serial.h"
#include "platform/serial/vport_device.h"

namespace opos::gen2::pnp_test {

namespace ps = platform::serial;
namespace reg = platform::registry;
using namespace std::chrono_literals;

inline std::string Unique(const char* what) {
  static int n = 0;
  return std::string(what) + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

// The device end: keeps what the host wrote.
class DeviceEnd : public ps::VportListener {
 public:
  void on_data(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    data_ += bytes;
    cv_.notify_all();
  }
  bool WaitData(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return data_.size() >= n; });
  }
  std::string Data() {
    std::lock_guard lock(mutex_);
    return data_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string data_;
};

class PnpPort : public ::testing::Test {
 public:
  static constexpr const char* kDevice = "PnpPortTest";

  void SetUp() override {
    log_path_ = registry_.folder() + "/events.log";
    setenv("OPOS_EVENTLOG", log_path_.c_str(), 1);
    folder_.add_fake(FAKE_QVLDUMP_FULL);
    trace_ = std::make_unique<gen2::CTqTrace>(folder_.list());
    fake_ = std::make_unique<gen1::test::FakeQvl>(folder_);
    trace_->SetTraceEnable(true);
    int32_t* handles[] = {&trace_handle_};
    trace_->Open(Unique("PnpPort"), 1, "M", handles);

    reg::Opened k = reg::local_machine().create(std::string(opos::kServiceOposKey) + "\\LineDisplay\\" + kDevice,
                                                reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string("EventLog", "Verbose1"), 0u);
    ASSERT_EQ(k.key.set_string("VerboseLimit", "3"), 0u);
    const std::string_view counter = "TotalDisplayTime            ";
    ASSERT_EQ(ras_.Open("LineDisplay", kDevice, " PnP port test", "\\\\.\\" + com_, "TqPnPTest", "", 1,
                        std::span<const std::string_view>(&counter, 1), "TqPnPTest"),
              0);
    vport_ = Unique("pnpport");
    Map(com_, vport_);
  }

  void TearDown() override {
    comm_.reset();
    int32_t* handles[] = {&trace_handle_};
    trace_->Close(1, handles);
    ras_.Close();
    unsetenv("OPOS_EVENTLOG");
  }

  static void Map(const std::string& com, const std::string& vport) {
    reg::Opened k = reg::local_machine().create("SOFTWARE\\OPOS\\Platform\\SerialPorts", reg::kKeyAllAccess);
    ASSERT_TRUE(k);
    ASSERT_EQ(k.key.set_string(com, "vport:" + vport), 0u);
  }

  // Plugs the device end in.
  void Plug(uint32_t lines = ps::kMsCtsOn | ps::kMsDsrOn) {
    uint32_t error = 0;
    device_ = ps::VportDevice::create(vport_, &end_, {.pace = false, .modem_lines = lines}, error);
    ASSERT_TRUE(device_) << error;
  }

  // The port as the LineDisplay configures it.
  CTqPnPComm& Comm(bool usb, int32_t restart_type = kRestartNone, std::string pattern = {}) {
    comm_ = std::make_unique<CTqPnPComm>();
    comm_->m_PortPath = "\\\\.\\" + com_;
    comm_->m_UsbFlag = usb;
    comm_->m_RestartType = restart_type;
    comm_->m_RestartHardwareId = std::move(pattern);
    comm_->m_Timeouts = {10, 10, 100, 20, 20};
    comm_->m_OutQueueSize = 4096;
    comm_->m_InQueueSize = 256;
    comm_->m_EventMask = 0xD1;
    comm_->m_TraceHandle = trace_handle_;
    comm_->m_Trace = trace_.get();
    comm_->m_Ras = &ras_;
    return *comm_;
  }

  // StartWatch (USB), Active, Open, the DCB edited from `settings`, ApplyState.
  int32_t BringUp(CTqPnPComm& comm, const char* settings = "9600,N,8,1") {
    if (comm.m_UsbFlag) {
      EXPECT_TRUE(comm.StartWatch(this, "RurIvuSO_" + com_));
    }
    comm.m_Active = true;
    const int32_t rc = comm.Open();
    if (rc != 0) return rc;
    EXPECT_EQ(ps::build_comm_dcb(settings, comm.m_Dcb), 0u);
    comm.m_Dcb.set_flag(ps::kDcbBinary, true);
    comm.m_Dcb.set_dtr_control(ps::kDtrControlEnable);
    comm.m_Dcb.set_rts_control(ps::kRtsControlEnable);
    return comm.ApplyState();
  }

  uint32_t WriteText(CTqPnPComm& comm, const std::string& text, uint32_t* written) {
    return comm.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), written, true);
  }

  // Writes until the port answers with an error (a removed port is seen a moment later).
  uint32_t WriteUntilFailure(CTqPnPComm& comm) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      uint32_t written = 0;
      if (const uint32_t e = WriteText(comm, "x", &written); e != 0) return e;
      std::this_thread::sleep_for(5ms);  // the removal reaches the port's own thread meanwhile
    }
    return 0;
  }

  std::vector<std::string> Tags() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->records()) {
      if (r.handle == trace_handle_ && r.bytes.size() >= 4) out.push_back(r.bytes.substr(0, 4));
    }
    return out;
  }
  int CountTag(const std::string& tag) const {
    int n = 0;
    for (const std::string& t : Tags()) n += t == tag;
    return n;
  }
  // For a change no event announces (an arrival the port ignores): bounded in real time.
  bool WaitTag(const std::string& tag, std::chrono::milliseconds timeout = 10s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (CountTag(tag) == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::vector<platform::eventlog::Entry> Reported(uint32_t id) const {
    std::vector<platform::eventlog::Entry> out;
    for (const auto& e : platform::eventlog::read_log(log_path_).entries)
      if (e.id == id) out.push_back(e);
    return out;
  }

  reg::TempRegistry registry_;
  std::string log_path_;
  gen1::test::TempFolder folder_;
  std::unique_ptr<gen2::CTqTrace> trace_;
  std::unique_ptr<gen1::test::FakeQvl> fake_;
  int32_t trace_handle_ = gen1::kTraceNone;
  gen1::CTqRAS ras_;
  std::string com_ = "COM" + std::to_string(40 + ::getpid() % 200);
  std::string vport_;
  DeviceEnd end_;
  std::unique_ptr<ps::VportDevice> device_;
  std::unique_ptr<CTqPnPComm> comm_;
};

inline std::string Word(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace opos::gen2::pnp_test
