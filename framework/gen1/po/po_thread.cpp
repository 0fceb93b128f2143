#include "framework/gen1/po/po_thread.h"

#include <exception>

#include "framework/gen1/core/device.h"
#include "framework/gen1/core/so_module.h"

namespace opos::gen1 {

namespace pc = platform::com;
namespace psync = platform::sync;

bool CPOThread::Start(const CPODriver& main, Body body) {
  Stop(nullptr);
  started_ = NewUnnamedEvent();
  if (!started_) return false;
  po_.CopyBindings(main);
  stream_ = pc::marshal_inter_thread(main.GetDispatch());
  if (!stream_) {
    started_.reset();
    return false;
  }
  body_ = std::move(body);
  stop_ = false;
  try {
    thread_ = std::make_unique<platform::thread::Thread>([this] { return Run(); });
  } catch (const std::exception&) {
    stream_.reset();
    started_.reset();
    return false;
  }
  thread_->resume();
  (void)started_->wait(psync::kInfinite);  // the thread sets it first thing
  return true;
}

void CPOThread::Stop(psync::Event* wake) {
  if (!thread_) return;
  stop_ = true;
  if (wake) wake->set();
  StopWorkerThread(thread_);
  started_.reset();
  stream_.reset();
}

uint32_t CPOThread::Run() {
  pc::Ref<pc::Dispatch> object = pc::unmarshal_and_release(std::move(stream_));
  po_.AttachDispatch(object.get(), false);
  started_->set();
  body_(po_);
  po_.DetachDispatch();
  return 0;
}

}  // namespace opos::gen1
