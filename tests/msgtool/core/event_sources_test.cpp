// Where msgtool evtx finds an event source's message files: registry
// exports read back (both forms, every value form, continuation lines,
// deletions, the errors with their lines), the sources they declare, the
// Windows defaults of environment variables, Windows paths found on a copy
// of the volume ignoring case, and the reasons of message files that cannot
// be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/run_directory.h"
#include "tools/msgtool/core/event_text.h"
#include "tools/msgtool/core/reg_export.h"
#include "tools/msgtool/core/windows_paths.h"

namespace msgtool {
namespace {

// Builds the bytes of a UTF-16LE text file: the byte order mark FF FE, then each code unit with
// its low byte first, so u"A" gives FF FE 41 00. Unlike Utf16Data, no zero terminator is added.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Builds the data the tests expect of a string value: each code unit with its low byte first, then
// two zero bytes as the terminator, and no byte order mark. For example, u"%" gives 25 00 00 00.
std::vector<std::uint8_t> Utf16Data(const std::u16string& text) {
  std::vector<std::uint8_t> data;
  for (char16_t unit : text) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// Returns the first value named exactly `name` in any key whose path equals `key`, searching the
// keys in order, or nullptr. Both comparisons are case-sensitive, so lookups must use the spelling
// the reader kept.
const platform::RegistryValue* Find(const std::vector<platform::RegistryKey>& keys,
                                    const std::u16string& key, const std::u16string& name) {
  for (const platform::RegistryKey& k : keys) {
    if (k.path != key) continue;
    for (const platform::RegistryValue& v : k.values) {
      if (v.name == name) return &v;
    }
  }
  return nullptr;
}

TEST(RegExportTest, ReadsEveryValueFormOfBothForms) {
  // Covers the default value @ with escaped quotes and backslashes, a dword, a hex list continued
  // onto an indented line, hex(2), a comment, a value set and then deleted with =-, a subkey, and
  // the first key opened again in lower case.
  const std::u16string version5 =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_LOCAL_MACHINE\\A]\r\n"
      u"@=\"default \\\"quoted\\\" C:\\\\dir\"\r\n"
      u"\"Number\"=dword:0000002a\r\n"
      u"\"Bytes\"=hex:01,ff,\\\r\n  02\r\n"
      u"\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      u"; a comment\r\n"
      u"\"Gone\"=\"x\"\r\n"
      u"\"Gone\"=-\r\n"
      u"[HKEY_LOCAL_MACHINE\\A\\B]\r\n"
      u"\"v\"=\"1\"\r\n"
      u"[hkey_local_machine\\a]\r\n"
      u"\"Later\"=\"2\"\r\n";
  const std::vector<platform::RegistryKey> keys = ReadRegExport(Utf16File(version5));
  // Only A and A\B are kept: the lower-case [hkey_local_machine\a] joins the existing key instead
  // of adding a third one.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(platform::RegistryText(*Find(keys, u"HKEY_LOCAL_MACHINE\\A", u"")),
            u"default \"quoted\" C:\\dir");
  // dword:0000002a becomes four little-endian bytes, 2a 00 00 00.
  EXPECT_EQ(Find(keys, u"HKEY_LOCAL_MACHINE\\A", u"Number")->data,
            (std::vector<std::uint8_t>{0x2a, 0, 0, 0}));
  // The backslash that ends the line carries the hex list onto the next line, and that line's
  // leading spaces are skipped, giving 01 ff 02.
  EXPECT_EQ(Find(keys, u"HKEY_LOCAL_MACHINE\\A", u"Bytes")->data,
            (std::vector<std::uint8_t>{1, 0xff, 2}));
  const platform::RegistryValue* expand = Find(keys, u"HKEY_LOCAL_MACHINE\\A", u"Expand");
  EXPECT_EQ(expand->type, platform::REG_EXPAND_SZ);
  // Read as UTF-16, 25 00 41 00 25 00 00 00 is "%A%" plus its terminator, and RegistryText leaves
  // the variable unexpanded.
  EXPECT_EQ(platform::RegistryText(*expand), u"%A%");
  EXPECT_EQ(Find(keys, u"HKEY_LOCAL_MACHINE\\A", u"Gone"), nullptr);
  EXPECT_NE(Find(keys, u"HKEY_LOCAL_MACHINE\\A", u"Later"), nullptr);  // the key opened again

  // REGEDIT4: ANSI text, its string types' bytes converted to UTF-16; and
  // UTF-8 text without a byte order mark.
  const std::string regedit4 =
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Caf\xE9]\r\n\"S\"=\"\xE9\"\r\n"
      "\"E\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,e9,00\r\n";
  // Under the REGEDIT4 header the byte E9 is read as U+00E9, both in the key's name and in the
  // quoted string.
  const std::vector<platform::RegistryKey> ansi = ReadRegExport(regedit4);
  ASSERT_EQ(ansi.size(), 1u);
  EXPECT_EQ(ansi[0].path, u"HKEY_LOCAL_MACHINE\\Caf\u00e9");
  // The hex(2) bytes here are single-byte text: each byte becomes one UTF-16 unit, and the one 00
  // becomes the two-byte terminator that Utf16Data appends.
  EXPECT_EQ(Find(ansi, ansi[0].path, u"E")->data, Utf16Data(u"%SystemRoot%\\\u00e9"));
  EXPECT_EQ(platform::RegistryText(*Find(ansi, ansi[0].path, u"S")), u"\u00e9");
  // With no byte order mark, C3 A9 decodes to U+00E9 and E2 98 BA decodes to U+263A.
  const std::vector<platform::RegistryKey> utf8 =
      ReadRegExport("Windows Registry Editor Version 5.00\n[K\xC3\xA9]\n\"S\"=\"\xE2\x98\xBA\"\n");
  EXPECT_EQ(platform::RegistryText(*Find(utf8, u"K\u00e9", u"S")), u"\u263a");
}

// [-a\b] matches ignoring case and removes A\B and its descendant A\B\C. It does not remove A\BB,
// because only a prefix ending at a backslash counts.
TEST(RegExportTest, DeletedKeysTakeTheirSubkeys) {
  const std::vector<platform::RegistryKey> keys =
      ReadRegExport("REGEDIT4\n[A]\n[A\\B]\n[A\\B\\C]\n[A\\BB]\n[-a\\b]\n[D]\n");
  std::vector<std::u16string> paths;
  for (const platform::RegistryKey& key : keys) paths.push_back(key.path);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"A", u"A\\BB", u"D"}));
}

// What deletions leave, in order: a key deleted and opened again comes
// after the keys opened since, without its old values; a value deleted and
// set again comes after the values set since; a value set again (in any
// case) stays where it was first set, with its new name and data.
TEST(RegExportTest, DeletionsAndRepeatsKeepTheOrderOfFirstSetting) {
  // Worked trace: [-a] removes A and A\S, along with x. In B, "P"=- deletes p, "R" replaces r in
  // place under its new name, and p=5 is appended. Reopened after C, a comes last, keeping its new
  // spelling.
  const std::vector<platform::RegistryKey> keys = ReadRegExport(
      "REGEDIT4\n[A]\n\"x\"=\"1\"\n[A\\S]\n[B]\n\"p\"=\"1\"\n\"q\"=\"2\"\n\"r\"=\"3\"\n"
      "\"P\"=-\n\"R\"=\"4\"\n\"p\"=\"5\"\n[-a]\n[C]\n[a]\n\"y\"=\"6\"\n");
  std::vector<std::u16string> paths;
  for (const platform::RegistryKey& key : keys) paths.push_back(key.path);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"B", u"C", u"a"}));
  std::vector<std::u16string> values;
  for (const platform::RegistryValue& value : keys[0].values)
    values.push_back(value.name + u"=" + *platform::RegistryText(value));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"q=2", u"R=4", u"p=5"}));
  // The reopened a holds only y: the x that A had before its deletion does not return.
  ASSERT_EQ(keys[2].values.size(), 1u);
  EXPECT_EQ(keys[2].values[0].name, u"y");
}

// Every case must throw a RegExportError whose message is exactly the given text. Lines are
// counted from 1, starting at the header.
TEST(RegExportTest, RefusesWhatItCannotReadNamingTheLine) {
  struct Case {
    std::string file;
    std::string error;
  };
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const Case cases[] = {
      {"", "empty"},
      {"[A]\n",
       "not a registry export (no \"Windows Registry Editor Version 5.00\" or "
       "\"REGEDIT4\" header)"},
      {"\xFF\xFE\x41", "UTF-16 text of an odd number of bytes"},
      {header + "\"v\"=\"x\"\n", "line 2: a value outside a key"},
      {header + "[A\n", "line 2: a key without its closing ]"},
      {header + "[]\n", "line 2: a key without a name"},
      {header + "[A]\nvalue\n", "line 3: neither a key, a value nor a comment"},
      {header + "[A]\n\"v\n", "line 3: a value name without its closing quote"},
      {header + "[A]\n\"v\" \"x\"\n", "line 3: '=' expected after the value's name"},
      {header + "[A]\n\"v\"=\"x\n", "line 3: a string without its closing quote"},
      {header + "[A]\n\"v\"=\"x\" y\n", "line 3: text after the closing quote"},
      {header + "[A]\n\"v\"=dword:123456789\n", "line 3: dword: takes 1 to 8 hex digits"},
      {header + "[A]\n\"v\"=qword:1\n",
       "line 3: a value must be a quoted string, dword:, hex:, hex(T): or -"},
      {header + "[A]\n\"v\"=hex(x):00\n", "line 3: hex(T): takes a type of 1 to 8 hex digits"},
      {header + "[A]\n\"v\"=hex;00\n", "line 3: ':' expected after hex"},
      {header + "[A]\n\"v\"=hex:0g\n",
       "line 3: bytes are two hex digits each, separated by commas"},
      {header + "[A]\n\"v\"=hex:00,,01\n",
       "line 3: bytes are two hex digits each, separated by commas"},
      {header + "[A]\n\"v\"=hex:00,\\\n", "line 3: the file ends inside a continued value"},
  };
  // If the reader returns instead of throwing, ADD_FAILURE records the case and the loop goes on.
  // An exception of any other type is not caught here.
  for (const Case& c : cases) {
    try {
      ReadRegExport(c.file);
      ADD_FAILURE() << "read: " << c.file;
    } catch (const RegExportError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.file;
    }
  }
}

TEST(RegExportTest, EventSourcesOfTheEventlogKey) {
  // Only keys two levels below EventLog count as sources: EventLog, its System log key and SCM\Sub
  // give none. The OFFLINE ControlSet001 path, in lower case, still counts.
  const std::vector<platform::RegistryKey> keys = ReadRegExport(Utf16File(
      u"Windows Registry Editor Version 5.00\r\n"
      u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog]\r\n"
      u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System]\r\n"
      u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\SCM]\r\n"
      u"\"EventMessageFile\"=\" %SystemRoot%\\\\a.dll ;;%WINDIR%\\\\b.dll;%Unknown%\\\\c.dll\"\r\n"
      u"\"ParameterMessageFile\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,"
      u"6f,00,74,00,25,00,5c,00,6b,00,2e,00,64,00,6c,00,6c,00,00,00\r\n"
      u"[HKEY_LOCAL_MACHINE\\OFFLINE\\ControlSet001\\services\\eventlog\\Application\\App]\r\n"
      u"\"EventMessageFile\"=dword:00000001\r\n"
      u"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\SCM\\Sub]"
      u"\r\n"));
  const std::vector<EventSource> sources = EventSourcesOf(keys, SourceOrigin::kRegistry);
  // SCM first, then App, in the order of the export.
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].log, u"System");
  EXPECT_EQ(sources[0].name, u"SCM");
  std::vector<std::u16string> files;
  // The list is split on ';': the leading space is trimmed and the empty entry between ";;" is
  // dropped. %SystemRoot% and %WINDIR% expand to C:\Windows, while %Unknown% stays as written.
  for (const MessageFileName& file : sources[0].messageFiles) files.push_back(file.windowsPath);
  EXPECT_EQ(files, (std::vector<std::u16string>{u"C:\\Windows\\a.dll", u"C:\\Windows\\b.dll",
                                                u"%Unknown%\\c.dll"}));
  ASSERT_EQ(sources[0].parameterFiles.size(), 1u);
  // The hex(2) value decodes to "%SystemRoot%\k.dll" before expansion.
  EXPECT_EQ(sources[0].parameterFiles[0].windowsPath, u"C:\\Windows\\k.dll");
  EXPECT_EQ(sources[1].log, u"Application");     // an offline hive's control set
  EXPECT_TRUE(sources[1].messageFiles.empty());  // not text: no file
}

TEST(WindowsPathsTest, ExpandsTheWindowsDefaults) {
  // Names match ignoring case. An unknown %NoSuch% is kept with its percent signs, and scanning
  // resumes after it, so %SystemDrive% still expands. Text with no closing '%', or with an empty
  // name such as "%%", is unchanged.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"%SystemRoot%\\System32\\x.dll", u"C:\\Windows\\System32\\x.dll"},
      {u"%systemroot%%WINDIR%", u"C:\\WindowsC:\\Windows"},
      {u"%ProgramFiles(x86)%\\A", u"C:\\Program Files (x86)\\A"},
      {u"%NoSuch%\\%SystemDrive%", u"%NoSuch%\\C:"},
      {u"50% done", u"50% done"},
      {u"%", u"%"},
      {u"%%", u"%%"},
  };
  for (const auto& [text, expanded] : cases) EXPECT_EQ(ExpandWindowsEnvironment(text), expanded);
}

TEST(WindowsPathsTest, FindsFilesIgnoringCase) {
  const platform::testing::RunDirectory run("msgtool_volume_");
  const std::string root = run.Path();
  // Builds a copy of a volume whose directory names differ in case from the Windows paths below.
  // The space in "Program Files" is escaped for the shell.
  ASSERT_EQ(std::system(
                ("mkdir -p " + root + "/WINDOWS/system32/en-US " + root + "/Program\\ Files/Vendor")
                    .c_str()),
            0);
  for (const char* file :
       {"/WINDOWS/system32/NetMsg.DLL", "/Program Files/Vendor/app.exe", "/WINDOWS/explorer.exe"})
    std::ofstream(root + file) << "x";
  WindowsVolume volume(root);
  const std::pair<std::u16string, std::string> cases[] = {
      {u"C:\\Windows\\System32\\netmsg.dll", "/WINDOWS/system32/NetMsg.DLL"},
      {u"c:/windows/system32/NETMSG.dll", "/WINDOWS/system32/NetMsg.DLL"},
      {u"\\SystemRoot\\System32\\netmsg.dll", "/WINDOWS/system32/NetMsg.DLL"},
      {u"\\??\\C:\\WINDOWS\\system32\\netmsg.dll", "/WINDOWS/system32/NetMsg.DLL"},
      {u"netmsg.dll", "/WINDOWS/system32/NetMsg.DLL"},
      {u"System32\\netmsg.dll", "/WINDOWS/system32/NetMsg.DLL"},
      {u"D:\\program files\\VENDOR\\.\\x\\..\\App.exe", "/Program Files/Vendor/app.exe"},
      {u"C:\\Windows\\explorer.exe", "/WINDOWS/explorer.exe"},
      {u"C:\\Windows\\System32\\missing.dll", ""},
      {u"C:\\Windows\\System32", ""},  // a directory
      {u"C:\\", ""},
  };
  for (const auto& [windows, host] : cases) {
    std::optional<std::string> found = volume.Find(windows);
    // An empty host path means Find must return nothing, as it does for a missing file, a
    // directory and the bare drive root.
    EXPECT_EQ(found.value_or(""), host.empty() ? "" : root + host)
        << std::string(windows.begin(), windows.end());
  }
}

// A message file that cannot be read gives the system's reason, as every file
// named on the command line does; one that is not a regular file (a pipe
// under a volume) is refused without waiting for a writer.
TEST(EventTextsTest, AMessageFileThatCannotBeReadGivesItsReason) {
  // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable buffer.
  std::string scratch = std::string(::testing::TempDir()) + "msgtool_event_texts_XXXXXX";
  ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
  // The named pipe has no writer, so it is refused by its type check rather than by any failure to
  // read it.
  ASSERT_EQ(::mkfifo((scratch + "/pipe.dll").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {scratch + "/missing.dll", "No such file or directory"},
      {scratch, "Is a directory"},
      {scratch + "/pipe.dll", "not a regular file"},
  };
  for (const auto& [path, reason] : cases) {
    EventTexts texts({}, std::nullopt);
    EventSource source;
    source.name = u"Source";
    // The file is named by a host path (kHost), so the failure comes from the host's own file
    // system.
    source.messageFiles.push_back({MessageFileName::PathForm::kHost, path, {}});
    texts.AddSource(source);
    EventTexts::Text text;
    std::string out;
    // Rendering event 1 of the source tries the message file. On failure it sets ok false, puts
    // "path: reason" in why, and writes nothing to out.
    texts.Render(u"Log", u"Source", 1, {}, out, text);
    EXPECT_FALSE(text.ok);
    EXPECT_EQ(text.why, path + ": " + reason);
    EXPECT_EQ(out, "");
  }
  // Removes the scratch directory together with the pipe made in it.
  EXPECT_EQ(std::system(("rm -rf " + scratch).c_str()), 0);
}

}  // namespace
}  // namespace msgtool
