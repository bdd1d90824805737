#!/usr/bin/env python3
"""Writes the INF's registry lines from a real registration, so that they
cannot drift from what DllRegisterServer writes: in a fresh Wine prefix the
DLL is copied into the system directory and registered with regsvr32, and
every key and value that appeared under HKLM\\Software\\Classes becomes an
AddReg line (the class and its ProgIDs from the registry script, the type
library's entries from RegisterTypeLib). regsvr32 /u must then give back the
registry as it was before, so removing the new keys (the DelReg lines) is
exactly what DllUnregisterServer removes. The prefix has no vendor libraries:
their own packages register them, and no line of theirs is recorded.

The template's @DRIVER_VER@, @ADD_REG@ and @DEL_REG@ are replaced; the INF
is written with CR LF line ends.
Usage: record-registration.py TEMPLATE DLL VERSION_H PREFIX OUTPUT"""
import os
import re
import shutil
import subprocess
import sys

CLASSES = "HKEY_LOCAL_MACHINE\\Software\\Classes"
SYSTEM_DIR = "C:\\windows\\system32"
INSTALLED_DLL = SYSTEM_DIR + "\\keltmpxx.dll"
# setupapi's AddReg keeps at most this many characters of a string, silently.
ADDREG_STRING_LIMIT = 511
# Wine lists the 32-bit view's TypeLib, a key shared by both views, a second
# time under Wow6432Node; it is the same key, written once.
SHARED_32BIT_VIEW = "Wow6432Node\\"

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7
ADDREG_FLAGS = {REG_SZ: 0x00000000, REG_EXPAND_SZ: 0x00020000, REG_BINARY: 0x00000001,
                REG_DWORD: 0x00010001, REG_MULTI_SZ: 0x00010000}
FLG_ADDREG_KEYONLY = 0x00000010


class Failure(Exception):
    pass


def wine(prefix, *command):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return subprocess.run(["wine", *command], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def wine_server(prefix, option):
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run(["wineserver", option], env=env, stderr=subprocess.DEVNULL)


def read_string(text, at):
    """The quoted string of a .reg file that starts at text[at], and the
    position after it."""
    assert text[at] == '"'
    out, i = [], at + 1
    while text[i] != '"':
        if text[i] == "\\":
            i += 1
        out.append(text[i])
        i += 1
    return "".join(out), i + 1


def parse_value(data):
    if data.startswith('"'):
        return REG_SZ, read_string(data, 0)[0]
    if data.startswith("dword:"):
        return REG_DWORD, int(data[6:], 16)
    kind = re.match(r"hex(?:\(([0-9a-f]+)\))?:(.*)$", data)
    if not kind:
        raise Failure(f"a value the recorder cannot read: {data}")
    value_type = int(kind.group(1) or "3", 16)
    raw = bytes(int(byte, 16) for byte in kind.group(2).split(",") if byte)
    if value_type in (REG_EXPAND_SZ, REG_MULTI_SZ):
        strings = raw.decode("utf-16-le").rstrip("\0")
        return value_type, strings if value_type == REG_EXPAND_SZ else tuple(strings.split("\0"))
    if value_type == REG_BINARY:
        return value_type, raw
    raise Failure(f"a value type the INF does not write: {data}")


def export_classes(prefix, name):
    """HKLM\\Software\\Classes as {key below it: {value name: (type, data)}}."""
    exported = os.path.join(prefix, "drive_c", name)
    if wine(prefix, "reg", "export", CLASSES, "C:\\" + name, "/y") != 0:
        raise Failure("reg export of the classes failed")
    with open(exported, "rb") as f:
        text = f.read().decode("utf-16")
    os.remove(exported)
    keys, key = {}, None
    for line in re.sub(r"\\\r?\n\s*", "", text).splitlines():
        if line.startswith("[") and line.endswith("]"):
            path = line[1:-1]
            key = path[len(CLASSES) + 1:] if path.lower().startswith(CLASSES.lower() + "\\") else None
            if key is not None:
                keys[key] = {}
        elif key is not None and (line.startswith("@=") or line.startswith('"')):
            name, at = ("", 1) if line.startswith("@") else read_string(line, 0)
            keys[key][name] = parse_value(line[at + 1:])
    return keys


def record(dll, prefix):
    """The keys and values that registering the DLL adds, checked to be
    exactly what unregistering removes."""
    shutil.rmtree(prefix, ignore_errors=True)
    try:
        if wine(prefix, "wineboot", "-i") != 0:
            raise Failure("wineboot could not make the prefix")
        wine_server(prefix, "-w")
        before = export_classes(prefix, "before.reg")
        shutil.copyfile(dll, os.path.join(prefix, "drive_c", "windows", "system32", "keltmpxx.dll"))
        if wine(prefix, "regsvr32", "/s", INSTALLED_DLL) != 0:
            raise Failure("regsvr32 of the DLL failed")
        after = export_classes(prefix, "after.reg")
        if wine(prefix, "regsvr32", "/u", "/s", INSTALLED_DLL) != 0:
            raise Failure("regsvr32 /u of the DLL failed")
        if export_classes(prefix, "unregistered.reg") != before:
            raise Failure("unregistering does not give back the registry as it was before registering")
    finally:
        wine_server(prefix, "-k")
        shutil.rmtree(prefix, ignore_errors=True)
    added = {}
    for key, values in after.items():
        old = before.get(key)
        if old is None:
            added[key] = dict(values)
            continue
        if any(old.get(name) != value for name, value in values.items()) or set(old) - set(values):
            raise Failure(f"registering changes the existing key {key}: an INF only adds")
    for key in set(before) - set(after):
        raise Failure(f"registering removes the key {key}: an INF only adds")
    by_name = {key.lower(): values for key, values in added.items()}
    for key in [k for k in added if k.startswith(SHARED_32BIT_VIEW)]:
        mirrored = added.pop(key)
        if by_name.get(key[len(SHARED_32BIT_VIEW):].lower()) != mirrored:
            raise Failure(f"{key} is not the 32-bit view of a key of the 64-bit view")
    return added


def inf_string(text):
    """A quoted INF string in which the system directory is %11%."""
    if len(text) > ADDREG_STRING_LIMIT:
        raise Failure(f"a string of {len(text)} characters, more than setupapi's AddReg stores: {text[:60]}...")
    quoted = text.replace('"', '""').replace("%", "%%")
    quoted = re.sub(re.escape(SYSTEM_DIR), "%11%", quoted, flags=re.IGNORECASE)
    return f'"{quoted}"'


def add_reg_line(key, name, value_type, data):
    flags = f"0x{ADDREG_FLAGS[value_type]:08X}"
    if value_type == REG_DWORD:
        written = f"0x{data:08X}"
    elif value_type == REG_BINARY:
        written = ",".join(f"{byte:02x}" for byte in data)
    elif value_type == REG_MULTI_SZ:
        written = ",".join(inf_string(text) for text in data)
    else:
        written = inf_string(data)
    return f"HKCR,{inf_string(key)},{inf_string(name) if name else ''},{flags},{written}"


def add_reg_lines(added):
    lines = []
    for key in sorted(added, key=str.lower):
        values = added[key]
        has_subkeys = any(other.lower().startswith(key.lower() + "\\") for other in added)
        if not values and not has_subkeys:
            lines.append(f"HKCR,{inf_string(key)},,0x{FLG_ADDREG_KEYONLY:08X}")
        for name in sorted(values, key=str.lower):
            lines.append(add_reg_line(key, name, *values[name]))
    return lines


def del_reg_lines(added):
    """The topmost new keys: each goes with everything beneath it."""
    tops = [key for key in added if "\\" not in key or key.rsplit("\\", 1)[0] not in added]
    return [f"HKCR,{inf_string(key)}" for key in sorted(tops, key=str.lower)]


def driver_ver(version_h):
    with open(version_h) as f:
        text = f.read()
    number = {part: re.search(rf"^#define KELTMPXX_VERSION_{part} (\d+)$", text, re.M).group(1)
              for part in ("MAJOR", "MINOR", "BUILD", "REVISION")}
    date = re.search(r'^#define KELTMPXX_RELEASE_DATE "(\d\d/\d\d/\d{4})"$', text, re.M).group(1)
    return f"{date},{number['MAJOR']}.{number['MINOR']}.{number['BUILD']}.{number['REVISION']}"


def main():
    template, dll, version_h, prefix, output = sys.argv[1:]
    try:
        added = record(dll, prefix)
        with open(template) as f:
            inf = f.read()
        inf = inf.replace("@DRIVER_VER@", driver_ver(version_h))
        inf = inf.replace("@ADD_REG@", "\n".join(add_reg_lines(added)))
        inf = inf.replace("@DEL_REG@", "\n".join(del_reg_lines(added)))
    except Failure as failure:
        print(f"record-registration: {failure}", file=sys.stderr)
        return 1
    with open(output, "w", newline="\r\n") as f:
        f.write(inf)
    return 0


if __name__ == "__main__":
    sys.exit(main())
