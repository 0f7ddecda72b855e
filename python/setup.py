"""Builds the extension against an installed libpngfilter-host, offline:

    /usr/bin/python3 -m build --no-isolation --wheel

The library is found with pkg-config (pngfilter-host), or where
PNGFILTER_INCLUDE_DIR and PNGFILTER_LIBRARY_DIR say (a build tree:
include/ of the sources and BUILD/host)."""

import os
import pathlib
import re
import shlex
import subprocess

from setuptools import Extension, setup

HERE = pathlib.Path(__file__).resolve().parent


def _pkg_config(*options):
    try:
        out = subprocess.run(["pkg-config", *options, "pngfilter-host"], check=True,
                             capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return shlex.split(out)


def _library_location():
    include = os.environ.get("PNGFILTER_INCLUDE_DIR")
    library = os.environ.get("PNGFILTER_LIBRARY_DIR")
    if include and library:
        return [include], [library]
    cflags, libs = _pkg_config("--cflags"), _pkg_config("--libs-only-L")
    if cflags is None or libs is None:
        raise SystemExit("libpngfilter-host is not found: install it (cmake --install) or set "
                         "PNGFILTER_INCLUDE_DIR and PNGFILTER_LIBRARY_DIR")
    return ([f[2:] for f in cflags if f.startswith("-I")],
            [f[2:] for f in libs if f.startswith("-L")])


def _version(include_dirs):
    for folder in include_dirs + [str(HERE.parent / "include")]:
        header = pathlib.Path(folder, "pngfilter", "pngfilter.h")
        if header.is_file():
            found = re.search(r'#define PNGFILTER_VERSION_STRING "([^"]+)"', header.read_text())
            if found:
                return found.group(1)
    raise SystemExit("pngfilter/pngfilter.h is not found")


include_dirs, library_dirs = _library_location()
system_dirs = {"/usr/lib", "/lib", "/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu"}
setup(
    version=_version(include_dirs),
    ext_modules=[
        Extension(
            "pngfilter._pngfilter",
            sources=sorted(str(p.relative_to(HERE)) for p in (HERE / "src").glob("*.c")),
            include_dirs=include_dirs,
            library_dirs=library_dirs,
            libraries=["pngfilter-host"],
            runtime_library_dirs=[d for d in library_dirs if d not in system_dirs],
        )
    ],
)
