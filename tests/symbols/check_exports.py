#!/usr/bin/env python3
"""What the deliverables take from and give to the dynamic loader, checked on the built files.

On the NAS the platform's own libraries replace our stand-ins, and they export their platform
interface and nothing of ours. So: every deliverable may leave undefined only what the C/C++
runtime, json-c, the platform headers or the control library's public header name; libdaapctl
exports exactly its header's operations and g_pszNAS; each stand-in exports exactly what its
header declares; run paths hold the build's lib folder only; and every program starts with all
its symbols bound at once (LD_BIND_NOW), so a missing one fails here and not on some later call.

Usage: check_exports.py BUILD_DIR SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
PROGRAMS = ["daapadmin", "daapboot", "daaplogdl"]
STAND_INS = ["webreq", "basekit", "soundhw", "boxinfo", "wharfstock", "hostops", "pkgbase"]
# Symbol versions of the C and C++ runtime and of json-c: the libraries the NAS has as we do.
RUNTIME_VERSIONS = ("GLIBC_", "GLIBCXX_", "CXXABI_", "GCC_", "JSONC_")

failures = []


def fail(msg):
    failures.append(msg)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def header_identifiers(path):
    """Every identifier a header mentions outside comments."""
    with open(path) as f:
        return set(re.findall(r"[A-Za-z_]\w*", strip_comments(f.read())))


def header_functions(path):
    """Names of the functions and arrays a header declares at its top level."""
    with open(path) as f:
        text = strip_comments(f.read())
    names = set()
    depth = 0
    for line in text.splitlines():
        if depth == 0 and re.match(r"[A-Za-z_]", line) and not line.startswith(("typedef", "static_assert", "class")):
            m = re.match(r"[^;{}()]*?[\s*&]([A-Za-z_]\w*)\s*[(\[]", line)
            if m:
                names.add(m.group(1))
        depth += line.count("{") - line.count("}")
        if 'extern "C" {' in line:
            depth -= 1  # a C linkage block is still the top level
    return names


def dynamic_symbols(path, which):
    """(kind, name, version) of the defined-only or undefined-only dynamic symbols, demangled."""
    out = subprocess.run(["nm", "-D", "-C", "--" + which, path], capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in out.splitlines():
        fields = line.split(None, 2) if which == "defined-only" else [""] + line.split(None, 1)
        if len(fields) < 3:
            continue
        name, _, version = fields[2].partition("@")
        symbols.append((fields[1], name.strip(), version.lstrip("@").strip()))
    return symbols


def head(name):
    """The first name of a demangled symbol: the class of a member, the function otherwise."""
    return re.split(r"::|\(", name, maxsplit=1)[0].strip()


def check_undefined(path, allowed):
    for kind, name, version in dynamic_symbols(path, "undefined-only"):
        if kind in ("w", "v"):
            continue  # weak: nothing needs to define it
        if version.startswith(RUNTIME_VERSIONS):
            continue
        if head(name) in allowed:
            continue
        fail(f"{os.path.relpath(path, BUILD)} needs {name!r}, which neither the runtime nor the platform provides")


platform_names = set()
for lib in STAND_INS:
    platform_names |= header_identifiers(os.path.join(SOURCE, "platform/include", lib + ".h"))
daapctl_h = os.path.join(SOURCE, "control/include/daapctl.h")
daapctl_api = header_functions(daapctl_h)
if "g_pszNAS" not in daapctl_api or "Get_iTunesServer_Log" not in daapctl_api:
    fail(f"could not read the public header's declarations: {sorted(daapctl_api)}")

# 1. What each deliverable needs from outside.
libdaapctl = os.path.join(BUILD, "lib/libdaapctl.so")
check_undefined(libdaapctl, platform_names)
for prog in PROGRAMS:
    check_undefined(os.path.join(BUILD, "bin", prog), platform_names | daapctl_api)

# 2. What libdaapctl gives: its header's operations and g_pszNAS, nothing else.
exported = {name for _, name, _ in dynamic_symbols(libdaapctl, "defined-only")}
for extra in sorted(exported - daapctl_api):
    fail(f"libdaapctl.so exports {extra!r}, which daapctl.h does not declare")
for missing in sorted(daapctl_api - exported):
    fail(f"libdaapctl.so does not export {missing!r}, declared in daapctl.h")

# 3. What each stand-in gives: the names of its platform header, all of its functions.
for lib in STAND_INS:
    header = os.path.join(SOURCE, "platform/include", lib + ".h")
    names = header_identifiers(header)
    heads = set()
    for _, name, _ in dynamic_symbols(os.path.join(BUILD, "lib", f"lib{lib}.so"), "defined-only"):
        heads.add(head(name))
        if head(name) not in names:
            fail(f"lib{lib}.so exports {name!r}, which {lib}.h does not declare")
    for missing in sorted(header_functions(header) - heads):
        fail(f"lib{lib}.so does not export {missing!r}, declared in {lib}.h")

# 4. Run paths: the build's lib folder only (an empty entry would search the current folder) for
# what loads our libraries; none for the stand-ins, which, like the NAS's own, need only system
# libraries (a run path would only add failed look-ups to every request).
lib_dir = os.path.realpath(os.path.join(BUILD, "lib"))
for path, want in [(os.path.join(BUILD, "bin", p), [lib_dir]) for p in PROGRAMS + ["websession"]] + \
        [(os.path.join(BUILD, "lib", f"lib{l}.so"), []) for l in STAND_INS] + \
        [(os.path.join(BUILD, "lib", "libdaapctl.so"), [lib_dir])]:
    dyn = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    m = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dyn)
    entries = m.group(1).split(":") if m else []
    origin = os.path.dirname(os.path.realpath(path))
    resolved = [os.path.realpath(e.replace("$ORIGIN", origin)) if e else "" for e in entries]
    if resolved != want:
        fail(f"{os.path.relpath(path, BUILD)} searches {entries} for libraries, not {want}")

# 5. The stand-ins carry no copy of the C++ runtime: each copy costs every request that loads it
# its own exception machinery, emergency pool and thread-local block. (They are linked as C, so a
# use of the runtime fails their link; this catches one brought in some other way.)
RUNTIME_MARKS = re.compile(r"^(__gxx_personality|_Unwind_|__cxa_(?!(finalize|atexit)(@|$))|_ZTVN10__cxxabiv|_ZNSt9exception)")
for lib in STAND_INS:
    path = os.path.join(BUILD, "lib", f"lib{lib}.so")
    syms = subprocess.run(["nm", "--format=posix", path], capture_output=True, text=True).stdout.split("\n")
    marks = sorted({line.split()[0] for line in syms if line.strip() and RUNTIME_MARKS.match(line.split()[0])})
    if marks:
        fail(f"lib{lib}.so carries the C++ runtime: {', '.join(marks[:5])}")
    segments = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True, check=True).stdout
    if re.search(r"^\s*TLS\s", segments, flags=re.M):
        fail(f"lib{lib}.so has a thread-local segment (a runtime copy brings one)")

# 6. Every program starts with all its symbols bound, against the stand-ins as built.
with tempfile.TemporaryDirectory() as root:
    env = {"PATH": "/usr/bin:/bin", "LD_BIND_NOW": "1", "DAAP_ROOT": root, "GATEWAY_INTERFACE": "CGI/1.1",
           "REQUEST_METHOD": "GET", "QUERY_STRING": "act=get_infor"}
    for prog, expect in [("daapadmin", '"success": false'), ("daaplogdl", '"success": false'),
                         ("daapboot", "Usage:")]:
        run = subprocess.run([os.path.join(BUILD, "bin", prog)], env=env, capture_output=True, text=True,
                             cwd=root, timeout=60)
        if "symbol" in run.stderr or expect not in run.stdout:
            fail(f"{prog} did not start cleanly with every symbol bound: status {run.returncode}, "
                 f"out {run.stdout[:200]!r}, err {run.stderr[:300]!r}")

for f in failures:
    print("FAIL:", f)
print(f"{len(failures)} problem(s)" if failures else "exports, needs and run paths as they should be")
sys.exit(1 if failures else 0)
