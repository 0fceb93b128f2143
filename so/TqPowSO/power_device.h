// CPowerDevice: what the two device classes of TqPowSO share, the POSPower (CPOSPower) and the
// power-supply unit (CPSU). Both hold a CPowerComm to the power board and answer the common
// members alike: the opening and closing steps, the claim "Shared PosPower Output Claimed" (one
// claim for both classes in every process), CheckHealth, the board's DirectIO commands and the
// event-log ones, and reading the board's records when the device is enabled or disabled.
//
// A status reaches the application through the framework's event queue: CPowerComm's input
// thread hands each status value to QueueStatusRecord, the queue's delivery thread gives it to
// CDllToCO while the device is enabled and events are not frozen, and the Control Object raises
// it as StatusUpdateEvent on the thread that opened the device.
//
// A class states only what differs: its device key's folder and values, how it binds the link,
// the shared values it writes as the port owner, and its own properties.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/gen1/core/device.h"
#include "framework/gen1/ras/conv_uty.h"
#include "framework/gen2/stat/dev_stat.h"
#include "platform/registry/reg_uty.h"
#include "so/TqPowSO/power_comm.h"
#include "so/TqPowSO/power_messages.h"

namespace opos::tqpowso {

using platform::com::BStr;

inline constexpr const char* kClaimName = "Shared PosPower Output Claimed";

class CPowerDevice : public gen1::CDevice, public CPowerComm::Device {
 public:
  static constexpr int32_t kServiceObjectVersion = 1009002;

  ~CPowerDevice() override;

  // --- Dispatch members both classes have (CPSU names some of them Close, Claim, Release).
  int32_t GetPropertyNumber(int32_t index);
  void SetPropertyNumber(int32_t index, int32_t value);
  BStr GetPropertyString(int32_t index);
  void SetPropertyString(int32_t index, const BStr& value);
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t CloseService();
  int32_t ClaimDevice(int32_t timeout);
  int32_t CheckHealth(int32_t level);
  int32_t DirectIO(int32_t command, int32_t* data, BStr* string);
  int32_t COFreezeEvents(bool freeze);

  // CPowerComm's input thread: a status value for the application.
  void QueueStatusRecord(int32_t value) override;

 protected:
  struct Settings {
    std::string Port = "\\\\.\\COM30";
    std::string Port_Initialize_String = "19200,N,8,1";
    bool Trace_Enable = true;
    bool Trace_Tick = false;
    uint32_t Command_Timeout = 6000;
    uint32_t SendReady_Timeout = 3000;
    uint32_t SendDone_Timeout = 6000;
  };

  CPowerDevice(std::string_view description, int mode);

  // --- What a class states.
  // The folder of its device keys under ServiceOPOS ("POSPower", "TqPowerSupplyUnit").
  virtual const char* KeyFolder() const = 0;
  virtual void ReadClassSettings(const platform::registry::CRegUty& key) { (void)key; }
  // Binds the class's own fields of the link before it opens.
  virtual void BindLink() {}
  // Under "Shared PosPower Watched", before the owner's status request: the shared values the
  // class writes (as the owner always, else only where none is set).
  virtual void SharedSettings(bool owner) { (void)owner; }
  // OpenService's last step before success.
  virtual void AfterOpen() {}
  // The conversion the event-log commands use.
  virtual int32_t RasConversion() const { return binary_conversion_; }

  // --- Helpers for the classes.
  // The common part of enabling and disabling: reads the board's five records into the
  // statistics first; the result of that refresh.
  int32_t ReadBoardRecords();
  // ReleaseDevice's step: releases a held claim (0), else 106.
  int32_t ReleaseClaim();
  void Report(int32_t level, platform::eventlog::EventType type, uint32_t id, const char* english = nullptr,
              const char* japanese = nullptr, std::string data = {});
  std::string StepText(const char* english, const char* japanese) const { return Step(language_, english, japanese); }
  int32_t Trace() const { return trace_ids_[0]; }
  // The event-log command `command` (110 to 115) with this class's conversion.
  int32_t RasDirectIO(int32_t command, int32_t* data, BStr* string);

  bool HasReliabilityBlock() const override { return false; }

  Settings settings_;
  int language_ = 1;
  std::atomic<int32_t> open_result_{0};
  gen2::CDevStat stat_;
  gen1::CConvUty conv_;
  // Last of the device's members, so that it closes first: its input thread queues into the
  // event queue of the device.
  CPowerComm comm_;

 private:
  int32_t FailOpen(int32_t open_result, int32_t result);
  // Undoes OpenService: also the tail of CloseService.
  void Undo();
};

}  // namespace opos::tqpowso
