// Tool support on the real platform (see tool_support.h).
#include "platform/win32/tool_support.h"

#include <windows.h>

#include <utility>

namespace platform::tool_support {
namespace {

// The pointer reads the string's UTF-16 units as wchar_t and stays valid only while `text` lives
// unchanged, so every slot built from it points into a caller's string.
const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// One slot of an argument array: strings by address, numbers by value.
DWORD_PTR Slot(const MessageArgument& argument) {
  // The checks go in variant order: a UTF-16 string becomes the address of its units, an ANSI
  // string the address of its bytes, and the remaining alternative, a number, goes in as its own
  // value, so 42 fills the slot with 42.
  if (const auto* text = std::get_if<std::u16string>(&argument))
    return reinterpret_cast<DWORD_PTR>(W(*text));
  if (const auto* ansi = std::get_if<std::string>(&argument))
    return reinterpret_cast<DWORD_PTR>(ansi->c_str());
  return static_cast<DWORD_PTR>(std::get<std::intptr_t>(argument));
}

// Formats a message of a module loaded as a data file. `slots` is the
// argument array, one pointer-sized slot per insert; empty, the inserts are
// left as they stand.
FormattedMessage FormatFromModule(const std::u16string& modulePath, DWORD messageId,
                                  std::vector<DWORD_PTR> slots, WORD languageId) {
  FormattedMessage result;
  // The module is held only for this call and freed when `loaded` leaves scope, after
  // FormatMessageW has copied the text into its own buffer.
  const LoadedModule loaded(modulePath, LoadAs::kDataFile);
  if (!loaded.loaded()) {
    result.error = loaded.error();
    return result;
  }
  const ::HMODULE module = reinterpret_cast<::HMODULE>(loaded.module());
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, FormatMessageW allocates the output itself and stores its
  // address in `text`; that is why `&text` is passed as the buffer and 0 as its size.
  const ::DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                        FORMAT_MESSAGE_ARGUMENT_ARRAY |
                        (slots.empty() ? FORMAT_MESSAGE_IGNORE_INSERTS : 0);
  wchar_t* text = nullptr;
  const ::DWORD length =
      ::FormatMessageW(flags, module, messageId, languageId, reinterpret_cast<wchar_t*>(&text), 0,
                       slots.empty() ? nullptr : reinterpret_cast<va_list*>(slots.data()));
  // The error is read before LocalFree, which could otherwise overwrite the last error.
  if (length == 0) {
    result.error = ::GetLastError();
  } else {
    result.ok = true;
    // The returned length excludes the terminator, so exactly the message's units are copied.
    result.text.assign(reinterpret_cast<const char16_t*>(text), length);
  }
  // The allocated buffer is freed on both paths, since a failing call may still have set `text`.
  if (text != nullptr) ::LocalFree(text);
  return result;
}

}  // namespace

// An empty `inserts` gives an empty slot array, so FormatFromModule adds
// FORMAT_MESSAGE_IGNORE_INSERTS and a %1 in the message stays as written.
FormattedMessage FormatModuleMessage(const std::u16string& modulePath, DWORD messageId,
                                     const std::vector<std::u16string>& inserts, WORD languageId) {
  std::vector<DWORD_PTR> slots;
  for (const std::u16string& insert : inserts) {
    slots.push_back(reinterpret_cast<DWORD_PTR>(W(insert)));
  }
  return FormatFromModule(modulePath, messageId, std::move(slots), languageId);
}

FormattedMessage FormatModuleMessageWithArguments(const std::u16string& modulePath, DWORD messageId,
                                                  const std::vector<MessageArgument>& arguments,
                                                  WORD languageId) {
  // Strings go in by address, numbers by value: one pointer-sized slot each.
  std::vector<DWORD_PTR> slots;
  for (const MessageArgument& argument : arguments) {
    slots.push_back(Slot(argument));
  }
  slots.push_back(0);  // keeps the array non-empty, so the inserts are formatted
  return FormatFromModule(modulePath, messageId, std::move(slots), languageId);
}

LoadedModule::LoadedModule(const std::u16string& path, LoadAs loadAs) {
  ::HMODULE module = loadAs == LoadAs::kCode
                         ? ::LoadLibraryW(W(path))
                         : ::LoadLibraryExW(W(path), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // The error is read right after the load, before any other call can overwrite it; a successful
  // load leaves it 0.
  if (module == nullptr) m_error = ::GetLastError();
  m_module = reinterpret_cast<HMODULE>(module);
}

LoadedModule::~LoadedModule() {
  if (m_module != nullptr) ::FreeLibrary(reinterpret_cast<::HMODULE>(m_module));
}

// The source is left null so that its destructor frees nothing.
LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : m_module(std::exchange(other.m_module, nullptr)), m_error(other.m_error) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
  // Without this check a self-move would free the module and then keep its stale handle.
  if (this != &other) {
    if (m_module != nullptr) ::FreeLibrary(reinterpret_cast<::HMODULE>(m_module));
    m_module = std::exchange(other.m_module, nullptr);
    m_error = other.m_error;
  }
  return *this;
}

PreparedFormatCall Prepare(const MessageFormatCall& call) {
  PreparedFormatCall prepared;
  // Only the low byte of `maxWidth` is kept, so 300 (0x12C) becomes a width of 44 (0x2C); no
  // allocation flag is set, so the caller's buffer receives the text.
  prepared.flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                   (call.maxWidth & FORMAT_MESSAGE_MAX_WIDTH_MASK) |
                   (call.ignoreInserts ? FORMAT_MESSAGE_IGNORE_INSERTS : 0);
  prepared.languageId = call.languageId;
  if (call.arguments) {
    prepared.arguments.emplace();
    for (const MessageArgument& argument : *call.arguments)
      prepared.arguments->push_back(Slot(argument));
    prepared.arguments->push_back(0);  // never an empty array: a null one means "no arguments"
  }
  return prepared;
}

DWORD MessageModule::FormatInto(DWORD messageId, const PreparedFormatCall& call, char16_t* buffer,
                                DWORD capacity) const {
  // The assertion lets the vector of uintptr_t be handed over as the platform's pointer-sized
  // argument array.
  static_assert(sizeof(std::uintptr_t) == sizeof(DWORD_PTR));
  return ::FormatMessageW(call.flags, reinterpret_cast<::HMODULE>(m_module.module()), messageId,
                          call.languageId, reinterpret_cast<wchar_t*>(buffer), capacity,
                          call.arguments ? reinterpret_cast<va_list*>(
                                               const_cast<std::uintptr_t*>(call.arguments->data()))
                                         : nullptr);
}

FormattedMessage MessageModule::Format(DWORD messageId, const MessageFormatCall& call) const {
  const PreparedFormatCall prepared = Prepare(call);
  // One buffer per thread is reused by every call; a message that does not fit makes the call
  // return 0, and the text is copied out before returning.
  static thread_local std::vector<char16_t> buffer(65536);
  FormattedMessage result;
  ::SetLastError(0);
  const DWORD length =
      FormatInto(messageId, prepared, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0) {
    result.error = ::GetLastError();
  } else {
    result.ok = true;
    result.text.assign(buffer.data(), length);
  }
  return result;
}

void* Library::Export(const char* name) const {
  // A failed load returns null without asking the platform.
  if (!m_module.loaded()) return nullptr;
  return reinterpret_cast<void*>(
      ::GetProcAddress(reinterpret_cast<::HMODULE>(m_module.module()), name));
}

}  // namespace platform::tool_support
