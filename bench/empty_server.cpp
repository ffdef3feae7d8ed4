// A self-registering module that registers nothing: what regsvr32 costs by
// itself, the baseline of the registration benchmark.
extern "C" __attribute__((dllexport)) long DllRegisterServer() { return 0; }
extern "C" __attribute__((dllexport)) long DllUnregisterServer() { return 0; }
