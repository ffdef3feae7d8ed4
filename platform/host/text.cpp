// Text services of the emulated platform: the last error, the thread locale
// and its ANSI code page, the code page conversion, the string helpers, GUID
// formatting and the text-to-number conversion of OLE Automation.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/code_page_1252.h"
#include "common/utf8.h"
#include "platform/backend.h"
#include "platform/guid_text.h"
#include "platform/host/host_state.h"
#include "platform/host/machine.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr LONG kErrorNoUnicodeTranslation = 1113;
constexpr DWORD kMbErrInvalidChars = 0x8;
constexpr UINT kCodePageUsAscii = 20127;
constexpr UINT kCodePageWindows1252 = 1252;
constexpr LCID kDefaultLocale = 0x0409;
// The emulated machine's default locales: an English system, a German user.
// They differ, as they often do on real machines, so that a switch to the
// wrong one shows.
constexpr LCID kSystemDefaultLocale = 0x0409;
constexpr LCID kUserDefaultLocale = 0x0407;

// Locales the emulation knows, with their ANSI code pages.
struct LocaleInfo {
  LCID locale;
  UINT ansiCodePage;
};
constexpr LocaleInfo kLocales[] = {
    {0x0409, 1252}, {0x0809, 1252}, {0x0407, 1252}, {0x040C, 1252}, {0x0410, 1252}, {0x0C0A, 1252},
    {0x0413, 1252}, {0x0416, 1252}, {0x041D, 1252}, {0x0405, 1250}, {0x0415, 1250}, {0x0419, 1251},
    {0x0408, 1253}, {0x041F, 1254}, {0x040D, 1255}, {0x0401, 1256}, {0x041E, 874},  {0x0411, 932},
    {0x0804, 936},  {0x0412, 949},  {0x0404, 950},
};

struct LocaleState {
  std::mutex mutex;
  std::unordered_map<LCID, UINT> codePages;  // set by SetAnsiCodePage
  LCID defaultThreadLocale = kDefaultLocale;
  LCID systemDefault = kSystemDefaultLocale;  // set by SetDefaultLocales
  LCID userDefault = kUserDefaultLocale;
};

LocaleState& Locales() {
  static LocaleState* state = new LocaleState;
  return *state;
}

thread_local DWORD t_lastError = 0;
thread_local bool t_localeSet = false;
thread_local LCID t_locale = kDefaultLocale;

bool KnownLocale(LCID locale, UINT* codePage) {
  LocaleState& state = Locales();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.codePages.find(locale);
  if (it != state.codePages.end()) {
    *codePage = it->second;
    return true;
  }
  for (const LocaleInfo& info : kLocales) {
    if (info.locale == locale) {
      *codePage = info.ansiCodePage;
      return true;
    }
  }
  return false;
}

LCID CurrentLocale() {
  if (!t_localeSet) {
    LocaleState& state = Locales();
    std::lock_guard<std::mutex> lock(state.mutex);
    t_locale = state.defaultThreadLocale;
    t_localeSet = true;
  }
  return t_locale;
}

UINT AnsiCodePageOf(LCID locale) {
  UINT codePage = kCodePageWindows1252;
  KnownLocale(locale, &codePage);
  return codePage;
}

// The locale that LOCALE_SYSTEM_DEFAULT or LOCALE_USER_DEFAULT stands for;
// any other locale stands for itself.
LCID ConcreteLocale(LCID locale) {
  if (locale != LOCALE_SYSTEM_DEFAULT && locale != LOCALE_USER_DEFAULT) return locale;
  LocaleState& state = Locales();
  std::lock_guard<std::mutex> lock(state.mutex);
  return locale == LOCALE_SYSTEM_DEFAULT ? state.systemDefault : state.userDefault;
}

// Decodes single-byte text; returns the number of units.
std::size_t DecodeSingleByte(UINT codePage, const unsigned char* src, std::size_t n,
                             std::u16string* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = src[i];
    char16_t unit = b;
    if (codePage == kCodePageWindows1252) unit = common::FromCodePage1252(b);
    if (codePage == kCodePageUsAscii) unit = static_cast<char16_t>(b & 0x7F);
    out->push_back(unit);
  }
  return out->size();
}

// Decodes UTF-8; each maximal ill-formed subsequence becomes U+FFFD.
// Returns false on ill-formed input when `strict`.
bool DecodeUtf8(const unsigned char* s, std::size_t n, bool strict, std::u16string* out) {
  const std::string_view text(reinterpret_cast<const char*>(s), n);
  for (std::size_t i = 0; i < n;) {
    const common::Utf8Sequence sequence = common::DecodeUtf8At(text, i);
    if (sequence.wellFormed) {
      common::AppendUtf16(*out, sequence.codePoint);
    } else if (strict) {
      return false;
    } else {
      out->push_back(0xFFFD);
    }
    i += sequence.length;
  }
  return true;
}

}  // namespace

}  // namespace platform

namespace PLATFORM_BACKEND {

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

LCID GetThreadLocale() { return CurrentLocale(); }

BOOL SetThreadLocale(LCID locale) {
  // The default locales stand for the emulated system's and user's locale.
  locale = ConcreteLocale(locale);
  UINT codePage;
  if (!KnownLocale(locale, &codePage)) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  CurrentLocale();
  t_locale = locale;
  return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength,
                        WCHAR* destination, int destinationLength) {
  if (source == nullptr || sourceLength == 0 ||
      (destination == nullptr && destinationLength != 0) || destinationLength < 0) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const std::size_t n =
      sourceLength < 0 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
  if (codePage == CP_ACP) codePage = AnsiCodePageOf(ConcreteLocale(LOCALE_SYSTEM_DEFAULT));
  if (codePage == CP_THREAD_ACP) codePage = AnsiCodePageOf(CurrentLocale());
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  std::u16string units;
  if (codePage == CP_UTF8) {
    if (!DecodeUtf8(bytes, n, (flags & kMbErrInvalidChars) != 0, &units)) {
      t_lastError = kErrorNoUnicodeTranslation;
      return 0;
    }
  } else if (codePage == kCodePageWindows1252 || codePage == kCodePageUsAscii) {
    DecodeSingleByte(codePage, bytes, n, &units);
  } else {
    t_lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (destinationLength == 0) return static_cast<int>(units.size());
  if (units.size() > static_cast<std::size_t>(destinationLength)) {
    t_lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(destination, units.data(), units.size() * sizeof(WCHAR));
  return static_cast<int>(units.size());
}

WCHAR* CharNextW(const WCHAR* text) {
  if (*text != 0) ++text;
  return const_cast<WCHAR*>(text);
}

namespace {

// The order lstrcmpiW gives, as far as the emulation follows the platform's
// linguistic comparison: punctuation and symbols before digits before
// letters, letters ignoring case; other units by their folded value.
std::uint32_t SortWeight(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return 0x20000u | (c | 0x20u);
  if (c >= u'0' && c <= u'9') return 0x10000u | c;
  if (c < 0x80) return c;
  return 0x30000u | host::FoldCase(c);
}

}  // namespace

int lstrcmpiW(const WCHAR* a, const WCHAR* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  for (;; ++a, ++b) {
    if (*a == 0 || *b == 0) return *a == *b ? 0 : (*a == 0 ? -1 : 1);
    const std::uint32_t x = SortWeight(*a), y = SortWeight(*b);
    if (x != y) return x < y ? -1 : 1;
  }
}

int lstrlenW(const WCHAR* text) {
  if (text == nullptr) return 0;
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

int StringFromGUID2(REFGUID guid, WCHAR* buffer, int capacity) {
  constexpr int kLength = kGuidTextLength + 1;  // with the terminator
  if (buffer == nullptr || capacity < kLength) return 0;
  FormatGuid(guid, buffer);
  return kLength;
}

namespace {

// The blanks that number text may carry before and after the number.
bool IsBlank(char16_t c) {
  return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A parsed number: its significant decimal digits and a power of ten, or an
// integer read in hexadecimal or octal.
struct ParsedNumber {
  bool negative = false;
  bool radix = false;  // &H or &O form: `integer` holds the value
  std::uint64_t integer = 0;
  bool radixOverflow = false;
  std::u16string digits;   // decimal digits without leading zeros
  long long exponent = 0;  // value = digits * 10^exponent
};

// The number forms of OLE Automation's standard parse with the en-US
// symbols: blanks around the number, a leading "+", "-", "$" or "(", digits
// with "," between them, one ".", an exponent "e" with optional sign, "&H"
// hexadecimal and "&O" octal, and a trailing "+", "-" or ")".
bool ParseNumber(const WCHAR* p, ParsedNumber* number) {
  bool plus = false, minus = false, currency = false, parens = false;
  for (;;) {
    if (IsBlank(*p)) {
      while (IsBlank(*p)) ++p;
    } else if (*p == u'+' && !plus) {
      plus = true;
      ++p;
    } else if (*p == u'-' && !minus) {
      minus = number->negative = true;
      ++p;
    } else if (*p == u'$' && !currency) {
      currency = true;
      ++p;
    } else if (*p == u'(' && !parens) {
      parens = true;
      ++p;
    } else {
      break;
    }
  }
  bool anyDigit = false;
  if (p[0] == u'&' && (p[1] == u'H' || p[1] == u'h' || p[1] == u'O' || p[1] == u'o')) {
    const unsigned shift = (p[1] == u'H' || p[1] == u'h') ? 4 : 3;
    number->radix = true;
    for (p += 2;; ++p) {
      unsigned value;
      if (IsDigit(*p)) {
        value = static_cast<unsigned>(*p - u'0');
      } else if (shift == 4 && ((*p >= u'a' && *p <= u'f') || (*p >= u'A' && *p <= u'F'))) {
        value = static_cast<unsigned>((*p | 0x20) - u'a' + 10);
      } else {
        break;
      }
      if (value >= (1u << shift)) break;
      anyDigit = true;
      number->integer = (number->integer << shift) | value;
      if (number->integer > 0xFFFFFFFFu) {
        number->radixOverflow = true;
        number->integer &= 0xFFFFFFFFu;
      }
    }
  } else {
    bool decimal = false;
    std::u16string all;
    long long fractionDigits = 0;
    for (;; ++p) {
      if (IsDigit(*p)) {
        anyDigit = true;
        all += *p;
        if (decimal) ++fractionDigits;
      } else if (*p == u',' && anyDigit && !decimal) {
        continue;
      } else if (*p == u'.' && !decimal) {
        decimal = true;
      } else {
        break;
      }
    }
    const std::size_t firstSignificant = all.find_first_not_of(u'0');
    if (firstSignificant != std::u16string::npos) number->digits = all.substr(firstSignificant);
    number->exponent = -fractionDigits;
    if (anyDigit && (*p == u'e' || *p == u'E')) {
      const WCHAR* q = p + 1;
      bool negativeExponent = false;
      if (*q == u'+' || *q == u'-') negativeExponent = *q++ == u'-';
      if (IsDigit(*q)) {
        long long e = 0;
        for (; IsDigit(*q); ++q) {
          if (e < 100000) e = e * 10 + (*q - u'0');
        }
        number->exponent += negativeExponent ? -e : e;
        p = q;
      }
    }
  }
  if (!anyDigit) return false;
  bool closed = false;
  for (;;) {
    if (IsBlank(*p)) {
      ++p;
    } else if (*p == u'+' && !plus) {
      plus = true;
      ++p;
    } else if (*p == u'-' && !minus) {
      minus = number->negative = true;
      ++p;
    } else if (*p == u')' && parens && !closed) {
      closed = number->negative = true;
      ++p;
    } else {
      break;
    }
  }
  return *p == 0 && parens == closed;
}

// Rounds a parsed decimal number half to even; false when it exceeds 32 bits.
bool RoundToUnsigned32(const ParsedNumber& number, std::uint64_t* value) {
  const std::u16string& d = number.digits;
  const long long length = static_cast<long long>(d.size());
  if (d.empty()) {
    *value = 0;
    return true;
  }
  const long long integerDigits = length + number.exponent;
  if (integerDigits > 10) return false;
  // Digit positions may lie before or past the digits: signed arithmetic.
  const auto digit = [&d](long long i) { return d[static_cast<std::size_t>(i)]; };
  std::uint64_t integer = 0;
  for (long long i = 0; i < integerDigits; ++i) {
    integer = integer * 10 + (i < length ? static_cast<unsigned>(digit(i) - u'0') : 0);
  }
  // The first dropped digit and whether any later one is non-zero.
  const long long first = integerDigits < 0 ? -1 : integerDigits;
  int dropped = 0;
  bool rest = false;
  if (first >= 0 && first < length) {
    dropped = digit(first) - u'0';
    for (long long i = first + 1; i < length; ++i) rest = rest || digit(i) != u'0';
  } else if (first < 0) {
    rest = true;  // all digits lie below the first dropped place: less than half
  }
  if (dropped > 5 || (dropped == 5 && (rest || (integer & 1)))) ++integer;
  if (integer > 0xFFFFFFFFu) return false;
  *value = integer;
  return true;
}

}  // namespace

HRESULT VarUI4FromStr(const WCHAR* text, LCID /*locale*/, ULONG /*flags*/, ULONG* out) {
  if (text == nullptr) return DISP_E_TYPEMISMATCH;
  if (out == nullptr) return E_INVALIDARG;
  ParsedNumber number;
  if (!ParseNumber(text, &number)) return DISP_E_TYPEMISMATCH;
  std::uint64_t value = 0;
  if (number.radix) {
    if (number.radixOverflow) return DISP_E_OVERFLOW;
    value = number.integer;
  } else if (!RoundToUnsigned32(number, &value)) {
    return DISP_E_OVERFLOW;
  }
  if (number.negative && value != 0) return DISP_E_OVERFLOW;
  *out = static_cast<ULONG>(value);
  return S_OK;
}

}  // namespace PLATFORM_BACKEND

namespace platform::machine {

void SetAnsiCodePage(LCID locale, UINT codePage) {
  LocaleState& state = Locales();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.codePages[locale] = codePage;
}

void SetDefaultLocales(LCID system, LCID user) {
  LocaleState& state = Locales();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.systemDefault = system;
  state.userDefault = user;
}

void ResetThreadLocale(LCID locale) {
  {
    LocaleState& state = Locales();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.defaultThreadLocale = locale;
  }
  t_locale = locale;
  t_localeSet = true;
}

}  // namespace platform::machine

namespace platform::host {

void ResetLocaleSettings() {
  LocaleState& state = Locales();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.codePages.clear();
  state.systemDefault = kSystemDefaultLocale;
  state.userDefault = kUserDefaultLocale;
}

}  // namespace platform::host
