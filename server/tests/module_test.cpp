// The module object and the module's statics: construction order and lock
// failures, DllMain's answers, lock count, global interface table, Terminate,
// start/stop hooks and the order of destruction.
#include "server/module.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"
#include "resources/registered_names.h"
#include "server/tests/class_doubles.h"

namespace messages {
namespace {

namespace testing = platform::testing;
using platform::HRESULT;

// A non-null value no call hands out: an out pointer seeded with it shows whether a call left it
// alone (still kMarker), cleared it (null) or wrote an object.
void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);
// A class table with both ends null, so every class lookup finds no entry.
constexpr ClassTable kEmptyTable = {nullptr, nullptr};

// Fixture on the leak-checked base; SetUp counts the critical sections already held, so each test
// compares lock counts with that baseline rather than with zero.
class ModuleTest : public testing::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    // Counted after the base SetUp, so only locks this test creates change the count.
    m_criticalSections = testing::Held().locks;
  }

  // The running binary's own instance, handed to the statics and records as theirs.
  platform::HINSTANCE m_instance = platform::ThisModuleInstance();
  int m_criticalSections = 0;
};

// Every reason DllMain can be called with; the module answers TRUE to each unless initialisation
// failed, and then only DLL_PROCESS_ATTACH gets FALSE.
constexpr platform::DWORD kReasons[] = {platform::DLL_PROCESS_ATTACH, platform::DLL_PROCESS_DETACH,
                                        platform::DLL_THREAD_ATTACH, platform::DLL_THREAD_DETACH};

TEST_F(ModuleTest, StaticsInitialiseInOrderAndAcceptEveryDllMainCall) {
  bool initFailed = false;
  // Receives the module object as its core base class once the statics have built it.
  CModuleCore* recorded = nullptr;
  {
    CModuleStatics statics(m_instance, kEmptyTable, initFailed, &recorded);
    EXPECT_FALSE(initFailed);
    EXPECT_EQ(recorded, static_cast<CModuleCore*>(&statics.module));
    // A record carries its non-zero marker only after its lock was initialised; the failure test
    // below shows each dropping to 0 in turn.
    EXPECT_EQ(statics.serverRecord.SizeMarker(), 40u);
    EXPECT_EQ(statics.moduleBaseRecord.SizeMarker(), 60u);
    EXPECT_EQ(statics.windowRecord.SizeMarker(), 44u);
    EXPECT_EQ(statics.module.sizeMarker, 36u);
    EXPECT_EQ(statics.module.lockCount, 0);
    EXPECT_EQ(statics.module.terminationList, nullptr);
    EXPECT_EQ(statics.module.InterfaceTable(), nullptr);
    // Four critical sections: one each for the server record, the base record, the window record
    // and the module object.
    EXPECT_EQ(testing::Held().locks, m_criticalSections + 4);
    for (platform::DWORD reason : kReasons) {
      EXPECT_EQ(statics.module.DllMain(reason), platform::TRUE) << reason;
    }
  }
  // Leaving the scope destroys every static, and each deletes the lock it created, bringing the
  // count back to the baseline.
  EXPECT_EQ(testing::Held().locks, m_criticalSections);
}

// The n-th lock initialised belongs to the n-th static in construction order:
// failing each in turn shows the order, and each failure makes DllMain refuse
// the process attach while every other reason is still accepted.
TEST_F(ModuleTest, EachLockFailureRefusesTheProcessAttach) {
  // What each static shows of its lock: the size marker for three of them, but LockInitialized for
  // the base record, whose marker stays 60 even when its lock fails.
  struct Markers {
    std::uint32_t server;
    bool baseLock;
    std::uint32_t window;
    std::uint32_t module;
    bool operator==(const Markers& o) const {
      return server == o.server && baseLock == o.baseLock && window == o.window &&
             module == o.module;
    }
  };
  // Row n is what the statics show when the n-th lock initialisation fails: only the n-th static
  // loses its mark (0 or false), which pins the construction order as server, base, window,
  // module.
  const Markers expected[] = {
      {0, true, 44, 36},    // CServerRecord
      {40, false, 44, 36},  // CModuleBaseRecord
      {40, true, 0, 36},    // CWindowRecord
      {40, true, 44, 0},    // the module object
  };
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    bool initFailed = false;
    // Only the nth lock initialisation fails; the other three succeed.
    testing::FailCall("InitializeCriticalSectionAndSpinCount", nth,
                      platform::ERROR_NOT_ENOUGH_MEMORY);
    {
      CModuleStatics statics(m_instance, kEmptyTable, initFailed, nullptr);
      const Markers markers = {statics.serverRecord.SizeMarker(),
                               statics.moduleBaseRecord.LockInitialized(),
                               statics.windowRecord.SizeMarker(), statics.module.sizeMarker};
      EXPECT_TRUE(markers == expected[nth - 1]);
      EXPECT_EQ(statics.moduleBaseRecord.SizeMarker(), 60u);
      EXPECT_TRUE(initFailed);
      // Three locks, not four: the failed one never existed, and destruction must not delete it.
      EXPECT_EQ(testing::Held().locks, m_criticalSections + 3);
      for (platform::DWORD reason : kReasons) {
        EXPECT_EQ(statics.module.DllMain(reason),
                  reason == platform::DLL_PROCESS_ATTACH ? platform::FALSE : platform::TRUE)
            << reason;
      }
      // A server record without its lock answers no class-object request.
      void* out = kMarker;
      // With the server record's own lock failed (nth 1) the request is E_UNEXPECTED; with any
      // other lock failed the server record still works and the empty table just has no class to
      // give.
      EXPECT_EQ(statics.module.DllGetClassObject(&test::kClassA, &platform::IID_IUnknown, &out),
                nth == 1 ? platform::E_UNEXPECTED : platform::CLASS_E_CLASSNOTAVAILABLE);
    }
    // Clears the fault so none carries into the next iteration or the fixture's teardown.
    testing::ClearFaults();
  }
}

// AddLock and ReleaseLock return the new count (0 to 1 to 2, then back to 0); DllCanUnloadNow
// answers S_OK only at zero.
TEST_F(ModuleTest, LockCountDecidesWhetherTheModuleMayUnload) {
  bool initFailed = false;
  CModuleStatics statics(m_instance, kEmptyTable, initFailed, nullptr);
  CMessagesModule& module = statics.module;
  EXPECT_EQ(module.DllCanUnloadNow(), platform::S_OK);
  EXPECT_EQ(module.AddLock(), 1);
  EXPECT_EQ(module.AddLock(), 2);
  EXPECT_EQ(module.QueryLockCount(), 2);
  EXPECT_EQ(module.DllCanUnloadNow(), platform::S_FALSE);
  EXPECT_EQ(module.ReleaseLock(), 1);
  EXPECT_EQ(module.ReleaseLock(), 0);
  EXPECT_EQ(module.DllCanUnloadNow(), platform::S_OK);
}

TEST_F(ModuleTest, EmptyClassTableServesNoClass) {
  bool initFailed = false;
  CModuleStatics statics(m_instance, kEmptyTable, initFailed, nullptr);
  // A real class ID, GUID_NULL and a null class ID all miss; the class ID doubles as the interface
  // ID because the lookup never gets as far as the interface.
  for (const platform::CLSID* classId :
       {&test::kClassA, &platform::GUID_NULL, static_cast<const platform::CLSID*>(nullptr)}) {
    void* out = kMarker;
    EXPECT_EQ(statics.module.DllGetClassObject(classId, classId, &out),
              platform::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
  // A null out pointer is E_POINTER, not CLASS_E_CLASSNOTAVAILABLE.
  EXPECT_EQ(statics.module.DllGetClassObject(&test::kClassA, &platform::IID_IUnknown, nullptr),
            platform::E_POINTER);
}

TEST_F(ModuleTest, AddsTheAppIdThroughTheRegistrarInterface) {
  bool initFailed = false;
  CModuleStatics statics(m_instance, kEmptyTable, initFailed, nullptr);
  CModuleCore& core = statics.module;
  CRegObject registrar;
  // The registrar needs its lock initialised before it accepts variables.
  ASSERT_EQ(registrar.InitializeLock(), platform::S_OK);
  ASSERT_EQ(registrar.AddVariable(u"APPID", u"first"), platform::S_OK);
  // The registrar already holds an APPID of "first"; the module appends a second APPID entry
  // (count 1 to 2, at index 1) rather than overwriting it.
  EXPECT_EQ(core.AddCommonScriptVariables(&registrar), platform::S_OK);
  ASSERT_EQ(registrar.Variables().count, 2);
  EXPECT_EQ(std::u16string(registrar.Variables().names[1]), u"APPID");
  EXPECT_EQ(std::u16string(registrar.Variables().values[1]), messages::registered::kAppId);

  // The registrar's status comes back unchanged.
  testing::FailCall("malloc", 1, 0);
  // The failed malloc makes the registrar's AddVariable fail; its E_OUTOFMEMORY is returned and no
  // variable is added, so the count stays 2.
  EXPECT_EQ(core.AddCommonScriptVariables(&registrar), platform::E_OUTOFMEMORY);
  EXPECT_EQ(registrar.Variables().count, 2);
}

TEST_F(ModuleTest, InterfaceTableIsCreatedOnceOnRequest) {
  bool initFailed = false;
  CModuleStatics statics(m_instance, kEmptyTable, initFailed, nullptr);
  CMessagesModule& module = statics.module;
  // So that CallCount counts only the calls this test makes.
  testing::ResetCallLog();

  // A null out pointer is refused before any creation is tried: CoCreateInstance is not called.
  EXPECT_EQ(module.GetInterfaceTable(nullptr), platform::E_POINTER);
  EXPECT_EQ(testing::CallCount("CoCreateInstance"), 0);

  platform::IUnknown* out = static_cast<platform::IUnknown*>(kMarker);
  testing::FailCall("CoCreateInstance", 1, platform::E_ACCESSDENIED);
  // A failed creation returns its status unchanged, leaves the out pointer as it was and caches
  // nothing, so the next request creates again.
  EXPECT_EQ(module.GetInterfaceTable(&out), platform::E_ACCESSDENIED);
  EXPECT_EQ(out, kMarker);
  EXPECT_EQ(module.InterfaceTable(), nullptr);

  platform::IUnknown* first = nullptr;
  platform::IUnknown* second = nullptr;
  EXPECT_EQ(module.GetInterfaceTable(&first), platform::S_OK);
  EXPECT_EQ(module.GetInterfaceTable(&second), platform::S_OK);
  // The second successful request is served from the cached table without creating one.
  EXPECT_EQ(testing::CallCount("CoCreateInstance"), 2);  // the failed one and one creation
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, module.InterfaceTable());
  // It is the standard global interface table.
  void* asTable = nullptr;
  EXPECT_EQ(first->QueryInterface(platform::IID_IGlobalInterfaceTable, &asTable), platform::S_OK);
  EXPECT_EQ(asTable, first);
  // Two references from GetInterfaceTable and one from QueryInterface; releasing all three leaves
  // only the module's own.
  for (platform::IUnknown* reference : {first, second, static_cast<platform::IUnknown*>(asTable)}) {
    reference->Release();
  }
}

// A module core with a table of our own, to count references and to run
// Terminate by hand.
class CountingModule : public CModuleCore {
 public:
  // Does by hand what the statics do for the module object: initialises its lock and sets the
  // initialised marker, so Terminate has a lock to delete.
  CountingModule() {
    EXPECT_EQ(TryInitLock(&lock), platform::S_OK);
    sizeMarker = kInitializedMarker;
  }
  // A plain success; these tests never register anything.
  HRESULT AddCommonScriptVariables(IRegistrarBase*) override { return platform::S_OK; }
  // Puts a table straight into the module's slot, without CoCreateInstance, so its reference count
  // can be read off the fake.
  void HoldTable(platform::IUnknown* table) { m_interfaceTable = table; }
};

TEST_F(ModuleTest, EveryRequestAddsItsOwnReference) {
  test::FakeClassObject table;
  table.references = 1;  // the module's own
  CountingModule module;
  module.HoldTable(&table);
  platform::IUnknown* first = nullptr;
  platform::IUnknown* second = nullptr;
  EXPECT_EQ(module.GetInterfaceTable(&first), platform::S_OK);
  EXPECT_EQ(module.GetInterfaceTable(&second), platform::S_OK);
  EXPECT_EQ(first, &table);
  EXPECT_EQ(second, &table);
  // 1 for the module plus one per request: each GetInterfaceTable call adds a reference for its
  // caller.
  EXPECT_EQ(table.references, 3u);
  module.Terminate();
  EXPECT_EQ(table.references, 2u);  // Terminate released the module's own
  EXPECT_EQ(module.InterfaceTable(), nullptr);
}

TEST_F(ModuleTest, TerminateRunsTheCallbacksOnceAndDoesNothingTheSecondTime) {
  std::vector<int> calls;
  auto record = [](void* userData) {
    auto* pair = static_cast<std::pair<std::vector<int>*, int>*>(userData);
    pair->first->push_back(pair->second);
  };
  std::pair<std::vector<int>*, int> data[] = {{&calls, 1}, {&calls, 2}};
  CountingModule module;
  for (auto& d : data) {  // pushed at the head: runs 2, then 1
    // The nodes come from the platform's malloc because Terminate empties the list, and the leak
    // check would report any node left behind.
    auto* node = static_cast<TerminationNode*>(platform::malloc(sizeof(TerminationNode)));
    *node = {record, &d, module.terminationList};
    module.terminationList = node;
  }
  // Counted after the module created its lock, so Terminate must lower it by exactly one.
  const int criticalSections = testing::Held().locks;

  module.Terminate();
  EXPECT_EQ(calls, (std::vector<int>{2, 1}));
  EXPECT_EQ(module.terminationList, nullptr);
  // Terminate zeroes the marker; the second call below neither reruns a callback nor deletes the
  // lock again.
  EXPECT_EQ(module.sizeMarker, 0u);
  EXPECT_EQ(testing::Held().locks, criticalSections - 1);

  module.Terminate();
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(testing::Held().locks, criticalSections - 1);
}

// Start/stop hooks of a test class table, and what each sees of the statics.
struct HookLog {
  // Each hook call in order, as "start" or "stop".
  std::vector<std::string> events;
  // The fixture's baseline, for the lock counts the hooks check.
  int criticalSectionsBefore = 0;
  // Makes the start hook throw after logging.
  bool raiseOnStart = false;
};
// The hooks are plain function pointers without user data, so they reach the test's log through
// this global; each test clears it when done.
HookLog* g_hookLog = nullptr;

void StartStop(bool starting) {
  g_hookLog->events.push_back(starting ? "start" : "stop");
  if (starting && g_hookLog->raiseOnStart) throw std::runtime_error("start hook raised");
  if (!starting) {
    // The module object is stopped first, before it terminates: every record
    // and the module's own lock are still there.
    EXPECT_EQ(testing::Held().locks, g_hookLog->criticalSectionsBefore + 4);
  }
}

// Released by the server record's destruction: by then the module object,
// the window record and the base record are gone, and only the server
// record's lock is left.
class ObservedClassObject : public test::FakeClassObject {
 public:
  // Checks only on the last reference, the one the server record drops as it is destroyed.
  platform::ULONG PLATFORM_STDCALL Release() override {
    if (references == 1) {
      g_hookLog->events.push_back("server record releases the class object");
      EXPECT_EQ(testing::Held().locks, g_hookLog->criticalSectionsBefore + 1);
    }
    return FakeClassObject::Release();
  }
};

TEST_F(ModuleTest, StaticsAreDestroyedInReverseOrder) {
  HookLog log;
  g_hookLog = &log;
  log.criticalSectionsBefore = m_criticalSections;
  ObservedClassObject object;
  test::FactoryDouble factory;
  factory.creates = &object;
  ClassTableEntry entry = test::EntryFor(test::kClassA, factory);
  entry.startStop = &StartStop;
  // The leading null entry is passed over by the lookup.
  std::vector<ClassTableEntry*> entries = {nullptr, &entry};
  bool initFailed = false;
  {
    CModuleStatics statics(m_instance, {entries.data(), entries.data() + entries.size()},
                           initFailed, nullptr);
    EXPECT_EQ(log.events, (std::vector<std::string>{"start"}));
    void* out = nullptr;
    ASSERT_EQ(statics.module.DllGetClassObject(&test::kClassA, &platform::IID_IUnknown, &out),
              platform::S_OK);
    // The caller's reference goes at once, so only the server record's cached one is left for its
    // destruction.
    static_cast<platform::IUnknown*>(out)->Release();
  }
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"start", "stop", "server record releases the class object"}));
  // Both the caller's and the cached reference are gone.
  EXPECT_EQ(object.references, 0u);
  g_hookLog = nullptr;
}

TEST_F(ModuleTest, StartHookThatRaisesTearsEverythingDown) {
  HookLog log;
  log.raiseOnStart = true;
  g_hookLog = &log;
  test::FactoryDouble factory;
  ClassTableEntry entry = test::EntryFor(test::kClassA, factory);
  entry.startStop = &StartStop;
  std::vector<ClassTableEntry*> entries = {&entry};
  bool initFailed = false;
  // The constructor raises out of the start hook; the statics built before it are still torn down.
  EXPECT_THROW(CModuleStatics(m_instance, {entries.data(), entries.data() + entries.size()},
                              initFailed, nullptr),
               std::runtime_error);
  // The module terminated and the records were destroyed: no lock is left.
  EXPECT_EQ(testing::Held().locks, m_criticalSections);
  // No "stop": a module whose start hook raised is never stopped.
  EXPECT_EQ(log.events, (std::vector<std::string>{"start"}));
  g_hookLog = nullptr;
}

}  // namespace
}  // namespace messages
