// The single cable: a control unit with a bar-code scanner and a scale behind it on one serial
// line, played as three parts behind one router of host bytes (line_router.h). The protocol is
// CR-ended ASCII lines both ways, without framing or checksum.
//
// What the host sends and who takes it:
//   "00"              the unit: the status request, answered with the identification line
//   "f"               the unit: reset; the scanner is disabled and the unit answers nothing
//   "3z" + digit      the unit: a remote-message request, answered "rm0" + digit + its text
//                     (digits 2 to 8)
//   "334"             the unit: taken and kept, answered with nothing
//   "0" + more        the scanner's command lines: "01" enables it, "06" disables it, any other
//                     (the two-label pair commands "0^p..." and data "0^`...") is kept; the unit
//                     acknowledges each with "00", "000" or "001" (refused), or not at all
//   "13", "11", "1Z"  the scale: status, weight and zero requests (replies below), or silence
// Anything else is kept and answered with nothing.
//
// What the unit sends on its own: its identification line (by default "[K8317E5-A01]", 13 bytes)
// when the host brings the line up: the first time it raises RTS again after opening the port
// (the Port Object drops RTS and then sets up the line with RTS handshake, which raises it). The scanner sends the
// label lines a test scripts, as they are (a label letter and the label, or two labels in one line such as "C" + 13 +
// 13 digits), each ended with CR.
//
// Scale replies (each ends with CR):
//   to "13": "13" + unit ("0" pounds, "1" kilograms) + "0" + "00" + status digit ("0" to "5")
//   to "11": "11" + the weight digits (five or six)
//   to "1Z": "11" + outcome ("0" success)
//
// The simulator's own faults apply to everything the line sends (Simulator: garbage, dropped
// bytes, answers in pieces); the test also drops CTS and unplugs the line there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/cadno/line_router.h"
#include "sim/simulator.h"

namespace sim {

// How the unit acknowledges a scanner command line.
enum class CadnoAck { Ok, OkZero, Refused, None };  // "00", "000", "001", nothing
// "00", "000", "001" or "" for the line itself (without CR).
std::string_view cadno_ack_text(CadnoAck ack);

class CadnoUnit final : public LinePart {
 public:
  static constexpr std::string_view kDefaultIdentification = "[K8317E5-A01]";

  const char* name() const override { return "unit"; }
  bool take(LineRouter& line, std::string_view unit) override;
  void on_host_open(LineRouter& line) override;
  void on_host_lines(LineRouter& line, bool dtr, bool rts) override;

  void set_identification(std::string text);
  std::string identification() const;
  // Whether the unit identifies itself when the host brings the line up (on unless set off).
  void set_identify_on_open(bool on);
  // The identification line now.
  bool send_identification(LineRouter& line);

  void set_ack(CadnoAck ack);
  CadnoAck ack() const;
  // The acknowledgement of one scanner command line, as set.
  void acknowledge(LineRouter& line);

  // The text after "rm0" + digit of the reply to "3z" + digit (digits 2 to 8).
  void set_remote_text(int digit, std::string text);
  // A silent remote message is taken and never answered.
  void set_remote_silent(int digit, bool silent);
  // Resets ("f") and "334" commands so far.
  int resets() const;
  int status_334() const;

 private:
  mutable std::mutex mutex_;
  std::string identification_{kDefaultIdentification};
  bool identify_on_open_ = true;
  bool rts_dropped_ = false;  // since the host opened the port
  CadnoAck ack_ = CadnoAck::Ok;
  std::map<int, std::string> remote_;
  std::set<int> remote_silent_;
  int resets_ = 0;
  int status_334_ = 0;
  class CadnoScanner* scanner_ = nullptr;

 public:
  // The scanner that a reset disables.
  void set_scanner(class CadnoScanner* scanner);
};

class CadnoScanner final : public LinePart {
 public:
  explicit CadnoScanner(CadnoUnit& unit) : unit_(unit) {}
  const char* name() const override { return "scanner"; }
  bool take(LineRouter& line, std::string_view unit) override;

  // A label line (text + CR), sent whether the scanner is enabled or not, as a script asks.
  bool send_label(LineRouter& line, std::string_view text);
  bool enabled() const;
  bool wait_enabled(bool enabled, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The command lines other than enable and disable, in order.
  std::vector<std::string> configuration() const;
  void reset();  // what "f" does to the scanner

 private:
  CadnoUnit& unit_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool enabled_ = false;
  std::vector<std::string> configuration_;
};

class CadnoScale final : public LinePart {
 public:
  const char* name() const override { return "scale"; }
  bool take(LineRouter& line, std::string_view unit) override;

  // Five or six digits.
  void set_weight(std::string digits);
  // The status reply's unit character and weighing status digit.
  void set_status(char unit, char status);
  void set_zero_outcome(char outcome);
  // A silent scale answers nothing.
  void set_silent(bool silent);
  // The weighing status digits of the next status replies, one each; the status digit set
  // applies again after the last.
  void set_status_sequence(std::string digits);
  // The next `commands` scale commands (of `only` alone, when given: "13", "11" or "1Z") go
  // unanswered.
  void skip_replies(int commands, std::string only = {});
  // The next reply leaves `ms` after its command.
  void delay_next_reply(uint32_t ms);
  // While held, the scale keeps its replies; at the hold's end they leave, in order.
  void set_hold(bool hold);
  // The next reply is of the wrong kind: a weight reply to a status command, a status reply to
  // the others.
  void wrong_next_reply();
  // Scale commands so far.
  int commands() const;

  // The late replies on their way sent; the line must still be there.
  void wait_late_replies();
  ~CadnoScale() override;

 private:
  mutable std::mutex mutex_;
  std::string weight_ = "00150";
  char unit_ = '1';
  char status_ = '4';
  char zero_ = '0';
  bool silent_ = false;
  std::string status_sequence_;
  int skip_ = 0;
  std::string skip_only_;
  uint32_t delay_ms_ = 0;
  bool wrong_ = false;
  int commands_ = 0;
  std::vector<std::thread> late_;  // replies on their way
  bool hold_ = false;
  std::vector<std::string> held_;  // replies kept by the hold
  LineRouter* held_line_ = nullptr;
};

// The three parts behind one router, plugged in as the device end of "vport:<vport_name>".
// Check sim().error() afterwards.
class CadnoSimulator {
 public:
  explicit CadnoSimulator(std::string vport_name, const SimulatorOptions& options = {});
  ~CadnoSimulator();

  CadnoUnit& unit() { return unit_; }
  CadnoScanner& scanner() { return scanner_; }
  CadnoScale& scale() { return scale_; }
  LineRouter& line() { return *router_; }
  Simulator& sim() { return *sim_; }
  Recorder& recorder() { return sim_->recorder(); }

  // Shorthands of the parts' sending.
  bool send_label(std::string_view text) { return scanner_.send_label(*router_, text); }
  bool send_identification() { return unit_.send_identification(*router_); }
  // A whole line (text + CR) straight onto the line, past the faults.
  bool send_line(std::string_view text);
  // The host's lines so far, and waits for them.
  std::vector<std::string> host_lines() const { return router_->units().bytes(); }
  bool wait_host_line(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return router_->units().wait_for(line, timeout);
  }
  bool wait_host_lines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    return router_->units().wait_count(count, timeout);
  }
  void clear_host_lines() { router_->units().clear(); }
  // Waits until the host has the port open (or closed), as its last open or close left it.
  bool wait_host(bool open, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  CadnoUnit unit_;
  CadnoScanner scanner_{unit_};
  CadnoScale scale_;
  LineRouter* router_;  // owned by sim_
  std::unique_ptr<Simulator> sim_;
};

// A line as the program prints and takes it: bytes below 0x21, above 0x7E, '\' and ',' as \xHH.
std::string escape_line(std::string_view line);
std::string unescape_line(std::string_view text);

// `opos-sim cadno <port> [--pace]`: the single cable on a virtual port (or a COM name mapped to
// one). Prints "ready <vport>", then takes commands on its standard input, one a line:
//   label <text>             the scanner sends <text> + CR
//   line <text>              <text> + CR straight onto the line (text escaped as escape_line)
//   ident [<text>]           sets the identification line (with a text) or sends it (without)
//   ident-on-open on|off     whether the unit identifies itself when the host brings the line up
//   ack ok|zero|refused|none how the unit acknowledges scanner command lines
//   remote <digit> <text>    the text of the reply to "3z" + digit
//   remote-silent <digit> on|off  whether "3z" + digit goes unanswered
//   weight <digits>, status <unit> <digit>, zero <outcome>, scale-silent on|off
//   status-seq <digits>      the status digits of the next status replies, one each
//   scale-skip <n> [<cmd>]   the next n scale commands (of <cmd> alone) go unanswered
//   scale-late <ms>          the next scale reply leaves <ms> after its command
//   scale-hold on|off        the scale keeps its replies until the hold ends
//   scale-wrong              the next scale reply is of the wrong kind
//   cts on|off, unplug, replug, split <piece> <gap ms> (0 ends it), silent on|off
//   lines?                   prints "lines" and every host line so far, escaped, after a blank each
//   wait <line> <ms>         prints "seen yes" once the host has sent <line> (escaped), or "seen no"
//   enabled?                 prints "enabled yes" or "enabled no" (the scanner)
//   settings?                prints "settings <baud> <parity> <data bits> <stop bits>", the host's
//                            line settings as numbers (parity 2 even; stop bits 2 for two)
//   wait-host open|closed <ms>  prints "host open" or "host closed": the host's port once it is as
//                            asked, or as it still is after <ms>
//   clear                    forgets the host lines so far
// Called by run_main, which has blocked the stop signals already.
int run_cadno_main(int argc, char** argv);

}  // namespace sim
