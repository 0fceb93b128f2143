// CPOSPrinter: the OPOS POSPrinter device object for the thermal and dot-impact receipt, journal
// and slip printers on a framed serial link.
//
// One object per opened logical device. The Control Object's thread calls the dispatch members;
// the event queue's delivery thread, which lives from OpenService to Close, hands status,
// output-complete and error events to the Control Object on the opening thread, and for an error
// applies the application's answer to the held output (retry it, drop its job, or keep it). While
// claimed, the port thread writes the command frames and reads the printer's answers, and with a
// slip station the slip's status monitor and time-out threads run. The members are split by role,
// a folder each:
//   printer.cpp                  the class's shape, its property tables and the property setters
//   printer_lifecycle.cpp        OpenService, Close, Claim, Release, CheckHealth, ClearOutput, the port
//   printer_enable.cpp           DeviceEnabled, the narrow-pitch probe, the station mode command
//   printer_events.cpp           the event records, their delivery and the error responses
//   printer_state.h              the state records the roles below share
//   link/printer_link.cpp        the port thread: frames, answers, failures, deadlines, port I/O
//   link/printer_completion.cpp  a caller's wait for its command, recovery and the hard reset
//   link/printer_send.cpp        the senders of single commands and of packet lists
//   link/printer_status.cpp      the status bits, the power-fail check, the slip status monitor
//   link/printer_log.cpp         the work counters and the event-log reports of the link
//   print/print_escape.cpp       the escape sequences of print data and ValidateData's rules
//   print/print_convert_thermal.cpp, print/print_convert_dot.cpp
//                                print data into the line packets of the thermal and dot-impact printers
//   print/print_job.cpp          the station checks, two-station packets, a job's finishing and sending
//   print/print_methods.cpp      PrintNormal, PrintImmediate, PrintTwoNormal, CutPaper, SetLogo,
//                                TransactionPrint, RotatePrint, ValidateData
//   print/print_slip.cpp         BeginInsertion, EndInsertion, BeginRemoval, EndRemoval
//   charset/print_charset.cpp, charset/print_charset_dot.cpp
//                                the code pages' characters of the thermal and dot-impact printers
//   charset/print_render.cpp     the AsianDot printer's lines rendered as images in double-byte mode
//   charset/print_rotate.cpp     sideways text as rotated column packets
//   graphics/print_graphics.cpp  PrintBarCode, SetBitmap, PrintBitmap and the bitmap slot download,
//                                on the barcode packet (print_barcode.cpp) and the bitmap rasters,
//                                dot columns and raster rows (print_bitmap.cpp)
//   directio/printer_directio.cpp  DirectIO: feeds, stamp, modes, status, downloads
//                                (print_download.cpp), the substitution table
//                                (print_substitution.cpp), reset, counters
//   directio/printer_hw_counters.cpp  the printer's own maintenance counters
//   directio/printer_setters.cpp the setters that send the station mode, print mode or character set
//   settings/                    the device key and the unit conversions (a library of their own)
//
// How a command travels: a sender builds the frame, registers the job of a waiting kind
// (BeginJob), queues the record on SendQueue and wakes the port thread; the port thread numbers
// and checks the frame, writes it, moves it to AnswerQueue and arms the answer deadline; the
// printer's answer is matched to the oldest unanswered record, its status bits update the
// properties, and the record's job is completed, failed or (for asynchronous output) held with an
// error event. The caller's WaitForCompletion then takes its own job's outcome (a late outcome of
// an earlier job never reaches it) and, for a printer failure, sends the recovery command.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "framework/gen1/core/device.h"
#include "platform/serial/serial.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "so/TqPrtSO/link/printer_records.h"
#include "so/TqPrtSO/link/slip_timer.h"
#include "so/TqPrtSO/link/tick64.h"
#include "so/TqPrtSO/printer_state.h"
#include "so/TqPrtSO/settings/map_mode.h"
#include "so/TqPrtSO/settings/printer_settings.h"

namespace opos::tqprtso {

using platform::com::BStr;

struct BitmapInfo;
struct CPrintContext;
struct EscapeSequence;
struct RotatedGrid;

inline constexpr const char* kProgId = "OPOS.POSPrinter.TqPrtSO.Thermal.1";
inline constexpr const char* kEventSource = "TqPrtSO";

// The character-set byte of the AsianThermal printer's command 0xA7.
uint8_t AsianCodePageByte(int32_t character_set);

class CPOSPrinter final : public gen1::CDevice {
 public:
  static constexpr int32_t kServiceObjectVersion = 1003010;

  CPOSPrinter();
  ~CPOSPrinter() override;

  // --- Dispatch members of the class's own.
  int32_t OpenService(const BStr& device_class, const BStr& device_name, platform::com::Dispatch* control);
  int32_t Close();
  int32_t Claim(int32_t timeout);
  int32_t Release();
  int32_t CheckHealth(int32_t level);
  int32_t ClearOutput();

  // --- Print methods (print_methods.cpp, print_slip.cpp).
  int32_t BeginInsertion(int32_t timeout);
  int32_t BeginRemoval(int32_t timeout);
  int32_t EndInsertion();
  int32_t EndRemoval();
  int32_t CutPaper(int32_t percentage);
  int32_t PrintBarCode(int32_t station, const BStr& data, int32_t symbology, int32_t height, int32_t width,
                       int32_t alignment, int32_t text_position);
  int32_t PrintBitmap(int32_t station, const BStr& file_name, int32_t width, int32_t alignment);
  int32_t PrintImmediate(int32_t station, const BStr& data);
  int32_t PrintNormal(int32_t station, const BStr& data);
  int32_t PrintTwoNormal(int32_t stations, const BStr& data1, const BStr& data2);
  int32_t RotatePrint(int32_t station, int32_t rotation);
  int32_t SetBitmap(int32_t bitmap_number, int32_t station, const BStr& file_name, int32_t width, int32_t alignment);
  int32_t SetLogo(int32_t location, const BStr& data);
  int32_t TransactionPrint(int32_t station, int32_t control);
  int32_t ValidateData(int32_t station, const BStr& data);
  // The printer's own functions (printer_directio.cpp).
  int32_t DirectIO(int32_t command, int32_t* data, BStr* string);

  // --- Events, from any thread.
  // Takes the record over and wakes the delivery thread unless an event freeze holds.
  void Enqueue(std::unique_ptr<gen1::CEventRec> record);
  // A StatusUpdate, only while the device is enabled.
  void QueueStatusEvent(int32_t status);
  // An output error of `station`: locus output, proposed response retry.
  void QueueErrorEvent(int32_t station, int32_t result_code, int32_t extended, int32_t error_level);
  // An asynchronous output failed (its output already held in RetryQueue): the device is in
  // error and refuses configuration until the application has answered the error event queued
  // here.
  void QueueAsyncError(int32_t station, int32_t result_code, int32_t extended, int32_t error_level);
  void ResumeEventThread();

  // --- The event queue's steps (the delivery thread).
  void BeforeErrorDelivery(gen1::CErrorEventRec& record) override;
  void AfterErrorDelivery(gen1::CErrorEventRec& record) override;

  // --- The command queues of the link, in their locking order.
  CommandQueue SendQueue, AnswerQueue, RetryQueue;
  using PacketList = tqprtso::PacketList;

  // --- The link (printer_link.cpp).
  // Puts the record on SendQueue, at `index` or at the end (-1), and wakes the port thread: 0;
  // 106 while the device is unclaimed or stopping (the record stays queued); 111 for no record.
  int32_t QueueCommand(std::unique_ptr<CCommandRec> record, int index = -1);
  // Holds a record back in RetryQueue, at `index` or at the end (-1); 0, or 111 for no record.
  int32_t QueueRetryCommand(std::unique_ptr<CCommandRec> record, int index = -1);
  // The next frame's sequence number, advancing the counter modulo 16.
  uint8_t NextSequenceNumber();
  static uint8_t ComputeBcc(const uint8_t* bytes, std::size_t count);
  // The OutputID of a new asynchronous job; never 0.
  int32_t NextOutputId();
  // Wakes the port thread (records were queued, a lock it skipped was given back).
  void WakeCommThread();
  // The port thread's kernel id while it runs (else 0), for counting its wake-ups.
  int CommThreadId() const;

  // --- Waiting for a command (printer_completion.cpp).
  // What a job ended with: its result and extended codes, the error's station and level.
  struct Outcome {
    int32_t ResultCode = 0, ResultCodeExtended = 0, ErrorStation = 0, ErrorLevel = 1;
  };
  // A new job of waiting kind `kind` (S, I, P, R, N), registered before its records are queued.
  uint64_t BeginJob(CommandKind kind);
  // The caller's wait for `job`, which it queued with result `rc`; `timeout` is taken for the
  // record and not used: the port thread's deadlines end the job, and a job the link has left
  // alone for CommandTimeout + 8500 ms ends as a time-out (112).
  // The outcome goes to ResultCode, ResultCodeExtended, ErrorStation and ErrorLevel (not on a quiet
  // thread, below) and to `outcome`.
  int32_t WaitForCompletion(bool async, int32_t rc, CommandKind kind, uint64_t job, int32_t timeout,
                            Outcome* outcome = nullptr);
  // The status monitor's wait for its poll `job`.
  int32_t WaitForStatusCompletion(int32_t rc, uint64_t job, int32_t timeout);
  // The recovery command 0xE1 to RecoveryStation.
  int32_t ResyncPrinter(Outcome* outcome = nullptr);
  // While one lives on a thread, the waits there leave the application's result properties alone:
  // the delivery thread and the slip monitor recover the printer beside the application's calls.
  class QuietResults {
   public:
    explicit QuietResults(CPOSPrinter& printer);
    ~QuietResults();
    QuietResults(const QuietResults&) = delete;
    QuietResults& operator=(const QuietResults&) = delete;

   private:
    CPOSPrinter& printer_;
  };
  // Drops all queued commands and releases their callers with 111/309.
  void ClearOutputState();
  // The hard reset: the link drained, a DTR pulse, the printer's start-up time, the recovery
  // command and, when enabled, the thermal printer's modes again.
  int32_t ResetPrinter();
  void SetState(int32_t state);
  void SetRecoveryStation(int32_t station);
  // The records in the three queues.
  std::size_t CountQueuedOutput();
  // The kind mutexes of S, I, R and N (tried with a zero wait: 113 when another caller has one).
  std::recursive_mutex& KindMutex(CommandKind kind);
  std::recursive_mutex& ConfigMutex() { return config_mutex_; }

  // --- Senders (printer_send.cpp).
  int32_t SendCommand(int32_t station, uint8_t command, CommandKind kind);
  int32_t SendCommandParam(int32_t station, uint8_t command, CommandKind kind, uint8_t param);
  int32_t SendRepeatedCommand(int32_t station, uint8_t command, CommandKind kind, uint8_t param, bool with_param,
                              int32_t count);
  // Hands the packets of `list` to the link in order (at `index` onward, or at the end for -1),
  // the last one marked as its job's last, and empties the list; the job of a waiting kind goes
  // to `job`. 106 for an empty list; else the last hand-over's result.
  int32_t SendPacketList(int32_t station, PacketList& list, int32_t output_id, CommandKind kind, int index,
                         uint64_t* job = nullptr);
  // A command packet: {3, 0, command, 0} or {4, 0, command, param, 0}.
  static std::vector<uint8_t> MakeCommandPacket(uint8_t command, uint8_t param, bool with_param);
  int32_t AppendCommandPackets(uint8_t command, uint8_t param, bool with_param, int32_t count);
  // The font, quality and spacing of the journal (1) or the receipt (2): command 0xA4, kind P.
  int32_t SendStationMode(int32_t station, int32_t font, int32_t font_type, bool letter_quality, int32_t spacing);

  // --- Status and power (printer_status.cpp).
  // 0, or 107 during a power failure and for 4000 ms after the power returned.
  int32_t CheckPowerFail();
  // Removes the queued status polls; their caller gets 111/310.
  void CancelStatusPolls();
  // The slip's time-out runs (the slip methods start and watch them).
  CSlipTimer& SlipTimer() { return slip_timer_; }
  // Wakes the slip status monitor (a slip operation began).
  void ResumeSlipMonitor();

  // --- The printer's hardware counters (printer_hw_counters.cpp).
  int32_t ReadHwCounters();
  int32_t ProbeHwCounters(int32_t result);
  int32_t SnapshotHwCounters();
  int32_t SyncHwCountersAfterChange(int32_t result);
  int32_t WritePendingHwCounters(int32_t result);
  int32_t WriteHwCounters(const std::array<uint32_t, 5>& values);
  std::string HwCounterText() const;

  // --- State the link and the tests read.
  bool ErrorPending() const { return error_pending_; }
  int32_t PendingErrorEvents() const { return pending_error_events_; }
  int32_t PendingCount() const { return pending_count_; }
  uint32_t WaitingKinds() const { return waiting_kinds_; }
  bool PrinterResetSeen() const { return printer_reset_seen_; }
  // The last answer headers (byte 0 in the high half, byte 1 in the low half).
  uint16_t LastReply() const { return last_reply_; }

 protected:
  const platform::com::DispatchMap& dispatch_map() const override;
  int32_t SetDeviceEnabled(bool on) override;
  std::optional<int32_t> ClassPropertyNumber(int32_t index) override;
  std::optional<int32_t> SetClassPropertyNumber(int32_t index, int32_t value) override;
  std::optional<BStr> ClassPropertyString(int32_t index) override;

 private:
  // --- Result codes and state checks.
  void ClearResultCodes();
  bool CheckClaimedEnabled();
  bool CheckOpenClaimedEnabled();

  // --- Life cycle.
  void ReadSettings(const platform::registry::CRegUty& key);
  void ResetRunTimeState();
  // Undoes OpenService's kernel objects and framework pieces; safe on a partly opened object.
  void CloseOpenedObjects();
  int32_t OpenPort();
  void ClosePort();
  // A port whose printer was unplugged is opened and set up again (once the printer is back);
  // ClearOutput, enabling and a retry of held output call it. 0 when the port is usable.
  int32_t ReopenPortIfRemoved();
  void GiveBackClaim();
  void SetStopping(bool on);
  // Empties what a job leaves behind: the sideways texts, the frame lists, the transaction and
  // rotation modes.
  void DropPrintState();
  // Drains the three queues (AnswerQueue unless `keep_answers`); the waiters of the drained jobs.
  JobRefs DrainQueues(bool keep_answers = false);
  // Starts the port thread and, with a slip station, the slip threads; false when one cannot be.
  bool StartDeviceThreads();
  void StopCommThread();
  void StopSlipThreads();
  std::shared_ptr<platform::serial::Port> Port() const;

  // --- Enabling.
  int32_t Enable();
  int32_t Disable();
  int32_t ClosingSteps(int32_t result);
  void WaitForStartupWindow();
  int32_t InitialiseThermal(int32_t result);
  int32_t ProbeNarrowPitch(int32_t result);
  void NarrowStationLists(Station station);

  // --- The link's outcomes (printer_link.cpp).
  // One waiting kind's caller: the job it waits for and, once done, its outcome.
  struct Completion {
    std::mutex Lock;
    uint64_t Job = 0;
    bool Done = false;
    Outcome Result;
    uint64_t Started = 0;  // tick of BeginJob
    // Whether the printer took a frame of the job that prints; once the job failed, its frames
    // the printer did not take (the failed one among them), in their order, for the caller to
    // write again or drop.
    bool Printed = false;
    std::deque<std::unique_ptr<CCommandRec>> Held;
  };
  static int KindIndex(CommandKind kind);
  // Completes `job` of `kind` with `outcome` and signals its caller; a job whose caller went is
  // left alone.
  void SignalJob(CommandKind kind, uint64_t job, const Outcome& outcome);
  void EndJob(CommandKind kind, uint64_t job);
  // Completes the callers of `jobs` with 111 and `extended`.
  void ReleaseWaiters(const JobRefs& jobs, int32_t extended);
  JobRefs FlushSendQueue() { return SendQueue.Flush(); }
  JobRefs FlushAnswerQueue() { return AnswerQueue.Flush(); }
  JobRefs FlushRetryQueue() { return RetryQueue.Flush(); }
  uint32_t CommThreadBody();
  // The turn's passes; each returns the records left in its queue.
  std::size_t SendingPass();
  std::size_t ReceivingPass();
  void CheckDeadlines();
  // Frames that the sending pass could write now.
  bool CanSend();
  int32_t HandleResponse(std::unique_ptr<CCommandRec>& record, uint16_t header, uint8_t cmd);
  void MapDeviceError(uint16_t header, const CCommandRec& record, int32_t& extended, int32_t& level) const;
  void CompleteCommand(const CCommandRec& record);
  void FailCommand(std::unique_ptr<CCommandRec> record, int32_t code, int32_t extended, int32_t level, bool during_send,
                   uint16_t header);
  void FailSyncCommand(std::unique_ptr<CCommandRec> record, int32_t code, int32_t extended, int32_t level,
                       bool during_send, uint16_t header);
  void FailAsyncOutput(std::unique_ptr<CCommandRec> record, int32_t code, int32_t extended, int32_t level,
                       bool during_send, uint16_t header);
  void FailOldestCommand(int32_t code);
  // An answer of class 0x60 or 0x70 to a record other than the link reset: the records written
  // before it are lost; the link reset among them, if any, takes the answer. Lost to a link reset
  // (0x70), asynchronous work is written again (held while an error awaits the application), a
  // failed job's frames go back to its caller; the rest is discarded.
  std::unique_ptr<CCommandRec> DropLostRecords(std::unique_ptr<CCommandRec> first, uint8_t klass);
  // The next answer's two bytes from what the port holds (and what an earlier pass left); false
  // until a whole answer is there.
  bool NextAnswer(uint16_t& header);
  // One answer for the oldest record in flight.
  void TakeAnswer(uint16_t header);
  // Asynchronous work back into RetryQueue at its place in the queued order.
  void HoldInOrder(std::unique_ptr<CCommandRec> record);
  // The printer took `record`: when it prints, so has its job.
  void NoteTaken(const CCommandRec& record);
  // Keeps `record` with its synchronous job when that job has failed already; false otherwise
  // (the record stays the caller's).
  bool KeepWithFailedJob(std::unique_ptr<CCommandRec>& record);
  // The failed job `job` of `kind` written again from its held frames, when part of it printed:
  // true when they were queued (the caller then waits for the job once more).
  bool ResumeJob(CommandKind kind, uint64_t job);
  // PendingCount as the records in flight say.
  void RecountPending();
  // Whether part of the failed job `job` of `kind` printed, or may still (frames in flight).
  bool JobPartlyPrinted(CommandKind kind, uint64_t job);
  // The extended code the application sees.
  int32_t VisibleExtended(int32_t extended) const;
  // The trace that records the port's bytes (the second that OpenService opens).
  static constexpr int kPortTrace = 1;
  int32_t WritePortBytes(const uint8_t* bytes, std::size_t count);
  int32_t ReadPortBytes(uint8_t* buffer, std::size_t count);
  std::size_t BytesWaiting();
  void DecrementPending();

  // --- Print data: escape sequences and the converters (print_escape.cpp,
  // print_convert_thermal.cpp, print_convert_dot.cpp). The converters append to print_state_.build_list.
  int32_t ConvertTextThermal(CPrintContext& c);
  int32_t DispatchEscapeThermal(CPrintContext& c, const EscapeSequence& e);
  int32_t FlushLineThermal(CPrintContext& c);
  void EmitLineStart(CPrintContext& c);
  void EmitLineEnd(CPrintContext& c);
  void SetScaleThermal(CPrintContext& c, int32_t width, int32_t height);
  bool PutCharSingle(CPrintContext& c);
  int32_t ConvertTextDot(CPrintContext& c);
  int32_t DispatchEscapeDot(CPrintContext& c, const EscapeSequence& e);
  int32_t FlushLineDot(CPrintContext& c);
  void SetScaleDot(CPrintContext& c, int32_t width, int32_t height);
  bool PutCharDotSingle(CPrintContext& c);
  // --- Code pages (print_charset.cpp, print_charset_dot.cpp): each places one character or
  // marks the line full (false, nothing consumed).
  // The character map's replacement of a double-byte code, or -1.
  int32_t MapCharCode(int32_t code) const;
  bool PutCharThermal(CPrintContext& c);
  bool PutChar932(CPrintContext& c);
  bool PutChar936(CPrintContext& c);
  bool PutChar949(CPrintContext& c);
  bool PutCharDoubleByte(CPrintContext& c, bool korean);
  bool PutChar874(CPrintContext& c);
  bool PutCharDot(CPrintContext& c);
  bool PutCharJapaneseDot(CPrintContext& c);
  bool PutCharHangulDot(CPrintContext& c);
  bool PutCharGlyphSet(CPrintContext& c, bool korean);
  bool EmitDotChar(CPrintContext& c, uint8_t glyph, uint8_t set, int32_t width, int32_t consumed);
  void StartDotLine(CPrintContext& c, uint8_t set);
  void CloseOverstrikeSet(CPrintContext& c);
  void CloseDotLine(CPrintContext& c);
  bool PutCharDbcs932(CPrintContext& c);
  bool PutCharDbcs(CPrintContext& c);
  bool PutCharRendered(CPrintContext& c, bool (*is_lead)(uint8_t), bool (*is_trail)(uint8_t), uint8_t bad_lead,
                       uint8_t bad_trail);
  // --- Rendered lines of double-byte mode (print_render.cpp): 0 or 111.
  int32_t RenderLineImage(CPrintContext& c, int32_t padding);
  int32_t RenderTextBitmap(const CPrintContext& c, int32_t width, std::vector<uint8_t>& bits);
  // --- Sideways printing (print_rotate.cpp): the station's collected text into rotated column
  // packets on print_state_.build_list: 0 or 111.
  int32_t ConvertRotated(int32_t station, const std::string& text);
  void FillRotatedGrid(CPrintContext& c, RotatedGrid& grid);
  void EndRotatedLine(CPrintContext& c);
  void BlankRotatedCells(CPrintContext& c, RotatedGrid& grid, int32_t count);
  void PlaceCellSingle(CPrintContext& c, RotatedGrid& grid);
  void PlaceCellPair(CPrintContext& c, RotatedGrid& grid, bool jis);
  void PlaceCellDbcs(CPrintContext& c, RotatedGrid& grid);
  void PlaceCell932(CPrintContext& c, RotatedGrid& grid);
  void SetScaleRotated(CPrintContext& c, int32_t width, int32_t height);
  void DispatchEscapeRotated(CPrintContext& c, RotatedGrid& grid, const EscapeSequence& e);
  void EmitCellToggles(std::vector<uint8_t>& data, uint8_t from, uint8_t to) const;
  void CloseCellToggles(std::vector<uint8_t>& data, uint8_t last, uint8_t start) const;
  int32_t EmitRotatedColumns(CPrintContext& c, const RotatedGrid& grid);
  int32_t MergeRotatedPackets(uint8_t station_byte);
  // The feed of `count` lines (#uF) in the station's line units.
  int32_t FeedLinesFromUnits(const CPrintContext& c, int32_t units) const;
  // ValidateData's walk: 0, 106 (printed with substitutes) or 111 (cannot be printed).
  int32_t ValidatePrintData(CPrintContext& c, int depth = 0);
  // 1: printed with a substitute, 2: cannot be printed.
  int32_t CheckEscapeSupport(const CPrintContext& c, const EscapeSequence& e, int depth);

  // --- Print jobs (print_job.cpp).
  int32_t CheckPrintStation(int32_t station);
  int32_t CheckStationPresent(int32_t station);
  int32_t CheckStationReady(int32_t station);
  int32_t CheckTwoStationArgs(int32_t station);
  int32_t MapBitmapNumber(int32_t number, int32_t kind) const;
  int32_t CheckRotateArgs(int32_t station, int32_t rotation) const;
  // A context for station 1, 2 or 4 with its line width, fonts and bold capability.
  void FillStationContext(CPrintContext& c, int32_t station);
  int32_t ConvertPrintData(int32_t station, const std::string& data);
  int32_t ConvertTwoStationData(int32_t station, const std::string& data1, const std::string& data2);
  int32_t DuplicateTwoStationLines(uint8_t station_byte);
  int32_t MergeTwoStationLists(uint8_t station_byte);
  void AppendFinalLineFeed(PacketList& list, uint8_t station_byte);
  void JoinDoubleHeightLines(uint8_t station_byte);
  void MergeLinePackets(PacketList& list, uint8_t station_byte);
  void AddEmptyJobCommand(PacketList& list);
  // The submission of a built list: synchronously (the S mutex, the wait) or asynchronously (an
  // OutputID), as kind S, A or T.
  int32_t SubmitPacketList(int32_t station, PacketList& list, CommandKind async_kind);
  // PrintNormal's and TransactionPrint's finishing and submission of print_state_.build_list (or its
  // collection into the station's transaction).
  int32_t SubmitTextJob(int32_t station);
  // The station's collected sideways text, converted into print_state_.build_list and the buffer emptied.
  int32_t ConvertSidewaysText(int32_t station);
  // The print-mode command with PrintModeByte (inside a transaction: collected).
  int32_t SendPrintMode(int32_t station);
  // The slip methods' wait, with the status monitor running: until the slip is in (`want_in`) or
  // out, the slip timer's run `run` expired, or the power failed; then the run ends. 0, 107, or
  // 112 when the slip is not where it should be.
  int32_t WaitForSlip(bool want_in, uint64_t run, int32_t timeout);
  // The first checks of BeginInsertion and BeginRemoval: a slip station (106), the power (107)
  // and the busy rule (113); 0 when they pass.
  int32_t SlipBusy();
  // The text command byte of station 1, 2 or 4.
  static uint8_t StationByteOf(int32_t station);
  static int StationIndex(int32_t station);

  // --- Barcodes and bitmaps (print_graphics.cpp).
  // 0 when the station (1, 2, 4) prints barcodes (bitmaps), else 106.
  int32_t CheckBarCodeStation(int32_t station) const;
  int32_t CheckBitmapStation(int32_t station) const;
  // The line width of station 1, 2 or 4 in dots.
  int32_t LineWidthOf(int32_t station) const;
  // A bitmap method's width in dots: kBmAsIs stays, a width that is not positive is 0.
  int32_t BitmapWidthInDots(int32_t width) const;
  // Stores `data` in the printer's bitmap slot `slot` as one synchronous job: 0, 111 (too big for
  // a slot, no memory), 113 (the synchronous lock is held elsewhere) or the link's answer.
  int32_t DownloadBitmap(int32_t station, int32_t slot, std::span<const uint8_t> data, const BitmapInfo& info);

  // --- Senders (printer_send.cpp).
  int32_t SendOnePacket(int32_t station, std::vector<uint8_t> packet, CommandKind kind, Outcome* outcome = nullptr);

  // --- Status (printer_status.cpp).
  uint32_t UpdateThermalStatus(uint16_t header, int32_t suppressed);
  void UpdateDotStatus(uint16_t header);
  void UpdateNearEndStatus(uint16_t header, uint32_t done);
  // Whether the power-fail event is signalled now.
  bool PowerFailed() const;
  // Waits for a line reset under way after the power returned, then for the printer's start-up
  // time; returns at once while the power is still off.
  void WaitForPowerReturn();
  // The serial line reset when the power returned: DTR pulsed, the port purged.
  void LineResetAfterPower();
  uint32_t SlipMonitorBody();
  void PollSlipStatus();

  // --- Counters and the event log (printer_log.cpp).
  void CountPrintedWork(const CCommandRec& record);
  void ReportLinkEvent(const CCommandRec* record, int32_t code, int32_t extended, uint16_t header,
                       const std::vector<std::string>& strings = {});

  // --- Hardware counters (printer_hw_counters.cpp).
  int32_t ReceiveHwCounters(uint8_t status);
  int32_t SendHwCounterBlock(const std::array<uint8_t, 12>& block);

  // --- Completion (printer_completion.cpp).
  bool RecoveryGood(int32_t rc, int32_t extended, bool poll) const;
  // Whether a QuietResults lives on the calling thread.
  bool QuietThread() const;
  void PublishOutcome(const Outcome& outcome);
  int32_t WaitForJob(CommandKind kind, uint64_t job, Outcome& outcome);
  // The caller of `kind` gave up on `job`: the link is flushed, the job ends as a time-out.
  void AbandonJob(CommandKind kind, uint64_t job);

  // --- DirectIO (printer_directio.cpp). `idle`: the command ends the busy state in both modes.
  int32_t RunDirectIO(int32_t command, int32_t n, int32_t* data, BStr* string, bool& idle);
  int32_t Stamp(int32_t n, CommandKind kind);
  int32_t CounterCommand(int32_t command, int32_t* data, BStr* string);
  int32_t Download(int32_t n, BStr* string);
  // The packets of the download file the string names into print_state_.build_list, with the event-log report
  // of a failure.
  int32_t BuildDownloadFromFile(BStr* string);
  int32_t CharMapCommand(int32_t n, BStr* string);
  int32_t FontNameCommand(int32_t n, BStr* string);

  // --- Setters that send commands (printer_setters.cpp).
  // Power check, the refusals (113), the saved station fields and pitch state, `change` (which
  // sends), and the saved fields back when it failed.
  template <class Change>
  int32_t ConfigFrame(Station station, Change change);
  int32_t SendModeOf(Station station, const StationSettings& st);
  // The other station's line characters after PitchMode changed from `old_mode`.
  int32_t FollowPitch(const StationSettings& other, int32_t old_mode) const;
  int32_t SetLetterQuality(Station station, int32_t value);
  int32_t SetLineChars(Station station, int32_t value);
  int32_t SetSlpLineChars(int32_t value);
  int32_t SetLineHeight(Station station, int32_t value);
  int32_t SetLineSpacing(Station station, int32_t value);
  int32_t SetCharacterSet(int32_t value);

  // --- Error responses (the delivery thread).
  void RetryHeldOutput();
  void ClearHeldJob();

  // --- Property helpers.
  StationSettings& Settings(Station s) {
    return s == Station::Journal ? journal_ : s == Station::Receipt ? receipt_ : slip_;
  }
  int32_t Vertical(int32_t dots) const;
  int32_t Horizontal(int32_t dots) const;
  std::string ErrorStringText() const;
  int32_t SetFlagWhenIdle(int32_t value);

  // --- Settings (OpenService; the station settings at the first enabling).
  PrinterSettings settings_;
  PrintMode print_mode_;
  StationSettings journal_, receipt_, slip_;
  int32_t slp_chars_surplus_ = 0;
  std::string logical_device_name_;

  // --- Properties of the class's own.
  std::atomic<int32_t> async_mode_{0}, character_set_{0}, flag_when_idle_{0}, map_mode_{1}, rotate_special_{1};
  std::atomic<int32_t> error_level_{1}, error_station_{0};
  mutable std::mutex error_string_lock_;
  std::string error_string_;
  PrinterSensors sensors_;
  int32_t cap_transaction_ = 1;
  // The journal's rotations (left 90, right 90, rotate 180), which no property shows.
  std::array<int32_t, 3> journal_rotation_{0, 0, 0};

  // --- Print state.
  PrintState print_state_;
  // Signalled whenever the slip's status bits change: the slip methods wait on it.
  std::unique_ptr<platform::sync::Event> slip_changed_ = gen1::NewUnnamedEvent();

  // --- Run-time state shared with the device threads.
  std::atomic<bool> first_enable_{true}, pitch_probe_done_{false}, hw_counters_probed_{false},
      hw_counters_supported_{false}, suppress_error_log_{false};
  std::atomic<bool> error_pending_{false}, status_refresh_active_{false}, reset_in_progress_{false};
  std::atomic<bool> purging_{false}, initialising_{false}, printer_reset_seen_{false};
  std::atomic<bool> config_in_progress_{false};
  std::atomic<int32_t> pending_error_events_{0};
  std::atomic<int32_t> poll_result_code_{0}, poll_result_code_extended_{0};
  std::atomic<int32_t> recovery_station_{3};
  std::atomic<int32_t> pending_count_{0};
  std::atomic<uint32_t> waiting_kinds_{0};
  std::atomic<uint32_t> sequence_counter_{0};
  std::atomic<uint16_t> last_reply_{0}, last_reply50_{0}, last_reply20_{0};
  // The queued order's counter (CCommandRec::Order).
  std::atomic<uint64_t> next_order_{0};
  // Set while a retry of held output resynchronises: what its link reset finds unanswered is
  // held with the rest rather than written at once.
  std::atomic<bool> retrying_held_{false};
  // The port thread's: answer bytes read and not used yet, whether the first of them was already
  // realigned, and the sequence number of the last answer matched (-1 none since a reset).
  std::string answer_bytes_;
  bool answer_realigned_ = false;
  int last_answered_sequence_ = -1;
  // The time-out of the slip's next timer run.
  std::atomic<int32_t> slip_timer_value_{0};
  std::atomic<bool> monitor_stop_{false}, comm_stop_{false};
  int32_t message_language_ = 1;

  // --- The power-fail state: normal, failed (the event is signalled), the line being reset after
  // the power returned, and the printer's start-up window after that. One word, changed by
  // compare-and-swap, so that the line reset runs once per return whichever thread sees it first.
  enum PowerPhase : int { kPowerNormal, kPowerFailed, kPowerLineReset, kPowerRecovering };
  std::atomic<int> power_phase_{kPowerNormal};
  // Held by the thread that resets the line after the power returned.
  std::mutex power_line_lock_;

  // --- The link's deadlines and its callers.
  std::atomic<uint64_t> command_start_{0}, command_deadline_{0};
  // Tick of the link's last write or answer: a caller whose job sees none of either for
  // CommandTimeout + 8500 ms stops waiting.
  std::atomic<uint64_t> link_activity_{0};
  // The threads inside a QuietResults, once per live one. Kept here rather than in a thread_local:
  // a module loaded at run time keeps those in the loader's dynamic TLS, which the leak checker
  // cannot walk.
  mutable std::mutex quiet_lock_;
  std::vector<std::thread::id> quiet_threads_;
  // The callers of S, I, P, R and N, in that order.
  std::array<Completion, 5> completions_;
  std::atomic<uint64_t> next_job_{0};
  // S, I, R, N.
  std::array<std::recursive_mutex, 4> kind_mutexes_;
  std::recursive_mutex config_mutex_;
  // Held by the hard reset from the drain to the purge; the port thread only tries it.
  std::mutex reset_lock_;
  // One reopening of the port at a time.
  std::mutex reopen_lock_;

  // --- Hardware counters.
  std::array<uint32_t, 5> hw_counter_snapshot_{}, hw_counter_values_{};
  std::array<uint32_t, 4> hw_counter_pending_{};
  mutable std::mutex hw_text_lock_;
  std::string hw_counter_text_;

  // --- Kernel objects, the port and the device threads.
  std::unique_ptr<platform::sync::Event> power_fail_event_;
  // The done events of the waiting kinds S, I, P, R, N.
  std::array<std::unique_ptr<platform::sync::Event>, 5> done_events_;
  // The port thread's wake-up, the events of its three overlapped operations (comm-event wait,
  // read, write), the "answers came" signal of the hard reset's drain and the monitor's wake-up.
  std::unique_ptr<platform::sync::Event> comm_wake_, comm_event_, read_event_, write_event_, answered_event_,
      monitor_wake_;
  std::unique_ptr<platform::serial::Overlapped> read_ov_, write_ov_;
  mutable std::mutex port_lock_;
  std::shared_ptr<platform::serial::Port> port_;
  platform::serial::Dcb port_dcb_{};
  std::unique_ptr<platform::thread::Thread> comm_thread_, slip_monitor_thread_;
  CSlipTimer slip_timer_;
  Tick64 tick_;
  std::atomic<uint64_t> startup_tick_{0}, startup_deadline_{0};
};

}  // namespace opos::tqprtso
