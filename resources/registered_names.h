// The names that the registration script (Messages.rgs) writes, for the
// programs that read the registration back: tests, the demo, the benchmark.
// The module's AppID is spelled here once (the IDL names its type library by
// the same GUID); scripts read it from MESSAGES_APP_ID below.
#pragma once

#include "platform/guid_text.h"

#define MESSAGES_APP_ID "{3E1B9F26-8C4D-4A7E-B215-6D90C3A5E871}"

namespace messages::registered {

// The module's AppID; the same GUID identifies its type library.
inline constexpr char16_t kAppId[] = u"" MESSAGES_APP_ID;
inline constexpr platform::GUID kAppIdGuid = platform::GuidFromText(MESSAGES_APP_ID);

// Below HKEY_CLASSES_ROOT.
inline constexpr char16_t kAppIdKey[] = u"AppID\\" MESSAGES_APP_ID;
inline constexpr char16_t kModuleAppIdKey[] = u"AppID\\Messages.DLL";
inline constexpr char16_t kTypeLibKey[] = u"TypeLib\\" MESSAGES_APP_ID;

// Below HKEY_LOCAL_MACHINE: the key of the event log "VTRA".
inline constexpr char16_t kLogKey[] = u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA";

// The event sources, in the order the script lists them.
inline constexpr const char16_t* kEventSources[] = {
    u"VTRA Wren",    u"VTRA Heron",  u"VTRA Plover",     u"VTRA Kestrel", u"VTRA Lark",
    u"VTRA Egret",   u"VTRA Petrel", u"VTRA Finch",      u"VTRA Robin",   u"VTRA Merlin",
    u"VTRA Osprey",  u"VTRA Gannet", u"VTRA Godwit",     u"VTRA Avocet",  u"VTRA Curlew",
    u"VTRA Bunting", u"VTRA Siskin", u"Vantrell Merlin", u"Shrike",       u"Jackdaw"};

}  // namespace messages::registered
