// Benchmarks of the script engine on the emulated platform.
//
//   BM_ExpandAndTokenize/<bytes>   variable expansion plus reading every token
//                                  of a script of that size; bytes_per_second
//                                  must stay the same from 1 MB to 16 MB.
//   BM_RegisterAndRemove/<keys>    registering, then removing, a script with
//                                  that many keys; time per key (per_key) must
//                                  stay the same from 1,000 to 10,000 keys.
//   BM_Walk/<keys>                 the walk alone (expansion done before),
//                                  registration and removal.
// The engine runs on the emulated platform as msgtool does, without the
// fault layer of the tests; that the walk allocates nothing is checked by
// the walk's host test.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/machine.h"
#include "platform/platform.h"
#include "registrar/reg_object.h"
#include "registrar/script_parser.h"
#include "resources/registered_names.h"

namespace {

using messages::BlockMode;
using messages::CRegObject;
using messages::CScriptParser;
using messages::ScriptDirection;
using messages::TokenBufferLength;

constexpr char16_t kModulePath[] = u"C:\\Program Files\\VTRA Agent\\bin\\Messages.dll";
using messages::registered::kAppId;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

// A registrar with the variables that the module's own script uses.
struct Registrar {
  CRegObject object;
  Registrar() {
    Check(object.InitializeLock() == platform::S_OK, "lock");
    Check(object.AddVariable(u"APPID", kAppId) == platform::S_OK, "APPID");
    Check(object.AddVariable(u"Module", kModulePath) == platform::S_OK, "Module");
    Check(object.AddVariable(u"Module_Raw", kModulePath) == platform::S_OK, "Module_Raw");
  }
};

// An event source as the module's own script writes it, with the variable
// references, tabs and CR LF line ends of that script.
std::u16string EventSource(int index) {
  std::string number = std::to_string(index);
  std::u16string name(number.begin(), number.end());
  return u"\t\t\t\t\t\tForceRemove 'VTRA Source " + name +
         u"'\r\n\t\t\t\t\t\t{\r\n"
         u"\t\t\t\t\t\t\tval EventMessageFile = s '%MODULE%'\r\n"
         u"\t\t\t\t\t\t\tval TypesSupported = d 7\r\n"
         u"\t\t\t\t\t\t}\r\n";
}

// A script of `bytes` units: the AppID block, then event sources until the
// size is reached (the last closing braces included), padded with blanks.
std::u16string ScriptOfSize(std::size_t bytes) {
  std::u16string head =
      u"HKCR\r\n{\r\n\tNoRemove AppID\r\n\t{\r\n\t\t'%APPID%' = s 'Messages'\r\n"
      u"\t\t'Messages.DLL'\r\n\t\t{\r\n\t\t\tval AppID = s '%APPID%'\r\n\t\t}\r\n\t}\r\n}\r\n"
      u"HKLM\r\n{\r\n\tNoRemove SYSTEM\r\n\t{\r\n\t\tNoRemove CurrentControlSet\r\n\t\t{\r\n"
      u"\t\t\tNoRemove Services\r\n\t\t\t{\r\n\t\t\t\tNoRemove Eventlog\r\n\t\t\t\t{\r\n"
      u"\t\t\t\t\tNoRemove VTRA\r\n\t\t\t\t\t{\r\n";
  const std::u16string tail = u"\t\t\t\t\t}\r\n\t\t\t\t}\r\n\t\t\t}\r\n\t\t}\r\n\t}\r\n}";
  std::u16string text = head;
  text.reserve(bytes);
  for (int i = 0;; ++i) {
    std::u16string source = EventSource(i);
    if (text.size() + source.size() + tail.size() > bytes) break;
    text += source;
  }
  text += tail;
  text.resize(bytes, u' ');
  return text;
}

void BM_ExpandAndTokenize(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const std::u16string script = ScriptOfSize(bytes);
  Registrar registrar;
  std::int64_t tokens = 0;
  static char16_t token[TokenBufferLength];
  for (auto _ : state) {
    CScriptParser parser(&registrar.object);
    char16_t* expanded = nullptr;
    Check(parser.ExpandVariables(script.c_str(), &expanded) == platform::S_OK, "expansion");
    parser.SetPosition(expanded);
    tokens = 0;
    while (parser.ReadToken(token, TokenBufferLength) == platform::S_OK) ++tokens;
    benchmark::DoNotOptimize(tokens);
    platform::CoTaskMemFree(expanded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_ExpandAndTokenize)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The two halves of the above on their own.
void BM_Expand(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const std::u16string script = ScriptOfSize(bytes);
  Registrar registrar;
  for (auto _ : state) {
    CScriptParser parser(&registrar.object);
    char16_t* expanded = nullptr;
    Check(parser.ExpandVariables(script.c_str(), &expanded) == platform::S_OK, "expansion");
    benchmark::DoNotOptimize(expanded);
    platform::CoTaskMemFree(expanded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Expand)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_Tokenize(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const std::u16string script = ScriptOfSize(bytes);
  Registrar registrar;
  CScriptParser expander(&registrar.object);
  char16_t* expanded = nullptr;
  Check(expander.ExpandVariables(script.c_str(), &expanded) == platform::S_OK, "expansion");
  static char16_t token[TokenBufferLength];
  for (auto _ : state) {
    CScriptParser parser(&registrar.object);
    parser.SetPosition(expanded);
    std::int64_t tokens = 0;
    while (parser.ReadToken(token, TokenBufferLength) == platform::S_OK) ++tokens;
    benchmark::DoNotOptimize(tokens);
  }
  platform::CoTaskMemFree(expanded);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Tokenize)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

std::u16string Decimal(long long n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// A script of `keys` keys below HKCU\Software\MessagesBench, each with one
// value, in an order that is not the registry's sorted order. With `group`
// 0 all keys are siblings; otherwise they sit in groups of `group` keys
// below group keys (which are not counted).
std::u16string KeysScript(int keys, int group = 0) {
  std::u16string text =
      u"HKCU\r\n{\r\n\tNoRemove Software\r\n\t{\r\n\t\tMessagesBench\r\n\t\t{\r\n";
  for (int i = 0; i < keys; ++i) {
    if (group != 0 && i % group == 0) {
      if (i != 0) text += u"\t\t\t}\r\n";
      text += u"\t\t\t'Group " + Decimal(i / group) + u"'\r\n\t\t\t{\r\n";
    }
    // A permutation of 0..keys-1 (7919 is prime and does not divide keys).
    const long long n = (static_cast<long long>(i) * 7919) % keys;
    text += u"\t\t\t'Key " + Decimal(n) +
            u"'\r\n\t\t\t{\r\n\t\t\t\tval Source = s '%MODULE%'\r\n\t\t\t}\r\n";
  }
  if (group != 0 && keys != 0) text += u"\t\t\t}\r\n";
  text += u"\t\t}\r\n\t}\r\n}";
  return text;
}

void BM_RegisterAndRemove(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const std::u16string script = KeysScript(keys, static_cast<int>(state.range(1)));
  Registrar registrar;
  platform::machine::ResetRegistry();
  for (auto _ : state) {
    CScriptParser parser(&registrar.object);
    Check(parser.RunScript(script.c_str(), ScriptDirection::kRegister) == platform::S_OK,
          "registration");
    Check(parser.RunScript(script.c_str(), ScriptDirection::kRemove) == platform::S_OK, "removal");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * keys);
  state.counters["per_key"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * keys,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Second argument 0: all keys siblings of one key; 100: groups of 100 keys.
BENCHMARK(BM_RegisterAndRemove)
    ->ArgsProduct({{1000, 2500, 5000, 10000}, {0, 100}})
    ->ArgNames({"keys", "group"})
    ->Unit(benchmark::kMillisecond);

// Runs the walk of a script's first root block (already expanded).
void WalkOnce(CRegObject& registrar, const char16_t* expanded, ScriptDirection direction) {
  CScriptParser parser(&registrar);
  parser.SetPosition(expanded);
  static char16_t token[TokenBufferLength];
  Check(parser.ReadToken(token, TokenBufferLength) == platform::S_OK, "root key");
  Check(parser.ReadToken(token, TokenBufferLength) == platform::S_OK, "opening brace");
  Check(parser.WalkKeyBlock(token, platform::HKEY_CURRENT_USER, direction, BlockMode::kPerform) ==
            platform::S_OK,
        "walk");
}

void BM_Walk(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const std::u16string script = KeysScript(keys);
  Registrar registrar;
  CScriptParser expander(&registrar.object);
  char16_t* expanded = nullptr;
  Check(expander.ExpandVariables(script.c_str(), &expanded) == platform::S_OK, "expansion");
  platform::machine::ResetRegistry();
  for (auto _ : state) {
    WalkOnce(registrar.object, expanded, ScriptDirection::kRegister);
    WalkOnce(registrar.object, expanded, ScriptDirection::kRemove);
  }
  platform::CoTaskMemFree(expanded);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * keys);
}
BENCHMARK(BM_Walk)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// Freed blocks stay in the process's heap whatever their size, so that every
// script size runs on reused memory. By default glibc maps each block above
// its mmap threshold (at most 32 MB) afresh and pays a page fault for every
// page of it on each run, which only the largest scripts' expansion buffers
// reach. MESSAGES_BENCH_SYSTEM_MALLOC=1 keeps glibc's default.
int main(int argc, char** argv) {
  if (std::getenv("MESSAGES_BENCH_SYSTEM_MALLOC") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
