// Shared pieces of the platform contract tests: markers for out-parameters
// and a scratch registry subtree that each test gets empty and leaves empty.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/registry_dump.h"
#include "platform/testing/registry_values.h"
#include "platform/tests/contract_env.h"

namespace contract {

using namespace platform;  // NOLINT: the tests speak the platform's names

// Written into out-parameters before a call; a failing call must leave it.
constexpr DWORD kMarker = 0xdeadbeef;
inline HKEY MarkerKey() { return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(kMarker)); }

constexpr char16_t kScratchPath[] = u"Software\\MessagesPlatformContract";

inline std::vector<BYTE> Bytes(const void* data, std::size_t size) {
  const auto* p = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(p, p + size);
}

// A REG_SZ value as the registry holds it: the text and its terminator.
inline RegistryValue Text(const std::u16string& name, const std::u16string& text) {
  return platform::testing::Sz(name, text);
}

// HKCU\Software\MessagesPlatformContract (and one under HKLM), created for
// each test and removed with everything below it afterwards.
class ScratchRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_dump::DeleteTree(HKEY_CURRENT_USER, kScratchPath);
    registry_dump::DeleteTree(HKEY_LOCAL_MACHINE, kScratchPath);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScratchPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &m_scratch, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    EXPECT_EQ(RegCloseKey(m_scratch), ERROR_SUCCESS);
    EXPECT_EQ(registry_dump::DeleteTree(HKEY_CURRENT_USER, kScratchPath), ERROR_SUCCESS);
    registry_dump::DeleteTree(HKEY_LOCAL_MACHINE, kScratchPath);
  }

  // Creates (or opens) `path` below the scratch key; fails the test otherwise.
  HKEY Create(const char16_t* path, REGSAM access = KEY_READ | KEY_WRITE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(m_scratch, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS)
        << common::Utf16ToUtf8(path);
    return key;
  }
  HKEY Open(const char16_t* path, REGSAM access) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(m_scratch, path, 0, access, &key), ERROR_SUCCESS)
        << common::Utf16ToUtf8(path);
    return key;
  }
  registry_dump::Dump Dump() { return registry_dump::DumpRegistry(m_scratch, u""); }

  HKEY m_scratch = nullptr;
};

}  // namespace contract
