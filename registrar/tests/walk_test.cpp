// The key-tree walk: root blocks, markings, keywords, protected names, skip
// mode, the undoing of a failed root block, and the limits of the language.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "registrar/script_parser.h"
#include "registrar/tests/script_fixture.h"

namespace messages::testing {
namespace {

using platform::DISP_E_EXCEPTION;
using platform::HRESULT;
using platform::S_OK;

// The status the walk must report when the registry denies access: HRESULT_FROM_WIN32 of
// ERROR_ACCESS_DENIED, 0x80070005.
constexpr HRESULT kAccessDenied = platform::HRESULT_FROM_WIN32(platform::ERROR_ACCESS_DENIED);
// The status expected when the registry refuses a name, such as a key name of 300 units.
constexpr HRESULT kInvalidParameter =
    platform::HRESULT_FROM_WIN32(platform::ERROR_INVALID_PARAMETER);

// The platform's DELETE right, with the right to change values: denying both
// leaves a key readable but not deletable.
constexpr platform::REGSAM kDeleteAccess = 0x00010000 | platform::KEY_SET_VALUE;

using Lines_ = std::vector<std::string>;

// One run of a script. before is the registry that Prepare builds, and after is the whole registry
// expected once the run ends.
struct WalkCase {
  const char* what;
  Lines_ before;
  std::u16string script;
  ScriptDirection direction;
  HRESULT status;
  Lines_ after;
  std::function<void()> arrange = nullptr;  // e.g. access rules, after `before`
};

class WalkTest : public ScriptTest {
 protected:
  // Each case starts from a freshly reset emulated registry, so no case sees another's keys, and
  // each must pass ExpectNoLeaks on its own.
  void RunCases(const std::vector<WalkCase>& cases) {
    for (const WalkCase& c : cases) {
      // The direction goes into the trace because several cases share a name and differ only in
      // direction.
      SCOPED_TRACE(std::string(c.what) +
                   (c.direction == kRegister ? " (registration)" : " (removal)"));
      pt::ResetRegistry();
      Prepare(c.before);
      // Access rules are set after Prepare, so the keys themselves can still be made.
      if (c.arrange) c.arrange();
      EXPECT_EQ(Run(c.script, c.direction), c.status);
      // Both sides are sorted, so a case may list its expected lines in any order.
      EXPECT_EQ(RegistryLines(), Sorted(c.after));
      ExpectNoLeaks();
    }
  }
};

// Every name of the root key table, in any case, names its root key.
TEST_F(WalkTest, RootKeyNames) {
  struct Root {
    const char16_t* name;
    const char* root;
  };
  // Each of the seven short names and its long form; root is the short name that the registry
  // lines use.
  const Root roots[] = {
      {u"HKCR", "HKCR"},
      {u"HKCU", "HKCU"},
      {u"HKLM", "HKLM"},
      {u"HKU", "HKU"},
      {u"HKPD", "HKPD"},
      {u"HKDD", "HKDD"},
      {u"HKCC", "HKCC"},
      {u"HKEY_CLASSES_ROOT", "HKCR"},
      {u"HKEY_CURRENT_USER", "HKCU"},
      {u"HKEY_LOCAL_MACHINE", "HKLM"},
      {u"HKEY_USERS", "HKU"},
      {u"HKEY_PERFORMANCE_DATA", "HKPD"},
      {u"HKEY_DYN_DATA", "HKDD"},
      {u"HKEY_CURRENT_CONFIG", "HKCC"},
  };
  for (const Root& root : roots) {
    // lower turns ASCII capitals into small letters by adding 0x20. mixed takes the small letter
    // at odd indices, so HKCU becomes HkCu.
    std::u16string lower(root.name);
    std::u16string mixed(root.name);
    for (size_t i = 0; i < lower.size(); ++i) {
      if (lower[i] >= u'A' && lower[i] <= u'Z') lower[i] += 0x20;
      if (i % 2 == 1) mixed[i] = lower[i];
    }
    for (const std::u16string& name :
         {std::u16string(root.name), lower, mixed, u"'" + lower + u"'"}) {
      SCOPED_TRACE(Utf16ToUtf8(name));
      pt::ResetRegistry();
      // Lines end in CR LF and the entry is indented with a tab; the reader treats all of these as
      // blanks.
      const std::u16string script = name + u"\r\n{\r\n\tVantrell = s x\r\n}\r\n";
      ASSERT_EQ(Run(script, kRegister), S_OK);
      EXPECT_EQ(RegistryLines(), Sorted({std::string(root.root) + "\\Vantrell",
                                         std::string(root.root) + "\\Vantrell [] = sz:x"}));
      // Removing with the same script takes away the key and its default value, leaving the
      // registry empty.
      ASSERT_EQ(Run(script, kRemove), S_OK);
      EXPECT_EQ(RegistryLines(), Lines_{});
      ExpectNoLeaks();
    }
  }
}

// The registry calls of a call log, in order.
std::vector<std::string> RegistryCalls(const std::vector<std::string>& log) {
  std::vector<std::string> calls;
  for (const std::string& call : log) {
    // rfind from position 0 matches only a prefix, so this keeps the entries whose name starts
    // with Reg.
    if (call.rfind("Reg", 0) == 0) calls.push_back(call);
  }
  return calls;
}

TEST_F(WalkTest, EmptyScriptMakesNoRegistryCall) {
  for (ScriptDirection direction : {kRegister, kRemove}) {
    pt::ResetCallLog();
    // An empty script succeeds in both directions without a single registry call.
    EXPECT_EQ(Run(u"", direction), S_OK);
    EXPECT_EQ(RegistryCalls(pt::CallLog()), std::vector<std::string>{});
  }
}

TEST_F(WalkTest, ScriptStructure) {
  // A root block needs a whole root key name followed by a token that opens a block; anything else
  // fails before the registry is touched. After a root name, any token starting with { opens the
  // block, and any token starting with } closes one. Inside a block, a longer token starting with
  // { is a key name. Key names may hold no backslash, but value names may. A value name may be 258
  // units and a token 4094. A failure after a complete root block leaves that block's keys.
  const std::vector<WalkCase> cases = {
      {"blanks only", {}, u" \r\n\t ", kRegister, DISP_E_EXCEPTION, {}},
      {"root name with a path", {}, u"HKLM\\Software { A }", kRegister, DISP_E_EXCEPTION, {}},
      {"root name with a separator", {}, u"HKLM\\ { A }", kRegister, DISP_E_EXCEPTION, {}},
      {"unknown root name", {}, u"HKLMX { A }", kRegister, DISP_E_EXCEPTION, {}},
      {"short root name", {}, u"HKEY_LOCAL { A }", kRegister, DISP_E_EXCEPTION, {}},
      {"no brace after the root", {}, u"HKLM A { }", kRegister, DISP_E_EXCEPTION, {}},
      {"root name alone", {}, u"HKLM", kRegister, DISP_E_EXCEPTION, {}},
      // The undo stops where the registration did: A's block is not over.
      {"block never closed", {}, u"HKCU { A { B }", kRegister, DISP_E_EXCEPTION, {"HKCU\\A"}},
      {"block never closed", {}, u"HKCU { A { B }", kRemove, DISP_E_EXCEPTION, {}},
      {"brace instead of a root", {}, u"{ A }", kRegister, DISP_E_EXCEPTION, {}},
      {"any token beginning with { opens a root block",
       {},
       u"HKCU {ignored A }",
       kRegister,
       S_OK,
       {"HKCU\\A"}},
      {"any token beginning with } closes a block",
       {},
       u"HKCU { A { B }x C }y",
       kRegister,
       S_OK,
       {"HKCU\\A", "HKCU\\A\\B", "HKCU\\C"}},
      {"a longer token beginning with { is a key name",
       {},
       u"HKCU { {A }",
       kRegister,
       S_OK,
       {"HKCU\\{A"}},
      {"blocks need blanks around braces", {}, u"HKCU { A{ }", kRegister, S_OK, {"HKCU\\A{"}},
      {"a quoted brace is a brace",
       {},
       u"HKCU '{' A '{' B '}' '}'",
       kRegister,
       S_OK,
       {"HKCU\\A", "HKCU\\A\\B"}},
      {"junk after the last block",
       {},
       u"HKCU { A } junk",
       kRegister,
       DISP_E_EXCEPTION,
       {"HKCU\\A"}},
      {"two root blocks",
       {},
       u"HKCU { A } HKLM { B }\r\n",
       kRegister,
       S_OK,
       {"HKCU\\A", "HKLM\\B"}},
      {"a key name holds no backslash", {}, u"HKCU { A\\B }", kRegister, DISP_E_EXCEPTION, {}},
      {"a key name holds no backslash",
       {"HKCU\\A\\B"},
       u"HKCU { A\\B }",
       kRemove,
       DISP_E_EXCEPTION,
       {"HKCU\\A", "HKCU\\A\\B"}},
      {"nor after ForceRemove, before anything is deleted",
       {"HKCU\\A\\B"},
       u"HKCU { ForceRemove A\\B }",
       kRegister,
       DISP_E_EXCEPTION,
       {"HKCU\\A", "HKCU\\A\\B"}},
      {"nor after Delete",
       {"HKCU\\A\\B"},
       u"HKCU { Delete A\\B }",
       kRegister,
       DISP_E_EXCEPTION,
       {"HKCU\\A", "HKCU\\A\\B"}},
      {"nor after Delete in removal",
       {"HKCU\\A\\B"},
       u"HKCU { Delete A\\B }",
       kRemove,
       DISP_E_EXCEPTION,
       {"HKCU\\A", "HKCU\\A\\B"}},
      {"nor after NoRemove", {}, u"HKCU { NoRemove A\\B }", kRegister, DISP_E_EXCEPTION, {}},
      {"a value name may hold one",
       {},
       u"HKCU { A { val 'x\\y' = s v } }",
       kRegister,
       S_OK,
       {"HKCU\\A", "HKCU\\A [x\\y] = sz:v"}},
      {"a value name needs =", {}, u"HKCU { val v s x }", kRegister, DISP_E_EXCEPTION, {}},
      {"a value name needs =", {}, u"HKCU { val v s x }", kRemove, DISP_E_EXCEPTION, {}},
      {"Val at the end", {}, u"HKCU { Val", kRegister, DISP_E_EXCEPTION, {}},
      {"a marking at the end", {}, u"HKCU { ForceRemove", kRegister, DISP_E_EXCEPTION, {}},
      {"a value name of 258 units",
       {},
       u"HKCU { val " + std::u16string(258, u'n') + u" = s v }",
       kRegister,
       S_OK,
       {"HKCU [" + std::string(258, 'n') + "] = sz:v"}},
      {"a value name of 259 units",
       {},
       u"HKCU { val " + std::u16string(259, u'n') + u" = s v }",
       kRegister,
       DISP_E_EXCEPTION,
       {}},
      {"a token of 4094 units",
       {},
       u"HKCU { A = s '" + std::u16string(4094, u'v') + u"' }",
       kRegister,
       S_OK,
       {"HKCU\\A", "HKCU\\A [] = sz:" + std::string(4094, 'v')}},
      // The undo stops at the same token, before it could judge A.
      {"a token of 4095 units",
       {},
       u"HKCU { A = s '" + std::u16string(4095, u'v') + u"' }",
       kRegister,
       DISP_E_EXCEPTION,
       {"HKCU\\A"}},
      // Longer than the key-name copy, and than any key name the registry takes.
      {"a key name of 300 units",
       {},
       u"HKCU { " + std::u16string(300, u'k') + u" }",
       kRegister,
       kInvalidParameter,
       {}},
      {"a key name of 300 units",
       {"HKCU\\" + std::string(255, 'k')},
       u"HKCU { " + std::u16string(300, u'k') + u" }",
       kRemove,
       kInvalidParameter,
       {"HKCU\\" + std::string(255, 'k')}},
  };
  RunCases(cases);
}

// A "{" where an entry is expected is refused in both modes: only a key
// entry may be followed by a block.
TEST_F(WalkTest, BraceWhereAnEntryIsExpected) {
  // The error is met only when the brace is read, so earlier entries have already acted: K and A
  // are deleted before the run fails.
  const std::vector<WalkCase> cases = {
      {"after a value", {}, u"HKCU { K val v = s x { W } }", kRegister, DISP_E_EXCEPTION, {}},
      {"after a value",
       {"HKCU\\K"},
       u"HKCU { K val v = s x { W } }",
       kRemove,
       DISP_E_EXCEPTION,
       {}},
      {"after a Delete entry",
       {"HKCU\\A\\B"},
       u"HKCU { Delete A { B } }",
       kRegister,
       DISP_E_EXCEPTION,
       {}},
      {"after a Delete entry with a value",
       {},
       u"HKCU { Delete A = s x { B } }",
       kRegister,
       DISP_E_EXCEPTION,
       {}},
      {"first in a block", {}, u"HKCU { { } }", kRegister, DISP_E_EXCEPTION, {}},
      {"first in a block", {}, u"HKCU { { } }", kRemove, DISP_E_EXCEPTION, {}},
      {"after a key's block", {}, u"HKCU { A { } { } }", kRegister, DISP_E_EXCEPTION, {}},
      // In removal a Delete entry is a key entry, and its block is walked.
      {"Delete with a block in removal",
       {"HKCU\\A\\B"},
       u"HKCU { Delete A { B } }",
       kRemove,
       S_OK,
       {}},
  };
  RunCases(cases);
}

TEST_F(WalkTest, MarkingsAndKeywords) {
  // Keywords match in any case, quoted or bare. In registration, NoRemove A and ForceRemove B are
  // created, with ForceRemove first clearing B, and Delete C removes C with its content. In
  // removal, NoRemove keeps A while its named value goes, and Delete and ForceRemove keys are
  // removed like unmarked ones unless they hold keys the script does not name. After a marking,
  // the next token is still checked for Val and NoRemove.
  const std::vector<WalkCase> cases = {
      {"keywords in any case and quoted",
       {"HKCU\\B\\Old", "HKCU\\C\\Sub"},
       u"HKCU { 'noremove' A { 'VAL' v = s 1 } FORCEREMOVE B { vAl w = S 2 } dElEtE C }",
       kRegister,
       S_OK,
       {"HKCU\\A", "HKCU\\A [v] = sz:1", "HKCU\\B", "HKCU\\B [w] = sz:2"}},
      {"keywords in any case and quoted: removal",
       {"HKCU\\A [v] = sz:1", "HKCU\\B [w] = sz:2", "HKCU\\C"},
       u"HKCU { 'noremove' A { 'VAL' v = s 1 } FORCEREMOVE B { vAl w = S 2 } dElEtE C }",
       kRemove,
       S_OK,
       {"HKCU\\A"}},
      {"ForceRemove clears a key before the block fills it",
       {"HKCU\\F\\Sub\\Deep", "HKCU\\F [old] = sz:1", "HKCU\\F\\Other [x] = sz:2"},
       u"HKCU { ForceRemove F { val new = s 3 Kept } }",
       kRegister,
       S_OK,
       {"HKCU\\F", "HKCU\\F [new] = sz:3", "HKCU\\F\\Kept"}},
      {"ForceRemove of a key that is not there",
       {},
       u"HKCU { ForceRemove F }",
       kRegister,
       S_OK,
       {"HKCU\\F"}},
      {"ForceRemove in removal is an unmarked key",
       {"HKCU\\F [new] = sz:3", "HKCU\\F\\Kept", "HKCU\\F\\Foreign"},
       u"HKCU { ForceRemove F { val new = s 3 Kept } }",
       kRemove,
       S_OK,
       {"HKCU\\F", "HKCU\\F\\Foreign"}},
      {"Delete deletes and creates nothing, passing over an assignment",
       {"HKCU\\D\\Sub [x] = sz:1"},
       u"HKCU { Delete D = s 'x' Next }",
       kRegister,
       S_OK,
       {"HKCU\\Next"}},
      {"Delete in removal is an unmarked key",
       {"HKCU\\D [x] = sz:1", "HKCU\\E\\Sub"},
       u"HKCU { Delete D = s 'x' Delete E }",
       kRemove,
       S_OK,
       {"HKCU\\E", "HKCU\\E\\Sub"}},
      {"the token after ForceRemove is tested for Val",
       {"HKCU\\Val\\Sub"},
       u"HKCU { ForceRemove val x = s y }",
       kRegister,
       S_OK,
       {"HKCU [x] = sz:y"}},
      {"the token after ForceRemove is tested for NoRemove",
       {"HKCU\\NoRemove"},
       u"HKCU { ForceRemove NoRemove K }",
       kRegister,
       S_OK,
       {"HKCU\\K"}},
      {"the token after NoRemove is tested for Val",
       {"HKCU [v] = sz:1"},
       u"HKCU { NoRemove Val v = s 1 }",
       kRemove,
       S_OK,
       {"HKCU [v] = sz:1"}},
      {"the value name is never a keyword",
       {},
       u"HKCU { val NoRemove = s 1 val Val = s 2 }",
       kRegister,
       S_OK,
       {"HKCU [NoRemove] = sz:1", "HKCU [Val] = sz:2"}},
      {"a key default value",
       {},
       u"HKCU { A = s 'Messages' { val v = d 7 } }",
       kRegister,
       S_OK,
       {"HKCU\\A", "HKCU\\A [] = sz:Messages", "HKCU\\A [v] = dword:7"}},
      {"a key default value in removal",
       {"HKCU\\A [] = sz:Messages", "HKCU\\A [other] = sz:x"},
       u"HKCU { A = s 'Messages' { val v = d 7 } }",
       kRemove,
       S_OK,
       {}},
      {"NoRemove keeps a key that its block empties",
       {"HKCU\\N [v] = sz:1", "HKCU\\N\\Child"},
       u"HKCU { NoRemove N { val v = s 1 Child } }",
       kRemove,
       S_OK,
       {"HKCU\\N"}},
      {"a key with a foreign sub-key stays, its named values go",
       {"HKCU\\A [v] = sz:1", "HKCU\\A [w] = sz:2", "HKCU\\A\\B", "HKCU\\A\\Foreign"},
       u"HKCU { A { val v = s 1 B } }",
       kRemove,
       S_OK,
       {"HKCU\\A", "HKCU\\A [w] = sz:2", "HKCU\\A\\Foreign"}},
      {"removal of what is not there",
       {"HKCU\\Other"},
       u"HKCU { A { val v = s 1 B } val w = s 2 }",
       kRemove,
       S_OK,
       {"HKCU\\Other"}},
      {"a value in a root block",
       {},
       u"HKCU { val RootValue = s x }",
       kRegister,
       S_OK,
       {"HKCU [RootValue] = sz:x"}},
      {"a value in a root block: removal",
       {"HKCU [RootValue] = sz:x", "HKCU [Other] = sz:y"},
       u"HKCU { val RootValue = s x }",
       kRemove,
       S_OK,
       {"HKCU [Other] = sz:y"}},
      // The root is opened for writing only: denying anything else does not matter.
      {"a value in a root block: removal opens the root with KEY_WRITE",
       {"HKCU [RootValue] = sz:x"},
       u"HKCU { val RootValue = s x }",
       kRemove,
       S_OK,
       {},
       [] { pt::DenyAccess(platform::HKEY_CURRENT_USER, u"", platform::KEY_QUERY_VALUE); }},
      {"a value in a root block: removal without KEY_WRITE fails",
       {"HKCU [RootValue] = sz:x"},
       u"HKCU { val RootValue = s x }",
       kRemove,
       kAccessDenied,
       {"HKCU [RootValue] = sz:x"},
       [] { pt::DenyAccess(platform::HKEY_CURRENT_USER, u"", platform::KEY_SET_VALUE); }},
      {"the same for a value in a nested block",
       {"HKCU\\A [v] = sz:x"},
       u"HKCU { A { val v = s x } }",
       kRemove,
       kAccessDenied,
       {"HKCU\\A", "HKCU\\A [v] = sz:x"},
       [] { pt::DenyAccess(platform::HKEY_CURRENT_USER, u"A", platform::KEY_SET_VALUE); }},
  };
  RunCases(cases);
}

TEST_F(WalkTest, ProtectedKeyNames) {
  // The names for which IsProtectedKeyName holds. They match whole and in any case, so adding a
  // trailing s or dropping the first letter no longer matches.
  const char16_t* protectedNames[] = {u"AppID",    u"CLSID",     u"Component Categories",
                                      u"FileType", u"Interface", u"Hardware",
                                      u"Mime",     u"SAM",       u"SECURITY",
                                      u"SYSTEM",   u"Software",  u"TypeLib"};
  for (const char16_t* name : protectedNames) {
    std::u16string upper(name);
    std::u16string lower(name);
    // ASCII-only case changes, which are enough for these names.
    for (char16_t& c : upper) c = (c >= u'a' && c <= u'z') ? c - 0x20 : c;
    for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? c + 0x20 : c;
    EXPECT_TRUE(IsProtectedKeyName(name)) << Utf16ToUtf8(name);
    EXPECT_TRUE(IsProtectedKeyName(upper.c_str())) << Utf16ToUtf8(upper);
    EXPECT_TRUE(IsProtectedKeyName(lower.c_str())) << Utf16ToUtf8(lower);
    EXPECT_FALSE(IsProtectedKeyName((std::u16string(name) + u"s").c_str())) << Utf16ToUtf8(name);
    EXPECT_FALSE(IsProtectedKeyName(std::u16string(name).substr(1).c_str())) << Utf16ToUtf8(name);
  }
  // Neither the empty name nor the first word of Component Categories is protected.
  EXPECT_FALSE(IsProtectedKeyName(u""));
  EXPECT_FALSE(IsProtectedKeyName(u"Component"));

  // The cases show ForceRemove and Delete leaving a protected key and its content in place, judged
  // by the key's own name under any parent: clsid survives Delete, while SoftwareX is cleared like
  // any other key.
  const std::vector<WalkCase> cases = {
      {"ForceRemove Software keeps its content",
       {"HKCU\\Software\\Keep [k] = sz:1"},
       u"HKCU { ForceRemove Software { val x = s 1 } }",
       kRegister,
       S_OK,
       {"HKCU\\Software", "HKCU\\Software\\Keep", "HKCU\\Software\\Keep [k] = sz:1",
        "HKCU\\Software [x] = sz:1"}},
      {"under any parent, in any case",
       {"HKCU\\Other\\clsid\\Keep", "HKCU\\Other\\SoftwareX\\Gone"},
       u"HKCU { NoRemove Other { Delete 'CLSID' ForceRemove SoftwareX } }",
       kRegister,
       S_OK,
       {"HKCU\\Other", "HKCU\\Other\\clsid", "HKCU\\Other\\clsid\\Keep", "HKCU\\Other\\SoftwareX"}},
      {"the list plays no part in removal",
       {"HKCU\\Software [x] = sz:1"},
       u"HKCU { ForceRemove Software { val x = s 1 } }",
       kRemove,
       S_OK,
       {}},
  };
  RunCases(cases);
}

TEST_F(WalkTest, SkipModeTouchesNothingBelowAMissingKey) {
  // Missing cannot be opened, so its whole block is read in skip mode; the one failed open is the
  // only registry call.
  pt::ResetCallLog();
  EXPECT_EQ(Run(u"HKCU { Missing { val v = s 1 Deeper { val w = m 'x' Deepest } } }", kRemove),
            S_OK);
  EXPECT_EQ(RegistryCalls(pt::CallLog()), std::vector<std::string>{"RegOpenKeyExW"});
}

// A script error inside a block read in skip mode ends the removal as it
// does anywhere else: nothing after the error is touched, so nothing the
// broken block's remains happen to spell is deleted.
TEST_F(WalkTest, AScriptErrorInSkipModeEndsTheRemoval) {
  // Probe holds a sub-key x and a value v, both of which a misread of a broken block's remains
  // could name.
  const Lines_ probe = {"HKCU\\Probe", "HKCU\\Probe\\x", "HKCU\\Probe [v] = sz:1"};
  const std::vector<WalkCase> cases = {
      // Read on after the error, "val x = s 1" would name the key x.
      {"a value entry without its assignment", probe,
       u"HKCU { NoRemove Probe { Missing { val } val x = s 1 } }", kRemove, DISP_E_EXCEPTION,
       probe},
      {"a key name with a backslash, two levels down", probe,
       u"HKCU { NoRemove Probe { Missing { Deeper { a\\b } } x val v = s 1 } }", kRemove,
       DISP_E_EXCEPTION, probe},
      {"a block after a value entry", probe,
       u"HKCU { NoRemove Probe { Missing { val w = s 2 { x } } } }", kRemove, DISP_E_EXCEPTION,
       probe},
      // The same script is refused in registration, where the undo stops at
      // the same place.
      {"a value entry without its assignment",
       {"HKCU\\Probe"},
       u"HKCU { NoRemove Probe { Missing { val } val x = s 1 } }",
       kRegister,
       DISP_E_EXCEPTION,
       {"HKCU\\Probe", "HKCU\\Probe\\Missing"}},
      // Well-formed skipped blocks are passed over as before.
      {"a well-formed skipped block",
       probe,
       u"HKCU { Probe { Missing { val v = s 1 Deeper { x } } x val v = s 1 } }",
       kRemove,
       S_OK,
       {}},
  };
  RunCases(cases);
}

TEST_F(WalkTest, KeysThatCannotBeOpened) {
  const std::vector<WalkCase> cases = {
      // The block of the key is read in skip mode; the run then fails and
      // goes no further.
      {"removal: a key exists but cannot be opened for reading",
       {"HKCU\\A [v] = sz:1", "HKCU\\A\\B", "HKCU\\Z"},
       u"HKCU { A { val v = s 1 B } Z }",
       kRemove,
       kAccessDenied,
       {"HKCU\\A", "HKCU\\A [v] = sz:1", "HKCU\\A\\B", "HKCU\\Z"},
       [] { pt::DenyAccess(platform::HKEY_CURRENT_USER, u"A", platform::KEY_READ); }},
      {"removal: a key that can be read but not deleted",
       {"HKCU\\A"},
       u"HKCU { A }",
       kRemove,
       kAccessDenied,
       {"HKCU\\A"},
       [] { pt::DenyAccess(platform::HKEY_CURRENT_USER, u"A", kDeleteAccess); }},
      // Opened for reading only: the value cannot be written, and the undo
      // removes what it can.
      {"registration: a key that can only be read",
       {"HKCU\\A"},
       u"HKCU { New A { val v = s 1 } }",
       kRegister,
       kAccessDenied,
       {"HKCU\\A"},
       [] { pt::DenyAccess(platform::HKEY_CURRENT_USER, u"A", platform::KEY_SET_VALUE); }},
      {"registration: a key that can be neither opened nor created",
       {"HKCU\\A"},
       u"HKCU { New A { val v = s 1 } }",
       kRegister,
       kAccessDenied,
       {"HKCU\\A"},
       [] { pt::DenyAccess(platform::HKEY_CURRENT_USER, u"A", platform::KEY_READ); }},
  };
  RunCases(cases);
}

TEST_F(WalkTest, AFailedRootBlockIsUndone) {
  // Three root blocks; registration fails at C, whose type letter x is unknown.
  const std::u16string script =
      u"HKCU { A { val v = s 1 } }\r\n"
      u"HKLM { NoRemove N { val w = s 2 Inner } B { val w = s 2 } C = x 'bad' D }\r\n"
      u"HKCR { Later }";
  // In the second case, the undo walks HKLM's block past C's assignment to D, so D and its value
  // go even though registration never reached D. N keeps its value old, since only the values the
  // script names are removed.
  const std::vector<WalkCase> cases = {
      // The first block stays; the second is walked again in removal mode:
      // its values go, its keys go unless NoRemove or holding foreign keys;
      // the third is never reached.
      {"failure in the second of three blocks",
       {"HKLM\\B\\Foreign"},
       script,
       kRegister,
       DISP_E_EXCEPTION,
       {"HKCU\\A", "HKCU\\A [v] = sz:1", "HKLM\\N", "HKLM\\B", "HKLM\\B\\Foreign"}},
      {"the undo also takes what was there before",
       {"HKLM\\D [x] = sz:1", "HKLM\\N [old] = sz:1"},
       script,
       kRegister,
       DISP_E_EXCEPTION,
       {"HKCU\\A", "HKCU\\A [v] = sz:1", "HKLM\\N", "HKLM\\N [old] = sz:1"}},
      {"failure in the first block: nothing after it",
       {},
       u"HKCU { A = s x B = q y } HKLM { C }",
       kRegister,
       DISP_E_EXCEPTION,
       {}},
  };
  RunCases(cases);
}

// Keys may stand at most MaxKeyBlockDepth levels below the root key; the
// block of a key at that level may be empty or hold values, but no key.
TEST_F(WalkTest, NestingDepth) {
  // `keys` keys, each in the block of the one before, the last followed by
  // `last` (e.g. a block of its own).
  auto nested = [](int keys, const std::u16string& last = u"") {
    // For example, nested(2) is "HKCU { K { K } }", with last placed right after the innermost K.
    std::u16string script = u"HKCU {";
    for (int i = 1; i <= keys; ++i) script += i < keys ? u" K {" : u" K";
    script += last;
    for (int i = 1; i <= keys; ++i) script += u" }";
    return script;
  };
  // The registry lines for levels nested keys named K; chain(2) is HKCU\K and HKCU\K\K. When
  // lastValue is given, a line for it is added on the deepest key.
  auto chain = [](int levels, const std::string& lastValue = "") {
    Lines_ lines;
    std::string path = "HKCU";
    for (int i = 1; i <= levels; ++i) lines.push_back(path += "\\K");
    if (!lastValue.empty()) lines.push_back(path + " " + lastValue);
    return lines;
  };
  // The deepest level at which a key may stand.
  const int deepest = MaxKeyBlockDepth;
  // A key one level past the limit is refused in either direction. Even in skip mode, with nothing
  // in the registry, nested(5000) is refused for its depth.
  const std::vector<WalkCase> cases = {
      {"deepest key", {}, nested(deepest), kRegister, S_OK, chain(deepest)},
      {"deepest key", chain(deepest), nested(deepest), kRemove, S_OK, {}},
      {"deepest key with an empty block",
       {},
       nested(deepest, u" { }"),
       kRegister,
       S_OK,
       chain(deepest)},
      {"deepest key with an empty block",
       chain(deepest),
       nested(deepest, u" { }"),
       kRemove,
       S_OK,
       {}},
      {"deepest key with a block of values",
       {},
       nested(deepest, u" = s d { val v = d 1 NoRemove val w = s 2 }"),
       kRegister,
       S_OK,
       Sorted([&] {
         // The deepest key's default value and its two named values; the whole list is sorted to
         // match the registry lines.
         Lines_ lines = chain(deepest, "[] = sz:d");
         lines.push_back(chain(deepest).back() + " [v] = dword:1");
         lines.push_back(chain(deepest).back() + " [w] = sz:2");
         return lines;
       }())},
      {"deepest key with a block of values",
       chain(deepest, "[w] = sz:2"),
       nested(deepest, u" { val v = d 1 NoRemove val w = s 2 }"),
       kRemove,
       S_OK,
       {}},
      // One key deeper is refused before anything is done about it; the undo
      // stops at the same place, so the keys it created stay.
      {"a key below the deepest",
       {},
       nested(deepest + 1),
       kRegister,
       DISP_E_EXCEPTION,
       chain(deepest)},
      {"a key below the deepest", chain(deepest), nested(deepest + 1), kRemove, DISP_E_EXCEPTION,
       chain(deepest)},
      {"a marked key below the deepest", chain(deepest + 1), nested(deepest, u" { Delete K }"),
       kRegister, DISP_E_EXCEPTION, chain(deepest + 1)},
      {"a marked key below the deepest", chain(deepest + 1), nested(deepest, u" { ForceRemove K }"),
       kRemove, DISP_E_EXCEPTION, chain(deepest + 1)},
      // In skip mode the depth is checked all the same.
      {"far too deep, nothing there", {}, nested(5000), kRemove, DISP_E_EXCEPTION, {}},
  };
  RunCases(cases);
}

TEST_F(WalkTest, RegisteringTwiceGivesTheSameState) {
  // A script using every marking and every value type. Registering it twice must give the same
  // registry, since ForceRemove clears Vantrell before it is filled again.
  const std::u16string script =
      u"HKCU { NoRemove Software { ForceRemove Vantrell { val s = s x val m = m 'a\\0b' "
      u"val d = d 7 val b = b 0aFF Sub = s y { Deeper } } Delete Old } }";
  // Old exists with a sub-key, so the Delete entry has something to remove.
  Prepare({"HKCU\\Software\\Old\\Sub"});
  ASSERT_EQ(Run(script, kRegister), S_OK);
  // The state after one registration; the second registration must reproduce it exactly.
  const Lines_ once = RegistryLines();
  ASSERT_EQ(Run(script, kRegister), S_OK);
  EXPECT_EQ(RegistryLines(), once);
  // Old is gone, and Vantrell holds exactly what the script names.
  EXPECT_EQ(
      once,
      Sorted({"HKCU\\Software", "HKCU\\Software\\Vantrell", "HKCU\\Software\\Vantrell [s] = sz:x",
              "HKCU\\Software\\Vantrell [m] = multi:a|b||",
              "HKCU\\Software\\Vantrell [d] = dword:7", "HKCU\\Software\\Vantrell [b] = type3:0aff",
              "HKCU\\Software\\Vantrell\\Sub", "HKCU\\Software\\Vantrell\\Sub [] = sz:y",
              "HKCU\\Software\\Vantrell\\Sub\\Deeper"}));
  // Removal leaves only Software, which NoRemove keeps; Vantrell goes with all it holds.
  ASSERT_EQ(Run(script, kRemove), S_OK);
  EXPECT_EQ(RegistryLines(), Lines_{"HKCU\\Software"});
}

// The walk allocates nothing: a script with twice the keys and small values
// takes as many heap blocks as the shorter one (those of its large values).
TEST_F(WalkTest, TheWalkAllocatesNothing) {
  // A script of keys copies of the same key block with small values, plus two fixed large values:
  // a list of 200 units and 1000 hex digits, which make 500 bytes.
  auto scriptOf = [](int keys) {
    std::u16string script = u"HKCU { NoRemove Software { ForceRemove Vantrell {";
    for (int i = 0; i < keys; ++i) {
      const std::u16string n = Widen(std::to_string(i));
      // n makes each key name and its number value differ.
      script += u" K" + n + u" = s 'default' { val s = s x val d = d " + n +
                u" val m = m 'a\\0b' val b = b 0aff Sub { Deep } }";
    }
    script += u" val BigMulti = m '" + std::u16string(200, u'm') + u"'";
    script += u" val BigBinary = b " + std::u16string(1000, u'f');
    return script + u" } } }";
  };
  for (ScriptDirection direction : {kRegister, kRemove}) {
    // The heap blocks taken by the runs with 100 and with 200 keys.
    int heapBlocks[2] = {};
    for (int size = 0; size < 2; ++size) {
      const std::u16string script = scriptOf(100 * (size + 1));
      // Removal needs the keys in place. This registration runs before the log is reset, so its
      // allocations are not counted.
      if (direction == kRemove) ASSERT_EQ(Run(script, kRegister), S_OK);
      pt::ResetCallLog();
      ASSERT_EQ(Run(script, direction), S_OK);
      // Both malloc and calloc count as heap blocks.
      heapBlocks[size] = pt::CallCount("malloc") + pt::CallCount("calloc");
      ExpectNoLeaks();
    }
    // Doubling the number of keys must not add a single heap block.
    EXPECT_EQ(heapBlocks[1], heapBlocks[0])
        << (direction == kRegister ? "registration" : "removal");
  }
  // After the last removal, only Software remains, kept by NoRemove.
  EXPECT_EQ(RegistryLines(), Lines_{"HKCU\\Software"});
}

}  // namespace
}  // namespace messages::testing
