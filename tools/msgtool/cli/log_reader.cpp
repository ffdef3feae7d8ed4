// Reading one event log for `msgtool evtx`: the log's bytes through an
// InputStream, its records filtered and written by a record writer into an
// output buffer emitted about every megabyte, the reader's warnings and a
// failed open or read as warning lines; and the terminal's progress line.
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

}  // namespace

std::unique_ptr<EventTexts> EventTextSetup::Make() const {
  std::optional<WindowsVolume> volume;
  if (root) volume.emplace(*root);
  auto texts = std::make_unique<EventTexts>(options, std::move(volume));
  for (const EventSource& source : sources) texts->AddSource(source);
  return texts;
}

LogReader::LogReader(const EventTextSetup& setup, evtx::RecordFormat format,
                     const evtx::RecordFilter& filter, evtx::RecordLimit limit,
                     LogProgress& progress)
    : m_texts(setup.Make()),
      m_format(format),
      m_filter(filter),
      m_limit(limit),
      m_progress(progress) {
  m_out.reserve(kFlushBytes + kFlushBytes / 2);
}

bool LogReader::Read(const std::string& path, const EmitChunk& emit, std::uint64_t& selected) {
  const std::string name = InputName(path);
  auto warn = [&](const std::string& what) {
    std::string line = "msgtool: " + name + ": " + what + "\n";
    emit(OutputStream::kWarnings, line);
  };
  std::optional<InputStream> in;
  try {
    in.emplace(path);
  } catch (const ToolError& e) {
    warn(e.what());
    return false;
  }
  const std::unique_ptr<evtx::RecordWriter> writer =
      evtx::RecordWriter::For(m_format, name, *m_texts);
  std::string& out = m_out;
  out.clear();
  std::optional<std::string> readError;
  std::uint64_t sinceCount = 0, taken = 0;
  bool damaged = false;
  using Kind = evtx::RecordLimit::Kind;
  const bool first = m_limit.kind == Kind::kFirst, last = m_limit.kind == Kind::kLast;
  evtx::Read(
      [&](std::uint8_t* buffer, std::size_t size) -> std::optional<std::size_t> {
        if (first && taken == m_limit.count) return 0;  // the end, as far as the reader knows
        try {
          const std::size_t got = in->Read(reinterpret_cast<char*>(buffer), size);
          m_progress.bytes.fetch_add(got, std::memory_order_relaxed);
          return got;
        } catch (const ToolError& e) {
          readError = e.what();
          return std::nullopt;
        }
      },
      [&](const evtx::Record& record) {
        if (++sinceCount == kProgressRecords) {
          sinceCount = 0;
          m_progress.records.fetch_add(kProgressRecords, std::memory_order_relaxed);
        }
        if (!m_filter.Selects(record) || (first && taken == m_limit.count)) return;
        if (last) {
          const std::size_t slot = taken++ % m_limit.count;
          if (slot == m_last.size()) m_last.emplace_back();
          m_last[slot].clear();
          writer->Append(record, m_last[slot]);
          return;
        }
        ++taken;
        writer->Append(record, out);
        if (out.size() >= kFlushBytes) emit(OutputStream::kOutput, out);
      },
      [&](const evtx::Warning& warning) {
        damaged = true;
        if (!out.empty()) emit(OutputStream::kOutput, out);
        warn("offset " + common::Hex(warning.offset, common::HexCase::kLower) + ": " +
             warning.what);
      });
  m_progress.records.fetch_add(sinceCount);
  if (last) {
    // The ring from its oldest record on.
    const std::size_t kept = m_last.size();
    for (std::size_t i = 0; i < kept; ++i) {
      out += m_last[(taken + i) % kept];
      if (out.size() >= kFlushBytes) emit(OutputStream::kOutput, out);
    }
    m_last.clear();
    taken = kept;
  }
  selected += taken;
  if (!out.empty()) emit(OutputStream::kOutput, out);
  if (readError) {
    warn(*readError);
    damaged = true;
  }
  return !damaged;
}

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
  std::fputs("\r\033[K", stderr);
  m_shown = false;
}

void ProgressLine::Warn(const std::string& line) {
  Clear();
  std::fputs(line.c_str(), stderr);
}

}  // namespace msgtool
