// The scanner's reader thread, and with it the route a label takes from the wire to the
// application:
//
//  1. The serial layer's I/O thread receives the bytes. The port's event character is the
//     sentinel, so the comm-event wait of ReaderMain completes (EV_RXFLAG) once a sentinel is in
//     the input queue, and (EV_RX80FULL) once input without one has filled 80% of the small
//     queue, which takes nothing more from the line until reads make room; CTS changes
//     complete it too (EV_CTS, OnModemChange).
//  2. ReadFrames reads as many bytes as the queue holds (ClearCommError's count), so the read
//     completes at once; CFrameCutter (scanner_protocol) cuts them at the sentinel, carrying a
//     part frame into the next read and dropping input that grows past its limit.
//  3. HandleFrame sorts each frame (SortFrame): a scanning-time answer is a frame of its own;
//     any other frame is cut at each sentinel, and each piece is a reply (identification,
//     announcement, status or alarm) taken here, or label data, split into labels.
//  4. QueueData puts one data record per label on the device's event queue (CEventQueue).
//  5. The queue's delivery thread applies FreezeEvents and DataEventEnabled, runs
//     FillDataProperties (ScanData, ScanDataLabel, ScanDataType) and hands the record to
//     CDllToCO, which posts it to the hidden window of the thread that opened the device.
//  6. That thread, pumping its messages, calls the Control Object's SOData; the application's
//     data event runs there, and the delivery thread goes on once it has returned.
#include <algorithm>

#include "opos/opos.h"
#include "so/TqScanSO/scanner.h"

namespace opos::tqscanso {

namespace ps = platform::serial;
namespace psync = platform::sync;

uint32_t CScanner::ReaderMain() {
  uint32_t power_wait = psync::kInfinite;
  bool waiting = false;  // a comm-event wait is pending on wait_ov_
  while (!stop_reader_) {
    state_ = kStateIdle;
    uint32_t mask = 0;
    bool have_mask = false;
    if (!waiting) {
      const ps::IoResult w = port_->wait_comm_event(wait_ov_.get());
      if (w.ok()) {
        have_mask = true;
        mask = w.event_mask;
        read_event_->reset();
      } else {
        // A wait that could not start leaves only the power-fail and stop events to wait for.
        waiting = w.pending();
      }
    }
    if (stop_reader_) break;
    if (!have_mask) {
      psync::Waitable* objects[] = {power_fail_.get(), read_event_.get(), reader_stop_.get()};
      const psync::WaitResult r = psync::wait_any(objects, power_wait);
      if (stop_reader_) break;
      if (r.status == psync::WaitStatus::Timeout) {
        if (PowerFailSet()) continue;
        power_wait = psync::kInfinite;
        power_status_ = 0;
        Purge();
        ReportPowerState(kPowerOnline);
        continue;
      }
      if (!r.acquired()) break;
      if (r.index == 0) {
        if (power_status_ == kNoHardware) {
          platform::thread::sleep_ms(100);
          continue;
        }
        power_status_ = kNoHardware;
        Purge();
        if (power_notify_ == kPowerNotifyEnabled && last_reported_ != kPowerOffOffline) {
          ReportPowerState(kPowerOffOffline);
          power_wait = 1000;
        }
        continue;
      }
      if (r.index != 1 || !waiting || wait_ov_->pending()) continue;
      waiting = false;
      mask = port_->get_overlapped_result(*wait_ov_, false).event_mask;
      read_event_->reset();
    }
    // A wait may end for several events at once; none of them may go unhandled.
    if (mask & (ps::kEvRxFlag | ps::kEvRx80Full)) ReadFrames();
    if (mask & ps::kEvCts) OnModemChange();
  }
  reader_ended_->set();
  return 0;
}

void CScanner::OnModemChange() {
  const ps::ModemStatus m = port_->get_comm_modem_status();
  if (!device_enabled_) return;
  if ((m.status & ps::kMsCtsOn) == 0) {
    cts_present_ = false;
    QueueInputError(0);
    ReportPowerState(kPowerOffOffline);
  } else {
    cts_present_ = true;
    ReportPowerState(kPowerOnline);
  }
}

// A wake-up reads what the input queue holds, so the read completes at once instead of waiting
// for the interval time-out; a read that finds nothing queued still asks for one byte, and the
// port's time-outs end it. One event may stand for several sentinels (or the queue may hold more
// than one read's worth): read on while the queue holds bytes, so no label waits in the driver
// for a sentinel that has already come.
void CScanner::ReadFrames() {
  ps::CommErrors status = port_->clear_comm_error();
  for (int round = 0; round < 64 && !stop_reader_; ++round) {
    state_ = kStateBusy;
    const uint32_t queued = status ? status.stat.cbInQue : 0;
    const uint32_t size = std::clamp<uint32_t>(queued, 1, cutter_.ReadSize());
    std::string bytes;
    ps::IoResult r = port_->read(size, read_ov_.get());
    if (r.pending()) {
      r = port_->get_overlapped_result(*read_ov_, true);
      read_event_->reset();
      if (r.ok()) bytes = std::move(r.data);
    } else if (r.ok()) {
      bytes = std::move(r.data);
    } else if (device_enabled_) {
      QueueInputError(0);
    }
    std::string frame = cutter_.Feed(bytes);
    if (!frame.empty()) HandleFrame(std::move(frame));
    status = port_->clear_comm_error();
    if (!status || status.stat.cbInQue == 0) break;
  }
}

void CScanner::HandleFrame(std::string frame) {
  std::unique_lock scan_time(scan_time_lock_);
  const std::vector<FramePart> parts = SortFrame(kind_, frame, sentinel_, scan_time_pending_);
  if (parts.size() == 1 && parts[0].Kind == PartKind::ScanningTime) {
    // The table-top scanner's answer to the scanning-time request: a 16-bit count, high byte first.
    const std::string& count = parts[0].Bytes;
    const int32_t seconds = (static_cast<unsigned char>(count[0]) << 8) | static_cast<unsigned char>(count[1]);
    if (ras_.IsOpen()) ras_.AddCounter(0, seconds);
    scan_time_pending_ = false;
    platform::thread::sleep_ms(kPauseMs);
    Write(kScanTimeReset);
    return;
  }
  scan_time.unlock();
  for (const FramePart& part : parts) HandlePart(part);
}

// One reply, or the label data between two sentinels.
void CScanner::HandlePart(const FramePart& part) {
  const std::string& bytes = part.Bytes;
  if (part.Kind == PartKind::Identification) {
    {
      std::lock_guard lk(ident_mu_);
      ident_reply_ = bytes.substr(0, 16);
    }
    ident_event_->set();
    // Bytes carried behind the reply may begin a label: they stay for the next read.
    return;
  }
  const bool announcement = part.Kind == PartKind::Announcement;
  if (!device_enabled_ && !(announcement && awaiting_announcement_)) {
    cutter_.DropCarry();
    return;
  }
  if (announcement) {
    if (StartsWithNoCase(bytes, "[K8317") && bytes.size() >= 14) {
      const std::string answer = bytes.substr(12, 2);
      if (StartsWithNoCase(answer, "N]"))
        model_answer_ = ModelAnswer::N;
      else if (StartsWithNoCase(answer, "P]"))
        model_answer_ = ModelAnswer::P;
    }
    SetupSequence();
    return;
  }
  if (part.Kind == PartKind::StatusReply) {
    const std::string_view text =
        std::string_view(bytes).substr(0, bytes.back() == sentinel_ ? bytes.size() - 1 : bytes.size());
    const StatusReply reply = StatusReplyFor(kind_, text);
    if (reply.Counter >= 0 && ras_.IsOpen()) ras_.IncCounter(reply.Counter);
    if (reply.MessageId != 0) ReportEvent(reply.MessageId);
    if (reply.ResendDualBarcode) {
      std::optional<std::string> dual;
      {
        std::lock_guard lk(config_mu_);
        dual = dual_command_;
      }
      if (dual) Write(*dual);
    }
    QueueInputError(reply.Extended);
    return;
  }
  for (std::string& label : SplitLabels(RewriteComposite(kind_, bytes, sentinel_), sentinel_))
    QueueData(std::move(label));
}

}  // namespace opos::tqscanso
