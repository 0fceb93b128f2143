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
//  3. HandleFrame sorts each frame: replies (identification, scanning time, announcements,
//     status and alarm replies) are taken here; anything else is label data, split into labels.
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
  const std::size_t n = frame.size();
  // The table-top scanner's answer to the scanning-time request: a 16-bit count, high byte first.
  if (kind_ == ScannerKind::TableTop && n == 3 && frame[2] == sentinel_) {
    std::unique_lock lk(scan_time_lock_);
    if (scan_time_pending_) {
      const int32_t seconds = (static_cast<unsigned char>(frame[0]) << 8) | static_cast<unsigned char>(frame[1]);
      if (ras_.IsOpen()) ras_.AddCounter(0, seconds);
      scan_time_pending_ = false;
      platform::thread::sleep_ms(kPauseMs);
      Write(kScanTimeReset);
      return;
    }
  }
  if (frame.starts_with("[9") && n == 17) {
    {
      std::lock_guard lk(ident_mu_);
      ident_reply_ = frame.substr(0, 16);
    }
    ident_event_->set();
    // Bytes carried behind the reply may begin a label: they stay for the next read.
    return;
  }
  const bool announcement = StartsWithNoCase(frame, "[K8317") || StartsWithNoCase(frame, "[48261");
  if (!device_enabled_ && !(announcement && awaiting_announcement_)) {
    cutter_.DropCarry();
    return;
  }
  if (announcement) {
    // The announcement ends at its own sentinel; what the scanner sent behind it in the same
    // read (a label scanned at once) is a frame of its own.
    std::string rest = frame.substr(frame.find(sentinel_) + 1);
    frame.resize(frame.size() - rest.size());
    if (StartsWithNoCase(frame, "[K8317") && frame.size() >= 14) {
      const std::string answer = frame.substr(12, 2);
      if (StartsWithNoCase(answer, "N]"))
        model_answer_ = ModelAnswer::N;
      else if (StartsWithNoCase(answer, "P]"))
        model_answer_ = ModelAnswer::P;
    }
    SetupSequence();
    if (!rest.empty()) HandleFrame(std::move(rest));
    return;
  }
  if (frame.starts_with("[") && n <= 6) {
    const StatusReply reply = StatusReplyFor(kind_, std::string_view(frame).substr(0, n - 1));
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
  for (std::string& label : SplitLabels(RewriteComposite(kind_, frame, sentinel_), sentinel_))
    QueueData(std::move(label));
}

}  // namespace opos::tqscanso
