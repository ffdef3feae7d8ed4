// Platform types, codes and constants, with the platform's published names,
// in namespace `platform`. The layouts match the platform's own (GUID,
// TLIBATTR, the COM interfaces' slot order) so that platform/win32/ can hand
// our objects to the real API unchanged. Nothing here includes a platform
// header.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of COM interface methods and exported entry points:
// __stdcall on 32-bit Windows, the default everywhere else.
#if defined(_WIN32) && defined(__i386__)
#define PLATFORM_STDCALL __attribute__((stdcall))
#else
#define PLATFORM_STDCALL
#endif

namespace platform {

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using HRESULT = std::int32_t;
using LCID = std::uint32_t;
using REGSAM = std::uint32_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using BSTR = WCHAR*;

// BOOL is an int in the platform's ABI, so these are ints, not bool; a platform call may return
// any nonzero value for true.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Each handle kind is a pointer to its own incomplete struct, so an HKEY cannot be passed where an
// HMODULE is expected. The structs are never defined; only their pointers are used.
struct HKEY__;
using HKEY = HKEY__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
using HANDLE = void*;

// 16 bytes in the platform's field order, so a GUID can be passed to the real API as it is.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

bool operator==(const GUID& a, const GUID& b);
// Defined through ==, so the two operators never disagree.
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// A 64-bit value split into two halves, low first: the whole value is high << 32 | low.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// The underlying type is fixed at 32 bits so that TLIBATTR keeps the platform's layout. The values
// 0 to 3 are the indices SystemKindName maps to names.
enum SYSKIND : std::int32_t { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

// The field order matters, because GetLibAttr hands out a pointer to the platform's own struct.
struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// Storage for a critical section, large enough for the platform's own on
// every target and for the host emulation.
struct CRITICAL_SECTION {
  alignas(8) unsigned char opaque[64];
};

// ---- HRESULTs ---------------------------------------------------------------
constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED(S_FALSE) is true even though it is not S_OK.
constexpr HRESULT S_FALSE = 1;
// The literals have the top bit set, so the cast to int32 makes them negative and FAILED holds for
// each one.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// Win32 codes wrapped by HRESULT_FROM_WIN32: ERROR_OUTOFMEMORY 14 gives 0x8007000E, 87 gives
// 0x80070057 and 5 gives 0x80070005.
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT TYPE_E_REGISTRYACCESS = static_cast<HRESULT>(0x8002801Cu);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
constexpr HRESULT TYPE_E_INVALIDSTATE = static_cast<HRESULT>(0x80028029u);

// Only the sign is tested: S_FALSE succeeds, and every code with the top bit set fails.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// A Win32 code greater than zero becomes 0x80070000 | (code & 0xFFFF); zero
// and values that are already negative stay as they are.
constexpr HRESULT HRESULT_FROM_WIN32(LONG code) {
  // Example: ERROR_ACCESS_DENIED 5 gives 0x80070005, which equals E_ACCESSDENIED. E_FAIL is
  // already negative and passes through unchanged. A code above 0xFFFF loses its high bits.
  return code > 0 ? static_cast<HRESULT>(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu))
                  : static_cast<HRESULT>(code);
}

// ---- Win32 error codes ------------------------------------------------------
constexpr LONG ERROR_SUCCESS = 0;
// Typed LONG, the type HRESULT_FROM_WIN32 takes, so they can be passed to it without a cast.
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_MOD_NOT_FOUND = 126;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr LONG ERROR_ALREADY_EXISTS = 183;
constexpr LONG ERROR_NOT_OWNER = 288;
constexpr LONG ERROR_TIMEOUT = 1460;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_BADKEY = 1010;

// Counted in characters, terminator included.
constexpr DWORD MAX_PATH = 260;

// ---- Registry ---------------------------------------------------------------
// The predefined root keys are handle values, sign-extended as the platform
// does on 64-bit targets.
constexpr std::int32_t kHkeyClassesRootValue = static_cast<std::int32_t>(0x80000000u);
// On a 64-bit target PredefinedKey sign-extends these, so 0x80000001 becomes the handle
// 0xFFFFFFFF80000001.
constexpr std::int32_t kHkeyCurrentUserValue = static_cast<std::int32_t>(0x80000001u);
constexpr std::int32_t kHkeyLocalMachineValue = static_cast<std::int32_t>(0x80000002u);
constexpr std::int32_t kHkeyUsersValue = static_cast<std::int32_t>(0x80000003u);
constexpr std::int32_t kHkeyPerformanceDataValue = static_cast<std::int32_t>(0x80000004u);
constexpr std::int32_t kHkeyCurrentConfigValue = static_cast<std::int32_t>(0x80000005u);
constexpr std::int32_t kHkeyDynDataValue = static_cast<std::int32_t>(0x80000006u);

// Widening an int32 to intptr_t sign-extends it before it becomes a pointer; on a 32-bit target
// the bits are kept as they are.
inline HKEY PredefinedKey(std::int32_t value) {
  return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(value));
}
// A reinterpret_cast cannot be constexpr, so these are inline const objects: one per program, set
// during dynamic initialization.
inline const HKEY HKEY_CLASSES_ROOT = PredefinedKey(kHkeyClassesRootValue);
inline const HKEY HKEY_CURRENT_USER = PredefinedKey(kHkeyCurrentUserValue);
inline const HKEY HKEY_LOCAL_MACHINE = PredefinedKey(kHkeyLocalMachineValue);
inline const HKEY HKEY_USERS = PredefinedKey(kHkeyUsersValue);
inline const HKEY HKEY_PERFORMANCE_DATA = PredefinedKey(kHkeyPerformanceDataValue);
inline const HKEY HKEY_CURRENT_CONFIG = PredefinedKey(kHkeyCurrentConfigValue);
inline const HKEY HKEY_DYN_DATA = PredefinedKey(kHkeyDynDataValue);

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
// Composed rights: 0x20000 for reading the key's security, plus query value 1, enumerate 8 and
// notify 0x10, gives 0x20019. KEY_WRITE is 0x20000 with set value 2 and create subkey 4.
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
// The 64-bit view of the registry, for a 32-bit program on a 64-bit system.
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
// The disposition that a key creation reports: a new key, or one that was already there.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
// The type of a registry value's data. REG_MULTI_SZ is a sequence of strings ended by an empty
// one.
constexpr DWORD REG_MULTI_SZ = 7;

// ---- Modules, resources, text ----------------------------------------------
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;
// A code page for text conversion; CP_THREAD_ACP takes the calling thread's code page rather than
// the system's.
constexpr UINT CP_UTF8 = 65001;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// Carries a numeric resource id in the pointer itself, so a resource call can take either an id or
// a name.
inline const WCHAR* MAKEINTRESOURCEW(WORD id) {
  return reinterpret_cast<const WCHAR*>(static_cast<std::uintptr_t>(id));
}
// A value below 0x10000 is an id and not a name: MAKEINTRESOURCEW(1000) is 0x3E8, which shifted
// right by 16 is 0.
inline bool IS_INTRESOURCE(const WCHAR* name) {
  return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}

// ---- Waiting ------------------------------------------------------------------
constexpr DWORD WAIT_OBJECT_0 = 0;
// WAIT_OBJECT_0 plus the index of the signalled object is success; WAIT_ABANDONED means the owner
// of a mutex ended without releasing it.
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// The same bits as WAIT_FAILED, but a timeout argument and a wait result are never compared with
// each other.
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// ---- DllMain reasons --------------------------------------------------------
constexpr DWORD DLL_PROCESS_DETACH = 0;
// The reason argument of a DLL's entry point.
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// ---- OLE Automation variant types ------------------------------------------
using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_UI1 = 0x11;
constexpr VARTYPE VT_UI4 = 0x13;
// A flag ORed onto a base type: VT_BYREF | VT_BSTR is 0x4008, a pointer to a BSTR.
constexpr VARTYPE VT_BYREF = 0x4000;

// ---- Exceptions raised by the platform --------------------------------------
constexpr DWORD STATUS_NO_MEMORY = 0xC0000017u;

// ---- COM --------------------------------------------------------------------
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Declared only: each name refers to one object shared across the program.
extern const GUID GUID_NULL;
extern const IID IID_IUnknown;
extern const CLSID CLSID_StdGlobalInterfaceTable;
extern const IID IID_IGlobalInterfaceTable;
extern const CLSID CLSID_StdComponentCategoriesMgr;
extern const IID IID_ICatRegister;

// COM interfaces, declared with the platform's slot order so that a pointer
// from the real COM run time can be used through them. Slots the module
// never calls are declared with opaque arguments.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// No virtual destructor: it would add vtable slots and shift the three that COM expects, and
// objects end through Release, never through delete.
struct IUnknown {
  virtual HRESULT PLATFORM_STDCALL QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG PLATFORM_STDCALL AddRef() = 0;
  virtual ULONG PLATFORM_STDCALL Release() = 0;
};

struct ITypeLib : IUnknown {
  virtual UINT PLATFORM_STDCALL GetTypeInfoCount() = 0;
  virtual HRESULT PLATFORM_STDCALL GetTypeInfo(UINT index, void** info) = 0;
  virtual HRESULT PLATFORM_STDCALL GetTypeInfoType(UINT index, std::int32_t* kind) = 0;
  virtual HRESULT PLATFORM_STDCALL GetTypeInfoOfGuid(REFGUID guid, void** info) = 0;
  // The TLIBATTR handed out here belongs to the library and must be given back through
  // ReleaseTLibAttr.
  virtual HRESULT PLATFORM_STDCALL GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT PLATFORM_STDCALL GetTypeComp(void** comp) = 0;
  virtual HRESULT PLATFORM_STDCALL GetDocumentation(INT index, BSTR* name, BSTR* doc,
                                                    DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT PLATFORM_STDCALL IsName(WCHAR* name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT PLATFORM_STDCALL FindName(WCHAR* name, ULONG hash, void** infos,
                                            std::int32_t* ids, USHORT* found) = 0;
  // The last slot; its position in the vtable, not its name, is what a real ITypeLib matches.
  virtual void PLATFORM_STDCALL ReleaseTLibAttr(TLIBATTR* attr) = 0;
};

// Slots in the platform's order. The category arrays are passed by pointer together with their
// count.
struct ICatRegister : IUnknown {
  virtual HRESULT PLATFORM_STDCALL RegisterCategories(ULONG count, void* infos) = 0;
  virtual HRESULT PLATFORM_STDCALL UnRegisterCategories(ULONG count, CATID* ids) = 0;
  virtual HRESULT PLATFORM_STDCALL RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                               CATID* ids) = 0;
  virtual HRESULT PLATFORM_STDCALL UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                                 CATID* ids) = 0;
  virtual HRESULT PLATFORM_STDCALL RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                              CATID* ids) = 0;
  virtual HRESULT PLATFORM_STDCALL UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                                CATID* ids) = 0;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace platform
