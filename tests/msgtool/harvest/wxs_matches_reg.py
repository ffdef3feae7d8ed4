#!/usr/bin/python3
"""The WiX fragments of msgtool harvest (--format wxs, WiX v4, and --format
wxs3, the v3 form) name exactly the keys and values of its .reg file: the
same keys, the same value names, types and bytes, except that a fragment
names the installed file and its directory where the .reg holds the install
path. The keys a fragment deletes on uninstall are those of the --remove
file; every key without values is created on install; each component the
installer tracks has one key path, the permanent one none. A fragment must
be well-formed XML (xmllint) in its schema's namespace, with one component
group.

Usage: wxs_matches_reg.py MSGTOOL MODULE
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

INSTALL_PATH = "C:\\Program Files\\VTRA Agent's\\Messages.dll"
INSTALL_DIR = "C:\\Program Files\\VTRA Agent's\\"
SCHEMAS = {"wxs": "{http://wixtoolset.org/schemas/v4/wxs}",
           "wxs3": "{http://schemas.microsoft.com/wix/2006/wi}"}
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


def parse_reg_removal(data):
    """The keys [-key] of a .reg removal file deletes."""
    text = data[2:].decode("utf-16-le")
    return [line[2:-1] for line in text.split("\r\n") if line.startswith("[-")]


def formatted(text):
    """The literal text of a formatted field, the install path put back."""
    text = text.replace("[#Messages.dll]", INSTALL_PATH).replace("[INSTALLFOLDER]", INSTALL_DIR)
    text = text.replace("[\\[]", "[").replace("[\\]]", "]")
    return text.replace("$$(", "$(").replace("!!(", "!(")


def value_entry(value, path, ns, items_as_text):
    kind, text = value.get("Type"), value.get("Value")
    if kind in ("string", "expandable"):
        assert INSTALL_PATH not in text, f"literal install path in {path}"
        return (REG_SZ if kind == "string" else REG_EXPAND_SZ,
                (formatted(text) + "\0").encode("utf-16-le"))
    if kind == "integer":
        return (REG_DWORD, int(text).to_bytes(4, "little"))
    if kind == "binary":
        return (REG_BINARY, bytes.fromhex(text))
    if kind == "multiString":
        items = [formatted(item.text if items_as_text else item.get("Value"))
                 for item in value.findall(ns + "MultiStringValue")]
        return (REG_MULTI_SZ, "".join(item + "\0" for item in items + [""]).encode("utf-16-le"))
    raise AssertionError(f"unknown type {kind}")


def parse_wxs(data, ns):
    """({key: {name: (type, bytes)}}, keys deleted, the permanent component's identity)."""
    root = ET.fromstring(data)
    assert root.tag == ns + "Wix", root.tag
    groups = root.findall(f"{ns}Fragment/{ns}ComponentGroup")
    assert len(groups) == 1, "one component group"
    keys, created, deleted = {}, set(), set()
    kept_guids = set()
    v3 = ns == SCHEMAS["wxs3"]
    for component in groups[0].findall(ns + "Component"):
        permanent = component.get("Permanent") == "yes"
        guid = component.get("Guid")
        if permanent:
            # What removal keeps has an identity of its own: the installer's
            # validation refuses a permanent component without one.
            assert re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", guid or ""), \
                f"the permanent component's identity: {guid!r}"
            kept_guids.add(guid)
        else:
            assert guid == ("*" if v3 else None), f"{component.get('Id')}: Guid {guid!r}"
        key_paths = sum(1 for v in component.iter(ns + "RegistryValue") if v.get("KeyPath") == "yes")
        assert key_paths == (0 if permanent else 1), f"{key_paths} key paths in {component.get('Id')}"
        if v3:
            entries = [(ROOTS[v.get("Root")] + "\\" + v.get("Key"), [v], v)
                       for v in component.findall(ns + "RegistryValue")]
        else:
            entries = [(ROOTS[k.get("Root")] + "\\" + k.get("Key"), k.findall(ns + "RegistryValue"), k)
                       for k in component.findall(ns + "RegistryKey")]
        for path, values, element in entries:
            key = keys.setdefault(path, {})
            if not v3:
                if element.get("ForceCreateOnInstall") == "yes":
                    created.add(path)
                if element.get("ForceDeleteOnUninstall") == "yes":
                    deleted.add(path)
            for value in values:
                name = value.get("Name") or ""
                if v3 and name in ("+", "-"):
                    (created if name == "+" else deleted).add(path)
                    continue
                assert name not in key, f"value named twice: {path} {name}"
                key[name] = value_entry(value, path, ns, v3)
    for path, values in keys.items():
        assert values or path in created, f"empty key not created: {path}"
    return keys, deleted, kept_guids


def main():
    msgtool, module = sys.argv[1:3]
    reg = parse_reg(harvest(msgtool, module))
    removed = {path for path in parse_reg_removal(harvest(msgtool, module, "--remove"))}
    failures = 0
    kept_guids = set()
    for form, ns in SCHEMAS.items():
        wxs = harvest(msgtool, module, "--format", form)
        subprocess.run(["xmllint", "--noout", "-"], input=wxs, check=True)
        fragment, deleted, kept = parse_wxs(wxs, ns)
        kept_guids |= kept
        if reg != fragment:
            for path in sorted(set(reg) | set(fragment)):
                if reg.get(path) != fragment.get(path):
                    print(f"{form}: {path}:\n  .reg {reg.get(path)}\n  .{form} {fragment.get(path)}")
            failures += 1
            continue
        if deleted != removed:
            print(f"{form}: deletes {sorted(deleted)}, the --remove file {sorted(removed)}")
            failures += 1
            continue
        values = sum(len(v) for v in reg.values())
        print(f"ok: {module}: the .{form} names the {len(reg)} keys and {values} values of the "
              f".reg and deletes its {len(deleted)} keys of the --remove file")
    if len(kept_guids) != 1:
        print(f"the permanent component's identity differs between the forms: {sorted(kept_guids)}")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
