#!/usr/bin/python3
"""The WiX fragment of msgtool harvest names exactly the keys and values of
its .reg file: the same keys, the same value names, types and bytes, except
that the fragment names the installed file and its directory where the .reg
holds the install path. The fragment must be well-formed XML (xmllint) in the
WiX v4 namespace, with one component group.

Usage: wxs_matches_reg.py MSGTOOL MODULE
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

INSTALL_PATH = "C:\\Program Files\\VTRA Agent's\\Messages.dll"
INSTALL_DIR = "C:\\Program Files\\VTRA Agent's\\"
NS = "{http://wixtoolset.org/schemas/v4/wxs}"
ROOTS = {"HKCR": "HKEY_CLASSES_ROOT", "HKCU": "HKEY_CURRENT_USER",
         "HKLM": "HKEY_LOCAL_MACHINE", "HKU": "HKEY_USERS"}
REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7


def harvest(msgtool, module, *options):
    return subprocess.run([msgtool, "harvest", module, "--install-path", INSTALL_PATH, *options],
                          check=True, capture_output=True).stdout


def unquote(text):
    return re.sub(r'\\(.)', r'\1', text)


def parse_reg(data):
    """{key: {name: (type, bytes)}} of a .reg file in the export form."""
    assert data.startswith(b"\xff\xfe"), "no byte order mark"
    text = data[2:].decode("utf-16-le")
    lines = text.split("\r\n")
    assert lines[0] == "Windows Registry Editor Version 5.00", lines[0]
    # Hex data goes on after a backslash at the end of a line.
    joined, i = [], 1
    while i < len(lines):
        line = lines[i]
        while line.endswith("\\") and i + 1 < len(lines):
            i += 1
            line = line[:-1] + lines[i].lstrip()
        joined.append(line)
        i += 1
    keys, current = {}, None
    for line in joined:
        if not line:
            continue
        if line.startswith("["):
            current = line[1:-1]
            keys[current] = {}
            continue
        m = re.fullmatch(r'(@|"(?:[^"\\]|\\.)*")=(.*)', line)
        assert m, line
        name = "" if m.group(1) == "@" else unquote(m.group(1)[1:-1])
        data = m.group(2)
        if data.startswith('"'):
            value = (REG_SZ, (unquote(data[1:-1]) + "\0").encode("utf-16-le"))
        elif data.startswith("dword:"):
            value = (REG_DWORD, int(data[6:], 16).to_bytes(4, "little"))
        else:
            m = re.fullmatch(r'hex(?:\(([0-9a-f]+)\))?:(.*)', data)
            assert m, line
            kind = int(m.group(1), 16) if m.group(1) else REG_BINARY
            value = (kind, bytes(int(b, 16) for b in m.group(2).split(",") if b))
        keys[current][name] = value
    return keys


def formatted(text):
    """The literal text of a formatted field, the install path put back."""
    text = text.replace("[#Messages.dll]", INSTALL_PATH).replace("[INSTALLFOLDER]", INSTALL_DIR)
    text = text.replace("[\\[]", "[").replace("[\\]]", "]")
    return text.replace("$$(", "$(").replace("!!(", "!(")


def parse_wxs(data):
    root = ET.fromstring(data)
    assert root.tag == NS + "Wix", root.tag
    groups = root.findall(f"{NS}Fragment/{NS}ComponentGroup")
    assert len(groups) == 1, "one component group"
    keys = {}
    for key in groups[0].iter(NS + "RegistryKey"):
        path = ROOTS[key.get("Root")] + "\\" + key.get("Key")
        assert path not in keys, f"key named twice: {path}"
        values = keys[path] = {}
        for value in key.findall(NS + "RegistryValue"):
            kind, text = value.get("Type"), value.get("Value")
            if kind in ("string", "expandable"):
                assert INSTALL_PATH not in text, f"literal install path in {path}"
                entry = (REG_SZ if kind == "string" else REG_EXPAND_SZ,
                         (formatted(text) + "\0").encode("utf-16-le"))
            elif kind == "integer":
                entry = (REG_DWORD, int(text).to_bytes(4, "little"))
            elif kind == "binary":
                entry = (REG_BINARY, bytes.fromhex(text))
            elif kind == "multiString":
                items = [formatted(item.get("Value")) for item in value.findall(NS + "MultiStringValue")]
                entry = (REG_MULTI_SZ, "".join(item + "\0" for item in items + [""]).encode("utf-16-le"))
            else:
                raise AssertionError(f"unknown type {kind}")
            values[value.get("Name") or ""] = entry
        if not values:
            assert key.get("ForceCreateOnInstall") == "yes", f"empty key not created: {path}"
    key_paths = sum(1 for _ in root.iter(NS + "RegistryValue") if _.get("KeyPath") == "yes")
    assert key_paths == 1, f"{key_paths} key paths"
    return keys


def main():
    msgtool, module = sys.argv[1:3]
    wxs = harvest(msgtool, module, "--format", "wxs")
    subprocess.run(["xmllint", "--noout", "-"], input=wxs, check=True)
    reg, fragment = parse_reg(harvest(msgtool, module)), parse_wxs(wxs)
    if reg != fragment:
        for path in sorted(set(reg) | set(fragment)):
            if reg.get(path) != fragment.get(path):
                print(f"{path}:\n  .reg {reg.get(path)}\n  .wxs {fragment.get(path)}")
        return 1
    values = sum(len(v) for v in reg.values())
    print(f"ok: {module}: the .wxs names the {len(reg)} keys and {values} values of the .reg")
    return 0


if __name__ == "__main__":
    sys.exit(main())
