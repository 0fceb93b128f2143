// The scanner's statistics: the identification query and the statistics document.
#include <array>

#include "framework/gen1/core/so_module.h"
#include "framework/gen1/trace/statistics_xml.h"
#include "opos/opos.h"
#include "platform/registry/reg_uty.h"
#include "platform/registry/registry.h"
#include "so/TqScanSO/scanner.h"

namespace opos::tqscanso {

namespace g1 = opos::gen1;

namespace {

constexpr uint32_t kIdentWaitMs = 3000;

// Fields of the equipment list are comma-separated: a comma inside a value from the device or
// the registry would shift every field after it.
std::string Field(std::string value) {
  for (char& c : value)
    if (c == ',') c = ' ';
  return value.empty() ? "N/A" : value;
}

}  // namespace

int32_t CScanner::RetrieveStatistics(BStr* statistics) {
  if (!claimed_) return SetResultCode(kNotClaimed);
  BStr document = Statistics(statistics ? *statistics : BStr(), nullptr);
  if (statistics) *statistics = std::move(document);
  return SetResultCode(kSuccess);
}

// The identification query and the document; empty when not claimed.
BStr CScanner::Statistics(const BStr& request, bool* got_reply) {
  if (!claimed_) return {};
  std::string install = "N/A";
  {
    platform::registry::CRegUty key;
    if (key.Open(platform::registry::local_machine(), device_key_, platform::registry::kKeyRead) == 0) {
      auto v = key.ReadString("InstallDate");
      if (v && !v->empty()) install = *v;
    }
  }
  ident_event_->reset();
  Write(kIdentQuery);
  const bool answered = ident_event_->wait(kIdentWaitMs).acquired();
  ident_event_->reset();
  if (got_reply) *got_reply = answered;
  std::string reply;
  {
    std::lock_guard lk(ident_mu_);
    reply = ident_reply_;
  }
  const Identification id = ParseIdentification(reply);
  std::array<char, 1024> list{};
  g1::CopyBstrToChars(request, list.data(), 511);
  const std::string equipment = "1.10,Scanner,Talmaro," + Field(id.ModelName) + "," + Field(id.SerialNumber) + ",N/A," +
                                Field(id.FirmwareRevision) + "," + Field(id.Interface) + "," + Field(install);
  return g1::BuildStatisticsXml(list.data(), "HoursPoweredCount,N/A,CommunicationErrorCount,N/A",
                                "Status," + Field(id.Status), equipment, device_key_);
}

}  // namespace opos::tqscanso
