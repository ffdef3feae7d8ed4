// The registry calls on both backends: codes, out-parameters, access checks
// and the exact bytes of values.
#include <cstring>

#include "platform/tests/contract_util.h"

namespace contract {
namespace {

using registry_dump::DumpRegistry;

using RegistryContract = ScratchRegistry;

// ---- Opening, creating, closing ---------------------------------------------

TEST_F(RegistryContract, OpeningAMissingKeyGivesFileNotFoundAndClearsTheHandle) {
  // Starting from MarkerKey() rather than null lets the check below show that the failed open
  // itself wrote null into the output, and the same holds when only the first of two missing
  // levels is absent.
  HKEY key = MarkerKey();
  EXPECT_EQ(RegOpenKeyExW(m_scratch, u"Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  key = MarkerKey();
  EXPECT_EQ(RegOpenKeyExW(m_scratch, u"Missing\\Deeper", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
}

// One call with a three-level path creates all three keys at once, and a second call under a
// different case opens the existing ones, so key lookup ignores case.
TEST_F(RegistryContract, CreateReportsWhetherTheKeyIsNewAndMakesEveryLevel) {
  DWORD disposition = kMarker;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(m_scratch, u"One\\Two\\Three", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  disposition = kMarker;
  ASSERT_EQ(RegCreateKeyExW(m_scratch, u"ONE\\two", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Names keep the case they were created with.
  EXPECT_EQ(Dump().Paths(),
            (std::vector<std::u16string>{u"", u"One", u"One\\Two", u"One\\Two\\Three"}));
}

constexpr LONG kErrorBadPathname = 161;

// The path "A\\\\B\\" has a doubled separator and a trailing one, and still yields exactly the two
// keys A and A\B, while a path that begins with a separator fails with kErrorBadPathname.
TEST_F(RegistryContract, RepeatedSeparatorsAreSkippedButALeadingOneIsRefused) {
  HKEY key = Create(u"A\\\\B\\");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(Dump().Paths(), (std::vector<std::u16string>{u"", u"A", u"A\\B"}));
  key = MarkerKey();
  EXPECT_EQ(RegOpenKeyExW(m_scratch, u"\\A", 0, KEY_READ, &key), kErrorBadPathname);
  DWORD disposition = kMarker;
  key = MarkerKey();
  EXPECT_EQ(RegCreateKeyExW(m_scratch, u"\\C", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                            nullptr, &key, &disposition),
            kErrorBadPathname);
  // The disposition still holds the marker, so a failed create writes neither output except the
  // handle.
  EXPECT_EQ(key, nullptr);  // a failed create clears the handle, as a failed open does
  EXPECT_EQ(disposition, kMarker);
}

TEST_F(RegistryContract, AnInvalidHandleIsRefused) {
  // This value was never returned by any call in the test, so the backend must reject it rather
  // than treat it as a key.
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x12345));
  HKEY key = MarkerKey();
  EXPECT_EQ(RegOpenKeyExW(bogus, u"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
}

// A non-zero size with a null buffer fails with kErrorNoAccess, but a null buffer with size 0 is
// accepted as an empty value; the ValueBytes cases rely on that second rule.
TEST_F(RegistryContract, DataWithoutABufferIsRefused) {
  constexpr LONG kErrorNoAccess = 998;
  EXPECT_EQ(RegSetValueExW(m_scratch, u"x", 0, REG_BINARY, nullptr, 4), kErrorNoAccess);
  EXPECT_EQ(RegSetValueExW(m_scratch, u"x", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
}

// A name of exactly 255 units is the longest that every backend accepts as a single key name.
TEST_F(RegistryContract, KeyNamesUpTo255UnitsAreAccepted) {
  const std::u16string longest(255, u'k');
  HKEY key = Create(longest.c_str());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Windows, and the emulation, refuse a name of 256 units; wine takes it
  // and refuses from 257 units on.
  const bool kWineAcceptsKeyNamesOf256Units = RunningOnWine();
  const std::u16string tooLong(256, u'k');
  key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(m_scratch, tooLong.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            kWineAcceptsKeyNamesOf256Units ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
  // Only wine gets this far with a live handle; closing it keeps the next call from leaving it
  // open.
  if (key != nullptr) RegCloseKey(key);
  const std::u16string farTooLong(257, u'k');
  EXPECT_EQ(RegCreateKeyExW(m_scratch, farTooLong.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
}

// Passing a null sub-key name opens the same key again under a fresh handle, and a value written
// through that handle is visible through m_scratch.
TEST_F(RegistryContract, OpeningWithoutANameGivesANewHandleToTheSameKey) {
  HKEY self = nullptr;
  ASSERT_EQ(RegOpenKeyExW(m_scratch, nullptr, 0, KEY_READ | KEY_WRITE, &self), ERROR_SUCCESS);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(self, m_scratch);
  const DWORD number = 7;
  EXPECT_EQ(RegSetValueExW(self, u"Through", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof number),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(self), ERROR_SUCCESS);
  // The first handle is untouched by closing the second.
  DWORD size = sizeof(DWORD), type = 0, read = 0;
  EXPECT_EQ(RegQueryValueExW(m_scratch, u"Through", nullptr, &type, reinterpret_cast<BYTE*>(&read),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(read, number);

  // A predefined root opened without a name gives back the root itself,
  // which closes without effect.
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_CURRENT_USER);
  EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
  root = nullptr;
  // An empty name behaves like null here and returns the predefined root itself.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"", 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
}

// A second close of the same handle fails with ERROR_INVALID_HANDLE, as does closing null, while
// closing a predefined root reports success.
TEST_F(RegistryContract, ClosingTwiceFailsAndPredefinedRootsClose) {
  HKEY key = Create(u"Twice");
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

// ---- Deleting keys --------------------------------------------------------------

TEST_F(RegistryContract, DeletingAKeyWithSubKeysIsRefused) {
  // The handle returned by Create is closed straight away; only the two keys it made are needed.
  RegCloseKey(Create(u"Parent\\Child"));
  EXPECT_EQ(RegDeleteKeyW(m_scratch, u"Parent"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(registry_dump::KeyExists(m_scratch, u"Parent\\Child"));
  EXPECT_EQ(RegDeleteKeyW(m_scratch, u"Parent\\Child"), ERROR_SUCCESS);
  // Once the child is gone, the delete succeeds, and the upper-case name still finds "Parent"
  // because key names match ignoring case.
  EXPECT_EQ(RegDeleteKeyW(m_scratch, u"PARENT"), ERROR_SUCCESS);
  EXPECT_EQ(Dump().Paths(), (std::vector<std::u16string>{u""}));
}

TEST_F(RegistryContract, DeletingAMissingKeyGivesFileNotFound) {
  EXPECT_EQ(RegDeleteKeyW(m_scratch, u"Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(m_scratch, u"Missing\\Deeper"), ERROR_FILE_NOT_FOUND);
  // A null name is refused, whereas an empty name deletes the key the handle points to, as the
  // next test shows.
  EXPECT_EQ(RegDeleteKeyW(m_scratch, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryContract, AnEmptyNameDeletesTheKeyItselfButNotARoot) {
  HKEY key = Create(u"Self");
  EXPECT_EQ(RegDeleteKeyW(key, u""), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_FALSE(registry_dump::KeyExists(m_scratch, u"Self"));
  // A predefined root cannot be deleted through an empty name.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryContract, DeletingAKeyTakesItsValuesAlong) {
  HKEY key = Create(u"Valued");
  const DWORD number = 1;
  ASSERT_EQ(RegSetValueExW(key, u"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegDeleteKeyW(m_scratch, u"Valued"), ERROR_SUCCESS);
  DWORD disposition = 0;
  // The REG_CREATED_NEW_KEY disposition shows the old key really went away, and the empty value
  // list shows that its value "N" did not come back with the new key.
  ASSERT_EQ(RegCreateKeyExW(m_scratch, u"Valued", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  EXPECT_TRUE(Dump().Find(u"Valued")->values.empty());
}

// The parent handle here has only KEY_READ, so deleting a sub-key needs no write right on the
// parent.
TEST_F(RegistryContract, DeletingThroughAReadOnlyParentHandleWorks) {
  RegCloseKey(Create(u"Parent\\Leaf"));
  HKEY parent = Open(u"Parent", KEY_READ);
  EXPECT_EQ(RegDeleteKeyW(parent, u"Leaf"), ERROR_SUCCESS);
  RegCloseKey(parent);
}

// The handle to "Doomed" stays open after the key is deleted, and every call made through it fails
// with ERROR_KEY_DELETED.
TEST_F(RegistryContract, AHandleToADeletedKeyFailsWithKeyDeleted) {
  HKEY key = Create(u"Doomed");
  ASSERT_EQ(RegDeleteKeyW(m_scratch, u"Doomed"), ERROR_SUCCESS);
  const DWORD number = 1;
  EXPECT_EQ(RegSetValueExW(key, u"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_KEY_DELETED);
  DWORD subKeys = kMarker;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  // The failed query leaves its outputs untouched.
  EXPECT_EQ(subKeys, kMarker);
  WCHAR name[256];
  DWORD length = 256;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  HKEY child = MarkerKey();
  EXPECT_EQ(RegCreateKeyExW(key, u"Child", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                            &child, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(child, nullptr);
  // Closing the stale handle still succeeds, and closing it does not bring the key back.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_FALSE(registry_dump::KeyExists(m_scratch, u"Doomed"));
}

// ---- Access masks ----------------------------------------------------------------

// Wine does not check KEY_CREATE_SUB_KEY on the parent handle when a sub-key
// is created; Windows, and the emulation, refuse with ERROR_ACCESS_DENIED.
LONG ExpectedCreateThroughReadHandle() {
  // The named constant records which backend grants the create, so a maintainer can see the
  // difference at a glance.
  const LONG kWineCreatesWithoutCreateSubKeyRight = ERROR_SUCCESS;
  return RunningOnWine() ? kWineCreatesWithoutCreateSubKeyRight : ERROR_ACCESS_DENIED;
}

TEST_F(RegistryContract, AReadHandleCannotWrite) {
  RegCloseKey(Create(u"Guarded"));
  HKEY key = Open(u"Guarded", KEY_READ);
  const DWORD number = 1;
  EXPECT_EQ(RegSetValueExW(key, u"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, u"N"), ERROR_ACCESS_DENIED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"Child", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                            &child, nullptr),
            ExpectedCreateThroughReadHandle());
  if (child != nullptr) RegCloseKey(child);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// Opening an existing child this way succeeds even through a KEY_READ parent; only creating a new
// key is refused through such a handle.
TEST_F(RegistryContract, OpeningAnExistingKeyNeedsNoRightOnTheParent) {
  RegCloseKey(Create(u"Guarded\\Child"));
  HKEY parent = Open(u"Guarded", KEY_READ);
  HKEY child = nullptr;
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExW(parent, u"Child", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                            nullptr, &child, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(child);
  RegCloseKey(parent);
}

TEST_F(RegistryContract, AWriteOnlyHandleCannotRead) {
  HKEY writer = Create(u"WriteOnly");
  const DWORD number = 1;
  ASSERT_EQ(RegSetValueExW(writer, u"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  RegCloseKey(Create(u"WriteOnly\\Child"));
  RegCloseKey(writer);
  // This handle carries only KEY_SET_VALUE, so each read below must fail while the delete at the
  // end must succeed.
  HKEY key = Open(u"WriteOnly", KEY_SET_VALUE);

  WCHAR name[256];
  DWORD length = 256;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  // Windows, and the emulation, need KEY_QUERY_VALUE for RegQueryInfoKeyW;
  // wine answers without it.
  const bool kWineQueriesInfoWithoutQueryValueRight = RunningOnWine();
  DWORD subKeys = kMarker;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            kWineQueriesInfoWithoutQueryValueRight ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
  // When wine answers, it counts the single sub-key "Child" made above.
  EXPECT_EQ(subKeys, kWineQueriesInfoWithoutQueryValueRight ? 1u : kMarker);
  DWORD type = kMarker, size = 4, data = kMarker;
  EXPECT_EQ(RegQueryValueExW(key, u"N", nullptr, &type, reinterpret_cast<BYTE*>(&data), &size),
            ERROR_ACCESS_DENIED);
  // A refused read leaves both the type and the data exactly as the caller passed them.
  EXPECT_EQ(type, kMarker);
  EXPECT_EQ(data, kMarker);
  length = 256;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, nullptr, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(type, kMarker);
  // Writing works.
  EXPECT_EQ(RegDeleteValueW(key, u"N"), ERROR_SUCCESS);
  RegCloseKey(key);
}

// ---- Enumerating and counting --------------------------------------------------

TEST_F(RegistryContract, SubKeysEnumerateInNameOrderUntilNoMoreItems) {
  // The keys are created out of order and with mixed case, yet enumeration must return Alpha, beta
  // and gamma, sorted by name ignoring case.
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(name));
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD length = 256;
    // The time is filled with the marker so that a call writing to a bad address or size would
    // show up here.
    FILETIME time = {kMarker, kMarker};
    const LONG rc =
        RegEnumKeyExW(m_scratch, index, name, &length, nullptr, nullptr, nullptr, &time);
    if (rc == ERROR_NO_MORE_ITEMS) {
      // At the end of the list the length is left at the buffer size rather than set to zero.
      EXPECT_EQ(length, 256u);
      break;
    }
    ASSERT_EQ(rc, ERROR_SUCCESS);
    // The returned length leaves out the terminator, which is still written at name[length].
    EXPECT_EQ(name[length], 0);
    names.emplace_back(name, length);
    // This stops the loop if a backend never reports ERROR_NO_MORE_ITEMS.
    if (index > 10) break;
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
}

TEST_F(RegistryContract, EnumeratingIntoAShortBufferGivesMoreData) {
  RegCloseKey(Create(u"Eightchr"));
  WCHAR name[16];
  std::fill(std::begin(name), std::end(name), static_cast<WCHAR>(0x2A));
  // "Eightchr" is 8 units long and needs 9 with its terminator, so a length of 8 fails with
  // ERROR_MORE_DATA, and a length of 9 succeeds and reports 8.
  DWORD length = 8;  // no room for the terminator
  EXPECT_EQ(RegEnumKeyExW(m_scratch, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  length = 9;
  EXPECT_EQ(RegEnumKeyExW(m_scratch, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(length, 8u);
  // Building the string from the buffer stops at the first zero unit, so the match shows that a
  // terminator was written right after the 8 units.
  EXPECT_EQ(std::u16string(name), u"Eightchr");
}

TEST_F(RegistryContract, QueryInfoCountsSubKeysAndValues) {
  RegCloseKey(Create(u"Short"));
  RegCloseKey(Create(u"LongerName\\Grandchild"));
  const BYTE blob[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(RegSetValueExW(m_scratch, u"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(m_scratch, u"AName", 0, REG_BINARY, blob, 2), ERROR_SUCCESS);
  DWORD subKeys = kMarker, maxSubKey = kMarker, values = kMarker, maxValueName = kMarker,
        maxValue = kMarker;
  ASSERT_EQ(RegQueryInfoKeyW(m_scratch, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                             &values, &maxValueName, &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  // Here "Grandchild" is not counted, and maxSubKey is 10, which is the length of "LongerName".
  EXPECT_EQ(subKeys, 2u);  // direct sub-keys only
  EXPECT_EQ(maxSubKey, 10u);
  EXPECT_EQ(values, 2u);
  // "AName" has 5 units and "Blob" has 4; the largest value is the 5-byte blob, not the 2-byte
  // one.
  EXPECT_EQ(maxValueName, 5u);
  EXPECT_EQ(maxValue, 5u);
}

// ---- Values ----------------------------------------------------------------------

struct ValueCase {
  const char* label;
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

using platform::testing::UnitBytes;

// This makes gtest print a failing case by its label instead of dumping its byte vector.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.label; }

// The fixture gives each parameterised case the same scratch key that the RegistryContract tests
// use.
class ValueBytes : public ScratchRegistry, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueBytes, AreStoredAndReadBackExactly) {
  const ValueCase& c = GetParam();
  // An empty case passes a null pointer with size 0, which is the combination that
  // DataWithoutABufferIsRefused shows is accepted.
  ASSERT_EQ(RegSetValueExW(m_scratch, c.name, 0, c.type, c.data.empty() ? nullptr : c.data.data(),
                           static_cast<DWORD>(c.data.size())),
            ERROR_SUCCESS);
  DWORD type = kMarker, size = 0;
  // With a null buffer, the call only reports the stored type and size.
  ASSERT_EQ(RegQueryValueExW(m_scratch, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(size, c.data.size());
  // The 8 extra 0xCC bytes past the value catch any write beyond the reported size, including a
  // terminator appended to a string.
  std::vector<BYTE> read(size + 8, 0xCC);
  DWORD capacity = size;
  ASSERT_EQ(RegQueryValueExW(m_scratch, c.name, nullptr, &type, read.data(), &capacity),
            ERROR_SUCCESS);
  EXPECT_EQ(capacity, size);
  EXPECT_EQ(std::vector<BYTE>(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(size)),
            c.data);
  EXPECT_EQ(read[size], 0xCC);  // nothing written past the value
  // The dump sees the same.
  const registry_dump::Dump dump = Dump();
  // The dump must hold only the scratch key, and that key must hold only the one value written
  // above.
  ASSERT_EQ(dump.keys.size(), 1u);
  ASSERT_EQ(dump.keys[0].values.size(), 1u);
  EXPECT_EQ(dump.keys[0].values[0].type, c.type);
  EXPECT_EQ(dump.keys[0].values[0].data, c.data);
}

// Each string case counts its terminator in its bytes, for example "Messages\0" is 9 units and so
// 18 bytes; the zero-size cases must stay at 0 bytes and get no padding.
INSTANTIATE_TEST_SUITE_P(
    RegistryContract, ValueBytes,
    ::testing::Values(
        ValueCase{"String", u"S", REG_SZ, UnitBytes(std::u16string_view(u"Messages\0", 9))},
        ValueCase{"StringDefault", nullptr, REG_SZ, UnitBytes(std::u16string_view(u"x\0", 2))},
        ValueCase{"EmptyString", u"E", REG_SZ, UnitBytes(std::u16string_view(u"\0", 1))},
        ValueCase{"ZeroSizeString", u"Z", REG_SZ, {}},
        ValueCase{"MultiString", u"M", REG_MULTI_SZ,
                  UnitBytes(std::u16string_view(u"one\0two\0\0", 9))},
        ValueCase{"Number", u"D", REG_DWORD, {0x07, 0x00, 0x00, 0x80}},
        ValueCase{"Binary", u"B", REG_BINARY, {0x00, 0xFF, 0x10}},
        ValueCase{"ZeroSizeBinary", u"B0", REG_BINARY, {}},
        ValueCase{"NonAsciiName", u"Wert\u00e9", REG_SZ,
                  UnitBytes(std::u16string_view(u"\u20ac\0", 2))}),
    [](const ::testing::TestParamInfo<ValueCase>& caseInfo) { return caseInfo.param.label; });

// The 16 bytes are the 7 units of "default" plus its terminator, at 2 bytes a unit.
TEST_F(RegistryContract, TheEmptyNameIsTheDefaultValue) {
  const std::u16string text(u"default");
  ASSERT_EQ(RegSetValueExW(m_scratch, nullptr, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text.c_str()), 16),
            ERROR_SUCCESS);
  DWORD size = 0;
  // A null name and an empty name reach the same default value, both when it is read and when it
  // is deleted.
  EXPECT_EQ(RegQueryValueExW(m_scratch, u"", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(RegDeleteValueW(m_scratch, u""), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(m_scratch, nullptr, nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryContract, AStringCountedWithoutItsTerminatorIsStoredWithIt) {
  const char16_t text[] = u"abc";  // the terminator follows in memory
  // Six bytes cover only the three units "abc"; the stored size of 8 shows that the terminator
  // found in memory was appended.
  ASSERT_EQ(RegSetValueExW(m_scratch, u"S", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(m_scratch, u"S", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
}

TEST_F(RegistryContract, ValueNamesMatchIgnoringCaseAndKeepTheirCase) {
  const DWORD one = 1, two = 2;
  ASSERT_EQ(
      RegSetValueExW(m_scratch, u"MixedCase", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
      ERROR_SUCCESS);
  // The second write matches the first name ignoring case, so it replaces the type and data but
  // keeps the name as it was first spelled.
  ASSERT_EQ(RegSetValueExW(m_scratch, u"MIXEDCASE", 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(&two), 4),
            ERROR_SUCCESS);
  const registry_dump::Dump dump = Dump();
  ASSERT_EQ(dump.keys[0].values.size(), 1u);
  EXPECT_EQ(dump.keys[0].values[0].name, u"MixedCase");
  EXPECT_EQ(dump.keys[0].values[0].type, REG_BINARY);
  EXPECT_EQ(dump.keys[0].values[0].data, Bytes(&two, 4));
}

TEST_F(RegistryContract, MissingValuesGiveFileNotFoundAndLeaveOutputs) {
  DWORD type = kMarker, size = kMarker;
  EXPECT_EQ(RegQueryValueExW(m_scratch, u"Missing", nullptr, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // A missing value leaves the type untouched on every backend.
  EXPECT_EQ(type, kMarker);
  // Wine sets the size of a missing value to 0; the emulation leaves it.
  const bool kWineClearsTheSizeOfAMissingValue = RunningOnWine();
  EXPECT_EQ(size, kWineClearsTheSizeOfAMissingValue ? 0u : kMarker);
  EXPECT_EQ(RegDeleteValueW(m_scratch, u"Missing"), ERROR_FILE_NOT_FOUND);
  WCHAR name[16];
  DWORD length = 16;
  // Asking for index 0 on a key with no values gives ERROR_NO_MORE_ITEMS and leaves both the name
  // length and the type alone.
  EXPECT_EQ(RegEnumValueW(m_scratch, 0, name, &length, nullptr, &type, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(type, kMarker);
}

TEST_F(RegistryContract, QueryingIntoAShortBufferGivesMoreDataAndTheSize) {
  const BYTE blob[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(RegSetValueExW(m_scratch, u"B", 0, REG_BINARY, blob, 6), ERROR_SUCCESS);
  BYTE read[4];
  DWORD size = sizeof read, type = kMarker;
  // Even when the call fails with ERROR_MORE_DATA, it reports the full size of 6 and fills in the
  // type.
  EXPECT_EQ(RegQueryValueExW(m_scratch, u"B", nullptr, &type, read, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, REG_BINARY);
}

TEST_F(RegistryContract, ValuesAreWrittenUnderTheLocalMachineRootToo) {
  HKEY key = nullptr;
  // This key is made directly under HKEY_LOCAL_MACHINE at kScratchPath, not below m_scratch, so
  // the test removes it itself with DeleteTree.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kScratchPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD number = 42;
  EXPECT_EQ(RegSetValueExW(key, u"N", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const registry_dump::Dump dump = DumpRegistry(HKEY_LOCAL_MACHINE, kScratchPath);
  ASSERT_EQ(dump.error, ERROR_SUCCESS);
  ASSERT_EQ(dump.keys.size(), 1u);
  EXPECT_EQ(dump.keys[0].values.at(0).data, Bytes(&number, 4));
  EXPECT_EQ(registry_dump::DeleteTree(HKEY_LOCAL_MACHINE, kScratchPath), ERROR_SUCCESS);
}

// ---- The dump helper -------------------------------------------------------------

TEST_F(RegistryContract, DumpListsKeysRelativeToTheRootInNameOrder) {
  RegCloseKey(Create(u"b\\Deep"));
  RegCloseKey(Create(u"A"));
  HKEY key = Open(u"b\\Deep", KEY_SET_VALUE);
  const char16_t text[] = u"v";
  // Four bytes cover "v" and its terminator.
  RegSetValueExW(key, u"V", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 4);
  RegCloseKey(key);
  const registry_dump::Dump dump = Dump();
  EXPECT_EQ(dump.error, ERROR_SUCCESS);
  // "A" sorts before "b" even though its code is lower case only for the "b", so the dump orders
  // names ignoring case, and each parent is listed before its children.
  EXPECT_EQ(dump.Paths(), (std::vector<std::u16string>{u"", u"A", u"b", u"b\\Deep"}))
      << dump.Describe();
  EXPECT_EQ(DumpRegistry(m_scratch, u"Missing").error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry_dump::DeleteTree(m_scratch, u"b"), ERROR_SUCCESS);
  // A second DeleteTree on the same path finds nothing and reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(registry_dump::DeleteTree(m_scratch, u"b"), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace contract
