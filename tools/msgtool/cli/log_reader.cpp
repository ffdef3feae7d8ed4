// Reading the event logs of `msgtool evtx` in pieces: the feed opening each
// log through an InputStream and cutting it into chunks, a failed open or
// read and the file header's warnings as warning lines; each piece's
// records filtered and written by a record writer into an output buffer,
// the chunk's warnings as warning lines; and the terminal's progress line.
#include "tools/msgtool/cli/log_reader.h"

#include <unistd.h>

#include <cstdio>

#include "common/hex.h"
#include "tools/msgtool/cli/command.h"

namespace msgtool {

namespace {

// Records between two additions to the progress count.
constexpr std::uint64_t kProgressRecords = 4096;
// The progress line is shown once the work has taken this long.
constexpr auto kProgressAfter = std::chrono::seconds(1);

// The line that says what is wrong with a log.
std::string WarningLine(const std::string& log, const std::string& what) {
  // Each warning ends in a newline, so it can be emitted or added to a piece's warning lines as it
  // is.
  return "msgtool: " + log + ": " + what + "\n";
}

// What the reader says of a damaged part of a log, where it is first.
std::string DamageText(const evtx::Warning& warning) {
  // The offset where the damage was found is shown in lower-case hex.
  return "offset " + common::Hex(warning.offset, common::HexCase::kLower) + ": " + warning.what;
}

}  // namespace

// Each call builds a separate EventTexts. The volume exists only when a root directory is set, and
// the sources are added in their listed order.
std::unique_ptr<EventTexts> EventTextSetup::Make() const {
  std::optional<WindowsVolume> volume;
  if (root) volume.emplace(*root);
  auto texts = std::make_unique<EventTexts>(options, std::move(volume));
  for (const EventSource& source : sources) texts->AddSource(source);
  return texts;
}

LogFeed::LogFeed(const std::vector<std::string>& paths, LogProgress& progress, LogPieces pieces,
                 std::size_t readAhead)
    : m_paths(paths), m_progress(progress), m_pieces(pieces), m_readAhead(readAhead) {
  // With readAhead 0 no thread is started, and Next cuts each piece on the caller's thread.
  if (m_readAhead > 0) m_thread = std::thread([this] { ReadAhead(); });
}

LogFeed::~LogFeed() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The stop flag is set under the lock and then every waiter is woken, so a ReadAhead blocked
    // on a full queue returns. The join still waits for a Cut that is already running.
    m_stop = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void LogFeed::ReadAhead() {
  try {
    for (;;) {
      LogPiece piece;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The thread waits while readAhead pieces are queued. It reuses a spent piece's buffers
        // when one is available, and cuts outside the lock so that Next can take pieces meanwhile.
        m_changed.wait(lock, [this] { return m_stop || m_ready.size() < m_readAhead; });
        if (m_stop) return;
        if (!m_spent.empty()) {
          piece = std::move(m_spent.back());
          m_spent.pop_back();
        }
      }
      const bool more = Cut(piece);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (more) {
        m_ready.push_back(std::move(piece));
      } else {
        // The end, or a stored failure, lets Next stop waiting; a failure is rethrown there only
        // after every ready piece has been taken.
        m_end = true;
      }
      m_changed.notify_all();
      if (!more) return;
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = std::current_exception();
    m_changed.notify_all();
  }
}

bool LogFeed::Next(LogPiece& piece) {
  if (m_readAhead == 0) return Cut(piece);
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return !m_ready.empty() || m_end || m_failure; });
  if (m_ready.empty()) {
    if (m_failure) std::rethrow_exception(m_failure);
    return false;
  }
  // After the swap, the front slot holds the caller's old piece, which is moved to the spent list
  // so ReadAhead can reuse its buffers.
  std::swap(piece, m_ready.front());
  m_spent.push_back(std::move(m_ready.front()));
  m_ready.pop_front();
  m_changed.notify_all();
  return true;
}

void LogFeed::Warn(const std::string& what) { m_warnings += WarningLine(m_name, what); }

// Every field of the piece is reset first, because pieces are reused.
bool LogFeed::Cut(LogPiece& piece) {
  piece.warnings.clear();
  piece.hasChunk = false;
  piece.last = false;
  piece.wholeLog.clear();
  // In whole-log mode the piece carries only the log's path; its reader opens and cuts the log
  // itself.
  if (m_pieces == LogPieces::kWholeLogs) {
    if (m_log == m_paths.size()) return false;
    piece.log = m_log;
    piece.name = InputName(m_paths[m_log]);
    piece.wholeLog = m_paths[m_log++];
    piece.last = true;
    return true;
  }
  if (!m_feed) {
    if (m_log == m_paths.size()) return false;
    m_name = InputName(m_paths[m_log]);
    try {
      // If the open fails, the error becomes a warning and no feed is made. The log then yields a
      // single piece with no chunk, marked last, so its reader still ends the log.
      m_in = std::make_unique<InputStream>(m_paths[m_log]);
    } catch (const ToolError& e) {
      Warn(e.what());
    }
    if (m_in) {
      m_feed = std::make_unique<evtx::ChunkFeed>(
          [this](std::uint8_t* buffer, std::size_t size) -> std::optional<std::size_t> {
            try {
              const std::size_t got = m_in->Read(reinterpret_cast<char*>(buffer), size);
              m_progress.bytes.fetch_add(got, std::memory_order_relaxed);
              return got;
            } catch (const ToolError& e) {
              m_readError = e.what();
              return std::nullopt;
            }
          },
          [this](const evtx::Warning& warning) { Warn(DamageText(warning)); });
    }
  }
  piece.log = m_log;
  piece.name = m_name;
  piece.hasChunk = m_feed && m_feed->Next(piece.chunk);
  // When the feed has no chunk left, the log's state is dropped and m_log advances, so the next
  // call opens the following log.
  if (!piece.hasChunk) {
    if (m_readError) Warn(*m_readError);
    m_readError.reset();
    m_feed.reset();
    m_in.reset();
    piece.last = true;
    ++m_log;
  }
  // The swap hands the collected warnings to the piece and leaves m_warnings holding the piece's
  // cleared string, ready for the next piece.
  std::swap(piece.warnings, m_warnings);
  return true;
}

LogReader::LogReader(const EventTextSetup& setup, evtx::RecordFormat format,
                     const evtx::RecordFilter& filter, evtx::RecordLimit limit,
                     LogProgress& progress)
    : m_texts(setup.Make()),
      m_format(format),
      m_filter(filter),
      m_limit(limit),
      m_progress(progress) {
  // Output is emitted once it reaches kFlushBytes, and one record can push it past that, so the
  // buffer is reserved at one and a half times the size.
  m_out.reserve(kFlushBytes + kFlushBytes / 2);
}

bool LogReader::Read(const LogPiece& piece, const EmitChunk& emit, std::uint64_t& selected) {
  if (piece.wholeLog.empty()) return ReadPiece(piece, emit, selected);
  // A whole log, its chunks one after the other on this thread, the limit
  // counted over them.
  const std::vector<std::string> paths{piece.wholeLog};
  // A feed of its own over just this log, cut into chunks with no read-ahead, so the first-N or
  // last-N limit counts over the whole log on this thread.
  LogFeed feed(paths, m_progress);
  bool clean = true;
  bool ended = false;
  const bool first = m_limit.kind == evtx::RecordLimit::Kind::kFirst;
  while (!(first && m_taken == m_limit.count) && feed.Next(m_piece)) {
    // ReadPiece is called before the && so that every piece is still read after an earlier one was
    // damaged.
    clean = ReadPiece(m_piece, emit, selected) && clean;
    ended = m_piece.last;
  }
  if (!ended) EndLog(emit, selected);  // stopped at the first N
  return clean;
}

bool LogReader::ReadPiece(const LogPiece& piece, const EmitChunk& emit, std::uint64_t& selected) {
  bool damaged = !piece.warnings.empty();
  if (damaged) {
    m_lines = piece.warnings;
    emit(OutputStream::kWarnings, m_lines);
  }
  if (piece.hasChunk) {
    // A new writer is made whenever the log changes, so one writer serves every chunk of the same
    // log.
    if (!m_writer || m_writerLog != piece.log) {
      m_writer = evtx::RecordWriter::For(m_format, piece.name, *m_texts);
      m_writerLog = piece.log;
    }
    std::string& out = m_out;
    out.clear();
    std::uint64_t sinceCount = 0;
    using Kind = evtx::RecordLimit::Kind;
    const bool first = m_limit.kind == Kind::kFirst, last = m_limit.kind == Kind::kLast;
    m_chunks.Read(
        piece.chunk,
        [&](const evtx::Record& record) {
          // The progress count is added in batches of 4096 to keep atomic additions rare; the
          // remainder is added after the chunk.
          if (++sinceCount == kProgressRecords) {
            sinceCount = 0;
            m_progress.records.fetch_add(kProgressRecords, std::memory_order_relaxed);
          }
          if (!m_filter.Selects(record) || (first && m_taken == m_limit.count)) return;
          if (last) {
            // With the last N, record number m_taken goes to slot m_taken % N. With N = 3, records
            // 0–2 fill new slots and record 3 overwrites slot 0. These records are counted in
            // selected only in EndLog.
            const std::size_t slot = m_taken++ % m_limit.count;
            if (slot == m_last.size()) m_last.emplace_back();
            m_last[slot].clear();
            m_writer->Append(record, m_last[slot]);
            return;
          }
          ++m_taken;
          ++selected;
          m_writer->Append(record, out);
          if (out.size() >= kFlushBytes) emit(OutputStream::kOutput, out);
        },
        [&](const evtx::Warning& warning) {
          damaged = true;
          // Output collected so far is emitted before the warning, so the warning follows the
          // records that came before the damage.
          if (!out.empty()) emit(OutputStream::kOutput, out);
          m_lines = WarningLine(piece.name, DamageText(warning));
          emit(OutputStream::kWarnings, m_lines);
        });
    m_progress.records.fetch_add(sinceCount);
    if (!out.empty()) emit(OutputStream::kOutput, out);
  }
  // Only the log's last piece ends the log, emitting the ring and resetting the per-log state.
  if (piece.last) EndLog(emit, selected);
  return !damaged;
}

void LogReader::EndLog(const EmitChunk& emit, std::uint64_t& selected) {
  if (m_limit.kind == evtx::RecordLimit::Kind::kLast) {
    // The ring from its oldest record on.
    std::string& out = m_out;
    out.clear();
    const std::size_t kept = m_last.size();
    // The oldest record is at slot m_taken % kept. With N = 3 and five records taken, the slots
    // hold records 3, 4, 2, and reading starts at slot 2 to give 2, 3, 4. When fewer than N were
    // taken, kept equals m_taken and reading starts at slot 0.
    for (std::size_t i = 0; i < kept; ++i) {
      out += m_last[(m_taken + i) % kept];
      if (out.size() >= kFlushBytes) emit(OutputStream::kOutput, out);
    }
    if (!out.empty()) emit(OutputStream::kOutput, out);
    m_last.clear();
    selected += kept;
  }
  // Clearing the count and the writer gives the next log a fresh limit and a fresh writer.
  m_taken = 0;
  m_writer.reset();
  ++m_progress.logsDone;
}

// The line is enabled only when standard error is a terminal. The first redraw is due
// kProgressAfter from construction.
ProgressLine::ProgressLine(const LogProgress& progress)
    : m_progress(progress),
      m_enabled(::isatty(STDERR_FILENO) == 1),
      m_next(std::chrono::steady_clock::now() + kProgressAfter) {}

void ProgressLine::Tick() {
  if (!m_enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < m_next) return;
  m_next = now + kProgressEvery;
  char line[160];
  const double mb = static_cast<double>(m_progress.bytes.load()) / 1e6;
  // The leading carriage return makes each redraw overwrite the previous one. The total size is
  // shown only when totalBytes is nonzero.
  int n = std::snprintf(line, sizeof line, "\rmsgtool: evtx: %llu of %llu logs, %.0f MB",
                        static_cast<unsigned long long>(m_progress.logsDone.load()),
                        static_cast<unsigned long long>(m_progress.logs), mb);
  if (m_progress.totalBytes)
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " of %.0f MB",
                       static_cast<double>(m_progress.totalBytes) / 1e6);
  std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %llu records ",
                static_cast<unsigned long long>(m_progress.records.load()));
  std::fputs(line, stderr);
  m_shown = true;
}

void ProgressLine::Clear() {
  if (!m_shown) return;
  // The carriage return followed by the ANSI erase-to-end-of-line sequence blanks the progress
  // line.
  std::fputs("\r\033[K", stderr);
  m_shown = false;
}

void ProgressLine::Warn(const std::string& line) {
  // The progress line is cleared first, so the warning starts on an empty line.
  Clear();
  std::fputs(line.c_str(), stderr);
}

}  // namespace msgtool
