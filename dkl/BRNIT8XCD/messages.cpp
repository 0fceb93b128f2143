#include "dkl/BRNIT8XCD/messages.h"

namespace brnit8xcd {

namespace pe = platform::eventlog;

namespace {

const pe::Message kMessages[] = {
    {MSG_KIT_NOT_LOADED, "The port-I/O kit %1 could not be loaded from the folder \"%2\": %3.", ""},
    {MSG_KIT_OPEN_FAILED, "init opos driver fail: the port-I/O kit could not open the I/O ports.", ""},
    {MSG_INIT_GPIO_INVALID,
     "The initGPIO list \"%2\" of the cash drawer %1 is not valid (%3); no GPIO set-up is written before its pulses.",
     ""},
};

const pe::MessageTableRegistration kTable(kEventSource, kMessages);

}  // namespace

std::span<const pe::Message> MessageTable() { return kMessages; }

void Report(uint32_t id, std::vector<std::string> strings) {
  pe::EventSource source;
  if (source.register_source(kEventSource) != 0) return;
  pe::Report r;
  r.type = pe::EventType::error;
  r.id = id;
  r.strings = std::move(strings);
  (void)source.report(r);
}

}  // namespace brnit8xcd
