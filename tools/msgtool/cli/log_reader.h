// The event logs of `msgtool evtx` read in pieces that threads can share:
// a LogFeed opens the logs one after the other through the command line's
// file layer (files.h) and cuts them into their chunks (evtx/evtx.h
// ChunkFeed), each piece with the warning lines that come before it (a
// log that cannot be opened or read, a damaged file header); a LogReader
// reads a piece's records, writes the selected ones with their message
// texts (evtx/record_output.h) and reports the chunk's damage as warning
// lines. Pieces written in the feed's order give each log's output and
// warnings as one reading of the log gives them. And the progress line all
// logs share.
//
// The LogFeed is used by one thread at a time, in order (it may read ahead
// on a thread of its own). A LogReader belongs to one thread: its message
// files (EventTexts) are read once and serve every piece it reads. Its
// output goes out through EmitChunk (ordered_output.h) at the end of each
// piece, and about every megabyte.
//
// A limit of the first or last N records a log selects counts over the
// whole log, so with one the pieces are whole logs, each read by one
// LogReader chunk after chunk. With the first N it stops reading a log
// once it has them (damage past them goes unseen); with the last N it
// keeps the output of the last N selected in a ring, emitted at the end of
// the log: memory grows with N, not with the log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/msgtool/cli/files.h"
#include "tools/msgtool/cli/ordered_output.h"
#include "tools/msgtool/core/event_text.h"
#include "tools/msgtool/evtx/evtx.h"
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

// A piece of the logs: warning lines ("msgtool: LOG: ..."), then a chunk
// of the log, when there is one; or a whole log, to be read by its reader.
struct LogPiece {
  std::size_t log = 0;   // the log's place in the run
  std::string name;      // the log as warnings name it
  std::string warnings;  // lines written before the chunk
  bool hasChunk = false;
  evtx::LogChunk chunk;
  bool last = false;     // the log's last piece
  std::string wholeLog;  // the path of a whole log, else empty
};

// What a piece of the logs is.
enum class LogPieces { kChunks, kWholeLogs };

class LogFeed {
 public:
  // The logs at `paths` ("-": standard input), their bytes counted in
  // `progress`, cut into chunks or into whole logs. With `readAhead`, a
  // thread of the feed's own reads up to that many pieces ahead of the
  // ones taken, so that the reading of the files runs beside the work on
  // the pieces instead of between.
  LogFeed(const std::vector<std::string>& paths, LogProgress& progress,
          LogPieces pieces = LogPieces::kChunks, std::size_t readAhead = 0);
  ~LogFeed();
  LogFeed(const LogFeed&) = delete;
  LogFeed& operator=(const LogFeed&) = delete;

  // The next piece, its buffers reused; false after the last log's last.
  bool Next(LogPiece& piece);

 private:
  // Reads the next piece from the files.
  bool Cut(LogPiece& piece);
  void Warn(const std::string& what);
  void ReadAhead();

  const std::vector<std::string>& m_paths;
  LogProgress& m_progress;
  LogPieces m_pieces;
  std::size_t m_log = 0;
  std::string m_name;
  std::unique_ptr<InputStream> m_in;
  std::unique_ptr<evtx::ChunkFeed> m_feed;
  std::string m_warnings;  // found while reading, for the next piece
  std::optional<std::string> m_readError;
  // Reading ahead: pieces read and not yet taken, and the spent ones whose
  // buffers the reading reuses.
  std::size_t m_readAhead;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<LogPiece> m_ready;
  std::vector<LogPiece> m_spent;
  bool m_end = false, m_stop = false;
  std::exception_ptr m_failure;
  std::thread m_thread;
};

class LogReader {
 public:
  LogReader(const EventTextSetup& setup, evtx::RecordFormat format,
            const evtx::RecordFilter& filter, evtx::RecordLimit limit, LogProgress& progress);

  // Emits the piece's warning lines, then its chunk's (or whole log's)
  // selected records and warning lines; adds the records selected to
  // `selected`. Returns whether the piece was free of warnings.
  bool Read(const LogPiece& piece, const EmitChunk& emit, std::uint64_t& selected);

 private:
  bool ReadPiece(const LogPiece& piece, const EmitChunk& emit, std::uint64_t& selected);
  // What ends a log: the ring of the last N written.
  void EndLog(const EmitChunk& emit, std::uint64_t& selected);

  std::unique_ptr<EventTexts> m_texts;
  evtx::RecordFormat m_format;
  const evtx::RecordFilter& m_filter;
  evtx::RecordLimit m_limit;
  LogProgress& m_progress;
  evtx::ChunkReader m_chunks;
  std::unique_ptr<evtx::RecordWriter> m_writer;  // for the log m_writerLog
  std::size_t m_writerLog = 0;
  std::string m_out, m_lines;
  // The log being read: the records it has selected, and under a limit of
  // the last N the ring of their output.
  std::uint64_t m_taken = 0;
  std::vector<std::string> m_last;
  LogPiece m_piece;  // of a whole log, read here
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
