// The names that the registration script (Messages.rgs) writes, for the
// programs that read the registration back: tests, the demo, the benchmark.
#pragma once

namespace messages::registered {

inline constexpr char16_t kAppId[] = u"{3E1B9F26-8C4D-4A7E-B215-6D90C3A5E871}";

// Below HKEY_CLASSES_ROOT.
inline constexpr char16_t kAppIdKey[] = u"AppID\\{3E1B9F26-8C4D-4A7E-B215-6D90C3A5E871}";
inline constexpr char16_t kModuleAppIdKey[] = u"AppID\\Messages.DLL";
inline constexpr char16_t kTypeLibKey[] = u"TypeLib\\{3E1B9F26-8C4D-4A7E-B215-6D90C3A5E871}";

// Below HKEY_LOCAL_MACHINE: the key of the event log "VTRA".
inline constexpr char16_t kLogKey[] = u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA";

// The event sources, in the order the script lists them.
inline constexpr const char16_t* kEventSources[] = {
    u"VTRA Wren",    u"VTRA Heron",  u"VTRA Plover",     u"VTRA Kestrel", u"VTRA Lark",
    u"VTRA Egret",   u"VTRA Petrel", u"VTRA Finch",      u"VTRA Robin",   u"VTRA Merlin",
    u"VTRA Osprey",  u"VTRA Gannet", u"VTRA Godwit",     u"VTRA Avocet",  u"VTRA Curlew",
    u"VTRA Bunting", u"VTRA Siskin", u"Vantrell Merlin", u"Shrike",       u"Jackdaw"};

}  // namespace messages::registered
