// CTqTrace: the trace points of a device object and the outside trace library.
//
// Every method, port operation and event delivery of a device object calls a trace point with a
// four-character tag ("MOpn" on entry of OpenService, "mOpn" on its exit, "PWrt", "EDat", ...).
// The records go to the outside dump library QVLDUMP.DLL, which is not part of the package: it
// is loaded by name when it is present and its entry points are bound by name, once per object.
// Without the library everything works the same, every trace point is silent and FileSave
// answers 111.
//
// The two generations differ in what Open does (TraceStreams):
// - the first generation opens no stream: Open gives every trace handle "none" (-2), so the trace
//   points write nothing, and the only request that reaches the library is the save of its trace
//   file (FileSave, the device's trace-save command);
// - the second generation opens one stream per letter under the device's name (see Open) and
//   stamps every record with the time wherever the record leaves room for it.
//
// Where the library comes from: only from trusted absolute folders, never through a search path
// or the current folder. By default these are the folder named by the environment setting
// OPOS_TRACE_FOLDER (when it is an absolute path) and the folder of the module that holds this
// code, that is the device object's own library (see TraceLibraryFolders). The platform loader
// also refuses a folder or file that anyone may write to.
//
// What a record may hold: see trace_record.h. Data bytes, and run-time texts that are not passed
// as plain ones, are masked where the record is built, so card and key data never reach the
// library in clear. A device whose port carries only its own commands and states (a drawer
// unit's pulses) may ask for its port bytes in clear (PortBytes::kInClear); everything else stays
// masked.
//
// Threads: the trace points and FileSave may be called from any thread at once (methods, event
// delivery, port readers); Open, Close and Unload come from OpenService and CloseService. Unload
// waits for trace calls in progress before the library goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gen1/trace/trace_record.h"
#include "opos/opos.h"
#include "platform/module/module.h"

namespace opos::gen1 {

// The environment setting that names one more trusted folder for the trace library.
inline constexpr const char* kTraceFolderSetting = "OPOS_TRACE_FOLDER";

// What Open does with the library's streams.
enum class TraceStreams {
  kNone,   // no stream is opened; records carry a time stamp only with Trace_Tick
  kNamed,  // the device's streams are opened under its name; records are stamped where there is room
};

// What TracePort records of the bytes.
enum class PortBytes {
  kMasked,   // one '*' per byte: the bytes may be a card track or a key
  kInClear,  // the bytes as they are, for a port that carries no card or key data
};

// The folders CTqTrace loads the trace library from, in the order tried: OPOS_TRACE_FOLDER when
// it holds an absolute path without "..", then the folder of the module holding this code.
std::vector<std::string> TraceLibraryFolders();

class CTqTrace {
 public:
  static constexpr std::string_view kLibraryName = "QVLDUMP.DLL";
  // FileSave without the library or its entry point: 111.
  static constexpr int32_t kNotAvailable = opos::kFailure;

  // Entry points of the trace library, bound by these names.
  using OpenExFn = int32_t(const char* name);
  using TraceExFn = void(int32_t handle, const char* record, int32_t length);
  using CloseExFn = void(int32_t handle);
  using FileSaveExFn = int32_t();
  using SaveCoreFn = int32_t(const char* text);

  // Loads the library from TraceLibraryFolders().
  CTqTrace();
  explicit CTqTrace(TraceStreams streams);
  // Loads the library from `folders` only (absolute folders).
  explicit CTqTrace(std::span<const std::string> folders, TraceStreams streams = TraceStreams::kNone);
  // Frees the library.
  virtual ~CTqTrace();
  CTqTrace(const CTqTrace&) = delete;
  CTqTrace& operator=(const CTqTrace&) = delete;

  // Set by the device class from its device key just before Open: Trace_Enable (the library
  // trace switch, which Open turns off again when it opens no stream) and Trace_Tick (time
  // stamps in records when the streams are not named ones).
  void SetTraceEnable(bool enable) { enable_.store(enable); }
  bool TraceEnable() const { return enable_.load(); }
  void SetTraceTick(bool tick) { tick_.store(tick); }
  bool TraceTick() const { return tick_.load(); }
  // The device class's name ("Scanner", "LineDisplay", ...), set by the device class.
  void SetDeviceClass(std::string_view device_class) { device_class_ = device_class; }
  // Set by a device class whose port carries no card or key data; masked by default.
  void SetPortBytes(PortBytes port_bytes) { port_bytes_.store(port_bytes); }
  PortBytes GetPortBytes() const { return port_bytes_.load(); }
  const std::string& DeviceClass() const { return device_class_; }

  // Keeps `name` (the device name) as the trace name with the log-file names name + ".log" and
  // name + "_prev.log" and sets each of the first `count` handles to -2. `letters` names one
  // stream per handle ("M", "ME"). Null handle pointers are skipped.
  // TraceStreams::kNone: when the library can open streams, switches the library trace off, so
  //   no stream is ever opened.
  // TraceStreams::kNamed: with the library trace on and OPOSTraceOpenEx bound, opens one stream
  //   per letter (as many as there are handles and letters) named the last 14 characters of
  //   `name`, a digit and the letter. The digits "0" to ">" are tried in turn for the first
  //   stream; the others take the digit the library accepted first. When all fifteen are
  //   refused, the first handle keeps the library's last answer and the others stay -2.
  void Open(std::string_view name, int count, std::string_view letters, std::span<int32_t* const> handles);
  // With the library trace on: OPOSTraceCloseEx for each of the first `count` handles, whatever
  // its value, and the handle back to -2. Otherwise nothing.
  void Close(int count, std::span<int32_t* const> handles);
  // With the library trace on and the library loaded: frees the library and switches the trace
  // off; every later trace call does nothing and FileSave answers 111. Otherwise nothing.
  void Unload();

  // Trace points: nothing unless the handle is 0 or more, the library trace is on and the
  // library has OPOSTraceEx. They never fail.
  void TraceLong(int32_t handle, TraceTag tag, int count, int32_t p1 = 0, int32_t p2 = 0, int32_t p3 = 0);
  void TraceStr(int32_t handle, TraceTag tag, const TraceText& text, int count = 0, int32_t p1 = 0, int32_t p2 = 0,
                int32_t p3 = 0);
  // Port bytes (written or read) and a memory block: recorded with their length, and the port
  // bytes themselves only under PortBytes::kInClear.
  void TracePort(int32_t handle, TraceTag tag, std::string_view bytes);
  void TraceMem(int32_t handle, std::string_view bytes);
  void Trace2Line(int32_t handle, TraceTag tag, int32_t station, const TraceText& line1, const TraceText& line2);

  // The result of OPOSTraceFileSaveEx when the library has it, else 111.
  int32_t FileSave();

  bool LibraryLoaded() const;
  // Why the library is not loaded (the loader's error number), 0 when it is.
  uint32_t LoadError() const { return load_error_; }
  const std::string& TraceName() const { return trace_name_; }
  const std::string& LogFileName() const { return log_file_; }
  const std::string& PrevLogFileName() const { return prev_log_file_; }
  TraceStreams Streams() const { return streams_; }

  // OPOSTraceSaveCore of the trace library with `text` (null when absent), only when this
  // process has the library loaded already; this never loads it. The export's answer (0 for
  // success), or nothing when the library is not loaded or lacks the export.
  static std::optional<int32_t> SaveCore(std::optional<std::string_view> text);

 private:
  void Write(int32_t handle, const TraceRecord& record);
  // Whether records get a time stamp where they have room.
  bool Stamp() const { return streams_ == TraceStreams::kNamed || tick_.load(); }
  // Under file_lock_.
  void OpenStreams(std::string_view name, std::size_t count, std::string_view letters,
                   std::span<int32_t* const> handles);

  const TraceStreams streams_ = TraceStreams::kNone;
  std::atomic<bool> enable_{false};
  std::atomic<bool> tick_{false};
  std::atomic<PortBytes> port_bytes_{PortBytes::kMasked};
  // Guards the library and its entry points: shared by calls into the library, exclusive when
  // the library goes.
  mutable std::shared_mutex file_lock_;
  platform::module::Library library_;
  uint32_t load_error_ = 0;
  OpenExFn* open_ex_ = nullptr;
  TraceExFn* trace_ex_ = nullptr;
  CloseExFn* close_ex_ = nullptr;
  FileSaveExFn* file_save_ex_ = nullptr;
  std::string device_class_;
  std::string trace_name_;
  std::string log_file_;
  std::string prev_log_file_;
};

}  // namespace opos::gen1
