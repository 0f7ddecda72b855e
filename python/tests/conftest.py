"""Fixtures of the package's tests: PngSuite, the sampled conformance
corpora and small files made here. A missing input fails, never skips."""

import os
import pathlib
import random

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A skipped test counts as failed: an input went missing."""
    outcome = yield
    report = outcome.get_result()
    if report.skipped and not hasattr(report, "wasxfail"):
        report.outcome = "failed"
        report.longrepr = f"skipped, which counts as a failure here: {report.longrepr}"


def pngsuite_dir():
    for candidate in (
        os.environ.get("PNGSUITE_DIR"),
        REPOSITORY.parent / "shared" / "pngsuite",
        REPOSITORY / "corpus" / "pngsuite",
    ):
        if candidate and pathlib.Path(candidate, "basn0g01.png").is_file():
            return pathlib.Path(candidate)
    raise RuntimeError("PngSuite is missing: set PNGSUITE_DIR or run tools/fetch_corpora.sh")


def pngsuite_files(valid_only=True):
    """PngSuite's files by name; valid_only leaves out the x* files, which are broken on purpose."""
    files = sorted(pngsuite_dir().glob("*.png"))
    return [f for f in files if not (valid_only and f.name.startswith("x"))]


def _fnv1a(text):
    value = 2166136261
    for byte in text.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


DEBIAN_CORPORA = ("tuxpaint-data", "supertux-data", "frozen-bubble-data", "gimp-data")


def corpus_sample():
    """A seeded sample of each Debian corpus and of the re-encoded photos,
    as the conformance tests take it: PNGFILTER_CONFORMANCE_SAMPLE files a
    corpus ("all" for every one), PNGFILTER_CONFORMANCE_SEED; a missing
    corpus fails when PNGFILTER_CONFORMANCE_REQUIRE=1, else is left out."""
    root = pathlib.Path(os.environ.get("PNGFILTER_CONFORMANCE_CORPUS") or REPOSITORY / "corpus")
    size_text = os.environ.get("PNGFILTER_CONFORMANCE_SAMPLE", "25")
    size = None if size_text == "all" else int(size_text)
    seed = int(os.environ.get("PNGFILTER_CONFORMANCE_SEED", "1"))
    required = os.environ.get("PNGFILTER_CONFORMANCE_REQUIRE") == "1"
    sample = []
    folders = [(name, root / "debian" / name) for name in DEBIAN_CORPORA]
    folders.append(("skimage", root / "skimage"))
    for name, folder in folders:
        files = sorted(p for p in folder.rglob("*") if p.suffix.lower() == ".png" and p.is_file())
        if not files:
            if required:
                raise RuntimeError(f"the corpus {name} is missing from {folder}")
            continue
        if size is not None and size < len(files):
            files = sorted(random.Random(seed ^ _fnv1a(name)).sample(files, size))
        sample.extend(files)
    return sample


def file_id(path):
    return path.name
