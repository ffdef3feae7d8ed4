// The companion records: lock failures, and the class-object path of the
// server record on test class tables.
#include "server/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"
#include "server/tests/class_doubles.h"

namespace messages {
namespace {

namespace testing = platform::testing;
using platform::HRESULT;
using test::EntryFor;
using test::FactoryDouble;
using test::FakeClassObject;
using test::kClassA;
using test::kClassB;

// A non-null value no call hands out, for telling a cleared or untouched out pointer from a
// written one.
void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);

// Fixture on the leak-checked base, with the baseline count of held critical sections taken in
// SetUp.
class RecordsTest : public testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    m_criticalSections = testing::Held().locks;
  }

  // The table holds pointers into the vector, which must outlive every record built on it.
  ClassTable TableOf(std::vector<ClassTableEntry*>& entries) {
    return {entries.data(), entries.data() + entries.size()};
  }

  platform::HINSTANCE m_instance = platform::ThisModuleInstance();
  int m_criticalSections = 0;
};

TEST_F(RecordsTest, InitialisedRecordsCarryTheirMarkers) {
  bool initFailed = false;
  CServerRecord server(m_instance, {nullptr, nullptr}, initFailed);
  CModuleBaseRecord base(m_instance, initFailed);
  CWindowRecord window(initFailed);
  EXPECT_FALSE(initFailed);
  EXPECT_EQ(server.SizeMarker(), 40u);
  // Without an instance of their own, the type library's and the resources' instance are the one
  // the record was given.
  EXPECT_EQ(server.TypeLibInstance(), m_instance);
  EXPECT_EQ(base.SizeMarker(), 60u);
  EXPECT_EQ(base.Instance(), m_instance);
  EXPECT_EQ(base.ResourceInstance(), m_instance);
  EXPECT_TRUE(base.LockInitialized());
  EXPECT_EQ(window.SizeMarker(), 44u);
  // One lock per record.
  EXPECT_EQ(testing::Held().locks, m_criticalSections + 3);
}

TEST_F(RecordsTest, LockThatCannotBeInitialisedSetsInitFailed) {
  // Each case builds one record with its lock failing and reports its marker.
  struct Case {
    // The record's name, shown in the trace of a failing case.
    const char* record;
    // Builds the record with its lock failing and returns its marker.
    std::function<std::uint32_t(bool&)> build;
    // 0 for the server and window records; 60 for the base record, which reports the failure
    // through LockInitialized instead.
    std::uint32_t markerAfterFailure;
  };
  const Case cases[] = {
      {"server",
       [&](bool& initFailed) {
         // The record is a temporary, read before it is destroyed at the end of the expression.
         return CServerRecord(m_instance, {nullptr, nullptr}, initFailed).SizeMarker();
       },
       0},
      {"base",
       [&](bool& initFailed) {
         CModuleBaseRecord record(m_instance, initFailed);
         EXPECT_FALSE(record.LockInitialized());
         return record.SizeMarker();
       },
       60},
      {"window", [](bool& initFailed) { return CWindowRecord(initFailed).SizeMarker(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    bool initFailed = false;
    // Fails only the next lock initialisation; each case builds a record with a single lock.
    testing::FailCall("InitializeCriticalSectionAndSpinCount", 1,
                      platform::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(c.build(initFailed), c.markerAfterFailure);
    EXPECT_TRUE(initFailed);
    // Destroying a record whose lock failed deletes no lock (TearDown checks).
  }
}

TEST_F(RecordsTest, UninitialisedServerRecordIsUnexpected) {
  bool initFailed = false;
  testing::FailCall("InitializeCriticalSectionAndSpinCount", 1, platform::ERROR_NOT_ENOUGH_MEMORY);
  CServerRecord server(m_instance, {nullptr, nullptr}, initFailed);
  void* out = kMarker;
  // The uninitialised record refuses before touching the out pointer, which stays kMarker, unlike
  // the unserved-class path below, which clears it.
  EXPECT_EQ(server.GetClassObject(&kClassA, &platform::IID_IUnknown, &out), platform::E_UNEXPECTED);
  EXPECT_EQ(out, kMarker);
}

// Every request that finds no entry with a factory for its class is refused
// with the out pointer set to null; a null out is refused first.
TEST_F(RecordsTest, ClassesTheTableDoesNotServeAreNotAvailable) {
  FactoryDouble factory;
  ClassTableEntry withoutFactory = EntryFor(kClassA, factory);
  // The class ID still matches, but an entry without a factory counts as not serving it.
  withoutFactory.factory = nullptr;
  std::vector<ClassTableEntry*> entries = {nullptr, &withoutFactory};
  std::vector<ClassTableEntry*> empty;
  bool initFailed = false;
  CServerRecord emptyServer(m_instance, {nullptr, nullptr}, initFailed);
  CServerRecord server(m_instance, TableOf(entries), initFailed);

  struct Request {
    const platform::CLSID* classId;
    const platform::IID* iid;
  };
  // Null class and interface IDs are refused as not available, not as invalid arguments, when no
  // entry serves the class.
  const Request requests[] = {
      {&kClassA, &platform::IID_IUnknown},
      {&kClassB, &platform::IID_IUnknown},
      {&platform::GUID_NULL, &platform::GUID_NULL},
      {nullptr, nullptr},
      {&kClassA, nullptr},
      {nullptr, &platform::IID_IUnknown},
  };
  for (CServerRecord* record : {&emptyServer, &server}) {
    for (const Request& request : requests) {
      void* out = kMarker;
      EXPECT_EQ(record->GetClassObject(request.classId, request.iid, &out),
                platform::CLASS_E_CLASSNOTAVAILABLE);
      EXPECT_EQ(out, nullptr);
      // The same request with a null out pointer is E_POINTER.
      EXPECT_EQ(record->GetClassObject(request.classId, request.iid, nullptr), platform::E_POINTER);
    }
  }
  EXPECT_EQ(factory.calls, 0);
}

TEST_F(RecordsTest, ClassObjectIsCreatedOnceAndCached) {
  FakeClassObject object;
  FactoryDouble factory;
  factory.creates = &object;
  FactoryDouble otherFactory;
  ClassTableEntry entry = EntryFor(kClassA, factory);
  // Two entries for one class: the lookup stops at the first, so otherFactory never runs.
  ClassTableEntry later = EntryFor(kClassA, otherFactory);  // the first match wins
  std::vector<ClassTableEntry*> entries = {nullptr, &entry, &later};
  {
    bool initFailed = false;
    CServerRecord server(m_instance, TableOf(entries), initFailed);
    void* first = nullptr;
    void* second = nullptr;
    EXPECT_EQ(server.GetClassObject(&kClassA, &platform::IID_IUnknown, &first), platform::S_OK);
    EXPECT_EQ(server.GetClassObject(&kClassA, &platform::IID_IUnknown, &second), platform::S_OK);
    EXPECT_EQ(first, &object);
    EXPECT_EQ(second, &object);
    EXPECT_EQ(entry.classObject, &object);
    EXPECT_EQ(factory.calls, 1);
    EXPECT_TRUE(factory.askedForIUnknown);
    EXPECT_EQ(otherFactory.calls, 0);
    // One creation, but each request queries the cached object for the caller's interface.
    EXPECT_EQ(object.queries, 2);
    EXPECT_EQ(object.references, 3u);  // the cache and the two callers
    // Drops the two callers' references, leaving only the cache's.
    object.Release();
    object.Release();
  }
  // Destroying the record releases the cached object.
  EXPECT_EQ(object.references, 0u);
  // Destruction also clears the entry's cached pointer.
  EXPECT_EQ(entry.classObject, nullptr);
}

struct FailureCase {
  const char* name;
  HRESULT factoryStatus;
  // Whether the factory hands back an object.
  bool factoryCreates;
  // What the created object answers when queried.
  HRESULT queryStatus;
  HRESULT expected;
  int factoryCallsAfterTwoRequests;  // 1 when the object got cached
};

TEST_F(RecordsTest, FailuresOfTheFactoryAndTheQueryAreReturnedUnchanged) {
  // A factory that fails or creates nothing caches nothing, so the second request calls it again
  // (2 calls); when only the query fails, the object is already cached, so the factory ran once
  // and both requests fail at the query.
  const FailureCase cases[] = {
      {"factory fails", platform::E_ACCESSDENIED, false, platform::S_OK, platform::E_ACCESSDENIED,
       2},
      {"factory creates nothing", platform::S_OK, false, platform::S_OK,
       platform::CLASS_E_CLASSNOTAVAILABLE, 2},
      {"query fails", platform::S_OK, true, platform::E_NOINTERFACE, platform::E_NOINTERFACE, 1},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClassObject object;
    object.queryStatus = c.queryStatus;
    FactoryDouble factory;
    factory.status = c.factoryStatus;
    factory.creates = c.factoryCreates ? &object : nullptr;
    ClassTableEntry entry = EntryFor(kClassA, factory);
    std::vector<ClassTableEntry*> entries = {&entry};
    bool initFailed = false;
    CServerRecord server(m_instance, TableOf(entries), initFailed);
    for (int request = 0; request < 2; ++request) {
      void* out = kMarker;
      EXPECT_EQ(server.GetClassObject(&kClassA, &platform::IID_IUnknown, &out), c.expected);
      // Every failure clears the out pointer.
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(factory.calls, c.factoryCallsAfterTwoRequests);
  }
}

TEST_F(RecordsTest, NullInterfaceIdForAServedClassIsInvalid) {
  FakeClassObject object;
  FactoryDouble factory;
  factory.creates = &object;
  ClassTableEntry entry = EntryFor(kClassA, factory);
  std::vector<ClassTableEntry*> entries = {&entry};
  bool initFailed = false;
  CServerRecord server(m_instance, TableOf(entries), initFailed);
  void* out = kMarker;
  // The interface ID is checked only once an entry matches: E_INVALIDARG, with the out pointer
  // cleared and the object never queried.
  EXPECT_EQ(server.GetClassObject(&kClassA, nullptr, &out), platform::E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(object.queries, 0);
}

TEST_F(RecordsTest, FactoryThatRaisesLeavesTheLockReleased) {
  FakeClassObject object;
  FactoryDouble factory;
  factory.raises = true;
  ClassTableEntry entry = EntryFor(kClassA, factory);
  std::vector<ClassTableEntry*> entries = {&entry};
  bool initFailed = false;
  CServerRecord server(m_instance, TableOf(entries), initFailed);
  // So the counts below cover only this request's use of the lock.
  testing::ResetCallLog();
  void* out = kMarker;
  EXPECT_THROW(static_cast<void>(server.GetClassObject(&kClassA, &platform::IID_IUnknown, &out)),
               std::runtime_error);
  // The exception passes through GetClassObject, yet the critical section is left as often as it
  // was entered, so nothing holds the lock afterwards.
  EXPECT_EQ(testing::CallCount("EnterCriticalSection"), 1);
  EXPECT_EQ(testing::CallCount("LeaveCriticalSection"), 1);
  EXPECT_EQ(entry.classObject, nullptr);

  // The next request takes the lock again and creates the object.
  factory.raises = false;
  factory.creates = &object;
  // The lock is taken again, and this time the factory runs and its object is cached.
  EXPECT_EQ(server.GetClassObject(&kClassA, &platform::IID_IUnknown, &out), platform::S_OK);
  EXPECT_EQ(out, &object);
  // Drops the caller's reference; the cache's goes when the server record is destroyed.
  object.Release();
}

}  // namespace
}  // namespace messages
