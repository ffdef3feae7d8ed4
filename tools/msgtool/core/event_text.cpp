// The texts of logged events (event_text.h): event sources gathered from the
// command line, a module's registration and registry exports; their message
// files found, opened once and kept; the message picked by identifier, its
// parameter inserts (%%N) expanded, and the text formatted or the reason
// there is none.

#include "tools/msgtool/core/event_text.h"

#include "common/case_fold.h"
#include "common/utf8.h"

namespace msgtool {

namespace {

// The (log, source) pairs whose answer FindSource keeps.
constexpr std::size_t kSeenSources = 4096;
// Of those, the most recent ones, compared one by one.
constexpr std::size_t kRecentSources = 32;

// Folds each UTF-16 unit on its own, so names that differ only in case get one key, both for
// m_byName and for the file keys of FileOf.
std::u16string Folded(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded) c = common::FoldCase(c);
  return folded;
}

// Strips only spaces and tabs from both ends, e.g. "  a.dll\t" becomes "a.dll"; other white space
// stays.
std::u16string TrimmedBlanks(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return std::u16string(text);
}

// The language-specific file that holds the messages of a module without a
// message table of its own: DIR\en-US\NAME.mui, else NAME.mui beside it.
std::vector<std::u16string> LanguageFiles(std::u16string_view windowsPath) {
  // Either separator ends the directory, which keeps its trailing slash. For "C:\Windows\foo.dll"
  // the candidates are "C:\Windows\en-US\foo.dll.mui" and "C:\Windows\foo.dll.mui"; with no slash,
  // the first is "en-US\foo.dll.mui".
  const std::size_t slash = windowsPath.find_last_of(u"\\/");
  const std::u16string_view directory =
      slash == std::u16string_view::npos ? std::u16string_view() : windowsPath.substr(0, slash + 1);
  const std::u16string_view name = windowsPath.substr(directory.size());
  return {std::u16string(directory) + u"en-US\\" + std::u16string(name) + u".mui",
          std::u16string(windowsPath) + u".mui"};
}

}  // namespace

// Splits on ';', trims each piece, drops empty ones and expands environment references. Because
// the loop runs while start <= size, the piece after the last ';' is still visited:
// "a.dll;;b.dll;" gives two names, and an empty value gives none.
std::vector<MessageFileName> WindowsFileNames(std::u16string_view value) {
  std::vector<MessageFileName> names;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(u';', start);
    if (end == std::u16string_view::npos) end = value.size();
    std::u16string name = TrimmedBlanks(value.substr(start, end - start));
    if (!name.empty()) {
      MessageFileName file;
      file.form = MessageFileName::PathForm::kWindows;
      file.windowsPath = ExpandWindowsEnvironment(name);
      names.push_back(std::move(file));
    }
    start = end + 1;
  }
  return names;
}

// Keeps only keys whose path ends in Services\EventLog\LOG\SOURCE, compared without case, e.g.
// "...\Services\EventLog\Application\Foo" gives log "Application" and source "Foo". A key for a
// log itself, or one ending in a backslash, is skipped. Values that are not text are ignored, and
// a repeated value name replaces the earlier list.
std::vector<EventSource> EventSourcesOf(const std::vector<platform::RegistryKey>& keys,
                                        SourceOrigin origin) {
  std::vector<EventSource> sources;
  for (const platform::RegistryKey& key : keys) {
    std::vector<std::u16string_view> parts;
    std::u16string_view path = key.path;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(u'\\', start);
      if (end == std::u16string_view::npos) end = path.size();
      parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
    const std::size_t n = parts.size();
    if (n < 4 || !common::EqualNoCase(parts[n - 4], u"Services") ||
        !common::EqualNoCase(parts[n - 3], u"EventLog") || parts[n - 1].empty())
      continue;
    EventSource source;
    source.origin = origin;
    source.log = parts[n - 2];
    source.name = parts[n - 1];
    for (const platform::RegistryValue& value : key.values) {
      std::optional<std::u16string> text = platform::RegistryText(value);
      if (!text) continue;
      if (common::EqualNoCase(value.name, u"EventMessageFile")) {
        source.messageFiles = WindowsFileNames(*text);
      } else if (common::EqualNoCase(value.name, u"ParameterMessageFile")) {
        source.parameterFiles = WindowsFileNames(*text);
      }
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

// One message file: its catalog, or why it cannot serve.
struct EventTexts::File {
  // The name as given, used in reasons; FileOf sets either catalog or error.
  std::string display;  // how a reason names it
  std::optional<Catalog> catalog;
  std::string error;
  // Built once the catalog loads. --pointer-bits wins when nonzero, otherwise the catalog's own
  // width is used.
  FormatOptions format;
  // Parameter messages rendered so far (none: the file lacks the message).
  std::unordered_map<std::uint32_t, std::optional<std::u16string>> parameters;
};

// A message identifier of a source: the message and how to render it, or
// why there is none.
struct EventTexts::Resolved {
  // Null when `why` holds the reason.
  const Message* message = nullptr;
  const FormatOptions* format = nullptr;
  // Lets Render pad missing arguments up to this insert number.
  unsigned highest = 0;  // the highest insert number the text uses
  std::string why;
};

struct EventTexts::SourceState {
  EventSource source;
  // Each flag makes its list of files open once, on first need, and not at AddSource.
  bool opened = false, parametersOpened = false;
  std::vector<File*> messageFiles, parameterFiles;
  // Caches failures as well as hits, so a missing identifier is not looked up again.
  std::unordered_map<std::uint32_t, Resolved> ids;
};

// The prepared texts use the options' width and insert mode; each file's own FormatOptions are
// passed with every Append.
EventTexts::EventTexts(EventTextOptions options, std::optional<WindowsVolume> volume)
    : m_options(std::move(options)),
      m_volume(std::move(volume)),
      m_prepared(m_options.encoding, FormatOptions{m_options.maxWidth, m_options.inserts}) {}

EventTexts::~EventTexts() = default;

// The state lives on the heap, so the pointers in m_byName, m_seen and m_recent stay valid as
// m_sources grows. Both caches are cleared because a new source may beat an answer they hold.
void EventTexts::AddSource(EventSource source) {
  auto state = std::make_unique<SourceState>();
  state->source = std::move(source);
  m_byName[Folded(state->source.name)].push_back(state.get());
  m_sources.push_back(std::move(state));
  m_seen.clear();
  m_recent.clear();
}

// The "w:" and "h:" prefixes keep the two path forms apart, and Windows paths are folded. A file
// is opened at most once: later calls return the same File, even a failed one.
EventTexts::File& EventTexts::FileOf(const MessageFileName& name) {
  const bool windows = name.form == MessageFileName::PathForm::kWindows;
  const std::string key =
      windows ? "w:" + common::Utf16ToUtf8(Folded(name.windowsPath)) : "h:" + name.hostPath;
  std::unique_ptr<File>& slot = m_files[key];
  if (slot) return *slot;
  slot = std::make_unique<File>();
  File& file = *slot;
  file.display = windows ? common::Utf16ToUtf8(name.windowsPath) : name.hostPath;
  auto load = [&](const std::string& path) {
    try {
      file.catalog = LoadCatalog(path);
      file.format.maxWidth = m_options.maxWidth;
      file.format.inserts = m_options.inserts;
      file.format.pointerBits =
          m_options.pointerBits ? m_options.pointerBits : file.catalog->pointerBits;
      file.error.clear();
    } catch (const NoMessageTable& e) {
      file.error = e.what();
    } catch (const CatalogError& e) {
      file.error = e.what();
    }
  };
  if (!windows) {
    load(name.hostPath);
    return file;
  }
  // Windows paths are resolved only through the volume; without one, every Windows path fails.
  std::optional<std::string> found = m_volume ? m_volume->Find(name.windowsPath) : std::nullopt;
  if (!found) {
    file.error = m_volume ? "not found under " + m_volume->Root() : "not found (no Windows volume)";
    return file;
  }
  load(*found);
  // Only when the module itself yields no catalog are its .mui files tried. A failed .mui restores
  // the module's own error, so the reason names the module and not the fallback.
  if (!file.catalog) {
    for (const std::u16string& other : LanguageFiles(name.windowsPath)) {
      if (std::optional<std::string> mui = m_volume->Find(other)) {
        const std::string error = file.error;
        load(*mui);
        if (file.catalog) break;
        file.error = error;
      }
    }
  }
  return file;
}

// The cache key is log, NUL, source, e.g. "System" and "Disk" give an 11-unit key. The recent list
// and m_seen match exactly, while m_byName matches without case.
EventTexts::SourceState* EventTexts::FindSource(std::u16string_view log,
                                                std::u16string_view source) {
  // A log names few sources: the recent ones are compared before hashing.
  for (const Recent& recent : m_recent) {
    // The length is checked first, so both substr calls fall inside the key.
    if (recent.key.size() == log.size() + 1 + source.size() &&
        std::u16string_view(recent.key).substr(log.size() + 1) == source &&
        std::u16string_view(recent.key).substr(0, log.size()) == log)
      return recent.state;
  }
  m_key.assign(log);
  m_key += u'\0';
  m_key.append(source);
  auto remember = [&](SourceState* state) {
    // Drops the oldest entry, keeping at most kRecentSources.
    if (m_recent.size() == kRecentSources) m_recent.erase(m_recent.begin());
    m_recent.push_back({m_key, state});
    return state;
  };
  auto seen = m_seen.find(m_key);
  if (seen != m_seen.end()) return remember(seen->second);
  // A higher origin wins. Within one origin, a source in the named log beats one in another log,
  // and ties keep the earlier candidate.
  SourceState* best = nullptr;
  bool bestInLog = false;
  auto found = m_byName.find(Folded(source));
  if (found != m_byName.end()) {
    for (SourceState* candidate : found->second) {
      const bool inLog = common::EqualNoCase(candidate->source.log, log);
      if (!best || candidate->source.origin > best->source.origin ||
          (candidate->source.origin == best->source.origin && inLog && !bestInLog)) {
        best = candidate;
        bestInLog = inLog;
      }
    }
  }
  // Logs name a bounded set of sources; past this many, forget them all.
  if (m_seen.size() >= kSeenSources) m_seen.clear();
  // A null answer is cached too, so an unknown source is not searched again until AddSource clears
  // the caches.
  m_seen.emplace(m_key, best);
  return remember(best);
}

// Elements of an unordered_map keep their address across rehashing, so the returned reference
// stays valid as later identifiers are added.
const EventTexts::Resolved& EventTexts::Resolve(SourceState& source, std::uint32_t id) {
  auto found = source.ids.find(id);
  if (found != source.ids.end()) return found->second;
  if (!source.opened) {
    source.opened = true;
    for (const MessageFileName& name : source.source.messageFiles)
      source.messageFiles.push_back(&FileOf(name));
  }
  Resolved& resolved = source.ids[id];
  if (source.messageFiles.empty()) {
    resolved.why = "source '" +
                   common::Utf16ToUtf8(source.source.name, common::LoneSurrogates::kReplaced) +
                   "' names no message file";
    return resolved;
  }
  // The first file holding the message wins. The reasons of earlier files are joined with "; " and
  // cleared once a match is found.
  for (File* file : source.messageFiles) {
    if (!file->catalog) {
      resolved.why += (resolved.why.empty() ? "" : "; ") + file->display + ": " + file->error;
      continue;
    }
    if (const Message* message = file->catalog->Find(id, m_options.language)) {
      resolved.message = message;
      resolved.format = &file->format;
      resolved.highest = InsertsOf(message->text).highest;
      resolved.why.clear();
      return resolved;
    }
    std::string none = "no message " + HexId(id);
    if (m_options.givenLanguage >= 0)
      none += " in language " + std::to_string(m_options.givenLanguage);
    resolved.why += (resolved.why.empty() ? "" : "; ") + none + " in " + file->display;
  }
  return resolved;
}

// A source without parameter files of its own uses the defaults.
const std::vector<MessageFileName>& EventTexts::ParameterFilesOf(const SourceState& source) const {
  return source.source.parameterFiles.empty() ? m_options.defaultParameterFiles
                                              : source.source.parameterFiles;
}

bool EventTexts::ExpandParameters(SourceState& source, std::u16string& text) {
  // The parameter files are read when a string first needs them.
  if (!source.parametersOpened) {
    source.parametersOpened = true;
    for (const MessageFileName& name : ParameterFilesOf(source))
      source.parameterFiles.push_back(&FileOf(name));
  }
  bool changed = false;
  std::size_t at = 0;
  // Each %%N takes the text of message N from the first parameter file that has it. Inserted text
  // is not scanned again, because `at` moves past it.
  while ((at = text.find(u"%%", at)) != std::u16string::npos) {
    std::size_t end = at + 2;
    std::uint64_t number = 0;
    // The number is checked before each digit is added, so it reaches at most one digit past 32
    // bits and stays within 64 bits.
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9' && number <= 0xFFFFFFFFu) {
      number = number * 10 + static_cast<std::uint64_t>(text[end] - u'0');
      ++end;
    }
    // "%%" without digits, or with a number over 32 bits, is left as it is, and the scan resumes
    // right after it.
    if (end == at + 2 || number > 0xFFFFFFFFu) {
      at += 2;
      continue;
    }
    const std::optional<std::u16string>* replacement = nullptr;
    for (File* file : source.parameterFiles) {
      if (!file->catalog) continue;
      const auto id = static_cast<std::uint32_t>(number);
      auto cached = file->parameters.find(id);
      if (cached == file->parameters.end()) {
        // A missing message and one that fails to format are both cached as nullopt, and the next
        // file is tried.
        std::optional<std::u16string> rendered;
        if (const Message* message = file->catalog->Find(id, m_options.language)) {
          FormatOptions plain;
          // Inserts are ignored and no arguments are given, so only the message's own text is
          // rendered.
          plain.inserts = InsertMode::kIgnore;
          plain.pointerBits = file->catalog->pointerBits;
          std::u16string out;
          if (FormatMessageText(message->text, {}, plain, out, m_error)) rendered = std::move(out);
        }
        cached = file->parameters.emplace(id, std::move(rendered)).first;
      }
      if (cached->second) {
        replacement = &cached->second;
        break;
      }
    }
    if (!replacement) {
      // An unknown number stays in the text, and scanning resumes after its digits.
      at = end;
      continue;
    }
    text.replace(at, end - at, **replacement);
    at += (*replacement)->size();
    changed = true;
  }
  return changed;
}

void EventTexts::Render(std::u16string_view log, std::u16string_view source, std::uint32_t id,
                        const std::vector<std::u16string>& strings, std::string& out, Text& text) {
  // Every early return leaves ok false, with `why` saying why.
  text.ok = false;
  text.why.clear();
  SourceState* state = FindSource(log, source);
  if (!state) {
    text.why = "no message file for source '" +
               common::Utf16ToUtf8(source, common::LoneSurrogates::kReplaced) + "'";
    return;
  }
  const Resolved& resolved = Resolve(*state, id);
  if (!resolved.message) {
    text.why = resolved.why;
    return;
  }
  // Points at the caller's strings until one must change. copy() then moves them into m_args once,
  // and every later edit goes there.
  const std::vector<std::u16string>* args = &strings;
  auto copy = [&] {
    if (args == &m_args) return;
    m_args.assign(strings.begin(), strings.end());
    args = &m_args;
  };
  if (!ParameterFilesOf(*state).empty()) {
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (strings[i].find(u"%%") == std::u16string::npos) continue;
      copy();
      ExpandParameters(*state, m_args[i]);
    }
  }
  // Missing arguments become their literal insert text: with one string and highest 3, the
  // arguments are "s1", "%2", "%3".
  if (strings.size() < resolved.highest) {
    copy();
    for (std::size_t n = strings.size() + 1; n <= resolved.highest; ++n) {
      std::string number = "%" + std::to_string(n);
      m_args.emplace_back(number.begin(), number.end());
    }
  }
  // The prepared form uses the file's FormatOptions; a failure is reported with the message's
  // hexadecimal identifier.
  if (!m_prepared.Append(*resolved.message, *args, *resolved.format, out, m_error)) {
    text.why = "message " + HexId(id) + ": " + m_error;
    return;
  }
  text.ok = true;
  // The language of the message Find picked.
  text.language = resolved.message->language;
}

}  // namespace msgtool
