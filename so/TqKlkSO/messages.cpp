#include "so/TqKlkSO/messages.h"

namespace opos::tqklkso {

namespace {

const platform::eventlog::Message kMessages[] = {
    {MSG_NO_ANSWER, "No message from %2 connected to %1.",
     "%1に接続された%2から応答がありません.%n初期調査対象:ハードウェアまたはシステム負荷"},
};

}  // namespace

std::span<const platform::eventlog::Message> MessageTable() { return kMessages; }

}  // namespace opos::tqklkso
