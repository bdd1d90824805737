#!/usr/bin/env python3
"""What the shipped binaries carry of others' code, as their link maps and
PDBs show it, and which section of THIRD-PARTY-NOTICES.txt covers each
piece: the one reading of these facts that the release suite's notices
check and the bill of materials both use, so the two cannot disagree.

Each object that the linker's map of a binary names is traced to the tool
chain library it came from (lld's map names an archive member without its
archive, so each member is looked up in the archives of the tool chain's
library folders; a member found in several must have all of them covered);
each third-party header folder (third-party/include/<folder>/) that the
binary's PDB names is a piece too. A notices section covers the libraries
its "Libraries:" lines name (patterns) and the folders its "Headers:" lines
name, under the licence its "SPDX licence:" line gives.

Usage: third_party.py facts NOTICES LIBRARY_DIRS BINARY_DIR HEADER_SOURCE OUT TARGET=FILE...
writes to OUT, as JSON, each covered work with the binaries that carry it, the
libraries or header folders it was found by, and the Debian packages (with
versions) that hold them; HEADER_SOURCE is the folder the build copied the
third-party header folders from. Fails, naming each, on a piece that no
section covers."""
import fnmatch
import glob
import json
import os
import re
import subprocess
import sys

# The header folders a PDB names: the build copies each third-party header
# library into third-party/include/<folder>/ (cmake/JsonLibrary.cmake).
HEADER_FOLDER = re.compile(rb"third-party/include/([A-Za-z0-9_.-]+)/")
OBJECT = re.compile(r"(\S+?\.(?:o|obj))(?:\([^)]*\))?:\(")


def read_notices(path):
    """The notices' sections: title, library patterns, header folders, licence."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    sections = []
    # A section: a rule, its title, a rule, then its text up to the next rule.
    for title, body in re.findall(r"^=+\n([^\n]+)\n=+\n(.*?)(?=^=+\n|\Z)", text, re.M | re.S):
        def listed(label):
            return [name.strip() for line in re.findall(rf"^{label}: (.*)$", body, re.M) for name in line.split(",")]
        licence = re.findall(r"^SPDX licence: (.*)$", body, re.M)
        sections.append({"title": title.strip(), "name": title.split(", in ")[0].strip(),
                         "libraries": listed("Libraries"), "headers": listed("Headers"),
                         "licence": licence[0].strip() if licence else None})
    return sections


def archives_by_member(library_dirs):
    """Each archive member's name, mapped to the archives (full paths) that hold one of that name."""
    found = {}
    for folder in library_dirs:
        for archive in sorted(glob.glob(os.path.join(folder, "*.a"))):
            members = subprocess.run(["x86_64-w64-mingw32-ar", "t", archive], capture_output=True, text=True,
                                     check=True).stdout.split()
            for member in members:
                found.setdefault(member, set()).add(archive)
    return found


def carried(library_dirs, binary_dir, name, archives_of):
    """(libraries {file name: (path, an object from it)}, header folders, object count, failures) of one binary."""
    failures = []
    with open(os.path.join(binary_dir, name + ".map"), encoding="utf-8", errors="replace") as f:
        objects = set(OBJECT.findall(f.read()))
    if not objects:
        failures.append(f"{name}: the map names no object")
    libraries = {}
    for obj in sorted(objects):
        if obj.startswith("/"):
            libraries.setdefault(os.path.basename(obj), (obj, obj))
        elif obj in archives_of:
            for archive in sorted(archives_of[obj]):
                libraries.setdefault(os.path.basename(archive), (archive, obj))
        elif not obj.endswith(".obj"):
            # Ours are the .obj files CMake compiles; anything else must be found.
            failures.append(f"{name}: {obj} comes from no library of the tool chain")
    with open(os.path.join(binary_dir, name + ".pdb"), "rb") as f:
        headers = sorted({folder.decode() for folder in HEADER_FOLDER.findall(f.read())})
    return libraries, headers, len(objects), failures


def covering(sections, kind, item):
    """The first section that covers a library (by pattern) or a header folder (by name)."""
    for section in sections:
        if kind == "libraries" and any(fnmatch.fnmatchcase(item, p) for p in section["libraries"]):
            return section
        if kind == "headers" and item in section["headers"]:
            return section
    return None


def works(notices, library_dirs, binary_dir, names):
    """(the covered works with what was found of each, per-binary counts, failures)."""
    sections = read_notices(notices)
    archives_of = archives_by_member(library_dirs)
    found, counts, failures = {}, {}, []
    for name in names:
        libraries, headers, object_count, binary_failures = carried(library_dirs, binary_dir, name, archives_of)
        failures += binary_failures
        counts[name] = (object_count, len(libraries))
        pieces = [("libraries", library, path, example) for library, (path, example) in sorted(libraries.items())]
        pieces += [("headers", folder, None, None) for folder in headers]
        for kind, item, path, example in pieces:
            section = covering(sections, kind, item)
            if section is None:
                what = (f"{item} (for instance {example})" if kind == "libraries"
                        else f"the headers third-party/include/{item}")
                failures.append(f"{name}: {what} {'is' if kind == 'libraries' else 'are'} not covered by the notices")
                continue
            work = found.setdefault(section["title"], {"section": section, "binaries": set(), "pieces": {}})
            work["binaries"].add(name)
            work["pieces"].setdefault((kind, item), path)
    return found, counts, failures


def debian_package(path):
    """(package, version) of the Debian package that holds a file or folder."""
    for candidate in (path, os.path.realpath(path)):
        answer = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if answer.returncode == 0:
            package = answer.stdout.split(":")[0].strip()
            version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                                     text=True, check=True).stdout.strip()
            return package, version
    raise SystemExit(f"third_party.py: no Debian package holds {path}: its version is not known")


def facts(notices, library_dirs, binary_dir, header_source, out, targets):
    names = [target.split("=")[0] for target in targets]
    files = dict(target.split("=", 1) for target in targets)
    found, _, failures = works(notices, library_dirs, binary_dir, names)
    if failures:
        for failure in failures:
            print(f"third_party.py: {failure}", file=sys.stderr)
        return 1
    result = []
    for title, work in sorted(found.items()):
        section = work["section"]
        if not section["licence"]:
            raise SystemExit(f"third_party.py: the notices' section \"{title}\" has no SPDX licence line")
        packages = {}
        for (kind, item), path in sorted(work["pieces"].items()):
            origin = path if kind == "libraries" else os.path.join(header_source, item)
            package, version = debian_package(origin)
            packages.setdefault(package, {"version": version, "found": []})["found"].append(item)
        result.append({"name": section["name"], "title": title, "licence": section["licence"],
                       "binaries": sorted(files[name] for name in work["binaries"]),
                       "packages": [{"name": p, **packages[p]} for p in sorted(packages)]})
    with open(out, "w", encoding="utf-8") as f:
        f.write(json.dumps({"works": result}, indent=2, sort_keys=True) + "\n")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 8 or sys.argv[1] != "facts":
        sys.exit(__doc__)
    sys.exit(facts(sys.argv[2], sys.argv[3].split(";"), sys.argv[4], sys.argv[5], sys.argv[6], sys.argv[7:]))
