#include "dkl/DKLOPOSKB/messages.h"

namespace dkloposkb {

namespace pe = platform::eventlog;

namespace {

const pe::Message kMessages[] = {
    {MSG_KEY_QUEUE_FULL,
     "The POS keyboard %1 holds %2 keys the application has not taken; further keys are lost until it takes some.", ""},
};

const pe::MessageTableRegistration kTable(kEventSource, kMessages);

}  // namespace

std::span<const pe::Message> MessageTable() { return kMessages; }

}  // namespace dkloposkb
