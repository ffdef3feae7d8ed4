// One event log read for `msgtool evtx`: opened through the command line's
// file layer (files.h), its records read (evtx/evtx.h), the selected ones
// written with their message texts (evtx/record_output.h), its damage
// reported as warning lines; and the progress line all logs share.
//
// A LogReader belongs to one thread: its message files (EventTexts) are
// read once and serve every log it reads. Its output goes out in chunks of
// about a megabyte through EmitChunk (ordered_output.h). With a limit of
// the first N records it stops reading a log once it has them (damage past
// them goes unseen); with the last N it keeps the output of the last N
// selected in a ring, emitted at the end of the log: memory grows with N,
// not with the log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/msgtool/cli/ordered_output.h"
#include "tools/msgtool/core/event_text.h"
#include "tools/msgtool/evtx/record_filter.h"
#include "tools/msgtool/evtx/record_output.h"

namespace msgtool {

// What each thread's EventTexts is made from.
struct EventTextSetup {
  EventTextOptions options;
  std::optional<std::string> root;  // the directory that stands for C:
  std::vector<EventSource> sources;

  std::unique_ptr<EventTexts> Make() const;
};

// What the logs have brought so far, for the progress line.
struct LogProgress {
  std::atomic<std::uint64_t> bytes{0}, records{0}, logsDone{0};
  std::uint64_t totalBytes = 0, logs = 0;
};

class LogReader {
 public:
  LogReader(const EventTextSetup& setup, evtx::RecordFormat format,
            const evtx::RecordFilter& filter, evtx::RecordLimit limit, LogProgress& progress);

  // Reads the log at `path` ("-": standard input) and emits its selected
  // records and its warning lines ("msgtool: LOG: ..."), a log that cannot
  // be opened or read included; adds the records selected to `selected`.
  // Returns whether the log was read whole and without damage.
  bool Read(const std::string& path, const EmitChunk& emit, std::uint64_t& selected);

 private:
  std::unique_ptr<EventTexts> m_texts;
  evtx::RecordFormat m_format;
  const evtx::RecordFilter& m_filter;
  evtx::RecordLimit m_limit;
  LogProgress& m_progress;
  std::string m_out;
  std::vector<std::string> m_last;  // the ring of the last N records' output
};

// The progress line on standard error, when it is a terminal: shown once
// the work has taken a second, redrawn at most every kProgressEvery.
class ProgressLine {
 public:
  static constexpr std::chrono::milliseconds kProgressEvery{200};

  explicit ProgressLine(const LogProgress& progress);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Tick();
  // Takes the line away (before a warning, and at the end).
  void Clear();
  // A warning line on standard error, the progress line taken away first.
  void Warn(const std::string& line);

 private:
  const LogProgress& m_progress;
  bool m_enabled, m_shown = false;
  std::chrono::steady_clock::time_point m_next;
};

}  // namespace msgtool
