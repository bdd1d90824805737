#!/usr/bin/env python3
"""Writes the INFs' registry lines from one real registration, so that they
cannot drift from what DllRegisterServer writes: in a fresh Wine prefix the
DLL is copied into a folder of its own and registered with regsvr32, and
every key and value that appeared under HKLM\\Software\\Classes becomes an
AddReg line (the class and its ProgIDs from the registry script, the type
library's entries from RegisterTypeLib), with that folder written as the
directory ID each INF installs into. regsvr32 /u must then give back the
registry as it was before, and registering must only add keys: an INF's
AddReg cannot change or remove a value that was there, and its DelReg lines
(the new keys) then remove what DllUnregisterServer removes. The prefix has
no vendor libraries: their own packages register them, and no line of
theirs is recorded.

In each template, @DRIVER_VER@ becomes the release's date and version,
@ADD_REG:N@ the AddReg lines with the folder written %N% (11, the system
directory; 13, the driver store folder of the package), and @DEL_REG@ the
DelReg lines. The INFs are written with CR LF line ends.

Usage: record-registration.py VERSION_H --dll DLL --prefix PREFIX --inf TEMPLATE OUTPUT...
       record-registration.py VERSION_H --snapshots FOLDER --inf TEMPLATE OUTPUT...
With --snapshots, the registration is not run: FOLDER holds the three
exports of HKLM\\Software\\Classes (before.reg, registered.reg,
unregistered.reg, as reg export writes them) of a registration of
C:\\recorded\\keltmpxx.dll."""
import argparse
import os
import re
import shutil
import subprocess
import sys

CLASSES = "HKEY_LOCAL_MACHINE\\Software\\Classes"
# The folder of the recorded registration: a folder of its own, so that the
# one path of ours in a value is the only text written as a directory ID.
RECORDED_FOLDER = "C:\\recorded"
RECORDED_DLL = RECORDED_FOLDER + "\\keltmpxx.dll"
SNAPSHOTS = ("before.reg", "registered.reg", "unregistered.reg")
# setupapi's AddReg keeps at most this many characters of a string, silently.
ADDREG_STRING_LIMIT = 511
# Wine lists the 32-bit view's TypeLib, a key shared by both views, a second
# time under Wow6432Node; it is the same key, written once.
SHARED_32BIT_VIEW = "Wow6432Node\\"
# A type library's key holds one subkey per version, each that release's own:
# an uninstall removes its version, never the versions of other releases.
TYPE_LIBRARIES = "TypeLib\\"

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7
ADDREG_FLAGS = {REG_SZ: 0x00000000, REG_EXPAND_SZ: 0x00020000, REG_BINARY: 0x00000001,
                REG_DWORD: 0x00010001, REG_MULTI_SZ: 0x00010000}
FLG_ADDREG_KEYONLY = 0x00000010


class Failure(Exception):
    pass


# Every Wine process of the recording is started through it: a process that
# Wine never set up is started once more.
WINE_STARTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "cmake", "wine-started")


def wine(prefix, failure, *command):
    """Runs a Wine command in the prefix; a failure is named with the exit
    status and what was said on standard error."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    run = subprocess.run([WINE_STARTED, *command], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if run.returncode != 0:
        said = run.stderr.decode("utf-8", "replace").strip() or "nothing"
        raise Failure(f"{failure} (exit status {run.returncode}; said on standard error: {said})")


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


def read_classes(path):
    """An export of HKLM\\Software\\Classes as {key below it: {value name:
    (type, data)}}."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-16")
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


def export_classes(prefix, name):
    exported = os.path.join(prefix, "drive_c", name)
    wine(prefix, "reg export of the classes failed", "reg", "export", CLASSES, "C:\\" + name, "/y")
    keys = read_classes(exported)
    os.remove(exported)
    return keys


def register_under_wine(dll, prefix):
    """The classes before registering, registered and unregistered again."""
    shutil.rmtree(prefix, ignore_errors=True)
    try:
        wine(prefix, "wineboot could not make the prefix", "wineboot", "-i")
        wine_server(prefix, "-w")
        before = export_classes(prefix, SNAPSHOTS[0])
        folder = os.path.join(prefix, "drive_c", RECORDED_FOLDER[3:])
        os.makedirs(folder)
        shutil.copyfile(dll, os.path.join(folder, "keltmpxx.dll"))
        wine(prefix, "regsvr32 of the DLL failed", "regsvr32", "/s", RECORDED_DLL)
        registered = export_classes(prefix, SNAPSHOTS[1])
        wine(prefix, "regsvr32 /u of the DLL failed", "regsvr32", "/u", "/s", RECORDED_DLL)
        return before, registered, export_classes(prefix, SNAPSHOTS[2])
    finally:
        wine_server(prefix, "-k")
        shutil.rmtree(prefix, ignore_errors=True)


def added_keys(before, registered, unregistered):
    """The keys and values that registering adds, checked to be only added,
    and exactly what unregistering removes."""
    if unregistered != before:
        raise Failure("unregistering does not give back the registry as it was before registering")
    added = {}
    for key, values in registered.items():
        old = before.get(key)
        if old is None:
            added[key] = dict(values)
            continue
        for name in set(old) | set(values):
            if old.get(name) != values.get(name):
                what = "adds" if name not in old else "removes" if name not in values else "changes"
                raise Failure(f"registering {what} the value '{name}' of the existing key {key}: an INF only adds keys")
    for key in set(before) - set(registered):
        raise Failure(f"registering removes the key {key}: an INF only adds")
    by_name = {key.lower(): values for key, values in added.items()}
    for key in [k for k in added if k.startswith(SHARED_32BIT_VIEW)]:
        mirrored = added.pop(key)
        if by_name.get(key[len(SHARED_32BIT_VIEW):].lower()) != mirrored:
            raise Failure(f"{key} is not the 32-bit view of a key of the 64-bit view")
    return added


def inf_string(text, dirid):
    """A quoted INF string in which the recorded folder is %dirid%."""
    if len(text) > ADDREG_STRING_LIMIT:
        raise Failure(f"a string of {len(text)} characters, more than setupapi's AddReg stores: {text[:60]}...")
    quoted = text.replace('"', '""').replace("%", "%%")
    return '"' + re.sub(re.escape(RECORDED_FOLDER), f"%{dirid}%", quoted, flags=re.IGNORECASE) + '"'


def add_reg_line(key, name, value_type, data, dirid):
    flags = f"0x{ADDREG_FLAGS[value_type]:08X}"
    if value_type == REG_DWORD:
        written = f"0x{data:08X}"
    elif value_type == REG_BINARY:
        written = ",".join(f"{byte:02x}" for byte in data)
    elif value_type == REG_MULTI_SZ:
        written = ",".join(inf_string(text, dirid) for text in data)
    else:
        written = inf_string(data, dirid)
    return f"HKCR,{inf_string(key, dirid)},{inf_string(name, dirid) if name else ''},{flags},{written}"


def add_reg_lines(added, dirid):
    lines = []
    for key in sorted(added, key=str.lower):
        values = added[key]
        has_subkeys = any(other.lower().startswith(key.lower() + "\\") for other in added)
        if not values and not has_subkeys:
            lines.append(f"HKCR,{inf_string(key, dirid)},,0x{FLG_ADDREG_KEYONLY:08X}")
        for name in sorted(values, key=str.lower):
            lines.append(add_reg_line(key, name, *values[name], dirid))
    return lines


def del_reg_lines(added):
    """The topmost new keys, each to go with everything beneath it; a new
    type library's key stays, and its versions go one by one."""
    def parent(key):
        return key.rsplit("\\", 1)[0] if "\\" in key else None

    tops = [key for key in added if parent(key) not in added]
    for library in [key for key in tops if (parent(key) or "").lower() + "\\" == TYPE_LIBRARIES.lower()]:
        tops.remove(library)
        tops += [key for key in added if parent(key) == library]
    return [f"HKCR,{inf_string(key, None)}" for key in sorted(tops, key=str.lower)]


def driver_ver(version_h):
    with open(version_h) as f:
        text = f.read()
    number = {part: re.search(rf"^#define KELTMPXX_VERSION_{part} (\d+)$", text, re.M).group(1)
              for part in ("MAJOR", "MINOR", "BUILD", "REVISION")}
    date = re.search(r'^#define KELTMPXX_RELEASE_DATE "(\d\d/\d\d/\d{4})"$', text, re.M).group(1)
    return f"{date},{number['MAJOR']}.{number['MINOR']}.{number['BUILD']}.{number['REVISION']}"


def fill(template, added, version_h):
    with open(template) as f:
        inf = f.read()
    inf = inf.replace("@DRIVER_VER@", driver_ver(version_h))
    inf = re.sub(r"@ADD_REG:(\d+)@", lambda m: "\n".join(add_reg_lines(added, m.group(1))), inf)
    inf = inf.replace("@DEL_REG@", "\n".join(del_reg_lines(added)))
    unfilled = re.search(r"@[A-Z_]+(:[^@]*)?@", inf)
    if unfilled:
        raise Failure(f"{template}: {unfilled.group(0)} is not a placeholder the recorder fills")
    return inf


def main():
    parser = argparse.ArgumentParser(description="Records the INFs' registry lines from a registration.")
    parser.add_argument("version_h")
    parser.add_argument("--dll")
    parser.add_argument("--prefix")
    parser.add_argument("--snapshots")
    parser.add_argument("--inf", nargs=2, action="append", metavar=("TEMPLATE", "OUTPUT"), required=True)
    arguments = parser.parse_args()
    if bool(arguments.snapshots) == bool(arguments.dll and arguments.prefix):
        parser.error("give either --dll and --prefix, or --snapshots")
    try:
        if arguments.snapshots:
            snapshots = [read_classes(os.path.join(arguments.snapshots, name)) for name in SNAPSHOTS]
        else:
            snapshots = register_under_wine(arguments.dll, arguments.prefix)
        added = added_keys(*snapshots)
        infs = [(output, fill(template, added, arguments.version_h)) for template, output in arguments.inf]
    except Failure as failure:
        print(f"record-registration: {failure}", file=sys.stderr)
        return 1
    for output, inf in infs:
        with open(output, "w", newline="\r\n") as f:
            f.write(inf)
    return 0


if __name__ == "__main__":
    sys.exit(main())
